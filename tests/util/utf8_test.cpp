/*
 * Checks the UTF-8 helpers: splitting and trimming at Unicode white space, reading signed 64-bit
 * numbers, and converting to and from UTF-16 in both byte orders.
 */
#include "util/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, SplitTrimAndNumbers) {
  // The last separator is U+2003, an em space of three bytes.
  EXPECT_EQ(util::utf8::split_white(" w14\t w15\xE2\x80\x83x "), (std::vector<std::string_view>{"w14", "w15", "x"}));
  EXPECT_TRUE(util::utf8::split_white("  ").empty());
  EXPECT_EQ(util::utf8::trim_white("\xC2\xA0 a b \n"), "a b");
  EXPECT_EQ(util::utf8::trim_white("  "), "");
  struct Case { const char* text; std::optional<std::int64_t> value; };
  // The lowest value has a magnitude one above INT64_MAX, so the same digits without the minus
  // sign overflow.
  for (const Case c : {Case{"+12", 12}, Case{"-9223372036854775808", INT64_MIN}, Case{"9223372036854775808", std::nullopt},
                       Case{"-", std::nullopt}, Case{"", std::nullopt}, Case{"1 2", std::nullopt}, Case{"007", 7}})
    EXPECT_EQ(util::utf8::parse_i64(c.text), c.value) << c.text;
}

TEST(Utf8, Utf16RoundTrip) {
  const std::string text = "h\xC3\xA9 \xF0\x9F\x98\x80";  // é and an emoji
  for (const bool big : {false, true}) {
    const std::string units = util::utf8::to_utf16(text, big);
    // Three characters of one unit and a surrogate pair make 5 units, or 10 bytes.
    EXPECT_EQ(units.size(), 10u);
    EXPECT_EQ(util::utf8::from_utf16(units, big), text);
  }
  EXPECT_FALSE(util::utf8::from_utf16(std::string("\x00\xD8", 2), false));  // lone high surrogate
  EXPECT_EQ(util::utf8::from_utf16(std::string("a\0b", 3), false), "a");   // odd byte dropped
  std::string out;
  util::utf8::append(out, 0xD800);
  EXPECT_EQ(out, "\xEF\xBF\xBD");
}

}  // namespace
