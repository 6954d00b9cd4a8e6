// Deleted table cells: a cell whose own w:tcPr holds w:cellDel leaves its
// row, and the live cell just before a run of deleted cells widens by one grid
// column per cell it absorbs.
#pragma once

#include <cstdint>

#include "xmllinq/dom.h"
#include "xmllinq/name.h"

namespace revision_processor {

// node with every deleted cell below it accepted: node itself when no
// w:cellDel is at or below it, else a new detached subtree. A live anchor
// cell without w:tcPr gets one.
xmllinq::NodeId accept_deleted_cells_transform(xmllinq::Dom& dom, xmllinq::NodeId node);

// Schema rank of a w:tcPr child (w:cnfStyle 10 ... w:headers 140; 999 for
// anything else).
std::int32_t order_tc_pr(const xmllinq::XName& name);

}  // namespace revision_processor
