/*
 * Names a picture's format from its first bytes and reads width and height from the header, with
 * no state kept between calls. read() runs sniff() and then hands the same bytes to the one parser
 * for that format. The parsers lean on that order: they do not check the signature again, so
 * calling one on unsniffed bytes breaks its assumptions. The byte helpers do no bounds checks, so
 * each parser compares the size with the highest offset it will touch before it reads. A header
 * that is cut short or malformed gives nullopt.
 */
#include "markdown/image_header.h"

#include <cstdlib>

namespace markdown::image_header {
namespace {

// The cast to unsigned char keeps bytes from 0x80 up from sign-extending when char is signed. The
// index is unchecked, so callers must have tested the size.
std::uint32_t u8(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
std::uint32_t be16(std::string_view b, std::size_t at) { return (u8(b, at) << 8) | u8(b, at + 1); }
std::uint32_t le16(std::string_view b, std::size_t at) { return u8(b, at) | (u8(b, at + 1) << 8); }
std::uint32_t be32(std::string_view b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }
std::uint32_t le24(std::string_view b, std::size_t at) { return le16(b, at) | (u8(b, at + 2) << 16); }

std::optional<Info> png(std::string_view b) {
  // 24 bytes cover the 8-byte signature, the chunk length and type, and the two sizes at 16 and
  // 20.
  if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  // Sizes past 2^31 - 1 are not PNG.
  const std::uint32_t w = be32(b, 16), h = be32(b, 20);
  if (w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return std::nullopt;
  return Info{Format::Png, w, h};
}

std::optional<Info> jpeg(std::string_view b) {
  // Skips the two-byte start marker that sniff() has matched, then walks from segment to segment
  // until a frame header turns up.
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (u8(b, at) != 0xFF) return std::nullopt;
    const std::uint32_t marker = u8(b, at + 1);
    // Repeated 0xFF bytes are padding before a marker, so the walk moves one byte and looks again.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    // These markers stand alone without a length field; reading one would take the next marker's
    // bytes as a length.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    // End of image or start of scan before any frame header: entropy-coded data follows, which
    // cannot be walked by segments.
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    const std::uint32_t length = be16(b, at + 2);
    // The length counts its own two bytes, so a smaller value is malformed.
    if (length < 2) return std::nullopt;
    // 0xC4, 0xC8 and 0xCC lie in the frame header range but mark other segments.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      if (at + 9 > b.size()) return std::nullopt;
      // The frame header stores height before width, so the offsets are swapped to fit Info.
      return Info{Format::Jpeg, be16(b, at + 7), be16(b, at + 5)};
    }
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<Info> gif(std::string_view b) {
  if (b.size() < 10) return std::nullopt;
  return Info{Format::Gif, le16(b, 6), le16(b, 8)};
}

std::optional<Info> webp(std::string_view b) {
  // 30 bytes cover the furthest read of the three layouts, the 24-bit height at offsets 27 to 29.
  if (b.size() < 30) return std::nullopt;
  const std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8 ") {
    if (u8(b, 23) != 0x9D || u8(b, 24) != 0x01 || u8(b, 25) != 0x2A) return std::nullopt;
    // The low 14 bits are the size; the top two hold a scaling hint and are masked off.
    return Info{Format::Webp, le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
  }
  if (chunk == "VP8L") {
    if (u8(b, 20) != 0x2F) return std::nullopt;
    const std::uint32_t bits = le32(b, 21);
    // Both sizes are packed as 14-bit values less one: low bits of 99 mean a width of 100.
    return Info{Format::Webp, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (chunk == "VP8X") return Info{Format::Webp, le24(b, 24) + 1, le24(b, 27) + 1};
  return std::nullopt;
}

std::optional<Info> tiff(std::string_view b) {
  if (b.size() < 8) return std::nullopt;
  const bool le = b[0] == 'I';
  const auto r16 = [&](std::size_t at) { return le ? le16(b, at) : be16(b, at); };
  const auto r32 = [&](std::size_t at) { return le ? le32(b, at) : be32(b, at); };
  // Held in 64 bits so that adding the entry offsets to a large directory offset cannot wrap.
  const std::uint64_t ifd = r32(4);
  if (ifd + 2 > b.size()) return std::nullopt;
  const std::uint32_t count = r16(static_cast<std::size_t>(ifd));
  std::optional<std::uint32_t> width, height;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t at = ifd + 2 + 12ull * i;
    // A directory that is cut short ends the loop but keeps the sizes already found.
    if (at + 12 > b.size()) break;
    const std::size_t e = static_cast<std::size_t>(at);
    const std::uint32_t tag = r16(e);
    const std::uint32_t type = r16(e + 2);
    if (tag != 256 && tag != 257) continue;
    std::uint32_t value = 0;
    // A 16-bit value sits at the start of the four-byte value field in either byte order, so it
    // must be read as 16 bits.
    if (type == 3) value = r16(e + 8);
    else if (type == 4) value = r32(e + 8);
    else continue;
    (tag == 256 ? width : height) = value;
  }
  if (!width || !height) return std::nullopt;
  return Info{Format::Tiff, *width, *height};
}

std::optional<Info> bmp(std::string_view b) {
  if (b.size() < 26) return std::nullopt;
  const std::uint32_t header = le32(b, 14);
  // The 12-byte header holds 16-bit sizes; the longer ones hold signed 32-bit sizes.
  if (header == 12) return Info{Format::Bmp, le16(b, 18), le16(b, 20)};
  const std::int32_t w = static_cast<std::int32_t>(le32(b, 18));
  const std::int32_t h = static_cast<std::int32_t>(le32(b, 22));
  // INT32_MIN is refused because negating it below would overflow. Other negative heights mean
  // rows stored top down, so -50 gives 50.
  if (w <= 0 || h == INT32_MIN) return std::nullopt;
  return Info{Format::Bmp, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h < 0 ? -h : h)};
}

}  // namespace

std::string_view extension(Format format) {
  switch (format) {
    case Format::Png: return "png";
    case Format::Jpeg: return "jpg";
    case Format::Gif: return "gif";
    case Format::Webp: return "webp";
    case Format::Tiff: return "tiff";
    case Format::Bmp: return "bmp";
  }
  return "png";
}

std::optional<Format> sniff(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return Format::Png;
  if (b.size() >= 3 && u8(b, 0) == 0xFF && u8(b, 1) == 0xD8 && u8(b, 2) == 0xFF) return Format::Jpeg;
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return Format::Gif;
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return Format::Webp;
  // The explicit length of 4 is needed because the signatures contain a zero byte, which would end
  // a plain literal early.
  if (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4))) return Format::Tiff;
  if (b.starts_with("BM")) return Format::Bmp;
  return std::nullopt;
}

std::optional<Info> read(std::string_view bytes) {
  const auto format = sniff(bytes);
  if (!format) return std::nullopt;
  switch (*format) {
    case Format::Png: return png(bytes);
    case Format::Jpeg: return jpeg(bytes);
    case Format::Gif: return gif(bytes);
    case Format::Webp: return webp(bytes);
    case Format::Tiff: return tiff(bytes);
    case Format::Bmp: return bmp(bytes);
  }
  return std::nullopt;
}

}  // namespace markdown::image_header
