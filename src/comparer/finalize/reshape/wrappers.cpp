// comparer finalize reshape: the revision wrappers of a story: neighbours
// merged, stray deleted runs wrapped, and the content of text boxes that
// hang from a deletion marked deleted.
#include "comparer/finalize/reshape/reshape.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"

namespace comparer::finalize {

using namespaces::W;

void coalesce_adjacent_revisions(Dom& dom, NodeId story_root) {
  const XName date = W::name("date");
  const XName& ins = W::ins();
  const XName& del = W::del();
  const auto is_wrapper = [&](NodeId n) {
    const xmllinq::NodeData& d = dom.node(n);
    return d.is_element() && (d.name().eq(ins) || d.name().eq(del));
  };
  std::vector<NodeId> kids;
  std::vector<NodeId> moved;
  // Merges the wrappers among n's children into the wrapper before them.
  const auto merge_children = [&](NodeId n) {
    // Children merge only where two wrappers stand side by side.
    bool adjacent = false;
    bool last_wrapper = false;
    for (const NodeId c : dom.children(n)) {
      const bool wrapper = is_wrapper(c);
      if (wrapper && last_wrapper) {
        adjacent = true;
        break;
      }
      last_wrapper = wrapper;
    }
    if (!adjacent) return;
    kids.assign(dom.children(n).begin(), dom.children(n).end());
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
        moved.assign(dom.children(c).begin(), dom.children(c).end());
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
  };
  const std::vector<NodeId> wrappers = dom.descendants_any(story_root, {ins, del});
  if (wrappers.size() < 2) return;
  bool nested = false;
  for (const NodeId w : wrappers) {
    for (auto cur = dom.parent(w); !nested && cur && *cur != story_root; cur = dom.parent(*cur))
      nested = is_wrapper(*cur);
    if (nested) break;
  }
  if (!nested) {
    // No wrapper holds another: a merge moves no wrapper and touches no
    // other parent's children, so only the wrappers' parents are visited,
    // each once, and in any order (here by slot).
    std::vector<std::uint32_t> parents;
    parents.reserve(wrappers.size());
    for (const NodeId w : wrappers)
      if (const auto parent = dom.parent(w); parent && (parents.empty() || parents.back() != parent->index))
        parents.push_back(parent->index);
    std::sort(parents.begin(), parents.end());
    parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
    for (const std::uint32_t parent : parents) merge_children(NodeId{parent});
    return;
  }
  // An explicit stack instead of recursion: nesting depth comes from input.
  std::vector<NodeId> stack{story_root};
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    merge_children(n);
    const auto now = dom.children(n);
    for (std::size_t i = now.size(); i-- > 0;)
      if (dom.is_element(now[i])) stack.push_back(now[i]);
  }
}

void wrap_stray_deleted_text_runs(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings,
                                  std::uint32_t& revision_ids) {
  const XName move_from = W::name("moveFrom");
  const auto removed = [&](NodeId r) {
    const auto parent = dom.parent(r);
    return parent && dom.is_element(*parent) && (dom.name_is(*parent, W::del()) || dom.name_is(*parent, move_from));
  };
  // A run of a ruby's text or base lies in the run holding the ruby, which
  // a deletion wrapped whole already.
  const auto stray = [&](NodeId r) {
    const auto parent = dom.parent(r);
    if (!parent || !dom.is_element(*parent) || removed(r)) return false;
    for (auto cur = parent; cur && *cur != story_root; cur = dom.parent(*cur)) {
      if (dom.name_is(*cur, W::p())) break;
      if (dom.name_is(*cur, W::r())) return !removed(*cur);
    }
    return true;
  };
  // The runs holding a w:delText are its parents; while none of the stray
  // ones lies in another run they come, first text first, in the order of
  // the runs, and a run met again is the last one listed (a stray run met
  // between two of its texts would lie in it).
  std::vector<NodeId> runs;
  bool nested = false;
  for (NodeId t : dom.descendants(story_root, W::del_text())) {
    const auto r = dom.parent(t);
    if (!r || (!runs.empty() && runs.back() == *r) || !dom.name_is(*r, W::r()) || !stray(*r)) continue;
    for (auto cur = dom.parent(*r); !nested && cur && *cur != story_root; cur = dom.parent(*cur))
      nested = dom.name_is(*cur, W::r());
    if (nested) break;
    runs.push_back(*r);
  }
  if (nested) {
    runs.clear();
    for (NodeId r : dom.descendants(story_root, W::r()))
      if (dom.element(r, W::del_text()) && stray(r)) runs.push_back(r);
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
  if (!dom.has_descendant(story_root, txbx)) return false;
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
      const NodeId ppr = paragraph_properties(dom, p);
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

}  // namespace comparer::finalize
