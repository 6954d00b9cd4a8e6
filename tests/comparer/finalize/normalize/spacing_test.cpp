/*
 * Pins the passes that add, complete, move or remove paragraph spacing and default justification.
 * Each case table pairs an input fragment with its expected form, and macros build the paragraphs
 * so that a row shows little beyond the properties that matter. Most rows come in contrasting
 * pairs, one where the pass acts and a close neighbour where it must leave the paragraph alone.
 * Two tests call the helper predicates and attribute functions directly. Passes that need
 * settings, default lines or an id counter get them through a lambda.
 */
#include "comparer/finalize/normalize/spacing.h"

#include <gtest/gtest.h>

#include "comparer/finalize/norm_support.h"
#include "namespaces.h"

namespace {

using namespace comparer::finalize;
using norm_test::Case;

// Both the paragraph mark and its text are inserted here, so the whole paragraph is a revision.
// The ppr argument lands ahead of w:rPr, where the schema wants other paragraph properties.
#define INS_P(ppr, text) "<w:p><w:pPr>" ppr "<w:rPr><w:ins/></w:rPr></w:pPr><w:ins><w:r><w:t>" text "</w:t></w:r></w:ins></w:p>"
// The deleted counterpart holds its text in w:delText, as deleted runs must.
#define DEL_P(ppr, text) "<w:p><w:pPr>" ppr "<w:rPr><w:del/></w:rPr></w:pPr><w:del><w:r><w:delText>" text "</w:delText></w:r></w:del></w:p>"
#define PLAIN_P(ppr) "<w:p><w:pPr>" ppr "</w:pPr><w:r><w:t>x</w:t></w:r></w:p>"
#define S276 "<w:spacing w:line=\"276\" w:lineRule=\"auto\" w:after=\"200\"/>"

// One row for the default spacing test. An empty lines value means that neither document states a
// default line; otherwise the first entry belongs to the original and the second to the modified
// document.
struct DefaultCase {
  const char* name;
  DefaultLines lines;
  const char* input;
  const char* expected;
};

// Spacing goes when it merely repeats the default. A stated default of 240 makes an explicit 276
// meaningful, so it stays, and a space before keeps it as well. An inserted paragraph loses its
// spacing with two words but keeps it with one, or with an indent. The deleted paragraphs here
// keep theirs. A spacing recorded in w:pPrChange goes along if it is identical; one extra
// w:before="0" makes it different, and then the live spacing goes while the recorded one remains.
const DefaultCase DEFAULT_CASES[] = {
    {"default spacing removed", {}, PLAIN_P(S276), PLAIN_P("")},
    {"other default line keeps it", {std::nullopt, "240"}, PLAIN_P(S276), PLAIN_P(S276)},
    {"deleted paragraph judged by the original's line", {"240", std::nullopt}, DEL_P(S276, "x"), DEL_P(S276, "x")},
    {"a space before keeps it", {}, PLAIN_P("<w:spacing w:line=\"276\" w:before=\"120\"/>"),
     PLAIN_P("<w:spacing w:line=\"276\" w:before=\"120\"/>")},
    {"one-word inserted keeps", {}, INS_P("<w:spacing w:line=\"276\"/>", "one"), INS_P("<w:spacing w:line=\"276\"/>", "one")},
    {"two-word inserted loses", {}, INS_P("<w:spacing w:line=\"276\"/>", "one two"), INS_P("", "one two")},
    {"indented inserted keeps", {}, INS_P("<w:spacing w:line=\"276\"/><w:ind/>", "one two"),
     INS_P("<w:spacing w:line=\"276\"/><w:ind/>", "one two")},
    // Rejecting gives a deleted paragraph back with its own spacing.
    {"large before on a deleted paragraph keeps", {},
     DEL_P("<w:spacing w:before=\"360\" w:line=\"240\" w:after=\"0\"/>", "x"),
     DEL_P("<w:spacing w:before=\"360\" w:line=\"240\" w:after=\"0\"/>", "x")},
    {"a heading's spacing on a deleted paragraph keeps", {},
     DEL_P("<w:spacing w:before=\"360\" w:after=\"180\" w:line=\"330\" w:lineRule=\"atLeast\"/>", "x"),
     DEL_P("<w:spacing w:before=\"360\" w:after=\"180\" w:line=\"330\" w:lineRule=\"atLeast\"/>", "x")},
    {"359 keeps", {}, DEL_P("<w:spacing w:before=\"359\" w:line=\"240\" w:after=\"0\"/>", "x"),
     DEL_P("<w:spacing w:before=\"359\" w:line=\"240\" w:after=\"0\"/>", "x")},
    {"blank inside before keeps", {}, DEL_P("<w:spacing w:before=\"3 60\" w:line=\"240\" w:after=\"0\"/>", "x"),
     DEL_P("<w:spacing w:before=\"3 60\" w:line=\"240\" w:after=\"0\"/>", "x")},
    {"styled deleted keeps", {}, DEL_P("<w:pStyle w:val=\"H\"/><w:spacing w:before=\"400\" w:line=\"240\" w:after=\"0\"/>", "x"),
     DEL_P("<w:pStyle w:val=\"H\"/><w:spacing w:before=\"400\" w:line=\"240\" w:after=\"0\"/>", "x")},
    {"no after keeps", {}, DEL_P("<w:spacing w:before=\"400\" w:line=\"240\"/>", "x"),
     DEL_P("<w:spacing w:before=\"400\" w:line=\"240\"/>", "x")},
    {"same recorded twin removed too", {},
     PLAIN_P(S276 "<w:pPrChange><w:pPr>" S276 "</w:pPr></w:pPrChange>"),
     PLAIN_P("<w:pPrChange><w:pPr/></w:pPrChange>")},
    {"different twin stays", {},
     PLAIN_P(S276 "<w:pPrChange><w:pPr><w:spacing w:line=\"276\" w:lineRule=\"auto\" w:after=\"200\" w:before=\"0\"/></w:pPr></w:pPrChange>"),
     PLAIN_P("<w:pPrChange><w:pPr><w:spacing w:line=\"276\" w:lineRule=\"auto\" w:after=\"200\" w:before=\"0\"/></w:pPr></w:pPrChange>")},
};

TEST(FinalizeSpacing, StripsRedundantDefaultSpacing) {
  for (const auto& c : DEFAULT_CASES) {
    // The lambda adapts the pass, which also takes the default lines of the row, to the two
    // arguments that after supplies.
    EXPECT_EQ(norm_test::after(c.input, [&](auto& t, auto r) { strip_redundant_demo_default_spacing(t, r, c.lines); }),
              norm_test::canon(c.expected))
        << c.name;
  }
}

// Placed in front of other properties in the rows below, this makes a paragraph a numbered one.
#define NUM "<w:numPr><w:numId w:val=\"1\"/></w:numPr>"

// An auto line rule without a line value is incomplete. Without numbering or a space after, the
// element is removed. With either, it is completed with 240, single spacing under the auto rule.
// In a numbered paragraph a w:before of "0" is also replaced by w:after="0", but the test is on
// the text, so "00" stays and just the line is added. An "exact" rule or a bare element is left
// alone, and a line without a rule gets "auto".
const Case INCOMPLETE_CASES[] = {
    {"rule only, unnumbered", PLAIN_P("<w:spacing w:lineRule=\"auto\"/>"), PLAIN_P("")},
    {"rule only, numbered", PLAIN_P(NUM "<w:spacing w:lineRule=\"auto\" w:before=\"0\"/>"),
     PLAIN_P(NUM "<w:spacing w:lineRule=\"auto\" w:after=\"0\" w:line=\"240\"/>")},
    {"rule with after", PLAIN_P("<w:spacing w:lineRule=\"auto\" w:after=\"120\"/>"),
     PLAIN_P("<w:spacing w:lineRule=\"auto\" w:after=\"120\" w:line=\"240\"/>")},
    {"two zero digits are not zero", PLAIN_P(NUM "<w:spacing w:lineRule=\"auto\" w:before=\"00\"/>"),
     PLAIN_P(NUM "<w:spacing w:lineRule=\"auto\" w:before=\"00\" w:line=\"240\"/>")},
    {"other rule, neither", PLAIN_P("<w:spacing w:lineRule=\"exact\"/>") PLAIN_P("<w:spacing/>"),
     PLAIN_P("<w:spacing w:lineRule=\"exact\"/>") PLAIN_P("<w:spacing/>")},
    {"line only", PLAIN_P("<w:spacing w:line=\"360\"/>"), PLAIN_P("<w:spacing w:line=\"360\" w:lineRule=\"auto\"/>")},
};

// Attributes that the pass adds come after the existing ones, and the expected strings are written
// in that order.
TEST(FinalizeSpacing, CompletesIncompleteSpacing) {
  for (const auto& c : INCOMPLETE_CASES) {
    EXPECT_EQ(norm_test::after(c.input, normalize_incomplete_spacing), norm_test::canon(c.expected)) << c.name;
  }
}

// The full single spacing that the pass writes into a repeated item, with both spaces given as
// zero so that a style cannot add any.
#define LIST_S "<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>"
#define YES INS_P(NUM, "Yes")
// The new w:spacing stands between w:numPr and w:rPr, so the pass must insert it in schema order
// and not append it.
#define YES_DONE "<w:p><w:pPr>" NUM LIST_S "<w:rPr><w:ins/></w:rPr></w:pPr><w:ins><w:r><w:t>Yes</w:t></w:r></w:ins></w:p>"

// The pass acts on a text found at least three times among inserted list items. Counting is by
// exact text: three "Yes" and one "yes" are counts of 3 and 1, so the last item stays as it is.
// Texts of two words or of thirteen characters do not qualify however often they repeat. An item
// in the list paragraph style is not counted either: one such item and two plain ones leave a
// count of 2, and nothing changes.
const Case LIST_CASES[] = {
    {"three repeats", YES YES YES, YES_DONE YES_DONE YES_DONE},
    {"two repeats", YES YES, YES YES},
    {"case kept", YES YES YES INS_P(NUM, "yes"), YES_DONE YES_DONE YES_DONE INS_P(NUM, "yes")},
    {"two words", INS_P(NUM, "a b") INS_P(NUM, "a b") INS_P(NUM, "a b"), INS_P(NUM, "a b") INS_P(NUM, "a b") INS_P(NUM, "a b")},
    {"thirteen characters", INS_P(NUM, "abcdefghijklm") INS_P(NUM, "abcdefghijklm") INS_P(NUM, "abcdefghijklm"),
     INS_P(NUM, "abcdefghijklm") INS_P(NUM, "abcdefghijklm") INS_P(NUM, "abcdefghijklm")},
    {"list paragraph style", INS_P("<w:pStyle w:val=\"listparagraph\"/>" NUM, "Yes") YES YES,
     INS_P("<w:pStyle w:val=\"listparagraph\"/>" NUM, "Yes") YES YES},
};

TEST(FinalizeSpacing, SingleSpacesRepeatedShortListItems) {
  for (const auto& c : LIST_CASES) {
    EXPECT_EQ(norm_test::after(c.input, single_space_repeated_short_inserted_list_items), norm_test::canon(c.expected))
        << c.name;
  }
}

// The predicate takes the paragraph properties, not the spacing element. A line of 240 under the
// auto rule with a zero after passes even though w:before is absent. Having w:before="120" and no
// w:after fails, and so do properties without any spacing.
TEST(FinalizeSpacing, ListSingleLine) {
  auto d = norm_test::load("<w:pPr><w:spacing w:line=\"240\" w:lineRule=\"auto\" w:after=\"0\"/></w:pPr>"
                           "<w:pPr><w:spacing w:line=\"240\" w:lineRule=\"auto\" w:before=\"120\"/></w:pPr><w:pPr/>");
  const auto p = d.dom.elements(d.root);
  EXPECT_TRUE(spacing_is_list_single_line(d.dom, p[0]));
  EXPECT_FALSE(spacing_is_list_single_line(d.dom, p[1]));
  EXPECT_FALSE(spacing_is_list_single_line(d.dom, p[2]));
}

// A paragraph without runs, the one shape that the trailing spacing rows put at the end of the
// body.
#define EMPTY_P(ppr) "<w:p><w:pPr>" ppr "</w:pPr></w:p>"
// The id, author and date must match the counter and the settings that the test below passes in.
#define CHANGE(old) "<w:pPrChange w:id=\"7\" w:author=\"me\" w:date=\"today\"><w:pPr>" old "</w:pPr></w:pPrChange>"

// One row for the trailing paragraph test. The revised field holds the attributes of the modified
// document's spacing for comparison, and std::nullopt says there are none to compare with.
struct TrailingCase {
  const char* name;
  std::optional<std::vector<AttrTriple>> revised;
  const char* input;
  const char* expected;
};

// A triple is namespace, local name and value.
const std::vector<AttrTriple> AFTER0 = {{std::string(namespaces::W::URI), "after", "0"}};

// Direct spacing on an empty last paragraph moves into the old properties of a new w:pPrChange, so
// accepting leaves none and rejecting restores it. A closing w:sectPr does not stop the paragraph
// from being last, but a table does. An empty w:rPr is dropped, and one with children stays ahead
// of the change. The paragraph is left alone if its spacing equals the modified document's, if it
// has another property such as w:jc, if its mark is revised, or if it already records a change.
const TrailingCase TRAILING_CASES[] = {
    {"spacing recorded", std::nullopt, "<w:body>" EMPTY_P("<w:spacing w:after=\"0\"/><w:rPr/>") "<w:sectPr/></w:body>",
     "<w:body>" EMPTY_P(CHANGE("<w:spacing w:after=\"0\"/>")) "<w:sectPr/></w:body>"},
    {"run properties with children stay", std::nullopt, "<w:body>" EMPTY_P("<w:rPr><w:b/></w:rPr><w:spacing w:after=\"0\"/>") "</w:body>",
     "<w:body>" EMPTY_P("<w:rPr><w:b/></w:rPr>" CHANGE("<w:spacing w:after=\"0\"/>")) "</w:body>"},
    {"same as the modified", AFTER0, "<w:body>" EMPTY_P("<w:spacing w:after=\"0\"/>") "</w:body>",
     "<w:body>" EMPTY_P("<w:spacing w:after=\"0\"/>") "</w:body>"},
    {"other property", std::nullopt, "<w:body>" EMPTY_P("<w:jc/><w:spacing w:after=\"0\"/>") "</w:body>",
     "<w:body>" EMPTY_P("<w:jc/><w:spacing w:after=\"0\"/>") "</w:body>"},
    {"revised mark", std::nullopt, "<w:body>" EMPTY_P("<w:spacing w:after=\"0\"/><w:rPr><w:ins/></w:rPr>") "</w:body>",
     "<w:body>" EMPTY_P("<w:spacing w:after=\"0\"/><w:rPr><w:ins/></w:rPr>") "</w:body>"},
    {"table last", std::nullopt, "<w:body>" EMPTY_P("<w:spacing/>") "<w:tbl/></w:body>",
     "<w:body>" EMPTY_P("<w:spacing/>") "<w:tbl/></w:body>"},
    {"already changed", std::nullopt, "<w:body>" EMPTY_P("<w:spacing/><w:pPrChange/>") "</w:body>",
     "<w:body>" EMPTY_P("<w:spacing/><w:pPrChange/>") "</w:body>"},
};

TEST(FinalizeSpacing, TrailingEmptySpacingBecomesPropertyChange) {
  comparer::DuzAzizazuvSettings settings;
  settings.author = "me";
  settings.date = "today";
  for (const auto& c : TRAILING_CASES) {
    // The counter starts afresh for every row because each expected change carries id 7; one
    // shared across the rows could drift after the first change.
    std::uint32_t next = 7;
    EXPECT_EQ(norm_test::after(c.input,
                               [&](auto& t, auto r) { trailing_empty_spacing_to_pprchange(t, r, c.revised, settings, next); }),
              norm_test::canon(c.expected))
        << c.name;
  }
}

// The result is sorted by name, so "after" comes before "line" although the markup has them the
// other way round. The x:a attribute and the declaration of x are left out. The comparison needs
// the full set: a list with "after" alone does not match.
TEST(FinalizeSpacing, SortedAttributes) {
  auto d = norm_test::load("<w:spacing w:line=\"240\" xmlns:x=\"urn:x\" x:a=\"1\" w:after=\"0\"/>");
  const auto s = d.dom.elements(d.root).front();
  const std::string w(namespaces::W::URI);
  EXPECT_EQ(sorted_attributes(d.dom, s), (std::vector<AttrTriple>{{w, "after", "0"}, {w, "line", "240"}}));
  EXPECT_TRUE(same_sorted_attributes(d.dom, s, {{w, "after", "0"}, {w, "line", "240"}}));
  EXPECT_FALSE(same_sorted_attributes(d.dom, s, {{w, "after", "0"}}));
}

// Inserted and deleted text together make the paragraph a mixed one, which is treated differently
// from one whose content is deleted throughout.
#define MIXED_C "<w:ins><w:r><w:t>a</w:t></w:r></w:ins><w:del><w:r><w:delText>b</w:delText></w:r></w:del>"
#define DELC "<w:del><w:r><w:delText>b</w:delText></w:r></w:del>"

// A w:jc of "left" or "start" is the default and goes, also from recorded properties; one without
// a value stays. A recorded change left with nothing but an empty w:rPr goes too. In a mixed
// paragraph the change is dropped if its spacing equals the live one and just a style remains, but
// recorded numbering keeps it. In a deleted paragraph the recorded w:before="240" is copied back
// to the live properties, while a lone line of 276 is discarded. The extra empty paragraph
// matters: a deleted last block keeps its change.
const Case CLEANUP_CASES[] = {
    {"default jc", "<w:body><w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr></w:p><w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr></w:p>"
                   "<w:p><w:pPr><w:jc/></w:pPr></w:p></w:body>",
     "<w:body><w:p><w:pPr/></w:p><w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr></w:p><w:p><w:pPr><w:jc/></w:pPr></w:p></w:body>"},
    {"old jc then change dropped", "<w:body><w:p><w:pPr><w:pPrChange><w:pPr><w:jc w:val=\"start\"/><w:rPr/></w:pPr></w:pPrChange></w:pPr></w:p></w:body>",
     "<w:body><w:p><w:pPr/></w:p></w:body>"},
    {"old jc gone, change kept", "<w:body><w:p><w:pPr><w:pPrChange><w:pPr><w:jc w:val=\"left\"/><w:ind/></w:pPr></w:pPrChange></w:pPr></w:p></w:body>",
     "<w:body><w:p><w:pPr><w:pPrChange><w:pPr><w:ind/></w:pPr></w:pPrChange></w:pPr></w:p></w:body>"},
    {"mixed, same spacing, style only",
     "<w:body><w:p><w:pPr><w:spacing w:line=\"240\"/><w:pPrChange><w:pPr><w:pStyle/><w:spacing w:line=\"240\"/></w:pPr></w:pPrChange></w:pPr>" MIXED_C "</w:p></w:body>",
     "<w:body><w:p><w:pPr><w:spacing w:line=\"240\"/></w:pPr>" MIXED_C "</w:p></w:body>"},
    {"mixed, numbering recorded",
     "<w:body><w:p><w:pPr><w:spacing w:line=\"240\"/><w:pPrChange><w:pPr><w:numPr/><w:spacing w:line=\"240\"/></w:pPr></w:pPrChange></w:pPr>" MIXED_C "</w:p></w:body>",
     "<w:body><w:p><w:pPr><w:spacing w:line=\"240\"/><w:pPrChange><w:pPr><w:numPr/><w:spacing w:line=\"240\"/></w:pPr></w:pPrChange></w:pPr>" MIXED_C "</w:p></w:body>"},
    {"deleted, spacing copied back",
     "<w:body><w:p><w:pPr><w:pPrChange><w:pPr><w:spacing w:before=\"240\"/></w:pPr></w:pPrChange></w:pPr>" DELC "</w:p><w:p/></w:body>",
     "<w:body><w:p><w:pPr><w:spacing w:before=\"240\"/></w:pPr>" DELC "</w:p><w:p/></w:body>"},
    {"deleted last block keeps change",
     "<w:body><w:p><w:pPr><w:pPrChange><w:pPr><w:spacing w:before=\"240\"/></w:pPr></w:pPrChange></w:pPr>" DELC "</w:p></w:body>",
     "<w:body><w:p><w:pPr><w:pPrChange><w:pPr><w:spacing w:before=\"240\"/></w:pPr></w:pPrChange></w:pPr>" DELC "</w:p></w:body>"},
    {"deleted, default line only",
     "<w:body><w:p><w:pPr><w:pPrChange><w:pPr><w:spacing w:line=\"276\"/></w:pPr></w:pPrChange></w:pPr>" DELC "</w:p><w:p/></w:body>",
     "<w:body><w:p><w:pPr/>" DELC "</w:p><w:p/></w:body>"},
};

TEST(FinalizeSpacing, CleansDefaultJustificationAndSpacingChanges) {
  for (const auto& c : CLEANUP_CASES) {
    // Rows are compared after the whole pass, so a row also fails if a later step undoes or
    // repeats an earlier one.
    EXPECT_EQ(norm_test::after(c.input, cleanup_spacing_and_default_jc), norm_test::canon(c.expected)) << c.name;
  }
}

}  // namespace
