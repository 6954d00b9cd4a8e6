/*
 * Checks the string helpers: repairing invalid UTF-8, splitting and trimming at Unicode spaces,
 * comparing without ASCII case, collapsing white space and mapping letters to mathematical
 * italics. Each is a call on plain values with no shared state.
 */
#include "convert/text.h"

#include <gtest/gtest.h>

namespace convert {
namespace {

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  EXPECT_EQ(utf8_lossy("abc"), "abc");
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one.
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xC3"), "\xEF\xBF\xBD");                    // cut short
  EXPECT_EQ(utf8_lossy("\xE2\x82\xAC"), "\xE2\x82\xAC");            // euro sign
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");    // overlong
  // This would encode the surrogate U+D800, which UTF-8 does not allow, so each of the three bytes
  // is replaced on its own.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xEF\xBF\xBD"), "\xEF\xBF\xBD");            // kept as is
}

TEST(UnicodeWords, FirstWordAndTrim) {
  EXPECT_EQ(first_word("  DATE \\@ x"), "DATE");
  EXPECT_EQ(first_word("\xE3\x80\x80TIME\xC2\xA0x"), "TIME");
  EXPECT_EQ(first_word(""), "");
  EXPECT_EQ(first_word(" \t "), "");
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x83 2023-04-05\n"), "2023-04-05");
  EXPECT_EQ(trim_unicode_space("  "), "");
  EXPECT_TRUE(eq_ignore_ascii_case("CreateDate", "CREATEDATE"));
  EXPECT_FALSE(eq_ignore_ascii_case("DATE", "DATES"));
}

TEST(CollapseSpaces, ByWhatStandsAround) {
  using enum SpaceContext;
  struct Case {
    const char* text;
    SpaceContext before, after;
    const char* shown;
  } cases[] = {
      {"a  b", edge, edge, "a  b"},    {"a \r b", edge, edge, "a b"},   {"  a  ", edge, edge, " a "},
      {"a\n  b", edge, edge, "a\nb"},  {"a  \t  b", edge, edge, "a\t b"}, {"\t  \t", edge, edge, "\t\t"},
      {"  ", line_feed, edge, ""},     {"  a", other, edge, "  a"},     {"a  ", edge, tab, "a"},
      {"  \n", edge, edge, "\n"},      {"\v\f", edge, edge, " "},       {"", edge, edge, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(collapse_spaces(c.text, c.before, c.after), c.shown) << c.text;
}

TEST(MathItalic, LettersOnly) {
  // Italic h breaks the sequence: counting from a would give 0x1D455, which Unicode leaves
  // unassigned in favor of 0x210E.
  const std::pair<char32_t, char32_t> cases[] = {{'x', 0x1D465}, {'h', 0x210E}, {'a', 0x1D44E}, {'A', 0x1D434},
                                                 {'Z', 0x1D44D}, {0x03B1, 0x1D6FC}, {0x03C2, 0x1D70D},
                                                 {0x0391, 0x0391}, {'1', '1'}, {'+', '+'}};
  for (auto [in, out] : cases) EXPECT_EQ(math_italic(in), out) << static_cast<std::uint32_t>(in);
}

}  // namespace
}  // namespace convert
