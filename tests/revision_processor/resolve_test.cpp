/*
 * Exercises the resolution of tracked changes in layers: which parts can hold revisions,
 * renumbering of annotation ids, the style transforms, the pass over an open package, and the
 * filtered resolution that takes and returns document bytes. package() and rel() build the input
 * zip in memory. revision_processor::resolve changes the opened opc::PartFs in place, so those
 * tests read parts back from the same object, while changes::resolve returns new bytes that are
 * reopened or listed again. A change is addressed by its story and its w:id, as in body:rev:1 or
 * header1:rev:1.
 */
#include "revision_processor/resolve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "changes/carriers.h"
#include "changes/resolve.h"
#include "revision_processor/annotation_ids.h"
#include "revision_processor/parts.h"
#include "revision_processor/styles.h"
#include "support/zip_builder.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

const std::string W = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
const std::string R = R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
const std::string REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// An empty mode leaves TargetMode out, which the package format reads as an internal target.
std::string rel(const std::string& id, const std::string& type, const std::string& target,
                const std::string& mode = "") {
  return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"" +
         (mode.empty() ? "" : " TargetMode=\"" + mode + "\"") + "/>";
}

// A package whose main part holds body, with the document relationships and
// extra parts given.
std::string package(const std::string& body, const std::string& rels,
                    const std::vector<testzip::RawEntry>& extra = {}) {
  auto entries = testzip::minimal_docx();
  // Relies on the third entry of minimal_docx() being the main document part. The r: prefix is
  // bound here as well because section properties in some bodies use r:id to name header
  // relationships.
  entries[2].data = "<w:document " + W + " " + R + "><w:body>" + body + "</w:body></w:document>";
  entries.push_back({"word/_rels/document.xml.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + rels +
                         "</Relationships>"});
  for (const auto& e : extra) entries.push_back(e);
  return testzip::build(entries);
}

// For parts that must exist, since the result is dereferenced without a check; tests that ask
// whether a part is still there use part_bytes() instead.
std::string part(const opc::PartFs& pkg, const std::string& name) { return *pkg.part_string(name); }

// The result is grouped by kind, not by relationship order: document, headers, footers, endnotes,
// footnotes, styles. Within the headers the relationship order holds, and header2.xml is listed
// twice because r3 and r7 both name it. The strict-format type of r8 counts as a header, while the
// external r5, the near-miss type "headers" and the numbering part are left out. Only the styles
// entry has its flag set.
TEST(RevisionBearingParts, OrderKindsAndExternal) {
  const std::string rels = rel("r1", REL + "styles", "styles.xml") + rel("r2", REL + "footnotes", "footnotes.xml") +
                           rel("r3", REL + "header", "header2.xml") + rel("r4", REL + "endnotes", "endnotes.xml") +
                           rel("r5", REL + "header", "http://x/h.xml", "External") +
                           rel("r6", REL + "footer", "footer1.xml") + rel("r7", REL + "header", "header2.xml") +
                           rel("r8", "http://purl.oclc.org/ooxml/officeDocument/relationships/header", "header3.xml") +
                           rel("r9", REL + "headers", "header4.xml") + rel("r10", REL + "numbering", "numbering.xml");
  auto pkg = opc::PartFs::open(package("<w:p/>", rels));
  ASSERT_TRUE(pkg.has_value());
  const std::vector<revision_processor::PartEntry> expected = {
      {"word/document.xml", false}, {"word/header2.xml", false}, {"word/header2.xml", false},
      {"word/header3.xml", false},  {"word/footer1.xml", false}, {"word/endnotes.xml", false},
      {"word/footnotes.xml", false}, {"word/styles.xml", true}};
  EXPECT_EQ(revision_processor::revision_bearing_parts(*pkg), expected);
}

// One counter runs through the listed parts in the order given and hands out a number at each
// first use: bookmark 10 becomes 0, comment 3 becomes 1, bookmark 11 becomes 2, and the header's
// bookmark 0 becomes 3. Ids without a partner stay as they are: bookmark end 77 has no start, and
// comment 9 is not anchored in the text.
TEST(Renumber, FirstUseOrderAcrossParts) {
  const std::string body =
      R"(<w:p><w:bookmarkStart w:id="10" w:name="a"/><w:bookmarkEnd w:id="10"/><w:commentRangeStart w:id="3"/><w:commentRangeEnd w:id="3"/><w:r><w:commentReference w:id="3"/></w:r><w:bookmarkStart w:id="11" w:name="b"/><w:bookmarkEnd w:id="11"/><w:bookmarkEnd w:id="77"/></w:p>)";
  const std::string header = "<w:hdr " + W + R"(><w:p><w:bookmarkStart w:id="0" w:name="h"/><w:bookmarkEnd w:id="0"/></w:p></w:hdr>)";
  const std::string comments = "<w:comments " + W + R"(><w:comment w:id="3"/><w:comment w:id="9"/></w:comments>)";
  auto pkg = opc::PartFs::open(package(body,
                                       rel("r1", REL + "header", "header1.xml") +
                                           rel("r2", REL + "comments", "notes/c.xml"),
                                       {{"word/header1.xml", header}, {"word/notes/c.xml", comments}}));
  revision_processor::annotation_ids::renumber(*pkg, {"word/document.xml", "word/header1.xml"});
  const std::string main = part(*pkg, "word/document.xml");
  EXPECT_NE(main.find(R"(<w:bookmarkStart w:id="0" w:name="a")"), std::string::npos) << main;
  EXPECT_NE(main.find(R"(<w:commentReference w:id="1")"), std::string::npos) << main;
  EXPECT_NE(main.find(R"(<w:bookmarkEnd w:id="2")"), std::string::npos) << main;
  EXPECT_NE(main.find(R"(<w:bookmarkEnd w:id="77")"), std::string::npos) << main;
  // The header had 0 before, so 3 shows that counting went on from the main part instead of
  // starting again.
  EXPECT_NE(part(*pkg, "word/header1.xml").find(R"(w:id="3")"), std::string::npos);
  // The comments part is the one the main part's relationship names.
  const std::string c = part(*pkg, "word/notes/c.xml");
  EXPECT_NE(c.find(R"(<w:comment w:id="1")"), std::string::npos) << c;
  EXPECT_NE(c.find(R"(<w:comment w:id="9")"), std::string::npos) << c;
}

struct StyleCase {
  const char* name;
  std::string style;
  std::string accepted;
  std::string rejected;
};

std::string styles_transform(const std::string& xml, bool reject) {
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(dom, "<w:styles " + W + ">" + xml + "</w:styles>");
  const auto root = *dom.root(doc);
  auto out = reject ? revision_processor::reject_revisions_for_styles_transform(dom, root)
                    : revision_processor::accept_revisions_for_styles_transform(dom, root);
  std::string text = xmllinq::serialize::serialize_element(dom, *out);
  for (std::size_t at; (at = text.find(" />")) != std::string::npos;) text.erase(at, 1);
  const std::string open = "<w:styles " + W + ">";
  // Cuts by length alone, so the root must serialize with exactly this start tag and a separate
  // end tag. That holds as long as a style is left in it, since an empty root would be written as
  // one self-closed tag.
  return text.substr(open.size(), text.size() - open.size() - std::string("</w:styles>").size());
}

TEST(StyleTransforms, Table) {
  // An old block that is recorded but empty differs from one that is missing. Rejecting the first
  // leaves an empty w:rPr; rejecting the second removes w:pPr altogether. w:cellMerge and
  // w:numberingChange disappear in both directions and leave their parent element in place.
  const StyleCase cases[] = {
      {"run", R"(<w:style><w:rPr><w:b/><w:rPrChange w:id="1"><w:rPr/></w:rPrChange></w:rPr></w:style>)",
       R"(<w:style><w:rPr><w:b/></w:rPr></w:style>)", R"(<w:style><w:rPr/></w:style>)"},
      {"paragraph_without_old", R"(<w:style><w:pPr><w:jc w:val="left"/><w:pPrChange w:id="1"/></w:pPr></w:style>)",
       R"(<w:style><w:pPr><w:jc w:val="left"/></w:pPr></w:style>)", R"(<w:style/>)"},
      {"paragraph_with_old",
       R"(<w:style><w:pPr><w:ind/><w:pPrChange w:id="1" w:author="a"><w:pPr><w:jc w:val="right"/></w:pPr></w:pPrChange></w:pPr></w:style>)",
       R"(<w:style><w:pPr><w:ind/></w:pPr></w:style>)", R"(<w:style><w:pPr><w:jc w:val="right"/></w:pPr></w:style>)"},
      // Table styles' row and cell property changes resolve too.
      {"table_style_row",
       R"(<w:style w:type="table"><w:trPr><w:cantSplit/><w:trPrChange w:id="1"><w:trPr><w:tblHeader/></w:trPr></w:trPrChange></w:trPr><w:tcPr><w:noWrap/><w:tcPrChange w:id="2"><w:tcPr/></w:tcPrChange></w:tcPr></w:style>)",
       R"(<w:style w:type="table"><w:trPr><w:cantSplit/></w:trPr><w:tcPr><w:noWrap/></w:tcPr></w:style>)",
       R"(<w:style w:type="table"><w:trPr><w:tblHeader/></w:trPr><w:tcPr/></w:style>)"},
      {"table_style_exceptions_and_marks",
       R"(<w:style w:type="table"><w:tblStylePr><w:tblPrEx><w:jc/><w:tblPrExChange w:id="1"><w:tblPrEx><w:tblInd/></w:tblPrEx></w:tblPrExChange></w:tblPrEx><w:tcPr><w:cellMerge w:id="2"/></w:tcPr></w:tblStylePr><w:pPr><w:numPr><w:numberingChange w:id="3"/></w:numPr></w:pPr></w:style>)",
       R"(<w:style w:type="table"><w:tblStylePr><w:tblPrEx><w:jc/></w:tblPrEx><w:tcPr/></w:tblStylePr><w:pPr><w:numPr/></w:pPr></w:style>)",
       R"(<w:style w:type="table"><w:tblStylePr><w:tblPrEx><w:tblInd/></w:tblPrEx><w:tcPr/></w:tblStylePr><w:pPr><w:numPr/></w:pPr></w:style>)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(styles_transform(c.style, false), c.accepted) << c.name;
    EXPECT_EQ(styles_transform(c.style, true), c.rejected) << c.name;
  }
}

// Accepting the deleted paragraph mark joins the first paragraph with the second and takes its
// section break along. The header reference sits in that break alone, so it has to move to the
// section that remains; otherwise header1.xml would have no reference left and be dropped, as
// header2.xml is in UnreferencedHeaderDropped.
TEST(Resolve, SectionReferencesCarriedPastADeletedMark) {
  const std::string body =
      R"(<w:p><w:pPr><w:rPr><w:del w:id="1"/></w:rPr><w:sectPr><w:headerReference w:type="default" r:id="r1"/><w:pgSz/></w:sectPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p><w:sectPr><w:pgSz/></w:sectPr>)";
  const std::string header = "<w:hdr " + W + "><w:p/></w:hdr>";
  auto pkg = opc::PartFs::open(package(body, rel("r1", REL + "header", "header1.xml"), {{"word/header1.xml", header}}));
  revision_processor::resolve(*pkg, false, std::nullopt, true);
  const std::string main = part(*pkg, "word/document.xml");
  EXPECT_NE(main.find(R"(<w:sectPr><w:headerReference w:type="default" r:id="r1" />)"), std::string::npos) << main;
  EXPECT_TRUE(pkg->part_bytes("word/header1.xml").has_value());
}

// Strong is a character style, so a paragraph style reference to it is dropped. Body has the right
// kind, and Loose states no w:type, which is not treated as a mismatch. Two containers run empty
// on the way and must go too: the w:pPr that held only the reference, and the w:rPr that held only
// the accepted change.
TEST(Resolve, TidyDropsWrongKindStyleReferencesAndEmptyProperties) {
  const std::string styles = "<w:styles " + W +
                             R"(><w:style w:type="character" w:styleId="Strong"/><w:style w:type="paragraph" w:styleId="Body"/><w:style w:styleId="Loose"/></w:styles>)";
  const std::string body =
      R"(<w:p><w:pPr><w:pStyle w:val="Strong"/></w:pPr><w:r><w:rPr><w:rPrChange w:id="1"><w:rPr><w:b/></w:rPr></w:rPrChange></w:rPr><w:t>a</w:t></w:r></w:p><w:p><w:pPr><w:pStyle w:val="Body"/></w:pPr></w:p><w:p><w:pPr><w:pStyle w:val="Loose"/></w:pPr></w:p>)";
  auto pkg = opc::PartFs::open(package(body, rel("r1", REL + "styles", "styles.xml"), {{"word/styles.xml", styles}}));
  revision_processor::resolve(*pkg, false, std::nullopt, true);
  const std::string main = part(*pkg, "word/document.xml");
  EXPECT_NE(main.find(R"(<w:p><w:r><w:t>a</w:t></w:r></w:p>)"), std::string::npos) << main;
  EXPECT_NE(main.find(R"(w:val="Body")"), std::string::npos) << main;
  EXPECT_NE(main.find(R"(w:val="Loose")"), std::string::npos) << main;
}

// A relationship alone does not keep a header part. header1.xml survives because a section refers
// to r1; nothing refers to r2.
TEST(Resolve, UnreferencedHeaderDropped) {
  const std::string header = "<w:hdr " + W + "><w:p/></w:hdr>";
  auto pkg = opc::PartFs::open(package("<w:p/><w:sectPr><w:headerReference r:id=\"r1\"/></w:sectPr>",
                                       rel("r1", REL + "header", "header1.xml") + rel("r2", REL + "header", "header2.xml"),
                                       {{"word/header1.xml", header}, {"word/header2.xml", header}}));
  revision_processor::resolve(*pkg, false, std::nullopt, true);
  EXPECT_TRUE(pkg->part_bytes("word/header1.xml").has_value());
  EXPECT_FALSE(pkg->part_bytes("word/header2.xml").has_value());
}

// Thaw touches only what the call froze: markup the input already held in
// the frozen namespace stays as it is and does not stop renumbering.
TEST(Resolve, StrayFrozenElementsAreLeftAlone) {
  const std::string body =
      R"(<w:p><w:bookmarkStart w:id="5" w:name="a"/><w:bookmarkEnd w:id="5"/><f:ins xmlns:f="urn:quorvel:frozen-revision" w:id="1"><w:r><w:t>x</w:t></w:r></f:ins></w:p>)";
  auto pkg = opc::PartFs::open(package(body, ""));
  revision_processor::resolve(*pkg, false, std::nullopt, true);
  const std::string main = part(*pkg, "word/document.xml");
  EXPECT_EQ(main.find(R"(<w:ins )"), std::string::npos) << main;
  EXPECT_NE(main.find(R"(urn:quorvel:frozen-revision)"), std::string::npos) << main;
  // The bookmark's 5 turning into 0 shows that renumbering ran despite the stray element.
  EXPECT_NE(main.find(R"(<w:bookmarkStart w:id="0")"), std::string::npos) << main;
}

// The same when the stray element carries the mark freezing writes: without
// a selection nothing was frozen, so no live revision comes back after the
// resolution.
TEST(Resolve, StrayMarkedFrozenElementsAreLeftAlone) {
  const std::string body =
      R"(<w:p><f:ins xmlns:f="urn:quorvel:frozen-revision" w:id="1" f:frozen="1"><w:r><w:t>x</w:t></w:r></f:ins></w:p>)";
  // The package is built anew for each direction because resolve changes it in place.
  for (bool reject : {false, true}) {
    auto pkg = opc::PartFs::open(package(body, ""));
    revision_processor::resolve(*pkg, reject, std::nullopt, true);
    const std::string main = part(*pkg, "word/document.xml");
    // A thaw that went by the mark alone would have turned the element into a live w:ins.
    EXPECT_EQ(main.find(R"(<w:ins )"), std::string::npos) << main;
    EXPECT_NE(main.find(R"(frozen="1")"), std::string::npos) << main;
  }
}

TEST(SelectiveResolution, UnselectedChangesStayByteIdentical) {
  const std::string ins = R"(<w:ins w:id="1" w:author="A" w:date="2024-01-01T00:00:00Z"><w:r><w:t>new</w:t></w:r></w:ins>)";
  const std::string del = R"(<w:del w:id="2" w:author="B"><w:r><w:delText>old</w:delText></w:r></w:del>)";
  // The old properties themselves hold an inserted mark with id 9. It belongs to the recorded
  // state, so it must survive untouched while the change around it is not selected.
  const std::string fmt =
      R"(<w:r><w:rPr><w:b/><w:rPrChange w:id="3" w:author="C"><w:rPr><w:ins w:id="9"/></w:rPr></w:rPrChange></w:rPr><w:t>f</w:t></w:r>)";
  const std::string docx = package("<w:p>" + ins + del + fmt + "</w:p>", "");
  auto out = changes::resolve(docx, *changes::change_filter_from_json(R"({"ids":["body:rev:1"]})"), false);
  ASSERT_TRUE(out.has_value());
  auto pkg = opc::PartFs::open(*out);
  const std::string main = part(*pkg, "word/document.xml");
  EXPECT_NE(main.find(del), std::string::npos) << main;
  EXPECT_NE(main.find(R"(<w:rPrChange w:id="3" w:author="C"><w:rPr><w:ins w:id="9" /></w:rPr></w:rPrChange>)"),
            std::string::npos)
      << main;
  // Searches with the id, because the w:ins with id 9 inside the old properties is still there.
  EXPECT_EQ(main.find("<w:ins w:id=\"1\""), std::string::npos) << main;
  // Rejecting by kind leaves the other kinds tracked.
  auto rejected = changes::resolve(docx, *changes::change_filter_from_json(R"({"kinds":["deletion"]})"), true);
  ASSERT_TRUE(rejected.has_value());
  // The listing names changes 1 and 3 only: 2 was rejected, and the mark with id 9 in the recorded
  // properties does not count as a change of its own.
  EXPECT_EQ(*changes::list_changes_json(*rejected),
            R"([{"id":"body:rev:1","kind":"insertion","target":"text","author":"A","date":"2024-01-01T00:00:00Z","text":"new"},{"id":"body:rev:3","kind":"formatting","target":"properties","author":"C","text":"f"}])");
}

// The filter names only the source half, id 2. The destination, id 4, shares the range name mv
// with it and is accepted along with it, so the move does not stay half tracked. The unrelated
// insertion 5 is left.
TEST(SelectiveResolution, NamedMoveHalvesResolveTogether) {
  const std::string body =
      R"(<w:p><w:moveFromRangeStart w:id="1" w:name="mv"/><w:moveFrom w:id="2"><w:r><w:t>m</w:t></w:r></w:moveFrom><w:moveFromRangeEnd w:id="1"/></w:p><w:p><w:moveToRangeStart w:id="3" w:name="mv"/><w:moveTo w:id="4"><w:r><w:t>m</w:t></w:r></w:moveTo><w:moveToRangeEnd w:id="3"/><w:ins w:id="5"><w:r><w:t>i</w:t></w:r></w:ins></w:p>)";
  auto out = changes::resolve(package(body, ""), *changes::change_filter_from_json(R"({"ids":["body:rev:2"]})"), false);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*changes::list_changes_json(*out), R"([{"id":"body:rev:5","kind":"insertion","target":"text","text":"i"}])");
}

}  // namespace

namespace {

// Rejecting the styles part restores the recorded blocks and brings them in
// line with the chain and the numbering level the main part's numbering
// relationship names.
TEST(Resolve, RejectedStylesAreRestoredAgainstChainAndNumbering) {
  // The recorded blocks are taken as the complete old formatting, so what Head inherits from Base
  // has to be cancelled where they are silent. Base sets spacing after to 200 and size to 28; the
  // restored style therefore states 0 and 20. The recorded left indent of 720 equals what the
  // numbering level supplies, and left is the default alignment, so both can be left out.
  const std::string styles = "<w:styles " + W + ">" +
                             R"(<w:style w:styleId="Base"><w:pPr><w:spacing w:after="200"/></w:pPr><w:rPr><w:sz w:val="28"/></w:rPr></w:style>)"
                             R"(<w:style w:styleId="Head"><w:basedOn w:val="Base"/><w:pPr><w:jc w:val="center"/><w:pPrChange w:id="1"><w:pPr><w:numPr><w:numId w:val="4"/></w:numPr><w:ind w:left="720"/><w:jc w:val="left"/></w:pPr></w:pPrChange></w:pPr>)"
                             R"(<w:rPr><w:b/><w:rPrChange w:id="2"><w:rPr><w:i/></w:rPr></w:rPrChange></w:rPr></w:style></w:styles>)";
  // The indent is reached in steps: numId 4 names abstract numbering 0, and since the style gives
  // no level, level 0 applies with its indent of 720.
  const std::string numbering = "<w:numbering " + W +
                                R"(><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:pPr><w:ind w:left="720"/></w:pPr></w:lvl></w:abstractNum><w:num w:numId="4"><w:abstractNumId w:val="0"/></w:num></w:numbering>)";
  const std::string docx =
      package("<w:p/>", rel("r1", REL + "styles", "styles.xml") + rel("r2", REL + "numbering", "numbering.xml"),
              {{"word/styles.xml", styles}, {"word/numbering.xml", numbering}});
  auto listed = changes::list_changes_json(docx);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed,
            R"([{"id":"styles:rev:1","kind":"formatting","target":"properties","text":""},{"id":"styles:rev:2","kind":"formatting","target":"properties","text":""}])");
  auto pkg = opc::PartFs::open(docx);
  revision_processor::resolve(*pkg, true, std::nullopt, true);
  std::string out = part(*pkg, "word/styles.xml");
  for (std::size_t at; (at = out.find(" />")) != std::string::npos;) out.erase(at, 1);
  // The level's indent and the built-in alignment are dropped, the parent's
  // spacing and size are pinned to their built-in values.
  EXPECT_NE(out.find(R"(<w:style w:styleId="Head"><w:basedOn w:val="Base"/><w:pPr><w:numPr><w:numId w:val="4"/></w:numPr><w:spacing w:after="0"/></w:pPr><w:rPr><w:i/><w:sz w:val="20"/></w:rPr></w:style>)"),
            std::string::npos)
      << out;
}

// Changes of headers, notes and styles carry their part's story id.
TEST(Resolve, ChangesOfEveryPartAreListedUnderTheirStory) {
  // The same insertion with id 1 goes into the body, the header and a footnote. The ids clash
  // across parts, so only the story prefix keeps the three changes apart.
  const std::string ins = R"(<w:p><w:ins w:id="1"><w:r><w:t>x</w:t></w:r></w:ins></w:p>)";
  const std::string docx = package(
      ins + "<w:sectPr><w:headerReference r:id=\"h\"/></w:sectPr>",
      rel("h", REL + "header", "header1.xml") + rel("f", REL + "footnotes", "footnotes.xml") +
          rel("s", REL + "styles", "styles.xml"),
      {{"word/header1.xml", "<w:hdr " + W + ">" + ins + "</w:hdr>"},
       {"word/footnotes.xml", "<w:footnotes " + W + "><w:footnote w:type=\"separator\" w:id=\"0\">" + ins + "</w:footnote></w:footnotes>"},
       {"word/styles.xml", "<w:styles " + W + R"(><w:style><w:rPr><w:rPrChange w:id="7"/></w:rPr></w:style></w:styles>)"}});
  auto listed = changes::list_changes_json(docx);
  ASSERT_TRUE(listed.has_value());
  // Stories come in the order body, header, footnotes, styles. The footnote change is listed under
  // the whole footnotes part, not under its note, and the style change is listed although it
  // records no old properties.
  EXPECT_EQ(*listed,
            R"([{"id":"body:rev:1","kind":"insertion","target":"text","text":"x"},{"id":"header1:rev:1","kind":"insertion","target":"text","text":"x"},{"id":"footnotes:rev:1","kind":"insertion","target":"text","text":"x"},{"id":"styles:rev:7","kind":"formatting","target":"properties","text":""}])");
  // A filter id names one story: rejecting the header's insertion leaves the
  // body's tracked.
  auto out = changes::resolve(docx, *changes::change_filter_from_json(R"({"ids":["header1:rev:1"]})"), true);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*changes::list_changes_json(*out),
            R"([{"id":"body:rev:1","kind":"insertion","target":"text","text":"x"},{"id":"footnotes:rev:1","kind":"insertion","target":"text","text":"x"},{"id":"styles:rev:7","kind":"formatting","target":"properties","text":""}])");
}

}  // namespace

namespace {

// Every change a styles part shows resolves on its own, both ways.
TEST(SelectiveResolution, EveryStyleChangeResolvesWithEffect) {
  // Ids 1 to 6 cover paragraph, run, table, row and cell property changes and a cell merge mark.
  // The last two share one w:tcPr, so resolving either must leave the other in place.
  const std::string styles = "<w:styles " + W + ">" +
                             R"(<w:style w:styleId="P"><w:pPr><w:jc/><w:pPrChange w:id="1"><w:pPr/></w:pPrChange></w:pPr><w:rPr><w:b/><w:rPrChange w:id="2"><w:rPr/></w:rPrChange></w:rPr></w:style>)"
                             R"(<w:style w:type="table" w:styleId="T"><w:tblPr><w:tblInd/><w:tblPrChange w:id="3"><w:tblPr/></w:tblPrChange></w:tblPr><w:trPr><w:cantSplit/><w:trPrChange w:id="4"><w:trPr/></w:trPrChange></w:trPr><w:tcPr><w:noWrap/><w:tcPrChange w:id="5"><w:tcPr/></w:tcPrChange><w:cellMerge w:id="6"/></w:tcPr></w:style>)"
                             "</w:styles>";
  const std::string docx = package("<w:p/>", rel("s", REL + "styles", "styles.xml"), {{"word/styles.xml", styles}});
  auto listed = changes::list_changes(docx);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 6u);
  for (const changes::Change& c : *listed) {
    // A filter with just this id, applied to the original document each time, so no result builds
    // on an earlier one.
    changes::ChangeFilter only;
    only.ids = std::vector<std::string>{c.id};
    for (const bool reject : {false, true}) {
      auto out = changes::resolve(docx, only, reject);
      ASSERT_TRUE(out.has_value());
      auto after = changes::list_changes(*out);
      ASSERT_TRUE(after.has_value());
      // Five left means that the selected change was resolved and took no other with it; the id
      // check below makes sure it was the right one.
      EXPECT_EQ(after->size(), 5u) << c.id << (reject ? " rejected" : " accepted");
      for (const changes::Change& left : *after) EXPECT_NE(left.id, c.id);
    }
  }
}

}  // namespace

namespace {

// Ids are renumbered only when nothing stayed frozen.
TEST(SelectiveResolution, RenumbersOnlyWhenEveryChangeWasSelected) {
  // Bookmark id 5 is the probe: renumbering hands out 0 first, so the value shows whether it ran.
  const std::string body =
      R"(<w:p><w:bookmarkStart w:id="5" w:name="b"/><w:ins w:id="1"><w:r><w:t>a</w:t></w:r></w:ins><w:bookmarkEnd w:id="5"/><w:ins w:id="2"><w:r><w:t>b</w:t></w:r></w:ins></w:p>)";
  const std::string docx = package(body, "");
  // Naming one of the two insertions leaves the bookmark at 5. Naming both, or giving an empty
  // filter, which selects everything, leads to 0.
  struct Case {
    const char* filter;
    const char* bookmark;
  } cases[] = {
      {R"({"ids":["body:rev:1"]})", R"(<w:bookmarkStart w:id="5")"},
      {R"({"ids":["body:rev:1","body:rev:2"]})", R"(<w:bookmarkStart w:id="0")"},
      {"{}", R"(<w:bookmarkStart w:id="0")"},
  };
  for (const auto& c : cases) {
    auto out = changes::resolve(docx, *changes::change_filter_from_json(c.filter), false);
    ASSERT_TRUE(out.has_value()) << c.filter;
    auto pkg = opc::PartFs::open(*out);
    EXPECT_NE(part(*pkg, "word/document.xml").find(c.bookmark), std::string::npos) << c.filter;
  }
}

}  // namespace
