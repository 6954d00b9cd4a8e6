/*
 * Checks the recolouring and edge softening of pictures, and the shadow layers derived from
 * DrawingML effect markup. The picture tests build a raster of a few pixels, run one effect on it
 * and compare exact bytes. The shadow test wraps markup fragments in a shape element, parses them
 * and compares the layer count and the farthest layer. A parsed node has meaning only together
 * with the Dom it was parsed into, so the two travel side by side into the code under test.
 */
#include "convert/drawing/effects.h"

#include <gtest/gtest.h>

#include <string>

#include "xmllinq/parse.h"

namespace convert {
namespace {

// Leaves alpha at its default, so a mask found in a result was put there by the effect. rgb needs
// w * h * 3 bytes.
RasterImage raster(std::vector<std::uint8_t> rgb, std::uint32_t w, std::uint32_t h) {
  RasterImage r;
  r.rgb = std::move(rgb);
  r.width = w, r.height = h;
  return r;
}

// std::get throws if the effect returned another kind of image, which fails the test. The
// reference points into k, so k has to outlive it.
const RasterImage& px(const ImageKind& k) { return std::get<RasterImage>(k.v); }

TEST(PictureEffects, Washout) {
  const auto out = washed_out(ImageKind{raster({0, 100, 164, 165, 200, 255}, 2, 1)});
  // The ramp lifts 0 to 207 and reaches 254 at 164; from 165 upwards the result is held at 255.
  EXPECT_EQ(px(out).rgb, (std::vector<std::uint8_t>{207, 236, 254, 255, 255, 255}));
  EXPECT_FALSE(px(out).alpha);
  // A JPEG's compressed bytes cannot be recoloured in place, so the result is a MissingImage.
  EXPECT_TRUE(std::holds_alternative<MissingImage>(washed_out(ImageKind{JpegImage{{1, 2, 3}, 1, 1, 3}}).v));
}

TEST(PictureEffects, Duotone) {
  const auto blip = [](const std::string& colours, xmllinq::Dom& dom) {
    return *dom.root(xmllinq::parse::parse_xdocument(
        dom, "<a:blip xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:duotone>" + colours +
                 "</a:duotone></a:blip>"));
  };
  const ThemeFonts theme;
  const ImageKind red{raster({255, 0, 0}, 1, 1)};
  xmllinq::Dom a;
  const auto grey = duotone_image(red, a, blip("<a:prstClr val=\"black\"/><a:srgbClr val=\"FFFFFF\"/>", a), theme);
  EXPECT_EQ(px(grey).rgb, (std::vector<std::uint8_t>{54, 54, 54}));  // 0.2126 of white
  xmllinq::Dom b;
  const auto inverted = duotone_image(red, b, blip("<a:srgbClr val=\"FFFFFF\"/><a:prstClr val=\"black\"/>", b), theme);
  // With the light colour first the ramp runs backwards: red weighs 0.2126, which leaves 0.7874 *
  // 255 = 200.8, rounded to 201.
  EXPECT_EQ(px(inverted).rgb, (std::vector<std::uint8_t>{201, 201, 201}));
  xmllinq::Dom c;
  EXPECT_EQ(px(duotone_image(red, c, blip("<a:srgbClr val=\"FFFFFF\"/><a:prstClr val=\"red\"/>", c), theme)).rgb,
            px(red).rgb);  // only white and black are known preset names: one colour, unchanged
}

TEST(PictureEffects, SoftEdges) {
  const auto out = soften_edges(ImageKind{raster(std::vector<std::uint8_t>(5 * 5 * 3, 100), 5, 5)}, 0.01f, 0.01f);
  const auto& alpha = *px(out).alpha;
  EXPECT_EQ(alpha[0], 128);      // the outermost ring keeps half (a radius of one pixel)
  // Alpha holds one byte per pixel, so row 2, column 2 is index 12 without the factor 3 of rgb.
  EXPECT_EQ(alpha[2 * 5 + 2], 255);  // the middle is untouched
}

TEST(DrawingShadows, MarkupToLayers) {
  const std::string cam = "<a:scene3d><a:camera prst=\"";
  // Lengths in the markup are EMU, 12700 to the point, and angles are 60000ths of a degree. The
  // first shadow is 38100 / 12700 = 3 pt at 45 degrees, so 3 * 0.7071 = 2.1213 each way, with dy
  // negative because page y grows upwards. Black at 40 % over white gives 1 - 0.4 = 0.6. The 8 pt
  // extrusion reaches 4 pt out in 4 layers.
  struct Case {
    const char* name;
    std::string sp_pr;
    std::size_t count;
    DropShadow first;  // the farthest back
  } cases[] = {
      {"none", "<a:solidFill/>", 0, {}},
      {"outer shadow 3 pt at 45 degrees, black at 40 %",
       "<a:effectLst><a:outerShdw dist=\"38100\" dir=\"2700000\"><a:srgbClr val=\"000000\"><a:alpha val=\"40000\"/>"
       "</a:srgbClr></a:outerShdw></a:effectLst>",
       1, {2.1213f, -2.1213f, {0.6f, 0.6f, 0.6f}}},
      {"a shadow without distance shows nothing", "<a:effectLst><a:outerShdw dir=\"0\"/></a:effectLst>", 0, {}},
      {"extrusion 8 pt seen from above right: 4 layers up right, the face darkened",
       cam + "obliqueTopRight\"/></a:scene3d><a:sp3d extrusionH=\"101600\"/>", 4, {4, 4, {0.6f, 0, 0}}},
      {"extrusion in its own colour from the left",
       cam + "obliqueLeft\"/></a:scene3d><a:sp3d extrusionH=\"25400\"><a:extrusionClr><a:srgbClr val=\"00FF00\"/>"
       "</a:extrusionClr></a:sp3d>",
       1, {-1, 0, {0, 1, 0}}},
      {"an extrusion seen straight on", cam + "orthographicFront\"/></a:scene3d><a:sp3d extrusionH=\"101600\"/>", 0, {}},
      {"a deep extrusion keeps to the layer limit", cam + "isometricTopUp\"/></a:scene3d><a:sp3d extrusionH=\"99999999\"/>",
       MAX_SHADOW_LAYERS, {0, 250, {0.6f, 0, 0}}},
  };
  const ThemeFonts theme;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xmllinq::Dom dom;
    const auto doc = xmllinq::parse::parse_xdocument(
        dom, "<wps:spPr xmlns:wps=\"urn:s\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">" +
                 c.sp_pr + "</wps:spPr>");
    // Red is the face colour; an extrusion without its own colour shows it at 0.6.
    const auto got = drawing_shadows(dom, *dom.root(doc), theme, std::array<float, 3>{1, 0, 0});
    ASSERT_EQ(got.size(), c.count);
    if (got.empty()) continue;
    EXPECT_NEAR(got[0].dx, c.first.dx, 0.01f);
    EXPECT_NEAR(got[0].dy, c.first.dy, 0.01f);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[0].color[k], c.first.color[k], 0.01f);
  }
}

}  // namespace
}  // namespace convert
