// edit locate: finding the text an operation quotes in a paragraph's
// projected text, exactly or through its plain Markdown reading and a
// folded reading of typographic characters, and the quoted form location
// messages show texts in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edit/error.h"
#include "inspect/project.h"

namespace edit {

using Range = std::pair<std::size_t, std::size_t>;

// Finds `find` in the projection's text: the exact occurrences, else those
// of its plain reading, else the folded readings. Writes matches (and, when
// the document text differs, anchor_given and anchor_read_as) into outcome.
std::expected<Range, Refusal> locate(const inspect::Projection& projection, std::string_view find,
                                     std::optional<std::uint64_t> occurrence, EditOutcome& outcome);

namespace anchor {

// A folded text with, for each of its bytes, the source range it came from.
struct Reading {
  std::string text;
  std::vector<Range> map;
};

// Typographic spaces, hyphens and quotes folded to ASCII; soft hyphens,
// zero-width characters and byte order marks dropped.
Reading reading(std::string_view text);

// The source ranges where the folded anchor occurs in the folded text.
std::vector<Range> reading_hits(std::string_view text, std::string_view anchor);

// A text between double quotes: \t, \n, \", \\, and \u{x} for other
// control characters and for every character a reading folds.
std::string quoted(std::string_view text);

}  // namespace anchor
}  // namespace edit
