/*
 * Exercises the section-property code on two levels. Single w:sectPr trees check where a child is
 * inserted, how a page geometry is written and read back, and which attributes make two geometries
 * count as equal. Whole packages built in memory then go through record_mid_changes, which sets
 * the inner sections of a redline against those of its base, and the result is opened again to
 * read what was recorded. Expected markup is compared as text, so the order of children and
 * attributes matters as much as their values.
 */
#include "edit/sections.h"

#include <gtest/gtest.h>

#include <string>

#include "inspect/opened.h"
#include "namespaces.h"
#include "support/xml_tree.h"
#include "support/zip_builder.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

// A section's properties around `inner`.
struct Tree : testxml::Tree {
  explicit Tree(const std::string& inner) : testxml::Tree(inner, "w:sectPr") {}
};

TEST(SectionChildren, RankTableAndInsertionInSchemaOrder) {
  // A rank is the index in the order table. A name that is not in it gets the table's size, 22,
  // and so sorts behind every known child; "PgMar" shows that case counts.
  EXPECT_EQ(edit::sections::SECT_CHILD_ORDER.size(), 22u);
  EXPECT_EQ(edit::sections::sect_rank("headerReference"), 0u);
  EXPECT_EQ(edit::sections::sect_rank("pgMar"), 6u);
  EXPECT_EQ(edit::sections::sect_rank("sectPrChange"), 21u);
  EXPECT_EQ(edit::sections::sect_rank("PgMar"), 22u);
  struct Case {
    const char* inner;
    const char* local;
    const char* expected;
  };
  // The new child goes right behind the last w: child whose rank is not higher than its own, or
  // first if there is none. Between w:type and w:cols that puts w:pgMar ahead of the foreign
  // x:pgMar. Two unknown names share rank 22, so w:other lands behind w:unknown. A child that
  // exists already is kept with its attributes instead of being added twice.
  const Case cases[] = {
      {R"(<w:headerReference w:type="default"/><w:pgSz/><w:cols/>)", "pgMar",
       R"(<w:sectPr><w:headerReference w:type="default"/><w:pgSz/><w:pgMar/><w:cols/></w:sectPr>)"},
      {"", "pgMar", "<w:sectPr><w:pgMar/></w:sectPr>"},
      {R"(<w:pgMar w:top="1"/>)", "pgMar", R"(<w:sectPr><w:pgMar w:top="1"/></w:sectPr>)"},
      {"<w:cols/><w:docGrid/>", "pgSz", "<w:sectPr><w:pgSz/><w:cols/><w:docGrid/></w:sectPr>"},
      // Children of other namespaces are never anchors.
      {R"(<w:type/><x:pgMar xmlns:x="urn:x"/><w:cols/>)", "pgMar",
       R"(<w:sectPr><w:type/><w:pgMar/><x:pgMar xmlns:x="urn:x"/><w:cols/></w:sectPr>)"},
      {"<w:pgSz/><w:unknown/>", "other", "<w:sectPr><w:pgSz/><w:unknown/><w:other/></w:sectPr>"},
  };
  for (const auto& c : cases) {
    Tree t(c.inner);
    edit::sections::sect_child(t.dom, t.root, c.local);
    EXPECT_EQ(t.xml(), c.expected) << c.inner;
  }
}

TEST(SectionGeometry, WrittenWholeOverWhatWasThere) {
  edit::sections::Geometry landscape;
  landscape.width = 15840;
  landscape.height = 12240;
  landscape.landscape = true;
  // The case using this geometry loses w:code, while the one that leaves the flag at its default
  // keeps it: a paper code describes the old size and would contradict a new one.
  landscape.size_unchanged = false;
  landscape.top = -720;
  edit::sections::Geometry margins_only;
  margins_only.left = 2000;
  struct Case {
    const char* inner;
    edit::sections::Geometry geometry;
    const char* expected;
  };
  // Attributes already present keep their place and the missing ones follow in the fixed order
  // top, right, bottom, left, header, footer, gutter. In the second case w:gutter and w:left
  // therefore stay in front, and the old gutter of 5 becomes 0 because the whole geometry is
  // written, not just the margin that was set.
  const Case cases[] = {
      {R"(<w:pgSz w:w="12240" w:h="15840" w:code="1"/><w:cols/>)", landscape,
       R"(<w:sectPr><w:pgSz w:w="15840" w:h="12240" w:orient="landscape"/><w:pgMar w:top="-720" w:right="1440" )"
       R"(w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/><w:cols/></w:sectPr>)"},
      // Margins alone keep the paper code and rewrite the size as it was.
      {R"(<w:pgSz w:code="1" w:w="12240" w:h="15840"/><w:pgMar w:gutter="5" w:left="1"/>)", margins_only,
       R"(<w:sectPr><w:pgSz w:code="1" w:w="12240" w:h="15840"/><w:pgMar w:gutter="0" w:left="2000" w:top="1440" )"
       R"(w:right="1440" w:bottom="1440" w:header="720" w:footer="720"/></w:sectPr>)"},
      // Back to portrait drops the orientation.
      {R"(<w:pgSz w:w="15840" w:h="12240" w:orient="landscape"/>)", edit::sections::Geometry{},
       R"(<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" )"
       R"(w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>)"},
  };
  for (const auto& c : cases) {
    Tree t(c.inner);
    edit::sections::write_geometry(t.dom, t.root, c.geometry);
    EXPECT_EQ(t.xml(), c.expected) << c.inner;
  }
}

TEST(SectionGeometry, ReadWithDefaults) {
  // Both temporaries parse the same text, so the root of the second names the matching node in the
  // first; the two strings have to stay equal. A negative width is not accepted and the default of
  // 12240 takes its place.
  EXPECT_EQ(edit::sections::Geometry::of(Tree(R"(<w:pgSz w:w="-5"/>)").dom, Tree(R"(<w:pgSz w:w="-5"/>)").root).width,
            12240u);
  // Blanks around a number are ignored, but the orientation must match exactly, so "Landscape"
  // with a capital reads as portrait.
  Tree blanks(R"(<w:pgSz w:w=" 11906 " w:orient="Landscape"/>)");
  const auto g = edit::sections::Geometry::of(blanks.dom, blanks.root);
  EXPECT_EQ(g.width, 11906u);
  EXPECT_FALSE(g.landscape);
}

TEST(SectionGeometry, SignaturesCompareSortedAttributesByTheirText) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Values are compared as written, not as numbers: "12240" and "12240 " differ, and so do "720"
  // and "720.0". Only w:pgSz and w:pgMar take part, which is why a different w:cols changes
  // nothing.
  const Case cases[] = {
      {R"(<w:pgSz w:w="12240" w:h="15840"/>)", R"(<w:pgSz w:h="15840" w:w="12240"/>)", true},
      {R"(<w:pgSz w:w="12240"/>)", R"(<w:pgSz w:w="12240 "/>)", false},
      {R"(<w:pgSz w:w="12240"/>)", R"(<w:pgSz w:w="12240" w:orient="portrait"/>)", false},
      {R"(<w:pgSz w:w="12240"/>)", R"(<w:pgSz w:w="12240" w:code="1"/>)", false},
      {R"(<w:pgMar w:top="720"/>)", R"(<w:pgMar w:top="720.0"/>)", false},
      {R"(<w:pgSz/><w:cols w:num="1"/>)", R"(<w:pgSz/><w:cols w:num="2"/>)", true},
  };
  for (const auto& c : cases) {
    Tree a(c.a), b(c.b);
    EXPECT_EQ(edit::sections::geometry_signature(a.dom, a.root) == edit::sections::geometry_signature(b.dom, b.root),
              c.equal)
        << c.a << " / " << c.b;
  }
  Tree t(R"(<w:pgSz w:w="1"/>)");
  const auto s = edit::sections::geometry_signature(t.dom, t.root);
  // The signature holds w:pgSz first and w:pgMar second, each with its attributes under their
  // expanded names. An absent element leaves an empty list in its slot instead of shortening the
  // signature.
  EXPECT_EQ(s[0].second.at(0).first, std::string("{") + std::string(namespaces::W::URI) + "}w");
  EXPECT_TRUE(s[1].second.empty());
}

std::string docx(const std::string& body) {
  auto entries = testzip::minimal_docx();
  for (auto& e : entries) {
    if (e.name == "word/document.xml") {
      // The r prefix has to be declared here because a header reference in the tests carries r:id;
      // without it the part would not be namespace-well-formed.
      e.data = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document") + testxml::W_NS +
               R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><w:body>)" + body +
               "</w:body></w:document>";
    }
  }
  return testzip::build(entries);
}

// A paragraph ending a section of the given properties.
std::string breaking(const std::string& properties) {
  return "<w:p><w:pPr><w:sectPr>" + properties + "</w:sectPr></w:pPr><w:r><w:t>x</w:t></w:r></w:p>";
}

// The inner sections of a document as XML.
std::vector<std::string> inner_sections(const std::string& bytes) {
  auto opened = inspect::Opened::open(bytes);
  EXPECT_TRUE(opened.has_value());
  std::vector<std::string> out;
  // The w:sectPr that stands directly in the body is not among these, so a body of two breaking
  // paragraphs and a final w:sectPr yields two entries.
  for (const NodeId s : edit::sections::mid_sections(opened->dom, opened->body)) {
    out.push_back(testxml::bare(xmllinq::serialize::serialize_element(opened->dom, s)));
  }
  return out;
}

TEST(MidSections, ChangedInnerSectionsAreRecordedFromTheBase) {
  // The header reference and the earlier w:sectPrChange are there to be left out: the recorded old
  // properties keep only w:pgSz and w:cols.
  const std::string old_a = R"(<w:headerReference w:type="default" r:id="rId9"/><w:pgSz w:w="12240" w:h="15840"/>)"
                            R"(<w:cols/><w:sectPrChange w:id="1"><w:sectPr/></w:sectPrChange>)";
  const std::string base = docx("<w:p><w:r><w:t w:id=\"41\">a</w:t></w:r></w:p>" + breaking(old_a) +
                                breaking(R"(<w:pgSz w:w="12240"/>)") + "<w:sectPr/>");
  const std::string redline = docx("<w:p><w:r><w:t w:id=\"41\">a</w:t></w:r></w:p>" +
                                   breaking(R"(<w:pgSz w:w="15840" w:h="12240" w:orient="landscape"/>)") +
                                   breaking(R"(<w:pgSz w:w="11906"/>)") + "<w:sectPr/>");
  // New ids start above the highest w:id in use, whatever element carries it. The 41 on the w:t
  // makes the two changes 42 and 43.
  const auto out = edit::sections::record_mid_changes(redline, base, "Ann", "2026-01-01T00:00:00Z");
  ASSERT_TRUE(out.has_value()) << out.error().message;
  const auto sections = inner_sections(*out);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0],
            R"(<w:sectPr><w:pgSz w:w="15840" w:h="12240" w:orient="landscape"/><w:sectPrChange w:id="42" )"
            R"(w:author="Ann" w:date="2026-01-01T00:00:00Z"><w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:cols/>)"
            R"(</w:sectPr></w:sectPrChange></w:sectPr>)");
  EXPECT_NE(sections[1].find(R"(<w:sectPrChange w:id="43" )"), std::string::npos);
}

TEST(MidSections, LeftAloneWhenNothingPairsOrDiffers) {
  const std::string one = docx("<w:p/><w:sectPr><w:pgSz w:w=\"1\"/></w:sectPr>");
  const std::string other = docx("<w:p/><w:sectPr><w:pgSz w:w=\"2\"/></w:sectPr>");
  const std::string two = docx(breaking(R"(<w:pgSz w:w="5"/>)") + "<w:sectPr/>");
  const std::string kept = docx(breaking(R"(<w:pgSz w:w="6"/><w:sectPrChange w:id="3"><w:sectPr/></w:sectPrChange>)") +
                                "<w:sectPr/>");
  // An old section kept in a paragraph property change is no live section.
  const std::string old_inside = docx(
      "<w:p><w:pPr><w:pPrChange w:id=\"2\"><w:pPr><w:sectPr><w:pgSz w:w=\"9\"/></w:sectPr></w:pPr></w:pPrChange>"
      "</w:pPr></w:p>" + breaking(R"(<w:pgSz w:w="5"/>)") + "<w:sectPr/>");
  struct Case {
    const std::string* redline;
    const std::string* base;
  };
  // In turn: only the final body section differs; the redline has one inner section and the base
  // none; the inner section already carries a recorded change, though 6 differs from 5; the sizes
  // agree at 5 once the section inside w:pPrChange is not counted.
  const Case cases[] = {{&one, &other}, {&two, &one}, {&kept, &two}, {&old_inside, &two}};
  for (const auto& c : cases) {
    const auto out = edit::sections::record_mid_changes(*c.redline, *c.base, "A", "D");
    ASSERT_TRUE(out.has_value());
    // With nothing to record the input comes back byte for byte, not as a rebuilt package.
    EXPECT_EQ(*out, *c.redline);
  }
  const auto refused = edit::sections::record_mid_changes("not a package", one, "A", "D");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "INVALID_PACKAGE");
}

}  // namespace
