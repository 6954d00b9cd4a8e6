// markdown::diff: the Markdown word diff. Marks the differences between two
// Markdown texts in CriticMarkup, line by line and word by word, and the
// measures it shares: block markers, word similarity and the escaping of
// CriticMarkup delimiters.
#pragma once

#include <string>
#include <string_view>

namespace markdown::diff {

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
