// Text boxes that come with their drawing: the box's content holds no
// revision of its own, so its paragraphs and runs are marked inserted as
// the run of the drawing is, as Word marks them, and the change list names
// the box's text.
#pragma once

#include <cstdint>

#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::finalize {

// For each w:txbxContent below story_root whose drawing's run stands inside
// a w:ins of the paragraph holding it, and whose content holds no revision:
// each of its own paragraphs' marks is marked inserted and its run content
// is wrapped in a w:ins. Boxes inside boxes follow, outer first. Revision
// ids come from the counter.
void mark_content_of_inserted_boxes(xmllinq::Dom& dom, xmllinq::NodeId story_root,
                                   const DuzAzizazuvSettings& settings, std::uint32_t& revision_id);

}  // namespace comparer::finalize
