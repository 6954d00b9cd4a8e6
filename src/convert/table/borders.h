// Table border and margin elements as the table style reader and table
// layout read them.
#pragma once

#include <optional>
#include <string_view>

#include "convert/styles.h"
#include "xmllinq/dom.h"

namespace convert {

// A border edge element; nothing for "none" or "nil". Width w:sz / 8
// (default 8), three times for "double", at least 0.24.
std::optional<BorderEdge> parse_border_edge(const xmllinq::Dom& dom, xmllinq::NodeId edge);

// The first w:tblBorders below an element, or nothing.
std::optional<TblBorders> parse_tbl_borders(const xmllinq::Dom& dom, xmllinq::NodeId element);

// One side of a cell-margin element in points: "left" tries w:start, then
// w:left; "right" tries w:end, then w:right.
std::optional<float> mar_side(const xmllinq::Dom& dom, xmllinq::NodeId margins, std::string_view side);

}  // namespace convert
