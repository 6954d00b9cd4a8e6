/*
 * Covers two steps that simplify a parsed document in place: replacing an mc:AlternateContent
 * block with the content of one of its branches, and thinning out the properties of content
 * controls. The first is driven by a table whose entries are wrapped in a full document, because
 * the choice of a branch depends on the namespace prefixes in scope. The second works on a bare
 * body and checks which children of w:sdtPr remain.
 */
#include "comparer/input/input_normalize.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "comparer/body.h"
#include "comparer/produce/markup_support.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

using markup_test::xml_keeping_prefixes;
using xmllinq::Dom;
using xmllinq::NodeId;
namespace input = comparer::input;

constexpr const char* W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* MC_NS = "http://schemas.openxmlformats.org/markup-compatibility/2006";

struct Case {
  const char* name;
  std::string declarations;  // extra declarations on the document element
  std::string body;
  std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AlternateContent : public ::testing::TestWithParam<Case> {};

TEST_P(AlternateContent, ChoosesTheReadableBranch) {
  const Case& c = GetParam();
  Dom dom;
  // The document element is written out here so that an entry can add declarations to it. A prefix
  // listed in Requires counts as readable when it is declared, whatever it is bound to: the
  // entries bind w14 to a mere x and its branch is still taken.
  const std::string text = std::string("<w:document xmlns:w=\"") + W_NS + "\" xmlns:mc=\"" + MC_NS + "\"" +
                           c.declarations + "><w:body>" + c.body + "</w:body></w:document>";
  const NodeId doc = comparer_test::parse_root(dom, text);
  input::resolve_alternate_content(dom, doc);
  const NodeId body = dom.elements(doc).front();
  EXPECT_EQ(xml_keeping_prefixes(dom, body), "<w:body>" + c.expected + "</w:body>");
}

// The branches differ in content, so the result shows which was taken: a paragraph with a run for
// the choice, an empty one for the fallback.
const std::string AC = "<mc:AlternateContent><mc:Choice Requires=\"w14\"><w:p><w:r/></w:p></mc:Choice>"
                       "<mc:Fallback><w:p/></mc:Fallback></mc:AlternateContent>";

// In TwoPrefixes the first choice asks for w14 and wps; wps is not declared, so the second is
// taken, and the blanks around its w14 do not matter. A choice without Requires is taken too.
// Blocks stay whole when no branch fits, when they hold a drawing, or when they concern the w16se
// symbols. A block inside a chosen branch is copied as it stands, so one call does not resolve
// nested blocks.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlternateContent,
    ::testing::Values(
        Case{"ChoiceInScope", " xmlns:w14=\"x\"", AC, "<w:p><w:r/></w:p>"},
        Case{"Fallback", "", AC, "<w:p/>"},
        Case{"TwoPrefixes", " xmlns:w14=\"x\"",
             "<mc:AlternateContent><mc:Choice Requires=\"w14 wps\"><w:p w:rsidR=\"1\"/></mc:Choice>"
             "<mc:Choice Requires=\" w14 \"><w:p w:rsidR=\"2\"/></mc:Choice></mc:AlternateContent>",
             "<w:p w:rsidR=\"2\"/>"},
        Case{"DrawingStaysWhole", " xmlns:w14=\"x\"",
             "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"w14\"><w:drawing/></mc:Choice><mc:Fallback/></mc:AlternateContent></w:r></w:p>",
             "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"w14\"><w:drawing/></mc:Choice><mc:Fallback/></mc:AlternateContent></w:r></w:p>"},
        Case{"SymbolExtensionStaysWhole",
             " xmlns:w16se=\"http://schemas.microsoft.com/office/word/2015/wordml/symex\"",
             "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"w16se\"><w16se:symEx w16se:char=\"1F431\"/>"
             "</mc:Choice><mc:Fallback><w:t>c</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>",
             "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"w16se\"><w16se:symEx w16se:char=\"1F431\"/>"
             "</mc:Choice><mc:Fallback><w:t>c</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>"},
        Case{"SymbolExtensionPropertiesStayWhole",
             " xmlns:w16se=\"http://schemas.microsoft.com/office/word/2015/wordml/symex\"",
             "<w:p><w:r><w:rPr><mc:AlternateContent><mc:Choice Requires=\"w16se\"/><mc:Fallback><w:rFonts "
             "w:ascii=\"E\"/></mc:Fallback></mc:AlternateContent></w:rPr></w:r></w:p>",
             "<w:p><w:r><w:rPr><mc:AlternateContent><mc:Choice Requires=\"w16se\"/><mc:Fallback><w:rFonts "
             "w:ascii=\"E\"/></mc:Fallback></mc:AlternateContent></w:rPr></w:r></w:p>"},
        Case{"NoBranchStays", "", "<mc:AlternateContent><mc:Choice Requires=\"zz\"/></mc:AlternateContent>",
             "<mc:AlternateContent><mc:Choice Requires=\"zz\"/></mc:AlternateContent>"},
        Case{"NestedCopiedNotResolved", " xmlns:w14=\"x\"",
             "<mc:AlternateContent><mc:Choice><w:p/>" + AC + "</mc:Choice></mc:AlternateContent>", "<w:p/>" + AC}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SdtProperties, KeepsTheListedOnes) {
  Dom dom;
  const NodeId body = comparer_test::parse_body(
      dom,
      "<w:sdt><w:sdtPr><w:alias w:val=\"a\"/><w:tag w:val=\"t\"/><w:id w:val=\"1\"/><w:label w:val=\"2\"/>"
      "<w:tabIndex w:val=\"3\"/><w:showingPlcHdr/><w14:checkbox/></w:sdtPr></w:sdt>"
      "<w:sdt><w:sdtPr><w:label/></w:sdtPr></w:sdt>");
  // Drops w:label and w:tabIndex and keeps the rest in order, the w14 checkbox included. In the
  // second control nothing is left, and the empty w:sdtPr stays in place.
  input::sanitize_sdt_properties(dom, body);
  const auto sdts = dom.elements(body);
  EXPECT_EQ(xml_keeping_prefixes(dom, sdts[0]),
            "<w:sdt><w:sdtPr><w:alias w:val=\"a\"/><w:tag w:val=\"t\"/><w:id w:val=\"1\"/><w:showingPlcHdr/>"
            "<w14:checkbox/></w:sdtPr></w:sdt>");
  EXPECT_EQ(xml_keeping_prefixes(dom, sdts[1]), "<w:sdt><w:sdtPr/></w:sdt>");
}

}  // namespace
