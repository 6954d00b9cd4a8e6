// Scratch markup removal: the annotation namespace kept out of written parts
// (with the passes before it over a part sharing its walk). Taking the
// internal annotations off a subtree is one of the shared helpers.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "namespaces.h"
#include "xmllinq/dom.h"

namespace comparer::finalize {

// Before a part is written: removes the annotation attributes, every
// declaration binding the annotation namespace, and the mc:Ignorable tokens
// naming a prefix so bound (an mc:Ignorable left empty is removed).
void strip_annotation_namespace(xmllinq::Dom& tree, xmllinq::NodeId root);

// The same in steps, for a walk over the part shared with other passes:
// visit on each element of the part (root first), then finish on the root.
// visit drops the element's annotation attributes; the declarations go at
// finish, so passes between read them still in place, and finish reads the
// lists of ignorable prefixes as they then stand.
class AnnotationStripping {
 public:
  void visit(xmllinq::Dom& tree, xmllinq::NodeId el);
  void finish(xmllinq::Dom& tree, xmllinq::NodeId root);

 private:
  xmllinq::XName ignorable_ = namespaces::MC::name("Ignorable");
  std::set<std::string, std::less<>> bound_;
  std::set<std::string, std::less<>> foreign_;
  // The elements declaring the annotation namespace, and those holding
  // mc:Ignorable, as the walk met them.
  std::vector<xmllinq::NodeId> declaring_;
  std::vector<xmllinq::NodeId> listing_;
};

// enforce_part_schema_order, declare_ignorable_and_bind_prefixes and
// strip_annotation_namespace, in that order, in one walk over the part.
void finish_part_markup(xmllinq::Dom& tree, xmllinq::NodeId root);

}  // namespace comparer::finalize
