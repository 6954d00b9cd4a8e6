// Table merge keys: which adjacent tables may be joined, and the table-level
// exception properties a later table carries onto its rows when joined.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "xmllinq/dom.h"

namespace revision_processor {

// The merge key of node: empty for anything but a w:tbl. Full mode: "tbl",
// the texts of the first w:tblPr's children that are not exception
// properties, then the texts of the w:tblGridChange records of its grids.
// Coarse mode: "tbl|bidiVisual" for right-to-left tables, else "tbl".
// A table marked as standing apart (mark_tables_standing_apart) has a key of
// its own, so nothing joins onto it.
std::string table_merge_key(const xmllinq::Dom& dom, xmllinq::NodeId node, bool full_key);

// The mark on a table that followed another table before the resolution:
// the two were apart in the document and stay so.
const xmllinq::XName& standing_apart_mark();

// The schema rank (0 for w:tblW ... 8 for w:tblLook) of an exception
// property; nothing for any other node.
std::optional<int> tbl_pr_ex_rank(const xmllinq::Dom& dom, xmllinq::NodeId node);

// The exception properties of later's first w:tblPr that first's first
// w:tblPr does not hold in the same form (later's own nodes, in its order).
std::vector<xmllinq::NodeId> own_tbl_pr_ex(const xmllinq::Dom& dom, xmllinq::NodeId first,
                                           xmllinq::NodeId later);

// A new w:tblPrEx: the children of row's first w:tblPrEx, then copies of the
// listed properties the row does not already override, in rank order.
xmllinq::NodeId row_tbl_pr_ex(xmllinq::Dom& dom, xmllinq::NodeId row, const std::vector<xmllinq::NodeId>& props);

}  // namespace revision_processor
