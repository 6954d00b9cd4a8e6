// The right-to-left subset of line order: one line of a right-to-left
// paragraph put into visual order (strong letters, European and Arabic
// numbers, neutrals; not a full bidirectional algorithm).
#pragma once

#include <vector>

#include "convert/text_run.h"

namespace convert {

// The line's runs in visual order, each piece a copy of its source run with
// its text; trailing white space dropped (a no-break space stays), neutrals
// in right-to-left pieces mirrored.
std::vector<TextRun> bidi_line_order(const std::vector<TextRun>& runs);

}  // namespace convert
