/*
 * Turns the bytes of a Windows metafile into a small RGB raster plus a separate list of the texts
 * it draws. render tells the format by its signature, takes the picture's box from the header,
 * sizes a canvas for it and builds the map from logical units to pixels. A placeable WMF then goes
 * through play_wmf, whose records change one drawing state, an object table and the map, and paint
 * on the canvas in file order. An EMF goes to raster_emf with the same kind of canvas and map.
 * Both paths end in finish, which hands the pixels and texts to the caller.
 */
#include "convert/metafile/metafile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "convert/metafile/canvas.h"

namespace convert::metafile {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads are little-endian and give nullopt when they would pass the end of the data. Code that
// dereferences the result at once relies on a bounds check made earlier.
std::optional<std::uint16_t> u16(const Bytes& b, std::size_t at) {
  if (at + 2 > b.size()) return std::nullopt;
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::optional<std::int16_t> i16(const Bytes& b, std::size_t at) {
  auto v = u16(b, at);
  return v ? std::optional<std::int16_t>(static_cast<std::int16_t>(*v)) : std::nullopt;
}
std::optional<std::uint32_t> u32(const Bytes& b, std::size_t at) {
  if (at + 4 > b.size()) return std::nullopt;
  // The top byte is widened to unsigned before the shift, since a value of 0x80 or more shifted by
  // 24 would not fit a signed int.
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24));
}
std::optional<std::int32_t> i32(const Bytes& b, std::size_t at) {
  auto v = u32(b, at);
  return v ? std::optional<std::int32_t>(static_cast<std::int32_t>(*v)) : std::nullopt;
}

// Subtracts in 64 bits and then clamps, so 2147483647 - (-1) gives 2147483647 instead of wrapping.
std::int32_t sat_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(a - b, INT32_MIN, INT32_MAX));
}


// The drawing state that SaveDC pushes and RestoreDC brings back. Colours and widths are copied in
// from the object table, so deleting or replacing a table slot does not change what is already
// selected.
struct WmfState {
  // Shared with the object table, which keeps a selected font alive after its slot is cleared;
  // null until a font is selected.
  std::shared_ptr<const WmfFont> font;
  bool pen_on = true;
  std::uint32_t pen_color = 0;
  std::uint32_t pen_width = 1;
  bool brush_on = true;
  std::uint32_t brush_color = 0xFFFFFF;
  std::uint16_t text_align = 0;
  std::uint32_t text_color = 0;
  std::int16_t at_x = 0, at_y = 0;  // the current position, logical
  ClipMask clip;                    // the canvas's clip, kept while saved
};

// Places a text as fractions of the window, not in pixels: x = 150 with origin 100 and extent 200
// gives 0.25. Without a selected font the bytes are read as cp1252 and the height is 0. Blank text
// gives nullopt, so callers add nothing for it.
std::optional<MetaText> wmf_text(const WmfState& st, const Map& map, std::int16_t x, std::int16_t y,
                                 const std::uint8_t* p, std::size_t n) {
  std::string text = st.font ? charset_text(p, n, st.font->charset) : cp1252(p, n);
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return std::nullopt;
  constexpr float tiny = 1.1920929e-7f;
  // Both extents are divisors below, and a header box without width or height can leave one at
  // zero until a record sets it.
  if (std::fabs(map.extent_x) < tiny || std::fabs(map.extent_y) < tiny) return std::nullopt;
  return meta_text(std::move(text), (x - map.origin_x) / map.extent_x, (y - map.origin_y) / map.extent_y,
                   st.font ? float(st.font->height) / std::fabs(map.extent_y) : 0.0f,
                   std::fabs(map.extent_x / map.extent_y), st.text_align, st.font.get(), st.text_color);
}

// A region's rectangles as canvas pixels.
std::vector<std::array<std::int64_t, 4>> region_px(const Region& region, const Map& map) {
  std::vector<std::array<std::int64_t, 4>> out;
  out.reserve(region.size());
  for (const auto& [l, t, r, bt] : region) {
    // The corners are mapped but not sorted, so a caller that needs a width or height must order
    // them first, as the region fill does.
    const IPoint a = map.map(l, t), c = map.map(r, bt);
    out.push_back({a.first, a.second, c.first, c.second});
  }
  return out;
}

// Plays the records of a placeable WMF; false when a played record's
// parameters reach past the data.
bool play_wmf(const Bytes& b, Canvas& cv, Map map, std::vector<MetaText>& texts) {
  // The slot count comes from the WMF header and is held to 1 to 64: a count of 0 gives one slot,
  // 500 gives 64. This runs before the size test below, hence the fallback of 1 for short data.
  std::vector<GdiObj> table(std::clamp<std::uint16_t>(u16(b, 32).value_or(1), 1, 64));
  std::vector<WmfState> saved;
  WmfState st;
  bool nonzero = false;
  // 46 bytes are the two headers and one record header. Shorter data has nothing to play, which
  // counts as success with an empty picture.
  if (b.size() < 46) return true;
  // Scales the logical pen width by the window in force at the time of the call, with a minimum of
  // one pixel. Width 20 with extent 1000 on a 384 pixel canvas is 7.68, so 8 pixels.
  const auto pen_px = [&] {
    const float ex = std::fabs(map.extent_x);
    if (ex < 1.1920929e-7f) return 1u;
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(st.pen_width * map.size_x / ex)));
  };
  // A new object takes the lowest free slot, and later records name objects by that slot number.
  // Each create record must therefore add something, even an object that is never drawn with, or
  // the numbers after it would shift. With a full table the object is dropped.
  const auto add = [&](GdiObj o) {
    for (auto& slot : table)
      if (slot.kind == GdiObj::empty) {
        slot = std::move(o);
        return;
      }
  };
  // Records start after the 22-byte placeable header and the 18-byte WMF header.
  std::size_t pos = 40;
  while (pos + 6 <= b.size()) {
    // A record is a 32-bit size in 16-bit words, a 16-bit function number and then the parameters.
    // The loop condition guarantees these six bytes, so both reads can be dereferenced.
    const std::uint32_t words = *u32(b, pos);
    const std::uint16_t fn = *u16(b, pos + 4);
    // Function 0 ends the file. A size below 3 words would not even cover the record header, and 0
    // would loop forever. Comparing with half the remaining bytes avoids multiplying an unchecked
    // size. Stopping here keeps what was drawn so far.
    if (fn == 0 || words < 3 || words > (b.size() - pos) / 2) break;
    const std::size_t P = pos + 6;
    // The next record starts here however much of this one a case has read.
    const std::size_t end = pos + std::size_t(words) * 2;
    // Reads n points, x before y, and maps them to pixels; nullopt if one lies past the data. The
    // reserve is capped so that a large count alone does not claim memory.
    const auto pts = [&](std::size_t at, std::size_t n) -> std::optional<std::vector<IPoint>> {
      std::vector<IPoint> out;
      out.reserve(std::min<std::size_t>(n, 4096));
      for (std::size_t i = 0; i < n; ++i) {
        auto x = i16(b, at + 4 * i), y = i16(b, at + 4 * i + 2);
        if (!x || !y) return std::nullopt;
        out.push_back(map.map(*x, *y));
      }
      return out;
    };
    switch (fn) {
      case 0x001E:
        if (saved.size() < 4096) {
          // The live clip is the canvas's, so it is copied into the state just before the push;
          // RestoreDC copies it back.
          st.clip = cv.clip;
          saved.push_back(st);
        }
        break;
      case 0x0127: {
        auto n = i16(b, P);
        if (!n) return false;
        // A positive number is a level counted from 1, a negative one counts back from the newest.
        // With three states saved, 2 gives index 1, -1 gives index 2 and -5 is held at index 0.
        std::int64_t idx = *n > 0 ? *n - 1 : *n == 0 ? 0 : std::max<std::int64_t>(std::int64_t(saved.size()) + *n, 0);
        if (idx < std::int64_t(saved.size())) {
          st = saved[idx];
          cv.clip = st.clip;
          // Drops the restored state and those saved after it, so the same level cannot be
          // restored twice.
          saved.resize(idx);
        }
        break;
      }
      case 0x0415: case 0x0416: {  // ExcludeClipRect, IntersectClipRect: bottom, right, top, left
        auto bt = i16(b, P), r = i16(b, P + 2), t = i16(b, P + 4), l = i16(b, P + 6);
        if (!bt || !r || !t || !l) return false;
        if (saved.size() >= 64) break;  // few clip masks alive at once
        const IPoint a = map.map(*l, *t), c = map.map(*r, *bt);
        cv.clip_rect(fn == 0x0416 ? ClipOp::both : ClipOp::less, a.first, a.second, c.first, c.second);
        break;
      }
      case 0x012D: {
        auto i = u16(b, P);
        if (!i) return false;
        if (*i >= table.size()) break;
        const GdiObj& o = table[*i];
        // Only these four kinds alter the state; selecting an empty slot, a region or an "other"
        // object changes nothing. A pen of width 0 stands for the null pen and turns outlines off.
        if (o.kind == GdiObj::solid_brush) st.brush_on = true, st.brush_color = o.color;
        else if (o.kind == GdiObj::null_brush) st.brush_on = false;
        else if (o.kind == GdiObj::font) st.font = o.wmf_font;
        else if (o.kind == GdiObj::pen) st.pen_color = o.color, st.pen_width = o.width, st.pen_on = o.width > 0;
        break;
      }
      case 0x01F0: {
        auto i = u16(b, P);
        if (!i) return false;
        // Frees the slot, which the next create record may then take.
        if (*i < table.size()) table[*i] = GdiObj{};
        break;
      }
      case 0x02FA: {
        auto style = u16(b, P);
        auto w = i16(b, P + 2);
        // The width is stored as a point whose y part is not used, so the colour starts at byte 6
        // and not at byte 4.
        auto c = u32(b, P + 6);
        if (!style || !w || !c) return false;
        GdiObj o{GdiObj::pen, *c & 0xFFFFFF, static_cast<std::uint32_t>(*w < 2 ? 1 : *w), nullptr, nullptr};
        // Style 5 is the null pen, kept as width 0. Since real widths are raised to at least 1
        // above, 0 cannot mean anything else.
        if ((*style & 0xF) == 5) o.width = 0;
        add(std::move(o));
        break;
      }
      case 0x02FC: {
        auto style = u16(b, P);
        auto c = u32(b, P + 2);
        if (!style || !c) return false;
        // Style 1 is the null brush. Other styles, hatched ones included, are painted as a solid
        // fill of their colour.
        add(*style == 1 ? GdiObj::of(GdiObj::null_brush) : GdiObj::of(GdiObj::solid_brush, *c & 0xFFFFFF));
        break;
      }
      case 0x02FB: {
        // The fixed font fields take 18 bytes, with the face name after them. This check is what
        // allows the unguarded reads below.
        if (P + 18 > end) {
          add(GdiObj::of(GdiObj::other));
          break;
        }
        auto f = std::make_shared<WmfFont>();
        f->height = *i16(b, P);
        f->weight = *u16(b, P + 8);
        f->italic = b[P + 10] != 0;
        f->charset = b[P + 13];
        // The face name ends at a zero byte, at 32 bytes or at the end of the record, whichever
        // comes first.
        std::size_t n = 0;
        while (n < 32 && P + 18 + n < end && b[P + 18 + n] != 0) ++n;
        for (std::size_t i = 0; i < n; ++i) {
          const std::uint8_t ch = b[P + 18 + i];
          // Bytes from 0x80 up are taken as Latin-1 and written as two bytes of UTF-8: 0xE9
          // becomes 0xC3 0xA9.
          if (ch < 0x80) f->face += static_cast<char>(ch);
          else f->face += static_cast<char>(0xC0 | (ch >> 6)), f->face += static_cast<char>(0x80 | (ch & 0x3F));
        }
        add(GdiObj{GdiObj::font, 0, 0, std::move(f), nullptr});
        break;
      }
      // Palettes and pattern brushes are not drawn with, but they still occupy a slot.
      case 0x00F7: case 0x01F9: case 0x0142: add(GdiObj::of(GdiObj::other)); break;
      case 0x06FF: {  // CreateRegion: a header, then scans of a top, a bottom and left-right pairs
        // Damaged regions take their slot as an "other" object.
        auto scans = u16(b, P + 10);
        if (!scans || P + 22 > end) {
          add(GdiObj::of(GdiObj::other));
          break;
        }
        auto rects = std::make_shared<Region>();
        std::size_t at = P + 22;
        for (std::uint16_t k = 0; k < *scans && at + 6 <= end && rects->size() < 4096; ++k) {
          const std::uint16_t words = *u16(b, at);
          const std::int16_t top = *i16(b, at + 2), bottom = *i16(b, at + 4);
          // A scan has a count, a top and a bottom (6 bytes), then that many 16-bit coordinates,
          // then the count again (2 bytes). One left-right pair has a count of 2 and takes 6 + 4 +
          // 2 = 12 bytes. A scan that passes the record's end stops the loop, and the rectangles
          // read before it are kept.
          const std::size_t next = at + 6 + std::size_t(words) * 2 + 2;
          if (next > end) break;
          // Coordinates are taken in pairs, so an odd last one is ignored.
          for (std::size_t w = 0; w + 1 < words && rects->size() < 4096; w += 2)
            rects->push_back({*i16(b, at + 6 + 2 * w), top, *i16(b, at + 8 + 2 * w), bottom});
          at = next;
        }
        GdiObj o = GdiObj::of(GdiObj::region);
        o.rects = std::move(rects);
        add(std::move(o));
        break;
      }
      case 0x012C: {  // SelectClipRegion: a region becomes the clip; a slot of no region resets it
        auto i = u16(b, P);
        if (!i) return false;
        if (*i >= table.size() || saved.size() >= 64) break;
        const GdiObj& o = table[*i];
        if (o.kind != GdiObj::region || !o.rects) {
          if (o.kind == GdiObj::empty) cv.clip.reset();
          break;
        }
        cv.clip_rects(ClipOp::copy, region_px(*o.rects, map));
        break;
      }
      case 0x0220: {  // OffsetClipRgn: y, then x, logical
        auto dy = i16(b, P), dx = i16(b, P + 2);
        if (!dy || !dx) return false;
        if (saved.size() >= 64) break;  // few clip masks alive at once
        // The map converts positions, not distances. Subtracting the mapped zero point removes the
        // window origin and leaves only the shift in pixels.
        const IPoint zero = map.map(0, 0), by = map.map(*dx, *dy);
        cv.offset_clip(std::int64_t(by.first) - zero.first, std::int64_t(by.second) - zero.second);
        break;
      }
      case 0x012B: case 0x0228: {  // PaintRegion (the brush selected), FillRegion (region, then brush)
        auto i = u16(b, P);
        if (!i) return false;
        // PaintRegion uses the selected brush, while FillRegion names its own by slot and ignores
        // the selected one. Without a solid brush there is no colour, and nothing is painted.
        std::optional<std::uint32_t> color = st.brush_on ? std::optional(st.brush_color) : std::nullopt;
        if (fn == 0x0228) {
          auto k = u16(b, P + 2);
          if (!k) return false;
          color.reset();
          if (*k < table.size() && table[*k].kind == GdiObj::solid_brush) color = table[*k].color;
        }
        if (*i >= table.size() || table[*i].kind != GdiObj::region || !table[*i].rects || !color) break;
        for (const auto& r : region_px(*table[*i].rects, map)) {
          // A mapped rectangle can have its corners in either order, so the smaller coordinate is
          // found first and the sizes come out non-negative.
          const auto x0 = std::min(r[0], r[2]), y0 = std::min(r[1], r[3]);
          cv.fill_rect(round_sat(double(x0)), round_sat(double(y0)), round_sat(double(std::max(r[0], r[2]) - x0)),
                       round_sat(double(std::max(r[1], r[3]) - y0)), *color);
        }
        break;
      }
      case 0x012E: {
        auto a = u16(b, P);
        if (!a) return false;
        st.text_align = *a;
        break;
      }
      case 0x0209: st.text_color = u32(b, P).value_or(0) & 0xFFFFFF; break;
      case 0x0106: {
        auto m = u16(b, P);
        if (!m) return false;
        // Mode 2 is the winding rule, any other value the alternate one. Only the PolyPolygon
        // record below passes it on.
        nonzero = *m == 2;
        break;
      }
      case 0x020B: case 0x020C: {
        auto y = i16(b, P), x = i16(b, P + 2);
        if (!x || !y) return false;
        // The window can change between records. The map is edited in place, so only later drawing
        // is affected, and the canvas keeps its size. A zero extent is ignored for its axis, as
        // the extents serve as divisors.
        if (fn == 0x020B) map.origin_x = *x, map.origin_y = *y;
        else {
          if (*x != 0) map.extent_x = *x;
          if (*y != 0) map.extent_y = *y;
        }
        break;
      }
      case 0x0214: case 0x0213: {  // MoveTo, LineTo: y, then x
        auto y = i16(b, P), x = i16(b, P + 2);
        if (!x || !y) return false;
        if (fn == 0x0213 && st.pen_on) {
          // The current position is kept in logical units and mapped only here, so a window change
          // after MoveTo applies to both ends of the line.
          const IPoint a = map.map(st.at_x, st.at_y), c = map.map(*x, *y);
          cv.stroke_line(a.first, a.second, c.first, c.second, st.pen_color, pen_px());
        }
        // The position moves even when the pen is off, since the next LineTo starts from it.
        st.at_x = *x, st.at_y = *y;
        break;
      }
      case 0x0324: case 0x0325: {
        auto n = u16(b, P);
        if (!n) return false;
        auto p = pts(P + 2, *n);
        if (!p) return false;
        if (fn == 0x0324) {
          // Filled with the brush, then outlined with the pen, as GDI draws it.
          if (st.brush_on) cv.fill_polygon(*p, st.brush_color);
          // The first point is repeated so that the outline closes; a polyline (0x0325) skips this
          // and stays open and unfilled.
          if (!p->empty()) p->push_back(p->front());
        }
        if (st.pen_on && p->size() >= 2) {
          const auto w = pen_px();
          for (std::size_t i = 1; i < p->size(); ++i)
            cv.stroke_line((*p)[i - 1].first, (*p)[i - 1].second, (*p)[i].first, (*p)[i].second, st.pen_color, w);
        }
        break;
      }
      case 0x0538: {
        auto n = u16(b, P);
        if (!n) return false;
        std::vector<std::vector<IPoint>> polys;
        // All the point counts come first, then the points of all polygons in one run. With two
        // polygons the counts take 4 bytes and the points start at P + 6.
        std::size_t at = P + 2 + 2 * std::size_t(*n);
        for (std::size_t i = 0; i < *n; ++i) {
          auto c = u16(b, P + 2 + 2 * i);
          if (!c) return false;
          auto p = pts(at, *c);
          if (!p) return false;
          at += 4 * std::size_t(*c);
          polys.push_back(std::move(*p));
        }
        // The polygons are filled in one call, because the fill rule has to see them together to
        // leave holes where they overlap.
        if (st.brush_on) cv.fill_path(polys, st.brush_color, nonzero);
        if (st.pen_on) {
          const auto w = pen_px();
          // A polygon of more than two points gets a closing edge: four points give four edges,
          // two points give one.
          for (const auto& poly : polys)
            for (std::size_t i = 0; i + 1 < poly.size() + (poly.size() > 2 ? 1 : 0); ++i) {
              const IPoint a = poly[i], c = poly[(i + 1) % poly.size()];
              cv.stroke_line(a.first, a.second, c.first, c.second, st.pen_color, w);
            }
        }
        break;
      }
      case 0x0418: case 0x061C: case 0x0817: case 0x081A: case 0x0830: {
        // Ellipse and rounded rectangle: the box (and the corner's ellipse);
        // arc, pie and chord: the end and start radials before the box.
        const bool round = fn == 0x061C, arc = fn == 0x0817 || fn == 0x081A || fn == 0x0830;
        // Skips what precedes the box: 4 bytes of corner size for a rounded rectangle, 8 bytes of
        // radials for the arc kinds, nothing for an ellipse.
        const std::size_t o = round ? 4 : arc ? 8 : 0;
        auto bottom = i16(b, P + o), right = i16(b, P + o + 2), top = i16(b, P + o + 4), left = i16(b, P + o + 6);
        if (!bottom || !right || !top || !left) return false;
        std::vector<IPoint> outline;
        bool closed = true;
        if (round) {
          auto ch = i16(b, P), cw = i16(b, P + 2);
          if (!ch || !cw) return false;
          outline = box_outline(*left, *top, *right, *bottom, false, std::abs(*cw), std::abs(*ch));
        } else if (!arc) {
          outline = box_outline(*left, *top, *right, *bottom, true);
        } else {
          auto ye = i16(b, P), xe = i16(b, P + 2), ys = i16(b, P + 4), xs = i16(b, P + 6);
          if (!ye || !xe || !ys || !xs) return false;
          outline = arc_outline(*left, *top, *right, *bottom, {*xs, *ys}, {*xe, *ye}, fn == 0x081A);
          // A plain arc is an open line, so it is neither filled nor closed; pie and chord are
          // both.
          closed = fn != 0x0817;
        }
        std::vector<IPoint> m;
        // The curve is built in logical units and mapped point by point, so it follows the
        // window's scale on each axis.
        for (auto p : outline) m.push_back(map.map(p.first, p.second));
        if (closed && st.brush_on) cv.fill_polygon(m, st.brush_color);
        if (st.pen_on && m.size() >= 2) {
          if (closed) m.push_back(m.front());
          const auto w = pen_px();
          for (std::size_t i = 1; i < m.size(); ++i)
            cv.stroke_line(m[i - 1].first, m[i - 1].second, m[i].first, m[i].second, st.pen_color, w);
        }
        break;
      }
      case 0x041B: {
        auto bottom = i16(b, P), right = i16(b, P + 2), top = i16(b, P + 4), left = i16(b, P + 6);
        if (!bottom || !right || !top || !left) return false;
        const IPoint a = map.map(*left, *top), c = map.map(*right, *bottom);
        // The other two corners are put together from the mapped pair, in order around the box, so
        // that successive corners form the edges.
        const std::vector<IPoint> corners{a, {c.first, a.second}, c, {a.first, c.second}};
        if (st.brush_on) cv.fill_polygon(corners, st.brush_color);
        if (st.pen_on) {
          const auto w = pen_px();
          for (std::size_t i = 0; i < 4; ++i)
            cv.stroke_line(corners[i].first, corners[i].second, corners[(i + 1) % 4].first, corners[(i + 1) % 4].second,
                           st.pen_color, w);
        }
        break;
      }
      case 0x0B41: case 0x0940: case 0x0F43: {  // a bitmap stretched or copied into a box
        // Parameters: the raster operation, then (stretched records) the
        // source size, the source corner, the box's size and corner, then
        // the bitmap; a record without a bitmap paints nothing here.
        const std::size_t at = fn == 0x0F43 ? P + 6 : P + 4;  // past the operation (and colour use)
        const bool stretch = fn != 0x0940;
        const std::size_t dib = at + (stretch ? 16 : 12);
        // A packed bitmap begins with a header of at least 40 bytes. A record too short for one is
        // skipped without failing the picture.
        if (dib + 40 > end) break;
        auto a0 = i16(b, at), a1 = i16(b, at + 2), a2 = i16(b, at + 4), a3 = i16(b, at + 6);
        auto a4 = i16(b, at + 8), a5 = i16(b, at + 10);
        if (!a0 || !a1 || !a2 || !a3 || !a4 || !a5) return false;
        std::int16_t src_h = 0, src_w = 0, ys = 0, xs = 0, dh = 0, dw = 0, yd = 0, xd = 0;
        if (stretch) {
          auto a6 = i16(b, at + 12), a7 = i16(b, at + 14);
          if (!a6 || !a7) return false;
          src_h = *a0, src_w = *a1, ys = *a2, xs = *a3, dh = *a4, dw = *a5, yd = *a6, xd = *a7;
        } else {
          ys = *a0, xs = *a1, dh = src_h = *a2, dw = src_w = *a3, yd = *a4, xd = *a5;
        }
        std::uint32_t w = 0, h = 0;
        auto rgb = packed_dib_rgb(b.data() + dib, end - dib, w, h);
        if (!rgb) break;
        if (!stretch) {  // a copy: as many units of the box as the bitmap has pixels
          // Limits the copy to the pixels right of the source corner: a 100 pixel wide bitmap read
          // from x = 30 with a box of 90 gives 70. The source and the box then keep equal sizes.
          dw = static_cast<std::int16_t>(std::clamp<std::int64_t>(dw, 0, std::max<std::int64_t>(std::int64_t(w) - xs, 0)));
          dh = static_cast<std::int16_t>(std::clamp<std::int64_t>(dh, 0, std::max<std::int64_t>(std::int64_t(h) - ys, 0)));
          src_w = dw, src_h = dh;
        }
        Source part{xs, ys, src_w, src_h};
        // Bitmap coordinates of a device-independent copy count rows from
        // the bottom of a bottom-up bitmap.
        const auto stored_h = i32(b, dib + 8);
        // A positive stored height means bottom-up rows. With 100 rows, a source corner of 10 and
        // a height of 30, the part starts at row 60 from the top.
        if (fn == 0x0F43 && stored_h && *stored_h > 0) part.y = std::int64_t(h) - ys - std::llabs(src_h);
        cv.draw_pixels(*rgb, w, h, part, map.map(xd, yd), map.map(std::int64_t(xd) + dw, std::int64_t(yd) + dh));
        break;
      }
      case 0x0521: {
        auto n = u16(b, P);
        if (!n) return false;
        // The string is padded to an even length and the position follows it: 5 characters take 6
        // bytes, 4 take 4.
        const std::size_t tp = P + 2, after = tp + ((std::size_t(*n) + 1) & ~std::size_t(1));
        auto y = i16(b, after), x = i16(b, after + 2);
        if (tp + *n > b.size() || !x || !y) return false;
        if (auto t = wmf_text(st, map, *x, *y, &b[tp], *n)) texts.push_back(std::move(*t));
        break;
      }
      case 0x0A32: {
        auto y = i16(b, P), x = i16(b, P + 2);
        auto n = u16(b, P + 4), opts = u16(b, P + 6);
        if (!x || !y || !n || !opts) return false;
        // Options 2 and 4 (opaque and clipped) put an 8-byte rectangle before the string.
        const std::size_t tp = P + 8 + ((*opts & 6) ? 8 : 0);
        if ((*opts & 0x10) != 0) {  // ETO_GLYPH_INDEX: 16-bit glyph indices of the font
          if (tp + 2 * std::size_t(*n) > end || *n == 0 || !st.font) break;
          // The "?" only gets past the blank-text test, so that wmf_text works out position, size
          // and style. The text is then cleared and the glyph indices take its place.
          auto t = wmf_text(st, map, *x, *y, reinterpret_cast<const std::uint8_t*>("?"), 1);
          if (!t) break;
          t->text.clear();
          for (std::size_t k = 0; k < *n; ++k) t->glyph_ids.push_back(*u16(b, tp + 2 * k));
          texts.push_back(std::move(*t));
          break;
        }
        // A string longer than the data is skipped here, whereas missing fixed parameters above
        // fail the whole picture.
        if (tp + *n > b.size()) break;
        if (auto t = wmf_text(st, map, *x, *y, b.data() + tp, *n)) texts.push_back(std::move(*t));
        break;
      }
      default: break;
    }
    pos = end;
  }
  return true;
}

// The canvas for a logical extent: at most 384 pixels on the longer side
// and never more than the extent; a picture far wider than tall (a logo, a
// line of an equation) keeps at least MIN_SHORT_SIDE pixels across its
// shorter side instead, the longer side then at most MAX_LONG_SIDE, so its
// words stay readable (never more pixels than a 384 x 384 canvas).
constexpr std::int64_t CANVAS_SIDE = 384, MIN_SHORT_SIDE = 64, MAX_LONG_SIDE = 2048;

// Zero extents count as 1 and signs are dropped. For 2000 x 100 the first try is 384 x 19; the
// short side is then raised to 64, giving 1280 x 64.
std::pair<std::int32_t, std::int32_t> canvas_size(std::int64_t ex, std::int64_t ey) {
  const std::int64_t aw = std::max<std::int64_t>(std::llabs(ex), 1), ah = std::max<std::int64_t>(std::llabs(ey), 1);
  const std::int64_t lng = std::max(aw, ah), shrt = std::min(aw, ah);
  std::int64_t l = std::min<std::int64_t>(lng, CANVAS_SIDE);
  std::int64_t s = std::max<std::int64_t>(1, shrt * l / lng);
  if (s < MIN_SHORT_SIDE && shrt > s) {
    s = std::min(MIN_SHORT_SIDE, shrt);
    l = std::min({lng, MAX_LONG_SIDE, std::max<std::int64_t>(1, lng * s / shrt)});
    // The short side is worked out again because the long side may have hit its cap. For 10000 x
    // 100 the long side stops at 2048, and keeping the proportions gives 2048 x 20, below the
    // usual minimum.
    s = std::max<std::int64_t>(1, shrt * l / lng);
  }
  if (ah > aw) return {static_cast<std::int32_t>(s), static_cast<std::int32_t>(l)};
  return {static_cast<std::int32_t>(l), static_cast<std::int32_t>(s)};
}

// The window in force where a placeable WMF first draws (or, when it
// draws nothing, the last one its records set), for a header whose
// bounding box has no width or no height: converters that write such
// headers still give the window of the drawing.
std::optional<std::array<std::int16_t, 4>> drawing_window(const Bytes& b) {
  std::int16_t ox = 0, oy = 0, ex = 0, ey = 0;
  std::size_t pos = 40;
  // Walks the records by the same rules as play_wmf, but at most 4096 of them. Asking for 10 bytes
  // covers the record header and two parameters, so the reads below need no further check.
  for (int k = 0; k < 4096 && pos + 10 <= b.size(); ++k) {
    const std::uint32_t words = *u32(b, pos);
    const std::uint16_t fn = *u16(b, pos + 4);
    if (fn == 0 || words < 3 || words > (b.size() - pos) / 2) break;
    const bool draws = fn == 0x0324 || fn == 0x0325 || fn == 0x0538 || fn == 0x041B || fn == 0x061C ||
                       fn == 0x0521 || fn == 0x0A32 || fn == 0x0213 || fn == 0x0418 || fn == 0x0817 || fn == 0x081A ||
                       fn == 0x0830 || fn == 0x0B41 || fn == 0x0940 || fn == 0x0F43;
    // A drawing record seen before both extents are known does not end the search.
    if (draws && ex != 0 && ey != 0) break;
    if (fn == 0x020B) oy = *i16(b, pos + 6), ox = *i16(b, pos + 8);
    if (fn == 0x020C) {
      // A zero extent leaves the earlier value, as it does during playing.
      if (auto y = *i16(b, pos + 6)) ey = y;
      if (auto x = *i16(b, pos + 8)) ex = x;
    }
    pos += std::size_t(words) * 2;
  }
  if (ex == 0 || ey == 0) return std::nullopt;
  // Adds the extent to the origin and clamps to 16 bits: 30000 + 10000 gives 32767.
  const auto far = [](std::int16_t a, std::int16_t d) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(std::int32_t(a) + d, -32768, 32767));
  };
  const std::array<std::int16_t, 4> win{ox, oy, far(ox, ex), far(oy, ey)};
  // Clamping can bring both edges together, as with origin 32767 and extent 5, and such a window
  // is no better than the header's box.
  if (win[0] == win[2] || win[1] == win[3]) return std::nullopt;
  return win;
}

// Moves the pixels out of the canvas, which must not be drawn on afterwards.
Played finish(Canvas&& cv, std::vector<MetaText> texts) {
  Played out;
  out.raster.width = static_cast<std::uint32_t>(cv.width);
  out.raster.height = static_cast<std::uint32_t>(cv.height);
  out.raster.rgb = std::move(cv.pixels);
  out.texts = std::move(texts);
  return out;
}

}  // namespace

// Gives nullopt for data that is too short, for an unknown signature and for a failed play. A WMF
// without the placeable header has no box here and is among the unknown ones.
std::optional<Played> render(const std::vector<std::uint8_t>& b) {
  if (b.size() < 22) return std::nullopt;
  if (*u32(b, 0) == 0x9AC6CDD7) {
    if (b.size() < 40) return std::nullopt;
    std::int16_t l = *i16(b, 6), t = *i16(b, 8), r = *i16(b, 10), bt = *i16(b, 12);
    // Only a box without width or height is replaced. If the records give no window either, the
    // box stays as it is and canvas_size makes the empty side one pixel.
    if (l == r || t == bt)
      if (auto win = drawing_window(b))
        l = (*win)[0], t = (*win)[1], r = (*win)[2], bt = (*win)[3];
    const auto [w, h] = canvas_size(std::int64_t(r) - l, std::int64_t(bt) - t);
    Canvas cv(w, h);
    // The extents keep their sign, so a box with right below left gives a mirrored map, while the
    // canvas size uses absolute values.
    Map map{float(l), float(t), float(r - l), float(bt - t), float(w), float(h)};
    std::vector<MetaText> texts;
    if (!play_wmf(b, cv, map, texts)) return std::nullopt;
    return finish(std::move(cv), std::move(texts));
  }
  if (b.size() >= 108 && *u32(b, 40) == 0x464D4520) {
    const std::int32_t l = *i32(b, 8), t = *i32(b, 12), r = *i32(b, 16), bt = *i32(b, 20);
    // EMF bounds are 32-bit, so a plain subtraction could overflow.
    const std::int32_t ex = sat_sub(r, l), ey = sat_sub(bt, t);
    const auto [w, h] = canvas_size(ex, ey);
    Canvas cv(w, h);
    // Extents are raised to at least 1, so the map has no zero divisor.
    Map map{float(l), float(t), float(std::max(ex, 1)), float(std::max(ey, 1)), float(w), float(h)};
    std::vector<MetaText> texts;
    if (!raster_emf(b, cv, map, &texts)) return std::nullopt;
    return finish(std::move(cv), std::move(texts));
  }
  return std::nullopt;
}

}  // namespace convert::metafile
