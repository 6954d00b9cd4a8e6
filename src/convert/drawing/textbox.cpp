#include "convert/drawing/textbox.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>

#include "convert/drawing/place.h"
#include "convert/xml_access.h"
#include "namespaces.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

std::optional<double> number(std::string_view s) {
  double d = 0;
  const char* b = s.data();
  if (!s.empty() && *b == '+') ++b;
  auto [p, ec] = std::from_chars(b, s.data() + s.size(), d);
  if (ec != std::errc{} || p != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<std::array<float, 3>> hex_colour(std::string_view hex) {
  if (!hex.empty() && hex[0] == '#') hex.remove_prefix(1);
  unsigned v = 0;
  if (hex.size() != 6 || std::from_chars(hex.data(), hex.data() + 6, v, 16).ptr != hex.data() + 6) return std::nullopt;
  return std::array<float, 3>{float((v >> 16) & 255) / 255, float((v >> 8) & 255) / 255, float(v & 255) / 255};
}

// The srgbClr colour of a fill or line element, when it has one.
std::optional<std::array<float, 3>> element_colour(const Dom& dom, NodeId e) {
  auto c = first_local(dom, e, "srgbClr", "val");
  if (!c) return std::nullopt;
  return hex_colour(*attr_any(dom, *c, "val"));
}

// A VML length in points: pt, in, cm, mm, px; a bare number counts points.
std::optional<float> vml_pt(std::string_view v) {
  static constexpr std::pair<std::string_view, double> units[] = {
      {"pt", 1.0}, {"in", 72.0}, {"cm", 72.0 / 2.54}, {"mm", 72.0 / 25.4}, {"px", 0.75}};
  double scale = 1.0;
  for (auto [u, k] : units)
    if (v.size() > u.size() && v.ends_with(u)) {
      v.remove_suffix(u.size());
      scale = k;
      break;
    }
  auto d = number(v);
  if (!d) return std::nullopt;
  return static_cast<float>(*d * scale);
}

std::optional<std::string_view> style_token(std::string_view style, std::string_view key) {
  while (!style.empty()) {
    const auto semi = style.find(';');
    std::string_view item = style.substr(0, semi);
    style = semi == std::string_view::npos ? std::string_view{} : style.substr(semi + 1);
    const auto colon = item.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view k = item.substr(0, colon), v = item.substr(colon + 1);
    while (!k.empty() && k.front() == ' ') k.remove_prefix(1);
    while (!k.empty() && k.back() == ' ') k.remove_suffix(1);
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    if (k == key) return v;
  }
  return std::nullopt;
}

bool ancestor_between(const Dom& dom, NodeId node, NodeId top, std::string_view local) {
  for (auto p = dom.parent(node); p && *p != top; p = dom.parent(*p))
    if (local_name_is(dom, *p, local)) return true;
  return false;
}

float emu(const Dom& dom, NodeId e, std::string_view name, float fallback) {
  auto a = attr_any(dom, e, name);
  auto d = a ? number(*a) : std::nullopt;
  return d ? std::max(static_cast<float>(*d / 12700.0), 0.0f) : fallback;
}

std::vector<pdf::Point> ellipse(float x, float y, float w, float h) {
  std::vector<pdf::Point> pts;
  for (int i = 0; i < 48; ++i) {
    const double a = 2 * std::numbers::pi * i / 48;
    pts.push_back({x + w / 2 + float(std::cos(a)) * w / 2, y + h / 2 + float(std::sin(a)) * h / 2});
  }
  return pts;
}

}  // namespace

LaidTextBox textbox_frame(const Dom& dom, NodeId holder) {
  LaidTextBox box;
  if (dom.is_element(holder) && dom.name_ref(holder).local() == "drawing") {
    std::tie(box.width, box.height) = drawing_extent_pt(dom, holder);
    box.slot = drawing_slot(dom, holder);
    std::tie(box.behind_doc, box.z_order) = drawing_z(dom, holder);
    if (auto body = first_local(dom, holder, "bodyPr")) {
      box.inset_left = emu(dom, *body, "lIns", 7.2f);
      box.inset_top = emu(dom, *body, "tIns", 3.6f);
      box.inset_right = emu(dom, *body, "rIns", 7.2f);
      box.inset_bottom = emu(dom, *body, "bIns", 3.6f);
    }
    if (auto sp = first_local(dom, holder, "spPr")) {
      for (NodeId c : dom.children(*sp)) {
        if (local_name_is(dom, c, "solidFill")) box.fill = element_colour(dom, c);
        if (local_name_is(dom, c, "prstGeom")) box.oval = attr_local(dom, c, "prst") == std::optional<std::string_view>("ellipse");
      }
      if (auto ln = first_local(dom, *sp, "ln"); ln && !first_local(dom, *ln, "noFill"))
        if (auto c = element_colour(dom, *ln)) box.outline = {{*c}, emu(dom, *ln, "w", 0.75f)};
    }
    return box;
  }
  // A VML shape: size and position from its style, fill and stroke from its
  // attributes.
  std::optional<NodeId> shape;
  for (NodeId d : dom.descendants(holder))
    if (attr_local(dom, d, "style") && !local_name_is(dom, d, "textbox")) {
      shape = d;
      break;
    }
  if (!shape) return box;
  const std::string_view style = attr_local(dom, *shape, "style").value_or("");
  box.width = style_token(style, "width").and_then(vml_pt).value_or(0);
  box.height = style_token(style, "height").and_then(vml_pt).value_or(0);
  if (style_token(style, "position") == std::optional<std::string_view>("absolute")) {
    DrawingSlot s;
    s.col_x = style_token(style, "margin-left").and_then(vml_pt).value_or(0);
    s.para_y = style_token(style, "margin-top").and_then(vml_pt).value_or(0);
    box.slot = s;
  }
  box.oval = local_name_is(dom, *shape, "oval");
  if (attr_local(dom, *shape, "filled") != std::optional<std::string_view>("f"))
    box.fill = hex_colour(attr_local(dom, *shape, "fillcolor").value_or("#FFFFFF"));
  if (attr_local(dom, *shape, "stroked") != std::optional<std::string_view>("f")) {
    const auto c = hex_colour(attr_local(dom, *shape, "strokecolor").value_or("#000000"));
    const float w = attr_local(dom, *shape, "strokeweight").and_then(vml_pt).value_or(0.75f);
    if (c) box.outline = {{*c}, w};
  }
  return box;
}

std::vector<std::pair<NodeId, NodeId>> paragraph_textboxes(const Dom& dom, NodeId paragraph) {
  std::vector<std::pair<NodeId, NodeId>> out;
  for (NodeId c : dom.descendants(paragraph)) {
    if (!local_name_is(dom, c, "txbxContent")) continue;
    if (ancestor_between(dom, c, paragraph, "txbxContent") || ancestor_between(dom, c, paragraph, "Fallback")) continue;
    for (auto p = dom.parent(c); p && *p != paragraph; p = dom.parent(*p)) {
      if (dom.is_element(*p) && dom.name_ref(*p).ns() == namespaces::W::URI &&
          (dom.name_ref(*p).local() == "drawing" || dom.name_ref(*p).local() == "pict")) {
        out.emplace_back(c, *p);
        break;
      }
    }
  }
  return out;
}

void paint_box_at(Layout& L, const LaidTextBox& box, float x, float y, float w, float h) {
  if (L.pages.empty()) return;
  auto& ops = L.pages.back().ops;
  if (box.fill) {
    const pdf::Rgb c{(*box.fill)[0], (*box.fill)[1], (*box.fill)[2]};
    if (box.oval) ops.push_back(pdf::FillPolygon{ellipse(x, y, w, h), c});
    else ops.push_back(pdf::FillRect{x, y, w, h, c});
  }
  if (box.outline) {
    const auto& [c, width] = *box.outline;
    if (box.oval) ops.push_back(pdf::StrokePolygon{ellipse(x, y, w, h), width, {c[0], c[1], c[2]}});
    else ops.push_back(pdf::StrokeRect{x, y, w, h, width, {c[0], c[1], c[2]}});
  }
  if (box.paragraphs.empty()) return;
  // The paragraphs laid out with the box, less its insets, as the column.
  Layout sub;
  sub.fonts = L.fonts;
  sub.geom = L.geom;
  sub.geom.columns = 1;
  sub.geom.margin_left = x + box.inset_left;
  sub.geom.margin_right = L.geom.page_width - (x + w - box.inset_right);
  sub.compat_mode = L.compat_mode;
  sub.page_number = L.page_number;
  pdf::Page page;
  page.width = L.pages.back().width;
  page.height = L.pages.back().height;
  sub.pages.push_back(std::move(page));
  sub.cursor = y + h - box.inset_top;
  sub.floor = -1e9f;  // a box never breaks to a new page
  sub.column_top = true;
  for (const ParagraphBlock& p : box.paragraphs) layout_paragraph(sub, p);
  for (pdf::Page& pg : sub.pages)
    for (pdf::Op& op : pg.ops) ops.push_back(std::move(op));
  if (std::any_of(sub.pages.begin(), sub.pages.end(), [](const pdf::Page& p) { return p.has_revision; }))
    L.pages.back().has_revision = true;
}

void emit_paragraph_textboxes(Layout& L, const ParagraphBlock& para, float para_top) {
  for (const auto& boxp : para.text_boxes) {
    if (!boxp || L.pages.empty()) continue;
    const LaidTextBox& box = *boxp;
    const float w = std::isfinite(box.width) ? std::max(box.width, 1.0f) : 1.0f;
    const float h = std::isfinite(box.height) ? std::max(box.height, 1.0f) : 1.0f;
    float x = 0, y = 0;
    if (box.slot) {
      std::tie(x, y) = float_xy(L, *box.slot, w, h, para_top);
    } else {
      if (L.cursor - h < L.floor && !L.column_top) L.next_column();
      L.cursor -= h;
      y = L.cursor;
      x = L.flow_left() + para.style.indent_left;
      const float free = std::max(L.column_width() - para.style.indent_left - para.style.indent_right - w, 0.0f);
      if (para.style.align == Align::center) x += free / 2;
      else if (para.style.align == Align::end) x += free;
      L.column_top = false;
    }
    L.body_content = true;
    paint_box_at(L, box, x, y, w, h);
  }
}

}  // namespace convert
