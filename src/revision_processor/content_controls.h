// Content controls with owners: after paragraph marks are accepted, every
// content control of the old tree that the new tree lacks is put back around
// the new content that stands for what it held.
#pragma once

#include <cstdint>

#include "revision_processor/paragraph_marks.h"
#include "xmllinq/dom.h"
#include "xmllinq/name.h"

namespace revision_processor {

// Puts the missing content controls of old_root back into the new tree under
// new_root (found through the pt:UniqueId / pt:RunIds annotations and the
// owners map) and returns new_root. The old tree and owners are only read.
xmllinq::NodeId add_content_controls_with_owners(xmllinq::Dom& dom, xmllinq::NodeId new_root,
                                                 xmllinq::NodeId old_root, const OwnersMap& owners);

// Rank of a content-control child: w:sdtPr 10, w:sdtEndPr 20, w:sdtContent
// 30, w:bookmarkStart 40, w:bookmarkEnd 50, anything else 999.
std::int32_t order_sdt(const xmllinq::XName& name);

}  // namespace revision_processor
