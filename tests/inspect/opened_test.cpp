/*
 * Builds small DOCX packages in memory and checks what comes back from opening them or from a
 * clear refusal. A test usually fills a Package, calls build() to get the zip bytes, and passes
 * them to Opened::open, which yields either an object with the parsed main part or an
 * InspectError. The opened object then resolves relationships to part names, orders the header,
 * footer and note parts, and parses them on request, so a damaged related part can surface later
 * than the open call. Counting helpers for revisions and notes are tested directly on a parsed
 * Dom, without a package. The last tests cover strict-namespace documents and escaped relationship
 * targets.
 */
#include "inspect/opened.h"

#include <gtest/gtest.h>

#include "inspect/source_sha256.h"
#include "inspect/test_docx.h"
#include "namespaces.h"

namespace {

using testdocx::Package;

// One paragraph and a closing section, enough for tests that care about the package around the
// body and not its content.
const std::string SIMPLE_BODY = "<w:p><w:r><w:t>Hello</w:t></w:r></w:p><w:sectPr/>";

// Returned by value, so a test can break or extend its own package without affecting another test.
Package simple_package() {
  Package p;
  p.document = testdocx::document_xml(SIMPLE_BODY);
  return p;
}

TEST(InspectOpened, OpensTheMainPartAndBody) {
  auto opened = inspect::Opened::open(simple_package().build());
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(opened->main_part, "word/document.xml");
  EXPECT_TRUE(opened->dom.name_is(opened->body, namespaces::W::body()));
}

// Both outcomes pass, but each is pinned: success must name word/document.xml, and failure must be
// of kind Refused and not the error for a missing main part.
TEST(InspectOpened, FallsBackToWordDocumentWithoutTheRelationship) {
  Package p = simple_package();
  p.office_document_rel = false;
  const auto bytes = p.build();
  // Admission insists on a main part of its own, so this reaches open only
  // when admission accepts it; either way the error text is a known one.
  auto opened = inspect::Opened::open(bytes);
  if (opened) {
    EXPECT_EQ(opened->main_part, "word/document.xml");
  } else {
    EXPECT_EQ(opened.error().kind, inspect::InspectError::Kind::Refused);
  }
}

// Prefixes are compared because the tail of a refusal carries detail that may vary. An ASSERT
// failure inside the loop ends the whole test, so later rows are not tried; SCOPED_TRACE tells
// which row stopped it.
TEST(InspectOpened, RefusalMessages) {
  struct Case {
    const char* name;
    // Held as std::string and not as a C string, since zip data can contain zero bytes that would
    // cut it short.
    std::string bytes;
    const char* prefix;
  };
  // The body sits under w:x and not directly under the root. A search through all descendants
  // would find it and open the document, so this row holds the lookup to direct children.
  Package no_body;
  no_body.document = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                     "<w:x><w:body/></w:x></w:document>";
  Package bad_utf8 = simple_package();
  // The byte C3 starts a two-byte UTF-8 sequence, but "(" is 28 hex and cannot continue it. "(" is
  // also no hex digit, so it ends the escape in the C++ literal.
  bad_utf8.document = testdocx::document_xml("<w:p><w:r><w:t>\xC3(</w:t></w:r></w:p>");
  const Case cases[] = {
      {"not_a_zip", "plain text", "DOCX refused: INVALID_PACKAGE: "},
      {"no_body", no_body.build(), "DOCX has no main document part or body"},
      {"bad_utf8", bad_utf8.build(), "DOCX refused: INVALID_XML: word/document.xml: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = inspect::Opened::open(c.bytes);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().display().starts_with(c.prefix)) << opened.error().display();
  }
}

// Each factory adds its own lead-in, and the callers pass only the detail. For a refusal the text
// has three pieces: the fixed lead-in, the admission kind spelled as INPUT_LIMIT, and the message.
TEST(InspectOpened, ErrorDisplayTexts) {
  EXPECT_EQ(inspect::InspectError::open("ZIP error: x").display(), "opening DOCX: ZIP error: x");
  EXPECT_EQ(inspect::InspectError::no_main_part().display(), "DOCX has no main document part or body");
  EXPECT_EQ(inspect::InspectError::invalid("missing related part word/a.xml").display(),
            "invalid DOCX content: missing related part word/a.xml");
  admission::AdmissionError refusal{admission::AdmissionKind::InputLimit, "too big"};
  EXPECT_EQ(inspect::InspectError::refused(refusal).display(), "DOCX refused: INPUT_LIMIT: too big");
}

// The two calls sort differently. related() gives plain string order, where header1.xml precedes
// header10.xml because "." sorts before "0", and header10 precedes header2 because "1" sorts
// before "2". story_parts() orders by number within a kind: 1, 2, 10.
TEST(InspectOpened, RelatedAndStoryParts) {
  Package p = simple_package();
  const std::string hdr = testdocx::part_xml("w:hdr", "<w:p/>");
  // All six parts share the same w:hdr content, so the kinds expected below come from the
  // relationships and not from the root element.
  for (const char* n : {"word/header10.xml", "word/header2.xml", "word/header1.xml", "word/footer1.xml",
                        "word/notes.bin", "word/.xml"}) {
    p.parts.emplace_back(n, hdr);
  }
  // header1.xml is listed twice and must appear once, and the External target names nothing in the
  // package, so it is left out. The last target leaves word/ and comes back, resolving to
  // word/header2.xml, which another entry already names.
  p.rels = {{"header", "header10.xml", ""},  {"header", "header2.xml", ""},   {"header", "header1.xml", ""},
            {"header", "header1.xml", ""},   {"header", "http://x/h.xml", "External"},
            {"footer", "footer1.xml", ""},   {"footnotes", "notes.bin", ""},  {"endnotes", ".xml", ""},
            {"http://example.com/custom/header", "../word/header2.xml", ""}};
  auto opened = inspect::Opened::open(p.build());
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(opened->related("header"),
            (std::vector<std::string>{"word/header1.xml", "word/header10.xml", "word/header2.xml"}));
  const auto parts = opened->story_parts();
  std::vector<std::string> ids;
  // The id is the file name without its directory and .xml ending. notes.bin therefore keeps its
  // extension, and word/.xml leaves an empty id, which shows as "/endnotes".
  for (const auto& sp : parts) ids.push_back(sp.id + "/" + std::string(sp.kind));
  EXPECT_EQ(ids, (std::vector<std::string>{"header1/header", "header2/header", "header10/header", "footer1/footer",
                                           "notes.bin/footnotes", "/endnotes"}));
  auto stories = opened->stories();
  ASSERT_TRUE(stories) << stories.error().display();
  // Three headers, one footer and two note parts. This must be an ASSERT, since the lines below
  // index into the vector.
  ASSERT_EQ(stories->size(), 6u);
  EXPECT_EQ((*stories)[0].paragraphs[0].id, "header1:p:0");
  EXPECT_EQ((*stories)[0].part, "word/header1.xml");
}

// The relationship names a part that was never added. Opening still succeeds, and the error
// appears only when stories() tries to read that part.
TEST(InspectOpened, MissingOrBrokenStoryPartFailsStories) {
  Package p = simple_package();
  p.rels = {{"header", "header1.xml", ""}};
  auto opened = inspect::Opened::open(p.build());
  ASSERT_TRUE(opened);
  auto stories = opened->stories();
  ASSERT_FALSE(stories);
  EXPECT_EQ(stories.error().display(), "invalid DOCX content: INVALID_PACKAGE: missing related part word/header1.xml");

  Package q = simple_package();
  q.rels = {{"header", "header1.xml", ""}};
  // w:hdr is closed while w:p is still open, so the part is not well-formed XML.
  q.parts.emplace_back("word/header1.xml", "<w:hdr xmlns:w=\"urn:w\"><w:p></w:hdr>");
  auto broken = inspect::Opened::open(q.build());
  if (broken) {  // admission may already refuse the broken part
    auto result = broken->stories();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().display().starts_with("invalid DOCX content: INVALID_XML: word/header1.xml: "))
        << result.error().display();
  } else {
    EXPECT_EQ(broken.error().kind, inspect::InspectError::Kind::Refused);
  }
}

// Revisions are counted over a whole subtree, through paragraph mark properties, run properties
// and table cells. Notes are counted by element name under a given root.
TEST(InspectOpened, RevisionAndNoteCounts) {
  xmllinq::Dom dom;
  const auto body = testdocx::parse_body(
      dom,
      "<w:ins w:id=\"1\"/><w:p><w:pPr><w:rPr><w:ins/></w:rPr><w:pPrChange/></w:pPr><w:moveFromRangeStart/>"
      "<w:del><w:r><w:rPr><w:rPrChange/></w:rPr></w:r></w:del></w:p><w:tbl><w:tblPrEx/><w:tr><w:tc><w:tcPr>"
      "<w:cellMerge/></w:tcPr></w:tc></w:tr></w:tbl>");
  const auto ins = dom.elements(body).front();
  // This w:ins has no children, so a result of 1 shows that the starting element is itself
  // counted.
  EXPECT_EQ(inspect::revision_count(dom, ins), 1u);
  EXPECT_EQ(inspect::revision_count(dom, body), 6u);

  const auto doc = xmllinq::parse::parse_xdocument(
      dom, testdocx::part_xml("w:footnotes",
                              "<w:footnote w:type=\"separator\"/><w:footnote w:type=\"continuationSeparator\"/>"
                              "<w:footnote w:type=\"continuationNotice\"/><w:footnote/>"));
  // Two of four notes count: the untyped one and one of the three typed ones. This differs from
  // story_paragraph_nodes, which drops the paragraphs of all three special types.
  EXPECT_EQ(inspect::note_count(dom, *dom.root(doc), "footnote"), 2u);
  EXPECT_EQ(inspect::note_count(dom, *dom.root(doc), "endnote"), 0u);
}

// Both are standard SHA-256 test vectors, which tie the function to the real algorithm and to
// lower-case hexadecimal output.
TEST(InspectOpened, SourceDigest) {
  EXPECT_EQ(inspect::source_sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(inspect::source_sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace

namespace {

// The entries are spelled out by hand so that both the relationship type and the w namespace are
// the strict purl.oclc.org ones. If either were not mapped to its transitional counterpart, the
// main part or its paragraph would not be found.
TEST(InspectOpened, StrictDocumentsAreReadAsTransitional) {
  std::vector<testzip::RawEntry> entries;
  entries.emplace_back(
      "[Content_Types].xml",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Override "
      "PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>");
  entries.emplace_back("_rels/.rels",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
                       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
                       "Id=\"rId1\" Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument\" "
                       "Target=\"word/document.xml\"/></Relationships>");
  entries.emplace_back("word/document.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
                       "xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><w:body><w:p><w:r><w:t>strict"
                       "</w:t></w:r></w:p></w:body></w:document>");
  auto paras = inspect::paragraphs(testzip::build(entries));
  ASSERT_TRUE(paras) << paras.error().display();
  ASSERT_EQ(paras->size(), 1u);
  EXPECT_EQ((*paras)[0].text, "strict");
}

}  // namespace

// Relationship targets arrive decoded from the package; decoding them again
// would turn a part literally named "h&amp;1.xml" into "h&1.xml".
TEST(InspectOpened, RelationshipTargetsAreDecodedOnce) {
  Package p = simple_package();
  p.parts.emplace_back("word/h&amp;1.xml", testdocx::part_xml("w:hdr", "<w:p/>"));
  // Written in XML, the target h&amp;amp;1.xml decodes once to h&amp;1.xml, the literal name of
  // the part added above. A second decoding would give h&1.xml, which is not in the package.
  p.rels = {{"header", "h&amp;amp;1.xml", ""}};
  auto opened = inspect::Opened::open(p.build());
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(opened->related("header"), (std::vector<std::string>{"word/h&amp;1.xml"}));
  // Loading the story shows that the resolved name really finds the part, beyond matching as a
  // string.
  auto stories = opened->stories();
  ASSERT_TRUE(stories) << stories.error().display();
  EXPECT_EQ(stories->size(), 1u);
}
