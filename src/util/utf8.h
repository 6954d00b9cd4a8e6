// util::utf8: the UTF-8 pieces several modules share: reading and appending
// characters, splitting and trimming at Unicode white space, and reading a
// signed decimal number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util::utf8 {

// Decodes the character at `pos` and moves `pos` past it; U+FFFD for an
// invalid or truncated sequence (one byte consumed). Requires pos < s.size().
char32_t next(std::string_view s, std::size_t& pos);

// The characters of a text, read as `next` reads them.
std::u32string decode(std::string_view s);

// The characters of a text with the byte offset of each.
struct Char {
  char32_t c;
  std::uint32_t offset;
};
std::vector<Char> chars(std::string_view s);

// Unicode White_Space.
bool is_space(char32_t c);

// Appends the UTF-8 form of a code point (U+FFFD for surrogates and values
// above U+10FFFF).
void append(std::string& out, char32_t c);

// UTF-16 code units (byte pairs, a trailing odd byte dropped) as UTF-8;
// nothing on an unpaired surrogate.
std::optional<std::string> from_utf16(std::string_view bytes, bool big_endian);

// UTF-8 text as UTF-16 code units (invalid bytes read as U+FFFD).
std::string to_utf16(std::string_view text, bool big_endian);

// The pieces of the text between runs of Unicode White_Space, empty pieces
// dropped; bytes that are not UTF-8 count as non-space characters.
std::vector<std::string_view> split_white(std::string_view text);

// The text without Unicode White_Space at either end.
std::string_view trim_white(std::string_view text);

// A decimal integer with an optional "+" or "-" sign and digits only, within
// the signed 64-bit range; nothing otherwise.
std::optional<std::int64_t> parse_i64(std::string_view text);

// A decimal integer with an optional "+" and digits only, within the
// unsigned 64-bit range; nothing otherwise.
std::optional<std::uint64_t> parse_u64(std::string_view text);

}  // namespace util::utf8
