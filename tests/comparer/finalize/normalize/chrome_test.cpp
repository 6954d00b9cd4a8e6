/*
 * Checks the pass that gives tables and comment references the surrounding markup Word itself
 * writes: a w:tblLook, zero cell margins repeated as row exceptions, and the formatting of comment
 * reference runs. The first test runs the pass without style records, and the second adds
 * UnstatedLooks records, which tell for which table styles an added look would change what is
 * shown. The same records are also written as text and read back, since both forms must lead to
 * the same decision.
 */
#include "comparer/finalize/normalize/chrome.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "comparer/finalize/norm_support.h"

namespace {

using namespace comparer::finalize;
using norm_test::Case;

// A macro rather than a constant, so that it can be spliced between adjacent string literals in
// the tables below.
#define LOOK \
  "<w:tblLook w:val=\"04A0\" w:firstRow=\"1\" w:lastRow=\"0\" w:firstColumn=\"1\" w:lastColumn=\"0\" w:noHBand=\"0\" w:noVBand=\"1\"/>"
// The exception expected in each row of a table whose top and bottom cell margins are zero.
#define ZERO_EX \
  "<w:tblPrEx><w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/><w:bottom w:w=\"0\" w:type=\"dxa\"/></w:tblCellMar></w:tblPrEx>"

// The look goes between w:tblCellMar and w:tblCaption, and neither an existing look nor the old
// properties in w:tblPrChange are touched. Row exceptions become the first child, ahead of w:trPr,
// and a row that already has w:tblPrEx keeps it, even empty. In a comment reference run only what
// is absent is added: style X and size 8 stay and just w:szCs 20 joins them. A reference outside a
// run is left alone, and without a w:body nothing changes.
const Case CASES[] = {
    {"table look at its place",
     "<w:body><w:tbl><w:tblPr><w:tblCellMar/><w:tblCaption/></w:tblPr></w:tbl></w:body>",
     "<w:body><w:tbl><w:tblPr><w:tblCellMar/>" LOOK "<w:tblCaption/></w:tblPr></w:tbl></w:body>"},
    {"existing look and old properties",
     "<w:body><w:tbl><w:tblPr><w:tblLook w:val=\"1\"/><w:tblPrChange><w:tblPr/></w:tblPrChange></w:tblPr></w:tbl></w:body>",
     "<w:body><w:tbl><w:tblPr><w:tblLook w:val=\"1\"/><w:tblPrChange><w:tblPr/></w:tblPrChange></w:tblPr></w:tbl></w:body>"},
    {"zero row margins",
     "<w:body><w:tbl><w:tblPr><w:tblLook/><w:tblCellMar><w:top w:w=\"0\"/><w:bottom w:w=\"0\"/></w:tblCellMar></w:tblPr>"
     "<w:tr><w:trPr/><w:tc/></w:tr><w:tr><w:tc/></w:tr><w:tr/><w:tr><w:tblPrEx/><w:tc/></w:tr></w:tbl></w:body>",
     "<w:body><w:tbl><w:tblPr><w:tblLook/><w:tblCellMar><w:top w:w=\"0\"/><w:bottom w:w=\"0\"/></w:tblCellMar></w:tblPr>"
     "<w:tr>" ZERO_EX "<w:trPr/><w:tc/></w:tr><w:tr>" ZERO_EX "<w:tc/></w:tr><w:tr>" ZERO_EX "</w:tr>"
     "<w:tr><w:tblPrEx/><w:tc/></w:tr></w:tbl></w:body>"},
    {"non-zero margin or none",
     "<w:body><w:tbl><w:tblPr><w:tblLook/><w:tblCellMar><w:top w:w=\"5\"/></w:tblCellMar></w:tblPr><w:tr/></w:tbl>"
     "<w:tbl><w:tblPr><w:tblLook/></w:tblPr><w:tr/></w:tbl></w:body>",
     "<w:body><w:tbl><w:tblPr><w:tblLook/><w:tblCellMar><w:top w:w=\"5\"/></w:tblCellMar></w:tblPr><w:tr/></w:tbl>"
     "<w:tbl><w:tblPr><w:tblLook/></w:tblPr><w:tr/></w:tbl></w:body>"},
    {"zero row margins now and in the old properties",
     "<w:body><w:tbl><w:tblPr><w:tblLook/><w:tblCellMar><w:top w:w=\"0\"/><w:bottom w:w=\"0\"/></w:tblCellMar>"
     "<w:tblPrChange><w:tblPr><w:tblCellMar><w:top w:w=\"0\"/></w:tblCellMar></w:tblPr></w:tblPrChange></w:tblPr>"
     "<w:tr><w:tc/></w:tr></w:tbl></w:body>",
     "<w:body><w:tbl><w:tblPr><w:tblLook/><w:tblCellMar><w:top w:w=\"0\"/><w:bottom w:w=\"0\"/></w:tblCellMar>"
     "<w:tblPrChange><w:tblPr><w:tblCellMar><w:top w:w=\"0\"/></w:tblCellMar></w:tblPr></w:tblPrChange></w:tblPr>"
     "<w:tr>" ZERO_EX "<w:tc/></w:tr></w:tbl></w:body>"},
    // Rejecting keeps a row's exceptions: rows of a table whose old
    // properties give other margins (or none of their own) get none.
    {"zero row margins now only",
     "<w:body><w:tbl><w:tblPr><w:tblLook/><w:tblCellMar><w:top w:w=\"0\"/><w:bottom w:w=\"0\"/></w:tblCellMar>"
     "<w:tblPrChange><w:tblPr><w:tblCellMar><w:top w:w=\"5\"/></w:tblCellMar></w:tblPr></w:tblPrChange></w:tblPr>"
     "<w:tr><w:tc/></w:tr></w:tbl>"
     "<w:tbl><w:tblPr><w:tblLook/><w:tblCellMar/><w:tblPrChange><w:tblPr/></w:tblPrChange></w:tblPr>"
     "<w:tr><w:tc/></w:tr></w:tbl></w:body>",
     "<w:body><w:tbl><w:tblPr><w:tblLook/><w:tblCellMar><w:top w:w=\"0\"/><w:bottom w:w=\"0\"/></w:tblCellMar>"
     "<w:tblPrChange><w:tblPr><w:tblCellMar><w:top w:w=\"5\"/></w:tblCellMar></w:tblPr></w:tblPrChange></w:tblPr>"
     "<w:tr><w:tc/></w:tr></w:tbl>"
     "<w:tbl><w:tblPr><w:tblLook/><w:tblCellMar/><w:tblPrChange><w:tblPr/></w:tblPrChange></w:tblPr>"
     "<w:tr><w:tc/></w:tr></w:tbl></w:body>"},
    {"comment reference run",
     "<w:body><w:p><w:r><w:commentReference w:id=\"1\"/></w:r><w:r><w:rPr><w:rStyle w:val=\"X\"/><w:sz w:val=\"8\"/></w:rPr>"
     "<w:commentReference w:id=\"2\"/></w:r><w:commentReference w:id=\"3\"/></w:p></w:body>",
     "<w:body><w:p><w:r><w:rPr><w:rStyle w:val=\"CommentReference\"/><w:sz w:val=\"20\"/><w:szCs w:val=\"20\"/></w:rPr>"
     "<w:commentReference w:id=\"1\"/></w:r><w:r><w:rPr><w:rStyle w:val=\"X\"/><w:sz w:val=\"8\"/><w:szCs w:val=\"20\"/></w:rPr>"
     "<w:commentReference w:id=\"2\"/></w:r><w:commentReference w:id=\"3\"/></w:p></w:body>"},
    {"no body", "<w:tbl><w:tblPr/></w:tbl>", "<w:tbl><w:tblPr/></w:tbl>"},
};

TEST(FinalizeChrome, AlignsTableAndCommentChrome) {
  for (const auto& c : CASES) {
    // The lambda fixes the call without records, where each table lacking a look gets one.
    EXPECT_EQ(norm_test::after(c.input, [](xmllinq::Dom& d, xmllinq::NodeId r) { align_word_table_and_comment_chrome(d, r); }),
              norm_test::canon(c.expected))
        << c.name;
  }
}

// Grid formats rows of its own, Plain does not; the default table style
// does where by_default is set.
UnstatedLooks looks(bool by_default) { return UnstatedLooks{{"Grid", "Plain"}, {"Grid"}, by_default}; }

// One table, the style situation it is in, and whether the pass may add a look to it.
struct LookCase {
  const char* name;
  // Whether the document's default table style formats rows, which matters only when the table's
  // own style does not settle it.
  bool by_default;
  const char* style;  // the table's w:tblStyle, if any
  // False where the look would decide what shows, so the table has to stay without one.
  bool gets_look;
};

// A known style settles the matter by itself: Plain gets a look although the default formats rows.
// The default is asked only when the table names no style or an id that is not among the known
// ones, as with Gone.
const LookCase LOOK_CASES[] = {
    {"style formatting rows", false, "Grid", false},
    {"style formatting none", true, "Plain", true},
    {"no style, the default formatting rows", true, nullptr, false},
    {"no style, the default formatting none", false, nullptr, true},
    {"an id no style has falls to the default", true, "Gone", false},
    {"an id no style has, the default formatting none", false, "Gone", true},
};

TEST(FinalizeChrome, LeavesNoLookWhereTheLookDecidesWhatShows) {
  for (const auto& c : LOOK_CASES) {
    const std::string style = c.style ? std::string("<w:tblStyle w:val=\"") + c.style + "\"/>" : "";
    const std::string in = "<w:body><w:tbl><w:tblPr>" + style + "</w:tblPr></w:tbl></w:body>";
    // Apart from the optional look, the expected table is the input, so the style reference must
    // survive and come before the look.
    const std::string out =
        "<w:body><w:tbl><w:tblPr>" + style + (c.gets_look ? LOOK : "") + "</w:tblPr></w:tbl></w:body>";
    // The pass takes a sequence of records, here a single one.
    const std::array records{looks(c.by_default)};
    EXPECT_EQ(norm_test::after(in, [&](xmllinq::Dom& d, xmllinq::NodeId r) { align_word_table_and_comment_chrome(d, r, records); }),
              norm_test::canon(out))
        << c.name;
    // Carried as text on a root and read back, the record says the same.
    const auto id = c.style ? std::optional<std::string_view>(c.style) : std::nullopt;
    // look_decides is the opposite of gets_look: where the look decides, none is added. An absent
    // style is passed as nullopt, not as an empty id.
    EXPECT_EQ(look_decides(unstated_looks_from_text(unstated_looks_text(records[0])), id), !c.gets_look) << c.name;
  }
  // Any of the two documents' records where the look decides keeps it out.
  const std::array both{looks(false), UnstatedLooks{{"Plain"}, {"Plain"}, false}};
  EXPECT_EQ(norm_test::after("<w:body><w:tbl><w:tblPr><w:tblStyle w:val=\"Plain\"/></w:tblPr></w:tbl></w:body>",
                             [&](xmllinq::Dom& d, xmllinq::NodeId r) { align_word_table_and_comment_chrome(d, r, both); }),
            norm_test::canon("<w:body><w:tbl><w:tblPr><w:tblStyle w:val=\"Plain\"/></w:tblPr></w:tbl></w:body>"));
}

}  // namespace
