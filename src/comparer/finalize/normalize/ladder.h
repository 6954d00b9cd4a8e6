// Ladder-rung alignment: narrow corrections of the main part's redline
// against both input main parts, for details the body comparison does not
// carry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::finalize {

// What the pass reads besides the redline: both main parts as XML text and
// the comparison's settings (all borrowed).
struct LadderInputs {
  std::string_view original_xml;
  std::string_view revised_xml;
  const DuzAzizazuvSettings& settings;
  // Where given, a main part's text is made by its source when a step first
  // reads it, in place of the view: the caller knows that each text holds a
  // root element, and tells whether the revised one may name a w:ins (as
  // may_name_insertion reads it). A source that gives nothing reads as an
  // empty document.
  std::function<std::optional<std::string>()> original_source{};
  std::function<std::optional<std::string>()> revised_source{};
  bool revised_may_name_insertion = true;
};

// Whether a parse of the text can hold a w:ins, as the pass reads it
// before it looks for insertions: false is certain.
bool may_name_insertion(std::string_view xml);

// A revised paragraph ending in its only insertion.
struct TrailingInsertion {
  std::string text;
  std::optional<std::string> author;
  std::optional<std::string> date;
  std::size_t prefix_chars = 0;
};

// The spacing of a revised paragraph with space before or after.
struct RevisedSpacing {
  std::vector<std::pair<std::string, std::string>> signature;
  xmllinq::NodeId spacing;
};

// Runs the nine corrections in order on the redline root (w:document). An
// input is parsed into tree as a detached document when a correction finds
// work that needs it; new revision elements take ids above the largest in
// use and the settings' author and date.
void align_remaining_ladder_rungs(xmllinq::Dom& tree, xmllinq::NodeId redline_root,
                                  const LadderInputs& inputs);

// Last correction: an empty trailing Normal paragraph takes the numbering
// of the revised document's first numbered paragraph.
void stamp_trailing_numbering(xmllinq::Dom& tree, xmllinq::NodeId redline_root,
                              xmllinq::NodeId revised_root, const DuzAzizazuvSettings& settings,
                              std::uint32_t& next_id);

}  // namespace comparer::finalize
