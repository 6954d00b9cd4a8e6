/*
 * Renames text and instruction elements inside deletions to their deleted counterparts, in place.
 * Each w:del below the root starts its own walk over an explicit stack. An outer walk also enters
 * a nested w:del, so the later walk from that one finds nothing left to rename.
 */
#include "comparer/finalize/normalize/deleted_text.h"

#include <vector>

#include "namespaces.h"

namespace comparer::finalize {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

void enforce_deleted_text_kinds_walk(Dom& tree, NodeId node) {
  const auto ins = W::ins();
  const auto move_from = W::move_from();
  const auto move_to = W::move_to();
  const auto t = W::t();
  const auto instr = W::instr_text();
  const auto del_text = W::del_text();
  const auto del_instr = W::del_instr_text();
  std::vector<NodeId> stack{node};
  while (!stack.empty()) {
    const NodeId current = stack.back();
    stack.pop_back();
    // Renaming leaves the children lists as they are: they are read in place.
    const auto kids = tree.children(current);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      const NodeId child = *it;
      if (!tree.is_element(child)) continue;
      const auto& n = tree.name_ref(child);
      // A w:del below one of these is still handled, since the caller starts a separate walk from
      // it.
      if (n.eq(ins) || n.eq(move_from) || n.eq(move_to)) continue;
      if (n.eq(t)) {
        tree.set_name(child, del_text);
      } else if (n.eq(instr)) {
        tree.set_name(child, del_instr);
      } else {
        stack.push_back(child);
      }
    }
  }
}

void enforce_deleted_text_kinds(Dom& tree, NodeId root) {
  for (const NodeId del : tree.descendants(root, W::del())) enforce_deleted_text_kinds_walk(tree, del);
}

}  // namespace comparer::finalize
