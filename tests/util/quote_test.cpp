#include "util/quote.h"

#include <gtest/gtest.h>

namespace {

using util::quote::Invalid;
using util::quote::Shown;
using util::quote::Style;

bool curly(char32_t c) { return c == 0x201C; }

// One text through each style: the short escapes, C0 and C1 controls, a
// format character, a combining mark, a byte that is no UTF-8 and a curly
// quote.
TEST(Quote, EachStyleEscapesItsOwnSet) {
  const std::string text = std::string("a\"\\\t\n\r") + '\0' + "\x01\x7F\xC2\x85\xE2\x80\x8B\xCC\x81\xFF\xE2\x80\x9C\xC3\xA9 ";
  struct Case {
    Style style;
    std::string expected;
  };
  const Case cases[] = {
      {Style{},
       "\"a\\\"\\\\\\t\\n\\r\\0\\u{1}\\u{7f}\\u{85}\\u{200b}\\u{301}\\u{fffd}\xE2\x80\x9C\xC3\xA9 \""},
      {Style{Shown::unprintable, Invalid::replaced},
       "\"a\\\"\\\\\\t\\n\\r\\0\\u{1}\\u{7f}\\u{85}\\u{200b}\xCC\x81\xEF\xBF\xBD\xE2\x80\x9C\xC3\xA9 \""},
      {Style{Shown::controls, Invalid::as_is},
       "\"a\\\"\\\\\\t\\n\\r\\0\\u{1}\\u{7f}\\u{85}\xE2\x80\x8B\xCC\x81\xFF\xE2\x80\x9C\xC3\xA9 \""},
      {Style{Shown::controls, Invalid::as_is, false, curly},
       "\"a\\\"\\\\\\t\\n\\u{d}\\u{0}\\u{1}\\u{7f}\\u{85}\xE2\x80\x8B\xCC\x81\xFF\\u{201c}\xC3\xA9 \""},
  };
  for (const Case& c : cases) EXPECT_EQ(util::quote::quoted(text, c.style), c.expected);
  EXPECT_EQ(util::quote::quoted("", Style{}), "\"\"");
  EXPECT_EQ(util::quote::quoted("\xF0\x9F\x98\x80\xEE\x80\x80", Style{}), "\"\xF0\x9F\x98\x80\\u{e000}\"");
}

}  // namespace
