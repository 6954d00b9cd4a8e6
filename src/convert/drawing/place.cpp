#include "convert/drawing/place.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "convert/drawing/chart.h"
#include "convert/drawing/shapes.h"
#include "convert/font/paint.h"
#include "convert/font/sfnt.h"
#include "convert/metafile/metafile.h"
#include "convert/text.h"
#include "util/utf8.h"

namespace convert {
namespace {

std::optional<pdf::ImageCrop> crop_of(const LaidImage& im) {
  if (!im.crop) return std::nullopt;
  return pdf::ImageCrop{(*im.crop)[0], (*im.crop)[1], (*im.crop)[2], (*im.crop)[3]};
}

pdf::Rgb rgb(const float c[3]) { return {c[0], c[1], c[2]}; }

std::string bytes_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

void add_raster(std::vector<pdf::Op>& ops, const RasterImage& r, const LaidImage& im, float x, float y, float w,
                float h) {
  if (r.width == 0 || r.height == 0 || r.rgb.size() < std::size_t(r.width) * r.height * 3) return;
  pdf::Raster op;
  op.rgb = r.rgb;
  op.alpha = r.alpha;
  op.crop = crop_of(im);
  op.x = x, op.y = y, op.w = w, op.h = h;
  op.px_width = r.width, op.px_height = r.height;
  op.rotation = -im.rotation;
  op.oval = im.oval;
  ops.push_back(std::move(op));
}


// Each glyph's character in a face: its character map read backwards (the
// lowest code point of a glyph that several share; 0 for glyphs no
// character maps to).
std::vector<char32_t> glyph_characters(const font::Face& face) {
  std::vector<char32_t> back(65536, 0);
  for (const auto& sub : face.cmap)
    font::sfnt::cmap_enumerate(
        sub,
        [&](std::uint32_t cp, std::uint16_t g) {
          if (back[g] == 0 && cp != 0) back[g] = cp;
        },
        1u << 18);
  return back;
}

// Whether a face is the family a metafile named, not a stand-in for it:
// only then do the glyph indices it wrote mean the same glyphs.
bool face_is_family(const font::Face& face, std::string_view family) {
  const std::string f = font::compact_key(family), name = font::compact_key(face.pdf_name);
  return !f.empty() && name.starts_with(f);
}

// The texts a metafile wrote, as real text over its raster, each in its
// record's font (a symbol font's codes drawn as the characters they stand
// for); the catalogue's first face when the record names none. A cropped
// picture shows the texts of its visible part where that part is drawn; a
// turned one turns them with it.
void paint_meta_texts(Layout& L, const LaidImage& im, const std::vector<metafile::MetaText>& texts, float x, float y,
                      float w, float h) {
  if (!L.fonts || L.pages.empty()) return;
  const float cl = im.crop ? (*im.crop)[0] : 0, ct = im.crop ? (*im.crop)[1] : 0;
  const float vw = im.crop ? 1 - cl - (*im.crop)[2] : 1, vh = im.crop ? 1 - ct - (*im.crop)[3] : 1;
  if (!(vw > 0) || !(vh > 0)) return;
  const std::size_t first = L.pages.back().ops.size();
  std::map<std::uint32_t, std::vector<char32_t>> characters;  // by face, for texts of glyph indices
  for (const metafile::MetaText& at : texts) {
    metafile::MetaText t = at;
    t.x = (at.x - cl) / vw, t.y = (at.y - ct) / vh, t.height = at.height / vh;
    if (!(t.x >= 0 && t.x <= 1 && t.y >= 0 && t.y <= 1)) continue;  // in the part cropped away
    pdf::Text op;
    op.text = t.text;
    // A text of no named font is drawn in Arial's face.
    {
      RunStyle style;
      style.family = t.font.empty() ? std::string("Arial") : t.font;
      style.bold = t.bold;
      style.italic = t.italic;
      if (t.glyph_ids.empty() && !t.font.empty()) symbol_font_text(*L.fonts, style, op.text);
      op.face = L.fonts->resolve(style.family, t.bold, t.italic);
    }
    const font::Face& metrics = L.fonts->get(op.face);
    const float em = metrics.units_per_em > 0 ? static_cast<float>(metrics.units_per_em) : 1000.0f;
    // The font height, 12 pt without one; a height of the character cell
    // (ascent and descent) made the em it holds.
    float size = t.height * h;
    if (!(size > 0) || !std::isfinite(size)) size = 12;
    const float cell = (metrics.ascent + std::fabs(metrics.descent)) * 100 / em;
    if (t.cell_height && cell > 0) size *= 100 / cell;
    size = std::min(size, 400.0f);
    // Drawn wider or narrower than written when the picture is.
    const float drawn_aspect = (w / vw) / (h / vh);
    const float scale = t.aspect > 0 && std::isfinite(drawn_aspect / t.aspect) ? drawn_aspect / t.aspect : 1.0f;
    if (!t.glyph_ids.empty()) {
      // Read back through the face only when it is the font the picture was
      // written with; in a stand-in the same indices are other glyphs.
      const font::Face& face = L.fonts->get(op.face);
      if (!face_is_family(face, t.font)) continue;
      auto [it, fresh] = characters.try_emplace(op.face.value);
      if (fresh) it->second = glyph_characters(face);
      for (std::uint16_t g : t.glyph_ids)
        if (it->second[g] != 0) util::utf8::append(op.text, it->second[g]);
      if (op.text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) continue;
    }
    if (op.text.empty()) continue;
    float width = 0;
    for (const auto& g : L.fonts->get(op.face).shape_kern(op.text, false, size)) width += g.advance;
    width *= scale;
    float px = x + t.x * w;
    if ((t.align & 6) == 6) px -= width / 2;
    else if ((t.align & 6) == 2) px -= width;
    // The reference point is the text's baseline, the bottom of its
    // descent or (by default) the top of its ascent.
    const float ref = y + h - t.y * h;
    const float base = (t.align & 24) == 24 ? ref
                       : (t.align & 24) == 8 ? ref + std::fabs(metrics.descent) * size / em
                                             : ref - metrics.ascent * size / em;
    if (!std::isfinite(px) || !std::isfinite(base)) continue;
    op.glyphs = L.fonts->get(op.face).glyphs(op.text);
    op.size = size;
    op.h_scale = scale;
    op.x = px, op.y = base;
    op.color = {t.color[0], t.color[1], t.color[2]};
    L.pages.back().ops.push_back(std::move(op));
  }
  if (std::fabs(im.rotation) > 0.01f) rotate_ops(L, first, im.rotation, x + w / 2, y + h / 2);
}

float positive(float v) { return std::isfinite(v) ? std::max(v, 1.0f) : 1.0f; }

}  // namespace

std::pair<float, float> relative_size(const SectionGeom& g, const DrawingSlot& slot, float w, float h) {
  if (slot.pct_width_from) {
    float base = g.page_width;
    switch (*slot.pct_width_from) {
      case SizeRelFrom::margin: base = g.page_width - g.margin_left - g.margin_right; break;
      case SizeRelFrom::left_or_inside: base = g.margin_left; break;
      case SizeRelFrom::right_or_outside: base = g.margin_right; break;
      default: break;
    }
    w = slot.pct_width * base;
  }
  if (slot.pct_height_from) {
    float base = g.page_height;
    switch (*slot.pct_height_from) {
      case SizeRelFrom::margin: base = g.page_height - g.margin_top - g.margin_bottom; break;
      case SizeRelFrom::top_margin: base = g.margin_top; break;
      case SizeRelFrom::bottom_margin: base = g.margin_bottom; break;
      default: break;
    }
    h = slot.pct_height * base;
  }
  return {w, h};
}

std::pair<float, float> image_wh(const Layout& L, const LaidImage& im) {
  if (!im.slot || std::holds_alternative<PlaceholderImage>(im.kind.v)) return {positive(im.width), positive(im.height)};
  const auto [w, h] = relative_size(L.geom, *im.slot, im.width, im.height);
  return {positive(w), positive(h)};
}

void paint_image_kind(Layout& L, const LaidImage& im, float x, float y, float w, float h) {
  if (L.pages.empty()) return;
  auto& ops = L.pages.back().ops;
  std::visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, JpegImage>) {
          pdf::Jpeg op;
          op.data = bytes_text(k.bytes);
          op.crop = crop_of(im);
          op.x = x, op.y = y, op.w = w, op.h = h;
          op.px_width = k.width, op.px_height = k.height;
          op.rotation = -im.rotation;
          op.oval = im.oval;
          op.components = k.components;
          ops.push_back(std::move(op));
        } else if constexpr (std::is_same_v<T, RasterImage>) {
          add_raster(ops, k, im, x, y, w, h);
        } else if constexpr (std::is_same_v<T, MetafileImage>) {
          add_raster(ops, k.inner, im, x, y, w, h);
          if (k.texts) paint_meta_texts(L, im, *k.texts, x, y, w, h);
        } else if constexpr (std::is_same_v<T, PlaceholderImage>) {
          ops.push_back(pdf::StrokeRect{x, y, w, h, 0.75f, {0.6f, 0.6f, 0.6f}});
        } else if constexpr (std::is_same_v<T, LineImage>) {
          if (k.width > 0)
            ops.push_back(pdf::Line{x + k.from_x * w, y + h - k.from_y * h, x + k.to_x * w, y + h - k.to_y * h, k.width,
                                    rgb(k.color)});
        } else if constexpr (std::is_same_v<T, FrameImage>) {
          if (k.width > 0)
            // Inset on three sides, at least a point at the foot.
            ops.push_back(pdf::StrokeRect{x + k.inset, y + std::max(k.inset, 1.0f), std::max(w - 2 * k.inset, 0.0f),
                                          std::max(h - k.inset - std::max(k.inset, 1.0f), 0.0f), k.width,
                                          rgb(k.color)});
        }
      },
      im.kind.v);
}

void push_image(Layout& L, const LaidImage& im, float x, float y, float w, float h) {
  const float bx = x + im.inset_left, by = y + im.inset_bottom;
  const float bw = std::max(w - im.inset_left - im.inset_right, 1.0f);
  const float bh = std::max(h - im.inset_top - im.inset_bottom, 1.0f);
  if (!L.pages.empty())
    for (const DropShadow& s : im.shadows)
      L.pages.back().ops.push_back(pdf::FillRect{bx + s.dx, by + s.dy, bw, bh, {s.color[0], s.color[1], s.color[2]}});
  paint_image_kind(L, im, bx, by, bw, bh);
  if (im.outline && !L.pages.empty()) {
    const auto& [c, width] = *im.outline;
    L.pages.back().ops.push_back(pdf::StrokeRect{bx, by, bw, bh, width, {c[0], c[1], c[2]}});
  }
}

std::pair<float, float> float_xy(const Layout& L, const DrawingSlot& s, float w, float h, float para_top) {
  const SectionGeom& g = L.geom;
  const float body_w = g.page_width - g.margin_left - g.margin_right;
  // The area the horizontal position is measured from: left edge and width.
  float area_x = L.flow_left(), area_w = L.column_width();
  switch (s.rel_h) {
    case RelFrom::page: area_x = 0, area_w = g.page_width; break;
    case RelFrom::margin: area_x = g.margin_left, area_w = body_w; break;
    case RelFrom::left_margin:
    case RelFrom::inside_margin: area_x = 0, area_w = g.margin_left; break;
    case RelFrom::right_margin:
    case RelFrom::outside_margin: area_x = g.page_width - g.margin_right, area_w = g.margin_right; break;
    default: break;
  }
  float x = area_x;
  if (s.align_h) {
    if (*s.align_h == SlotAlign::center) x = area_x + (area_w - w) / 2;
    else if (*s.align_h == SlotAlign::end) x = area_x + area_w - w;
  } else if (s.page_x) {
    x = (s.rel_h == RelFrom::page ? 0 : area_x) + *s.page_x;
  } else if (s.col_x) {
    x = area_x + *s.col_x;
  } else if (s.pct_x) {
    x = area_x + *s.pct_x * area_w;
  }
  // Vertically, from the top of the area.
  float area_top = para_top, area_h = 0;
  switch (s.rel_v) {
    case RelFrom::page: area_top = g.page_height, area_h = g.page_height; break;
    case RelFrom::margin:
    case RelFrom::inside_margin:
    case RelFrom::outside_margin:
      area_top = g.page_height - g.margin_top, area_h = g.page_height - g.margin_top - g.margin_bottom;
      break;
    case RelFrom::top_margin: area_top = g.page_height, area_h = g.margin_top; break;
    case RelFrom::bottom_margin: area_top = g.margin_bottom, area_h = g.margin_bottom; break;
    default: break;
  }
  float top = area_top;
  if (s.align_v && area_h > 0) {
    if (*s.align_v == SlotAlign::center) top = area_top - (area_h - h) / 2;
    else if (*s.align_v == SlotAlign::end) top = area_top - area_h + h;
  } else if (s.page_y) {
    top = (s.rel_v == RelFrom::page || s.rel_v == RelFrom::top_margin ? g.page_height : area_top) - *s.page_y;
  } else if (s.para_y) {
    top = para_top - *s.para_y;
  } else if (s.margin_y) {
    top = area_top - *s.margin_y;
  } else if (s.pct_y) {
    top = area_top - *s.pct_y * (area_h > 0 ? area_h : g.page_height);
  }
  if (!std::isfinite(x)) x = area_x;
  if (!std::isfinite(top)) top = para_top;
  float y = top - h;
  // A float that text wraps around stays on the page.
  if (s.wrap_around || s.wrap_top_bottom) {
    if (!s.align_h && !s.page_x && s.col_x && !s.pct_x) x = std::max(std::min(x, g.page_width - w), 0.0f);
    if (!s.align_v && s.para_y && !s.page_y && !s.pct_y) {
      if (!L.hf_marks) {
        // In the body an offset that would push the float below the bottom
        // margin is cut back until the float rests on it, but never lifts
        // it above its paragraph's top.
        const float limit = para_top - h - g.margin_bottom - s.effect_bottom;
        if (*s.para_y > limit) y = para_top - std::max(limit, 0.0f) - h;
      }
      y = std::min(std::max(y, 0.0f), g.page_height - h);
    }
  }
  return {x, y};
}

bool placed_on_page(const DrawingSlot& s) {
  return !s.para_y && (s.rel_v == RelFrom::page || s.rel_v == RelFrom::margin || s.rel_v == RelFrom::top_margin ||
                       s.rel_v == RelFrom::bottom_margin);
}

void emit_image_in(Layout& L, const LaidImage& im, const ParaStyle& style, float para_top) {
  L.body_content = true;
  const auto [w, h] = image_wh(L, im);
  float x = 0, y = 0;
  if (!im.slot) {
    if (L.cursor - h < L.floor && !L.column_top) L.next_column();
    L.cursor -= h;
    y = L.cursor;
    x = L.flow_left() + style.indent_left;
    const float free = std::max(L.column_width() - style.indent_left - style.indent_right - w, 0.0f);
    if (style.align == Align::center) x += free / 2;
    else if (style.align == Align::end) x += free;
  } else {
    std::tie(x, y) = float_xy(L, *im.slot, w, h, para_top);
  }
  const std::size_t first = L.pages.empty() ? 0 : L.pages.back().ops.size();
  const bool pin = im.slot && placed_on_page(*im.slot) && !L.pages.empty();
  if (pin) L.pages.back().ops.push_back(pdf::Pin{true});
  push_image(L, im, x, y, w, h);
  if (pin) L.pages.back().ops.push_back(pdf::Pin{false});
  if (im.slot && im.behind_doc) send_behind_text(L, first);
  if (im.slot && !im.behind_doc) stack_front_float(L, first, im.z_order);
  if (im.slot && !im.behind_doc) {
    if (pin) wrap_page_again(L, *im.slot, x, y, w, h);
    clear_float(L, *im.slot, x, y, w, h);
  }
}

namespace {

// The most wrapping floats a column keeps; later ones are painted but not
// wrapped around.
constexpr std::size_t MAX_WRAP_FLOATS = 16;

}  // namespace

void clear_float(Layout& L, const DrawingSlot& s, float x, float y, float w, float h, float min_room) {
  if (!(s.wrap_around || s.wrap_top_bottom || s.wrap_tight)) return;
  const float top = y + h + s.dist_top, bottom = y - s.dist_bottom;
  const float left = x - s.dist_left, right = x + w + s.dist_right;
  if (!std::isfinite(top) || !std::isfinite(bottom) || !std::isfinite(left) || !std::isfinite(right)) return;
  std::erase_if(L.wrap_floats, [&](const Layout::WrapFloat& f) { return f.bottom >= L.cursor; });
  if (!(bottom < L.cursor) || !(top > L.floor)) return;
  const float col_left = L.flow_left(), col_right = col_left + L.column_width();
  // Before mode 15 a header's text runs over a square-wrapped float that
  // spans its column.
  if (L.floats_first && L.compat_mode < 15 && s.wrap_around && !s.wrap_tight && !s.wrap_top_bottom &&
      left <= col_left + 0.5f && right >= col_right - 0.5f)
    return;
  const bool beside = (s.wrap_around || s.wrap_tight) && !s.wrap_top_bottom;
  const bool roomy = std::max(left - col_left, col_right - right) >= min_room;
  // A float reaching across the cursor that leaves no room beside it moves
  // everything that follows below it at once.
  if ((!beside || (!roomy && s.wrap_polygon.empty())) && top > L.cursor - 14 && bottom > L.floor) {
    L.cursor = bottom;
    return;
  }
  hold_wrap_float(L, s, x, y, w, h, min_room);
}

namespace {

// The wrapping float a drawing placed at (x, y, w, h) makes: its
// boundaries with its distances, the side text takes and its contour.
// Nothing when it does not wrap or its place is not a number.
std::optional<Layout::WrapFloat> wrap_float(const DrawingSlot& s, float x, float y, float w, float h, float min_room) {
  if (!(s.wrap_around || s.wrap_top_bottom || s.wrap_tight)) return std::nullopt;
  const float top = y + h + s.dist_top, bottom = y - s.dist_bottom;
  const float left = x - s.dist_left, right = x + w + s.dist_right;
  if (!std::isfinite(top) || !std::isfinite(bottom) || !std::isfinite(left) || !std::isfinite(right))
    return std::nullopt;
  const bool beside = (s.wrap_around || s.wrap_tight) && !s.wrap_top_bottom;
  Layout::WrapFloat f;
  f.left = left, f.right = right, f.top = top, f.bottom = bottom;
  f.dist_left = s.dist_left, f.dist_right = s.dist_right;
  f.min_room = min_room;
  using Side = Layout::WrapFloat::Side;
  if (!beside) f.side = Side::none;
  else if (s.wrap_side == WrapSide::left) f.side = Side::left;
  else if (s.wrap_side == WrapSide::right) f.side = Side::right;
  else if (s.wrap_side == WrapSide::largest) f.side = Side::largest;
  if (s.wrap_tight && beside)
    for (const auto& [fx, fy] : s.wrap_polygon) {
      const float px = x + fx * w, py = y + h - fy * h;
      if (std::isfinite(px) && std::isfinite(py)) f.contour.emplace_back(px, py);
    }
  if (f.contour.size() < 3) f.contour.clear();
  return f;
}

bool same_box(const Layout::WrapFloat& a, const Layout::WrapFloat& b) {
  return a.left == b.left && a.right == b.right && a.top == b.top && a.bottom == b.bottom;
}

}  // namespace

void hold_wrap_float(Layout& L, const DrawingSlot& s, float x, float y, float w, float h, float min_room) {
  std::optional<Layout::WrapFloat> f = wrap_float(s, x, y, w, h, min_room);
  if (!f || !(f->bottom < L.cursor) || !(f->top > L.floor) || L.wrap_floats.size() >= MAX_WRAP_FLOATS) return;
  // Held already, before its paragraph came.
  for (const Layout::WrapFloat& g : L.wrap_floats)
    if (same_box(g, *f)) return;
  L.wrap_floats.push_back(std::move(*f));
}

void wrap_page_again(Layout& L, const DrawingSlot& s, float x, float y, float w, float h, float min_room) {
  if (L.pages.empty() || !L.body_content || L.note_sink || L.hf_marks || L.floats_first || L.in_cell) return;
  std::optional<Layout::WrapFloat> f = wrap_float(s, x, y, w, h, min_room);
  // Only text laid out beside it, between the body's top and the cursor.
  if (!f || !(f->top > L.cursor + 0.5f) || !(f->bottom < L.top - 0.5f)) return;
  std::vector<Layout::WrapFloat>& held = L.page_floats[L.pages.size() - 1];
  for (const Layout::WrapFloat& g : held)
    if (same_box(g, *f)) return;
  if (held.size() >= MAX_WRAP_FLOATS) return;
  held.push_back(std::move(*f));
  L.relayout_page = L.pages.size() - 1;
}

std::optional<std::pair<float, float>> contour_span(const std::vector<std::pair<float, float>>& c, float low,
                                                    float high) {
  float a = INFINITY, b = -INFINITY;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const auto [px, py] = c[i];
    const auto [qx, qy] = c[(i + 1) % c.size()];
    if (std::max(py, qy) < low || std::min(py, qy) > high) continue;
    if (py == qy) {
      a = std::min({a, px, qx}), b = std::max({b, px, qx});
      continue;
    }
    const auto x_at = [&](float v) { return px + (v - py) * (qx - px) / (qy - py); };
    const float xa = x_at(std::clamp(low, std::min(py, qy), std::max(py, qy)));
    const float xb = x_at(std::clamp(high, std::min(py, qy), std::max(py, qy)));
    a = std::min({a, xa, xb}), b = std::max({b, xa, xb});
  }
  if (!(a <= b)) return std::nullopt;
  return std::pair{a, b};
}

LineRoom line_room(const Layout& L, float top, float bottom) {
  LineRoom r;
  const float col_left = L.flow_left(), col_w = L.column_width(), col_right = col_left + col_w;
  float move = INFINITY;
  bool blocked = false;
  using Side = Layout::WrapFloat::Side;
  for (const Layout::WrapFloat& f : L.wrap_floats) {
    if (!(f.bottom < top - 0.01f && f.top > bottom + 0.01f)) continue;
    float a = f.left, b = f.right;
    // Below the box for a plain float; a contour is passed a line at a time.
    float escape = f.bottom;
    if (!f.contour.empty()) {
      const auto span = contour_span(f.contour, bottom, top);
      if (!span) continue;
      a = span->first - f.dist_left, b = span->second + f.dist_right;
      escape = std::max(f.bottom, bottom);
    }
    const float room_left = a - col_left, room_right = col_right - b;
    bool text_right = room_right >= room_left;
    if (f.side == Side::left) text_right = false;
    else if (f.side == Side::right) text_right = true;
    if (f.side == Side::none || (text_right ? room_right : room_left) < f.min_room) {
      blocked = true;
      move = std::min(move, escape);
      continue;
    }
    if (text_right) r.left = std::max(r.left, b - col_left);
    else r.right = std::max(r.right, col_right - a);
    if (col_w - r.left - r.right < f.min_room) {
      blocked = true;
      move = std::min(move, escape);
    }
  }
  if (blocked) {
    r.left = r.right = 0;
    if (std::isfinite(move)) r.move_to = move;
  }
  return r;
}

void send_behind_text(Layout& L, std::size_t first) {
  if (L.pages.empty()) return;
  auto& ops = L.pages.back().ops;
  const std::size_t page = L.pages.size() - 1;
  if (L.behind_ops.first != page) L.behind_ops = {page, 0};
  const std::size_t at = std::min(L.behind_ops.second, first);
  if (first > ops.size()) return;
  std::rotate(ops.begin() + static_cast<std::ptrdiff_t>(at), ops.begin() + static_cast<std::ptrdiff_t>(first), ops.end());
  L.behind_ops.second = at + (ops.size() - first);
}

void stack_front_float(Layout& L, std::size_t s, std::uint32_t z) {
  if (L.pages.empty()) return;
  const std::size_t k = L.pages.size() - 1;
  auto& ops = L.pages.back().ops;
  if (s >= ops.size()) return;
  std::vector<Layout::FrontFloat> taken, kept;
  for (const auto& e : L.front_floats)
    (e.page == k && e.z > z && e.end <= s ? taken : kept).push_back(e);
  L.front_floats = std::move(kept);
  std::sort(taken.begin(), taken.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::pair<std::uint32_t, std::vector<pdf::Op>>> slices;
  std::size_t cut = 0;
  for (const auto& e : taken) {
    const std::size_t n = e.end - e.first;
    std::vector<pdf::Op> slice(std::make_move_iterator(ops.begin() + static_cast<std::ptrdiff_t>(e.first)),
                               std::make_move_iterator(ops.begin() + static_cast<std::ptrdiff_t>(e.end)));
    ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(e.first), ops.begin() + static_cast<std::ptrdiff_t>(e.end));
    for (auto& r : L.front_floats)
      if (r.page == k && r.first >= e.first) r.first -= n, r.end -= n;
    if (L.behind_ops.first == k && L.behind_ops.second > e.first) L.behind_ops.second -= std::min(n, L.behind_ops.second - e.first);
    slices.emplace_back(e.z, std::move(slice));
    cut += n;
  }
  L.front_floats.push_back({k, s - cut, ops.size(), z});
  std::stable_sort(slices.begin(), slices.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [sz, slice] : slices) {
    const std::size_t from = ops.size();
    for (auto& op : slice) ops.push_back(std::move(op));
    L.front_floats.push_back({k, from, ops.size(), sz});
  }
}

bool placed_before_text(const std::optional<DrawingSlot>& s, bool behind_doc) {
  return s && (behind_doc || s->wrap_around || s->wrap_top_bottom || s->wrap_tight);
}

void emit_inline_pictures(Layout& L, const std::vector<const LaidImage*>& pictures, const ParagraphBlock& para) {
  if (pictures.empty()) return;
  const ParaStyle& s = para.style;
  const bool labelled = std::any_of(para.runs.begin(), para.runs.end(), [](const TextRun& r) { return r.is_list_label; });
  float c = labelled ? 0 : s.first_line;
  const float x0 = L.flow_left() + s.indent_left;
  const float room = L.column_width() - s.indent_left - s.indent_right;
  struct Entry {
    const LaidImage* im;
    float w, h;
  };
  // A face's metric at a run's size, in points (superscripts and
  // subscripts are set smaller).
  const auto metric = [&](const RunStyle& st, float font::Face::*what) {
    if (!L.fonts) return 0.0f;
    const font::Face& f = L.fonts->get(L.fonts->resolve(st.family, st.bold, st.italic));
    const float size = (st.size_pt > 0 ? st.size_pt : 11) * (st.vert_align ? 0.65f : 1.0f);
    const float v = size * f.*what / std::max<float>(f.units_per_em, 1);
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1000.0f) : 0.0f;
  };
  // A multiple line rule above 1 adds its share of the first run's line
  // below each row; the rows themselves are not stretched.
  // A paragraph of pictures alone has no text runs: the first picture's run
  // stands for them.
  const RunStyle* first = !para.runs.empty() ? &para.runs.front().style
                          : pictures.front()->run_style ? &*pictures.front()->run_style
                                                        : nullptr;
  float extra = 0;
  if (first && !s.line_exact && !s.line_at_least && s.line_multiple > 1 && std::isfinite(s.line_multiple))
    extra = std::min(s.line_multiple - 1, 10.0f) * metric(*first, &font::Face::line_height);
  std::vector<Entry> row;
  float row_w = 0;
  const auto place = [&] {
    float H = 0, D = 0;
    for (const Entry& e : row) {
      H = std::max(H, e.h);
      // An outlined frame holds a line of its run's text: the row is at
      // least as tall as that line.
      if (const auto* fr = std::get_if<FrameImage>(&e.im->kind.v)) {
        const RunStyle* st = fr->run_style ? fr->run_style.get() : first;
        if (st) H = std::max(H, metric(*st, &font::Face::line_height));
      }
      // A picture stands on the baseline of its run's text, whose
      // descent lies below it.
      if (e.im->run_style) D = std::max(D, metric(*e.im->run_style, &font::Face::descent));
    }
    if (L.cursor - H - D - extra < L.floor && !L.column_top) L.next_column();
    L.cursor -= H;
    float u = 0;
    const float spare = std::max(room - c - row_w, 0.0f);
    if (s.align == Align::center) u = spare / 2;
    else if (s.align == Align::end) u = spare;
    float x = x0 + c + u;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) x += row[i].im->gap_before;
      push_image(L, *row[i].im, x, L.cursor, row[i].w, row[i].h);
      x += row[i].w;
    }
    L.cursor -= D + extra;
    L.body_content = true;
    L.column_top = false;
    row.clear();
    row_w = 0;
  };
  for (const LaidImage* im : pictures) {
    const auto [w, h] = image_wh(L, *im);
    const float gap = row.empty() ? 0 : im->gap_before;
    if (!row.empty() && row_w + gap + w > room - c + 0.5f) {
      place();
      c = 0;
    }
    row_w += (row.empty() ? 0 : im->gap_before) + w;
    row.push_back({im, w, h});
  }
  place();
}

bool para_shows_text(const ParagraphBlock& para) {
  return std::any_of(para.runs.begin(), para.runs.end(), [](const TextRun& r) {
    return r.is_list_label || r.field || r.checkbox || !trim_unicode_space(r.text).empty();
  });
}

namespace {

// The height of the empty line a paragraph without text takes (its mark's
// line), or 0 when the paragraph shows text.
float empty_line_height(const Layout& L, const ParagraphBlock& para) {
  if (para_shows_text(para)) return 0;
  if (!L.fonts) return 0;
  const RunStyle& m = para.mark;
  const font::Face& f = L.fonts->get(L.fonts->resolve(m.family, m.bold, m.italic));
  const float natural = (m.size_pt > 0 ? m.size_pt : 11) * f.line_height / std::max<float>(f.units_per_em, 1);
  const ParaStyle& s = para.style;
  float b = s.line_exact ? *s.line_exact
            : s.line_at_least ? std::max(natural, *s.line_at_least)
                              : natural * (s.line_multiple > 0 ? s.line_multiple : 1);
  return std::isfinite(b) ? std::max(b, 0.5f) : 0;
}

}  // namespace

void emit_paragraph_pictures(Layout& L, const ParagraphBlock& para, float para_top) {
  if (para.images.empty() || L.pages.empty()) return;
  std::vector<const LaidImage*> inline_pictures;
  for (const LaidImage& im : para.images) {
    if (L.floats_placed == &para && placed_before_text(im.slot, im.behind_doc)) continue;  // placed already
    if (im.in_line) continue;  // drawn in the paragraph's lines
    if (is_late_picture(L, im)) continue;  // placed after the text by its own rule
    if (L.floats_placed == &para && is_early_picture(L, im)) continue;  // placed before the text
    if (im.slot) emit_image_in(L, im, para.style, para_top);
    else inline_pictures.push_back(&im);
  }
  if (inline_pictures.empty()) return;
  // A paragraph holding only pictures: they stand on its line instead of
  // below an empty one, and the line keeps at least its own height.
  const float line = empty_line_height(L, para);
  const float top = L.geom.page_height - L.geom.margin_top;
  if (line > 0 && L.cursor + line <= std::max(para_top, top) + 0.01f) {
    const float end = L.cursor;
    const std::size_t pages = L.pages.size();
    const std::uint8_t column = L.column;
    L.cursor += line;
    emit_inline_pictures(L, inline_pictures, para);
    if (L.pages.size() == pages && L.column == column) L.cursor = std::min(L.cursor, end);
    return;
  }
  emit_inline_pictures(L, inline_pictures, para);
}

LatePictures late_pictures(const Layout& L, const ParagraphBlock& para, float space_before, float first_line,
                           float whole) {
  LatePictures late;
  if (L.pages.empty()) return late;
  const bool text = std::any_of(para.runs.begin(), para.runs.end(), [](const TextRun& r) {
    return !r.is_list_label && !trim_unicode_space(r.text).empty();
  });
  std::vector<const LaidImage*> held, front;
  for (const LaidImage& im : para.images) {
    if (!im.slot || im.in_line) continue;
    if (text && im.after_all_text) held.push_back(&im);
    else if (!placed_before_text(im.slot, im.behind_doc) && !placed_on_page(*im.slot)) front.push_back(&im);
  }
  if (held.empty() && front.empty()) return late;
  // Set from the top of the body, a float offset from its paragraph that
  // leaves its column no room beside it bars the line when less than a
  // line is left below it on the page.
  const float body_top = L.top;
  const float bottom = body_top - first_line;
  const float col_left = L.flow_left(), col_right = col_left + L.column_width();
  for (const LaidImage* im : held) {
    const DrawingSlot& s = *im->slot;
    if (!s.para_y || !(s.wrap_around || s.wrap_top_bottom)) continue;
    const auto [w, h] = image_wh(L, *im);
    const auto [x, y] = float_xy(L, s, w, h, body_top);
    if (bottom >= y + h + s.dist_top) continue;
    if (s.wrap_around && !s.wrap_top_bottom &&
        (x - s.dist_left - col_left >= 18 || col_right - (x + w + s.dist_right) >= 18))
      continue;
    if (L.floor > y - s.dist_bottom - first_line) {
      late.pictures = std::move(held);
      late.page_end = true;
      return late;
    }
  }
  // A paragraph that starts here and ends on a later page: the pictures
  // after all its text that no text wraps around go where it ends, and the
  // front ones measured from its top stay where it starts. (Those text
  // wraps around stay where it starts too, with the lines beside them.)
  const float room = L.cursor - space_before - L.floor;
  if (first_line <= room && room < whole) {
    std::erase_if(held, [](const LaidImage* im) {
      return !im->behind_doc && (im->slot->wrap_around || im->slot->wrap_top_bottom || im->slot->wrap_tight);
    });
    late.pictures = std::move(held);
    late.early = std::move(front);
  }
  return late;
}

bool is_late_picture(const Layout& L, const LaidImage& im) {
  return std::find(L.late_pictures.begin(), L.late_pictures.end(), &im) != L.late_pictures.end();
}

bool is_early_picture(const Layout& L, const LaidImage& im) {
  return std::find(L.early_pictures.begin(), L.early_pictures.end(), &im) != L.early_pictures.end();
}

void emit_late_pictures(Layout& L, const LatePictures& late, const ParaStyle& style, float para_top,
                        std::size_t start_page) {
  if (late.pictures.empty() || L.pages.empty()) return;
  if (late.page_end && L.pages.size() == start_page) L.new_page();
  const float top = L.pages.size() > start_page ? L.top : para_top;
  for (const LaidImage* im : late.pictures) emit_image_in(L, *im, style, top);
}

}  // namespace convert
