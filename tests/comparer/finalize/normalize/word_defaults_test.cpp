/*
 * Exercises two passes that take redundant markup out of a WordprocessingML tree, one for
 * paragraph properties that say nothing and one for values that merely state a default, together
 * with two predicates on the same subjects. The pass tests run from tables: a row's input goes
 * through norm_test::after with the pass, and the result is compared with the canonical form of
 * the expected text, the row's name being printed on a mismatch. The second pass also takes a
 * default line value and a list of table styles, and two tests vary these to show when a removal
 * is held back.
 */
#include "comparer/finalize/normalize/word_defaults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/finalize/norm_support.h"

namespace {

using namespace comparer::finalize;
using norm_test::Case;

// An empty recorded change is dropped where nothing real stands beside it, and a w:pPr left empty
// by that goes too. A w:jc keeps even an empty w:pPrChange, and a change that records w:spacing
// stays. In the second row the recorded properties hold just an empty w:rPr, which counts as
// recording nothing, while the paragraph's own w:rPr survives. Without a w:body the tree is left
// as it was.
const Case PROPERTYLESS_CASES[] = {
    {"empty change and properties go", "<w:body><w:p><w:pPr><w:pPrChange><w:pPr/></w:pPrChange></w:pPr></w:p></w:body>",
     "<w:body><w:p/></w:body>"},
    {"run properties stay", "<w:body><w:p><w:pPr><w:rPr/><w:pPrChange><w:pPr><w:rPr/></w:pPr></w:pPrChange></w:pPr></w:p></w:body>",
     "<w:body><w:p><w:pPr><w:rPr/></w:pPr></w:p></w:body>"},
    {"real property keeps empty change", "<w:body><w:p><w:pPr><w:jc/><w:pPrChange><w:pPr/></w:pPrChange></w:pPr></w:p></w:body>",
     "<w:body><w:p><w:pPr><w:jc/><w:pPrChange><w:pPr/></w:pPrChange></w:pPr></w:p></w:body>"},
    {"recording change stays",
     "<w:body><w:p><w:pPr><w:pPrChange><w:pPr><w:spacing/></w:pPr></w:pPrChange></w:pPr></w:p></w:body>",
     "<w:body><w:p><w:pPr><w:pPrChange><w:pPr><w:spacing/></w:pPr></w:pPrChange></w:pPr></w:p></w:body>"},
    {"whitespace only properties", "<w:body><w:p><w:pPr> </w:pPr></w:p></w:body>", "<w:body><w:p/></w:body>"},
    {"no body", "<w:p><w:pPr/></w:p>", "<w:p><w:pPr/></w:p>"},
};

TEST(FinalizeWordDefaults, StripsPropertylessParagraphProperties) {
  for (const auto& c : PROPERTYLESS_CASES) {
    EXPECT_EQ(norm_test::after(c.input, strip_propertyless_ppr), norm_test::canon(c.expected)) << c.name;
  }
}

// Marks the paragraph mark itself as deleted. It is a macro, not a constant, so that it can be
// joined to the neighbouring string literals in the rows.
#define DEL_MARK "<w:rPr><w:del w:id=\"1\"/></w:rPr>"
#define DELTEXT "<w:del><w:r><w:delText>x</w:delText></w:r></w:del>"

// A removal depends on the exact value and on the surroundings. The value "0" switches off but
// "Off" with a capital does not, and of two left w:jc in one w:tblPr just one goes. Line spacing
// goes under a deleted mark unless w:after is also set or inserted content follows. The inserted
// mark goes from the last block if the content holds both insertions and deletions; a closing
// w:sectPr does not count as a block here, but a w:tbl does.
const Case DEFAULT_CASES[] = {
    {"section type", "<w:body><w:sectPr><w:type w:val=\"nextPage\"/><w:type w:val=\"continuous\"/><w:type/></w:sectPr></w:body>",
     "<w:body><w:sectPr><w:type w:val=\"continuous\"/><w:type/></w:sectPr></w:body>"},
    {"off switches",
     "<w:body><w:trPr><w:cantSplit w:val=\"false\"/><w:cantSplit w:val=\"true\"/><w:cantSplit/></w:trPr>"
     "<w:rPr><w:rtl w:val=\"0\"/><w:rtl w:val=\"Off\"/></w:rPr></w:body>",
     "<w:body><w:trPr><w:cantSplit w:val=\"true\"/><w:cantSplit/></w:trPr><w:rPr><w:rtl w:val=\"Off\"/></w:rPr></w:body>"},
    {"page numbering",
     "<w:body><w:pgNumType w:fmt=\"decimal\"/><w:pgNumType/><w:pgNumType w:fmt=\"decimal\" w:start=\"1\"/>"
     "<w:pgNumType w:fmt=\"upperRoman\"/></w:body>",
     "<w:body><w:pgNumType w:fmt=\"decimal\" w:start=\"1\"/><w:pgNumType w:fmt=\"upperRoman\"/></w:body>"},
    {"table justification",
     "<w:body><w:tbl><w:tblPr><w:jc w:val=\"left\"/><w:jc w:val=\"left\"/></w:tblPr></w:tbl>"
     "<w:tbl><w:tblPr><w:jc w:val=\"center\"/></w:tblPr></w:tbl></w:body>",
     "<w:body><w:tbl><w:tblPr><w:jc w:val=\"left\"/></w:tblPr></w:tbl><w:tbl><w:tblPr><w:jc w:val=\"center\"/></w:tblPr></w:tbl></w:body>"},
    {"deleted mark line spacing", "<w:body><w:p><w:pPr><w:spacing w:line=\"276\" w:lineRule=\"auto\"/>" DEL_MARK "</w:pPr>" DELTEXT "</w:p></w:body>",
     "<w:body><w:p><w:pPr>" DEL_MARK "</w:pPr>" DELTEXT "</w:p></w:body>"},
    {"spacing with after stays", "<w:body><w:p><w:pPr><w:spacing w:line=\"276\" w:after=\"0\"/>" DEL_MARK "</w:pPr></w:p></w:body>",
     "<w:body><w:p><w:pPr><w:spacing w:line=\"276\" w:after=\"0\"/>" DEL_MARK "</w:pPr></w:p></w:body>"},
    {"inserted text keeps spacing", "<w:body><w:p><w:pPr><w:spacing w:line=\"276\"/>" DEL_MARK "</w:pPr><w:ins/></w:p></w:body>",
     "<w:body><w:p><w:pPr><w:spacing w:line=\"276\"/>" DEL_MARK "</w:pPr><w:ins/></w:p></w:body>"},
    {"last paragraph with inserted mark and mixed content",
     "<w:body><w:p><w:pPr><w:rPr><w:ins/></w:rPr></w:pPr><w:ins/><w:del/></w:p><w:sectPr/></w:body>",
     "<w:body><w:p><w:ins/><w:del/></w:p><w:sectPr/></w:body>"},
    {"last paragraph with only inserted text keeps",
     "<w:body><w:p><w:pPr><w:rPr><w:ins/></w:rPr></w:pPr><w:ins/></w:p></w:body>",
     "<w:body><w:p><w:pPr><w:rPr><w:ins/></w:rPr></w:pPr><w:ins/></w:p></w:body>"},
    {"not the last block",
     "<w:body><w:p><w:pPr><w:rPr><w:ins/></w:rPr></w:pPr><w:ins/><w:del/></w:p><w:tbl/></w:body>",
     "<w:body><w:p><w:pPr><w:rPr><w:ins/></w:rPr></w:pPr><w:ins/><w:del/></w:p><w:tbl/></w:body>"},
    {"no body", "<w:type w:val=\"nextPage\"/>", "<w:type w:val=\"nextPage\"/>"},
};

TEST(FinalizeWordDefaults, StripsUnrecordedDefaults) {
  for (const auto& c : DEFAULT_CASES) {
    // The lambda is needed because after passes just the tree and the root, while this pass wants
    // a default line value as well; std::nullopt means none is known.
    EXPECT_EQ(norm_test::after(c.input, [](auto& t, auto r) { strip_unrecorded_word_defaults(t, r, std::nullopt); }),
              norm_test::canon(c.expected))
        << c.name;
  }
}

// With a default line value given, the spacing must equal it to be removed: 276 against "276"
// goes, 276 against "240" stays. The paragraph has no content, so deleted text is not a condition
// of the removal.
TEST(FinalizeWordDefaults, DefaultLineGatesSpacingRemoval) {
  const char* in = "<w:body><w:p><w:pPr><w:spacing w:line=\"276\"/>" DEL_MARK "</w:pPr></w:p></w:body>";
  EXPECT_EQ(norm_test::after(in, [](auto& t, auto r) { strip_unrecorded_word_defaults(t, r, "276"); }),
            norm_test::canon("<w:body><w:p><w:pPr>" DEL_MARK "</w:pPr></w:p></w:body>"));
  EXPECT_EQ(norm_test::after(in, [](auto& t, auto r) { strip_unrecorded_word_defaults(t, r, "240"); }),
            norm_test::canon(in));
}

// A table's left justification under a style that aligns tables otherwise
// states what its style does not: it stays. "" stands for the default style.
const Case ALIGNED_APART_CASES[] = {
    {"under a centring style",
     "<w:body><w:tbl><w:tblPr><w:tblStyle w:val=\"Centred\"/><w:jc w:val=\"left\"/></w:tblPr></w:tbl></w:body>",
     "<w:body><w:tbl><w:tblPr><w:tblStyle w:val=\"Centred\"/><w:jc w:val=\"left\"/></w:tblPr></w:tbl></w:body>"},
    {"start under a centring style",
     "<w:body><w:tbl><w:tblPr><w:tblStyle w:val=\"Centred\"/><w:jc w:val=\"start\"/></w:tblPr></w:tbl></w:body>",
     "<w:body><w:tbl><w:tblPr><w:tblStyle w:val=\"Centred\"/><w:jc w:val=\"start\"/></w:tblPr></w:tbl></w:body>"},
    {"under another style",
     "<w:body><w:tbl><w:tblPr><w:tblStyle w:val=\"Plain\"/><w:jc w:val=\"left\"/></w:tblPr></w:tbl></w:body>",
     "<w:body><w:tbl><w:tblPr><w:tblStyle w:val=\"Plain\"/></w:tblPr></w:tbl></w:body>"},
    {"naming none, the default centring",
     "<w:body><w:tbl><w:tblPr><w:jc w:val=\"left\"/></w:tblPr></w:tbl></w:body>",
     "<w:body><w:tbl><w:tblPr><w:jc w:val=\"left\"/></w:tblPr></w:tbl></w:body>"},
};

TEST(FinalizeWordDefaults, LeftJustificationStaysUnderStylesAlignedApart) {
  // Writing the list to text and reading it back must lose no entry, not even the empty name. The
  // names come back in sorted order, not in the order given, which the next check relies on.
  const std::vector<std::string> apart = aligned_apart_from_text(aligned_apart_text(std::vector<std::string>{"Centred", ""}));
  EXPECT_EQ(apart, (std::vector<std::string>{"", "Centred"}));
  for (const auto& c : ALIGNED_APART_CASES) {
    EXPECT_EQ(norm_test::after(c.input, [&](auto& t, auto r) { strip_unrecorded_word_defaults(t, r, std::nullopt, apart); }),
              norm_test::canon(c.expected))
        << c.name;
  }
  // Without the default among them, a table naming none loses it.
  const std::vector<std::string> named = {"Centred"};
  // Row 3 is picked by position, so it must remain the row whose table names no style. The w:jc
  // goes but the emptied w:tblPr stays, unlike an emptied w:pPr in the first test.
  EXPECT_EQ(norm_test::after(ALIGNED_APART_CASES[3].input,
                             [&](auto& t, auto r) { strip_unrecorded_word_defaults(t, r, std::nullopt, named); }),
            norm_test::canon("<w:body><w:tbl><w:tblPr/></w:tbl></w:body>"));
}

TEST(FinalizeWordDefaults, Predicates) {
  // The four top-level elements are addressed by index below: three page numberings, then a
  // paragraph with an inserted mark and deleted content.
  auto d = norm_test::load("<w:pgNumType w:fmt=\"decimal\"/><w:pgNumType/><w:pgNumType xmlns:x=\"urn:x\"/>"
                           "<w:p><w:pPr><w:rPr><w:ins/></w:rPr></w:pPr><w:del/></w:p>");
  const auto els = d.dom.elements(d.root);
  EXPECT_TRUE(pg_num_type_is_implicit_decimal(d.dom, els[0]));
  EXPECT_TRUE(pg_num_type_is_implicit_decimal(d.dom, els[1]));
  // A namespace declaration is enough to make the element count as carrying something besides the
  // default.
  EXPECT_FALSE(pg_num_type_is_implicit_decimal(d.dom, els[2]));
  const auto ppr = d.dom.elements(els[3]).front();
  // The first flag is for insertions and the second for deletions. Passing the w:pPr leaves it out
  // of the search, so the inserted mark is not seen and just the w:del counts.
  EXPECT_EQ(content_revision_marks(d.dom, els[3], ppr), (ContentRevisionMarks{false, true}));
  // With nothing to leave out, the w:ins inside the mark's properties counts too, and both flags
  // are set.
  EXPECT_EQ(content_revision_marks(d.dom, els[3], std::nullopt), (ContentRevisionMarks{true, true}));
}

}  // namespace
