// comparer finalize reshape: replaced-block reshaping passes.
//
// The passes whose rules live with the reshaping subsystem are entry points
// that leave the story as it is until their rules are built; the redline stays
// correct (accepting or rejecting it gives the inputs back), only less
// Word-like.
#include "comparer/finalize/reshape.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "comparer/finalize/predicates.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"

namespace comparer::finalize {

using namespaces::W;

void coalesce_adjacent_revisions(Dom& dom, NodeId story_root) {
  const XName date = W::name("date");
  const auto is_wrapper = [&](NodeId n) {
    return dom.is_element(n) && (dom.name_is(n, W::ins()) || dom.name_is(n, W::del()));
  };
  // An explicit stack instead of recursion: nesting depth comes from input.
  std::vector<NodeId> stack{story_root};
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    const std::vector<NodeId> kids(dom.children(n).begin(), dom.children(n).end());
    std::optional<NodeId> prev;
    bool prev_wrapper = false;
    for (NodeId c : kids) {
      if (!is_wrapper(c)) {
        prev = c;
        prev_wrapper = false;
        continue;
      }
      if (prev_wrapper && prev && dom.name_ref(*prev).eq(dom.name_ref(c)) &&
          dom.attribute(*prev, W::author()) == dom.attribute(c, W::author()) &&
          dom.attribute(*prev, date) == dom.attribute(c, date)) {
        const std::vector<NodeId> moved(dom.children(c).begin(), dom.children(c).end());
        for (NodeId m : moved) {
          dom.remove(m);
          dom.add(*prev, m);
        }
        dom.remove(c);
        continue;
      }
      prev = c;
      prev_wrapper = true;
    }
    const auto now = dom.elements(n);
    for (auto it = now.rbegin(); it != now.rend(); ++it) stack.push_back(*it);
  }
}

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

namespace {

// The w:del a text box hangs from, unless another text box comes first.
std::optional<NodeId> anchoring_deletion(const Dom& dom, NodeId txbx) {
  const XName txbx_name = W::name("txbxContent");
  for (auto cur = dom.parent(txbx); cur; cur = dom.parent(*cur)) {
    if (dom.name_is(*cur, txbx_name)) return std::nullopt;
    if (dom.name_is(*cur, W::del())) return cur;
  }
  return std::nullopt;
}

void copy_stamp(Dom& dom, NodeId from, NodeId to) {
  for (const XName& n : {W::author(), W::name("date")})
    if (const auto v = dom.attribute(from, n)) dom.set_attribute_value(to, n, *v);
}

}  // namespace

bool delete_stories_of_deleted_text_boxes(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings,
                                          std::uint32_t& revision_ids) {
  const XName txbx = W::name("txbxContent");
  if (dom.descendants(story_root, txbx).empty()) return false;
  const XName marker = namespaces::PT::name("TxbxDel");
  const std::array<XName, 4> deletion_names = {W::ins(), W::del(), W::name("moveFrom"), W::name("moveTo")};
  bool changed = false;
  for (NodeId r : dom.descendants(story_root, W::r())) {
    if (!dom.parent(r)) continue;
    std::optional<NodeId> box;
    bool revised = false;
    for (auto cur = dom.parent(r); cur; cur = dom.parent(*cur)) {
      if (dom.name_is(*cur, txbx)) {
        box = cur;
        break;
      }
      for (const auto& n : deletion_names)
        if (dom.name_is(*cur, n)) revised = true;
      if (revised) break;
    }
    if (revised || !box) continue;
    const auto d = anchoring_deletion(dom, *box);
    if (!d) continue;
    std::optional<NodeId> prev;
    for (const auto& sib : dom.nodes_before_self(r))
      if (dom.is_element(sib)) prev = sib;
    NodeId wrapper;
    if (prev && dom.name_is(*prev, W::del()) && dom.attribute(*prev, marker)) {
      wrapper = *prev;
    } else {
      wrapper = rev_el(dom, W::del(), settings, revision_ids);
      copy_stamp(dom, *d, wrapper);
      dom.set_attribute_value(wrapper, marker, "1");
      dom.add_before_self(r, wrapper);
    }
    dom.remove(r);
    dom.add(wrapper, r);
    changed = true;
  }
  for (NodeId del : dom.descendants(story_root, W::del())) dom.set_attribute_value(del, marker, std::nullopt);
  for (NodeId box : dom.descendants(story_root, txbx)) {
    const auto d = anchoring_deletion(dom, box);
    if (!d) continue;
    for (NodeId p : dom.descendants(box, W::p())) {
      bool own = false;
      for (auto cur = dom.parent(p); cur; cur = dom.parent(*cur))
        if (dom.name_is(*cur, txbx)) {
          own = *cur == box;
          break;
        }
      if (!own) continue;
      NodeId ppr;
      if (const auto existing = dom.element(p, W::p_pr())) {
        ppr = *existing;
      } else {
        ppr = dom.new_element(W::p_pr());
        dom.add_first(p, ppr);
      }
      NodeId rpr;
      if (const auto existing = dom.element(ppr, W::r_pr())) {
        rpr = *existing;
      } else {
        rpr = dom.new_element(W::r_pr());
        std::optional<NodeId> before;
        for (NodeId c : dom.elements(ppr))
          if (dom.name_is(c, W::name("sectPr")) || dom.name_is(c, W::p_pr_change())) {
            before = c;
            break;
          }
        if (before)
          dom.add_before_self(*before, rpr);
        else
          dom.add(ppr, rpr);
      }
      bool marked = false;
      for (const auto& n : deletion_names) marked = marked || dom.element(rpr, n).has_value();
      if (marked) continue;
      const NodeId mark = rev_el(dom, W::del(), settings, revision_ids);
      copy_stamp(dom, *d, mark);
      dom.add_first(rpr, mark);
      changed = true;
    }
  }
  return changed;
}

namespace {

std::optional<NodeId> last_block(const Dom& dom, NodeId story_root) {
  const auto body = dom.element(story_root, W::body());
  if (!body) return std::nullopt;
  const auto kids = dom.elements(*body);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it)
    if (!dom.name_is(*it, W::name("sectPr"))) return *it;
  return std::nullopt;
}

bool para_is_empty_pure_ins(const Dom& dom, NodeId p) {
  return dom.name_is(p, W::p()) && para_has_no_text(dom, p) && dom.descendants(p, W::del()).empty() &&
         !dom.descendants(p, W::ins()).empty() && dom.descendants(p, W::name("drawing")).empty() &&
         dom.descendants(p, W::tbl()).empty();
}

}  // namespace

void strip_trailing_empty_pure_ins(Dom& dom, NodeId story_root) {
  const auto last = last_block(dom, story_root);
  if (last && para_is_empty_pure_ins(dom, *last)) dom.remove(*last);
}
void fold_whitespace_pure_ins_into_following_pure_del(Dom&, NodeId) {}
void ensure_empty_pure_i_before_short_title_del(Dom&, NodeId, const TableTitles&, const DuzAzizazuvSettings&,
                                                std::uint32_t&) {}
void strip_empty_pure_ins_before_trailing_pure_dels(Dom&, NodeId) {}
void strip_last_pure_del_mark_only_ppr(Dom& dom, NodeId story_root) {
  const auto last = last_block(dom, story_root);
  if (!last || !dom.name_is(*last, W::p()) || !para_is_pure_deleted(dom, *last) || para_has_no_text(dom, *last)) return;
  const auto ppr = dom.element(*last, W::p_pr());
  if (!ppr) return;
  const auto kids = dom.elements(*ppr);
  if (kids.size() != 1 || !dom.name_is(kids.front(), W::r_pr())) return;
  const auto inner = dom.elements(kids.front());
  if (inner.size() != 1 || !dom.name_is(inner.front(), W::del())) return;
  dom.remove(*ppr);
}

void strip_last_pure_del_mark_when_pprchange(Dom& dom, NodeId story_root) {
  const auto last = last_block(dom, story_root);
  if (!last || !dom.name_is(*last, W::p())) return;
  if (!para_is_pure_deleted(dom, *last) && !para_is_mixed_revision(dom, *last)) return;
  const auto ppr = dom.element(*last, W::p_pr());
  if (!ppr || !dom.element(*ppr, W::p_pr_change())) return;
  const auto rpr = dom.element(*ppr, W::r_pr());
  if (!rpr) return;
  const auto del = dom.element(*rpr, W::del());
  if (!del) return;
  dom.remove(*del);
  if (dom.elements(*rpr).empty()) dom.remove(*rpr);
}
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
