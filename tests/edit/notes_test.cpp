/*
 * Runs insert_footnote plans through apply_plan and reads the resulting parts back as strings.
 * docx builds a package with or without existing notes and footnote styles; applied carries out
 * the operations on it and returns the inner XML of the body and the footnotes part, both passed
 * through strip. The tests fix how ids are chosen and when they run out, where references land
 * when several edits meet in one paragraph, and which marks are used when the styles are not
 * defined. The last test calls reference_rpr alone.
 */
#include "edit/notes.h"

#include <gtest/gtest.h>

#include <string>

#include "edit/apply_plan.h"
#include "edit/plan.h"
#include "opc/package.h"
#include "support/xml_tree.h"
#include "support/zip_builder.h"
#include "xmllinq/serialize.h"

namespace {

constexpr const char* NS = testxml::W_NS;
constexpr const char* FOOTNOTES_REL =
    R"(<Relationship Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes" )"
    R"(Target="footnotes.xml"/>)";
constexpr const char* STYLES_REL =
    R"(<Relationship Id="rId6" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" )"
    R"(Target="styles.xml"/>)";

std::string strip(std::string s) { return testxml::bare(std::move(s)); }

// A package of the body, with a footnotes part of the notes and a styles
// part defining the footnote styles when asked.
std::string docx(const std::string& body, const char* notes, bool styles) {
  auto entries = testzip::minimal_docx();
  // Relationships are gathered while parts are added, so a part and its link are present or absent
  // together. With neither part, the rels entry is still written, with an empty Relationships
  // element.
  std::string rels;
  for (auto& e : entries) {
    if (e.name == "word/document.xml") {
      e.data = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document") + NS + "><w:body>" + body +
               "</w:body></w:document>";
    }
  }
  if (notes) {
    entries.emplace_back("word/footnotes.xml", std::string("<w:footnotes") + NS + ">" + notes + "</w:footnotes>");
    rels += FOOTNOTES_REL;
  }
  if (styles) {
    entries.emplace_back("word/styles.xml", std::string("<w:styles") + NS +
                                                "><w:style w:type=\"paragraph\" w:styleId=\"FootnoteText\"/>"
                                                "<w:style w:type=\"character\" w:styleId=\"FootnoteReference\"/>"
                                                "</w:styles>");
    rels += STYLES_REL;
  }
  entries.emplace_back("word/_rels/document.xml.rels", std::string(R"(<?xml version="1.0"?><Relationships xmlns=")") +
                                                           std::string(opc::RELATIONSHIPS_NS) + "\">" + rels + "</Relationships>");
  return testzip::build(entries);
}

struct Applied {
  std::string body;
  std::string notes;
};

Applied applied(const std::string& doc, const std::string& ops) {
  auto plan = edit::EditPlan::from_json(R"({"schema_version":1,"author":"T","date":"2026-01-01T00:00:00Z",)"
                                        R"("operations":)" + ops + "}");
  EXPECT_TRUE(plan.has_value());
  auto result = edit::apply_plan(doc, *plan);
  EXPECT_TRUE(result.has_value()) << result.error().serialize();
  // The fatal assertions of gtest need a function that returns void, so the check above only
  // records a failure. This return keeps the code below from reading a result that holds an error.
  if (!result) return {};
  auto package = opc::PartFs::open(result->clean);
  std::string main(package->part_bytes("word/document.xml").value_or(""));
  // Adding 8 skips the opening w:body tag, which is 8 characters long since it has no attributes.
  const auto start = main.find("<w:body>") + 8;
  std::string notes(package->part_bytes("word/footnotes.xml").value_or(""));
  return {strip(main.substr(start, main.find("</w:body>") - start)), strip(notes)};
}

constexpr const char* NOTE_AT_BETA = R"([{"kind":"insert_footnote","paragraph":{"index":0},"after":"beta","text":"N"}])";

TEST(Footnotes, IdsFollowTheNotesInUse) {
  const std::string body = "<w:p><w:r><w:t>alpha beta gamma</w:t></w:r></w:p>";
  // This needs a named string because the cases hold only a pointer to its characters, which must
  // stay valid through the loop.
  const std::string separators = R"(<w:footnote w:type="separator" w:id="-1"/><w:footnote w:id="0"/>)";
  struct Case {
    const char* notes;
    const char* id;
  };
  // The new id is one above the largest numeric id in use, and at least 1. With -1 and 0 it is 1;
  // with -1, 4, x and a note without an id it is 5, since the last two do not count.
  const Case cases[] = {{nullptr, "1"},
                        {separators.c_str(), "1"},
                        {R"(<w:footnote w:id="-1"/><w:footnote w:id="4"/><w:footnote w:id="x"/><w:footnote/>)", "5"}};
  for (const auto& c : cases) {
    const auto out = applied(docx(body, c.notes, true), NOTE_AT_BETA);
    EXPECT_NE(out.notes.find(std::string(R"(<w:footnote w:id=")") + c.id + "\"><w:p>"), std::string::npos) << out.notes;
    EXPECT_NE(out.body.find(std::string(R"(<w:footnoteReference w:id=")") + c.id + "\"/>"), std::string::npos);
  }
}

TEST(Footnotes, PinnedNoteAndReferences) {
  const std::string body = "<w:p><w:r><w:t>alpha beta gamma</w:t></w:r></w:p>";
  // Two notes at one place read in plan order; a replacement before the
  // place moves the references along.
  const auto out = applied(docx(body, nullptr, true),
                           R"([{"kind":"insert_footnote","paragraph":{"index":0},"after":"beta","text":"One"},)"
                           R"({"kind":"insert_footnote","paragraph":{"index":0},"after":"beta","text":"Two"},)"
                           R"({"kind":"replace","paragraph":{"index":0},"find":"alpha","replacement":"A"}])");
  // ref stops just before the id, so each expected reference adds its own number and closing tags.
  // The text run is split at the end of beta, and the space before gamma stays with the second
  // half.
  const std::string ref = R"(<w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteReference w:id=")";
  EXPECT_EQ(out.body, "<w:p><w:r><w:t>A beta</w:t></w:r>" + ref + "1\"/></w:r>" + ref +
                          "2\"/></w:r><w:r><w:t> gamma</w:t></w:r></w:p>");
  // The comparison runs from note 1 to the end of the part, so it fixes the order of the notes and
  // shows that nothing follows them. What stands before note 1 is not compared. Each text gains a
  // leading space after its footnoteRef mark.
  EXPECT_EQ(out.notes.substr(out.notes.find(R"(<w:footnote w:id="1">)")),
            R"(<w:footnote w:id="1"><w:p><w:pPr><w:pStyle w:val="FootnoteText"/></w:pPr><w:r><w:rPr>)"
            R"(<w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteRef/></w:r><w:r><w:t> One</w:t></w:r></w:p>)"
            R"(</w:footnote><w:footnote w:id="2"><w:p><w:pPr><w:pStyle w:val="FootnoteText"/></w:pPr><w:r><w:rPr>)"
            R"(<w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteRef/></w:r><w:r><w:t> Two</w:t></w:r></w:p>)"
            R"(</w:footnote></w:footnotes>)");
  // Without the styles, superscript marks and no paragraph properties.
  const auto plain = applied(docx(body, nullptr, false), NOTE_AT_BETA);
  EXPECT_EQ(plain.body,
            "<w:p><w:r><w:t>alpha beta</w:t></w:r><w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr>"
            "<w:footnoteReference w:id=\"1\"/></w:r><w:r><w:t> gamma</w:t></w:r></w:p>");
  EXPECT_NE(plain.notes.find(R"(<w:footnote w:id="1"><w:p><w:r><w:rPr><w:vertAlign w:val="superscript"/>)"),
            std::string::npos);
}

TEST(Footnotes, IdsWithoutRoomAreRefused) {
  const std::string body = "<w:p><w:r><w:t>alpha beta gamma</w:t></w:r></w:p>";
  // The plan needs two ids. After 4294967294 only 4294967295 still fits in 32 bits, after
  // 4294967295 none does, and 99999999999 is already out of range. The whole plan is refused, even
  // where the first note would fit.
  auto plan = edit::EditPlan::from_json(
      R"({"schema_version":1,"author":"T","date":"2026-01-01T00:00:00Z","operations":[)"
      R"({"kind":"insert_footnote","paragraph":{"index":0},"after":"alpha","text":"a"},)"
      R"({"kind":"insert_footnote","paragraph":{"index":0},"after":"beta","text":"b"}]})");
  ASSERT_TRUE(plan.has_value());
  for (const char* largest : {"4294967294", "4294967295", "99999999999"}) {
    const auto result = edit::apply_plan(docx(body, (std::string("<w:footnote w:id=\"") + largest + "\"/>").c_str(), true),
                                         *plan);
    ASSERT_FALSE(result.has_value()) << largest;
    EXPECT_EQ(result.error().code, "INVALID_DOCUMENT");
    EXPECT_EQ(result.error().message, "the source's footnote ids leave no room for new footnotes");
  }
  // Exactly enough room: the last new note takes the largest 32-bit id.
  const auto fits = applied(docx(body, R"(<w:footnote w:id="4294967293"/>)", true), R"([)"
                            R"({"kind":"insert_footnote","paragraph":{"index":0},"after":"alpha","text":"a"},)"
                            R"({"kind":"insert_footnote","paragraph":{"index":0},"after":"beta","text":"b"}])");
  // After 4294967293 the two notes take 4294967294 and 4294967295.
  EXPECT_NE(fits.notes.find(R"(<w:footnote w:id="4294967295">)"), std::string::npos);
}

TEST(Footnotes, ReferenceRunProperties) {
  xmllinq::Dom dom;
  // A style id gives a reference to that style; without one the mark is raised by direct
  // formatting.
  EXPECT_EQ(strip(xmllinq::serialize::serialize_element(dom, edit::notes::reference_rpr(dom, "FootnoteReference"))),
            "<w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr>");
  EXPECT_EQ(strip(xmllinq::serialize::serialize_element(dom, edit::notes::reference_rpr(dom, std::nullopt))),
            "<w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr>");
}

}  // namespace
