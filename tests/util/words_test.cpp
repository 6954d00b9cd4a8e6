/*
 * Pins how text is cut into tokens of words, white space and other characters, with combining
 * marks and emoji sequences kept whole.
 */
#include "util/words.h"

#include <gtest/gtest.h>

namespace {

// Also checks for each input that the tokens joined again give the text back, so no byte is lost,
// even from invalid UTF-8.
std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string joined;
  for (std::string_view t : util::words::word_tokens(text)) {
    out.emplace_back(t);
    joined += t;
  }
  EXPECT_EQ(joined, text);
  return out;
}

using V = std::vector<std::string>;

TEST(WordTokens, Cases) {
  EXPECT_EQ(tokens(""), V{});
  EXPECT_EQ(tokens("Hello,  world!!"), (V{"Hello", ",", "  ", "world", "!!"}));
  EXPECT_EQ(tokens("\t \n"), (V{"\t \n"}));
  // A repeated symbol stays one token, while two different symbols are cut apart, as the next case
  // shows.
  EXPECT_EQ(tokens("a--b"), (V{"a", "--", "b"}));
  EXPECT_EQ(tokens("-="), (V{"-", "="}));
  EXPECT_EQ(tokens("cafe\xCC\x81s ok"), (V{"cafe\xCC\x81s", " ", "ok"}));
  EXPECT_EQ(tokens("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), (V{"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"}));
  EXPECT_EQ(tokens("\xE2\x9D\xA4\xE2\x9D\xA4"), (V{"\xE2\x9D\xA4\xE2\x9D\xA4"}));
  // With a variation selector after each heart the two are separate tokens, unlike the bare pair
  // above.
  EXPECT_EQ(tokens("\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x9D\xA4\xEF\xB8\x8F"),
            (V{"\xE2\x9D\xA4\xEF\xB8\x8F", "\xE2\x9D\xA4\xEF\xB8\x8F"}));
  EXPECT_EQ(tokens("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7").size(), 1u);
  EXPECT_EQ(tokens("a\xE2\x80\x8D!"), (V{"a\xE2\x80\x8D", "!"}));
  // A mark with no base before it stands alone and does not join the letter that follows.
  EXPECT_EQ(tokens("\xCC\x81x"), (V{"\xCC\x81", "x"}));
  EXPECT_EQ(tokens(" \xCC\x81\xCC\x81x"), (V{" ", "\xCC\x81\xCC\x81", "x"}));
  EXPECT_EQ(tokens("abc123"), (V{"abc123"}));
  // Devanagari letters with vowel signs, and a non-breaking space.
  EXPECT_EQ(tokens("\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80\xC2\xA0x"),
            (V{"\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80", "\xC2\xA0", "x"}));
  // The literal is split before "b" because a hex escape would otherwise take the b as another
  // digit.
  EXPECT_EQ(tokens("a\xFF\xFF" "b"), (V{"a", "\xFF\xFF", "b"}));  // two U+FFFD in a row
}

}  // namespace
