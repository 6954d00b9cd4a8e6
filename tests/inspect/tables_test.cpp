/*
 * Checks how tables are pulled out of a WordprocessingML body: their order, grid widths, cell
 * text, the paragraph ids a cell owns and the number of leading header rows. Body XML goes through
 * tables_of, which parses it and returns the tables found, so the tests state only input and
 * expected result. The unsigned number parser is also tested on its own.
 */
#include "inspect/tables.h"

#include <gtest/gtest.h>

#include "inspect/test_docx.h"

namespace {

using xmllinq::Dom;

// The Dom is local and gone when this returns, so the tests rely on the tables holding their own
// strings and numbers, not views into the tree.
std::vector<inspect::tables::Table> tables_of(std::string_view body) {
  Dom dom;
  const auto b = testdocx::parse_body(dom, body);
  return inspect::tables::body_tables(dom, b);
}

TEST(InspectTables, NestedTablesAreListedOuterFirstAndOwnTheirParagraphs) {
  const auto tables = tables_of(
      "<w:p/>"
      "<w:tbl><w:tblGrid><w:gridCol w:w=\"2880\"/><w:gridCol w:w=\"+1440\"/><w:gridCol w:w=\"-5\"/>"
      "<w:gridCol w:w=\"12.5\"/><w:gridCol/><w:gridCol w:w=\"4294967296\"/></w:tblGrid>"
      "<w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc>"
      "<w:tc><w:tbl><w:tr><w:tc><w:p><w:r><w:t>inner</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:p><w:r><w:t>after</w:t></w:r></w:p></w:tc></w:tr>"
      "<w:customXml><w:tr><w:tc/></w:tr></w:customXml></w:tbl>"
      "<w:p><w:r><w:drawing><w:txbxContent><w:tbl><w:tr><w:tc><w:p><w:r><w:t>box</w:t></w:r></w:p></w:tc></w:tr>"
      "</w:tbl></w:txbxContent></w:drawing></w:r></w:p>");
  ASSERT_EQ(tables.size(), 3u);
  const auto& outer = tables[0];
  EXPECT_EQ(outer.index, 0u);
  // There is one entry per gridCol, so positions still match the columns. A leading plus is
  // accepted, while a negative, fractional, missing or too large width becomes 0.
  EXPECT_EQ(outer.widths_dxa, (std::vector<std::uint32_t>{2880, 1440, 0, 0, 0, 0}));
  ASSERT_EQ(outer.rows.size(), 2u);  // the wrapped row counts
  ASSERT_EQ(outer.rows[0].size(), 2u);
  // Ids count paragraphs in document order from 0. The empty w:p before the table takes 0, so this
  // cell has 1 and 2, the nested table has 3 and the paragraph after it has 4.
  EXPECT_EQ(outer.rows[0][0].paragraph_ids, (std::vector<std::string>{"body:p:1", "body:p:2"}));
  EXPECT_EQ(outer.rows[0][0].text, "a\nb");
  EXPECT_EQ(outer.rows[0][1].paragraph_ids, (std::vector<std::string>{"body:p:4"}));
  // The nested table's text stays out of the outer cell.
  EXPECT_EQ(outer.rows[0][1].text, "after");
  EXPECT_EQ(outer.rows[1][0].text, "");
  const auto& inner = tables[1];
  EXPECT_EQ(inner.rows[0][0].paragraph_ids, (std::vector<std::string>{"body:p:3"}));
  // Without a tblGrid the list is empty, not filled with zeros.
  EXPECT_TRUE(inner.widths_dxa.empty());
  // A table in a text box is listed, its cells hold no body paragraphs.
  EXPECT_EQ(tables[2].rows[0][0].paragraph_ids.size(), 0u);
  EXPECT_EQ(tables[2].rows[0][0].text, "");
}

TEST(InspectTables, HeaderRowsCountLeadingMarkedRows) {
  struct Case {
    const char* rows;
    std::size_t header_rows;
  };
  // Counting stops at the first unmarked row, so a marked row after a plain one adds nothing. The
  // fourth case expects 0 when another property stands before tblHeader.
  const Case cases[] = {
      {"<w:tr><w:trPr><w:tblHeader/></w:trPr></w:tr><w:tr><w:trPr><w:tblHeader w:val=\"1\"/></w:trPr></w:tr><w:tr/>",
       2},
      {"<w:tr><w:trPr><w:tblHeader w:val=\"0\"/></w:trPr></w:tr><w:tr><w:trPr><w:tblHeader/></w:trPr></w:tr>", 0},
      {"<w:tr/><w:tr><w:trPr><w:tblHeader/></w:trPr></w:tr>", 0},
      {"<w:tr><w:trPr><w:cantSplit/><w:tblHeader/></w:trPr></w:tr>", 0},
      {"<w:tr><w:trPr><w:tblHeader w:val=\"off\"/></w:trPr></w:tr>", 0},
      {"<w:tr><w:trPr><w:tblHeader w:val=\"on\"/></w:trPr></w:tr>", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    const auto tables = tables_of(std::string("<w:tbl>") + c.rows + "</w:tbl>");
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].header_rows, c.header_rows);
  }
}

TEST(InspectTables, UnsignedParsing) {
  EXPECT_EQ(inspect::tables::parse_u32("0"), 0u);
  EXPECT_EQ(inspect::tables::parse_u32("+7"), 7u);
  EXPECT_EQ(inspect::tables::parse_u32("4294967295"), 4294967295u);
  // One above the 32-bit maximum gives no value instead of wrapping to 0.
  EXPECT_EQ(inspect::tables::parse_u32("4294967296"), std::nullopt);
  EXPECT_EQ(inspect::tables::parse_u32(""), std::nullopt);
  EXPECT_EQ(inspect::tables::parse_u32("+"), std::nullopt);
  EXPECT_EQ(inspect::tables::parse_u32("-1"), std::nullopt);
  EXPECT_EQ(inspect::tables::parse_u32("7a"), std::nullopt);
}

}  // namespace
