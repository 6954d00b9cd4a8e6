/*
 * Checks how text set in a symbol font is turned into ordinary characters. A family name selects
 * one of the known symbol fonts, a character is reduced to a one-byte code, and font and code
 * together give a list of characters to try in order. An empty result at any of these steps means
 * there is nothing to replace.
 */
#include "convert/font/symbol_fonts.h"

#include <gtest/gtest.h>

#include <vector>

namespace convert::font {
namespace {

TEST(SymbolFonts, FamiliesByTheirFirstName) {
  EXPECT_EQ(symbol_font("Wingdings"), SymbolFont::wingdings);
  EXPECT_EQ(symbol_font("WINGDINGS"), SymbolFont::wingdings);
  EXPECT_EQ(symbol_font("Wingdings 2"), SymbolFont::wingdings2);
  EXPECT_EQ(symbol_font("Wingdings-3"), SymbolFont::wingdings3);
  EXPECT_EQ(symbol_font("Webdings"), SymbolFont::webdings);
  EXPECT_EQ(symbol_font("Symbol"), SymbolFont::symbol);
  // In a comma-separated list the first name decides. The name has to match as a whole, so neither
  // "Segoe UI Symbol" nor "Wingdings Pro" counts.
  EXPECT_EQ(symbol_font("Symbol, Arial"), SymbolFont::symbol);
  EXPECT_EQ(symbol_font("Segoe UI Symbol"), SymbolFont::none);
  EXPECT_EQ(symbol_font("Wingdings Pro"), SymbolFont::none);
  EXPECT_EQ(symbol_font(""), SymbolFont::none);
}

TEST(SymbolFonts, CodesOfLowAndPrivateUseCharacters) {
  EXPECT_EQ(symbol_code(0x20), 0x20);
  EXPECT_EQ(symbol_code(0xD8), 0xD8);
  // Private-use characters lose their 0xF000 offset: 0xF0B7 gives 0xB7. By the same sum 0xF01F
  // would give 0x1F and 0xF100 would give 0x100, both outside the range, so they are refused.
  EXPECT_EQ(symbol_code(0xF0B7), 0xB7);
  EXPECT_EQ(symbol_code(0xF020), 0x20);
  EXPECT_FALSE(symbol_code(0x1F));
  EXPECT_FALSE(symbol_code(0x100));
  EXPECT_FALSE(symbol_code(0xF01F));
  EXPECT_FALSE(symbol_code(0xF100));
  EXPECT_FALSE(symbol_code(0x2022));
}

TEST(SymbolFonts, CharactersTruestFirstThenLookAlikes) {
  struct Row {
    SymbolFont font;
    std::uint8_t code;
    std::vector<char32_t> want;
  };
  // Order is part of the result, since the vectors are compared element by element. Related codes
  // share a tail: the check marks of three fonts all end in 0x2713, 0x221A.
  const std::vector<Row> rows = {
      {SymbolFont::wingdings, 0xD8, {0x2B9A, 0x27A2, 0x25BA, 0x003E}},
      {SymbolFont::wingdings, 0x76, {0x2756, 0x25C6, 0x2666, 0x25CF, 0x2022, 0x00B7}},
      {SymbolFont::wingdings, 0xA7, {0x25AA, 0x25A0}},
      {SymbolFont::wingdings, 0xFC, {0x2714, 0x2713, 0x221A}},
      {SymbolFont::wingdings, 0x4A, {0x263A}},
      {SymbolFont::wingdings, 0xF0, {0x21E8, 0x2192}},
      {SymbolFont::wingdings, 0x7F, {}},
      {SymbolFont::symbol, 0x94, {}},
      {SymbolFont::wingdings, 0x20, {0x20}},
      {SymbolFont::symbol, 0xB7, {0x2022, 0x00B7}},
      {SymbolFont::symbol, 0x61, {0x03B1}},
      {SymbolFont::symbol, 0x6D, {0x00B5}},
      {SymbolFont::symbol, 0x30, {0x0030}},
      {SymbolFont::symbol, 0xE1, {0x3008}},
      {SymbolFont::wingdings2, 0x50, {0x1F5F8, 0x2713, 0x221A}},
      {SymbolFont::wingdings3, 0x75, {0x25B6, 0x25BA, 0x003E}},
      {SymbolFont::wingdings3, 0x21, {0x25BA, 0x003E}},
      {SymbolFont::webdings, 0x61, {0x2714, 0x2713, 0x221A}},
  };
  for (const Row& r : rows)
    EXPECT_EQ(symbol_characters(r.font, r.code), r.want) << int(r.font) << " " << int(r.code);
  EXPECT_TRUE(symbol_characters(SymbolFont::none, 0x41).empty());
  // Every Wingdings code but 0x7F gives a character to draw.
  for (int code = 0x20; code <= 0xFF; ++code)
    EXPECT_EQ(symbol_characters(SymbolFont::wingdings, static_cast<std::uint8_t>(code)).empty(), code == 0x7F);
}

}  // namespace
}  // namespace convert::font
