// Tables of the body as the walk meets them: one w:tbl read into a table
// block of placed cells (grid, spans, vertical merges, header rows, borders,
// margins and the table style's conditional formats).
#pragma once

#include <cstdint>

#include "convert/walk/blocks.h"
#include "xmllinq/dom.h"

namespace convert {

// The most grid columns a table may have (Word allows 63); spans, grid
// skips and marker cells never widen a grid past it.
inline constexpr std::uint32_t MAX_GRID_COLUMNS = 64;

// The text of the marker cell that ends a row whose cells were deleted
// under tracked changes.
inline constexpr std::string_view DELETED_CELLS = "Deleted Cells";

// The table block of a w:tbl: grid widths, rows of placed cells, row
// settings and table formatting. Nested tables are read through the walk of
// their cell; the walk bounds their depth. Never fails: missing values take
// their defaults; a table without rows gives a block without rows.
TableBlock table_block(WalkCtx& ctx, const xmllinq::Dom& dom, xmllinq::NodeId tbl, Numbering& numbering);

}  // namespace convert
