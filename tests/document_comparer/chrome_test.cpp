/*
 * Tests the steps that complete a redline package: merging font tables, supplying missing standard
 * parts with their relationships, and giving deleted paragraphs their spacing back. The font and
 * spacing functions take XML text and return an optional that is empty when there is nothing to
 * change. The package functions edit an open package in place, and the tests read its parts and
 * relationships back. Where both package functions run, their order shows in the order of the
 * relationships.
 */
#include "document_comparer/chrome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "docx_builder.h"
#include "opc/package.h"

namespace {

// The root is written without an XML declaration, which lets the merge test check that the result
// doesn't gain one.
std::string fonts(const std::string& inner) {
  return std::string("<w:fonts xmlns:w=\"") + doctest_support::W_NS + "\">" + inner + "</w:fonts>";
}

TEST(MergeRevisedFontTable, AppendsOnlyFontsTheRedlineLacks) {
  // The first table is the redline's, the second the revised document's. Names are compared by
  // case, so "calibri" is added although "Calibri" is there.
  const auto merged = document_comparer::merge_revised_font_table(
      fonts(R"(<w:font w:name="Calibri"/><w:font w:name="Arial"/>)"),
      fonts(R"(<w:font w:name="Arial"/><w:font w:name="Aptos"><w:embedRegular w:id="x"/><w:family w:val="swiss"/></w:font>)"
            R"(<w:font/><w:font w:name="calibri"/>)"));
  ASSERT_TRUE(merged.has_value());
  EXPECT_FALSE(merged->starts_with("<?xml"));
  // Aptos arrives without its embedRegular child but keeps its family. The space before "/>" comes
  // from writing the parsed XML out again, so the match must use that form and not the input's.
  EXPECT_NE(merged->find(R"(<w:font w:name="Arial" /><w:font w:name="Aptos"><w:family w:val="swiss" /></w:font>)"),
            std::string::npos)
      << *merged;
  EXPECT_NE(merged->find("w:name=\"calibri\""), std::string::npos);
  // When the second table adds no font the result is empty, not an unchanged copy.
  EXPECT_FALSE(document_comparer::merge_revised_font_table(fonts(R"(<w:font w:name="A"/>)"),
                                                           fonts(R"(<w:font w:name="A"/>)")));
}

TEST(FactoryPackageChrome, CreatesMissingPartsAndRelatesCoreParts) {
  // The exact sizes pin these constants, so an edit that changes their length fails here until the
  // number is changed too.
  EXPECT_EQ(document_comparer::FACTORY_SETTINGS_XML.size(), 282u);
  EXPECT_EQ(document_comparer::FACTORY_WEB_SETTINGS_XML.size(), 201u);
  auto package = opc::PartFs::open(doctest_support::build_docx(
      "<w:p/>", "", {{"word/styles.xml", std::string("<w:styles xmlns:w=\"") + doctest_support::W_NS + "\"/>", ""}}));
  ASSERT_TRUE(package.has_value());
  document_comparer::ensure_factory_package_chrome(*package, "word/document.xml");
  // Runs after the factory parts are in place, and so styles.xml, which was in the package without
  // a relationship passed for it, comes last in the list below. Swapping the two calls would
  // change that order.
  document_comparer::repair_missing_core_relationships(*package, "word/document.xml");
  EXPECT_EQ(*package->part_bytes("word/settings.xml"), document_comparer::FACTORY_SETTINGS_XML);
  std::vector<std::string> targets;
  for (const auto& rel : package->read_rels_for("word/document.xml")->rels) targets.push_back(rel.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"settings.xml", "webSettings.xml", "fontTable.xml", "theme/theme1.xml",
                                                "styles.xml"}));
}

// Without a theme the redline gets Word's Office theme, related once in
// place of a relationship to a missing part; a theme it has stays.
TEST(FactoryPackageChrome, GivesTheOfficeThemeWhenNoneIsRelated) {
  const std::string_view theme = document_comparer::FACTORY_THEME_XML;
  EXPECT_EQ(theme.size(), 8716u);
  EXPECT_TRUE(theme.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<a:theme "));
  // The declaration takes 55 characters, so its newline is at index 55 and a search from 60 starts
  // beyond it. The rest of the theme must be a single line.
  EXPECT_EQ(theme.find('\n', 60), std::string_view::npos);
  // A cheap check that no tag was cut short; it holds as long as the theme's text and attributes
  // contain no bare ">".
  EXPECT_EQ(std::count(theme.begin(), theme.end(), '<'), std::count(theme.begin(), theme.end(), '>'));
  for (const char* piece : {"<a:latin typeface=\"Aptos Display\" panose=\"02110004020202020204\"/>",
                            "<a:font script=\"Jpan\" typeface=\"\xE6\xB8\xB8\xE6\x98\x8E\xE6\x9C\x9D\"/>",
                            "<a:accent1><a:srgbClr val=\"156082\"/></a:accent1>", "<a:extraClrSchemeLst/>"})
    EXPECT_NE(theme.find(piece), std::string_view::npos) << piece;
  // The relationship leads to a part that isn't in the package, so it has to count as having no
  // theme.
  const std::string rels =
      R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme" Target="theme/gone.xml"/>)";
  auto package = opc::PartFs::open(doctest_support::build_docx("<w:p/>", rels));
  ASSERT_TRUE(package.has_value());
  document_comparer::ensure_factory_package_chrome(*package, "word/document.xml");
  EXPECT_EQ(*package->part_bytes("word/theme/theme1.xml"), theme);
  EXPECT_EQ(package->content_type_for("word/theme/theme1.xml"), "application/vnd.openxmlformats-officedocument.theme+xml");
  std::vector<std::string> themes;
  // The call also relates settings and other parts, so the list is narrowed to themes. A single
  // entry proves that the dead relationship did not survive beside the new one.
  for (const auto& rel : package->read_rels_for("word/document.xml")->rels)
    if (rel.rel_type.ends_with("/theme")) themes.push_back(rel.target);
  EXPECT_EQ(themes, (std::vector<std::string>{"theme/theme1.xml"}));
  package->set_part("word/theme/theme1.xml", "<a:theme xmlns:a=\"urn:x\"/>");
  // The second call finds a related theme that exists, and must keep even this stub, which shows
  // that the function can be run again without overwriting content.
  document_comparer::ensure_factory_package_chrome(*package, "word/document.xml");
  EXPECT_EQ(*package->part_bytes("word/theme/theme1.xml"), "<a:theme xmlns:a=\"urn:x\"/>");
}

TEST(RestoreDeletedParagraphSpacing, GivesDeletedParagraphsTheirOriginalSpacing) {
  const std::string ns = std::string("xmlns:w=\"") + doctest_support::W_NS +
                         "\" xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\"";
  const std::string original = "<w:document " + ns +
                               R"(><w:body><w:p w14:paraId="1A"><w:pPr><w:spacing w:before="120" w:after="0"/>)"
                               R"(</w:pPr></w:p></w:body></w:document>)";
  // The shared paraId 1A ties this paragraph to the original's. The w:del inside the mark's run
  // properties makes it a deleted paragraph, and it has lost its w:spacing.
  const std::string redline = "<w:document " + ns +
                              R"(><w:body><w:p w14:paraId="1A"><w:pPr><w:pStyle w:val="A"/><w:jc w:val="left"/>)"
                              R"(<w:rPr><w:del w:id="1"/></w:rPr></w:pPr></w:p></w:body></w:document>)";
  const auto restored = document_comparer::restore_deleted_paragraph_spacing(original, redline);
  ASSERT_TRUE(restored.has_value());
  // The spacing must land between pStyle and jc, since the schema fixes the order of paragraph
  // properties; appending it at the end would give invalid markup.
  EXPECT_NE(restored->find(R"(<w:pStyle w:val="A" /><w:spacing w:before="120" w:after="0" /><w:jc)"),
            std::string::npos)
      << *restored;
  // An undeleted paragraph is left alone.
  std::string kept = redline;
  // 17 is the length of the w:del element. Removing it leaves an empty w:rPr, so the paragraph
  // differs from the case above in nothing but the deletion mark.
  kept.replace(kept.find("<w:del w:id=\"1\"/>"), 17, "");
  EXPECT_FALSE(document_comparer::restore_deleted_paragraph_spacing(original, kept));
}

}  // namespace
