// edit text: the character-level helpers resolution shares: UTF-8 walking,
// Unicode white space, control characters, excerpts and context lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace edit::text {

// The character starting at byte i (U+FFFD for an invalid byte, which then
// counts as one byte); i moves past it.
char32_t next(std::string_view text, std::size_t& i);

// Unicode White_Space.
bool is_white(char32_t c);

// U+0000..U+001F, U+007F..U+009F, U+FFFE and U+FFFF.
bool is_control(char32_t c);

// The number of characters.
std::size_t count(std::string_view text);

// The text without Unicode white space at either end.
std::string_view trim(std::string_view text);

// The first `limit` characters, with "…" when the text is longer.
std::string excerpt(std::string_view text, std::size_t limit);

// The last `limit` characters (all of them when fewer).
std::string last_chars(std::string_view text, std::size_t limit);

// Up to 20 characters before start, middle, up to 20 characters from end.
std::string context(std::string_view text, std::size_t start, std::size_t end, std::string_view middle);

// U+2588 once per character.
std::string redaction(std::string_view text);

}  // namespace edit::text
