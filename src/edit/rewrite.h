// edit rewrite: a paragraph's new text turned into the fewest text changes
// of its projected text, words compared, whitespace units equal, the
// objects the text marks with U+FFFC kept in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace edit::rewrite {

// One unit of a text: a word (any token with a character that is not
// white space) or " " for a run of white space, with its byte range.
struct Unit {
  std::string text;
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Unit&, const Unit&) = default;
};

// One change of the old text: replace [start, end) with text.
struct Change {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
  friend bool operator==(const Change&, const Change&) = default;
};

// The units of a text; tokens of U+FFFC alone make none, and white space
// around them joins one unit.
std::vector<Unit> units(std::string_view text);

// The changes that turn old_text[s..e) into the new piece while every
// U+FFFC of the old range keeps its place.
std::vector<Change> split_around_kept(std::string_view old_text, std::size_t s, std::size_t e,
                                      std::string_view new_piece);

// Every change that turns old_text into new_text, in order.
std::vector<Change> changes(std::string_view old_text, std::string_view new_text);

// The same, where each text comes with the formatting mask of every byte:
// words whose text and masks (of the bits in `shown`) agree are paired
// first, so that of two runs with one text the one the new text keeps stays
// and the other is changed; formatting alone never makes a change. Masks
// that are not one per byte are not used.
std::vector<Change> changes(std::string_view old_text, std::string_view new_text,
                            std::span<const std::uint8_t> old_marks, std::span<const std::uint8_t> new_marks,
                            std::uint8_t shown);

// The changes with every point of `kept` (a place in old_text between two
// characters where something without text stands, such as a note
// reference) kept out of their ranges: a change over such a point first
// leaves the characters its old and new text share at either end as they
// are, and where the point still falls inside, the new text goes before
// the point and the old text after it is deleted. Points are byte offsets
// in ascending order.
std::vector<Change> keep_points(std::string_view old_text, std::vector<Change> changes,
                                std::span<const std::size_t> kept);

}  // namespace edit::rewrite
