// edit markers: the range markup that sits between runs and paragraphs
// without being content.
#pragma once

#include "xmllinq/dom.h"

namespace edit {

// True for w:bookmarkStart, w:bookmarkEnd, w:commentRangeStart,
// w:commentRangeEnd, w:permStart, w:permEnd and w:proofErr.
bool is_range_markup(const xmllinq::Dom& dom, xmllinq::NodeId node);

}  // namespace edit
