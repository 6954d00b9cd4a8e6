/*
 * Tests how tracked changes in a docx are listed, selected by a filter and resolved. Each test
 * wraps body markup in a package, lists its changes as JSON or as objects, and often resolves some
 * of them and lists the result again, so listing also serves as the check on resolution. One table
 * of documents drives two tests: the exact JSON of the list, and the accepting and rejecting of
 * each listed change by its id. The rest cover input that cannot be read or is too large, the ids,
 * the filter rules and a Strict package.
 */
#include "changes/carriers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "changes/resolve.h"
#include "support/zip_builder.h"

namespace {

const std::string W_DECL = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

std::string docx_with_body(const std::string& body) {
  auto entries = testzip::minimal_docx();
  // Entry 2 is taken to be the main document part, which depends on the order of minimal_docx().
  // The body is inserted as raw markup, so it must be well formed and may use only the w prefix
  // unless it declares others.
  entries[2].data = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document " + W_DECL +
                    "><w:body>" + body + "</w:body></w:document>";
  return testzip::build(entries);
}

// A paragraph of a shape written twice: a drawing's text box holding
// shown, and its VML fallback's holding fallback; in a paragraph of its own
// or as the run alone.
std::string twice(const std::string& shown, const std::string& fallback, bool paragraph = true) {
  // Both arguments land inside a w:p, so they must be run-level markup such as w:r, w:ins or
  // w:del. The run declares the mc, wps and v prefixes itself, because the document root declares
  // only w.
  const std::string run =
      "<w:r><mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
      "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
      "xmlns:v=\"urn:schemas-microsoft-com:vml\"><mc:Choice Requires=\"wps\"><w:drawing><wps:txbx><w:txbxContent><w:p>" +
      shown + "</w:p></w:txbxContent></wps:txbx></w:drawing></mc:Choice><mc:Fallback><w:pict><v:shape><v:textbox>"
      "<w:txbxContent><w:p>" + fallback + "</w:p></w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback>"
      "</mc:AlternateContent></w:r>";
  // The bare run is for callers that wrap it in a w:ins, where a whole paragraph could not stand.
  return paragraph ? "<w:p>" + run + "</w:p>" : run;
}

struct ListCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::string body;
  // The whole output, compared as text, so key order and the lack of blanks matter. Keys without a
  // value, such as author, date, inside and move_name, are left out, but text is written even when
  // empty.
  std::string json;
};

// The fixture adds nothing; it only gives the two parameterized tests below a shared name and case
// type.
class ChangeList : public testing::TestWithParam<ListCase> {};

TEST_P(ChangeList, ListsTheExactJson) {
  auto json = changes::list_changes_json(docx_with_body(GetParam().body));
  // The streamed message is evaluated only when the assertion fails, so error() is never read on a
  // result that holds a value.
  ASSERT_TRUE(json.has_value()) << json.error().display();
  EXPECT_EQ(*json, GetParam().json);
}

// A change nested in another names it in inside, and revision marks within old properties are not
// listed. A row inserted or deleted whole takes in the matching marks of its cells: in
// row_and_cell ids 7 and 8 vanish into 6, while the cell merge in the deleted row stays a change
// of its own. A move is named after the range around it, the one opened last when ranges overlap.
// A range without a name gives # and its id, as in #1, and a move outside a range has no name.
const ListCase LIST_CASES[] = {
    {"none", "<w:p><w:r><w:t>plain</w:t></w:r></w:p>", "[]"},
    {"insertion_two_runs",
     R"(<w:p><w:ins w:id="3" w:author="Ann" w:date="2024-01-01T00:00:00Z"><w:r><w:t>ab</w:t></w:r><w:r><w:tab/><w:t>c</w:t></w:r></w:ins></w:p>)",
     R"([{"id":"body:rev:3","kind":"insertion","target":"text","author":"Ann","date":"2024-01-01T00:00:00Z","text":"abc"}])"},
    {"insertion_without_author", R"(<w:p><w:ins w:id="1"><w:r><w:t>x</w:t></w:r></w:ins></w:p>)",
     R"([{"id":"body:rev:1","kind":"insertion","target":"text","text":"x"}])"},
    {"deletion", R"(<w:p><w:del w:id="2" w:author="B"><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>)",
     R"([{"id":"body:rev:2","kind":"deletion","target":"text","author":"B","text":"gone"}])"},
    {"format_inside_insertion",
     R"(<w:p><w:ins w:id="1"><w:r><w:rPr><w:b/><w:rPrChange w:id="2"><w:rPr/></w:rPrChange></w:rPr><w:t>bold</w:t></w:r></w:ins></w:p>)",
     R"([{"id":"body:rev:1","kind":"insertion","target":"text","text":"bold"},{"id":"body:rev:2","kind":"formatting","target":"properties","text":"bold","inside":"body:rev:1"}])"},
    {"paragraph_mark_and_ppr_change",
     R"(<w:p><w:pPr><w:jc w:val="center"/><w:rPr><w:ins w:id="4"/></w:rPr><w:pPrChange w:id="5"><w:pPr><w:rPr><w:ins w:id="9"/></w:rPr></w:pPr></w:pPrChange></w:pPr><w:r><w:t>para</w:t></w:r></w:p>)",
     R"([{"id":"body:rev:4","kind":"insertion","target":"paragraph_mark","text":""},{"id":"body:rev:5","kind":"formatting","target":"properties","text":"para","inside":"body:rev:4"}])"},
    {"row_and_cell",
     R"(<w:tbl><w:tr><w:trPr><w:ins w:id="6"/></w:trPr><w:tc><w:tcPr><w:cellIns w:id="7"/></w:tcPr><w:p><w:ins w:id="8"><w:r><w:t>c</w:t></w:r></w:ins></w:p></w:tc></w:tr></w:tbl>)",
     // A row inserted whole is one change holding its cells' text.
     R"([{"id":"body:rev:6","kind":"insertion","target":"table_row","text":"c"}])"},
    {"row_with_a_cell_in_its_own_control",
     R"(<w:tbl><w:tr><w:trPr><w:del w:id="1"/></w:trPr><w:tc><w:p><w:r><w:delText>a</w:delText></w:r></w:p></w:tc><w:sdt><w:sdtPr/><w:sdtContent><w:tc><w:p><w:r><w:delText>b</w:delText></w:r></w:p></w:tc></w:sdtContent></w:sdt><w:tc><w:p><w:r><w:delText>c</w:delText></w:r></w:p></w:tc></w:tr></w:tbl>)",
     // The cell in the control is read in its place among the others.
     R"([{"id":"body:rev:1","kind":"deletion","target":"table_row","text":"a\tb\tc"}])"},
    {"named_move",
     R"(<w:p><w:moveFromRangeStart w:id="1" w:name="move1"/><w:moveFrom w:id="2"><w:r><w:t>m</w:t></w:r></w:moveFrom><w:moveFromRangeEnd w:id="1"/></w:p><w:p><w:moveToRangeStart w:id="3" w:name="move1"/><w:moveTo w:id="4"><w:r><w:t>m</w:t></w:r></w:moveTo><w:moveToRangeEnd w:id="3"/></w:p>)",
     R"([{"id":"body:rev:2","kind":"move","target":"text","text":"m","move_name":"move1","move_side":"from"},{"id":"body:rev:4","kind":"move","target":"text","text":"m","move_name":"move1","move_side":"to"}])"},
    {"unnamed_move_ranges",
     R"(<w:p><w:moveFromRangeStart w:id="1"/><w:moveFrom w:id="2"><w:r><w:t>m</w:t></w:r></w:moveFrom><w:moveFromRangeEnd w:id="1"/><w:moveFrom w:id="5"/></w:p>)",
     R"([{"id":"body:rev:2","kind":"move","target":"text","text":"m","move_name":"#1","move_side":"from"},{"id":"body:rev:5","kind":"move","target":"text","text":"","move_side":"from"}])"},
    {"escaped_text", "<w:p><w:ins w:id=\"1\" w:author=\"a&quot;b\"><w:r><w:t>t\\u&#9;</w:t></w:r></w:ins></w:p>",
     R"([{"id":"body:rev:1","kind":"insertion","target":"text","author":"a\"b","text":"t\\u\t"}])"},
    {"deleted_paragraph_mark",
     R"(<w:p><w:pPr><w:rPr><w:del w:id="1" w:author="A"/></w:rPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:p/>)",
     R"([{"id":"body:rev:1","kind":"deletion","target":"paragraph_mark","author":"A","text":""}])"},
    {"mark_inserted_and_deleted",
     R"(<w:p><w:pPr><w:rPr><w:ins w:id="1"/><w:del w:id="2"/></w:rPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:p/>)",
     R"([{"id":"body:rev:1","kind":"insertion","target":"paragraph_mark","text":"","inside":"body:rev:2"},{"id":"body:rev:2","kind":"deletion","target":"paragraph_mark","text":"","inside":"body:rev:1"}])"},
    {"deleted_row_and_cell_marks",
     R"(<w:tbl><w:tr><w:trPr><w:del w:id="1"/></w:trPr><w:tc><w:tcPr><w:cellDel w:id="2"/></w:tcPr><w:p/></w:tc><w:tc><w:tcPr><w:cellMerge w:id="3" w:vMerge="cont"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>)",
     R"([{"id":"body:rev:1","kind":"deletion","target":"table_row","text":"\t"},{"id":"body:rev:3","kind":"formatting","target":"table_cell","text":"","inside":"body:rev:1"}])"},
    {"table_property_records",
     R"(<w:tbl><w:tblPr><w:tblW w:w="0"/><w:tblPrChange w:id="1"><w:tblPr/></w:tblPrChange></w:tblPr><w:tblGrid><w:gridCol/><w:tblGridChange w:id="2"><w:tblGrid/></w:tblGridChange></w:tblGrid><w:tr><w:tblPrEx><w:tblPrExChange w:id="3"><w:tblPrEx/></w:tblPrExChange></w:tblPrEx><w:trPr><w:jc/><w:trPrChange w:id="4"><w:trPr/></w:trPrChange></w:trPr><w:tc><w:tcPr><w:tcW/><w:tcPrChange w:id="5"><w:tcPr/></w:tcPrChange></w:tcPr><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)",
     // The grid record rides with the table's record.
     R"([{"id":"body:rev:1","kind":"formatting","target":"properties","text":""},{"id":"body:rev:3","kind":"formatting","target":"properties","text":""},{"id":"body:rev:4","kind":"formatting","target":"properties","text":""},{"id":"body:rev:5","kind":"formatting","target":"properties","text":""}])"},
    {"grid_record_of_a_table_without_its_own",
     R"(<w:tbl><w:tblPr><w:tblW w:w="0"/></w:tblPr><w:tblGrid><w:gridCol/><w:tblGridChange w:id="2"><w:tblGrid/></w:tblGridChange></w:tblGrid><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>)",
     R"([{"id":"body:rev:2","kind":"formatting","target":"properties","text":""}])"},
    {"section_and_numbering_records",
     R"(<w:p><w:pPr><w:numPr><w:numId w:val="1"/><w:numberingChange w:id="1" w:original="x"/></w:numPr></w:pPr><w:r><w:t>n</w:t></w:r></w:p><w:sectPr><w:pgSz/><w:sectPrChange w:id="2" w:date="d"><w:sectPr/></w:sectPrChange></w:sectPr>)",
     R"([{"id":"body:rev:1","kind":"formatting","target":"properties","text":""},{"id":"body:rev:2","kind":"formatting","target":"properties","date":"d","text":""}])"},
    {"deletion_inside_old_properties_not_listed",
     R"(<w:p><w:r><w:rPr><w:rPrChange w:id="1"><w:rPr><w:del w:id="2"/></w:rPr></w:rPrChange></w:rPr><w:t>r</w:t></w:r></w:p>)",
     R"([{"id":"body:rev:1","kind":"formatting","target":"properties","text":"r"}])"},
    {"moved_paragraph_mark_named_from_its_paragraph",
     R"(<w:p><w:moveFromRangeStart w:id="1"/><w:moveFromRangeStart w:id="2" w:name="late"/><w:pPr><w:rPr><w:moveFrom w:id="3"/></w:rPr></w:pPr><w:moveFrom w:id="4"><w:r><w:t>x</w:t></w:r></w:moveFrom><w:moveFromRangeEnd w:id="2"/><w:moveFromRangeEnd w:id="1"/></w:p>)",
     R"([{"id":"body:rev:3","kind":"move","target":"paragraph_mark","text":"","move_name":"late","move_side":"from"},{"id":"body:rev:4","kind":"move","target":"text","text":"x","move_name":"late","move_side":"from"}])"},
    {"range_end_without_start",
     R"(<w:p><w:moveToRangeEnd w:id="9"/><w:moveTo w:id="3"><w:r><w:t>t</w:t></w:r></w:moveTo></w:p>)",
     R"([{"id":"body:rev:3","kind":"move","target":"text","text":"t","move_side":"to"}])"},
    {"carrier_without_id", R"(<w:p><w:del><w:r><w:delText>d</w:delText></w:r></w:del></w:p>)",
     R"([{"id":"body:rev:","kind":"deletion","target":"text","text":"d"}])"},
    {"other_namespace_skipped",
     R"(<w:p><x:ins xmlns:x="urn:other" w:id="1"><w:r><w:t>x</w:t></w:r></x:ins></w:p>)", "[]"},
    // A text box written twice lists its changes once, as it is shown; the
    // fallback's copies ride with them.
    {"text_box_written_twice", twice("<w:ins w:id=\"1\"><w:r><w:t>new</w:t></w:r></w:ins>",
                                     "<w:ins w:id=\"2\"><w:r><w:t>new</w:t></w:r></w:ins>"),
     R"([{"id":"body:rev:1","kind":"insertion","target":"text","text":"new"}])"},
    {"text_box_copies_that_differ", twice("<w:ins w:id=\"1\"><w:r><w:t>new</w:t></w:r></w:ins>",
                                          "<w:del w:id=\"2\"><w:r><w:delText>old</w:delText></w:r></w:del>"),
     R"([{"id":"body:rev:1","kind":"insertion","target":"text","text":"new"},{"id":"body:rev:2","kind":"deletion","target":"text","text":"old"}])"},
    // A closing paragraph standing for a paragraph deleted: its record
    // rides with the deleted mark before it where it gives the joined
    // paragraph the properties of that one; one that changes none of its
    // own properties on a paragraph ending a section stands for the break
    // and is listed.
    {"closing_record_of_the_paragraph_before_rides",
     R"(<w:p><w:pPr><w:rPr><w:del w:id="1"/></w:rPr></w:pPr><w:del w:id="2"><w:r><w:delText>a</w:delText></w:r></w:del></w:p><w:p><w:pPr><w:sectPr/><w:pPrChange w:id="3"><w:pPr><w:jc w:val="center"/></w:pPr></w:pPrChange></w:pPr></w:p><w:sectPr/>)",
     R"([{"id":"body:rev:1","kind":"deletion","target":"paragraph_mark","text":""},{"id":"body:rev:2","kind":"deletion","target":"text","text":"a"}])"},
    {"closing_record_of_a_section_break_listed",
     R"(<w:p><w:pPr><w:rPr><w:del w:id="1"/></w:rPr></w:pPr><w:del w:id="2"><w:r><w:delText>a</w:delText></w:r></w:del></w:p><w:p><w:pPr><w:sectPr/><w:pPrChange w:id="3"><w:pPr/></w:pPrChange></w:pPr></w:p><w:sectPr/>)",
     R"([{"id":"body:rev:1","kind":"deletion","target":"paragraph_mark","text":""},{"id":"body:rev:2","kind":"deletion","target":"text","text":"a"},{"id":"body:rev:3","kind":"formatting","target":"properties","text":""}])"},
    {"closing_record_of_a_section_break_after_an_insertion_listed",
     R"(<w:p><w:pPr><w:rPr><w:ins w:id="1"/></w:rPr></w:pPr><w:ins w:id="2"><w:r><w:t>a</w:t></w:r></w:ins></w:p><w:p><w:pPr><w:sectPr/><w:pPrChange w:id="3"><w:pPr/></w:pPrChange></w:pPr></w:p><w:sectPr/>)",
     R"([{"id":"body:rev:1","kind":"insertion","target":"paragraph_mark","text":""},{"id":"body:rev:2","kind":"insertion","target":"text","text":"a"},{"id":"body:rev:3","kind":"formatting","target":"properties","text":""}])"},
    {"drawing_written_twice_inserted", "<w:ins w:id=\"5\">" + twice("<w:r><w:t>box</w:t></w:r>",
                                                                     "<w:r><w:t>box</w:t></w:r>", false) + "</w:ins>",
     R"([{"id":"body:rev:5","kind":"insertion","target":"text","text":"box"}])"},
};

// Runs every table row through both parameterized tests, including the one defined further down,
// since the combinations are made when the test program starts. The lambda puts the row's name in
// place of a bare index.
INSTANTIATE_TEST_SUITE_P(Documents, ChangeList, testing::ValuesIn(LIST_CASES),
                         [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// Every change the list shows can be accepted and rejected on its own: the
// call changes the document and the change is no longer listed.
TEST_P(ChangeList, EveryListedChangeResolvesWithEffect) {
  const std::string docx = docx_with_body(GetParam().body);
  auto listed = changes::list_changes(docx);
  ASSERT_TRUE(listed.has_value());
  // Rows that list no change pass without entering this loop, so this test says nothing about
  // them.
  for (const changes::Change& c : *listed) {
    changes::ChangeFilter only;
    // Ids are used exactly as the list gave them. That includes the bare body:rev: of a carrier
    // without an id, which must therefore be accepted as a filter too.
    only.ids = std::vector<std::string>{c.id};
    // Both directions start from the untouched docx, so rejecting never sees the result of
    // accepting.
    for (const bool reject : {false, true}) {
      auto out = changes::resolve(docx, only, reject);
      ASSERT_TRUE(out.has_value()) << c.id << ": " << out.error().display();
      // Guards against a call that reports success but returns its input unchanged.
      EXPECT_NE(*out, docx) << c.id;
      auto after = changes::list_changes(*out);
      ASSERT_TRUE(after.has_value());
      for (const changes::Change& left : *after) {
        // Only the resolved id has to be gone. Other changes may go with it, such as those
        // enclosed in a removed insertion, so the remaining list is not compared.
        EXPECT_NE(left.id, c.id) << (reject ? "rejecting " : "accepting ") << c.id << " in " << GetParam().name;
      }
    }
  }
}

// Resolving a text box's change by its id resolves the fallback's copy of
// it too: no change is left in either copy, and the other ids stay.
TEST(ChangeList, TextBoxCopiesResolveTogether) {
  // Ids 1 and 3 are the same insertion in the two copies, and 2 and 4 the same deletion.
  const std::string docx = docx_with_body(
      twice("<w:ins w:id=\"1\"><w:r><w:t>new</w:t></w:r></w:ins><w:del w:id=\"2\"><w:r><w:delText>old</w:delText></w:r></w:del>",
            "<w:ins w:id=\"3\"><w:r><w:t>new</w:t></w:r></w:ins><w:del w:id=\"4\"><w:r><w:delText>old</w:delText></w:r></w:del>"));
  for (const bool reject : {false, true}) {
    changes::ChangeFilter only;
    // Only the shown copy's insertion is named; its counterpart in the fallback, id 3, is not in
    // the filter.
    only.ids = std::vector<std::string>{"body:rev:1"};
    auto out = changes::resolve(docx, only, reject);
    ASSERT_TRUE(out.has_value()) << out.error().display();
    auto left = changes::list_changes(*out);
    ASSERT_TRUE(left.has_value());
    std::vector<std::string> ids;
    for (const changes::Change& c : *left) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"body:rev:2", "body:rev:4"})) << (reject ? "rejecting" : "accepting");
  }
}

// Shares the name ChangeList with the parameterized tests without a clash, because those are
// registered under the prefix Documents.
TEST(ChangeList, UnreadablePackageIsInvalidPackage) {
  auto json = changes::list_changes_json("not a package");
  ASSERT_FALSE(json.has_value());
  // Searching backwards from position 0 can match only at the very start, so this is a starts-with
  // check. The rest of the message is left open.
  EXPECT_EQ(json.error().display().rfind("invalid package: I/O error: ", 0), 0u) << json.error().display();
}

// Listing and whole-document resolution admit the input under the
// comparison budgets, labelled "input".
TEST(ChangeList, PackageOverTheEntryBudgetIsRefused) {
  auto entries = testzip::minimal_docx();
  // The entries are empty and have distinct names, so it is their number and not their size that
  // goes over the budget. The entries of the minimal package come on top of these 10001.
  for (int i = 0; i < 10001; ++i) entries.push_back({"x/" + std::to_string(i), "", 0});
  const std::string docx = testzip::build(entries);
  auto json = changes::list_changes_json(docx);
  ASSERT_FALSE(json.has_value());
  EXPECT_EQ(json.error().display().rfind("invalid package: I/O error: ", 0), 0u) << json.error().display();
  EXPECT_NE(json.error().display().find(": input document: "), std::string::npos) << json.error().display();
  // An empty filter with true asks to reject everything. It must fail with the same text as
  // listing does, which shows that both paths admit the input in the same way.
  auto rejected = changes::resolve(docx, changes::ChangeFilter{}, true);
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().display(), json.error().display());
}

TEST(StoryId, MainPartAndOthers) {
  // The story id is the first piece of a change id, as in body:rev:1. A leading slash is ignored
  // when a part is compared with the main part, which is called body. Other parts go by their file
  // name without .xml, and that ending is matched in lower case only, so styles.XML stays whole.
  EXPECT_EQ(changes::story_id("word/document.xml", "/word/document.xml"), "body");
  EXPECT_EQ(changes::story_id("word/document.xml", "word/header1.xml"), "header1");
  EXPECT_EQ(changes::story_id("word/document.xml", "word/styles.XML"), "styles.XML");
}

struct MatchCase {
  // Filter as JSON text, parsed anew for each row, so the parser is tested along with the
  // matching.
  const char* filter;
  bool selected;
};

TEST(ChangeFilterMatches, Table) {
  // The one change that the rows are matched against; the filters below differ and it does not.
  changes::Change c;
  c.id = "body:rev:1";
  c.kind = changes::ChangeKind::Insertion;
  c.author = "Ann";
  // A list that is absent or null sets no condition, while an empty list matches nothing. Lists
  // that are given must all match: the right id with the kind deletion is not selected. Author
  // names are compared with case, so ann does not match Ann.
  const MatchCase cases[] = {
      {"{}", true},
      {R"({"ids":null,"authors":null,"kinds":null})", true},
      {R"({"ids":[]})", false},
      {R"({"authors":[]})", false},
      {R"({"kinds":[]})", false},
      {R"({"authors":["ann"]})", false},
      {R"({"authors":["Ann"]})", true},
      {R"({"ids":["body:rev:1"],"kinds":["deletion"]})", false},
      {R"({"ids":["body:rev:1"],"kinds":["insertion"]})", true},
  };
  for (const auto& mc : cases) {
    auto f = changes::change_filter_from_json(mc.filter);
    ASSERT_TRUE(f.has_value()) << mc.filter;
    EXPECT_EQ(changes::matches(*f, c), mc.selected) << mc.filter;
    // Matching exists as a function and as a prepared matcher, and both must give the same answer
    // for every row.
    EXPECT_EQ(changes::FilterMatcher(*f)(c), mc.selected) << mc.filter;
  }
  // A change without an author cannot satisfy a list of authors, whichever names it holds.
  c.author.reset();
  EXPECT_FALSE(changes::matches(*changes::change_filter_from_json(R"({"authors":["Ann"]})"), c));
  EXPECT_FALSE(changes::FilterMatcher(*changes::change_filter_from_json(R"({"authors":["Ann"]})"))(c));
}

// Two independent changes by different authors in one paragraph, so that a filter can pick one and
// leave the other.
const std::string TWO_CHANGES =
    R"(<w:p><w:ins w:id="1" w:author="A" w:date="2024-01-01T00:00:00Z"><w:r><w:t>new</w:t></w:r></w:ins><w:del w:id="2" w:author="B"><w:r><w:delText>old</w:delText></w:r></w:del></w:p>)";

TEST(SelectiveResolution, AcceptingOneKeepsTheOtherTracked) {
  const std::string docx = docx_with_body(TWO_CHANGES);
  // The last argument chooses the direction: false accepts and true rejects.
  auto out = changes::resolve(docx, *changes::change_filter_from_json(R"({"ids":["body:rev:1"]})"), false);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  auto json = changes::list_changes_json(*out);
  ASSERT_TRUE(json.has_value());
  // The remaining deletion keeps its id and author, so ids taken from an earlier list still work
  // after a partial resolution.
  EXPECT_EQ(*json, R"([{"id":"body:rev:2","kind":"deletion","target":"text","author":"B","text":"old"}])");
}

TEST(SelectiveResolution, UnknownIdAndEmptySelection) {
  const std::string docx = docx_with_body(TWO_CHANGES);
  // One unknown id fails the whole call, even though body:rev:1 exists, and the error names the id
  // that was not found.
  auto unknown = changes::resolve(docx, *changes::change_filter_from_json(R"({"ids":["body:rev:1","body:rev:9"]})"), false);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().display(), "no tracked change body:rev:9");
  // An author who matches nothing is no error, unlike an unknown id. The package comes back byte
  // for byte, not merely with equal content.
  auto nothing = changes::resolve(docx, *changes::change_filter_from_json(R"({"authors":["Nobody"]})"), false);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(*nothing, docx);
}

TEST(SelectiveResolution, EmptyFilterAcceptsEverything) {
  // A default-made filter has no lists and so selects every change, unlike a filter with an empty
  // list, which selects none.
  auto out = changes::resolve(docx_with_body(TWO_CHANGES), changes::ChangeFilter{}, false);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*changes::list_changes_json(*out), "[]");
}

}  // namespace

namespace {

// A Strict package: its revision markup is found and resolved like any other.
std::string strict_docx() {
  // The parts are written out in full here, because the relationship to the main document and the
  // w namespace both need their Strict URIs. The namespaces of the content types and of the
  // relationships part itself are the same in both forms of the format.
  return testzip::build({
      {"[Content_Types].xml",
       R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)"},
      {"_rels/.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"},
      {"word/document.xml",
       R"(<w:document xmlns:w="http://purl.oclc.org/ooxml/wordprocessingml/main" w:conformance="strict"><w:body><w:p><w:ins w:id="1"><w:r><w:t>s</w:t></w:r></w:ins></w:p></w:body></w:document>)"},
  });
}

TEST(StrictPackage, ListedAndAccepted) {
  auto json = changes::list_changes_json(strict_docx());
  ASSERT_TRUE(json.has_value()) << json.error().display();
  // The id and the JSON have the same form as for the other packages, so a caller need not know
  // which namespace was used.
  EXPECT_EQ(*json, R"([{"id":"body:rev:1","kind":"insertion","target":"text","text":"s"}])");
  auto accepted = changes::resolve(strict_docx(), changes::ChangeFilter{}, false);
  ASSERT_TRUE(accepted.has_value());
  // Listing the accepted package also shows that the output can still be opened and read as a
  // Strict document.
  EXPECT_EQ(*changes::list_changes_json(*accepted), "[]");
}

}  // namespace
