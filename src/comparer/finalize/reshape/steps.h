// comparer finalize reshape steps: the body comparison driver's own
// finishing passes, in the order the driver runs them.
//
// Each pass works in place on the story root's w:body (it does nothing when
// the story has none) and returns nothing. "Blocks" are the element children
// of that body other than w:sectPr. Passes that create revision elements take
// the settings (author, date) and the driver's revision-id counter. Every pass
// that repeats until nothing changes stops after a bounded number of rounds.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "comparer/finalize/normalize/spacing.h"
#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::finalize {

using xmllinq::Dom;
using xmllinq::NodeId;

// ---- Clean-up before block reshaping ----

// Wholly inserted paragraphs lose a w:pStyle "Normal" (but those of
// `own_styles`, sorted) and an off w:bidi, then an emptied w:pPr.
void strip_default_style_and_bidi_off_from_inserted_paragraphs(Dom& dom, NodeId story_root,
                                                               const std::vector<NodeId>& own_styles = {});
// The w:pStyle elements of the story naming a style called Normal that
// their document's styles do not make the default (no style is the default
// there, or another one is): the style they give is their own. Reads the
// comparison's marks, so it runs before they are taken out. Sorted.
std::vector<NodeId> normal_styles_of_their_own(const Dom& dom, NodeId story_root);
// Revised paragraphs lose their content controls (content kept in place).
void unwrap_content_controls_in_revised_paragraphs(Dom& dom, NodeId story_root);
// A textless, deleted last paragraph of the body keeps its mark.
void revive_deleted_mark_of_textless_last_paragraph(Dom& dom, NodeId story_root);

// ---- Replaced blocks, tables and the closing paragraph ----

// Inserted blocks of a replacement involving a table or content control are
// put before its deleted blocks (body and every cell), unless a deleted
// paragraph would then close the container.
void reorder_replaced_blocks(Dom& dom, NodeId story_root);
// A short trailing run of deleted paragraphs of a mostly new long body moves
// after its anchor (a tip, the contents, or a numbered paragraph), when only
// new blocks stand between them.
void splice_trailing_short_pure_dels_midstream(Dom& dom, NodeId story_root);
// After a paragraph of inserted and deleted text (one not naming a file), a
// short deleted line goes before the longer inserted one that replaced it.
void lift_short_pure_del_above_pure_ins_after_mix(Dom& dom, NodeId story_root);
// A leading inserted number of a mixed paragraph becomes a paragraph of its
// own; the split is tracked (new mark inserted, old mark deleted).
void split_numeric_insertions_off_mixed_paragraph(Dom& dom, NodeId story_root,
                                                  const DuzAzizazuvSettings& settings,
                                                  std::uint32_t& revision_ids);
// Paragraph-mark section breaks neither input had are dropped.
void strip_paragraph_sectpr_absent_from_inputs(Dom& dom, NodeId story_root, const std::set<std::string>& identities);
// Rows whose cell paragraphs, marks included, are all inserted (deleted) get a
// row mark.
void mark_fully_revised_rows(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings,
                             std::uint32_t& revision_ids);
// Bordered tables get Word's indent and cell margins; the body section a page size.
void synthesize_table_cell_margins(Dom& dom, NodeId story_root, NodeId original_root, NodeId modified_root);
// The last paragraph's layout properties move into a recorded change. A
// rewritten (mixed) last paragraph keeps spacing that the modified
// document's closing paragraph has too (revised_final_spacing: its w:spacing
// attributes, as sorted_attributes gives them; none when it has none).
void move_last_revised_paragraph_layout_into_pprchange(
    Dom& dom, NodeId story_root, const std::optional<std::vector<AttrTriple>>& revised_final_spacing,
    const DuzAzizazuvSettings& settings, std::uint32_t& revision_ids);
// A mixed paragraph whose mark is revised already gives a copy of its
// spacing to the textless paragraph closing the story (or standing before a
// deleted table) where that one states none, which records it as a property
// change; the mixed paragraph keeps its own, which the reading keeping its
// mark shows.
void delete_mixed_mark_into_trailing_blank_paragraph(Dom& dom, NodeId story_root,
                                                     const DuzAzizazuvSettings& settings,
                                                     std::uint32_t& revision_ids);

// ---- Paragraph-property hand-offs ----

void delete_mixed_mark_into_short_deleted_run(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings,
                                              std::uint32_t& revision_ids);
// A numbered mixed paragraph whose mark is deleted, before a short run of
// unnumbered deletions, hands a copy of its numbering to the run's last
// paragraph, whose own properties are recorded as its old ones; it keeps
// its own, which rejecting shows. One whose mark stays shows its numbering
// in both readings and hands nothing over.
void move_mixed_numbering_to_short_deleted_run(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings,
                                               std::uint32_t& revision_ids);
void last_pure_del_inherit_prev_jc(Dom& dom, NodeId story_root);
void restore_recorded_jc_on_mixed_paragraphs(Dom& dom, NodeId story_root,
                                             const std::set<std::string>& modified_unjustified);
// The record is made only when the original holds the paragraph's original
// text aligned that way and no paragraph of that text aligned otherwise
// (original_justified: text and w:jc value of each aligned original
// paragraph; original_unjustified: texts of those with no w:jc).
void record_neighbour_jc_on_short_mixed_paragraph(Dom& dom, NodeId story_root,
                                                  const std::set<std::pair<std::string, std::string>>& original_justified,
                                                  const std::set<std::string>& original_unjustified,
                                                  const DuzAzizazuvSettings& settings, std::uint32_t& revision_ids);
void restore_recorded_spacing_on_last_mixed_paragraph(Dom& dom, NodeId story_root);
void ensure_empty_pprchange_on_spaced_mixed_paragraphs(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings,
                                                       std::uint32_t& revision_ids);
void ensure_empty_pprchange_on_eq_with_live_jc(Dom& dom, NodeId story_root,
                                               const std::set<std::pair<std::string, std::string>>& original_justified,
                                               const DuzAzizazuvSettings& settings, std::uint32_t& revision_ids);
// A justified mixed paragraph before an inserted mark drops a record that
// holds only mark run properties; an empty record (no properties at all)
// stays.
void drop_rpr_only_pprchange_of_justified_mixed(Dom& dom, NodeId story_root);

// ---- Title relocation, heading numbering and insertion folds ----

void relocate_title_page_last_empty_after_pure_dels(Dom& dom, NodeId story_root);
// Joins an empty deleted paragraph into the short inserted numbered label
// before it under a live mark; the label keeps its properties, the empty
// paragraph's recorded as its old ones wherever the two show otherwise.
void fold_empty_pure_del_into_preceding_numbered_pure_ins(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings,
                                                           std::uint32_t& revision_ids);
void renumber_pure_del_labels_with_inserted_list(Dom& dom, NodeId story_root);
void strip_closing_empty_para_after_pure_del(Dom& dom, NodeId story_root);
void split_head_short_title_long_del_mix(Dom& dom, NodeId story_root);
void fold_leading_ins_from_mix_into_preceding_pure_del(Dom& dom, NodeId story_root);
void peel_trailing_ins_into_following_pure_del(Dom& dom, NodeId story_root);

// ---- Word-level re-meshing ----

void peel_trailing_for_word_onto_next_mix(Dom& dom, NodeId story_root);

// ---- Paragraph repairs and the closing mark ----

// Three neighbouring paragraphs split across marks are regrouped so that the
// first is wholly inserted; both readings stay.
void rotate_ins_mark_del_only_paragraph(Dom& dom, NodeId story_root);
// Leaves the story as it is: the adoption would always drop an empty
// paragraph from the accepted reading.
void del_only_paragraph_adopts_next_bare_del_mark(Dom& dom, NodeId story_root);
// Leaves the story as it is: a wholly deleted paragraph's own layout is
// what rejecting gives back.
void strip_list_layout_from_mid_pure_del(Dom& dom, NodeId story_root);
// Leaves the story as it is: moving blocks across a table that holds text in
// both readings would reorder one of them.
void move_echoed_deletions_before_insertions_around_mixed_table(Dom& dom, NodeId story_root);
// The closing paragraph mark takes the revised closing properties (revised:
// the normalised copy of the modified's), the original's recorded.
void closing_paragraph_mark_step(Dom& dom, NodeId story_root, NodeId closing_ppr_original, NodeId revised,
                                 const DuzAzizazuvSettings& settings, std::uint32_t& revision_ids);

}  // namespace comparer::finalize
