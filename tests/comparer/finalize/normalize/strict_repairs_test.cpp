/*
 * Pins two groups of repairs that turn invalid markup into forms the transitional schema accepts:
 * one for values and namespaces left over from strict documents, one for faults such as missing
 * required attributes. Each group has its own case table with expected output. The tables are then
 * reused, with extra documents where both groups touch one element, to hold the single shared walk
 * to the result of the repairs run in turn. A variant of that walk that also drops the annotation
 * markup is checked against the repairs followed by the removal.
 */
#include "comparer/finalize/normalize/strict_repairs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/norm_support.h"
#include "comparer/finalize/normalize/scratch.h"

namespace {

using namespace comparer::finalize;
using norm_test::Case;

// The same string serves as the graphicData uri and as the namespace that shape elements must
// carry, and the remapping relies on that match.
#define WPS "http://schemas.microsoft.com/office/word/2010/wordprocessingShape"

// The w:cnfStyle flags become one string of twelve digits: firstRow, lastColumn and oddHBand set
// the first, fourth and seventh, giving 100100100000. "On" is not taken as true because case
// counts, and an existing w:val is left alone. Percentages turn into thousandths, so 12.5% is
// 12500, while 0.0005% rounds up to 1 and 0.0004% down to 0. A value without digits or without the
// sign stays as it is.
const Case STRICT_CASES[] = {
    {"cnfStyle flags",
     "<w:cnfStyle w:firstRow=\"1\" w:lastColumn=\"true\" w:oddHBand=\"on\" w:evenHBand=\"On\"/><w:cnfStyle/>"
     "<w:cnfStyle w:val=\"1\"/>",
     "<w:cnfStyle w:firstRow=\"1\" w:lastColumn=\"true\" w:oddHBand=\"on\" w:evenHBand=\"On\" w:val=\"100100100000\"/>"
     "<w:cnfStyle w:val=\"000000000000\"/><w:cnfStyle w:val=\"1\"/>"},
    {"drawing percentages",
     "<wp14:pctWidth>12.5%</wp14:pctWidth><wp14:pctHeight>50</wp14:pctHeight><wp14:pctPosHOffset>%</wp14:pctPosHOffset>"
     "<wp14:pctPosVOffset>-0.5%</wp14:pctPosVOffset><wp14:pctWidth>0.0005%</wp14:pctWidth><wp14:pctWidth>0.0004%</wp14:pctWidth>",
     "<wp14:pctWidth>12500</wp14:pctWidth><wp14:pctHeight>50</wp14:pctHeight><wp14:pctPosHOffset>%</wp14:pctPosHOffset>"
     "<wp14:pctPosVOffset>-500</wp14:pctPosVOffset><wp14:pctWidth>1</wp14:pctWidth><wp14:pctWidth>0</wp14:pctWidth>"},
    {"paragraph ids",
     "<w:p w14:paraId=\"7FFFFFFF\"/><w:p w14:paraId=\"+0000abcd\"/><w:p w14:paraId=\"80000000\"/><w:p w14:paraId=\"-1\"/>"
     "<w:p w14:paraId=\"12 34\"/><w:p w14:textId=\"G\"/><w:p w14:textId=\"\"/><w:p w14:textId=\"00000000001\"/>",
     "<w:p w14:paraId=\"7FFFFFFF\"/><w:p w14:paraId=\"+0000abcd\"/><w:p/><w:p/><w:p/><w:p/><w:p/>"
     "<w:p w14:textId=\"00000000001\"/>"},
    {"shapes remapped, nested drawing kept",
     "<a:graphicData uri=\"" WPS "\"><wp:wsp><wp:txbx><w:drawing><wp:inline/></w:drawing></wp:txbx></wp:wsp></a:graphicData>",
     "<a:graphicData uri=\"" WPS "\"><wps:wsp xmlns:wps=\"" WPS "\"><wps:txbx><w:drawing><wp:inline/></w:drawing>"
     "</wps:txbx></wps:wsp></a:graphicData>"},
    {"text box namespace",
     "<wne:txbxContent xmlns:wne=\"http://schemas.microsoft.com/office/word/2006/wordml\"><w:p/></wne:txbxContent>",
     "<w:txbxContent xmlns:wne=\"http://schemas.microsoft.com/office/word/2006/wordml\"><w:p/></w:txbxContent>"},
    {"justification", "<w:jc w:val=\"start\"/><w:jc w:val=\"Start\"/><w:jc w:val=\"center\"/><w:lvlJc w:val=\"end\"/>",
     "<w:jc w:val=\"left\"/><w:jc w:val=\"Start\"/><w:jc w:val=\"center\"/><w:lvlJc w:val=\"right\"/>"},
    {"DrawingML percentages",
     "<a:srgbClr val=\"FF0000\"><a:alpha val=\"40%\"/><a:lum val=\"40 %\"/><a:tint val=\"%40\"/></a:srgbClr>",
     "<a:srgbClr val=\"FF0000\"><a:alpha val=\"40000\"/><a:lum val=\"40000\"/><a:tint val=\"%40\"/></a:srgbClr>"},
};

// The remaining rows set limits on the repairs. A paragraph or text id must be hexadecimal and
// below 80000000, so 7FFFFFFF stays and 80000000 goes; surplus leading zeros do no harm. Remapping
// shapes stops at a nested w:drawing, whose wp:inline really belongs to its namespace. A blank
// before the percent sign is tolerated, but a sign in front of the number is not.
TEST(FinalizeStrictRepairs, FixesStrictArtifacts) {
  for (const auto& c : STRICT_CASES) {
    EXPECT_EQ(norm_test::after(c.input, fix_strict_validity_artifacts), norm_test::canon(c.expected)) << c.name;
  }
}

// Attributes without a prefix are removed from w elements but not from a:p, where they are the
// normal form, and a default namespace declaration is not mistaken for one. A missing w:val is
// filled with "clear" for shading and "auto" for colour. Highlighting goes from the run properties
// of a numbering level, while the same element in a style stays.
const Case INHERITED_CASES[] = {
    {"unqualified attributes", "<w:p rsidR=\"1\" w:rsidP=\"2\"/><a:p rsidR=\"1\"/><w:q xmlns=\"urn:d\"/>",
     "<w:p w:rsidP=\"2\"/><a:p rsidR=\"1\"/><w:q xmlns=\"urn:d\"/>"},
    {"shading and colour", "<w:shd w:fill=\"FF0000\"/><w:color/><w:color w:val=\"red\"/>",
     "<w:shd w:fill=\"FF0000\" w:val=\"clear\"/><w:color w:val=\"auto\"/><w:color w:val=\"red\"/>"},
    {"highlight in numbering level",
     "<w:lvl><w:rPr><w:highlight w:val=\"yellow\"/><w:b/></w:rPr></w:lvl><w:style><w:rPr><w:highlight/></w:rPr></w:style>",
     "<w:lvl><w:rPr><w:b/></w:rPr></w:lvl><w:style><w:rPr><w:highlight/></w:rPr></w:style>"},
};

TEST(FinalizeStrictRepairs, RepairsInheritedInvalidity) {
  for (const auto& c : INHERITED_CASES) {
    EXPECT_EQ(norm_test::after(c.input, repair_inherited_invalidity), norm_test::canon(c.expected)) << c.name;
  }
}

// The shared walk gives what the two repairs give in turn: on the cases
// above, and where their steps meet on one element (an old-namespace text
// box with unqualified attributes, inside a part and as its root).
TEST(FinalizeStrictRepairs, SharedWalkMatchesTheRepairsInTurn) {
  // The order matters: the first repair moves an old text box into the w namespace, and the second
  // then finds its unprefixed attributes on a w element and drops them.
  const auto in_turn = [](xmllinq::Dom& dom, xmllinq::NodeId root) {
    fix_strict_validity_artifacts(dom, root);
    repair_inherited_invalidity(dom, root);
  };
  std::vector<std::string> wholes;
  // The table rows are fragments, and wrapping makes them whole documents with the prefixes
  // declared.
  for (const auto& c : STRICT_CASES) wholes.push_back(norm_test::wrap(c.input));
  for (const auto& c : INHERITED_CASES) wholes.push_back(norm_test::wrap(c.input));
  wholes.push_back(norm_test::wrap(
      "<wne:txbxContent xmlns:wne=\"http://schemas.microsoft.com/office/word/2006/wordml\" rsid=\"1\">"
      "<w:p w14:paraId=\"80000000\" rsidR=\"2\" w14:textId=\"1\"/><a:alpha val=\"5%\" w14:paraId=\"-1\"/>"
      "<w:shd rsid=\"3\"/></wne:txbxContent>"));
  // This document is not wrapped, because the text box itself has to be the root, with a second
  // one nested directly inside it.
  wholes.push_back(
      "<wne:txbxContent xmlns:wne=\"http://schemas.microsoft.com/office/word/2006/wordml\""
      " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" rsid=\"1\">"
      "<wne:txbxContent rsid=\"2\"><w:p rsid=\"3\"/></wne:txbxContent></wne:txbxContent>");
  for (const auto& whole : wholes) {
    EXPECT_EQ(norm_test::after_full(whole, repair_strict_and_inherited_invalidity),
              norm_test::after_full(whole, in_turn))
        << whole;
  }
  // With the scratch markup dropped in the same walk: as the repairs and then
  // the removal give it, annotations on the elements each repair rewrites
  // (percentages, ids, unqualified attributes, the root) among them.
  const auto then_scratch = [&](xmllinq::Dom& dom, xmllinq::NodeId root) {
    // Removal comes last, so the repairs in this reference run see elements that still carry
    // annotations.
    in_turn(dom, root);
    remove_vovevizeda_scratch_markup(dom, root);
  };
  // The annotation value "4%" looks like a percentage, so the repair must convert val to 5000
  // without being drawn to the attribute in front of it.
  wholes.push_back(norm_test::wrap(
      "<w:p pt:Unid=\"1\" rsidR=\"2\" w14:paraId=\"80000000\" pt:Status=\"Equal\"><w:shd pt:Unid=\"3\"/>"
      "<a:alpha pt:Unid=\"4%\" val=\"5%\"/><w:jc pt:Unid=\"5\" w:val=\"start\"/></w:p>"));
  wholes.push_back("<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
                   " xmlns:pt=\"urn:quorvel:annotations\" pt:Unid=\"1\" rsid=\"2\"><w:p pt:Unid=\"3\"/></w:document>");
  // The list has kept growing, so the earlier documents run again here, most of them without
  // annotations, alongside the two new ones.
  for (const auto& whole : wholes) {
    EXPECT_EQ(norm_test::after_full(whole, repair_strict_and_inherited_invalidity_dropping_scratch),
              norm_test::after_full(whole, then_scratch))
        << whole;
  }
}

}  // namespace
