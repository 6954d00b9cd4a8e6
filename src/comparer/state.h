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

namespace finalize {

// The finalize stage, in the order it runs, on the root the production
// stage built: the produced revisions joined, the closing mark when
// replaced paragraphs are not merged, ids and schema order, the body's
// section properties, note markers, moves simplified when asked, drawing
// ids, then the finishing stage. Gives the story's new root.
xmllinq::NodeId finish_story(xmllinq::Dom& dom, xmllinq::NodeId root, const DuzAzizazuvSettings& settings,
                             BodyState& state);

// The finishing stage, from the restoring of the inputs' own revisions to the
// last id renumbering, on the produced story root.
void run_finishing_stage(xmllinq::Dom& dom, xmllinq::NodeId story_root, const DuzAzizazuvSettings& settings,
                         BodyState& state);

// The paragraphs of a story as they read with every revision accepted (or
// rejected): one text per paragraph, paragraphs whose mark goes away joined
// to the next, rows that go away left out.
std::vector<std::string> story_reading(const xmllinq::Dom& dom, xmllinq::NodeId root, bool accept);

// The default-line pair: (original's pt:DefaultLine, modified's).
using DefaultLines = std::pair<std::optional<std::string>, std::optional<std::string>>;

// A copy of element's pt:DefaultLine value; none when absent.
std::optional<std::string> default_line_of(const xmllinq::Dom& dom, xmllinq::NodeId element);

// Wholly deleted paragraphs below story_root that look like demo titles, to
// detached copies of their w:pPr; empty when the gate is off.
finalize::ParagraphPropertySnapshot snapshot_demo_title_source_properties(xmllinq::Dom& dom,
                                                                          xmllinq::NodeId story_root,
                                                                          const DuzAzizazuvSettings& settings);

// A detached copy of the modified closing w:pPr given the spacing treatment of
// the redline's paragraphs (inside a new scratch w:body / w:p).
xmllinq::NodeId normalize_revised_closing_properties(xmllinq::Dom& dom, xmllinq::NodeId closing_ppr_modified,
                                                     const DefaultLines& lines);

}  // namespace finalize

}  // namespace comparer
