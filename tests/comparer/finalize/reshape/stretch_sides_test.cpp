/*
 * Feeds group_stretch_sides paragraphs whose tracked insertions and deletions alternate, and
 * checks which of them it merges into one insertion and one deletion. A table pairs input with
 * expected markup; norm_test::after applies the call to the parsed input, and the result is
 * compared with the canonical form of the expectation. Rows that must stay as they are give
 * nullptr, so the input serves as its own expectation.
 */
#include "comparer/finalize/reshape/stretch_sides.h"

#include <gtest/gtest.h>

#include "comparer/finalize/norm_support.h"

namespace {

using comparer::finalize::group_stretch_sides;

#define RUN(t) "<w:r><w:t>" t "</w:t></w:r>"
#define I(id, t) "<w:ins w:id=\"" id "\" w:author=\"a\" w:date=\"d\">" RUN(t) "</w:ins>"
#define D(id, t) "<w:del w:id=\"" id "\" w:author=\"a\" w:date=\"d\"><w:r><w:delText>" t "</w:delText></w:r></w:del>"
#define D_OTHER(id, t) "<w:del w:id=\"" id "\" w:author=\"b\" w:date=\"d\"><w:r><w:delText>" t "</w:delText></w:r></w:del>"
#define DRUN(t) "<w:r><w:delText>" t "</w:delText></w:r>"
#define P(content) "<w:p>" content "</w:p>"

TEST(FinalizeStretchSides, ChangesInTurnsReadAsOneReplacement) {
  struct Row {
    const char* name;
    const char* input;
    const char* expected;  // nullptr: unchanged
  };
  // In the first row insertions 1 and 3 end up in one w:ins and deletions 2 and 4 in one w:del.
  // The ids 1 and 2 of the first element on each side survive, and the side that opened the
  // stretch comes first. The runs stay separate, so the expectation spells out both runs inside
  // one wrapper.
  const Row rows[] = {
      {"inserted, deleted, inserted, deleted",
       P(RUN("with ") I("1", "two ") D("2", "a") I("3", "words") D("4", " deletion") RUN(".")),
       P(RUN("with ") "<w:ins w:id=\"1\" w:author=\"a\" w:date=\"d\">" RUN("two ") RUN("words") "</w:ins>"
         "<w:del w:id=\"2\" w:author=\"a\" w:date=\"d\">" DRUN("a") DRUN(" deletion") "</w:del>" RUN("."))},
      {"deleted first keeps deletions first",
       P(D("1", "old") I("2", "new") D("3", " text")),
       P("<w:del w:id=\"1\" w:author=\"a\" w:date=\"d\">" DRUN("old") DRUN(" text") "</w:del>" I("2", "new"))},
      {"one replacement is left", P(RUN("a ") D("1", "old") I("2", "new") RUN(" b")), nullptr},
      {"two deletions then an insertion are left", P(D("1", "x") D("2", "y") I("3", "z")), nullptr},
      {"unchanged text between the turns", P(I("1", "a") D("2", "b") RUN(" kept ") I("3", "c") D("4", "d")),
       nullptr},
      {"a bookmark between the turns", P(I("1", "a") D("2", "b") "<w:bookmarkStart w:id=\"9\" w:name=\"m\"/>"
                                        I("3", "c")),
       nullptr},
      {"another author's deletion", P(I("1", "a") D_OTHER("2", "b") I("3", "c")), nullptr},
      {"a field in the stretch",
       P(I("1", "a") "<w:del w:id=\"2\" w:author=\"a\" w:date=\"d\"><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
         "</w:del>" I("3", "c")),
       nullptr},
  };
  for (const auto& row : rows) {
    const auto got = norm_test::after(row.input, [](xmllinq::Dom& dom, xmllinq::NodeId root) {
      group_stretch_sides(dom, root);
    });
    EXPECT_EQ(got, norm_test::canon(row.expected ? row.expected : row.input)) << row.name;
  }
}

}  // namespace
