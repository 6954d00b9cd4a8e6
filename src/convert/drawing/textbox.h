// Text boxes and shapes of a paragraph: their frame, fill, outline, insets
// and paragraphs, as layout places and paints them.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "convert/drawing/drawing.h"
#include "convert/layout/layout.h"
#include "convert/walk/blocks.h"

namespace convert {

// One text box or shape ready for layout, lengths in points.
struct LaidTextBox {
  float width = 0, height = 0;
  std::optional<DrawingSlot> slot;  // absent: inline
  bool behind_doc = false;
  std::uint32_t z_order = 0;
  float inset_left = 7.2f, inset_top = 3.6f, inset_right = 7.2f, inset_bottom = 3.6f;
  std::optional<std::array<float, 3>> fill;
  std::optional<std::pair<std::array<float, 3>, float>> outline;  // colour and width
  bool oval = false;
  bool text_frame = false;  // a framed paragraph group, not a drawing
  std::vector<ParagraphBlock> paragraphs;
};

// The text box frame of a drawing (or VML shape) holding a txbxContent:
// size, placement, insets, fill and outline; paragraphs left empty.
LaidTextBox textbox_frame(const xmllinq::Dom& dom, xmllinq::NodeId drawing);

// The txbxContent elements of a paragraph that belong to it: not inside
// another text box, not in a markup-compatibility fallback (its choice is
// read instead), each with the drawing or pict element that holds it.
std::vector<std::pair<xmllinq::NodeId, xmllinq::NodeId>> paragraph_textboxes(const xmllinq::Dom& dom,
                                                                              xmllinq::NodeId paragraph);

// Places and paints a paragraph's text boxes after its text: floating ones
// at their slots, inline ones as a line of their own.
void emit_paragraph_textboxes(Layout& layout, const ParagraphBlock& para, float para_top);

// Paints a box with its fill, outline and paragraphs, lower-left at (x, y).
void paint_box_at(Layout& layout, const LaidTextBox& box, float x, float y, float w, float h);

}  // namespace convert
