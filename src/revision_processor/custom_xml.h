// Content controls and elements inside custom XML deletion and move-from
// ranges: their collection and their settling.
#pragma once

#include <utility>
#include <vector>

#include "revision_processor/moves.h"
#include "xmllinq/dom.h"

namespace revision_processor {

// (deleted set, moved-from set): the w:sdt whose start and end tags both lie
// inside closed custom XML deletion ranges, and every element (range markers
// of moves and of these ranges excepted) whose start and end tags both lie
// inside closed custom XML move-from ranges. Reads only.
std::pair<NodeSet, NodeSet> deleted_and_moved_from_content_controls(const xmllinq::Dom& dom,
                                                                    xmllinq::NodeId root);

// New nodes that take node's place: a w:sdt of the deleted set is replaced by
// its rebuilt content (one without w:sdtContent is kept), an element of the
// moved-from set goes, everything else is rebuilt. Reads the input only.
std::vector<xmllinq::NodeId> accept_deleted_and_moved_from_content_controls_transform(
    xmllinq::Dom& dom, xmllinq::NodeId node, const NodeSet& deleted, const NodeSet& moved_from);

}  // namespace revision_processor
