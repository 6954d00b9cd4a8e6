// UTF-8 walking for the font and page writers: characters with their byte
// offsets, invalid bytes read as U+FFFD one byte at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace convert::font::utf8 {

// Decodes the character at `pos` and moves `pos` past it; U+FFFD for an
// invalid or truncated sequence (one byte consumed).
char32_t next(std::string_view s, std::size_t& pos);

// Appends the UTF-8 form of a character (U+FFFD for surrogates and values
// above U+10FFFF).
void append(std::string& out, char32_t c);

// The characters of a text.
std::u32string decode(std::string_view s);

// The characters of a text with the byte offset of each.
struct Char {
  char32_t c;
  std::uint32_t offset;
};
std::vector<Char> chars(std::string_view s);

// Unicode White_Space.
bool is_space(char32_t c);

}  // namespace convert::font::utf8
