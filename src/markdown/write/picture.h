// markdown::write picture reading: image bytes turned into a picture ready
// for a Word package (format, media type, display extent).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "markdown/xml.h"

namespace markdown::write {

// The picture of a PNG, JPEG, GIF, TIFF or BMP file, read from its header
// alone: 9525 EMU per pixel, scaled to 6.5 inches wide from 625 pixels up.
// None for any other format, an unreadable header or a zero size. The
// bytes move into the picture.
std::optional<xml::Picture> read_picture(std::string bytes, std::string_view alt);

}  // namespace markdown::write
