// Small UTF-8 text helpers of the renderer: lossy decoding of part bytes,
// Unicode white space, and code-point iteration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace convert {

// The bytes as valid UTF-8: every invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Decodes the UTF-8 character at `pos` (advancing it); an invalid byte
// decodes as U+FFFD and advances by one. Requires pos < text.size().
char32_t next_char(std::string_view text, std::size_t& pos);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t cp);

// Unicode white space (White_Space property).
bool is_unicode_space(char32_t c);

// The text without Unicode white space at both ends.
std::string_view trim_unicode_space(std::string_view text);

// The first word of a text, words being separated by Unicode white space;
// empty when the text holds no word.
std::string_view first_word(std::string_view text);

// What stands beside a stretch of a run's text: the start or end of the
// text, a tab, a line feed, or any other character.
enum class SpaceContext : std::uint8_t { edge, tab, line_feed, other };

// A run's text with its white space as Word shows text that does not ask
// for its spaces to be kept: every stretch of spaces, carriage returns,
// vertical tabs and form feeds becomes one space, nothing or stays, by what
// stands before and after it (`before` and `after` stand outside the text).
// Two spaces between words stay; spaces after a line feed and before a tab
// go.
std::string collapse_spaces(std::string_view text, SpaceContext before = SpaceContext::edge,
                            SpaceContext after = SpaceContext::edge);

// The Mathematical Italic form of a Latin or small Greek letter ("h" is
// U+210E); any other character as it is.
char32_t math_italic(char32_t c);

// ASCII-case-insensitive equality.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace convert
