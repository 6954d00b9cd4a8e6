// comparer: the finishing stage of a body comparison.
//
// A fixed series of passes over the produced story: the inputs' own
// revisions restored, clean-up, replaced-block reshaping, paragraph-property
// hand-offs, re-meshing, paragraph repairs, the closing paragraph mark and
// the last normalisations. Passes that move text between paragraphs or drop
// revision pieces run under a guard: when the story no longer reads as both
// inputs (accept all, reject all) after the pass, the pass is undone.
#include <algorithm>

#include "comparer/finalize/chrome.h"
#include "comparer/finalize/cleanup.h"
#include "comparer/finalize/closing_mark.h"
#include "comparer/finalize/deleted_text.h"
#include "comparer/finalize/hyperlinks.h"
#include "comparer/finalize/ids.h"
#include "comparer/finalize/measures.h"
#include "comparer/finalize/own_revisions.h"
#include "comparer/finalize/predicates.h"
#include "comparer/finalize/remesh.h"
#include "comparer/finalize/reshape.h"
#include "comparer/finalize/reshape_steps.h"
#include "comparer/finalize/scratch.h"
#include "comparer/finalize/spacing.h"
#include "comparer/finalize/word_defaults.h"
#include "comparer/fixups.h"
#include "comparer/mod.h"
#include "comparer/mod_state.h"
#include "comparer/textbox.h"
#include "namespaces.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace comparer {

namespace {

using namespaces::W;
using xmllinq::XName;

XName w(std::string_view local) { return W::name(local); }

// Tests the ancestors strictly between node and stop: neither of the two is tested itself. For a
// w:t inside w:r inside w:del inside paragraph p, asking with stop p and the name w:del gives
// true. When stop is not an ancestor, the walk runs up to the root.
bool under(const Dom& dom, NodeId node, NodeId stop, std::initializer_list<XName> names) {
  for (auto cur = dom.parent(node); cur && *cur != stop; cur = dom.parent(*cur))
    for (const auto& n : names)
      if (dom.name_is(*cur, n)) return true;
  return false;
}

// The innermost enclosing paragraph, which for text in a text box is the box's own paragraph and
// not the one that anchors the box.
std::optional<NodeId> nearest_paragraph(const Dom& dom, NodeId node) {
  for (auto cur = dom.parent(node); cur; cur = dom.parent(*cur))
    if (dom.name_is(*cur, W::p())) return cur;
  return std::nullopt;
}

// Accepting removes a row marked w:del in its w:trPr, rejecting one marked w:ins. Each enclosing
// row is tried, so a paragraph in a nested table also goes when only the outer row is marked.
bool row_goes_away(const Dom& dom, NodeId p, bool accept) {
  for (NodeId tr : dom.ancestors(p, W::tr())) {
    const auto trpr = dom.element(tr, W::tr_pr());
    if (!trpr) continue;
    if (accept ? dom.element(*trpr, W::del()).has_value() : dom.element(*trpr, W::ins()).has_value()) return true;
  }
  return false;
}

// Runs pass; undoes it when the accepted or rejected reading of the story
// changed.
template <typename F>
void guarded(Dom& dom, NodeId story_root, const BodyState& st, F&& pass) {
  // Backup and undo both work on w:body, so a story without one gets the pass with no check at
  // all.
  const auto body = dom.element(story_root, W::body());
  if (!body) {
    pass();
    return;
  }
  // Both readings have to be taken before the pass runs, because it edits the same tree in place.
  const auto accepted = story_reading(dom, story_root, true);
  const auto rejected = story_reading(dom, story_root, false);
  // The backup is text, so a pass that keeps the readings costs no arena
  // slots; only an undone pass parses it back.
  const std::string backup = xmllinq::serialize::serialize_element(dom, *body);
  pass();
  const auto accepted_now = story_reading(dom, story_root, true);
  const auto rejected_now = story_reading(dom, story_root, false);
  // Kept when the readings did not change, or when they are now exactly
  // the two inputs' paragraphs.
  if (accepted_now == accepted && rejected_now == rejected) return;
  // Lets a pass that changes the readings stand when it brought them to the inputs' own
  // paragraphs. Both sides must match, and the stored lists count only while readings_known is
  // set.
  if (st.readings_known && accepted_now == st.modified_paragraphs && rejected_now == st.original_paragraphs) return;
  // Undoing swaps in a newly parsed body. Node ids taken from the old body before the guard no
  // longer point into the story afterwards, so later steps must look their nodes up again. The
  // revision counter is not wound back either: numbers the undone pass took stay used.
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, backup);
  const auto restored = dom.root(doc);
  if (!restored) return;
  // The parsed body is detached from its temporary document first, so that it can take its place
  // in the story.
  dom.remove(*restored);
  // Declarations the serialiser repeated on the body are already in scope.
  for (const auto& [name, value] : dom.attributes(*restored)) {
    if (name.namespace_uri() != "http://www.w3.org/2000/xmlns/") continue;
    const auto outer = dom.attribute(story_root, name);
    // A declaration is dropped only when the story root binds the same prefix to the same value;
    // one that differs is still needed on the body.
    if (outer && *outer == value) dom.set_attribute_value(*restored, name, std::nullopt);
  }
  // The body is looked up afresh, since the pass may have replaced the element found at the start.
  const auto now = dom.element(story_root, W::body());
  if (now) dom.replace_with(*now, {*restored});
}

// Counts the body's direct child elements apart from w:sectPr; paragraphs inside a table add
// nothing, as the table is one block. Without a body the count is 0, which switches off every pass
// that asks for a minimum.
std::size_t block_count(const Dom& dom, NodeId story_root) {
  const auto body = dom.element(story_root, W::body());
  if (!body) return 0;
  std::size_t n = 0;
  for (NodeId c : dom.elements(*body))
    if (!dom.name_is(c, w("sectPr"))) ++n;
  return n;
}

}  // namespace

// Gives the story's paragraph texts as they would read with all revisions accepted or all
// rejected. Text gathers in pending until a paragraph whose mark survives closes it. With "ab"
// under a deleted mark followed by a plain "cd", accepting gives one paragraph "abcd", rejecting
// gives "ab" and "cd".
std::vector<std::string> story_reading(const Dom& dom, NodeId root, bool accept) {
  std::vector<std::string> out;
  std::string pending;
  bool open = false;
  const XName ins = W::ins(), del = W::del(), move_to = w("moveTo"), move_from = w("moveFrom");
  for (NodeId p : dom.descendants(root, W::p())) {
    // A paragraph in a vanishing row adds neither text nor a break, so text still pending passes
    // on to the next paragraph that stays.
    if (row_goes_away(dom, p, accept)) continue;
    std::string text;
    for (NodeId d : dom.descendants(p)) {
      const bool is_t = dom.name_is(d, W::t());
      const bool is_del_text = dom.name_is(d, W::del_text());
      if (!is_t && !is_del_text) continue;
      // The descendants of a paragraph include those of text boxes anchored in it; without this
      // test their text would be counted for the outer paragraph and again for its own.
      if (nearest_paragraph(dom, d) != std::optional<NodeId>(p)) continue;
      if (accept) {
        // Deleted text is left out of the accepted reading by its element name alone, even where
        // no w:del surrounds it. The rejected reading takes w:t and w:delText alike, unless an
        // insertion or a move destination holds them.
        if (is_del_text || under(dom, d, p, {del, move_from})) continue;
      } else {
        if (under(dom, d, p, {ins, move_to})) continue;
      }
      text += dom.value_str(d).view();
    }
    pending += text;
    open = true;
    // The paragraph mark follows the same rule as text: accepting drops marks that were deleted or
    // moved away, rejecting drops those inserted or moved in.
    const bool mark_goes = accept ? (finalize::para_mark_revision(dom, p, del) ||
                                     finalize::para_mark_revision(dom, p, move_from))
                                  : (finalize::para_mark_revision(dom, p, ins) ||
                                     finalize::para_mark_revision(dom, p, move_to));
    if (!mark_goes) {
      out.push_back(std::move(pending));
      // A moved-from string has an unspecified value, so it is cleared before the next paragraph
      // appends to it.
      pending.clear();
      open = false;
    }
  }
  // Paragraphs whose marks go at the very end of the story stay as the
  // story's last paragraph; before a closing table they go with their marks.
  if (open) {
    std::optional<NodeId> last_block;
    if (const auto body = dom.element(root, W::body()))
      for (NodeId c : dom.elements(*body))
        if (!dom.name_is(c, w("sectPr"))) last_block = c;
    // Left-over text is kept as a paragraph even after a closing table; only an empty remainder is
    // dropped there. Without a body there is no last block, and the remainder is kept too.
    if (!last_block || !dom.name_is(*last_block, w("tbl")) || !pending.empty()) out.push_back(std::move(pending));
  }
  return out;
}

// Runs the passes in a fixed order on the story s, in place. With st.gate off, only the ungated
// clean-up and the closing normalisation run. Passes called outside guarded are never undone, so
// one that can change how the story reads belongs inside it.
void run_finishing_stage(Dom& dom, NodeId s, const DuzAzizazuvSettings& settings, BodyState& st) {
  // A reference, not a copy: the numbers the passes take advance st.counter for whoever uses the
  // state next.
  std::uint32_t& counter = st.counter;
  const bool gate = st.gate;
  const DefaultLines lines{default_line_of(dom, st.original_root), default_line_of(dom, st.modified_root)};

  // ---- Clean-up before block reshaping ----
  if (gate) finalize::convert_stamped_preins(dom, s, settings, counter);
  finalize::remove_vovevizeda_scratch_markup(dom, s);
  finalize::normalize_universal_measures(dom, s);
  finalize::move_paragraph_properties_first(dom, s);
  if (gate) {
    // The snapshot is taken before the passes below strip spacing and default properties, and is
    // used much later, when demo titles are folded into numbered headings.
    st.demo_titles = snapshot_demo_title_properties(dom, s, settings);
    finalize::strip_redundant_demo_default_spacing(dom, s, lines);
    finalize::strip_default_properties_of_pure_inserted_paragraphs(dom, s);
    finalize::normalize_incomplete_spacing(dom, s);
    finalize::single_space_repeated_short_inserted_list_items(dom, s);
    finalize::unwrap_hyperlinks_to_styled_runs(dom, s);
    finalize::unwrap_content_controls_in_revised_paragraphs(dom, s);
    guarded(dom, s, st, [&] { finalize::undelete_final_empty_paragraph_mark(dom, s); });
    finalize::trailing_empty_spacing_to_pprchange(dom, s, st.modified_closing_spacing, settings, counter);
    guarded(dom, s, st, [&] { finalize::strip_trailing_empty_pure_ins(dom, s); });
    // With closing_matched set, this fold and the stripping of empty insertions before trailing
    // deletions are skipped, here and again in the second round below.
    if (!st.closing_matched)
      guarded(dom, s, st, [&] { finalize::fold_whitespace_pure_ins_into_following_pure_del(dom, s); });
    guarded(dom, s, st, [&] { finalize::ensure_empty_pure_i_before_short_title_del(dom, s, st.titles, settings, counter); });
    if (!st.closing_matched)
      guarded(dom, s, st, [&] { finalize::strip_empty_pure_ins_before_trailing_pure_dels(dom, s); });
    guarded(dom, s, st, [&] { finalize::strip_last_pure_del_mark_only_ppr(dom, s); });
    guarded(dom, s, st, [&] { finalize::strip_last_pure_del_mark_when_pprchange(dom, s); });
  }
  // From here to the text box step the passes run whether or not the gate is on.
  finalize::fix_paragraph_mark_revision_order(dom, s);
  finalize::reorder_replacements_ins_before_del(dom, s);
  finalize::coalesce_adjacent_revisions(dom, s);
  finalize::wrap_stray_deleted_text_runs(dom, s, settings, counter);
  (void)finalize::delete_stories_of_deleted_text_boxes(dom, s, settings, counter);

  if (gate) {
    // ---- Replaced blocks, tables and the closing paragraph ----
    guarded(dom, s, st, [&] { finalize::reorder_replaced_blocks(dom, s); });
    guarded(dom, s, st, [&] { finalize::splice_trailing_short_pure_dels_midstream(dom, s); });
    guarded(dom, s, st, [&] { finalize::interleave_list_cluster_after_coalesce(dom, s); });
    {
      // The containers are collected only now, after the guarded passes above, because an undo
      // there would have replaced the nodes. The body comes first, then all cells, all text box
      // contents and all content controls.
      std::vector<NodeId> containers;
      if (const auto body = dom.element(s, W::body())) containers.push_back(*body);
      for (const XName& name : {W::name("tc"), W::name("txbxContent"), W::name("sdtContent")})
        for (NodeId c : dom.descendants(s, name)) containers.push_back(c);
      // Holds for the body alone: cells, text boxes and content controls are passed true whatever
      // the closing paragraph's state.
      const bool body_fold = !st.final_empty_paired && !st.closing_matched;
      const auto body = dom.element(s, W::body());
      // One guard spans all containers, so a merge that spoils the readings in a single cell
      // undoes the merges everywhere.
      guarded(dom, s, st, [&] {
        for (NodeId c : containers)
          finalize::merge_replaced_in_container(dom, c, settings.author, body && c == *body ? body_fold : true);
      });
    }
    guarded(dom, s, st, [&] { finalize::put_short_deleted_line_before_insertion_after_file_name(dom, s); });
    guarded(dom, s, st, [&] { finalize::split_leading_inserted_number_into_own_paragraph(dom, s, settings, counter); });
    guarded(dom, s, st, [&] {
      finalize::fold_midstream_demo_title_into_numbered_heading_with_source_properties(dom, s, settings, counter,
                                                                                       st.demo_titles);
    });
    finalize::drop_unmatched_paragraph_section_breaks(dom, s, st.paragraph_section_ids);
    finalize::mark_fully_revised_rows(dom, s, settings, counter);
    finalize::synthesize_table_cell_margins(dom, s, st.original_root, st.modified_root);
    // The memos stay in place until clear_paragraph_memos below. The two calls must stay paired,
    // so an early return between them would leave the memos installed.
    finalize::install_paragraph_memos();
    if (!st.final_empty_paired) finalize::final_paragraph_properties_to_pprchange(dom, s, settings, counter);
    finalize::cleanup_spacing_and_default_jc(dom, s);
    finalize::trailing_empty_spacing_to_pprchange(dom, s, st.modified_closing_spacing, settings, counter);
    guarded(dom, s, st, [&] { finalize::fold_trailing_empty_paragraph_spacing_into_mixed(dom, s, settings, counter); });

    // ---- Paragraph-property hand-offs ----
    const std::size_t blocks = block_count(dom, s);
    // The block count is taken once, before these hand-offs, and rules all their thresholds. A
    // body of two paragraphs and a w:sectPr counts 2: the steps for three blocks are skipped,
    // those for two and one run.
    if (blocks >= 3) {
      guarded(dom, s, st, [&] { finalize::last_pure_del_takes_mix_spacing(dom, s, settings, counter); });
      finalize::last_pure_del_takes_mix_numpr(dom, s, settings, counter);
    }
    if (blocks >= 2) {
      finalize::last_pure_del_inherit_prev_jc(dom, s);
      finalize::restore_recorded_jc_on_mix(dom, s, st.modified_unjustified);
      finalize::ensure_jc_pprchange_on_short_first_mix(dom, s, settings, counter);
      finalize::restore_recorded_spacing_on_last_mix(dom, s);
      finalize::ensure_empty_pprchange_on_spaced_mix(dom, s, settings, counter);
    }
    if (blocks >= 1) finalize::ensure_empty_pprchange_on_eq_with_live_jc(dom, s, st.original_justified, settings, counter);
    if (blocks >= 2) finalize::strip_rpr_only_pprchange_on_mix_before_ins_mark(dom, s);
    // A second round of passes already run during clean-up, as the table and property steps in
    // between may have given them new work.
    guarded(dom, s, st, [&] { finalize::strip_last_pure_del_mark_only_ppr(dom, s); });
    guarded(dom, s, st, [&] { finalize::strip_last_pure_del_mark_when_pprchange(dom, s); });
    finalize::clear_paragraph_memos();
    guarded(dom, s, st, [&] { finalize::strip_trailing_empty_pure_ins(dom, s); });
    if (!st.closing_matched)
      guarded(dom, s, st, [&] { finalize::fold_whitespace_pure_ins_into_following_pure_del(dom, s); });
    guarded(dom, s, st, [&] { finalize::ensure_empty_pure_i_before_short_title_del(dom, s, st.titles, settings, counter); });
    if (!st.closing_matched)
      guarded(dom, s, st, [&] { finalize::strip_empty_pure_ins_before_trailing_pure_dels(dom, s); });

    // ---- Title relocation, heading numbering and insertion folds ----
    if (!st.final_empty_paired)
      guarded(dom, s, st, [&] { finalize::relocate_title_page_last_empty_after_pure_dels(dom, s); });
    guarded(dom, s, st, [&] { finalize::fold_empty_del_mark_para_into_short_numbered_ins(dom, s); });
    finalize::renumber_numbered_heading_dels_with_ins_list(dom, s);
    // Needs both flags clear: a closing paragraph that was paired or matched between the inputs is
    // not stripped.
    if (!st.final_empty_paired && !st.closing_matched)
      guarded(dom, s, st, [&] { finalize::strip_empty_closing_para_after_ins_heavy_body(dom, s); });
    guarded(dom, s, st, [&] { finalize::split_head_short_title_long_del_mix(dom, s); });
    guarded(dom, s, st, [&] { finalize::fold_leading_ins_from_mix_into_preceding_pure_del(dom, s); });
    guarded(dom, s, st, [&] { finalize::fold_trailing_ins_from_mix_into_following_pure_del(dom, s); });

    // ---- Word-level re-meshing ----
    guarded(dom, s, st, [&] { finalize::peel_trailing_del_from_mix_into_following_pure_ins(dom, s); });
    guarded(dom, s, st, [&] { finalize::drop_echoed_lead_token_del(dom, s); });
    guarded(dom, s, st, [&] { finalize::residual_short_label_zip_with_settings(dom, s, settings); });
    guarded(dom, s, st, [&] { finalize::free_mesh_shared_title_token_in_mix(dom, s); });
    guarded(dom, s, st, [&] { finalize::free_mesh_bookended_ins_del(dom, s); });
    guarded(dom, s, st, [&] { finalize::free_mesh_wholesale_body_mix(dom, s); });
    guarded(dom, s, st, [&] { finalize::peel_trailing_for_word_onto_next_mix(dom, s); });
    // Runs for the second time, now over what the re-meshing passes above have left.
    guarded(dom, s, st, [&] { finalize::interleave_list_cluster_after_coalesce(dom, s); });

    // ---- Paragraph repairs and the closing mark ----
    guarded(dom, s, st, [&] { finalize::rotate_ins_mark_del_only_paragraph(dom, s); });
    guarded(dom, s, st, [&] { finalize::take_deleted_mark_from_following_empty_paragraph(dom, s); });
    finalize::strip_list_layout_from_mid_pure_del(dom, s);
    guarded(dom, s, st, [&] { finalize::borrow_trailing_equal_period(dom, s, settings, counter); });
    guarded(dom, s, st, [&] { finalize::relocate_inserted_run_before_echo_after_mixed_table(dom, s); });
    // The closing step needs the closing properties of both inputs. The second set is normalised
    // against the default lines first and then compared with the first set, which is passed as it
    // is.
    if (st.closing_ppr_a && st.closing_ppr_b) {
      const NodeId revised = normalize_revised_closing_properties(dom, *st.closing_ppr_b, lines);
      finalize::closing_paragraph_mark_step(dom, s, *st.closing_ppr_a, revised, settings, counter);
    }
    finalize::strip_propertyless_ppr(dom, s);
    // Only the first of the two default lines, taken from the original's root, is used here.
    finalize::strip_unrecorded_word_defaults(dom, s, lines.first);
    finalize::align_word_table_and_comment_chrome(dom, s);
    // Text boxes are compared again by nested body comparisons; only the
    // outermost one does it, so nesting can neither exhaust the stack nor
    // multiply the work.
    if (st.nesting < MAX_TEXT_BOX_NESTING) textbox::diff_inside_replaced_text_boxes(dom, s, settings);
  }

  // ---- Closing normalisation (both modes) ----
  finalize::hoist_hyperlinks_out_of_revisions(dom, s);
  finalize::enforce_deleted_text_kinds(dom, s);
  // Ids are fixed up after the last pass that draws on the counter and after the nested text box
  // comparisons, so that revisions added by these are covered as well.
  finalize::fix_up_revision_ids(dom, s);
  fixups::fix_up_doc_pr_ids(dom, s);
  fixups::fix_up_shape_ids(dom, s);
  fixups::fix_up_shape_type_ids(dom, s);
}

}  // namespace comparer
