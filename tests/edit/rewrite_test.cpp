#include "edit/rewrite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using edit::rewrite::Change;

const std::string SYM = "\xEF\xBF\xBC";

struct Case {
  std::string old_text;
  std::string new_text;
  std::vector<Change> expected;
};

TEST(Rewrite, ChangesAreTheWordsThatDiffer) {
  const std::vector<Case> cases = {
      {"a\tb", "a b", {}},                                   // a tab written as a space stays
      {"a b", "a\tb", {{1, 2, "\t"}}},                        // a tab written for a space
      {"The cat sat", "The dog sat", {{4, 7, "dog"}}},
      {"The cat", "The cat sat", {{7, 7, " sat"}}},
      {"see " + SYM + " here", "see there", {{8, 12, "there"}}},  // the picture stays in its whitespace
      {"ab" + SYM + "cd", "xy", {{0, 2, "xy"}, {5, 7, ""}}},    // text before takes it, text after goes
      {"ab" + SYM + "cd", "", {{0, 2, ""}, {5, 7, ""}}},        // every text piece goes, the object stays
      {"one two", "one two", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(edit::rewrite::changes(c.old_text, c.new_text), c.expected) << c.old_text << " -> " << c.new_text;
  }
}

TEST(Rewrite, UnitsJoinWhitespaceAroundPlaceholders) {
  const auto units = edit::rewrite::units("a " + SYM + " b");
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[1], (edit::rewrite::Unit{" ", 1, 6}));
  EXPECT_TRUE(edit::rewrite::units(SYM).empty());
}

TEST(Rewrite, SplitAroundKeptPairsPiecesWhenCountsAgree) {
  const std::string old_text = "ab" + SYM + "cd";
  EXPECT_EQ(edit::rewrite::split_around_kept(old_text, 0, 7, "ab" + SYM + "xy"), (std::vector<Change>{{5, 7, "xy"}}));
  EXPECT_EQ(edit::rewrite::split_around_kept(old_text, 2, 5, ""), (std::vector<Change>{}));
}

}  // namespace
