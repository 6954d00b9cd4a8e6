/*
 * Runs four rewriting passes over small WordprocessingML trees and compares the outcome with
 * expected markup as plain text. Each table row picks a pass; its input is parsed into a body, the
 * pass is applied, and the body's first element, or the node the pass returned, is written back
 * through xml(). Two passes hand back a result node and must leave their input alone, while the
 * other two change the tree in place. Separate tests cover node identity, repeated attribute names
 * and the pt14 declaration on a root element.
 */
#include "comparer/produce/cleanup.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "comparer/body.h"
#include "comparer/produce/markup_support.h"
#include "namespaces.h"
#include "xmllinq/serialize.h"

namespace {

using markup_test::xml;
using xmllinq::Dom;
using xmllinq::NodeId;
namespace produce = comparer::produce;

enum class Pass { Conjoin, Simplify, PPrFirst, MarkOrder };

struct Case {
  const char* name;
  Pass pass;
  std::string input;
  // Must be spelt exactly as xml() writes it, attribute order included, since the comparison is on
  // plain strings.
  std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Case. Without it a failing row would be printed as a dump of raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Cleanup : public ::testing::TestWithParam<Case> {};

TEST_P(Cleanup, Rewrites) {
  const Case& c = GetParam();
  Dom dom;
  const NodeId body = comparer_test::parse_body(dom, c.input);
  // An input needs at least one top-level element, as front() on an empty list is undefined.
  // Further siblings would not be compared.
  const NodeId node = dom.elements(body).front();
  const std::string before = xml(dom, node);
  // Starts as the input node because the in-place passes assign no result; for them the comparison
  // below reads the changed input.
  NodeId result = node;
  switch (c.pass) {
    // "A" and "D" come back as w:author and w:date of the w:pPrChange expected in the first row.
    case Pass::Conjoin: result = produce::conjoin_transform(dom, node, "A", "D"); break;
    case Pass::Simplify: result = produce::simplify_move_transform(dom, node); break;
    case Pass::PPrFirst: produce::move_paragraph_properties_first(dom, node); break;
    // The node of these rows is itself a w:pPr, so the pass starts from the body above it.
    case Pass::MarkOrder: produce::fix_paragraph_mark_revision_order(dom, body); break;
  }
  EXPECT_EQ(xml(dom, result), c.expected);
  // The in-place passes are left out here because changing the node is their job.
  if (c.pass == Pass::Conjoin || c.pass == Pass::Simplify) {
    EXPECT_EQ(xml(dom, node), before);
  }
}

// The Conjoin rows fix which w:pPr survives. A deleted one holding only a mark becomes the
// w:pPrChange of the inserted one; a deleted one that also has w:jc wins whole, its w:del
// included; with no status the last wins, so left and right give right. PPrFirst moves just the
// first of two w:pPr elements, and MarkOrder puts w:ins and w:del ahead of w:b and w:sz without
// reordering either group. The closing lambda turns each name into a test name, so names must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Passes, Cleanup,
    ::testing::Values(
        Case{"ConjoinInsertedKeepsDeletedAsChange", Pass::Conjoin,
             "<w:p w:rsidR=\"1\"><w:pPr pt:Status=\"Deleted\"><w:rPr><w:del w:id=\"1\"/></w:rPr></w:pPr><w:r><w:t>x</w:t></w:r>"
             "<w:pPr pt:Status=\"Inserted\"><w:rPr><w:ins w:id=\"2\"/></w:rPr></w:pPr></w:p>",
             "<w:p w:rsidR=\"1\"><w:pPr><w:pPrChange w:author=\"A\" w:date=\"D\" w:id=\"0\"><w:pPr><w:rPr/></w:pPr></w:pPrChange>"
             "</w:pPr><w:r><w:t>x</w:t></w:r></w:p>"},
        Case{"ConjoinKeepsStructuralDeleted", Pass::Conjoin,
             "<w:p><w:pPr pt:Status=\"Deleted\"><w:jc w:val=\"center\"/><w:rPr><w:del w:id=\"1\"/></w:rPr></w:pPr>"
             "<w:pPr pt:Status=\"Inserted\"><w:rPr><w:ins w:id=\"2\"/></w:rPr></w:pPr></w:p>",
             "<w:p><w:pPr><w:jc w:val=\"center\"/><w:rPr><w:del w:id=\"1\"/></w:rPr></w:pPr></w:p>"},
        Case{"ConjoinUnmarkedTakesLast", Pass::Conjoin,
             "<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr><w:pPr><w:jc w:val=\"right\"/></w:pPr></w:p>",
             "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr></w:p>"},
        Case{"ConjoinSingleIsCopied", Pass::Conjoin,
             "<w:tbl><w:tr><w:tc><w:p pt:Unid=\"u\"><w:pPr pt:Status=\"Inserted\"/><w:r/></w:p></w:tc></w:tr></w:tbl>",
             "<w:tbl><w:tr><w:tc><w:p pt:Unid=\"u\"><w:pPr pt:Status=\"Inserted\"/><w:r/></w:p></w:tc></w:tr></w:tbl>"},
        Case{"ConjoinNestedInCell", Pass::Conjoin,
             "<w:tbl><w:tr><w:tc><w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr><w:pPr><w:jc w:val=\"right\"/></w:pPr></w:p>"
             "</w:tc></w:tr></w:tbl>",
             "<w:tbl><w:tr><w:tc><w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr></w:p></w:tc></w:tr></w:tbl>"},
        Case{"SimplifyMoves", Pass::Simplify,
             "<w:p><w:moveFromRangeStart w:id=\"1\" w:name=\"m\"/><w:moveFrom w:id=\"2\" w:author=\"a\" w:date=\"d\" w:name=\"m\">"
             "<w:r><w:t>x</w:t></w:r></w:moveFrom><w:moveFromRangeEnd w:id=\"1\"/><w:moveTo w:author=\"a\" w:id=\"3\"><w:r/></w:moveTo>"
             "<w:moveToRangeEnd w:id=\"4\"/></w:p>",
             "<w:p><w:del w:author=\"a\" w:date=\"d\" w:id=\"2\"><w:r><w:t>x</w:t></w:r></w:del><w:ins w:author=\"a\" w:id=\"3\"><w:r/></w:ins></w:p>"},
        Case{"PPrFirst", Pass::PPrFirst,
             "<w:tbl><w:tr><w:tc><w:p><w:r/><w:pPr><w:jc/></w:pPr><w:r/><w:pPr/></w:p></w:tc></w:tr></w:tbl>",
             "<w:tbl><w:tr><w:tc><w:p><w:pPr><w:jc/></w:pPr><w:r/><w:r/><w:pPr/></w:p></w:tc></w:tr></w:tbl>"},
        Case{"MarkOrderMarksFirst", Pass::MarkOrder,
             "<w:pPr><w:rPr><w:b/><w:ins w:id=\"1\"/><w:sz w:val=\"2\"/><w:del w:id=\"2\"/></w:rPr></w:pPr>",
             "<w:pPr><w:rPr><w:ins w:id=\"1\"/><w:del w:id=\"2\"/><w:b/><w:sz w:val=\"2\"/></w:rPr></w:pPr>"},
        Case{"MarkOrderBeforeSectPr", Pass::MarkOrder, "<w:pPr><w:sectPr/><w:rPr/></w:pPr>", "<w:pPr><w:rPr/><w:sectPr/></w:pPr>"},
        Case{"MarkOrderBeforeChange", Pass::MarkOrder, "<w:pPr><w:pPrChange/><w:rPr/></w:pPr>",
             "<w:pPr><w:rPr/><w:pPrChange/></w:pPr>"}),
    [](const auto& info) { return std::string(info.param.name); });

// A subtree with nothing to conjoin is its own result; one repeating an
// attribute name is rebuilt, the repeats merged as setting them in turn
// merges them.
TEST(CleanupConjoin, NothingToConjoinIsItsOwnResult) {
  Dom dom;
  const NodeId body = comparer_test::parse_body(dom, "<w:p><w:pPr/><w:r><w:t>x</w:t></w:r></w:p>");
  const NodeId p = dom.elements(body).front();
  // Compares node ids, not text, so an equal copy would fail.
  EXPECT_EQ(produce::conjoin_transform(dom, p, "A", "D"), p);

  const xmllinq::XName a = xmllinq::XName::get("a", "");
  const std::vector<xmllinq::AttrPair> repeated = {{a, "1"}, {a, "2"}};
  // Set through the Dom because well-formed XML cannot carry the same attribute name twice.
  dom.set_attributes(p, repeated);
  const NodeId merged = produce::conjoin_transform(dom, p, "A", "D");
  // Stops the test here on a wrong count, before the value is dereferenced.
  ASSERT_EQ(dom.attrs(merged).size(), 1u);
  EXPECT_EQ(*dom.attribute(merged, a), "2");
}

TEST(CleanupIgnorable, Pt14IsDeclaredAndListedOnce) {
  struct Row {
    const char* attrs;
    const char* ignorable;  // expected mc:Ignorable
  };
  // In turn: pt14 is appended after one blank; a list that already names it keeps its odd spacing
  // untouched; a missing attribute is created.
  const Row rows[] = {
      {" mc:Ignorable=\"w14 w15\"", "w14 w15 pt14"},
      {" mc:Ignorable=\"w14  pt14 \"", "w14  pt14 "},
      {"", "pt14"},
  };
  for (const auto& row : rows) {
    Dom dom;
    const NodeId root = comparer_test::parse_root(
        dom, std::string("<w:document xmlns:w=\"") + std::string(namespaces::W::URI) +
                 "\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"" + row.attrs + "/>");
    produce::ignore_pt14_namespace(dom, root);
    // The second call must change nothing; a blind append would end in "w14 w15 pt14 pt14".
    produce::ignore_pt14_namespace(dom, root);
    EXPECT_EQ(*dom.attribute(root, namespaces::MC::name("Ignorable")), row.ignorable);
    EXPECT_EQ(*dom.attribute(root, xmllinq::XName::get("pt14", xmllinq::XMLNS_NS)), namespaces::PT::URI);
  }
  Dom dom;
  // A pt14 prefix already bound to another URI keeps that binding.
  const NodeId root = comparer_test::parse_root(dom, "<r xmlns:pt14=\"other\"/>");
  produce::ignore_pt14_namespace(dom, root);
  EXPECT_EQ(*dom.attribute(root, xmllinq::XName::get("pt14", xmllinq::XMLNS_NS)), "other");
}

}  // namespace
