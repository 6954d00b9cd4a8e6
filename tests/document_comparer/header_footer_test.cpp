/*
 * Tests how headers and footers are compared: replacing a story wholly, pairing parts and sections
 * between two documents, marking content as deleted, and adopting a part from the modified
 * package. Inputs are small XML strings, either parsed straight into a Dom or packed through
 * build_docx and opened as a package. Results are mostly checked by searching the serialized XML,
 * so attribute order and exact spelling matter in the expected strings. The first test also goes
 * through accept and reject to show that both sides can be recovered.
 */
#include "document_comparer/header_footer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docx_builder.h"
#include "document_comparer/whole_document.h"
#include "namespaces.h"
#include "opc/package.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

using doctest_support::build_docx;

// The id has to match the r:id in with_header, and the target is relative to word/, so it leads to
// word/header1.xml.
const std::string HEADER_REL =
    R"(<Relationship Id="rIdH" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/>)";
const std::string HEADER_CT = "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml";

// Declares the w prefix alone, so inner must not use r: or other prefixes.
std::string hdr(const std::string& inner) {
  return std::string("<w:hdr xmlns:w=\"") + doctest_support::W_NS + "\">" + inner + "</w:hdr>";
}

// Reference, relationship and content type are set up together here, so the header is reachable
// from the body and not just a loose part in the zip.
std::string with_header(const std::string& header_part) {
  return build_docx(doctest_support::para("Body") +
                        R"(<w:sectPr><w:headerReference w:type="default" r:id="rIdH"/></w:sectPr>)",
                    HEADER_REL, {{"word/header1.xml", header_part, HEADER_CT}});
}

// Reads the fixed name word/header1.xml, so it fits packages made by with_header. The brackets
// keep paragraph borders visible: "[Old one][Old two]" differs from one paragraph holding both
// texts.
std::string header_text(const std::string& docx) {
  auto package = opc::PartFs::open(docx);
  EXPECT_TRUE(package.has_value());
  xmllinq::Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *package->part_string("word/header1.xml")));
  std::string out;
  for (const auto p : dom.elements(*root, namespaces::W::p())) {
    out += "[" + document_comparer::story_text(dom, p) + "]";
  }
  return out;
}

TEST(ReplaceStoryWholly, AcceptGivesTheModifiedAndRejectTheOriginal) {
  xmllinq::Dom dom;
  // The property change with id 7 is there for the numbering check below; it is the highest id on
  // either side, as b has none.
  const std::string a = hdr(R"(<w:p><w:pPr><w:pPrChange w:id="7" w:author="x"><w:pPr/></w:pPrChange></w:pPr>)"
                            R"(<w:r><w:t>Old one</w:t></w:r></w:p><w:p><w:r><w:t>Old two</w:t></w:r></w:p>)");
  const std::string b = hdr(R"(<w:p><w:r><w:t>New</w:t></w:r></w:p>)");
  const auto root_a = *dom.root(xmllinq::parse::parse_xdocument(dom, a));
  const auto root_b = *dom.root(xmllinq::parse::parse_xdocument(dom, b));
  // Both roots are parsed into the same Dom that the call receives, so their handles are valid in
  // it.
  const auto whole = document_comparer::replace_story_wholly(dom, root_a, root_b, comparer::DuzAzizazuvSettings{});
  const std::string text = xmllinq::serialize::serialize_element(dom, whole);
  // New ids continue above every id either side used.
  EXPECT_EQ(text.find("w:id=\"1\""), std::string::npos);
  // The highest id used is 7, so the first new one is 8. The closing quote in the search strings
  // keeps id 1 from matching 10 or 18.
  EXPECT_NE(text.find("w:id=\"8\""), std::string::npos);
  const std::string docx = with_header(text);
  // Both calls start from the same marked package, so each result shows what that one choice
  // leaves.
  auto accepted = document_comparer::accept_revisions(docx);
  auto rejected = document_comparer::reject_revisions(docx);
  ASSERT_TRUE(accepted && rejected);
  EXPECT_EQ(header_text(*accepted), "[New]");
  EXPECT_EQ(header_text(*rejected), "[Old one][Old two]");
}

// header1.xml has the same bytes in both packages and header2.xml differs, so the answer tells
// which candidate was compared. The references are handed in directly, so the bodies need no
// sectPr.
TEST(PairHeaderFooter, OnlyTheChosenCandidateDecidesThatThePartIsUnchanged) {
  auto original = opc::PartFs::open(build_docx("<w:p/>", "", {{"word/header1.xml", "same", ""}}));
  auto modified = opc::PartFs::open(
      build_docx("<w:p/>", "", {{"word/header1.xml", "same", ""}, {"word/header2.xml", "other", ""}}));
  ASSERT_TRUE(original && modified);
  const std::vector<document_comparer::HeaderFooterRef> refs_b = {{0, "header", "default", "word/header1.xml"},
                                                                  {1, "header", "default", "word/header2.xml"}};
  const document_comparer::HeaderFooterRef ref_a{1, "header", "default", "word/header1.xml"};
  using document_comparer::MappedSection;
  // Section 1 is mapped, whose header is header2.xml. It differs, so it is returned, even though
  // an identical header1.xml is also among the references.
  EXPECT_EQ(document_comparer::pair_header_footer(*original, *modified, refs_b, ref_a, 0, MappedSection{true, 1}),
            std::optional<std::string>("word/header2.xml"));
  // Mapped to section 0, the candidate is header1.xml; its equal bytes mean there is nothing to
  // pair.
  EXPECT_EQ(document_comparer::pair_header_footer(*original, *modified, refs_b, ref_a, 0, MappedSection{true, 0}),
            std::nullopt);
  // A mapping that is known but holds no section gives no partner.
  EXPECT_EQ(document_comparer::pair_header_footer(*original, *modified, refs_b, ref_a, 0, MappedSection{true, {}}),
            std::nullopt);
  // With a default MappedSection, the result is the reference whose section number, 1, equals that
  // of ref_a.
  EXPECT_EQ(document_comparer::pair_header_footer(*original, *modified, refs_b, ref_a, 5, MappedSection{}),
            std::optional<std::string>("word/header2.xml"));
}

// Entry i of the result is the modified section that original section i became, or nullopt if its
// break was deleted. The two numbers passed are the section counts of the original and the
// modified document.
TEST(SectionPairing, FollowsMarkedSectionBreaks) {
  const std::string sect_del =
      R"(<w:p><w:pPr><w:rPr><w:del w:id="1"/></w:rPr><w:sectPr/></w:pPr></w:p>)";
  const std::string sect_ins =
      R"(<w:p><w:pPr><w:rPr><w:ins w:id="2"/></w:rPr><w:sectPr/></w:pPr></w:p>)";
  const std::string plain = R"(<w:p><w:pPr><w:sectPr/></w:pPr></w:p>)";
  // The closing sectPr adds one section, so a body with two section-break paragraphs has three.
  auto main = [](const std::string& inner) {
    return std::string("<w:document xmlns:w=\"") + doctest_support::W_NS + "\"><w:body>" + inner +
           "<w:sectPr/></w:body></w:document>";
  };
  using Map = document_comparer::SectionMap;
  // Original section 0 ends in a deleted break and has no partner, so sections 1 and 2 move down
  // to 0 and 1.
  EXPECT_EQ(document_comparer::section_pairing(main(sect_del + plain), 3, 2), (Map{std::nullopt, 0, 1}));
  // The inserted break makes modified section 0 new, so original 0 and 1 map to 1 and 2.
  EXPECT_EQ(document_comparer::section_pairing(main(sect_ins + plain), 2, 3), (Map{1, 2}));
  // One unmarked break gives two sections on each side. That cannot agree with an original count
  // of 3, so no map is returned.
  EXPECT_EQ(document_comparer::section_pairing(main(plain), 3, 2), std::nullopt);
}

// The three paragraphs cover separate cases: plain text, a paragraph already holding insertion 4,
// and a closing paragraph with a style and centring.
TEST(MarkHeaderFooter, DeletedContentContinuesThePartsIds) {
  auto package = opc::PartFs::open(build_docx(
      "<w:p/>", "",
      {{"word/header1.xml",
        hdr(R"(<w:p><w:r><w:t>one</w:t></w:r></w:p><w:p><w:ins w:id="4"><w:r><w:t>x</w:t></w:r></w:ins></w:p>)"
            R"(<w:p><w:pPr><w:pStyle w:val="Header"/><w:jc w:val="center"/></w:pPr><w:r><w:t>last</w:t></w:r></w:p>)"),
        ""}}));
  ASSERT_TRUE(package.has_value());
  document_comparer::mark_hf_part_content_as_deleted(*package, "word/header1.xml", comparer::DuzAzizazuvSettings{});
  const std::string text = *package->part_string("word/header1.xml");
  EXPECT_FALSE(text.starts_with("<?xml"));
  // The id is 5 because 4 is the highest in the part. The string also pins the default author and
  // date, and the change of w:t into w:delText.
  EXPECT_NE(text.find(R"(<w:del w:author="quorvel" w:date="1970-01-01T00:00:00Z" w:id="5"><w:r><w:delText>one)"),
            std::string::npos)
      << text;
  // The paragraph that already held an insertion is untouched; the closing
  // paragraph keeps its mark and records its reset properties.
  EXPECT_NE(text.find(R"(<w:ins w:id="4"><w:r><w:t>x</w:t>)"), std::string::npos);
  EXPECT_NE(text.find("<w:pPrChange"), std::string::npos);
  // The old centring may still appear inside the pPrChange as the recorded state. This search
  // rejects it directly before that element, where it would still be in force.
  EXPECT_EQ(text.find("<w:jc w:val=\"center\"/><w:pPrChange"), std::string::npos);
}

// The closing mark is deleted if the last child is a paragraph with no content and no revision on
// its mark. A bare run still counts as empty, but a w:t does not, even with no text in it. A table
// in last place or a mark already inserted leaves the story alone.
TEST(DeleteStoryClosingMark, OnlyAnEmptyLastParagraph) {
  struct Case {
    std::string inner;
    bool marked;
  };
  const std::vector<Case> cases = {
      {R"(<w:p><w:r/></w:p>)", true},
      {R"(<w:p><w:r><w:t/></w:r></w:p>)", false},
      {R"(<w:p/><w:tbl/>)", false},
      {R"(<w:p><w:pPr><w:rPr><w:ins w:id="3"/></w:rPr></w:pPr></w:p>)", false},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto root = *dom.root(xmllinq::parse::parse_xdocument(dom, hdr(c.inner)));
    document_comparer::delete_story_closing_mark(dom, root, comparer::DuzAzizazuvSettings{});
    const std::string text = xmllinq::serialize::serialize_element(dom, root);
    // The space after "<w:del" keeps w:delText from counting as a deletion mark.
    EXPECT_EQ(text.find("<w:del ") != std::string::npos, c.marked) << c.inner << " -> " << text;
  }
}

}  // namespace

namespace {

// The story starts with one header reference, in its earlier section, so adoption shows as a
// second one in the final sectPr. Adoption also has to bring the part itself into the redline
// package.
TEST(AdoptRevisedHeaderFooter, PresentMeansTheExactPartName) {
  // The redline's earlier section fills the default header slot; the
  // modified final section's default header is word/header2.xml.
  const std::string header2 = hdr(R"(<w:p><w:r><w:t>Second</w:t></w:r></w:p>)");
  const std::string rel2 =
      R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header2.xml"/>)";
  auto modified = opc::PartFs::open(build_docx(
      doctest_support::para("Body") + R"(<w:sectPr><w:headerReference w:type="default" r:id="rId2"/></w:sectPr>)", rel2,
      {{"word/header2.xml", header2, HEADER_CT}}));
  ASSERT_TRUE(modified.has_value());
  // "word/old_header2.xml" ends in "header2.xml" but is another part, so it must not block
  // adoption; a comparison by suffix would fail here. The exact name in the second pair does block
  // it.
  for (const auto& [held, adopted] : {std::pair{std::string("word/old_header2.xml"), true},
                                      std::pair{std::string("word/header2.xml"), false}}) {
    auto redline = opc::PartFs::open(build_docx("<w:p/>", "", {{held, hdr("<w:p/>"), HEADER_CT}}));
    ASSERT_TRUE(redline.has_value());
    xmllinq::Dom dom;
    const auto story = *dom.root(xmllinq::parse::parse_xdocument(
        dom, std::string("<w:document xmlns:w=\"") + doctest_support::W_NS +
                 "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>"
                 R"(<w:p><w:pPr><w:sectPr><w:headerReference w:type="default" r:id="rId9"/></w:sectPr></w:pPr></w:p>)"
                 "<w:sectPr/></w:body></w:document>"));
    // Changes both the story and the redline package in place, while the modified package is the
    // source of the header.
    document_comparer::adopt_revised_header_footer(dom, story, *modified, *redline, "word/document.xml",
                                                   comparer::DuzAzizazuvSettings{});
    const std::string text = xmllinq::serialize::serialize_element(dom, story);
    std::size_t references = 0;
    // Searching on from at + 1 steps past the match just counted; starting at the same position
    // would find it for ever.
    for (auto at = text.find("<w:headerReference"); at != std::string::npos; at = text.find("<w:headerReference", at + 1)) {
      ++references;
    }
    const bool referenced = references == 2;
    EXPECT_EQ(referenced, adopted) << held << ": " << text;
    if (adopted) {
      // The part is stored under its name from the modified package, with its content marked as
      // inserted.
      const std::string part = *redline->part_string("word/header2.xml");
      EXPECT_NE(part.find("<w:ins "), std::string::npos) << part;
    }
  }
}

}  // namespace
