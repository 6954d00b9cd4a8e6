// Pictures in the page flow: sizing, placing and painting the pictures of
// a paragraph into the current page's display list.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "convert/drawing/drawing.h"
#include "convert/layout/layout.h"

namespace convert {

// The size a picture takes on the page, at least 1 x 1 pt (relative sizes
// against the page or its margins).
std::pair<float, float> image_wh(const Layout& layout, const LaidImage& image);

// A floating drawing's size (w, h) with its relative width and height, when
// it has them, measured against the page or the margin its slot names.
std::pair<float, float> relative_size(const SectionGeom& geom, const DrawingSlot& slot, float w, float h);

// Paints a picture's content into the box (lower-left x, y) on the current
// page: pixels, JPEG bytes, a placeholder outline, a line or a frame.
void paint_image_kind(Layout& layout, const LaidImage& image, float x, float y, float w, float h);

// Paints a picture into its box less its insets, with its outline.
void push_image(Layout& layout, const LaidImage& image, float x, float y, float w, float h);

// The lower-left corner of a floating drawing of size w x h whose paragraph
// starts at `para_top`.
std::pair<float, float> float_xy(const Layout& layout, const DrawingSlot& slot, float w, float h, float para_top);

// After a wrapping float (square, tight or top and bottom) is placed at
// (x, y, w, h) and reaches below the cursor: a top-and-bottom float, or a
// square one that leaves less than `min_room` beside it, that reaches
// across the cursor moves the flow below it (its lower distance included);
// every other one joins the layout's wrapping floats, which the lines
// beside them make room for line by line.
void clear_float(Layout& layout, const DrawingSlot& slot, float x, float y, float w, float h, float min_room = 18);

// Makes the float at (x, y, w, h) one of the layout's wrapping floats when
// it wraps and reaches below the cursor and above the floor (once; at most
// a few per column).
void hold_wrap_float(Layout& layout, const DrawingSlot& slot, float x, float y, float w, float h, float min_room = 18);

// After a float is placed on the page or its margins at (x, y, w, h) over
// text the current page already holds above the cursor (once per float and
// page): keeps it for the page and asks for the page to be laid out again,
// its text wrapping around the float from the page's start.
void wrap_page_again(Layout& layout, const DrawingSlot& slot, float x, float y, float w, float h,
                     float min_room = 18);

// The room a line from `top` down to `bottom` finds in the current column
// beside the wrapping floats: insets from the column's left and right
// edges, or, when some float it meets leaves it too little room, the top
// it must move down to (below a float's box, or one line further down a
// tight float's contour).
struct LineRoom {
  float left = 0, right = 0;
  std::optional<float> move_to;
};
LineRoom line_room(const Layout& layout, float top, float bottom);

// The horizontal extent of a closed contour (page points) between two
// heights, or nothing when it does not reach there.
std::optional<std::pair<float, float>> contour_span(const std::vector<std::pair<float, float>>& contour, float low,
                                                    float high);

// Moves the operations from `first` on of the last page below everything
// else on it but earlier behind-text drawings.
void send_behind_text(Layout& layout, std::size_t first);

// Puts the front drawing just painted (operations from `first` on of the
// last page) at its place among the page's front drawings: they lie in
// ascending z-order, a later one of equal z-order above an earlier one.
void stack_front_float(Layout& layout, std::size_t first, std::uint32_t z);

// Whether a floating object is placed before its paragraph's text: behind
// the text, or wrapping it.
bool placed_before_text(const std::optional<DrawingSlot>& slot, bool behind_doc);

// Whether a float's height is measured from the page or its margins (not
// from its paragraph): its operations are pinned, and stay where they are
// when the page's body moves.
bool placed_on_page(const DrawingSlot& slot);

// Places and paints one picture on its own: inline as a line of its own,
// floating at its slot.
void emit_image_in(Layout& layout, const LaidImage& image, const ParaStyle& style, float para_top);

// Sets a paragraph's inline pictures in rows that fit the column, from the
// cursor down, and paints them.
void emit_inline_pictures(Layout& layout, const std::vector<const LaidImage*>& pictures, const ParagraphBlock& para);

// Whether a paragraph shows something on its line: text that is not all
// blank, a list label, a field or a check box.
bool para_shows_text(const ParagraphBlock& para);

// The pictures of a paragraph laid out after its text: floating ones at
// their slots, inline ones in rows below the text.
void emit_paragraph_pictures(Layout& layout, const ParagraphBlock& para, float para_top);

// The floating pictures that stand after all of a paragraph's text and
// wait until its lines are placed: when one of them, set from the top of a
// page's body, would leave no line room on that page (`page_end`: the page
// ends after the paragraph and they go on the next one), and otherwise when
// the paragraph's first line fits in the room left but its whole text does
// not (they go on the page where it ends). `space_before`, `first_line` and
// `whole` are the paragraph's gap above and the heights of its first line
// and of all its lines.
// `early` holds the front pictures measured from the paragraph's top that
// are placed before its text when it runs onto a later page, so that they
// stay on the page where it starts.
struct LatePictures {
  std::vector<const LaidImage*> pictures;
  std::vector<const LaidImage*> early;
  bool page_end = false;
};
LatePictures late_pictures(const Layout& layout, const ParagraphBlock& para, float space_before, float first_line,
                           float whole);

// Whether the picture is one of the current paragraph's late ones.
bool is_late_picture(const Layout& layout, const LaidImage& image);

// Whether the picture is one of the current paragraph's early front ones.
bool is_early_picture(const Layout& layout, const LaidImage& image);

// Places a paragraph's late pictures after its lines (a new page first when
// they ask for it), measured from the body top of the page the paragraph
// ended on when that is a later page than `start_page` (the page count
// when it started), else from `para_top`.
void emit_late_pictures(Layout& layout, const LatePictures& late, const ParaStyle& style, float para_top,
                        std::size_t start_page);

}  // namespace convert
