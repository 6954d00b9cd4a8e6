#include "document_comparer/notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docx_builder.h"
#include "namespaces.h"
#include "opc/package.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

using doctest_support::build_docx;

const std::string FOOTNOTE_REL =
    R"(<Relationship Id="rIdF" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes" Target="notes/foot.xml"/>)";

std::string footnotes(const std::string& inner) {
  return std::string("<w:footnotes xmlns:w=\"") + doctest_support::W_NS + "\">" + inner + "</w:footnotes>";
}

TEST(NotesPartNames, FoundThroughRelationships) {
  auto package = opc::PartFs::open(build_docx("<w:p/>", FOOTNOTE_REL, {{"word/notes/foot.xml", footnotes(""), ""}}));
  ASSERT_TRUE(package.has_value());
  EXPECT_EQ(document_comparer::notes_part_names(*package),
            (std::pair<std::string, std::string>{"word/notes/foot.xml", "word/endnotes.xml"}));
}

TEST(PreProcessMarkup, RenumbersReferencesFromTheBase) {
  const std::string body =
      R"(<w:p><w:r><w:footnoteReference w:id="2"/></w:r><w:r><w:footnoteReference w:id="1"/></w:r></w:p>)";
  auto package = opc::PartFs::open(build_docx(
      body, FOOTNOTE_REL,
      {{"word/notes/foot.xml", footnotes(R"(<w:footnote w:id="1"><w:p/></w:footnote><w:footnote w:id="2"><w:p/></w:footnote>)"),
        ""}}));
  ASSERT_TRUE(package.has_value());
  auto written = document_comparer::pre_process_markup(*package, 1001);
  ASSERT_TRUE(written.has_value()) << written.error().display();
  const std::string main = *package->part_string("word/document.xml");
  EXPECT_LT(main.find("w:id=\"1001\""), main.find("w:id=\"1002\""));
  const std::string notes = *package->part_string("word/notes/foot.xml");
  EXPECT_LT(notes.find("w:id=\"1002\""), notes.find("w:id=\"1001\""));
}

// Style references stand as the document holds them, those to styles it does
// not define too: the redline's styles step drops only the ones whose style
// the comparison lost.
TEST(PreProcessMarkup, KeepsReferencesToUndefinedStylesInTheMainPartAndTheNotes) {
  const std::string styles_rel =
      R"(<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)";
  const std::string styles = std::string("<w:styles xmlns:w=\"") + doctest_support::W_NS +
                             R"("><w:style w:type="paragraph" w:styleId="Kept"/></w:styles>)";
  struct Case {
    std::string main_style;
    std::string note_style;
    bool main_kept;
    bool note_kept;
  };
  const std::vector<Case> cases = {
      {"Kept", "Kept", true, true},
      {"Gone", "Kept", true, true},
      {"Kept", "Gone", true, true},
      {"K&#101;pt", "Gone&amp;", true, true},
  };
  for (const Case& c : cases) {
    const std::string body = R"(<w:p><w:pPr><w:pStyle w:val=")" + c.main_style +
                             R"("/></w:pPr><w:r><w:footnoteReference w:id="1"/></w:r></w:p>)";
    const std::string note = R"(<w:footnote w:id="1"><w:p><w:pPr><w:pStyle w:val=")" + c.note_style +
                             R"("/></w:pPr></w:p></w:footnote>)";
    auto package = opc::PartFs::open(build_docx(
        body, FOOTNOTE_REL + styles_rel, {{"word/notes/foot.xml", footnotes(note), ""}, {"word/styles.xml", styles, ""}}));
    ASSERT_TRUE(package.has_value());
    ASSERT_TRUE(document_comparer::pre_process_markup(*package, 1001).has_value()) << c.main_style;
    EXPECT_EQ(package->part_string("word/document.xml")->find("pStyle") != std::string::npos, c.main_kept)
        << c.main_style;
    EXPECT_EQ(package->part_string("word/notes/foot.xml")->find("pStyle") != std::string::npos, c.note_kept)
        << c.note_style;
  }
}

TEST(PreProcessMarkup, MainPartStyleReferencesAndStrayBreaks) {
  const std::string styles_rel =
      R"(<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)";
  const std::string styles = std::string("<w:styles xmlns:w=\"") + doctest_support::W_NS +
                             R"("><w:style w:type="paragraph" w:styleId="Kept"/></w:styles>)";
  struct Case {
    std::string paragraph_style;
    std::string run_style;
    bool paragraph_kept;
    bool run_kept;
  };
  const std::vector<Case> cases = {
      {"Kept", "Kept", true, true},
      {"Kept", "Gone", true, true},
      {"Gone", "Kept", true, true},
      {"", "Gone", true, true},
  };
  for (const Case& c : cases) {
    const std::string body = R"(<w:p><w:pPr><w:pStyle w:val=")" + c.paragraph_style +
                             R"("/></w:pPr><w:r><w:rPr><w:rStyle w:val=")" + c.run_style +
                             R"("/></w:rPr><w:t>x</w:t></w:r></w:p><w:p><w:br/></w:p>)";
    auto package = opc::PartFs::open(build_docx(body, styles_rel, {{"word/styles.xml", styles, ""}}));
    ASSERT_TRUE(package.has_value());
    ASSERT_TRUE(document_comparer::pre_process_markup(*package, 1001).has_value());
    const std::string main = *package->part_string("word/document.xml");
    EXPECT_EQ(main.find("pStyle") != std::string::npos, c.paragraph_kept) << c.paragraph_style << c.run_style;
    EXPECT_EQ(main.find("rStyle") != std::string::npos, c.run_kept) << c.paragraph_style << c.run_style;
    // The break standing in the paragraph is wrapped in a run of its own.
    const std::size_t br = main.find("<w:br");
    ASSERT_NE(br, std::string::npos);
    EXPECT_EQ(main.substr(main.rfind('<', br - 1), 5), "<w:r ");
  }
}

TEST(PreProcessMarkup, MissingDefinitionFails) {
  auto package = opc::PartFs::open(build_docx(R"(<w:p><w:r><w:footnoteReference w:id="7"/></w:r></w:p>)"));
  ASSERT_TRUE(package.has_value());
  auto written = document_comparer::pre_process_markup(*package, 1001);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().display(), "I/O error: Invalid document: footnote reference id '7' has no definition");
}

TEST(PreProcessMarkup, AKeptTreeHoldsTheIdentitiesItsMainTextLeavesOut) {
  // A text that names a Strict namespace is parsed again by the comparison,
  // so it keeps its identities; so does a text whose tree goes.
  struct Case {
    std::string text;
    bool keep_tree;
    bool text_has_ids;
  };
  const std::vector<Case> cases = {
      {"a", true, false},
      {"see http://purl.oclc.org/ooxml/ here", true, true},
      {"a", false, true},
  };
  for (const Case& c : cases) {
    const std::string body = "<w:p><w:r><w:t>" + c.text + "</w:t></w:r><w:r><w:br/></w:r></w:p>";
    auto package = opc::PartFs::open(build_docx(body));
    ASSERT_TRUE(package.has_value());
    xmllinq::Dom dom;
    auto prepared = document_comparer::pre_process_markup(*package, 1001, c.keep_tree ? &dom : nullptr);
    ASSERT_TRUE(prepared.has_value());
    const std::string main = *package->part_string("word/document.xml");
    EXPECT_EQ(main.find("Unid=") != std::string::npos, c.text_has_ids) << c.text;
    // The identities are declared and marked ignorable either way.
    EXPECT_NE(main.find("xmlns:pt14="), std::string::npos) << c.text;
    const std::size_t ignorable = main.find("Ignorable=\"");
    ASSERT_NE(ignorable, std::string::npos) << c.text;
    const std::size_t from = ignorable + 11;
    EXPECT_NE(main.substr(from, main.find('"', from) - from).find("pt14"), std::string::npos) << c.text;
    if (!c.keep_tree) continue;
    ASSERT_TRUE(prepared->main_document.has_value());
    const auto root = dom.root(*prepared->main_document);
    ASSERT_TRUE(root.has_value());
    for (const xmllinq::NodeId el : dom.descendants(*root))
      EXPECT_TRUE(dom.attribute(el, namespaces::PT::unid()).has_value()) << c.text;
    // Without its identities the tree reads as the text does.
    xmllinq::Dom bare;
    const auto text_root = bare.root(xmllinq::parse::parse_xdocument(bare, main));
    ASSERT_TRUE(text_root.has_value());
    for (const xmllinq::NodeId el : dom.descendants(*root))
      dom.set_attribute_value(el, namespaces::PT::unid(), std::nullopt);
    for (const xmllinq::NodeId el : bare.descendants(*text_root))
      bare.set_attribute_value(el, namespaces::PT::unid(), std::nullopt);
    EXPECT_EQ(xmllinq::serialize::serialize_element(dom, *root),
              xmllinq::serialize::serialize_element(bare, *text_root));
  }
}

TEST(PreProcessMarkup, CreatesMissingNotesPartsWithoutOverwritingUnrelatedParts) {
  const std::string unrelated = "<kept/>";
  auto package = opc::PartFs::open(build_docx("<w:p/>", "", {{"word/footnotes.xml", unrelated, ""}}));
  ASSERT_TRUE(package.has_value());
  auto written = document_comparer::pre_process_markup(*package, 1001);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*package->part_bytes("word/footnotes.xml"), unrelated);
  const auto [foot, end] = document_comparer::notes_part_names(*package);
  EXPECT_EQ(foot, "word/redlineB_footnotes.xml");
  EXPECT_EQ(end, "word/endnotes.xml");
  EXPECT_TRUE(package->part_string(foot)->starts_with("<?xml"));
  EXPECT_EQ(package->content_type_for(end),
            std::optional<std::string>("application/vnd.openxmlformats-officedocument.wordprocessingml.endnotes+xml"));
}

}  // namespace

namespace {

TEST(AdoptModifiedNotes, SeparatorsCopiedBeforeTheFirstNoteWhenTheOriginalLacksThem) {
  const std::string plain = footnotes(R"(<w:footnote w:id="1001"><w:p/></w:footnote>)");
  const std::string with_separators = footnotes(
      R"(<w:footnote w:type="separator" w:id="-1"><w:p/></w:footnote>)"
      R"(<w:footnote w:type="continuationSeparator" w:id="0"><w:p/></w:footnote><w:footnote w:id="2001"><w:p/></w:footnote>)");
  auto original = opc::PartFs::open(build_docx("<w:p/>", FOOTNOTE_REL, {{"word/notes/foot.xml", plain, ""}}));
  auto modified = opc::PartFs::open(build_docx("<w:p/>", FOOTNOTE_REL, {{"word/notes/foot.xml", with_separators, ""}}));
  ASSERT_TRUE(original && modified);
  opc::PartFs redline = *original;
  document_comparer::adopt_b_notes_when_a_lacks_separators(redline, *original, *modified, "word/document.xml");
  const std::string text = *redline.part_string("word/notes/foot.xml");
  const auto sep = text.find("w:id=\"-1\"");
  const auto cont = text.find("w:id=\"0\"");
  const auto note = text.find("w:id=\"1001\"");
  ASSERT_NE(sep, std::string::npos) << text;
  EXPECT_LT(sep, cont);
  EXPECT_LT(cont, note);
  EXPECT_EQ(text.find("2001"), std::string::npos);
  // An original that has separators keeps its notes as they are.
  opc::PartFs untouched = *modified;
  document_comparer::adopt_b_notes_when_a_lacks_separators(untouched, *modified, *original, "word/document.xml");
  EXPECT_EQ(*untouched.part_string("word/notes/foot.xml"), with_separators);
}

}  // namespace
