// One styled piece of paragraph text as the body walk hands it to layout.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "convert/revisions.h"
#include "convert/styles.h"

namespace convert {

// A run of text with its resolved style and marks.
struct TextRun {
  std::string text;
  RunStyle style;
  std::optional<RevKind> rev;  // the tracked change the text belongs to
  bool is_list_label = false;  // the paragraph's list label
  bool revised = false;        // drawn with a revision look
  // A copy of the run with its text replaced; style, marks and flags kept.
  TextRun with_text(std::string_view new_text) const;
};

}  // namespace convert
