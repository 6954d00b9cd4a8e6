// comparer textbox: comparing the contents of replaced text boxes again.
//
// In a finished redline story a deleted and an inserted drawing that stand
// in one cluster of adjacent w:del / w:ins wrappers and are identical apart
// from their text-box contents and ids are merged: the two text-box stories
// are compared with the body comparison, the finer redline goes into the
// inserted text box, the deleted drawing is removed and the inserted one is
// lifted out of its insertion.
#pragma once

#include <string>
#include <vector>

#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::textbox {

// Re-diffs the text boxes replaced wholesale below the story root, in place.
void diff_inside_replaced_text_boxes(xmllinq::Dom& dom, xmllinq::NodeId story_root,
                                     const DuzAzizazuvSettings& settings);

// The maximal runs of consecutive w:ins / w:del child elements of the
// paragraph that hold at least one of each, in document order.
std::vector<std::vector<xmllinq::NodeId>> revision_clusters(const xmllinq::Dom& dom, xmllinq::NodeId paragraph);

// The serialised graphic without its text-box content, ids, spids and "#"
// type references: equal shells mean the same drawing.
std::string shell(xmllinq::Dom& dom, xmllinq::NodeId graphic);

// A detached w:hdr holding copies of the text box's child elements with
// every revision accepted (accept on) or rejected (accept off).
xmllinq::NodeId story(xmllinq::Dom& dom, xmllinq::NodeId text_box_content, bool accept);

}  // namespace comparer::textbox
