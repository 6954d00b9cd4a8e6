/*
 * Pins the order in which property elements must hold their children, by running small fragments
 * through the ordering passes and comparing the serialized result. The case table drives the
 * general pass, while separate tests cover the pass for whole parts, insertion into table
 * properties by rank, and the rank tables themselves. The rank tables are what ties these
 * together: sorting and insertion both place a child by its rank, so a changed rank can show up in
 * several tests at once.
 */
#include "comparer/finalize/normalize/schema_order.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "comparer/finalize/norm_support.h"
#include "namespaces.h"

namespace {

using namespace comparer::finalize;
using norm_test::Case;

// Children sort by rank, and equal ranks keep their document order, as the two w:rStyle elements
// show. A child without a listed rank falls behind the listed ones but ahead of w:rPrChange,
// whereas in w:pPr it falls behind w:pPrChange too. Names count together with their namespace, so
// w14:glow is unlisted. The pass also drops text directly inside the elements it orders, even the
// "x" between paragraph children, but not the content of w:t. The children of w:sectPr and w:trPr
// stay as they stand.
const Case ORDER_CASES[] = {
    {"pPr children", "<w:pPr><w:jc/><w:spacing/><w:pStyle/></w:pPr>", "<w:pPr><w:pStyle/><w:spacing/><w:jc/></w:pPr>"},
    {"unlisted before rPrChange", "<w:rPr><w:rPrChange/><w:b/><w:foo/><w:rStyle/></w:rPr>",
     "<w:rPr><w:rStyle/><w:b/><w:foo/><w:rPrChange/></w:rPr>"},
    {"pPrChange before unlisted", "<w:pPr><w:foo/><w:pPrChange/></w:pPr>", "<w:pPr><w:pPrChange/><w:foo/></w:pPr>"},
    {"mark revisions first", "<w:rPr><w:rStyle/><w:ins/><w:moveTo/><w:moveFrom/></w:rPr>",
     "<w:rPr><w:moveFrom/><w:moveTo/><w:ins/><w:rStyle/></w:rPr>"},
    {"equal ranks keep order", "<w:rPr><w:b/><w:rStyle w:val=\"1\"/><w:rStyle w:val=\"2\"/></w:rPr>",
     "<w:rPr><w:rStyle w:val=\"1\"/><w:rStyle w:val=\"2\"/><w:b/></w:rPr>"},
    {"other namespace ranks unlisted", "<w:rPr><w:rPrChange/><w14:glow/><w:oMath/></w:rPr>",
     "<w:rPr><w:oMath/><w14:glow/><w:rPrChange/></w:rPr>"},
    {"whitespace removed when in order", "<w:p> <w:pPr> <w:jc/> </w:pPr> <w:r> <w:rPr/> <w:t>x</w:t> </w:r></w:p>",
     "<w:p><w:pPr><w:jc/></w:pPr><w:r><w:rPr/><w:t>x</w:t></w:r></w:p>"},
    {"pPr moved first", "<w:p><w:r/><w:pPr><w:jc/></w:pPr><w:pPr/></w:p>",
     "<w:p><w:pPr><w:jc/></w:pPr><w:pPr/><w:r/></w:p>"},
    {"rPr moved first", "<w:r><w:t>x</w:t><w:rPr><w:b/></w:rPr></w:r>", "<w:r><w:rPr><w:b/></w:rPr><w:t>x</w:t></w:r>"},
    {"lone rPr moved from the middle", "<w:r><w:t>x</w:t><w:tab/><w:rPr><w:b/></w:rPr><w:br/></w:r>",
     "<w:r><w:rPr><w:b/></w:rPr><w:t>x</w:t><w:tab/><w:br/></w:r>"},
    {"lone pPr moved from behind text", "<w:p><w:r/> <w:bookmarkStart/>x<w:pPr><w:jc/></w:pPr></w:p>",
     "<w:p><w:pPr><w:jc/></w:pPr><w:r/><w:bookmarkStart/></w:p>"},
    {"rPr apart gathered first", "<w:r><w:t>x</w:t><w:rPr><w:b/></w:rPr><w:t>y</w:t><w:rPr/></w:r>",
     "<w:r><w:rPr><w:b/></w:rPr><w:rPr/><w:t>x</w:t><w:t>y</w:t></w:r>"},
    {"table, cell and border tables",
     "<w:tblPr><w:tblLook/><w:tblW/><w:tblStyle/></w:tblPr><w:tcPr><w:vAlign/><w:tcW/></w:tcPr>"
     "<w:pBdr><w:bottom/><w:top/></w:pBdr><w:numPr><w:numId/><w:ilvl/></w:numPr>"
     "<w:tcBorders><w:end/><w:start/></w:tcBorders><w:tblBorders><w:start/><w:left/></w:tblBorders>",
     "<w:tblPr><w:tblStyle/><w:tblW/><w:tblLook/></w:tblPr><w:tcPr><w:tcW/><w:vAlign/></w:tcPr>"
     "<w:pBdr><w:top/><w:bottom/></w:pBdr><w:numPr><w:ilvl/><w:numId/></w:numPr>"
     "<w:tcBorders><w:start/><w:end/></w:tcBorders><w:tblBorders><w:left/><w:start/></w:tblBorders>"},
    {"section and row properties untouched", "<w:sectPr><w:pgMar/><w:pgSz/></w:sectPr><w:trPr><w:jc/><w:cantSplit/></w:trPr>",
     "<w:sectPr><w:pgMar/><w:pgSz/></w:sectPr><w:trPr><w:jc/><w:cantSplit/></w:trPr>"},
};

TEST(FinalizeSchemaOrder, OrdersPropertyChildren) {
  for (const auto& c : ORDER_CASES) {
    EXPECT_EQ(norm_test::after(c.input, wml_order_elements_per_standard), norm_test::canon(c.expected)) << c.name;
  }
}

// The old properties inside a w:pPrChange may not hold a section, run properties or a further
// change, so those three go and w:jc stays. The w:rPr of the live w:pPr is untouched, which shows
// that the removal depends on where the element sits and not on its name.
TEST(FinalizeSchemaOrder, PartOrderCleansOldParagraphProperties) {
  EXPECT_EQ(norm_test::after("<w:p><w:pPr><w:rPr/><w:pPrChange><w:pPr><w:sectPr/><w:jc/><w:rPr/><w:pPrChange/>"
                             "</w:pPr></w:pPrChange></w:pPr></w:p>",
                             enforce_part_schema_order),
            norm_test::canon("<w:p><w:pPr><w:rPr/><w:pPrChange><w:pPr><w:jc/></w:pPr></w:pPrChange></w:pPr></w:p>"));
}

// The new child goes in front of the first child that ranks higher. With rank 100 it passes
// w:tblStyle and w:tblW and stops at w:tblLook. In the second row the unlisted w:foo already ranks
// higher, so the search ends there and the w:tblW behind it is not considered. When nothing ranks
// higher, or there are no children, the new child is appended.
TEST(FinalizeSchemaOrder, InsertsIntoTablePropertiesByRank) {
  struct Row {
    const char* input;
    std::int32_t rank;
    const char* expected;
  };
  const Row rows[] = {
      {"<w:tblPr><w:tblStyle/><w:tblW/><w:tblLook/></w:tblPr>", 100,
       "<w:tblPr><w:tblStyle/><w:tblW/><w:new/><w:tblLook/></w:tblPr>"},
      {"<w:tblPr><w:tblStyle/><w:foo/><w:tblW/></w:tblPr>", 100, "<w:tblPr><w:tblStyle/><w:new/><w:foo/><w:tblW/></w:tblPr>"},
      {"<w:tblPr><w:tblLook/></w:tblPr>", 150, "<w:tblPr><w:tblLook/><w:new/></w:tblPr>"},
      {"<w:tblPr/>", 150, "<w:tblPr><w:new/></w:tblPr>"},
  };
  for (const auto& row : rows) {
    auto d = norm_test::load(row.input);
    // The loaded fragment hangs below a wrapping root, so the table properties are that root's
    // first element.
    const auto tbl_pr = d.dom.elements(d.root).front();
    insert_tblpr_child_in_order(d.dom, tbl_pr, d.dom.new_element(namespaces::W::name("new")), row.rank);
    EXPECT_EQ(norm_test::text(d), norm_test::canon(row.expected)) << row.input;
  }
}

// The two ends explain the differing treatment of unlisted children in the cases above: their rank
// lies beyond the paragraph table but below the 1000 of w:rPrChange. Moving either end across that
// rank would change where unknown elements land.
TEST(FinalizeSchemaOrder, TablesPinned) {
  EXPECT_EQ(PPR_CHILD_ORDER.front().local, "pStyle");
  EXPECT_EQ(PPR_CHILD_ORDER.back().rank, 370);
  EXPECT_EQ(RPR_CHILD_ORDER.back().local, "rPrChange");
  EXPECT_EQ(RPR_CHILD_ORDER.back().rank, 1000);
  // Wrapping the tables in spans gives the braced list one element type, which the loop needs to
  // deduce it.
  for (const auto table : {std::span<const ChildRank>(PPR_CHILD_ORDER), std::span<const ChildRank>(RPR_CHILD_ORDER),
                           std::span<const ChildRank>(TBLPR_CHILD_ORDER), std::span<const ChildRank>(TCPR_CHILD_ORDER),
                           std::span<const ChildRank>(PBDR_CHILD_ORDER), std::span<const ChildRank>(NUMPR_CHILD_ORDER),
                           std::span<const ChildRank>(TCBORDERS_CHILD_ORDER),
                           std::span<const ChildRank>(TBLBORDERS_CHILD_ORDER)}) {
    // The strict comparison lets neighbours share a rank but fails on any step down.
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                               [](const ChildRank& a, const ChildRank& b) { return a.rank < b.rank; }));
  }
}

}  // namespace
