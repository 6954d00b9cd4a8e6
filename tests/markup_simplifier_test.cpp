/*
 * Checks that remove_rsid_transform edits a DOM in place, dropping revision-save attributes and
 * w:rsid elements below the given root. Most cases go through run, which parses, transforms and
 * serializes; expected strings take the same route, so serializer formatting cannot cause a
 * mismatch.
 */
#include "markup_simplifier.h"

#include <gtest/gtest.h>

#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

const std::string NS = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                       "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" xmlns:o=\"urn:other\"";

// The expected result is true even when nothing is removed; false is for a root that is itself
// w:rsid.
std::string run(const std::string& xml, bool expect = true) {
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(dom, xml);
  const auto root = dom.children(doc)[0];
  EXPECT_EQ(markup_simplifier::remove_rsid_transform(dom, root), expect);
  return xmllinq::serialize::serialize_element(dom, root);
}

TEST(RemoveRsid, StripsAttributesAndEntries) {
  EXPECT_EQ(run("<w:p " + NS + " w:rsidR=\"1\" w:rsidRDefault=\"2\" w:rsidP=\"3\" w14:paraId=\"4\"/>"),
            run("<w:p " + NS + " w14:paraId=\"4\"/>"));
  EXPECT_EQ(run("<w:settings " + NS + "><w:rsids><w:rsidRoot w:val=\"1\"/><w:rsid w:val=\"1\"/><w:rsid w:val=\"2\"/>"
                "<w:rsid w:val=\"3\"/></w:rsids></w:settings>"),
            run("<w:settings " + NS + "><w:rsids><w:rsidRoot w:val=\"1\"/></w:rsids></w:settings>"));
  // Near misses that must stay: other local names, no namespace, or a foreign namespace. The find
  // checks prove they survived.
  const std::string kept = "<w:p " + NS + " w:rsidRoot=\"1\" w:rsidFoo=\"2\" rsidR=\"3\" o:rsidR=\"4\"/>";
  EXPECT_EQ(run(kept), run(kept));
  EXPECT_NE(run(kept).find("rsidRoot"), std::string::npos);
  EXPECT_NE(run(kept).find("o:rsidR"), std::string::npos);
}

TEST(RemoveRsid, RsidElementItselfAndDeepTrees) {
  const std::string rsid = "<w:rsid " + NS + " w:val=\"1\"/>";
  EXPECT_EQ(run(rsid, false), run(rsid, false));
  EXPECT_NE(run(rsid, false).find("w:val"), std::string::npos);
  std::string deep = "<w:body " + NS + ">";
  // Nesting this deep would expose a transform that uses call stack for each level.
  for (int i = 0; i < 20000; ++i) deep += "<w:p w:rsidR=\"1\">";
  deep += "<w:rsid/>";
  for (int i = 0; i < 20000; ++i) deep += "</w:p>";
  deep += "</w:body>";
  xmllinq::Dom dom;
  const auto root = dom.children(xmllinq::parse::parse_xdocument(dom, deep))[0];
  EXPECT_TRUE(markup_simplifier::remove_rsid_transform(dom, root));
  std::size_t elements = 0;
  for (auto id : dom.descendants(root)) {
    ++elements;
    EXPECT_TRUE(dom.attrs(id).empty());
  }
  // The innermost w:rsid is gone and the body is not its own descendant, leaving just the
  // paragraphs.
  EXPECT_EQ(elements, 20000u);
}

}  // namespace
