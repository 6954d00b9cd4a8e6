#include "convert/drawing/textbox.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>

#include "convert/drawing/chart.h"
#include "convert/drawing/colors.h"
#include "convert/drawing/effects.h"
#include "convert/drawing/place.h"
#include "convert/drawing/shapes.h"
#include "convert/drawing/vml.h"
#include "convert/units.h"
#include "convert/image.h"
#include "convert/package_parts.h"
#include "convert/text.h"
#include "convert/undrawn.h"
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


constexpr std::string_view VML_URI = "urn:schemas-microsoft-com:vml";
// The most VML shapes read below one pict element.
constexpr std::size_t MAX_VML_SHAPES = 256;

bool attr_contains_text(std::optional<std::string_view> v, std::string_view part) {
  return v && v->find(part) != std::string_view::npos;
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



std::optional<std::array<float, 3>> colour3(std::optional<Rgb> c) {
  if (!c) return std::nullopt;
  return std::array<float, 3>{c->r, c->g, c->b};
}

const ThemeFonts& theme_or_empty(const ThemeFonts* theme) {
  static const ThemeFonts empty;
  return theme ? *theme : empty;
}

// Fill, outline and geometry of a DrawingML shape (or the drawing holding
// it). A text box's outline follows its own line; a bare shape's its kind.
void read_shape_style(const Dom& dom, NodeId shape, const ThemeFonts* theme_p, LaidTextBox& box, bool text) {
  const ThemeFonts& theme = theme_or_empty(theme_p);
  auto fill = shape_fill_color(dom, shape, theme);
  const auto line = shape_line_color(dom, shape, theme);
  box.preset = shape_prst(dom, shape);
  box.shape_kind = shape_kind_of(box.preset);
  box.oval = box.shape_kind == 6;
  box.adjustments = preset_adjustments(dom, shape);
  if (auto g = cust_geom(dom, shape)) box.custom_geom = std::make_shared<const preset_geom::CustomGeom>(std::move(*g));
  std::tie(box.flip_h, box.flip_v) = shape_flip(dom, shape);
  for (NodeId x : dom.descendants(shape))
    if (local_name_is(dom, x, "xfrm")) {
      if (auto r = attr_any(dom, x, "rot"); r && number(*r)) box.rotation = static_cast<float>(*number(*r) / 60000.0);
      break;
    }
  const std::uint8_t k = box.shape_kind;
  const bool connector = k >= 2 && k <= 4;
  if (connector && !fill) fill = line;
  for (NodeId t : dom.descendants(shape)) {
    const bool tail = local_name_is(dom, t, "tailEnd"), head = !tail && local_name_is(dom, t, "headEnd");
    if (tail || head)
      if (auto ty = attr_any(dom, t, "type"); ty && !ty->empty() && *ty != "none") (tail ? box.arrowhead : box.arrow_start) = true;
  }
  const bool nofill_line = shape_ln_is_nofill(dom, shape);
  box.fill = colour3(fill);
  box.shadows = drawing_shadows(dom, shape, theme, box.fill);
  box.line_width = shape_line_width(dom, shape, theme);
  std::optional<Rgb> kept;
  bool outline_on = false;
  bool solid = false;  // an outline of the shape's own colour, not only its style's
  for (NodeId l : dom.descendants(shape))
    if (local_name_is(dom, l, "ln") && first_local(dom, l, "solidFill")) solid = true;
  if (text) {
    if (line && (!(k == 0 || connector) || solid)) kept = line;
    if (!solid) box.line_width = 1.0f;
    outline_on = nofill_line ? false : !fill ? true : line.has_value();
  } else {
    // An unfilled rectangle keeps the colour and width of an outline of its
    // own; one that only its style outlines gets the thin default.
    if (line && (k == 1 || k >= 5 || box.custom_geom || (k == 0 && (fill || solid)))) kept = line;
    outline_on = !line ? false : (!fill || k == 1 || k >= 5 || box.custom_geom) ? true : k == 0;
  }
  box.outline.reset();
  box.outline_default = false;
  if (outline_on && kept) box.outline = {{kept->r, kept->g, kept->b}, box.line_width};
  else if (outline_on) box.outline_default = true;
}

// The group or drawing canvas of a drawing, with the canvas's own extent.
std::optional<std::pair<NodeId, std::optional<std::array<double, 2>>>> drawing_group(const Dom& dom, NodeId drawing) {
  if (auto g = first_local(dom, drawing, "wgp")) return std::pair{*g, std::optional<std::array<double, 2>>{}};
  if (auto c = first_local(dom, drawing, "wpc")) {
    auto ext = first_local(dom, drawing, "extent");
    auto cx = ext ? attr_any(dom, *ext, "cx").and_then(number) : std::nullopt;
    auto cy = ext ? attr_any(dom, *ext, "cy").and_then(number) : std::nullopt;
    if (!cx || !cy) return std::nullopt;
    return std::pair{*c, std::optional<std::array<double, 2>>{std::array<double, 2>{*cx, *cy}}};
  }
  return std::nullopt;
}

// The space a group's members are placed in: the offset and extent of its
// child frame (chOff, chExt; the group's own extent without them, or
// `fallback` for a canvas without a frame of its own). None when it has no
// extent.
std::optional<std::array<double, 4>> child_space(const Dom& dom, std::optional<NodeId> xfrm,
                                                 std::optional<std::array<double, 2>> fallback) {
  double ex = 0, ey = 0;
  if (auto b = xfrm ? xfrm_box(dom, *xfrm) : std::nullopt) ex = (*b)[2], ey = (*b)[3];
  else if (fallback) ex = (*fallback)[0], ey = (*fallback)[1];
  else return std::nullopt;
  double ox = 0, oy = 0, cx = ex, cy = ey;
  if (xfrm) {
    if (auto o = first_local(dom, *xfrm, "chOff")) {
      ox = attr_any(dom, *o, "x").and_then(number).value_or(0);
      oy = attr_any(dom, *o, "y").and_then(number).value_or(0);
    }
    if (auto e = first_local(dom, *xfrm, "chExt")) {
      if (auto v = attr_any(dom, *e, "cx").and_then(number); v && *v > 0) cx = *v;
      if (auto v = attr_any(dom, *e, "cy").and_then(number); v && *v > 0) cy = *v;
    }
  }
  if (!(cx > 0) || !(cy > 0)) return std::nullopt;
  return std::array<double, 4>{ox, oy, cx, cy};
}

// A member's frame `b` (in its group's child space) as fractions of the
// outermost group, the group standing at `rect`.
std::array<float, 4> map_member(const std::array<double, 4>& space, const std::array<float, 4>& rect,
                                const std::array<double, 4>& b) {
  const auto [ox, oy, cx, cy] = space;
  return std::array<float, 4>{static_cast<float>(rect[0] + rect[2] * ((b[0] - ox) / cx)),
                              static_cast<float>(rect[1] + rect[3] * ((b[1] - oy) / cy)),
                              static_cast<float>(rect[2] * (b[2] / cx)), static_cast<float>(rect[3] * (b[3] / cy))};
}

// The text placement a shape's body properties give: insets, anchor,
// direction and wrapping.
void read_body_pr(const Dom& dom, NodeId body, LaidTextBox& box) {
  box.inset_left = emu(dom, body, "lIns", 7.2f);
  box.inset_top = emu(dom, body, "tIns", 3.6f);
  box.inset_right = emu(dom, body, "rIns", 7.2f);
  box.inset_bottom = emu(dom, body, "bIns", 3.6f);
  const auto a = attr_any(dom, body, "anchor");
  box.text_anchor = a == std::optional<std::string_view>("ctr") ? 1 : a == std::optional<std::string_view>("b") ? 2 : 0;
  const std::string_view up = attr_any(dom, body, "upright").value_or("");
  box.text_upright = up == "1" || up == "true";
  const std::string_view vert = attr_any(dom, body, "vert").value_or("");
  box.text_turn = 0;
  if (vert == "vert" || vert == "eaVert" || vert == "wordArtVertRtl") box.text_turn = 90;
  else if (vert == "vert270") box.text_turn = 270;
  box.grows_to_text = box.text_turn == 0 && first_local(dom, body, "spAutoFit").has_value();
  box.no_wrap = attr_any(dom, body, "wrap") == std::optional<std::string_view>("none");
}

struct GroupSource {
  const opc::PartFs* package;
  std::string_view part;
  const ThemeFonts* theme;
};

// The members of a group mapped into `rect` (fractions of the outermost
// group, from its top-left corner), nested groups depth first.
void collect_group(const Dom& dom, NodeId group, std::optional<std::array<double, 2>> fallback,
                   std::optional<Rgb> fill, std::array<float, 4> rect, const GroupSource& src,
                   std::vector<GroupChild>& out, int depth) {
  if (depth > 32) return;
  std::optional<NodeId> xfrm;
  if (auto sp = child_local(dom, group, "grpSpPr")) {
    xfrm = first_local(dom, *sp, "xfrm");
    if (auto sf = child_local(dom, *sp, "solidFill"))
      if (auto c = scheme_color(dom, *sf, theme_or_empty(src.theme))) fill = c;
  }
  const auto space = child_space(dom, xfrm, fallback);
  if (!space) return;
  const auto map = [&](const std::array<double, 4>& b) { return map_member(*space, rect, b); };
  for (NodeId c : dom.children(group)) {
    if (!dom.is_element(c)) continue;
    const std::string_view n = dom.name_ref(c).local();
    if (n == "grpSp" || n == "wgp") {
      auto sp = child_local(dom, c, "grpSpPr");
      auto x = sp ? first_local(dom, *sp, "xfrm") : std::nullopt;
      if (auto b = x ? xfrm_box(dom, *x) : std::nullopt)
        collect_group(dom, c, std::nullopt, fill, map(*b), src, out, depth + 1);
    } else if (n == "wsp" || n == "sp" || n == "cxnSp") {
      auto x = first_local(dom, c, "xfrm");
      auto b = x ? xfrm_box(dom, *x) : std::nullopt;
      if (!b) continue;
      auto shape = std::make_shared<LaidTextBox>();
      read_shape_style(dom, c, src.theme, *shape, false);
      if (auto sp = child_local(dom, c, "spPr"); sp && child_local(dom, *sp, "grpFill") && fill)
        shape->fill = colour3(fill);
      if (auto body = first_local(dom, c, "bodyPr")) {
        shape->inset_left = emu(dom, *body, "lIns", 7.2f);
        shape->inset_top = emu(dom, *body, "tIns", 3.6f);
        shape->inset_right = emu(dom, *body, "rIns", 7.2f);
        shape->inset_bottom = emu(dom, *body, "bIns", 3.6f);
      }
      shape->width = static_cast<float>((*b)[2] / 12700.0);
      shape->height = static_cast<float>((*b)[3] / 12700.0);
      const auto f = map(*b);
      out.push_back({f[0], f[1], f[2], f[3], std::move(shape), nullptr});
    } else if (n == "pic") {
      auto x = first_local(dom, c, "xfrm");
      auto b = x ? xfrm_box(dom, *x) : std::nullopt;
      if (!b || !src.package) continue;
      auto blip = first_local(dom, c, "blip", "embed");
      if (!blip) continue;
      auto im = std::make_shared<LaidImage>();
      auto bytes = resolve_media(*src.package, src.part, *attr_any(dom, *blip, "embed"));
      if (bytes) {
        auto decoded = decode_image(std::move(*bytes));
        im->kind = decoded ? std::move(*decoded) : ImageKind{MissingImage{}};
      } else {
        im->kind = ImageKind{PlaceholderImage{}};
      }
      im->crop = src_rect_frac(dom, c);
      const auto f = map(*b);
      out.push_back({f[0], f[1], f[2], f[3], nullptr, std::move(im)});
    }
  }
}

bool uri_contains(const Dom& dom, NodeId drawing, std::string_view what) {
  for (NodeId d : dom.descendants(drawing))
    if (local_name_is(dom, d, "graphicData"))
      if (auto u = attr_any(dom, d, "uri"); u && u->find(what) != std::string_view::npos) return true;
  return false;
}

}  // namespace

float run_raise_pt(const Dom& dom, NodeId node) {
  const auto run_name = namespaces::W::name("r");
  for (std::optional<NodeId> n = node; n; n = dom.parent(*n)) {
    if (!dom.is_element(*n) || dom.name_ref(*n) != run_name) continue;
    auto r_pr = dom.element(*n, namespaces::W::name("rPr"));
    auto pos = r_pr ? first_named(dom, *r_pr, "position") : std::nullopt;
    auto v = pos ? w_val(dom, *pos).and_then(number) : std::nullopt;
    return v ? static_cast<float>(*v * 0.5) : 0.0f;
  }
  return 0;
}

namespace {

// A VML switch turned off: "f", or "false" in any letter case.
bool vml_off(std::optional<std::string_view> v) {
  if (!v) return false;
  if (*v == "f") return true;
  constexpr std::string_view word = "false";
  if (v->size() != word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (((*v)[i] | 0x20) != word[i]) return false;
  return true;
}

}  // namespace

LaidTextBox textbox_frame(const Dom& dom, NodeId holder, const ThemeFonts* theme) {
  LaidTextBox box;
  box.run_raise = run_raise_pt(dom, holder);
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
    read_shape_style(dom, holder, theme, box, true);
    if (auto body = first_local(dom, holder, "bodyPr")) read_body_pr(dom, *body, box);
    bool solid = false;
    for (NodeId l : dom.descendants(holder))
      if (local_name_is(dom, l, "ln") && first_local(dom, l, "solidFill")) solid = true;
    if (solid) {
      const float half = shape_line_width(dom, holder, theme_or_empty(theme)) / 2;
      box.inset_left += half, box.inset_top += half, box.inset_right += half, box.inset_bottom += half;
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
  box.width = vml_style_token(style, "width").and_then(vml_pt).value_or(0);
  box.height = vml_style_token(style, "height").and_then(vml_pt).value_or(0);
  if (vml_style_token(style, "position") == std::optional<std::string_view>("absolute")) {
    box.slot = vml_shape_slot(dom, *shape, vml_pt);
    if (!box.slot) {
      DrawingSlot s;
      s.col_x = vml_style_token(style, "margin-left").and_then(vml_pt).value_or(0);
      s.para_y = vml_style_token(style, "margin-top").and_then(vml_pt).value_or(0);
      box.slot = s;
    }
  }
  box.oval = local_name_is(dom, *shape, "oval");
  if (auto tb = first_local(dom, holder, "textbox"))
    if (auto inset = attr_local(dom, *tb, "inset")) {
      float* sides[] = {&box.inset_left, &box.inset_top, &box.inset_right, &box.inset_bottom};
      std::string_view rest = *inset;
      for (float* side : sides) {
        const auto comma = rest.find(',');
        if (auto v = vml_len_pt(rest.substr(0, comma))) *side = *v;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
  if (const auto a = vml_style_token(style, "v-text-anchor"))
    box.text_anchor = a->starts_with("middle") ? 1 : a->starts_with("bottom") ? 2 : 0;
  if (!vml_off(attr_local(dom, *shape, "filled")))
    box.fill = colour3(vml_color(attr_local(dom, *shape, "fillcolor").value_or("#FFFFFF")));
  if (!vml_off(attr_local(dom, *shape, "stroked"))) {
    const auto c = colour3(vml_color(attr_local(dom, *shape, "strokecolor").value_or("#000000")));
    const float w = attr_local(dom, *shape, "strokeweight").and_then(vml_pt).value_or(0.75f);
    if (c) box.outline = {{*c}, w};
  }
  return box;
}

void place_group_member_text(const Dom& dom, NodeId content, NodeId drawing, LaidTextBox& box) {
  // The shape holding the text and the groups around it, innermost first.
  std::optional<NodeId> shape;
  std::vector<NodeId> groups;
  for (auto p = dom.parent(content); p && *p != drawing && groups.size() <= 32; p = dom.parent(*p)) {
    if (!dom.is_element(*p)) continue;
    const std::string_view n = dom.name_ref(*p).local();
    if (n == "wsp" && !shape) shape = *p;
    else if (shape && (n == "wgp" || n == "grpSp" || n == "wpc")) groups.push_back(*p);
  }
  if (!shape || groups.empty() || groups.size() > 32) return;
  std::array<float, 4> rect{0, 0, 1, 1};
  for (std::size_t i = groups.size(); i-- > 0;) {
    const NodeId g = groups[i];
    std::optional<NodeId> xfrm;
    if (auto sp = child_local(dom, g, "grpSpPr")) xfrm = first_local(dom, *sp, "xfrm");
    std::optional<std::array<double, 2>> fallback;
    if (local_name_is(dom, g, "wpc")) {
      auto ext = first_local(dom, drawing, "extent");
      auto cx = ext ? attr_any(dom, *ext, "cx").and_then(number) : std::nullopt;
      auto cy = ext ? attr_any(dom, *ext, "cy").and_then(number) : std::nullopt;
      if (cx && cy) fallback = std::array<double, 2>{*cx, *cy};
    }
    const auto space = child_space(dom, xfrm, fallback);
    const NodeId member = i > 0 ? groups[i - 1] : *shape;
    std::optional<NodeId> member_xfrm;
    if (auto sp = child_local(dom, member, i > 0 ? "grpSpPr" : "spPr")) member_xfrm = first_local(dom, *sp, "xfrm");
    const auto b = member_xfrm ? xfrm_box(dom, *member_xfrm) : std::nullopt;
    if (!space || !b) return;
    rect = map_member(*space, rect, *b);
  }
  for (float v : rect)
    if (!std::isfinite(v)) return;
  if (!(rect[2] > 0) || !(rect[3] > 0)) return;
  box.text_rect = rect;
  if (!first_local(dom, *shape, "custGeom")) {
    box.text_preset = shape_prst(dom, *shape);
    box.text_adjustments = preset_adjustments(dom, *shape);
  }
  if (auto body = child_local(dom, *shape, "bodyPr")) read_body_pr(dom, *body, box);
}

namespace {

// A drawing canvas's own background and outline.
void canvas_frame(const Dom& dom, NodeId canvas, const ThemeFonts* theme, LaidTextBox& box) {
  if (auto bg = child_local(dom, canvas, "bg")) box.fill = colour3(shape_fill_color(dom, *bg, theme_or_empty(theme)));
  if (auto whole = child_local(dom, canvas, "whole")) {
    const auto c = shape_line_color(dom, *whole, theme_or_empty(theme));
    if (c && !shape_ln_is_nofill(dom, *whole))
      box.outline = {{c->r, c->g, c->b}, shape_line_width(dom, *whole, theme_or_empty(theme))};
  }
}

}  // namespace

void group_text_box(const opc::PartFs* package, std::string_view part, const Dom& dom, NodeId drawing,
                    const ThemeFonts* theme, bool members, LaidTextBox& box) {
  const auto g = drawing_group(dom, drawing);
  if (!g) return;
  box.fill.reset(), box.outline.reset(), box.outline_default = false;
  box.shape_kind = 0, box.preset.clear(), box.adjustments.clear(), box.custom_geom.reset(), box.oval = false;
  box.flip_h = box.flip_v = false, box.arrowhead = box.arrow_start = false;
  box.shadows.clear();
  if (!members) return;
  collect_group(dom, g->first, g->second, std::nullopt, {0, 0, 1, 1}, GroupSource{package, part, theme}, box.children,
                0);
  if (local_name_is(dom, g->first, "wpc")) canvas_frame(dom, g->first, theme, box);
}

std::vector<std::pair<NodeId, NodeId>> paragraph_textboxes(const Dom& dom, NodeId paragraph) {
  std::vector<std::pair<NodeId, NodeId>> out;
  for (NodeId c : dom.descendants(paragraph)) {
    if (!local_name_is(dom, c, "txbxContent")) continue;
    if (ancestor_between(dom, c, paragraph, "txbxContent") || in_unread_branch(dom, c, paragraph)) continue;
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

namespace {

// The size a VML shape's style gives, points.
std::optional<std::pair<float, float>> vml_style_size(std::string_view style) {
  auto w = vml_style_token(style, "width").and_then(vml_pt);
  auto h = vml_style_token(style, "height").and_then(vml_pt);
  if (!w || !h || !std::isfinite(*w) || !std::isfinite(*h)) return std::nullopt;
  return std::pair{std::clamp(*w, 0.0f, 1e5f), std::clamp(*h, 0.0f, 1e5f)};
}

bool vml_false(std::optional<std::string_view> v) { return v && !v->empty() && (v->front() == 'f' || *v == "0"); }

// A horizontal rule (a VML rect flagged o:hr): its height, colour (shaded
// halfway to white unless o:hrnoshade), share of the column or own width,
// and alignment.
std::shared_ptr<LaidTextBox> vml_rule(const Dom& dom, NodeId rect) {
  auto box = std::make_shared<LaidTextBox>();
  const std::string_view style = attr_local(dom, rect, "style").value_or("");
  box->height = vml_style_token(style, "height").and_then(parse_len).value_or(1.5f);
  if (!std::isfinite(box->height) || box->height <= 0) box->height = 1.5f;
  box->height = std::min(box->height, 1584.0f);
  const auto pct = o_attr(dom, rect, "hrpct").and_then(parse_finite);
  const auto width = vml_style_token(style, "width").and_then(parse_len);
  if (pct && *pct > 0 && std::isfinite(*pct)) {
    box->column_share = static_cast<float>(std::min(*pct / 1000, 1.0));
  } else if (width && *width > 0 && std::isfinite(*width)) {
    box->width = std::min(*width, 1e5f);
  } else {
    box->column_share = 1;
  }
  Rgb c = vml_color(attr_local(dom, rect, "fillcolor").value_or("")).value_or(Rgb{0.627f, 0.627f, 0.627f});
  if (o_attr(dom, rect, "hrnoshade") != std::optional<std::string_view>("t"))
    c = Rgb{(c.r + 1) * 0.5f, (c.g + 1) * 0.5f, (c.b + 1) * 0.5f};
  box->fill = std::array<float, 3>{c.r, c.g, c.b};
  const std::string_view align = o_attr(dom, rect, "hralign").value_or("");
  box->column_align = align == "center" ? 1 : align == "right" ? 2 : 0;
  return box;
}

// The VML shapes of a pict element that hold no text box: horizontal
// rules, WordArt (a textpath's string) and filled rectangles, round
// rectangles and ovals, each placed by its style. Pictures and lines are
// the picture collector's; anything else is noted as not drawn.
void vml_shapes(const Dom& dom, NodeId pict, std::vector<std::shared_ptr<LaidTextBox>>& found) {
  std::size_t seen = 0;
  for (NodeId s : dom.descendants(pict)) {
    if (!dom.is_element(s) || dom.name_ref(s).ns() != VML_URI) continue;
    const std::string_view kind = dom.name_ref(s).local();
    if (kind != "shape" && kind != "rect" && kind != "roundrect" && kind != "oval") continue;
    if (++seen > MAX_VML_SHAPES) break;
    if (ancestor_between(dom, s, pict, "group")) {
      note_undrawn("VML group");
      continue;
    }
    if (first_local(dom, s, "imagedata")) continue;
    if (attr_contains_text(attr_local(dom, s, "id"), "WaterMark")) continue;  // the header's watermark
    const std::string_view style = attr_local(dom, s, "style").value_or("");
    if (vml_style_hidden(style)) continue;
    if (kind == "rect" && o_attr(dom, s, "hr") == std::optional<std::string_view>("t")) {
      if (!in_unread_branch(dom, s, pict)) found.push_back(vml_rule(dom, s));
      continue;
    }
    auto size = vml_style_size(style);
    auto box = std::make_shared<LaidTextBox>();
    box->slot = vml_shape_slot(dom, s);
    box->run_raise = run_raise_pt(dom, pict);
    if (auto z = vml_style_token(style, "z-index").and_then(number)) {
      box->behind_doc = *z < 0;
      box->z_order = static_cast<std::uint32_t>(std::clamp(std::fabs(*z), 0.0, 4e9));
    }
    if (auto tp = child_local(dom, s, "textpath")) {
      const std::string_view text = attr_local(dom, *tp, "string").value_or("");
      if (trim_unicode_space(text).empty() || vml_false(attr_local(dom, *tp, "on"))) continue;
      if (!size) continue;
      std::tie(box->width, box->height) = *size;
      std::size_t cut = std::min<std::size_t>(text.size(), 4096);
      while (cut < text.size() && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      box->word_art = std::string(text.substr(0, cut));
      const std::string_view tstyle = attr_local(dom, *tp, "style").value_or("");
      std::string_view family = vml_style_token(tstyle, "font-family").value_or("");
      while (!family.empty() && (family.front() == '"' || family.front() == '\'' || family.front() == '&'))
        family = family.starts_with("&quot;") ? family.substr(6) : family.substr(1);
      while (!family.empty() && (family.back() == '"' || family.back() == '\'' || family.back() == ';'))
        family = family.ends_with("&quot;") ? family.substr(0, family.size() - 6) : family.substr(0, family.size() - 1);
      box->word_art_family = std::string(family);
      box->word_art_bold = vml_style_token(tstyle, "font-weight").value_or("") == "bold";
      box->word_art_italic = vml_style_token(tstyle, "font-style").value_or("") == "italic";
      if (!vml_false(attr_local(dom, s, "filled")))
        box->fill = colour3(vml_color(attr_local(dom, s, "fillcolor").value_or("#000000")).value_or(Rgb{}));
      else if (auto c = vml_color(attr_local(dom, s, "strokecolor").value_or("#000000")))
        box->fill = colour3(*c);
      found.push_back(std::move(box));
      continue;
    }
    const auto fillcolor = attr_local(dom, s, "fillcolor");
    if (!fillcolor || vml_false(attr_local(dom, s, "filled"))) continue;  // frames: the picture collector's
    const bool plain = kind != "shape" || (!attr_local(dom, s, "path") && !attr_local(dom, s, "type"));
    if (!plain) {
      const std::string_view type = attr_local(dom, s, "type").value_or("");
      if (type != "#_x0000_t1" && type != "#_x0000_t202" && type != "#_x0000_t75") {
        note_undrawn("VML shape geometry");
        continue;
      }
    }
    if (!size || !(size->first > 0) || !(size->second > 0)) continue;
    std::tie(box->width, box->height) = *size;
    box->fill = colour3(vml_color(*fillcolor));
    if (!box->fill) continue;
    if (!vml_false(attr_local(dom, s, "stroked"))) {
      const auto c = colour3(vml_color(attr_local(dom, s, "strokecolor").value_or("#000000")));
      const float w = attr_local(dom, s, "strokeweight").and_then(vml_pt).value_or(0.75f);
      if (c && std::isfinite(w)) box->outline = {*c, std::clamp(w, 0.0f, 100.0f)};
    }
    box->oval = kind == "oval";
    if (kind == "roundrect") box->preset = "roundRect", box->shape_kind = shape_kind_of("roundRect");
    found.push_back(std::move(box));
  }
}

}  // namespace

std::vector<std::shared_ptr<const LaidTextBox>> paragraph_shapes(const opc::PartFs* package, std::string_view part,
                                                                 const Dom& dom, NodeId paragraph,
                                                                 const ThemeFonts* theme) {
  std::vector<std::shared_ptr<LaidTextBox>> found;
  for (NodeId d : dom.descendants(paragraph, namespaces::W::name("drawing"))) {
    if (ancestor_between(dom, d, paragraph, "txbxContent") || in_unread_branch(dom, d, paragraph)) continue;
    if (first_local(dom, d, "txbxContent")) continue;  // a text box: collected with its paragraphs
    auto box = std::make_shared<LaidTextBox>();
    std::tie(box->width, box->height) = drawing_extent_pt(dom, d);
    box->slot = drawing_slot(dom, d);
    std::tie(box->behind_doc, box->z_order) = drawing_z(dom, d);
    box->run_raise = run_raise_pt(dom, d);
    // An inline drawing with nothing to paint still takes its place in the
    // line.
    const auto keep_blank = [&] {
      if (box->slot || !(box->width > 0) || !(box->height > 0)) return;
      box->fill.reset(), box->outline.reset(), box->outline_default = false;
      box->children.clear(), box->chart.reset(), box->diagram_shapes.clear();
      box->blank = true;
      found.push_back(box);
    };
    if (auto g = drawing_group(dom, d)) {
      collect_group(dom, g->first, g->second, std::nullopt, {0, 0, 1, 1}, GroupSource{package, part, theme},
                    box->children, 0);
      if (box->children.empty()) {
        keep_blank();
        continue;
      }
      if (local_name_is(dom, g->first, "wpc")) canvas_frame(dom, g->first, theme, *box);
      found.push_back(std::move(box));
      continue;
    }
    if (uri_contains(dom, d, "drawingml/2006/picture")) continue;
    if (uri_contains(dom, d, "/chart") || uri_contains(dom, d, "/diagram")) {
      box->slot.reset();  // charts and diagrams stand in the flow
      box->chart_or_diagram = true;
      if (uri_contains(dom, d, "/diagram")) {
        auto shapes = package ? load_diag_shapes(*package, part, dom, d, theme_or_empty(theme)) : std::nullopt;
        if (!shapes) {
          // Without its drawing the diagram's layout is not known: its texts
          // are shown as a list in its frame.
          note_undrawn("SmartArt diagram without a drawing");
          if (package) shapes = diagram_data_shapes(*package, part, dom, d, box->width, box->height);
        }
        if (!shapes) {
          keep_blank();
          continue;
        }
        box->diagram_shapes = std::move(*shapes);
        found.push_back(std::move(box));
        continue;
      }
      if (package)
        if (auto c = first_local(dom, d, "chart", "id"))
          if (auto bytes = resolve_media(*package, part, *attr_any(dom, *c, "id")))
            box->chart = parse_chart(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                                     theme_or_empty(theme));
      found.push_back(std::move(box));
      continue;
    }
    auto sp = first_local(dom, d, "wsp");
    if (!sp) {
      keep_blank();
      continue;
    }
    read_shape_style(dom, *sp, theme, *box, false);
    if (box->fill || box->outline || box->outline_default) found.push_back(std::move(box));
    else keep_blank();
  }
  for (NodeId pict : dom.descendants(paragraph)) {
    if (!dom.is_element(pict) || dom.name_ref(pict) != namespaces::W::name("pict")) continue;
    if (ancestor_between(dom, pict, paragraph, "txbxContent") || in_unread_branch(dom, pict, paragraph)) continue;
    if (first_local(dom, pict, "txbxContent")) continue;  // a text box: collected with its paragraphs
    vml_shapes(dom, pict, found);
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return std::pair(!a->behind_doc, a->z_order) < std::pair(!b->behind_doc, b->z_order);
  });
  return {found.begin(), found.end()};
}

// The box's paragraphs laid out inside it.
// How far the column of a box whose text does not wrap runs on past the box.
constexpr float NO_WRAP_RUN = 10000;

void paint_box_text(Layout& L, const LaidTextBox& box, float x, float y, float w, float h) {
  auto& ops = L.pages.back().ops;
  if (box.paragraphs.empty() && box.tables.empty()) return;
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
  if (box.text_anchor != 0 && box.tables.empty()) {
    // Centred or bottom text: the room its paragraphs leave is shared out.
    LaidTextBox fit = box;
    fit.fit_height = true;
    if (!fit.slot) fit.slot = DrawingSlot{};
    const float spare = h - box_h(L, fit, w);
    if (spare > 0) sub.cursor -= box.text_anchor == 1 ? spare / 2 : spare;
  }
  sub.floor = -1e9f;  // a box never breaks to a new page
  sub.column_top = true;
  std::size_t t = 0;
  const float own_left = sub.geom.margin_left, own_right = sub.geom.margin_right;
  for (std::size_t i = 0; i <= box.paragraphs.size(); ++i) {
    for (; t < box.tables.size() && box.tables[t].first <= i; ++t)
      if (box.tables[t].second) emit_table_cells(sub, *box.tables[t].second);
    if (i < box.paragraphs.size()) {
      const float top = sub.cursor;
      if (box.no_wrap) {
        // Unwrapped text: the column runs on past the box on the side its
        // lines grow to, so each line stands as it would in the box.
        ParagraphBlock p = box.paragraphs[i];
        const bool bidi = p.style.bidi;
        if (p.style.align == Align::justified && !bidi) p.style.align = Align::start;
        sub.geom.margin_left = own_left, sub.geom.margin_right = own_right;
        if (p.style.align == Align::center) {
          sub.geom.margin_left -= NO_WRAP_RUN / 2, sub.geom.margin_right -= NO_WRAP_RUN / 2;
        } else if (p.style.align == Align::end || p.style.align == Align::justified) {
          sub.geom.margin_left -= NO_WRAP_RUN;
        } else {
          sub.geom.margin_right -= NO_WRAP_RUN;
        }
        layout_paragraph(sub, p);
        emit_paragraph_pictures(sub, p, top);
        continue;
      }
      layout_paragraph(sub, box.paragraphs[i]);
      emit_paragraph_pictures(sub, box.paragraphs[i], top);
    }
  }
  // Text that runs on past the box's foot is not shown: a line that stands
  // wholly below the box is left out (its rules and borders stay). Lines
  // that reach into the box are kept whole, so a line measured a little
  // taller than Word measures it is not lost.
  const auto below_foot = [&](const pdf::Op& op) {
    const auto* t = std::get_if<pdf::Text>(&op);
    if (!t || t->rotation != 0 || !L.fonts) return false;
    const font::Face& face = L.fonts->get(t->face);
    const float top = t->y + t->size * face.ascent / std::max(face.units_per_em, 1.0f);
    return std::isfinite(top) && top < y - 0.01f;
  };
  for (pdf::Page& pg : sub.pages)
    for (pdf::Op& op : pg.ops)
      if (!below_foot(op)) ops.push_back(std::move(op));
  if (std::any_of(sub.pages.begin(), sub.pages.end(), [](const pdf::Page& p) { return p.has_revision; }))
    L.pages.back().has_revision = true;
}

namespace {

// WordArt: the text in its face, as tall as the box, stretched across it.
void paint_word_art(Layout& L, const LaidTextBox& box, float x, float y, float w, float h) {
  if (!L.fonts || !(w > 0) || !(h > 0)) return;
  const std::string family = box.word_art_family.empty() ? std::string("Arial") : box.word_art_family;
  pdf::Text t;
  t.face = L.fonts->resolve(family, box.word_art_bold, box.word_art_italic);
  const font::Face& face = L.fonts->get(t.face);
  const float em = std::max(face.ascent + std::fabs(face.descent), 1.0f) / std::max(face.units_per_em, 1.0f);
  t.size = std::clamp(h / em, 1.0f, 1584.0f);
  float advance = 0;
  for (const auto& g : face.shape_kern(box.word_art, false, t.size)) {
    t.glyphs.push_back(g.glyph);
    advance += g.advance;
  }
  if (!(advance > 0)) return;
  t.text = box.word_art;
  t.h_scale = std::clamp(w / advance, 0.05f, 20.0f);
  t.x = x;
  t.y = y + t.size * std::fabs(face.descent) / std::max(face.units_per_em, 1.0f);
  if (box.fill) t.color = pdf::Rgb{(*box.fill)[0], (*box.fill)[1], (*box.fill)[2]};
  L.pages.back().ops.push_back(std::move(t));
}

}  // namespace

void paint_box_at(Layout& L, const LaidTextBox& box, float x, float y, float w, float h) {
  if (L.pages.empty() || box.blank) return;
  const std::size_t first = L.pages.back().ops.size();
  if (!box.word_art.empty()) paint_word_art(L, box, x, y, w, h);
  else paint_box_geom(L, box, x, y, w, h);
  cast_shadows(L, first, box.shadows);
  for (const GroupChild& c : box.children) {
    const float cw = c.w * w, ch = c.h * h, cx = x + c.x * w, cy = y + h - (c.y + c.h) * h;
    if (!std::isfinite(cw) || !std::isfinite(ch) || !std::isfinite(cx) || !std::isfinite(cy)) continue;
    if (c.shape) paint_box_at(L, *c.shape, cx, cy, std::max(cw, 0.01f), std::max(ch, 0.01f));
    if (c.picture) push_image(L, *c.picture, cx, cy, std::max(cw, 1.0f), std::max(ch, 1.0f));
  }
  if (box.chart) paint_chart(L, *box.chart, x, y, w, h);
  if (!box.diagram_shapes.empty()) paint_diagram(L, box.diagram_shapes, x, y, w, h);
  const std::size_t text_first = L.pages.back().ops.size();
  const float cx = x + w / 2, cy = y + h / 2;
  if (box.text_rect) {
    // A member of a group: its text stands in the member's own frame.
    const auto [fx, fy, fw, fh] = *box.text_rect;
    x += fx * w, y += h - (fy + fh) * h, w *= fw, h *= fh;
  }
  // A shape sets its text in its preset's text rectangle: an ellipse in the
  // rectangle inscribed in it, a rounded rectangle clear of its corners; a
  // plain rectangle and a shape of its own geometry across the whole box.
  std::string_view preset = box.preset;
  if (box.text_rect) preset = box.text_preset;
  else if (box.custom_geom) preset = {};
  else if (preset.empty() && box.oval) preset = "ellipse";
  if (!preset.empty()) {
    const auto& adjust = box.text_rect ? box.text_adjustments : box.adjustments;
    if (const auto r = preset_geom::preset_text_rect(preset, w, h, adjust)) {
      const auto [l, t, rr, b] = *r;
      x += static_cast<float>(l), y += h - static_cast<float>(b);
      w = static_cast<float>(rr - l), h = static_cast<float>(b - t);
    }
  }
  const float tx = x + w / 2, ty = y + h / 2;
  if (box.text_turn != 0) {
    // Vertical text runs along the box's height: laid out across the box
    // turned on its side, then turned upright.
    paint_box_text(L, box, tx - h / 2, ty - w / 2, h, w);
    rotate_ops(L, text_first, box.text_turn, tx, ty);
  } else {
    paint_box_text(L, box, x, y, w, h);
  }
  if (box.rotation != 0)
    rotate_ops(L, first, box.rotation, cx, cy, box.text_upright ? text_first : SIZE_MAX);
}

float box_w(const Layout& L, const LaidTextBox& box) {
  if (!box.fit_width && box.slot && box.slot->pct_width_from)
    return relative_size(L.geom, *box.slot, box.width, box.height).first;
  if (!box.fit_width || box.paragraphs.empty() || !L.fonts) return box.width;
  float widest = 0;
  for (const ParagraphBlock& p : box.paragraphs) {
    // A line's width: its pieces side by side, except that the upper and
    // lower halves of a stacked pair stand one over the other and take the
    // wider half's room.
    float line = 0, upper = 0, lower = 0;
    const auto end_pair = [&] {
      line += std::max(upper, lower);
      upper = lower = 0;
    };
    for (const TextRun& r : p.runs) {
      const font::Face& face = L.fonts->get(L.fonts->resolve(r.style.family, r.style.bold, r.style.italic));
      const float size = r.style.vert_align != 0 ? r.style.size_pt * 0.65f : r.style.size_pt;
      std::string_view text = r.text;
      for (;;) {
        const auto nl = text.find('\n');
        float piece = 0;
        for (const auto& g : face.shape_kern(text.substr(0, nl), false, size)) piece += g.advance;
        if (r.style.vert_align == 3) {
          if (lower > 0) end_pair();
          upper += piece;
        } else if (r.style.vert_align == 4 && upper > 0) {
          lower += piece;
        } else {
          end_pair();
          line += piece;
        }
        if (nl == std::string_view::npos) break;
        end_pair();
        widest = std::max(widest, line + p.style.indent_left + p.style.indent_right);
        line = 0;
        text.remove_prefix(nl + 1);
      }
    }
    end_pair();
    widest = std::max(widest, line + p.style.indent_left + p.style.indent_right);
  }
  const float w = widest + box.inset_left + box.inset_right;
  return box.text_frame ? std::min(w, L.column_width()) : w;
}

float box_h(const Layout& L, const LaidTextBox& box, float width) {
  if (!box.fit_height && box.slot && box.slot->pct_height_from)
    return relative_size(L.geom, *box.slot, box.width, box.height).second;
  // A box that fits its shape to its text keeps its stored height unless
  // its text needs more here.
  if (box.grows_to_text && !box.fit_height && box.slot && !box.paragraphs.empty()) {
    LaidTextBox fit = box;
    fit.grows_to_text = false;
    fit.fit_height = true;
    // Text set in the preset's text rectangle (an ellipse's inscribed one)
    // is measured at that rectangle's width, and the shape grows until the
    // rectangle's share of its height holds it.
    const std::string_view preset = box.preset.empty() && box.oval ? std::string_view("ellipse") : box.preset;
    if (!box.custom_geom && width > 0 && box.height > 0)
      if (const auto r = preset_geom::preset_text_rect(preset, width, box.height, box.adjustments)) {
        const float fw = static_cast<float>(((*r)[2] - (*r)[0]) / width);
        const float fh = static_cast<float>(((*r)[3] - (*r)[1]) / box.height);
        if (fw > 0.05f && fw <= 1 && fh > 0.05f && fh <= 1)
          return std::max(box.height, box_h(L, fit, width * fw) / fh);
      }
    return std::max(box.height, box_h(L, fit, width));
  }
  if (!box.fit_height || box.paragraphs.empty() || !box.slot || !L.fonts) return box.height;
  // The paragraphs laid out at the box's width on a scratch page.
  Layout sub;
  sub.fonts = L.fonts;
  sub.geom = L.geom;
  sub.geom.columns = 1;
  sub.geom.margin_left = 0;
  sub.geom.margin_right = L.geom.page_width - std::max(width - box.inset_left - box.inset_right, 8.0f) -
                         (box.no_wrap ? NO_WRAP_RUN : 0.0f);
  sub.compat_mode = L.compat_mode;
  sub.pages.emplace_back();
  const float top = 1e6f;
  sub.cursor = top;
  sub.floor = -1e9f;
  sub.column_top = true;
  for (const ParagraphBlock& p : box.paragraphs) layout_paragraph(sub, p);
  const float h = top - sub.cursor + sub.prev_space_after + box.inset_top + box.inset_bottom;
  return std::isfinite(h) ? std::max(h, 1.0f) : box.height;
}

namespace {

// The furthest a run may be raised or lowered (1,584 pt, Word's own limit).
constexpr float MAX_RAISE = 1584;

float para_room(const Layout& L, const ParagraphBlock& para) {
  return std::max(L.column_width() - para.style.indent_left - para.style.indent_right, 1.0f);
}

// The size a box is painted at in its paragraph.
std::pair<float, float> box_size(Layout& L, const LaidTextBox& box, const ParagraphBlock& para) {
  const float bw = box.column_share > 0 && !box.slot ? para_room(L, para) * box.column_share : box_w(L, box);
  float w = std::isfinite(bw) ? std::max(bw, 1.0f) : 1.0f;
  // A box wider than it may stand is narrowed: an inline box to its column,
  // an anchored one of an absolute width to the page. A stored height keeps
  // the box's proportions; a height that follows the text is measured at
  // the narrowed width.
  const float limit = box.slot ? L.geom.page_width : L.column_width();
  float scale = 1;
  if (!(box.slot && box.slot->pct_width_from) && std::isfinite(limit) && limit >= 1 && w > limit) {
    scale = limit / w;
    w = limit;
  }
  float bh = box_h(L, box, w);
  const bool stored_h = !box.slot || (!box.fit_height && !box.grows_to_text && !box.slot->pct_height_from) ||
                        box.paragraphs.empty();
  if (stored_h && !(box.slot && box.slot->pct_height_from)) bh *= scale;
  return {w, std::isfinite(bh) ? std::max(bh, 1.0f) : 1.0f};
}

// An inline box that stands in a row with the paragraph's other inline
// boxes: not spread over or aligned in the column, not raised.
bool rows_inline(const LaidTextBox& box) {
  return !box.slot && box.column_share <= 0 && box.column_align == 0 && box.run_raise == 0;
}

void emit_box(Layout& L, const LaidTextBox& box, const ParagraphBlock& para, float para_top) {
  const float room = para_room(L, para);
  const auto [w, h] = box_size(L, box, para);
  float x = 0, y = 0;
  if (box.slot) {
    std::tie(x, y) = float_xy(L, *box.slot, w, h, para_top);
    // A frame placed from the page's top past its foot is pulled up onto
    // the page: its foot on the page's, or its top on the page's when it
    // is the taller.
    if (box.text_frame && box.slot->page_y && y < 0) y = std::min(L.geom.page_height - h, 0.0f);
  } else {
    // A raised (or lowered) run lifts the drawing off the line, which grows
    // to hold it.
    const float raise = std::isfinite(box.run_raise) ? std::clamp(box.run_raise, -MAX_RAISE, MAX_RAISE) : 0.0f;
    const float line = h + std::fabs(raise);
    if (L.cursor - line < L.floor && !L.column_top) L.next_column();
    L.cursor -= line;
    y = L.cursor + std::max(raise, 0.0f);
    x = L.flow_left() + para.style.indent_left;
    const float free = std::max(room - w, 0.0f);
    if (box.column_share > 0 || box.column_align != 0) {
      if (box.column_align == 1) x += free / 2;
      else if (box.column_align == 2) x += free;
    } else if (para.style.align == Align::center) {
      x += free / 2;
    } else if (para.style.align == Align::end) {
      x += free;
    }
    L.column_top = false;
  }
  L.body_content = true;
  const std::size_t first = L.pages.back().ops.size();
  const bool pin = box.slot && placed_on_page(*box.slot);
  if (pin) L.pages.back().ops.push_back(pdf::Pin{true});
  paint_box_at(L, box, x, y, w, h);
  if (pin) L.pages.back().ops.push_back(pdf::Pin{false});
  if (box.slot && box.behind_doc) send_behind_text(L, first);
  if (box.slot && !box.behind_doc && !box.text_frame) stack_front_float(L, first, box.z_order);
  if (box.slot && !box.behind_doc) {
    if (pin && !box.text_frame) wrap_page_again(L, *box.slot, x, y, w, h);
    clear_float(L, *box.slot, x, y, w, h, box.text_frame ? 72.5f : 18.0f);
  }
}

}  // namespace

void hold_next_paragraph_floats(Layout& L, const ParagraphBlock& next) {
  const auto on_page = [](const std::optional<DrawingSlot>& s, bool behind) {
    // A float no text stands beside (top and bottom) is held as well: the
    // lines of this paragraph may not run through it either.
    if (!s || behind || !(s->wrap_around || s->wrap_top_bottom) || s->para_y) return false;
    return s->rel_v == RelFrom::page || s->rel_v == RelFrom::margin || s->rel_v == RelFrom::top_margin ||
           s->rel_v == RelFrom::bottom_margin;
  };
  for (const LaidImage& im : next.images)
    if (on_page(im.slot, im.behind_doc)) {
      const auto [w, h] = image_wh(L, im);
      const auto [x, y] = float_xy(L, *im.slot, w, h, L.cursor);
      hold_wrap_float(L, *im.slot, x, y, w, h);
    }
  for (const auto& box : next.text_boxes)
    if (box && !box->text_frame && on_page(box->slot, box->behind_doc)) {
      const auto [w, h] = box_size(L, *box, next);
      const auto [x, y] = float_xy(L, *box->slot, w, h, L.cursor);
      hold_wrap_float(L, *box->slot, x, y, w, h);
    }
}

void emit_paragraph_floats(Layout& L, const ParagraphBlock& para, float para_top) {
  if (L.pages.empty()) return;
  L.floats_placed = &para;
  for (const LaidImage& im : para.images)
    if (placed_before_text(im.slot, im.behind_doc) && !is_late_picture(L, im)) emit_image_in(L, im, para.style, para_top);
  // Front pictures measured from a paragraph that runs onto a later page:
  // placed now, on the page where it starts, and painted over its text
  // when that page is finished.
  for (const LaidImage& im : para.images)
    if (is_early_picture(L, im) && im.slot) {
      const auto [w, h] = image_wh(L, im);
      const auto [x, y] = float_xy(L, *im.slot, w, h, para_top);
      auto& ops = L.pages.back().ops;
      const std::size_t first = ops.size();
      push_image(L, im, x, y, w, h);
      L.body_content = true;
      for (std::size_t k = first; k < ops.size(); ++k) L.held_front.push_back(std::move(ops[k]));
      ops.resize(first);
    }
  for (const auto& boxp : para.text_boxes)
    if (boxp && placed_before_text(boxp->slot, boxp->behind_doc)) emit_box(L, *boxp, para, para_top);
}

void emit_paragraph_textboxes(Layout& L, const ParagraphBlock& para, float para_top) {
  const auto& boxes = para.text_boxes;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const auto& boxp = boxes[i];
    if (!boxp || L.pages.empty()) continue;
    if (L.floats_placed == &para && placed_before_text(boxp->slot, boxp->behind_doc)) continue;  // placed already
    // Inline boxes that follow one another stand side by side as long as
    // the room between the indents holds them, their bottoms on one line.
    // In a paragraph holding a tab, each box after the first stands at the
    // next tab stop.
    bool tabbed = false;
    for (const TextRun& r : para.runs) tabbed = tabbed || r.text.find('\t') != std::string::npos;
    auto next_stop = [&](float at) {
      for (const TabStop& t : para.style.tabs)
        if (t.kind != TabKind::bar && t.pos > at + 0.01f) return t.pos;
      const float d = L.geom.default_tab > 0.5f ? L.geom.default_tab : 36.0f;
      return (std::floor((std::max(at, 0.0f) + 0.01f) / d) + 1) * d;
    };
    struct InRow {
      const LaidTextBox* box;
      std::pair<float, float> size;
      float at;  // from the indent
    };
    std::vector<InRow> row;
    float used = 0;
    const float room = para_room(L, para);
    for (std::size_t j = i; j < boxes.size() && boxes[j] && rows_inline(*boxes[j]); ++j) {
      const auto size = box_size(L, *boxes[j], para);
      const float at = row.empty() ? 0.0f : tabbed ? next_stop(para.style.indent_left + used) - para.style.indent_left : used;
      if (!row.empty() && at + size.first > room + 0.5f) break;
      row.push_back({boxes[j].get(), size, at});
      used = at + size.first;
    }
    if (row.size() < 2) {
      emit_box(L, *boxp, para, para_top);
      continue;
    }
    float tallest = 0;
    for (const InRow& in : row) tallest = std::max(tallest, in.size.second);
    if (L.cursor - tallest < L.floor && !L.column_top) L.next_column();
    L.cursor -= tallest;
    float x = L.flow_left() + para.style.indent_left;
    const float free = std::max(room - used, 0.0f);
    if (para.style.align == Align::center) x += free / 2;
    else if (para.style.align == Align::end) x += free;
    L.column_top = false;
    L.body_content = true;
    for (const InRow& in : row) paint_box_at(L, *in.box, x + in.at, L.cursor, in.size.first, in.size.second);
    i += row.size() - 1;
  }
}

}  // namespace convert
