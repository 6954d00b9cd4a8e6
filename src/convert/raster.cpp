/*
 * Draws one page of the display list into a cairo image surface and returns it as PNG bytes;
 * beside that, it writes and reads PNGs and collects a page's text in lines. rasterize_page fixes
 * the pixel size, refuses what exceeds the limits, builds the matrix from page points to pixels,
 * paints the ops in their order and the comment boxes last, then hands straight RGBA to
 * encode_png. The helpers share one cairo context and leave their own matrix behind, so each op
 * sets the matrix and starts a new path first. The font faces opened along the way live in
 * PageState for the length of one page. page_text works from the ops alone and draws nothing.
 */
#include "convert/raster.h"

#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <map>
#include <memory>

#include "util/utf8.h"
#include "convert/image.h"
#include "convert/pdf/writer.h"

namespace convert::raster {

namespace {

// A point maps to x' = sx*x + kx*y + tx and y' = ky*x + sy*y + ty. The fields stand in the order
// sx, kx, ky, sy, tx, ty, which the brace initialisers below depend on.
struct Affine {
  double sx = 1, kx = 0, ky = 0, sy = 1, tx = 0, ty = 0;
  // this after o: o is applied to a point first.
  Affine then_inner(const Affine& o) const {
    return {sx * o.sx + kx * o.ky, sx * o.kx + kx * o.sy, ky * o.sx + sy * o.ky,
            ky * o.kx + sy * o.sy, sx * o.tx + kx * o.ty + tx, ky * o.tx + sy * o.ty + ty};
  }
  cairo_matrix_t cairo() const {
    cairo_matrix_t m;
    // Cairo takes the matrix column by column, so ky comes before kx here, unlike in the field
    // order.
    cairo_matrix_init(&m, sx, ky, kx, sy, tx, ty);
    return m;
  }
};

Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
// Turns counter-clockwise in page space, where y grows upwards: 90 degrees takes (1, 0) to (0, 1).
Affine rotation(float degrees) {
  const float a = degrees * 0.017453292f;
  const float c = std::cos(a), s = std::sin(a);
  return {c, -s, s, c, 0, 0};
}

void set_matrix(cairo_t* cr, const Affine& a) {
  const cairo_matrix_t m = a.cairo();
  cairo_set_matrix(cr, &m);
}

// Cairo puts the whole context into a lasting error state when it is given a singular matrix, and
// every later drawing call is then ignored. Matrices built from an op's own numbers are therefore
// tested here before set_matrix.
bool invertible(const Affine& a) { return std::isfinite(a.sx * a.sy - a.kx * a.ky) && a.sx * a.sy - a.kx * a.ky != 0; }

// One NaN channel turns the whole colour black; otherwise each channel is clamped to 0..1.
void set_color(cairo_t* cr, const pdf::Rgb& c, double alpha = 1.0) {
  auto ch = [](float v) { return std::isnan(v) ? 0.0 : std::clamp<double>(v, 0.0, 1.0); };
  const bool nan = std::isnan(c.r) || std::isnan(c.g) || std::isnan(c.b);
  if (nan) cairo_set_source_rgba(cr, 0, 0, 0, alpha);
  else cairo_set_source_rgba(cr, ch(c.r), ch(c.g), ch(c.b), alpha);
}

// The width is in units of the matrix in force when the stroke is made. Widths of 0.1 or less, and
// NaN, for which the comparison is false, become 0.1. The dash is not touched, so whoever sets one
// has to clear it again.
void stroke_style(cairo_t* cr, float width) {
  cairo_set_line_width(cr, (width > 0.1f) ? width : 0.1);
  cairo_set_miter_limit(cr, 4);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
}

// Paints the current path when it has at least two verbs and finite bounds.
bool path_usable(cairo_t* cr) {
  // Works on a copy, so the path stays current for the caller. header.length counts an element's
  // header and its points together, which makes the loop step from verb to verb. A lone move_to
  // has nothing to paint and is turned down.
  cairo_path_t* p = cairo_copy_path(cr);
  int verbs = 0;
  for (int i = 0; i < p->num_data; i += p->data[i].header.length) ++verbs;
  cairo_path_destroy(p);
  if (verbs < 2) return false;
  double x1, y1, x2, y2;
  cairo_path_extents(cr, &x1, &y1, &x2, &y2);
  return std::isfinite(x1) && std::isfinite(y1) && std::isfinite(x2) && std::isfinite(y2);
}

// Leaves the path empty on both ways out: cairo_fill and cairo_stroke consume it, and an unusable
// one is dropped so that it can't run into the next shape.
void finish_path(cairo_t* cr, bool fill, bool even_odd = false) {
  if (!path_usable(cr)) {
    cairo_new_path(cr);
    return;
  }
  if (fill) {
    cairo_set_fill_rule(cr, even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
  } else {
    cairo_stroke(cr);
  }
}

// Glyph outlines into a cairo path, in font units.
class CairoSink final : public OutlineSink {
 public:
  explicit CairoSink(cairo_t* cr) : cr_(cr) {}
  void move_to(float x, float y) override { cairo_move_to(cr_, x, y); }
  void line_to(float x, float y) override { cairo_line_to(cr_, x, y); }
  // Cairo has no quadratic curve, so the curve is raised to a cubic whose control points lie two
  // thirds of the way from each end to the quadratic one. From (0,0) by (3,3) to (6,0) they are
  // (2,2) and (4,2). The start is read back from the path, so a move_to must have come before.
  void quad_to(float cx, float cy, float x, float y) override {
    double x0, y0;
    cairo_get_current_point(cr_, &x0, &y0);
    cairo_curve_to(cr_, x0 + 2.0 / 3 * (cx - x0), y0 + 2.0 / 3 * (cy - y0), x + 2.0 / 3 * (cx - x),
                   y + 2.0 / 3 * (cy - y), x, y);
  }
  void curve_to(float a, float b, float c, float d, float x, float y) override { cairo_curve_to(cr_, a, b, c, d, x, y); }
  void close() override { cairo_close_path(cr_); }

 private:
  cairo_t* cr_;
};

struct FtLibrary {
  FT_Library lib = nullptr;
  FtLibrary() { FT_Init_FreeType(&lib); }
  ~FtLibrary() {
    if (lib) FT_Done_FreeType(lib);
  }
};

// Owns one FreeType face and must be destroyed before the library that made it.
struct FtFace {
  FT_Face face = nullptr;
  ~FtFace() {
    if (face) FT_Done_Face(face);
  }
};

// Sends a glyph's contours to the sink in unscaled font units; the caller's matrix does the
// scaling. A glyph that can't be loaded or isn't an outline sends nothing, which leaves an empty
// path for finish_path to drop.
void outline(FT_Face face, std::uint16_t glyph, OutlineSink& sink) {
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return;
  FT_Outline_Funcs funcs{};
  funcs.move_to = [](const FT_Vector* to, void* u) {
    auto* s = static_cast<OutlineSink*>(u);
    // FreeType reports the start of a contour but not its end, so each new contour closes the one
    // before it, and the close after the decomposition ends the last. The first close meets an
    // empty path, where cairo does nothing.
    s->close();
    s->move_to(float(to->x), float(to->y));
    return 0;
  };
  funcs.line_to = [](const FT_Vector* to, void* u) {
    static_cast<OutlineSink*>(u)->line_to(float(to->x), float(to->y));
    return 0;
  };
  funcs.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* u) {
    static_cast<OutlineSink*>(u)->quad_to(float(c->x), float(c->y), float(to->x), float(to->y));
    return 0;
  };
  funcs.cubic_to = [](const FT_Vector* a, const FT_Vector* b, const FT_Vector* to, void* u) {
    static_cast<OutlineSink*>(u)->curve_to(float(a->x), float(a->y), float(b->x), float(b->y), float(to->x),
                                           float(to->y));
    return 0;
  };
  FT_Outline_Decompose(&face->glyph->outline, &funcs, &sink);
  sink.close();
}

struct PageState {
  cairo_t* cr;
  const font::Fonts& fonts;
  // Declared before the faces so that it is destroyed after them: FT_Done_FreeType releases the
  // faces still open, and an FT_Done_Face after that would free them twice.
  FtLibrary ft;
  std::map<font::FaceRef, std::unique_ptr<FtFace>> faces;

  // Opens a face on first use and keeps the result, a failure included: the slot then holds null,
  // later calls return null without trying again, and paint_text draws nothing. FreeType reads
  // from the font bytes without copying them, so the Fonts object must outlive this state.
  FT_Face ft_face(font::FaceRef ref) {
    auto& slot = faces[ref];
    if (!slot) {
      slot = std::make_unique<FtFace>();
      const font::Face& f = fonts.get(ref);
      if (ft.lib)
        if (FT_New_Memory_Face(ft.lib, reinterpret_cast<const FT_Byte*>(f.data.data()), FT_Long(f.data.size()), 0,
                               &slot->face) != 0)
          slot->face = nullptr;
    }
    return slot->face;
  }
};

// Fills the glyphs one by one from the baseline point (x, y). The matrices nest so that the
// rotation turns about (x, y), and dx, dy then shift along the turned axes. The pen runs in points
// along the turned baseline.
void paint_text(PageState& st, const std::vector<std::uint16_t>& glyphs, font::FaceRef face, float size, float x,
                float y, const pdf::Rgb& color, float h_scale, float rot, const Affine& transform, double alpha = 1.0,
                float dx = 0, float dy = 0, const std::vector<float>* advances = nullptr) {
  // Written as a negation so that a NaN size is turned away as well.
  if (!(size > 0) || glyphs.empty()) return;
  FT_Face ft = st.ft_face(face);
  if (!ft) return;
  const float upem = ft->units_per_EM ? float(ft->units_per_EM) : 1.0f;
  const float k = size / upem;
  const float t = font::size_correction(size);
  Affine text = transform.then_inner(translate(x, y));
  if (std::fabs(rot) > 0.05f) text = text.then_inner(rotation(rot));
  if (dx != 0 || dy != 0) text = text.then_inner(translate(dx, dy));
  const font::Face& f = st.fonts.get(face);
  float pen = 0;
  CairoSink sink(st.cr);
  // Given advances count only when there is exactly one for each glyph; otherwise the widths come
  // from the font.
  const bool placed = advances && advances->size() == glyphs.size();
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const std::uint16_t g = glyphs[i];
    const Affine m = text.then_inner(Affine{k * h_scale, 0, 0, k, pen, 0});
    if (invertible(m)) {
      set_matrix(st.cr, m);
      cairo_new_path(st.cr);
      outline(ft, g, sink);
      set_color(st.cr, color, alpha);
      finish_path(st.cr, true);
    }
    const float adv = g < f.advances.size() ? f.advances[g] : 0;
    // Given advances are taken as they are, with no h_scale. Font advances are scaled from font
    // units: 1024 units at 2048 per em and size 12 give 6 points, to which the size correction is
    // added, both multiplied by h_scale. The pen moves on even when the glyph wasn't drawn.
    pen += placed ? (*advances)[i] : adv * k * h_scale + t * h_scale;
  }
}

// A text on a vertical page holding CJK characters, one glyph at a time
// as the PDF writes it: those that stand upright turned back about their
// cell's middle, the others along the line.
void paint_vertical_text(PageState& st, const pdf::Text& o, const std::u32string& chars, const Affine& current) {
  const font::Face& face = st.fonts.get(o.face);
  float pen = o.x;
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const char32_t c = chars[k];
    const float a = pdf::vertical_page_advance(face, o, c);
    if (pdf::upright_on_vertical_page(c)) {
      const float d = pdf::vertical_page_punctuation_offset(c, o.size);
      // The anchor is the middle of the cell, and the shift back is made in the turned frame. With
      // size 10, advance 10, pen 100 and y 50 the anchor is (105, 53.8); the shift (-5, -3.8)
      // turned by 90 degrees is (3.8, -5), so the glyph starts at (108.8, 48.8). The offset d is
      // added on both turned axes and moves the mark to the upper right as it is read.
      paint_text(st, {o.glyphs[k]}, o.face, o.size, pen + a / 2, o.y + 0.38f * o.size, o.color, o.h_scale, 90,
                 current, 1.0, d - a / 2, d - 0.38f * o.size);
    } else {
      paint_text(st, {o.glyphs[k]}, o.face, o.size, pen, o.y, o.color, o.h_scale, 0, current);
    }
    // The pen follows the op's own advances when their count matches, while the centring above
    // still uses the computed advance.
    pen += o.advances.size() == chars.size() ? o.advances[k] : a;
  }
}

// The box in page units, with (x, y) its lower left corner. It is the part that shows after
// cropping; crop holds the fractions cut from each side, and the rotation in degrees is about the
// middle of the box.
struct Placement {
  float x, y, w, h;
  std::optional<pdf::ImageCrop> crop;
  float rotation;
  bool oval;
};

// Pictures above this many pixels are averaged down towards the size they
// are drawn at; smaller ones are drawn from every pixel.
constexpr std::uint64_t LARGE_PICTURE_PIXELS = 16'777'216;

// Paints a picture of pw x ph pixels; pixel(i, out) gives the i-th pixel's
// straight RGBA, written straight into the drawing surface.
template <typename Pixel>
void paint_image(cairo_t* cr, std::uint32_t pw, std::uint32_t ph, const Pixel& pixel, const Placement& p,
                 const Affine& current) {
  if (pw == 0 || ph == 0 || pw > 0x1FFFFFFF || !(p.w > 0) || !(p.h > 0)) return;
  if (pw > 32767 || ph > 32767) return;
  // A large picture drawn at a fraction of its size is held at about the
  // size it is drawn at: blocks of k x k pixels are averaged into one.
  std::uint32_t k = 1;
  if (std::uint64_t{pw} * ph > LARGE_PICTURE_PIXELS) {
    // The lengths of the two transformed axes give the pixels per page unit; the larger one is
    // used so that detail is not lost along either.
    const double scale = std::max(std::hypot(current.sx, current.ky), std::hypot(current.kx, current.sy));
    // Picture pixels per drawn pixel on the tighter side. A picture of 8000 x 6000 drawn at 500 x
    // 375 pixels gives 16, so it is held at 500 x 375. Below 2 no whole block fits and k stays 1.
    const double fit = std::min(pw / std::max(double(p.w) * scale, 1.0), ph / std::max(double(p.h) * scale, 1.0));
    if (std::isfinite(fit) && fit >= 2) k = static_cast<std::uint32_t>(std::min(fit, 4096.0));
  }
  const std::uint32_t qw = std::max(pw / k, 1u), qh = std::max(ph / k, 1u);
  cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(qw), int(qh));
  if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(img);
    return;
  }
  cairo_surface_flush(img);
  unsigned char* data = cairo_image_surface_get_data(img);
  const int stride = cairo_image_surface_get_stride(img);
  for (std::uint32_t row = 0; row < qh; ++row) {
    auto* line = reinterpret_cast<std::uint32_t*>(data + std::size_t(row) * stride);
    for (std::uint32_t col = 0; col < qw; ++col) {
      std::uint8_t px[4];
      if (k == 1) {
        pixel(std::size_t(row) * pw + col, px);
      } else {
        std::uint64_t sum[4] = {0, 0, 0, 0};
        // The last block of a row or column also takes the pixels left over by the division: 10
        // pixels with k = 3 make blocks of 3, 3 and 4.
        const std::uint32_t y1 = row + 1 == qh ? ph : (row + 1) * k, x1 = col + 1 == qw ? pw : (col + 1) * k;
        for (std::uint32_t y = row * k; y < y1; ++y)
          for (std::uint32_t x = col * k; x < x1; ++x) {
            std::uint8_t one[4];
            pixel(std::size_t(y) * pw + x, one);
            for (int c = 0; c < 4; ++c) sum[c] += one[c];
          }
        const std::uint64_t count = std::uint64_t{y1 - row * k} * (x1 - col * k);
        for (int c = 0; c < 4; ++c) px[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
      }
      const std::uint32_t a = px[3];
      // Cairo's ARGB32 holds colours already multiplied by alpha, in one native 32-bit word.
      // Adding 127 rounds to nearest: 200 at alpha 128 becomes 100.
      auto pm = [&](std::uint32_t c) { return (c * a + 127) / 255; };
      line[col] = (a << 24) | (pm(px[0]) << 16) | (pm(px[1]) << 8) | pm(px[2]);
    }
  }
  // Cairo has to be told that the pixels were written behind its back, just as it was flushed
  // before the writing.
  cairo_surface_mark_dirty(img);
  // From here on the size is that of the held pixels. The matrix below divides by it, so a reduced
  // picture still covers the same area on the page.
  pw = qw, ph = qh;
  Affine t = current;
  if (std::fabs(p.rotation) > 0.05f) {
    const float cx = p.x + p.w / 2, cy = p.y + p.h / 2;
    t = t.then_inner(translate(cx, cy)).then_inner(rotation(p.rotation)).then_inner(translate(-cx, -cy));
  }
  float W = p.w, H = p.h, x0 = p.x, y0 = p.y;
  if (p.crop && std::fabs(p.crop->left) + std::fabs(p.crop->top) + std::fabs(p.crop->right) +
                        std::fabs(p.crop->bottom) > 0.001f) {
    // The full picture is enlarged until its uncropped part fills the box, and the clip below
    // hides the rest. With w = 100 and a quarter cut on the left and on the right, W is 200 and x0
    // lies 50 to the left of the box. The lower bound of 0.001 keeps the division finite when the
    // crops take up everything.
    W = p.w / std::max(1 - p.crop->left - p.crop->right, 0.001f);
    H = p.h / std::max(1 - p.crop->top - p.crop->bottom, 0.001f);
    x0 = p.x - p.crop->left * W;
    y0 = p.y - p.crop->bottom * H;
  }
  cairo_save(cr);
  // Clip.
  if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.w) && std::isfinite(p.h) && invertible(t)) {
    set_matrix(cr, t);
    cairo_new_path(cr);
    if (p.oval) {
      // The ellipse is a unit circle drawn under a scaled matrix. The restore brings the matrix
      // back but keeps the path, since cairo does not count the path as part of the saved state.
      cairo_save(cr);
      cairo_translate(cr, p.x + p.w / 2, p.y + p.h / 2);
      cairo_scale(cr, p.w / 2, p.h / 2);
      cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
      cairo_restore(cr);
    } else {
      cairo_rectangle(cr, p.x, p.y, p.w, p.h);
    }
    cairo_clip(cr);
  }
  // Maps picture pixels to the page. Row 0 is the top of the picture while page y grows upwards,
  // hence the negative scale and the start at y0 + H: with H = 100, 50 rows and y0 = 20, row 0
  // lies at 120 and the end of the last row at 20.
  const Affine grid = t.then_inner(Affine{W / double(pw), 0, 0, -H / double(ph), x0, y0 + H});
  if (invertible(grid)) {
    set_matrix(cr, grid);
    cairo_pattern_t* pat = cairo_pattern_create_for_surface(img);
    cairo_pattern_set_filter(pat, CAIRO_FILTER_BILINEAR);
    // Cairo ties a pattern to the matrix in force when it becomes the source, so the grid must be
    // set first. Padding repeats the border pixels, so that bilinear filtering does not fade the
    // edges into transparency.
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, pat);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_rectangle(cr, 0, 0, pw, ph);
    cairo_fill(cr);
    cairo_pattern_destroy(pat);
  }
  cairo_restore(cr);
  cairo_surface_destroy(img);
}


struct PngSink {
  std::string out;
};

}  // namespace

// Expects straight RGBA, rows from top to bottom without padding. Extra bytes are ignored, too few
// are an error, and a zero width or height is refused by libpng and comes back as a failed
// encoding.
std::expected<std::string, std::string> encode_png(std::uint32_t w, std::uint32_t h,
                                                   const std::vector<std::uint8_t>& rgba) {
  if (rgba.size() < std::uint64_t(w) * h * 4) return std::unexpected("the pixels do not fill the image");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::unexpected("the PNG encoder could not start");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected("the PNG encoder could not start");
  }
  PngSink sink;
  // A libpng error in any of the calls below jumps back here with a nonzero value. The sink is
  // created before this point so that it still exists after such a jump and is destroyed by the
  // normal return.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected("the PNG encoder failed");
  }
  png_set_write_fn(
      png, &sink,
      [](png_structp p, png_bytep data, png_size_t len) {
        static_cast<PngSink*>(png_get_io_ptr(p))->out.append(reinterpret_cast<const char*>(data), len);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < h; ++y)
    png_write_row(png, const_cast<png_bytep>(rgba.data() + std::size_t(y) * w * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(sink.out);
}

namespace {

// Rounds up so that a partly covered pixel is kept: 595.3 points at scale 1 give 596. NaN, zero
// and negative lengths give 1. Huge ones are held at the largest 32-bit value, because converting
// a float out of range is undefined; the page limits then refuse them.
std::uint32_t pixels(float points, float s) {
  const float v = std::ceil(points * s);
  if (!(v >= 1)) return 1;
  if (v >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// A vertical page is laid out lying on its side, so its width and height change places in the
// picture.
PixelSize pixel_size(const pdf::Page& page, float dpi) {
  const float s = dpi / 72.0f;
  const float ow = page.vertical ? page.height : page.width;
  const float oh = page.vertical ? page.width : page.height;
  return {pixels(ow, s), pixels(oh, s)};
}

std::expected<std::string, ConvertError> rasterize_page(const pdf::Page& page, float dpi, std::uint32_t page_number,
                                                        const font::Fonts& fonts) {
  const float s = dpi / 72.0f;
  const PixelSize size = pixel_size(page, dpi);
  auto too_large = [&] {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", double(dpi));
    return std::unexpected(ConvertError{ConvertError::Kind::Png,
                                        "INPUT_LIMIT: page " + std::to_string(page_number) + " is too large to rasterize at " +
                                            buf + " dpi"});
  };
  // Tested before any memory is taken. The product is made in 64 bits, where two 32-bit sides
  // can't overflow.
  if (std::uint64_t(size.width) * size.height > MAX_PIXELS || size.width > 0x1FFFFFFF) return too_large();
  // The 2D library's own limit on a side.
  if (size.width > 32767 || size.height > 32767) return too_large();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(size.width), int(size.height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return too_large();
  }
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);

  const float oh = page.vertical ? page.width : page.height;
  // Turns points with y upwards into pixels with y downwards: at scale 2 and a height of 800, y =
  // 800 lands on row 0 and y = 0 on 1600.
  Affine page_t{s, 0, 0, -s, 0, double(oh) * s};
  // Applied before the flip, this takes (x, y) to (y, width - x), a quarter turn clockwise. At
  // scale 1 the page point (10, 20) ends up at pixel (20, 10), so page x runs down the picture.
  if (page.vertical) page_t = page_t.then_inner(Affine{0, 1, -1, 0, 0, page.width});
  Affine current = page_t;
  if (page.comment_pane) {
    if (auto pane = pdf::markup_chrome(page.width, page.height, page.right_margin)) {
      set_matrix(cr, page_t);
      cairo_rectangle(cr, pane->pane_x, pane->pane_y, pane->pane_w, pane->pane_h);
      cairo_set_source_rgb(cr, 0.949, 0.949, 0.949);
      cairo_fill(cr);
      // The pane itself is painted in plain page space; the page's ops and comment boxes then go
      // through this shrunken and shifted matrix to make room for it.
      current = page_t.then_inner(Affine{pane->scale, 0, 0, pane->scale, pane->offset_x, pane->offset_y});
    }
  }
  PageState st{cr, fonts, {}, {}};
  auto polyline = [&](const std::vector<pdf::Point>& pts, bool close) {
    if (pts.empty()) return;
    cairo_move_to(cr, pts[0].x, pts[0].y);
    for (std::size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x, pts[i].y);
    if (close) cairo_close_path(cr);
  };
  // Each begun clip holds one cairo_save, so this count is the number of restores still owed.
  std::size_t clips = 0;  // clips begun and not yet ended
  for (const auto& op : page.ops) {
    set_matrix(cr, current);
    cairo_new_path(cr);
    std::visit(
        [&](const auto& o) {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, pdf::Text>) {
            if (o.invisible) return;
            const auto chars = page.vertical ? util::utf8::decode(o.text) : std::u32string();
            // The one-by-one way needs a glyph for each character. Where shaping gave another
            // count, or no character stands upright, the text is painted as an ordinary line.
            if (page.vertical && chars.size() == o.glyphs.size() &&
                std::any_of(chars.begin(), chars.end(), pdf::upright_on_vertical_page)) {
              paint_vertical_text(st, o, chars, current);
              return;
            }
            paint_text(st, o.glyphs, o.face, o.size, o.x, o.y, o.color, o.h_scale, o.rotation, current, 1.0, 0, 0,
                       &o.advances);
          } else if constexpr (std::is_same_v<T, pdf::Line>) {
            cairo_move_to(cr, o.x1, o.y1);
            cairo_line_to(cr, o.x2, o.y2);
            set_color(cr, o.color);
            stroke_style(cr, o.width);
            const double dash = o.dash;
            // A single length means dashes and gaps of equal size. Zero or negative lengths are
            // left out, since cairo answers them with its lasting error state. The dash is cleared
            // after the stroke because it would carry over to later lines.
            if (o.dash > 0 && std::isfinite(o.dash)) cairo_set_dash(cr, &dash, 1, 0);
            finish_path(cr, false);
            cairo_set_dash(cr, nullptr, 0, 0);
          } else if constexpr (std::is_same_v<T, pdf::FillRect> || std::is_same_v<T, pdf::StrokeRect>) {
            // Negative sizes are turned round: x = 10 with w = -4 becomes left 6 and width 4. A
            // box that is not finite is skipped.
            const float left = std::isnan(std::min(o.x, o.x + o.w)) ? o.x : std::min(o.x, o.x + o.w);
            const float bottom = std::isnan(std::min(o.y, o.y + o.h)) ? o.y : std::min(o.y, o.y + o.h);
            const float w = std::fabs(o.w), h = std::fabs(o.h);
            if (!std::isfinite(left) || !std::isfinite(bottom) || !std::isfinite(w) || !std::isfinite(h)) return;
            cairo_rectangle(cr, left, bottom, w, h);
            set_color(cr, o.color);
            if constexpr (std::is_same_v<T, pdf::FillRect>) {
              cairo_fill(cr);
            } else {
              stroke_style(cr, o.width);
              finish_path(cr, false);
            }
          } else if constexpr (std::is_same_v<T, pdf::FillPolygon>) {
            polyline(o.points, true);
            set_color(cr, o.color);
            finish_path(cr, true);
          } else if constexpr (std::is_same_v<T, pdf::StrokePolygon>) {
            polyline(o.points, true);
            set_color(cr, o.color);
            stroke_style(cr, o.width);
            finish_path(cr, false);
          } else if constexpr (std::is_same_v<T, pdf::FillPath>) {
            // The subpaths are gathered into one path before the fill, because the fill rule can
            // cut holes only between contours that are filled together.
            for (const auto& sp : o.subpaths) polyline(sp, true);
            set_color(cr, o.color);
            finish_path(cr, true, o.even_odd);
          } else if constexpr (std::is_same_v<T, pdf::StrokePath>) {
            for (const auto& sp : o.subpaths) polyline(sp.points, sp.closed);
            set_color(cr, o.color);
            stroke_style(cr, o.width);
            finish_path(cr, false);
          } else if constexpr (std::is_same_v<T, pdf::StrokeCurve>) {
            cairo_move_to(cr, o.start.x, o.start.y);
            for (const auto& sg : o.segments) cairo_curve_to(cr, sg.c1.x, sg.c1.y, sg.c2.x, sg.c2.y, sg.end.x, sg.end.y);
            set_color(cr, o.color);
            stroke_style(cr, o.width);
            finish_path(cr, false);
          } else if constexpr (std::is_same_v<T, pdf::Jpeg>) {
            if (auto r = decode_pixels(std::vector<std::uint8_t>(o.data.begin(), o.data.end()));
                r && r->rgb.size() >= std::size_t(r->width) * r->height * 3) {
              const std::uint8_t* rgb = r->rgb.data();
              const std::uint8_t* alpha = r->alpha ? r->alpha->data() : nullptr;
              const std::size_t alphas = r->alpha ? r->alpha->size() : 0;
              paint_image(cr, r->width, r->height,
                          [&](std::size_t i, std::uint8_t out[4]) {
                            out[0] = rgb[i * 3], out[1] = rgb[i * 3 + 1], out[2] = rgb[i * 3 + 2];
                            // Pixels without an alpha value count as opaque, whether there is no
                            // alpha at all or its data ends early.
                            out[3] = alpha && i < alphas ? alpha[i] : 255;
                          },
                          {o.x, o.y, o.w, o.h, o.crop, o.rotation, o.oval}, current);
            }
          } else if constexpr (std::is_same_v<T, pdf::Raster>) {
            const std::uint64_t n = std::uint64_t(o.px_width) * o.px_height;
            if (n > MAX_IMAGE_PIXELS || o.rgb.size() < n * 3) return;
            const std::uint8_t* rgb = o.rgb.data();
            const std::uint8_t* alpha = o.alpha ? o.alpha->data() : nullptr;
            const std::size_t alphas = o.alpha ? o.alpha->size() : 0;
            paint_image(cr, o.px_width, o.px_height,
                        [&](std::size_t i, std::uint8_t out[4]) {
                          out[0] = rgb[i * 3], out[1] = rgb[i * 3 + 1], out[2] = rgb[i * 3 + 2];
                          out[3] = alpha && i < alphas ? alpha[i] : 255;
                        },
                        {o.x, o.y, o.w, o.h, o.crop, o.rotation, o.oval}, current);
          } else if constexpr (std::is_same_v<T, pdf::Clip>) {
            if (!o.begin) {
              // An end without a begin is ignored, so the restore never takes away more than was
              // saved here.
              if (clips > 0) cairo_restore(cr), --clips;
              return;
            }
            cairo_save(cr);
            ++clips;
            // The save and the count come before this test, so a clip with unusable numbers clips
            // nothing but still pairs with its own end.
            if (std::isfinite(o.x) && std::isfinite(o.y) && std::isfinite(o.w) && std::isfinite(o.h)) {
              cairo_rectangle(cr, o.x, o.y, o.w, o.h);
              cairo_clip(cr);
            }
          } else if constexpr (std::is_same_v<T, pdf::Watermark>) {
            // Centred on its point and half transparent, as the PDF draws it.
            float w = 0;
            for (const auto& g : st.fonts.get(o.face).shape_kern(o.text, false, o.size)) w += g.advance;
            // The shifts apply after the rotation, along the turned text: a width of 200 at size
            // 40 moves it back by 100 and down by 14, which puts its middle on the point at any
            // angle.
            paint_text(st, o.glyphs, o.face, o.size, o.x, o.y, o.color, 1, o.rotation, current, 0.5, -w / 2,
                       -0.35f * o.size);
          }
        },
        op);
  }
  // Clips left open by the ops end here, so they don't cut the comment boxes.
  for (; clips > 0; --clips) cairo_restore(cr);
  for (const auto& c : page.comments) {
    // Boxes are at least one unit wide and high so that they stay visible. NaN is passed through
    // for the test below to skip the box.
    const float w = std::isnan(c.w) ? c.w : std::max(c.w, 1.0f);
    const float h = std::isnan(c.h) ? c.h : std::max(c.h, 1.0f);
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(w) || !std::isfinite(h)) continue;
    set_matrix(cr, current);
    cairo_new_path(cr);
    cairo_rectangle(cr, c.x, c.y, w, h);
    cairo_set_source_rgba(cr, 1.0, 0.95, 0.6, 0.7);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.8, 0.6, 0.0);
    stroke_style(cr, 0.75f);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // Premultiplied native ARGB to straight RGBA.
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::vector<std::uint8_t> rgba(std::size_t(size.width) * size.height * 4);
  for (std::uint32_t y = 0; y < size.height; ++y) {
    const auto* line = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
    for (std::uint32_t x = 0; x < size.width; ++x) {
      const std::uint32_t p = line[x];
      const std::uint32_t a = p >> 24;
      std::uint8_t* o = &rgba[(std::size_t(y) * size.width + x) * 4];
      // Undoes the alpha multiplication with rounding and gives 0 for a fully transparent pixel.
      // At alpha 255 the value comes out unchanged.
      auto un = [&](std::uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
      o[0] = static_cast<std::uint8_t>(un((p >> 16) & 0xFF));
      o[1] = static_cast<std::uint8_t>(un((p >> 8) & 0xFF));
      o[2] = static_cast<std::uint8_t>(un(p & 0xFF));
      o[3] = static_cast<std::uint8_t>(a);
    }
  }
  cairo_surface_destroy(surface);
  auto png = encode_png(size.width, size.height, rgba);
  if (!png) return std::unexpected(ConvertError{ConvertError::Kind::Png, png.error()});
  return std::move(*png);
}

// Builds lines in the order in which their heights first appear among the ops, not from top to
// bottom; within a line the pieces go from left to right. The pieces are views into the page's
// strings, which must stay in place during the call.
std::string page_text(const pdf::Page& page, const font::Fonts& fonts) {
  struct Piece {
    std::string_view text;
    float x, width, size;
  };
  std::vector<std::pair<std::int64_t, std::vector<Piece>>> lines;
  for (const auto& op : page.ops) {
    const std::string* text = nullptr;
    const std::vector<std::uint16_t>* glyphs = nullptr;
    font::FaceRef face;
    float size = 0, x = 0, y = 0, hs = 1;
    if (const auto* t = std::get_if<pdf::Text>(&op)) {
      text = t->actual_text ? &*t->actual_text : &t->text, glyphs = &t->glyphs, face = t->face, size = t->size, x = t->x, y = t->y, hs = t->h_scale;
    } else if (const auto* w = std::get_if<pdf::Watermark>(&op)) {
      text = &w->text, glyphs = &w->glyphs, face = w->face, size = w->size, x = w->x, y = w->y;
    } else {
      continue;
    }
    if (text->empty()) continue;
    const font::Face& f = fonts.get(face);
    float width = 0;
    const auto* t = std::get_if<pdf::Text>(&op);
    // Widths follow the same choice as in painting: the op's advances when they match the glyphs,
    // else the font's, here without the size correction.
    if (t && !t->advances.empty() && t->advances.size() == glyphs->size())
      for (float a : t->advances) width += a;
    else
      for (auto g : *glyphs) width += (g < f.advances.size() ? f.advances[g] : 0) * size / f.units_per_em * hs;
    // Baselines are grouped by quarter points: 700.0 and 700.1 both give 2800 and share a line,
    // while 700.2 gives 2801 and starts another. The clamp keeps the conversion to 64 bits in
    // range; heights that are not finite share key 0.
    const double k = std::round(4.0 * double(y));
    const std::int64_t key = std::isfinite(k) ? static_cast<std::int64_t>(std::clamp(k, -9.2e18, 9.2e18)) : 0;
    auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == key; });
    if (it == lines.end()) {
      lines.emplace_back(key, std::vector<Piece>{});
      it = std::prev(lines.end());
    }
    it->second.push_back({*text, x, width, size});
  }
  // Maps the bits of a float to an integer that sorts in the same order, with -0 just before +0
  // and NaN at the outer ends. A plain float comparison gives no consistent order once NaN is
  // present, which the sort requires.
  auto float_key = [](float v) {
    std::int32_t b;
    std::memcpy(&b, &v, 4);
    return b < 0 ? ~(b & 0x7FFFFFFF) : b;
  };
  std::string out;
  for (auto& [key, pieces] : lines) {
    std::stable_sort(pieces.begin(), pieces.end(),
                     [&](const Piece& a, const Piece& b) { return float_key(a.x) < float_key(b.x); });
    std::string line(pieces[0].text);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      const auto& p = pieces[i];
      const auto& prev = pieces[i - 1];
      bool ends_space = false;
      if (!line.empty()) {
        std::size_t start = line.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the loop has stepped back to
        // where the last one starts.
        std::size_t pos = start;
        ends_space = util::utf8::is_space(util::utf8::next(line, pos));
      }
      std::size_t pos = 0;
      const bool starts_space = util::utf8::is_space(util::utf8::next(p.text, pos));
      // A gap wider than a fifth of the size counts as a word space unless one is already there.
      // At size 10, a piece ending at 100 gets a space before one at 102.5, but not before one at
      // 101.5.
      if (p.x - (prev.x + prev.width) > 0.2f * p.size && !ends_space && !starts_space) line += ' ';
      line += p.text;
    }
    // Drops trailing spaces a whole character at a time, so that a space of several bytes is not
    // cut in half. A line of nothing but spaces remains as an empty line.
    while (!line.empty()) {
      std::size_t start = line.size() - 1;
      while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
      std::size_t pos = start;
      if (!util::utf8::is_space(util::utf8::next(line, pos))) break;
      line.resize(start);
    }
    out += line;
    out += '\n';
  }
  return out;
}

std::expected<Rgba, std::string> decode_png(std::string_view data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return std::unexpected("not a PNG");
  // Asks libpng to convert every kind of PNG to 8-bit straight RGBA. This has to be set between
  // the two read calls, as the buffer size below depends on it.
  image.format = PNG_FORMAT_RGBA;
  Rgba out;
  out.width = image.width;
  out.height = image.height;
  // The size is known from the header, so an oversized picture is refused before its pixels are
  // allocated. Stopping between the two read calls leaves libpng's state to be freed by hand.
  if (std::uint64_t(out.width) * out.height > MAX_PIXELS) {
    png_image_free(&image);
    return std::unexpected("PNG too large");
  }
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows packed without gaps, from top to bottom, the layout encode_png
  // takes.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::unexpected("PNG unreadable");
  }
  return out;
}

}  // namespace convert::raster
