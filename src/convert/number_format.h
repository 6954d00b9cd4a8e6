// Word number formats: the kinds that w:numFmt (lists, notes) and
// w:pgNumType w:fmt (page numbers) select, and how a counter value is written
// in each. Every function is pure over constant tables and never fails.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace convert {

// The 47 number-format kinds, one byte. Decimal (0) is also the kind of every
// name the table does not know, "none" included.
enum class NumFmt : std::uint8_t {
  decimal = 0,
  decimal_zero,
  cardinal_text,
  ordinal,
  ordinal_text,
  hex,
  chicago,
  ideograph_digital,
  ideograph_traditional,
  ideograph_zodiac,
  ideograph_zodiac_traditional,
  ideograph_legal_traditional,
  ideograph_enclosed_circle,
  chinese_counting,
  chinese_counting_thousand,
  taiwanese_counting_thousand,
  japanese_counting,
  aiueo,
  iroha,
  decimal_full_width,
  ganada,
  chosung,
  decimal_enclosed_circle,
  decimal_enclosed_paren,
  decimal_enclosed_fullstop,
  hebrew1,
  hebrew2,
  arabic_alpha,
  arabic_abjad,
  russian_lower,
  russian_upper,
  thai_numbers,
  thai_letters,
  thai_counting,
  hindi_numbers,
  hindi_vowels,
  hindi_consonants,
  hindi_counting,
  korean_counting,
  korean_digital,
  korean_digital2,
  korean_legal,
  lower_letter,
  upper_letter,
  lower_roman,
  upper_roman,
  bullet,
};

// Number of kinds in NumFmt.
inline constexpr std::size_t NUM_FMT_KINDS = 47;

// One entry of the name table: a w:numFmt text and the kind it selects.
struct NumFmtName {
  std::string_view name;
  NumFmt kind;
};

// The 48 format names ("decimal" included; two select chineseCounting),
// sorted by name (bytes).
std::span<const NumFmtName> num_fmt_names();

// Maps a w:numFmt / w:fmt text to its kind; exact, case-sensitive; every
// unknown text (also "decimal", "none" and the empty text) gives decimal.
NumFmt parse_num_fmt(std::string_view text);

// Writes the counter value n in the format. Values outside a kind's range
// are written as decimal digits; cyclic kinds wrap; 0 renders like 1 in the
// cyclic kinds. The output length is bounded for every n.
std::string format_num(NumFmt fmt, std::uint32_t n);

// Roman numerals (wrapping after 32767, no bar notation); 0 gives "0".
std::string roman_label(std::uint32_t n, bool upper);

// English cardinal words below 100 ("Twenty-One"), decimal digits above.
std::string cardinal_label(std::uint32_t n);

// The ordinal form of an English ones word ("One" -> "First"); any other
// word gets "th".
std::string ordinal_text_ones(std::string_view word);

// CJK counting with the plain (零一二... 十百千万) or financial
// (零壹貳... 拾佰仟萬) characters.
std::string cjk_counting(std::uint32_t n, bool financial);

// Chinese counting by thousands with the given zero and myriad characters
// (〇/万 for chineseCountingThousand, 零/萬 for taiwaneseCountingThousand).
std::string chinese_counting_thousand(std::uint32_t n, std::string_view zero,
                                      std::string_view myriad);

// The part of chinese_counting_thousand below 10000. `leading` allows the
// bare 十 for a leading 1 in the tens place.
std::string chinese_counting_below_myriad(std::uint32_t n,
                                          std::string_view zero, bool leading);

// 1 to 20 give chars[n - 1] (each one UTF-8 character); others decimal.
std::string enclosed_decimal_label(std::uint32_t n,
                                   std::span<const std::string_view, 20> chars);

// Whether some number format named in a numFmt or pgNumType tag of the XML
// text writes (for 1, 10 or 100) a character that `test` selects. Every
// quoted value of such a tag is tried as a format name.
bool number_formats_write(std::string_view xml,
                          const std::function<bool(char32_t)>& test);

}  // namespace convert
