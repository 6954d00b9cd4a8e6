/*
 * Checks page output end to end: a pdf::Page is filled by hand with drawing operations, then
 * rasterized to PNG, read back as text or emitted as a PDF, and the result is inspected. The
 * raster tests decode the PNG again and look at pixels, so drawing and encoding are tested
 * together. Glyphs are looked up in the same font::Fonts object that is later handed to the output
 * call, because an operation carries only a face reference and its glyphs. The last test also
 * passes its PDF to external command-line tools when they are installed.
 */
#include "convert/raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

#include "convert/pdf/writer.h"
#include "support/render_tools.h"

namespace convert::raster {
namespace {

using pdf::Page;

// Glyphs are computed from the very face stored in the operation, so the two agree. The lookup has
// to come before the std::move, which would leave it an unspecified string to work on.
pdf::Text text_op(const font::Fonts& fonts, std::string_view family, std::string text, float x, float y,
                  float size = 12) {
  const font::FaceRef ref = fonts.resolve(family, false, false);
  pdf::Text t;
  t.face = ref;
  t.glyphs = fonts.get(ref).glyphs(text);
  t.text = std::move(text);
  t.size = size;
  t.x = x;
  t.y = y;
  return t;
}

TEST(RasterSize, PagesAndLimits) {
  auto fonts = font::Fonts::for_document({});
  Page letter;
  struct Row {
    float w, h, dpi;
    bool vertical;
    std::uint32_t pw, ph;
  };
  // Pixels are points times dpi over 72: 612 by 792 at 96 dpi gives 816 by 1056. A fractional size
  // rounds up, so 100.1 points become 101 pixels, and a vertical page swaps its sides to 792 by
  // 612.
  const Row rows[] = {{612, 792, 72, false, 612, 792},
                      {612, 792, 96, false, 816, 1056},
                      {100.1f, 50, 72, false, 101, 50},
                      {612, 792, 72, true, 792, 612}};
  for (const auto& r : rows) {
    Page p;
    p.width = r.w, p.height = r.h, p.vertical = r.vertical;
    const auto png = rasterize_page(p, r.dpi, 1, *fonts);
    ASSERT_TRUE(png.has_value());
    const auto img = decode_png(*png);
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width, r.pw) << r.w;
    EXPECT_EQ(img->height, r.ph) << r.h;
    // With no operations on the page, the top left pixel must be opaque and full in red, as an
    // unpainted page is white rather than transparent.
    EXPECT_EQ(img->pixels[0], 255);
    EXPECT_EQ(img->pixels[3], 255);
  }
  // At 72 dpi this page would need 20000 by 20000, or 400 million, pixels. It must come back as an
  // error, and the page number in the message is the one passed by the caller.
  Page huge;
  huge.width = 20000, huge.height = 20000;
  const auto err = rasterize_page(huge, 72, 3, *fonts);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(), "rasterizing PNG: INPUT_LIMIT: page 3 is too large to rasterize at 72 dpi");
}

TEST(RasterPng, EncoderFailuresAreErrors) {
  const auto zero = encode_png(0, 0, {});
  ASSERT_FALSE(zero.has_value());
  EXPECT_FALSE(zero.error().empty());
  // Four RGBA pixels need 16 bytes, so a buffer of 3 must be refused.
  EXPECT_FALSE(encode_png(2, 2, std::vector<std::uint8_t>(3)).has_value());
  // The low alpha makes the check strict: premultiplying 1, 2 and 3 by 4/255 would round them all
  // to 0, and they could not be recovered.
  const auto ok = encode_png(1, 1, {1, 2, 3, 4});
  ASSERT_TRUE(ok.has_value());
  const auto back = decode_png(*ok);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->pixels, (std::vector<std::uint8_t>{1, 2, 3, 4}));  // straight alpha kept
}

TEST(RasterPaint, OperationsLandWhereTheyShould) {
  auto fonts = font::Fonts::for_document({});
  Page p;
  p.width = 100, p.height = 100;
  // Operations use points with the origin at the lower left, and the four numbers are x, y, width
  // and height. This one covers 10 to 30 both ways. The shapes are kept apart so that each probe
  // below sees one operation only.
  p.ops.push_back(pdf::FillRect{10, 10, 20, 20, {1, 0, 0}});                    // lower left
  p.ops.push_back(pdf::Line{50, 90, 90, 90, 0, {0, 0, 1}});                     // a 0.1 pt hairline
  pdf::Raster r;
  // Two by two pixels at three bytes each make the 12 zero bytes, a black square over x 60 to 80
  // and y 10 to 30. The two variants below are copies with their own position and one property
  // changed.
  r.px_width = 2, r.px_height = 2, r.rgb = std::string(12, char(0)), r.x = 60, r.y = 10, r.w = 20, r.h = 20;
  p.ops.push_back(r);
  pdf::Raster short_rgb = r;
  short_rgb.rgb = "abc";
  short_rgb.x = 10, short_rgb.y = 60;
  p.ops.push_back(short_rgb);
  pdf::Raster translucent = r;
  // Alpha holds one byte per pixel, so four zeros make the whole image invisible.
  translucent.x = 40, translucent.y = 40, translucent.alpha = std::string(4, char(0));
  p.ops.push_back(translucent);
  pdf::Jpeg bad;
  bad.data = "not a jpeg", bad.x = 10, bad.y = 40, bad.w = 10, bad.h = 10, bad.px_width = 1, bad.px_height = 1;
  p.ops.push_back(bad);
  // At 72 dpi one point is one pixel, so the probes can use page coordinates. The call must
  // succeed although two of the operations hold unusable image data: those are skipped and do not
  // fail the page.
  const auto png = rasterize_page(p, 72, 1, *fonts);
  ASSERT_TRUE(png);
  const auto img = decode_png(*png);
  ASSERT_TRUE(img);
  // Image rows run from the top while page y runs from the bottom. For (20, 20) the row is 100 - 1
  // - 20 = 79, and the byte offset is (79 * 100 + 20) * 4 = 31680.
  auto px = [&](int x, int y_up) {
    const std::size_t i = (std::size_t(100 - 1 - y_up) * 100 + x) * 4;
    return std::array<int, 4>{img->pixels[i], img->pixels[i + 1], img->pixels[i + 2], img->pixels[i + 3]};
  };
  EXPECT_EQ(px(20, 20), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(px(70, 20), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(px(20, 70), (std::array<int, 4>{255, 255, 255, 255}));  // short raster: nothing
  EXPECT_EQ(px(50, 50), (std::array<int, 4>{255, 255, 255, 255}));  // fully transparent raster
  EXPECT_EQ(px(15, 45), (std::array<int, 4>{255, 255, 255, 255}));  // undecodable JPEG
  EXPECT_LT(px(70, 90)[0], 255);                                      // the hairline shows
}

TEST(RasterPaint, MatchesTheReferenceImage) {
  auto fonts = font::Fonts::for_document({});
  Page p;
  p.width = 200, p.height = 100;
  p.ops.push_back(text_op(*fonts, "Arial", "Quorvel", 10, 60, 24));
  p.ops.push_back(text_op(*fonts, "Times New Roman", "redlines", 10, 25, 20));
  p.ops.push_back(pdf::StrokeRect{5, 5, 190, 90, 2, {0, 0.4f, 0.8f}});
  p.ops.push_back(pdf::FillPolygon{{{150, 20}, {190, 20}, {170, 60}}, {0.9f, 0.5f, 0.1f}});
  p.comments.push_back(pdf::PdfComment{"1", "c", "a", "A", "1", 120, 70, 0, 0, 0, 0, {1, 0, 0}, false});
  const auto png = rasterize_page(p, 144, 1, *fonts);
  ASSERT_TRUE(png);
  const std::string ref_path = std::string(QRV_FIXTURE_DIR) + "/raster/text_and_shapes_144dpi.png";
  // When the variable is set, the new output overwrites the reference before it is read, so that
  // run compares the image with itself. The temporary stream closes at the end of the statement,
  // which flushes the file before it is opened below.
  if (std::getenv("QRV_UPDATE_REFERENCES")) std::ofstream(ref_path, std::ios::binary) << *png;
  std::ifstream in(ref_path, std::ios::binary);
  const std::string ref((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto want = decode_png(ref);
  const auto got = decode_png(*png);
  ASSERT_TRUE(want && got);
  ASSERT_EQ(got->width, 400u);
  ASSERT_EQ(got->height, 200u);
  // The loop below indexes both images with the size of one, so the sizes must match first.
  ASSERT_EQ(want->pixels.size(), got->pixels.size());
  double diff = 0;
  std::size_t dark = 0;
  for (std::size_t i = 0; i < got->pixels.size(); ++i) diff += std::abs(int(got->pixels[i]) - int(want->pixels[i]));
  // Steps by four to test the red byte of each pixel. The dark count catches a blank page, which a
  // blank reference would otherwise match perfectly.
  for (std::size_t i = 0; i < got->pixels.size(); i += 4) dark += got->pixels[i] < 128;
  EXPECT_LT(diff / double(got->pixels.size()), 1.0);  // mean difference under one level
  EXPECT_GT(dark, 2000u);                             // text and shapes were painted
}

TEST(PageText, JoinsPiecesByBaseline) {
  auto fonts = font::Fonts::for_document({});
  const font::FaceRef f = fonts->resolve("Courier New", false, false);
  auto piece = [&](std::string t, float x, float y) {
    pdf::Text op;
    op.face = f, op.text = t, op.glyphs = fonts->get(f).glyphs(t), op.size = 12, op.x = x, op.y = y;
    return op;
  };
  // This comes to about 21.6 points, the width of each three-letter piece. So "abc" ends at 21.6
  // and "def" starts at 26.6, then "def" ends at 48.2 and "ghi" starts at 50.2.
  const float w = 3 * 12 * 1229.0f / 2048.0f;  // three Liberation Mono advances at 12 pt
  Page p;
  p.ops.push_back(piece("abc", 0, 100.0f));
  p.ops.push_back(piece("def", w + 5, 100.1f));  // same line, 5 pt apart: a space
  p.ops.push_back(piece("ghi", 2 * w + 7, 100.0f));  // 2 pt apart: none
  p.ops.push_back(piece("end ", 0, 100.2f));          // another line; trailing space dropped
  p.ops.push_back(piece("x", 100, 50));
  p.ops.push_back(piece("w", 10, 50));  // sorted by x
  // A baseline 0.1 away still joins the line, while 100.2 starts a new one. That line follows the
  // first although it sits slightly higher, so lines are not sorted by height here. Within a line
  // x decides: "w" at 10 comes before "x" at 100, although it was added later.
  EXPECT_EQ(page_text(p, *fonts), "abc defghi\nend\nw x\n");
  EXPECT_EQ(page_text(Page{}, *fonts), "");
}

TEST(PdfFontsMend, CffFacesAreEmbeddedAsOpenType) {
  std::ifstream in(std::string(QRV_FIXTURE_DIR) + "/fonts/cff.otf", std::ios::binary);
  auto bytes = std::make_shared<const std::string>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  font::DocFaceMap map;
  // The key is lower case while the text below asks for "Cff Test". The BaseFont check shows that
  // the lookup still finds this face.
  map[{"cff test", false, false}] = bytes;
  auto fonts = font::Fonts::for_document(map);
  ASSERT_EQ(fonts->face_count(), 1u);
  Page p;
  p.ops.push_back(text_op(*fonts, "Cff Test", "ABAB", 72, 700));
  const std::string out = pdf::emit(*fonts, {p}, false, 0);
  // In PDF, FontFile2 carries TrueType outlines, while CFF outlines belong in FontFile3 with a
  // CIDFontType0 font. Both the presence of the one and the absence of the other are checked.
  EXPECT_EQ(out.find("/FontFile2"), std::string::npos);
  EXPECT_NE(out.find("/Subtype /OpenType"), std::string::npos);
  EXPECT_NE(out.find("/FontFile3 "), std::string::npos);
  EXPECT_NE(out.find("/Subtype /CIDFontType0 /BaseFont /CffTest-Regular"), std::string::npos);
  EXPECT_EQ(out.find("/Subtype /TrueType"), std::string::npos);
  // The string checks above come first so that they still count on a machine without the tools.
  if (!testrender::have_tool("qpdf") || !testrender::have_tool("pdftotext")) GTEST_SKIP();
  const std::string path = testrender::write_temp(out, ".pdf");
  const auto check = testrender::run("qpdf --check " + path + " 2>&1");
  ASSERT_TRUE(check);
  // Extracting "ABAB" shows that the glyphs in the PDF can be mapped back to characters, which the
  // checks on font dictionaries cannot tell.
  const auto text = testrender::run("pdftotext " + path + " -");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("ABAB"), std::string::npos) << *text;
  const auto list = testrender::run("pdffonts " + path);
  ASSERT_TRUE(list);
  EXPECT_NE(list->find("CID Type 0C (OT)"), std::string::npos) << *list;
  std::remove(path.c_str());
}

}  // namespace
}  // namespace convert::raster
