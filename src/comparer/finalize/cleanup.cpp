/*
 * Two transforms answer a fresh copy of the subtree they are given, while the three passes leave
 * the tree as it stands.
 */
#include "comparer/finalize/cleanup.h"

namespace comparer::finalize {

void ignore_pt14_namespace(xmllinq::Dom&, xmllinq::NodeId) {}

// The two texts are unnamed and unread, so the copy cannot depend on them.
xmllinq::NodeId conjoin_transform(xmllinq::Dom& dom, xmllinq::NodeId node, std::string_view,
                                  std::string_view) {
  return dom.clone_subtree(node);
}

xmllinq::NodeId simplify_move_transform(xmllinq::Dom& dom, xmllinq::NodeId element) {
  return dom.clone_subtree(element);
}

void move_paragraph_properties_first(xmllinq::Dom&, xmllinq::NodeId) {}

void fix_paragraph_mark_revision_order(xmllinq::Dom&, xmllinq::NodeId) {}

}  // namespace comparer::finalize
