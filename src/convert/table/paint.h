// Table layout at the place a table stands: column widths from the grid,
// the preferred widths and the cells' content; cell content measured and
// painted through scratch passes; rows placed down the page, split across
// pages, with the header rows repeated and borders and shading drawn.
// `emit_table_cells` (declared with the layout) is built here.
#pragma once

#include <utility>
#include <vector>

#include "convert/font/fonts.h"
#include "convert/walk/blocks.h"

namespace convert {

// The longest table, in points, before its columns are cut back.
inline constexpr float MAX_TABLE_WIDTH = 1584;

// The minimum (widest unbreakable word) and maximum (longest line) content
// width of a cell's paragraphs, indents included; (0, 0) without any.
std::pair<float, float> cell_content_extent(const font::Fonts& fonts, const std::vector<Block>& blocks);

// The width of every grid column of the table in a column `avail` points
// wide: the grid scaled to the table's preferred width, widened where a
// column's content cannot break narrower, laid out from content when an
// automatic table's grid is wider than the room, and finally cut back to
// 1584 points less the indent (later columns keeping 1.4 points each).
std::vector<float> resolved_col_widths(const font::Fonts& fonts, const TableBlock& table, float avail);

}  // namespace convert
