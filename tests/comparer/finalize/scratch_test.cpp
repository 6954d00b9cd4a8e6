/*
 * Checks the two cleanup passes that take the comparer's own annotation markup out of a tree. The
 * first removes the attributes in place and is also run on clean markup to show that it changes
 * nothing there; the second also removes the namespace declarations and the matching mc:Ignorable
 * tokens from a whole document. Each pass is driven by a table of input and expected markup.
 */
#include "comparer/finalize/scratch.h"

#include <gtest/gtest.h>

#include "comparer/finalize/norm_support.h"

namespace {

using namespace comparer::finalize;
using norm_test::Case;

#define W_NS "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
#define PT_NS "urn:quorvel:annotations"
#define MC_NS "http://schemas.openxmlformats.org/markup-compatibility/2006"

// The namespace decides, not the prefix: pt14:Unid goes like pt:Unid, while the declaration itself
// survives this pass.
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

// A prefix is dropped from mc:Ignorable only if it is bound to the annotation namespace. The
// attribute loses just that token, and goes altogether when none is left.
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
    // Holds in the last case too, since pt is bound to urn:else there.
    EXPECT_EQ(out.find(PT_NS), std::string::npos) << c.name;
  }
}

}  // namespace
