// The embedding levels of mixed-direction text (the Unicode Bidirectional
// Algorithm, through ICU): which stretches of a text read right to left, and
// the order they stand in on a line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace convert::font {

// The direction a text is set in: its paragraph's, or the direction of its
// first strong letter (left to right when it has none).
enum class BaseDirection : std::uint8_t { first_strong, ltr, rtl };

// True when the text holds a character of a right-to-left script or an
// Arabic number: only such texts have level runs of both directions.
bool needs_levels(std::string_view text);
bool needs_levels(std::u32string_view chars);

// The embedding level of every character (even: left to right, odd: right to
// left), resolved for a paragraph of the given base direction. In a
// left-to-right or first_strong text without such a character
// (`needs_levels` false) every level is 0. Texts longer than `MAX_LEVEL_CHARS` are read as wholly of
// the base level.
std::vector<std::uint8_t> char_levels(std::u32string_view chars, BaseDirection base);

// A stretch of a UTF-8 text of one level: bytes [begin, end).
struct LevelRun {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::uint8_t level = 0;
  bool rtl() const { return (level & 1) != 0; }
};

// The level runs of a UTF-8 text in visual order (left to right); one run
// for a text of one level, none for an empty text.
std::vector<LevelRun> level_runs(std::string_view text, BaseDirection base);

// The text cut where it leaves or comes back to the level of its paragraph
// (base ltr or rtl), in logical order: stretches at the paragraph's level
// and stretches above it, each with the lowest level of its characters. In
// a left-to-right paragraph this is also their visual order, and each
// stretch above level 0 is shaped as right-to-left text of its own.
std::vector<LevelRun> paragraph_level_stretches(std::string_view text, BaseDirection base);

// The most characters whose levels are resolved.
inline constexpr std::size_t MAX_LEVEL_CHARS = 1u << 20;

}  // namespace convert::font
