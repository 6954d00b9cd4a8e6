// Merging adjacent tables: tables that follow each other under one parent
// with equal merge keys become one table on a grid holding every column
// boundary of each, every cell keeping the width its own grid gave it.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "xmllinq/dom.h"

namespace revision_processor {

// node itself when it is not an element or nothing below it is to be joined;
// else a new detached element with node's name and attributes holding the
// rebuilt content. full_key false: coarse keys, and a run is joined only when
// one of its tables holds a revision mark; true: full keys, differing
// exception properties carried onto the later tables' rows. A run whose grid
// widths do not read as whole numbers, or whose tables hold rows or cells
// inside other elements, is left as it is.
xmllinq::NodeId merge_adjacent_tables(xmllinq::Dom& dom, xmllinq::NodeId node, bool full_key);

// Marks every table below root that follows another table among one level's
// elements: such tables stood apart in the document, and the joins after the
// resolution leave them apart (tables that only the resolution brings side
// by side still join).
void mark_tables_standing_apart(xmllinq::Dom& dom, xmllinq::NodeId root);
// Removes those marks below root.
void clear_standing_apart_marks(xmllinq::Dom& dom, xmllinq::NodeId root);

// Whether the pass finds a pair to join anywhere in node's subtree.
struct subtree_needs_adjacent_table_merge {
  static bool walk(const xmllinq::Dom& dom, xmllinq::NodeId node, bool full_key);
};

// True when node or an element below it is w:ins, w:del, w:moveFrom,
// w:moveTo, w:cellIns or w:cellDel.
bool table_has_revision_marks(const xmllinq::Dom& dom, xmllinq::NodeId node);

// Rewrites, in a copy of a table, the w:w of every cell's w:tcW of type dxa
// (or without type) to the sum of the widths of the grid columns the cell
// covers, counting from the row's w:gridBefore. Returns the grid width of
// every cell that has a w:tcW with w:w, whatever its type.
std::unordered_map<xmllinq::NodeId, std::int64_t> fix_widths(xmllinq::Dom& dom, xmllinq::NodeId table,
                                                             const std::vector<std::int64_t>& widths);

}  // namespace revision_processor
