/*
 * Renders two documents to page PNGs, compares them by position and writes the outcome as JSON.
 * diff_render runs both renders with the same options, takes the PNG lists out of the reports and
 * passes them to compare_pages, which builds the page results and overlays in step. The first
 * failed render, decode or encode ends the work and is returned as the error. pages_json is a
 * separate step for the finished page list and leaves number formatting to ratio_text.
 */
#include "convert/diff_render.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace convert::diff_render {
namespace {

ConvertError png_error(std::string text) { return ConvertError{ConvertError::Kind::Png, std::move(text)}; }

// Does no bounds check: x must be below w, y below the image height, and px must hold four bytes
// per pixel. The index is computed as size_t so that large images do not overflow 32 bits.
void magenta(std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * w + x) * 4;
  px[at] = 255;
  px[at + 1] = 0;
  px[at + 2] = 255;
  px[at + 3] = 255;
}

}  // namespace

std::expected<raster::Rgba, ConvertError> decode(std::string_view png) {
  auto img = raster::decode_png(png);
  if (!img) return std::unexpected(png_error("decoding page PNG: " + img.error()));
  return std::move(*img);
}

std::expected<std::vector<PageDiff>, ConvertError> compare_pages(const std::vector<std::string>& a,
                                                                 const std::vector<std::string>& b, bool overlay,
                                                                 std::vector<std::optional<std::string>>& overlays) {
  std::vector<PageDiff> out;
  // One entry is pushed per page position, empty when no overlay was made, so overlays[i] goes
  // with the result at i.
  overlays.clear();
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    PageDiff d;
    d.index = i;
    std::optional<std::string> over;
    if (i < a.size() && i < b.size()) {
      // Equal PNG bytes mean equal pixels, so decoding is skipped. Different bytes may still hold
      // equal pixels; the count then stays 0 and the page is reported unchanged too.
      if (a[i] != b[i]) {
        auto ia = decode(a[i]);
        if (!ia) return std::unexpected(ia.error());
        auto ib = decode(b[i]);
        if (!ib) return std::unexpected(ib.error());
        // Pages of different size are not matched pixel by pixel: the page counts as fully
        // changed, the box spans the larger width and height, and no overlay is made.
        if (ia->width != ib->width || ia->height != ib->height) {
          d.changed_ratio = 1;
          d.bbox = {{0, 0, std::max(ia->width, ib->width), std::max(ia->height, ib->height)}};
        } else {
          const std::uint32_t w = ia->width, h = ia->height;
          std::uint64_t count = 0;
          // Starts inverted so that the first changed pixel sets all four. x1 and y1 are
          // exclusive: a single change at (10, 20) gives 10, 20, 11, 21.
          std::uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
          const std::uint8_t* pa = ia->pixels.data();
          std::uint8_t* pb = ib->pixels.data();
          for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
              const std::size_t at = (static_cast<std::size_t>(y) * w + x) * 4;
              if (std::equal(pa + at, pa + at + 4, pb + at)) continue;
              ++count;
              x0 = std::min(x0, x);
              y0 = std::min(y0, y);
              x1 = std::max(x1, x + 1);
              y1 = std::max(y1, y + 1);
              // Paints into the decoded page of b, which is the base of the overlay. This pixel
              // has already been compared, so the marks cannot affect later comparisons.
              magenta(ib->pixels, w, x, y);
            }
          if (count > 0) {
            d.changed_ratio = static_cast<float>(static_cast<double>(count) / (static_cast<double>(w) * h));
            d.bbox = {{x0, y0, x1, y1}};
            if (overlay) {
              // The frame stands off from the changes and is cut at the page edges; without the
              // test, an x0 of 1 would wrap around as unsigned.
              const std::uint32_t left = x0 >= 2 ? x0 - 2 : 0, top = y0 >= 2 ? y0 - 2 : 0;
              // Added in 64 bits, then held to the last column, since magenta must not be given x
              // equal to w.
              const std::uint32_t right = std::min<std::uint64_t>(std::uint64_t(x1) + 2, w - 1);
              const std::uint32_t bottom = std::min<std::uint64_t>(std::uint64_t(y1) + 2, h - 1);
              for (std::uint32_t x = left; x <= right; ++x) {
                magenta(ib->pixels, w, x, top);
                magenta(ib->pixels, w, x, bottom);
              }
              for (std::uint32_t y = top; y <= bottom; ++y) {
                magenta(ib->pixels, w, left, y);
                magenta(ib->pixels, w, right, y);
              }
              auto png = raster::encode_png(w, h, ib->pixels);
              if (!png) return std::unexpected(png_error("encoding overlay PNG: " + png.error()));
              over = std::move(*png);
            }
          }
        }
      }
    } else {
      // Only the longer list has a page at this position, so it counts as fully changed.
      const bool in_a = i < a.size();
      auto img = decode(in_a ? a[i] : b[i]);
      if (!img) return std::unexpected(img.error());
      d.changed_ratio = 1;
      d.bbox = {{0, 0, img->width, img->height}};
      d.only_in = in_a ? "a" : "b";
    }
    out.push_back(std::move(d));
    overlays.push_back(std::move(over));
  }
  return out;
}

std::expected<RenderDiff, ConvertError> diff_render(std::string_view a, std::string_view b, const Options& options) {
  PdfOptions pdf_options;
  pdf_options.revisions = options.revisions;
  RenderRequest request;
  request.png_dpi = options.dpi;
  request.pdf = false;
  auto ra = render(a, pdf_options, request);
  if (!ra) return std::unexpected(ra.error());
  auto rb = render(b, pdf_options, request);
  if (!rb) return std::unexpected(rb.error());
  RenderDiff out;
  // The PNGs move to the result first, so the reports stored at the end carry empty lists and not
  // a second copy.
  out.a_pngs = std::move(ra->pngs);
  out.b_pngs = std::move(rb->pngs);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  ra->pngs.clear();
  rb->pngs.clear();
  auto pages = compare_pages(out.a_pngs, out.b_pngs, options.overlay, out.overlays);
  if (!pages) return std::unexpected(pages.error());
  out.pages = std::move(*pages);
  out.a_report = std::move(*ra);
  out.b_report = std::move(*rb);
  return out;
}

std::string ratio_text(float v) {
  // JSON has no number for NaN or infinity.
  if (!std::isfinite(v)) return "null";
  char buf[64];
  if (v == 0 || std::fabs(v) >= 0.000001f) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, ec == std::errc() ? end : buf);
    // to_chars writes 1 without a fraction; this makes it "1.0", while 0.25 stays as it is.
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, ec == std::errc() ? end : buf);
  const std::size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e), exp = s.substr(e + 1);
  // to_chars writes a signed exponent of at least two digits; the sign is kept only if negative
  // and leading zeros go, so 5e-07 becomes 5e-7.
  bool neg = !exp.empty() && exp[0] == '-';
  if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return mant + "e" + (neg ? "-" : "") + exp;
}

std::string pages_json(const std::vector<PageDiff>& pages) {
  std::string out = "[";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PageDiff& p = pages[i];
    if (i) out += ",";
    out += "{\"index\":" + std::to_string(p.index) + ",\"changed_ratio\":" + ratio_text(p.changed_ratio) + ",\"bbox\":";
    if (p.bbox)
      out += "[" + std::to_string((*p.bbox)[0]) + "," + std::to_string((*p.bbox)[1]) + "," +
             std::to_string((*p.bbox)[2]) + "," + std::to_string((*p.bbox)[3]) + "]";
    else
      out += "null";
    // Written without JSON escaping, which holds because compare_pages sets only "a" or "b".
    if (p.only_in) out += ",\"only_in\":\"" + *p.only_in + "\"";
    out += "}";
  }
  out += "]";
  return out;
}

}  // namespace convert::diff_render
