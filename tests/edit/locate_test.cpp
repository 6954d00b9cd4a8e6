/*
 * Checks how text is folded for matching, quoted and searched, with hits given as byte ranges of
 * the source text.
 */
#include "edit/locate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

inspect::Projection text_of(const std::string& t) {
  inspect::Projection p;
  p.text = t;
  return p;
}

TEST(Locate, ReadingFoldsTypographicCharactersAndMapsBack) {
  // In source bytes the no-break space is 1 to 3, the quotes 3 to 6 and 7 to 10, the soft hyphen
  // 10 to 12 and c 12 to 13. Each folded byte maps back to such a range.
  const auto r = edit::anchor::reading("a\u00a0\u201cb\u201d\u00adc");
  EXPECT_EQ(r.text, "a \"b\"c");
  ASSERT_EQ(r.map.size(), r.text.size());
  EXPECT_EQ(r.map[1], (edit::Range{1, 3}));
  EXPECT_EQ(r.map[5], (edit::Range{12, 13}));  // the soft hyphen is dropped
  EXPECT_EQ(edit::anchor::reading_hits("it\u2019s", "it's"), (std::vector<edit::Range>{{0, 6}}));
  EXPECT_TRUE(edit::anchor::reading_hits("x", "\u00ad").empty());
}

TEST(Locate, QuotedFormEscapesControlsAndFoldedCharacters) {
  EXPECT_EQ(edit::anchor::quoted("a\tb\n\"\\"), R"("a\tb\n\"\\")");
  EXPECT_EQ(edit::anchor::quoted("\r\u00a0\u2019x"), R"("\u{d}\u{a0}\u{2019}x")");
}

TEST(Locate, OccurrencesOverlapAndCountBeforeTheChoice) {
  edit::EditOutcome out;
  // Occurrences count from 1: aa is found at 0, 1 and 2, so the second is 1 to 3.
  auto r = edit::locate(text_of("aaaa"), "aa", 2, out);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (edit::Range{1, 3}));
  EXPECT_EQ(out.matches, 3u);
  out = {};
  r = edit::locate(text_of("aaaa"), "b", 0, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "ANCHOR_NOT_FOUND");  // not found is tested before occurrence 0
  out = {};
  r = edit::locate(text_of("snake_case_name"), "snake_case_name", std::nullopt, out);
  EXPECT_TRUE(r && !out.anchor_given);
}

}  // namespace
