// Pictures as the renderer draws them: raster images decoded to pixels,
// metafiles kept for the metafile player.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace convert {

// What a decoded image holds.
enum class ImageKind : std::uint8_t { rgb, rgba, emf, wmf };

// A drawable image: for rgb/rgba, width x height pixels, rows top to bottom,
// 3 or 4 bytes per pixel; for emf/wmf, the metafile bytes (width and height
// 0).
struct DecodedImage {
  ImageKind kind = ImageKind::rgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> data;
};

// Largest raster image decoded, in pixels; larger ones are refused.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 64ull * 1024 * 1024;

// Decodes image bytes (PNG, uncompressed BMP; EMF and WMF kept as they
// are); nothing for bytes that are no image this decoder reads.
std::optional<DecodedImage> decode_image(std::vector<std::uint8_t> bytes);

}  // namespace convert
