// edit images: the picture of an insert_image operation, validated before
// anything is written: alternative text, content type, width, base64 and the
// image itself.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "edit/error.h"
#include "edit/resolved.h"

namespace edit::images {

// The accepted content types, in the order messages list them.
inline constexpr std::string_view CONTENT_TYPES[] = {"image/png", "image/jpeg", "image/gif", "image/bmp",
                                                     "image/tiff"};

// The largest width a plan may give: 22 inches in EMU.
inline constexpr std::uint64_t MAX_EMU = 20116800;
// The largest extent the drawing schema allows (ST_PositiveCoordinate).
inline constexpr std::uint64_t MAX_EXTENT = 27273042316900;

// The decoded, recognised picture at its natural size, or at the given
// width with the height scaled in proportion (128-bit arithmetic, at least
// 1, at most MAX_EXTENT). Refusals: INVALID_EDIT, UNSUPPORTED_IMAGE.
std::expected<Picture, Refusal> picture(std::string_view image_base64, std::optional<std::string_view> content_type,
                                        std::optional<std::uint64_t> width_emu, std::string_view alt);

}  // namespace edit::images
