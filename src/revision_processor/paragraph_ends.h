// Paragraph end marks inside moved-from content: block containers that hold a
// moveFrom range start are rebuilt with each paragraph kept whole (the join
// itself is the paragraph-mark step's), and paragraphs can be collapsed into
// their inline content.
#pragma once

#include <optional>
#include <vector>

#include "xmllinq/dom.h"

namespace revision_processor {

// The node that takes node's place: node itself (still attached) when no
// w:moveFromRangeStart is at or below it, else a new detached element.
xmllinq::NodeId accept_paragraph_end_tags_in_move_from_transform(xmllinq::Dom& dom,
                                                                 xmllinq::NodeId node);

// The paragraph a child of a block-level container stands for: the first of
// element, its descendants (document order) that is a w:p, w:tc or
// w:txbxContent, when that is a w:p. Stops (internal) when element's parent
// is not a block-level container.
std::optional<xmllinq::NodeId> get_paragraph_info(const xmllinq::Dom& dom, xmllinq::NodeId element);

// New detached nodes standing for node with every paragraph inside it
// replaced by copies of its child elements other than w:pPr. Reads only.
std::vector<xmllinq::NodeId> collapse_paragraph_transform(xmllinq::Dom& dom, xmllinq::NodeId node);

}  // namespace revision_processor
