// markdown::redline: one Word redline from two sides, each a Word document or
// a Markdown text. With one Markdown side its edits are applied to the Word
// side through an edit plan; with sides of one kind each is made a DOCX on
// its own; then the two are compared.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comparer/settings.h"
#include "markdown/markdown.h"
#include "text_diff/view.h"

namespace markdown::redline {

// The comparison settings (their author and date also own a converted
// Markdown side), an optional reference DOCX and image callback for
// converted sides, and whether those are read with CriticMarkup.
struct RedlineOptions {
  comparer::DuzAzizazuvSettings settings;
  std::optional<std::string> reference;
  std::function<std::optional<std::string>(std::string_view)> load_image;
  bool critic = false;
};

// A redline and what its caller should be told about how it was made.
struct Redlined {
  std::string docx;
  std::vector<std::string> warnings;
};

// The redline bytes leading from the old side to the new one. Errors: the
// Markdown patch's or the writer's, or "comparing: {}" in the write kind.
std::expected<Redlined, MarkdownError> redline(const text_diff::SideRef& old_side,
                                                  const text_diff::SideRef& new_side,
                                                  const RedlineOptions& options);

}  // namespace markdown::redline
