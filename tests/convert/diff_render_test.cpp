/*
 * Checks page comparison from encoded PNGs through to the JSON report and the overlay images.
 * Small white pages are built in memory, compared by position, and the overlay is decoded again to
 * look at single pixels. One overlays vector serves successive calls, so the tests also show that
 * a call replaces what an earlier one left.
 */
#include "convert/diff_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace convert::diff_render {
namespace {

// A dot clears just the red byte of its RGBA pixel and green stays 255, so a green of 0 in an
// overlay cannot come from the page itself.
std::string page(std::uint32_t w, std::uint32_t h, std::vector<std::pair<std::uint32_t, std::uint32_t>> dots = {}) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 255);
  for (auto [x, y] : dots) px[(std::size_t(y) * w + x) * 4] = 0;
  return *raster::encode_png(w, h, px);
}

TEST(DiffRender, RatioText) {
  const std::pair<float, const char*> rows[] = {
      {0, "0.0"}, {1, "1.0"}, {0.1f, "0.1"}, {0.0001f, "0.0001"}, {1.0f / 268435456, "3.7252903e-9"},
      {std::numeric_limits<float>::infinity(), "null"}, {std::nanf(""), "null"}};
  for (auto [v, text] : rows) EXPECT_EQ(ratio_text(v), text);
}

TEST(DiffRender, ComparePages) {
  std::vector<std::optional<std::string>> overlays;
  auto same = compare_pages({page(4, 4)}, {page(4, 4)}, true, overlays);
  ASSERT_TRUE(same);
  EXPECT_EQ(pages_json(*same), "[{\"index\":0,\"changed_ratio\":0.0,\"bbox\":null}]");
  EXPECT_EQ(overlays, std::vector<std::optional<std::string>>{std::nullopt});

  // One changed pixel of 100 x 100 gives 1/10000 = 0.0001. The box's right and bottom are
  // exclusive. The second page has no partner, so it counts as wholly changed.
  auto one = compare_pages({page(100, 100), page(3, 2)}, {page(100, 100, {{10, 20}})}, true, overlays);
  ASSERT_TRUE(one);
  EXPECT_EQ(pages_json(*one),
            "[{\"index\":0,\"changed_ratio\":0.0001,\"bbox\":[10,20,11,21]},"
            "{\"index\":1,\"changed_ratio\":1.0,\"bbox\":[0,0,3,2],\"only_in\":\"a\"}]");
  ASSERT_TRUE(overlays[0]);
  auto img = decode(*overlays[0]);
  ASSERT_TRUE(img);
  // The frame stands two pixels outside the box: 10 - 2 = 8 and 11 + 2 = 13.
  auto at = [&](std::uint32_t x, std::uint32_t y) { return img->pixels[(std::size_t(y) * 100 + x) * 4 + 1]; };
  EXPECT_EQ(at(8, 18), 0);   // frame corner, magenta
  EXPECT_EQ(at(13, 23), 0);  // the other corner
  EXPECT_EQ(at(7, 18), 255);
  EXPECT_FALSE(overlays[1]);

  auto corner = compare_pages({page(5, 5)}, {page(5, 5, {{4, 4}, {0, 0}})}, false, overlays);
  ASSERT_TRUE(corner);
  EXPECT_EQ((*corner)[0].bbox, (std::array<std::uint32_t, 4>{0, 0, 5, 5}));
  EXPECT_FALSE(overlays[0]);

  // Pages of different size report the larger width and the larger height, and get no overlay even
  // when one is asked for.
  auto sizes = compare_pages({page(4, 6)}, {page(5, 5)}, true, overlays);
  ASSERT_TRUE(sizes);
  EXPECT_EQ((*sizes)[0].bbox, (std::array<std::uint32_t, 4>{0, 0, 5, 6}));
  EXPECT_FALSE(overlays[0]);

  auto bad = compare_pages({"not a png"}, {}, true, overlays);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("rasterizing PNG: decoding page PNG: ", 0), 0u);
}

TEST(DiffRender, DecodeCapIsTheRasterizers) {
  // A Letter page at 1200 dpi (10200 x 13200 pixels) is within the cap the
  // decoder shares with the rasterizer; a header claiming more is refused.
  EXPECT_GE(raster::MAX_PIXELS, std::uint64_t(10200) * 13200);
  std::string png = page(1, 1);
  const unsigned char big[8] = {0, 0, 0x40, 0x01, 0, 0, 0x40, 0x01};  // 16385 x 16385
  png.replace(16, 8, reinterpret_cast<const char*>(big), 8);
  auto r = decode(png);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("rasterizing PNG: decoding page PNG: ", 0), 0u);
}

}  // namespace
}  // namespace convert::diff_render
