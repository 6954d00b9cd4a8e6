/*
 * Turns short snippets of WordprocessingML into table blocks and checks the cell grid, rows,
 * borders, margins, position, column widths and laid-out pages that follow. String helpers build
 * cells and rows, and a parsing helper wraps them in a table element for table_block. The parsing
 * tests read the returned block, often flattened to a compact string. The width tests pass it on
 * to resolved_col_widths, and the layout test reads text positions from the page operations. Most
 * lengths go in as twentieths of a point and come out in points, so 2000 becomes 100.
 */
#include "convert/table/table.h"

#include <gtest/gtest.h>

#include "convert/layout/layout.h"
#include "convert/table/paint.h"
#include "support/zip_builder.h"
#include "xmllinq/parse.h"

namespace convert {
namespace {

// Goes on the root element of the snippet. Without the declaration the w: prefix used throughout
// the markup would be unbound.
constexpr const char* W = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// Wraps the inner markup in a w:tbl root and walks it as a table. The package and the empty style
// sheet are static, so they are built once and shared by later calls; the DOM, author colors and
// numbering are new each time, so no call sees what an earlier one left there. The context holds
// plain pointers, so what it points to has to live until table_block returns.
TableBlock parse(const std::string& inner) {
  static const opc::PartFs fs = *opc::PartFs::open(testzip::build(testzip::minimal_docx()));
  static const StyleSheet styles;
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(dom, std::string("<w:tbl ") + W + ">" + inner + "</w:tbl>");
  AuthorColors colors;
  WalkCtx ctx;
  ctx.package = &fs;
  ctx.styles = &styles;
  ctx.colors = &colors;
  Numbering numbering;
  return table_block(ctx, dom, dom.children(doc)[0], numbering);
}

// A bar is added only once there is some text, and a space follows each cell, so the expected
// strings end in a space. A two-column cell above two single ones reads "0+2/1 |0+1/1 1+1/1 ".
std::string cells_of(const TableBlock& t) {
  // "col+span/rows" per cell, rows separated by "|".
  std::string out;
  for (const auto& row : t.rows) {
    if (!out.empty()) out += "|";
    for (const TableCell& c : row)
      out += std::to_string(c.grid_col) + "+" + std::to_string(c.grid_span) + "/" + std::to_string(c.row_span) + " ";
  }
  return out;
}

std::string grid_of(const TableBlock& t) {
  std::string out;
  // The cast cuts off the fraction, so a half is added first to round: a width of 99.99 gives
  // 999.9 + 0.5 and prints as 1000, not 999.
  for (float w : t.col_widths) out += std::to_string(static_cast<int>(w * 10 + 0.5f)) + " ";
  return out;
}

const std::string P = "<w:p><w:r><w:t>x</w:t></w:r></w:p>";
// The properties come before the paragraph and are written even when empty. Each such cell shows a
// single "x", which the layout test relies on to count rows.
std::string tc(const std::string& pr = "") { return "<w:tc><w:tcPr>" + pr + "</w:tcPr>" + P + "</w:tc>"; }
std::string tr(const std::string& cells, const std::string& pr = "") {
  return "<w:tr><w:trPr>" + pr + "</w:trPr>" + cells + "</w:tr>";
}

// Each case gives the markup, the cells expected from cells_of and the widths expected from
// grid_of. In the vertical merge the first cell gets row span 3 and the two rows below list only
// column 1, because merged-over cells are not kept.
TEST(TableParse, GridSpansAndMerges) {
  struct Row {
    const char* name;
    std::string xml;
    const char* cells;
    const char* grid;  // tenths of a point
  };
  const std::string g2 = "<w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>";
  // Some widths worked out: a lone 6000 column is 300 pt, split over three cells as 100 pt each. A
  // cell with a preferred width of 4000 is 200 pt, as much as both 100 pt columns, so it spans
  // two. In the capped cases a single cell fills all 64 columns and nothing after it is listed.
  const Row rows[] = {
      {"a gridCol without w is 80 pt", "<w:tblGrid><w:gridCol/></w:tblGrid>" + tr(tc()), "0+1/1 ", "800 "},
      {"no grid: three 80 pt columns", tr(tc() + tc() + tc()), "0+1/1 1+1/1 2+1/1 ", "800 800 800 "},
      {"one column split evenly", "<w:tblGrid><w:gridCol w:w=\"6000\"/></w:tblGrid>" + tr(tc() + tc() + tc()),
       "0+1/1 1+1/1 2+1/1 ", "1000 1000 1000 "},
      {"vertical merge over three rows",
       g2 + tr(tc("<w:vMerge w:val=\"restart\"/>") + tc()) + tr(tc("<w:vMerge/>") + tc()) +
           tr(tc("<w:vMerge w:val=\"continue\"/>") + tc()),
       "0+1/3 1+1/1 |1+1/1 |1+1/1 ", "1000 1000 "},
      {"a continue without a merge above starts one (its text shows)", g2 + tr(tc("<w:vMerge/>") + tc()),
       "0+1/1 1+1/1 ", "1000 1000 "},
      {"grid skips fill with filler cells",
       g2 + "<w:tblGrid/>" + tr(tc(), "<w:gridBefore w:val=\"1\"/>") + tr(tc(), "<w:gridAfter w:val=\"1\"/>"),
       "0+1/1 1+1/1 |0+1/1 1+1/1 ", "1000 1000 "},
      {"a wide cell absorbs the missing column",
       "<w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>" +
           tr(tc("<w:tcW w:w=\"4000\" w:type=\"dxa\"/>")) + tr(tc() + tc()),
       "0+2/1 |0+1/1 1+1/1 ", "1000 1000 "},
      // Huge spans and skips never grow the grid past 64 columns.
      {"span capped at 64 columns", tr(tc("<w:gridSpan w:val=\"4000000000\"/>") + tc()), "0+64/1 ", nullptr},
      {"skips capped at 64 columns", tr(tc(), "<w:gridBefore w:val=\"99999\"/><w:gridAfter w:val=\"99999\"/>"),
       "0+64/1 ", nullptr},
      {"an unreadable span counts one", g2 + tr(tc("<w:gridSpan w:val=\"-\"/>") + tc()), "0+1/1 1+1/1 ",
       "1000 1000 "},
  };
  for (const Row& r : rows) {
    const TableBlock t = parse(r.xml);
    EXPECT_EQ(cells_of(t), r.cells) << r.name;
    // Checked for every case, including those that leave the exact widths open.
    EXPECT_LE(t.col_widths.size(), MAX_GRID_COLUMNS) << r.name;
    // A null grid means the widths are not compared.
    if (r.grid) {
      EXPECT_EQ(grid_of(t), r.grid) << r.name;
    }
  }
}

// Six rows go in and five come out. The dropped one is third, so later rows move up by one: the
// row with the exact height is written fifth but found at index 3, and the row with the deleted
// cell at index 4.
TEST(TableParse, RowsHeaderHiddenAndDeletedCells) {
  // Both the run and its row are hidden here. The next row is marked hidden too, but its "x" is
  // visible, and that is enough to keep it.
  const std::string hidden_text = "<w:tc><w:p><w:r><w:rPr><w:vanish/></w:rPr><w:t>h</w:t></w:r></w:p></w:tc>";
  const TableBlock t = parse(tr(tc(), "<w:tblHeader/>") + tr(tc(), "<w:tblHeader/><w:cantSplit/>") +
                             tr(hidden_text, "<w:hidden/>") + tr(tc(), "<w:hidden/>") +
                             tr(tc(), "<w:tblHeader/><w:trHeight w:val=\"720\" w:hRule=\"exact\"/>") +
                             tr(tc("<w:cellDel w:id=\"1\" w:author=\"a\" w:date=\"2024-01-01T00:00:00Z\"/>")));
  // The all-hidden row is left out; the hidden row with text stays.
  ASSERT_EQ(t.rows.size(), 5u);
  EXPECT_EQ(t.header_rows, 2u);  // the third header row follows a plain one
  EXPECT_TRUE(t.row_info[1].cant_split);
  // 720 twentieths of a point are 36 pt.
  EXPECT_FLOAT_EQ(t.row_info[3].height, 36);
  EXPECT_TRUE(t.row_info[3].exact);
  const auto& deleted = t.rows[4];
  // The markup has one cell in this row; the second is added by the walk and carries the deletion
  // marker as its text.
  ASSERT_EQ(deleted.size(), 2u);
  const auto& marker = std::get<ParagraphBlock>(deleted[1].blocks[0].v);
  EXPECT_EQ(marker.runs[0].text, DELETED_CELLS);
  EXPECT_FLOAT_EQ(marker.runs[0].style.size_pt, 6.5f);
  // The revision flag is expected on the added marker cell as well as on the deleted one, while an
  // ordinary cell has none.
  for (const TableCell& c : deleted) EXPECT_TRUE(std::get<ParagraphBlock>(c.blocks[0].v).style.has_revision);
  EXPECT_FALSE(std::get<ParagraphBlock>(t.rows[0][0].blocks[0].v).style.has_revision);
}

// The first cell has borders of its own and the second has a margin of its own, so the test shows
// how each combines with the table's settings and with the neighbor in the row.
TEST(TableParse, BordersAndMargins) {
  const TableBlock t = parse(
      "<w:tblPr><w:tblBorders><w:top w:val=\"single\" w:sz=\"16\"/><w:insideH w:val=\"single\" w:sz=\"4\"/>"
      "</w:tblBorders><w:tblCellMar><w:left w:w=\"0\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr>" +
      tr(tc("<w:tcBorders><w:bottom w:val=\"nil\"/></w:tcBorders>") +
         tc("<w:tcMar><w:top w:w=\"100\" w:type=\"dxa\"/></w:tcMar>")));
  ASSERT_EQ(t.rows[0].size(), 2u);
  const TableCell& a = t.rows[0][0];
  ASSERT_TRUE(a.borders);
  // The cell itself names only a bottom edge. Its top comes from the table, since a cell with its
  // own borders gets the table's edges filled in.
  ASSERT_TRUE(a.borders->top);
  // Border sizes count eighths of a point, so 16 is 2 pt.
  EXPECT_FLOAT_EQ(a.borders->top->width, 2);
  EXPECT_FALSE(a.borders->bottom);  // nil clears the table's edge
  EXPECT_FALSE(t.rows[0][1].borders);  // no own edges: the table's apply when painting
  EXPECT_FLOAT_EQ(a.margin_left, 0);
  // The table sets only the left margin, so the right one keeps the default of 5.4 pt, which is
  // 108 twentieths.
  EXPECT_FLOAT_EQ(a.margin_right, 5.4f);
  EXPECT_FLOAT_EQ(a.margin_top, 5);  // the row's largest top margin
}

// A table with bidiVisual is stored already mirrored: cell order, column widths, left and right
// sides of a cell, and the table's alignment are all swapped.
TEST(TableParse, MirroredTables) {
  const std::string grid = "<w:tblGrid><w:gridCol w:w=\"1000\"/><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"3000\"/>"
                           "</w:tblGrid>";
  // A left margin of 0 differs from the 5.4 pt default, so the check on the right margin below can
  // tell a swapped margin from an untouched one.
  const std::string own = "<w:tcBorders><w:left w:val=\"single\" w:sz=\"16\"/></w:tcBorders>"
                          "<w:tcMar><w:left w:w=\"0\" w:type=\"dxa\"/></w:tcMar>";
  // The third cell comes first, columns and the cell's left side mirrored.
  TableBlock t = parse("<w:tblPr><w:bidiVisual/></w:tblPr>" + grid + tr(tc(own) + tc() + tc()));
  EXPECT_EQ(cells_of(t), "0+1/1 1+1/1 2+1/1 ");
  // The grid is written as 50, 100 and 150 pt and comes back in reverse.
  EXPECT_EQ(grid_of(t), "1500 1000 500 ");
  const TableCell& moved = t.rows[0][2];
  ASSERT_TRUE(moved.borders);
  EXPECT_TRUE(moved.borders->right && !moved.borders->left);
  EXPECT_FLOAT_EQ(moved.margin_right, 0);
  EXPECT_EQ(t.align, Align::end);  // a left table stands at the right
  // The wide cell covers columns 0 and 1 of three. Mirrored, it starts at 3 - 0 - 2 = 1 and covers
  // columns 1 and 2, behind the single cell now at 0.
  t = parse("<w:tblPr><w:bidiVisual/></w:tblPr>" + grid + tr(tc("<w:gridSpan w:val=\"2\"/>") + tc()));
  EXPECT_EQ(cells_of(t), "0+1/1 1+2/1 ");
  // An explicit 0 switches mirroring off, so the grid keeps its order and right stays the end
  // side.
  t = parse("<w:tblPr><w:bidiVisual w:val=\"0\"/><w:jc w:val=\"right\"/></w:tblPr>" + grid + tr(tc() + tc() + tc()));
  EXPECT_EQ(grid_of(t), "500 1000 1500 ");
  EXPECT_EQ(t.align, Align::end);
  t = parse("<w:tblPr><w:bidiVisual/><w:jc w:val=\"right\"/></w:tblPr>" + grid + tr(tc() + tc() + tc()));
  EXPECT_EQ(t.align, Align::start);
}

// The vertical offset lands in one of three fields according to its anchor: page, margin or text.
// With no vertAnchor it counts from the margin, and with an unknown one no field is set.
TEST(TableParse, FloatingPosition) {
  struct Row {
    const char* pr;
    std::optional<float> x, page_y, margin_y, text_y;
    RelFrom h;
    // 0 stands for no alignment, 1 for center, 2 for right or outside.
    std::uint8_t align;
  };
  // In the case with tblpX="right" the word in the offset attribute is taken as an alignment, and
  // x stays empty. An offset that is neither a number nor such a word, like "x1", also leaves x
  // empty.
  const Row rows[] = {
      {"w:tblpX=\"1440\"", 72.0f, {}, {}, {}, RelFrom::column, 0},
      {"w:vertAnchor=\"page\" w:tblpY=\"720\" w:horzAnchor=\"page\"", {}, 36.0f, {}, {}, RelFrom::page, 0},
      {"w:vertAnchor=\"text\" w:tblpY=\"-20\" w:horzAnchor=\"margin\"", {}, {}, {}, -1.0f, RelFrom::margin, 0},
      {"w:tblpY=\"200\" w:tblpXSpec=\"center\"", {}, {}, 10.0f, {}, RelFrom::column, 1},
      {"w:tblpX=\"right\"", {}, {}, {}, {}, RelFrom::column, 2},
      {"w:tblpXSpec=\"outside\" w:tblpX=\"x1\" w:vertAnchor=\"other\" w:tblpY=\"40\"", {}, {}, {}, {}, RelFrom::column, 2},
  };
  for (const Row& r : rows) {
    // Every case shares these two distances: 180 gives 9 pt on the left, and the unreadable bottom
    // one counts as 0.
    const TableBlock t = parse(std::string("<w:tblPr><w:tblpPr w:leftFromText=\"180\" w:bottomFromText=\"x\" ") + r.pr +
                               "/></w:tblPr>" + tr(tc()));
    ASSERT_TRUE(t.position) << r.pr;
    const TablePosition& p = *t.position;
    EXPECT_EQ(p.x, r.x) << r.pr;
    EXPECT_EQ(p.page_y, r.page_y) << r.pr;
    EXPECT_EQ(p.margin_y, r.margin_y) << r.pr;
    EXPECT_EQ(p.text_y, r.text_y) << r.pr;
    EXPECT_EQ(p.h_from, r.h) << r.pr;
    EXPECT_EQ(p.x_align, r.align) << r.pr;
    EXPECT_FLOAT_EQ(p.dist_left, 9) << r.pr;
    EXPECT_FLOAT_EQ(p.dist_bottom, 0) << r.pr;
  }
  // A table without tblpPr has no position at all, rather than one filled with zeros.
  EXPECT_FALSE(parse(tr(tc())).position);
}

TEST(TableParse, HiddenMarksAndVerticalText) {
  // Writes one pair of brackets per paragraph and a slash per manual break, so an empty paragraph
  // that was kept shows as "[]" and a cell without blocks as an empty string.
  auto texts = [](const TableCell& c) {
    std::string out;
    for (const Block& b : c.blocks) {
      out += "[";
      for (const TextRun& r : std::get<ParagraphBlock>(b.v).runs) out += r.manual_break ? "/" : r.text;
      out += "]";
    }
    return out;
  };
  const std::string hide = "<w:hideMark/>";
  const std::string brk = "<w:p><w:r><w:t>a</w:t><w:br/></w:r></w:p>";
  const std::string empty = "<w:p/>";
  // The same hideMark cell with a trailing break stands in both rows, because the mark takes
  // effect only below the first row. The other cells of the second row vary one thing each: an
  // empty last paragraph, nothing but an empty paragraph, no mark, and vertical text.
  const TableBlock t = parse(
      tr("<w:tc><w:tcPr>" + hide + "</w:tcPr>" + brk + "</w:tc>") +
      tr("<w:tc><w:tcPr>" + hide + "</w:tcPr>" + brk + "</w:tc>" + "<w:tc><w:tcPr>" + hide + "</w:tcPr>" + P +
         empty + "</w:tc>" + "<w:tc><w:tcPr>" + hide + "</w:tcPr>" + empty + "</w:tc>" + "<w:tc>" + brk + empty +
         "</w:tc>" + tc("<w:textDirection w:val=\"btLr\"/>")));
  // In the first row the break stays; below it the break and the spacing after go.
  EXPECT_EQ(texts(t.rows[0][0]), "[a/]");
  EXPECT_EQ(texts(t.rows[1][0]), "[a]");
  EXPECT_FLOAT_EQ(std::get<ParagraphBlock>(t.rows[1][0].blocks[0].v).style.space_after, 0);
  EXPECT_EQ(texts(t.rows[1][1]), "[x]");  // the empty last paragraph goes
  EXPECT_EQ(texts(t.rows[1][2]), "");     // nothing shown: only the margins
  EXPECT_EQ(texts(t.rows[1][3]), "[a/][]");  // no hidden mark: all kept
  EXPECT_FALSE(t.rows[1][3].vertical_text);
  EXPECT_TRUE(t.rows[1][4].vertical_text);
}

// Each case resolves the parsed grid against the room available, in points.
TEST(TableWidths, Ways) {
  static const auto fonts = font::Fonts::for_document({});
  struct Row {
    const char* name;
    std::string xml;
    float avail;
    std::vector<float> widths;
  };
  const std::string g12 = "<w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"4000\"/></w:tblGrid>";
  // In the percent case 2500 means 50 %, as 5000 is the whole: half of 468 is 234, shared 1 to 2
  // like the grid, giving 78 and 156. The preferred 1200 is 60 pt, shared as 20 and 40. The last
  // grid asks for 1600 + 400 pt and would fit the 2000 pt of room, so it is the limit of 1584 that
  // cuts it back.
  const Row rows[] = {
      {"an automatic grid that fits stays", g12 + tr(tc() + tc()), 468, {100, 200}},
      {"50 % of a 468 pt column", "<w:tblPr><w:tblW w:w=\"2500\" w:type=\"pct\"/></w:tblPr>" + g12 + tr(tc() + tc()),
       468, {78, 156}},
      {"fixed tables keep their grid past the room",
       "<w:tblPr><w:tblLayout w:type=\"fixed\"/></w:tblPr>" + g12 + tr(tc() + tc()), 100, {100, 200}},
      {"a preferred width in points", "<w:tblPr><w:tblW w:w=\"1200\" w:type=\"dxa\"/></w:tblPr>" + g12 + tr(tc() + tc()),
       468, {20, 40}},
      {"columns cut back to 1584 pt",
       "<w:tblPr><w:tblLayout w:type=\"fixed\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"32000\"/>"
       "<w:gridCol w:w=\"8000\"/></w:tblGrid>" + tr(tc() + tc()),
       2000, {1582.6f, 1.4f}},
  };
  for (const Row& r : rows) {
    const std::vector<float> w = resolved_col_widths(*fonts, parse(r.xml), r.avail);
    ASSERT_EQ(w.size(), r.widths.size()) << r.name;
    for (std::size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], r.widths[i], 0.05) << r.name << " " << i;
  }
  // A column narrower than its widest word is widened; the other gives back.
  const TableBlock words = parse("<w:tblGrid><w:gridCol w:w=\"200\"/><w:gridCol w:w=\"6000\"/></w:tblGrid>" +
                                 std::string("<w:tr><w:tc><w:p><w:r><w:t>Extraordinarily</w:t></w:r></w:p></w:tc>") +
                                 tc() + "</w:tr>");
  const std::vector<float> w = resolved_col_widths(*fonts, words, 468);
  const float word = cell_content_extent(*fonts, words.rows[0][0].blocks).first;
  // The column has to hold the word and both default side margins, 2 x 5.4 = 10.8 pt.
  EXPECT_NEAR(w[0], word + 10.8f, 0.05);
  // The total is still 10 + 300, so the second column shrank by what the first one gained.
  EXPECT_NEAR(w[0] + w[1], 310, 0.05);
}

// The first value is the least width the content needs, its widest unbreakable piece; the second
// is the width with every paragraph on one line. The indent counts toward both.
TEST(TableWidths, ContentExtent) {
  static const auto fonts = font::Fonts::for_document({});
  ParagraphBlock p;
  TextRun r;
  // The two spaces at the end must not count: the greatest width below is that of "ab abcd" alone.
  r.text = "ab abcd  ";
  p.runs.push_back(r);
  p.style.indent_left = 10;
  const std::vector<Block> blocks{{p}};
  const auto [mn, mx] = cell_content_extent(*fonts, blocks);
  const font::Face& face = fonts->get(fonts->resolve("Calibri", false, false));
  // Measures with the font itself, kerning included. The runs keep their default style, so Calibri
  // at 11 must match that default for the sums to agree.
  auto width = [&](std::string_view s) {
    float w = 0;
    for (const auto& g : face.shape_kern(s, false, 11)) w += g.advance;
    return w;
  };
  EXPECT_NEAR(mn, 10 + width("abcd"), 0.01);
  EXPECT_NEAR(mx, 10 + width("ab abcd"), 0.01);
  EXPECT_EQ(cell_content_extent(*fonts, {}), std::make_pair(0.0f, 0.0f));
  // A line may break between any two ideographs: the widest is the least
  // width, unless the run keeps ideographs together as words.
  ParagraphBlock cjk;
  TextRun ideographs;
  // Six ideographs without a space. A word split at spaces alone would make the least width equal
  // the greatest.
  ideographs.text = "\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587";
  cjk.runs.push_back(ideographs);
  const auto [one, all] = cell_content_extent(*fonts, {{cjk}});
  EXPECT_NEAR(one, width("\u4e2d"), 0.01);
  EXPECT_NEAR(all, width(ideographs.text), 0.01);
  cjk.runs[0].style.ideograph_words = true;
  EXPECT_NEAR(cell_content_extent(*fonts, {{cjk}}).first, width(ideographs.text), 0.01);
}

// Rows laid out: heights from content and trHeight, rows moving to the next
// page whole, the header row repeated there.
TEST(TableLayout, RowHeightsAndSplitting) {
  static const auto fonts = font::Fonts::for_document({});
  std::string rows = tr(tc(), "<w:tblHeader/>");
  rows += tr(tc(), "<w:trHeight w:val=\"1440\"/>");                      // at least 72 pt
  rows += tr(tc(), "<w:trHeight w:val=\"300\" w:hRule=\"exact\"/>");     // exactly 15 pt
  // With the three rows above, this makes 63 rows, enough to run onto a second page.
  for (int i = 0; i < 60; ++i) rows += tr(tc());
  const TableBlock t = parse("<w:tblGrid><w:gridCol w:w=\"2000\"/></w:tblGrid>" + rows);
  const LaidOut out = layout_with_facts(*fonts, SectionGeom{}, {{t}}, 15);
  ASSERT_GE(out.pages.size(), 2u);
  // Baselines of the "x" shows on page 1: the first three rows.
  std::vector<float> ys;
  for (const pdf::Op& op : out.pages[0].ops)
    if (const auto* text = std::get_if<pdf::Text>(&op)) ys.push_back(text->y);
  ASSERT_GE(ys.size(), 4u);
  // All rows hold the same text, so the distance between two baselines is the height of the upper
  // row. Page coordinates grow upward, which is why the earlier baseline is the larger number.
  const float line = ys[0] - ys[1] - 0;  // the header row holds one line
  EXPECT_NEAR(ys[1] - ys[2], 72, 0.01);
  EXPECT_NEAR(ys[2] - ys[3], 15, 0.01);
  EXPECT_GT(line, 10);
  // Page 2 starts with the header row at the body top.
  float top = -1;
  for (const pdf::Op& op : out.pages[1].ops)
    if (const auto* text = std::get_if<pdf::Text>(&op)) top = std::max(top, text->y);
  // The highest text on page 2 sits where the header's text sits on page 1.
  EXPECT_NEAR(top, ys[0], 0.01);
  std::size_t shows = 0;
  for (const pdf::Page& page : out.pages)
    for (const pdf::Op& op : page.ops) shows += std::holds_alternative<pdf::Text>(op);
  // One text per row, plus one repeated header for each page after the first: three pages would
  // give 63 + 2 = 65.
  EXPECT_EQ(shows, 63 + (out.pages.size() - 1));
}

}  // namespace
}  // namespace convert
