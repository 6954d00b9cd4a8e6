// The canvas the metafile players draw on: an opaque RGB raster with solid
// rectangle, line, polygon and path fills, no anti-aliasing; the logical to
// pixel mapping and the object table entries both players share.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace convert::metafile {

using IPoint = std::pair<std::int32_t, std::int32_t>;

// The part of a picture a bitmap record copies: its left, top, width and
// height in pixels.
struct Source {
  std::int64_t x = 0, y = 0, w = 0, h = 0;
};

// A clip region on a canvas: one byte a pixel, rows from the top, non-zero
// where drawing shows. Shared between the canvas and the states a player
// saves; a change makes a new one.
using ClipMask = std::shared_ptr<const std::vector<std::uint8_t>>;

// How a clip record combines a shape with the clip in force: the shape
// where both show, either, one but not both, the clip less the shape, the
// shape alone.
enum class ClipOp : std::uint8_t { both = 1, either = 2, one = 3, less = 4, copy = 5 };

struct Canvas {
  std::vector<std::uint8_t> pixels;  // RGB, rows from the top
  std::int32_t width = 0, height = 0;
  ClipMask clip;  // none: the whole canvas shows

  Canvas(std::int32_t w, std::int32_t h);
  // Colours are COLORREF values: red in the lowest byte.
  void fill_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t color);
  void stroke_line(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::uint32_t color,
                   std::uint32_t width);
  // An implicitly closed polygon, even-odd.
  void fill_polygon(const std::vector<IPoint>& points, std::uint32_t color);
  // Subpaths filled together, nonzero winding or even-odd.
  void fill_path(const std::vector<std::vector<IPoint>>& subpaths, std::uint32_t color, bool nonzero);
  // Copies a part of an RGB picture (rows from the top) into the box from
  // corner (x0, y0) to corner (x1, y1), nearest pixel, clipped to the
  // canvas; a box whose corners are swapped mirrors the picture.
  // With `alpha` (one byte a pixel, rows from the top) the picture is laid
  // over what the canvas holds: `premultiplied` when its colours already
  // carry their alpha, as an AlphaBlend bitmap's do.
  void draw_pixels(const std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height,
                   const Source& part, IPoint from, IPoint to, const std::vector<std::uint8_t>* alpha = nullptr,
                   bool premultiplied = false);

  // Whether the pixel lies on the canvas and inside the clip.
  bool shows(std::int64_t x, std::int64_t y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    return !clip || (*clip)[std::size_t(y) * std::size_t(width) + std::size_t(x)] != 0;
  }
  // Combines the clip with the rectangle of pixels [x0, x1) x [y0, y1), or
  // with the inside of the subpaths (nonzero winding or even-odd).
  void clip_rect(ClipOp op, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1);
  void clip_rects(ClipOp op, const std::vector<std::array<std::int64_t, 4>>& rects);
  void clip_path(ClipOp op, const std::vector<std::vector<IPoint>>& subpaths, bool nonzero);
  // Combines the clip with another clip (none: the whole canvas).
  void clip_mask(ClipOp op, const ClipMask& mask);
  // Moves the clip by (dx, dy) pixels; what moves in from beyond the
  // canvas is hidden. No clip stays none.
  void offset_clip(std::int64_t dx, std::int64_t dy);

 private:
  void span(std::int32_t y, std::int64_t x0, std::int64_t x1, std::uint32_t color);
  void combine(ClipOp op, const std::vector<std::uint8_t>& shape);
};

// Logical coordinates to canvas pixels.
struct Map {
  float origin_x = 0, origin_y = 0, extent_x = 1, extent_y = 1, size_x = 1, size_y = 1;
  IPoint map(double x, double y) const;
};

// Rounded half away from zero and saturated to the i32 range (NaN: 0).
std::int32_t round_sat(double v);

struct WmfFont {
  std::string face;
  std::int16_t height = 0;
  std::uint16_t weight = 400;
  bool italic = false;
  std::uint8_t charset = 0;  // lfCharSet: the code page of its texts
};

// One object table entry: empty, solid brush, null brush, font, pen, other, region.
// A region: rectangles (left, top, right, bottom; right and bottom
// excluded) in logical units.
using Region = std::vector<std::array<std::int16_t, 4>>;

struct GdiObj {
  enum Kind : std::uint8_t { empty, solid_brush, null_brush, font, pen, other, region } kind = empty;
  std::uint32_t color = 0;  // COLORREF
  std::uint32_t width = 0;  // pen width, 0: no line
  std::shared_ptr<const WmfFont> wmf_font;
  std::shared_ptr<const Region> rects;  // of a region
  static GdiObj of(Kind k, std::uint32_t color = 0, std::uint32_t width = 0) {
    return {k, color, width, nullptr, nullptr};
  }
};

struct MetaText;

// The pixels of a device-independent bitmap (an info header and its colour
// table, then the pixel rows), as a BMP file would give them; nothing for
// a bitmap the picture decoder does not read.
std::optional<std::vector<std::uint8_t>> dib_rgb(const std::uint8_t* info, std::size_t info_size,
                                                 const std::uint8_t* bits, std::size_t bits_size,
                                                 std::uint32_t& width, std::uint32_t& height);
// The alpha bytes of a 32-bit device-independent bitmap (rows from the
// top, as dib_rgb gives its pixels); nothing for other depths and for a
// bitmap whose alpha bytes are all 0 (one that keeps no alpha).
std::optional<std::vector<std::uint8_t>> dib_alpha(const std::uint8_t* info, std::size_t info_size,
                                                   const std::uint8_t* bits, std::size_t bits_size);
// The same for a packed bitmap: the info header, colour table and pixel
// rows one after the other.
std::optional<std::vector<std::uint8_t>> packed_dib_rgb(const std::uint8_t* dib, std::size_t size,
                                                        std::uint32_t& width, std::uint32_t& height);

// Windows-1252 bytes as UTF-8; the unassigned bytes keep their own code
// points.
std::string cp1252(const std::uint8_t* p, std::size_t n);
// Bytes in the Windows code page of a font's character set (Greek,
// Cyrillic, Central European, Arabic, Hebrew, Thai, Chinese, Japanese,
// Korean ...) as UTF-8; cp1252 for the others.
std::string charset_text(const std::uint8_t* p, std::size_t n, std::uint8_t charset);

// A text a metafile writes at (fx, fy), fractions of the picture from its
// top-left, with a font height as a fraction of the picture's height
// (negative: the character's height, positive: the cell's), the picture's
// width-to-height ratio, the alignment flags, the font selected and a
// COLORREF colour.
MetaText meta_text(std::string text, float fx, float fy, float height, float aspect, std::uint16_t align,
                   const WmfFont* font, std::uint32_t color);

// Plays the records of an EMF onto the canvas, the texts it writes added
// to `texts` (at most MAX_TEXTS); false when a fixed parameter of a played
// record lies past the end of the data.
bool raster_emf(const std::vector<std::uint8_t>& bytes, Canvas& canvas, const Map& map,
                std::vector<MetaText>* texts = nullptr);

// The outline of a rectangle, a rounded rectangle (corner ellipse cw x ch)
// or an ellipse inscribed in the box, in logical coordinates.
std::vector<IPoint> box_outline(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b, bool ellipse,
                                double cw = 0, double ch = 0);

// The points of the arc of the ellipse inscribed in the box, counter-
// clockwise from its radial through `start` to its radial through `end`,
// after the ellipse's centre for a pie.
std::vector<IPoint> arc_outline(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b, IPoint start,
                                IPoint end, bool pie);

// The most texts one metafile keeps.
inline constexpr std::size_t MAX_TEXTS = 4096;

}  // namespace convert::metafile
