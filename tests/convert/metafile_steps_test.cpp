// Metafile canvases for pictures far wider than tall, and WMF headers whose
// box is flat.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace convert::metafile
