/*
 * Pins the stop word table by size, position and letter case, then checks the lookup against words
 * inside and outside it.
 */
#include "comparer/cross_para.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

namespace {

using comparer::cross_para::is_stop_word;
using comparer::cross_para::STOP_WORDS;

TEST(StopWords, TableIsFixedAndLowerCase) {
  // Size plus three fixed positions means that appending an entry, or moving one of these three,
  // fails here.
  ASSERT_EQ(STOP_WORDS.size(), 110u);
  EXPECT_EQ(STOP_WORDS.front(), "a");
  EXPECT_EQ(STOP_WORDS[2], "the");
  EXPECT_EQ(STOP_WORDS.back(), "own");
  for (const std::string_view w : STOP_WORDS)
    EXPECT_TRUE(std::none_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << w;
}

TEST(StopWords, MembershipFoldsAsciiCaseOnly) {
  struct Case { std::string_view word; bool stop; };
  // The bytes C3 A9 are a UTF-8 é, so that word must not match "the"; "theirs" shows that a
  // matching prefix is not enough.
  for (const Case c : {Case{"The", true}, Case{"THE", true}, Case{"the", true}, Case{"i", true},
                       Case{"I", true}, Case{"own", true}, Case{"th\xC3\xA9", false}, Case{"theirs", false},
                       Case{"", false}, Case{"contract", false}})
    EXPECT_EQ(is_stop_word(c.word), c.stop) << c.word;
}

}  // namespace
