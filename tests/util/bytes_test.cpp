#include "util/bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Both searches answer as a plain find does, wherever the needle and its
// lead byte stand.
TEST(BytesContains, AgreesWithFind) {
  struct Case {
    std::string text, needle;
  };
  const Case cases[] = {
      {"", ""},
      {"", "a"},
      {"ab", "abc"},
      {"paraId", "paraId"},
      {"w:paraId=", "paraId"},
      {"xxparaI", "paraId"},
      {"aIdparaIx paraId", "paraId"},
      {"pppparaIdd", "paraId"},
      {"IIIIII", "paraId"},
      {"abcabd", "abd"},
      {"aaaa", "aa"},
      {std::string("a\0b", 3), std::string("\0b", 2)},
  };
  for (const Case& c : cases) {
    const bool found = c.text.find(c.needle) != std::string::npos;
    SCOPED_TRACE(c.text + " / " + c.needle);
    EXPECT_EQ(util::bytes::contains(c.text, c.needle), found);
    for (std::size_t lead = 0; lead < c.needle.size(); ++lead) {
      EXPECT_EQ(util::bytes::contains_led_by(c.text, c.needle, lead), found) << lead;
    }
  }
}

}  // namespace

namespace {

// same_short answers as memcmp does for every length around its in-line
// cases, with a difference at each position or none.
TEST(BytesSameShort, AgreesWithMemcmp) {
  const std::string base = "abcdefghijklmnop";
  for (std::size_t n = 0; n <= 12; ++n) {
    for (std::size_t diff = 0; diff <= n; ++diff) {
      std::string other = base;
      if (diff < n) other[diff] = 'Z';
      SCOPED_TRACE(std::to_string(n) + " / " + std::to_string(diff));
      EXPECT_EQ(util::bytes::same_short(base.data(), other.data(), n),
                std::memcmp(base.data(), other.data(), n) == 0);
    }
  }
}

}  // namespace
