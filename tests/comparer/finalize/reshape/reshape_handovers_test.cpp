// Tables of cases of the passes that settle the marks, numbering,
// justification and spacing that replaced and mixed paragraphs hand on or
// record, and of the clean-up of inserted paragraphs: each firing row keeps
// both readings of the story (ours and the finishing guard's, so the edit
// stands after the guard), each refusing row leaves it byte-identical.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "comparer/finalize/normalize/spacing.h"
#include "comparer/finalize/reshape/reshape.h"
#include "comparer/finalize/reshape/reshape_support.h"
#include "comparer/finalize/reshape/steps.h"
#include "comparer/finalize/rev_el.h"

namespace {

using namespace reshape_test;
using namespace reshape_test::redline;
namespace fin = comparer::finalize;

// Runs single reshaping passes on hand-written redlines, without a comparison before them. A row
// gives a name, the blocks of the body, whether the pass is to edit, fragments expected afterwards
// and, in a few rows, the text of each paragraph in order; check_rows applies the pass and checks
// that both readings survive, unless a Keeps value asks for less. Builders such as ins, del, mixed
// and recorded write the revisions. Counters start at 20, 30 or 40 on each call, so rows can name
// the ids that a pass hands out.
const std::string A = p("Intro stays the same here.");
const Settings SETTINGS = Settings::default_settings();

// A paragraph whose properties hold props, then a recorded change of the
// previous properties old, then content.
std::string recorded(std::string_view props, std::string_view old, std::string_view content,
                     std::string_view mark = "") {
  // The parts are joined in the order WordprocessingML asks for in w:pPr: the plain properties,
  // then w:rPr, then w:pPrChange last.
  std::string ppr = "<w:pPr>" + std::string(props);
  // The mark is the name of the revision element, ins or del. Left empty, it gives no w:rPr at
  // all, which is a kept paragraph mark.
  if (!mark.empty()) ppr += "<w:rPr><w:" + std::string(mark) + std::string(REV) + "/></w:rPr>";
  // The id is fixed at 1, below the counters' starting values, so a record written by a pass can
  // be told from this one.
  ppr += "<w:pPrChange w:id=\"1\" w:author=\"x\" w:date=\"d\"><w:pPr>" + std::string(old) + "</w:pPr></w:pPrChange></w:pPr>";
  return "<w:p>" + ppr + std::string(content) + "</w:p>";
}

// The firing row gives New Title, two inserted blanks with ids 20 and 21, the deleted Old, and the
// old blank, now deleted, with id 22. The refusing rows change one condition at a time: a table
// with nothing but deletions, no table, text instead of the blank line, too long a deletion, or a
// title that is not the exact key.
TEST(BlankLinesOfAReplacedTableTitle, RestoredBeforeTheDeletedTitle) {
  // The cell holds new and old text, so the table itself is kept; a table of deletions alone would
  // stop the pass.
  const std::string tbl = table({mixed("new", "old")});
  const std::string blank = "<w:p/>";
  const auto pass = [](Dom& d, NodeId r) {
    // Keyed by the text of the new title, with the two blank paragraphs that belong to it. The
    // lookup is exact: neither another case nor a trailing blank matches.
    fin::TableTitles titles;
    // The paragraphs are made in the Dom under test, as a NodeId means something only in the Dom
    // that made it.
    titles.emplace("New Title", std::make_pair(d.new_element(W::p()), d.new_element(W::p())));
    std::uint32_t counter = 20;
    fin::ensure_empty_pure_i_before_short_title_del(d, r, titles, SETTINGS, counter);
  };
  // The new title's two blank lines join the accepted reading and the old
  // title's blank line leaves it: the redline now reads as the revised
  // document, which had them.
  const std::vector<PassRow> rows = {
      {"blank lines restored, ids in order", A + ins("New Title") + del("Old") + blank + tbl, true,
       {"New Title", "<w:ins w:id=\"20\"", "<w:ins w:id=\"21\"", "Old", "<w:del w:id=\"22\""},
       {"Intro stays the same here.", "New Title", "", "", "Old", "", "newold"}},
      {"table of deleted paragraphs only", A + ins("New Title") + del("Old") + blank + table({del("gone")}), false},
      {"a paragraph instead of the table", A + ins("New Title") + del("Old") + blank + p("Text."), false},
      {"text after the deleted title", A + ins("New Title") + del("Old") + p("Kept.") + tbl, false},
      {"five-word deletion is no title", A + ins("New Title") + del("Five words are here now") + blank + tbl, false},
      {"key differs in case", A + ins("new title") + del("Old") + blank + tbl, false},
      {"key with a trailing blank", A + ins("New Title ") + del("Old") + blank + tbl, false},
  };
  // The pass changes what both readings hold, so the usual check that they survive would fail on
  // the firing row.
  check_rows(pass, rows, Keeps::Nothing);
}

// Two passes over the last paragraph's deleted mark. The first may act only where the mark is all
// that w:pPr holds, and its rows are all refusals. The second takes the deletion off the mark when
// a property change is recorded, and leaves other mark formatting in place.
TEST(LastDeletionMarkPasses, BareOrRecordedMarksOfTheLastParagraph) {
  // The first row has bold beside the deletion, so its w:pPr holds more than the mark's revision.
  // The others end in a paragraph that is empty, inserted or unchanged.
  const std::vector<PassRow> only_ppr = {
      {"mark beside bold", A + "<w:p><w:pPr><w:rPr><w:del" + std::string(REV) + "/><w:b/></w:rPr></w:pPr>" + del_run("x") +
                               "</w:p>",
       false},
      {"textless last paragraph", A + empty_del(), false},
      {"inserted last paragraph", A + ins("New."), false},
      {"unchanged last paragraph", A + A, false},
  };
  check_rows([](Dom& d, NodeId r) { fin::strip_last_pure_del_mark_only_ppr(d, r); }, only_ppr);
  // The recorded properties are empty: for the second pass it is the presence of the record that
  // counts.
  const std::string change = "<w:pPrChange w:id=\"1\"><w:pPr/></w:pPrChange>";
  // With bold beside it, only w:del leaves w:rPr. When w:del stood alone, the emptied w:rPr goes
  // too, so that w:pPrChange comes first in w:pPr. An inserted mark is not touched.
  const std::vector<PassRow> when_change = {
      {"mixed last paragraph keeps its other mark formatting",
       A + "<w:p><w:pPr><w:rPr><w:b/><w:del" + std::string(REV) + "/></w:rPr>" + change + "</w:pPr>" + ins_run("n") +
           del_run("o") + "</w:p>",
       true, {"<w:pPr><w:rPr><w:b /></w:rPr><w:pPrChange"}},
      {"mixed last paragraph with only the deletion",
       A + "<w:p><w:pPr><w:rPr><w:del" + std::string(REV) + "/></w:rPr>" + change + "</w:pPr>" + ins_run("n") +
           del_run("o") + "</w:p>",
       true, {"<w:pPr><w:pPrChange"}},
      {"inserted last paragraph", A + "<w:p><w:pPr><w:rPr><w:ins" + std::string(REV) + "/></w:rPr>" + change + "</w:pPr>" +
                                      ins_run("n") + "</w:p>",
       false},
      {"unchanged last paragraph", A + "<w:p><w:pPr>" + change + "</w:pPr>" + plain_run("k") + "</w:p>", false},
  };
  check_rows([](Dom& d, NodeId r) { fin::strip_last_pure_del_mark_when_pprchange(d, r); }, when_change);
}

// Wants a mixed paragraph, an insertion under an inserted mark and a shorter deletion, in that
// order, and swaps the last two. The row with 41 deleted characters against 60 inserted meets the
// shorter-than rule and is still refused, so the deletion's length has a limit of its own.
TEST(LiftShortDeletionAboveItsReplacement, AfterAMixedParagraph) {
  // Its text reads New wordsold words in the expected list, as inserted and deleted runs are
  // joined without a blank.
  const std::string mix = mixed("New words", "old words");
  // 28 characters against the 10 of Short old., so the deletion is the shorter one. Short new. has
  // 10 as well, and an equal length is refused.
  const std::string long_ins = ins("A longer inserted line here.");
  const std::vector<PassRow> rows = {
      {"short deletion goes before the longer insertion", A + mix + long_ins + del("Short old.") + A, true, {},
       {"Intro stays the same here.", "New wordsold words", "Short old.", "A longer inserted line here.",
        "Intro stays the same here."}},
      {"a single paragraph", del("Short old."), false},
      {"the triple at the start", long_ins + del("Short old.") + A, false},
      {"the mixed paragraph names a file", A + mixed("See report.DOCX", "old") + long_ins + del("Short old.") + A, false},
      {"a file_ name", A + mixed("see File_7", "old") + long_ins + del("Short old.") + A, false},
      {"deletion of 41 characters", A + mix + ins(std::string(60, 'n')) + del(std::string(41, 'o')) + A, false},
      {"deletion not shorter", A + mix + ins("Short new.") + del("Short old.") + A, false},
      {"deletion without letters or digits", A + mix + long_ins + del("...") + A, false},
      {"inserted mark and no deletion", A + ins("Only new text") + long_ins + del("Short old.") + A, false},
      {"insertion under a kept mark", A + mix + "<w:p>" + ins_run("A longer inserted line here.") + "</w:p>" +
                                          del("Short old.") + A,
       false},
  };
  check_rows([](Dom& d, NodeId r) { fin::lift_short_pure_del_above_pure_ins_after_mix(d, r); }, rows);
}

// The last paragraph must be a deletion with recorded spacing and no justification of its own. In
// the first row the unjustified paragraph just before it is skipped and the centring comes from
// the one before that. The copy goes in ahead of w:pPrChange, which has to stay the last child.
TEST(LastDeletionInheritsJustification, FromTheNearestJustifiedParagraph) {
  // The recorded spacing is what opens the way: the row that records an indentation instead is
  // refused.
  const std::string spaced_change = "<w:spacing w:before=\"240\"/>";
  // A deleted closing paragraph, given its live properties and the recorded old ones.
  const auto last = [](std::string_view props, std::string_view old) {
    return recorded(props, old, del_run("old end"), "del");
  };
  const std::string centred = p("Centred.", "<w:jc w:val=\"center\"/>");
  // In the last row the nearest justified paragraph is aligned right, but its w:jc stands after
  // the w:pPrChange. The search passes over it and ends at the centred one.
  const std::vector<PassRow> rows = {
      {"copied before the recorded change", centred + A + last("", spaced_change), true,
       {"<w:jc w:val=\"center\" /><w:pPrChange"}},
      {"one block", last("", spaced_change), false},
      {"last block a table", centred + table({del("x")}), false},
      {"last paragraph unchanged", centred + A, false},
      {"no recorded change", centred + del("old end"), false},
      {"recorded indentation only", centred + last("", "<w:ind w:left=\"720\"/>"), false},
      {"own justification", centred + last("<w:jc w:val=\"left\"/>", spaced_change), false},
      {"a recorded change before the justification is passed over",
       centred + "<w:p><w:pPr><w:pPrChange w:id=\"2\"><w:pPr/></w:pPrChange><w:jc w:val=\"right\"/></w:pPr>" +
           plain_run("k") + "</w:p>" + last("", spaced_change),
       true, {"<w:jc w:val=\"center\" /><w:pPrChange"}},
  };
  check_rows([](Dom& d, NodeId r) { fin::last_pure_del_inherit_prev_jc(d, r); }, rows);
}

// An unchanged paragraph with a live w:jc gets an empty record if the original has no paragraph of
// that text and alignment. Any revision in the paragraph, a record already there or formatting on
// its mark rules it out.
TEST(EmptyChangeOnUnchangedJustifiedParagraphs, OnlyWhereTheOriginalDiffers) {
  const auto pass = [](Dom& d, NodeId r) {
    // Pairs of text and alignment from the original. The empty alignment stands for a w:jc without
    // a value, so Bare. with a bare w:jc is found, while Bare. aligned right is not.
    const std::set<std::pair<std::string, std::string>> original = {{"Both.", "center"}, {"Bare.", ""}};
    // The first new record gets id 30 and the second 31, as the row with two paragraphs expects.
    std::uint32_t counter = 30;
    fin::ensure_empty_pprchange_on_eq_with_live_jc(d, r, original, SETTINGS, counter);
  };
  // In the split rows the text looked up is put together from the paragraphs: Bo and th. give
  // Both., which the original has centred, so no record is due. Aligned right, the same text is
  // not in the set, and the second half gets one.
  const std::vector<PassRow> rows = {
      {"centred in both", p("Both.", "<w:jc w:val=\"center\"/>"), false},
      {"centred in the revision only", p("New.", "<w:jc w:val=\"center\"/>"), true,
       {"<w:jc w:val=\"center\" /><w:pPrChange w:id=\"30\"", "><w:pPr /></w:pPrChange>"}},
      {"a bare justification matches a bare one", p("Bare.", "<w:jc/>"), false},
      {"a value does not match a bare one", p("Bare.", "<w:jc w:val=\"right\"/>"), true, {"w:id=\"30\""}},
      {"inserted run", "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr>" + ins_run("x") + "</w:p>", false},
      {"deleted mark", "<w:p>" + mark_ppr("del", "<w:jc w:val=\"right\"/>") + plain_run("x") + "</w:p>", false},
      {"recorded change already", recorded("<w:jc w:val=\"right\"/>", "", plain_run("x")), false},
      {"mark formatting", "<w:p><w:pPr><w:jc w:val=\"right\"/><w:rPr><w:b/></w:rPr></w:pPr>" + plain_run("x") + "</w:p>",
       false},
      {"two paragraphs, consecutive ids", p("One.", "<w:jc w:val=\"right\"/>") + p("Two.", "<w:jc w:val=\"right\"/>"), true,
       {"w:id=\"30\"", "w:id=\"31\""}},
      // A split paragraph: rejecting joins the paragraphs of inserted marks
      // before it into it, and the original holds that text so aligned.
      {"split off after an inserted mark",
       "<w:p>" + mark_ppr("ins", "<w:jc w:val=\"center\"/>") + plain_run("Bo") + "</w:p>" +
           p("th.", "<w:jc w:val=\"center\"/>"),
       false},
      {"split off after two inserted marks",
       "<w:p>" + mark_ppr("ins", "") + plain_run("B") + "</w:p>" + "<w:p>" + mark_ppr("ins", "") + plain_run("o") +
           "</w:p>" + p("th.", "<w:jc w:val=\"center\"/>"),
       false},
      {"split off, the original aligned otherwise",
       "<w:p>" + mark_ppr("ins", "<w:jc w:val=\"right\"/>") + plain_run("Bo") + "</w:p>" +
           p("th.", "<w:jc w:val=\"right\"/>"),
       true, {"<w:jc w:val=\"right\" /><w:pPrChange w:id=\"30\""}},
  };
  check_rows(pass, rows);
}

// A paragraph's w:sectPr stays if its identity is among those of the inputs and goes if not. The
// section properties at the end of the body are no paragraph's and stay in either case.
TEST(ParagraphSectionBreaks, OnlyThoseOfAnInputStay) {
  // Equal in content to the section properties parsed in the pass below, so its identity is in the
  // set.
  const std::string known = "<w:sectPr><w:pgSz w:w=\"100\"/></w:sectPr>";
  // Differs from the known one in the page width alone, which is enough to make it a break that
  // neither input has.
  const std::string merged = "<w:sectPr><w:pgSz w:w=\"200\"/></w:sectPr>";
  // Returns the pass with or without the known break in its set, so both tables can run on the
  // same code.
  const auto pass_with = [&](bool empty) {
    // The flag is copied, since the parameter is gone when check_rows calls the returned lambda; a
    // reference to it would dangle.
    return [&, empty](Dom& d, NodeId r) {
      std::set<std::string> ids;
      if (!empty) {
        // Parsed on its own, the element has to declare the w prefix itself. The section
        // properties in the rows stand inside a document and do not repeat the declaration, yet
        // the two must give the same identity.
        const NodeId s = comparer_test::parse_root(
            d, "<w:sectPr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:pgSz w:w=\"100\"/>"
               "</w:sectPr>");
        ids.insert(fin::sectpr_identity(d, s));
      }
      fin::strip_paragraph_sectpr_absent_from_inputs(d, r, ids);
    };
  };
  // When an assembled break goes, its w:pPr stays behind empty, as the fragment shows. The deleted
  // paragraph's break is kept because the set holds it, not because of the deletion.
  const std::vector<PassRow> rows = {
      {"a break of an input stays", A + p("Kept.", known) + A, false},
      {"a deleted paragraph's break of the original stays", A + del("Old.", known) + A, false},
      {"an assembled break goes", A + p("Kept.", merged) + A, true, {"<w:p><w:pPr /><w:r>"}},
      {"two equal breaks go together", A + p("One.", merged) + p("Two.", merged) + A, true},
      {"the body's own section properties stay", A + A, false},
  };
  check_rows(pass_with(false), rows);
  // With nothing in the set even the break that stayed in the first table is removed.
  check_rows(pass_with(true), {{"no input breaks: every paragraph break goes", A + p("Kept.", known) + A, true}});
}

TEST(EchoedDeletionsAroundAMixedTable, StayWhereTheyReadRight) {
  // Moving the deleted blocks across a table that holds deleted text would
  // reorder the rejected reading; moving the new paragraphs would reorder
  // the accepted one.
  const std::string mixed_tbl = table({mixed("new cell", "old cell")});
  // The table holds both new and old text, so it is part of both readings and blocks cannot cross
  // it freely. The echoes differ from the new text in a doubled blank or stand second among the
  // deletions; the last one sits in a deleted table.
  const std::vector<PassRow> rows = {
      {"inserted paragraph, mixed table, echoing deletion", A + ins("Same words here") + mixed_tbl + del("Same  words here") + A,
       false},
      {"the echo is the second deletion",
       A + ins("First new") + ins("Second new") + ins("Third new") + mixed_tbl + del("Other old") + del("First  new") + A,
       false},
      {"a deleted table echoes", A + ins("Same words") + mixed_tbl + table({del("Same words")}, "del") + A, false},
  };
  check_rows([](Dom& d, NodeId r) { fin::move_echoed_deletions_before_insertions_around_mixed_table(d, r); }, rows);
}

// Each row breaks one condition of the fold, and none may change. The empty paragraph must come
// directly after the label, have a deleted mark, hold no content of its own and end no section;
// the label needs numbering and words.
TEST(EmptyDeletionFoldedIntoNumberedLabel, EdgeRows) {
  const std::string numbered = numbering(0);
  // Deleted text somewhere after the pair is a condition of the fold. With it in place, a row that
  // uses this tail is refused because of the pair itself.
  const std::string later = p("Kept text here.") + del(TEN_WORDS);
  // The last two rows do without that tail: deleted text inside a later table does not stand in
  // for it, nor does deleted text ahead of the label.
  const std::vector<PassRow> rows = {
      {"label without numbering", A + ins("Section 2") + empty_del() + later, false},
      {"label without words", A + "<w:p>" + mark_ppr("ins", numbered) + ins_run(" ") + "</w:p>" + empty_del() + later, false},
      {"empty paragraph with a kept mark", A + ins("Section 2", numbered) + "<w:p/>" + later, false},
      {"empty paragraph holding a deletion", A + ins("Section 2", numbered) + "<w:p>" + mark_ppr("del") +
                                                 "<w:del" + std::string(REV) + "/></w:p>" + later,
       false},
      {"empty paragraph holding a break", A + ins("Section 2", numbered) + "<w:p>" + mark_ppr("del") +
                                              "<w:r><w:br/></w:r></w:p>" + later,
       false},
      {"a table between", A + ins("Section 2", numbered) + table({p("cell")}) + empty_del() + later, false},
      {"empty paragraph ending a section", A + ins("Section 2", numbered) + "<w:p><w:pPr><w:rPr><w:del" +
                                               std::string(REV) + "/></w:rPr><w:sectPr/></w:pPr></w:p>" + later,
       false},
      {"only a later table", A + ins("Section 2", numbered) + empty_del() + table({del("gone")}, "del") + A, false},
      {"deleted text only before the pair", A + del(TEN_WORDS) + ins("Section 2", numbered) + empty_del() + A, false},
  };
  check_rows(
      [](Dom& d, NodeId r) {
        std::uint32_t counter = 40;
        fin::fold_empty_pure_del_into_preceding_numbered_pure_ins(d, r, SETTINGS, counter);
      },
      rows);
}

// A deleted label whose recorded properties had numbering gets live numbering again: the level
// from its record, the list id from the new items. Labels that qualify are a dotted number such as
// 2.1, or num with digits in either case and at most a short tail; a style or numbering of its own
// rules a label out.
TEST(NumberingRestoredOnDeletedLabels, TheListOfTheNewItems) {
  // The label is deleted together with its mark; its former numbering exists only in the recorded
  // change.
  const auto old_item = [](std::string_view text, std::string_view old, std::string_view props = "") {
    return recorded(props, old, del_run(text), "del");
  };
  // Level 1 of list 5. The level is carried over, while the list id 5 is replaced.
  const std::string old_num = "<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"5\"/></w:numPr>";
  // A one-word inserted item in list 7. A short new item is needed: with Scope of this work in its
  // place the label is left alone.
  const std::string scope = ins("Scope", numbering(0, 7));
  // Level 1 comes from the old record and list 7 from the new item.
  const std::string restored = "<w:pPr><w:numPr><w:ilvl w:val=\"1\" /><w:numId w:val=\"7\" /></w:numPr>";
  // A record without a level gives level 0. In the last row the short item Scope is in list 7, but
  // the first numbered insertion, a longer one, is in list 9, and that one decides: the short item
  // opens the way, the first item names the list.
  const std::vector<PassRow> rows = {
      {"a dotted label", A + scope + old_item("2.1 Definitions", old_num), true, {restored}},
      {"only long new items", A + ins("Scope of this work", numbering(0, 7)) + old_item("2.1 Definitions", old_num), false},
      {"a number without a second digit", A + scope + old_item("2. Definitions", old_num), false},
      {"NUM 4", A + scope + old_item("NUM 4", old_num), true, {restored}},
      {"num 4 annex", A + scope + old_item("num 4 annex", old_num), true, {restored}},
      {"num four", A + scope + old_item("num four", old_num), false},
      {"num 4 annex to contract", A + scope + old_item("num 4 annex to contract", old_num), false},
      {"list paragraph style", A + scope + old_item("2.1 Definitions", old_num, "<w:pStyle w:val=\"listparagraph\"/>"), false},
      {"numbered already", A + scope + old_item("2.1 Definitions", old_num, numbering(0, 9)), false},
      {"no recorded numbering", A + scope + old_item("2.1 Definitions", "<w:jc w:val=\"left\"/>"), false},
      {"recorded numbering without a level", A + scope + old_item("2.1 Definitions", "<w:numPr><w:numId w:val=\"5\"/></w:numPr>"),
       true, {"<w:numPr><w:ilvl w:val=\"0\" /><w:numId w:val=\"7\" /></w:numPr>"}},
      {"the list of the first new numbered item",
       A + ins("A longer first item", numbering(0, 9)) + scope + old_item("2.1 Definitions", old_num), true,
       {"<w:numId w:val=\"9\" /></w:numPr><w:rPr><w:del"}},
  };
  check_rows([](Dom& d, NodeId r) { fin::renumber_pure_del_labels_with_inserted_list(d, r); }, rows);
}

// A table of refusals: in none of these stories may the closing empty paragraph be stripped. The
// first two vary how much was inserted and deleted, the others what the closing paragraph itself
// is like.
TEST(ClosingEmptyParagraphOfARewrittenStory, StaysInBothReadings) {
  std::string heavy;
  // The numbers 0 to 9 have one digit each, so the ten paragraphs are equally long; the first row
  // relies on that to cut one off.
  for (int i = 0; i < 10; ++i) heavy += ins("Inserted paragraph " + std::to_string(i) + ".");
  // An empty closing paragraph with spacing and a kept mark, the form that the pass looks for.
  const std::string spaced = "<w:p><w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:p>";
  // A tenth of the string is one paragraph, so nine tenths leave nine insertions; the deletion and
  // the closing paragraph make eleven blocks. The second row keeps all ten insertions and has five
  // deletions instead.
  const std::vector<PassRow> rows = {
      {"eleven blocks", heavy.substr(0, heavy.size() / 10 * 9) + del(TEN_WORDS) + spaced, false},
      {"five deletions", heavy + del("a b") + del("c d") + del("e f") + del("g h") + del(TEN_WORDS) + spaced, false},
      {"inserted closing mark", heavy + del(TEN_WORDS) + empty_ins("<w:spacing w:after=\"0\"/>"), false},
      {"closing paragraph without spacing", heavy + del(TEN_WORDS) + "<w:p/>", false},
      {"closing break", heavy + del(TEN_WORDS) + "<w:p><w:pPr><w:spacing w:after=\"0\"/></w:pPr><w:r><w:br/></w:r></w:p>",
       false},
      {"a leftover closing paragraph stays too: it is the story's last", heavy + del(TEN_WORDS) + leftover(), false},
  };
  check_rows([](Dom& d, NodeId r) { fin::strip_closing_empty_para_after_pure_del(d, r); }, rows);
}

// Calls a pass of this exact signature with a fresh counter. Passes that take further arguments
// set up a counter in their own lambda.
void with_counter(void (*pass)(Dom&, NodeId, const Settings&, std::uint32_t&), Dom& d, NodeId r) {
  // The first revision a pass creates has id 40, which the rows look for.
  std::uint32_t counter = 40;
  pass(d, r, SETTINGS, counter);
}

// A mixed paragraph whose mark is a revision, inserted or deleted, gives a copy of its spacing to
// the blank closing paragraph and keeps its own. The receiver also gets a record with id 40, so
// that rejecting takes the copied spacing away again.
TEST(MixedParagraphHandsOver, SpacingToTheClosingBlankParagraph) {
  // In 240ths of a line, 360 is one and a half lines.
  const std::string spacing = "<w:spacing w:line=\"360\" w:lineRule=\"auto\"/>";
  // The mark is what varies: del, ins, or empty for a mark that is kept.
  const auto mix = [&](std::string_view mark) { return mixed("new end", "old end", spacing, mark); };
  const std::string del_tbl = table({del("gone")}, "del");
  // A table may follow the blank paragraph if it holds deletions and nothing else; one with
  // insertions, or with no revisions, stops the pass. The receiver must be really blank: a break
  // in it counts as content.
  const std::vector<PassRow> rows = {
      // The mixed paragraph keeps its spacing: the reading keeping its
      // mark shows its own properties.
      {"deleted mark: a copy of the spacing and a record go to the closing paragraph", A + mix("del") + "<w:p/>", true,
       {"<w:spacing w:line=\"360\" w:lineRule=\"auto\" />", "new end",
        "<w:p><w:pPr><w:spacing w:line=\"360\" w:lineRule=\"auto\" /><w:pPrChange w:id=\"40\""}},
      {"inserted mark stays", A + mix("ins") + "<w:p/>", true,
       {"<w:spacing w:line=\"360\" w:lineRule=\"auto\" />", "<w:rPr><w:ins ", "<w:pPrChange w:id=\"40\""}},
      // Nor is there anything to give a closing paragraph stating spacing
      // of its own.
      {"the closing paragraph keeps its own spacing",
       A + mix("del") + "<w:p><w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:p>", false},
      {"before a table of deletions only", A + mix("del") + "<w:p/>" + del_tbl, true, {"<w:pPrChange w:id=\"40\""}},
      // A new deleted mark would join the mixed text to the blank one.
      {"a kept mark", A + mix("") + "<w:p/>", false},
      {"before a table with insertions too", A + mix("del") + "<w:p/>" + table({mixed("a", "b")}), false},
      {"before a table without revisions", A + mix("del") + "<w:p/>" + table({p("cell")}), false},
      {"a break in the closing paragraph", A + mix("del") + "<w:p><w:r><w:br/></w:r></w:p>", false},
  };
  check_rows([](Dom& d, NodeId r) { with_counter(fin::delete_mixed_mark_into_trailing_blank_paragraph, d, r); }, rows);
}

// Two passes hand something from a mixed paragraph to the last of a short run of deletions after
// it, one the spacing and one the numbering. Both look at the size of that run.
TEST(MixedParagraphHandsOver, SpacingAndNumberingToAShortDeletedRun) {
  const std::string spaced = "<w:spacing w:before=\"240\" w:after=\"120\"/>";
  // Three deletions in a row. The first two are fixed, so a row varies only the last, the one that
  // receives.
  const auto run3 = [](std::string_view last) { return del("Old one.") + del("Old two.") + del(last); };
  // The last deletion is measured in characters and in tokens. The 81 characters are a single
  // token, so it is the length that refuses them; the letters a to m are 13 tokens and refused, a
  // to l are 12 and accepted.
  const std::vector<PassRow> spacing_rows = {
      {"last deletion of 81 characters", A + mixed("n", "o", spaced, "del") + run3(std::string(81, 'x')), false},
      {"last deletion of 13 tokens", A + mixed("n", "o", spaced, "del") + run3("a b c d e f g h i j k l m"), false},
      {"last deletion of 12 tokens", A + mixed("n", "o", spaced, "del") + run3("a b c d e f g h i j k l"), true,
       {"<w:spacing w:before=\"240\" w:after=\"120\" />", "a b c d"}},
  };
  check_rows([](Dom& d, NodeId r) { with_counter(fin::delete_mixed_mark_into_short_deleted_run, d, r); }, spacing_rows);
  // Level 1 of the builder's default list, which the rows below show to be list 3.
  const std::string num = numbering(1);
  // Three deletions fit and seven, built as three, three and one, do not. The numbering goes in
  // before w:rPr and after a style, as the order within w:pPr demands. One deletion that is
  // numbered already spoils the whole run.
  const std::vector<PassRow> numbering_rows = {
      {"the last deletion takes the numbering", A + mixed("n", "o", num, "del") + run3("Old three."), true,
       {"Old two.", "<w:numPr><w:ilvl w:val=\"1\" /><w:numId w:val=\"3\" /></w:numPr><w:rPr><w:del", "Old three."}},
      // Its record holds what it has in the original: rejecting gives its
      // style back, not the numbering.
      {"the last deletion records its own properties",
       A + mixed("n", "o", num, "del") + del("Old one.") + del("Old two.") +
           del("Old three.", "<w:pStyle w:val=\"Quote\"/>"),
       true,
       {"<w:pStyle w:val=\"Quote\" /><w:numPr>", "<w:pPrChange", "<w:pPr><w:pStyle w:val=\"Quote\" /></w:pPr></w:pPrChange>",
        "Old three."}},
      // A mark that stays shows the paragraph's numbering in both readings.
      {"a mixed paragraph whose mark stays", A + mixed("n", "o", num) + run3("Old three."), false},
      {"a numbered deletion in the run", A + mixed("n", "o", num, "del") + del("Old one.", numbering(0)) + del("Old two."),
       false},
      {"seven deletions", A + mixed("n", "o", num, "del") + run3("a") + run3("b") + del("c"), false},
      {"two pairs: the first only",
       A + mixed("n", "o", num, "del") + run3("Old three.") + mixed("m", "q", num, "del") + run3("x"), true,
       {"Old three.", "<w:numPr>", "x"}},
  };
  check_rows([](Dom& d, NodeId r) { with_counter(fin::move_mixed_numbering_to_short_deleted_run, d, r); }, numbering_rows);
  // Only the first pair: its last deletion takes a copy, the second run's
  // none; both mixed paragraphs keep their own.
  Dom dom;
  const NodeId root = parse_document(
      dom, A + mixed("n", "o", num, "del") + run3("Old three.") + mixed("m", "q", num, "del") + run3("x") + "<w:sectPr/>");
  with_counter(fin::move_mixed_numbering_to_short_deleted_run, dom, root);
  // Two are the mixed paragraphs' own and the third is the one copy. Two would mean that the
  // numbering had moved instead of being copied, four that the second pair had been served as
  // well.
  EXPECT_EQ(dom.descendants(root, W::name("numPr")).size(), 3u);
  // A mixed paragraph whose mark is deleted shows its numbering once
  // rejected: the last deletion takes a copy, the paragraph keeps its own.
  Dom deleted_mark;
  // The body has five paragraphs: the intro, the mixed one and the three deletions.
  const NodeId kept = parse_document(deleted_mark, A + mixed("n", "o", num, "del") + run3("Old three.") + "<w:sectPr/>");
  with_counter(fin::move_mixed_numbering_to_short_deleted_run, deleted_mark, kept);
  const auto paragraphs = deleted_mark.descendants(kept, W::p());
  // The size is unsigned, so with fewer than four paragraphs the index below would wrap round; the
  // assertion ends the test before that.
  ASSERT_GE(paragraphs.size(), 4u);
  // Three deletions follow the mixed paragraph, which makes it the fourth from the end.
  EXPECT_TRUE(deleted_mark.has_descendant(paragraphs[paragraphs.size() - 4], W::name("numPr")));
  EXPECT_TRUE(deleted_mark.has_descendant(paragraphs.back(), W::name("numPr")));
}

// Runs six passes on the records of mixed paragraphs, one table or more for each: justification
// restored, a neighbour's alignment recorded, spacing restored, empty records added, and records
// of mark formatting dropped.
TEST(MixedParagraphRecords, JustificationAndSpacing) {
  // Four words. The paragraph below has them once inserted and once deleted, which makes eight
  // revised words.
  const std::string eight = "one two three four";
  const auto long_mix = [&](std::string_view props, std::string_view old) {
    return recorded(props, old, ins_run(eight) + del_run(eight));
  };
  const auto restore = [](Dom& d, NodeId r) {
    // The list names texts that the revision holds unjustified. A paragraph whose accepted text is
    // among them must not get its old justification back.
    fin::restore_recorded_jc_on_mixed_paragraphs(d, r, {"Unjustified one two three four"});
  };
  // A record that held the justification and an empty w:rPr has nothing left to say and goes; one
  // that also holds an indentation stays. In the third row the kept and inserted runs join to the
  // listed text. The last paragraph, and an empty or missing value, are passed over.
  check_rows(restore, {
                          {"justification back, record gone", long_mix("", "<w:jc w:val=\"both\"/><w:rPr/>") + A, true,
                           {"<w:pPr><w:jc w:val=\"both\" /></w:pPr>"}},
                          {"record with indentation stays", long_mix("", "<w:jc w:val=\"both\"/><w:ind w:left=\"1\"/>") + A,
                           true, {"<w:jc w:val=\"both\" /><w:pPrChange"}},
                          {"accepted text unjustified in the revision",
                           recorded("", "<w:jc w:val=\"both\"/>", plain_run("Unjustified ") + ins_run(eight) + del_run(eight)) +
                               A,
                           false},
                          {"the last paragraph", A + long_mix("", "<w:jc w:val=\"both\"/>"), false},
                          {"empty recorded value", long_mix("", "<w:jc w:val=\"\"/>") + A, false},
                          {"missing recorded value", long_mix("", "<w:jc/>") + A, false},
                      });
  // The original held the short paragraph's old text centred.
  const auto neighbour = [](Dom& d, NodeId r) {
    // As the lambda runs once per row, each row's first record has id 40.
    std::uint32_t counter = 40;
    fin::record_neighbour_jc_on_short_mixed_paragraph(
        d, r, {{"two three", "center"}, {"four five six", "center"}, {"two", "center"}, {"b", "center"}}, {},
        SETTINGS, counter);
  };
  const std::string centred = p("Centred.", "<w:jc w:val=\"center\"/>");
  // One new and two old words are short enough, three and three are not. Only the first mixed
  // paragraph is looked at: when it is too long, a short one after it gets no record. A paragraph
  // that came without w:pPr and gets no record ends with an empty one, so those rows count as
  // edited.
  check_rows(neighbour, {
                            {"short rewrite takes the centre", mixed("one", "two three", "<w:ind w:left=\"1\"/>") + centred,
                             true, {"<w:pPrChange w:id=\"40\"", "<w:jc w:val=\"center\" /></w:pPr></w:pPrChange>"}},
                            {"six side words", mixed("one two three", "four five six", "<w:ind w:left=\"1\"/>") + centred,
                             false},
                            {"full justification is no alignment",
                             mixed("one", "two", "<w:ind w:left=\"1\"/>") + p("Both.", "<w:jc w:val=\"both\"/>"), false},
                            {"only a later mixed paragraph is short",
                             mixed("one two three", "four five six", "<w:ind w:left=\"1\"/>") +
                                 mixed("a", "b", "<w:ind w:left=\"1\"/>") + centred,
                             false},
                            {"no alignment: an empty property set is left", mixed("one", "two") + A, true,
                             {"<w:p><w:pPr /><w:ins"}},
                            {"the old text centred in the original only as another text",
                             mixed("one", "seven") + centred, true, {"<w:p><w:pPr /><w:ins"}},
                        });
  // Where the original also holds the old text unaligned, or aligned
  // another way (as empty and picture paragraphs, whose text is none, do),
  // the text does not tell which of them the paragraph was: no record.
  const auto told_apart = [](Dom& d, NodeId r) {
    std::uint32_t counter = 40;
    fin::record_neighbour_jc_on_short_mixed_paragraph(d, r, {{"two three", "center"}, {"", "center"}, {"", "right"}},
                                                      {"two three"}, SETTINGS, counter);
  };
  // Two three is listed both as centred and as unaligned, and the empty text as centred and as
  // right. Each lookup gives two answers, so just the empty property set appears.
  check_rows(told_apart, {
                             {"the old text also unaligned", mixed("one", "two three") + centred, true,
                              {"<w:p><w:pPr /><w:ins"}},
                             {"no old text, aligned two ways", mixed("one", "") + centred, true,
                              {"<w:p><w:pPr /><w:ins"}},
                         });
  // Works on the last mixed paragraph: the recorded spacing returns to the live properties and the
  // record stays behind empty.
  const auto spacing = [](Dom& d, NodeId r) { fin::restore_recorded_spacing_on_last_mixed_paragraph(d, r); };
  const std::string old_spacing = "<w:spacing w:before=\"240\" w:after=\"120\"/>";
  const std::string earlier = p("Earlier.", "<w:spacing w:before=\"200\" w:after=\"0\"/>");
  // Both the recorded spacing and that of an earlier paragraph need enough space before. An
  // earlier value of 200 is accepted, while 199 on either side is refused.
  check_rows(spacing, {
                          {"the recorded spacing comes back", earlier + long_mix("", old_spacing), true,
                           {"<w:spacing w:before=\"240\" w:after=\"120\" /><w:pPrChange", "<w:pPr /></w:pPrChange>"}},
                          {"recorded before 199", earlier + long_mix("", "<w:spacing w:before=\"199\" w:after=\"120\"/>"),
                           false},
                          {"earlier before 199", p("Earlier.", "<w:spacing w:before=\"199\" w:after=\"0\"/>") +
                                                     long_mix("", old_spacing),
                           false},
                          {"no earlier spaced paragraph", A + long_mix("", old_spacing), false},
                      });
  const auto empty_records = [](Dom& d, NodeId r) {
    with_counter(fin::ensure_empty_pprchange_on_spaced_mixed_paragraphs, d, r);
  };
  // Spacing alone. Add a justification or a revision on the mark and the paragraph gets no empty
  // record.
  const std::string spaced = "<w:spacing w:before=\"240\" w:after=\"0\"/>";
  // The story's last paragraph, whose record holds mark formatting and nothing else. It is a
  // condition of the pass: with a justification in that record no paragraph gets an empty one.
  const std::string last_rpr_only = recorded("", "<w:rPr><w:b/></w:rPr>", plain_run("End."));
  check_rows(empty_records,
             {
                 {"two spaced mixed paragraphs, consecutive ids",
                  mixed("a", "b", spaced) + mixed("c", "d", spaced) + last_rpr_only, true,
                  {"<w:pPrChange w:id=\"40\"", "<w:pPrChange w:id=\"41\""}},
                 {"justified or mark-formatted ones get none",
                  mixed("a", "b", spaced + "<w:jc w:val=\"left\"/>") + mixed("c", "d", spaced, "del") + last_rpr_only, false},
                 {"the last record holds a justification",
                  mixed("a", "b", spaced) + recorded("", "<w:jc w:val=\"left\"/>", plain_run("End.")), false},
             });
  const auto drop = [](Dom& d, NodeId r) { fin::drop_rpr_only_pprchange_of_justified_mixed(d, r); };
  // Justified in its live properties, while the record speaks of bold on the mark and says nothing
  // of justification.
  const std::string justified_mix =
      recorded("<w:jc w:val=\"both\"/>", "<w:rPr><w:b/></w:rPr>", ins_run("new") + del_run("old"));
  // The next paragraph decides, and a table in between is skipped when looking for it: its mark
  // must be inserted. With a kept mark there, the record stays.
  check_rows(drop, {
                       {"record dropped before an inserted mark past a table",
                        justified_mix + table({p("cell")}) + ins("Next.") + A, true, {"<w:pPr><w:jc w:val=\"both\" /></w:pPr>"}},
                       {"the next mark kept", justified_mix + A + A, false},
                   });
}

// Moves layout of the last paragraph into a new w:pPrChange. A deleted paragraph gives up all of
// it, style and numbering included; a mixed one gives up its spacing and keeps its justification.
TEST(LastRevisedParagraphLayout, RecordedAsAPropertyChange) {
  const auto pass = [](Dom& d, NodeId r) {
    std::uint32_t counter = 40;
    // No spacing of the modified document's closing paragraph is passed here, so that rule has no
    // say in this table.
    fin::move_last_revised_paragraph_layout_into_pprchange(d, r, std::nullopt, SETTINGS, counter);
  };
  // The five kinds of layout together: style, numbering, spacing, indentation and justification.
  // After the pass the live w:pPr holds only the deleted mark and the record.
  const std::string layout = "<w:pStyle w:val=\"Heading2\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr>"
                             "<w:spacing w:before=\"240\"/><w:ind w:left=\"360\"/><w:jc w:val=\"center\"/>";
  // Used for both sides of a mixed paragraph, it gives as many inserted words as deleted ones.
  const std::string six = "one two three four five six";
  // Kept words rule a mixed paragraph out, kept blanks do not. The balance of the sides counts as
  // well: three inserted words against seven deleted are refused, against four they pass, and a
  // paragraph with deleted words alone passes too.
  const std::vector<PassRow> rows = {
      {"a deleted heading", A + del("Old heading", layout), true,
       {"<w:pPr><w:rPr><w:del ", "</w:rPr><w:pPrChange w:id=\"40\"", "<w:pStyle w:val=\"Heading2\" />"}},
      {"recorded already", A + recorded("<w:spacing w:before=\"240\"/>", "", del_run("old"), "del"), false},
      {"mixed: only the spacing moves", A + mixed(six, six, "<w:spacing w:before=\"240\"/><w:jc w:val=\"right\"/>"), true,
       {"<w:pPr><w:jc w:val=\"right\" /><w:pPrChange", "<w:spacing w:before=\"240\" />"}},
      {"mixed with kept text", A + "<w:p><w:pPr><w:spacing w:before=\"240\"/></w:pPr>" + plain_run("kept") + ins_run("n") +
                                   del_run("o") + "</w:p>",
       false},
      {"mixed with kept blanks only", A + "<w:p><w:pPr><w:spacing w:before=\"240\"/></w:pPr>" + plain_run("  ") +
                                          ins_run("n") + del_run("o") + "</w:p>",
       true},
      {"three inserted and seven deleted words",
       A + mixed("a b c", "d e f g h i j", "<w:spacing w:before=\"240\"/>"), false},
      {"three inserted and four deleted words", A + mixed("a b c", "d e f g", "<w:spacing w:before=\"240\"/>"), true},
      {"deleted words only", A + "<w:p><w:pPr><w:spacing w:before=\"240\"/></w:pPr>" + del_run("d e f g h i") + "</w:p>",
       true},
      {"last block a table", A + table({del("x")}, "del"), false},
      {"no layout", A + del("Old heading"), false},
  };
  check_rows(pass, rows);
  // The modified document's closing paragraph spaced before by 240: a
  // rewritten last paragraph so spaced keeps its spacing; a deleted one, or
  // one spaced otherwise, still records it.
  const auto closing = [](Dom& d, NodeId r) {
    std::uint32_t counter = 40;
    // The comparison is by attribute: a namespace, a name and a value. Only w:before is listed, so
    // a paragraph matches if it states 240 before.
    const std::vector<fin::AttrTriple> spaced = {{std::string(namespaces::W::URI), "before", "240"}};
    fin::move_last_revised_paragraph_layout_into_pprchange(d, r, spaced, SETTINGS, counter);
  };
  // The heading states 240 before as well and is still recorded in full, because the exception is
  // for mixed paragraphs and not for deleted ones.
  const std::vector<PassRow> closing_rows = {
      {"mixed, spaced as the modified closing paragraph", A + mixed(six, six, "<w:spacing w:before=\"240\"/>"), false},
      {"mixed, spaced otherwise", A + mixed(six, six, "<w:spacing w:before=\"120\"/>"), true,
       {"<w:spacing w:before=\"120\" />"}},
      {"a deleted heading", A + del("Old heading", layout), true, {"<w:pStyle w:val=\"Heading2\" />"}},
  };
  check_rows(closing, closing_rows);
}

// Looks for at least three inserted, numbered items with the same one-word label of at most twelve
// characters. The comparison of labels minds the case, so Yes, Yes and yes are no group of three.
TEST(RepeatedShortInsertedListItems, SingleSpaced) {
  const auto pass = [](Dom& d, NodeId r) { fin::single_space_repeated_short_inserted_list_items(d, r); };
  const std::string num = numbering(0);
  // The extra properties go in front of the numbering, since w:pStyle has to be the first child of
  // w:pPr.
  const auto three = [&](std::string_view a, std::string_view b, std::string_view c, std::string_view extra = "") {
    return ins(a, std::string(extra) + num) + ins(b, std::string(extra) + num) + ins(c, std::string(extra) + num);
  };
  // The fragment runs on into w:rPr, so it also checks that the new spacing stands before the
  // mark's properties.
  const std::string single = "<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\" /><w:rPr>";
  // The rows with twelve and thirteen letters mark the limit. An item with spacing of its own
  // keeps its 80 while the three others are filled in. A listparagraph style rules the items out,
  // a ListBullet style does not, and items in a cell are found as well.
  const std::vector<PassRow> rows = {
      {"three Yes", A + three("Yes", "Yes", "Yes"), true, {single, single, single}},
      {"keys differ in case", A + three("Yes", "Yes", "yes"), false},
      {"two words", A + three("Option A", "Option A", "Option A"), false},
      {"thirteen characters", A + three("Abcdefghijklm", "Abcdefghijklm", "Abcdefghijklm"), false},
      {"twelve characters", A + three("Abcdefghijkl", "Abcdefghijkl", "Abcdefghijkl"), true, {single}},
      {"list paragraph style", A + three("Yes", "Yes", "Yes", "<w:pStyle w:val=\"listparagraph\"/>"), false},
      {"list bullet style", A + three("Yes", "Yes", "Yes", "<w:pStyle w:val=\"ListBullet\"/>"), true, {single}},
      {"one spaced already, three others",
       A + ins("Yes", "<w:spacing w:after=\"80\"/>" + num) + three("Yes", "Yes", "Yes"), true,
       {"<w:spacing w:after=\"80\" />", single, single, single}},
      {"items in a cell", A + table({three("Yes", "Yes", "Yes")}), true, {single}},
      {"no numbering", A + ins("Yes") + ins("Yes") + ins("Yes"), false},
  };
  check_rows(pass, rows);
}

// Acts on paragraphs whose text is all inserted, under a kept mark or an inserted one, in the body
// and in cells. Mixed and unchanged paragraphs keep the style, even where it is Normal.
TEST(DefaultStyleAndBidiOff, StrippedFromInsertedParagraphs) {
  const auto pass = [](Dom& d, NodeId r) { fin::strip_default_style_and_bidi_off_from_inserted_paragraphs(d, r); };
  // The mark is kept and the text inserted, so w:pPr holds nothing but the properties under test.
  const auto bare = [](std::string_view props) {
    return "<w:p><w:pPr>" + std::string(props) + "</w:pPr>" + ins_run("new") + "</w:p>";
  };
  // The style id is matched without regard to case. When nothing is left in w:pPr it goes too, so
  // that w:ins follows w:p at once; with an inserted mark it has to stay. A w:bidi without a value
  // means on and is not removed.
  const std::vector<PassRow> rows = {
      {"only the default style", A + bare("<w:pStyle w:val=\"normal\"/>"), true, {"<w:p><w:ins "}},
      {"style and bidi off go, justification stays",
       A + bare("<w:pStyle w:val=\"Normal\"/><w:bidi w:val=\"false\"/><w:jc w:val=\"right\"/>"), true,
       {"<w:pPr><w:jc w:val=\"right\" /></w:pPr>"}},
      {"bidi without value", A + bare("<w:bidi/>"), false},
      {"bidi on", A + bare("<w:bidi w:val=\"1\"/>") + bare("<w:bidi w:val=\"true\"/>") + bare("<w:bidi w:val=\"on\"/>") +
                      bare("<w:bidi w:val=\"off\"/>"),
       false},
      {"the inserted mark keeps the properties", A + ins("new", "<w:pStyle w:val=\"Normal\"/>"), true,
       {"<w:pPr><w:rPr><w:ins "}},
      {"mixed and unchanged paragraphs", A + mixed("n", "o", "<w:pStyle w:val=\"Normal\"/>") +
                                             p("Kept.", "<w:pStyle w:val=\"Normal\"/>"),
       false},
      {"in a cell", A + table({bare("<w:pStyle w:val=\"Normal\"/>")}), true, {"<w:tc><w:p><w:ins "}},
  };
  check_rows(pass, rows);
}

TEST(DefaultStyleAndBidiOff, ANormalThatIsNoDefaultStaysOnInsertedParagraphs) {
  // The comparison marks a w:pStyle naming a style called Normal that its
  // document's styles do not make the default: it names a style of its own,
  // whose properties the paragraph would lose with it.
  const auto pass = [](Dom& d, NodeId r) {
    // The styles to spare are read from the annotations in the tree before the strip begins, and
    // handed to it as a further argument.
    fin::strip_default_style_and_bidi_off_from_inserted_paragraphs(d, r, fin::normal_styles_of_their_own(d, r));
  };
  const auto bare = [](std::string_view props) {
    return "<w:p><w:pPr>" + std::string(props) + "</w:pPr>" + ins_run("new") + "</w:p>";
  };
  // A w:pStyle with the annotation attribute set. The element declares the attribute's prefix
  // itself, so the snippet can stand anywhere in a row.
  const auto own = [](std::string_view id) {
    return "<w:pStyle xmlns:pt=\"urn:quorvel:annotations\" pt:OwnNormalStyle=\"1\" w:val=\"" + std::string(id) +
           "\"/>";
  };
  // The first two rows have the same style id and differ in the annotation alone. The third shows
  // that sparing the style does not spare the w:bidi beside it.
  const std::vector<PassRow> rows = {
      {"the default style", A + bare("<w:pStyle w:val=\"Normal\"/>"), true, {"<w:p><w:ins "}},
      {"a Normal that is no default", A + bare(own("Normal")), false},
      {"bidi off goes, the Normal of its own stays", A + bare(own("normal") + "<w:bidi w:val=\"0\"/>"), true,
       {"<w:pPr><w:pStyle ", "w:val=\"normal\" /></w:pPr>"}},
      {"in a cell", A + table({bare(own("Normal"))}), false},
  };
  check_rows(pass, rows);
}

// A run holding a VML text box of the given content.
std::string text_box(const std::string& content) {
  // The content goes straight into w:txbxContent, so callers pass whole blocks: paragraphs, or
  // controls around paragraphs.
  return "<w:r><w:pict><v:shape><v:textbox><w:txbxContent>" + content +
         "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>";
}

// Two passes. One dissolves inline controls in paragraphs that hold revisions, nested ones
// included; the other takes the deletion off the mark of an empty last paragraph.
TEST(ContentControlsOfRevisedParagraphs, DissolvedAndTheClosingMarkKept) {
  const auto unwrap = [](Dom& d, NodeId r) { fin::unwrap_content_controls_in_revised_paragraphs(d, r); };
  // What is passed in settles the kind of control: around runs it is inline, around paragraphs it
  // is block-level and must stay.
  const auto control = [](const std::string& inner) {
    return "<w:sdt><w:sdtPr><w:text/></w:sdtPr><w:sdtContent>" + inner + "</w:sdtContent></w:sdt>";
  };
  // The fifth and sixth rows draw the line at the text box: the search for controls covers the
  // revised paragraph's own content and stops at w:txbxContent. In the sixth, the outer control
  // goes while the one inside the box keeps its w:sdtPr and all.
  check_rows(unwrap, {
                         {"the insertion stands where the control stood",
                          A + "<w:p>" + plain_run("a") + control(ins_run("b")) + "</w:p>", true,
                          {"<w:p><w:r><w:t xml:space=\"preserve\">a</w:t></w:r><w:ins "}},
                         {"a nested control too", A + "<w:p>" + control(control(ins_run("b"))) + "</w:p>", true,
                          {"<w:p><w:ins "}},
                         {"unchanged paragraph", A + "<w:p>" + control(plain_run("b")) + "</w:p>", false},
                         {"block-level control", A + control(ins("new")), false},
                         // A text box's content is a story of its own: its
                         // block controls stay as the body's do.
                         {"the controls of a text box the revised paragraph holds", A + "<w:p>" + ins_run("b") +
                              text_box(control(p("boxed"))) + "</w:p>", false},
                         {"the paragraph's own control goes, the text box's stays",
                          A + "<w:p>" + control(ins_run("b") + text_box(control(p("boxed")))) + "</w:p>", true,
                          {"<w:p><w:ins ", "<w:txbxContent><w:sdt><w:sdtPr><w:text /></w:sdtPr><w:sdtContent><w:p>"}},
                     });
  // The story's last paragraph stays in both readings whatever its mark
  // says (the guard reads it so); our accept then keeps it too.
  const auto revive = [](Dom& d, NodeId r) { fin::revive_deleted_mark_of_textless_last_paragraph(d, r); };
  // When the deletion was all the mark had, w:rPr and w:pPr go with it and a bare w:p is left;
  // with bold or a justification beside it, those stay. Deleted text, an inserted mark as well, or
  // a table as the last block each leave the mark as it is.
  check_rows(revive, {
                         {"empty closing paragraph with a deleted mark", A + empty_del(), true, {"<w:p /><w:sectPr"}},
                         {"formatting stays", A + "<w:p><w:pPr><w:jc w:val=\"left\"/><w:rPr><w:b/><w:del" +
                                                  std::string(REV) + "/></w:rPr></w:pPr></w:p>",
                          true, {"<w:pPr><w:jc w:val=\"left\" /><w:rPr><w:b /></w:rPr></w:pPr></w:p>"}},
                         {"deleted text", A + del("gone"), false},
                         {"inserted mark as well", A + leftover(), false},
                         {"closing table", A + empty_del() + table({p("cell")}), false},
                     },
             Keeps::GuardReadings);
}

}  // namespace
