// comparer finalize reshape: replaced-block reshaping passes.
//
// The passes whose rules live with the reshaping subsystem are entry points
// that leave the story as it is until their rules are built; the redline stays
// correct (accepting or rejecting it gives the inputs back), only less
// Word-like.
#include "comparer/finalize/reshape.h"

#include <algorithm>

#include "comparer/finalize/predicates.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"

namespace comparer::finalize {

using namespaces::W;

void coalesce_adjacent_revisions(Dom&, NodeId) {}

void wrap_stray_deleted_text_runs(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings,
                                  std::uint32_t& revision_ids) {
  const XName move_from = W::name("moveFrom");
  std::vector<NodeId> runs;
  for (NodeId r : dom.descendants(story_root, W::r())) {
    if (!dom.element(r, W::del_text())) continue;
    const auto parent = dom.parent(r);
    if (!parent || !dom.is_element(*parent)) continue;
    if (dom.name_is(*parent, W::del()) || dom.name_is(*parent, move_from)) continue;
    runs.push_back(r);
  }
  for (NodeId r : runs) {
    const NodeId del = rev_el(dom, W::del(), settings, revision_ids);
    dom.add_before_self(r, del);
    dom.remove(r);
    dom.add(del, r);
  }
}

bool delete_stories_of_deleted_text_boxes(Dom&, NodeId, const DuzAzizazuvSettings&, std::uint32_t&) {
  return false;
}

void strip_trailing_empty_pure_ins(Dom&, NodeId) {}
void fold_whitespace_pure_ins_into_following_pure_del(Dom&, NodeId) {}
void ensure_empty_pure_i_before_short_title_del(Dom&, NodeId, const TableTitles&, const DuzAzizazuvSettings&,
                                                std::uint32_t&) {}
void strip_empty_pure_ins_before_trailing_pure_dels(Dom&, NodeId) {}
void strip_last_pure_del_mark_only_ppr(Dom&, NodeId) {}
void strip_last_pure_del_mark_when_pprchange(Dom&, NodeId) {}
void interleave_list_cluster_after_coalesce(Dom&, NodeId) {}
void merge_replaced_in_container(Dom&, NodeId, std::string_view, bool) {}
void fold_midstream_demo_title_into_numbered_heading_with_source_properties(Dom&, NodeId,
                                                                            const DuzAzizazuvSettings&,
                                                                            std::uint32_t&,
                                                                            const ParagraphPropertySnapshot&) {}
void strip_para_revision_marks(Dom& dom, NodeId p) {
  // Innermost wrappers first, so that nested ones unwrap into their parent.
  std::vector<std::pair<std::size_t, NodeId>> work;
  for (NodeId d : dom.descendants(p))
    if (dom.name_is(d, W::ins()) || dom.name_is(d, W::del())) work.emplace_back(dom.ancestors(d).size(), d);
  std::stable_sort(work.begin(), work.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [depth, wrapper] : work) {
    if (!dom.parent(wrapper)) continue;
    for (NodeId c : dom.elements(wrapper)) {
      dom.remove(c);
      dom.add_before_self(wrapper, c);
    }
    dom.remove(wrapper);
  }
  if (const auto ppr = dom.element(p, W::p_pr()))
    if (const auto rpr = dom.element(*ppr, W::r_pr())) {
      for (NodeId c : dom.elements(*rpr))
        if (dom.name_is(c, W::ins()) || dom.name_is(c, W::del())) dom.remove(c);
      if (dom.elements(*rpr).empty()) dom.remove(*rpr);
    }
}

}  // namespace comparer::finalize
