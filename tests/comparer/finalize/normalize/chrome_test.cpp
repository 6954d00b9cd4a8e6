#include "comparer/finalize/normalize/chrome.h"

#include <gtest/gtest.h>

#include "comparer/finalize/norm_support.h"

namespace {

using namespace comparer::finalize;
using norm_test::Case;

#define LOOK \
  "<w:tblLook w:val=\"04A0\" w:firstRow=\"1\" w:lastRow=\"0\" w:firstColumn=\"1\" w:lastColumn=\"0\" w:noHBand=\"0\" w:noVBand=\"1\"/>"
#define ZERO_EX \
  "<w:tblPrEx><w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/><w:bottom w:w=\"0\" w:type=\"dxa\"/></w:tblCellMar></w:tblPrEx>"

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
    EXPECT_EQ(norm_test::after(c.input, align_word_table_and_comment_chrome), norm_test::canon(c.expected)) << c.name;
  }
}

}  // namespace
