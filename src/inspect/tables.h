// inspect::tables: the tables of a document body as the inspection snapshot
// lists them (rows of cells with their paragraph ids and text, header rows,
// grid column widths).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/ascii.h"
#include "xmllinq/dom.h"

namespace inspect::tables {

// One cell: the body paragraphs it holds directly (not those of nested
// tables), and their projected texts joined with "\n".
struct TableCell {
  std::vector<std::string> paragraph_ids;  // "body:p:{i}"
  std::string text;
};

// One w:tbl under the body, nested tables and tables in text boxes included.
struct Table {
  std::size_t index = 0;                    // position among all w:tbl under the body
  std::vector<std::vector<TableCell>> rows;  // the table's own rows
  std::size_t header_rows = 0;              // leading rows marked w:tblHeader
  std::vector<std::uint32_t> widths_dxa;    // w:tblGrid/w:gridCol/@w:w (0 when unreadable)
};

// The tables under body in document order (an outer table before the tables
// nested in it).
std::vector<Table> body_tables(const xmllinq::Dom& dom, xmllinq::NodeId body);

// An unsigned 32-bit decimal number: an optional leading "+", then digits
// only, no overflow.
using util::ascii::parse_u32;

}  // namespace inspect::tables
