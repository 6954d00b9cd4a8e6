/*
 * Tests a Markdown diff whose output marks changes in CriticMarkup, along with smaller functions
 * for line markers, escaping, similarity, indivisible spans and moving text between segments. The
 * diff tests compare whole outputs or their first line, while the others pin down single rules.
 */
#include "markdown/diff/diff.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace markdown::diff;

TEST(DiffMarkdown, Cases) {
  // Rows hold old text, new text and expected output. Delimiters already in the text are escaped
  // and CRLF becomes LF even when nothing changed. A price or a bold run changes as a whole,
  // neighbouring changed words join into one substitution, and a changed list number is simply
  // taken from the new text. An added table row is marked inside its cells, so the line still
  // starts with a pipe.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"", "", ""},
      {"a {++b++}\r\nc\r\n", "a {++b++}\r\nc\r\n", "a \\{++b++\\}\nc\n"},
      {"a\n", "a", "a"},
      {"The price is $1,200.", "The price is $1,250.", "The price is {~~$1,200~>$1,250~~}."},
      {"- apples", "- pears", "- {~~apples~>pears~~}"},
      {"1. first", "2. first", "2. first"},
      {"a b c d", "a x y d", "a {~~b c~>x y~~} d"},
      {"Intro\n", "Intro\nnew line\n", "Intro{++\nnew line++}\n"},
      {"x\n", "x\n\n| a | --- |\n", "x\n\n| {++a++} | --- |\n"},
      {"Keep **bold words** here", "Keep **bold** words here", "Keep {~~**bold words**~>**bold** words~~} here"},
      {"Some *very nice* words", "Some *quite nice* words", "Some *{~~very~>quite~~} nice* words"},
      {"# Title\n\nBody text\n", "# Title\n\nBody text changed\n", "# Title\n\nBody text{++ changed++}\n"},
  };
  for (const auto& [a, b, expected] : cases) EXPECT_EQ(diff_markdown(a, b), expected) << a << " -> " << b;
}

TEST(DiffMarkdown, DeletedItemClosesOnTheNextLine) {
  // The lazy continuation line after the deleted item opens with the close.
  const std::string out = diff_markdown("- one\n- gone\nlazy\n", "- one\nlazy\n");
  EXPECT_EQ(out, "- one\n- {--gone\n--}lazy\n");
}

TEST(DiffMarkdown, LargeChangesPairByPosition) {
  std::string a, b;
  for (int i = 0; i < 30; ++i) a += "- item " + std::to_string(i) + " old words here\n";
  for (int i = 0; i < 30; ++i) b += "- entry " + std::to_string(i) + " fresh text there\n";
  const std::string out = diff_markdown(a, b);
  EXPECT_TRUE(out.starts_with("- {~~item 0 old words here~>entry 0 fresh text there~~}\n")) << out.substr(0, 200);
}

TEST(MarkerLen, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"  > - [x] done", "  > - [x] "}, {"### Title", "### "}, {"---", ""}, {"####### x", ""},
      {"#", "#"}, {"12. x", "12. "}, {"1234567890. x", ""}, {"[^n]: note", "[^n]: "},
      {"[^]: e", "[^]: "}, {"[^a b]: x", ""}, {"   ", "   "}, {">>x", ">>"}, {"- [ ]x", "- "},
      {"-x", ""}, {"*\tx", "*\t"},
  };
  // marker_len gives a length, so the prefix it covers is compared. Stacked markers count
  // together, while a checkbox with no space after it does not count: "- [ ]x" yields "- ".
  for (const auto& [line, marker] : cases) EXPECT_EQ(std::string(line.substr(0, marker_len(line))), marker) << line;
  EXPECT_EQ(shape("12. "), "0. ");
  // The number's value is ignored, but the bullet character, the sign after the number and the
  // checkbox state still tell markers apart.
  EXPECT_TRUE(same_marker("12. a", "3. b"));
  EXPECT_FALSE(same_marker("- a", "* a"));
  EXPECT_FALSE(same_marker("1. a", "1) a"));
  EXPECT_FALSE(same_marker("- [ ] a", "- [x] a"));
}

TEST(Escape, DelimitersAndChange) {
  EXPECT_EQ(escape("plain"), "plain");
  EXPECT_EQ(escape("{++a++} {--b--} {~~c~>d~~} {==e==} {>>f<<}"),
            "\\{++a++\\} \\{--b--\\} \\{~~c~\\>d~~\\} \\{==e==\\} \\{>>f<<\\}");
  EXPECT_EQ(change("a", "b"), "{~~a~>b~~}");
  EXPECT_EQ(change("a", ""), "{--a--}");
  EXPECT_EQ(change("", "b"), "{++b++}");
  EXPECT_EQ(change("", ""), "");
  // Punctuation does not count as words, so two texts without words are taken as equal.
  EXPECT_DOUBLE_EQ(similarity("", "!!"), 1.0);
  EXPECT_DOUBLE_EQ(similarity("a b", "a c"), 0.5);
}

TEST(Atoms, NumbersAndMarkup) {
  const auto nums = atoms("at 12:30 and $1,250.00 or 50%");
  ASSERT_EQ(nums.size(), 3u);
  // Spans are offsets with the end excluded: 12:30 starts at 3 and ends before 8. Ordinary words
  // yield no atom.
  EXPECT_EQ(nums[0].span, (std::pair<std::size_t, std::size_t>{3, 8}));
  EXPECT_EQ(nums[1].span, (std::pair<std::size_t, std::size_t>{13, 22}));
  EXPECT_EQ(nums[2].span, (std::pair<std::size_t, std::size_t>{26, 29}));
  const auto marks = atoms("a **b** [l](u) `c`");
  ASSERT_EQ(marks.size(), 3u);
  // The first member lists the delimiter ranges, here the two ** marks, and the second covers the
  // whole span.
  EXPECT_EQ(marks[0], (Atom{{{2, 4}, {5, 7}}, {2, 7}}));
  EXPECT_EQ(marks[1].span, (std::pair<std::size_t, std::size_t>{8, 14}));
  EXPECT_EQ(marks[2], (Atom{{{15, 16}, {17, 18}}, {15, 18}}));
}

TEST(Take, MovesTextIntoTheNeighbouringChange) {
  std::vector<WordSegment> s = {{"ab", true, "ab"}, {"x", false, "y"}, {"cd", true, "cd"}};
  // With true the text comes off the end of segment 0 and goes in front of both sides of the
  // change, giving "bx" and "by". The result is false because "a" is left.
  EXPECT_FALSE(take(s, 0, 1, true));
  EXPECT_EQ(s[0].old_text, "a");
  EXPECT_EQ(s[1].old_text, "bx");
  EXPECT_EQ(s[1].new_text, "by");
  // Asks for 5 characters of a segment that has 2, so it is used up, removed from the list and
  // reported with true.
  EXPECT_TRUE(take(s, 2, 5, false));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].old_text, "bxcd");
}

}  // namespace
