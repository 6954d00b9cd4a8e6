/*
 * Pins the exact markup of the finalize helpers that build revision elements and field runs, copy
 * attributes and read paragraph or section properties. Serialized text is compared in full, so
 * attribute order counts as well as values. Some tests also look at the Dom itself, to show that a
 * source keeps its attributes or that a result has no parent. Revision ids come from a counter the
 * caller owns and passes in.
 */
#include "comparer/finalize/rev_el.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "comparer/body.h"
#include "comparer/produce/markup_support.h"
#include "namespaces.h"
#include "xmllinq/serialize.h"

namespace {

using markup_test::xml;
using comparer::DuzAzizazuvSettings;
using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
namespace finalize = comparer::finalize;

TEST(RevEl, AuthorIdDateAndCounter) {
  Dom dom;
  DuzAzizazuvSettings s;
  std::uint32_t id = 7;
  EXPECT_EQ(xml(dom, finalize::rev_el(dom, W::del(), s, id)),
            "<w:del w:author=\"quorvel\" w:id=\"7\" w:date=\"1970-01-01T00:00:00Z\"/>");
  // The element is dropped, but its id is spent: the calls use 7, 8 and 9 and leave the counter at
  // 10. Clearing the author afterwards shows that an empty name still writes the attribute.
  finalize::rev_el(dom, W::ins(), s, id);
  s.author.clear();
  EXPECT_EQ(xml(dom, finalize::rev_el(dom, W::ins(), s, id)),
            "<w:ins w:author=\"\" w:id=\"9\" w:date=\"1970-01-01T00:00:00Z\"/>");
  EXPECT_EQ(id, 10u);
}

TEST(RevEl, IdFirstAndFieldCharacter) {
  Dom dom;
  DuzAzizazuvSettings s;
  std::uint32_t id = 3;
  EXPECT_EQ(xml(dom, finalize::id_first_rev_el(dom, W::p_pr_change(), s, id)),
            "<w:pPrChange w:id=\"3\" w:author=\"quorvel\" w:date=\"1970-01-01T00:00:00Z\"/>");
  EXPECT_EQ(id, 4u);
  EXPECT_EQ(xml(dom, finalize::field_char_run(dom, "separate")),
            "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>");
}

TEST(RevEl, XmlSpace) {
  struct Row {
    std::string text;
    bool preserve;
  };
  // Only whitespace at either end asks for xml:space. U+00A0 and U+3000 count as whitespace, the
  // zero-width U+200B doesn't. The literal with U+200B is split because a directly following a
  // would be read as one more hex digit of the escape.
  const Row rows[] = {{"", false},           {"a b", false},          {" a", true},
                      {"a ", true},          {"a\xC2\xA0", true},     {"\xE2\x80\x8B" "a", false},
                      {"\xE3\x80\x80x", true}, {"\t", true}};
  for (const auto& r : rows) EXPECT_EQ(finalize::xml_space_attr(r.text).has_value(), r.preserve) << r.text;
}

TEST(RevEl, CopyAttrs) {
  Dom dom;
  const NodeId body = comparer_test::parse_body(
      dom, "<w:r w:rsidR=\"new\" pt:Status=\"Inserted\" xmlns:pt14=\"urn:quorvel:annotations\"/><w:r w:rsidDel=\"x\" w:rsidR=\"old\"/>");
  const auto runs = dom.elements(body);
  // Attributes go from the first run to the second: w:rsidR changes from old to new in its place,
  // and w:rsidDel, which the source lacks, stays. With true as the last argument pt:Status isn't
  // carried over, yet the pt14 declaration is.
  finalize::copy_attrs(dom, runs[0], runs[1], true);
  EXPECT_EQ(xml(dom, runs[1]), "<w:r w:rsidDel=\"x\" w:rsidR=\"new\"/>");
  EXPECT_EQ(*dom.attribute(runs[1], xmllinq::XName::get("pt14", xmllinq::XMLNS_NS)), namespaces::PT::URI);
  EXPECT_FALSE(dom.attribute(runs[1], namespaces::PT::status()));
}

TEST(RevEl, ClosingParagraphProperties) {
  struct Row {
    const char* body;
    const char* expected;  // empty: none
  };
  // Only a paragraph that is the last content before the section properties closes the story, so a
  // table after it gives no result. In the second row the last w:p has no w:pPr: an empty one
  // comes back, not the w:jc of the paragraph before.
  const Row rows[] = {
      {"<w:p/><w:tbl/><w:sectPr/>", ""},
      {"<w:p><w:pPr><w:jc/></w:pPr></w:p><w:p/><w:sectPr/>", "<w:pPr/>"},
      {"<w:sectPr/>", ""},
      {"<w:p><w:pPr pt:Status=\"Deleted\" xmlns:pt=\"urn:quorvel:annotations\"><w:jc pt:Unid=\"1\"/></w:pPr></w:p>",
       "<w:pPr><w:jc/></w:pPr>"},
      // Range markers after the last paragraph hold no content: it still
      // closes the story.
      {"<w:p><w:pPr><w:jc/></w:pPr></w:p><w:bookmarkEnd w:id=\"1\"/><w:commentRangeEnd w:id=\"2\"/><w:sectPr/>",
       "<w:pPr><w:jc/></w:pPr>"},
      {"<w:p><w:pPr><w:jc/></w:pPr></w:p><w:permEnd w:id=\"1\"/><w:moveToRangeEnd w:id=\"2\"/>", "<w:pPr><w:jc/></w:pPr>"},
      {"<w:p/><w:tbl/><w:bookmarkEnd w:id=\"1\"/><w:sectPr/>", ""},
  };
  for (const auto& r : rows) {
    Dom dom;
    const NodeId body = comparer_test::parse_body(dom, r.body);
    const auto got = finalize::closing_paragraph_properties(dom, body);
    if (std::string(r.expected).empty()) {
      EXPECT_FALSE(got) << r.body;
      continue;
    }
    ASSERT_TRUE(got) << r.body;
    EXPECT_EQ(xml(dom, *got), r.expected);
    EXPECT_FALSE(dom.parent(*got));
  }
  // The annotations are stripped from a copy: the paragraph in the tree keeps its pt:Status.
  Dom dom;
  const NodeId body = comparer_test::parse_body(dom, "<w:p><w:pPr pt:Status=\"Deleted\"/></w:p>");
  finalize::closing_paragraph_properties(dom, body);
  EXPECT_TRUE(dom.attribute(*dom.element(*dom.element(body, W::p()), W::p_pr()), namespaces::PT::status()));
}

TEST(RevEl, SectionIdentityIgnoresRsidsNotOrder) {
  Dom dom;
  const NodeId body = comparer_test::parse_body(
      dom,
      "<w:sectPr w:rsidR=\"1\" w:rsidSect=\"2\"><w:pgSz w:w=\"1\"/><w:cols/></w:sectPr>"
      "<w:sectPr pt:Unid=\"5\"><w:pgSz w:w=\"1\"/><w:cols/></w:sectPr>"
      "<w:sectPr><w:cols/><w:pgSz w:w=\"1\"/></w:sectPr>");
  const auto s = dom.elements(body);
  // w:rsidR, w:rsidSect and pt:Unid don't count, but swapping w:pgSz and w:cols gives another
  // identity. The last check shows that w:rsidR is left out of the identity without being removed
  // from the tree.
  EXPECT_EQ(finalize::sectpr_identity(dom, s[0]), finalize::sectpr_identity(dom, s[1]));
  EXPECT_NE(finalize::sectpr_identity(dom, s[0]), finalize::sectpr_identity(dom, s[2]));
  EXPECT_TRUE(dom.attribute(s[0], W::name("rsidR")));
}

TEST(RevEl, ComplexFieldRuns) {
  Dom dom;
  const NodeId body = comparer_test::parse_body(
      dom, "<w:fldSimple w:instr=\" PAGE \" w:fldLock=\"1\" w:dirty=\"true\"/><w:fldSimple/>");
  const auto f = dom.elements(body);
  // One w:fldSimple becomes four runs, begin, instruction, separate and end; the lock and dirty
  // flags move to the begin character.
  const auto runs = finalize::complex_field_runs(dom, f[0], false);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(xml(dom, runs[0]), "<w:r><w:fldChar w:fldCharType=\"begin\" w:dirty=\"true\" w:fldLock=\"1\"/></w:r>");
  EXPECT_EQ(xml(dom, runs[1]), "<w:r><w:instrText xml:space=\"preserve\"> PAGE </w:instrText></w:r>");
  EXPECT_EQ(xml(dom, runs[2]), "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>");
  EXPECT_EQ(xml(dom, runs[3]), "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>");
  const auto deleted = finalize::complex_field_runs(dom, f[1], true);
  EXPECT_EQ(xml(dom, deleted[1]), "<w:r><w:delInstrText></w:delInstrText></w:r>");
  // Without w:instr the deleted form still holds one empty text node, which is why it serializes
  // with a start and an end tag.
  EXPECT_EQ(dom.nodes(dom.elements(deleted[1]).front()).size(), 1u);
}

}  // namespace
