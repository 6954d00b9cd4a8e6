/*
 * Runs whole DOCX packages, mostly built in memory from a minimal one, through validation, repair,
 * scrubbing and the audit of tracked edits. The helpers wrap a body in a document part, put it in
 * a package and flatten the findings to codes or rows that are easy to compare. Damaged packages
 * are checked against the full list of codes, so an extra finding fails a case as a missing one
 * does. Repaired bytes go through repair again to show that the result is stable. The last test
 * reads its documents from the fixture directory instead.
 */
#include "validate/validate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "changes/carriers.h"
#include "scrub/scrub.h"
#include "support/zip_builder.h"
#include "validate/ring1.h"
#include "xmllinq/serialize.h"

namespace {

// These three are bound on the root of the documents built here, so test bodies can use the w, r
// and w14 prefixes without declaring them.
constexpr std::string_view W_NS = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
constexpr std::string_view R_NS = R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
constexpr std::string_view W14_NS = R"(xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml")";

// The arguments are pasted in as they are, with nothing escaped, so they must already be
// well-formed markup. extra_ns lands inside the root's start tag and can carry ordinary attributes
// such as mc:Ignorable as well as declarations.
std::string document(std::string_view body, std::string_view extra_ns = "") {
  return "<w:document " + std::string(W_NS) + " " + std::string(R_NS) + " " + std::string(W14_NS) + " " +
         std::string(extra_ns) + "><w:body>" + std::string(body) + "</w:body></w:document>";
}

// A minimal package whose main part holds body, plus extra entries.
std::string package(std::string_view body, std::vector<testzip::RawEntry> extra = {}, std::string_view extra_ns = "") {
  // The entries are addressed by position here and in the tests below: 0 is the content types, 1
  // the package relationships and 2 the main document. Extra entries go at the end, so these
  // positions hold.
  auto entries = testzip::minimal_docx();
  entries[2].data = document(body, extra_ns);
  for (auto& e : extra) entries.push_back(std::move(e));
  return testzip::build(entries);
}

// "CODE|part|path|message" of each finding.
std::vector<std::string> rows(const std::vector<validate::Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.code + "|" + f.part + "|" + f.path + "|" + f.message);
  return out;
}

// Order and repeats are kept, so comparing with an expected list also checks how often a code is
// given.
std::vector<std::string> codes(const std::vector<validate::Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(f.code);
  return out;
}

std::vector<validate::Finding> findings_of(const std::string& bytes) {
  auto f = validate::validate(bytes);
  // EXPECT and not ASSERT, because a fatal assertion can only return from a void function. A
  // refused package marks the test as failed and goes on as an empty list.
  EXPECT_TRUE(f) << (f ? "" : f.error().display());
  return f ? *f : std::vector<validate::Finding>{};
}

std::string part_of(const std::string& bytes, std::string_view name) {
  auto p = opc::PartFs::open(bytes);
  EXPECT_TRUE(p);
  // A part that is absent reads as an empty text, so a later search for some markup in it fails
  // plainly.
  return p ? p->part_string(name).value_or("") : "";
}

TEST(ValidateFinding, TraitsPathsAndStories) {
  EXPECT_TRUE(validate::traits("DUPLICATE_RID").word_fatal && validate::traits("DUPLICATE_RID").repairable);
  // Codes are matched with their case, and an unknown or empty code has its flags off.
  EXPECT_FALSE(validate::traits("duplicate_rid").word_fatal || validate::traits("").repairable);
  // What stands before the first colon names the story. "body" and an empty name both mean the
  // main document; "header2" shows that the colon may be absent.
  EXPECT_EQ(validate::story_part("body:p:3"), "word/document.xml");
  EXPECT_EQ(validate::story_part(":p:3"), "word/document.xml");
  EXPECT_EQ(validate::story_part("footnotes:p:2"), "word/footnotes.xml");
  EXPECT_EQ(validate::story_part("header2"), "word/header2.xml");
  // Indexes start at zero and count only siblings of the same name: the second table is w:tbl[1]
  // and the third cell w:tc[2], while y is y[0] although two tables precede it. The path starts
  // below the root, and the element from the foreign namespace appears without its prefix.
  auto p = validate::parse_text(document("<w:tbl/><w:tbl><w:tr><w:tc/><w:tc/><w:tc><w:p><w:r/><w:r/></w:p></w:tc></w:tr></w:tbl><x:y xmlns:x=\"urn:x\"/>"));
  ASSERT_TRUE(p);
  std::vector<std::string> paths;
  for (const auto e : p->dom.descendants(p->root))
    if (p->dom.name_ref(e).local() == "r" || p->dom.name_ref(e).local() == "y") paths.push_back(validate::element_path(p->dom, e));
  EXPECT_EQ(paths, (std::vector<std::string>{"w:body[0]/w:tbl[1]/w:tr[0]/w:tc[2]/w:p[0]/w:r[0]",
                                             "w:body[0]/w:tbl[1]/w:tr[0]/w:tc[2]/w:p[0]/w:r[1]", "w:body[0]/y[0]"}));
  EXPECT_EQ(validate::element_path(p->dom, p->root), "");
  EXPECT_EQ(validate::to_json({}), "[]");
  // A comment alone leaves no root element, so this must be refused and not give an empty tree.
  EXPECT_FALSE(validate::parse_text("<!-- only -->  "));
}

TEST(ValidateDriver, CleanAndRefused) {
  EXPECT_EQ(findings_of(package("<w:p><w:r><w:t>x</w:t></w:r></w:p>")), std::vector<validate::Finding>{});
  // Bytes that cannot be opened come back as an error, not as a finding, so callers have two
  // outcomes to handle.
  const auto refused = validate::validate("not a zip");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with("DOCX refused: INVALID_PACKAGE: ")) << refused.error().display();
  // Most of a debug code carries over by upper-casing it and turning hyphens into underscores, as
  // the next line shows. The combo box code is an exception with a name of its own.
  EXPECT_EQ(validate::debug_code_to_validity("bookmark-in-comboBox-control"), "BOOKMARK_IN_SINGLE_VALUE_CONTROL");
  EXPECT_EQ(validate::debug_code_to_validity("bookmark-duplicate-name"), "BOOKMARK_DUPLICATE_NAME");
  EXPECT_EQ(validate::debug_code_to_validity(""), "");
}

// One damaged package per row: the codes validation gives, in order.
TEST(ValidateDriver, CodesOfDamagedPackages) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> codes;
  };
  const std::string ct_picture = R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/></Types>)";
  // Each row is meant to break a single rule, which is why the table with the bare cell is
  // followed by a paragraph. Two revisions sharing id 3 give one finding and not two. The
  // paragraph id 80000005 lies above 7FFFFFFF, the highest value in range.
  std::vector<Case> cases = {
      {"text in a deletion", package("<w:p><w:del w:id=\"1\" w:author=\"a\"><w:r><w:t>x</w:t></w:r></w:del></w:p>"),
       {"TEXT_INSIDE_DELETION"}},
      {"deleted text outside", package("<w:p><w:r><w:delText>x</w:delText></w:r></w:p>"), {"DELTEXT_OUTSIDE_DELETION"}},
      {"duplicate revision ids",
       package("<w:p><w:ins w:id=\"3\" w:author=\"a\"><w:r><w:t>x</w:t></w:r></w:ins><w:ins w:id=\"3\" w:author=\"a\"><w:r><w:t>y</w:t></w:r></w:ins></w:p>"),
       {"DUPLICATE_REVISION_ID"}},
      {"paragraph id out of range", package("<w:p w14:paraId=\"80000005\"/>"), {"PARA_ID_OUT_OF_RANGE"}},
      {"cell without paragraph", package("<w:tbl><w:tr><w:tc><w:tcPr/></w:tc></w:tr></w:tbl><w:p/>"),
       {"CELL_WITHOUT_PARAGRAPH"}},
      {"run outside paragraph", package("<w:r><w:t>x</w:t></w:r>"), {"RUN_OUTSIDE_PARAGRAPH"}},
      {"dangling relationship", package("<w:p><w:hyperlink r:id=\"rId9\"><w:r><w:t>x</w:t></w:r></w:hyperlink></w:p>"),
       {"DANGLING_RELATIONSHIP"}},
      {"unbound prefix", package("<w:p/>", {}, R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="w15")"),
       {"MC_UNBOUND_PREFIX"}},
      {"orphan comment reference", package("<w:p><w:r><w:commentReference w:id=\"4\"/></w:r></w:p>"),
       {"COMMENT_ANCHOR_ORPHAN"}},
      {"field never closed", package("<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r></w:p>"),
       {"FIELD_UNBALANCED"}},
      {"body sectPr in the middle", package("<w:p/><w:sectPr/><w:p/>"), {"SECTPR_NOT_LAST"}},
  };
  for (const Case& c : cases) EXPECT_EQ(codes(findings_of(c.bytes)), c.codes) << c.name;
  // A part the content types do not cover.
  auto raw = testzip::minimal_docx();
  raw.emplace_back("word/media/image1.png", "png");
  EXPECT_EQ(codes(findings_of(testzip::build(raw))), (std::vector<std::string>{"MISSING_CONTENT_TYPE"}));
}

TEST(ValidateDriver, DebugFindingsAreKeptWhereRingOneIsSilent) {
  // A dangling comment reference in a header: ring 1 counts only the main
  // part, the debug check sees every part.
  const std::string header = "<w:hdr " + std::string(W_NS) + "><w:p><w:r><w:commentReference w:id=\"7\"/></w:r></w:p></w:hdr>";
  auto raw = testzip::minimal_docx();
  // The header is declared in the content types and, below, related to the main document. Without
  // the declaration a finding about its content type could join the one expected here.
  raw[0].data.insert(raw[0].data.find("</Types>"),
                     R"(<Override PartName="/word/header1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>)");
  raw.emplace_back("word/header1.xml", header);
  raw.emplace_back("word/_rels/document.xml.rels",
                   R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/></Relationships>)");
  const auto f = findings_of(testzip::build(raw));
  // The third field, the path, is empty: this finding names its part but no element, and the id is
  // given only in the message.
  EXPECT_EQ(rows(f), (std::vector<std::string>{"COMMENT_ANCHOR_ORPHAN|word/header1.xml||commentReference-dangling in 'word/header1.xml': id 7"}));
}

TEST(ValidateCommentGraph, PartsAndIds) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<testzip::RawEntry> extra;
    std::vector<std::string> codes;
  };
  const std::string comments = "<w:comments " + std::string(W_NS) + " " + std::string(W14_NS) +
                               "><w:comment w:id=\"0\"><w:p w14:paraId=\"8000000A\"/></w:comment><w:comment w:id=\"0\"/></w:comments>";
  std::vector<Case> cases = {
      {"ids part without comments", "<w:p/>", {{"word/commentsIds.xml", "<w16cid:commentsIds xmlns:w16cid=\"urn:x\"/>"}},
       {"COMMENT_METADATA_MISMATCH"}},
      {"range start without comments part", "<w:p><w:commentRangeStart w:id=\"3\"/></w:p>", {}, {"COMMENT_ANCHOR_ORPHAN"}},
  };
  for (Case& c : cases) {
    const std::string bytes = package(c.body, c.extra);
    auto p = opc::PartFs::open(bytes);
    ASSERT_TRUE(p);
    std::vector<validate::Finding> f;
    validate::check_comment_graph(*p, f);
    auto all = validate::ring1(*p);
    EXPECT_EQ(codes(all), c.codes) << c.name;
  }
  // Reply cycles: one finding per start, plus the own-parent finding.
  const std::string ext = R"(<w15:commentsEx xmlns:w15="http://schemas.microsoft.com/office/word/2012/wordml">)"
                          R"(<w15:commentEx w15:paraId="00000001" w15:paraIdParent="00000002"/>)"
                          R"(<w15:commentEx w15:paraId="00000002" w15:paraIdParent="00000001"/>)"
                          R"(<w15:commentEx w15:paraId="00000003" w15:paraIdParent="00000003"/></w15:commentsEx>)";
  // The paragraph ids here are the ones the extended part refers to, which is how a comment is
  // tied to its parent. The body references all three comments, so their anchors are in place and
  // the replies are what is being tested.
  const std::string cmts = "<w:comments " + std::string(W_NS) + " " + std::string(W14_NS) + ">" +
                           "<w:comment w:id=\"0\"><w:p w14:paraId=\"00000001\"/></w:comment>"
                           "<w:comment w:id=\"1\"><w:p w14:paraId=\"00000002\"/></w:comment>"
                           "<w:comment w:id=\"2\"><w:p w14:paraId=\"00000003\"/></w:comment></w:comments>";
  auto p = opc::PartFs::open(package("<w:p><w:r><w:commentReference w:id=\"0\"/><w:commentReference w:id=\"1\"/><w:commentReference w:id=\"2\"/></w:r></w:p>",
                                     {{"word/comments.xml", cmts}, {"word/commentsExtended.xml", ext}}));
  ASSERT_TRUE(p);
  std::vector<validate::Finding> f;
  validate::check_comment_graph(*p, f);
  std::size_t cycles = 0;
  // The comparison adds 1 or 0, so findings with other codes do not disturb the count.
  for (const auto& x : f) cycles += x.code == "COMMENT_PARENT_CYCLE";
  EXPECT_EQ(cycles, 4u);  // 1 and 2 each start a walk into their cycle; 3 is its own parent twice over
}

TEST(ValidateScans, ParaIdsAndHex) {
  // The scan takes raw text, so this fragment needs no root or namespace. Zero is out of range,
  // 7FFFFFFF is the last value within it, "zz" is no hexadecimal number and is passed over, and
  // FFFFFFFF is too high: two items in all.
  const auto items = validate::out_of_range_para_ids(
      R"(<p w14:paraId="00000000"/><p w14:paraId="7FFFFFFF"/><p w14:paraId="zz"/><r w14:textId="FFFFFFFF"/>)");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].value, "00000000");
  // The needle tells which attribute was hit, with its prefix and opening quote, so a text id can
  // be told from a paragraph id.
  EXPECT_EQ(items[1].needle, "w14:textId=\"");
  // A leading plus sign is accepted, and 1A reads as 26. The nine digits on the next line are
  // 2^32, one more than 32 bits can hold, and give no value.
  EXPECT_EQ(validate::read_hex32("+1A"), 0x1Au);
  EXPECT_FALSE(validate::read_hex32("100000000"));
}

// Repair changes markup, never text, and a second repair changes nothing more.
TEST(ValidateRepair, FixesRepairableFindings) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"deletion text", package("<w:p><w:del w:id=\"1\" w:author=\"a\"><w:r><w:t>gone</w:t></w:r></w:del><w:r><w:t>kept</w:t></w:r></w:p>")},
      {"revision ids", package("<w:p><w:ins w:id=\"1\" w:author=\"a\"><w:r><w:t>a</w:t></w:r></w:ins><w:bookmarkStart w:id=\"7\" w:name=\"b\"/><w:bookmarkEnd w:id=\"7\"/><w:ins w:id=\"1\" w:author=\"a\"><w:r><w:t>b</w:t></w:r></w:ins></w:p>")},
      {"cell", package("<w:tbl><w:tr><w:tc><w:tcPr/></w:tc></w:tr></w:tbl><w:p/>")},
      {"dangling", package("<w:p><w:hyperlink r:id=\"rId9\"><w:r><w:t>link</w:t></w:r></w:hyperlink></w:p>")},
      {"orphan anchors", package("<w:p><w:commentRangeStart w:id=\"4\"/><w:r><w:t>x</w:t></w:r><w:commentRangeEnd w:id=\"4\"/><w:r><w:rPr/><w:commentReference w:id=\"4\"/></w:r></w:p>")},
      {"prefix", package("<w:p/>", {}, R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="w15")")},
  };
  for (const Case& c : cases) {
    const auto r = validate::repair(c.bytes);
    ASSERT_TRUE(r) << c.name;
    EXPECT_FALSE(r->repaired.empty()) << c.name;
    // The streamed message is evaluated only when the comparison fails. The list then has at least
    // one finding, so front() is not called on an empty vector.
    EXPECT_EQ(r->remaining, std::vector<validate::Finding>{}) << c.name << "\n" << rows(r->remaining).front();
    const auto before = changes::list_changes(c.bytes);
    ASSERT_TRUE(before);
    auto text_of = [](const std::string& bytes) {
      auto p = validate::parse_text(part_of(bytes, "word/document.xml"));
      std::string t;
      p->dom.collect_text(p->root, t);
      return t;
    };
    // Text is compared, not bytes, since the repair has to rewrite the markup around it.
    EXPECT_EQ(text_of(r->bytes), text_of(c.bytes)) << c.name;
    const auto again = validate::repair(r->bytes);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes, r->bytes) << c.name;  // nothing left to repair: the very bytes come back
  }
  // Depends on the revision ids staying at index 1 of the cases. The ids in use there are 1 and 7,
  // the latter held by a bookmark, so the second insertion with id 1 becomes 8, one above the
  // highest, and collides with neither.
  EXPECT_NE(part_of(validate::repair(cases[1].bytes)->bytes, "word/document.xml").find("w:id=\"8\""), std::string::npos);
}

TEST(ValidateRepair, ParagraphIdsRenumberedByValue) {
  // The same id is written in lower case here and in upper case in the extended part. Both must be
  // taken as one value and get the same new id, or the comment would lose its extended entry.
  const std::string comments = "<w:comments " + std::string(W_NS) + " " + std::string(W14_NS) +
                               "><w:comment w:id=\"0\"><w:p w14:paraId=\"8000abcd\"/></w:comment></w:comments>";
  const std::string ext = R"(<w15:commentsEx xmlns:w15="http://schemas.microsoft.com/office/word/2012/wordml"><w15:commentEx w15:paraId="8000ABCD" w15:done="0"/></w15:commentsEx>)";
  opc::PartFs p = *opc::PartFs::open(package("<w:p w14:paraId=\"00000001\"/>", {{"word/comments.xml", comments},
                                                                                  {"word/commentsExtended.xml", ext}}));
  validate::renumber_out_of_range_para_ids(p);
  // 8000ABCD becomes 0000ABCD, the value without its top bit. The id 00000001 in the main document
  // is in range and has to stay.
  EXPECT_NE(p.part_string("word/comments.xml")->find("w14:paraId=\"0000ABCD\""), std::string::npos);
  EXPECT_NE(p.part_string("word/commentsExtended.xml")->find("w15:paraId=\"0000ABCD\""), std::string::npos);
  EXPECT_NE(p.part_string("word/document.xml")->find("w14:paraId=\"00000001\""), std::string::npos);
}

TEST(Scrub, RemovesWhatItIsAsked) {
  const std::string core = R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Deal</dc:title><dc:creator>Alice Secret</dc:creator></cp:coreProperties>)";
  auto raw = testzip::minimal_docx();
  // The properties part is placed at props/core.xml and not at the customary docProps/core.xml, so
  // it has to be found through its declared type or its relationship and not by a fixed path.
  raw[0].data.insert(raw[0].data.find("</Types>"),
                     R"(<Override PartName="/props/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)");
  raw[1].data.insert(raw[1].data.find("</Relationships>"),
                     R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="props/core.xml"/>)");
  // One paragraph carries a revision save id, an author and a date, so the checks after scrubbing
  // can look for what must be gone and what must be replaced.
  raw[2].data = document(R"(<w:p w:rsidR="00AB12CD"><w:ins w:id="1" w:author="Alice Secret" w:date="2024-01-01T00:00:00Z"><w:r><w:t>new</w:t></w:r></w:ins></w:p>)");
  raw.emplace_back("props/core.xml", core);
  const std::string bytes = testzip::build(raw);
  EXPECT_EQ(scrub::leaks(bytes, "Alice Secret"), (std::vector<std::string>{"props/core.xml", "word/document.xml"}));
  // The alias takes the author's place on the insertion, which keeps its markup and is only
  // attributed to another name.
  scrub::ScrubOptions all{std::string("Counsel"), true, true, true};
  const auto out = scrub::scrub(bytes, all);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_TRUE(scrub::leaks(*out, "Alice Secret").empty());
  EXPECT_TRUE(scrub::leaks(*out, "00AB12CD").empty());
  EXPECT_NE(part_of(*out, "props/core.xml").find("Deal"), std::string::npos);  // the title stays
  EXPECT_NE(part_of(*out, "word/document.xml").find("w:author=\"Counsel\""), std::string::npos);
  // Refusals.
  EXPECT_EQ(scrub::scrub(bytes, {std::string("  "), false, false, false}).error().display(),
            "cannot scrub: INVALID_ARGUMENT: author_alias must be a nonempty name without control characters");
  // This alias has visible letters but ends in a line feed, a control character. The one above
  // holds only spaces and counts as empty, so both get the same message.
  EXPECT_EQ(scrub::scrub(bytes, {std::string("Ann\n"), false, false, false}).error().display(),
            "cannot scrub: INVALID_ARGUMENT: author_alias must be a nonempty name without control characters");
  // Here the error comes from opening the package, and the prefix on the message tells that step
  // from a bad argument.
  EXPECT_TRUE(scrub::scrub("nope", {}).error().display().starts_with("opening DOCX: DOCX refused: "));
}

TEST(Scrub, LeakSearch) {
  auto inner = testzip::minimal_docx();
  inner[2].data = document("<w:p><w:r><w:t>hidden clause</w:t></w:r></w:p>");
  auto raw = testzip::minimal_docx();
  // The phrase is spread over two runs, so it is found only if their texts are joined before the
  // search.
  raw[2].data = document(R"(<w:p><w:r><w:t>split </w:t></w:r><w:r><w:t>text</w:t></w:r><w:bookmarkStart w:id="12" w:name="x"/></w:p>)");
  raw.emplace_back("word/embeddings/inner.docx", testzip::build(inner));
  const std::string bytes = testzip::build(raw);
  EXPECT_EQ(scrub::leaks(bytes, "split text"), (std::vector<std::string>{"word/document.xml"}));
  // A hit inside an embedded package is reported under the name of the outer entry that holds it,
  // not under the part within.
  EXPECT_EQ(scrub::leaks(bytes, "hidden clause"), (std::vector<std::string>{"word/embeddings/inner.docx"}));
  EXPECT_TRUE(scrub::leaks(bytes, "12").empty());  // ids are not text
  // An empty needle would match at every position of any text, so it is answered with no hits.
  EXPECT_TRUE(scrub::leaks(bytes, "").empty());
  // Unreadable bytes also give an empty list, so the result alone does not tell them from a
  // package without a match.
  EXPECT_TRUE(scrub::leaks("not a zip", "x").empty());
}

std::string read_file(const std::filesystem::path& p) {
  // Binary mode keeps line-ending translation from altering the ZIP bytes. A file that cannot be
  // opened yields an empty string, which then fails as a package in the test.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ValidateAuditTracked, ForeignAndUntracked) {
  const std::filesystem::path dir = QRV_FIXTURE_DIR;
  const std::string original = read_file(dir / "changes/contract.docx");
  const std::string tracked = read_file(dir / "changes/contract.tracked.docx");
  // The original comes first, then the edited document, then the author whose marks count as
  // expected.
  const auto by_writer = validate::audit_tracked(original, tracked, "Unknown Author");
  ASSERT_TRUE(by_writer);
  EXPECT_EQ(*by_writer, std::vector<validate::Finding>{});
  // The same pair under another name: the marks now belong to a foreign author, and the edits they
  // cover also count as untracked. Only the first and last codes are checked, so the number of
  // findings may change with the fixture.
  const auto other = validate::audit_tracked(original, tracked, "Someone");
  ASSERT_TRUE(other);
  ASSERT_FALSE(other->empty());
  EXPECT_EQ(other->front().code, "FOREIGN_AUTHOR");
  EXPECT_EQ(other->back().code, "UNTRACKED_EDIT");
}

}  // namespace
