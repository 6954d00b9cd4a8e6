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
}  // namespace swar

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
