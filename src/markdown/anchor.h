// markdown anchor: the plain reading of a text quoted from the agent view,
// with its Markdown escapes, CriticMarkup, block prefix and emphasis marks
// taken away.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace markdown::anchor {

// What strip_between does with the content between two marks.
enum class StripMode : std::uint8_t { Keep, Drop, Substitution };

// Replaces every `open` … `close` pair (the first close after each open):
// Keep leaves the content, Drop removes it, Substitution leaves what follows
// the content's last "~>" (or all of it when there is none). An open without
// a close leaves the rest of the text unchanged.
std::string strip_between(std::string_view text, std::string_view open, std::string_view close, StripMode mode);

// The plain reading: escapes protected, CriticMarkup resolved (comments and
// deletions dropped, substitutions read as their new text, insertions and
// highlights as their content), one block prefix removed, then "**", "~~",
// "==", "<u>" and "</u>" removed, single asterisks removed when they pair
// up, and underscore emphasis removed by the CommonMark rules. Never fails;
// unbalanced marks stay.
std::string plain_anchor(std::string_view text);

}  // namespace markdown::anchor
