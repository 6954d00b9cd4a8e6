#include "convert/text.h"

#include <gtest/gtest.h>

namespace convert {
namespace {

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  EXPECT_EQ(utf8_lossy("abc"), "abc");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xC3"), "\xEF\xBF\xBD");                    // cut short
  EXPECT_EQ(utf8_lossy("\xE2\x82\xAC"), "\xE2\x82\xAC");            // euro sign
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");    // overlong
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

}  // namespace
}  // namespace convert
