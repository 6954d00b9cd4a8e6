/*
 * Checks the checkers used on finished redlines. One reads a document's paragraphs as they would
 * stand with all revisions accepted or rejected, and the others list structural problems in a
 * parsed tree or in the text of a whole part.
 */
#include "comparer/finalize/norm_check.h"

#include <gtest/gtest.h>

#include "comparer/finalize/norm_support.h"

namespace {

using namespace comparer::finalize;

TEST(FinalizeNormCheck, Readings) {
  auto d = norm_test::load(
      "<w:body><w:p><w:r><w:t>a</w:t></w:r><w:ins><w:r><w:t>b</w:t></w:r></w:ins><w:del><w:r><w:delText>c</w:delText>"
      "</w:r></w:del></w:p><w:p><w:pPr><w:rPr><w:ins/></w:rPr></w:pPr><w:ins><w:r><w:t>d</w:t><w:tab/></w:r></w:ins></w:p>"
      "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:del><w:r><w:delText>e</w:delText></w:r></w:del></w:p>"
      "<w:p><w:r><w:t>f</w:t></w:r></w:p></w:body>");
  // True reads the accepted state, false the rejected one. The second paragraph has an inserted
  // mark and inserted content, so rejecting leaves no entry for it; the third has both deleted, so
  // accepting leaves none.
  EXPECT_EQ(paragraph_reading(d.dom, d.root, true), (std::vector<std::string>{"ab", "d\t", "f"}));
  EXPECT_EQ(paragraph_reading(d.dom, d.root, false), (std::vector<std::string>{"ac", "e", "f"}));
}

TEST(FinalizeNormCheck, RedlineProblems) {
  struct Row {
    const char* inner;
    std::size_t problems;
  };
  // An insertion with id 2 alone is a problem, but not beside a comment range with id 1. The two
  // ends of a move range may share an id, while two revisions may not, which counts as two
  // problems. Misplaced w:pPr and properties out of order count one each.
  const Row rows[] = {
      {"<w:ins w:id=\"1\"/><w:moveFromRangeStart w:id=\"2\"/><w:moveFromRangeEnd w:id=\"2\"/><w:del w:id=\"3\"/>", 0},
      {"<w:commentRangeStart w:id=\"1\"/><w:ins w:id=\"2\"/>", 0},
      {"<w:ins w:id=\"2\"/>", 1},
      {"<w:ins w:id=\"1\"/><w:del w:id=\"1\"/>", 2},
      {"<w:p><w:r/><w:pPr/></w:p>", 1},
      {"<w:pPr><w:jc/><w:pStyle/></w:pPr>", 1},
      {"<w:pPr><w:pStyle/><w:jc/><w:pPrChange/></w:pPr>", 0},
  };
  for (const auto& row : rows) {
    auto d = norm_test::load(row.inner);
    EXPECT_EQ(redline_problems(d.dom, d.root).size(), row.problems) << row.inner;
  }
  // Text that does not parse is reported as a problem instead of escaping as an exception.
  EXPECT_FALSE(redline_part_problems("<w:document><w:p></w:document>").empty());
  EXPECT_TRUE(redline_part_problems(norm_test::wrap("<w:ins w:id=\"1\"/>")).empty());
}

}  // namespace
