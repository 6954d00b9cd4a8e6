#include "convert/metafile/metafile.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "convert/metafile/canvas.h"

namespace convert::metafile {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint16_t v) { b.push_back(v & 0xFF), b.push_back(v >> 8); }
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

std::uint32_t at(const Canvas& c, int x, int y) {
  const std::uint8_t* p = &c.pixels[(std::size_t(y) * c.width + x) * 3];
  return p[0] | (p[1] << 8) | (p[2] << 16);
}

TEST(MetafileCanvas, Primitives) {
  Canvas c(10, 10);
  c.fill_rect(-5, -5, 10, 10, 0x0000FF);
  EXPECT_EQ(at(c, 4, 4), 0x0000FFu);
  EXPECT_EQ(at(c, 5, 5), 0xFFFFFFu);
  Canvas l(5, 3);
  l.stroke_line(0, 0, 3, 1, 0, 1);
  for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {2, 1}, {3, 1}}) EXPECT_EQ(at(l, x, y), 0u) << x << "," << y;
  EXPECT_EQ(at(l, 2, 0), 0xFFFFFFu);
  Canvas far(20, 20);
  far.stroke_line(-10, 0, -10, 19, 0, 30);  // outside, but its squares reach in
  EXPECT_EQ(at(far, 2, 10), 0u);
  far.stroke_line(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 0, 1);  // clamped, no overflow
  Canvas tri(10, 10);
  tri.fill_polygon({{0, 0}, {9, 0}, {5, 9}}, 0x00FF00);
  EXPECT_EQ(at(tri, 4, 0), 0x00FF00u);  // the horizontal top row is filled
  const std::vector<IPoint> outer{{0, 0}, {9, 0}, {9, 9}, {0, 9}}, inner{{3, 3}, {6, 3}, {6, 6}, {3, 6}};
  Canvas nz(10, 10), eo(10, 10);
  nz.fill_path({outer, inner}, 0, true);
  eo.fill_path({outer, inner}, 0, false);
  EXPECT_EQ(at(nz, 4, 4), 0u);
  EXPECT_EQ(at(eo, 4, 4), 0xFFFFFFu);
  EXPECT_EQ(at(eo, 1, 4), 0u);
}

// A placeable WMF with the given bounds and records (each a function and its
// parameter words).
Bytes wmf(std::int16_t r, std::int16_t b, const std::vector<std::pair<std::uint16_t, std::vector<std::uint16_t>>>& recs) {
  Bytes out;
  put32(out, 0x9AC6CDD7);
  put16(out, 0);
  for (std::int16_t v : {std::int16_t(0), std::int16_t(0), r, b}) put16(out, static_cast<std::uint16_t>(v));
  put16(out, 1440);
  put32(out, 0);
  put16(out, 0);
  // The 18-byte metafile header: object count at offset 32 of the file.
  for (std::uint16_t v : {1, 9, 0x300, 0, 0, 4, 0, 0, 0}) put16(out, v);
  for (const auto& [fn, params] : recs) {
    put32(out, static_cast<std::uint32_t>(3 + params.size()));
    put16(out, fn);
    for (std::uint16_t p : params) put16(out, p);
  }
  put32(out, 3);
  put16(out, 0);
  return out;
}

TEST(MetafilePlayer, WmfCanvasSizesRecordsAndTexts) {
  auto big = render(wmf(1000, 500, {}));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->raster.width, 384u);
  EXPECT_EQ(big->raster.height, 192u);
  auto small = render(wmf(100, 50, {}));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->raster.width, 100u);
  EXPECT_EQ(small->raster.height, 50u);
  auto zero = render(wmf(0, 0, {}));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->raster.width, 1u);
  Bytes header_only = wmf(10, 10, {});
  header_only.resize(42);
  EXPECT_TRUE(render(header_only));  // a white canvas
  Bytes no_placeable(header_only.begin() + 22, header_only.end());
  no_placeable.resize(40, 0);
  EXPECT_FALSE(render(no_placeable));
  // A red brush: a polygon filled without an outline, a rectangle with one.
  auto drawn = render(wmf(100, 50, {{0x02FC, {0, 0x00FF, 0x0000, 0}},
                                     {0x012D, {0}},
                                     {0x0324, {3, 0, 0, 40, 0, 0, 40}},
                                     {0x0209, {0xFF00, 0}},
                                     {0x0521, {2, 'H' | ('i' << 8), 10, 20}},
                                     {0x0521, {2, ' ' | (' ' << 8), 10, 20}}}));
  ASSERT_TRUE(drawn);
  const auto px = [&](int x, int y) { return drawn->raster.rgb.data() + (std::size_t(y) * 100 + x) * 3; };
  EXPECT_EQ(px(5, 5)[0], 255);
  EXPECT_EQ(px(5, 5)[1], 0);
  EXPECT_EQ(px(60, 30)[1], 255);  // outside: still white
  ASSERT_EQ(drawn->texts.size(), 1u);  // blanks give no text
  EXPECT_EQ(drawn->texts[0].text, "Hi");
  EXPECT_FLOAT_EQ(drawn->texts[0].x, 0.2f);
  EXPECT_FLOAT_EQ(drawn->texts[0].y, 0.2f);
  EXPECT_FLOAT_EQ(drawn->texts[0].color[1], 1.0f);
  // A polygon whose points run past the data makes the picture undecodable.
  Bytes cut = wmf(100, 50, {{0x0324, {3, 0, 0}}});
  cut.resize(cut.size() - 6);
  EXPECT_FALSE(render(cut));
}

// An EMF with 100 x 100 bounds and the given records (type and payload).
Bytes emf(const std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>>& recs) {
  Bytes out;
  put32(out, 1);
  put32(out, 108);
  for (std::uint32_t v : {0u, 0u, 100u, 100u, 0u, 0u, 2540u, 2540u}) put32(out, v);
  put32(out, 0x464D4520);
  while (out.size() < 108) out.push_back(0);
  for (const auto& [type, words] : recs) {
    put32(out, type);
    put32(out, static_cast<std::uint32_t>(8 + 4 * words.size()));
    for (std::uint32_t w : words) put32(out, w);
  }
  put32(out, 14);
  put32(out, 20);
  for (int i = 0; i < 3; ++i) put32(out, 0);
  return out;
}

TEST(MetafilePlayer, EmfPolygonsPensAndPaths) {
  const std::vector<std::uint32_t> square{0, 0, 0, 0, 4, 10, 10, 60, 10, 60, 60, 10, 60};
  auto plain = render(emf({{3, square}}));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->raster.width, 100u);
  EXPECT_TRUE(plain->texts.empty());
  EXPECT_EQ(plain->raster.rgb[(30 * 100 + 30) * 3], 0);  // no brush selected: black
  auto null_brush = render(emf({{37, {0x80000005u}}, {3, square}}));
  ASSERT_TRUE(null_brush);
  EXPECT_EQ(null_brush->raster.rgb[(30 * 100 + 30) * 3], 255);
  // A 5-pixel pen draws 5-pixel lines; a null-style pen draws nothing.
  auto pen = render(emf({{38, {1, 0, 5, 0, 0x0000FF}}, {37, {1}}, {27, {10, 50}}, {54, {90, 50}}}));
  ASSERT_TRUE(pen);
  const auto red = [&](const Played& p, int x, int y) { return p.raster.rgb[(std::size_t(y) * 100 + x) * 3 + 1] == 0; };
  EXPECT_TRUE(red(*pen, 50, 48));
  EXPECT_FALSE(red(*pen, 50, 45));
  auto none = render(emf({{38, {1, 5, 5, 0, 0x0000FF}}, {37, {1}}, {27, {10, 50}}, {54, {90, 50}}}));
  EXPECT_FALSE(red(*none, 50, 50));
  // A path: move, two lines, close, fill.
  auto path = render(emf({{39, {1, 0, 0x00FF00, 0}}, {37, {1}}, {59, {}}, {27, {10, 10}}, {54, {90, 10}},
                          {54, {50, 90}}, {61, {}}, {60, {}}, {62, {}}}));
  ASSERT_TRUE(path);
  EXPECT_EQ(path->raster.rgb[(30 * 100 + 50) * 3 + 1], 255);
  EXPECT_EQ(path->raster.rgb[(30 * 100 + 50) * 3], 0);
  EXPECT_FALSE(render(Bytes(60, 0)));
}

TEST(MetafilePlayer, EmfEllipsesRectanglesAndTexts) {
  const auto at = [](const Played& p, int x, int y) {
    const std::size_t i = (std::size_t(y) * 100 + x) * 3;
    return std::array<int, 3>{p.raster.rgb[i], p.raster.rgb[i + 1], p.raster.rgb[i + 2]};
  };
  // A green ellipse with the default black pen: filled inside, not in the box's corners.
  auto ellipse = render(emf({{39, {1, 0, 0x00FF00, 0}}, {37, {1}}, {42, {10, 10, 90, 90}}}));
  ASSERT_TRUE(ellipse);
  EXPECT_EQ(at(*ellipse, 50, 50), (std::array<int, 3>{0, 255, 0}));
  EXPECT_EQ(at(*ellipse, 13, 13), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(at(*ellipse, 10, 50), (std::array<int, 3>{0, 0, 0}));  // its outline
  // A rectangle without a brush and with a red pen; a rounded one keeps its corners clear.
  auto rect = render(emf({{37, {0x80000005u}}, {38, {1, 0, 1, 0, 0x0000FF}}, {37, {1}}, {43, {10, 10, 60, 60}}}));
  ASSERT_TRUE(rect);
  EXPECT_EQ(at(*rect, 30, 30), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(at(*rect, 10, 30), (std::array<int, 3>{255, 0, 0}));
  auto round = render(emf({{44, {10, 10, 90, 90, 40, 40}}}));
  ASSERT_TRUE(round);
  EXPECT_EQ(at(*round, 50, 50), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(at(*round, 12, 12), (std::array<int, 3>{255, 255, 255}));
  // A bold font 20 units high, red text "Hi" at (20, 30).
  std::vector<std::uint32_t> font{1, static_cast<std::uint32_t>(-20), 0, 0, 0, 700, 0, 0};
  font.resize(24, 0);
  const std::vector<std::uint32_t> text{0, 0, 0, 0, 1, 0, 0, 20, 30, 2, 76, 0, 0, 0, 0, 0, 0, 0x00690048};
  auto written = render(emf({{82, font}, {37, {1}}, {24, {0x0000FF}}, {22, {24}}, {84, text}}));
  ASSERT_TRUE(written);
  ASSERT_EQ(written->texts.size(), 1u);
  const MetaText& t = written->texts[0];
  EXPECT_EQ(t.text, "Hi");
  EXPECT_FLOAT_EQ(t.x, 0.2f);
  EXPECT_FLOAT_EQ(t.y, 0.3f);
  EXPECT_FLOAT_EQ(t.height, 0.2f);
  EXPECT_FALSE(t.cell_height);
  EXPECT_TRUE(t.bold);
  EXPECT_EQ(t.align, 24);
  EXPECT_FLOAT_EQ(t.color[0], 1.0f);
  // A string offset past the record gives no text, and the picture still plays.
  auto past = text;
  past[10] = 400;
  auto cut = render(emf({{84, past}}));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->texts.empty());
}

// Two 16-bit coordinates in one 32-bit word.
std::uint32_t xy(std::uint16_t x, std::uint16_t y) { return x | (std::uint32_t(y) << 16); }

TEST(MetafilePlayer, EmfPolyPolygonsFillEveryFigure) {
  // Two squares in one record, a red brush: both filled, the gap between
  // them white; the 32-bit form gives the same; counts past the record stop
  // at its end.
  const std::vector<std::uint32_t> head{0, 0, 0, 0, 2, 8, 4, 4};
  std::vector<std::uint32_t> small = head;
  for (auto [x, y] : std::vector<std::pair<int, int>>{{10, 10}, {40, 10}, {40, 40}, {10, 40},
                                                      {60, 60}, {90, 60}, {90, 90}, {60, 90}})
    small.push_back(xy(x, y));
  std::vector<std::uint32_t> wide = head;
  for (auto [x, y] : std::vector<std::pair<int, int>>{{10, 10}, {40, 10}, {40, 40}, {10, 40},
                                                      {60, 60}, {90, 60}, {90, 90}, {60, 90}})
    wide.push_back(x), wide.push_back(y);
  const auto red = [](const Played& p, int x, int y) {
    const std::size_t i = (std::size_t(y) * 100 + x) * 3;
    return p.raster.rgb[i] == 255 && p.raster.rgb[i + 1] == 0;
  };
  for (const auto& [type, words] : {std::pair{91u, small}, std::pair{8u, wide}}) {
    auto p = render(emf({{39, {1, 0, 0x0000FF, 0}}, {37, {1}}, {type, words}}));
    ASSERT_TRUE(p);
    EXPECT_TRUE(red(*p, 25, 25)) << type;
    EXPECT_TRUE(red(*p, 75, 75)) << type;
    EXPECT_EQ(p->raster.rgb[(50 * 100 + 50) * 3 + 1], 255) << type;
  }
  auto huge = small;
  huge[4] = 0xFFFFFFFFu, huge[6] = 0x7FFFFFFFu;  // counts far past the record
  EXPECT_TRUE(render(emf({{91, huge}})));
}

// A 2 x 2 bottom-up 24-bit bitmap: top row red, green; bottom row blue, white.
Bytes dib_2x2() {
  Bytes d;
  for (std::uint32_t v : {40u, 2u, 2u}) put32(d, v);
  put16(d, 1), put16(d, 24);
  for (int i = 0; i < 6; ++i) put32(d, 0);
  for (std::uint8_t v : {255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0}) d.push_back(v);
  return d;
}

TEST(MetafilePlayer, BitmapsAreCopiedIntoTheirBoxes) {
  const Bytes dib = dib_2x2();
  const auto words = [](std::vector<std::uint16_t> params, const Bytes& bits) {
    for (std::size_t i = 0; i + 1 < bits.size(); i += 2) params.push_back(bits[i] | (bits[i + 1] << 8));
    return params;
  };
  const auto colour = [](const Played& p, int x, int y) {
    const std::size_t i = (std::size_t(y) * p.raster.width + x) * 3;
    return std::array<int, 3>{p.raster.rgb[i], p.raster.rgb[i + 1], p.raster.rgb[i + 2]};
  };
  // Stretched into the 100 x 100 box at (0, 0): operation, source size and
  // corner, box size and corner (each record's own order), then the bitmap.
  const std::vector<std::pair<std::uint16_t, std::vector<std::uint16_t>>> records = {
      {0x0B41, words({0x0020, 0x00CC, 2, 2, 0, 0, 100, 100, 0, 0}, dib)},
      {0x0F43, words({0x0020, 0x00CC, 0, 2, 2, 0, 0, 100, 100, 0, 0}, dib)},
      {0x0940, words({0x0020, 0x00CC, 0, 0, 100, 100, 0, 0}, dib)},
  };
  for (const auto& rec : records) {
    auto p = render(wmf(100, 100, {rec}));
    ASSERT_TRUE(p);
    if (rec.first == 0x0940) {  // copied unscaled: one pixel each
      EXPECT_EQ(colour(*p, 0, 0), (std::array<int, 3>{255, 0, 0}));
      EXPECT_EQ(colour(*p, 1, 1), (std::array<int, 3>{255, 255, 255}));
      continue;
    }
    EXPECT_EQ(colour(*p, 25, 25), (std::array<int, 3>{255, 0, 0})) << rec.first;
    EXPECT_EQ(colour(*p, 75, 25), (std::array<int, 3>{0, 255, 0})) << rec.first;
    EXPECT_EQ(colour(*p, 25, 75), (std::array<int, 3>{0, 0, 255})) << rec.first;
  }
  // The same bitmap through an EMF's stretched device-independent bits.
  std::vector<std::uint32_t> stretch{0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 80, 40, 120, static_cast<std::uint32_t>(dib.size() - 40), 0, 0x00CC0020, 100, 100};
  for (std::size_t i = 0; i < dib.size(); i += 4)
    stretch.push_back(dib[i] | (dib[i + 1] << 8) | (dib[i + 2] << 16) | (std::uint32_t(dib[i + 3]) << 24));
  auto e = render(emf({{81, stretch}}));
  ASSERT_TRUE(e);
  EXPECT_EQ(colour(*e, 25, 25), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(colour(*e, 75, 75), (std::array<int, 3>{255, 255, 255}));
  // A bitmap that claims more rows than it holds draws nothing; offsets
  // past the record are ignored.
  Bytes tall = dib;
  tall[8] = 0xFF, tall[9] = 0x7F;
  auto t = render(wmf(100, 100, {{0x0B41, words({0x0020, 0x00CC, 2, 2, 0, 0, 100, 100, 0, 0}, tall)}}));
  ASSERT_TRUE(t);
  EXPECT_EQ(colour(*t, 25, 25), (std::array<int, 3>{255, 255, 255}));
  auto off = stretch;
  off[10] = 0xFFFFFF00u;
  EXPECT_TRUE(render(emf({{81, off}})));
}

}  // namespace
}  // namespace convert::metafile
