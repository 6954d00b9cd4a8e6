/*
 * Turns image bytes into a picture with a type and a display size, or refuses them. The header
 * gives the format and pixel size, a table of accepted formats gives the extension and media type,
 * and the width decides whether the picture keeps its natural size or is scaled to the full text
 * width. The bytes are stored as they came.
 */
#include "markdown/write/picture.h"

#include <array>
#include <utility>

#include "markdown/image_header.h"

namespace markdown::write {

namespace {

struct Accepted {
  image_header::Format format;
  std::string_view extension;
  std::string_view content_type;
};

// The formats a Word package takes as pictures; WebP is not among them.
constexpr std::array<Accepted, 5> ACCEPTED{{
    {image_header::Format::Png, "png", "image/png"},
    {image_header::Format::Jpeg, "jpeg", "image/jpeg"},
    {image_header::Format::Gif, "gif", "image/gif"},
    {image_header::Format::Tiff, "tiff", "image/tiff"},
    {image_header::Format::Bmp, "bmp", "image/bmp"},
}};

// An inch has 914400 EMU, so this is one pixel at 96 pixels per inch.
constexpr std::uint64_t EMU_PER_PIXEL = 9525;
constexpr std::uint64_t FULL_WIDTH = 5943600;  // 6.5 inches
// 624 × 9525 is exactly 5943600, so 625 is the first width that would pass the full width.
constexpr std::uint32_t SCALE_FROM = 625;

}  // namespace

std::optional<xml::Picture> read_picture(std::string bytes, std::string_view alt) {
  const auto info = image_header::read(bytes);
  if (!info || info->width == 0 || info->height == 0) return std::nullopt;
  const Accepted* accepted = nullptr;
  for (const Accepted& a : ACCEPTED)
    if (a.format == info->format) accepted = &a;
  if (!accepted) return std::nullopt;
  const std::uint64_t w = info->width, h = info->height;
  xml::Picture picture;
  if (w < SCALE_FROM) {
    picture.cx = w * EMU_PER_PIXEL;
    picture.cy = h * EMU_PER_PIXEL;
  } else {
    // h × 5943600 × 9525 / (w × 9525) in 128 bits: the product of the full
    // form passes 64 bits for tall pictures.
    picture.cx = FULL_WIDTH;
    // A picture of 1250 by 1000 pixels becomes 5943600 wide and 1000 × 5943600 / 1250 = 4754880
    // high.
    const unsigned __int128 num = static_cast<unsigned __int128>(h) * (FULL_WIDTH * EMU_PER_PIXEL);
    picture.cy = static_cast<std::uint64_t>(num / (static_cast<unsigned __int128>(w) * EMU_PER_PIXEL));
  }
  // Integer division gives 0 for an extremely wide, flat picture; the height is kept at 1 or more.
  if (picture.cy == 0) picture.cy = 1;
  picture.bytes = std::move(bytes);
  picture.alt = std::string(alt);
  picture.extension = accepted->extension;
  picture.content_type = accepted->content_type;
  return picture;
}

}  // namespace markdown::write
