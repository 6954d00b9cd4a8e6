// comparer: the values one body comparison carries from stage to stage
// (private to the driver's files).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "comparer/finalize/normalize/spacing.h"
#include "comparer/finalize/reshape/reshape.h"
#include "comparer/settings.h"
#include "namespaces.h"
#include "xmllinq/dom.h"

namespace comparer {

// Everything the input and matching stages hand to the later stages.
struct BodyState {
  xmllinq::NodeId original_root{};
  xmllinq::NodeId modified_root{};
  // The w:spacing attributes of the modified story's closing paragraph.
  std::optional<std::vector<finalize::AttrTriple>> modified_closing_spacing;
  // Detached copies of both stories' closing paragraph properties.
  std::optional<xmllinq::NodeId> closing_ppr_a;
  std::optional<xmllinq::NodeId> closing_ppr_b;
  // (text, justification) of the original's justified paragraphs.
  std::set<std::pair<std::string, std::string>> original_justified;
  // Texts of the modified's paragraphs without justification.
  std::set<std::string> modified_unjustified;
  // Texts of the original's paragraphs without justification.
  std::set<std::string> original_unjustified;
  bool gate = true;
  // The result's body section properties.
  std::optional<xmllinq::NodeId> result_section;
  // Identities of the paragraph-mark section breaks of both inputs.
  std::set<std::string> paragraph_section_ids;
  finalize::TableTitles titles;
  bool final_empty_paired = false;
  bool closing_matched = false;
  std::uint32_t counter = 1;
  finalize::ParagraphPropertySnapshot demo_titles;
  // How many body comparisons enclose this one on the thread (0 for the
  // outermost; text-box re-comparisons nest).
  int nesting = 0;
  // The paragraphs of both input stories once their own revisions are
  // accepted: what the redline should read as, accepted and rejected.
  bool readings_known = false;
  std::vector<std::string> original_paragraphs;
  std::vector<std::string> modified_paragraphs;
};

// Deepest nesting at which replaced text boxes are compared again: only the
// outermost comparison does it (its pass visits nested boxes too), so boxes
// nested in boxes cost one comparison each instead of one per enclosing box.
inline constexpr int MAX_TEXT_BOX_NESTING = 1;

// The mark the input stage sets on the stories' own body-level w:sectPr:
// the finishing passes drop those the result still holds.
inline xmllinq::XName body_section_hoist() { return namespaces::PT::name("BodySectPrHoist"); }

}  // namespace comparer
