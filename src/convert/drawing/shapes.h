// Shape geometry: the preset name and outline family of a DrawingML shape,
// its adjust values and custom geometry, group transforms, and the painter
// that turns a box's geometry into fills and strokes on the page.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/drawing/outlines.h"
#include "convert/drawing/preset_geom.h"
#include "convert/drawing/textbox.h"

namespace convert {

// The outline family of a preset name (0: rectangle, also for unknown
// names); see the kind table in shapes.cpp.
std::uint8_t shape_kind_of(std::string_view preset);

// The prst of the shape's first prstGeom that has one; empty without.
std::string shape_prst(const xmllinq::Dom& dom, xmllinq::NodeId shape);
// The "val n" adjust values of the shape's first prstGeom, in order.
preset_geom::AdjustValues preset_adjustments(const xmllinq::Dom& dom, xmllinq::NodeId shape);
// The shape's custGeom, operands as written; nothing without a path.
std::optional<preset_geom::CustomGeom> cust_geom(const xmllinq::Dom& dom, xmllinq::NodeId shape);
// flipH and flipV of any xfrm below the element.
std::pair<bool, bool> shape_flip(const xmllinq::Dom& dom, xmllinq::NodeId element);
// The off and ext of the element's first xfrm: x, y, cx, cy in EMU;
// nothing without a readable ext.
std::optional<std::array<double, 4>> xfrm_box(const xmllinq::Dom& dom, xmllinq::NodeId element);

// The S-curve of a curved connector across the frame: its start and two
// cubic segments.
std::pair<pdf::Point, std::vector<pdf::CubicSegment>> curved_connector_cubics(bool flip_h, bool flip_v, float x,
                                                                             float y, float w, float h);
// The arrowhead at the end of a line from (x1, y1) to (x2, y2).
std::array<pdf::Point, 3> arrowhead_triangle(float x1, float y1, float x2, float y2);

// Paints evaluated paths into the box (x, y its lower-left corner) with the
// box's fill and outline.
void paint_preset_paths(Layout& layout, std::vector<preset_geom::EvalPath> paths, const LaidTextBox& box, float x,
                        float y, float h, bool even_odd);

// Paints the box's geometry (fill and outline) on the last page: presets
// drawn from formulas, custom geometry, built-in outlines, connectors;
// flipped as the box says.
void paint_box_geom(Layout& layout, const LaidTextBox& box, float x, float y, float w, float h);

// Paints copies of the operations from `first` on (texts and pictures
// left out) behind them, one set per shadow in order, each moved by its
// offset and painted in its colour; only as many sets as keep the copied
// points within MAX_SHADOW_POINTS (at least one).
inline constexpr std::size_t MAX_SHADOW_POINTS = 1 << 20;
void cast_shadows(Layout& layout, std::size_t first, const std::vector<DropShadow>& shadows);

// Turns the operations from `first` up to `end` (the last by default) of
// the last page by `degrees` clockwise about (cx, cy); rectangles become
// polygons, texts turn about their origin.
void rotate_ops(Layout& layout, std::size_t first, float degrees, float cx, float cy, std::size_t end = SIZE_MAX);

}  // namespace convert
