/*
 * Turns a frame and a few fixed proportions into corner lists. Nearly every function first builds
 * a Frame, which derives the top edge, the centre and the shorter side, and then lists its corners
 * directly or appends flattened curves with arc, cubic and quad. Those helpers extend an outline
 * already begun: they leave out the curve's start point, so the caller must push it first, and the
 * order of the pushes is the order of the edges. Results are fresh vectors and no state is shared
 * between calls. Some outlines end on their first point again, others leave the closing edge to
 * whoever draws them.
 */
#include "convert/drawing/outlines.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace convert {
namespace {

using pdf::Point;
constexpr double RAD = std::numbers::pi / 180.0;

// Coordinates are worked out in double and narrowed to float only here, when a point is stored.
Point P(double x, double y) { return {static_cast<float>(x), static_cast<float>(y)}; }

// The point at DrawingML angle `deg` (clockwise on the page) of an ellipse.
Point at(double ex, double ey, double rx, double ry, double deg) {
  // The sine is subtracted because y grows upwards here while the angle runs clockwise: 0 is the
  // right end, 90 the bottom, 180 the left and 270 the top. The arc calls below all rely on this.
  return P(ex + rx * std::cos(deg * RAD), ey - ry * std::sin(deg * RAD));
}

// Appends n points, the last exactly at from + sweep, and omits the start. From 270 with sweep 90
// and n = 4 it gives 292.5, 315, 337.5 and 360 degrees, top to right. A negative sweep runs
// anticlockwise.
void arc(Outline& o, double ex, double ey, double rx, double ry, double from, double sweep, int n) {
  for (int k = 1; k <= n; ++k) o.push_back(at(ex, ey, rx, ry, from + k * sweep / n));
}

// Flattens a cubic Bézier curve that starts at the outline's last point, so the outline must not
// be empty.
void cubic(Outline& o, Point p1, Point p2, Point p3, int n) {
  // Taken by value: the push_back calls below may reallocate the vector, and a reference to its
  // last element would then dangle.
  const Point p0 = o.back();
  for (int k = 1; k <= n; ++k) {
    const double t = double(k) / n, u = 1 - t;
    o.push_back(P(u * u * u * p0.x + 3 * u * u * t * p1.x + 3 * u * t * t * p2.x + t * t * t * p3.x,
                  u * u * u * p0.y + 3 * u * u * t * p1.y + 3 * u * t * t * p2.y + t * t * t * p3.y));
  }
}

// The quadratic counterpart of cubic, with the same need for a start point already in the outline.
void quad(Outline& o, Point p1, Point p2, int n) {
  const Point p0 = o.back();
  for (int k = 1; k <= n; ++k) {
    const double t = double(k) / n, u = 1 - t;
    o.push_back(P(u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y));
  }
}

// The lesser side, passing over one that is not a number. Without the first test std::min would
// hand back a NaN width, since every comparison with NaN is false. If both are NaN, so is the
// result.
float smaller(float w, float h) {
  if (std::isnan(w)) return h;
  if (std::isnan(h)) return w;
  return std::min(w, h);
}

// The measures the outlines share: T is the top edge, cx and cy the centre, ss the shorter side.
// Insets taken from ss keep their proportions when the frame is stretched along its longer side.
struct Frame {
  double x, y, w, h, T, cx, cy, ss;
  Frame(float x_, float y_, float w_, float h_)
      : x(x_), y(y_), w(w_), h(h_), T(y_ + h_), cx(x_ + w_ / 2.0), cy(y_ + h_ / 2.0), ss(smaller(w_, h_)) {}
  // A fraction of the frame from its top-left corner.
  Point F(double a, double b) const { return P(x + a * w, T - b * h); }
};

}  // namespace

Outline triangle_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  return {P(f.cx, f.T), P(x + w, y), P(x, y)};
}
Outline rt_triangle_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  return {P(x, y), P(x, f.T), P(x + w, y)};
}
Outline diamond_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  return {P(f.cx, f.T), P(x + w, f.cy), P(f.cx, y), P(x, f.cy)};
}
Outline hexagon_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  // Measured from the width, not from the shorter side as in the parallelogram: a 200 by 100 frame
  // gets an inset of 50 here and 25 there.
  const double g = 0.25 * w;
  return {P(x + g, f.T), P(x + w - g, f.T), P(x + w, f.cy), P(x + w - g, y), P(x + g, y), P(x, f.cy)};
}
Outline parallelogram_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  const double g = 0.25 * f.ss;
  return {P(x, y), P(x + g, f.T), P(x + w, f.T), P(x + w - g, y)};
}
Outline trapezoid_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  const double g = 0.25 * f.ss;
  return {P(x, y), P(x + g, f.T), P(x + w - g, f.T), P(x + w, y)};
}
Outline chevron_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  // Serves as both the depth of the point and that of the notch. On a 200 by 100 frame g is 50, so
  // the shoulders stand at x + 150 and the notch at x + 50.
  const double g = 0.5 * f.ss;
  return {P(x, f.T), P(x + w - g, f.T), P(x + w, f.cy), P(x + w - g, y), P(x, y), P(x + g, f.cy)};
}
Outline home_plate_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  // Here g is the distance from the left edge to the shoulder, not an inset: 150 on a 200 by 100
  // frame, leaving 50 for the point.
  const double g = w - 0.5 * f.ss;
  return {P(x, f.T), P(x + g, f.T), P(x + w, f.cy), P(x + g, y), P(x, y)};
}
Outline plus_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  const double g = 0.25 * f.ss, T = f.T;
  return {P(x, T - g),         P(x + g, T - g),     P(x + g, T),     P(x + w - g, T),
          P(x + w - g, T - g), P(x + w, T - g),     P(x + w, y + g), P(x + w - g, y + g),
          P(x + w - g, y),     P(x + g, y),         P(x + g, y + g), P(x, y + g)};
}
Outline octagon_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  // On a 100 by 100 frame the cut is 29.289, which leaves flat sides of 41.42, as long as the
  // slanted ones (29.289 times the square root of 2). Other frames keep equal cuts but get longer
  // flats on two sides.
  const double g = 0.29289 * f.ss, T = f.T;
  return {P(x, T - g), P(x + g, T), P(x + w - g, T), P(x + w, T - g),
          P(x + w, y + g), P(x + w - g, y), P(x + g, y), P(x, y + g)};
}
Outline snip1_rect_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  // A sixth of the shorter side, 10 on a side of 60, but at least half a point; the minimum takes
  // over when the shorter side is below about 3.
  const double g = std::max(0.16667 * f.ss, 0.5), T = f.T;
  return {P(x, T), P(x + w - g, T), P(x + w, T - g), P(x + w, y), P(x, y)};
}
Outline snip2_same_rect_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  const double g = std::max(0.16667 * f.ss, 0.5), T = f.T;
  return {P(x + g, T), P(x + w - g, T), P(x + w, T - g), P(x + w, y), P(x, y), P(x, T - g)};
}
Outline snip2_diag_rect_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  // The cuts are at the top right and bottom left, the opposite diagonal to the one
  // round2_diag_rect_points rounds.
  const double g = std::max(0.16667 * f.ss, 0.5), T = f.T;
  return {P(x, T), P(x + w - g, T), P(x + w, T - g), P(x + w, y), P(x + g, y), P(x, y + g)};
}
Outline left_right_arrow_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  // Each head is at most half the width long, since ss never exceeds w. On a frame 100 wide and
  // 200 high both are 50 long, and the shaft between them shrinks to nothing.
  const double g = 0.5 * f.ss, T = f.T;
  return {P(x, f.cy),           P(x + g, T),          P(x + g, y + 0.75 * h), P(x + w - g, y + 0.75 * h),
          P(x + w - g, T),      P(x + w, f.cy),       P(x + w - g, y),        P(x + w - g, y + 0.25 * h),
          P(x + g, y + 0.25 * h), P(x + g, y)};
}

// Compares the name exactly, prefix and letter case included. An unknown name gives an empty
// outline, so a caller can tell that nothing matched.
Outline flow_chart_points(std::string_view n, float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  const double T = f.T, cx = f.cx, cy = f.cy;
  if (n == "flowChartOffpageConnector") return {P(x, T), P(x + w, T), P(x + w, T - 0.8 * h), P(cx, y), P(x, T - 0.8 * h)};
  if (n == "flowChartManualInput") return {P(x, T - 0.2 * h), P(x + w, T), P(x + w, y), P(x, y)};
  if (n == "flowChartPunchedCard") return {P(x, T - 0.2 * h), P(x + 0.2 * w, T), P(x + w, T), P(x + w, y), P(x, y)};
  if (n == "flowChartPreparation")
    return {P(x, cy), P(x + 0.2 * w, T), P(x + 0.8 * w, T), P(x + w, cy), P(x + 0.8 * w, y), P(x + 0.2 * w, y)};
  if (n == "flowChartExtract") return {P(x, y), P(cx, T), P(x + w, y)};
  if (n == "flowChartMerge") return {P(x, T), P(x + w, T), P(cx, y)};
  // Passes through the centre twice, which makes two triangles meeting at their tips.
  if (n == "flowChartCollate") return {P(x, T), P(x + w, T), P(cx, cy), P(x + w, y), P(x, y), P(cx, cy)};
  if (n == "flowChartInputOutput") return {P(x, y), P(x + 0.2 * w, T), P(x + w, T), P(x + 0.8 * w, y)};
  if (n == "flowChartManualOperation") return {P(x, T), P(x + w, T), P(x + 0.8 * w, y), P(x + 0.2 * w, y)};
  return {};
}

// Any name other than upArrow, downArrow and leftArrow yields the right arrow, so unlike
// flow_chart_points this never reports an unknown preset.
Outline block_arrow_points(std::string_view preset, float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  const double hl = 0.5 * f.ss, T = f.T, cx = f.cx, cy = f.cy;
  if (preset == "upArrow")
    return {P(x + 0.25 * w, y), P(x + 0.75 * w, y), P(x + 0.75 * w, T - hl), P(x + w, T - hl), P(cx, T),
            P(x, T - hl),       P(x + 0.25 * w, T - hl)};
  if (preset == "downArrow")
    return {P(x + 0.25 * w, T), P(x + 0.75 * w, T), P(x + 0.75 * w, y + hl), P(x + w, y + hl), P(cx, y),
            P(x, y + hl),       P(x + 0.25 * w, y + hl)};
  // The length of the shaft up to the head. Since the head takes at most half the width, the
  // minimum of 1 matters only for frames narrower than 2 points.
  const double hb = std::max(w - hl, 1.0);
  if (preset == "leftArrow")
    return {P(x + w, y + 0.75 * h), P(x + w - hb, y + 0.75 * h), P(x + w - hb, T), P(x, cy), P(x + w - hb, y),
            P(x + w - hb, y + 0.25 * h), P(x + w, y + 0.25 * h)};
  return {P(x, y + 0.75 * h), P(x + hb, y + 0.75 * h), P(x + hb, T), P(x + w, cy), P(x + hb, y),
          P(x + hb, y + 0.25 * h), P(x, y + 0.25 * h)};
}

Outline quad_arrow_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  // q is half the thickness of the shafts; a is both the length and the half width of the heads.
  // On a 100 by 100 frame the shafts are 22.5 thick and the heads 22.5 long and 45 wide. The
  // corners run clockwise from the left tip.
  const double q = 0.1125 * f.ss, a = 0.225 * f.ss, T = f.T, cx = f.cx, cy = f.cy;
  return {P(x, cy),         P(x + a, cy + a),     P(x + a, cy + q),     P(cx - q, cy + q), P(cx - q, T - a),
          P(cx - a, T - a), P(cx, T),             P(cx + a, T - a),     P(cx + q, T - a),  P(cx + q, cy + q),
          P(x + w - a, cy + q), P(x + w - a, cy + a), P(x + w, cy),     P(x + w - a, cy - a), P(x + w - a, cy - q),
          P(cx + q, cy - q), P(cx + q, y + a),    P(cx + a, y + a),     P(cx, y),          P(cx - a, y + a),
          P(cx - q, y + a), P(cx - q, cy - q),    P(x + a, cy - q),     P(x + a, cy - a)};
}

Outline lightning_bolt_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  static constexpr int pts[11][2] = {{8472, 0},      {12860, 6080},  {11050, 6797}, {16577, 12007},
                                     {14767, 12877}, {21600, 21600}, {10012, 14915}, {12222, 13987},
                                     {5022, 9705},   {7602, 8382},   {0, 3890}};
  Outline o;
  // The table lies on a 21600 by 21600 grid with y down; F scales it to the frame and turns it
  // over.
  for (const auto& p : pts) o.push_back(f.F(p[0] / 21600.0, p[1] / 21600.0));
  return o;
}

// Starts at the top (270 degrees) and goes clockwise. A positive inner ratio adds a vertex halfway
// between each outer pair, giving 2n points; n of 0 or less gives an empty outline, and the
// division by n is then never reached.
Outline star_points(int n, float inner, float hf, float vf, bool rounded, float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  const double rx = hf * w / 2.0, ry = (vf > 0 ? vf : 1.0) * h / 2.0;
  // With a vertical factor the centre is lowered so that ey + ry equals T. An enlarged ellipse
  // then grows downwards only and the first vertex stays on the top edge.
  const double ey = vf > 0 ? f.T - ry : f.cy;
  // Sines and cosines are cut either to five decimals or to float precision, as the caller
  // chooses, before they are multiplied by the radii.
  const auto trig = [&](double deg, bool sine) {
    const double v = sine ? std::sin(deg * RAD) : std::cos(deg * RAD);
    return rounded ? std::round(v * 100000.0) / 100000.0 : static_cast<double>(static_cast<float>(v));
  };
  Outline o;
  for (int k = 0; k < n; ++k) {
    const double a = 270.0 + k * 360.0 / n;
    o.push_back(P(f.cx + rx * trig(a, false), ey - ry * trig(a, true)));
    if (inner > 0) {
      const double b = a + 180.0 / n;
      o.push_back(P(f.cx + inner * rx * trig(b, false), ey - inner * ry * trig(b, true)));
    }
  }
  return o;
}
Outline pentagon_points(float x, float y, float w, float h) {
  // The factors stretch the pentagon to fill its frame: its widest vertices have a cosine of
  // 0.95106, and 0.95106 * 1.05146 is 1, so they touch the sides. Downwards, (1 + 0.80902) *
  // 1.10557 / 2 is 1 as well, which puts the lower vertices on the bottom edge.
  return star_points(5, 0, 1.05146f, 1.10557f, false, x, y, w, h);
}
Outline heptagon_points(float x, float y, float w, float h) {
  return star_points(7, 0, 1.02572f, 1.05210f, true, x, y, w, h);
}

Outline ellipse_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  // Radii of at least half a point keep an ellipse with no width or height from collapsing to a
  // line or a point.
  const double rx = std::max(w / 2.0, 0.5), ry = std::max(h / 2.0, 0.5);
  Outline o;
  for (int i = 0; i < 24; ++i) o.push_back(P(f.cx + rx * std::cos(i * 15 * RAD), f.cy + ry * std::sin(i * 15 * RAD)));
  return o;
}
Outline sun_disk_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  // A quarter of each side as radius, so the disk spans half the frame and leaves the border to
  // sun_ray_points.
  const double rx = std::max(0.25 * w, 0.5), ry = std::max(0.25 * h, 0.5);
  Outline o;
  for (int i = 0; i < 24; ++i) o.push_back(P(f.cx + rx * std::cos(i * 15 * RAD), f.cy + ry * std::sin(i * 15 * RAD)));
  return o;
}

Outline round_rect_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  double r = std::max(0.16667 * f.ss, 0.5);
  // The half-point minimum above could make opposite corners overlap in a tiny frame, so the
  // radius is capped just below half the shorter side. With ss = 0.8 the minimum gives 0.5 and the
  // cap brings it to 0.392.
  if (r > 0.49 * f.ss) r = std::max(0.49 * f.ss, 0.0);
  const double T = f.T;
  Outline o{P(x + r, y), P(x + w - r, y)};
  // The outline runs anticlockwise from the bottom edge, hence the negative sweeps: this corner
  // goes from 90 (bottom) to 0 (right). The last arc ends on the first point again.
  arc(o, x + w - r, y + r, r, r, 90, -90, 4);
  o.push_back(P(x + w, T - r));
  arc(o, x + w - r, T - r, r, r, 0, -90, 4);
  o.push_back(P(x + r, T));
  arc(o, x + r, T - r, r, r, -90, -90, 4);
  o.push_back(P(x, y + r));
  arc(o, x + r, y + r, r, r, -180, -90, 4);
  return o;
}
Outline round1_rect_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  const double g = std::max(0.16667 * f.ss, 0.5), T = f.T;
  Outline o{P(x, T), P(x + w - g, T)};
  arc(o, x + w - g, T - g, g, g, 270, 90, 4);
  o.push_back(P(x + w, y));
  o.push_back(P(x, y));
  return o;
}
Outline round2_same_rect_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  const double g = std::max(0.16667 * f.ss, 0.5), T = f.T;
  Outline o{P(x + g, T), P(x + w - g, T)};
  arc(o, x + w - g, T - g, g, g, 270, 90, 4);
  o.insert(o.end(), {P(x + w, y), P(x, y), P(x, T - g)});
  arc(o, x + g, T - g, g, g, 180, 90, 4);
  return o;
}
Outline round2_diag_rect_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  const double g = std::max(0.16667 * f.ss, 0.5), T = f.T;
  Outline o{P(x + g, T), P(x + w, T), P(x + w, y + g)};
  arc(o, x + w - g, y + g, g, g, 0, 90, 4);
  o.insert(o.end(), {P(x, y), P(x, T - g)});
  arc(o, x + g, T - g, g, g, 180, 90, 4);
  return o;
}
Outline plaque_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  const double g = std::max(0.16667 * f.ss, 0.5), T = f.T;
  Outline o{P(x, T - g)};
  // The arcs are centred on the frame's own corners and swept anticlockwise while the outline runs
  // clockwise, so the corners are scooped inwards instead of rounded.
  arc(o, x, T, g, g, 90, -90, 4);
  o.push_back(P(x + w - g, T));
  arc(o, x + w, T, g, g, 180, -90, 4);
  o.push_back(P(x + w, y + g));
  arc(o, x + w, y, g, g, 270, -90, 4);
  o.push_back(P(x + g, y));
  arc(o, x, y, g, g, 0, -90, 4);
  return o;
}
Outline pie_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  Outline o{P(x + w, f.cy)};
  // Goes clockwise from the right through bottom and left to the top, then back to the centre: the
  // missing quarter is the upper right one.
  arc(o, f.cx, f.cy, w / 2.0, h / 2.0, 0, 270, 12);
  o.push_back(P(f.cx, f.cy));
  return o;
}
Outline chord_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  Outline o{at(f.cx, f.cy, w / 2.0, h / 2.0, 45)};
  // Ends at 270, the top; the closing edge from there back to the lower right is the straight side
  // of the chord.
  arc(o, f.cx, f.cy, w / 2.0, h / 2.0, 45, 225, 12);
  return o;
}
Outline arc_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  Outline o{P(f.cx, f.T)};
  arc(o, f.cx, f.cy, w / 2.0, h / 2.0, 270, 90, 4);
  // The centre closes the quarter curve into a wedge; without it a fill would cover only the
  // sliver between curve and chord.
  o.push_back(P(f.cx, f.cy));
  return o;
}
Outline teardrop_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  // C is simply w unless the half-point minimum applies to rx.
  const double rx = std::max(w / 2.0, 0.5), ry = std::max(h / 2.0, 0.5), C = w / 2.0 + rx;
  Outline o{P(x, f.cy)};
  arc(o, x + rx, f.cy, rx, ry, 180, 90, 4);
  // The two quads draw the pointed corner. On a frame 100 wide the first has its control at x + 75
  // and ends at x + 100, all on the top edge, and the second runs down the right edge, so both are
  // straight and meet in the top-right corner.
  quad(o, P(x + (w / 2.0 + C) / 2, f.T), P(x + C, f.T - (h / 2.0 - ry)), 8);
  quad(o, P(x + w, f.T - (h / 2.0 + (h / 2.0 - ry)) / 2), P(x + w, f.cy), 8);
  arc(o, x + w - rx, f.cy, rx, ry, 0, 90, 4);
  arc(o, x + w - rx, f.cy, rx, ry, 90, 90, 4);
  return o;
}
Outline flow_chart_terminator_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  const double g = 3475.0 / 21600.0 * w;
  Outline o{P(x + g, f.T), P(x + w - g, f.T)};
  // Begins one step of 22.5 degrees past the top point, which is already in the outline, and ends
  // at 90, the bottom of the cap.
  for (int k = 0; k < 8; ++k) o.push_back(at(x + w - g, f.cy, g, h / 2.0, -67.5 + 22.5 * k));
  for (int k = 0; k < 8; ++k) o.push_back(at(x + g, f.cy, g, h / 2.0, 112.5 + 22.5 * k));
  return o;
}
Outline flow_chart_delay_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  const double rx = std::max(w / 2.0, 0.5), ry = std::max(h / 2.0, 0.5);
  Outline o{P(x, f.T), P(f.cx, f.T)};
  // From the top clockwise to the bottom, so the curve bulges to the right edge of the frame.
  arc(o, f.cx, f.T - ry, rx, ry, 270, 180, 8);
  o.push_back(P(x, y));
  return o;
}
Outline flow_chart_display_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  const double rx = std::max(w / 6.0, 0.5), ry = std::max(h / 2.0, 0.5);
  Outline o{P(x, f.cy), P(x + w / 6.0, f.T), P(x + 5 * w / 6.0, f.T)};
  arc(o, x + 5 * w / 6.0, f.T - ry, rx, ry, 270, 180, 8);
  o.push_back(P(x + w / 6.0, y));
  return o;
}
Outline flow_chart_online_storage_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  const double rx = std::max(w / 6.0, 0.5), ry = std::max(h / 2.0, 0.5);
  Outline o{P(x + w / 6.0, f.T), P(x + w, f.T)};
  // The negative sweep takes the curve from top to bottom through 180, its left end, so the right
  // side is hollow. On a width of 60 it reaches in to x + 50, matching the bulge of the left side.
  arc(o, x + w, f.T - ry, rx, ry, 270, -180, 8);
  o.push_back(P(x + w / 6.0, y));
  arc(o, x + w / 6.0, y + ry, rx, ry, 90, 180, 8);
  return o;
}
// Each tooth is four points about its middle angle, the first tooth pointing right. The depth is
// in 100000ths of the shorter side: 10000 on a side of 200 cuts 20 deep. No teeth give an empty
// outline.
Outline gear_points(float x, float y, float w, float h, int teeth, float depth) {
  Frame f(x, y, w, h);
  const double Rx = std::max(w / 2.0, 0.5), Ry = std::max(h / 2.0, 0.5), d = f.ss * depth / 100000.0;
  // The pitch divides by at least 1, so a count of 0 does no harm; the inner radii stay at 0.5 or
  // more however deep the teeth are.
  const double rx = std::max(Rx - d, 0.5), ry = std::max(Ry - d, 0.5), u = 360.0 / std::max(teeth, 1);
  Outline o;
  for (int i = 0; i < teeth; ++i) {
    const double C = i * u;
    // With 6 teeth the pitch is 60 degrees: the tooth rises from -30 to its flat top between -10.8
    // and 10.8 and falls to 30, where the next one starts, so neighbours share that valley point.
    o.push_back(at(f.cx, f.cy, rx, ry, C - 0.5 * u));
    o.push_back(at(f.cx, f.cy, Rx, Ry, C - 0.18 * u));
    o.push_back(at(f.cx, f.cy, Rx, Ry, C + 0.18 * u));
    o.push_back(at(f.cx, f.cy, rx, ry, C + 0.5 * u));
  }
  return o;
}
Outline heart_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  const double cx = f.cx, T = f.T;
  Outline o{P(cx, T - h / 4.0)};
  // The controls lie well outside the frame but the curve does not: halfway along it is 0.375 * 59
  // / 48, about 0.46 of the width, from the centre. The second curve mirrors it, with the controls
  // in reverse order because it climbs back from the tip.
  cubic(o, P(cx + 10 * w / 48.0, T + h / 3.0), P(cx + 49 * w / 48.0, T - h / 4.0), P(cx, y), 8);
  cubic(o, P(cx - 49 * w / 48.0, T - h / 4.0), P(cx - 10 * w / 48.0, T + h / 3.0), P(cx, T - h / 4.0), 8);
  return o;
}
Outline wave_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  // The edges swing about lines set g inside the frame. Controls 10g/3 away make the curve peak at
  // about 0.96g, so it stays inside: with h = 80, g is 10 and the crest about 9.6.
  const double g = 0.125 * h, a = 10 * g / 3, T = f.T;
  Outline o{P(x, T - g)};
  cubic(o, P(x + w / 3.0, T - g + a), P(x + 2 * w / 3.0, T - g - a), P(x + w, T - g), 8);
  o.push_back(P(x + w, y + g));
  // Run from right to left, so the controls swap places; the bottom edge rises and falls in step
  // with the top one and the band keeps its height.
  cubic(o, P(x + 2 * w / 3.0, y + g - a), P(x + w / 3.0, y + g + a), P(x, y + g), 8);
  return o;
}
Outline double_wave_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  // Half the swing of the single wave, as each edge holds two full waves, one per cubic, joined at
  // the centre.
  const double g = 0.0625 * h, a = 10 * g / 3, T = f.T;
  Outline o{P(x, T - g)};
  cubic(o, P(x + w / 6.0, T - g + a), P(x + w / 3.0, T - g - a), P(f.cx, T - g), 6);
  cubic(o, P(x + 2 * w / 3.0, T - g + a), P(x + 5 * w / 6.0, T - g - a), P(x + w, T - g), 6);
  o.push_back(P(x + w, y + g));
  cubic(o, P(x + 5 * w / 6.0, y + g - a), P(x + 2 * w / 3.0, y + g + a), P(f.cx, y + g), 6);
  cubic(o, P(x + w / 3.0, y + g - a), P(x + w / 6.0, y + g + a), P(x, y + g), 6);
  return o;
}
Outline flow_chart_document_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  Outline o{P(x, f.T), P(x + w, f.T), f.F(1, 17322 / 21600.0)};
  // The second control is below the frame (23922 of 21600), yet the curve only dips to about 0.987
  // of the height before it rises to the left edge.
  cubic(o, f.F(0.5, 17322 / 21600.0), f.F(0.5, 23922 / 21600.0), f.F(0, 20172 / 21600.0), 8);
  return o;
}
Outline cloud_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  static constexpr double arcs[11][4] = {
      {6753, 9190, -11429249, 7426832}, {5333, 7267, -8646143, 5396714}, {4365, 5945, -8748475, 5983381},
      {4857, 6595, -7859164, 7034504},  {5333, 7273, -4722533, 6541615}, {6775, 9220, -2776035, 7816140},
      {5785, 7867, 37501, 6842000},     {6752, 9215, 1347096, 6910353},  {7720, 10543, 3974558, 4542661},
      {4360, 5918, -16496525, 8804134}, {4345, 5945, -14809710, 9151131}};
  // The pen position on a 43200 grid with y down. It carries over from arc to arc, so the order of
  // the table matters.
  double X = 3900, Y = 14370;
  Outline o{f.F(X / 43200, Y / 43200)};
  for (const auto& a : arcs) {
    const double st = a[2] / 60000.0 * RAD, sw = a[3] / 60000.0 * RAD;
    // Finds the centre backwards from the pen and the start angle, which makes each arc begin
    // where the last one ended. It must be done before the loop below, which moves the pen.
    const double ox = X - a[0] * std::cos(st), oy = Y - a[1] * std::sin(st);
    // Four points for every quarter turn begun: a sweep of 7426832 / 60000, about 123.8 degrees,
    // counts as two quarters and gets 8 points.
    const int n = 4 * std::max(1, static_cast<int>(std::ceil(std::fabs(a[3] / 60000.0) / 90.0)));
    for (int k = 1; k <= n; ++k) {
      const double t = st + k * sw / n;
      X = ox + a[0] * std::cos(t), Y = oy + a[1] * std::sin(t);
      o.push_back(f.F(X / 43200, Y / 43200));
    }
  }
  return o;
}
std::array<Outline, 8> sun_ray_points(float x, float y, float w, float h) {
  Frame f(x, y, w, h);
  const double p = 3163 / 21600.0, q = 18436 / 21600.0;
  // Each row is a tip and two base corners as fractions from the top left, anticlockwise from the
  // right-hand ray. The bases of the straight rays stand 0.298 of the frame from its centre,
  // beyond the 0.25 radius of sun_disk_points, so rays and disk do not touch and are separate
  // outlines.
  const double t[8][6] = {{1, 0.5, 0.7982292, 0.57175445, 0.7982292, 0.42824555},
                          {q, p, 0.7616092, 0.33986555, 0.66013445, 0.23839078},
                          {0.5, 0, 0.57175445, 0.20177078, 0.42824555, 0.20177078},
                          {p, p, 0.33986555, 0.23839078, 0.23839078, 0.33986555},
                          {0, 0.5, 0.20177078, 0.42824555, 0.20177078, 0.57175445},
                          {p, q, 0.23839078, 0.66013445, 0.33986555, 0.7616092},
                          {0.5, 1, 0.42824555, 0.7982292, 0.57175445, 0.7982292},
                          {q, q, 0.66013445, 0.7616092, 0.7616092, 0.66013445}};
  std::array<Outline, 8> rays;
  for (int i = 0; i < 8; ++i) rays[i] = {f.F(t[i][0], t[i][1]), f.F(t[i][2], t[i][3]), f.F(t[i][4], t[i][5])};
  return rays;
}

}  // namespace convert
