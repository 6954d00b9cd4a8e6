#include "comparer/lcs/lcs_internal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace detail = comparer::lcs::detail;

// The UTF-8 readers the matching engine's pieces share, on well-formed and
// ill-formed text: the decoded scalars, the count by lead bytes and the
// validity test must each keep their own answer.
struct Utf8Case {
  const char* name;
  std::string text;
  std::u32string scalars;  // as for_each_char gives them
  std::size_t code_points;
  bool valid;
};

TEST(ComparerLcsInternal, Utf8Readers) {
  const std::vector<Utf8Case> cases = {
      {"empty", "", U"", 0, true},
      {"ascii", "ab c", U"ab c", 4, true},
      {"two and three bytes", "\xC3\xA9\xE2\x82\xAC", U"\u00E9\u20AC", 2, true},
      {"four bytes", "\xF0\x9F\x98\x80x", U"\U0001F600x", 2, true},
      {"lone continuation", "a\x80" "b", U"a\uFFFDb", 2, false},
      {"truncated at the end", "a\xE2\x82", U"a\uFFFD", 2, false},
      {"overlong", "\xC0\xAF", U"\uFFFD\uFFFD", 1, false},
      {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::u32string got;
    detail::for_each_char(c.text, [&](char32_t x) { got.push_back(x); });
    EXPECT_EQ(got, c.scalars);
    EXPECT_EQ(detail::char_count(c.text), c.scalars.size());
    EXPECT_EQ(detail::code_points(c.text), c.code_points);
    EXPECT_EQ(detail::valid_utf8(c.text), c.valid);
  }
}

TEST(ComparerLcsInternal, DecodeStopsWhenAsked) {
  std::size_t seen = 0;
  EXPECT_FALSE(detail::decode_utf8("abc", [&](UChar32 c) {
    ++seen;
    return c != 'b';
  }));
  EXPECT_EQ(seen, 2u);
  EXPECT_TRUE(detail::decode_utf8("abc", [](UChar32) { return true; }));
}

// The decimal reader behind list levels and cell spans.
TEST(ComparerLcsInternal, ParseU32) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"0", 0u},          {"7", 7u},          {"+12", 12u},       {"007", 7u},
      {"4294967295", 4294967295u},            {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"++1", std::nullopt}, {"-1", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"1a", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(detail::parse_u32(text), want);
  }
}

}  // namespace
