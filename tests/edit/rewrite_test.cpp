#include "edit/rewrite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "edit/values.h"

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

// Masks written one letter per byte: '.' none, 'b' bold, 'i' italic, 'u'
// underline, '^' superscript, '_' subscript.
std::vector<std::uint8_t> masks(std::string_view letters) {
  std::vector<std::uint8_t> out;
  for (const char c : letters) {
    out.push_back(c == 'b' ? edit::TextMarks::BOLD : c == 'i' ? edit::TextMarks::ITALIC
                  : c == 'u' ? edit::TextMarks::UNDERLINE : c == '^' ? edit::TextMarks::SUPERSCRIPT
                  : c == '_' ? edit::TextMarks::SUBSCRIPT : 0);
  }
  return out;
}

TEST(Rewrite, MarksTellApartRunsOfTheSameText) {
  constexpr std::uint8_t ALL = 31;
  struct Marked {
    std::string old_text, old_marks, new_text, new_marks;
    std::uint8_t shown;
    std::vector<Change> expected;
  };
  const std::vector<Marked> cases = {
      // Of "m2 or m2" with a superscript and a subscript 2, the one kept stays.
      {"m2 or m2", ".^....._", "m2", "._", ALL, {{0, 6, ""}}},
      {"m2 or m2", ".^....._", "m2", ".^", ALL, {{2, 8, ""}}},
      {"word or word", "bbbb........", "word", "....", ALL, {{0, 8, ""}}},
      {"word or word", "bbbb........", "word", "bbbb", ALL, {{4, 12, ""}}},
      {"word or word", "iiii........", "word", "....", ALL, {{0, 8, ""}}},
      {"word or word", "........uuuu", "word", "uuuu", ALL, {{0, 8, ""}}},
      // Formatting alone is no change, and a changed word is still found.
      {"a b c", "b....", "a b c", ".....", ALL, {}},
      {"a b c", "b....", "a x c", ".....", ALL, {{2, 3, "x"}}},
      {"m2 or m2", ".^....._", "m2 and m2", ".^......_", ALL, {{3, 5, "and"}}},
      // A word of two formattings keeps the letters it shares at either end
      // in their runs; a word of one formatting changes whole.
      {"This Services", "bbbbbbbb.....", "This Serqwerty", "bbbbbbbb......", ALL, {{8, 13, "qwerty"}}},
      {"Services now", "bbb.........", "Sermons now", "bbb........", ALL, {{3, 7, "mon"}}},
      {"caf\xC3\xA9s", "bbb...", "caf\xC3\xA8s", "bbb...", ALL, {{3, 5, "\xC3\xA8"}}},
      {"The cat sat", "bbbbbbbbbbb", "The cut sat", "bbbbbbbbbbb", ALL, {{4, 7, "cut"}}},
  };
  for (const auto& c : cases) {
    const auto om = masks(c.old_marks), nm = masks(c.new_marks);
    EXPECT_EQ(edit::rewrite::changes(c.old_text, c.new_text, om, nm, c.shown), c.expected)
        << c.old_text << " " << c.old_marks << " -> " << c.new_text << " " << c.new_marks;
  }
  // Marks that do not count, or that are not one per byte, leave the text
  // alone to decide.
  const std::string o = "word or word", n = "word";
  const auto plain = edit::rewrite::changes(o, n);
  EXPECT_EQ(edit::rewrite::changes(o, n, masks("bbbb........"), masks("bbbb"), edit::TextMarks::SUPERSCRIPT), plain);
  EXPECT_EQ(edit::rewrite::changes(o, n, masks("bbbb"), masks("bbbb"), ALL), plain);
  EXPECT_EQ(edit::rewrite::changes(o, n, {}, {}, ALL), plain);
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
