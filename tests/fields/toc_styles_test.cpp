/*
 * Checks how table-of-contents styles are looked up and put into a package's styles part. The
 * first test covers the plain lookups: a style id gives its XML or nothing, and a level with two
 * flags gives the ids needed. The others go through `added`, which builds a package in memory,
 * opens it, adds the ids and returns the stored part, so that the result can be compared byte for
 * byte. Where the part binds its prefixes in another way, the result is parsed and its styles are
 * counted by namespace.
 */
#include "fields/toc_styles.h"

#include <gtest/gtest.h>

#include "inspect/test_docx.h"
#include "namespaces.h"
#include "xmllinq/parse.h"

namespace {

// The left indent grows by 220 for each level below the first: level 2 has 220, and level 9 has 8
// * 220 = 1760, which the first test looks for.
const std::string TOC2 =
    "<w:style w:type=\"paragraph\" w:styleId=\"TOC2\"><w:name w:val=\"toc 2\"/><w:basedOn w:val=\"Normal\"/>"
    "<w:next w:val=\"Normal\"/><w:autoRedefine/><w:uiPriority w:val=\"39\"/><w:unhideWhenUsed/><w:pPr>"
    "<w:spacing w:after=\"100\"/><w:ind w:left=\"220\"/></w:pPr></w:style>";
const std::string HEADING =
    "<w:style w:type=\"paragraph\" w:styleId=\"TOCHeading\"><w:name w:val=\"TOC Heading\"/><w:basedOn "
    "w:val=\"Heading1\"/><w:next w:val=\"Normal\"/><w:uiPriority w:val=\"39\"/><w:unhideWhenUsed/><w:qFormat/><w:pPr>"
    "<w:outlineLvl w:val=\"9\"/></w:pPr></w:style>";

TEST(FieldsTocStyles, DefinitionsAndNeededIds) {
  EXPECT_EQ(fields::style_definition("TOC2"), TOC2);
  EXPECT_EQ(fields::style_definition("TOCHeading"), HEADING);
  // Pins the length as well, since the equality above would still hold if the literal and the
  // definition were changed together.
  EXPECT_EQ(HEADING.size(), 240u);
  EXPECT_NE(fields::style_definition("TOC9")->find("w:left=\"1760\""), std::string::npos);
  // One digit from 1 to 9 must follow an upper-case "TOC": zero, two digits, no digit, a sign and
  // lower case all give nothing.
  for (const char* none : {"TOC0", "TOC10", "TOC", "TOC+", "Normal", "toc1"}) EXPECT_FALSE(fields::style_definition(none)) << none;
  // Levels count up from 1 to the given one and the heading style comes last. Without a level,
  // either flag alone still asks for the heading style.
  EXPECT_EQ(fields::needed_styles(3, true, false), (std::vector<std::string>{"TOC1", "TOC2", "TOC3", "TOCHeading"}));
  EXPECT_EQ(fields::needed_styles(std::nullopt, true, false), (std::vector<std::string>{"TOCHeading"}));
  EXPECT_EQ(fields::needed_styles(std::nullopt, false, true), (std::vector<std::string>{"TOCHeading"}));
  EXPECT_TRUE(fields::needed_styles(std::nullopt, false, false).empty());
}

// The styles part after adding the ids, or nothing when it was not stored.
std::optional<std::string> added(const std::string& styles, const std::vector<std::string>& ids) {
  testdocx::Package pkg;
  pkg.document = testdocx::document_xml("<w:p/>");
  pkg.parts = {{"word/styles.xml", styles}};
  pkg.rels = {{"styles", "styles.xml", ""}};
  auto fs = opc::PartFs::open(pkg.build());
  EXPECT_TRUE(fs.has_value());
  // A false result means that nothing was stored, which a caller can then tell apart from a part
  // stored with the same text.
  if (!fields::add_missing_styles(*fs, "word/styles.xml", ids)) return std::nullopt;
  return fs->part_string("word/styles.xml");
}

const std::string W_URI = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

TEST(FieldsTocStyles, InsertedBeforeTheClosingTag) {
  const std::string head = "<?xml version=\"1.0\"?><w:styles xmlns:w=\"" + W_URI + "\">";
  const std::string normal = "<w:style w:type=\"paragraph\" w:styleId=\"Normal\"/>";
  // New definitions follow the existing styles in the order of the ids given.
  EXPECT_EQ(added(head + normal + "</w:styles>", {"TOC1", "TOC2", "TOCHeading"}),
            head + normal + *fields::style_definition("TOC1") + TOC2 + HEADING + "</w:styles>");
  // TOC2 present, also single-quoted or with spaces around "=": no second definition.
  for (const std::string& present : {TOC2, std::string("<w:style w:type='paragraph' w:styleId='TOC2'/>"),
                                     std::string("<w:style w:styleId = \"TOC2\"/>")})
    EXPECT_EQ(added(head + present + "</w:styles>", {"TOC2", "TOCHeading"}), head + present + HEADING + "</w:styles>");
  EXPECT_EQ(added(head + TOC2 + HEADING + "</w:styles>", {"TOC2", "TOCHeading"}), std::nullopt);
  // No closing tag: unchanged.
  EXPECT_EQ(added("<w:styles xmlns:w=\"" + W_URI + "\"/>", {"TOC1"}), std::nullopt);
  // Invalid UTF-8 is replaced when the part is stored.
  EXPECT_EQ(added(head + "<!-- \xFF -->" + "</w:styles>", {"TOCHeading"}),
            head + "<!-- \xEF\xBF\xBD -->" + HEADING + "</w:styles>");
}

TEST(FieldsTocStyles, AnotherPrefixGetsElementsOfTheMainNamespace) {
  // An unprefixed attribute is in no namespace, so the second root needs `v` for its styleId. In
  // the third, `w` is bound to another URI, so elements written with `w:` would land in the wrong
  // namespace.
  for (const std::string& root : {"<x:styles xmlns:x=\"" + W_URI + "\"><x:style x:styleId=\"TOC2\"/></x:styles>",
                                  "<styles xmlns=\"" + W_URI + "\" xmlns:v=\"" + W_URI + "\"><style v:styleId=\"TOC2\"/></styles>",
                                  "<x:styles xmlns:x=\"" + W_URI + "\" xmlns:w=\"urn:other\"/>"}) {
    SCOPED_TRACE(root);
    const auto out = added(root, {"TOC1", "TOC2"});
    ASSERT_TRUE(out.has_value());
    // Every prefix is bound: the strict check reads the part, and its styles
    // are in the main namespace.
    EXPECT_FALSE(xmllinq::parse::validate_xml(*out).has_value()) << *out;
    xmllinq::Dom dom;
    const auto doc = xmllinq::parse::parse_xdocument(dom, *out);
    std::vector<std::string> ids;
    for (auto s : dom.elements(*dom.root(doc), namespaces::W::name("style")))
      ids.emplace_back(dom.attribute(s, namespaces::W::name("styleId")).value_or("?"));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "TOC1"), 1);
    // The first two roots already hold TOC2 and must not gain a second one; the third has none and
    // gains its first.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "TOC2"), 1);
  }
}

}  // namespace
