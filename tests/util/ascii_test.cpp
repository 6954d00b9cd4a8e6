/*
 * Pins the ASCII-only helpers that fold case, compare without case and read an unsigned 32-bit
 * number, through tables of inputs and expected answers. The inputs lean on the edges: bytes next
 * to the letter ranges, bytes above 0x7F, and numbers at the limit.
 */
#include "util/ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(Ascii, LowerAndEquality) {
  EXPECT_EQ(util::ascii::lower("AbZ@[`{09"), "abz@[`{09");
  EXPECT_EQ(util::ascii::lower("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // only A-Z fold
  EXPECT_EQ(util::ascii::lower(""), "");
  struct Case { const char* a; const char* b; bool equal; };
  // "@" and "`" (0x40, 0x60) differ by 0x20 just as "A" and "a" do, and so do "[" and "{", so a
  // comparison that merely ignored that bit would wrongly match them.
  for (const Case c : {Case{"", "", true}, Case{"Word/Document.XML", "word/document.xml", true},
                       Case{"ab", "abc", false}, Case{"@", "`", false}, Case{"[", "{", false},
                       Case{"\xC3\x89", "\xC3\xA9", false}, Case{"\xC3\x89", "\xC3\x89", true}})
    EXPECT_EQ(util::ascii::iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Ascii, ParseU32) {
  struct Case { const char* text; std::optional<std::uint32_t> value; };
  // 4294967295 is 2^32 - 1; one more must give nullopt and not wrap to 0. The last case is a digit
  // outside ASCII.
  for (const Case c : {Case{"0", 0u}, Case{"+12", 12u}, Case{"007", 7u}, Case{"4294967295", 4294967295u},
                       Case{"4294967296", std::nullopt}, Case{"99999999999999999999999", std::nullopt},
                       Case{"", std::nullopt}, Case{"+", std::nullopt}, Case{"-1", std::nullopt},
                       Case{"++1", std::nullopt}, Case{" 1", std::nullopt}, Case{"1 ", std::nullopt},
                       Case{"1a", std::nullopt}, Case{"\xD9\xA1", std::nullopt}})
    EXPECT_EQ(util::ascii::parse_u32(c.text), c.value) << c.text;
  // A bound on the digits counts leading zeros and not the sign.
  EXPECT_EQ(util::ascii::parse_u32("0000000001", 10), 1u);
  EXPECT_EQ(util::ascii::parse_u32("+0000000001", 10), 1u);
  EXPECT_EQ(util::ascii::parse_u32("00000000001", 10), std::nullopt);
  EXPECT_EQ(util::ascii::parse_u32("00000000001"), 1u);
}

}  // namespace
