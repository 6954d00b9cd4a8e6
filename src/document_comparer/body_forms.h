// A body written two ways: with no paragraph at all, and with one empty
// paragraph. Word shows both as one empty paragraph, so before the bodies
// are compared the empty one is given that paragraph.
#pragma once

#include "xmllinq/dom.h"

namespace document_comparer {

// Where one of the two bodies holds nothing but section properties and the
// other holds only paragraphs with nothing in them but their properties
// (and runs of nothing but theirs, bookmarks, and smart tags holding only
// such things), or the empty one is the modified (body_b)
// and the original holds any block, gives the first a bare paragraph before
// its section properties (the other's properties and further blocks stay
// differences of their own). True when it did.
bool align_empty_bodies(xmllinq::Dom& dom, xmllinq::NodeId body_a, xmllinq::NodeId body_b);

}  // namespace document_comparer
