/*
 * Makes tiny pictures in several formats and checks what decode_image turns them into. The helpers
 * use the usual encoder libraries, except for BMP, whose headers are filled in by hand. A decoded
 * picture is either a RasterImage with RGB bytes and an optional alpha plane, or a JpegImage that
 * keeps the encoded bytes. Oversized or broken input must give an empty result. The last two tests
 * cover the JPEG header scan and the crop and oval settings read from drawing markup.
 */
#include "convert/image.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "xmllinq/parse.h"

namespace convert {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A PNG written by libpng's simplified writer from pixels of `format`.
Bytes png_of(std::uint32_t w, std::uint32_t h, png_uint_32 format, const void* px) {
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  im.width = w;
  im.height = h;
  im.format = format;
  png_alloc_size_t size = 0;
  // With a null buffer libpng just reports the size needed. The second call writes the data and
  // updates the size, hence the final resize. The zero before the pixels means no conversion to 8
  // bits, so a linear 16-bit format stays 16-bit in the file.
  EXPECT_TRUE(png_image_write_to_memory(&im, nullptr, &size, 0, px, 0, nullptr));
  Bytes out(size);
  EXPECT_TRUE(png_image_write_to_memory(&im, out.data(), &size, 0, px, 0, nullptr));
  out.resize(size);
  return out;
}

// A JPEG of one flat colour with `comps` components (1, 3 or 4).
Bytes jpeg_of(int w, int h, int comps, const std::uint8_t* colour, bool progressive = false) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error manager has to be in place before the compressor is created, since creation itself
  // can report errors.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // libjpeg allocates this buffer and may replace it as it grows. The pointer and size are final
  // after jpeg_finish_compress, and the caller frees the buffer.
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = comps;
  // Must be set before jpeg_set_defaults, which chooses the colour space of the file from it.
  c.in_color_space = comps == 4 ? JCS_CMYK : comps == 3 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  // One row is enough: the picture is flat, so the same row is written for each scanline.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w * comps));
  for (int x = 0; x < w; ++x) std::memcpy(&row[static_cast<std::size_t>(x * comps)], colour, static_cast<std::size_t>(comps));
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(buf, buf + size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

// Output callback for giflib. UserData is the vector handed to EGifOpen, and returning n reports
// that all bytes were taken.
int gif_write(GifFileType* g, const GifByteType* d, int n) {
  auto* out = static_cast<Bytes*>(g->UserData);
  out->insert(out->end(), d, d + n);
  return n;
}

// A 2 x 1 GIF: a green pixel and a transparent one.
Bytes gif_two() {
  Bytes out;
  int err = 0;
  GifFileType* g = EGifOpen(&out, gif_write, &err);
  GifColorType colours[2] = {{0, 255, 0}, {0, 0, 0}};
  // giflib accepts only a power of two as the number of colours. The map remains the caller's to
  // free, because the screen descriptor gets its own copy.
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifPutScreenDesc(g, 2, 1, 1, 0, map);
  GifByteType gcb[4] = {1, 0, 0, 1};  // transparent index 1
  EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, gcb);
  EGifPutImageDesc(g, 0, 0, 2, 1, false, nullptr);
  GifPixelType line[2] = {0, 1};
  EGifPutLine(g, line, 2);
  // Closing writes the GIF trailer into `out`, so the vector is complete only after this call.
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return out;
}

// A 1 x 2 RGB TIFF (yellow above blue), written to a file and read back.
Bytes tiff_two() {
  // A writable array, because mkstemp replaces the six X characters in place. It also creates and
  // opens the file. Just the name is needed here, so the descriptor is closed before libtiff opens
  // the path.
  char path[] = "/tmp/qrv_tiffXXXXXX";
  const int fd = mkstemp(path);
  close(fd);
  TIFF* t = TIFFOpen(path, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 2);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
  std::uint8_t rows[2][3] = {{255, 255, 0}, {0, 0, 255}};
  TIFFWriteScanline(t, rows[0], 0, 0);
  TIFFWriteScanline(t, rows[1], 1, 0);
  // The directory that describes the picture is written on closing, so the file must not be read
  // back earlier.
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(in)), {});
  std::remove(path);
  return out;
}

// Writes v with its lowest byte first, so 54 becomes 0x36, 0, 0, 0. The vector must already hold
// four bytes from `at`.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A BMP of `w` x `h` (negative: top-down) with `bits` per pixel, pixel data
// given row by row as stored.
Bytes bmp_of(std::int32_t w, std::int32_t h, std::uint16_t bits, const Bytes& palette, const Bytes& data) {
  // 14 bytes of file header and 40 of info header. Fields not set below stay zero, which includes
  // the compression field: the pixels are uncompressed.
  Bytes b(54, 0);
  b[0] = 'B', b[1] = 'M';
  // Pixel data starts after the palette: two colours of four bytes each put it at 54 + 8 = 62.
  put32(b, 10, static_cast<std::uint32_t>(54 + palette.size()));
  put32(b, 14, 40);
  put32(b, 18, static_cast<std::uint32_t>(w));
  // A negative height keeps its two's complement bits: -1 is stored as 0xFFFFFFFF.
  put32(b, 22, static_cast<std::uint32_t>(h));
  b[26] = 1;
  b[28] = static_cast<std::uint8_t>(bits);
  b.insert(b.end(), palette.begin(), palette.end());
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The result refers into `k`, so callers keep the decoded picture in a variable while they use it.
// When there are no pixels the failure is recorded and an empty static picture gives the reference
// something to point to.
const RasterImage& raster(const std::optional<ImageKind>& k) {
  static const RasterImage none;
  if (!k || !std::holds_alternative<RasterImage>(k->v)) {
    ADD_FAILURE() << "not decoded to pixels";
    return none;
  }
  return std::get<RasterImage>(k->v);
}

TEST(DecodeImage, PixelFormatsGiveRgbAndAlphaOnlyWhereThePictureHasOne) {
  const std::uint16_t rgb16[3] = {65535, 0, 32768};  // 16-bit linear: converted to 8-bit sRGB
  const std::uint8_t grey_alpha[4] = {200, 128, 10, 255};
  const std::uint8_t grey[1] = {77};
  // BMP colours are stored blue first and rows are padded to four bytes, so {255, 0, 0, 0} is one
  // blue pixel and a pad byte. In the 8-bit case palette entry 1 is green, and the row {1, 0, 0,
  // 0} is green, black and two pad bytes.
  struct Case {
    const char* name;
    Bytes bytes;
    Bytes rgb;
    std::optional<Bytes> alpha;
  } cases[] = {
      {"grey PNG", png_of(1, 1, PNG_FORMAT_GRAY, grey), {77, 77, 77}, std::nullopt},
      {"grey-alpha PNG", png_of(2, 1, PNG_FORMAT_GA, grey_alpha), {200, 200, 200, 10, 10, 10}, Bytes{128, 255}},
      {"GIF with a transparent pixel", gif_two(), {0, 255, 0, 0, 0, 0}, Bytes{255, 0}},
      {"TIFF", tiff_two(), {255, 255, 0, 0, 0, 255}, std::nullopt},
      // Stored bottom row first: blue, then red on top.
      {"bottom-up 24-bit BMP", bmp_of(1, 2, 24, {}, {255, 0, 0, 0, 0, 0, 255, 0}), {255, 0, 0, 0, 0, 255},
       std::nullopt},
      {"top-down 8-bit BMP", bmp_of(2, -1, 8, {0, 0, 0, 0, 0, 255, 0, 0}, {1, 0, 0, 0}), {0, 255, 0, 0, 0, 0},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto k = decode_image(c.bytes);
    const RasterImage& r = raster(k);
    EXPECT_EQ(r.rgb, c.rgb);
    // Compares the optionals, so a fully opaque alpha plane where none is expected fails too.
    EXPECT_EQ(r.alpha, c.alpha);
  }
  const auto deep = decode_image(png_of(1, 1, PNG_FORMAT_LINEAR_RGB, rgb16));
  const RasterImage& r = raster(deep);
  ASSERT_EQ(r.rgb.size(), 3u);
  // The ends of the scale stay at the ends in any transfer curve. The middle value depends on the
  // curve and is not checked.
  EXPECT_EQ(r.rgb[0], 255);
  EXPECT_EQ(r.rgb[1], 0);
  EXPECT_FALSE(r.alpha.has_value());
}

TEST(DecodeImage, JpegKeptAsItIsUnlessCmyk) {
  const std::uint8_t red[3] = {255, 0, 0}, grey[1] = {128};
  for (bool progressive : {false, true}) {
    const Bytes j = jpeg_of(5, 3, 3, red, progressive);
    const auto k = decode_image(j);
    ASSERT_TRUE(k && std::holds_alternative<JpegImage>(k->v));
    const auto& jp = std::get<JpegImage>(k->v);
    // Equal bytes show that the picture was passed through without being encoded again,
    // progressive or not.
    EXPECT_EQ(jp.bytes, j);
    EXPECT_EQ(jp.width, 5u);
    EXPECT_EQ(jp.height, 3u);
    EXPECT_EQ(jp.components, 3);
  }
  const auto g = decode_image(jpeg_of(2, 2, 1, grey));
  ASSERT_TRUE(g && std::holds_alternative<JpegImage>(g->v));
  EXPECT_EQ(std::get<JpegImage>(g->v).components, 1);
  // CMYK with the Adobe marker libjpeg writes: stored values are inverted,
  // so 255 0 0 0 is no cyan and full black.
  const std::uint8_t cyan[4] = {255, 0, 0, 0};
  const auto decoded = decode_image(jpeg_of(2, 2, 4, cyan));
  const RasterImage& c = raster(decoded);
  ASSERT_EQ(c.rgb.size(), 12u);
  // JPEG is lossy, so black and white are checked with a tolerance of 8.
  EXPECT_LE(c.rgb[0], 8);
  EXPECT_LE(c.rgb[1], 8);
  EXPECT_LE(c.rgb[2], 8);
  const std::uint8_t paper[4] = {255, 255, 255, 255};
  const auto white = decode_image(jpeg_of(2, 2, 4, paper));
  EXPECT_GE(raster(white).rgb[0], 247);
}

TEST(DecodeImage, OversizedAndBrokenPicturesGiveNothing) {
  // A PNG header declaring 100,000 x 100,000 pixels.
  Bytes huge = png_of(1, 1, PNG_FORMAT_GRAY, "\x10");
  // Bytes 16 to 19 hold the width and 20 to 23 the height, highest byte first: 0x000186A0 is
  // 100,000.
  huge[16] = 0, huge[17] = 0x01, huge[18] = 0x86, huge[19] = 0xA0;
  huge[20] = 0, huge[21] = 0x01, huge[22] = 0x86, huge[23] = 0xA0;
  EXPECT_FALSE(decode_image(huge).has_value());
  // Declares 400 million pixels and supplies no pixel data.
  EXPECT_FALSE(decode_image(bmp_of(20000, 20000, 24, {}, {})).has_value());
  EXPECT_FALSE(decode_image({0xFF, 0xD8, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0}).has_value());  // 10 bytes: no shortcut
  EXPECT_FALSE(decode_image({}).has_value());
  EXPECT_FALSE(decode_image({'G', 'I', 'F', '8', '9', 'a', 1}).has_value());
  // A TIFF header that points to a directory at offset 8, where a single byte is left.
  EXPECT_FALSE(decode_image({'I', 'I', 42, 0, 8, 0, 0, 0, 0}).has_value());
}

TEST(DecodeImage, AHugeGifScreenAroundATinyImageIsTheImage) {
  // A 65535 x 2303 logical screen holding one 1 x 1 image (a fuzzer find).
  const Bytes gif{0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0xFF, 0xFF, 0xFF, 0x08, 0x80, 0x00, 0x00, 0xFF, 0x00, 0x00,
                  0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44,
                  0x01, 0x00, 0x3B};
  // Sized by its screen, this picture would take about 151 million pixels. The result must follow
  // the image descriptor instead.
  const auto r = decode_image(gif);
  ASSERT_TRUE(r.has_value());
  const auto* px = std::get_if<RasterImage>(&r->v);
  ASSERT_TRUE(px);
  EXPECT_EQ(px->width, 1u);
  EXPECT_EQ(px->height, 1u);
}

TEST(DecodeImage, JpegFrameScan) {
  // SOI, an APP0 segment of length 4, then a baseline frame 0x10 x 0x20.
  const Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 1, 2, 0xFF, 0xC0, 0, 11, 8, 0, 0x20, 0, 0x10, 3, 0, 0, 0};
  // A segment length counts its own two bytes, so length 4 skips the bytes 1 and 2 and lands on
  // the frame marker. In the frame the height comes before the width.
  const auto f = jpeg_frame(b);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width, 0x10u);
  EXPECT_EQ(f->height, 0x20u);
  EXPECT_EQ(f->components, 3);
  // The first 12 bytes end just after the frame's length field, before the dimensions.
  EXPECT_FALSE(jpeg_frame(Bytes(b.begin(), b.begin() + 12)).has_value());
}

TEST(PictureMarkup, CropAndOval) {
  // Crop values are in thousandths of a percent: 25000 is 0.25 and 150000 is clamped to 1. Text
  // that is no number counts as 0, and a crop as small as 40, or 0.0004, counts as none. An
  // ellipse makes the picture oval only when it lies inside a:pic.
  struct Case {
    const char* xml;
    std::optional<std::array<float, 4>> crop;
    bool oval;
  } cases[] = {
      {"<a:srcRect l=\"25000\"/>", std::array<float, 4>{0.25f, 0, 0, 0}, false},
      {"<a:srcRect l=\"150000\" b=\"x\"/>", std::array<float, 4>{1, 0, 0, 0}, false},
      {"<a:srcRect l=\"0\" t=\"40\"/>", std::nullopt, false},
      {"<a:pic><a:prstGeom prst=\"ellipse\"/></a:pic>", std::nullopt, true},
      {"<a:pic><a:prstGeom prst=\"roundRect\"/></a:pic>", std::nullopt, false},
      {"<a:prstGeom prst=\"ellipse\"/>", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    xmllinq::Dom dom;
    const auto doc = xmllinq::parse::parse_xdocument(
        dom, std::string("<a:g xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">") + c.xml + "</a:g>");
    const auto root = *dom.root(doc);
    EXPECT_EQ(src_rect_frac(dom, root), c.crop);
    EXPECT_EQ(picture_is_oval(dom, root), c.oval);
  }
}

}  // namespace
}  // namespace convert
