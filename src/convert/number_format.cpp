/*
 * Turns a number into the label text of a numbering format, such as a Roman numeral, a circled
 * digit or a Korean count. A format name goes through parse_num_fmt, a binary search of a sorted
 * table, and format_num then switches on the resulting kind. Behind the switch stand a few
 * families of helpers: cyclic sequences, digit-by-digit replacement and spelled-out counting. Many
 * helpers cover a limited range and fall back to plain decimal digits outside it.
 * number_formats_write joins both halves: it finds format names in XML and tests the characters
 * their sample labels contain. The tables are constants, so no call depends on an earlier one.
 */
#include "convert/number_format.h"

#include "xmllinq/text.h"

#include <algorithm>
#include <array>

namespace convert {
namespace {

// Number of UTF-8 characters (lead bytes) in a text.
constexpr std::size_t count_chars(std::string_view s) {
  // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 and skipping 0x80 counts one
  // byte per character. Being constexpr, it also serves the length checks on the tables below.
  std::size_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// The i-th UTF-8 character of a text (empty past its end).
std::string_view nth_char(std::string_view s, std::size_t i) {
  std::size_t pos = 0;
  for (;;) {
    // Running out of text before i reaches zero gives an empty view, so a caller that appends the
    // result adds nothing. The view points into s and lives only as long as that text.
    if (pos >= s.size()) return {};
    std::size_t end = pos + 1;
    while (end < s.size() &&
           (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
      ++end;
    if (i == 0) return s.substr(pos, end - pos);
    --i;
    pos = end;
  }
}

using xmllinq::text::append_utf8;

// Decodes the UTF-8 text into code points (invalid bytes become U+FFFD).
template <typename F>
bool any_char(std::string_view s, F&& f) {
  // Hands one code point at a time to f and stops at the first one it accepts. False therefore
  // means that the whole text was read without a match, which includes empty text.
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      // A stray continuation byte or a lead byte from 0xF8 up starts no sequence; zero marks it
      // for the branch below.
      len = 0;
    }
    // A sequence cut off by the end of the text is also replaced, and only its first byte is
    // consumed. Checking the length here keeps the inner loop from reading past the end.
    if (len == 0 || i + len > s.size()) {
      cp = 0xFFFD;
      len = 1;
    } else {
      for (std::size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
          cp = 0xFFFD;
          // Only the bytes before the offending one are consumed, so that byte is read again as a
          // possible start. For E2 41 this yields U+FFFD and then 'A', not a swallowed letter.
          len = k;
          break;
        }
        cp = (cp << 6) | (cc & 0x3F);
      }
    }
    if (f(cp)) return true;
    i += len;
  }
  return false;
}

// Each decimal digit of n written as the code point zero + digit.
std::string digits_from(std::uint32_t n, char32_t zero) {
  // Works for scripts whose ten digits are consecutive code points: 42 with zero at U+FF10 gives
  // U+FF14 and U+FF12.
  std::string dec = std::to_string(n);
  std::string out;
  out.reserve(dec.size() * 3);
  for (char c : dec) append_utf8(out, zero + static_cast<char32_t>(c - '0'));
  return out;
}

// Each decimal digit of n written as the character of that index in table.
std::string digits_table(std::uint32_t n, std::string_view table) {
  // Serves digits that are not consecutive code points. The table must hold ten characters in the
  // order zero to nine, since a missing one would silently drop its digit from the output.
  std::string dec = std::to_string(n);
  std::string out;
  out.reserve(dec.size() * 4);
  for (char c : dec) out += nth_char(table, static_cast<std::size_t>(c - '0'));
  return out;
}

// Index into a cycle of `len` entries: value 0 counts like 1.
std::size_t cyc(std::uint32_t n, std::size_t len) {
  // Labels count from 1 while indices count from 0, hence the subtraction; zero is caught first
  // because the unsigned value would wrap. With len 10, both 1 and 11 give index 0. The length
  // must not be zero.
  std::uint32_t b = n == 0 ? 0 : n - 1;
  return static_cast<std::size_t>(b) % len;
}

// Once past the end the sequence starts over with a single character: with the ten STEMS, 10 gives
// 癸 and 11 gives 甲 again.
std::string cyclic(std::uint32_t n, std::string_view seq) {
  return std::string(nth_char(seq, cyc(n, count_chars(seq))));
}

// N consecutive three-byte UTF-8 characters from `first`.
template <std::size_t N>
constexpr std::array<std::array<char, 3>, N> utf8_run(char32_t first) {
  // The three-byte form holds only for U+0800 to U+FFFF, so the whole run must lie in that range.
  // For example, U+2460 becomes E2 91 A0.
  std::array<std::array<char, 3>, N> r{};
  for (std::size_t i = 0; i < N; ++i) {
    char32_t cp = first + static_cast<char32_t>(i);
    r[i][0] = static_cast<char>(0xE0 | (cp >> 12));
    r[i][1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    r[i][2] = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return r;
}

// The views refer to the array passed in and own nothing. That array must outlive them, which is
// why the byte runs below are named constants of their own and not temporaries.
template <std::size_t N>
constexpr std::array<std::string_view, N> views_of(
    const std::array<std::array<char, 3>, N>& bytes) {
  std::array<std::string_view, N> v{};
  for (std::size_t i = 0; i < N; ++i) v[i] = std::string_view(bytes[i].data(), 3);
  return v;
}

constexpr auto CIRCLED_BYTES = utf8_run<20>(0x2460);
constexpr auto PAREN_BYTES = utf8_run<20>(0x2474);
constexpr auto FULLSTOP_BYTES = utf8_run<20>(0x2488);
constexpr auto CIRCLED = views_of(CIRCLED_BYTES);
constexpr auto PARENTHESISED = views_of(PAREN_BYTES);
constexpr auto FULLSTOPPED = views_of(FULLSTOP_BYTES);

// parse_num_fmt searches this table by bisection, so the names must stay in strict byte order,
// capitals before lower case. A new entry goes in its sorted place, and the array size grows with
// it. Two names may share one kind, as chineseCounting and taiwaneseCounting do.
constexpr std::array<NumFmtName, 48> NAMES = {{
    {"aiueo", NumFmt::aiueo},
    {"arabicAbjad", NumFmt::arabic_abjad},
    {"arabicAlpha", NumFmt::arabic_alpha},
    {"bullet", NumFmt::bullet},
    {"cardinalText", NumFmt::cardinal_text},
    {"chicago", NumFmt::chicago},
    {"chineseCounting", NumFmt::chinese_counting},
    {"chineseCountingThousand", NumFmt::chinese_counting_thousand},
    {"chosung", NumFmt::chosung},
    {"decimal", NumFmt::decimal},
    {"decimalEnclosedCircle", NumFmt::decimal_enclosed_circle},
    {"decimalEnclosedFullstop", NumFmt::decimal_enclosed_fullstop},
    {"decimalEnclosedParen", NumFmt::decimal_enclosed_paren},
    {"decimalFullWidth", NumFmt::decimal_full_width},
    {"decimalZero", NumFmt::decimal_zero},
    {"ganada", NumFmt::ganada},
    {"hebrew1", NumFmt::hebrew1},
    {"hebrew2", NumFmt::hebrew2},
    {"hex", NumFmt::hex},
    {"hindiConsonants", NumFmt::hindi_consonants},
    {"hindiCounting", NumFmt::hindi_counting},
    {"hindiNumbers", NumFmt::hindi_numbers},
    {"hindiVowels", NumFmt::hindi_vowels},
    {"ideographDigital", NumFmt::ideograph_digital},
    {"ideographEnclosedCircle", NumFmt::ideograph_enclosed_circle},
    {"ideographLegalTraditional", NumFmt::ideograph_legal_traditional},
    {"ideographTraditional", NumFmt::ideograph_traditional},
    {"ideographZodiac", NumFmt::ideograph_zodiac},
    {"ideographZodiacTraditional", NumFmt::ideograph_zodiac_traditional},
    {"iroha", NumFmt::iroha},
    {"japaneseCounting", NumFmt::japanese_counting},
    {"koreanCounting", NumFmt::korean_counting},
    {"koreanDigital", NumFmt::korean_digital},
    {"koreanDigital2", NumFmt::korean_digital2},
    {"koreanLegal", NumFmt::korean_legal},
    {"lowerLetter", NumFmt::lower_letter},
    {"lowerRoman", NumFmt::lower_roman},
    {"ordinal", NumFmt::ordinal},
    {"ordinalText", NumFmt::ordinal_text},
    {"russianLower", NumFmt::russian_lower},
    {"russianUpper", NumFmt::russian_upper},
    {"taiwaneseCounting", NumFmt::chinese_counting},
    {"taiwaneseCountingThousand", NumFmt::taiwanese_counting_thousand},
    {"thaiCounting", NumFmt::thai_counting},
    {"thaiLetters", NumFmt::thai_letters},
    {"thaiNumbers", NumFmt::thai_numbers},
    {"upperLetter", NumFmt::upper_letter},
    {"upperRoman", NumFmt::upper_roman},
}};

constexpr bool names_sorted() {
  for (std::size_t i = 1; i < NAMES.size(); ++i)
    if (!(NAMES[i - 1].name < NAMES[i].name)) return false;
  return true;
}
// Stops the build on a misplaced or duplicate name, which would otherwise make lookups miss
// entries and quietly fall back to decimal.
static_assert(names_sorted());

// Sequences of the cyclic kinds.
constexpr std::string_view STEMS = "甲乙丙丁戊己庚辛壬癸";
constexpr std::string_view BRANCHES = "子丑寅卯辰巳午未申酉戌亥";
constexpr std::string_view AIUEO =
    "ｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜｦﾝ";
constexpr std::string_view IROHA =
    "ｲﾛﾊﾆﾎﾍﾄﾁﾘﾇﾙｦﾜｶﾖﾀﾚｿﾂﾈﾅﾗﾑｳｲﾉｵｸﾔﾏｹﾌｺｴﾃｱｻｷﾕﾒﾐｼｴﾋﾓｾｽ";
constexpr std::string_view GANADA = "가나다라마바사아자차카타파하";
constexpr std::string_view CHOSUNG = "ㄱㄴㄷㄹㅁㅂㅅㅇㅈㅊㅋㅌㅍㅎ";
constexpr std::string_view HEBREW2 = "אבגדהוזחטיכלמנסעפצקרשת";
constexpr std::string_view ARABIC_ALPHA = "أبتثجحخدذرزسشصضطظعغفقكلمنهوي";
constexpr std::string_view ARABIC_ABJAD = "أبجدهوزحطيكلمنسعفصقرشتثخذضظغ";
constexpr std::string_view RUSSIAN_LOWER = "абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
constexpr std::string_view RUSSIAN_UPPER = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ";
constexpr std::string_view THAI_LETTERS =
    "กขคฆงจฉชซฌญฎฏฐฑฒณดตถทธนบปผฝพฟภมยรลวศษสหฬอฮ";
constexpr std::string_view HINDI_CONSONANT_SEQ =
    "कखगघङचछजझञटठडढणतथदधनपफबभमयरलवशषसह";
constexpr std::string_view HINDI_VOWEL_SEQ = "अआइईउऊऋएऐओऔ";

// These checks catch a character lost or doubled while editing, which would shift the labels after
// it. The lengths 10 and 12 are also written out in format_num where stems and branches are
// paired.
static_assert(count_chars(STEMS) == 10);
static_assert(count_chars(BRANCHES) == 12);
static_assert(count_chars(AIUEO) == 46);
static_assert(count_chars(IROHA) == 47);
static_assert(count_chars(GANADA) == 14);
static_assert(count_chars(CHOSUNG) == 14);
static_assert(count_chars(HEBREW2) == 22);
static_assert(count_chars(ARABIC_ALPHA) == 28);
static_assert(count_chars(ARABIC_ABJAD) == 28);
static_assert(count_chars(RUSSIAN_LOWER) == 33);
static_assert(count_chars(RUSSIAN_UPPER) == 33);
static_assert(count_chars(THAI_LETTERS) == 42);
static_assert(count_chars(HINDI_CONSONANT_SEQ) == 33);
static_assert(count_chars(HINDI_VOWEL_SEQ) == 11);

// The three digit rows differ only in their zero: 〇, 零 and ○. Index equals digit value, as
// digits_table expects.
constexpr std::string_view IDEO_DIGITS = "〇一二三四五六七八九";
constexpr std::string_view HANJA_DIGITS = "零一二三四五六七八九";
constexpr std::string_view CHINESE_DIGITS = "○一二三四五六七八九";  // U+25CB
static_assert(count_chars(IDEO_DIGITS) == 10);
static_assert(count_chars(HANJA_DIGITS) == 10);
static_assert(count_chars(CHINESE_DIGITS) == 10);

constexpr std::array<std::string_view, 20> CARDINAL_ONES = {
    "Zero",    "One",     "Two",       "Three",    "Four",
    "Five",    "Six",     "Seven",     "Eight",    "Nine",
    "Ten",     "Eleven",  "Twelve",    "Thirteen", "Fourteen",
    "Fifteen", "Sixteen", "Seventeen", "Eighteen", "Nineteen"};
constexpr std::array<std::string_view, 8> CARDINAL_TENS = {
    "Twenty", "Thirty", "Forty", "Fifty",
    "Sixty",  "Seventy", "Eighty", "Ninety"};
constexpr std::array<std::string_view, 20> ORDINAL_WORDS = {
    "First",      "Second",     "Third",        "Fourth",
    "Fifth",      "Sixth",      "Seventh",      "Eighth",
    "Ninth",      "Tenth",      "Eleventh",     "Twelfth",
    "Thirteenth", "Fourteenth", "Fifteenth",    "Sixteenth",
    "Seventeenth", "Eighteenth", "Nineteenth",  "Twentieth"};
constexpr std::array<std::string_view, 7> ORDINAL_TENS = {
    "Thirtieth", "Fortieth",   "Fiftieth", "Sixtieth",
    "Seventieth", "Eightieth", "Ninetieth"};

// Entry 0 stands for 100. From 500 on, the hundreds are built by adding letters to ת, which is
// 400, so 900 takes three letters.
constexpr std::array<std::string_view, 9> HEBREW_HUNDREDS = {
    "ק", "ר", "ש", "ת", "תק", "תר", "תש", "תת", "תתק"};
constexpr std::string_view HEBREW_TENS = "יכלמנסעפצ";
constexpr std::string_view HEBREW_ONES = "אבגדהוזחט";

constexpr std::array<std::string_view, 10> THAI_WORDS = {
    "ศูนย์", "หนึ่ง", "สอง", "สาม", "สี่", "ห้า", "หก", "เจ็ด", "แปด", "เก้า"};

constexpr std::array<std::string_view, 21> HINDI_WORDS = {
    "शून्य", "एक",   "दो",    "तीन",  "चार",    "पाँच", "छह",
    "सात",  "आठ",   "नौ",    "दस",   "ग्यारह", "बारह", "तेरह",
    "चौदह", "पंद्रह", "सोलह", "सत्रह", "अठारह", "उन्नीस", "बीस"};

constexpr std::array<std::string_view, 10> KOREAN_DIGITS = {
    "영", "일", "이", "삼", "사", "오", "육", "칠", "팔", "구"};
constexpr std::array<std::string_view, 10> KOREAN_NATIVE_ONES = {
    "영", "하나", "둘", "셋", "넷", "다섯", "여섯", "일곱", "여덟", "아홉"};
// The empty first entry keeps the index equal to the tens digit.
constexpr std::array<std::string_view, 10> KOREAN_NATIVE_TENS = {
    "",   "열", "스물", "서른", "마흔", "쉰", "예순", "일흔", "여든", "아흔"};

// Chicago symbols repeat once per cycle of four; past this many repetitions
// the value is written in decimal digits so the text stays short.
constexpr std::uint32_t CHICAGO_MAX_REPEAT = 30;

std::string decimal(std::uint32_t n) { return std::to_string(n); }

std::string ordinal_suffixed(std::uint32_t n) {
  std::string s = decimal(n);
  // The teens are tested on the last two digits, before the last digit alone decides: 111 gives
  // 111th, while 121 gives 121st.
  std::uint32_t h = n % 100;
  if (h == 11 || h == 12 || h == 13) return s + "th";
  switch (n % 10) {
    case 1: return s + "st";
    case 2: return s + "nd";
    case 3: return s + "rd";
    default: return s + "th";
  }
}

std::string ordinal_text(std::uint32_t n) {
  if (n >= 1 && n <= 20) return std::string(ORDINAL_WORDS[n - 1]);
  // Whole tens from 30 up have their own words, 30 being entry 0; twenty is already covered by the
  // list above.
  if (n >= 30 && n < 100 && n % 10 == 0)
    return std::string(ORDINAL_TENS[n / 10 - 3]);
  if (n >= 100) return decimal(n) + "th";
  // What remains below 100 is zero and the compounds. For a compound only the part after the
  // hyphen becomes an ordinal: 21 gives Twenty-One, then Twenty-First. Zero has no hyphen and
  // becomes Zeroth. This relies on cardinal_label joining its words with a hyphen.
  std::string card = cardinal_label(n);
  auto dash = card.find('-');
  if (dash != std::string::npos)
    return card.substr(0, dash + 1) +
           ordinal_text_ones(std::string_view(card).substr(dash + 1));
  return card + "th";
}

std::string hex_upper(std::uint32_t n) {
  // The loop below writes nothing for zero, so it is answered here. Other values are collected
  // from the lowest digit up and then reversed.
  if (n == 0) return "0";
  std::string out;
  while (n > 0) {
    out += "0123456789ABCDEF"[n % 16];
    n /= 16;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::string chicago(std::uint32_t n) {
  static constexpr std::array<std::string_view, 4> SYMBOLS = {"*", "†", "‡",
                                                              "§"};
  // The symbol comes from the position within the cycle of four, and its repetitions from the
  // number of cycles begun. So 5 gives ** and 8 gives §§. The last value written in symbols is
  // 120, with thirty signs; 121 is written as digits.
  std::uint32_t b = n == 0 ? 0 : n - 1;
  std::uint32_t reps = b / 4 + 1;
  if (reps > CHICAGO_MAX_REPEAT) return decimal(n);
  std::string out;
  for (std::uint32_t i = 0; i < reps; ++i) out += SYMBOLS[b % 4];
  return out;
}

std::string chinese_counting(std::uint32_t n) {
  if (n == 0) return std::string(nth_char(CHINESE_DIGITS, 0));
  if (n < 10) return std::string(nth_char(CHINESE_DIGITS, n));
  if (n < 100) {
    std::string out;
    // The tens digit is left out for 10 to 19, so 12 is 十二 and 20 is 二十. From 100 on, the number
    // is spelled digit by digit without units: 105 becomes 一○五.
    if (n >= 20) out += nth_char(CHINESE_DIGITS, n / 10);
    out += "十";
    if (n % 10 != 0) out += nth_char(CHINESE_DIGITS, n % 10);
    return out;
  }
  return digits_table(n, CHINESE_DIGITS);
}

std::string hebrew1(std::uint32_t n) {
  if (n == 0 || n >= 1000) return decimal(n);
  std::string out;
  if (n >= 100) out += HEBREW_HUNDREDS[n / 100 - 1];
  std::uint32_t r = n % 100;
  // 15 and 16 are written as 9+6 and 9+7, the customary forms, and not as ten plus five or six.
  // The test is on the last two digits, so 115 is ק followed by טו.
  if (r == 15) return out + "טו";
  if (r == 16) return out + "טז";
  if (r >= 10) out += nth_char(HEBREW_TENS, r / 10 - 1);
  if (r % 10 != 0) out += nth_char(HEBREW_ONES, r % 10 - 1);
  return out;
}

std::string thai_counting(std::uint32_t n) {
  if (n >= 100) return decimal(n);
  if (n < 10) return std::string(THAI_WORDS[n]);
  if (n == 10) return "สิบ";
  if (n == 11) return "สิบเอ็ด";
  if (n < 20) return "สิบ" + std::string(THAI_WORDS[n - 10]);
  // Twenty takes the special word ยี่ instead of the ordinary two, and a final one after a ten is
  // เอ็ด instead of หนึ่ง. The same final form explains the separate case for 11 above.
  std::string out;
  if (n < 30)
    out = "ยี่สิบ";
  else
    out = std::string(THAI_WORDS[n / 10]) + "สิบ";
  std::uint32_t ones = n % 10;
  if (ones == 1)
    out += "เอ็ด";
  else if (ones != 0)
    out += THAI_WORDS[ones];
  return out;
}

std::string korean_counting(std::uint32_t n) {
  if (n == 0) return "영";
  if (n >= 10000) return decimal(n);
  std::string out;
  // A one before a unit is not spoken, so the digit is written only from 2 up: 1111 becomes 천백십일.
  // The ones place has no unit and keeps its 일. Zero places are skipped without a filler.
  std::uint32_t th = n / 1000, hu = n / 100 % 10, te = n / 10 % 10,
                on = n % 10;
  if (th != 0) {
    if (th >= 2) out += KOREAN_DIGITS[th];
    out += "천";
  }
  if (hu != 0) {
    if (hu >= 2) out += KOREAN_DIGITS[hu];
    out += "백";
  }
  if (te != 0) {
    if (te >= 2) out += KOREAN_DIGITS[te];
    out += "십";
  }
  if (on != 0) out += KOREAN_DIGITS[on];
  return out;
}

std::string korean_legal(std::uint32_t n) {
  if (n >= 100) return decimal(n);
  if (n < 10) return std::string(KOREAN_NATIVE_ONES[n]);
  std::string out(KOREAN_NATIVE_TENS[n / 10]);
  if (n % 10 != 0) out += KOREAN_NATIVE_ONES[n % 10];
  return out;
}

std::string letters(std::uint32_t n, char a) {
  // After z the letter is repeated: 27 gives aa and 53 gives aaa. The modulus 780 is 26 letters
  // times 30 repetitions, so the label never exceeds thirty letters and 781 starts again at a
  // single a.
  std::uint32_t b = n == 0 ? 0 : n - 1;
  std::uint32_t c = b % 780;
  return std::string(c / 26 + 1, static_cast<char>(a + c % 26));
}

std::string enclosed_ideograph(std::uint32_t n) {
  if (n < 1 || n > 10) return decimal(n);
  std::string out;
  // The ten signs are consecutive, so 1 gives U+3220 and 10 gives U+3229.
  append_utf8(out, 0x3220 + (n - 1));
  return out;
}

}  // namespace

std::span<const NumFmtName> num_fmt_names() { return NAMES; }

NumFmt parse_num_fmt(std::string_view text) {
  // The search gives the first name not less than the text, so equality must still be checked. An
  // unknown or empty name, or one in different case, yields decimal.
  auto it = std::lower_bound(
      NAMES.begin(), NAMES.end(), text,
      [](const NumFmtName& e, std::string_view t) { return e.name < t; });
  if (it != NAMES.end() && it->name == text) return it->kind;
  return NumFmt::decimal;
}

std::string cardinal_label(std::uint32_t n) {
  if (n <= 19) return std::string(CARDINAL_ONES[n]);
  if (n >= 100) return decimal(n);
  // Twenty is entry 0, hence the 2 taken off: 42 gives entry 2, Forty, and then -Two.
  std::string out(CARDINAL_TENS[n / 10 - 2]);
  if (n % 10 != 0) {
    out += '-';
    out += CARDINAL_ONES[n % 10];
  }
  return out;
}

std::string ordinal_text_ones(std::string_view word) {
  // Lists only the words from One to Nine that change their spelling; the others, such as Four and
  // Six, just take th.
  if (word == "One") return "First";
  if (word == "Two") return "Second";
  if (word == "Three") return "Third";
  if (word == "Five") return "Fifth";
  if (word == "Eight") return "Eighth";
  if (word == "Nine") return "Ninth";
  return std::string(word) + "th";
}

std::string roman_label(std::uint32_t n, bool upper) {
  // Zero has no numeral, and returning here also keeps n - 1 below from wrapping.
  if (n == 0) return "0";
  static constexpr std::array<std::pair<std::uint32_t, std::string_view>, 13>
      PAIRS = {{{1000, "m"},
                {900, "cm"},
                {500, "d"},
                {400, "cd"},
                {100, "c"},
                {90, "xc"},
                {50, "l"},
                {40, "xl"},
                {10, "x"},
                {9, "ix"},
                {5, "v"},
                {4, "iv"},
                {1, "i"}}};
  // Folds the value into 1 to 32767, which bounds the run of m to 32 letters; 32768 gives i again.
  std::uint32_t m = (n - 1) % 32767 + 1;
  std::string out;
  // The greedy subtraction needs the pairs in descending order with the subtractive forms among
  // them. 1994 goes m, cm, xc, iv and gives mcmxciv.
  for (const auto& [value, text] : PAIRS) {
    while (m >= value) {
      out += text;
      m -= value;
    }
  }
  if (upper)
    for (char& c : out) c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string cjk_counting(std::uint32_t n, bool financial) {
  static constexpr std::string_view PLAIN_DIGITS = "零一二三四五六七八九";
  static constexpr std::string_view FIN_DIGITS = "零壹貳參肆伍陸柒捌玖";
  static constexpr std::array<std::string_view, 4> PLAIN_UNITS = {"千", "百",
                                                                  "十", ""};
  static constexpr std::array<std::string_view, 4> FIN_UNITS = {"仟", "佰",
                                                                "拾", ""};
  std::string_view digits = financial ? FIN_DIGITS : PLAIN_DIGITS;
  const auto& units = financial ? FIN_UNITS : PLAIN_UNITS;
  if (n == 0) return std::string(nth_char(digits, 0));
  std::string out;
  // The part above ten thousand is written by the same rules and followed by the myriad sign:
  // 120000 gives 十二万. No higher unit exists here, so 100000000 becomes 一万万.
  if (n >= 10000) {
    out = cjk_counting(n / 10000, financial);
    out += financial ? "萬" : "万";
  }
  std::uint32_t r = n % 10000;
  static constexpr std::array<std::uint32_t, 4> PLACES = {1000, 100, 10, 1};
  bool pending_zero = false;
  for (std::size_t p = 0; p < 4; ++p) {
    std::uint32_t d = r / PLACES[p] % 10;
    bool has_unit = !units[p].empty();
    if (d == 0) {
      // Zeros are only remembered once something has been written, so leading zeros leave no
      // trace, and trailing ones are dropped because no later digit picks them up.
      if (!out.empty()) pending_zero = true;
      continue;
    }
    // Only the financial style writes a gap, as one 零 however many places it spans: 1005 is 壹仟零伍.
    // The plain style closes it up, giving 千五.
    if (pending_zero) {
      if (financial) {
        out += nth_char(digits, 0);
        out += nth_char(digits, d);
        out += units[p];
      } else if (d == 1 && has_unit) {
        out += units[p];
      } else {
        out += nth_char(digits, d);
        out += units[p];
      }
      pending_zero = false;
      continue;
    }
    // The plain style drops a one before any unit, so 110 is 百十. The financial style does so only
    // for 10 to 19 standing alone: 12 is 拾貳, but 112 is 壹佰壹拾貳.
    bool unit_alone = has_unit && d == 1 &&
                      (!financial || (n < 20 && out.empty()));
    if (unit_alone) {
      out += units[p];
    } else {
      out += nth_char(digits, d);
      out += units[p];
    }
  }
  return out;
}

std::string chinese_counting_below_myriad(std::uint32_t n,
                                          std::string_view zero,
                                          bool leading) {
  static constexpr std::string_view DIGITS = "〇一二三四五六七八九";
  static constexpr std::array<std::string_view, 4> UNITS = {"千", "百", "十",
                                                            ""};
  static constexpr std::array<std::uint32_t, 4> PLACES = {1000, 100, 10, 1};
  // Expects n below 10000, since higher places are ignored. Unlike cjk_counting's plain style, it
  // keeps the one before hundreds and thousands and marks inner gaps: 1005 gives 一千〇五 when zero is
  // 〇.
  std::string out;
  bool pending_zero = false;
  for (std::size_t p = 0; p < 4; ++p) {
    std::uint32_t d = n / PLACES[p] % 10;
    if (d == 0) {
      if (!out.empty()) pending_zero = true;
      continue;
    }
    if (pending_zero) out += zero;
    // The one before ten is dropped only when ten opens the whole number: 12 is 十二, but 112 is
    // 一百一十二. The caller passes leading as false for the part after a myriad.
    if (p == 2 && d == 1 && leading && out.empty()) {
      out += UNITS[p];
    } else {
      out += nth_char(DIGITS, d);
      out += UNITS[p];
    }
    pending_zero = false;
  }
  return out;
}

std::string chinese_counting_thousand(std::uint32_t n, std::string_view zero,
                                      std::string_view myriad) {
  if (n == 0) return std::string(zero);
  if (n < 10000) return chinese_counting_below_myriad(n, zero, true);
  std::string out = chinese_counting_thousand(n / 10000, zero, myriad);
  out += myriad;
  std::uint32_t r = n % 10000;
  if (r != 0) {
    // The helper drops leading zeros, so a gap right after the myriad sign has to be written here.
    // 100010 gives 十万, then 〇 because 10 is below 1000, then 一十.
    if (r < 1000) out += zero;
    out += chinese_counting_below_myriad(r, zero, false);
  }
  return out;
}

std::string enclosed_decimal_label(
    std::uint32_t n, std::span<const std::string_view, 20> chars) {
  // The table starts at 1, so zero and values above 20 are written as plain digits.
  if (n >= 1 && n <= 20) return std::string(chars[n - 1]);
  return decimal(n);
}

std::string format_num(NumFmt fmt, std::uint32_t n) {
  switch (fmt) {
    case NumFmt::decimal: return decimal(n);
    case NumFmt::decimal_zero: return n < 10 ? "0" + decimal(n) : decimal(n);
    case NumFmt::cardinal_text: return cardinal_label(n);
    case NumFmt::ordinal: return ordinal_suffixed(n);
    case NumFmt::ordinal_text: return ordinal_text(n);
    case NumFmt::hex: return hex_upper(n);
    case NumFmt::chicago: return chicago(n);
    case NumFmt::ideograph_digital: return digits_table(n, IDEO_DIGITS);
    case NumFmt::ideograph_traditional: return cyclic(n, STEMS);
    case NumFmt::ideograph_zodiac: return cyclic(n, BRANCHES);
    // Both cycles advance together, so the pairs repeat after 60: 1 is 甲子, 11 is 甲戌 and 61 is 甲子
    // again.
    case NumFmt::ideograph_zodiac_traditional:
      return std::string(nth_char(STEMS, cyc(n, 10))) +
             std::string(nth_char(BRANCHES, cyc(n, 12)));
    case NumFmt::ideograph_legal_traditional: return cjk_counting(n, true);
    case NumFmt::ideograph_enclosed_circle: return enclosed_ideograph(n);
    case NumFmt::chinese_counting: return chinese_counting(n);
    case NumFmt::chinese_counting_thousand:
      return chinese_counting_thousand(n, "〇", "万");
    case NumFmt::taiwanese_counting_thousand:
      return chinese_counting_thousand(n, "零", "萬");
    case NumFmt::japanese_counting: return cjk_counting(n, false);
    case NumFmt::aiueo: return cyclic(n, AIUEO);
    case NumFmt::iroha: return cyclic(n, IROHA);
    case NumFmt::decimal_full_width: return digits_from(n, 0xFF10);
    case NumFmt::ganada: return cyclic(n, GANADA);
    case NumFmt::chosung: return cyclic(n, CHOSUNG);
    case NumFmt::decimal_enclosed_circle:
      return enclosed_decimal_label(n, CIRCLED);
    case NumFmt::decimal_enclosed_paren:
      return enclosed_decimal_label(n, PARENTHESISED);
    case NumFmt::decimal_enclosed_fullstop:
      return enclosed_decimal_label(n, FULLSTOPPED);
    case NumFmt::hebrew1: return hebrew1(n);
    case NumFmt::hebrew2: return cyclic(n, HEBREW2);
    case NumFmt::arabic_alpha: return cyclic(n, ARABIC_ALPHA);
    case NumFmt::arabic_abjad: return cyclic(n, ARABIC_ABJAD);
    case NumFmt::russian_lower: return cyclic(n, RUSSIAN_LOWER);
    case NumFmt::russian_upper: return cyclic(n, RUSSIAN_UPPER);
    case NumFmt::thai_numbers: return digits_from(n, 0x0E50);
    case NumFmt::thai_letters: return cyclic(n, THAI_LETTERS);
    case NumFmt::thai_counting: return thai_counting(n);
    case NumFmt::hindi_numbers: return digits_from(n, 0x0966);
    case NumFmt::hindi_vowels: return cyclic(n, HINDI_CONSONANT_SEQ);
    case NumFmt::hindi_consonants: return cyclic(n, HINDI_VOWEL_SEQ);
    case NumFmt::hindi_counting:
      return n <= 20 ? std::string(HINDI_WORDS[n]) : decimal(n);
    case NumFmt::korean_counting: return korean_counting(n);
    // KOREAN_DIGITS is an array of words, not one string, so digits_table cannot read it. Digits
    // are read out one by one: 105 gives 일영오.
    case NumFmt::korean_digital: {
      std::string dec = decimal(n), out;
      for (char c : dec) out += KOREAN_DIGITS[static_cast<std::size_t>(c - '0')];
      return out;
    }
    case NumFmt::korean_digital2: return digits_table(n, HANJA_DIGITS);
    case NumFmt::korean_legal: return korean_legal(n);
    case NumFmt::lower_letter: return letters(n, 'a');
    case NumFmt::upper_letter: return letters(n, 'A');
    case NumFmt::lower_roman: return roman_label(n, false);
    case NumFmt::upper_roman: return roman_label(n, true);
    case NumFmt::bullet: return "\xE2\x80\xA2";
  }
  // Reached only by a value that matches none of the cases above.
  return decimal(n);
}

bool number_formats_write(std::string_view xml,
                          const std::function<bool(char32_t)>& test) {
  static constexpr std::array<std::string_view, 2> TAGS = {"numFmt",
                                                           "pgNumType"};
  // Formats are judged by samples with one, two and three digits, because units can bring in new
  // characters: chineseCountingThousand yields 一, 十 and 一百.
  static constexpr std::array<std::uint32_t, 3> PROBES = {1, 10, 100};
  for (std::string_view tag : TAGS) {
    std::size_t from = 0;
    while (true) {
      // A plain text search, not an XML parse: it finds the name behind any prefix, and in closing
      // tags too. The latter normally hold no quoted value and add nothing.
      std::size_t at = xml.find(tag, from);
      if (at == std::string_view::npos) break;
      from = at + 1;
      // The stretch examined ends at the next '>', or at the end of the text if there is none.
      std::size_t close = xml.find('>', at);
      std::string_view tag_text =
          xml.substr(at, close == std::string_view::npos ? std::string_view::npos
                                                          : close - at);
      std::size_t i = 0;
      while (i < tag_text.size()) {
        // Every quoted value in the tag is tried, whatever its attribute. One that names no format
        // parses as decimal, so the digits 1 and 0 are then tested as well.
        std::size_t q = tag_text.find_first_of("\"'", i);
        if (q == std::string_view::npos) break;
        std::size_t e = tag_text.find_first_of("\"'", q + 1);
        std::string_view value = tag_text.substr(
            q + 1, e == std::string_view::npos ? std::string_view::npos
                                               : e - q - 1);
        NumFmt k = parse_num_fmt(value);
        for (std::uint32_t probe : PROBES) {
          if (any_char(format_num(k, probe), test)) return true;
        }
        // An unclosed quote has already been read to the end of the tag, so there is nothing
        // further to scan.
        if (e == std::string_view::npos) break;
        i = e + 1;
      }
    }
  }
  return false;
}

}  // namespace convert
