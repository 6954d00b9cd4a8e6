// The fixed texts the reshaping passes look for, one table each (a tip
// label, a contents title, the signs of a title page, a "num" label), and
// whole comparisons of lists, title pages, blank lines and closing
// paragraphs around replaced text read back as both inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/finalize/reshape/reshape.h"
#include "comparer/finalize/reshape/reshape_support.h"
#include "comparer/finalize/reshape/steps.h"

namespace {

using namespace reshape_test;
using namespace reshape_test::redline;
namespace fin = comparer::finalize;

// Every body built below opens with this unchanged paragraph, so inserted and deleted text has
// kept content in front of it. Changing it shifts no index, but dropping it would move each anchor
// up by one.
const std::string A = p("Intro stays the same here.");

// A long new body with one anchor paragraph at index 20 and a short
// deleted tail.
std::string spliced(const std::string& anchor) {
  std::string out = A;
  // With the kept opening paragraph as index 0, the loop fills indexes 1 to 43: the anchor at 20
  // and 42 numbered inserted paragraphs around it. The bound and the anchor position belong
  // together, because every splice row relies on this same shape.
  for (int i = 1; i < 44; ++i) out += i == 20 ? anchor : ins("New paragraph number " + std::to_string(i) + ".");
  // The two deleted paragraphs land at indexes 44 and 45 with nothing after them, so they really
  // are the end of the body. A kept paragraph added here would stop them being trailing.
  return out + del("Old short line.") + del("Another old line here.");
}

// Gives the pass the callable shape that check_rows takes, so both anchor tests can share it.
void splice(Dom& d, NodeId r) { fin::splice_trailing_short_pure_dels_midstream(d, r); }

// The rows differ only in the anchor paragraph, so the expected flag depends on that text alone.
// Letter case and position in the line make no difference, and an unchanged paragraph counts as
// well as an inserted one, but the colon is required: "A tip to keep a copy." must not match. The
// split row has "ti" and "p: keep." in separate runs, so the label has to be found in the joined
// paragraph text, while the expected output still names the second run as it was written.
TEST(SpliceAnchorTexts, TipLabel) {
  const std::vector<PassRow> rows = {
      {"tip:", spliced(ins("tip: keep a copy.")), true, {"keep a copy.", "Old short line."}},
      {"Tip: in the middle", spliced(ins("A small Tip: keep a copy.")), true, {"keep a copy.", "Old short line."}},
      {"TIP:", spliced(ins("TIP: KEEP A COPY.")), true, {"KEEP A COPY.", "Old short line."}},
      {"kept tip text", spliced(p("Tip: kept from before.")), true, {"kept from before.", "Old short line."}},
      {"tip without its colon", spliced(ins("A tip to keep a copy.")), false},
      {"tip split over runs", spliced("<w:p>" + mark_ppr("ins") + ins_run("ti") + ins_run("p: keep.") + "</w:p>"), true,
       {"p: keep.", "Old short line."}},
  };
  check_rows(splice, rows, Keeps::OurReadings);
}

TEST(SpliceAnchorTexts, ContentsTitle) {
  // The title may have any case and may sit inside a longer sentence, but its wording is exact.
  // Leaving off the final "s" or doubling one space is enough to make a row expect false.
  const std::vector<PassRow> rows = {
      {"table of contents", spliced(ins("table of contents")), true, {"table of contents", "Old short line."}},
      {"TABLE OF CONTENTS", spliced(ins("TABLE OF CONTENTS")), true, {"TABLE OF CONTENTS", "Old short line."}},
      {"inside a longer line", spliced(ins("See the Table of Contents below")), true, {"below", "Old short line."}},
      {"table of content", spliced(ins("Table of content")), false},
      {"table of  contents with two spaces", spliced(ins("Table of  contents")), false},
  };
  check_rows(splice, rows, Keeps::OurReadings);
}

// A title page (title line, six blank inserted lines) before two deleted
// paragraphs and an unchanged one.
std::string title_page(const std::string& title) {
  std::string out = A + ins(title);
  // Six is the smallest count these rows accept; the "five blank lines" row below repeats the
  // March title with one fewer and expects false. Each blank holds a single space instead of being
  // an empty paragraph.
  for (int i = 0; i < 6; ++i) out += ins(" ");
  return out + del(TEN_WORDS) + del(TEN_WORDS) + p("After the old part.");
}

TEST(TitlePageSigns, LinesThatMakeATitlePage) {
  std::vector<PassRow> rows;
  // May is left out on purpose and appears below as a row that expects false. The titles read like
  // "Issued March 3", with a single digit, so the month name is what decides and not the digit
  // count.
  for (const char* month : {"March", "January", "February", "April", "June", "July", "August", "September", "October",
                            "November", "December"})
    rows.push_back({month, title_page(std::string("Issued ") + month + " 3"), true});
  // Digits count across the whole title, so "Code 1 9 8 7" has the four it needs and "Room 1 9 8"
  // does not. "Release 202" also has only three, yet it qualifies because they stand together as
  // 202. "Marching on" shows that a month must be followed by a space.
  const std::vector<PassRow> others = {
      {"prepared", title_page("PREPARED BY THE TEAM"), true},
      {"an address sign", title_page("team@example"), true},
      {"2040", title_page("Plan to 2040"), true},
      {"202", title_page("Release 202"), true},
      {"four digits anywhere", title_page("Code 1 9 8 7"), true},
      {"May is no sign", title_page("Issued May 3"), false},
      {"May with a two-digit day", title_page("Issued May 31"), false},
      {"three digits", title_page("Room 1 9 8"), false},
      {"a month without the space after it", title_page("Marching on"), false},
      {"five blank lines", [] {
         // Built by hand because title_page always adds six blanks. The title is one that
         // qualifies in the March row, so only the blank count can turn the result to false.
         std::string out = A + ins("Issued March 3");
         for (int i = 0; i < 5; ++i) out += ins(" ");
         return out + del(TEN_WORDS) + del(TEN_WORDS) + p("After the old part.");
       }(),
       false},
  };
  rows.insert(rows.end(), others.begin(), others.end());
  check_rows([](Dom& d, NodeId r) { fin::relocate_title_page_last_empty_after_pure_dels(d, r); }, rows);
}

TEST(NumLabels, DeletedLabelsThatTakeTheNewListsNumbering) {
  // The inserted paragraph supplies list 7 at level 0, the numbering a deleted label is expected
  // to pick up.
  const std::string scope = ins("Scope", numbering(0, 7));
  // The deleted paragraph has no current numbering; its old level 2 and list 5 exist only inside
  // the recorded property change.
  const auto old_item = [](std::string_view text) {
    return "<w:p><w:pPr><w:rPr><w:del" + std::string(REV) +
           "/></w:rPr><w:pPrChange w:id=\"1\"><w:pPr><w:numPr><w:ilvl w:val=\"2\"/><w:numId w:val=\"5\"/></w:numPr>"
           "</w:pPr></w:pPrChange></w:pPr>" +
           del_run(text) + "</w:p>";
  };
  // The expected result mixes two sources: level 2 comes from the deleted item's recorded
  // properties and list 7 from the inserted "Scope" paragraph. Neither input paragraph holds that
  // pair, so finding it shows the pass wrote it.
  const std::string restored = "<w:numPr><w:ilvl w:val=\"2\" /><w:numId w:val=\"7\" /></w:numPr>";
  // Two label shapes qualify, both after leading blanks are skipped: "num" in any case, then a
  // space and a number, or digits on both sides of a dot. So "num4", "numb 4", "num " and "1.x"
  // stay as they are.
  const std::vector<PassRow> rows = {
      {"num 4", A + scope + old_item("num 4"), true, {restored}},
      {"Num 12 annex", A + scope + old_item("Num 12 annex"), true, {restored}},
      {"blanks around", A + scope + old_item("  num 4  "), true, {restored}},
      {"num4", A + scope + old_item("num4"), false},
      {"numb 4", A + scope + old_item("numb 4"), false},
      {"num alone", A + scope + old_item("num "), false},
      {"10.4 clause", A + scope + old_item("10.4 clause"), true, {restored}},
      {"leading blanks before 1.2", A + scope + old_item("  1.2"), true, {restored}},
      {"1.x", A + scope + old_item("1.x"), false},
  };
  check_rows([](Dom& d, NodeId r) { fin::renumber_pure_del_labels_with_inserted_list(d, r); }, rows);
}

// Old and new bodies both use list 1, so rows built with this differ in text and level, not in
// list identity.
std::string numbered(std::string_view text, int level = 0) { return p(text, numbering(level, 1)); }

TEST(ReplacedTextAroundListsTitlesBlanksAndClosings, DriverRedlinesReadAsBothInputs) {
  // These are plain paragraphs without revision marks, unlike title_page above, because the driver
  // compares two clean bodies and has to produce the insertions itself. The title carries a month
  // and four digits, and six blanks follow it.
  std::string title_page_b = A + p("Prepared March 2031");
  for (int i = 0; i < 6; ++i) title_page_b += "<w:p/>";
  // Each row gives the old body, the new body and fragments expected in the result. Fragments are
  // cut where a word shared by both sides may split the text into runs: "A fresh" and "closing"
  // are listed apart because "closing" is in both sentences, and ">New<" requires that word to
  // fill a text element alone, since "one" is also in the old paragraph.
  const std::vector<DriverRow> rows = {
      {"numbered list replaced by new labels",
       A + numbered("Old first item of the list") + numbered("Old nested item one", 1) + numbered("Old nested item two", 1) +
           numbered("Old second item of the list") + p("Closing words stay."),
       A + numbered("Alpha") + numbered("Beta") + numbered("Gamma") + p("Closing words stay."), {"Alpha", "Closing words"}},
      {"list items repeated", A + p("Old answer text."), A + numbered("Yes") + numbered("Yes") + numbered("Yes"), {"Yes"}},
      {"title page before replaced text",
       A + p("The old first part of the text ends here now.") + p("The old second part of the text ends too.") +
           p("After the old part."),
       title_page_b + p("After the old part."), {"Prepared March 2031", "After the old part."}},
      {"blank lines between replaced paragraphs", A + p("Old one here now.") + p("Old two is here.") + p("Closing."),
       A + p("New one.") + "<w:p/>" + p("New two.") + p("Closing."), {">New<", "Closing."}},
      {"closing paragraph rewritten, empty closing kept",
       A + p("Old closing sentence of the story.") + "<w:p/>", A + p("A fresh closing line.") + "<w:p/>",
       {"A fresh", "closing"}},
      {"closing paragraph replaced by a blank one", A + p("Old closing sentence of the story."), A + "<w:p/>",
       {"Old closing sentence"}},
      {"spaced closing paragraph after rewritten text",
       A + p("Old closing sentence of the story.") + "<w:p><w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:p>",
       A + p("A fresh closing line.") + "<w:p><w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:p>", {"A fresh", "closing"}},
      // The closing paragraph is unchanged (the blank-line fold is skipped):
      // the clause's mark pairs with the blank line's, one paragraph.
      {"blank line replacing a clause before an unchanged closing",
       A + p("The old clause about rain and the coast stays no more.") + p("Closing words stay."),
       A + p("  ") + p("Closing words stay."),
       {"<w:p><w:ins ", "  </w:t></w:r></w:ins><w:del ", "The old clause", "</w:p>", "Closing words stay."}},
      {"numbered heading replacing a demo title",
       A + p("Product Demo") + p("Body one stays.") + p("Body two stays.") + p("Body three stays.") +
           p("Body four stays.") + p("Body five stays.") + p("Body six stays."),
       A + p("1. Introduction to it") + p("Body one stays.") + p("Body two stays.") + p("Body three stays.") +
           p("Body four stays.") + p("Body five stays.") + p("Body six stays."),
       {"1. Introduction to it", "Product Demo", "Body one"}},
  };
  check_driver_rows(rows);
}

std::string grid(const std::vector<std::string>& cells) {
  std::string out = "<w:tbl><w:tblPr><w:tblBorders/></w:tblPr><w:tr>";
  // A WordprocessingML cell has to contain a paragraph, so the text is wrapped in one and not
  // placed in the cell directly.
  for (const auto& c : cells) out += "<w:tc>" + p(c) + "</w:tc>";
  return out + "</w:tr></w:tbl>";
}

TEST(ReplacedTextAroundTables, DriverRedlinesReadAsBothInputs) {
  // Added and removed tables are tracked on their rows, which is why those cases look for an
  // insertion or deletion inside the row properties. The grid helper writes no row properties, so
  // a match can only come from the comparison. The last row changes both the list and the level,
  // from list 5 at level 1 to list 7 at level 0, and its old text begins with a typed "2.1" label.
  const std::vector<DriverRow> rows = {
      {"a table replaced by another", A + grid({"Apples", "Pears"}) + p("After the table."),
       A + grid({"Granite", "Basalt"}) + p("After the table."), {"After the table."}},
      {"a new table", A + p("After the table."), A + grid({"Granite", "Basalt"}) + p("After the table."),
       {"<w:trPr><w:ins ", "Granite", "After the table."}},
      {"a table taken out", A + grid({"Apples", "Pears"}) + p("After the table."), A + p("After the table."),
       {"<w:trPr><w:del ", "Apples", "After the table."}},
      {"a table title and its blank lines replaced", A + p("Old") + "<w:p/>" + grid({"a", "b"}) + p("End."),
       A + p("New Title") + "<w:p/><w:p/>" + grid({"a", "c"}) + p("End."), {"New Title", "End."}},
      {"a short line replaced after a rewritten one",
       A + p("The delivery terms are set out here.") + p("Old note.") + p("End stays."),
       A + p("The payment terms are set out here.") + p("A much longer new note than before.") + p("End stays."),
       {"payment", "End stays."}},
      {"deleted labels beside a new numbered list", A + p("2.1 Definitions", numbering(1, 5)) + p("End stays."),
       A + p("Scope", numbering(0, 7)) + p("End stays."), {"Scope", "End stays."}},
  };
  check_driver_rows(rows);
}

}  // namespace
