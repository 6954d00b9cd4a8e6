// markdown::diff: the Markdown word diff. Marks the differences between two
// Markdown texts in CriticMarkup, line by line and word by word, and the
// measures it shares: block markers, word similarity and the escaping of
// CriticMarkup delimiters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace markdown::diff {

// The whole new text with every difference from the old one marked in
// CriticMarkup: unchanged lines as they are, a changed line word by word
// against its old counterpart, lines of one side as whole insertions or
// deletions. Never fails.
std::string diff_markdown(std::string_view old_text, std::string_view new_text);

// The text with every CR LF pair read as LF; a lone CR stays.
std::string crlf_to_lf(std::string_view text);

// The byte length of the line's block marker: indentation, ">" quotes and
// then a footnote label, an ATX heading or a list item with its task box.
std::size_t marker_len(std::string_view line);

// The marker with every run of ASCII digits as one "0".
std::string shape(std::string_view marker);

// Whether the markers of the two lines have the same shape.
bool same_marker(std::string_view a, std::string_view b);

// One CriticMarkup change of two texts (escaped): substitution, deletion,
// insertion, or the empty text when both are empty.
std::string change(std::string_view old_text, std::string_view new_text);

// A stretch of a line a word change must not split: the byte ranges whose
// touching pulls in the whole span.
struct Atom {
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  std::pair<std::size_t, std::size_t> span;
  bool operator==(const Atom&) const = default;
};

// The numbers and the inline markup (emphasis, strong, strikethrough, links,
// code spans) of a line's text after its marker.
std::vector<Atom> atoms(std::string_view text);

// One segment of a word diff.
struct WordSegment {
  std::string old_text;
  bool equal = false;
  std::string new_text;
};

// Moves count bytes of segment i into its neighbouring change (the next one
// from its end, the previous one from its start); true when the whole
// segment moved and was removed.
bool take(std::vector<WordSegment>& segments, std::size_t i, std::size_t count, bool from_end);

// The word diff of two line rests, widened so that no atom is split.
std::string words_diff(std::string_view old_rest, std::string_view new_rest);

// The text with each of the eleven CriticMarkup delimiters preceded by a
// backslash ("{++" as "\{++", "~>" as "~\>"); the text itself when it holds
// none.
std::string escape(std::string_view text);

// diff_markdown of a text against itself: every "\r\n" as "\n" and the
// delimiters of every line escaped, a final "\n" kept.
std::string escape_lines(std::string_view text);

// 2 x matched words / (words of a + words of b) over the words that hold a
// letter or digit, matched by a Myers diff; 1 when neither has a word.
double similarity(std::string_view a, std::string_view b);

}  // namespace markdown::diff
