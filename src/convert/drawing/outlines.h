// Built-in shape outlines: closed polygons approximating preset shapes from
// their frame alone (x, y the lower-left corner, page points, y up), curves
// flattened into a fixed number of points.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "convert/pdf/display_list.h"

namespace convert {

using Outline = std::vector<pdf::Point>;

Outline block_arrow_points(std::string_view preset, float x, float y, float w, float h);
Outline ellipse_points(float x, float y, float w, float h);
Outline triangle_points(float x, float y, float w, float h);
Outline rt_triangle_points(float x, float y, float w, float h);
Outline diamond_points(float x, float y, float w, float h);
Outline hexagon_points(float x, float y, float w, float h);
Outline parallelogram_points(float x, float y, float w, float h);
Outline trapezoid_points(float x, float y, float w, float h);
Outline chevron_points(float x, float y, float w, float h);
Outline home_plate_points(float x, float y, float w, float h);
Outline plus_points(float x, float y, float w, float h);
Outline octagon_points(float x, float y, float w, float h);
Outline snip1_rect_points(float x, float y, float w, float h);
Outline snip2_same_rect_points(float x, float y, float w, float h);
Outline snip2_diag_rect_points(float x, float y, float w, float h);
Outline left_right_arrow_points(float x, float y, float w, float h);
Outline quad_arrow_points(float x, float y, float w, float h);
Outline lightning_bolt_points(float x, float y, float w, float h);
// A regular polygon (inner ratio 0) or star of n points on an ellipse; with
// a vertical factor the top vertex touches the top edge.
Outline star_points(int n, float inner, float hf, float vf, bool rounded, float x, float y, float w, float h);
Outline pentagon_points(float x, float y, float w, float h);
Outline heptagon_points(float x, float y, float w, float h);
Outline round_rect_points(float x, float y, float w, float h);
Outline round1_rect_points(float x, float y, float w, float h);
Outline round2_same_rect_points(float x, float y, float w, float h);
Outline round2_diag_rect_points(float x, float y, float w, float h);
Outline plaque_points(float x, float y, float w, float h);
Outline pie_points(float x, float y, float w, float h);
Outline chord_points(float x, float y, float w, float h);
Outline arc_points(float x, float y, float w, float h);
Outline teardrop_points(float x, float y, float w, float h);
Outline flow_chart_terminator_points(float x, float y, float w, float h);
Outline flow_chart_delay_points(float x, float y, float w, float h);
Outline flow_chart_display_points(float x, float y, float w, float h);
Outline flow_chart_online_storage_points(float x, float y, float w, float h);
Outline gear_points(float x, float y, float w, float h, int teeth, float depth);
Outline heart_points(float x, float y, float w, float h);
Outline wave_points(float x, float y, float w, float h);
Outline double_wave_points(float x, float y, float w, float h);
Outline flow_chart_document_points(float x, float y, float w, float h);
Outline cloud_points(float x, float y, float w, float h);
std::array<Outline, 8> sun_ray_points(float x, float y, float w, float h);
Outline sun_disk_points(float x, float y, float w, float h);
// The straight-edged flowchart outlines by preset name (offpage connector,
// manual input, punched card, preparation, extract, merge, collate, input
// and output, manual operation); empty for other names.
Outline flow_chart_points(std::string_view preset, float x, float y, float w, float h);

}  // namespace convert
