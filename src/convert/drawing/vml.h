// Readers of legacy VML shape markup: style tokens, lengths and the slot
// of an absolutely positioned shape.
#pragma once

#include <optional>
#include <string_view>

#include "convert/drawing/drawing.h"
#include "convert/units.h"
#include "xmllinq/dom.h"

namespace convert {

// A VML length in points: pt, in, cm, mm, pc and px units; a bare number
// counts EMU.
std::optional<float> vml_len_pt(std::string_view text);

// Whether the style's visibility is hidden.
bool vml_style_hidden(std::string_view style);

// The element's attribute of the given name in the Office VML extensions
// namespace.
std::optional<std::string_view> o_attr(const xmllinq::Dom& dom, xmllinq::NodeId element, std::string_view local);

// A reader of a VML length in points.
using VmlLength = std::optional<float> (*)(std::string_view);

// The floating slot of a shape whose style says position:absolute: its
// margin-left and margin-top (read by `length_pt`) from the area its
// mso-position-*-relative tokens name, or its mso-position-horizontal and
// -vertical alignment in that area; its w10:wrap and wrap distances;
// nothing for a hidden shape or a shape in the text flow.
std::optional<DrawingSlot> vml_shape_slot(const xmllinq::Dom& dom, xmllinq::NodeId shape,
                                          VmlLength length_pt = vml_len_pt);

// A shape's box inside the VML groups that hold it: the outermost group and
// the box in points from that group's top-left corner, each group mapping
// its coordinate space (coordorigin, coordsize) onto its own box. Nothing
// for a group itself, for a shape in no group (below `stop`), or when a
// box does not read.
struct VmlGroupBox {
  xmllinq::NodeId outer;
  float x = 0, y = 0, w = 0, h = 0;
};
std::optional<VmlGroupBox> vml_group_box(const xmllinq::Dom& dom, xmllinq::NodeId node, xmllinq::NodeId stop);

// The floating slot of the positioned shape or group that holds an element
// (below `stop`): a shape inside groups stands in its outermost group's slot,
// moved by its box there.
std::optional<DrawingSlot> vml_owner_slot(const xmllinq::Dom& dom, xmllinq::NodeId node, xmllinq::NodeId stop);

}  // namespace convert
