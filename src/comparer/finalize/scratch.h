// Scratch markup removal: the engine's internal annotations taken off a
// subtree, and the annotation namespace kept out of written parts.
#pragma once

#include "xmllinq/dom.h"

namespace comparer::finalize {

// Removes every attribute in the internal annotation namespace from node and
// its descendant elements; declarations and other attributes stay.
void remove_vovevizeda_scratch_markup(xmllinq::Dom& tree, xmllinq::NodeId node);

// Before a part is written: removes the annotation attributes, every
// declaration binding the annotation namespace, and the mc:Ignorable tokens
// naming a prefix so bound (an mc:Ignorable left empty is removed).
void strip_annotation_namespace(xmllinq::Dom& tree, xmllinq::NodeId root);

}  // namespace comparer::finalize
