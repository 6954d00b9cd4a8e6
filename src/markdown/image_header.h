// markdown::image_header: recognises PNG, JPEG, GIF, WebP, TIFF and BMP
// pictures by their signature and reads their pixel size from the header,
// without decoding pixel data. Shared by both Markdown directions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace markdown::image_header {

enum class Format : std::uint8_t { Png, Jpeg, Gif, Webp, Tiff, Bmp };

// "png", "jpg", "gif", "webp", "tiff" or "bmp".
std::string_view extension(Format format);

// The format by signature alone, or none.
std::optional<Format> sniff(std::string_view bytes);

// A picture's format and pixel size.
struct Info {
  Format format = Format::Png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The format and size, or none when the format is not one of the six or its
// header cannot be read.
std::optional<Info> read(std::string_view bytes);

}  // namespace markdown::image_header
