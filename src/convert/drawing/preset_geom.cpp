/*
 * Turns shape outlines written as guide formulas into polylines measured in points. view_of first
 * reduces a built-in or custom path to one common list of commands; evaluate_views then fills a
 * guide map for the box, runs the commands against it and flattens arcs and curves into short
 * chords. The map is filled in a fixed order, box names, then adjust values, then guides, because
 * a formula can read only what is already stored. preset_text_rect resolves a preset's text
 * rectangle against a map built the same way.
 */
#include "convert/drawing/preset_geom.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>

namespace convert::preset_geom {
namespace {

constexpr double DEG_PER_RAD = 57.29577951308232;
constexpr double RAD_PER_DEG = 0.017453292519943295;
// Points one evaluation emits at most, whatever the geometry asks.
constexpr std::size_t MAX_POINTS = 1 << 20;

// Angles are in 60000ths of a degree: 5400000 is 90 degrees, about 1.5708 radians.
double rad(double a) { return a / 60000.0 * RAD_PER_DEG; }

// The whole text must be a number. A guide name such as "3cd4" parses as 3 and stops at the c, so
// it is refused here and operand goes on to look it up in the map.
std::optional<double> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  // std::from_chars does not accept a leading plus sign.
  if (*b == '+') ++b;
  double d = 0;
  auto [p, ec] = std::from_chars(b, e, d);
  if (ec != std::errc{} || p != e) return std::nullopt;
  return d;
}

// A NaN gives way to the other value, whichever side it is on; std::min alone would depend on the
// argument order.
double smaller(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
double larger(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

}  // namespace

const PresetDef* find_preset(std::string_view name) {
  for (const PresetDef& d : preset_table())
    if (d.name == name) return &d;
  return nullptr;
}

std::optional<std::array<double, 4>> preset_text_rect(std::string_view name, double w, double h,
                                                      const AdjustValues& adjust) {
  const auto& table = preset_text_rects();
  const auto it = std::find_if(table.begin(), table.end(), [&](const PresetTextRect& r) { return r.name == name; });
  if (it == table.end()) return std::nullopt;
  GuideMap m;
  guides(m, it->av, it->gd, adjust, w, h);
  const std::array<double, 4> r{operand(it->ltrb[0], m), operand(it->ltrb[1], m), operand(it->ltrb[2], m),
                                operand(it->ltrb[3], m)};
  for (double v : r)
    if (!std::isfinite(v)) return std::nullopt;
  if (!(r[2] > r[0]) || !(r[3] > r[1])) return std::nullopt;
  return r;
}

PathView view_of(const PresetPath& path) {
  PathView v{{}, path.w, path.h, path.fill, path.stroke};
  v.commands.reserve(path.commands.size());
  for (const PresetCmd& c : path.commands) {
    ViewCmd vc;
    vc.kind = c.kind;
    // ViewCmd has room for six operands, the three points of a cubic curve; further ones are cut
    // off.
    vc.count = static_cast<std::uint8_t>(std::min<std::size_t>(c.ops.size(), 6));
    for (std::size_t i = 0; i < vc.count; ++i) vc.ops[i] = c.ops[i];
    v.commands.push_back(vc);
  }
  return v;
}

// The operands become views into the strings of path, which must outlive the result and stay
// unchanged.
PathView view_of(const CustomPath& path) {
  PathView v{{}, path.w, path.h, path.fill, path.stroke};
  v.commands.reserve(path.commands.size());
  for (const OwnedCmd& c : path.commands) {
    ViewCmd vc;
    vc.kind = c.kind;
    vc.count = static_cast<std::uint8_t>(std::min<std::size_t>(c.ops.size(), 6));
    for (std::size_t i = 0; i < vc.count; ++i) vc.ops[i] = c.ops[i];
    v.commands.push_back(vc);
  }
  return v;
}

double operand(std::string_view text, const GuideMap& map) {
  if (auto d = number(text)) return *d;
  if (auto it = map.find(std::string(text)); it != map.end()) return it->second;
  return 0;
}

double formula(std::string_view text, const GuideMap& map) {
  std::array<std::string_view, 4> piece{};
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t s = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > s && n < piece.size()) piece[n++] = text.substr(s, i - s);
  }
  const std::string_view op = n ? piece[0] : std::string_view("val");
  const double x = n > 1 ? operand(piece[1], map) : 0;
  const double y = n > 2 ? operand(piece[2], map) : 0;
  const double z = n > 3 ? operand(piece[3], map) : 0;
  if (op == "*/") return z == 0 ? 0 : x * y / z;
  if (op == "+-") return x + y - z;
  if (op == "+/") return z == 0 ? 0 : (x + y) / z;
  if (op == "?:") return x > 0 ? y : z;
  if (op == "abs") return std::fabs(x);
  if (op == "at2") return std::atan2(y, x) * DEG_PER_RAD * 60000.0;
  if (op == "cos") return x * std::cos(rad(y));
  if (op == "sin") return x * std::sin(rad(y));
  if (op == "tan") return x * std::tan(rad(y));
  if (op == "max") return larger(x, y);
  if (op == "min") return smaller(x, y);
  if (op == "mod") return std::sqrt(x * x + y * y + z * z);
  // The operands are low bound, value, high bound: "pin 0 60000 50000" gives 50000 and "pin 0 -5
  // 50000" gives 0.
  if (op == "pin") return x > y ? x : std::min(y, z);
  // With x = 10, y = 3, z = 4 the cosine is 0.6, so this gives 6 and sat2 gives 8.
  if (op == "cat2") return x * std::cos(std::atan2(z, y));
  if (op == "sat2") return x * std::sin(std::atan2(z, y));
  if (op == "sqrt") return std::sqrt(std::max(x, 0.0));
  // Serves val, and also an unknown operator, which thus yields its first operand.
  return x;
}

void guides(GuideMap& m, const FormulaList& av, const FormulaList& gd, const AdjustValues& adjust, double w,
            double h) {
  const double ss = smaller(w, h), ls = larger(w, h);
  m["w"] = w, m["h"] = h, m["l"] = 0, m["t"] = 0, m["r"] = w, m["b"] = h;
  m["hc"] = w / 2, m["vc"] = h / 2, m["ss"] = ss, m["ls"] = ls;
  m["cd2"] = 10800000, m["cd4"] = 5400000, m["cd8"] = 2700000, m["3cd4"] = 16200000, m["3cd8"] = 8100000;
  m["5cd8"] = 13500000, m["7cd8"] = 18900000;
  for (int n : {2, 3, 4, 5, 6, 8, 10, 12, 16, 32}) {
    const std::string k = std::to_string(n);
    m["wd" + k] = w / n, m["hd" + k] = h / n, m["ssd" + k] = ss / n;
  }
  for (const auto& [name, f] : av) {
    auto given = std::find_if(adjust.begin(), adjust.end(), [&](const auto& a) { return a.first == name; });
    m[std::string(name)] = given != adjust.end() ? given->second : formula(f, m);
  }
  // The order of gd matters: a formula that names a guide not stored yet reads 0 for it.
  for (const auto& [name, f] : gd) {
    const double v = formula(f, m);
    m[std::string(name)] = v;
  }
}

std::vector<EvalPath> evaluate_views(const FormulaList& av, const FormulaList& gd, const std::vector<PathView>& views,
                                     float width, float height, double scale, const AdjustValues& adjust) {
  // A zero or negative side becomes 0.01, which keeps the factors fx and fy above 0.
  const double W = std::isnan(width) ? width : std::max(width, 0.01f);
  const double H = std::isnan(height) ? height : std::max(height, 0.01f);
  GuideMap m;
  guides(m, av, gd, adjust, W * scale, H * scale);
  std::vector<EvalPath> out;
  out.reserve(views.size());
  std::size_t points = 0;
  for (const PathView& v : views) {
    // A path with its own coordinate space is stretched to the box; any other is in guide units
    // and only scaled back. At scale 12700 a box 100 points wide has the guide w = 1270000, and
    // 1270000 / 12700 is 100 again.
    const double fx = v.w > 0 ? W / v.w : 1 / scale;
    const double fy = v.h > 0 ? H / v.h : 1 / scale;
    EvalPath ep;
    ep.fill = v.fill;
    ep.stroke = v.stroke;
    // The pen (cx, cy) and the subpath's start (sx, sy) stay in path units; put converts to
    // points.
    double cx = 0, cy = 0, sx = 0, sy = 0;
    const auto put = [&](double x, double y) {
      if (points >= MAX_POINTS) return;  // a hostile geometry draws no further
      ++points;
      ep.subpaths.back().points.emplace_back(static_cast<float>(x * fx), static_cast<float>(y * fy));
    };
    // A curve with no subpath before it starts one at the pen. LN_TO differs: its own target
    // becomes the first point.
    const auto ensure = [&] {
      if (ep.subpaths.empty()) {
        ep.subpaths.emplace_back();
        put(cx, cy);
      }
    };
    for (const ViewCmd& c : v.commands) {
      const auto op = [&](std::size_t i) { return i < c.count ? operand(c.ops[i], m) : 0.0; };
      switch (c.kind) {
        case MOVE_TO:
          cx = op(0), cy = op(1), sx = cx, sy = cy;
          ep.subpaths.emplace_back();
          put(cx, cy);
          break;
        case LN_TO:
          cx = op(0), cy = op(1);
          if (ep.subpaths.empty()) ep.subpaths.emplace_back();
          put(cx, cy);
          break;
        case ARC_TO: {
          const double wr = op(0), hr = op(1), st = rad(op(2)), sw = rad(op(3));
          // The start angle is that of a ray from the centre, so it is converted to the ellipse's
          // parameter: with radii 200 and 100, 45 degrees becomes about 63.4.
          const double t1 = std::atan2(wr * std::sin(st), hr * std::cos(st));
          // atan2 covers a single turn, so whole turns of the sweep are added back, and the next
          // two lines make t2 lie in the sweep's direction. On a circle, start 90 and sweep 180
          // give t2 = -90, corrected to 270.
          double t2 = std::atan2(wr * std::sin(st + sw), hr * std::cos(st + sw)) +
                      std::trunc(sw / (2 * std::numbers::pi)) * 2 * std::numbers::pi;
          if (sw > 0 && t1 > t2) t2 += 2 * std::numbers::pi;
          if (sw < 0 && t1 < t2) t2 -= 2 * std::numbers::pi;
          const double d = t2 - t1;
          if (!std::isfinite(d)) break;
          // Eight steps for each quarter turn begun, 256 at most; a sweep of 135 degrees takes 16.
          const int n = d == 0 ? 2 : 8 * static_cast<int>(std::min(std::ceil(std::fabs(d) / (std::numbers::pi / 2)), 32.0));
          // The centre is placed so that the pen lies on the ellipse at t1.
          const double ox = cx - wr * std::cos(t1), oy = cy - hr * std::sin(t1);
          ensure();
          for (int i = 1; i <= n; ++i) {
            const double t = t1 + i * d / n;
            cx = ox + wr * std::cos(t), cy = oy + hr * std::sin(t);
            put(cx, cy);
          }
          break;
        }
        case QUAD_BEZ_TO: {
          ensure();
          const double x0 = cx, y0 = cy, x1 = op(0), y1 = op(1), x2 = op(2), y2 = op(3);
          for (int i = 1; i <= 10; ++i) {
            const double t = i / 10.0, u = 1 - t;
            put(u * u * x0 + 2 * u * t * x1 + t * t * x2, u * u * y0 + 2 * u * t * y1 + t * t * y2);
          }
          cx = x2, cy = y2;
          break;
        }
        case CUBIC_BEZ_TO: {
          ensure();
          const double x0 = cx, y0 = cy, x1 = op(0), y1 = op(1), x2 = op(2), y2 = op(3), x3 = op(4), y3 = op(5);
          for (int i = 1; i <= 12; ++i) {
            const double t = i / 12.0, u = 1 - t;
            put(u * u * u * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3,
                u * u * u * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3);
          }
          cx = x3, cy = y3;
          break;
        }
        case CLOSE:
          if (!ep.subpaths.empty()) ep.subpaths.back().closed = true;
          cx = sx, cy = sy;
          break;
        default: break;
      }
    }
    // A subpath of one point, such as a lone move, draws nothing. The path itself is kept, so the
    // result has one entry per view.
    std::erase_if(ep.subpaths, [](const EvalSubpath& s) { return s.points.size() < 2; });
    out.push_back(std::move(ep));
  }
  return out;
}

}  // namespace convert::preset_geom
