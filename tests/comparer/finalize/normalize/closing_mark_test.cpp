/*
 * Checks how a closing paragraph mark takes over the formatting and properties of the revised
 * document while the original ones are kept as a tracked change. The tests cover the run
 * formatting of the mark, the comparison that decides whether two sets of properties differ, and
 * an early and a final form for paragraph properties. Inputs are loaded as siblings under one
 * root, the target first and its sources after it. New changes take their ids from a counter
 * passed by reference, and tracking can be switched off through the settings.
 */
#include "comparer/finalize/normalize/closing_mark.h"

#include <gtest/gtest.h>

#include "comparer/finalize/norm_support.h"
#include "namespaces.h"

namespace {

using namespace comparer::finalize;
using namespaces::W;

// Author and date are fixed so that expected changes can be written out in full; only tracking
// varies between cases.
comparer::DuzAzizazuvSettings settings_with(bool track) {
  comparer::DuzAzizazuvSettings s;
  s.author = "me";
  s.date = "today";
  s.track_format_changes = track;
  return s;
}

// Runs the mark pass on the first two w:pPr children of the root.
std::string mark_after(const char* input, bool track, std::uint32_t& next) {
  auto d = norm_test::load(input);
  const auto pprs = d.dom.elements(d.root);
  // The first w:pPr is the one rewritten. The second supplies the revised formatting and must come
  // out unchanged, which the comparison of the whole root also checks.
  closing_mark_takes_revised_mark_formatting(d.dom, pprs[0], pprs[1], settings_with(track), next);
  return norm_test::text(d);
}

TEST(FinalizeClosingMark, MarkFormattingTakesRevised) {
  struct Row {
    const char* name;
    bool track;
    const char* input;
    const char* expected;
  };
  // With bold before and italic after, the mark ends up italic and a w:rPrChange holds the bold.
  // With tracking off, or a change already recorded, nothing is touched. Revision markers are not
  // formatting: the target's w:ins moves into the old properties and the source's w:del is not
  // copied. A new w:rPr has to stand before w:sectPr and w:pPrChange, and two empty sides create
  // none.
  const Row rows[] = {
      {"bold removed", true, "<w:pPr><w:rPr><w:b/></w:rPr></w:pPr><w:pPr><w:rPr><w:i/></w:rPr></w:pPr>",
       "<w:pPr><w:rPr><w:i/><w:rPrChange w:id=\"5\" w:author=\"me\" w:date=\"today\"><w:rPr><w:b/></w:rPr></w:rPrChange>"
       "</w:rPr></w:pPr><w:pPr><w:rPr><w:i/></w:rPr></w:pPr>"},
      {"tracking off", false, "<w:pPr><w:rPr><w:b/></w:rPr></w:pPr><w:pPr/>", "<w:pPr><w:rPr><w:b/></w:rPr></w:pPr><w:pPr/>"},
      {"change already recorded", true, "<w:pPr><w:rPr><w:b/><w:rPrChange/></w:rPr></w:pPr><w:pPr/>",
       "<w:pPr><w:rPr><w:b/><w:rPrChange/></w:rPr></w:pPr><w:pPr/>"},
      {"inserted mark survives only as old properties", true,
       "<w:pPr><w:rPr><w:ins w:id=\"1\"/><w:b/></w:rPr></w:pPr><w:pPr><w:rPr><w:del/><w:i/></w:rPr></w:pPr>",
       "<w:pPr><w:rPr><w:i/><w:rPrChange w:id=\"5\" w:author=\"me\" w:date=\"today\"><w:rPr><w:ins w:id=\"1\"/><w:b/></w:rPr>"
       "</w:rPrChange></w:rPr></w:pPr><w:pPr><w:rPr><w:del/><w:i/></w:rPr></w:pPr>"},
      {"placed before sectPr", true, "<w:pPr><w:jc/><w:sectPr/></w:pPr><w:pPr><w:rPr><w:b/></w:rPr></w:pPr>",
       "<w:pPr><w:jc/><w:rPr><w:b/><w:rPrChange w:id=\"5\" w:author=\"me\" w:date=\"today\"><w:rPr/></w:rPrChange></w:rPr>"
       "<w:sectPr/></w:pPr><w:pPr><w:rPr><w:b/></w:rPr></w:pPr>"},
      {"placed before pPrChange", true, "<w:pPr><w:pPrChange/></w:pPr><w:pPr><w:rPr><w:b/></w:rPr></w:pPr>",
       "<w:pPr><w:rPr><w:b/><w:rPrChange w:id=\"5\" w:author=\"me\" w:date=\"today\"><w:rPr/></w:rPrChange></w:rPr>"
       "<w:pPrChange/></w:pPr><w:pPr><w:rPr><w:b/></w:rPr></w:pPr>"},
      {"both absent", true, "<w:pPr/><w:pPr/>", "<w:pPr/><w:pPr/>"},
  };
  for (const auto& row : rows) {
    // The counter restarts for each row, so every newly recorded change in the table carries id 5.
    std::uint32_t next = 5;
    EXPECT_EQ(mark_after(row.input, row.track, next), norm_test::canon(row.expected)) << row.name;
  }
}

TEST(FinalizeClosingMark, SignaturesIgnoreNoise) {
  // The first two differ only in a revision id, an annotation attribute, a namespace declaration
  // and white space, and must compare equal. The third differs in a nested child, which has to
  // count.
  auto d = norm_test::load(
      "<w:rPr><w:rFonts w:ascii=\"A\" w:rsidR=\"1\" pt:Unid=\"9\" xmlns:x=\"urn:x\"> <w:x/></w:rFonts></w:rPr>"
      "<w:rPr><w:rFonts w:ascii=\"A\"><w:x/></w:rFonts></w:rPr>"
      "<w:rPr><w:rFonts w:ascii=\"A\"><w:y/></w:rFonts></w:rPr>");
  const auto r = d.dom.elements(d.root);
  EXPECT_EQ(nested_property_signatures(d.dom, r[0]), nested_property_signatures(d.dom, r[1]));
  EXPECT_NE(nested_property_signatures(d.dom, r[1]), nested_property_signatures(d.dom, r[2]));
  EXPECT_FALSE(paragraph_mark_properties_equal(d.dom, r[1], r[2]));
  // Two absent marks are equal, and an absent one has no signatures, so callers need not test for
  // missing properties first.
  EXPECT_TRUE(paragraph_mark_properties_equal(d.dom, std::nullopt, std::nullopt));
  EXPECT_TRUE(nested_property_signatures(d.dom, std::nullopt).empty());
}

TEST(FinalizeClosingMark, SmallOperations) {
  // The w:rPr comes first so that the lookup must go by name, and the second w:pPr is empty so
  // that the size check below tells which one was taken.
  auto d = norm_test::load("<w:pPrChange><w:rPr/><w:pPr><w:jc/></w:pPr><w:pPr/></w:pPrChange>");
  const auto change = d.dom.elements(d.root).front();
  const auto old = change_old_properties(d.dom, change);
  ASSERT_TRUE(old);
  EXPECT_EQ(d.dom.elements(*old).size(), 1u);
  // The result follows the order of this list, not of the document, with the first match for each
  // name: w:pPr comes before w:rPr, w:sectPr is skipped, and the second w:pPr is not returned,
  // which makes two.
  const std::array<xmllinq::XName, 3> names = {W::sect_pr(), W::p_pr(), W::r_pr()};
  const auto found = children_named(d.dom, change, names);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], *old);
}

// Paragraph content with both an insertion and a deletion, which the early form needs before it
// acts.
#define MIXED "<w:ins><w:r><w:t>a</w:t></w:r></w:ins><w:del><w:r><w:delText>b</w:delText></w:r></w:del>"

// The early form with the original's closing properties a and the
// modified's b given as snippets.
std::string early_after(const char* body, const char* a, const char* b, bool track) {
  auto d = norm_test::load(std::string(body) + a + b);
  // Element 0 is the body, 1 the original's properties and 2 the modified's.
  const auto els = d.dom.elements(d.root);
  std::uint32_t next = 3;
  closing_mark_takes_revised_properties_early(d.dom, d.root, els[1], els[2], settings_with(track), next);
  // The two sources served only as input and go before serializing, so the expected text holds
  // just the body.
  d.dom.remove(els[1]);
  d.dom.remove(els[2]);
  return norm_test::text(d);
}

TEST(FinalizeClosingMark, EarlyFormRecordsOriginalProperties) {
  const char* a = "<w:pPr><w:jc w:val=\"center\"/></w:pPr>";
  const char* b = "<w:pPr/>";
  // The centring is in the original only, so it leaves the live properties and is recorded in
  // w:pPrChange with id 3. The w:rPr with the deleted mark is not part of the recorded properties;
  // it stays live, ahead of the change.
  EXPECT_EQ(early_after("<w:body><w:p><w:pPr><w:jc w:val=\"center\"/><w:rPr><w:del/></w:rPr></w:pPr>" MIXED "</w:p></w:body>",
                        a, b, true),
            norm_test::canon("<w:body><w:p><w:pPr><w:rPr><w:del/></w:rPr><w:pPrChange w:author=\"me\" w:id=\"3\" "
                             "w:date=\"today\"><w:pPr><w:jc w:val=\"center\"/></w:pPr></w:pPrChange></w:pPr>" MIXED
                             "</w:p></w:body>"));
  // Without a deletion in the content, or with the mark not deleted, nothing changes.
  const char* plain = "<w:body><w:p><w:pPr><w:jc w:val=\"center\"/><w:rPr><w:del/></w:rPr></w:pPr><w:ins/></w:p></w:body>";
  EXPECT_EQ(early_after(plain, a, b, true), norm_test::canon(plain));
  const char* undeleted = "<w:body><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>" MIXED "</w:p></w:body>";
  EXPECT_EQ(early_after(undeleted, a, b, true), norm_test::canon(undeleted));
}

TEST(FinalizeClosingMark, FinalFormInstallsRevisedProperties) {
  // The target is rewritten from the revised properties, while a, the original's, is what a
  // recorded change holds.
  struct Row {
    const char* name;
    const char* target;
    const char* a;
    const char* revised;
    bool track;
    const char* expected;
  };
  // A change is recorded when original and revised differ, not when the target does: with equal
  // sides the target's indent is replaced by the centring without a change, and its w:rPr stays.
  // An added section is recorded even though the target already has it. Measures are converted on
  // the way in, so 12pt becomes 240. With tracking off no change is written, and an existing
  // w:pPrChange is kept without a second one.
  const Row rows[] = {
      {"all equal", "<w:pPr><w:jc w:val=\"center\"/></w:pPr>", "<w:pPr><w:jc w:val=\"center\"/></w:pPr>",
       "<w:pPr><w:jc w:val=\"center\"/></w:pPr>", true, "<w:pPr><w:jc w:val=\"center\"/></w:pPr>"},
      {"target differs, sides equal", "<w:pPr><w:rPr><w:b/></w:rPr><w:ind w:left=\"5\"/></w:pPr>",
       "<w:pPr><w:jc w:val=\"center\"/></w:pPr>", "<w:pPr><w:jc w:val=\"center\"/></w:pPr>", true,
       "<w:pPr><w:jc w:val=\"center\"/><w:rPr><w:b/></w:rPr></w:pPr>"},
      {"original recorded, measures in twips", "<w:pPr/>", "<w:pPr><w:jc w:val=\"center\"/></w:pPr>",
       "<w:pPr><w:ind w:left=\"12pt\"/></w:pPr>", true,
       "<w:pPr><w:ind w:left=\"240\"/><w:pPrChange w:id=\"3\" w:author=\"me\" w:date=\"today\"><w:pPr>"
       "<w:jc w:val=\"center\"/></w:pPr></w:pPrChange></w:pPr>"},
      {"section added", "<w:pPr><w:sectPr><w:pgSz w:w=\"1\"/></w:sectPr></w:pPr>", "<w:pPr/>",
       "<w:pPr><w:sectPr><w:pgSz w:w=\"1\"/></w:sectPr></w:pPr>", true,
       "<w:pPr><w:sectPr><w:pgSz w:w=\"1\"/></w:sectPr><w:pPrChange w:id=\"3\" w:author=\"me\" w:date=\"today\"><w:pPr/>"
       "</w:pPrChange></w:pPr>"},
      {"section added, tracking off", "<w:pPr><w:sectPr><w:pgSz w:w=\"1\"/></w:sectPr></w:pPr>", "<w:pPr/>",
       "<w:pPr><w:sectPr><w:pgSz w:w=\"1\"/></w:sectPr></w:pPr>", false,
       "<w:pPr><w:sectPr><w:pgSz w:w=\"1\"/></w:sectPr></w:pPr>"},
      {"already recorded", "<w:pPr><w:ind w:left=\"1\"/><w:pPrChange><w:pPr><w:jc w:val=\"center\"/></w:pPr></w:pPrChange></w:pPr>",
       "<w:pPr><w:jc w:val=\"center\"/></w:pPr>", "<w:pPr><w:ind w:left=\"1\"/></w:pPr>", true,
       "<w:pPr><w:ind w:left=\"1\"/><w:pPrChange><w:pPr><w:jc w:val=\"center\"/></w:pPr></w:pPrChange></w:pPr>"},
  };
  for (const auto& row : rows) {
    auto d = norm_test::load(std::string(row.target) + row.a + row.revised);
    // The elements are target, original and revised, in the order the three snippets were joined.
    const auto els = d.dom.elements(d.root);
    std::uint32_t next = 3;
    closing_mark_takes_revised_properties(d.dom, els[0], els[1], els[2], settings_with(row.track), next);
    d.dom.remove(els[1]);
    d.dom.remove(els[2]);
    EXPECT_EQ(norm_test::text(d), norm_test::canon(row.expected)) << row.name;
  }
}

}  // namespace
