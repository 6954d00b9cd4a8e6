// Character-level helpers of the parser and the serializer: UTF-8 stepping,
// Unicode white space, characters XML forbids, reference decoding.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace xmllinq::text {

// Byte tests eight bytes at a time (a 64-bit word read in memory order).
// Each gives a mask with the high bit set in every byte of w that passes;
// the lowest such byte is exact, bytes above it may be flagged wrongly, so
// callers look at the lowest (see first_flagged) and go on from there.
namespace swar {
inline constexpr std::uint64_t ONES = 0x0101010101010101ull;
inline constexpr std::uint64_t HIGH = 0x8080808080808080ull;
// Bytes equal to c.
constexpr std::uint64_t eq(std::uint64_t w, unsigned char c) {
  std::uint64_t y = w ^ (ONES * c);
  return (y - ONES) & ~y & HIGH;
}
// Bytes below c (c at most 0x80) or not ASCII.
constexpr std::uint64_t below_or_high(std::uint64_t w, unsigned char c) { return ((w - ONES * c) | w) & HIGH; }
// Index of the lowest flagged byte of a non-zero mask.
inline std::size_t first_flagged(std::uint64_t mask) {
  if constexpr (std::endian::native == std::endian::little)
    return static_cast<std::size_t>(std::countr_zero(mask)) >> 3;
  else
    return static_cast<std::size_t>(std::countl_zero(mask)) >> 3;
}
// The eight bytes at p.
inline std::uint64_t load(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
// A word made only of bytes of the n bytes at p (0 < n < 8; some repeated,
// every one present), for tests that ask whether all of them pass.
inline std::uint64_t load_short(const char* p, std::size_t n) {
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return a | (static_cast<std::uint64_t>(b) << 32);
  }
  const std::uint64_t first = static_cast<unsigned char>(p[0]);
  const std::uint64_t mid = static_cast<unsigned char>(p[n / 2]);
  const std::uint64_t last = static_cast<unsigned char>(p[n - 1]);
  return (first * 0x0000000000010101ull) | (mid * 0x0000010101000000ull) | (last << 48) | (last << 56);
}
}  // namespace swar

// Copies n bytes from s to d; up to 16 with two overlapping moves (the
// pieces a writer or an arena copies most are that short). Kept in line:
// the writer calls it for every tag it puts.
[[gnu::always_inline]] inline void copy_bytes(char* d, const char* s, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n && n < 4) {
    d[0] = s[0];
    d[n / 2] = s[n / 2];
    d[n - 1] = s[n - 1];
  } else if (n) {
    std::memcpy(d, s, n);
  }
}

// True when s is at most 16 bytes of printable ASCII (and no "&" when
// amp_matters): text that needs no cleaning, told without a loop.
inline bool is_plain_short(std::string_view s, bool amp_matters) {
  const std::size_t n = s.size();
  const char* p = s.data();
  if (n > 16) return false;
  if (n == 0) return true;
  std::uint64_t a, b;
  if (n >= 8) {
    a = swar::load(p);
    b = swar::load(p + n - 8);
  } else {
    a = b = swar::load_short(p, n);
  }
  std::uint64_t m = swar::below_or_high(a, 0x20) | swar::below_or_high(b, 0x20);
  if (amp_matters) m |= swar::eq(a, '&') | swar::eq(b, '&');
  return m == 0;
}

// Byte length of the white-space character (Unicode White_Space) at pos, or 0.
std::size_t ws_len_at(std::string_view s, std::size_t pos);
// Byte length of the character at pos: its UTF-8 length when well formed,
// else 1 (a stray byte counts as one character). 0 at the end.
std::size_t char_len_at(std::string_view s, std::size_t pos);
// Decodes the well-formed UTF-8 character at pos into cp and returns its
// length, or 0 when the bytes there are not UTF-8.
std::size_t decode_utf8(std::string_view s, std::size_t pos, char32_t& cp);
// True for code points XML 1.0 does not allow in a document.
constexpr bool is_forbidden(char32_t cp) {
  if (cp < 0x20) return cp != 0x09 && cp != 0x0A && cp != 0x0D;
  if (cp >= 0xD800 && cp <= 0xDFFF) return true;
  return cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF;
}
// Appends cp in UTF-8.
void append_utf8(std::string& out, char32_t cp);
// The code of a numeric reference name ("#65", "#x41", "#X41", one "+"
// allowed after "#" or "#x"), a Unicode scalar value (0 included).
bool decode_char_ref(std::string_view name, char32_t& cp);
// True when s needs no cleaning: well-formed UTF-8 without forbidden
// characters, and without "&" when amp_matters.
bool is_clean(std::string_view s, bool amp_matters);
// Appends s with forbidden characters dropped and stray bytes as U+FFFD.
void append_clean(std::string& out, std::string_view s);
// Appends s with its references decoded (one level; unrecognised ones and a
// "&" without ";" stay); with drop_forbidden, cleaned like append_clean too.
void unescape_into(std::string& out, std::string_view s, bool drop_forbidden);

}  // namespace xmllinq::text
