// The page rasterizer: one display-list page painted at a resolution and
// encoded as an 8-bit RGBA PNG with straight alpha; and the page's text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert_error.h"
#include "convert/font/fonts.h"
#include "convert/pdf/display_list.h"

namespace convert::raster {

// Most pixels a page may have.
inline constexpr std::uint64_t MAX_PIXELS = 268435456;

// Receives a glyph outline in font units (y up).
class OutlineSink {
 public:
  virtual ~OutlineSink() = default;
  virtual void move_to(float x, float y) = 0;
  virtual void line_to(float x, float y) = 0;
  virtual void quad_to(float cx, float cy, float x, float y) = 0;
  virtual void curve_to(float c1x, float c1y, float c2x, float c2y, float x, float y) = 0;
  virtual void close() = 0;
};

// Pixel size of a page at a resolution (vertical pages turned).
struct PixelSize {
  std::uint32_t width = 0, height = 0;
};
PixelSize pixel_size(const pdf::Page& page, float dpi);

// The page painted at dpi / 72 and encoded as PNG; a Png error when the
// page is too large or the encoder fails. page_number counts from 1.
std::expected<std::string, ConvertError> rasterize_page(const pdf::Page& page, float dpi, std::uint32_t page_number,
                                                        const font::Fonts& fonts);

// The page's reading text: pieces grouped by baseline, ordered by x.
std::string page_text(const pdf::Page& page, const font::Fonts& fonts);

// Encodes straight RGBA pixels as an 8-bit RGBA PNG; the encoder's failure
// as text.
std::expected<std::string, std::string> encode_png(std::uint32_t width, std::uint32_t height,
                                                   const std::vector<std::uint8_t>& rgba);

// Decodes a PNG into straight RGBA (for tests and comparisons).
struct Rgba {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};
std::expected<Rgba, std::string> decode_png(std::string_view png);

}  // namespace convert::raster
