/*
 * Pins down how a free revision id is found in a parsed tree, how a part name is chosen against
 * the parts a package already holds, and how text is escaped for a relationship attribute.
 */
#include "document_comparer/ids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docx_builder.h"
#include "opc/package.h"
#include "xmllinq/parse.h"

namespace {

// The body around the fragment declares the w prefix and serves as the root, so the elements under
// test are its descendants.
std::uint32_t next_id_of(const std::string& inner) {
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(
      dom, std::string("<w:body xmlns:w=\"") + doctest_support::W_NS + "\">" + inner + "</w:body>");
  return document_comparer::next_free_revision_id(dom, *dom.root(doc));
}

TEST(NextFreeRevisionId, ReadsOnlyPlainUnsignedIdsOfRevisionElements) {
  struct Case {
    std::string inner;
    std::uint32_t expected;
  };
  // The answer is one past the largest readable id: 5 and +7 give 8, with -3 and x passed over.
  // 4294967296 does not fit 32 bits and is ignored. Above 4294967295 nothing is left, so the
  // lowest gap is taken: 3 when 1 and 2 are in use.
  const std::vector<Case> cases = {
      {R"(<w:ins w:id="5"/><w:del w:id="+7"/><w:pPrChange w:id="-3"/><w:rPrChange w:id="x"/>)", 8},
      {R"(<w:ins w:id="007"/>)", 8},
      {R"(<w:ins w:id="4294967296"/>)", 1},
      {R"(<w:bookmarkStart w:id="40"/><w:commentRangeStart w:id="39"/>)", 1},
      {R"(<w:ins w:id="+"/><w:ins w:id=""/><w:ins/>)", 1},
      // The largest id is taken: a free one, never an id in use.
      {R"(<w:ins w:id="4294967295"/>)", 1},
      {R"(<w:ins w:id="4294967295"/><w:del w:id="1"/><w:del w:id="2"/>)", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(next_id_of(c.inner), c.expected) << c.inner;
  // The root itself is not read.
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(dom, std::string("<w:ins xmlns:w=\"") + doctest_support::W_NS +
                                                            "\" w:id=\"9\"/>");
  EXPECT_EQ(document_comparer::next_free_revision_id(dom, *dom.root(doc)), 1u);
}

TEST(UniquePartName, NeverOverwritesADifferentPart) {
  auto package = opc::PartFs::open(doctest_support::build_docx(
      doctest_support::para("x"), "",
      {{"word/header1.xml", "A", ""}, {"word/redlineB_header1.xml", "B", ""}, {"header1.xml", "C", ""}}));
  ASSERT_TRUE(package.has_value());
  // B already sits under the first redlineB_ name, so differing content Z moves on to the numbered
  // one. Content equal to the part's own keeps the name.
  EXPECT_EQ(document_comparer::unique_part_name(*package, "word/header1.xml", "Z"), "word/redlineB_1_header1.xml");
  EXPECT_EQ(document_comparer::unique_part_name(*package, "word/header1.xml", "A"), "word/header1.xml");
  EXPECT_EQ(document_comparer::unique_part_name(*package, "word/redlineB_header1.xml", "B"), "word/redlineB_header1.xml");
  EXPECT_EQ(document_comparer::unique_part_name(*package, "header1.xml", "Z"), "word/redlineB_1_header1.xml");
  EXPECT_EQ(document_comparer::unique_part_name(*package, "word/header9.xml", "Z"), "word/header9.xml");
}

TEST(EscapeRelAttribute, EscapesEveryCharacterXmlNeeds) {
  EXPECT_EQ(document_comparer::escape_rel_attribute("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(document_comparer::escape_rel_attribute("media/image1.png"), "media/image1.png");
}

}  // namespace
