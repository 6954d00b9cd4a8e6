/*
 * Checks the pass that turns text and field instructions inside deletions into their deleted
 * kinds, w:delText and w:delInstrText, and leaves text elsewhere as it is.
 */
#include "comparer/finalize/normalize/deleted_text.h"

#include <gtest/gtest.h>

#include "comparer/finalize/norm_support.h"

namespace {

using namespace comparer::finalize;
using norm_test::Case;

// The nearest revision element around a run decides. Inside a w:del, an insertion or either side
// of a move keeps its w:t, while a w:hyperlink is looked through, so "d" is converted. Attributes
// survive the renaming: xml:space has to stay, or the trailing blank of "abc " could be lost.
const Case CASES[] = {
    {"text and instructions", "<w:del><w:r><w:t xml:space=\"preserve\">abc </w:t><w:instrText>X</w:instrText></w:r></w:del>",
     "<w:del><w:r><w:delText xml:space=\"preserve\">abc </w:delText><w:delInstrText>X</w:delInstrText></w:r></w:del>"},
    {"nested insertion and moves kept",
     "<w:del><w:ins><w:r><w:t>a</w:t></w:r></w:ins><w:moveFrom><w:r><w:t>b</w:t></w:r></w:moveFrom>"
     "<w:moveTo><w:r><w:t>c</w:t></w:r></w:moveTo><w:hyperlink><w:r><w:t>d</w:t></w:r></w:hyperlink></w:del>",
     "<w:del><w:ins><w:r><w:t>a</w:t></w:r></w:ins><w:moveFrom><w:r><w:t>b</w:t></w:r></w:moveFrom>"
     "<w:moveTo><w:r><w:t>c</w:t></w:r></w:moveTo><w:hyperlink><w:r><w:delText>d</w:delText></w:r></w:hyperlink></w:del>"},
    {"outside deletions untouched", "<w:p><w:r><w:t>a</w:t></w:r><w:ins><w:r><w:t>b</w:t></w:r></w:ins></w:p>",
     "<w:p><w:r><w:t>a</w:t></w:r><w:ins><w:r><w:t>b</w:t></w:r></w:ins></w:p>"},
    {"deletion inside deletion", "<w:del><w:del><w:r><w:t>a</w:t></w:r></w:del></w:del>",
     "<w:del><w:del><w:r><w:delText>a</w:delText></w:r></w:del></w:del>"},
};

TEST(FinalizeDeletedText, EnforcesDeletedKinds) {
  for (const auto& c : CASES) {
    EXPECT_EQ(norm_test::after(c.input, enforce_deleted_text_kinds), norm_test::canon(c.expected)) << c.name;
  }
}

}  // namespace
