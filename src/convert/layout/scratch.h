// Painting off the page: blocks laid out into an endless column whose top
// is y = 0, then pasted onto a page where they belong. Table cells, headers,
// footers and footnotes are painted this way, measured by the same pass.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "convert/layout/layout.h"
#include "convert/walk/blocks.h"

namespace convert {

// A layout sharing the parent's fonts, settings, page number and notes,
// whose one column runs from `left` over `width` points and never breaks.
Layout scratch_layout(const Layout& parent, float left, float width);

// Lays the blocks out from the scratch layout's top, or from `top` for a
// pass in page coordinates (paragraphs with their pictures and boxes,
// nested tables), and hands back what was painted; the scratch layout is
// ready for the next pass. With `floats_first` set on it, a paragraph's
// floats are placed before its text, which then makes room for them.
Piece paint_blocks(Layout& scratch, const std::vector<Block>& blocks, float top = 0);

// The height at which an operation counts as standing, for cutting a piece
// between pages (a text's baseline, a shape's centre).
float op_anchor_y(const pdf::Op& op);
// The top of an operation (a text's ascent, a shape's top edge).
float op_top_y(const pdf::Op& op);

// Appends the operations of the piece whose anchor lies in (low, high],
// moved up by dy, to the current page of the layout, with its placeholders,
// comments and tints.
void paste_piece(Layout& layout, const Piece& piece, float dy, float low = -1e30f, float high = 1e30f);

}  // namespace convert
