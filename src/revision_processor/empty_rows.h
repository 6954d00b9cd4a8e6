// Rows emptied by moves: table rows whose cells hold no content once a move's
// source is gone, and tables that lose every row that way.
#pragma once

#include <optional>

#include "xmllinq/dom.h"

namespace revision_processor {

// A new detached copy of node without emptied rows, or nothing when node
// itself is removed (an emptied row, or a table whose rows all went). A row
// is emptied when none of its cells holds, as a direct child, anything but
// cell properties, range and permission markers and proofing marks; so
// paragraphs inside w:customXml, w:altChunk and unknown elements keep their
// row. Reads the input only.
std::optional<xmllinq::NodeId> remove_rows_left_empty_by_move_from_inner(xmllinq::Dom& dom,
                                                                         xmllinq::NodeId node);

}  // namespace revision_processor
