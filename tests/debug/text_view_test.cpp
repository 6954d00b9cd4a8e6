/*
 * Builds small Word packages in memory and compares the text view of each with an exact expected
 * string. A body fragment goes through package(), which wraps it in the parts a document needs,
 * and the bytes go through view(), which folds success and failure into one string. The tests pin
 * the paragraph, table and revision marks, the order and headings of stories, the errors for bad
 * input and the Strict namespace. They share no state, so each can run alone.
 */
#include "debug/text_view.h"

#include <gtest/gtest.h>

#include <string>

#include "support/zip_builder.h"

namespace {

// The two literals join into one string, so the space at the end of the first is what separates
// the two attributes. Without it the root tag would not be well-formed.
constexpr const char* W = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
                          R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
constexpr const char* HEADER_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml";

// A package whose body is the given XML, with extra entries and overrides.
std::string package(const std::string& body, const std::vector<testzip::RawEntry>& extra = {},
                    const std::string& overrides = "", const std::string& rels = "") {
  // The main part has its own override. Another .xml entry falls back to application/xml unless
  // the caller passes an override for it, and that is how a test makes a part a header or leaves
  // it untyped.
  std::string types =
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)" +
      overrides + "</Types>";
  std::vector<testzip::RawEntry> entries = {
      {"[Content_Types].xml", types},
      {"_rels/.rels",
       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
       R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
       R"(</Relationships>)"},
      {"word/document.xml", std::string("<w:document ") + W + "><w:body>" + body + "</w:body></w:document>"},
  };
  // Targets in this part resolve against word/, so "header1.xml" there means word/header1.xml,
  // while the root relationship above has to spell out word/document.xml.
  if (!rels.empty()) {
    entries.push_back({"word/_rels/document.xml.rels",
                       R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" + rels +
                           "</Relationships>"});
  }
  for (const auto& e : extra) entries.push_back(e);
  return testzip::build(entries);
}

// An error becomes "error: " plus its message, so one string comparison serves both outcomes and a
// failed test prints the reason.
std::string view(const std::string& bytes, bool critic = false, bool accept = false) {
  auto v = debug::document_text_view(bytes, critic, accept);
  return v ? *v : "error: " + v.error();
}

// With critic, changes read {++new++} and {--old--}; without it, {+new+} and [-old-]. With accept,
// inserted text is shown plain and deleted text is left out.
struct Case {
  std::string body;
  bool critic;
  bool accept;
  std::string expected;
};

TEST(DocumentTextView, StoryLines) {
  // A paragraph line is the indent, a pilcrow, one column for the mark's state ("+" for an
  // inserted mark, otherwise a space), a space and the text. Neighbouring insertions join, so
  // "new" and "er" give {+newer+}. In critic form a\b becomes a\\b and an inserted {++ becomes
  // \{++, so text can't pass for markup. Rows sit one space deeper than their table and cell
  // paragraphs one deeper again; a deleted row reads "row-". Tabs and breaks show as arrows, and a
  // text box's paragraphs follow two spaces deeper.
  const Case cases[] = {
      {"<w:p/>", false, false, "[body]\n  \xC2\xB6  \n"},
      {"<w:p><w:pPr><w:rPr><w:ins w:id=\"1\"/></w:rPr></w:pPr><w:r><w:t>Hello</w:t></w:r></w:p>", false, false,
       "[body]\n  \xC2\xB6+ Hello\n"},
      {"<w:p><w:r><w:t>Hello </w:t></w:r><w:ins><w:r><w:t>new</w:t></w:r></w:ins><w:ins><w:r><w:t>er</w:t></w:r></w:ins>"
       "<w:r><w:t> world</w:t></w:r></w:p>",
       false, false, "[body]\n  \xC2\xB6  Hello {+newer+} world\n"},
      {"<w:p><w:del><w:r><w:delText>a\\b</w:delText></w:r></w:del><w:ins><w:r><w:t>{++</w:t></w:r></w:ins></w:p>", true,
       false, "[body]\n  \xC2\xB6  {--a\\\\b--}{++\\{++++}\n"},
      {"<w:p><w:r><w:t>keep</w:t></w:r><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
       "<w:ins><w:r><w:t>new</w:t></w:r></w:ins></w:p>",
       false, true, "[body]\n  \xC2\xB6  keepnew\n"},
      {"<w:tbl><w:tblPr/><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc></w:tr>"
       "<w:tr><w:trPr><w:del w:id=\"2\"/></w:trPr></w:tr></w:tbl>",
       false, false, "[body]\n  table\n   row\n    \xC2\xB6  a\n    \xC2\xB6  b\n   row-\n"},
      {"<w:p><w:r><w:t>a</w:t><w:tab/><w:br/><w:footnoteReference w:id=\"2\"/><w:commentReference w:id=\"0\"/>"
       "<w:instrText>PAGE</w:instrText></w:r></w:p>",
       false, false, "[body]\n  \xC2\xB6  a\xE2\x86\x92\xE2\x86\xB5[f2][c0]\n"},
      {"<w:p><w:r><w:t>x</w:t><w:drawing><w:txbxContent><w:p><w:r><w:t>in box</w:t></w:r></w:p></w:txbxContent>"
       "</w:drawing></w:r></w:p>",
       false, false, "[body]\n  \xC2\xB6  x\n    \xC2\xB6  in box\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(view(package(c.body), c.critic, c.accept), c.expected) << c.body;
}

TEST(DocumentTextView, HeadingsAndOrder) {
  // The three header parts hold the same text, so their headings alone tell them apart in the
  // output.
  const std::string hdr = std::string("<w:hdr ") + W + "><w:p><w:r><w:t>H</w:t></w:r></w:p></w:hdr>";
  // The first section's properties sit inside a paragraph, the last section's directly in the
  // body. A reference without w:type counts as default. rH1 is used again as section 2's
  // first-page header, yet its story is expected once, under the place that named it first.
  const std::string body =
      "<w:p><w:pPr><w:sectPr><w:headerReference r:id=\"rH1\"/></w:sectPr></w:pPr></w:p>"
      "<w:sectPr><w:headerReference w:type=\"first\" r:id=\"rH1\"/><w:headerReference r:id=\"rH2\"/></w:sectPr>";
  const std::string rels =
      R"(<Relationship Id="rH1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/>)"
      R"(<Relationship Id="rH2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header2.xml"/>)";
  // header3.xml gets the header type here but no relationship above, so no section can name it and
  // it comes last under its part name.
  const std::string overrides = std::string(R"(<Override PartName="/word/header1.xml" ContentType=")") + HEADER_TYPE +
                                R"("/><Override PartName="/word/header2.xml" ContentType=")" + HEADER_TYPE +
                                R"("/><Override PartName="/word/header3.xml" ContentType=")" + HEADER_TYPE + R"("/>)";
  const std::string bytes =
      package(body, {{"word/header1.xml", hdr}, {"word/header2.xml", hdr}, {"word/header3.xml", hdr}}, overrides, rels);
  EXPECT_EQ(view(bytes),
            "[body]\n  \xC2\xB6  \n[section 1 default header]\n  \xC2\xB6  H\n[section 2 default header]\n  \xC2\xB6  H\n"
            "[word/header3.xml]\n  \xC2\xB6  H\n");
}

TEST(DocumentTextView, Failures) {
  // Seven characters are the length of "error: ", which leaves the wording of the message free to
  // change.
  EXPECT_EQ(view("plain text").substr(0, 7), "error: ");
  const std::string ftr = std::string("<w:ftr ") + W + "/>";
  // The content type promises a header while the root is w:ftr. That mismatch is an error naming
  // the part, not a story shown under another heading.
  const std::string wrong_root =
      package("<w:p/>", {{"word/header1.xml", ftr}},
              std::string(R"(<Override PartName="/word/header1.xml" ContentType=")") + HEADER_TYPE + R"("/>)");
  EXPECT_EQ(view(wrong_root), "error: word/header1.xml: expected a Word story root");
  // This part is no story, but its malformed XML still has to surface, with the part's name in the
  // result.
  const std::string broken = package("<w:p/>", {{"customXml/item1.xml", "<a><b></a>"}});
  EXPECT_NE(view(broken).find("customXml/item1.xml"), std::string::npos);
  auto no_types = testzip::minimal_docx();
  // The entry is removed by position, so this case depends on minimal_docx() listing the content
  // types first.
  no_types.erase(no_types.begin());
  EXPECT_EQ(view(testzip::build(no_types)).substr(0, 7), "error: ");
}

}  // namespace

namespace {

TEST(DocumentTextView, StrictStoriesAndContentTypes) {
  constexpr const char* STRICT = R"(xmlns:w="http://purl.oclc.org/ooxml/wordprocessingml/main")";
  // Written out in full because package() puts the transitional namespace on the root.
  const std::string strict_doc = std::string("<w:document ") + STRICT +
                                 "><w:body><w:p><w:r><w:t>keep</w:t></w:r><w:ins w:id=\"1\" w:author=\"a\"><w:r>"
                                 "<w:t>new</w:t></w:r></w:ins><w:del w:id=\"2\" w:author=\"a\"><w:r><w:delText>old"
                                 "</w:delText></w:r></w:del></w:p></w:body></w:document>";
  auto entries = testzip::minimal_docx();
  // Replaces the main document by position, so the order of entries in minimal_docx() matters here
  // too.
  entries[2].data = strict_doc;
  const std::string bytes = testzip::build(entries);
  EXPECT_EQ(view(bytes, false, false), "[body]\n  \xC2\xB6  keep{+new+}[-old-]\n");
  EXPECT_EQ(view(bytes, false, true), "[body]\n  \xC2\xB6  keepnew\n");
  // An extension matches in any case; a part rooted in w:ftr outside the
  // story types is shown under its own name.
  const std::string ftr = std::string("<w:ftr ") + W + "><w:p><w:r><w:t>F</w:t></w:r></w:p></w:ftr>";
  // No override or relationship is passed, so the default for the xml extension is all that types
  // this part.
  const std::string odd = package("<w:p/>", {{"word/extra.XML", ftr}});
  EXPECT_EQ(view(odd), "[body]\n  \xC2\xB6  \n[word/extra.XML]\n  \xC2\xB6  F\n");
}

}  // namespace
