/*
 * Tests the reduction of Markdown to plain text: inline markup and CriticMarkup are resolved, one
 * leading block marker is removed and backslash escapes are undone. strip_between handles a single
 * delimiter pair, and its mode decides whether the enclosed text is kept, dropped or reduced to
 * its replacement.
 */
#include "markdown/anchor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using markdown::anchor::plain_anchor;
using markdown::anchor::strip_between;
using markdown::anchor::StripMode;

TEST(MarkdownAnchor, PlainAnchor) {
  // An underscore inside a word, with é counting as a letter, does not open emphasis. Only one
  // block marker goes, so "- - two" becomes "- two", and an escaped marker stays as literal text.
  // With several ~> the text after the last one is kept. A backslash before a letter such as q
  // remains.
  struct Case {
    const char* text;
    const char* plain;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"**Important**", "Important"},
      {"*a* and *b*", "a and b"},
      {"*odd", "*odd"},
      {"a * b", "a * b"},
      {"a * *b*", "a * b"},
      {"snake_case_name", "snake_case_name"},
      {"_word_", "word"},
      {"__strong__ and _em_", "strong and em"},
      {"___both___", "both"},
      {"_open only", "_open only"},
      {"foo_bar_", "foo_bar_"},
      {"_foo_bar", "_foo_bar"},
      {"~~gone~~ ==lit== <u>under</u>", "gone lit under"},
      {"{~~old~>new~~}", "new"},
      {"{~~a~>b~>c~~}", "c"},
      {"{~~plain~~}", "plain"},
      {"x{--gone--}y{>>note<<}z", "xyz"},
      {"{++added++} {==marked==}", "added marked"},
      {"{++unclosed", "{++unclosed"},
      {R"(\*not emphasis\*)", "*not emphasis*"},
      {R"(\_x\_)", "_x_"},
      {R"(a\\b)", "a\\b"},
      {R"(a\qb)", "a\\qb"},
      {"end\\", "end\\"},
      {"a\\\nb", "a\nb"},
      {"# Title", "Title"},
      {"###### Six", "Six"},
      {"####### Seven", "####### Seven"},
      {"  > quoted", "quoted"},
      {"- item", "item"},
      {"+ item", "item"},
      {"* item", "item"},
      {"12. item", "item"},
      {"3) item", "item"},
      {"1234567890. ten digits", "1234567890. ten digits"},
      {"#NoSpace", "#NoSpace"},
      {"- - two", "- two"},
      {R"(\# not a heading)", "# not a heading"},
      {"  spaced", "  spaced"},
      {"caf\xC3\xA9_x_", "caf\xC3\xA9_x_"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain_anchor(c.text), c.plain) << c.text;
}

TEST(MarkdownAnchor, StripBetween) {
  EXPECT_EQ(strip_between("a{++b++}c{++d++}", "{++", "++}", StripMode::Keep), "abcd");
  EXPECT_EQ(strip_between("a{--b--}c", "{--", "--}", StripMode::Drop), "ac");
  EXPECT_EQ(strip_between("{~~x~>y~~}", "{~~", "~~}", StripMode::Substitution), "y");
  EXPECT_EQ(strip_between("a{--b", "{--", "--}", StripMode::Drop), "a{--b");
  EXPECT_EQ(strip_between("a--}b", "{--", "--}", StripMode::Drop), "a--}b");
  // There is no nesting: the first opener pairs with the nearest closer, so "a{--b" is dropped and
  // the rest stays, stray closer included.
  EXPECT_EQ(strip_between("{--a{--b--}c--}", "{--", "--}", StripMode::Drop), "c--}");
}

}  // namespace
