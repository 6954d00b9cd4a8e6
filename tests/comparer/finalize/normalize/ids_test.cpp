/*
 * Checks the renumbering of revision marks, the swap that puts an insertion ahead of the deletion
 * it replaces, and the test whether the field marks under a node are balanced. The first two edit
 * a tree in place and are driven by tables of input and expected XML. The swap has to respect
 * fields as well: a field that begins in the deletion and ends in the insertion keeps the pair in
 * its old order.
 */
#include "comparer/finalize/normalize/ids.h"

#include <gtest/gtest.h>

#include "comparer/finalize/norm_support.h"
#include "namespaces.h"

namespace {

using namespace comparer::finalize;
using norm_test::Case;

// Numbers run from 1 in document order and step over ids that comments use: with 2 and 3 taken,
// three marks get 1, 4 and 5. A comment id that is no number, is negative, or is 4294967296, one
// past the 32-bit unsigned range, reserves nothing. Range starts and ends are paired by the text
// of their old id, so 8 and 8 share a new number while 05 and 5 get two.
const Case RENUMBER_CASES[] = {
    {"document order", R"(<w:ins w:id="7"/><w:del w:id="7"/><w:ins w:id="3"/>)",
     R"(<w:ins w:id="1"/><w:del w:id="2"/><w:ins w:id="3"/>)"},
    {"comment ids skipped",
     R"(<w:commentRangeStart w:id="2"/><w:commentReference w:id="3"/><w:ins w:id="9"/><w:del w:id="9"/><w:ins w:id="9"/>)",
     R"(<w:commentRangeStart w:id="2"/><w:commentReference w:id="3"/><w:ins w:id="1"/><w:del w:id="4"/><w:ins w:id="5"/>)"},
    {"unusable comment ids reserve nothing",
     R"(<w:commentRangeStart w:id="x"/><w:commentRangeEnd w:id="-1"/><w:commentReference w:id="4294967296"/><w:ins w:id="5"/>)",
     R"(<w:commentRangeStart w:id="x"/><w:commentRangeEnd w:id="-1"/><w:commentReference w:id="4294967296"/><w:ins w:id="1"/>)"},
    {"range start and end share",
     R"(<w:moveFromRangeStart w:id="8"/><w:moveFrom w:id="9"/><w:moveFromRangeEnd w:id="8"/>)",
     R"(<w:moveFromRangeStart w:id="1"/><w:moveFrom w:id="2"/><w:moveFromRangeEnd w:id="1"/>)"},
    {"end without start then end again",
     R"(<w:moveToRangeEnd w:id="4"/><w:ins w:id="1"/><w:moveToRangeEnd w:id="4"/>)",
     R"(<w:moveToRangeEnd w:id="1"/><w:ins w:id="2"/><w:moveToRangeEnd w:id="1"/>)"},
    {"old ids match as text",
     R"(<w:moveFromRangeStart w:id="05"/><w:moveFromRangeEnd w:id="5"/>)",
     R"(<w:moveFromRangeStart w:id="1"/><w:moveFromRangeEnd w:id="2"/>)"},
    {"mark without id consumes nothing",
     R"(<w:ins/><w:rPrChange w:id="0"/><w:pPrChange w:author="a" w:id="0" w:date="d"/>)",
     R"(<w:ins/><w:rPrChange w:id="1"/><w:pPrChange w:author="a" w:id="2" w:date="d"/>)"},
    {"other elements untouched", R"(<w:bookmarkStart w:id="9"/><w:ins w:id="9"/>)",
     R"(<w:bookmarkStart w:id="9"/><w:ins w:id="1"/>)"},
};

TEST(FinalizeIds, RenumbersRevisionMarks) {
  for (const auto& c : RENUMBER_CASES) {
    EXPECT_EQ(norm_test::after(c.input, fix_up_revision_ids), norm_test::canon(c.expected)) << c.name;
  }
}

TEST(FinalizeIds, RootItselfNotRenumbered) {
  // Uses load_full because the mark itself has to be the root here; load puts its text under a
  // root of its own.
  auto d = norm_test::load_full(
      R"(<w:ins xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" w:id="7"><w:del w:id="7"/></w:ins>)");
  fix_up_revision_ids(d.dom, d.root);
  // Comparing with a filled optional also fails if the attribute has vanished.
  EXPECT_EQ(d.dom.attribute(d.root, namespaces::W::id()), std::optional<std::string_view>("7"));
}

// DEL and INS share author A and date D, so neighbours made with them qualify for a swap; rows
// that need a mismatch spell out the insertion.
#define DEL(x) "<w:del w:author=\"A\" w:date=\"D\"><w:r><w:t>" x "</w:t></w:r></w:del>"
#define INS(x) "<w:ins w:author=\"A\" w:date=\"D\"><w:r><w:t>" x "</w:t></w:r></w:ins>"

// A swap needs a deletion directly followed by an insertion of the same author and date; even a
// blank between them prevents it. The scan goes on behind a swapped pair, so deletion 1 with
// insertions 2 and 3 gives 2, 1, 3 and not 2, 3, 1. A hyperlink holding nothing but deletions
// moves as one deletion.
const Case REORDER_CASES[] = {
    {"swap", "<w:p>" DEL("a") INS("b") "</w:p>", "<w:p>" INS("b") DEL("a") "</w:p>"},
    {"text between", "<w:p>" DEL("a") " " INS("b") "</w:p>", "<w:p>" DEL("a") " " INS("b") "</w:p>"},
    {"other author", "<w:p>" DEL("a") "<w:ins w:author=\"B\" w:date=\"D\"/></w:p>",
     "<w:p>" DEL("a") "<w:ins w:author=\"B\" w:date=\"D\"/></w:p>"},
    {"other date", "<w:p>" DEL("a") "<w:ins w:author=\"A\" w:date=\"E\"/></w:p>",
     "<w:p>" DEL("a") "<w:ins w:author=\"A\" w:date=\"E\"/></w:p>"},
    {"scan continues after pair", "<w:p>" DEL("1") INS("2") INS("3") "</w:p>",
     "<w:p>" INS("2") DEL("1") INS("3") "</w:p>"},
    {"two pairs", "<w:p>" DEL("1") INS("2") DEL("3") INS("4") "</w:p>",
     "<w:p>" INS("2") DEL("1") INS("4") DEL("3") "</w:p>"},
    {"split field not swapped",
     "<w:p><w:del w:author=\"A\" w:date=\"D\"><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r></w:del>"
     "<w:ins w:author=\"A\" w:date=\"D\"><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:ins></w:p>",
     "<w:p><w:del w:author=\"A\" w:date=\"D\"><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r></w:del>"
     "<w:ins w:author=\"A\" w:date=\"D\"><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:ins></w:p>"},
    {"hyperlink of deletions counts as deletion",
     "<w:p><w:hyperlink w:anchor=\"x\">" DEL("a") DEL("b") "</w:hyperlink>" INS("c") "</w:p>",
     "<w:p>" INS("c") "<w:hyperlink w:anchor=\"x\">" DEL("a") DEL("b") "</w:hyperlink></w:p>"},
    {"mixed hyperlink counts as neither (its own children still swap)",
     "<w:p>" DEL("c") "<w:hyperlink>" DEL("a") INS("b") "</w:hyperlink></w:p>",
     "<w:p>" DEL("c") "<w:hyperlink>" INS("b") DEL("a") "</w:hyperlink></w:p>"},
    {"nested containers", "<w:body><w:tbl><w:tr><w:tc><w:p>" DEL("a") INS("b") "</w:p></w:tc></w:tr></w:tbl></w:body>",
     "<w:body><w:tbl><w:tr><w:tc><w:p>" INS("b") DEL("a") "</w:p></w:tc></w:tr></w:tbl></w:body>"},
};

TEST(FinalizeIds, ReordersInsertionBeforeDeletion) {
  for (const auto& c : REORDER_CASES) {
    EXPECT_EQ(norm_test::after(c.input, reorder_replacements_ins_before_del), norm_test::canon(c.expected)) << c.name;
  }
}

TEST(FinalizeIds, FieldsComplete) {
  const auto fld = namespaces::W::fld_char();
  auto d = norm_test::load(
      R"(<w:r><w:fldChar w:fldCharType="end"/><w:fldChar w:fldCharType="begin"/></w:r>)"
      R"(<w:r><w:fldChar w:fldCharType="begin"/><w:fldChar w:fldCharType="separate"/><w:fldChar w:fldCharType="end"/></w:r><w:r/>)");
  const auto runs = d.dom.elements(d.root);
  // One end and one begin would balance by count alone, but the end comes first, so order matters.
  EXPECT_FALSE(fields_complete(d.dom, runs[0], fld));
  EXPECT_TRUE(fields_complete(d.dom, runs[1], fld));
  // A run without field marks counts as complete.
  EXPECT_TRUE(fields_complete(d.dom, runs[2], fld));
}

}  // namespace
