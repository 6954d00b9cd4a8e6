/*
 * Turns a picture's bytes into something drawable: a metafile is played, a JPEG that doesn't have
 * four components keeps its bytes, and other formats become an RGB plane with an optional alpha
 * plane. decode_image consults the thread's budget state, which PictureBudget installs and
 * removes, so repeated bytes are decoded once while each reference still adds its pixels.
 * decode_pixels bypasses that budget and picks a format decoder itself. The format decoders return
 * nothing on failure and test the size before they allocate pixels. Two DOM helpers at the end
 * read a picture's crop and its oval shape.
 */
#include "convert/image.h"

#include <unordered_map>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "convert/metafile/metafile.h"
#include "convert/xml_access.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

// Each byte is widened before its shift, so a high top byte can't shift into the sign bit of an
// int. Callers must have checked that four bytes are there.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// There is no bounds check here; the caller makes sure that p + 1 lies inside the buffer.
std::uint32_t be16(const std::vector<std::uint8_t>& b, std::size_t p) {
  return (std::uint32_t{b[p]} << 8) | b[p + 1];
}

// Callers pass 32-bit sizes, so the 64-bit product can't overflow. An empty side is refused by the
// same test, and 16384 x 16384 is exactly the limit and still passes.
bool too_big(std::uint64_t w, std::uint64_t h) { return w == 0 || h == 0 || w * h > MAX_IMAGE_PIXELS; }

// Splits RGBA pixels into the two planes of a raster.
RasterImage split_rgba(const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h, bool alpha) {
  RasterImage r;
  r.width = w;
  r.height = h;
  const std::size_t n = std::size_t(w) * h;
  std::vector<std::uint8_t> rgb(n * 3), a(alpha ? n : 0);
  for (std::size_t i = 0; i < n; ++i) {
    rgb[i * 3] = rgba[i * 4];
    rgb[i * 3 + 1] = rgba[i * 4 + 1];
    rgb[i * 3 + 2] = rgba[i * 4 + 2];
    if (alpha) a[i] = rgba[i * 4 + 3];
  }
  r.rgb = std::move(rgb);
  // Without alpha the plane stays unset, which tells a picture with no transparency from one whose
  // alpha is all 255.
  if (alpha) r.alpha = std::move(a);
  return r;
}

std::optional<RasterImage> decode_png(const std::vector<std::uint8_t>& b) {
  if (b.size() < 8 || png_sig_cmp(b.data(), 0, 8) != 0) return std::nullopt;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, b.data(), b.size())) return std::nullopt;
  if (too_big(image.width, image.height)) {
    // Once the read has begun, libpng holds memory that must be freed on a path that never
    // finishes the read.
    png_image_free(&image);
    return std::nullopt;
  }
  const bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  // Asking for one of these two formats makes libpng expand palettes, greys and 16-bit samples to
  // 8 bits a channel. It must be set before PNG_IMAGE_SIZE, which computes the buffer size from
  // it.
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  RasterImage r;
  r.width = image.width;
  r.height = image.height;
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  if (!alpha) {
    r.rgb = std::move(px);
    return r;
  }
  return split_rgba(px.data(), image.width, image.height, true);
}

// mgr has to stay the first member: libjpeg hands back only a pointer to it, and the error handler
// casts that pointer to the whole struct to reach jump.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Decodes a JPEG to RGB; CMYK and YCCK frames are turned to RGB (Adobe's
// inverted CMYK included).
std::optional<RasterImage> decode_jpeg(const std::vector<std::uint8_t>& b) {
  jpeg_decompress_struct info{};
  JpegError err{};
  info.err = jpeg_std_error(&err.mgr);
  // The library's default handler ends the process; this one jumps back into decode_jpeg, which
  // then returns nothing.
  err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
  err.mgr.output_message = [](j_common_ptr) {};
  RasterImage r;
  std::vector<std::uint8_t> row, rgb;
  // setjmp gives 0 when first called and 1 when the error handler jumps here. It must come before
  // the first libjpeg call that can fail.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, b.data(), static_cast<unsigned long>(b.size()));
  jpeg_save_markers(&info, JPEG_APP0 + 14, 0xFFFF);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || too_big(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  // libjpeg turns YCCK into CMYK but neither of them into RGB, so both are requested as CMYK and
  // finished by hand in the row loop.
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&info);
  const std::uint32_t w = info.output_width, h = info.output_height;
  const int comps = info.output_components;
  const bool inverted = cmyk && info.saw_Adobe_marker;
  r.width = w;
  r.height = h;
  rgb.resize(std::size_t(w) * h * 3);
  row.resize(std::size_t(w) * static_cast<std::size_t>(comps));
  while (info.output_scanline < info.output_height) {
    const std::uint32_t y = info.output_scanline;
    JSAMPROW rp = row.data();
    if (jpeg_read_scanlines(&info, &rp, 1) != 1) break;
    std::uint8_t* out = rgb.data() + std::size_t(y) * w * 3;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = row.data() + std::size_t(x) * comps;
      if (cmyk) {
        int c = p[0], m = p[1], yy = p[2], k = p[3];
        // From here on 255 means no ink. Plain CMYK with c = 0 and k = 55 becomes 255 and 200,
        // giving red 255 * 200 / 255 = 200; an Adobe file already stores 255 and 200.
        if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
        out[x * 3] = static_cast<std::uint8_t>(c * k / 255);
        out[x * 3 + 1] = static_cast<std::uint8_t>(m * k / 255);
        out[x * 3 + 2] = static_cast<std::uint8_t>(yy * k / 255);
      } else if (comps >= 3) {
        out[x * 3] = p[0], out[x * 3 + 1] = p[1], out[x * 3 + 2] = p[2];
      } else {
        out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = p[0];
      }
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  r.rgb = std::move(rgb);
  return r;
}

// A read cursor over borrowed bytes, shared by the GIF and TIFF callbacks. pos never passes the
// buffer's size, so the subtraction that finds the bytes left can't wrap.
struct MemReader {
  const std::vector<std::uint8_t>* b;
  std::size_t pos = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int n) {
  auto* m = static_cast<MemReader*>(gif->UserData);
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), m->b->size() - m->pos);
  std::memcpy(out, m->b->data() + m->pos, k);
  m->pos += k;
  return static_cast<int>(k);
}

// The first image of a GIF drawn on its logical screen; transparent pixels
// stay transparent.
std::optional<RasterImage> decode_gif(const std::vector<std::uint8_t>& b) {
  if (b.size() < 6 || std::memcmp(b.data(), "GIF", 3) != 0) return std::nullopt;
  MemReader m{&b};
  int err = 0;
  GifFileType* gif = DGifOpen(&m, gif_read, &err);
  if (!gif) return std::nullopt;
  // Closes the GIF on every return below, of which there are many.
  struct Closer {
    GifFileType* g;
    ~Closer() {
      int e = 0;
      DGifCloseFile(g, &e);
    }
  } closer{gif};
  int transparent = -1;
  // Caps the number of records, so a file stuffed with extensions can't keep the loop busy without
  // end.
  for (int guard = 0; guard < 100000; ++guard) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::nullopt;
    if (type == TERMINATE_RECORD_TYPE) return std::nullopt;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return std::nullopt;
      // ext[0] is the block's length and the low bit of ext[1] says that ext[4] names the
      // transparent colour. The initial -1 matches no index, so without such a block nothing is
      // transparent by index.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return std::nullopt;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return std::nullopt;
    const GifImageDesc& d = gif->Image;
    // A logical screen side of zero falls back to the image's own side.
    std::uint32_t sw = gif->SWidth > 0 ? std::uint32_t(gif->SWidth) : std::uint32_t(std::max(d.Width, 0));
    std::uint32_t sh = gif->SHeight > 0 ? std::uint32_t(gif->SHeight) : std::uint32_t(std::max(d.Height, 0));
    if (too_big(sw, sh) || d.Width <= 0 || d.Height <= 0 || too_big(std::uint32_t(d.Width), std::uint32_t(d.Height)))
      return std::nullopt;
    // A logical screen vastly larger than the image it holds (16 million
    // pixels and more, sixteen times the image and more) is not trusted: the
    // image alone is the picture, so a few coded pixels never cost a huge
    // empty raster.
    const std::uint64_t screen = std::uint64_t(sw) * sh, frame = std::uint64_t(d.Width) * std::uint64_t(d.Height);
    int left = d.Left, top = d.Top;
    // A 5000 x 4000 screen holding a 1000 x 1000 image is reduced to the image, as 20,000,000 / 16
    // = 1,250,000 is at least 1,000,000. With a 2000 x 1000 image the screen is kept.
    if (screen >= 16'000'000 && screen / 16 >= frame) sw = std::uint32_t(d.Width), sh = std::uint32_t(d.Height), left = 0, top = 0;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return std::nullopt;
    // All zero means fully transparent, which is what parts of the screen outside the image
    // remain.
    std::vector<std::uint8_t> rgba(std::size_t(sw) * sh * 4, 0);
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    const auto put_row = [&](int y) {
      if (y < 0 || std::uint32_t(y) >= sh) return;
      for (int x = 0; x < d.Width; ++x) {
        const int px = left + x;
        if (px < 0 || std::uint32_t(px) >= sw) continue;
        const int idx = line[static_cast<std::size_t>(x)];
        // Indexes beyond the colour map are skipped like the transparent one, so the map is never
        // read past its end.
        if (idx == transparent || idx >= map->ColorCount) continue;
        std::uint8_t* o = &rgba[(std::size_t(y) * sw + std::uint32_t(px)) * 4];
        o[0] = map->Colors[idx].Red, o[1] = map->Colors[idx].Green, o[2] = map->Colors[idx].Blue, o[3] = 255;
      }
    };
    if (d.Interlace) {
      // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, then 4, then
      // 2, 6, then 1, 3, 5, 7, 9.
      static constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < d.Height; y += step[pass]) {
          if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return std::nullopt;
          put_row(top + y);
        }
    } else {
      for (int y = 0; y < d.Height; ++y) {
        if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return std::nullopt;
        put_row(top + y);
      }
    }
    return split_rgba(rgba.data(), sw, sh, true);
  }
  return std::nullopt;
}

tsize_t tiff_read(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<MemReader*>(h);
  if (n < 0) return 0;
  const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(n), m->b->size() - m->pos);
  std::memcpy(buf, m->b->data() + m->pos, k);
  m->pos += k;
  return static_cast<tsize_t>(k);
}
tsize_t tiff_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemReader*>(h);
  std::uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->b->size() : 0;
  // The offset is unsigned, so a backward step arrives as a huge value and wraps back in the
  // addition: 10 before the end of 100 bytes gives 90. Anything past the end is then clamped to
  // it, which keeps the cursor's invariant.
  std::uint64_t to = base + off;
  if (to > m->b->size()) to = m->b->size();
  m->pos = static_cast<std::size_t>(to);
  return to;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<MemReader*>(h)->b->size(); }
// Returning 0 says that the file can't be mapped, so libtiff reads through tiff_read.
int tiff_map(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiff_unmap(thandle_t, tdata_t, toff_t) {}

std::optional<RasterImage> decode_tiff(const std::vector<std::uint8_t>& b) {
  if (b.size() < 8 || !((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'))) return std::nullopt;
  static std::once_flag quiet;
  // These handlers are global to the process, so they are set once, even if several threads decode
  // at the same time.
  std::call_once(quiet, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  MemReader m{&b};
  TIFF* t = TIFFClientOpen("picture", "rm", &m, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                           tiff_unmap);
  if (!t) return std::nullopt;
  std::uint32_t w = 0, h = 0;
  std::uint16_t extra = 0;
  std::uint16_t* extra_types = nullptr;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
  // Only a file that declares extra samples gets an alpha plane; for the others split_rgba drops
  // the fourth byte.
  const bool alpha = TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra, &extra_types) == 1 && extra > 0;
  if (too_big(w, h)) {
    TIFFClose(t);
    return std::nullopt;
  }
  std::vector<std::uint32_t> px(std::size_t(w) * h);
  // Asking for a top-left origin gives rows from top to bottom, as RasterImage wants them;
  // libtiff's plain RGBA call starts at the bottom.
  const int ok = TIFFReadRGBAImageOriented(t, w, h, px.data(), ORIENTATION_TOPLEFT, 0);
  TIFFClose(t);
  if (!ok) return std::nullopt;
  std::vector<std::uint8_t> rgba(px.size() * 4);
  for (std::size_t i = 0; i < px.size(); ++i) {
    rgba[i * 4] = static_cast<std::uint8_t>(TIFFGetR(px[i]));
    rgba[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(px[i]));
    rgba[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(px[i]));
    rgba[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(px[i]));
  }
  return split_rgba(rgba.data(), w, h, alpha);
}

// Uncompressed BMP: 24 and 32 bits, and 1, 4 and 8 bits through a palette.
std::optional<RasterImage> decode_bmp(const std::vector<std::uint8_t>& b) {
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  const std::uint32_t offset = le32(b.data() + 10);
  const std::uint32_t header = le32(b.data() + 14);
  const auto w = static_cast<std::int32_t>(le32(b.data() + 18));
  const auto hs = static_cast<std::int32_t>(le32(b.data() + 22));
  const std::uint16_t bits = le16(b.data() + 28);
  const std::uint32_t compression = le32(b.data() + 30);
  // A negative height is valid and means that rows are stored top down. INT32_MIN is refused along
  // with zero.
  if (w <= 0 || hs == 0 || hs == INT32_MIN || header < 40 || header > b.size()) return std::nullopt;
  if ((compression != 0 && !(compression == 3 && bits == 32)) ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32))
    return std::nullopt;
  const std::uint32_t h = static_cast<std::uint32_t>(hs < 0 ? -static_cast<std::int64_t>(hs) : hs);
  if (too_big(std::uint32_t(w), h)) return std::nullopt;
  // Rows are padded to a multiple of four bytes: 5 pixels of 24 bits need 15 bytes and take (120 +
  // 31) / 32 * 4 = 16.
  const std::size_t stride = (std::size_t(w) * bits + 31) / 32 * 4;
  // Dividing the bytes left by the stride avoids a product that might overflow. The stride is at
  // least 4, because the width is positive.
  if (offset > b.size() || (b.size() - offset) / stride < h) return std::nullopt;
  std::uint32_t colours = le32(b.data() + 46);
  // A count of zero or one too large for the depth stands for the full palette, such as 16 colours
  // at 4 bits.
  if (bits <= 8 && (colours == 0 || colours > (1u << bits))) colours = 1u << bits;
  const std::size_t palette = 14 + std::size_t(header);
  if (bits <= 8) {
    // The palette ends where the pixels start.
    if (offset < palette + 4) return std::nullopt;
    // The check above leaves room for at least one entry, so colours stays at 1 or more and
    // colours - 1 can't wrap in the pixel loop.
    colours = std::min<std::uint32_t>(colours, static_cast<std::uint32_t>((offset - palette) / 4));
  }
  RasterImage r;
  r.width = std::uint32_t(w);
  r.height = h;
  std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    // With a positive height the bottom row is stored first: for a height of 3, output row 0 comes
    // from stored row 2.
    const std::uint32_t src = hs < 0 ? y : h - 1 - y;
    const std::uint8_t* row = b.data() + offset + std::size_t(src) * stride;
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint8_t* o = rgb.data() + (std::size_t(y) * std::uint32_t(w) + std::uint32_t(x)) * 3;
      if (bits >= 24) {
        const std::uint8_t* p = row + std::size_t(x) * (bits / 8);
        o[0] = p[2], o[1] = p[1], o[2] = p[0];
      } else {
        const std::size_t bit = std::size_t(x) * bits;
        // The leftmost pixel sits in the high bits. At 4 bits, x = 2 starts at bit 8 and takes
        // row[1] >> 4, and x = 3 starts at bit 12 and takes the low half of that byte.
        const unsigned idx = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        const std::uint8_t* p = b.data() + palette + std::size_t(std::min(idx, colours - 1)) * 4;
        o[0] = p[2], o[1] = p[1], o[2] = p[0];
      }
    }
  }
  r.rgb = std::move(rgb);
  return r;
}

}  // namespace

std::optional<JpegImage> jpeg_frame(const std::vector<std::uint8_t>& b) {
  if (b.size() < 11 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::size_t p = 2;
  while (p + 8 < b.size()) {
    if (b[p] != 0xFF) {
      ++p;
      continue;
    }
    const std::uint8_t m = b[p + 1];
    // These markers stand alone with no length after them, so only their two bytes are skipped.
    if (m >= 0xD0 && m <= 0xD9) {
      p += 2;
      continue;
    }
    if (p + 3 >= b.size()) return std::nullopt;
    if (m == 0xC0 || m == 0xC1 || m == 0xC2) {
      if (p + 9 >= b.size()) return std::nullopt;
      JpegImage j;
      // The marker, the length and the precision byte take five bytes, then come height, width and
      // the component count. The bytes field is left empty for the caller to fill.
      j.height = be16(b, p + 5);
      j.width = be16(b, p + 7);
      j.components = b[p + 9];
      return j;
    }
    // The length counts its own two bytes but not the marker's, so a segment of length 16 moves p
    // on by 18.
    p += 2 + be16(b, p + 2);
  }
  return std::nullopt;
}

namespace {

// The state a PictureBudget installs: results by the bytes they came from,
// and the pixels handed out.
struct BudgetState {
  std::uint64_t pixels = 0;
  // Stays at or below pixels, because a picture is added only after it was found to fit; pixels -
  // used therefore can't wrap.
  std::uint64_t used = 0;
  bool passed = false;
  // Keyed by the picture's full bytes, so two different pictures can't share an entry. A failed
  // decode is stored as an empty optional and isn't tried again.
  std::unordered_map<std::string, std::optional<ImageKind>> decoded;
};

// Null outside a PictureBudget scope. Each thread has its own pointer, so a budget on one thread
// doesn't count or cache for another.
thread_local BudgetState* t_budget = nullptr;

// The pixels a reference to the picture makes the renderer hold: a JPEG
// kept as it is counts too, as a raster page decodes it to draw it.
std::uint64_t raster_pixels(const ImageKind& kind) {
  if (const auto* r = std::get_if<RasterImage>(&kind.v)) return std::uint64_t{r->width} * r->height;
  if (const auto* m = std::get_if<MetafileImage>(&kind.v)) return std::uint64_t{m->inner.width} * m->inner.height;
  if (const auto* j = std::get_if<JpegImage>(&kind.v)) return std::uint64_t{j->width} * j->height;
  return 0;
}

// The pixels a picture's header announces, read before anything is
// decoded: PNG, GIF (its logical screen), BMP and JPEG; nothing for other
// bytes (metafiles and TIFF are counted once decoded).
std::optional<std::uint64_t> header_pixels(const std::vector<std::uint8_t>& b) {
  static constexpr std::uint8_t PNG_SIG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto be32 = [&](std::size_t p) {
    return std::uint32_t{b[p]} << 24 | std::uint32_t{b[p + 1]} << 16 | std::uint32_t{b[p + 2]} << 8 | b[p + 3];
  };
  // The signature and the first chunk's length and type fill 16 bytes, so the width is at 16 and
  // the height at 20.
  if (b.size() >= 24 && std::memcmp(b.data(), PNG_SIG, 8) == 0 && std::memcmp(b.data() + 12, "IHDR", 4) == 0)
    return std::uint64_t{be32(16)} * be32(20);
  if (b.size() >= 10 && std::memcmp(b.data(), "GIF", 3) == 0)
    return std::uint64_t{std::uint32_t{b[6]} | std::uint32_t{b[7]} << 8} * (std::uint32_t{b[8]} | std::uint32_t{b[9]} << 8);
  if (b.size() >= 26 && b[0] == 'B' && b[1] == 'M') {
    const auto w = static_cast<std::int32_t>(le32(b.data() + 18)), h = static_cast<std::int32_t>(le32(b.data() + 22));
    // Going through 64 bits gives even INT32_MIN a correct magnitude, where negating the 32-bit
    // value would overflow.
    auto magnitude = [](std::int32_t v) { return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(std::int64_t{v}) : std::uint64_t(v); };
    return magnitude(w) * magnitude(h);
  }
  if (auto frame = jpeg_frame(b)) return std::uint64_t{frame->width} * frame->height;
  return std::nullopt;
}

std::optional<ImageKind> decode_uncounted(std::vector<std::uint8_t> bytes);

}  // namespace

// A nested scope starts with an empty cache and a zero count of its own, and keeps the outer state
// for the destructor to put back. Scopes must therefore end in reverse order, on the thread that
// made them.
PictureBudget::PictureBudget(std::uint64_t pixels) : previous_(t_budget) {
  auto* state = new BudgetState;
  state->pixels = pixels;
  t_budget = state;
}

PictureBudget::~PictureBudget() {
  delete t_budget;
  t_budget = static_cast<BudgetState*>(previous_);
}

std::optional<std::string> PictureBudget::refusal() const {
  // Reads the thread's current state rather than anything held by this object, so it has to be
  // asked on the same thread, before the scope ends and while no inner scope is open.
  if (t_budget == nullptr || !t_budget->passed) return std::nullopt;
  return "INPUT_LIMIT: the document's pictures decode to more than " + std::to_string(t_budget->pixels) +
         " pixels (max_decoded_pixels)";
}

std::optional<ImageKind> decode_image(std::vector<std::uint8_t> bytes) {
  BudgetState* budget = t_budget;
  if (budget == nullptr) return decode_uncounted(std::move(bytes));
  // Once the budget is passed, even a picture that was decoded earlier comes back as nothing.
  if (budget->passed) return std::nullopt;
  auto refuse = [&] {
    budget->passed = true;
    // Frees the cache's copies, since no later call will use them. This also ends the iterator it,
    // so callers of refuse return at once.
    budget->decoded.clear();
    return std::nullopt;
  };
  std::string key(bytes.begin(), bytes.end());
  auto it = budget->decoded.find(key);
  if (it == budget->decoded.end()) {
    // A picture whose header announces more than the budget has left is
    // refused before a byte of it is decoded; one above the pixel limit
    // would decode to nothing, and is not decoded at all.
    if (const auto announced = header_pixels(bytes)) {
      // An oversized picture is refused alone: the budget isn't marked as passed, and later
      // pictures still decode.
      if (*announced > MAX_IMAGE_PIXELS) return std::nullopt;
      if (*announced > budget->pixels - budget->used) return refuse();
    }
    it = budget->decoded.emplace(std::move(key), decode_uncounted(std::move(bytes))).first;
  }
  if (!it->second) return std::nullopt;
  const std::uint64_t n = raster_pixels(*it->second);
  // Checked again for formats without a readable header and for cached pictures, which skip the
  // header check. With a budget of 100, a 40-pixel picture fits twice, and its third reference
  // finds only 20 left and is refused.
  if (n > budget->pixels - budget->used) return refuse();
  budget->used += n;
  // Every reference shares the one decoded copy.
  return it->second;
}

namespace {

std::optional<ImageKind> decode_uncounted(std::vector<std::uint8_t> bytes) {
  if (auto played = metafile::render(bytes)) {
    if (played->texts.empty()) return ImageKind{std::move(played->raster)};
    return ImageKind{MetafileImage{std::move(played->raster),
                                   std::make_shared<const std::vector<metafile::MetaText>>(std::move(played->texts))}};
  }
  if (auto frame = jpeg_frame(bytes)) {
    if (frame->components == 4) {
      // If this decode fails, control falls through and the JPEG is kept as its bytes, like one
      // with fewer components.
      if (auto rgb = decode_jpeg(bytes)) return ImageKind{std::move(*rgb)};
    }
    if (too_big(frame->width, frame->height)) return std::nullopt;
    frame->bytes = std::move(bytes);
    return ImageKind{std::move(*frame)};
  }
  // A JPEG in which jpeg_frame found no frame header also ends up here and gets a full decode
  // attempt.
  auto r = decode_pixels(bytes);
  if (!r) return std::nullopt;
  return ImageKind{std::move(*r)};
}

}  // namespace

std::optional<RasterImage> decode_pixels(const std::vector<std::uint8_t>& bytes) {
  // The two leading bytes settle the matter: a JPEG that fails to decode isn't offered to the
  // other decoders.
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return decode_jpeg(bytes);
  std::optional<RasterImage> r;
  if ((r = decode_png(bytes)) || (r = decode_gif(bytes)) || (r = decode_bmp(bytes)) || (r = decode_tiff(bytes))) return r;
  return std::nullopt;
}

std::optional<std::array<float, 4>> src_rect_frac(const Dom& dom, NodeId picture) {
  auto rect = first_local(dom, picture, "srcRect");
  if (!rect) return std::nullopt;
  std::array<float, 4> out{};
  static constexpr std::string_view names[] = {"l", "t", "r", "b"};
  float sum = 0;
  for (int i = 0; i < 4; ++i) {
    float v = 0;
    if (auto a = attr_any(dom, *rect, names[i])) {
      const std::string s(*a);
      char* end = nullptr;
      const double d = std::strtod(s.c_str(), &end);
      // The attribute counts in 1/100000 of the side, so "25000" gives 0.25. Text that isn't
      // wholly a finite number, such as "25%", leaves that side at 0.
      if (end != s.c_str() && *end == '\0' && std::isfinite(d)) v = static_cast<float>(d / 100000.0);
    }
    out[i] = std::clamp(v, -1.0f, 1.0f);
    // Adding magnitudes keeps opposite signs from cancelling: 0.1 on the left with -0.1 on the
    // right is still a crop.
    sum += std::abs(out[i]);
  }
  if (sum < 0.001f) return std::nullopt;
  return out;
}

bool picture_is_oval(const Dom& dom, NodeId node) {
  for (NodeId d : dom.descendants(node)) {
    if (!local_name_is(dom, d, "pic")) continue;
    // An ellipse counts only inside a pic element, so one belonging to another shape below node is
    // ignored. A prstGeom without a prst attribute compares unequal and is passed over.
    for (NodeId g : dom.descendants(d))
      if (local_name_is(dom, g, "prstGeom") && attr_local(dom, g, "prst") == std::optional<std::string_view>("ellipse"))
        return true;
  }
  return false;
}

}  // namespace convert
