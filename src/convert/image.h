// Pictures as the renderer draws them: what a picture's bytes decode to
// (JPEG kept as it is, pixels, nothing), and the picture-like contents that
// collection makes of VML lines, frames and shapes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "convert/pdf/plane.h"
#include "xmllinq/dom.h"

namespace convert {

struct LaidTextBox;
struct RunStyle;
namespace metafile {
struct MetaText;
}

// A JPEG kept undecoded for the PDF writer; its frame's size and colour
// components (1 grey, 3 colour, 4 CMYK).
struct JpegImage {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0, height = 0;
  std::uint8_t components = 3;
};
// Decoded pixels, rows top to bottom: width x height x 3 bytes of RGB and,
// when present, width x height bytes of alpha (255 opaque). The planes are
// shared by every copy.
struct RasterImage {
  pdf::Plane rgb;
  std::optional<pdf::Plane> alpha;
  std::uint32_t width = 0, height = 0;
};
// Absent or undecodable data: the box keeps its place, nothing is painted.
struct MissingImage {};
// A data part that was not found: the box's outline is painted.
struct PlaceholderImage {};
// A straight line across the box, ends as fractions from its top-left.
struct LineImage {
  float from_x = 0, from_y = 0, to_x = 1, to_y = 1;
  float color[3] = {0, 0, 0};
  float width = 0.75f;
};
// An unfilled rectangle drawn `inset` inside the box.
struct FrameImage {
  std::shared_ptr<const RunStyle> run_style;  // the holding run's formatting
  float inset = 0;
  float color[3] = {0, 0, 0};
  float width = 0.75f;
};
// A text box or shape laid out in a picture's place.
struct ShapeImage {
  std::shared_ptr<const LaidTextBox> box;
};
// A played metafile: its raster and the texts it wrote.
struct MetafileImage {
  RasterImage inner;
  std::shared_ptr<const std::vector<metafile::MetaText>> texts;
};

// The drawable content of a picture, eight kinds in this order.
struct ImageKind {
  std::variant<JpegImage, RasterImage, MissingImage, PlaceholderImage, LineImage, FrameImage, ShapeImage,
               MetafileImage>
      v;
};

// Largest decoded picture in pixels (the rasterizer's own limit); larger
// ones decode to nothing.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 268'435'456;

// The decoded-picture budget of one render on this thread, installed for
// its lifetime: each picture's bytes are decoded once (later references get
// the same result), and every decoded raster handed out counts its pixels.
// Past the budget pictures decode to nothing and refusal() says why.
// Without a scope nothing is cached or counted.
class PictureBudget {
 public:
  // As many pixels as the largest single picture: about 1 GB of decoded
  // planes at four bytes a pixel.
  static constexpr std::uint64_t DEFAULT_PIXELS = 268'435'456;
  explicit PictureBudget(std::uint64_t pixels = DEFAULT_PIXELS);
  ~PictureBudget();
  PictureBudget(const PictureBudget&) = delete;
  PictureBudget& operator=(const PictureBudget&) = delete;
  // "INPUT_LIMIT: the document's pictures decode to more than {} pixels
  // (max_decoded_pixels)"
  // once the budget was passed; nothing before.
  std::optional<std::string> refusal() const;

 private:
  void* previous_;
};

// Decodes picture bytes: a metafile through the player, a JPEG of 1 or 3
// components kept as it is (CMYK decoded to RGB), PNG, JPEG, GIF, BMP and
// TIFF to pixels (an alpha plane only where the picture has one); nothing
// for bytes no decoder reads or a picture above the pixel limit.
std::optional<ImageKind> decode_image(std::vector<std::uint8_t> bytes);

// Decodes picture bytes to pixels whatever their format (JPEG included);
// nothing for bytes no decoder reads or above the pixel limit.
std::optional<RasterImage> decode_pixels(const std::vector<std::uint8_t>& bytes);

// The JPEG frame header of the bytes: width, height and components of the
// first baseline, extended or progressive frame; nothing when none is found.
std::optional<JpegImage> jpeg_frame(const std::vector<std::uint8_t>& bytes);

// A picture's crop (left, top, right, bottom fractions cut away, each within
// -1..1) from its first srcRect; nothing without one or when negligible.
std::optional<std::array<float, 4>> src_rect_frac(const xmllinq::Dom& dom, xmllinq::NodeId picture);

// Whether a pic element below `node` has the preset geometry "ellipse".
bool picture_is_oval(const xmllinq::Dom& dom, xmllinq::NodeId node);

}  // namespace convert
