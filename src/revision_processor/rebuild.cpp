/*
 * Builds the usual plan of a pass: a childless copy of an element, with its children queued for
 * transformation.
 */
#include "revision_processor/rebuild.h"

namespace revision_processor::rebuild {

Plan children_into(const Dom& dom, NodeId src, NodeId built, int tag) {
  Plan p;
  p.built = built;
  p.tag = tag;
  auto kids = dom.children(src);
  p.items.reserve(kids.size());
  // Queued by id up front, so a pass may detach children while the plan runs.
  for (NodeId c : kids) p.items.push_back({c, built, true});
  return p;
}

NodeId shallow_copy(Dom& dom, NodeId src) {
  if (dom.is_element(src)) return dom.clone_element_shell(src);
  NodeId e = dom.new_element(dom.name_ref(src));
  for (const auto& [name, value] : dom.attributes(src)) dom.set_attribute_value(e, name, value);
  return e;
}

}  // namespace revision_processor::rebuild
