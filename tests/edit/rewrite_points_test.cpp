#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit/rewrite.h"

namespace {

using edit::rewrite::Change;

// A note reference stands at a point of the text (it shows no character):
// a change over that point keeps it in place.
TEST(RewritePoints, ChangesKeepNoteReferencesInPlace) {
  struct Case {
    std::string old_text, new_text;
    std::vector<std::size_t> points;
    std::vector<Change> expected;
  };
  const std::vector<Case> cases = {
      // "Blahdeblah[^1]1": the word before the reference changes, the "1"
      // after it stays.
      {"Blahdeblah1", "Zyxwv1", {10}, {{0, 10, "Zyxwv"}}},
      // The word after the reference changes.
      {"ab cd1ef", "ab cd1xy", {6}, {{6, 8, "xy"}}},
      // Nothing shared: the new word before the reference, the rest deleted.
      {"abcdef gh", "xyz gh", {3}, {{0, 3, "xyz"}, {3, 6, ""}}},
      // Two references inside one word.
      {"abcdef", "uvw", {2, 4}, {{0, 2, "uvw"}, {2, 4, ""}, {4, 6, ""}}},
      // A reference at the word's edge is not inside it.
      {"one two", "one six", {4}, {{4, 7, "six"}}},
      // No reference: the word is replaced whole.
      {"Blahdeblah1", "Zyxwv1", {}, {{0, 11, "Zyxwv1"}}},
      // Shared letters of several bytes are kept whole.
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9x\xC3\xA9", {3}, {{2, 3, "x"}}},
  };
  for (const Case& c : cases) {
    const auto changes = edit::rewrite::changes(c.old_text, c.new_text);
    EXPECT_EQ(edit::rewrite::keep_points(c.old_text, changes, c.points), c.expected)
        << c.old_text << " -> " << c.new_text;
  }
}

}  // namespace
