#include "convert/drawing/diagram.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "convert/drawing/chart.h"
#include "convert/drawing/colors.h"
#include "convert/drawing/outlines.h"
#include "convert/package_parts.h"
#include "convert/text.h"
#include "convert/xml_access.h"
#include "xmllinq/parse.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

std::string text_of(const std::vector<std::uint8_t>& b) { return utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())); }

bool near_white(const Rgb& c) { return c.r > 0.95f && c.g > 0.95f && c.b > 0.95f; }

bool under_ln(const Dom& dom, NodeId n) {
  for (auto p = dom.parent(n); p; p = dom.parent(*p))
    if (local_name_is(dom, *p, "ln")) return true;
  return false;
}

std::optional<std::string> drawing_text(const opc::PartFs& fs, std::string_view part, const Dom& dom, NodeId drawing) {
  if (auto rel = first_local(dom, drawing, "relIds"))
    if (auto dm = attr_any(dom, *rel, "dm"))
      if (auto data = resolve_media(fs, part, *dm)) {
        const std::string t = text_of(*data);
        const auto ext = t.find("dataModelExt");
        if (ext != std::string::npos) {
          const auto at = t.find("relId=\"", ext);
          if (at != std::string::npos) {
            const auto end = t.find('"', at + 7);
            if (end != std::string::npos)
              if (auto d = resolve_media(fs, part, std::string_view(t).substr(at + 7, end - at - 7))) return text_of(*d);
          }
        }
      }
  const std::string path = main_rel_part(fs, "diagramDrawing", "");
  if (path.empty()) return std::nullopt;
  if (auto s = fs.part_string(path)) return std::string(*s);
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<DiagShape>> load_diag_shapes(const opc::PartFs& fs, std::string_view part, const Dom& dom,
                                                       NodeId drawing, const ThemeFonts& theme) {
  auto xml = drawing_text(fs, part, dom, drawing);
  if (!xml) return std::nullopt;
  Dom d;
  const NodeId doc = xmllinq::parse::parse_xdocument(d, *xml);
  auto root = d.root(doc);
  if (!root) return std::nullopt;
  std::vector<DiagShape> out;
  for (NodeId sp : d.descendants(*root)) {
    if (!local_name_is(d, sp, "sp")) continue;
    auto xf = first_local(d, sp, "xfrm");
    auto off = xf ? first_local(d, *xf, "off") : std::nullopt;
    auto ext = xf ? first_local(d, *xf, "ext") : std::nullopt;
    if (!off || !ext) continue;
    auto cy = attr_any(d, *ext, "cy").and_then(parse_finite);
    if (!cy) continue;
    DiagShape s;
    s.x = static_cast<float>(attr_any(d, *off, "x").and_then(parse_finite).value_or(0) / 12700);
    s.y = static_cast<float>(attr_any(d, *off, "y").and_then(parse_finite).value_or(0) / 12700);
    s.width = static_cast<float>(attr_any(d, *ext, "cx").and_then(parse_finite).value_or(0) / 12700);
    s.height = static_cast<float>(*cy / 12700);
    if (!(s.width >= 8) || !(s.height >= 8)) continue;
    if (auto ln = first_local(d, sp, "ln"); ln && !first_local(d, *ln, "noFill"))
      if (auto sf = first_local(d, *ln, "solidFill"))
        if (auto c = scheme_color(d, *sf, theme); c && !near_white(*c)) {
          const float w = static_cast<float>(attr_any(d, *ln, "w").and_then(parse_finite).value_or(12700) / 12700);
          s.line = {{c->r, c->g, c->b}, std::clamp(w, 0.4f, 4.0f)};
        }
    for (NodeId f : d.descendants(sp))
      if (local_name_is(d, f, "solidFill") && !under_ln(d, f)) {
        if (auto c = scheme_color(d, f, theme); c && (!near_white(*c) || s.line)) s.fill = std::array<float, 3>{c->r, c->g, c->b};
        break;
      }
    if (!s.fill && !s.line) continue;
    for (NodeId t : d.descendants(sp))
      if (local_name_is(d, t, "t")) {
        std::string v = local_text(d, t);
        if (trim_unicode_space(v).empty()) continue;
        if (!s.text.empty()) s.text += ' ';
        s.text += v;
      }
    if (auto g = first_local(d, sp, "prstGeom")) s.rounded = attr_any(d, *g, "prst") == std::optional<std::string_view>("roundRect");
    out.push_back(std::move(s));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void paint_diagram(Layout& L, const std::vector<DiagShape>& shapes, float x, float y, float w, float h) {
  if (L.pages.empty() || shapes.empty()) return;
  float right = 0, bottom = 0;
  for (const DiagShape& s : shapes) right = std::max(right, s.x + s.width), bottom = std::max(bottom, s.y + s.height);
  const float k = std::min({1.0f, right > 0 ? w / right : 1.0f, bottom > 0 ? h / bottom : 1.0f});
  auto& ops = L.pages.back().ops;
  for (const DiagShape& s : shapes) {
    const float sx = x + s.x * k, sw = s.width * k, sh = s.height * k, sy = y + h - (s.y * k) - sh;
    if (!std::isfinite(sx) || !std::isfinite(sy)) continue;
    const auto outline = s.rounded ? round_rect_points(sx, sy, sw, sh)
                                   : Outline{{sx, sy}, {sx + sw, sy}, {sx + sw, sy + sh}, {sx, sy + sh}};
    if (s.fill) ops.push_back(pdf::FillPolygon{outline, {(*s.fill)[0], (*s.fill)[1], (*s.fill)[2]}});
    if (s.line) ops.push_back(pdf::StrokePolygon{outline, s.line->second, {s.line->first[0], s.line->first[1], s.line->first[2]}});
    if (s.text.empty() || !L.fonts) continue;
    // Dark text on light shapes, white on dark ones.
    const bool dark = s.fill && (0.299f * (*s.fill)[0] + 0.587f * (*s.fill)[1] + 0.114f * (*s.fill)[2]) < 0.5f;
    float size = std::clamp(sh * 0.3f, 5.0f, 14.0f), width = 0;
    for (int tries = 0; tries < 8; ++tries) {
      width = 0;
      for (const auto& g : L.fonts->get(L.fonts->catalogue_slot(0)).shape_kern(s.text, false, size)) width += g.advance;
      if (width <= sw * 0.9f || size <= 5) break;
      size = std::max(size * 0.85f, 5.0f);
    }
    emit_label(L, s.text, sx + std::max((sw - width) / 2, 1.0f), sy + sh / 2 - size * 0.35f, size,
               dark ? pdf::Rgb{1, 1, 1} : pdf::Rgb{0, 0, 0});
  }
}

}  // namespace convert
