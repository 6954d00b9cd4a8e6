// comparer textbox: comparing the contents of replaced text boxes again.
//
// Not built yet: the entry point is a pass-through.
#pragma once

#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::textbox {

// Re-diffs text boxes replaced wholesale below the story root, in place.
// Not built yet: leaves the tree as it is.
void diff_inside_replaced_text_boxes(xmllinq::Dom& dom, xmllinq::NodeId story_root,
                                     const DuzAzizazuvSettings& settings);

}  // namespace comparer::textbox
