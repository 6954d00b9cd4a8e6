// comparer produce: from resolved correlated sequences to a status-tagged
// story. Flattening gives one atom list in document order; ancestor Unid
// assembly keys every atom to the elements it is rebuilt under; the
// reconstruction rebuilds the story level by level, tagging changed pieces
// with pt:Status (and pt:MoveGroupId, pt:MoveName, pt:OldRPr, pt:OldPPr),
// containers with their table, row and cell property revisions. Also the
// math wrapper conversion of a finished part.
//
// Source elements are never moved: everything produced is new or a copy.
// Broken invariants stop the call with util::stop::InternalStop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comparer/input/atoms.h"
#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::produce {

using atoms::ComparisonUnit;
using atoms::ComparisonUnitAtom;
using atoms::CorrelatedSequence;
using xmllinq::Dom;
using xmllinq::NodeId;

using AtomRefs = std::vector<const ComparisonUnitAtom*>;

// ---- Flattening ----

// One atom list in sequence order: Inserted after-atoms, Deleted
// before-atoms; an Equal sequence pairs its sides by position (after-side
// atoms, Equal, with paired() and paired_content() from the before side);
// an Equal sequence holding content the original had deleted (pt:PreDelete
// "orig") comes out as deleted then inserted. Unpaired atoms of an Equal
// sequence are kept as Deleted (original side) or Inserted (modified side).
// Any other status stops with "Internal error: unexpected status in
// flatten: {status}".
// paired() points to a copy of the before atom that the flattening keeps
// with its atoms (partners): the atoms are read only while the whole value
// lives. The copy holds all the before atom holds (content, status,
// lineage, extras), so the story's atom lists need not outlive the
// flattening; before atoms alike in all of that share one copy.
// Moved, never copied: a copy's atoms would point to the other's copies.
struct FlatAtoms {
  std::vector<ComparisonUnitAtom> atoms;
  // The copies of the before atoms the Equal atoms pair with (a long
  // list's made in two runs, the later run's in later_partners).
  std::vector<ComparisonUnitAtom> partners;
  std::vector<ComparisonUnitAtom> later_partners;

  FlatAtoms() = default;
  FlatAtoms(FlatAtoms&&) noexcept = default;
  FlatAtoms& operator=(FlatAtoms&&) noexcept = default;
  FlatAtoms(const FlatAtoms&) = delete;
  FlatAtoms& operator=(const FlatAtoms&) = delete;
};
FlatAtoms flatten_to_comparison_unit_atom_list(const Dom& dom, const std::vector<CorrelatedSequence>& sequences);
// The same list from sequences the caller gives up: their units are freed
// before it is made.
FlatAtoms flatten_to_comparison_unit_atom_list(const Dom& dom, std::vector<CorrelatedSequence>&& sequences);

// Writes each run of paired text atoms whose characters differ (a space
// against a no-break space, which the matching takes as one character, or
// letters of another case where case is folded) as the original's atoms
// deleted and then the modified's inserted, so that both readings give their
// own document's text. Nothing else moves. Whether any atom was split; none
// is where the settings fold nothing.
bool split_pairs_of_other_text(const Dom& dom, std::vector<ComparisonUnitAtom>& atoms,
                               const DuzAzizazuvSettings& settings);
// Writes each run of paired atoms whose links lead elsewhere (a link on one
// side only, or to another target) as the original's atoms deleted and then
// the modified's inserted, whatever step paired them by their text, so that
// each reading keeps its own document's links. Whether any atom was split.
bool split_pairs_in_other_links(const Dom& dom, std::vector<ComparisonUnitAtom>& atoms);
// split_pairs_of_other_text and then split_pairs_in_other_links, in one
// pass over the atoms. Whether any atom was split. (A long list's atoms are
// read on two cores where they are usable; the splits are the same.)
bool split_pairs_of_other_text_or_links(const Dom& dom, std::vector<ComparisonUnitAtom>& atoms,
                                        const DuzAzizazuvSettings& settings);

// Copies of every atom of the units, in document order.
std::vector<ComparisonUnitAtom> flatten_atoms(const std::vector<ComparisonUnit>& units);

// ---- Ancestor Unids ----

// Fills every atom's ancestor Unid list (writing pt:Unid on elements that
// lack one): content controls that wrap unchanged content on one side only
// are aligned, paired paragraph marks carry the original's Unids on both
// sides, every atom takes its paragraph-level Unids from its paragraph's
// mark, text-box content is keyed to its own paragraphs and a note story
// hangs under one note root.
void assemble_ancestor_unids(Dom& dom, std::vector<ComparisonUnitAtom>& atoms);

// A paragraph of a block content control replacing one outside a control,
// nothing of the two paired: the original's content and mark go before the
// modified's, each side's in its order, so that neither is cut into
// paragraphs without marks; over several such pairs in a row of one control
// (and the control's wholly inserted paragraphs just before them) all the
// original's paragraphs go first, so that the control is rebuilt once (the
// first phase of assemble_ancestor_unids). Both readings stay as they were.
void keep_replaced_paragraph_apart_from_its_control(const Dom& dom, std::vector<ComparisonUnitAtom>& atoms);

// Deleted paragraphs between inserted content of a paragraph in a block
// content control and that paragraph's own paired mark move before the
// inserted content, so that it is rebuilt in its own paragraph (the first
// phase of assemble_ancestor_unids). Both readings stay as they were.
void keep_control_paragraph_content_by_its_mark(const Dom& dom, std::vector<ComparisonUnitAtom>& atoms);

// Deleted paragraphs between inserted content of a paragraph in a block
// content control and that paragraph's paired text right after them move
// before the inserted content, which then runs on into that text (after
// keep_control_paragraph_content_by_its_mark). Both readings stay as they were.
void keep_control_paragraph_content_by_its_text(const Dom& dom, std::vector<ComparisonUnitAtom>& atoms);

// Content-control alignment (the second phase of assemble_ancestor_unids).
// A paragraph in block controls of one document only that pairs with the
// other's paragraph by its mark alone (all else of the two replaced, and
// something of them there) is split instead: the original's paragraph
// wholly deleted and the modified's wholly inserted, each in its own
// document's controls, so that each reading keeps its controls. Two
// paragraphs of nothing but their marks are content both hold, and are
// aligned as such.
void align_content_control_ancestry(Dom& dom, std::vector<ComparisonUnitAtom>& atoms);

// How strongly two w:sdt match: 0 (w:tag, else w:id, else w:alias differs
// or none is present on both), 1 (equal), 2 (equal and equal w:id too).
int authored_control_match_strength(const Dom& dom, NodeId sdt_a, NodeId sdt_b);

// The position (outermost first) of the atom's first w:txbxContent
// ancestor, or nothing when it is not inside a text box.
std::optional<std::size_t> atom_in_textbox(const Dom& dom, const ComparisonUnitAtom& atom);

// ---- Reconstruction ----

// The new top-level elements (detached, in document order) rebuilt from the
// atoms of one story; revision elements written here (math wrappers, table,
// row and cell property changes) take ids from the counter.
std::vector<NodeId> produce_new_wml_markup_from_correlated_sequence(
    Dom& dom, const std::vector<ComparisonUnitAtom>& atoms, const DuzAzizazuvSettings& settings,
    std::uint32_t& revision_id);

// Rebuilds the atoms grouped by their Unid at level (0-based position in
// the ancestor chains); groups ordered by their first atom.
std::vector<NodeId> coalesce_recurse(Dom& dom, const AtomRefs& atoms, std::size_t level,
                                     const DuzAzizazuvSettings& settings,
                                     std::uint32_t& revision_id);

// Writes pt:Status (and pt:MoveGroupId / pt:MoveName, pt:OldRPr / pt:OldPPr)
// for the status on element; other statuses write nothing.
void tag_status(Dom& dom, NodeId element, comparer::CorrelationStatus status,
                const ComparisonUnitAtom& atom);

// For Deleted: every w:t below element becomes w:delText.
void delete_text_in_opaque(Dom& dom, NodeId element, comparer::CorrelationStatus status);

// ---- Containers ----

// Rebuilds one container (table, row, cell, content control, ruby,
// hyperlink, ...) from source: its property children (prop_names, in
// order), its content one level deeper, and for tables, rows and cells the
// property revisions between the two documents; repairs a table grid with
// fewer columns than its rows span.
NodeId reconstruct_element(Dom& dom, const AtomRefs& atoms, NodeId source,
                           std::span<const std::string_view> prop_names, std::size_t level,
                           const DuzAzizazuvSettings& settings, std::uint32_t& revision_id);

// "<local attrs>children</>": the comparison text of a property element
// (annotation and rsid attributes left out, attributes sorted).
std::string props_signature(const Dom& dom, NodeId node);

// Places a w:trPr / w:tcPr in a row or cell: after w:tblPrEx, else first.
void place_row_cell_props(Dom& dom, NodeId row_or_cell, NodeId props);

// Inserts child into w:tblPr where w:tblW belongs in the schema order.
void add_tblpr_child_in_order(Dom& dom, NodeId tbl_pr, NodeId child);

// Largest number of grid columns a repaired grid is given (Word's limit).
inline constexpr std::uint64_t MAX_GRID_COLUMNS = 63;

// ---- Math ----

// Rewrites w:ins / w:del wrappers that hold only whole equations of a
// finished part into marks inside the math (on every m:r and m:ctrlPr),
// numbered above every w:id already present; the wrappers are removed.
void convert_outer_math_wraps_to_internal(Dom& dom, NodeId root, const DuzAzizazuvSettings& settings);

}  // namespace comparer::produce
