// comparer: the body comparison driver.
//
// Compares two stories held in one tree (with their footnotes and endnotes
// for a main body) into one redline story in which every difference is a
// tracked revision: input stage, matching stage, production stage, note
// comparison and the finishing stage, in a fixed order under the settings.
// Plus the small operations the driver uses around section properties, the
// closing paragraph and the default line spacing.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "comparer/finalize/reshape/reshape.h"
#include "comparer/input/atomize.h"
#include "comparer/input/atoms.h"
#include "comparer/notes/footnotes.h"
#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer {

using xmllinq::Dom;
using xmllinq::NodeId;

// Why a body comparison failed: a story holds content the comparison does
// not handle (refusal), or the notes could not be renumbered.
struct BodyCompareError {
  std::variant<atomize::AtomizeError, footnotes::RectifyError> error;

  bool is_refusal() const noexcept { return error.index() == 0; }
  // The refusal's message ("Document contains ...") or the note error's
  // display text.
  std::string display() const;
};

// How deeply the body comparisons running on this thread nest: 0 outside
// any, 1 inside the outermost.
int comparison_depth() noexcept;

// While it lives, comparisons started on this thread nest as if inside
// depth others: a comparison that hands nested ones to another thread
// carries its own depth there with this.
class ComparisonDepthScope {
 public:
  explicit ComparisonDepthScope(int depth) noexcept;
  ~ComparisonDepthScope();
  ComparisonDepthScope(const ComparisonDepthScope&) = delete;
  ComparisonDepthScope& operator=(const ComparisonDepthScope&) = delete;

 private:
  int previous_;
};

// Compares the stories under original_story and modified_story (in the
// documents rooted at original_root / modified_root) into a new redline
// story: a w:document element whose w:body holds the compared story. With
// notes, the referenced footnotes and endnotes are compared and the redline
// notes roots rewritten in place.
std::expected<NodeId, BodyCompareError> try_compare_bodies_faithful_with_notes(
    Dom& dom, NodeId original_root, NodeId modified_root, NodeId original_story, NodeId modified_story,
    const DuzAzizazuvSettings& settings, const std::optional<footnotes::NotePartRoots>& notes);

// The same for callers that cannot handle an error: any failure stops the
// comparison (util::stop::InternalStop) with the error's display text.
NodeId compare_bodies_faithful_with_notes(Dom& dom, NodeId original_root, NodeId modified_root,
                                          NodeId original_story, NodeId modified_story,
                                          const DuzAzizazuvSettings& settings,
                                          const std::optional<footnotes::NotePartRoots>& notes);

// The story comparison without notes (headers, footers, text boxes): the
// redline story root, or the refusal of unhandled content.
std::expected<NodeId, atomize::AtomizeError> compare_bodies_faithful(Dom& dom, NodeId original_root,
                                                                     NodeId modified_root, NodeId original_story,
                                                                     NodeId modified_story,
                                                                     const DuzAzizazuvSettings& settings);

// The w:sectPr standing for a story's section properties: the root's first
// w:sectPr child, else the last w:sectPr below it, else none.
std::optional<NodeId> story_section_properties(const Dom& dom, NodeId story_root);

// Whether a unit list ends in an empty closing paragraph (every w:t of it
// blank after trimming Unicode white space).
bool ends_in_empty_paragraph(const Dom& dom, std::span<const atoms::ComparisonUnit> units);

// Whether both sides end in empty closing paragraphs.
bool final_empty_paragraphs_paired(const Dom& dom, std::span<const atoms::ComparisonUnit> before,
                                   std::span<const atoms::ComparisonUnit> after);

// Sorts the attributes of node and of every element below it by local name,
// then namespace URI (stable), where an element has two or more.
void canonicalize_attr_order(Dom& dom, NodeId node);

// The identity text of the normal form of a w:sectPr (type, pgSz, pgMar,
// cols, titlePg, docGrid; defaults dropped; attributes canonical). Builds a
// detached copy; sectpr is not changed.
// A section that names no page size or margins reads as the default
// section's; the header and footer distances are kept.
std::string section_properties_identity(Dom& dom, NodeId sectpr);

// Whether an original's w:sectPr (a) and the section that stands for it (b)
// lay out alike: their identities, where the header (footer) distance
// counts only when the original's document has a header (footer), which
// the redline's section names and rejecting shows: a section inherits its
// predecessor's references, so any reference in the document counts, and
// with none the distance shows nothing. Where both are their documents'
// first sections, a continuous start reads as a new page's.
bool same_section_properties(Dom& dom, NodeId a, NodeId b);

}  // namespace comparer
