// comparer fixups: making drawing and shape ids unique after a comparison.
//
// Not built yet: the tree entry points are pass-throughs.
#pragma once

#include "xmllinq/dom.h"

namespace comparer::fixups {

// Renumbers drawing ids below root. Not built yet: changes nothing.
void fix_up_doc_pr_ids(xmllinq::Dom& dom, xmllinq::NodeId root);
// Renumbers v:shape ids below root. Not built yet: changes nothing.
void fix_up_shape_ids(xmllinq::Dom& dom, xmllinq::NodeId root);
// Renumbers v:shapetype ids below root. Not built yet: changes nothing.
void fix_up_shape_type_ids(xmllinq::Dom& dom, xmllinq::NodeId root);

}  // namespace comparer::fixups
