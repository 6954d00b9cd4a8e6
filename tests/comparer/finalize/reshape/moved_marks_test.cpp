/*
 * Checks that move_marks_of_moved_paragraphs turns an inserted paragraph mark into a moveTo mark
 * when the paragraph's content, also within links, is moved text throughout. A link that is empty
 * or holds an ordinary run keeps the paragraph unchanged.
 */
#include "comparer/finalize/reshape/moved_marks.h"

#include <gtest/gtest.h>

#include "comparer/finalize/norm_support.h"

namespace {

using comparer::finalize::move_marks_of_moved_paragraphs;

// Takes the revision's element name, so input and expected output differ in that name alone and
// the id, author and date must survive.
#define MARK(kind) "<w:pPr><w:rPr><w:" kind " w:id=\"1\" w:author=\"a\" w:date=\"d\"/></w:rPr></w:pPr>"
#define MOVED(t) "<w:moveTo w:id=\"2\" w:author=\"a\" w:date=\"d\"><w:r><w:t>" t "</w:t></w:r></w:moveTo>"
// Follows the tested paragraph in each row, so that its mark is never the story's last.
#define LAST "<w:p><w:r><w:t>last</w:t></w:r></w:p>"

TEST(FinalizeMovedMarks, MarksOfWhollyMovedParagraphsMove) {
  struct Row {
    const char* name;
    const char* input;
    const char* expected;  // nullptr: unchanged
  };
  const Row rows[] = {
      {"moved runs alone", "<w:p>" MARK("ins") MOVED("a") "</w:p>" LAST,
       "<w:p>" MARK("moveTo") MOVED("a") "</w:p>" LAST},
      {"moved runs in a link",
       "<w:p>" MARK("ins") MOVED("a") "<w:hyperlink w:anchor=\"x\">" MOVED("b") "</w:hyperlink></w:p>" LAST,
       "<w:p>" MARK("moveTo") MOVED("a") "<w:hyperlink w:anchor=\"x\">" MOVED("b") "</w:hyperlink></w:p>" LAST},
      {"a link holding a run that did not move",
       "<w:p>" MARK("ins") MOVED("a") "<w:hyperlink w:anchor=\"x\"><w:r><w:t>b</w:t></w:r></w:hyperlink></w:p>" LAST,
       nullptr},
      {"an empty link", "<w:p>" MARK("ins") MOVED("a") "<w:hyperlink w:anchor=\"x\"/></w:p>" LAST, nullptr},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(norm_test::after(row.input, move_marks_of_moved_paragraphs),
              norm_test::canon(row.expected ? row.expected : row.input))
        << row.name;
  }
}

}  // namespace
