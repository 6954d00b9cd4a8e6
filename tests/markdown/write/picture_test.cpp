/*
 * Checks that read_picture tells image formats apart by their bytes and works out the size a
 * picture takes in a document. Small builders assemble just enough of a PNG, JPEG, GIF, TIFF or
 * BMP for given pixel sizes. One test compares format, content type and extents for good input,
 * and the other feeds cut, zero-sized, oversized or foreign input that must give no picture.
 */
#include "markdown/write/picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using markdown::write::read_picture;

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// Keeps the low 16 bits of v, which is why le32 can pass its upper half after a shift.
std::string le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

std::string png(std::uint32_t w, std::uint32_t h) {
  // The checksum is written as zero, so these cases need a reader that does not verify it.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + std::string("\x08\x02\0\0\0", 5) +
         be32(0);
}

std::string jpeg(std::uint32_t w, std::uint32_t h) {
  // SOI, an APP0 segment to skip, then a baseline frame header.
  std::string b("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  // The frame header stores the height before the width, the reverse of the argument order.
  b += std::string("\xFF\xC0\x00\x11\x08", 5);
  b += {static_cast<char>(h >> 8), static_cast<char>(h), static_cast<char>(w >> 8), static_cast<char>(w)};
  b += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 10);
  return b;
}

std::string gif(std::uint32_t w, std::uint32_t h) { return "GIF89a" + le16(w) + le16(h) + std::string("\0\0\0", 3); }

std::string tiff(std::uint32_t w, std::uint32_t h) {
  // Little-endian, one IFD of two entries: ImageWidth (LONG), ImageLength (SHORT).
  std::string b = std::string("II*\0", 4) + le32(8) + le16(2);
  b += le16(256) + le16(4) + le32(1) + le32(w);
  b += le16(257) + le16(3) + le32(1) + le16(h) + le16(0);
  return b + le32(0);
}

std::string bmp(std::uint32_t w, std::int32_t h) {
  return "BM" + le32(70) + le32(0) + le32(54) + le32(40) + le32(w) + le32(static_cast<std::uint32_t>(h)) + le16(1) +
         le16(24) + std::string(24, '\0');
}

TEST(MarkdownWritePicture, FormatsAndExtents) {
  // A pixel is 9525 units, and 5943600 is the widest picture, which is 624 pixels. Wider ones
  // shrink in proportion, rounding down: 625x1 gives a height of 9525 * 624 / 625 = 9509. The
  // height never drops below 1, and the tall case needs 64-bit arithmetic.
  struct Case {
    const char* name;
    std::string bytes;
    const char* extension;
    const char* content_type;
    std::uint64_t cx, cy;
  } cases[] = {
      {"png 100x50", png(100, 50), "png", "image/png", 100 * 9525, 50 * 9525},
      {"jpeg 1250x500", jpeg(1250, 500), "jpeg", "image/jpeg", 5943600, 2 * 5943600 / 5},
      {"gif 624x10", gif(624, 10), "gif", "image/gif", 624 * 9525, 10 * 9525},
      {"tiff 625x1", tiff(625, 1), "tiff", "image/tiff", 5943600, 9509},
      {"bmp bottom-up", bmp(3, 2), "bmp", "image/bmp", 3 * 9525, 2 * 9525},
      {"bmp top-down", bmp(3, -2), "bmp", "image/bmp", 3 * 9525, 2 * 9525},
      {"wide png", png(100000, 1), "png", "image/png", 5943600, 59},
      {"very wide png", png(6000000, 1), "png", "image/png", 5943600, 1},
      {"tall png", png(1000, 400000000), "png", "image/png", 5943600, 400000000ull * 5943600 / 1000},
      {"largest png", png(0x7FFFFFFF, 0x7FFFFFFF), "png", "image/png", 5943600, 5943600},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes are moved into read_picture, so the expected value has to be copied first.
    const std::string copy = c.bytes;
    const auto picture = read_picture(std::move(c.bytes), "alt <text>");
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->bytes, copy);
    EXPECT_EQ(picture->alt, "alt <text>");
    EXPECT_EQ(picture->extension, c.extension);
    EXPECT_EQ(picture->content_type, c.content_type);
    EXPECT_EQ(picture->cx, c.cx);
    EXPECT_EQ(picture->cy, c.cy);
  }
}

TEST(MarkdownWritePicture, Refusals) {
  const std::string webp = "RIFF" + le32(30) + "WEBPVP8X" + le32(10) + std::string(4, '\0') + std::string("\x63\0\0\x31\0\0", 6);
  // The cuts are chosen by offset: 20 bytes of PNG end after the width, 20 bytes of JPEG end after
  // the skipped segment, and 8 bytes of GIF hold no height. For the BMP, 0xFFFFFFFE is -2 as a
  // signed width.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"webp", webp},
      {"text", "just some words, not a picture"},
      {"empty", ""},
      {"png width 0", png(0, 10)},
      {"png height 0", png(10, 0)},
      {"png past 31 bits", png(0x80000000u, 1)},
      {"png without IHDR", png(10, 10).substr(0, 20)},
      {"jpeg without frame", jpeg(10, 10).substr(0, 20)},
      {"jpeg height 0", jpeg(10, 0)},
      {"gif cut short", gif(1, 1).substr(0, 8)},
      {"tiff offset past end", std::string("MM\0*", 4) + be32(0xFFFFFFF0u)},
      {"bmp negative width", bmp(0xFFFFFFFEu, 2)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_picture(std::move(c.bytes), "x").has_value());
  }
}

}  // namespace
