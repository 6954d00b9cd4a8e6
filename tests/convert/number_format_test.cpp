/*
 * Checks how list and page counters become label text. A table of format name, value and expected
 * UTF-8 text runs through parse_num_fmt and then format_num, so a row fails if either the name
 * lookup or the formatter is wrong. Further tests walk the enum by index to bound the length of
 * large labels, check the name table's order and exact matching, and try the helper that turns a
 * number word into its ordinal. The last test scans raw XML text, complete or cut off, for formats
 * whose output contains characters of a given script.
 */
#include "convert/number_format.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace convert {
namespace {

// 2^32 - 1, the top of the counter type. In the table it shows which formats wrap, which fall back
// to plain digits and which simply write the number.
constexpr std::uint32_t MAX = 4294967295u;

// The string views point at literals, which live as long as the program, so the whole table can be
// constexpr.
struct Case {
  std::string_view fmt;  // w:numFmt text
  std::uint32_t n;
  // Compared byte for byte with the formatter's UTF-8 output, so a lookalike character from
  // another block fails the row.
  std::string_view want;
};

// One row per (format, value): every kind with 0, 1, its range edges and a
// large value.
constexpr Case CASES[] = {
    {"decimal", 0, "0"},
    {"decimal", 1, "1"},
    {"decimal", MAX, "4294967295"},
    {"none", 3, "3"},
    {"bogus", 12, "12"},
    {"", 5, "5"},
    {"decimalZero", 0, "00"},
    {"decimalZero", 7, "07"},
    {"decimalZero", 10, "10"},
    {"decimalZero", 100, "100"},
    {"cardinalText", 0, "Zero"},
    {"cardinalText", 1, "One"},
    {"cardinalText", 15, "Fifteen"},
    {"cardinalText", 20, "Twenty"},
    {"cardinalText", 21, "Twenty-One"},
    {"cardinalText", 40, "Forty"},
    {"cardinalText", 99, "Ninety-Nine"},
    {"cardinalText", 100, "100"},
    {"ordinal", 0, "0th"},
    {"ordinal", 1, "1st"},
    {"ordinal", 2, "2nd"},
    {"ordinal", 3, "3rd"},
    {"ordinal", 11, "11th"},
    {"ordinal", 12, "12th"},
    {"ordinal", 13, "13th"},
    {"ordinal", 21, "21st"},
    {"ordinal", 22, "22nd"},
    {"ordinal", 101, "101st"},
    {"ordinal", 111, "111th"},
    {"ordinal", 112, "112th"},
    {"ordinal", MAX, "4294967295th"},
    {"ordinalText", 0, "Zeroth"},
    {"ordinalText", 1, "First"},
    {"ordinalText", 12, "Twelfth"},
    {"ordinalText", 20, "Twentieth"},
    {"ordinalText", 21, "Twenty-First"},
    {"ordinalText", 23, "Twenty-Third"},
    {"ordinalText", 44, "Forty-Fourth"},
    {"ordinalText", 40, "Fortieth"},
    {"ordinalText", 58, "Fifty-Eighth"},
    {"ordinalText", 99, "Ninety-Ninth"},
    {"ordinalText", 100, "100th"},
    {"ordinalText", 101, "101th"},
    {"ordinalText", 102, "102th"},
    {"hex", 0, "0"},
    {"hex", 10, "A"},
    {"hex", 255, "FF"},
    {"hex", 4096, "1000"},
    {"hex", MAX, "FFFFFFFF"},
    {"chicago", 0, "*"},
    {"chicago", 1, "*"},
    {"chicago", 2, "†"},
    {"chicago", 3, "‡"},
    {"chicago", 4, "§"},
    {"chicago", 5, "**"},
    {"chicago", 9, "***"},
    {"chicago", 12, "§§§"},
    {"chicago", 120, "§§§§§§§§§§§§§§§§§§§§§§§§§§§§§§"},
    {"chicago", 121, "121"},
    {"chicago", MAX, "4294967295"},
    {"ideographDigital", 0, "〇"},
    {"ideographDigital", 1, "一"},
    {"ideographDigital", 2024, "二〇二四"},
    {"ideographTraditional", 0, "甲"},
    {"ideographTraditional", 1, "甲"},
    {"ideographTraditional", 10, "癸"},
    {"ideographTraditional", 11, "甲"},
    {"ideographZodiac", 1, "子"},
    {"ideographZodiac", 12, "亥"},
    {"ideographZodiac", 13, "子"},
    {"ideographZodiacTraditional", 0, "甲子"},
    {"ideographZodiacTraditional", 1, "甲子"},
    {"ideographZodiacTraditional", 2, "乙丑"},
    {"ideographZodiacTraditional", 11, "甲戌"},
    {"ideographZodiacTraditional", 60, "癸亥"},
    {"ideographZodiacTraditional", 61, "甲子"},
    {"ideographLegalTraditional", 0, "零"},
    {"ideographLegalTraditional", 1, "壹"},
    {"ideographLegalTraditional", 10, "拾"},
    {"ideographLegalTraditional", 11, "拾壹"},
    {"ideographLegalTraditional", 20, "貳拾"},
    {"ideographLegalTraditional", 101, "壹佰零壹"},
    {"ideographLegalTraditional", 110, "壹佰壹拾"},
    {"ideographLegalTraditional", 1001, "壹仟零壹"},
    {"ideographLegalTraditional", 10001, "壹萬零壹"},
    {"ideographEnclosedCircle", 0, "0"},
    {"ideographEnclosedCircle", 1, "㈠"},
    {"ideographEnclosedCircle", 10, "㈩"},
    {"ideographEnclosedCircle", 11, "11"},
    {"chineseCounting", 0, "○"},
    {"chineseCounting", 1, "一"},
    {"chineseCounting", 10, "十"},
    {"chineseCounting", 15, "十五"},
    {"chineseCounting", 20, "二十"},
    {"chineseCounting", 99, "九十九"},
    {"chineseCounting", 100, "一○○"},
    {"chineseCounting", 2024, "二○二四"},
    {"taiwaneseCounting", 15, "十五"},
    {"chineseCountingThousand", 0, "〇"},
    {"chineseCountingThousand", 10, "十"},
    {"chineseCountingThousand", 11, "十一"},
    {"chineseCountingThousand", 101, "一百〇一"},
    {"chineseCountingThousand", 110, "一百一十"},
    {"chineseCountingThousand", 1010, "一千〇一十"},
    {"chineseCountingThousand", 10001, "一万〇一"},
    {"chineseCountingThousand", 10010, "一万〇一十"},
    {"chineseCountingThousand", 11000, "一万一千"},
    {"chineseCountingThousand", 100000, "十万"},
    {"taiwaneseCountingThousand", 0, "零"},
    {"taiwaneseCountingThousand", 101, "一百零一"},
    {"taiwaneseCountingThousand", 10001, "一萬零一"},
    {"japaneseCounting", 0, "零"},
    {"japaneseCounting", 1, "一"},
    {"japaneseCounting", 10, "十"},
    {"japaneseCounting", 11, "十一"},
    {"japaneseCounting", 20, "二十"},
    {"japaneseCounting", 101, "百一"},
    {"japaneseCounting", 110, "百十"},
    {"japaneseCounting", 1001, "千一"},
    {"japaneseCounting", 10000, "一万"},
    {"japaneseCounting", 12345, "一万二千三百四十五"},
    {"japaneseCounting", 100000000, "一万万"},
    {"aiueo", 0, "ｱ"},
    {"aiueo", 1, "ｱ"},
    {"aiueo", 46, "ﾝ"},
    {"aiueo", 47, "ｱ"},
    {"iroha", 1, "ｲ"},
    {"iroha", 25, "ｲ"},
    {"iroha", 47, "ｽ"},
    {"iroha", 48, "ｲ"},
    {"decimalFullWidth", 0, "０"},
    {"decimalFullWidth", 1, "１"},
    {"decimalFullWidth", 209, "２０９"},
    {"ganada", 1, "가"},
    {"ganada", 14, "하"},
    {"ganada", 15, "가"},
    {"chosung", 1, "ㄱ"},
    {"chosung", 14, "ㅎ"},
    {"chosung", 15, "ㄱ"},
    {"decimalEnclosedCircle", 0, "0"},
    {"decimalEnclosedCircle", 1, "①"},
    {"decimalEnclosedCircle", 20, "⑳"},
    {"decimalEnclosedCircle", 21, "21"},
    {"decimalEnclosedParen", 1, "⑴"},
    {"decimalEnclosedParen", 20, "⒇"},
    {"decimalEnclosedParen", 21, "21"},
    {"decimalEnclosedFullstop", 1, "⒈"},
    {"decimalEnclosedFullstop", 20, "⒛"},
    {"decimalEnclosedFullstop", 0, "0"},
    {"hebrew1", 0, "0"},
    {"hebrew1", 1, "א"},
    {"hebrew1", 10, "י"},
    {"hebrew1", 15, "טו"},
    {"hebrew1", 16, "טז"},
    {"hebrew1", 17, "יז"},
    {"hebrew1", 100, "ק"},
    {"hebrew1", 115, "קטו"},
    {"hebrew1", 999, "תתקצט"},
    {"hebrew1", 1000, "1000"},
    {"hebrew2", 0, "א"},
    {"hebrew2", 22, "ת"},
    {"hebrew2", 23, "א"},
    {"arabicAlpha", 1, "أ"},
    {"arabicAlpha", 3, "ت"},
    {"arabicAlpha", 28, "ي"},
    {"arabicAlpha", 29, "أ"},
    {"arabicAbjad", 3, "ج"},
    {"arabicAbjad", 28, "غ"},
    {"russianLower", 1, "а"},
    {"russianLower", 7, "ё"},
    {"russianLower", 33, "я"},
    {"russianLower", 34, "а"},
    {"russianUpper", 7, "Ё"},
    {"russianUpper", 33, "Я"},
    {"thaiNumbers", 0, "๐"},
    {"thaiNumbers", 19, "๑๙"},
    {"thaiLetters", 1, "ก"},
    {"thaiLetters", 42, "ฮ"},
    {"thaiLetters", 43, "ก"},
    {"thaiCounting", 0, "ศูนย์"},
    {"thaiCounting", 1, "หนึ่ง"},
    {"thaiCounting", 10, "สิบ"},
    {"thaiCounting", 11, "สิบเอ็ด"},
    {"thaiCounting", 12, "สิบสอง"},
    {"thaiCounting", 20, "ยี่สิบ"},
    {"thaiCounting", 21, "ยี่สิบเอ็ด"},
    {"thaiCounting", 25, "ยี่สิบห้า"},
    {"thaiCounting", 31, "สามสิบเอ็ด"},
    {"thaiCounting", 99, "เก้าสิบเก้า"},
    {"thaiCounting", 100, "100"},
    {"hindiNumbers", 0, "०"},
    {"hindiNumbers", 42, "४२"},
    {"hindiVowels", 1, "क"},
    {"hindiVowels", 33, "ह"},
    {"hindiVowels", 34, "क"},
    {"hindiConsonants", 1, "अ"},
    {"hindiConsonants", 11, "औ"},
    {"hindiConsonants", 12, "अ"},
    {"hindiCounting", 0, "शून्य"},
    {"hindiCounting", 1, "एक"},
    {"hindiCounting", 20, "बीस"},
    {"hindiCounting", 21, "21"},
    {"koreanCounting", 0, "영"},
    {"koreanCounting", 1, "일"},
    {"koreanCounting", 10, "십"},
    {"koreanCounting", 11, "십일"},
    {"koreanCounting", 110, "백십"},
    {"koreanCounting", 1000, "천"},
    {"koreanCounting", 2345, "이천삼백사십오"},
    {"koreanCounting", 9999, "구천구백구십구"},
    {"koreanCounting", 10000, "10000"},
    {"koreanDigital", 0, "영"},
    {"koreanDigital", 105, "일영오"},
    {"koreanDigital2", 0, "零"},
    {"koreanDigital2", 105, "一零五"},
    {"koreanLegal", 0, "영"},
    {"koreanLegal", 1, "하나"},
    {"koreanLegal", 10, "열"},
    {"koreanLegal", 11, "열하나"},
    {"koreanLegal", 20, "스물"},
    {"koreanLegal", 99, "아흔아홉"},
    {"koreanLegal", 100, "100"},
    {"lowerLetter", 0, "a"},
    {"lowerLetter", 1, "a"},
    {"lowerLetter", 26, "z"},
    {"lowerLetter", 27, "aa"},
    {"lowerLetter", 53, "aaa"},
    {"lowerLetter", 780, "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
    {"lowerLetter", 781, "a"},
    {"lowerLetter", MAX, "uuuuuuuuuu"},
    {"upperLetter", 1, "A"},
    {"upperLetter", 28, "BB"},
    {"lowerRoman", 0, "0"},
    {"lowerRoman", 1, "i"},
    {"lowerRoman", 4, "iv"},
    {"lowerRoman", 9, "ix"},
    {"lowerRoman", 14, "xiv"},
    {"lowerRoman", 1994, "mcmxciv"},
    {"upperRoman", 0, "0"},
    {"upperRoman", 4, "IV"},
    {"upperRoman", 1994, "MCMXCIV"},
    {"upperRoman", 4000, "MMMM"},
    {"upperRoman", 32767, "MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMDCCLXVII"},
    {"upperRoman", 32768, "I"},
    {"bullet", 0, "•"},
    {"bullet", 1, "•"},
    {"bullet", MAX, "•"},
};

// Besides plain values the rows fix the wrap and fallback points. lowerLetter repeats one letter
// and starts over after 780 = 26 * 30: for MAX, (4294967295 - 1) mod 780 is 254, and 254 = 9 * 26
// + 20, hence letter 20 counted from zero, "u", ten times. chicago cycles four signs: 120 gives
// the fourth sign 30 times, and 121 falls back to digits.
TEST(NumberFormatTable, EveryFormatAndEdge) {
  for (const Case& c : CASES) {
    // The format goes in as text, not as an enum value, so a name missing from the lookup shows up
    // here as plain decimal output.
    EXPECT_EQ(format_num(parse_num_fmt(c.fmt), c.n), c.want)
        << c.fmt << " " << c.n;
  }
}

// Every kind writes every counter value, including the largest, with a short
// text: no kind repeats a character without bound.
TEST(NumberFormatTable, LargeValuesStayShort) {
  // Going by index instead of by name covers a newly added kind without a new table row. It relies
  // on the enum values running from 0 without gaps.
  for (std::size_t k = 0; k < NUM_FMT_KINDS; ++k) {
    // 2147483648 is 2^31, which would turn negative if a formatter held the counter in a signed
    // 32-bit integer; 0 tests formats that have no sign for zero.
    for (std::uint32_t n : {0u, 1u, 99999u, 2147483648u, MAX}) {
      std::string s = format_num(static_cast<NumFmt>(k), n);
      // An empty label would make a numbered paragraph look unnumbered, so even a value outside a
      // format's range must give some text.
      EXPECT_FALSE(s.empty()) << k << " " << n;
      // size() counts bytes, not characters: the 30 section signs of chicago 120 already take 60
      // bytes, so the limit leaves room for scripts with three bytes per character.
      EXPECT_LE(s.size(), 200u) << k << " " << n;
    }
  }
}

// The table must ascend strictly in byte order. Strict comparison of neighbours also rules out
// duplicate names, which a plain sortedness check would let through.
TEST(NumberFormatNames, TableIsSortedAndComplete) {
  auto names = num_fmt_names();
  // Fatal on mismatch, because front() and back() below need a table that is not empty. Adding a
  // format name means raising this count.
  ASSERT_EQ(names.size(), 48u);
  EXPECT_EQ(names.front().name, "aiueo");
  EXPECT_EQ(names.back().name, "upperRoman");
  for (std::size_t i = 1; i < names.size(); ++i)
    EXPECT_LT(names[i - 1].name, names[i].name);
  // Every kind but decimal is selected by some name; decimal by "decimal".
  bool seen[NUM_FMT_KINDS] = {};
  for (const auto& e : names) {
    // The enum value serves as the array index, so each kind in the table has to be below
    // NUM_FMT_KINDS. Two names may mark the same slot.
    seen[static_cast<std::size_t>(e.kind)] = true;
    // Looks each name up again through the public function, so the search has to find both ends of
    // the table as well as its middle.
    EXPECT_EQ(parse_num_fmt(e.name), e.kind) << e.name;
  }
  // Catches a kind that was added to the enum but never given a name, which no document could then
  // select.
  for (std::size_t k = 0; k < NUM_FMT_KINDS; ++k) EXPECT_TRUE(seen[k]) << k;
}

// Lookup neither folds case nor trims: "upperroman" and "upperRoman " with its trailing blank both
// fall back to decimal, just as the empty and unknown names do.
TEST(NumberFormatNames, MatchingIsExact) {
  for (std::string_view t : {"decimal", "none", "", "Decimal", "upperroman",
                             "upperRoman ", "lowerLetterX"}) {
    EXPECT_EQ(parse_num_fmt(t), NumFmt::decimal) << t;
  }
  // Two names can share one kind: taiwaneseCounting yields the chinese_counting value, which is
  // why there are more names than distinct kinds.
  EXPECT_EQ(parse_num_fmt("taiwaneseCounting"), NumFmt::chinese_counting);
  EXPECT_EQ(parse_num_fmt("upperRoman"), NumFmt::upper_roman);
  // Pins the numeric value of this enumerator, so inserting or removing a kind ahead of it fails
  // here.
  EXPECT_EQ(static_cast<int>(NumFmt::bullet), 46);
}

// Covers the irregular forms: One, Two and Three change entirely, Five becomes Fifth, Eight gains
// just an h and Nine loses its e. Four and Seven show the plain "th" ending.
TEST(NumberFormatPieces, OrdinalTextOnes) {
  EXPECT_EQ(ordinal_text_ones("One"), "First");
  EXPECT_EQ(ordinal_text_ones("Two"), "Second");
  EXPECT_EQ(ordinal_text_ones("Three"), "Third");
  EXPECT_EQ(ordinal_text_ones("Four"), "Fourth");
  EXPECT_EQ(ordinal_text_ones("Five"), "Fifth");
  EXPECT_EQ(ordinal_text_ones("Eight"), "Eighth");
  EXPECT_EQ(ordinal_text_ones("Nine"), "Ninth");
  EXPECT_EQ(ordinal_text_ones("Seven"), "Seventh");
}

// Covers the CJK Unified Ideographs block. Kana, Hangul and the circle-shaped zeros lie outside
// it, so a format counts as CJK here through its ideographs.
bool is_cjk(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
// The Thai block, which holds both the digits used by thaiNumbers and the consonants used by
// thaiLetters.
bool is_thai(char32_t c) { return c >= 0x0E00 && c <= 0x0E7F; }

// The scan works on raw text rather than a parsed tree, so single quotes, a missing closing quote
// and a tag cut off at the end of input still have to yield the format name. A tag whose name
// merely begins with w:numFmt counts too, while w:lvlText does not, even when its value spells a
// format name.
TEST(NumberFormatsWrite, ScansNumFmtAndPageNumberTags) {
  struct Row {
    std::string_view xml;
    // A plain function pointer, so a predicate used in a row cannot capture state.
    bool (*test)(char32_t);
    bool want;
  };
  const Row rows[] = {
      {R"(<w:numFmt w:val="chineseCounting"/>)", is_cjk, true},
      {R"(<w:numFmt w:val="decimal"/><w:pgNumType w:fmt="lowerRoman"/>)",
       is_cjk, false},
      {R"(<w:pgNumType w:fmt='thaiNumbers'/>)", is_thai, true},
      {R"(<w:pgNumType w:start="1" w:fmt="thaiLetters)", is_thai, true},
      {R"(<w:numFmt w:val="japaneseCounting")", is_cjk, true},
      {R"(<w:lvlText w:val="chineseCounting"/>)", is_cjk, false},
      {R"(<w:numFmtId w:val="ideographDigital"/>)", is_cjk, true},
      {"", is_cjk, false},
  };
  for (const Row& r : rows) {
    // The predicate is applied to what the named format writes, not to the XML: "chineseCounting"
    // is ASCII itself but produces ideographs.
    EXPECT_EQ(number_formats_write(r.xml, r.test), r.want) << r.xml;
  }
}

}  // namespace
}  // namespace convert
