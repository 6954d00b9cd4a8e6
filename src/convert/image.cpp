#include "convert/image.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <string_view>

namespace convert {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
         (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
         (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

bool is_emf(const std::vector<std::uint8_t>& b) {
  return b.size() >= 44 && le32(b.data()) == 1 && b[40] == ' ' &&
         b[41] == 'E' && b[42] == 'M' && b[43] == 'F';
}

bool is_wmf(const std::vector<std::uint8_t>& b) {
  if (b.size() >= 4 && b[0] == 0xD7 && b[1] == 0xCD && b[2] == 0xC6 &&
      b[3] == 0x9A)
    return true;
  return b.size() >= 18 && (le16(b.data()) == 1 || le16(b.data()) == 2) &&
         le16(b.data() + 2) == 9;
}

std::uint8_t paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = p > a ? p - a : a - p;
  int pb = p > b ? p - b : b - p;
  int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
  if (pb <= pc) return static_cast<std::uint8_t>(b);
  return static_cast<std::uint8_t>(c);
}

// Inflates exactly `want` bytes of zlib data; nothing when short or broken.
std::optional<std::vector<std::uint8_t>> inflate_exact(
    const std::vector<std::uint8_t>& in, std::size_t want) {
  std::vector<std::uint8_t> out(want);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(want);
  int rc = Z_OK;
  while (rc == Z_OK && zs.avail_out > 0) rc = inflate(&zs, Z_NO_FLUSH);
  bool ok = zs.avail_out == 0 && (rc == Z_OK || rc == Z_STREAM_END);
  inflateEnd(&zs);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<DecodedImage> decode_png(const std::vector<std::uint8_t>& b) {
  static constexpr std::array<std::uint8_t, 8> SIG = {0x89, 'P',  'N',  'G',
                                                      0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() < 8 || std::memcmp(b.data(), SIG.data(), 8) != 0)
    return std::nullopt;
  std::size_t pos = 8;
  std::uint32_t w = 0, h = 0;
  int depth = 0, color = -1, interlace = 0;
  std::vector<std::uint8_t> idat, palette, trns;
  while (pos + 12 <= b.size()) {
    std::uint32_t len = be32(b.data() + pos);
    if (len > b.size() - pos - 12) return std::nullopt;
    std::string_view type(reinterpret_cast<const char*>(b.data() + pos + 4), 4);
    const std::uint8_t* d = b.data() + pos + 8;
    if (type == "IHDR" && len >= 13) {
      w = be32(d);
      h = be32(d + 4);
      depth = d[8];
      color = d[9];
      interlace = d[12];
    } else if (type == "PLTE") {
      palette.assign(d, d + len);
    } else if (type == "tRNS") {
      trns.assign(d, d + len);
    } else if (type == "IDAT") {
      idat.insert(idat.end(), d, d + len);
    } else if (type == "IEND") {
      break;
    }
    pos += 12 + static_cast<std::size_t>(len);
  }
  if (w == 0 || h == 0 || interlace != 0) return std::nullopt;
  if (std::uint64_t{w} * h > MAX_IMAGE_PIXELS) return std::nullopt;
  int channels = 0;
  switch (color) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return std::nullopt;
  }
  bool depth_ok = depth == 8 || depth == 16 ||
                  ((color == 0 || color == 3) &&
                   (depth == 1 || depth == 2 || depth == 4));
  if (!depth_ok || (color == 3 && depth == 16)) return std::nullopt;
  std::uint64_t bits_per_px = static_cast<std::uint64_t>(channels) * depth;
  std::size_t stride = static_cast<std::size_t>((bits_per_px * w + 7) / 8);
  std::size_t bpp = static_cast<std::size_t>((bits_per_px + 7) / 8);
  auto raw = inflate_exact(idat, (stride + 1) * h);
  if (!raw) return std::nullopt;
  std::vector<std::uint8_t> prev(stride, 0), line(stride);
  bool alpha = color == 4 || color == 6 || !trns.empty();
  DecodedImage img;
  img.kind = alpha ? ImageKind::rgba : ImageKind::rgb;
  img.width = w;
  img.height = h;
  std::size_t out_ch = alpha ? 4 : 3;
  img.data.resize(static_cast<std::size_t>(w) * h * out_ch);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* src = raw->data() + static_cast<std::size_t>(y) * (stride + 1);
    std::uint8_t filter = src[0];
    for (std::size_t i = 0; i < stride; ++i) {
      int x = src[1 + i];
      int a = i >= bpp ? line[i - bpp] : 0;
      int up = prev[i];
      int c = i >= bpp ? prev[i - bpp] : 0;
      switch (filter) {
        case 0: break;
        case 1: x += a; break;
        case 2: x += up; break;
        case 3: x += (a + up) / 2; break;
        case 4: x += paeth(a, up, c); break;
        default: return std::nullopt;
      }
      line[i] = static_cast<std::uint8_t>(x);
    }
    for (std::uint32_t px = 0; px < w; ++px) {
      auto sample = [&](int ch) -> std::uint8_t {
        if (depth == 8) return line[px * channels + ch];
        if (depth == 16) return line[(px * channels + ch) * 2];
        std::size_t bit = static_cast<std::size_t>(px) * depth;
        int v = (line[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
        if (color == 3) return static_cast<std::uint8_t>(v);
        return static_cast<std::uint8_t>(v * 255 / ((1 << depth) - 1));
      };
      std::uint8_t r, g, bl, al = 255;
      if (color == 3) {
        std::size_t idx = sample(0);
        if (idx * 3 + 2 >= palette.size()) return std::nullopt;
        r = palette[idx * 3];
        g = palette[idx * 3 + 1];
        bl = palette[idx * 3 + 2];
        if (idx < trns.size()) al = trns[idx];
      } else if (color == 0 || color == 4) {
        r = g = bl = sample(0);
        if (color == 4) al = sample(1);
      } else {
        r = sample(0);
        g = sample(1);
        bl = sample(2);
        if (color == 6) al = sample(3);
      }
      std::uint8_t* o = img.data.data() + (static_cast<std::size_t>(y) * w + px) * out_ch;
      o[0] = r;
      o[1] = g;
      o[2] = bl;
      if (alpha) o[3] = al;
    }
    std::swap(prev, line);
  }
  return img;
}

std::optional<DecodedImage> decode_bmp(const std::vector<std::uint8_t>& b) {
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  std::uint32_t offset = le32(b.data() + 10);
  std::int32_t w = static_cast<std::int32_t>(le32(b.data() + 18));
  std::int32_t hs = static_cast<std::int32_t>(le32(b.data() + 22));
  std::uint16_t bits = le16(b.data() + 28);
  std::uint32_t compression = le32(b.data() + 30);
  if (w <= 0 || hs == 0 || hs == INT32_MIN) return std::nullopt;
  if (compression != 0 || (bits != 24 && bits != 32)) return std::nullopt;
  std::uint32_t h = static_cast<std::uint32_t>(hs < 0 ? -hs : hs);
  if (std::uint64_t(w) * h > MAX_IMAGE_PIXELS) return std::nullopt;
  std::size_t stride = (static_cast<std::size_t>(w) * bits / 8 + 3) / 4 * 4;
  if (offset > b.size() || (b.size() - offset) / stride < h) return std::nullopt;
  DecodedImage img;
  img.kind = ImageKind::rgb;
  img.width = static_cast<std::uint32_t>(w);
  img.height = h;
  img.data.resize(static_cast<std::size_t>(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint32_t src_row = hs < 0 ? y : h - 1 - y;
    const std::uint8_t* row = b.data() + offset + src_row * stride;
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * (bits / 8);
      std::uint8_t* o = img.data.data() + (static_cast<std::size_t>(y) * w + x) * 3;
      o[0] = p[2];
      o[1] = p[1];
      o[2] = p[0];
    }
  }
  return img;
}

}  // namespace

std::optional<DecodedImage> decode_image(std::vector<std::uint8_t> bytes) {
  if (auto png = decode_png(bytes)) return png;
  if (auto bmp = decode_bmp(bytes)) return bmp;
  if (is_emf(bytes)) {
    DecodedImage img;
    img.kind = ImageKind::emf;
    img.data = std::move(bytes);
    return img;
  }
  if (is_wmf(bytes)) {
    DecodedImage img;
    img.kind = ImageKind::wmf;
    img.data = std::move(bytes);
    return img;
  }
  return std::nullopt;
}

}  // namespace convert
