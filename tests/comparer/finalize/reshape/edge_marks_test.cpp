/*
 * Feeds short paragraph and table snippets to settle_inserted_edge_marks and compares the
 * canonical result with the expected markup. One group puts a wholly inserted paragraph before a
 * table or a container end, where the inserted revision passes to the mark before it. Another lets
 * inserted paragraphs step past a wholly deleted table. Rows with a null expectation pin the
 * inputs that must come back unchanged.
 */
#include "comparer/finalize/reshape/edge_marks.h"

#include <gtest/gtest.h>

#include "comparer/finalize/norm_support.h"

namespace {

using comparer::finalize::settle_inserted_edge_marks;

// Paragraph snippets: a list paragraph with the given mark revision and
// content.
#define NUM "<w:pStyle w:val=\"ListNumber\"/>"
// Writes w:rPr even for an empty mark. Expected paragraphs that lose their mark revision are
// therefore spelled out by hand, without w:rPr.
#define P(ppr_extra, mark, content) "<w:p><w:pPr>" ppr_extra "<w:rPr>" mark "</w:rPr></w:pPr>" content "</w:p>"
#define INS "<w:ins w:id=\"1\" w:author=\"a\"/>"
#define DEL "<w:del w:id=\"2\" w:author=\"a\"/>"
#define RUN(t) "<w:r><w:t>" t "</w:t></w:r>"
#define IRUN(t) "<w:ins w:id=\"3\" w:author=\"a\">" RUN(t) "</w:ins>"
#define DRUN(t) "<w:del w:id=\"4\" w:author=\"a\"><w:r><w:delText>" t "</w:delText></w:r></w:del>"
#define TBL "<w:tbl><w:tr><w:tc><w:p>" RUN("cell") "</w:p></w:tc></w:tr></w:tbl>"
// The row is deleted through its own w:trPr and the cell text through its run. The table counts as
// deleted when all its rows are like this; one live row beside it is enough to keep the inserted
// paragraphs in place.
#define DEL_ROW "<w:tr><w:trPr><w:del w:id=\"6\" w:author=\"a\"/></w:trPr><w:tc><w:p>" DRUN("cell") "</w:p></w:tc></w:tr>"
#define DEL_TBL "<w:tbl>" DEL_ROW DEL_ROW "</w:tbl>"

TEST(FinalizeEdgeMarks, InsertedMarkBeforeTableOrContainerEnd) {
  struct Row {
    const char* name;
    // Makes the container's end count as an edge, as a table does. The same two paragraphs "a" and
    // "b" change with true and stay as they are with false.
    bool at_end;
    const char* input;
    const char* expected;  // nullptr: unchanged
  };
  // In the first row the revision moves from "Third" to "Second". Rejecting an inserted mark joins
  // its paragraph to the next one, and a table cannot be joined to. With the revision on "Second",
  // rejecting drops the text "Third" and leaves one paragraph, "Second", before the table.
  const Row rows[] = {
      {"unchanged mark takes the inserted one", false,
       P(NUM, "", RUN("Second")) P(NUM, INS, IRUN("Third")) TBL,
       "<w:p><w:pPr>" NUM "<w:rPr>" INS "</w:rPr></w:pPr>" RUN("Second") "</w:p><w:p><w:pPr>" NUM "</w:pPr>"
       IRUN("Third") "</w:p>" TBL},
      {"a mark without properties gets them", false,
       "<w:p>" RUN("Second") "</w:p><w:p><w:pPr><w:rPr>" INS "</w:rPr></w:pPr>" IRUN("Third") "</w:p>" TBL,
       "<w:p><w:pPr><w:rPr>" INS "</w:rPr></w:pPr>" RUN("Second") "</w:p><w:p><w:pPr/>" IRUN("Third") "</w:p>" TBL},
      {"deleted mark: its content leads the next paragraph", false,
       P(NUM, DEL, RUN("Second item")) P(NUM, INS, IRUN(" changed")) P(NUM, INS, IRUN("Third")) TBL,
       P(NUM, INS, RUN("Second item") IRUN(" changed")) "<w:p><w:pPr>" NUM "</w:pPr>" IRUN("Third") "</w:p>" TBL},
      {"deleted mark right before the last paragraph", false,
       P(NUM, DEL, RUN("a") DRUN("b")) P(NUM, INS, IRUN("c")) TBL,
       "<w:p><w:pPr>" NUM "</w:pPr>" RUN("a") DRUN("b") IRUN("c") "</w:p>" TBL},
      {"container end counts when asked", true, P("", "", RUN("a")) P("", INS, IRUN("b")),
       P("", INS, RUN("a")) "<w:p><w:pPr/>" IRUN("b") "</w:p>"},
      {"the story's end is left to the closing mark", false, P("", "", RUN("a")) P("", INS, IRUN("b")), nullptr},
      {"not before a table", false, P("", "", RUN("a")) P("", INS, IRUN("b")) P("", "", RUN("c")) TBL, nullptr},
      {"paragraph properties differ", false, P("", "", RUN("a")) P(NUM, INS, IRUN("b")) TBL, nullptr},
      {"last paragraph not all inserted", false, P("", "", RUN("a")) P("", INS, RUN("b")) TBL, nullptr},
      {"deleted text between", false, P("", "", RUN("a")) P("", INS, DRUN("x")) P("", INS, IRUN("b")) TBL, nullptr},
      {"moved mark", false, P("", "<w:moveFrom w:id=\"5\"/>", RUN("a")) P("", INS, IRUN("b")) TBL, nullptr},
      {"section break", false, P("<w:sectPr/>", "", RUN("a")) P("", INS, IRUN("b")) TBL, nullptr},
      {"only inserted paragraphs", false, P("", INS, IRUN("a")) P("", INS, IRUN("b")) TBL, nullptr},
      {"inserted paragraphs move past a deleted table", false,
       P("", INS, IRUN("a")) P("", INS, IRUN("b")) DEL_TBL P("", "", ""),
       DEL_TBL P("", INS, IRUN("a")) P("", INS, IRUN("b")) P("", "", "")},
      {"properties differ from the paragraph before", false,
       P(NUM, "", RUN("h")) P("", INS, IRUN("a")) DEL_TBL P("", "", ""),
       P(NUM, "", RUN("h")) DEL_TBL P("", INS, IRUN("a")) P("", "", "")},
      {"a table left in part stays after them", false,
       P("", INS, IRUN("a")) "<w:tbl>" DEL_ROW "<w:tr><w:tc><w:p>" RUN("kept") "</w:p></w:tc></w:tr></w:tbl>" P("", "", ""),
       nullptr},
      {"no paragraph after the deleted table", false, P("", INS, IRUN("a")) DEL_TBL TBL, nullptr},
      {"a section break does not move", false, P("<w:sectPr/>", INS, IRUN("a")) DEL_TBL P("", "", ""), nullptr},
  };
  for (const auto& row : rows) {
    const auto got = norm_test::after(row.input, [&](xmllinq::Dom& dom, xmllinq::NodeId root) {
      settle_inserted_edge_marks(dom, root, row.at_end);
    });
    // Both sides are in canonical form, so an unchanged row is compared with its own input and
    // differences in spelling alone do not fail it.
    EXPECT_EQ(got, norm_test::canon(row.expected ? row.expected : row.input)) << row.name;
  }
}

}  // namespace
