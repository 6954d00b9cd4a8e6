/*
 * Checks that each mc:AlternateContent element is replaced by the content of a single branch, or
 * by nothing when no branch applies. A helper parses a body, settles the alternatives in the tree
 * itself and collects the remaining text, so every case is a pair of markup and expected text. A
 * separate test asks directly which namespaces count as understood.
 */
#include "convert/walk/alternate.h"

#include <gtest/gtest.h>

#include <string>

#include "xmllinq/parse.h"

namespace convert {
namespace {

// The text of every element below the root, in order, once the
// alternatives are settled.
std::string settled_text(const std::string& inner) {
  // The prefix x9 is declared but bound to a namespace that is not understood. The cases also use
  // zz, which is not declared here at all.
  const std::string xml =
      "<w:body xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
      "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" "
      "xmlns:x9=\"urn:example:not-understood\">" + inner + "</w:body>";
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(dom, xml);
  const auto root = dom.children(doc)[0];
  settle_alternate_content(dom, root, xml);
  std::string out;
  for (auto n : dom.descendants(root))
    if (dom.is_element(n)) {
      // A wrapper or branch element left in the tree adds this mark, so a case fails even if its
      // text happens to be right.
      if (dom.name_ref(n).ns() == "http://schemas.openxmlformats.org/markup-compatibility/2006") out += "[mc]";
      else if (dom.name_ref(n).local() == "t")
        dom.collect_text(n, out);
    }
  return out;
}

struct Case {
  const char* xml;
  const char* text;
};

TEST(AlternateContent, OneBranchIsKept) {
  // A Choice needs all the prefixes it lists: "w14 x9" is refused, and the next Choice, C, wins
  // before the Fallback. With neither a usable Choice nor a Fallback the element disappears and
  // the text around it, x and y, stays.
  const Case cases[] = {
      // Understood Choice, not understood, undeclared prefix, several
      // prefixes, Fallback only, neither, nested inside the branch taken.
      {"<mc:AlternateContent><mc:Choice Requires=\"w14\"><w:t>A</w:t></mc:Choice>"
       "<mc:Fallback><w:t>B</w:t></mc:Fallback></mc:AlternateContent>", "A"},
      {"<mc:AlternateContent><mc:Choice Requires=\"x9\"><w:t>A</w:t></mc:Choice>"
       "<mc:Fallback><w:t>B</w:t></mc:Fallback></mc:AlternateContent>", "B"},
      {"<mc:AlternateContent><mc:Choice Requires=\"zz\"><w:t>A</w:t></mc:Choice>"
       "<mc:Fallback><w:t>B</w:t></mc:Fallback></mc:AlternateContent>", "B"},
      {"<mc:AlternateContent><mc:Choice Requires=\"w14 x9\"><w:t>A</w:t></mc:Choice>"
       "<mc:Choice Requires=\"w14\"><w:t>C</w:t></mc:Choice>"
       "<mc:Fallback><w:t>B</w:t></mc:Fallback></mc:AlternateContent>", "C"},
      {"<mc:AlternateContent><mc:Fallback><w:t>B</w:t></mc:Fallback></mc:AlternateContent>", "B"},
      {"<w:t>x</w:t><mc:AlternateContent><mc:Choice Requires=\"x9\"><w:t>A</w:t></mc:Choice>"
       "</mc:AlternateContent><w:t>y</w:t>", "xy"},
      {"<mc:AlternateContent><mc:Choice Requires=\"w14\"><mc:AlternateContent><mc:Choice Requires=\"x9\">"
       "<w:t>A</w:t></mc:Choice><mc:Fallback><w:t>D</w:t></mc:Fallback></mc:AlternateContent></mc:Choice>"
       "<mc:Fallback><w:t>B</w:t></mc:Fallback></mc:AlternateContent>", "D"},
  };
  for (const Case& c : cases) EXPECT_EQ(settled_text(c.xml), c.text) << c.xml;
}

// Namespaces that share a long beginning still get different answers, so a match on the prefix
// would not do.
TEST(AlternateContent, UnderstoodNamespacesAreSorted) {
  EXPECT_TRUE(understood_namespace("http://schemas.openxmlformats.org/wordprocessingml/2006/main"));
  EXPECT_TRUE(understood_namespace("http://schemas.microsoft.com/office/word/2010/wordprocessingShape"));
  EXPECT_FALSE(understood_namespace("http://schemas.microsoft.com/office/word/2015/wordml/symex"));
  EXPECT_FALSE(understood_namespace("http://schemas.microsoft.com/office/drawing/2014/chartex"));
}

}  // namespace
}  // namespace convert
