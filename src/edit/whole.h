// edit whole: replacements that read in the redline as one deletion of the
// found text and one insertion of the new text. Application wraps the new
// text in "_quorvel_whole_{op}" bookmarks; after the comparison the rewrite
// finds them in the redline and rebuilds the marked stretch; the marks never
// reach a returned document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edit/error.h"
#include "xmllinq/dom.h"

namespace edit::whole {

inline constexpr std::string_view PREFIX = "_quorvel_whole_";

// One marked replacement.
struct Mark {
  std::string name;
  std::string find;
  std::string replacement;
  std::optional<std::string> part;  // none for the main body
  std::size_t op = 0;
};

// Wraps [start, end) of the paragraph's current text in the mark bookmarks
// of operation op; false when they could not be placed.
bool mark(xmllinq::Dom& dom, xmllinq::NodeId paragraph, std::size_t start, std::size_t end, std::size_t op);

// Removes every mark bookmark below root (and a w:ins or w:del it leaves
// empty).
void strip(xmllinq::Dom& dom, xmllinq::NodeId root);

// The redline (the comparison of base with the marked copy) with every mark
// rebuilt as one w:del and one w:ins by the author at the date, the marks
// stripped, and (operation, reason) for each mark left as the comparison's
// word-level diff. The marks of headers, footers and notes are first carried
// into the redline's story parts from both inputs. COMPARE_FAILED when a
// document cannot be opened or a story part is lost, PACKAGE_WRITE when the
// redline cannot be saved.
std::expected<std::pair<std::string, std::vector<std::pair<std::size_t, std::string>>>, EditError> rewrite(
    std::string_view redline, std::string_view base, std::string_view marked, const std::vector<Mark>& marks,
    std::string_view author, std::string_view date);

}  // namespace edit::whole
