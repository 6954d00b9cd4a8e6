/*
 * Draws metafile content into an RGB pixel buffer and holds the helpers for it: bitmap decoding,
 * text in Windows charsets and coordinate mapping. Pixels are three bytes each, row by row from
 * the top. The clip is a mask with one byte per pixel, and having none means that everything
 * shows. Lines, rectangles and paths all end in span, which applies the clip; draw_pixels writes
 * pixels itself and tests the clip on its own. Clip changes are drawn as a mask of canvas size and
 * merged in combine, which puts a new mask in place of the old one.
 */
#include "convert/metafile/canvas.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "convert/image.h"
#include "convert/metafile/metafile.h"
#include "util/utf8.h"

namespace convert::metafile {

// Scales part of an image into the box between two corners by picking the nearest source pixel.
// The corners may come in any order, and a reversed pair mirrors the image.
void Canvas::draw_pixels(const std::vector<std::uint8_t>& rgb, std::uint32_t w, std::uint32_t h, const Source& part,
                         IPoint from, IPoint to, const std::vector<std::uint8_t>* alpha, bool premultiplied) {
  // A buffer too short for its stated size draws nothing, so the indexing below stays within it.
  if (w == 0 || h == 0 || rgb.size() < std::size_t(w) * h * 3) return;
  if (alpha && alpha->size() < std::size_t(w) * h) return;
  const std::int64_t sx = std::clamp<std::int64_t>(part.x, 0, w - 1), sy = std::clamp<std::int64_t>(part.y, 0, h - 1);
  // A size of 0 means the whole image and a negative one counts by its amount; the result is cut
  // to what lies right of sx.
  const std::int64_t sw = std::clamp<std::int64_t>(part.w == 0 ? w : std::llabs(part.w), 1, w - sx);
  const std::int64_t sh = std::clamp<std::int64_t>(part.h == 0 ? h : std::llabs(part.h), 1, h - sy);
  const std::int64_t dx0 = from.first, dy0 = from.second, dx1 = to.first, dy1 = to.second;
  const std::int64_t dw = dx1 - dx0, dh = dy1 - dy0;
  if (dw == 0 || dh == 0) return;
  // Only the part of the box on the canvas is visited, but the source is still found from the full
  // box, so cutting does not shift the image.
  const std::int64_t left = std::max<std::int64_t>(std::min(dx0, dx1), 0), right = std::min<std::int64_t>(std::max(dx0, dx1), width);
  const std::int64_t top = std::max<std::int64_t>(std::min(dy0, dy1), 0), bottom = std::min<std::int64_t>(std::max(dy0, dy1), height);
  for (std::int64_t y = top; y < bottom; ++y) {
    // The source row under the pixel's centre, counted from the box's first corner.
    const std::int64_t v = std::clamp<std::int64_t>(((2 * (y - dy0) + 1) * sh) / (2 * dh), 0, sh - 1);
    for (std::int64_t x = left; x < right; ++x) {
      const std::int64_t u = std::clamp<std::int64_t>(((2 * (x - dx0) + 1) * sw) / (2 * dw), 0, sw - 1);
      const std::uint8_t* p = rgb.data() + ((std::size_t(sy + v) * w) + std::size_t(sx + u)) * 3;
      if (clip && !shows(x, y)) continue;
      std::uint8_t* o = pixels.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
      if (!alpha) {
        o[0] = p[0], o[1] = p[1], o[2] = p[2];
        continue;
      }
      const unsigned a = (*alpha)[std::size_t(sy + v) * w + std::size_t(sx + u)];
      for (int k = 0; k < 3; ++k) {
        // Value 200 with alpha 128 over white gives 100 + 127 = 227. Premultiplied colours already
        // hold the first product, and the cap at 255 covers colours larger than their alpha
        // allows.
        const unsigned src = premultiplied ? p[k] : (p[k] * a + 127) / 255;
        o[k] = static_cast<std::uint8_t>(std::min(255u, src + (o[k] * (255 - a) + 127) / 255));
      }
    }
  }
}

// Puts a BMP file header before the bitmap so that the ordinary image decoder can read it. Width
// and height are set only on success.
std::optional<std::vector<std::uint8_t>> dib_rgb(const std::uint8_t* info, std::size_t info_size,
                                                 const std::uint8_t* bits, std::size_t bits_size,
                                                 std::uint32_t& width, std::uint32_t& height) {
  // The smallest header taken is 40 bytes, and the upper limits keep the sum within the 32-bit
  // size fields written below.
  if (info_size < 40 || info_size > (1u << 20) || bits_size > (std::size_t(1) << 31)) return std::nullopt;
  // A BMP file around the bitmap: its header, then the bitmap as stored.
  std::vector<std::uint8_t> file(14);
  // The pixels start after both headers and any colour table: 14 + 40 gives 54 for a plain header.
  const std::size_t total = 14 + info_size + bits_size, offset = 14 + info_size;
  file[0] = 'B', file[1] = 'M';
  for (int i = 0; i < 4; ++i) {
    file[2 + i] = static_cast<std::uint8_t>((total >> (8 * i)) & 0xFF);
    file[10 + i] = static_cast<std::uint8_t>((offset >> (8 * i)) & 0xFF);
  }
  file.insert(file.end(), info, info + info_size);
  file.insert(file.end(), bits, bits + bits_size);
  auto r = decode_pixels(file);
  if (!r || r->width == 0 || r->height == 0) return std::nullopt;
  width = r->width, height = r->height;
  return r->rgb.edit();
}

// Reads the fourth byte of each pixel of a 32-bit bitmap as its alpha, with the top row first in
// the result.
std::optional<std::vector<std::uint8_t>> dib_alpha(const std::uint8_t* info, std::size_t info_size,
                                                   const std::uint8_t* bits, std::size_t bits_size) {
  if (info_size < 40) return std::nullopt;
  const auto le = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint32_t(info[at + i]) << (8 * i);
    return v;
  };
  const auto w = static_cast<std::int32_t>(le(4, 4)), hs = static_cast<std::int32_t>(le(8, 4));
  const std::uint32_t depth = le(14, 2), compression = le(16, 4);
  // Only uncompressed pixels, plain or with colour masks, have a fixed place for the fourth byte.
  if (depth != 32 || (compression != 0 && compression != 3) || w <= 0 || hs == 0 || hs == INT32_MIN) return std::nullopt;
  const std::uint64_t h = static_cast<std::uint64_t>(hs < 0 ? -static_cast<std::int64_t>(hs) : hs);
  // With both sides below 2^31 the product still fits in 64 bits, so the comparison cannot be
  // fooled by overflow.
  if (std::uint64_t(w) * h * 4 > bits_size) return std::nullopt;
  std::vector<std::uint8_t> out(std::size_t(w) * h);
  bool any = false;
  for (std::uint64_t y = 0; y < h; ++y) {
    // A positive height means rows are stored from the bottom up: with 3 rows, output row 0 comes
    // from stored row 2.
    const std::uint64_t src = hs < 0 ? y : h - 1 - y;
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint8_t a = bits[(src * std::uint64_t(w) + std::uint64_t(x)) * 4 + 3];
      out[y * std::uint64_t(w) + std::uint64_t(x)] = a;
      any = any || a != 0;
    }
  }
  // If every fourth byte is 0 the channel is taken as unused, because the picture would otherwise
  // be fully transparent.
  if (!any) return std::nullopt;
  return out;
}

// Finds where the header and colour table end in a bitmap stored in one block, then hands both
// parts to dib_rgb.
std::optional<std::vector<std::uint8_t>> packed_dib_rgb(const std::uint8_t* dib, std::size_t size,
                                                        std::uint32_t& width, std::uint32_t& height) {
  if (size < 40) return std::nullopt;
  const auto le = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint32_t(dib[at + i]) << (8 * i);
    return v;
  };
  const std::uint32_t header = le(0, 4), bits = le(14, 2), compression = le(16, 4), used = le(32, 4);
  if (header < 40 || header > size) return std::nullopt;
  std::size_t table = 0;
  // Table entries take 4 bytes. An 8-bit bitmap with a count of 0 has 256 of them, so the pixels
  // start at 40 + 1024 = 1064; a count too large for the depth is read the same way.
  if (bits <= 8) table = std::size_t(used == 0 || used > (1u << bits) ? (1u << bits) : used) * 4;
  else if (compression == 3 && header == 40) table = 12;  // the three colour masks
  else if (used <= 256) table = std::size_t(used) * 4;
  const std::size_t info = std::size_t(header) + table;
  if (info > size) return std::nullopt;
  return dib_rgb(dib, info, dib + info, size - info, width, height);
}

// Bytes outside 0x80 to 0x9F equal their code points. Inside that range the table applies, so 0x80
// becomes U+20AC, and the five unassigned bytes keep their own value.
std::string cp1252(const std::uint8_t* p, std::size_t n) {
  static constexpr char16_t high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                        0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = p[i];
    if (c >= 0x80 && c < 0xA0) c = high[c - 0x80];
    util::utf8::append(out, c);
  }
  return out;
}

// Picks the Windows code page for a font's charset number. An unlisted charset, a converter that
// does not open and a failed conversion all fall back to cp1252, so some text comes back in each
// case.
std::string charset_text(const std::uint8_t* p, std::size_t n, std::uint8_t charset) {
  const char* page = nullptr;
  switch (charset) {
    case 128: page = "windows-932"; break;
    case 129: page = "windows-949"; break;
    case 134: page = "windows-936"; break;
    case 136: page = "windows-950"; break;
    case 161: page = "windows-1253"; break;
    case 162: page = "windows-1254"; break;
    case 163: page = "windows-1258"; break;
    case 177: page = "windows-1255"; break;
    case 178: page = "windows-1256"; break;
    case 186: page = "windows-1257"; break;
    case 204: page = "windows-1251"; break;
    case 222: page = "windows-874"; break;
    case 238: page = "windows-1250"; break;
    default: return cp1252(p, n);
  }
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cv = ucnv_open(page, &status);
  if (U_FAILURE(status) || !cv) return cp1252(p, n);
  std::u16string units(n + 1, u'\0');  // a byte gives at most one UTF-16 unit
  const int32_t got = ucnv_toUChars(cv, units.data(), static_cast<int32_t>(units.size()),
                                    reinterpret_cast<const char*>(p), static_cast<int32_t>(n), &status);
  ucnv_close(cv);
  if (U_FAILURE(status) || got < 0) return cp1252(p, n);
  std::string out;
  for (std::size_t i = 0; i < static_cast<std::size_t>(got) && i < units.size();) {
    UChar32 c;
    // Joins surrogate pairs, so a character beyond U+FFFF is written as one UTF-8 sequence and not
    // as two halves.
    U16_NEXT(units.data(), i, static_cast<std::size_t>(got), c);
    util::utf8::append(out, static_cast<char32_t>(c));
  }
  return out;
}

MetaText meta_text(std::string text, float fx, float fy, float height, float aspect, std::uint16_t align,
                   const WmfFont* font, std::uint32_t color) {
  MetaText t;
  t.text = std::move(text);
  t.x = fx, t.y = fy;
  t.aspect = aspect;
  t.align = align;
  if (font) {
    t.font = font->face;
    t.height = std::fabs(height);
    // As in Windows fonts, a positive height measures the whole cell and a negative one the
    // characters alone; the sign is kept here because the stored height loses it.
    t.cell_height = height > 0;
    t.bold = font->weight >= 600;
    t.italic = font->italic;
  }
  // Red is in the lowest byte: 0x0000FF gives (1, 0, 0).
  t.color[0] = (color & 0xFF) / 255.0f;
  t.color[1] = ((color >> 8) & 0xFF) / 255.0f;
  t.color[2] = ((color >> 16) & 0xFF) / 255.0f;
  return t;
}

// Rounds halves away from zero and holds the result within 32 bits, since casting a NaN or an
// out-of-range double would be undefined.
std::int32_t round_sat(double v) {
  if (std::isnan(v)) return 0;
  v = std::round(v);
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// Scales by size over extent after taking off the origin: origin 100, extent 1000 and size 500 put
// 300 at 100. An extent of nearly 0 would divide by zero, so the scale is then 1.
IPoint Map::map(double x, double y) const {
  constexpr double tiny = 1.1920929e-7;
  const double sx = std::fabs(extent_x) < tiny ? 1.0 : double(size_x) / extent_x;
  const double sy = std::fabs(extent_y) < tiny ? 1.0 : double(size_y) / extent_y;
  return {round_sat((x - origin_x) * sx), round_sat((y - origin_y) * sy)};
}

// Starts out white and at least 1 by 1, so the buffer is never empty.
Canvas::Canvas(std::int32_t w, std::int32_t h)
    : pixels(static_cast<std::size_t>(std::max(w, 1)) * std::max(h, 1) * 3, 0xFF), width(std::max(w, 1)),
      height(std::max(h, 1)) {}

// Paints one row from x0 to x1, both included. Callers may pass positions off the canvas, which
// are cut here.
void Canvas::span(std::int32_t y, std::int64_t x0, std::int64_t x1, std::uint32_t c) {
  if (y < 0 || y >= height) return;
  x0 = std::max<std::int64_t>(x0, 0);
  x1 = std::min<std::int64_t>(x1, width - 1);
  const std::uint8_t* mask = clip ? clip->data() + static_cast<std::size_t>(y) * width : nullptr;
  for (std::int64_t x = x0; x <= x1; ++x) {
    if (mask && mask[x] == 0) continue;
    std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
    p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = (c >> 16) & 0xFF;
  }
}

// Merges a shape into the clip; the shape must have one byte for every canvas pixel.
void Canvas::combine(ClipOp op, const std::vector<std::uint8_t>& shape) {
  const std::size_t n = std::size_t(width) * std::size_t(height);
  if (op == ClipOp::copy) {
    clip = std::make_shared<const std::vector<std::uint8_t>>(shape);
    return;
  }
  // No clip is a clip of the whole canvas.
  std::vector<std::uint8_t> out = clip ? *clip : std::vector<std::uint8_t>(n, 1);
  for (std::size_t k = 0; k < n; ++k) {
    const bool a = out[k] != 0, b = shape[k] != 0;
    // The last case keeps what the old clip shows outside the shape.
    out[k] = op == ClipOp::both ? (a && b) : op == ClipOp::either ? (a || b) : op == ClipOp::one ? (a != b) : (a && !b);
  }
  // The mask is replaced and not edited, so a copy of the old pointer held elsewhere keeps its
  // contents.
  clip = std::make_shared<const std::vector<std::uint8_t>>(std::move(out));
}

// Joins all the rectangles into one shape before merging, so an intersection is made with their
// union and not with each in turn.
void Canvas::clip_rects(ClipOp op, const std::vector<std::array<std::int64_t, 4>>& rects) {
  std::vector<std::uint8_t> shape(std::size_t(width) * std::size_t(height), 0);
  for (const auto& r : rects) {
    // Corners may come in any order, and the right and bottom edges are left out.
    const std::int64_t x0 = std::max<std::int64_t>(std::min(r[0], r[2]), 0), x1 = std::min<std::int64_t>(std::max(r[0], r[2]), width);
    const std::int64_t y0 = std::max<std::int64_t>(std::min(r[1], r[3]), 0), y1 = std::min<std::int64_t>(std::max(r[1], r[3]), height);
    for (std::int64_t y = y0; y < y1; ++y)
      std::fill(shape.begin() + y * width + x0, shape.begin() + y * width + std::max(x0, x1), std::uint8_t(1));
  }
  combine(op, shape);
}

void Canvas::clip_mask(ClipOp op, const ClipMask& mask) {
  // A null mask stands for the whole canvas: copying or adding it removes the clip, intersecting
  // with it changes nothing, and the remaining operations need a real mask of ones.
  if (!mask) {
    if (op == ClipOp::copy || op == ClipOp::either) clip.reset();
    else if (op == ClipOp::both) return;
    else combine(op, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height), 1));
    return;
  }
  combine(op, *mask);
}

// Moves the clip by whole pixels. What leaves the canvas is lost, and the area uncovered on the
// other side is hidden.
void Canvas::offset_clip(std::int64_t dx, std::int64_t dy) {
  if (!clip || (dx == 0 && dy == 0)) return;
  std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height), 0);
  for (std::int64_t y = 0; y < height; ++y) {
    // Each target pixel looks back to its source: with dy 5, row 7 takes row 2.
    const std::int64_t from_y = y - dy;
    if (from_y < 0 || from_y >= height) continue;
    for (std::int64_t x = 0; x < width; ++x) {
      const std::int64_t from_x = x - dx;
      if (from_x >= 0 && from_x < width)
        out[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
            (*clip)[std::size_t(from_y) * std::size_t(width) + std::size_t(from_x)];
    }
  }
  clip = std::make_shared<const std::vector<std::uint8_t>>(std::move(out));
}

void Canvas::clip_rect(ClipOp op, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
  clip_rects(op, {{x0, y0, x1, y1}});
}

void Canvas::clip_path(ClipOp op, const std::vector<std::vector<IPoint>>& subpaths, bool nonzero) {
  // The path filled black on a white canvas of the same size, unclipped.
  Canvas scratch(width, height);
  scratch.fill_path(subpaths, 0, nonzero);
  std::vector<std::uint8_t> shape(std::size_t(width) * std::size_t(height));
  // The scratch starts white, so a red byte of 0 marks exactly the pixels the path covered.
  for (std::size_t k = 0; k < shape.size(); ++k) shape[k] = scratch.pixels[k * 3] == 0 ? 1 : 0;
  combine(op, shape);
}

void Canvas::fill_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t c) {
  // The far edge is computed in 64 bits, because x + w can overflow 32.
  const std::int64_t x1 = std::clamp<std::int64_t>(std::int64_t(x) + w, INT32_MIN, INT32_MAX);
  const std::int64_t y1 = std::clamp<std::int64_t>(std::int64_t(y) + h, INT32_MIN, INT32_MAX);
  const std::int64_t r0 = std::max(y, 0), r1 = std::min<std::int64_t>(y1, height);
  const std::int64_t c0 = std::max(x, 0), c1 = std::min<std::int64_t>(x1, width);
  if (r0 >= r1 || c0 >= c1) return;
  // The rectangle leaves out its right edge while span includes its end, hence the - 1.
  for (std::int64_t r = r0; r < r1; ++r) span(static_cast<std::int32_t>(r), c0, c1 - 1, c);
}

// Cuts the line to the surroundings of the canvas, then walks it pixel by pixel with Bresenham's
// method.
void Canvas::stroke_line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::uint32_t c,
                         std::uint32_t width_px) {
  const std::int32_t w = static_cast<std::int32_t>(std::min<std::uint32_t>(width_px, 384));
  // Half the pen plus one, so a wide line running just outside the canvas still paints the part
  // that reaches in.
  const double m = w / 2 + 1;
  // Liang-Barsky clip to the canvas grown by the margin.
  double ax = x0, ay = y0, dx = double(x1) - x0, dy = double(y1) - y0, t0 = 0, t1 = 1;
  const double lo_x = -m, lo_y = -m, hi_x = width + m, hi_y = height + m;
  // Narrows the visible stretch t0 to t1 by one border. A negative p means the line enters there
  // and a positive p that it leaves; at p 0 it runs parallel and is either wholly inside or wholly
  // outside.
  const auto clip = [&](double p, double q) {
    if (p == 0) return q >= 0;
    const double r = q / p;
    if (p < 0) {
      if (r > t1) return false;
      t0 = std::max(t0, r);
    } else {
      if (r < t0) return false;
      t1 = std::min(t1, r);
    }
    return true;
  };
  if (!clip(-dx, ax - lo_x) || !clip(dx, hi_x - ax) || !clip(-dy, ay - lo_y) || !clip(dy, hi_y - ay)) return;
  // Starting from the cut ends keeps the number of steps near the canvas size, even for endpoints
  // billions of pixels away.
  std::int64_t x = round_sat(ax + t0 * dx), y = round_sat(ay + t0 * dy);
  const std::int64_t ex = round_sat(ax + t1 * dx), ey = round_sat(ay + t1 * dy);
  const std::int64_t ddx = std::llabs(ex - x), ddy = std::llabs(ey - y);
  const std::int64_t sx = x < ex ? 1 : -1, sy = y < ey ? 1 : -1;
  // The error term decides which way to step. From (0,0) to (4,2) it starts at 2, and the walk
  // visits (1,1), (2,1), (3,2) and (4,2).
  std::int64_t e = ddx - ddy;
  for (;;) {
    if (w > 1) {
      // A wide pen stamps a square at each step: width 3 at x 10 covers 9 to 11.
      fill_rect(static_cast<std::int32_t>(x - w / 2), static_cast<std::int32_t>(y - w / 2), w, w, c);
    } else if (x >= 0 && y >= 0 && x < width && y < height) {
      span(static_cast<std::int32_t>(y), x, x, c);
    }
    if (x == ex && y == ey) break;
    const std::int64_t e2 = 2 * e;
    if (e2 >= -ddy) e -= ddy, x += sx;
    if (e2 <= ddx) e += ddx, y += sy;
  }
}

namespace {

// Gives the column where an edge meets row y. The edge must not be horizontal, as its height is
// the divisor; fill_path drops such edges beforehand.
std::int64_t crossing(std::int64_t y, IPoint a, IPoint b, std::int32_t width) {
  const std::int64_t xa = a.first, ya = a.second, xb = b.first, yb = b.second;
  // Both factors can need 33 bits with their sign, so the product may not fit in 64.
  const __int128 num = static_cast<__int128>(y - ya) * (xb - xa);
  const std::int64_t x = xa + static_cast<std::int64_t>(num / (yb - ya));
  // Far crossings are pulled to just outside the canvas, which keeps their left-to-right order in
  // the sort.
  return std::clamp<std::int64_t>(x, -1, width);
}

}  // namespace

// Fills by the even-odd rule, so areas a polygon covers twice stay open.
void Canvas::fill_polygon(const std::vector<IPoint>& pts, std::uint32_t c) {
  if (pts.size() < 3) return;
  fill_path({pts}, c, false);
}

// Fills row by row: it collects where the edges cross the row, sorts the crossings and paints the
// stretches between entering and leaving the shape. All subpaths are taken together, which lets an
// inner one cut a hole.
void Canvas::fill_path(const std::vector<std::vector<IPoint>>& subpaths, std::uint32_t c, bool nonzero) {
  struct Edge {
    IPoint a, b;
    std::int64_t lo, hi;  // rows [lo, hi)
  };
  std::vector<Edge> edges;
  std::int64_t top = INT64_MAX, bottom = INT64_MIN;
  for (const auto& s : subpaths) {
    if (s.size() < 2) continue;
    for (std::size_t i = 0; i < s.size(); ++i) {
      // The last point connects back to the first, so open subpaths are closed for filling.
      const IPoint a = s[i], b = s[(i + 1) % s.size()];
      top = std::min<std::int64_t>({top, a.second, b.second});
      bottom = std::max<std::int64_t>({bottom, a.second, b.second});
      // A horizontal edge has no single crossing with its row; the edges next to it bound the
      // area.
      if (a.second == b.second) continue;
      edges.push_back({a, b, std::min(a.second, b.second), std::max(a.second, b.second)});
    }
  }
  if (edges.empty()) return;
  const std::int64_t lo = std::max<std::int64_t>(top, 0), hi = std::min<std::int64_t>(bottom, height - 1);
  // Edges enter the active list by their first row and leave after their last.
  std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.lo < y.lo; });
  std::size_t next = 0;
  // Holds pointers into edges, which therefore must not grow or be sorted again from here on.
  std::vector<const Edge*> active;
  std::vector<std::pair<std::int64_t, int>> xs;
  for (std::int64_t y = lo; y <= hi; ++y) {
    while (next < edges.size() && edges[next].lo <= y) active.push_back(&edges[next++]);
    // An edge does not count on its last row, so a corner where one edge ends and the next begins
    // gives one crossing and not two.
    std::erase_if(active, [&](const Edge* e) { return e->hi <= y; });
    xs.clear();
    for (const Edge* e : active)
      if (y >= e->lo) xs.emplace_back(crossing(y, e->a, e->b, width), e->b.second > e->a.second ? 1 : -1);
    std::sort(xs.begin(), xs.end());
    int sum = 0;
    bool inside = false;
    std::int64_t from = 0;
    for (const auto& [x, d] : xs) {
      const bool was = inside;
      // Downward edges add 1 and upward ones take 1 away. Two nested squares drawn in the same
      // direction reach 2 in the middle and stay filled, while the even-odd rule leaves a hole
      // there.
      if (nonzero) sum += d, inside = sum != 0;
      else inside = !inside;
      if (!was && inside) from = x;
      else if (was && !inside) span(static_cast<std::int32_t>(y), from, x, c);
    }
  }
}

}  // namespace convert::metafile
