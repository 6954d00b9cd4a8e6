/*
 * Checks the two passes that keep namespace prefixes consistent on the root element. The first
 * declares there each extension namespace the document uses and lists its prefix in mc:Ignorable;
 * the second declares known prefixes that compatibility attributes mention only by name. A
 * combined pass does both in one walk and is held to the result of running them in that order.
 * Whole documents are loaded here rather than snippets, because the declarations on the root are
 * what is being tested.
 */
#include "comparer/finalize/normalize/extensions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/norm_support.h"

namespace {

using namespace comparer::finalize;
using norm_test::Case;

// Macros, so that the addresses can be joined with the neighbouring literals when the tables are
// compiled.
#define W_NS "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
#define W14_NS "http://schemas.microsoft.com/office/word/2010/wordml"
#define W15_NS "http://schemas.microsoft.com/office/word/2012/wordml"
#define WP14_NS "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing"
#define W16CID_NS "http://schemas.microsoft.com/office/word/2016/wordml/cid"
#define MC_NS "http://schemas.openxmlformats.org/markup-compatibility/2006"

// Use is recognised by namespace, not prefix: x:paraId counts as use of the w14 namespace. Since
// the root binds w14 to something else there, it is neither declared again nor listed. Existing
// Ignorable entries keep their place, even undeclared ones, and new ones follow in table order:
// w15 before w16cid, though the paragraph has them the other way round. Without any use the list
// is not rewritten.
const Case DECLARE_CASES[] = {
    {"undeclared use gains declarations and Ignorable",
     "<w:document xmlns:w=\"" W_NS "\"><w:body><w:p xmlns:w14=\"" W14_NS
     "\" w14:paraId=\"1\" w14:textId=\"2\"/></w:body></w:document>",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:w14=\"" W14_NS "\" xmlns:mc=\"" MC_NS
     "\" mc:Ignorable=\"w14\"><w:body><w:p xmlns:w14=\"" W14_NS "\" w14:paraId=\"1\" w14:textId=\"2\"/></w:body></w:document>"},
    {"existing entries first, new in table order",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:mc=\"" MC_NS "\" mc:Ignorable=\"w14 wp14\"><w:p xmlns:w16cid=\"" W16CID_NS
     "\" xmlns:w15=\"" W15_NS "\" w16cid:x=\"1\" w15:y=\"1\"/></w:document>",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:mc=\"" MC_NS "\" xmlns:w15=\"" W15_NS "\" xmlns:w16cid=\"" W16CID_NS
     "\" mc:Ignorable=\"w14 wp14 w15 w16cid\"><w:p xmlns:w16cid=\"" W16CID_NS "\" xmlns:w15=\"" W15_NS "\" w16cid:x=\"1\" w15:y=\"1\"/></w:document>"},
    {"declared but unused", "<w:document xmlns:w=\"" W_NS "\" xmlns:w15=\"" W15_NS "\"/>",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:w15=\"" W15_NS "\"/>"},
    {"prefix bound elsewhere left out",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:w14=\"urn:other\"><w:p xmlns:x=\"" W14_NS "\" x:paraId=\"1\"/></w:document>",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:w14=\"urn:other\"><w:p xmlns:x=\"" W14_NS "\" x:paraId=\"1\"/></w:document>"},
    {"nothing used, Ignorable untouched",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:mc=\"" MC_NS "\" mc:Ignorable=\"zz w15\"/>",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:mc=\"" MC_NS "\" mc:Ignorable=\"zz w15\"/>"},
};

TEST(FinalizeExtensions, DeclaresUsedExtensionNamespaces) {
  for (const auto& c : DECLARE_CASES) {
    EXPECT_EQ(norm_test::after_full(c.input, declare_extension_namespaces_ignorable), norm_test::canon_full(c.expected))
        << c.name;
  }
}

// A declaration further down that no element or attribute uses must not reach the root.
// Declarations count as attributes here, so the single one left is xmlns:w.
TEST(FinalizeExtensions, DeclarationsAreNotUse) {
  auto d = norm_test::load_full("<w:document xmlns:w=\"" W_NS "\"><w:p xmlns:w14=\"" W14_NS "\"/></w:document>");
  declare_extension_namespaces_ignorable(d.dom, d.root);
  EXPECT_EQ(d.dom.attributes(d.root).size(), 1u);
}

// In these attributes a prefix is plain text that the parser does not check, so it can lack a
// declaration. A known one is added to the root: w15 is declared, but zz, which is in no table, is
// left as it is, and so is the list itself. Of a token such as w14:foo only the part before the
// colon counts, and Requires is found at any depth.
const Case BIND_CASES[] = {
    {"Ignorable names an undeclared known prefix",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:mc=\"" MC_NS "\" xmlns:w14=\"" W14_NS "\" mc:Ignorable=\"w14 w15 zz\"/>",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:mc=\"" MC_NS "\" xmlns:w14=\"" W14_NS "\" xmlns:w15=\"" W15_NS
     "\" mc:Ignorable=\"w14 w15 zz\"/>"},
    {"PreserveElements token counts by its prefix",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:mc=\"" MC_NS "\"><w:p mc:PreserveElements=\"w14:foo\"/></w:document>",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:mc=\"" MC_NS "\" xmlns:w14=\"" W14_NS
     "\"><w:p mc:PreserveElements=\"w14:foo\"/></w:document>"},
    {"Requires deep in the body",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:mc=\"" MC_NS "\"><w:body><w:p><mc:AlternateContent><mc:Choice Requires=\"wps\"/>"
     "</mc:AlternateContent></w:p></w:body></w:document>",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:mc=\"" MC_NS
     "\" xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><w:body><w:p><mc:AlternateContent>"
     "<mc:Choice Requires=\"wps\"/></mc:AlternateContent></w:p></w:body></w:document>"},
};

TEST(FinalizeExtensions, BindsCompatibilityPrefixes) {
  for (const auto& c : BIND_CASES) {
    EXPECT_EQ(norm_test::after_full(c.input, bind_compatibility_prefixes), norm_test::canon_full(c.expected)) << c.name;
  }
}

// The shared walk gives what the two passes give in turn: on the cases
// above, and where declaring gives root the Ignorable list binding then
// reads, beside a list below root naming a prefix root binds afterwards.
TEST(FinalizeExtensions, SharedWalkMatchesDeclaringThenBinding) {
  // The order matters: declaring can write an Ignorable list on the root, and binding then has to
  // see it.
  const auto in_turn = [](xmllinq::Dom& dom, xmllinq::NodeId root) {
    declare_extension_namespaces_ignorable(dom, root);
    bind_compatibility_prefixes(dom, root);
  };
  std::vector<std::string> wholes;
  for (const auto& c : DECLARE_CASES) wholes.emplace_back(c.input);
  for (const auto& c : BIND_CASES) wholes.emplace_back(c.input);
  // This document uses w14, so the root gains a list, while lists further down name w15, wps and
  // wp14, which only binding adds. A combined walk that gathered its facts too early or appended
  // in another order would differ here.
  wholes.emplace_back("<w:document xmlns:w=\"" W_NS "\"><w:p xmlns:w14=\"" W14_NS "\" w14:paraId=\"1\">"
                      "<w:r xmlns:mc=\"" MC_NS "\" mc:Ignorable=\"w15 w14\"/></w:p>"
                      "<w:q xmlns:mc=\"" MC_NS "\" mc:ProcessContent=\"wps:x\" mc:Ignorable=\"wp14\"/></w:document>");
  for (const auto& whole : wholes) {
    EXPECT_EQ(norm_test::after_full(whole, declare_ignorable_and_bind_prefixes), norm_test::after_full(whole, in_turn))
        << whole;
  }
}

// Scope runs from an element up through its ancestors: the paragraph sees x from the body and w
// from the root, but not y, which is declared on a sibling of the body.
TEST(FinalizeExtensions, PrefixInScope) {
  auto d = norm_test::load_full("<w:document xmlns:w=\"" W_NS "\"><w:body xmlns:x=\"urn:x\"><w:p/></w:body>"
                                "<w:sectPr xmlns:y=\"urn:y\"/><w:q xmlns=\"urn:d\"/></w:document>");
  const auto body = d.dom.elements(d.root)[0];
  const auto p = d.dom.elements(body)[0];
  EXPECT_TRUE(prefix_in_scope(d.dom, p, "x"));
  EXPECT_TRUE(prefix_in_scope(d.dom, p, "w"));
  EXPECT_FALSE(prefix_in_scope(d.dom, p, "y"));
  // The w:q element declares a default namespace, whose attribute is itself called xmlns; that
  // must not pass for a prefix of that name.
  EXPECT_FALSE(prefix_in_scope(d.dom, d.dom.elements(d.root)[2], "xmlns"));
}

// Table order shows in the output, since new declarations and Ignorable entries follow it, so the
// first and last entries are held fixed here.
TEST(FinalizeExtensions, TablesPinned) {
  EXPECT_EQ(EXTENSION_NAMESPACES.front().prefix, "w14");
  EXPECT_EQ(EXTENSION_NAMESPACES.back().prefix, "wp14");
  EXPECT_EQ(KNOWN_NAMESPACE_PREFIXES.front().prefix, "w");
  EXPECT_EQ(KNOWN_NAMESPACE_PREFIXES.back().prefix, "cx8");
}

}  // namespace
