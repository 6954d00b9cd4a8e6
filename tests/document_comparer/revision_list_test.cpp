/*
 * Checks how the tracked changes in a word-processing document are turned into a flat list of
 * revisions, and how that list is written as JSON. Each test pastes body markup into a package
 * with build_docx and hands it to get_revisions, which returns either the list or an error. The
 * small helpers build repeated markup and unwrap the result. Expected lists are compared position
 * by position, so the order of the records is checked along with their content. The tests share no
 * mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "docx_builder.h"
#include "document_comparer/compare.h"

namespace {

using comparer::DuzAzizazuvRevisionType;
using doctest_support::build_docx;
using doctest_support::para;

// Arguments are pasted in unescaped, so a caller must pass quotes as &quot; itself. The preserved
// space keeps a trailing blank such as the one in "one ", which the grouping cases rely on. An
// empty date still writes w:date="", not a missing attribute.
std::string ins(const std::string& id, const std::string& author, const std::string& date, const std::string& text) {
  return "<w:ins w:id=\"" + id + "\" w:author=\"" + author + "\" w:date=\"" + date + "\"><w:r><w:t xml:space=\"preserve\">" +
         text + "</w:t></w:r></w:ins>";
}

std::vector<comparer::atoms::DuzAzizazuvRevision> list_of(const std::string& body) {
  auto list = document_comparer::get_revisions(build_docx(body), comparer::DuzAzizazuvSettings{});
  // EXPECT is used because gtest's ASSERT macros need a function returning void. A failed read is
  // therefore recorded here and the caller goes on with an empty list.
  EXPECT_TRUE(list.has_value()) << list.error().display();
  return list.value_or(std::vector<comparer::atoms::DuzAzizazuvRevision>{});
}

TEST(RevisionList, JsonOfASmallDocumentIsExact) {
  // One paragraph gives three records, and the unrevised "Keep " appears in none of them. The
  // third change has an empty old rPr on a run that is now bold, so the changed property is "bold"
  // and the text is that of the whole run.
  const std::string body =
      "<w:p><w:r><w:t>Keep </w:t></w:r>" + ins("1", "Ann &quot;A&quot;", "2024-01-02T00:00:00Z", "new") +
      "<w:del w:id=\"2\" w:author=\"Bob\"><w:r><w:delText>old</w:delText></w:r></w:del>"
      "<w:r><w:rPr><w:b/><w:rPrChange w:id=\"3\" w:author=\"Cy\" w:date=\"d\"><w:rPr/></w:rPrChange></w:rPr>"
      "<w:t>bold</w:t></w:r></w:p>";
  auto list = document_comparer::get_revisions(build_docx(body), comparer::DuzAzizazuvSettings{});
  // Leaves the test on failure, so the dereference below is reached only with a value.
  ASSERT_TRUE(list.has_value()) << list.error().display();
  // The raw strings join into one line, so key order and the lack of spaces are fixed too. Bob's
  // missing date becomes "", while move and format data that do not apply become null.
  EXPECT_EQ(document_comparer::revision_to_json::write(*list),
            R"([{"type":"Inserted","author":"Ann \"A\"","date":"2024-01-02T00:00:00Z","part":"word/document.xml",)"
            R"("moveGroupId":null,"isMoveSource":null,"formatChange":null,"text":"new"},)"
            R"({"type":"Deleted","author":"Bob","date":"","part":"word/document.xml",)"
            R"("moveGroupId":null,"isMoveSource":null,"formatChange":null,"text":"old"},)"
            R"({"type":"FormatChanged","author":"Cy","date":"d","part":"word/document.xml",)"
            R"("moveGroupId":null,"isMoveSource":null,"formatChange":{"changedProperties":["bold"]},"text":"bold"}])");
}

TEST(RevisionList, NoRevisionGivesTheEmptyArray) {
  auto list = document_comparer::get_revisions(build_docx(para("plain")), comparer::DuzAzizazuvSettings{});
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(document_comparer::revision_to_json::write(*list), "[]");
}

// Neighbouring insertions join only when author and date both match; the differing w:id values
// play no part. In the last case the inserted paragraph mark itself supplies the "\n" between
// "first" and "second".
TEST(RevisionList, AdjacentInsertionsGroupByAuthorAndDate) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {"same author and date", "<w:p>" + ins("1", "A", "d1", "one ") + ins("2", "A", "d1", "two") + "</w:p>",
       {"one two"}},
      {"other date", "<w:p>" + ins("1", "A", "d1", "one ") + ins("2", "A", "d2", "two") + "</w:p>", {"one ", "two"}},
      {"other author", "<w:p>" + ins("1", "A", "d1", "one ") + ins("2", "B", "d1", "two") + "</w:p>",
       {"one ", "two"}},
      {"across an inserted paragraph mark",
       "<w:p><w:pPr><w:rPr><w:ins w:id=\"9\" w:author=\"A\" w:date=\"d1\"/></w:rPr></w:pPr>" +
           ins("1", "A", "d1", "first") + "</w:p><w:p>" + ins("2", "A", "d1", "second") + "</w:p>",
       {"first\nsecond"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    // The placeholder keeps a revision without text distinct from one whose text is empty.
    for (const auto& r : list_of(c.body)) texts.push_back(r.text.value_or("<none>"));
    EXPECT_EQ(texts, c.texts) << c.name;
  }
}

TEST(RevisionList, MoveGroupsShareOneIdSpace) {
  // A marked-up move (range names) and a detected move (same words deleted
  // and inserted elsewhere) never share a group id.
  const std::string words = "alpha beta gamma delta epsilon zeta eta";
  // The first pair is tied by the range name m1, although its range ids, 1 and 3, differ. The
  // second pair is a plain deletion and insertion by B with equal words and no move markup.
  const std::string body =
      "<w:p><w:moveFromRangeStart w:id=\"1\" w:name=\"m1\"/><w:moveFrom w:id=\"2\" w:author=\"A\">"
      "<w:r><w:t>moved text</w:t></w:r></w:moveFrom><w:moveFromRangeEnd w:id=\"1\"/></w:p>"
      "<w:p><w:moveToRangeStart w:id=\"3\" w:name=\"m1\"/><w:moveTo w:id=\"4\" w:author=\"A\">"
      "<w:r><w:t>moved text</w:t></w:r></w:moveTo><w:moveToRangeEnd w:id=\"3\"/></w:p>"
      "<w:p><w:del w:id=\"5\" w:author=\"B\"><w:r><w:delText>" + words + "</w:delText></w:r></w:del></w:p>"
      "<w:p>" + ins("6", "B", "", words) + "</w:p>";
  const auto list = list_of(body);
  // Guards the fixed indexes 0 to 3 used below.
  ASSERT_EQ(list.size(), 4u);
  for (const auto& r : list) {
    EXPECT_EQ(r.type, DuzAzizazuvRevisionType::Moved);
    // With a value proven for each record, the equal ids below cannot be two empty optionals
    // matching.
    ASSERT_TRUE(r.move_group_id.has_value());
  }
  EXPECT_EQ(list[0].move_group_id, list[1].move_group_id);
  EXPECT_EQ(list[2].move_group_id, list[3].move_group_id);
  EXPECT_NE(list[0].move_group_id, list[2].move_group_id);
  EXPECT_EQ(list[0].is_move_source, true);
  EXPECT_EQ(list[1].is_move_source, false);
  EXPECT_EQ(list[2].is_move_source, true);
}

// A run holding a text box of the given paragraphs' content: VML alone, or
// a drawing's box in a choice with fallback's in VML beside it.
std::string box_run(const std::string& shown, std::optional<std::string> fallback = std::nullopt) {
  // Without a fallback the VML box carries the shown content; with one it carries the fallback's.
  const std::string vml = "<w:pict><v:shape><v:textbox><w:txbxContent><w:p>" + fallback.value_or(shown) +
                          "</w:p></w:txbxContent></v:textbox></v:shape></w:pict>";
  // Tests whether a fallback was passed, not whether it has content: an empty string still gives
  // the two-way form, with an empty paragraph in the VML.
  if (!fallback) return "<w:r xmlns:v=\"urn:schemas-microsoft-com:vml\">" + vml + "</w:r>";
  // The v, mc, wp and wps prefixes are declared on the run itself. The position offset puts a
  // literal "0" in the drawing outside the box, and the "Inserted ab" case shows that it must not
  // leak into a revision's text.
  return "<w:r xmlns:v=\"urn:schemas-microsoft-com:vml\" "
         "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
         "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
         "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><mc:AlternateContent>"
         "<mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><wp:positionH><wp:posOffset>0</wp:posOffset>"
         "</wp:positionH><wps:txbx><w:txbxContent><w:p>" + shown +
         "</w:p></w:txbxContent></wps:txbx></wp:anchor></w:drawing></mc:Choice><mc:Fallback>" + vml +
         "</mc:Fallback></mc:AlternateContent></w:r>";
}

// The revisions inside a text box are listed after the story's own, the
// box read as a story of its own; a box written twice is read once, as it
// is shown.
TEST(RevisionList, TextBoxesReadAsStoriesOfTheirOwn) {
  // Yields two records per reading, so a box read twice would show up as four.
  const std::string edit = ins("1", "A", "d1", "new") + "<w:del w:id=\"2\" w:author=\"A\" w:date=\"d1\"><w:r>"
                           "<w:delText>old</w:delText></w:r></w:del>";
  const std::string bold = "<w:r><w:rPr><w:b/><w:rPrChange w:id=\"3\" w:author=\"A\"><w:rPr/></w:rPrChange>"
                           "</w:rPr><w:t>bold</w:t></w:r>";
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> records;  // type and text of each
  };
  const std::vector<Case> cases = {
      {"a VML text box", "<w:p>" + ins("9", "B", "d2", "Body ") + box_run(edit) + "</w:p>",
       {"Inserted Body ", "Inserted new", "Deleted old"}},
      {"a text box written twice", "<w:p>" + box_run(edit, edit) + "</w:p>", {"Inserted new", "Deleted old"}},
      {"a format change written twice", "<w:p>" + box_run(bold, bold) + "</w:p>", {"FormatChanged bold"}},
      {"a drawing written twice inside an insertion",
       "<w:p><w:ins w:id=\"4\" w:author=\"A\" w:date=\"d1\"><w:r><w:t>a</w:t></w:r>" +
           box_run("<w:r><w:t>boxed</w:t></w:r>", "<w:r><w:t>boxed</w:t></w:r>") +
           "<w:r><w:t>b</w:t></w:r></w:ins></w:p>",
       {"Inserted ab"}},
      {"a VML text box deleted with its text",
       "<w:p><w:del w:id=\"4\" w:author=\"A\" w:date=\"d1\">" +
           box_run("<w:del w:id=\"5\" w:author=\"A\" w:date=\"d1\"><w:r><w:delText>boxed</w:delText></w:r></w:del>") +
           "</w:del></w:p>",
       {"Deleted <none>", "Deleted boxed"}},
      {"a drawing written twice, first in an insertion",
       "<w:p><w:ins w:id=\"4\" w:author=\"A\" w:date=\"d1\">" + box_run("<w:r><w:t>x</w:t></w:r>", "") +
           "</w:ins></w:p>",
       {"Inserted <none>"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& r : list_of(c.body))
      got.push_back(std::string(comparer::to_string(r.type)) + " " + r.text.value_or("<none>"));
    EXPECT_EQ(got, c.records) << c.name;
  }
}

TEST(RevisionList, RefusalsAndMissingParts) {
  struct Case {
    std::string body;
    std::string text;
  };
  // None of these bodies holds a tracked change, so the refusal does not depend on finding one.
  const std::vector<Case> cases = {
      {"<w:altChunk r:id=\"x\"/>", "I/O error: Document contains altChunk"},
      {"<w:customXml><w:p/></w:customXml>", "I/O error: Document contains customXml"},
      {"<w:sectPr/><w:sectPr/>", "I/O error: INVALID_XML: Invalid document: multiple body-level sectPr"},
  };
  for (const auto& c : cases) {
    auto list = document_comparer::get_revisions(build_docx(c.body), comparer::DuzAzizazuvSettings{});
    // error() is read below only once the result is known to hold no value.
    ASSERT_FALSE(list.has_value()) << c.body;
    EXPECT_EQ(list.error().display(), c.text);
  }
}

TEST(RevisionListJson, EscapesEveryControlCharacter) {
  using document_comparer::revision_to_json::esc;
  // Tab, newline and carriage return get short escapes; other control bytes get four lower-case
  // hex digits, even 0x08 and 0x0c, for which JSON has short forms. The slash, 0x7f and the two
  // UTF-8 bytes pass unchanged. A C++ hex escape swallows every hex digit after it, so a letter
  // from a to f placed right after \x0c would change the input.
  EXPECT_EQ(esc("a\"b\\c\td\n\r\x01\x08\x0c/\x7f\xc3\xa9"), "a\\\"b\\\\c\\td\\n\\r\\u0001\\u0008\\u000c/\x7f\xc3\xa9");
  EXPECT_EQ(esc(""), "");
}

}  // namespace
