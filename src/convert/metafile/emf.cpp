// EMF records played onto the metafile canvas: lines, Bézier curves,
// polygons, rectangles, ellipses and paths with solid pens and brushes;
// the texts it writes are kept apart.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <optional>
#include <string_view>

#include "convert/metafile/canvas.h"
#include "convert/metafile/metafile.h"
#include "util/utf8.h"

namespace convert::metafile {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little-endian, whatever the host's byte order. The second test catches an offset so large that
// adding 4 wraps around. The top byte is widened to unsigned before its shift, since shifting it
// by 24 as an int could run into the sign bit.
std::optional<std::uint32_t> u32(const Bytes& b, std::size_t at) {
  if (at + 4 > b.size() || at + 4 < at) return std::nullopt;
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24));
}
// Takes the same four bytes as u32 and reinterprets them, so FF FF FF FF gives -1; an offset past
// the end stays "nothing".
std::optional<std::int32_t> i32(const Bytes& b, std::size_t at) {
  auto v = u32(b, at);
  return v ? std::optional<std::int32_t>(static_cast<std::int32_t>(*v)) : std::nullopt;
}
std::optional<std::int16_t> i16(const Bytes& b, std::size_t at) {
  if (at + 2 > b.size()) return std::nullopt;
  return static_cast<std::int16_t>(b[at] | (b[at + 1] << 8));
}

// An affine map of the world transform records: x' = x m11 + y m21 + dx,
// y' = x m12 + y m22 + dy.
struct World {
  // The defaults are the identity, so World{} also serves as the reset value of
  // ModifyWorldTransform.
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  // This map, then `o`.
  World then(const World& o) const {
    // A matrix product for row vectors, so the order matters. Scaling by 2 and then moving by 10
    // gives dx = 10 and takes 3 to 16; moving by 10 and then scaling by 2 gives dx = 20 and takes
    // 3 to 26.
    return {m11 * o.m11 + m12 * o.m21, m11 * o.m12 + m12 * o.m22, m21 * o.m11 + m22 * o.m21,
            m21 * o.m12 + m22 * o.m22, dx * o.m11 + dy * o.m21 + o.dx, dx * o.m12 + dy * o.m22 + o.dy};
  }
  // How much it scales lengths (pen widths, font heights).
  double scale() const { return std::sqrt(std::fabs(m11 * m22 - m12 * m21)); }
  // The six values come from raw float bits in the file and may be infinite or NaN, or overflow
  // when two maps are joined. The transform records test this before they store a map.
  bool finite() const {
    return std::isfinite(m11) && std::isfinite(m12) && std::isfinite(m21) && std::isfinite(m22) && std::isfinite(dx) &&
           std::isfinite(dy);
  }
};

// The first half of the mapping, logical to device units: the world map, then the window and
// viewport. The Map passed to raster_emf does the second half, device units to canvas pixels.
struct Xform {
  float wo_x = 0, wo_y = 0, we_x = 1, we_y = 1, vo_x = 0, vo_y = 0, ve_x = 1, ve_y = 1;
  std::uint32_t map_mode = 1;
  World world;
  // The world map comes first, then the window origin, the extent ratio and the viewport origin.
  // In mode 8 with window extent 1000, viewport extent 500 and viewport origin 10, x = 200 becomes
  // 200 * 0.5 + 10 = 110.
  std::pair<double, double> dev(double lx, double ly) const {
    const double x = lx * world.m11 + ly * world.m21 + world.dx, y = lx * world.m12 + ly * world.m22 + world.dy;
    double dx = x - wo_x, dy = y - wo_y;
    constexpr float tiny = 1.1920929e-7f;
    // Extents count in modes 7 and 8 alone; in other modes one logical unit is one device unit.
    // Both window extents must be clearly non-zero, as each is a divisor; otherwise neither axis
    // is scaled.
    if ((map_mode == 7 || map_mode == 8) && std::fabs(we_x) >= tiny && std::fabs(we_y) >= tiny) {
      dx *= double(ve_x) / we_x;
      dy *= double(ve_y) / we_y;
    }
    // Device coordinates are whole numbers here, so fractions are gone before the canvas mapping;
    // round_sat also turns a NaN into 0 and holds huge values at the i32 limits.
    return {double(round_sat(dx + vo_x)), double(round_sat(dy + vo_y))};
  }
};

// A point of 16-bit (small) or 32-bit coordinates at a byte offset.
std::optional<IPoint> read_point(const Bytes& b, std::size_t p, bool small) {
  if (small) {
    auto x = i16(b, p), y = i16(b, p + 2);
    if (!x || !y) return std::nullopt;
    return IPoint{*x, *y};
  }
  auto x = i32(b, p), y = i32(b, p + 4);
  if (!x || !y) return std::nullopt;
  return IPoint{*x, *y};
}

// The points of a poly record: count at 24, points from 28, read while they
// lie inside the record; nothing when the record cannot hold them.
std::optional<std::vector<IPoint>> read_emf_points(const Bytes& b, std::size_t at, std::size_t size, bool small) {
  // The point count ends at byte 28, so a shorter record has no count of its own to read.
  if (size < 28) return std::nullopt;
  auto count = u32(b, at + 24);
  if (!count) return std::nullopt;
  const std::size_t step = small ? 4 : 8;
  std::vector<IPoint> out;
  // The count is whatever the file says, so it must not size the allocation unchecked; a longer
  // list simply grows as points are really read.
  out.reserve(std::min<std::uint32_t>(*count, 4096));
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t p = at + 28 + i * step;
    // Points that do not fit are dropped and those before them kept: a small record of 40 bytes
    // that claims 10 points gives (40 - 28) / 4 = 3.
    if (p + step > at + size) break;
    auto pt = read_point(b, p, small);
    if (!pt) return std::nullopt;
    out.push_back(*pt);
  }
  return out;
}

// The most points one poly-poly record gives.
constexpr std::size_t MAX_POLY_POINTS = 1 << 16;

// The figures of a poly-poly record (polygons or polylines): the figure
// count at 24, the point count at 28, the figures' counts from 32 and then
// their points; figures whose points lie past the record are cut off there.
std::optional<std::vector<std::vector<IPoint>>> read_emf_polys(const Bytes& b, std::size_t at, std::size_t size,
                                                               bool small) {
  if (size < 32) return std::nullopt;
  auto figures = u32(b, at + 24);
  if (!figures) return std::nullopt;
  // The number of figures is capped by the room for their counts: a 52-byte record has space for
  // (52 - 32) / 4 = 5, whatever it claims.
  const std::size_t n = std::min<std::size_t>(*figures, (size - 32) / 4);
  const std::size_t step = small ? 4 : 8;
  // Both run on across all figures: p because the points of one figure follow directly on those of
  // the last, total because the limit is for the record as a whole.
  std::size_t p = at + 32 + n * 4, total = 0;
  std::vector<std::vector<IPoint>> out;
  for (std::size_t f = 0; f < n && total < MAX_POLY_POINTS; ++f) {
    auto count = u32(b, at + 32 + f * 4);
    if (!count) return std::nullopt;
    std::vector<IPoint> fig;
    // The step moves i, total and p together. A break skips it, so p still marks the first point
    // that did not fit.
    for (std::size_t i = 0; i < *count && total < MAX_POLY_POINTS; ++i, ++total, p += step) {
      if (p + step > at + size) break;
      auto pt = read_point(b, p, small);
      if (!pt) return std::nullopt;
      fig.push_back(*pt);
    }
    // Empty figures are left out because the caller closes each polygon with its front() point,
    // which an empty vector does not have.
    if (!fig.empty()) out.push_back(std::move(fig));
    // With no room for one more point the later figures have none either, so the whole read ends
    // here with what was gathered.
    if (p + step > at + size) break;
  }
  return out;
}

// A Bézier chain from p0: each group of three points becomes 12 segments.
std::vector<IPoint> bezier(IPoint p0, const std::vector<IPoint>& pts, std::size_t from) {
  // The list begins with p0, and each group takes out.back() as its start, so consecutive curves
  // join without a gap.
  std::vector<IPoint> out{p0};
  // A group needs three points. One or two left at the end are ignored: five points from index 0
  // give one curve, 13 points in all with p0. With no full group the result is p0 alone, so it is
  // not empty.
  for (std::size_t i = from; i + 2 < pts.size(); i += 3) {
    const IPoint a = out.back(), c1 = pts[i], c2 = pts[i + 1], p3 = pts[i + 2];
    // Steps 1 to 11 are computed by the cubic Bernstein formula; the twelfth is the stored end
    // point itself, added exactly so that the next curve starts where the file says.
    for (int k = 1; k < 12; ++k) {
      const double t = k / 12.0, u = 1 - t;
      const double x = u * u * u * a.first + 3 * u * u * t * c1.first + 3 * u * t * t * c2.first + t * t * t * p3.first;
      const double y =
          u * u * u * a.second + 3 * u * u * t * c1.second + 3 * u * t * t * c2.second + t * t * t * p3.second;
      out.emplace_back(round_sat(x), round_sat(y));
    }
    out.push_back(p3);
  }
  return out;
}

}  // namespace

std::vector<IPoint> arc_outline(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b, IPoint start,
                                IPoint end, bool pie) {
  // Each sum is done in double, since two large i32 edges added as integers could overflow.
  const double cx = (double(l) + r) / 2, cy = (double(t) + b) / 2;
  const double rx = std::fabs(double(r) - l) / 2, ry = std::fabs(double(b) - t) / 2;
  // The y difference is taken as centre minus point because y grows downwards here, while the
  // angles grow counter-clockwise with y upwards.
  const double a0 = std::atan2(cy - start.second, double(start.first) - cx);
  double a1 = std::atan2(cy - end.second, double(end.first) - cx);
  // Makes the sweep positive. From straight up (pi/2) to the right (0) the end becomes 2 pi, a
  // sweep of 270 degrees; equal angles give the full ellipse.
  if (a1 <= a0) a1 += 2 * std::numbers::pi;
  constexpr int STEPS = 48;
  std::vector<IPoint> out;
  if (pie) out.emplace_back(round_sat(cx), round_sat(cy));
  // Both ends are included, so an arc has 49 points, and a pie 50 with its centre first.
  for (int k = 0; k <= STEPS; ++k) {
    const double a = a0 + (a1 - a0) * k / STEPS;
    out.emplace_back(round_sat(cx + rx * std::cos(a)), round_sat(cy - ry * std::sin(a)));
  }
  return out;
}

// The outline is left open: the caller repeats the first point before it strokes the ring or puts
// it in a path. Swapped corners are put in order first.
std::vector<IPoint> box_outline(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b, bool ellipse,
                                double cw, double ch) {
  const double x0 = std::min(l, r), x1 = std::max(l, r), y0 = std::min(t, b), y1 = std::max(t, b);
  // An ellipse is a rounded rectangle whose corner ellipse is as large as the box, so its quarter
  // arcs meet and leave no straight sides.
  if (ellipse) cw = x1 - x0, ch = y1 - y0;
  // Radii are held between 0 and half the box: a corner width of 300 on a box 100 wide gives 50,
  // and a negative one gives 0. Otherwise the arcs would overlap.
  const double rx = std::clamp(cw / 2, 0.0, (x1 - x0) / 2), ry = std::clamp(ch / 2, 0.0, (y1 - y0) / 2);
  // Corners of less than half a unit would round away, so four plain corners do. The default cw
  // and ch of 0 come this way, which is how an ordinary rectangle is made.
  if (rx < 0.5 || ry < 0.5) return {{round_sat(x0), round_sat(y0)}, {round_sat(x1), round_sat(y0)},
                                    {round_sat(x1), round_sat(y1)}, {round_sat(x0), round_sat(y1)}};
  // Four quarter arcs about the corners' centres.
  const double cx[4] = {x1 - rx, x0 + rx, x0 + rx, x1 - rx}, cy[4] = {y0 + ry, y0 + ry, y1 - ry, y1 - ry};
  std::vector<IPoint> out;
  constexpr int STEPS = 16;
  // The quarters run counter-clockwise from the right: top right, top left, bottom left, bottom
  // right, in the order of the centres. Each has 17 points, and the straight sides are the joins
  // between one arc's end and the next one's start.
  for (int q = 0; q < 4; ++q)
    for (int k = 0; k <= STEPS; ++k) {
      const double a = (q + double(k) / STEPS) * std::numbers::pi / 2;
      out.emplace_back(round_sat(cx[q] + rx * std::cos(a)), round_sat(cy[q] - ry * std::sin(a)));
    }
  return out;
}

namespace {

// Raster operations of the block copies.
constexpr std::uint32_t ROP_PATCOPY = 0x00F00021, ROP_DEST = 0x00AA0029, ROP_BLACKNESS = 0x00000042,
                        ROP_WHITENESS = 0x00FF0062, ROP_DSTINVERT = 0x00550009;

}  // namespace

// One pass over the records, with the device context held in local variables that the lambdas
// below share by reference. A record too short for its fixed fields is skipped and playing goes
// on; a `false` leaves on the canvas what was drawn so far.
bool raster_emf(const Bytes& b, Canvas& cv, const Map& map, std::vector<MetaText>* texts) {
  // Objects by the index the file gives them. Selecting one copies its values into the variables
  // below, so those do not depend on the entry afterwards.
  std::map<std::uint32_t, GdiObj> table;
  std::uint32_t pen = 0, pen_w = 1, brush = 0;
  bool brush_on = true;
  std::shared_ptr<const WmfFont> font;
  std::uint32_t text_color = 0;
  std::uint16_t text_align = 0;
  bool nonzero = false;
  // The current point in logical units; drawing maps it with the transform in force at that
  // moment.
  IPoint cur{0, 0};
  // Subpaths in logical units, like `cur`. stroke and mapped turn them into pixels when the path
  // is used, so points must not be mapped before they are put in.
  std::vector<std::vector<IPoint>> path;
  // While new_figure is set, the next continued line opens a subpath at `cur`; otherwise it is
  // added to the last one.
  bool in_path = false, new_figure = true;
  Xform xf;
  // What SaveDC keeps and RestoreDC brings back.
  struct Dc {
    // The path, the current point and the object table are not part of a saved state. The font and
    // clip masks are shared pointers, so saving copies no mask data.
    std::uint32_t pen, pen_w, brush;
    bool brush_on;
    std::shared_ptr<const WmfFont> font;
    std::uint32_t text_color;
    std::uint16_t text_align;
    bool nonzero;
    Xform xf;
    ClipMask clip, meta;
  };
  // The meta region: a clip that later clip records stay inside of. The
  // canvas holds the clip in force, the meta region and the own clip met.
  ClipMask meta, own;
  // Clip changes must go through here. The change works on the own clip alone, which is stored
  // before the meta region is cut in; changing the combined clip directly would mix the meta
  // region into `own`, and a copy mode would then escape the meta region.
  const auto own_clip = [&](auto&& change) {
    cv.clip = own;
    change();
    own = cv.clip;
    if (meta) cv.clip_mask(ClipOp::both, meta);
  };
  // The oldest state is at index 0, which RestoreDC relies on for its positive numbers.
  std::vector<Dc> saved;
  // Clip records are followed while few states are saved, which bounds the
  // clip masks alive at once.
  const auto clips = [&] { return saved.size() < 64; };
  // The record's modes 1 to 5 have the same values as ClipOp, so the cast is enough once the range
  // is checked.
  const auto clip_op = [](std::uint32_t mode) -> std::optional<ClipOp> {
    if (mode < 1 || mode > 5) return std::nullopt;
    return static_cast<ClipOp>(mode);
  };
  // A pen's width in pixels: its logical width as the world transform scales it.
  const auto pen_px = [&]() -> std::uint32_t {
    // Width 0 means no line, and must be answered before the clamp below, which would make it 1.
    if (pen_w < 1) return 0;
    const double w = pen_w * xf.world.scale();
    // A pen that exists stays visible however far it is scaled down: width 1 at scale 0.1 rounds
    // to 0 and is raised to 1, while width 10 at scale 0.5 gives 5. The upper limit bounds the
    // work of one line.
    return static_cast<std::uint32_t>(std::clamp(std::lround(w), 1L, 384L));
  };
  const auto to_px = [&](IPoint p) {
    const auto [dx, dy] = xf.dev(p.first, p.second);
    return map.map(dx, dy);
  };
  // Draws an open line through the points; a ring needs its first point repeated at the end by the
  // caller. Fewer than two points or no pen draws nothing.
  const auto stroke = [&](const std::vector<IPoint>& pts) {
    const std::uint32_t width = pen_px();
    if (pts.size() < 2 || width < 1) return;
    IPoint a = to_px(pts[0]);
    for (std::size_t i = 1; i < pts.size(); ++i) {
      const IPoint c = to_px(pts[i]);
      cv.stroke_line(a.first, a.second, c.first, c.second, pen, width);
      a = c;
    }
  };
  const auto mapped = [&](const std::vector<std::vector<IPoint>>& subs) {
    std::vector<std::vector<IPoint>> out;
    for (const auto& s : subs) {
      std::vector<IPoint> m;
      for (auto p : s) m.push_back(to_px(p));
      out.push_back(std::move(m));
    }
    return out;
  };
  // The first of pts must be the current point: it is skipped here, because the subpath already
  // ends there or has just been opened with `cur`. So pts may not be empty, and callers must move
  // `cur` after this call.
  const auto extend = [&](const std::vector<IPoint>& pts) {  // continues the last subpath
    if (path.empty() || new_figure) path.push_back({cur});
    path.back().insert(path.back().end(), pts.begin() + 1, pts.end());
    new_figure = false;
  };
  // Bytes 4 to 7 hold the size of the first record, the header, so playing starts at the second.
  // Data too short for that gives 0, and the loop below then does not run.
  const std::size_t start = u32(b, 4).value_or(0);
  std::size_t pos = start;
  // Eight bytes are the type and size every record begins with; this test is what lets both be
  // dereferenced without a check.
  while (pos + 8 <= b.size()) {
    const std::uint32_t type = *u32(b, pos), size = *u32(b, pos + 4);
    // Type 14 ends the picture. A size under 8 could keep the loop in place, and one beyond the
    // data means a cut-off file; in each case playing stops and what was drawn counts as success.
    if (type == 14 || size < 8 || size > b.size() - pos) break;
    // Offsets are measured from the record's start, its type and size included. The `break` after
    // a failed test leaves the switch, not the loop, so the record is passed over by its size.
    const auto need = [&](std::size_t n) { return size >= n; };
    const auto I = [&](std::size_t off) { return i32(b, pos + off); };
    switch (type) {
      // Types 85 to 89 are the 16-bit forms of 2 to 6, so subtracting 83 folds them together: 86
      // becomes 3. The bases are 2 Bézier, 3 polygon, 4 polyline, 5 Bézier and 6 polyline from the
      // current point.
      case 2: case 85: case 4: case 87: case 5: case 88: case 6: case 89: case 3: case 86: {
        if (!need(28)) break;
        const bool small = type >= 85;
        auto pts = read_emf_points(b, pos, size, small);
        // front() and back() are used below, so a record without points must stop here.
        if (!pts || pts->empty()) break;
        const std::uint32_t base = small ? type - 83 : type;
        if (base == 3) {  // polygon
          if (in_path) {
            auto s = *pts;
            s.push_back(s.front());
            path.push_back(std::move(s));
            new_figure = true;
          } else {
            // Filled with the brush, then outlined with the pen, as GDI draws it.
            if (brush_on) {
              std::vector<IPoint> m;
              for (auto p : *pts) m.push_back(to_px(p));
              cv.fill_polygon(m, brush);
            }
            // The fill closes a polygon by itself but stroke does not, so the outline needs the
            // first point again.
            auto ring = *pts;
            ring.push_back(ring.front());
            stroke(ring);
          }
        } else if (base == 2 || base == 4) {
          // A Bézier record carries its own start, so the curve begins at its first point and the
          // groups of three at index 1: four points make one curve.
          auto line = base == 2 ? bezier(pts->front(), *pts, 1) : *pts;
          if (in_path) path.push_back(std::move(line));
          else stroke(line);
        } else {
          // Both forms start the list with `cur`, which is the leading point that extend expects
          // and skips.
          auto line = base == 5 ? bezier(cur, *pts, 0) : [&] {
            std::vector<IPoint> l{cur};
            l.insert(l.end(), pts->begin(), pts->end());
            return l;
          }();
          if (in_path) extend(line);
          else stroke(line);
          // Moved after drawing, since extend may still open a subpath at the old position.
          cur = line.back();
        }
        break;
      }
      case 7: case 8: case 90: case 91: {  // polypolyline, polypolygon
        auto figs = read_emf_polys(b, pos, size, type >= 90);
        if (!figs || figs->empty()) break;
        const bool polygon = type == 8 || type == 91;
        // Closes each polygon for the outline and the path alike; polylines stay open.
        if (polygon)
          for (auto& f : *figs) f.push_back(f.front());
        if (in_path) {
          for (auto& f : *figs) path.push_back(std::move(f));
          new_figure = true;
          break;
        }
        // All figures go into one fill, so that an inner polygon can leave a hole according to the
        // fill mode; filling them one by one would paint the hole over.
        if (polygon && brush_on) cv.fill_path(mapped(*figs), brush, nonzero);
        for (const auto& f : *figs) stroke(f);
        break;
      }
      // In order: window extent, window origin, viewport extent, viewport origin. They are just
      // stored; Xform::dev applies them to the points drawn later.
      case 9: case 10: case 11: case 12: {
        if (!need(16)) break;
        auto x = I(8), y = I(12);
        if (!x || !y) return false;
        if (type == 9) xf.we_x = *x, xf.we_y = *y;
        else if (type == 10) xf.wo_x = *x, xf.wo_y = *y;
        else if (type == 11) xf.ve_x = *x, xf.ve_y = *y;
        else xf.vo_x = *x, xf.vo_y = *y;
        break;
      }
      case 33:  // SaveDC
        // Stores the own clip and the meta region separately, not the canvas clip, which can be
        // rebuilt from the two. The limit bounds the memory a file can claim by saving without
        // end.
        if (saved.size() < 4096)
          saved.push_back({pen, pen_w, brush, brush_on, font, text_color, text_align, nonzero, xf, own, meta});
        break;
      case 34: {  // RestoreDC: -1 the state saved last, -2 the one before ...
        if (!need(12)) break;
        auto n = I(8);
        if (!n) return false;
        // Negative numbers count from the top, positive ones from the bottom starting at 1. With
        // three states saved, -1 gives index 2 and 2 gives index 1, while 0 gives -1 and is
        // ignored.
        const std::int64_t idx = *n < 0 ? std::int64_t(saved.size()) + *n : std::int64_t(*n) - 1;
        if (idx < 0 || idx >= std::int64_t(saved.size())) break;
        // A reference into `saved`, so everything must be copied out before the resize below
        // destroys the entry.
        const Dc& d = saved[std::size_t(idx)];
        pen = d.pen, pen_w = d.pen_w, brush = d.brush, brush_on = d.brush_on, font = d.font;
        text_color = d.text_color, text_align = d.text_align, nonzero = d.nonzero, xf = d.xf;
        own = d.clip, meta = d.meta;
        // An empty change: it puts the restored own clip on the canvas and cuts it with the
        // restored meta region.
        own_clip([] {});
        // The restored state is dropped too, along with all that were saved after it.
        saved.resize(std::size_t(idx));
        break;
      }
      case 26: {  // OffsetClipRgn: the clip moved by a logical offset
        if (!need(16)) break;
        auto dx = I(8), dy = I(12);
        if (!dx || !dy) return false;
        if (!clips()) break;
        // An offset is a distance, so the image of the origin is subtracted to cancel
        // translations: if 0 maps to 40 and the offset 10 maps to 60, the clip moves by 20 pixels.
        const IPoint zero = to_px({0, 0}), by = to_px({*dx, *dy});
        own_clip([&] { cv.offset_clip(std::int64_t(by.first) - zero.first, std::int64_t(by.second) - zero.second); });
        break;
      }
      case 28:  // SetMetaRgn: the clip in force becomes the meta region; the own clip is none
        if (!clips()) break;
        // The canvas clip is already the own clip met with the old meta region, so it can be taken
        // over as it is, and what shows does not change.
        meta = cv.clip;
        own.reset();
        break;
      case 29: case 30: {  // ExcludeClipRect, IntersectClipRect: a logical rectangle
        if (!need(24)) break;
        auto l = I(8), t = I(12), r = I(16), bt = I(20);
        if (!l || !t || !r || !bt) return false;
        if (!clips()) break;
        const IPoint a = to_px({*l, *t}), c = to_px({*r, *bt});
        own_clip([&] { cv.clip_rect(type == 30 ? ClipOp::both : ClipOp::less, a.first, a.second, c.first, c.second); });
        break;
      }
      case 67: {  // SelectClipPath: the path's inside, combined by the mode; the path is used up
        if (!need(12)) break;
        auto mode = u32(b, pos + 8);
        if (!mode) return false;
        // The path is mapped with the present transform and tested with the present fill mode. An
        // unknown mode leaves the clip alone, but the path is still cleared below.
        if (auto op = clip_op(*mode); op && clips()) own_clip([&] { cv.clip_path(*op, mapped(path), nonzero); });
        path.clear();
        break;
      }
      case 75: {  // ExtSelectClipRgn: rectangles in device units; none with the copy mode resets the clip
        if (!need(16)) break;
        auto cb = u32(b, pos + 8), mode = u32(b, pos + 12);
        if (!cb || !mode) return false;
        const auto op = clip_op(*mode);
        if (!op || !clips()) break;
        // The region data opens with a 32-byte header; with less than that there are no
        // rectangles, and just the copy mode has a meaning: back to no own clip.
        if (*cb < 32) {
          if (*op == ClipOp::copy) own_clip([&] { cv.clip.reset(); });
          break;
        }
        // The region header starts at byte 16 of the record, so its rectangle count is at 24 and
        // the rectangles follow it at 48.
        auto count = u32(b, pos + 24);
        if (!count) return false;
        std::vector<std::array<std::int64_t, 4>> rects;
        // Bounded by the count, by 4096 and by the record: one of 80 bytes holds (80 - 48) / 16 =
        // 2 rectangles, whatever its count.
        for (std::size_t k = 0; k < *count && k < 4096 && 48 + 16 * (k + 1) <= size; ++k) {
          auto l = I(48 + 16 * k), t = I(52 + 16 * k), r = I(56 + 16 * k), bt = I(60 + 16 * k);
          if (!l || !t || !r || !bt) break;
          // These corners are in device units already, so they go straight to the canvas mapping
          // and must not pass through to_px, which would apply the world and window mapping to
          // them.
          const IPoint a = map.map(*l, *t), c = map.map(*r, *bt);
          rects.push_back({a.first, a.second, c.first, c.second});
        }
        own_clip([&] { cv.clip_rects(*op, rects); });
        break;
      }
      case 35: case 36: {  // SetWorldTransform, ModifyWorldTransform
        if (!need(type == 35 ? 32 : 36)) break;
        float m[6];
        for (int k = 0; k < 6; ++k) {
          auto v = u32(b, pos + 8 + 4 * k);
          if (!v) return false;
          // Copies the bits, as the file stores IEEE floats; a numeric cast would convert the
          // integer value instead.
          std::memcpy(&m[k], &*v, 4);
        }
        const World given{m[0], m[1], m[2], m[3], m[4], m[5]};
        // SetWorldTransform has no mode field and acts like mode 4, which replaces the map.
        std::uint32_t mode = 4;
        if (type == 36) {
          auto v = u32(b, pos + 32);
          if (!v) return false;
          mode = *v;
        }
        // Starts from the present map, so an unknown mode changes nothing.
        World next = xf.world;
        if (mode == 1) next = World{};
        else if (mode == 2) next = given.then(xf.world);  // the given map first
        else if (mode == 3) next = xf.world.then(given);
        else if (mode == 4) next = given;
        // A map with an infinite or NaN entry is discarded and the last good one stays, which
        // keeps such values out of the points and pen widths.
        if (next.finite()) xf.world = next;
        break;
      }
      case 17: case 19: {
        if (!need(12)) break;
        auto v = u32(b, pos + 8);
        if (!v) return false;
        if (type == 17) xf.map_mode = *v;
        else nonzero = *v == 2;
        break;
      }
      case 27: {
        if (!need(16)) break;
        auto x = I(8), y = I(12);
        if (!x || !y) return false;
        cur = {*x, *y};
        // The subpath is opened here with `cur` as its first point, so new_figure is cleared;
        // otherwise extend would open another one at the same place.
        if (in_path) path.push_back({cur}), new_figure = false;
        break;
      }
      case 37: {
        if (!need(12)) break;
        auto i = u32(b, pos + 8);
        if (!i) return false;
        // The top bit marks a stock object, chosen by the low byte and not looked up in the table:
        // 0 to 4 are solid brushes from white to black, 5 the null brush, 6 to 8 the white, black
        // and null pen.
        if (*i & 0x80000000u) {
          switch (*i & 0xFF) {
            case 0: brush = 0xFFFFFF, brush_on = true; break;
            case 1: brush = 0xC0C0C0, brush_on = true; break;
            case 2: brush = 0x808080, brush_on = true; break;
            case 3: brush = 0x404040, brush_on = true; break;
            case 4: brush = 0, brush_on = true; break;
            case 5: brush_on = false; break;
            case 6: pen = 0xFFFFFF, pen_w = 1; break;
            case 7: pen = 0, pen_w = 1; break;
            case 8: pen_w = 0; break;
            default: break;
          }
        } else if (auto it = table.find(*i); it != table.end()) {
          if (it->second.kind == GdiObj::solid_brush) brush = it->second.color, brush_on = true;
          else if (it->second.kind == GdiObj::null_brush) brush_on = false;
          else if (it->second.kind == GdiObj::pen) pen = it->second.color, pen_w = it->second.width;
          else if (it->second.kind == GdiObj::font) font = it->second.wmf_font;
        }
        break;
      }
      case 38: {
        if (!need(28)) break;
        auto i = u32(b, pos + 8), style = u32(b, pos + 12), c = u32(b, pos + 24);
        auto w = I(16);
        if (!i || !style || !w || !c) return false;
        // Pen style 5 is the null pen and gets width 0. For other styles widths of 0, 1 or less
        // become 1, since 0 would mean no line here. The mask keeps the three colour bytes of the
        // COLORREF.
        table[*i] = GdiObj::of(GdiObj::pen, *c & 0xFFFFFF, (*style & 0xF) == 5 ? 0u : std::uint32_t(*w < 2 ? 1 : *w));
        break;
      }
      case 95: {
        if (!need(44)) break;
        auto i = u32(b, pos + 8), style = u32(b, pos + 28), c = u32(b, pos + 40);
        if (!i || !style || !c) return false;
        // Of an extended pen the style and colour are used; its width is not read, so a visible
        // one is drawn 1 wide.
        table[*i] = GdiObj::of(GdiObj::pen, *c & 0xFFFFFF, (*style & 0xF) == 5 ? 0u : 1u);
        break;
      }
      case 39: {
        if (!need(24)) break;
        auto i = u32(b, pos + 8), style = u32(b, pos + 12), c = u32(b, pos + 16);
        if (!i || !style || !c) return false;
        // Style 1 is the null brush; other styles, hatches among them, are painted as a solid fill
        // in their colour.
        table[*i] = *style == 1 ? GdiObj::of(GdiObj::null_brush) : GdiObj::of(GdiObj::solid_brush, *c & 0xFFFFFF);
        break;
      }
      case 82: {  // a font: LOGFONTW from 12
        // 104 bytes reach to the end of the face name, 32 units of two bytes from offset 40, so
        // the reads below stay inside the record.
        if (!need(104) || table.size() >= 4096) break;
        auto i = u32(b, pos + 8);
        auto height = I(12), weight = I(28);
        if (!i || !height || !weight) return false;
        auto f = std::make_shared<WmfFont>();
        // Held to the 16-bit range before narrowing: a height of 40000 would otherwise wrap to
        // -25536 and change its meaning with its sign.
        f->height = static_cast<std::int16_t>(std::clamp(*height, -32768, 32767));
        f->weight = static_cast<std::uint16_t>(std::clamp(*weight, 0, 1000));
        f->italic = b[pos + 32] != 0;
        // Counts UTF-16 units up to the terminating zero, or all 32 when the name fills its field
        // and has none.
        std::size_t n = 0;
        while (n < 32 && (b[pos + 40 + 2 * n] | b[pos + 41 + 2 * n]) != 0) ++n;
        const std::string_view name(reinterpret_cast<const char*>(&b[pos + 40]), 2 * n);
        // A name that cannot be converted becomes an empty face, and the font is still entered for
        // its height, weight and slant.
        f->face = util::utf8::from_utf16(name, false).value_or("");
        table[*i] = GdiObj{GdiObj::font, 0, 0, std::move(f), nullptr};
        break;
      }
      case 22: case 24: {
        if (!need(12)) break;
        auto v = u32(b, pos + 8);
        if (!v) return false;
        if (type == 22) text_align = static_cast<std::uint16_t>(*v);
        else text_color = *v & 0xFFFFFF;
        break;
      }
      case 83: case 84: {  // a text: its reference point, characters and string offset
        // Texts are not drawn on the canvas. Without a list to receive them, or with a full one,
        // the record is passed over.
        if (!need(76) || !texts || texts->size() >= MAX_TEXTS) break;
        auto x = I(36), y = I(40);
        auto n = u32(b, pos + 44), off = u32(b, pos + 48);
        if (!x || !y || !n || !off) return false;
        // Type 84 has two bytes a character, type 83 one. The product is formed in size_t so that
        // a large count does not wrap in 32 bits.
        const std::size_t bytes = std::size_t(*n) * (type == 84 ? 2 : 1);
        // The offset is compared first, so that size - off cannot wrap below zero; then the string
        // must fit in what is left of the record.
        if (*n == 0 || *off > size || bytes > size - *off) break;
        const std::uint8_t* p = &b[pos + *off];
        // ETO_GLYPH_INDEX: the string holds glyph indices of the font, not characters.
        const bool glyph_index = type == 84 && (u32(b, pos + 52).value_or(0) & 0x10) != 0;
        std::vector<std::uint16_t> glyph_ids;
        if (glyph_index)
          for (std::size_t k = 0; k < *n; ++k) glyph_ids.push_back(static_cast<std::uint16_t>(p[2 * k] | (p[2 * k + 1] << 8)));
        std::string text = glyph_index ? std::string()
                           : type == 84
                               ? util::utf8::from_utf16(std::string_view(reinterpret_cast<const char*>(p), bytes), false)
                                     .value_or("")
                               : cp1252(p, bytes);
        // A text of nothing but white space is not kept. Glyph index strings are exempt, as their
        // text is empty on purpose and their content is in glyph_ids.
        if (!glyph_index && text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) break;
        constexpr float tiny = 1.1920929e-7f;
        // Both extents are divisors below, so a picture with almost no width or height gets no
        // texts.
        if (std::fabs(map.extent_x) < tiny || std::fabs(map.extent_y) < tiny) break;
        const auto [dx, dy] = xf.dev(*x, *y);
        // Stays 0 when no font has been selected.
        float height = 0;
        if (font) {
          // The font's height in device units, its sign kept.
          const double scale = ((xf.map_mode == 7 || xf.map_mode == 8) && std::fabs(xf.we_y) >= tiny
                                    ? std::fabs(double(xf.ve_y) / xf.we_y)
                                    : 1.0) *
                               xf.world.scale();
          // A fraction of the picture's height: a font height of -24 at scale 0.5 on an extent of
          // 600 gives -0.02.
          height = static_cast<float>(font->height * scale / std::fabs(map.extent_y));
        }
        MetaText t = meta_text(std::move(text), static_cast<float>((dx - map.origin_x) / map.extent_x),
                               static_cast<float>((dy - map.origin_y) / map.extent_y), height,
                               std::fabs(map.extent_x / map.extent_y), text_align, font.get(), text_color);
        t.glyph_ids = std::move(glyph_ids);
        // Coordinates that are not finite are dropped here, so readers of the list do not meet
        // them.
        if (std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.height)) texts->push_back(std::move(t));
        break;
      }
      case 42: case 43: case 44: {  // ellipse, rectangle, rounded rectangle
        if (!need(type == 44 ? 32 : 24)) break;
        auto l = I(8), t = I(12), r = I(16), bt = I(20);
        if (!l || !t || !r || !bt) return false;
        double cw = 0, ch = 0;
        if (type == 44) cw = I(24).value_or(0), ch = I(28).value_or(0);
        // For a plain rectangle cw and ch are still 0, which makes box_outline return just the
        // four corners.
        std::vector<IPoint> outline = box_outline(*l, *t, *r, *bt, type == 42, cw, ch);
        if (in_path) {
          outline.push_back(outline.front());
          path.push_back(std::move(outline));
          new_figure = true;
          break;
        }
        // Fill before outline, so that the pen's line lies on top of the brush.
        if (brush_on) {
          std::vector<IPoint> m;
          for (auto p : outline) m.push_back(to_px(p));
          cv.fill_polygon(m, brush);
        }
        outline.push_back(outline.front());
        stroke(outline);
        break;
      }
      case 45: case 46: case 47: {  // arc, chord, pie: the box, then the start and end radials
        if (!need(40)) break;
        auto l = I(8), t = I(12), r = I(16), bt = I(20), xs = I(24), ys = I(28), xe = I(32), ye = I(36);
        if (!l || !t || !r || !bt || !xs || !ys || !xe || !ye) return false;
        std::vector<IPoint> outline = arc_outline(*l, *t, *r, *bt, {*xs, *ys}, {*xe, *ye}, type == 47);
        // For a chord the first point is the start of the arc, so closing adds the straight chord;
        // for a pie it is the centre, so closing adds the second radius. An arc stays open and is
        // not filled.
        if (type != 45) outline.push_back(outline.front());
        if (in_path) {
          path.push_back(std::move(outline));
          new_figure = true;
          break;
        }
        if (type != 45 && brush_on) {
          std::vector<IPoint> m;
          for (auto p : outline) m.push_back(to_px(p));
          cv.fill_polygon(m, brush);
        }
        stroke(outline);
        break;
      }
      case 40: {
        if (!need(12)) break;
        auto i = u32(b, pos + 8);
        if (!i) return false;
        // What is selected stays in use: pens and brushes were copied on selection, and the font
        // is held by its own shared pointer.
        table.erase(*i);
        break;
      }
      case 54: {
        if (!need(16)) break;
        auto x = I(8), y = I(12);
        if (!x || !y) return false;
        const IPoint to{*x, *y};
        // Passes the old current point first, as extend requires, and moves `cur` afterwards.
        if (in_path) extend({cur, to});
        else stroke({cur, to});
        cur = to;
        break;
      }
      case 59: path.clear(), in_path = true, new_figure = true; break;
      // Just stops the collecting; the subpaths stay for the fill, stroke or clip record that
      // follows.
      case 60: in_path = false; break;
      case 61:
        // Repeats the first point to draw the closing side and moves the current point there. A
        // line that follows then opens a new subpath at that corner.
        if (!path.empty() && path.back().size() >= 2) {
          path.back().push_back(path.back().front());
          cur = path.back().front();
          new_figure = true;
        }
        break;
      case 62: case 63: case 64:
        // 62 fills, 64 strokes and 63 does both, the fill first so that the outline stays on top.
        // The path is used up afterwards.
        if (type != 64 && brush_on) cv.fill_path(mapped(path), brush, nonzero);
        if (type != 62)
          for (const auto& s : path) stroke(s);
        path.clear();
        break;
      case 114: case 116: {  // a bitmap laid over the picture by its alpha, or with one colour left out
        // The record keeps its box, source and bitmap where a stretched
        // copy does; an AlphaBlend's blend function stands in for the
        // raster operation, a TransparentBlt's colour left out likewise.
        if (!need(108)) break;
        auto X = I(24), Y = I(28), DW = I(32), DH = I(36), XS = I(44), YS = I(48), SW = I(100), SH = I(104);
        auto blend = u32(b, pos + 40);
        auto bmi = u32(b, pos + 84), cb_bmi = u32(b, pos + 88), bits = u32(b, pos + 92), cb_bits = u32(b, pos + 96);
        if (!X || !Y || !DW || !DH || !XS || !YS || !SW || !SH || !blend || !bmi || !cb_bmi || !bits || !cb_bits)
          return false;
        // Each offset is checked before it is subtracted, so the differences cannot wrap; both
        // blocks must lie wholly inside this record.
        if (*cb_bmi == 0 || *bmi > size || *cb_bmi > size - *bmi || *bits > size || *cb_bits > size - *bits) break;
        std::uint32_t w = 0, h = 0;
        const std::uint8_t* info = b.data() + pos + *bmi;
        const std::uint8_t* data = b.data() + pos + *bits;
        auto rgb = dib_rgb(info, *cb_bmi, data, *cb_bits, w, h);
        if (!rgb) break;
        std::optional<std::vector<std::uint8_t>> alpha;
        bool premultiplied = false;
        if (type == 114) {
          // The blend function: the source's constant alpha (byte 2) and
          // whether its pixels carry their own (byte 3), premultiplied.
          const unsigned constant = (*blend >> 16) & 0xFF;
          if ((*blend >> 24) & 1) alpha = dib_alpha(info, *cb_bmi, data, *cb_bits), premultiplied = alpha.has_value();
          // Alpha and pixels are indexed together below and in the drawing, so a size that does
          // not match is discarded and the picture taken as opaque.
          if (alpha && alpha->size() != std::size_t(w) * h) alpha.reset(), premultiplied = false;
          if (!alpha) alpha.emplace(std::size_t(w) * h, std::uint8_t(255));
          // Scales by the constant with rounding: alpha 200 at 128 gives (25600 + 127) / 255 =
          // 100. Premultiplied colours are scaled alike, or they would be too bright for their new
          // alpha.
          if (constant < 255)
            for (std::size_t k = 0; k < alpha->size(); ++k) {
              (*alpha)[k] = static_cast<std::uint8_t>(((*alpha)[k] * constant + 127) / 255);
              if (premultiplied)
                for (int c = 0; c < 3; ++c)
                  (*rgb)[k * 3 + c] = static_cast<std::uint8_t>(((*rgb)[k * 3 + c] * constant + 127) / 255);
            }
        } else {
          // The key has red in its lowest byte, so each RGB pixel is packed the same way before
          // comparing; an exact match becomes fully transparent and other pixels stay opaque.
          const std::uint32_t key = *blend & 0xFFFFFF;
          alpha.emplace(std::size_t(w) * h);
          for (std::size_t k = 0; k < alpha->size(); ++k) {
            const std::uint32_t c = (*rgb)[k * 3] | ((*rgb)[k * 3 + 1] << 8) | (std::uint32_t((*rgb)[k * 3 + 2]) << 16);
            (*alpha)[k] = c == key ? 0 : 255;
          }
        }
        Source part{*XS, *YS, *SW, *SH};
        // Adds in 64 bits and saturates, because corner plus size may exceed an i32.
        const auto far = [](std::int32_t a, std::int32_t d) {
          return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t(a) + d, INT32_MIN, INT32_MAX));
        };
        // Both corners are mapped on their own, so a negative size or a flipped axis arrives as
        // swapped corners and mirrors the picture.
        cv.draw_pixels(*rgb, w, h, part, to_px({*X, *Y}), to_px({far(*X, *DW), far(*Y, *DH)}), &*alpha, premultiplied);
        break;
      }
      case 81: case 76: case 77: {  // bitmaps: stretched device-independent bits, block copies
        // Where each record keeps its box, source and bitmap.
        const bool dib = type == 81;
        // The four fields from here are header offset and size, then pixel offset and size; type
        // 81 keeps them at 48, the block copies at 84.
        const std::size_t off_bmi = dib ? 48 : 84;
        // A type 76 record too short for bitmap fields can still be a plain fill, handled further
        // down; the other two are nothing without a bitmap.
        if (!need(dib ? 80 : 100)) {
          if (type != 76) break;
        } else {
          auto bmi = u32(b, pos + off_bmi), cb_bmi = u32(b, pos + off_bmi + 4);
          auto bits = u32(b, pos + off_bmi + 8), cb_bits = u32(b, pos + off_bmi + 12);
          if (!bmi || !cb_bmi || !bits || !cb_bits) return false;
          if (*cb_bmi > 0) {
            if (type == 76 && need(44) && u32(b, pos + 40).value_or(0) == ROP_DEST) break;
            if (*bmi > size || *cb_bmi > size - *bmi || *bits > size || *cb_bits > size - *bits) break;
            const auto X = dib ? I(24) : I(24), Y = dib ? I(28) : I(28);
            const auto DW = dib ? I(72) : I(32), DH = dib ? I(76) : I(36);
            const auto XS = dib ? I(32) : I(44), YS = dib ? I(36) : I(48);
            // Type 77 has a source size of its own at 100 and 104. Type 76, or a 77 too short for
            // it, copies at the size of the destination box.
            const auto SW = dib ? I(40) : type == 77 && need(108) ? I(100) : DW;
            const auto SH = dib ? I(44) : type == 77 && need(108) ? I(104) : DH;
            if (!X || !Y || !DW || !DH || !XS || !YS || !SW || !SH) return false;
            std::uint32_t w = 0, h = 0;
            auto rgb = dib_rgb(b.data() + pos + *bmi, *cb_bmi, b.data() + pos + *bits, *cb_bits, w, h);
            if (!rgb) break;
            Source part{*XS, *YS, *SW, *SH};
            const auto stored_h = i32(b, pos + *bmi + 8);
            // A positive stored height means rows from the bottom, and the source y counts from
            // there, while dib_rgb gives rows from the top. With h = 100, y = 10 and a source
            // height of 30 the part starts at row 100 - 10 - 30 = 60.
            if (dib && stored_h && *stored_h > 0) part.y = std::int64_t(h) - *YS - std::llabs(std::int64_t(*SH));
            const auto far = [](std::int32_t a, std::int32_t d) {
              return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t(a) + d, INT32_MIN, INT32_MAX));
            };
            cv.draw_pixels(*rgb, w, h, part, to_px({*X, *Y}), to_px({far(*X, *DW), far(*Y, *DH)}));
            break;
          }
          if (type != 76) break;
        }
        if (!need(40)) break;
        auto x = I(24), y = I(28), w = I(32), h = I(36);
        if (!x || !y || !w || !h) return false;
        // The raster operation of a copy without a bitmap: the brush
        // (patterns and the others), black, white, the destination kept
        // (writers end pictures with such a no-op) or inverted.
        const std::uint32_t rop = need(44) ? u32(b, pos + 40).value_or(ROP_PATCOPY) : ROP_PATCOPY;
        if (rop == ROP_DEST) break;
        std::uint32_t paint = brush;
        if (rop == ROP_BLACKNESS) paint = 0;
        else if (rop == ROP_WHITENESS) paint = 0xFFFFFF;
        const IPoint a = to_px({*x, *y});
        const IPoint c = to_px({static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t(*x) + (*w < 2 ? 1 : *w), INT32_MIN, INT32_MAX)),
                                static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t(*y) + (*h < 2 ? 1 : *h), INT32_MIN, INT32_MAX))});
        const std::int64_t rw = std::llabs(std::int64_t(c.first) - a.first), rh = std::llabs(std::int64_t(c.second) - a.second);
        // The mapping may flip an axis, so the smaller coordinate is taken as left and top.
        const std::int32_t bx = std::min(a.first, c.first), by = std::min(a.second, c.second);
        // At least one pixel each way, so that a thin rule whose corners map to the same pixel
        // still shows.
        const auto bw = static_cast<std::int32_t>(std::clamp<std::int64_t>(rw, 1, INT32_MAX));
        const auto bh = static_cast<std::int32_t>(std::clamp<std::int64_t>(rh, 1, INT32_MAX));
        if (rop == ROP_DSTINVERT) {
          const std::int64_t x0 = std::max(bx, 0), x1 = std::min<std::int64_t>(std::int64_t(bx) + bw, cv.width);
          // The box is cut to the canvas before the loops, which bounds their work; shows() then
          // leaves out the pixels hidden by the clip.
          const std::int64_t y0 = std::max(by, 0), y1 = std::min<std::int64_t>(std::int64_t(by) + bh, cv.height);
          for (std::int64_t yy = y0; yy < y1; ++yy)
            for (std::int64_t xx = x0; xx < x1; ++xx)
              for (int k = 0; k < 3 && cv.shows(xx, yy); ++k) {
                // Three bytes a pixel: on a canvas 10 wide, row 2 and column 3 start at (2 * 10 +
                // 3) * 3 = 69.
                std::uint8_t& px = cv.pixels[(std::size_t(yy) * std::size_t(cv.width) + std::size_t(xx)) * 3 + k];
                px = static_cast<std::uint8_t>(255 - px);
              }
          break;
        }
        cv.fill_rect(bx, by, bw, bh, paint);
        break;
      }
      default: break;
    }
    // Reached after each record, played or skipped; size is at least 8, so the position moves on.
    pos += size;
  }
  return true;
}

}  // namespace convert::metafile
