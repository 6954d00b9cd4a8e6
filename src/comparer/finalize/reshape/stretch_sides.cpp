/*
 * Regroups alternating w:del and w:ins children of a paragraph so that each kind ends up in one
 * wrapper. group_stretch_sides cuts the children of paragraphs holding deletions into unbroken
 * stretches of the two wrappers, and only then hands these to group_stretch, which edits the tree.
 * A stretch is checked in full before its first move, so it is regrouped whole or left alone.
 */
#include "comparer/finalize/reshape/stretch_sides.h"

#include <cstddef>
#include <vector>

#include "comparer/finalize/reshape/reshape_internal.h"
#include "namespaces.h"

namespace comparer::finalize {

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

bool same_origin(const Dom& dom, NodeId a, NodeId b) {
  return dom.attribute(a, W::author()) == dom.attribute(b, W::author()) &&
         dom.attribute(a, W::date()) == dom.attribute(b, W::date());
}

// The kind changes more than once along the stretch.
bool in_turns(const Dom& dom, const std::vector<NodeId>& stretch) {
  // Inserted, deleted, inserted counts two turns; inserted, inserted, deleted counts one, since
  // the kinds already stand apart.
  std::size_t turns = 0;
  for (std::size_t k = 1; k < stretch.size(); ++k)
    if (dom.name_is(stretch[k], W::del()) != dom.name_is(stretch[k - 1], W::del())) ++turns;
  return turns >= 2;
}

// A field's begin, instruction, separator and end depend on their order, which pulling the two
// kinds apart could break.
bool holds_field(const Dom& dom, NodeId wrapper) {
  return !dom.descendants_any(wrapper, {W::fld_char(), W::instr_text(), W::del_instr_text(), W::fld_simple()}).empty();
}

void group_stretch(Dom& dom, const std::vector<NodeId>& stretch) {
  if (stretch.size() < 3 || !in_turns(dom, stretch)) return;
  for (const NodeId w : stretch)
    if (!same_origin(dom, stretch.front(), w) || holds_field(dom, w)) return;
  const bool deleted_first = dom.name_is(stretch.front(), W::del());
  NodeId first = stretch.front(), second = stretch.front();
  bool have_second = false;
  for (const NodeId w : stretch) {
    if (w == stretch.front()) continue;
    const bool same_kind_as_first = dom.name_is(w, W::del()) == deleted_first;
    NodeId& into = same_kind_as_first ? first : second;
    if (!same_kind_as_first && !have_second) {
      // The first wrapper of the other kind: it stands after the first
      // kind's wrapper, which takes the rest of its kind.
      dom.remove(w);
      dom.add_after_self(first, w);
      second = w;
      have_second = true;
      continue;
    }
    // Children are appended in order and the emptied wrapper goes, its revision id with it.
    // Inserted A, deleted B, inserted C, deleted D ends as inserted AC, deleted BD.
    for (const NodeId c : dom.nodes(w)) {
      dom.remove(c);
      dom.add(into, c);
    }
    dom.remove(w);
  }
}

}  // namespace

void group_stretch_sides(Dom& dom, NodeId root) {
  if (!dom.find_name(W::del()) || !dom.find_name(W::ins())) return;
  const std::vector<NodeId> paragraphs = reshape_internal::paragraphs_holding_deletions(dom, root);
  for (const NodeId p : paragraphs) {
    std::vector<std::vector<NodeId>> stretches(1);
    for (const NodeId c : dom.nodes(p)) {
      if (dom.is_element(c) && (dom.name_is(c, W::del()) || dom.name_is(c, W::ins()))) {
        stretches.back().push_back(c);
      } else if (!stretches.back().empty()) {
        stretches.emplace_back();
      }
    }
    for (const auto& stretch : stretches) group_stretch(dom, stretch);
  }
}

}  // namespace comparer::finalize
