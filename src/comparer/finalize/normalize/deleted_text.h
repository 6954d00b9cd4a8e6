// Deleted text kinds: text and instructions inside deletions use the
// deleted-text elements.
#pragma once

#include "xmllinq/dom.h"

namespace comparer::finalize {

// Inside every w:del below root, renames w:t to w:delText and w:instrText to
// w:delInstrText; w:ins, w:moveFrom and w:moveTo are not entered.
void enforce_deleted_text_kinds(xmllinq::Dom& tree, xmllinq::NodeId root);

// The walk of one deletion's subtree (iterative).
void enforce_deleted_text_kinds_walk(xmllinq::Dom& tree, xmllinq::NodeId node);

}  // namespace comparer::finalize
