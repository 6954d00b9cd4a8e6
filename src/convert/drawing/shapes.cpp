/*
 * Reads a shape's preset name, adjust values, flips, box and custom geometry from the document
 * tree, and paints the shape as drawing operations on the layout's last page. paint_box_geom
 * chooses the source of the outline: custom geometry first, then a formula preset, then the
 * generators selected by a shape's kind number. Painting appends to the page's operation list, and
 * the index where a shape's operations begin is what ties the later steps together. Mirroring,
 * shadows and rotation each rework the operations from such an index on, so content painted
 * earlier stays untouched. Page coordinates grow upward, with y at the bottom edge of a box.
 */
#include "convert/drawing/shapes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "convert/text.h"
#include "convert/xml_access.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

// Preset names by outline family; the index of a name's row is its kind.
const std::vector<std::vector<std::string_view>>& kind_table() {
  // The row order is a contract: generator_outline and paint_box_geom use the row numbers as
  // literals, for instance 6 for ellipses and 35 for the sun. Inserting or moving a row would give
  // the later presets the wrong outline, so a new family belongs at the end.
  static const std::vector<std::vector<std::string_view>> t = {
      {"rect"},
      {"upArrow", "downArrow", "leftArrow", "rightArrow"},
      {"bentConnector2", "bentConnector3", "bentConnector4", "bentConnector5"},
      {"curvedConnector2", "curvedConnector3", "curvedConnector4", "curvedConnector5"},
      {"line", "straightConnector1"},
      {"roundRect", "flowChartAlternateProcess"},
      {"ellipse", "circle", "flowChartConnector"},
      {"triangle"},
      {"diamond", "flowChartDecision"},
      {"hexagon"}, {"parallelogram"}, {"trapezoid"}, {"chevron"}, {"plus"}, {"homePlate"}, {"pentagon"},
      {"octagon"}, {"star4"}, {"star5"}, {"rtTriangle"},
      {"upDownArrow"}, {"heart"}, {"donut"}, {"frame"}, {"flowChartTerminator"}, {"heptagon"}, {"star6"},
      {"cube"}, {"foldedCorner"}, {"can"}, {"cloud"}, {"pie"}, {"leftRightArrow"}, {"quadArrow"},
      {"lightningBolt"}, {"sun"}, {"moon"}, {"circularArrow"}, {"gear6"}, {"smileyFace"}, {"gear9"},
      {"teardrop"}, {"noSmoking"}, {"plaque"}, {"leftCircularArrow"}, {"blockArc"}, {"chord"}, {"bevel"},
      {"arc"}, {"leftBracket"}, {"wave"}, {"rightBracket"}, {"leftBrace"}, {"rightBrace"}, {"bracePair"},
      {"bracketPair"}, {"snip1Rect"}, {"round1Rect"}, {"snip2SameRect"}, {"round2SameRect"}, {"snip2DiagRect"},
      {"round2DiagRect"}, {"ribbon"}, {"ribbon2"}, {"leftRightCircularArrow"}, {"star7"}, {"star8"}, {"star10"},
      {"star12"}, {"star16"}, {"star24"}, {"star32"}, {"flowChartDocument"}, {"flowChartOffpageConnector"},
      {"flowChartDelay"}, {"flowChartManualInput"}, {"flowChartPunchedCard"}, {"flowChartPreparation"},
      {"flowChartExtract"}, {"flowChartMerge"}, {"flowChartCollate"}, {"doubleWave"}, {"flowChartDisplay"},
      {"flowChartInputOutput"}, {"flowChartManualOperation"}, {"flowChartSort"}, {"flowChartOfflineStorage"},
      {"flowChartOnlineStorage"}, {"flowChartPunchedTape"}, {"flowChartOr"}, {"flowChartSummingJunction"},
      {"flowChartInternalStorage"}, {"flowChartPredefinedProcess"}, {"flowChartMagneticDisk"},
      {"flowChartMagneticDrum"}, {"flowChartMagneticTape"}, {"flowChartMultidocument"}};
  return t;
}

pdf::Rgb rgb(const std::array<float, 3>& c) { return {c[0], c[1], c[2]}; }

// The generator outline of a kind, or nothing when the kind has none.
std::optional<Outline> generator_outline(std::uint8_t kind, std::string_view preset, float x, float y, float w,
                                         float h) {
  // Kinds 0, 2 to 4 and 35 are absent because paint_box_geom draws them itself. For other kinds
  // not listed here the caller paints no fill and, when an outline is wanted, falls back to the
  // four sides of the box.
  switch (kind) {
    // One kind covers all four directions, so the preset name is passed on to tell them apart.
    case 1: return block_arrow_points(preset, x, y, w, h);
    case 5: return round_rect_points(x, y, w, h);
    case 6: return ellipse_points(x, y, w, h);
    case 7: return triangle_points(x, y, w, h);
    case 8: return diamond_points(x, y, w, h);
    case 9: return hexagon_points(x, y, w, h);
    case 10: return parallelogram_points(x, y, w, h);
    case 11: return trapezoid_points(x, y, w, h);
    case 12: return chevron_points(x, y, w, h);
    case 13: return plus_points(x, y, w, h);
    case 14: return home_plate_points(x, y, w, h);
    case 15: return pentagon_points(x, y, w, h);
    case 16: return octagon_points(x, y, w, h);
    case 17: return star_points(4, 0.25f, 1, 0, false, x, y, w, h);
    case 18: return star_points(5, 19098 / 50000.0f, 1.05146f, 1.10557f, false, x, y, w, h);
    case 19: return rt_triangle_points(x, y, w, h);
    case 21: return heart_points(x, y, w, h);
    case 24: return flow_chart_terminator_points(x, y, w, h);
    case 25: return heptagon_points(x, y, w, h);
    case 26: return star_points(6, 28868 / 50000.0f, 1.15470f, 0, false, x, y, w, h);
    case 30: return cloud_points(x, y, w, h);
    case 31: return pie_points(x, y, w, h);
    case 32: return left_right_arrow_points(x, y, w, h);
    case 33: return quad_arrow_points(x, y, w, h);
    case 34: return lightning_bolt_points(x, y, w, h);
    case 38: return gear_points(x, y, w, h, 6, 15000);
    case 40: return gear_points(x, y, w, h, 9, 10000);
    case 41: return teardrop_points(x, y, w, h);
    case 43: return plaque_points(x, y, w, h);
    case 46: return chord_points(x, y, w, h);
    case 48: return arc_points(x, y, w, h);
    case 50: return wave_points(x, y, w, h);
    case 56: return snip1_rect_points(x, y, w, h);
    case 57: return round1_rect_points(x, y, w, h);
    case 58: return snip2_same_rect_points(x, y, w, h);
    case 59: return round2_same_rect_points(x, y, w, h);
    case 60: return snip2_diag_rect_points(x, y, w, h);
    case 61: return round2_diag_rect_points(x, y, w, h);
    case 65: return star_points(7, 34601 / 50000.0f, 1.02572f, 1.05210f, true, x, y, w, h);
    case 66: return star_points(8, 0.75f, 1, 0, true, x, y, w, h);
    case 67: return star_points(10, 42533 / 50000.0f, 1.05146f, 0, true, x, y, w, h);
    case 68: return star_points(12, 0.75f, 1, 0, false, x, y, w, h);
    case 69: return star_points(16, 0.75f, 1, 0, true, x, y, w, h);
    case 70: return star_points(24, 0.75f, 1, 0, true, x, y, w, h);
    case 71: return star_points(32, 0.75f, 1, 0, true, x, y, w, h);
    case 72: return flow_chart_document_points(x, y, w, h);
    case 74: return flow_chart_delay_points(x, y, w, h);
    case 81: return double_wave_points(x, y, w, h);
    case 82: return flow_chart_display_points(x, y, w, h);
    case 87: return flow_chart_online_storage_points(x, y, w, h);
    // These kinds share one generator, which is given the preset name to choose the outline.
    case 73: case 75: case 76: case 77: case 78: case 79: case 80: case 83: case 84:
      return flow_chart_points(preset, x, y, w, h);
    default: return std::nullopt;
  }
}

// X is the sum of the box's left and right edges and Y that of its bottom and top, so subtracting
// reflects about the centre. For a box from 10 to 110, X is 120 and a point at 10 moves to 110.
pdf::Point mirror(pdf::Point p, bool fh, bool fv, float X, float Y) { return {fh ? X - p.x : p.x, fv ? Y - p.y : p.y}; }

// Works only on the operations from first on, which must be the shape's own. Operation types not
// named below, text among them, are left as they are.
void mirror_ops(std::vector<pdf::Op>& ops, std::size_t first, bool fh, bool fv, float X, float Y) {
  for (std::size_t i = first; i < ops.size(); ++i)
    std::visit(
        [&](auto& o) {
          using T = std::decay_t<decltype(o)>;
          const auto m = [&](pdf::Point& p) { p = mirror(p, fh, fv, X, Y); };
          if constexpr (std::is_same_v<T, pdf::Line>) {
            pdf::Point a{o.x1, o.y1}, b{o.x2, o.y2};
            m(a), m(b);
            o.x1 = a.x, o.y1 = a.y, o.x2 = b.x, o.y2 = b.y;
          } else if constexpr (std::is_same_v<T, pdf::FillPolygon> || std::is_same_v<T, pdf::StrokePolygon>) {
            for (auto& p : o.points) m(p);
          } else if constexpr (std::is_same_v<T, pdf::FillPath>) {
            for (auto& s : o.subpaths)
              for (auto& p : s) m(p);
          } else if constexpr (std::is_same_v<T, pdf::StrokePath>) {
            for (auto& s : o.subpaths)
              for (auto& p : s.points) m(p);
          } else if constexpr (std::is_same_v<T, pdf::StrokeCurve>) {
            m(o.start);
            for (auto& s : o.segments) m(s.c1), m(s.c2), m(s.end);
          } else if constexpr (std::is_same_v<T, pdf::FillRect> || std::is_same_v<T, pdf::StrokeRect>) {
            // The right edge becomes the new left edge, which keeps the width positive. With X =
            // 120, a rectangle at 10 of width 30 moves to 80 and covers 80 to 110.
            if (fh) o.x = X - (o.x + o.w);
            if (fv) o.y = Y - (o.y + o.h);
          }
        },
        ops[i]);
}

// Draws the unflipped line; kind 2 bends twice, at the middle of the width. The start is at the
// top left and the end at the bottom right, and the arrowheads in paint_box_geom rely on these
// same points.
void emit_connector(std::vector<pdf::Op>& ops, pdf::Rgb c, float width, std::uint8_t kind, float x, float y, float w,
                    float h) {
  const float T = y + h, cx = x + w / 2;
  if (kind == 2) {
    ops.push_back(pdf::Line{x, T, cx, T, width, c});
    ops.push_back(pdf::Line{cx, T, cx, y, width, c});
    ops.push_back(pdf::Line{cx, y, x + w, y, width, c});
  } else {
    // A straight line or connector runs from the frame's top-left corner to
    // its bottom-right one; flips mirror it afterwards.
    ops.push_back(pdf::Line{x, T, x + w, y, width, c});
  }
}

}  // namespace

std::uint8_t shape_kind_of(std::string_view preset) {
  const auto& t = kind_table();
  // Row 0 is skipped because 0 is also the answer for an unknown or empty name, so "rect" and a
  // name not in the table are alike here.
  for (std::size_t k = 1; k < t.size(); ++k)
    for (std::string_view n : t[k])
      if (n == preset) return static_cast<std::uint8_t>(k);
  return 0;
}

// Takes the first prstGeom below the shape that has a prst attribute. An empty result leads
// shape_kind_of to kind 0.
std::string shape_prst(const Dom& dom, NodeId shape) {
  for (NodeId d : dom.descendants(shape))
    if (local_name_is(dom, d, "prstGeom"))
      if (auto p = attr_any(dom, d, "prst")) return std::string(*p);
  return {};
}

preset_geom::AdjustValues preset_adjustments(const Dom& dom, NodeId shape) {
  preset_geom::AdjustValues out;
  auto g = first_local(dom, shape, "prstGeom");
  if (!g) return out;
  for (NodeId d : dom.descendants(*g)) {
    if (!local_name_is(dom, d, "gd")) continue;
    auto name = attr_any(dom, d, "name");
    auto f = attr_any(dom, d, "fmla");
    // Only literal values are taken: "val 25000" gives 25000. A guide with another formula, or a
    // number that does not parse, is left out, so the preset's default applies to it.
    if (!name || !f || !f->starts_with("val ")) continue;
    if (auto v = parse_finite(f->substr(4))) out.emplace_back(std::string(*name), *v);
  }
  return out;
}

// Returns nothing when there is no custGeom, no path list or no path in it. Operands stay as text
// because they may name guides, whose values depend on the box size and are known only at
// evaluation.
std::optional<preset_geom::CustomGeom> cust_geom(const Dom& dom, NodeId shape) {
  auto cg = first_local(dom, shape, "custGeom");
  if (!cg) return std::nullopt;
  auto ext = first_local(dom, shape, "ext", "cx");
  preset_geom::CustomGeom geom;
  auto list = first_local(dom, *cg, "pathLst");
  if (!list) return std::nullopt;
  for (NodeId p : dom.children(*list)) {
    if (!local_name_is(dom, p, "path")) continue;
    preset_geom::CustomPath path;
    const std::string_view fill = attr_any(dom, p, "fill").value_or("norm");
    // A missing or unknown fill mode counts as norm, 1.
    path.fill = fill == "none" ? 0 : fill == "lighten" ? 2 : fill == "lightenLess" ? 3 : fill == "darken" ? 4
                : fill == "darkenLess" ? 5 : 1;
    const auto stroke = attr_any(dom, p, "stroke");
    // Only "false" and "0" switch the stroke off; an absent attribute compares unequal to both and
    // leaves it on.
    path.stroke = !(stroke == std::optional<std::string_view>("false") || stroke == std::optional<std::string_view>("0"));
    for (NodeId c : dom.children(p)) {
      if (!dom.is_element(c)) continue;
      const std::string_view n = dom.name_ref(c).local();
      preset_geom::OwnedCmd cmd;
      // The number of pt children the command needs, each of which adds an x and a y operand.
      std::size_t want = 0;
      if (n == "moveTo") cmd.kind = preset_geom::MOVE_TO, want = 1;
      else if (n == "lnTo") cmd.kind = preset_geom::LN_TO, want = 1;
      else if (n == "quadBezTo") cmd.kind = preset_geom::QUAD_BEZ_TO, want = 2;
      else if (n == "cubicBezTo") cmd.kind = preset_geom::CUBIC_BEZ_TO, want = 3;
      else if (n == "arcTo") {
        cmd.kind = preset_geom::ARC_TO;
        // The order is the one evaluate_views reads: the two radii, the start angle, the sweep.
        for (std::string_view a : {"wR", "hR", "stAng", "swAng"}) cmd.ops.emplace_back(attr_any(dom, c, a).value_or("0"));
        path.commands.push_back(std::move(cmd));
        continue;
      } else if (n == "close") {
        cmd.kind = preset_geom::CLOSE;
        path.commands.push_back(std::move(cmd));
        continue;
      } else {
        continue;
      }
      std::size_t got = 0;
      for (NodeId pt : dom.descendants(c)) {
        // Points beyond the needed number are ignored.
        if (got == want) break;
        if (!local_name_is(dom, pt, "pt")) continue;
        cmd.ops.emplace_back(attr_any(dom, pt, "x").value_or("0"));
        cmd.ops.emplace_back(attr_any(dom, pt, "y").value_or("0"));
        ++got;
      }
      // A command short of points is dropped whole; evaluated anyway, its missing coordinates
      // would count as 0 and pull the outline to the corner.
      if (got == want) path.commands.push_back(std::move(cmd));
    }
    // The size of the path's coordinate space: its own value if above 0, else the shape's extent,
    // else 0. A 0 makes evaluate_views take the coordinates as EMU. The extent comes to the same
    // for a box of that size: 1270000 EMU drawn 100 points wide also gives 1 point per 12700
    // units.
    const auto side = [&](std::string_view a, std::string_view e) {
      if (auto v = attr_any(dom, p, a).and_then(parse_finite); v && *v > 0) return *v;
      if (ext) return attr_any(dom, *ext, e).and_then(parse_finite).value_or(0);
      return 0.0;
    };
    path.w = side("w", "cx");
    path.h = side("h", "cy");
    geom.paths.push_back(std::move(path));
  }
  if (geom.paths.empty()) return std::nullopt;
  // Guides keep their document order, since a formula can use only the ones before it. An entry
  // without a name or a formula is skipped.
  const auto formulas = [&](std::string_view list_name, auto& out) {
    if (auto l = first_local(dom, *cg, list_name))
      for (NodeId d : dom.descendants(*l))
        if (local_name_is(dom, d, "gd"))
          if (auto n = attr_any(dom, d, "name"))
            if (auto f = attr_any(dom, d, "fmla")) out.emplace_back(std::string(*n), std::string(*f));
  };
  formulas("avLst", geom.av);
  formulas("gdLst", geom.gd);
  return geom;
}

// A flip set on any xfrm below the element counts, for each axis on its own. "1" and "true" in any
// letter case switch it on; other values and an absent attribute do not.
std::pair<bool, bool> shape_flip(const Dom& dom, NodeId element) {
  bool h = false, v = false;
  const auto on = [](std::optional<std::string_view> s) {
    if (!s) return false;
    if (*s == "1") return true;
    std::string l(*s);
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l == "true";
  };
  for (NodeId d : dom.descendants(element))
    if (local_name_is(dom, d, "xfrm")) {
      h = h || on(attr_any(dom, d, "flipH"));
      v = v || on(attr_any(dom, d, "flipV"));
    }
  return {h, v};
}

// Returns x, y, width and height as written, without unit conversion. The extent is required and
// both its sides must parse; a missing or unreadable offset counts as 0.
std::optional<std::array<double, 4>> xfrm_box(const Dom& dom, NodeId element) {
  auto off = first_local(dom, element, "off");
  auto ext = first_local(dom, element, "ext");
  if (!ext) return std::nullopt;
  auto cx = attr_any(dom, *ext, "cx").and_then(parse_finite);
  auto cy = attr_any(dom, *ext, "cy").and_then(parse_finite);
  if (!cx || !cy) return std::nullopt;
  double x = 0, y = 0;
  if (off) {
    x = attr_any(dom, *off, "x").and_then(parse_finite).value_or(0);
    y = attr_any(dom, *off, "y").and_then(parse_finite).value_or(0);
  }
  return std::array<double, 4>{x, y, *cx, *cy};
}

std::pair<pdf::Point, std::vector<pdf::CubicSegment>> curved_connector_cubics(bool fh, bool fv, float x, float y,
                                                                             float w, float h) {
  // Places a point of the unit square in the box, where b = 1 is the top edge. Flipping a and b
  // here, before scaling, mirrors the curve inside its box.
  const auto F = [&](float a, float b) {
    if (fh) a = 1 - a;
    if (fv) b = 1 - b;
    return pdf::Point{x + a * w, y + b * h};
  };
  // An S-curve from the top left to the bottom right in two halves. The control points on either
  // side of the centre lie on one vertical line through it, so the halves join without a kink, and
  // both ends leave horizontally.
  return {F(0, 1),
          {{F(0.25f, 1), F(0.5f, 0.75f), F(0.5f, 0.5f)}, {F(0.5f, 0.25f), F(0.75f, 0), F(1, 0)}}};
}

// The tip lies 6 units past the end of the line and the base 1 unit before it, 3 units to each
// side. A line from (0, 0) to (10, 0) gives the corners (9, 3), (16, 0) and (9, -3).
std::array<pdf::Point, 3> arrowhead_triangle(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1, dy = y2 - y1;
  // The lower bound avoids a division by zero. For a line without length the direction is zero
  // too, and the three corners fall together on the end point.
  const float len = std::max(std::hypot(dx, dy), 0.001f);
  const float ux = dx / len, uy = dy / len, nx = -uy, ny = ux;
  return {pdf::Point{x2 - ux + 3 * nx, y2 - uy + 3 * ny}, pdf::Point{x2 + 6 * ux, y2 + 6 * uy},
          pdf::Point{x2 - ux - 3 * nx, y2 - uy - 3 * ny}};
}

void paint_preset_paths(Layout& L, std::vector<preset_geom::EvalPath> paths, const LaidTextBox& box, float x, float y,
                        float h, bool even_odd) {
  if (L.pages.empty()) return;
  auto& ops = L.pages.back().ops;
  const bool outline_on = box.outline.has_value();
  // Each path is filled and then stroked before the next one, so a later path covers the earlier
  // ones where they overlap.
  for (preset_geom::EvalPath& p : paths) {
    // Evaluated points count down from the top edge while the page counts up. With y = 700 and h =
    // 50, a point 10 below the top lands at 740.
    const auto page = [&](std::pair<float, float> q) { return pdf::Point{x + q.first, (y + h) - q.second}; };
    if (box.fill && p.fill >= 1 && p.fill <= 5) {
      pdf::FillPath fp;
      for (const auto& s : p.subpaths) {
        std::vector<pdf::Point> pts;
        pts.reserve(s.points.size());
        for (auto q : s.points) pts.push_back(page(q));
        fp.subpaths.push_back(std::move(pts));
      }
      // Modes 2 and 3 move a channel towards white by 40 and 20 percent, modes 4 and 5 scale it
      // down to 60 and 80 percent. A channel of 0.5 becomes 0.7, 0.6, 0.3 and 0.4 in turn.
      const auto adj = [&](float c) {
        switch (p.fill) {
          case 2: return c + 0.4f * (1 - c);
          case 3: return c + 0.2f * (1 - c);
          case 4: return 0.6f * c;
          case 5: return 0.8f * c;
          default: return c;
        }
      };
      fp.color = {adj((*box.fill)[0]), adj((*box.fill)[1]), adj((*box.fill)[2])};
      fp.even_odd = even_odd;
      ops.push_back(std::move(fp));
    }
    // Needs an explicit outline; outline_default has no effect on paths painted here.
    if (p.stroke && outline_on) {
      pdf::StrokePath sp;
      for (const auto& s : p.subpaths) {
        pdf::Subpath sub;
        sub.closed = s.closed;
        for (auto q : s.points) sub.points.push_back(page(q));
        sp.subpaths.push_back(std::move(sub));
      }
      sp.width = box.outline->second;
      sp.color = rgb(box.outline->first);
      ops.push_back(std::move(sp));
    }
  }
}

void paint_box_geom(Layout& L, const LaidTextBox& box, float x, float y, float w, float h) {
  if (L.pages.empty()) return;
  auto& ops = L.pages.back().ops;
  // Marks where this shape's operations begin, so that finish mirrors them and nothing painted
  // before.
  const std::size_t first = ops.size();
  // The oval flag counts only while no other kind is set; it turns the plain box into an ellipse.
  const std::uint8_t kind = box.shape_kind == 0 && box.oval ? 6 : box.shape_kind;
  const float lw = box.outline ? box.outline->second : 0.6f;
  const bool outline_on = box.outline || box.outline_default;
  // Curved connectors take their flips while their curve is built; every
  // other drawn outline but the rectangle is mirrored once painted.
  const bool flips = (box.flip_h || box.flip_v) && kind != 0 && kind != 3;
  const auto finish = [&](bool flip) {
    if (flip) mirror_ops(ops, first, box.flip_h, box.flip_v, 2 * x + w, 2 * y + h);
  };
  std::vector<preset_geom::PathView> views;
  if (!box.custom_geom)
    if (const preset_geom::PresetDef* def = preset_geom::find_preset(box.preset)) {
      for (const auto& p : def->paths) views.push_back(preset_geom::view_of(p));
      // The guides of a preset are computed in points, hence the scale of 1.
      paint_preset_paths(L, preset_geom::evaluate_views(def->av, def->gd, views, w, h, 1.0, box.adjustments), box, x,
                         y, h, false);
      finish(flips);
      return;
    }
  if (box.custom_geom) {
    // These lists hold views into the strings of box.custom_geom, which box keeps alive for the
    // whole call.
    preset_geom::FormulaList av, gd;
    for (const auto& [n, f] : box.custom_geom->av) av.emplace_back(n, f);
    for (const auto& [n, f] : box.custom_geom->gd) gd.emplace_back(n, f);
    for (const auto& p : box.custom_geom->paths) views.push_back(preset_geom::view_of(p));
    // The scale of 12700 gives the guides w and h in EMU, the unit of a custom geometry's numbers.
    // No adjust values are passed, so its own avLst formulas supply them. The fill rule is
    // even-odd here, while presets use the other one.
    paint_preset_paths(L, preset_geom::evaluate_views(av, gd, views, w, h, 12700.0, {}), box, x, y, h, true);
    finish(box.flip_h || box.flip_v);  // a shape's own geometry is mirrored whatever its preset
    return;
  }
  // A connector's colour comes from the box's fill, or this blue without one, and its width from
  // line_width; the colour and width in box.outline are not used for it.
  const pdf::Rgb connector = box.fill ? rgb(*box.fill) : pdf::Rgb{0.31f, 0.506f, 0.741f};
  const auto connectors = [&](pdf::Rgb c) {
    // An arrowhead points along the first or last stretch of the line, away
    // from it.
    const auto arrow = [&](pdf::Point from, pdf::Point to) {
      auto t = arrowhead_triangle(from.x, from.y, to.x, to.y);
      ops.push_back(pdf::FillPolygon{{t[0], t[1], t[2]}, c});
    };
    if (kind == 3) {
      auto [start, segs] = curved_connector_cubics(box.flip_h, box.flip_v, x, y, w, h);
      // Copied out before segs is moved into the operation below, since the arrowheads still need
      // them. The neighbouring control points give the curve's direction at each end.
      const pdf::Point first = segs.front().c1, last_from = segs.back().c2, end = segs.back().end;
      ops.push_back(pdf::StrokeCurve{std::move(segs), start, box.line_width, c});
      if (box.arrowhead) arrow(last_from, end);
      if (box.arrow_start) arrow(first, start);
      return;
    }
    emit_connector(ops, c, box.line_width, kind, x, y, w, h);
    const float T = y + h, cx = x + w / 2;
    // The arrowheads of a bent connector follow its horizontal end stretches rather than the
    // diagonal from corner to corner.
    if (kind == 2) {
      if (box.arrowhead) arrow({cx, y}, {x + w, y});
      if (box.arrow_start) arrow({cx, T}, {x, T});
    } else {
      if (box.arrowhead) arrow({x, T}, {x + w, y});
      if (box.arrow_start) arrow({x + w, y}, {x, T});
    }
  };
  if (box.fill) {
    const pdf::Rgb F = rgb(*box.fill);
    if (kind == 0) {
      ops.push_back(pdf::FillRect{x, y, w, h, F});
    } else if (kind >= 2 && kind <= 4) {
      connectors(F);
    } else if (kind == 35) {
      // The sun is several separate polygons, one for each ray and one for the disk, so it cannot
      // come from generator_outline, which returns a single outline.
      for (auto& ray : sun_ray_points(x, y, w, h)) ops.push_back(pdf::FillPolygon{std::move(ray), F});
      ops.push_back(pdf::FillPolygon{sun_disk_points(x, y, w, h), F});
    } else if (auto o = generator_outline(kind, box.preset, x, y, w, h)) {
      ops.push_back(pdf::FillPolygon{std::move(*o), F});
    }
  }
  // outline_default on its own is enough only for connectors and for the four plain sides at the
  // end. The sun and the generator outlines are stroked only when box.outline is set.
  if (outline_on) {
    if (kind >= 2 && kind <= 4) {
      connectors(connector);
    } else if (kind == 35) {
      if (box.outline) {
        for (auto& ray : sun_ray_points(x, y, w, h)) ops.push_back(pdf::StrokePolygon{std::move(ray), lw, rgb(box.outline->first)});
        ops.push_back(pdf::StrokePolygon{sun_disk_points(x, y, w, h), lw, rgb(box.outline->first)});
      }
    } else if (auto o = generator_outline(kind, box.preset, x, y, w, h)) {
      if (box.outline) ops.push_back(pdf::StrokePolygon{std::move(*o), lw, rgb(box.outline->first)});
    } else {
      const pdf::Rgb c = box.outline ? rgb(box.outline->first) : pdf::Rgb{};
      const float T = y + h;
      ops.push_back(pdf::Line{x, y, x + w, y, lw, c});
      ops.push_back(pdf::Line{x, T, x + w, T, lw, c});
      ops.push_back(pdf::Line{x, y, x, T, lw, c});
      ops.push_back(pdf::Line{x + w, y, x + w, T, lw, c});
    }
  }
  // Runs after both fill and outline, so the two are mirrored together and stay aligned.
  finish(flips);
}

// Adds recoloured, shifted copies of the operations from first to the end of the page, so it has
// to run when the shape is painted and nothing else has followed it.
void cast_shadows(Layout& L, std::size_t first, const std::vector<DropShadow>& shadows) {
  if (L.pages.empty() || shadows.empty()) return;
  auto& ops = L.pages.back().ops;
  if (first >= ops.size()) return;
  // A shape of very many points keeps fewer copies: at most MAX_SHADOW_POINTS
  // points are copied in all.
  std::size_t points = 0;
  for (std::size_t i = first; i < ops.size(); ++i)
    std::visit(
        [&](const auto& o) {
          if constexpr (requires { o.points; }) points += o.points.size();
          else if constexpr (requires { o.subpaths; })
            for (const auto& sp : o.subpaths) {
              // The subpaths of a stroked path wrap their points in a struct, those of a filled
              // path are plain point lists.
              if constexpr (requires { sp.points; }) points += sp.points.size();
              else points += sp.size();
            }
          else if constexpr (requires { o.segments; }) points += 3 * o.segments.size();
          else ++points;
        },
        ops[i]);
  // The number of shadows that get copies, in list order. A shape with half of MAX_SHADOW_POINTS
  // points gets two. The inner lower bound avoids a division by zero, and the outer one grants the
  // first shadow its copies whatever the count.
  const std::size_t sets = std::min(shadows.size(), std::max<std::size_t>(MAX_SHADOW_POINTS / std::max<std::size_t>(points, 1), 1));
  // Collected apart because inserting into ops during the loop would shift the operations still to
  // be copied.
  std::vector<pdf::Op> copies;
  for (std::size_t k = 0; k < sets; ++k)
    for (std::size_t i = first; i < ops.size(); ++i) {
      const DropShadow& s = shadows[k];
      pdf::Op op = ops[i];
      bool painted = false;
      std::visit(
          [&](auto& o) {
            using T = std::decay_t<decltype(o)>;
            // Text and operations without a colour cast no shadow; painted stays false and the
            // copy is discarded.
            if constexpr (!std::is_same_v<T, pdf::Text> && requires { o.color; }) {
              o.color = {s.color[0], s.color[1], s.color[2]};
              painted = true;
            }
          },
          op);
      if (!painted) continue;
      pdf::shift_op_x(op, s.dx);
      pdf::shift_op_y(op, s.dy);
      copies.push_back(std::move(op));
    }
  // Inserted before the shape, so the shape covers its shadows, and the first shadow lies lowest.
  // The shape's own operations move up by the number of copies, so an index taken beyond first no
  // longer fits.
  ops.insert(ops.begin() + static_cast<std::ptrdiff_t>(first), std::make_move_iterator(copies.begin()),
             std::make_move_iterator(copies.end()));
}

// Turns the operations from first up to, but not including, end about (cx, cy). An end beyond the
// list is cut to its size, and an angle of 0 or one that is not finite changes nothing.
void rotate_ops(Layout& L, std::size_t first, float degrees, float cx, float cy, std::size_t end) {
  if (L.pages.empty() || degrees == 0 || !std::isfinite(degrees)) return;
  auto& ops = L.pages.back().ops;
  end = std::min(end, ops.size());
  // The sign is reversed because the page's y grows upward: positive degrees turn clockwise. At 90
  // degrees a point 1 to the right of the centre moves to 1 below it.
  const double a = -degrees * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
  const auto turn = [&](pdf::Point& p) {
    const double dx = p.x - cx, dy = p.y - cy;
    p = {static_cast<float>(cx + dx * c - dy * s), static_cast<float>(cy + dx * s + dy * c)};
  };
  for (std::size_t i = first; i < end; ++i) {
    pdf::Op& op = ops[i];
    // A rectangle stored as a corner and two sides cannot be tilted, so it first becomes a polygon
    // of its four corners. This must come before the visit below, which then turns those corners.
    // The colour is read through r while the new polygon is built, before the assignment replaces
    // what r points to.
    if (auto* r = std::get_if<pdf::FillRect>(&op)) {
      std::vector<pdf::Point> pts{{r->x, r->y}, {r->x + r->w, r->y}, {r->x + r->w, r->y + r->h}, {r->x, r->y + r->h}};
      op = pdf::FillPolygon{std::move(pts), r->color};
    } else if (auto* r = std::get_if<pdf::StrokeRect>(&op)) {
      std::vector<pdf::Point> pts{{r->x, r->y}, {r->x + r->w, r->y}, {r->x + r->w, r->y + r->h}, {r->x, r->y + r->h}};
      op = pdf::StrokePolygon{std::move(pts), r->width, r->color};
    }
    std::visit(
        [&](auto& o) {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, pdf::Text>) {
            pdf::Point p{o.x, o.y};
            turn(p);
            o.x = p.x, o.y = p.y;
            // The anchor moves like other points, but the glyphs need the angle as well; it is
            // subtracted to match the reversed sign used for a.
            o.rotation -= degrees;
          } else if constexpr (std::is_same_v<T, pdf::Line>) {
            pdf::Point p{o.x1, o.y1}, q{o.x2, o.y2};
            turn(p), turn(q);
            o.x1 = p.x, o.y1 = p.y, o.x2 = q.x, o.y2 = q.y;
          } else if constexpr (std::is_same_v<T, pdf::FillPolygon> || std::is_same_v<T, pdf::StrokePolygon>) {
            for (auto& p : o.points) turn(p);
          } else if constexpr (std::is_same_v<T, pdf::FillPath>) {
            for (auto& sp : o.subpaths)
              for (auto& p : sp) turn(p);
          } else if constexpr (std::is_same_v<T, pdf::StrokePath>) {
            for (auto& sp : o.subpaths)
              for (auto& p : sp.points) turn(p);
          } else if constexpr (std::is_same_v<T, pdf::StrokeCurve>) {
            turn(o.start);
            for (auto& sg : o.segments) turn(sg.c1), turn(sg.c2), turn(sg.end);
          }
        },
        op);
  }
}

}  // namespace convert
