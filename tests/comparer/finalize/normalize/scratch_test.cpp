/*
 * Covers the removal of annotation markup from a part, at two depths: dropping the attributes
 * alone, and dropping the namespace with its declarations and its prefix in mc:Ignorable. A last
 * test holds the combined finishing walk to the result of its separate passes run one after
 * another. The strip cases serve twice, once against written expectations and again as input for
 * that comparison.
 */
#include "comparer/finalize/normalize/scratch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/norm_support.h"
#include "comparer/finalize/normalize/extensions.h"
#include "comparer/finalize/normalize/schema_order.h"

namespace {

using namespace comparer::finalize;
using norm_test::Case;

// The namespaces are macros and not constants so that they can be joined to the neighbouring
// string literals in the case tables.
#define W_NS "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
#define PT_NS "urn:quorvel:annotations"
#define MC_NS "http://schemas.openxmlformats.org/markup-compatibility/2006"

// An attribute is matched by its namespace, so pt14:Unid goes just as pt:Unid does, and the
// attributes left behind keep their order. The declaration itself survives this pass.
const Case CASES[] = {
    {"annotation attributes removed in place",
     "<w:p pt:Unid=\"1\" w:rsidR=\"00A\" pt:Status=\"Equal\" w:rsidP=\"00B\"/>",
     "<w:p w:rsidR=\"00A\" w:rsidP=\"00B\"/>"},
    {"other prefix of the same namespace", "<w:p xmlns:pt14=\"" PT_NS "\" pt14:Unid=\"1\"/>",
     "<w:p xmlns:pt14=\"" PT_NS "\"/>"},
    {"nothing to remove", "<w:p w:rsidR=\"1\"><w:r/></w:p>", "<w:p w:rsidR=\"1\"><w:r/></w:p>"},
};

TEST(FinalizeScratch, RemovesAnnotationAttributes) {
  for (const auto& c : CASES) {
    EXPECT_EQ(norm_test::after(c.input, remove_vovevizeda_scratch_markup), norm_test::canon(c.expected)) << c.name;
    // A second run changes nothing.
    EXPECT_EQ(norm_test::after(c.expected, remove_vovevizeda_scratch_markup), norm_test::canon(c.expected)) << c.name;
  }
}

// These inputs are whole documents because the declarations on the root are what is tested. The
// prefix is taken out of mc:Ignorable together with its declaration, since a listed prefix must be
// bound: "w14 pt14" becomes "w14", and a list left empty goes altogether. What the prefix is bound
// to decides, so a pt bound to "urn:else" stays in both places.
const Case STRIP_CASES[] = {
    {"declaration and Ignorable token go",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:mc=\"" MC_NS "\" xmlns:pt14=\"" PT_NS
     "\" mc:Ignorable=\"w14 pt14\"><w:p pt14:Unid=\"1\"/></w:document>",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:mc=\"" MC_NS "\" mc:Ignorable=\"w14\"><w:p/></w:document>"},
    {"Ignorable left empty removed",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:mc=\"" MC_NS "\" xmlns:pt=\"" PT_NS "\" mc:Ignorable=\"pt\"/>",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:mc=\"" MC_NS "\"/>"},
    {"pt bound to something else stays",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:mc=\"" MC_NS "\" xmlns:pt=\"urn:else\" mc:Ignorable=\"pt\"/>",
     "<w:document xmlns:w=\"" W_NS "\" xmlns:mc=\"" MC_NS "\" xmlns:pt=\"urn:else\" mc:Ignorable=\"pt\"/>"},
};

TEST(FinalizeScratch, AnnotationNamespaceNeverWritten) {
  for (const auto& c : STRIP_CASES) {
    const std::string out = norm_test::after_full(c.input, strip_annotation_namespace);
    EXPECT_EQ(out, norm_test::canon_full(c.expected)) << c.name;
    EXPECT_EQ(out.find(PT_NS), std::string::npos) << c.name;
  }
}

// The shared finishing walk gives what the schema order, the declaring and
// binding, and the strip give in turn: where the ordering drops or moves
// what the later passes read (a property change's old run properties with
// annotations and a prefix list, text between properties), where declaring
// gives root the list the strip then edits, and where an annotation
// declaration is in scope for the binding.
TEST(FinalizeScratch, SharedFinishingWalkMatchesThePassesInTurn) {
  // The order of these three calls is the reference for the shared walk; a step added to one side
  // has to be added to the other at the same place.
  const auto in_turn = [](xmllinq::Dom& dom, xmllinq::NodeId root) {
    enforce_part_schema_order(dom, root);
    declare_ignorable_and_bind_prefixes(dom, root);
    strip_annotation_namespace(dom, root);
  };
  std::vector<std::string> wholes;
  for (const auto& c : STRIP_CASES) wholes.emplace_back(c.input);
  wholes.emplace_back(
      "<w:document xmlns:w=\"" W_NS "\" xmlns:pt=\"" PT_NS "\"><w:body><w:p pt:Unid=\"1\"><w:r><w:t>a</w:t>"
      "<w:rPr><w:i/>x<w:b/></w:rPr></w:r><w:pPr><w:jc w:val=\"left\"/><w:pStyle w:val=\"A\"/>"
      "<w:pPrChange w:id=\"1\"><w:pPr><w:rPr xmlns:mc=\"" MC_NS "\" mc:Ignorable=\"pt w14\" pt:Unid=\"2\""
      " xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" w14:x=\"1\"/>"
      "<w:pPrChange/><w:jc/></w:pPr></w:pPrChange></w:pPr></w:p></w:body></w:document>");
  // Here wps is bound to the annotation namespace and still named in mc:ProcessContent, next to a
  // w15 prefix that the document does not declare.
  wholes.emplace_back(
      "<w:document xmlns:w=\"" W_NS "\" xmlns:mc=\"" MC_NS "\" xmlns:pt=\"" PT_NS "\" mc:Ignorable=\"pt\">"
      "<w:p xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" w14:paraId=\"1\" pt:Unid=\"1\"/>"
      "<w:q xmlns:wps=\"" PT_NS "\" mc:ProcessContent=\"wps:x w15:y\"/></w:document>");
  // The root has no mc declaration and w15 is declared on the run alone, below an annotation
  // prefix that is in scope.
  wholes.emplace_back(
      "<w:document xmlns:w=\"" W_NS "\" xmlns:pt14=\"" PT_NS "\"><w:p pt14:Unid=\"1\">"
      "<w:r xmlns:w15=\"http://schemas.microsoft.com/office/word/2012/wordml\" w15:a=\"1\"/></w:p></w:document>");
  for (const auto& whole : wholes) {
    // Equality of the two outputs is the whole check, so no expected text is written out and a new
    // input needs just one entry.
    EXPECT_EQ(norm_test::after_full(whole, finish_part_markup), norm_test::after_full(whole, in_turn)) << whole;
  }
}

}  // namespace
