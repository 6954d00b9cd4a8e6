// Right-to-left line order: one line of a right-to-left paragraph put into
// visual order by the Unicode Bidirectional Algorithm (its levels resolved
// by ICU at a right-to-left paragraph level).
#pragma once

#include <cstddef>
#include <vector>

#include "convert/text_run.h"

namespace convert {

// The bracket facing the other way: ( ) < > [ ] { } and the guillemets
// swap, every other character is itself.
char32_t mirror_bracket(char32_t c);

// The line's runs in visual order, each piece a copy of its source run with
// its text; trailing white space dropped (a no-break space stays). A
// right-to-left piece holding a right-to-left letter keeps its logical order
// (the shaper sets it right to left); any other right-to-left piece is given
// in visual order, its brackets mirrored. With `logical_starts`, it is
// given for each piece where the piece starts in the line's text (a
// character count), so that the pieces can be taken again in reading order.
std::vector<TextRun> bidi_line_order(const std::vector<TextRun>& runs,
                                     std::vector<std::size_t>* logical_starts = nullptr);

}  // namespace convert
