// Whole comparisons per reshaping pass: pairs of bodies whose redline shows
// the pass's edit standing after the finishing guard, beside pairs where the
// pass refuses; every redline reads back as both inputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "comparer/finalize/normalize/word_defaults.h"
#include "comparer/finalize/reshape/reshape.h"
#include "comparer/finalize/reshape/reshape_support.h"
#include "comparer/finalize/reshape/steps.h"

namespace {

using namespace reshape_test;
namespace fin = comparer::finalize;

// Compares pairs of whole bodies and checks one reshaping pass, or a short chain of them, on the
// redline that results. Each row holds a name, the original body, the modified body, whether the
// pass is to edit, and fragments of the markup expected; check_part_rows takes the rows with a
// lambda that calls the pass on a Dom and its root. The fragments are written without revision
// ids, authors or xml:space. A pass that numbers revisions gets a counter set anew on each call,
// so the rows share no state. Small builders put both bodies together as strings.
const std::string A = p("Intro stays the same here.");
// Put last in both bodies, it keeps the changed paragraphs before it from being the story's
// closing ones, which several passes treat by rules of their own.
const std::string END = p("End.");

// A one-row table of one paragraph per cell.
std::string cells(const std::vector<std::string>& texts) {
  // The table states no properties and no grid. Each cell gets a paragraph of its own, as a w:tc
  // has to end with one.
  std::string out = "<w:tbl><w:tr>";
  for (const auto& t : texts) out += "<w:tc>" + p(t) + "</w:tc>";
  return out + "</w:tr></w:tbl>";
}
// The list id is 1 for each item, so items of different levels belong to one list: level 0 is the
// outer level, 1 is nested below it.
std::string numbered(std::string_view text, int level = 0) { return p(text, redline::numbering(level, 1)); }
std::string blank_lines(int n) {
  std::string out;
  // Bare paragraphs, with neither properties nor runs; a count of zero gives an empty string,
  // which adds nothing to a body.
  for (int i = 0; i < n; ++i) out += "<w:p/>";
  return out;
}

// Passes that create revisions, with settings and a counter of their own.
template <typename F>
PassFn counted(F pass) {
  // The pass is captured by value, because the parameter is gone by the time the returned function
  // is called. It fits passes that take exactly these four arguments; one that wants more needs a
  // lambda of its own.
  return [pass](Dom& d, NodeId r) {
    // Set inside the call, so the ids a row gets do not depend on the rows run before it.
    std::uint32_t counter = 1000;
    pass(d, r, Settings::default_settings(), counter);
  };
}

// Three new runs, the middle one bold, are to end in a single w:ins with each run's formatting
// intact. In the second row kept words part the replacements and each insertion is followed by a
// deletion, so no two insertions touch and there is nothing to join.
TEST(ReshapeDriver, AdjacentInsertionsJoin) {
  const std::vector<PartRow> rows = {
      {"a new paragraph of three runs", A + END,
       A + "<w:p><w:r><w:t xml:space=\"preserve\">New </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">"
           "bold </w:t></w:r><w:r><w:t>plain.</w:t></w:r></w:p>" + END,
       true,
       {"<w:ins><w:r><w:t>New </w:t></w:r><w:r><w:rPr><w:b /></w:rPr><w:t>bold </w:t></w:r><w:r><w:t>plain.</w:t>"
        "</w:r></w:ins>"}},
      {"words replaced between kept words", A + p("The quick brown fox jumps."), A + p("The slow red dog jumps."),
       false, {"</w:ins><w:del>"}},
  };
  check_part_rows([](Dom& d, NodeId r) { fin::coalesce_adjacent_revisions(d, r); }, rows);
}

// A numbered list with nested items replaced whole by short labels.
std::string old_list() {
  // The first top-level item is followed by two items at level 1, so the head of the list is a
  // group of three paragraphs; the last two items have nothing nested below them.
  return numbered("Old first item of the list") + numbered("Old nested item one", 1) +
         numbered("Old nested item two", 1) + numbered("Old second item of the list") + numbered("Old third item here");
}

// The first label is followed by the old head item and its two nested items, then come the other
// labels, then the rest of the old list: Alpha, first, nested one, nested two, Beta, Gamma,
// second, third. Both the nested items and the empty closing line are needed. Without nesting, the
// old first item still comes after Gamma, the last label.
TEST(ReshapeDriver, NewLabelsTakeTheOldHeadItemWithItsNestedItems) {
  // Start of the deleted text of each old item; the rows add the words that tell the items apart.
  const std::string item = "<w:delText>Old ";
  const std::vector<PartRow> rows = {
      {"three labels, an empty closing line", old_list() + "<w:p/>", p("Alpha") + p("Beta") + p("Gamma") + "<w:p/>", true,
       {">Alpha<", item + "first", item + "nested item one", item + "nested item two", ">Beta<", ">Gamma<",
        item + "second", item + "third"}},
      {"numbered labels", old_list() + "<w:p/>", numbered("Alpha") + numbered("Beta") + numbered("Gamma") + "<w:p/>",
       true, {">Alpha<", item + "first", ">Beta<", ">Gamma<", item + "second"}},
      {"no empty closing line", old_list(), p("Alpha") + p("Beta") + p("Gamma"), false},
      {"an unnested list", numbered("Old first item of the list") + numbered("Old second item of the list") +
                               numbered("Old third item here") + "<w:p/>",
       p("Alpha") + p("Beta") + p("Gamma") + "<w:p/>", false, {">Gamma<", item + "first"}},
  };
  check_part_rows([](Dom& d, NodeId r) { fin::interleave_list_cluster_after_coalesce(d, r); }, rows);
}

// A VML text box inside a run. What stands in w:txbxContent is a story of its own, with whole
// paragraphs, nested in the paragraph that anchors it.
const std::string BOX_START = "<w:r><w:pict><v:shape><v:textbox><w:txbxContent>";
const std::string BOX_END = "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>";
std::string anchored(std::string_view before, bool box) {
  // The box is a run between two text runs, and the closing words are the same in each form. With
  // the same leading words, the paragraph with the box and the one without differ in the box
  // alone.
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + std::string(before) + " </w:t></w:r>" +
         (box ? BOX_START + p("Boxed words") + BOX_END : "") + "<w:r><w:t xml:space=\"preserve\"> stay.</w:t></w:r></w:p>";
}

// Wrapping the box's run in w:del is not enough: the paragraph inside the box must have a deleted
// mark and its text must be w:delText as well. Where the box is kept and the words around it
// change, the text inside stays a plain w:t.
TEST(ReshapeDriver, StoriesOfDeletedTextBoxes) {
  const std::vector<PartRow> rows = {
      {"the box taken out with its anchor", A + anchored("Anchor words", true) + END,
       A + anchored("Anchor words", false) + END, true,
       {"<w:del><w:r><w:pict>", "<w:txbxContent><w:p><w:pPr><w:rPr><w:del /></w:rPr></w:pPr><w:del><w:r><w:delText>"
                                "Boxed words"}},
      {"the box kept, the words around it changed", A + anchored("Anchor words", true) + END,
       A + anchored("Other words", true) + END, false, {"<w:txbxContent><w:p><w:r><w:t>Boxed words"}},
  };
  check_part_rows(
      [](Dom& d, NodeId r) {
        // One counter is handed to both passes, so that the ids of the second can follow on from
        // those of the first.
        std::uint32_t counter = 1000;
        // Stray runs of deleted text are wrapped first; the stories of the deleted boxes are dealt
        // with after that.
        fin::wrap_stray_deleted_text_runs(d, r, Settings::default_settings(), counter);
        (void)fin::delete_stories_of_deleted_text_boxes(d, r, Settings::default_settings(), counter);
      },
      rows);
}

// Two old lines give way to a table and a line. The new blocks are to stand together before both
// deletions: Granite, New line., Old words here., Old two., After. When one line is replaced by
// one table, that order is there without the pass, so the row expects no edit.
TEST(ReshapeDriver, InsertedBlocksOfATableReplacementGoFirst) {
  const std::vector<PartRow> rows = {
      {"two lines replaced by a table and a line", A + p("Old words here.") + p("Old two.") + p("After."),
       A + cells({"Granite", "Basalt"}) + p("New line.") + p("After."), true,
       {"Granite", "New line.", "<w:delText>Old words here.", "<w:delText>Old two.", "After."}},
      {"a line replaced by a table", A + p("Old words here.") + p("After."), A + cells({"Granite", "Basalt"}) + p("After."),
       false, {"Granite", "<w:delText>Old words here.", "After."}},
      // The old lines would close the story and stay when accepted.
      {"new text and a table closing the story", A + p("Old one here now.") + p("Old two is here."),
       A + p("Something new.") + "<w:p/><w:p/>" + cells({"x", "z"}), false},
  };
  check_part_rows([](Dom& d, NodeId r) { fin::reorder_replaced_blocks(d, r); }, rows);
}

// It has no word in common with the paragraphs that take its place, so the comparison deletes it
// whole and does not mix it with them.
const std::string CLAUSE = p("The old clause about rain and the coast stays no more.");

// The blank-line fold runs only when the closing paragraph is not matched:
// here the original closes with a table the modified body no longer has.
TEST(ReshapeDriver, WhitespaceInsertionFoldsIntoTheDeletionAfterIt) {
  // In the firing row the inserted two blanks and the deleted clause share one paragraph,
  // insertion first, and the deleted table follows that paragraph directly. A kept closing line,
  // or a closing line rewritten in place, counts as matched and stops the fold.
  const std::vector<PartRow> rows = {
      {"blank line replacing a clause before a table taken out", A + CLAUSE + cells({"x", "z"}), A + p("  "), true,
       {"<w:p><w:ins><w:r><w:t>  </w:t></w:r></w:ins><w:del><w:r><w:delText>The old clause", "</w:p><w:tbl>"}},
      {"a kept paragraph before the table", A + CLAUSE + p("Tail kept.") + cells({"x", "z"}), A + p("  ") + p("Tail kept."),
       false},
      {"the closing paragraph matched", A + CLAUSE + p("Old tail sentence here."),
       A + p("  ") + p("Fresh tail sentence now."), false},
  };
  check_part_rows(
      [](Dom& d, NodeId r) {
        // The row's fragments name no ids, so the starting value has no bearing on the result.
        std::uint32_t counter = 1;
        fin::fold_whitespace_pure_ins_into_following_pure_del(d, r, Settings::default_settings(), counter);
      },
      rows);
}

// Each row expects no edit. The empty lines belong to the modified body, and stripping them would
// take them out of the accepted reading, whether they end the story, follow a rewritten closing
// paragraph or stand before trailing deletions.
TEST(ReshapeDriver, EmptyInsertionsAtTheEndStay) {
  // The two passes run as a pair, in this order, so a row fails if either of them takes an empty
  // line away.
  const PassFn strips = [](Dom& d, NodeId r) {
    fin::strip_trailing_empty_pure_ins(d, r);
    fin::strip_empty_pure_ins_before_trailing_pure_dels(d, r);
  };
  const std::vector<PartRow> rows = {
      {"two empty lines after new text", "", p("a") + p("b") + blank_lines(2), false},
      {"an empty line after a rewritten closing", A + p("Old tail sentence here."),
       A + p("Fresh tail sentence now.") + "<w:p/>", false},
      {"empty lines before trailing deletions and a table taken out",
       A + p("Old one here now.") + p("Old two is here.") + cells({"x", "z"}), A + p("Something new.") + blank_lines(2),
       false},
  };
  check_part_rows(strips, rows);
}

// Of six blank lines after the title line, five stay in front of the deletions and the sixth goes
// behind them. Five in all are too few for a move. The last row has six blanks but another opening
// line, which shows that the words of that line count too.
TEST(ReshapeDriver, TitlePageBlankMovesBehindTheDeletions) {
  // Two old paragraphs without a counterpart in the modified body, which become the deletions that
  // the last blank line passes.
  const std::string gone = p("The old first part of the text ends here now.") + p("The old second part of the text ends too.");
  std::string five_blanks;
  // An inserted blank paragraph shows as an empty one whose mark carries w:ins. Five of these
  // followed at once by a deleted mark prove that the sixth is no longer in between.
  for (int i = 0; i < 5; ++i) five_blanks += "<w:p><w:pPr><w:rPr><w:ins /></w:rPr></w:pPr></w:p>";
  const std::vector<PartRow> rows = {
      {"title page before a changed closing table", A + gone + cells({"x", "y"}),
       A + p("Prepared March 2031") + blank_lines(6) + cells({"x", "z"}), true,
       {"Prepared March 2031</w:t></w:r></w:ins></w:p>" + five_blanks + "<w:p><w:pPr><w:rPr><w:del />"}},
      {"five blank lines", A + gone + cells({"x", "y"}), A + p("Prepared March 2031") + blank_lines(5) + cells({"x", "z"}),
       false},
      {"no sign of a title page", A + gone + cells({"x", "y"}), A + p("Issued by the team") + blank_lines(6) + cells({"x", "z"}),
       false},
  };
  check_part_rows([](Dom& d, NodeId r) { fin::relocate_title_page_last_empty_after_pure_dels(d, r); }, rows);
}

// None of the rows is to be edited. Each differs in one point from the next: whether the mixed
// paragraph has numbering, and whether the two deletions after it have numbering as well.
TEST(ReshapeDriver, MixedNumberingMovesToTheShortDeletedRun) {
  const std::vector<PartRow> rows = {
      // The mixed paragraph's mark stays: it keeps its numbering in both
      // readings, and the deletions gain none.
      {"numbered mixed paragraph before two deletions",
       A + numbered("Old mixed words stay here.") + p("Gone one.") + p("Gone two.") + END,
       A + numbered("New mixed words stay here.") + END, false},
      {"the deletions numbered too",
       A + numbered("Old mixed words stay here.") + numbered("Gone one.") + numbered("Gone two.") + END,
       A + numbered("New mixed words stay here.") + END, false},
      {"an unnumbered mixed paragraph", A + p("Old mixed words stay here.") + p("Gone one.") + p("Gone two.") + END,
       A + p("New mixed words stay here.") + END, false},
  };
  check_part_rows(counted(fin::move_mixed_numbering_to_short_deleted_run), rows);
}

// In the first row the original has the short paragraph right-aligned and the modified body has it
// unaligned, so the old alignment belongs in w:pPrChange and not among the live properties. In the
// other rows the short paragraph was not aligned before, and nothing may be recorded.
TEST(ReshapeDriver, ShortMixedParagraphTakesTheNeighbourAlignment) {
  const std::string right = "<w:jc w:val=\"right\"/>";
  const std::vector<PartRow> rows = {
      {"the short one right-aligned in the original", A + p("Right side", right) + p("Old short.", right) + END,
       A + p("Right side", right) + p("New short.") + END, true,
       {"<w:pPrChange><w:pPr><w:jc w:val=\"right\" /></w:pPr></w:pPrChange></w:pPr><w:ins><w:r><w:t>New"}},
      // Its neighbour's alignment is no change of its own.
      {"a right-aligned paragraph before", A + p("Right side", right) + p("Old short.") + END,
       A + p("Right side", right) + p("New short.") + END, false},
      {"no aligned paragraph", A + p("Left side") + p("Old short.") + END, A + p("Left side") + p("New short.") + END,
       false},
  };
  // A refusal leaves the short paragraph an empty property set, which the
  // driver drops later. The original's aligned paragraphs, as the driver
  // reads them, are the right-aligned neighbour alone.
  check_part_rows(
      [](Dom& d, NodeId r) {
        std::uint32_t counter = 1000;
        // The first list pairs texts of the original with their alignment; the second, empty here,
        // is for texts the original also holds without one.
        fin::record_neighbour_jc_on_short_mixed_paragraph(d, r, {{"Right side", "right"}}, {},
                                                          Settings::default_settings(), counter);
        fin::strip_propertyless_ppr(d, r);
      },
      rows);
}

// Three inserted items with the same label get single spacing, each its own w:spacing. Two are too
// few, and three different labels are no repetition even though they are as short.
TEST(ReshapeDriver, RepeatedShortListItemsSingleSpaced) {
  // With the auto line rule w:line counts in 240ths of a line, so 240 is single spacing.
  const std::string single = "<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\" />";
  const std::vector<PartRow> rows = {
      {"three items of one label", A + p("Old answer text.") + END,
       A + numbered("Yes") + numbered("Yes") + numbered("Yes") + END, true, {single, "Yes", single, "Yes", single, "Yes"}},
      {"two items of one label", A + p("Old answer text.") + END, A + numbered("Yes") + numbered("Yes") + END, false},
      {"three labels", A + p("Old answer text.") + END, A + numbered("Yes") + numbered("No") + numbered("Maybe") + END,
       false},
  };
  check_part_rows([](Dom& d, NodeId r) { fin::single_space_repeated_short_inserted_list_items(d, r); }, rows);
}

// Normal and a w:bidi of 0 state what holds without them, so an inserted paragraph loses both and
// keeps only its inserted mark. A heading style says something of its own and stays.
TEST(ReshapeDriver, DefaultStyleAndBidiOffLeaveInsertedParagraphs) {
  const std::vector<PartRow> rows = {
      {"Normal and bidi off", A + END, A + p("New line here.", "<w:pStyle w:val=\"Normal\"/><w:bidi w:val=\"0\"/>") + END,
       true, {"<w:p><w:pPr><w:rPr><w:ins /></w:rPr></w:pPr><w:ins><w:r><w:t>New line here."}},
      {"a heading style", A + END, A + p("New line here.", "<w:pStyle w:val=\"Heading1\"/>") + END, false,
       {"<w:pStyle w:val=\"Heading1\" />"}},
  };
  check_part_rows([](Dom& d, NodeId r) { fin::strip_default_style_and_bidi_off_from_inserted_paragraphs(d, r); }, rows);
}

std::string boxed(std::string_view text) {
  // The control is inline: it stands inside the paragraph and holds a run, not a whole paragraph.
  return "<w:p><w:sdt><w:sdtContent><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:sdtContent></w:sdt></w:p>";
}

// When one word inside a control changes, the control goes and its runs and revisions become
// direct children of the paragraph. In the second row another paragraph changes, which must not
// cost the kept paragraph its control.
TEST(ReshapeDriver, ContentControlsOfRevisedParagraphsDissolve) {
  const std::vector<PartRow> rows = {
      {"words changed inside a control", A + boxed("Old boxed words"), A + boxed("New boxed words"), true,
       {"<w:p><w:ins><w:r><w:t>New</w:t></w:r></w:ins><w:del>"}},
      {"a control in a kept paragraph", A + boxed("Kept boxed words") + p("Old closing."),
       A + boxed("Kept boxed words") + p("New closing."), false, {"<w:sdt>"}},
  };
  check_part_rows([](Dom& d, NodeId r) { fin::unwrap_content_controls_in_revised_paragraphs(d, r); }, rows);
}

}  // namespace

namespace {

// Differs from NEW_TERMS in one word, delivery against payment, so the comparison pairs the two
// and yields one mixed paragraph.
const std::string OLD_TERMS = p("The delivery terms are set out here.");
const std::string NEW_TERMS = p("The payment terms are set out here.");

// After the mixed paragraph the short deletion Old memo. is to come before the new sentence, and
// the longer Old line two words. after it. The edit fails to appear when three new lines follow,
// or when the paragraph before is a kept one.
TEST(ReshapeDriver, ShortDeletionGoesAboveItsReplacementAfterAMixedParagraph) {
  const std::vector<PartRow> rows = {
      {"two old lines, one new, after a rewritten paragraph",
       A + OLD_TERMS + p("Old memo.") + p("Old line two words.") + p("End stays."),
       A + NEW_TERMS + p("A completely different longer sentence.") + p("End stays."), true,
       {"payment", "<w:delText>Old memo.</w:delText>", "A completely different longer sentence.",
        "<w:delText>Old line two words."}},
      {"three new lines", A + OLD_TERMS + p("Old memo.") + p("Old line two words.") + p("End stays."),
       A + NEW_TERMS + p("A completely different longer sentence.") + p("Another much longer new line here.") +
           p("Third new line here.") + p("End stays."),
       false},
      {"no rewritten paragraph before", A + p("Old memo.") + p("Old two.") + p("End stays."),
       A + p("A completely different longer sentence.") + p("Another much longer new line here.") + p("End stays."),
       false},
  };
  check_part_rows([](Dom& d, NodeId r) { fin::lift_short_pure_del_above_pure_ins_after_mix(d, r); }, rows);
}

// The label folds when it has two words and deleted text follows. The record follows the old empty
// paragraph: bare gives an empty w:pPr, centred gives the centring, and one already in the same
// list at the same level gives no record, since nothing changed. A third word, or no deleted text
// behind, stops it.
TEST(ReshapeDriver, EmptyDeletionFoldsIntoANewNumberedLabel) {
  const std::vector<PartRow> rows = {
      // The label keeps its inserted text and its own properties under a
      // live mark, the empty paragraph's recorded as the old ones; the
      // deleted text after it stays apart.
      {"a label where an empty line and old text stood", A + "<w:p/>" + p(redline::TEN_WORDS) + END,
       A + numbered("Section 2") + END, true,
       {"<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\" /><w:numId w:val=\"1\" /></w:numPr><w:pPrChange><w:pPr />"
        "</w:pPrChange></w:pPr><w:ins><w:r><w:t>Section 2</w:t></w:r></w:ins></w:p><w:p><w:pPr><w:rPr><w:del />"}},
      {"a label where a centred empty line stood",
       A + "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr></w:p>" + p(redline::TEN_WORDS) + END, A + numbered("Section 2") + END, true,
       {"<w:numId w:val=\"1\" /></w:numPr><w:pPrChange><w:pPr><w:jc w:val=\"center\" /></w:pPr></w:pPrChange></w:pPr>"
        "<w:ins><w:r><w:t>Section 2</w:t>"}},
      {"a label where an empty item of its list stood",
       A + "<w:p><w:pPr>" + redline::numbering(0, 1) + "</w:pPr></w:p>" + p(redline::TEN_WORDS) + END, A + numbered("Section 2") + END, true,
       {"<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\" /><w:numId w:val=\"1\" /></w:numPr></w:pPr><w:ins><w:r><w:t>"
        "Section 2</w:t>"}},
      {"a three-word label", A + "<w:p/>" + p(redline::TEN_WORDS) + END, A + numbered("Section two here") + END, false},
      {"no deleted text after it", A + "<w:p/>" + END, A + numbered("Section 2") + END, false},
  };
  check_part_rows(counted(fin::fold_empty_pure_del_into_preceding_numbered_pure_ins), rows);
}

std::string bodies(int n) {
  std::string out;
  // The running number makes each paragraph different, so each can match only its own counterpart
  // in the other body.
  for (int i = 0; i < n; ++i) out += p("Body " + std::to_string(i) + " stays.");
  return out;
}

// The deleted title moves into the inserted heading, behind the new words, and the heading records
// that the old paragraph had no properties. Five or six kept paragraphs after it are enough for
// the fold; two are too few.
TEST(ReshapeDriver, DemoTitleFoldsIntoTheNumberedHeading) {
  // The number is typed text. The paragraph has a heading style but no w:numPr.
  const std::string heading = p("1. Introduction", "<w:pStyle w:val=\"Heading1\"/>");
  // This pass takes one argument more than counted() hands over, hence the lambda with its own
  // counter.
  const PassFn fold = [](Dom& d, NodeId r) {
    std::uint32_t counter = 1000;
    fin::fold_midstream_demo_title_into_numbered_heading_with_source_properties(d, r, Settings::default_settings(),
                                                                               counter, {});
  };
  const std::vector<PartRow> rows = {
      {"a new line between heading and title", A + p("Product Demo") + bodies(5) + p("Old end words here."),
       A + heading + p("New words.") + bodies(5) + p("Fresh end text."), true,
       {"<w:pStyle w:val=\"Heading1\" /><w:pPrChange><w:pPr /></w:pPrChange></w:pPr><w:ins><w:r><w:t>1. Introduction"
        "</w:t></w:r></w:ins><w:del><w:r><w:delText>Product Demo</w:delText></w:r></w:del></w:p>"}},
      {"heading right before the title", A + p("Product Demo") + bodies(6), A + heading + p("New words.") + bodies(6),
       true, {"1. Introduction</w:t></w:r></w:ins><w:del><w:r><w:delText>Product Demo</w:delText></w:r></w:del></w:p>"}},
      {"a short body", A + p("Product Demo") + bodies(2) + p("Old end words here."),
       A + heading + p("New words.") + bodies(2) + p("Fresh end text."), false},
  };
  check_part_rows(fold, rows);
}

// Paragraph spacing is given in twentieths of a point, so 240 is 12 pt before and after.
const std::string SPACED = "<w:spacing w:before=\"240\" w:after=\"240\"/>";

// In the expected fragment the last deletion has a deleted mark and no w:spacing, and the inserted
// closing line follows it directly. The second row has the same spacing, but both bodies keep the
// mixed paragraph's mark, so its spacing is still in use.
TEST(ReshapeDriver, MixedParagraphHandsItsSpacingToAShortDeletedRun) {
  const std::vector<PartRow> rows = {
      // The mixed paragraph's mark is deleted already; its spacing leaves
      // with the run.
      {"old paragraphs closing the story",
       p("Old memo words.", SPACED) + p("Gone one.") + p("Gone two.") + p("Gone three."),
       p("A completely different sentence.", SPACED) + p("Closing new words."), true,
       {"<w:p><w:pPr><w:rPr><w:del /></w:rPr></w:pPr><w:ins><w:r><w:t>Closing new"}},
      {"a mixed paragraph whose mark stays",
       A + p("Old mixed words stay here.", SPACED) + p("Gone one.") + p("Gone two.") + END,
       A + p("New mixed words stay here.", SPACED) + END, false},
  };
  check_part_rows(counted(fin::delete_mixed_mark_into_short_deleted_run), rows);
}

TEST(ReshapeDriver, LastRevisedParagraphLayoutRecorded) {
  const std::vector<PartRow> rows = {
      // Spaced otherwise, the closing paragraph's spacing change is recorded
      // as any paragraph's is, before this pass.
      {"a closing paragraph replaced whole", A + p("Old memo words.", SPACED),
       A + p("A completely different sentence.", "<w:spacing w:before=\"120\" w:after=\"240\"/>"), false,
       {"<w:pPr><w:spacing w:before=\"120\" w:after=\"240\" /><w:pPrChange><w:pPr><w:spacing w:before=\"240\" "
        "w:after=\"240\" /></w:pPr></w:pPrChange></w:pPr><w:ins>"}},
      // Spaced alike, the spacing stays and no change is recorded.
      {"a closing paragraph replaced whole, spaced as before", A + p("Old memo words.", SPACED),
       A + p("A completely different sentence.", SPACED), false,
       {"<w:pPr><w:spacing w:before=\"240\" w:after=\"240\" /></w:pPr><w:ins>"}},
      {"kept words in the closing paragraph", A + p("Old closing sentence.", SPACED), A + p("New closing sentence."),
       false},
  };
  const auto pass = [](Dom& d, NodeId r) {
    std::uint32_t counter = 1000;
    // Each entry is a namespace URI, a local name and a value; together they state a spacing of
    // 240 before and after.
    const std::vector<fin::AttrTriple> spaced = {{std::string(namespaces::W::URI), "after", "240"},
                                                 {std::string(namespaces::W::URI), "before", "240"}};
    fin::move_last_revised_paragraph_layout_into_pprchange(d, r, spaced, Settings::default_settings(), counter);
  };
  check_part_rows(pass, rows);
}

// The modified closing paragraph has no spacing while the original's had 240 before and after.
// With an earlier paragraph spaced the same way, the spacing returns to the live properties and
// the record is left empty; without such a paragraph the redline stays as it was.
TEST(ReshapeDriver, LastMixedParagraphGetsItsRecordedSpacingBack) {
  const std::vector<PartRow> rows = {
      {"an earlier spaced paragraph", p("Intro stays the same here.", SPACED) + p("Old memo words gone.", SPACED),
       p("Intro stays the same here.", SPACED) + p("A completely different sentence."), true,
       {"<w:spacing w:before=\"240\" w:after=\"240\" /><w:pPrChange><w:pPr /></w:pPrChange></w:pPr><w:ins>"}},
      {"no earlier spaced paragraph", A + p("Old memo words gone.", SPACED), A + p("A completely different sentence."),
       false},
  };
  check_part_rows([](Dom& d, NodeId r) { fin::restore_recorded_spacing_on_last_mixed_paragraph(d, r); }, rows);
}

}  // namespace
