// Metafile canvases for pictures far wider than tall, and WMF headers whose
// box is flat.
#include <gtest/gtest.h>

#include <cstring>

#include "convert/metafile/metafile.h"

namespace convert::metafile {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::int32_t v) { b.push_back(v & 0xFF), b.push_back((v >> 8) & 0xFF); }

Bytes wmf(std::int16_t l, std::int16_t t, std::int16_t r, std::int16_t bt,
          const std::vector<std::pair<std::uint16_t, std::vector<std::int16_t>>>& recs) {
  Bytes out;
  put16(out, 0xCDD7), put16(out, 0x9AC6), put16(out, 0);
  for (std::int16_t v : {l, t, r, bt}) put16(out, v);
  put16(out, 1440), put16(out, 0), put16(out, 0), put16(out, 0);
  for (std::int32_t v : {1, 9, 0x300, 0, 0, 4, 0, 0, 0}) put16(out, v);
  for (const auto& [fn, params] : recs) {
    put16(out, static_cast<std::int32_t>(3 + params.size())), put16(out, 0), put16(out, fn);
    for (std::int16_t p : params) put16(out, p);
  }
  put16(out, 3), put16(out, 0), put16(out, 0);
  return out;
}

TEST(MetafileCanvasSize, LongPicturesKeepTheirShortSide) {
  struct Case {
    std::int16_t w, h;
    std::uint32_t cw, ch;
  } cases[] = {
      {1000, 500, 384, 192},  // the longer side 384
      {100, 50, 100, 50},     // never more than the extent
      {3000, 300, 640, 64},   // far wider than tall: 64 across
      {300, 3000, 64, 640},
      {4000, 100, 2048, 51},  // the longer side at most 2048
      {500, 10, 500, 10},     // a short side of 10 units stays 10
  };
  for (const auto& c : cases) {
    auto p = render(wmf(0, 0, c.w, c.h, {}));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->raster.width, c.cw) << c.w << "x" << c.h;
    EXPECT_EQ(p->raster.height, c.ch) << c.w << "x" << c.h;
  }
}

TEST(MetafileCanvasSize, AFlatHeaderBoxTakesTheDrawingsWindow) {
  // Header 0 units high; the window in force when the polygon is drawn is
  // 0,0 .. 4000 x 100 (an earlier, smaller one is replaced before it).
  auto p = render(wmf(10, 32767, 30, 32767,
                      {{0x020B, {5, 10}}, {0x020C, {1, 20}}, {0x020B, {0, 0}}, {0x020C, {100, 4000}},
                       {0x02FC, {0, 0, 0, 0}}, {0x012D, {0}},
                       {0x0324, {4, 0, 0, 4000, 0, 4000, 100, 0, 100}}}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->raster.width, 2048u);
  EXPECT_EQ(p->raster.height, 51u);
  EXPECT_EQ(p->raster.rgb[(25 * 2048 + 1000) * 3], 0);  // the black bar fills it
  // Without window records a flat box stays a one-pixel canvas.
  auto flat = render(wmf(0, 0, 100, 0, {}));
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->raster.height, 1u);
}


std::uint32_t px(const Played& p, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t(y) * p.raster.width + x) * 3;
  return p.raster.rgb[i] | (p.raster.rgb[i + 1] << 8) | (p.raster.rgb[i + 2] << 16);
}

TEST(MetafileWmfLines, MoveToLineToAndPolygonOutlines) {
  // A red pen 1 unit wide on a 100 x 100 picture.
  const std::pair<std::uint16_t, std::vector<std::int16_t>> red_pen{0x02FA, {0, 1, 0, 0x00FF, 0}};
  auto line = render(wmf(0, 0, 100, 100, {red_pen, {0x012D, {0}}, {0x0214, {50, 10}}, {0x0213, {50, 90}}}));
  ASSERT_TRUE(line);
  EXPECT_EQ(px(*line, 50, 50), 0x0000FFu);  // along the line
  EXPECT_EQ(px(*line, 5, 50), 0xFFFFFFu);   // before its start
  auto moved = render(wmf(0, 0, 100, 100, {red_pen, {0x012D, {0}}, {0x0214, {50, 10}}}));
  EXPECT_EQ(px(*moved, 50, 50), 0xFFFFFFu);  // a move draws nothing
  // A polygon is filled with the brush and outlined with the pen.
  auto outlined = render(wmf(0, 0, 100, 100, {red_pen, {0x012D, {0}}, {0x02FC, {0, 0, 0x00FF, 0}}, {0x012D, {1}},
                                                {0x0324, {4, 10, 10, 90, 10, 90, 90, 10, 90}}}));
  ASSERT_TRUE(outlined);
  EXPECT_EQ(px(*outlined, 50, 10), 0x0000FFu);
  EXPECT_EQ(px(*outlined, 10, 50), 0x0000FFu);  // the closing edge too
  EXPECT_EQ(px(*outlined, 50, 50), 0xFF0000u);
  auto bare = render(wmf(0, 0, 100, 100, {{0x02FA, {5, 0, 0, 0, 0}}, {0x012D, {0}}, {0x02FC, {0, 0, 0x00FF, 0}},
                                            {0x012D, {1}}, {0x0324, {4, 10, 10, 90, 10, 90, 90, 10, 90}}}));
  EXPECT_EQ(px(*bare, 50, 10), 0xFF0000u);  // a null pen: no outline
}

Bytes emf(const std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>>& recs) {
  Bytes out;
  const auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xFF);
  };
  put32(1), put32(108);
  for (std::uint32_t v : {0u, 0u, 100u, 100u, 0u, 0u, 2540u, 2540u}) put32(v);
  put32(0x464D4520);
  while (out.size() < 108) out.push_back(0);
  for (const auto& [type, words] : recs) {
    put32(type), put32(static_cast<std::uint32_t>(8 + 4 * words.size()));
    for (std::uint32_t w : words) put32(w);
  }
  put32(14), put32(20), put32(0), put32(0), put32(0);
  return out;
}

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST(MetafileEmfState, CopiesStatesTransformsAndOutlines) {
  const std::vector<std::uint32_t> square{0, 0, 0, 0, 4, 20, 20, 80, 20, 80, 80, 20, 80};
  const std::pair<std::uint32_t, std::vector<std::uint32_t>> green{39, {1, 0, 0x00FF00, 0}}, pick_green{37, {1}};
  const std::pair<std::uint32_t, std::vector<std::uint32_t>> red_pen{38, {2, 0, 1, 0, 0x0000FF}}, pick_pen{37, {2}};
  // A block copy whose operation keeps the destination (as some writers end
  // their pictures) leaves the drawing; one that copies the brush paints it.
  const std::vector<std::uint32_t> blt_keep{0, 0, 100, 100, 0, 0, 100, 100, 0x00AA0029, 0, 0, 0x3F800000, 0, 0,
                                            0x3F800000, 0, 0, 0, 0, 0, 0, 0, 0};
  auto kept = render(emf({green, pick_green, {3, square}, {76, blt_keep}}));
  ASSERT_TRUE(kept);
  EXPECT_EQ(px(*kept, 50, 50), 0x00FF00u);
  auto blt_black = blt_keep;
  blt_black[8] = 0x00000042;
  EXPECT_EQ(px(*render(emf({green, pick_green, {3, square}, {76, blt_black}})), 50, 50), 0u);
  auto blt_brush = blt_keep;
  blt_brush[8] = 0x00F00021;
  EXPECT_EQ(px(*render(emf({green, pick_green, {76, blt_brush}})), 5, 5), 0x00FF00u);
  // A polygon outside a path is outlined with the pen.
  auto outlined = render(emf({green, pick_green, red_pen, pick_pen, {3, square}}));
  EXPECT_EQ(px(*outlined, 50, 20), 0x0000FFu);
  EXPECT_EQ(px(*outlined, 50, 50), 0x00FF00u);
  // RestoreDC brings back the brush SaveDC kept.
  auto restored = render(emf({green, pick_green, {33, {}}, {37, {0x80000004u}}, {34, {0xFFFFFFFFu}}, {3, square}}));
  EXPECT_EQ(px(*restored, 50, 50), 0x00FF00u);
  // A world transform scaling by 1/16 maps points written 16 times larger;
  // scaling back by 16 undoes it.
  const auto scaled = [&](float f) {
    return std::pair<std::uint32_t, std::vector<std::uint32_t>>{36, {bits(f), 0, 0, bits(f), 0, 0, 2}};
  };
  const std::vector<std::uint32_t> big{0, 0, 0, 0, 4, 320, 320, 1280, 320, 1280, 1280, 320, 1280};
  auto world = render(emf({green, pick_green, scaled(1.0f / 16), {3, big}, scaled(16), {3, {0, 0, 0, 0, 3, 0, 90, 10, 90, 0, 99}}}));
  ASSERT_TRUE(world);
  EXPECT_EQ(px(*world, 50, 50), 0x00FF00u);
  EXPECT_EQ(px(*world, 85, 85), 0xFFFFFFu);
  EXPECT_EQ(px(*world, 2, 96), 0x00FF00u);  // drawn after the transform was undone
  // An EMF pie of the upper right quarter is filled; an arc only stroked.
  auto pie = render(emf({green, pick_green, {47, {10, 10, 90, 90, 90, 50, 50, 10}}}));
  EXPECT_EQ(px(*pie, 65, 35), 0x00FF00u);
  EXPECT_EQ(px(*pie, 35, 65), 0xFFFFFFu);
  auto arc = render(emf({green, pick_green, {45, {10, 10, 90, 90, 90, 50, 50, 10}}}));
  EXPECT_EQ(px(*arc, 65, 35), 0xFFFFFFu);
  EXPECT_EQ(px(*arc, 90, 50), 0u);
}


TEST(MetafileWmfShapes, EllipsesRoundedBoxesArcsPiesAndChords) {
  // A red brush and the default black pen on a 100 x 100 picture.
  const std::pair<std::uint16_t, std::vector<std::int16_t>> brush{0x02FC, {0, 0x00FF, 0, 0}}, pick{0x012D, {0}};
  auto ellipse = render(wmf(0, 0, 100, 100, {brush, pick, {0x0418, {90, 90, 10, 10}}}));
  ASSERT_TRUE(ellipse);
  EXPECT_EQ(px(*ellipse, 50, 50), 0x0000FFu);  // filled
  EXPECT_EQ(px(*ellipse, 13, 13), 0xFFFFFFu);  // not in the box's corner
  EXPECT_EQ(px(*ellipse, 10, 50), 0u);         // outlined
  auto round = render(wmf(0, 0, 100, 100, {brush, pick, {0x061C, {40, 40, 90, 90, 10, 10}}}));
  EXPECT_EQ(px(*round, 50, 50), 0x0000FFu);
  EXPECT_EQ(px(*round, 12, 12), 0xFFFFFFu);  // its corners are round
  // A pie of the upper right quarter: from the radial at 3 o'clock counter-
  // clockwise to 12 o'clock; a chord closes its arc by a straight line; an
  // arc is only stroked.
  auto pie = render(wmf(0, 0, 100, 100, {brush, pick, {0x081A, {10, 50, 50, 90, 90, 90, 10, 10}}}));
  EXPECT_EQ(px(*pie, 65, 35), 0x0000FFu);
  EXPECT_EQ(px(*pie, 35, 65), 0xFFFFFFu);
  auto chord = render(wmf(0, 0, 100, 100, {brush, pick, {0x0830, {10, 50, 50, 90, 90, 90, 10, 10}}}));
  EXPECT_EQ(px(*chord, 80, 25), 0x0000FFu);
  EXPECT_EQ(px(*chord, 60, 40), 0xFFFFFFu);  // inside the pie, outside the chord
  auto arc = render(wmf(0, 0, 100, 100, {brush, pick, {0x0817, {10, 50, 50, 90, 90, 90, 10, 10}}}));
  EXPECT_EQ(px(*arc, 80, 25), 0xFFFFFFu);  // not filled
  EXPECT_EQ(px(*arc, 90, 50), 0u);         // its curve drawn
}

}  // namespace
}  // namespace convert::metafile
