// Joining adjacent tables on a merged grid, and the merge keys behind it.
#include "revision_processor/table_merge.h"

#include <gtest/gtest.h>

#include <string>

#include "revision_processor/names.h"
#include "revision_processor/table_keys.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

// Fragments may hold several siblings, such as two tables in a row, while XML allows one root
// element. This wrapper supplies that root and declares the w prefix the fragments use.
constexpr const char* OPEN =
    "<w:body xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
constexpr const char* CLOSE = "</w:body>";

// Returns the w:body around inner, not the document node. The id has meaning only together with
// dom, so dom must outlive it, and inner must be well formed because the root is dereferenced
// directly.
NodeId parse_root(Dom& dom, const std::string& inner) {
  NodeId doc = xmllinq::parse::parse_xdocument(dom, std::string(OPEN) + inner + CLOSE);
  return *dom.root(doc);
}

// Sends expected markup through the same parser and serializer as the result, so spelling
// differences, such as a space before the closing slash of an empty element, cannot fail a case.
std::string normalized(const std::string& inner) {
  Dom dom;
  return xmllinq::serialize::serialize_element(dom, parse_root(dom, inner));
}

// The compiler joins adjacent string literals, so each argument must itself be a literal. The
// extra text lands after w:tcW inside w:tcPr, which is where the expected w:gridSpan has to
// appear.
#define TC(w, extra, body) "<w:tc><w:tcPr><w:tcW w:w=\"" w "\" w:type=\"dxa\"/>" extra "</w:tcPr>" body "</w:tc>"
// Takes column widths, while merging works on the running sums. Widths 2000 and 3000 give edges
// 2000 and 5000, widths 3000 and 2000 give 3000 and 5000; together the edges 2000, 3000 and 5000
// make columns of 2000, 1000 and 2000. In either table the 3000 cell then covers two columns and
// gets a gridSpan of 2.
#define GRID2(a, b) "<w:tblGrid><w:gridCol w:w=\"" a "\"/><w:gridCol w:w=\"" b "\"/></w:tblGrid>"
// A run inside a tracked insertion. With full_key false, one such mark in the first table is
// enough for the pair to join, while a pair with no mark stays apart.
#define INS "<w:p><w:ins><w:r><w:t>i</w:t></w:r></w:ins></w:p>"

// Two cases need tracing. A gridBefore of 1 over a 3000 column becomes 2, since 2000 and 1000 now
// fill that space, and the cell after it is rewritten from 9 to 2000. In the clamping case the
// edges are 1, 3 and the largest signed 64-bit value, so the last column is that value less 3; the
// negative span counts as one column and the huge one stops at the two its grid has.
struct Case {
  const char* name;
  // False compares a short key that ignores the style, so tables styled A and B can join and the
  // first table's properties remain. True compares the remaining properties too, needs no tracked
  // mark, and moves differing exception properties onto the joined rows.
  bool full_key;
  const char* input;
  // A case that repeats its input as markup, like the unreadable grid one, compares text and
  // therefore also accepts a rebuilt node.
  const char* expected;  // nullptr: the very same node comes back
};

// clang-format off
const Case CASES[] = {
    {"grids_merge_and_spans_follow_widths", false,
     "<w:tbl><w:tblPr><w:tblStyle w:val=\"A\"/></w:tblPr>" GRID2("2000", "3000")
     "<w:tr>" TC("2000", "", INS) TC("3000", "", "<w:p/>") "</w:tr></w:tbl>"
     "<w:tbl><w:tblPr><w:tblStyle w:val=\"B\"/></w:tblPr>" GRID2("3000", "2000")
     "<w:tr>" TC("3000", "", "<w:p/>") TC("2000", "", "<w:p/>") "</w:tr></w:tbl>",
     "<w:tbl><w:tblPr><w:tblStyle w:val=\"A\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"1000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>"
     "<w:tr>" TC("2000", "", INS) TC("3000", "<w:gridSpan w:val=\"2\"/>", "<w:p/>") "</w:tr>"
     "<w:tr>" TC("3000", "<w:gridSpan w:val=\"2\"/>", "<w:p/>") TC("2000", "", "<w:p/>") "</w:tr></w:tbl>"},
    {"tables_without_marks_stay_apart", false,
     "<w:tbl>" GRID2("1", "2") "<w:tr>" TC("1", "", "<w:p/>") "</w:tr></w:tbl>"
     "<w:tbl>" GRID2("1", "2") "<w:tr>" TC("1", "", "<w:p/>") "</w:tr></w:tbl>",
     nullptr},
    {"separated_tables_stay_apart", false,
     "<w:tbl>" GRID2("1", "2") "<w:tr>" TC("1", "", INS) "</w:tr></w:tbl><w:p/>"
     "<w:tbl>" GRID2("1", "2") "<w:tr>" TC("1", "", INS) "</w:tr></w:tbl>",
     nullptr},
    {"full_key_carries_differing_exceptions_onto_rows", true,
     "<w:tbl><w:tblPr><w:jc w:val=\"left\"/><w:tblBorders/></w:tblPr>" GRID2("10", "20")
     "<w:tr>" TC("10", "", "<w:p/>") TC("20", "", "<w:p/>") "</w:tr></w:tbl>"
     "<w:tbl><w:tblPr><w:jc w:val=\"center\"/><w:tblBorders/></w:tblPr>" GRID2("10", "20")
     "<w:tr><w:tblPrEx><w:tblLook w:val=\"1\"/></w:tblPrEx>" TC("10", "", "<w:p/>") TC("20", "", "<w:p/>") "</w:tr></w:tbl>",
     "<w:tbl><w:tblPr><w:jc w:val=\"left\"/><w:tblBorders/></w:tblPr>" GRID2("10", "20")
     "<w:tr>" TC("10", "", "<w:p/>") TC("20", "", "<w:p/>") "</w:tr>"
     "<w:tr><w:tblPrEx><w:jc w:val=\"center\"/><w:tblLook w:val=\"1\"/></w:tblPrEx>" TC("10", "", "<w:p/>") TC("20", "", "<w:p/>") "</w:tr></w:tbl>"},
    {"different_full_keys_stay_apart", true,
     "<w:tbl><w:tblPr><w:tblStyle w:val=\"A\"/></w:tblPr>" GRID2("1", "2") "<w:tr>" TC("1", "", "<w:p/>") "</w:tr></w:tbl>"
     "<w:tbl><w:tblPr><w:tblStyle w:val=\"B\"/></w:tblPr>" GRID2("1", "2") "<w:tr>" TC("1", "", "<w:p/>") "</w:tr></w:tbl>",
     nullptr},
    {"grid_before_is_measured_and_rewritten", true,
     "<w:tbl>" GRID2("2000", "3000") "<w:tr>" TC("2000", "", "<w:p/>") TC("3000", "", "<w:p/>") "</w:tr></w:tbl>"
     "<w:tbl>" GRID2("3000", "2000") "<w:tr><w:trPr><w:gridBefore w:val=\"1\"/></w:trPr>" TC("9", "", "<w:p/>") "</w:tr></w:tbl>",
     "<w:tbl><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"1000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>"
     "<w:tr>" TC("2000", "", "<w:p/>") TC("3000", "<w:gridSpan w:val=\"2\"/>", "<w:p/>") "</w:tr>"
     "<w:tr><w:trPr><w:gridBefore w:val=\"2\"/></w:trPr>" TC("2000", "", "<w:p/>") "</w:tr></w:tbl>"},
    {"only_dxa_widths_are_rewritten", true,
     "<w:tbl>" GRID2("2000", "3000") "<w:tr><w:tc><w:tcPr><w:tcW w:w=\"40\" w:type=\"pct\"/></w:tcPr><w:p/></w:tc>" TC("1", "", "<w:p/>") "</w:tr></w:tbl>"
     "<w:tbl>" GRID2("3000", "2000") "<w:tr>" TC("3000", "", "<w:p/>") TC("2000", "", "<w:p/>") "</w:tr></w:tbl>",
     "<w:tbl><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"1000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>"
     "<w:tr><w:tc><w:tcPr><w:tcW w:w=\"40\" w:type=\"pct\"/></w:tcPr><w:p/></w:tc>" TC("3000", "<w:gridSpan w:val=\"2\"/>", "<w:p/>") "</w:tr>"
     "<w:tr>" TC("3000", "<w:gridSpan w:val=\"2\"/>", "<w:p/>") TC("2000", "", "<w:p/>") "</w:tr></w:tbl>"},
    {"unreadable_grid_leaves_the_run_alone", true,
     "<w:tbl><w:tblGrid><w:gridCol w:w=\"1in\"/></w:tblGrid><w:tr>" TC("1", "", "<w:p/>") "</w:tr></w:tbl>"
     "<w:tbl><w:tblGrid><w:gridCol w:w=\"5\"/></w:tblGrid><w:tr>" TC("1", "", "<w:p/>") "</w:tr></w:tbl>",
     "<w:tbl><w:tblGrid><w:gridCol w:w=\"1in\"/></w:tblGrid><w:tr>" TC("1", "", "<w:p/>") "</w:tr></w:tbl>"
     "<w:tbl><w:tblGrid><w:gridCol w:w=\"5\"/></w:tblGrid><w:tr>" TC("1", "", "<w:p/>") "</w:tr></w:tbl>"},
    {"markers_between_rows_are_carried", true,
     "<w:tbl>" GRID2("1", "2") "<w:tr>" TC("1", "", "<w:p/>") "</w:tr><w:bookmarkEnd w:id=\"1\"/></w:tbl>"
     "<w:tbl>" GRID2("1", "2") "<w:tr>" TC("1", "", "<w:p/>") "</w:tr></w:tbl>",
     "<w:tbl>" GRID2("1", "2") "<w:tr>" TC("1", "", "<w:p/>") "</w:tr><w:bookmarkEnd w:id=\"1\"/>"
     "<w:tr>" TC("1", "", "<w:p/>") "</w:tr></w:tbl>"},
    {"huge_spans_and_widths_are_clamped", true,
     "<w:tbl>" GRID2("9223372036854775807", "9223372036854775807") "<w:tr>" TC("1", "<w:gridSpan w:val=\"-99999999999\"/>", "<w:p/>") "</w:tr></w:tbl>"
     "<w:tbl>" GRID2("1", "2") "<w:tr>" TC("1", "<w:gridSpan w:val=\"99999999999\"/>", "<w:p/>") "</w:tr></w:tbl>",
     "<w:tbl><w:tblGrid><w:gridCol w:w=\"1\"/><w:gridCol w:w=\"2\"/><w:gridCol w:w=\"9223372036854775804\"/></w:tblGrid>"
     "<w:tr>" TC("9223372036854775807", "<w:gridSpan w:val=\"3\"/>", "<w:p/>") "</w:tr>"
     "<w:tr>" TC("3", "<w:gridSpan w:val=\"2\"/>", "<w:p/>") "</w:tr></w:tbl>"},
};
// clang-format on

class MergeCase : public ::testing::TestWithParam<Case> {};

TEST_P(MergeCase, JoinsAsExpected) {
  const Case& c = GetParam();
  Dom dom;
  NodeId root = parse_root(dom, c.input);
  NodeId out = revision_processor::merge_adjacent_tables(dom, root, c.full_key);
  // Comparing ids is stricter than comparing text: an equal copy under another id would fail here.
  if (!c.expected) {
    EXPECT_EQ(out, root);
    return;
  }
  EXPECT_EQ(xmllinq::serialize::serialize_element(dom, out), normalized(c.expected));
}

// The case name becomes the test's suffix. GoogleTest rejects duplicates and characters other than
// letters, digits and underscores, so a new row needs a distinct name of that kind.
INSTANTIATE_TEST_SUITE_P(Tables, MergeCase, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The table string should hold one element: the body is asked for its root in the same way as the
// document was, which yields that element.
std::string key_of(const char* table, bool full) {
  Dom dom;
  NodeId root = parse_root(dom, table);
  return revision_processor::table_merge_key(dom, *dom.root(root), full);
}

TEST(TableMergeKeys, FullKeyLeavesOutExceptionPropertiesOnly) {
  // Elements other than tables give an empty key, tested here once in each mode.
  EXPECT_EQ(key_of("<w:p/>", true), "");
  EXPECT_EQ(key_of("<w:sdt/>", false), "");
  EXPECT_EQ(key_of("<w:tbl><w:tblPr><w:tblW w:w=\"1\"/><w:jc w:val=\"left\"/></w:tblPr></w:tbl>", true),
            key_of("<w:tbl><w:tblPr><w:tblW w:w=\"9\"/><w:jc w:val=\"right\"/></w:tblPr></w:tbl>", true));
  // w:tblLook is left out of the key, so its position does not matter. The next pair shows that
  // order does count between properties that are kept.
  EXPECT_EQ(key_of("<w:tbl><w:tblPr><w:tblStyle w:val=\"A\"/><w:tblLook w:val=\"1\"/></w:tblPr></w:tbl>", true),
            key_of("<w:tbl><w:tblPr><w:tblLook w:val=\"1\"/><w:tblStyle w:val=\"A\"/></w:tblPr></w:tbl>", true));
  EXPECT_NE(key_of("<w:tbl><w:tblPr><w:tblStyle w:val=\"A\"/><w:tblCaption w:val=\"c\"/></w:tblPr></w:tbl>", true),
            key_of("<w:tbl><w:tblPr><w:tblCaption w:val=\"c\"/><w:tblStyle w:val=\"A\"/></w:tblPr></w:tbl>", true));
  EXPECT_EQ(key_of("<w:tbl/>", true), key_of("<w:tbl><w:tblPr/></w:tbl>", true));
  // Change markup inside the grid is part of the full key, although the plain column widths may
  // differ between tables that join.
  EXPECT_NE(key_of("<w:tbl><w:tblGrid><w:tblGridChange w:id=\"1\"/></w:tblGrid></w:tbl>", true),
            key_of("<w:tbl><w:tblGrid/></w:tbl>", true));
  // Presence alone puts bidiVisual in the short key; even a value of 0 adds it.
  EXPECT_EQ(key_of("<w:tbl><w:tblPr><w:bidiVisual w:val=\"0\"/></w:tblPr></w:tbl>", false), "tbl|bidiVisual");
  EXPECT_EQ(key_of("<w:tbl><w:tblPr><w:tblStyle w:val=\"A\"/></w:tblPr></w:tbl>", false), "tbl");
}

// Two steps are tested in sequence: own_tbl_pr_ex collects what the second table has differently
// from the first, then row_tbl_pr_ex adds that to a row's exceptions. The row already has jc
// right, so the table's center is dropped, while the missing tblInd is added.
TEST(TableMergeKeys, RowExceptionKeepsTheRowsOwnValues) {
  Dom dom;
  NodeId root = parse_root(dom,
                           "<w:tbl><w:tblPr><w:jc w:val=\"left\"/><w:tblBorders/></w:tblPr></w:tbl>"
                           "<w:tbl><w:tblPr><w:jc w:val=\"center\"/><w:tblBorders/><w:tblInd w:w=\"5\"/></w:tblPr></w:tbl>"
                           "<w:tr><w:tblPrEx><w:jc w:val=\"right\"/></w:tblPrEx></w:tr>");
  // Document order fixes the indexes: 0 is the table joined onto, 1 the table being joined, 2 the
  // row.
  auto kids = dom.elements(root);
  auto diff = revision_processor::own_tbl_pr_ex(dom, kids[0], kids[1]);
  ASSERT_EQ(diff.size(), 2u);  // w:jc and w:tblInd; equal w:tblBorders left out
  NodeId ex = revision_processor::row_tbl_pr_ex(dom, kids[2], diff);
  EXPECT_EQ(xmllinq::serialize::serialize_element(dom, ex),
            "<w:tblPrEx xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
            "<w:jc w:val=\"right\" /><w:tblInd w:w=\"5\" /></w:tblPrEx>");
}

}  // namespace
