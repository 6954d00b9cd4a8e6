/*
 * Checks the way of a drawing shape from markup to paint operations. The first tests cover the
 * outline generators and the readers that pull geometry, colours and line widths out of parsed
 * markup. The later ones fill a laid-out box or a page by hand, call the painting code and inspect
 * the page's operation list. That list is painted from first to last, so its order decides what
 * covers what, and the stacking and shadow tests are about that order. Page coordinates have y
 * growing upwards, unlike the markup's.
 */
#include "convert/drawing/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "convert/drawing/colors.h"
#include "convert/drawing/place.h"
#include "xmllinq/parse.h"

namespace convert {
namespace {

using xmllinq::NodeId;

// Binds the prefixes used by the fragments below; a prefix without a binding would not be
// well-formed XML.
constexpr const char* NS =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "xmlns:wpg=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\"";

// Returns the w:r wrapper and not the inner element, so the readers have to find their elements
// below the node they are given. The id belongs to dom, which must be passed along with it.
NodeId root(xmllinq::Dom& dom, const std::string& inner) {
  return *dom.root(xmllinq::parse::parse_xdocument(dom, std::string("<w:r ") + NS + ">" + inner + "</w:r>"));
}

// A vertex count catches a change in how finely a curve is cut. A gear has four vertices to a
// tooth, so 6 teeth give 24 and 9 give 36, and a five-pointed star alternates tip and notch for
// 10. The positions below the loop fix the start point and the size limits.
TEST(OutlineGenerators, VertexCounts) {
  struct Case {
    const char* name;
    Outline o;
    std::size_t n;
  } cases[] = {
      {"triangle", triangle_points(0, 0, 10, 10), 3},     {"plus", plus_points(0, 0, 10, 10), 12},
      {"octagon", octagon_points(0, 0, 10, 10), 8},       {"upArrow", block_arrow_points("upArrow", 0, 0, 10, 10), 7},
      {"quadArrow", quad_arrow_points(0, 0, 10, 10), 24}, {"lightningBolt", lightning_bolt_points(0, 0, 10, 10), 11},
      {"ellipse", ellipse_points(0, 0, 10, 10), 24},      {"roundRect", round_rect_points(0, 0, 60, 30), 21},
      {"round1Rect", round1_rect_points(0, 0, 9, 9), 8},  {"round2SameRect", round2_same_rect_points(0, 0, 9, 9), 13},
      {"round2DiagRect", round2_diag_rect_points(0, 0, 9, 9), 13}, {"plaque", plaque_points(0, 0, 9, 9), 20},
      {"pie", pie_points(0, 0, 9, 9), 14},                {"chord", chord_points(0, 0, 9, 9), 13},
      {"arc", arc_points(0, 0, 9, 9), 6},                 {"teardrop", teardrop_points(0, 0, 9, 9), 29},
      {"terminator", flow_chart_terminator_points(0, 0, 9, 9), 18}, {"delay", flow_chart_delay_points(0, 0, 9, 9), 11},
      {"display", flow_chart_display_points(0, 0, 9, 9), 12},
      {"online storage", flow_chart_online_storage_points(0, 0, 9, 9), 19},
      {"gear6", gear_points(0, 0, 9, 9, 6, 15000), 24},   {"gear9", gear_points(0, 0, 9, 9, 9, 10000), 36},
      {"heart", heart_points(0, 0, 9, 9), 17},            {"wave", wave_points(0, 0, 9, 9), 18},
      {"doubleWave", double_wave_points(0, 0, 9, 9), 26}, {"document", flow_chart_document_points(0, 0, 9, 9), 11},
      {"cloud", cloud_points(0, 0, 9, 9), 81},            {"star5", star_points(5, 0.38f, 1.05f, 1.1f, false, 0, 0, 9, 9), 10},
      {"collate", flow_chart_points("flowChartCollate", 0, 0, 9, 9), 6},
  };
  for (const Case& c : cases) EXPECT_EQ(c.o.size(), c.n) << c.name;
  const auto e = ellipse_points(0, 0, 100, 50);
  EXPECT_FLOAT_EQ(e[0].x, 100);
  EXPECT_FLOAT_EQ(e[0].y, 25);
  // 24 vertices lie 15 degrees apart, so index 3 is at 45 degrees.
  EXPECT_NEAR(e[3].x, 50 + 50 * std::cos(std::numbers::pi / 4), 1e-4);
  EXPECT_NEAR(e[3].y, 25 + 25 * std::sin(std::numbers::pi / 4), 1e-4);
  const auto star = star_points(5, 19098 / 50000.0f, 1.05146f, 1.10557f, false, 0, 0, 100, 100);
  EXPECT_NEAR(star[0].x, 50, 1e-4);
  // The first tip is at the top, which is y = 100 because y grows upwards.
  EXPECT_NEAR(star[0].y, 100, 1e-4);
  // The corner radius is about a sixth of the shorter side: 30 gives 5.0001.
  EXPECT_NEAR(round_rect_points(0, 0, 60, 30)[0].x, 5.0001f, 1e-4);
  EXPECT_NEAR(round_rect_points(0, 0, 2, 2)[0].x, 0.5f, 1e-4);  // the floor
  // A sixth of 2 would be 0.33, but the same floor of 0.5 holds, so the rounding begins at 2 - 0.5
  // = 1.5.
  EXPECT_NEAR(round1_rect_points(0, 0, 2, 2)[1].x, 1.5f, 1e-4);
  EXPECT_NEAR(block_arrow_points("rightArrow", 0, 0, 1.5f, 10)[1].x, 1, 1e-5);
  EXPECT_NEAR(block_arrow_points("upArrow", 0, 0, 10, 1.5f)[2].y, 0.75f, 1e-5);
}

TEST(ShapeReaders, MarkupToGeometry) {
  EXPECT_EQ(shape_kind_of("rect"), 0);
  // Names are matched by case, and an unknown one falls back to 0, the same kind as rect.
  EXPECT_EQ(shape_kind_of("Ellipse"), 0);
  EXPECT_EQ(shape_kind_of("ellipse"), 6);
  EXPECT_EQ(shape_kind_of("straightConnector1"), 4);
  EXPECT_EQ(shape_kind_of("flowChartMultidocument"), 96);
  EXPECT_EQ(shape_kind_of("star32"), 71);
  xmllinq::Dom dom;
  // The markup is uneven on purpose to reach the defaults: the first prstGeom has adjust values
  // but no prst, a point lacks y, one lnTo has no point and the arc has no swing angle.
  const NodeId r = root(dom,
                        "<wps:wsp><wps:spPr><a:xfrm flipV=\"true\"><a:off x=\"10\" y=\"20\"/><a:ext cx=\"914400\" "
                        "cy=\"457200\"/></a:xfrm><a:prstGeom><a:avLst><a:gd name=\"adj\" fmla=\"val 25000\"/></a:avLst>"
                        "</a:prstGeom><a:prstGeom prst=\"rect\"/><a:custGeom><a:avLst/><a:gdLst><a:gd name=\"g\" "
                        "fmla=\"*/ w 1 2\"/></a:gdLst><a:pathLst><a:path fill=\"darkenLess\" stroke=\"0\"><a:moveTo>"
                        "<a:pt x=\"0\"/></a:moveTo><a:lnTo/><a:lnTo><a:pt x=\"g\" y=\"h\"/></a:lnTo><a:arcTo wR=\"5\" "
                        "hR=\"5\" stAng=\"0\"/><a:close/></a:path></a:pathLst></a:custGeom></wps:spPr></wps:wsp>");
  // The first prstGeom names no preset, so the name comes from the second, while the adjust value
  // below still comes from the first.
  EXPECT_EQ(shape_prst(dom, r), "rect");
  const auto adj = preset_adjustments(dom, r);
  ASSERT_EQ(adj.size(), 1u);
  EXPECT_EQ(adj[0].second, 25000);
  const auto g = cust_geom(dom, r);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->paths.size(), 1u);
  const auto& p = g->paths[0];
  EXPECT_EQ(p.fill, 5);
  EXPECT_FALSE(p.stroke);
  EXPECT_EQ(p.w, 914400);  // no w of its own: the shape's extent
  EXPECT_EQ(p.h, 457200);
  ASSERT_EQ(p.commands.size(), 4u);  // the lnTo without a point is left out
  // The missing y reads as \"0\".
  EXPECT_EQ(p.commands[0].ops, (std::vector<std::string>{"0", "0"}));
  // Index 2 is the arc, after the move and the one line kept; its missing swing angle becomes
  // \"0\".
  EXPECT_EQ(p.commands[2].ops, (std::vector<std::string>{"5", "5", "0", "0"}));
  ASSERT_EQ(g->gd.size(), 1u);
  // The pair is horizontal, then vertical; flipV accepts the word true as well as a digit.
  EXPECT_EQ(shape_flip(dom, r), std::make_pair(false, true));
  // Offset and extent stay in EMU, with no conversion to points.
  EXPECT_EQ(xfrm_box(dom, r), (std::array<double, 4>{10, 20, 914400, 457200}));
  xmllinq::Dom empty;
  // Custom geometry without a path counts as none, so the result is empty and not an outline with
  // nothing in it.
  EXPECT_FALSE(cust_geom(empty, root(empty, "<a:custGeom><a:pathLst/></a:custGeom>")));
}

// Halving the HSL lightness of pure red gives 127.5, which rounds to 0x80. Shade works on linear
// light instead: half of white is 0.735 once encoded again, or 188, which is 0xBC. The placeholder
// colour has nothing to stand on here, so it gives no colour.
TEST(ShapeColors, Table) {
  struct Case {
    const char* name;
    std::string markup;
    std::optional<std::uint32_t> rgb;  // expected, rounded to bytes
  } cases[] = {
      {"lumMod alone is HSL, rounded", "<a:srgbClr val=\"FF0000\"><a:lumMod val=\"50000\"/></a:srgbClr>", 0x800000},
      {"explicit identity", "<a:srgbClr val=\"336699\"><a:lumMod val=\"100000\"/><a:lumOff val=\"0\"/></a:srgbClr>",
       0x336699},
      {"shade through linear light", "<a:srgbClr val=\"FFFFFF\"><a:shade val=\"50000\"/></a:srgbClr>", 0xBCBCBC},
      {"srgb wins over an earlier scheme colour", "<a:schemeClr val=\"accent2\"/><a:srgbClr val=\"010203\"/>", 0x010203},
      {"built-in slot", "<a:schemeClr val=\"bg2\"/>", 0xEEECE1},
      {"placeholder", "<a:schemeClr val=\"phClr\"/>", std::nullopt},
      {"preset colour", "<a:prstClr val=\"Navy\"/>", 0x000080},
      {"system colour", "<a:sysClr val=\"windowText\" lastClr=\"112233\"/>", 0x112233},
  };
  // A default theme suffices, since the slots used here have built-in colours.
  const ThemeFonts theme;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xmllinq::Dom dom;
    const auto got = scheme_color(dom, root(dom, "<a:solidFill>" + c.markup + "</a:solidFill>"), theme);
    // Has to stop on a mismatch: past this point both sides hold a value or neither does, so
    // dereferencing c.rgb below is valid.
    ASSERT_EQ(got.has_value(), c.rgb.has_value());
    if (!got) continue;
    const auto byte = [](float v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
    EXPECT_EQ((byte(got->r) << 16) | (byte(got->g) << 8) | byte(got->b), *c.rgb);
  }
  // lumMod with lumOff mixes linearly, unrounded.
  xmllinq::Dom dom;
  const auto mix = scheme_color(
      dom, root(dom, "<a:schemeClr val=\"accent1\"><a:lumMod val=\"20000\"/><a:lumOff val=\"80000\"/></a:schemeClr>"),
      theme);
  ASSERT_TRUE(mix);
  // 79 is the red byte of the built-in accent1, so the result is 0.2 * 0.3098 + 0.8, about 0.862.
  // Rounding to a byte on the way would miss this value.
  EXPECT_FLOAT_EQ(mix->r, static_cast<float>(0.2 * (79.0f / 255) + 0.8));
  // Three digits are doubled one by one: f0a becomes FF00AA.
  EXPECT_EQ(vml_color("#f0a"), Rgb::from_hex(0xFF00AA));
  EXPECT_EQ(vml_color("Red"), Rgb::from_hex(0xFF0000));
  // Text after the first word is ignored.
  EXPECT_EQ(vml_color("#FF0000 more"), Rgb::from_hex(0xFF0000));
  // Hex digits count only behind a #, and then there must be 3 or 6 of them.
  EXPECT_EQ(vml_color("ff0000"), std::nullopt);
  EXPECT_EQ(vml_color("#12345"), std::nullopt);
}

// Direct settings come before the style, and a fill inside a:ln belongs to the line, so it does
// not stop the style fill. A line element with noFill turns the colour off, yet its width is
// passed over for the next one: 203200 / 12700 = 16 pt, not 4. Widths are held between 0.4 and
// 1584 pt, so 25400000 EMU, which is 2000 pt, comes out as 1584. Without any width the result is 1
// pt, or 0.5 pt for lnRef 1.
TEST(ShapeColors, FillsOutlinesAndWidths) {
  const ThemeFonts theme;
  struct Case {
    const char* name;
    std::string shape;
    bool fill, line;
    float width;
  } cases[] = {
      {"noFill beats a style fill", "<wps:spPr><a:noFill/></wps:spPr><wps:style><a:fillRef idx=\"3\"><a:schemeClr "
                                    "val=\"accent1\"/></a:fillRef></wps:style>", false, false, 1.0f},
      {"fill only inside the line: style fill", "<wps:spPr><a:ln w=\"12700\"><a:solidFill><a:srgbClr val=\"000000\"/>"
                                                "</a:solidFill></a:ln></wps:spPr><wps:style><a:fillRef idx=\"1\">"
                                                "<a:schemeClr val=\"accent1\"/></a:fillRef></wps:style>", true, true, 1.0f},
      {"fillRef 0", "<wps:style><a:fillRef idx=\"0\"><a:schemeClr val=\"accent1\"/></a:fillRef></wps:style>", false,
       false, 1.0f},
      {"line switched off, width read on", "<wps:spPr><a:ln w=\"50800\"><a:noFill/></a:ln><a:ln w=\"203200\"/>"
                                           "</wps:spPr><wps:style><a:lnRef idx=\"1\"><a:schemeClr val=\"accent1\"/>"
                                           "</a:lnRef></wps:style>", false, false, 16.0f},
      {"zero width", "<wps:spPr><a:ln w=\"0\"/></wps:spPr>", false, false, 0.4f},
      {"past Word's limit", "<wps:spPr><a:ln w=\"25400000\"/></wps:spPr>", false, false, 1584.0f},
      {"lnRef 1 without theme widths", "<wps:style><a:lnRef idx=\"1\"><a:schemeClr val=\"accent1\"/></a:lnRef>"
                                       "</wps:style>", false, true, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xmllinq::Dom dom;
    const NodeId s = root(dom, "<wps:wsp>" + c.shape + "</wps:wsp>");
    EXPECT_EQ(shape_fill_color(dom, s, theme).has_value(), c.fill);
    EXPECT_EQ(shape_line_color(dom, s, theme).has_value(), c.line);
    EXPECT_FLOAT_EQ(shape_line_width(dom, s, theme), c.width);
  }
}

TEST(ShapePainting, KindsToOperations) {
  // Paints the box at the origin, 100 wide and 50 high, on a page of its own and returns a copy of
  // the operations. The box is taken by value, so a case can change its own box and paint again.
  const auto paint = [](LaidTextBox box) {
    Layout L;
    L.pages.emplace_back();
    paint_box_geom(L, box, 0, 0, 100, 50);
    return L.pages.back().ops;
  };
  LaidTextBox rect;
  rect.outline_default = true;
  auto ops = paint(rect);
  ASSERT_EQ(ops.size(), 4u);  // four black 0.6 pt lines
  EXPECT_FLOAT_EQ(std::get<pdf::Line>(ops[0]).width, 0.6f);
  LaidTextBox line;
  // The kind selects the painting branch. No outline is set here, and the fill colour alone is
  // enough to get the line drawn.
  line.shape_kind = 4;
  line.preset = "line";
  line.fill = std::array<float, 3>{1, 0, 0};
  ops = paint(line);
  ASSERT_EQ(ops.size(), 1u);
  const auto& l = std::get<pdf::Line>(ops[0]);
  EXPECT_FLOAT_EQ(l.y1, 50);  // top-left corner to bottom-right corner
  EXPECT_FLOAT_EQ(l.x2, 100);
  EXPECT_FLOAT_EQ(l.y2, 0);
  LaidTextBox bent;
  bent.shape_kind = 2;
  bent.preset = "bentConnector3";
  bent.outline_default = true;
  bent.arrowhead = true;
  ops = paint(bent);
  // Three segments make the bent connector, and the arrowhead polygon follows as the fourth
  // operation.
  ASSERT_EQ(ops.size(), 4u);
  // The tip reaches 6 pt past the right edge at 100.
  EXPECT_FLOAT_EQ(std::get<pdf::FillPolygon>(ops[3]).points[1].x, 106);
  // The default outline of a connector is a blue, unlike the black of the plain rectangle above.
  EXPECT_FLOAT_EQ(std::get<pdf::Line>(ops[0]).color.b, 0.741f);
  LaidTextBox tri;
  tri.shape_kind = 7;
  tri.preset = "triangle";
  tri.fill = std::array<float, 3>{0, 0, 1};
  tri.flip_v = true;
  ops = paint(tri);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_FLOAT_EQ(std::get<pdf::FillPolygon>(ops[0]).points[0].y, 0);  // apex at the bottom
  LaidTextBox ellipse;
  ellipse.shape_kind = 6;
  ellipse.outline_default = true;
  EXPECT_TRUE(paint(ellipse).empty());  // a generator outline needs a colour
  LaidTextBox cube;
  cube.shape_kind = 27;
  cube.preset = "cube";
  cube.fill = std::array<float, 3>{0.5f, 0.5f, 0.5f};
  cube.outline = {{0, 0, 0}, 1};
  ops = paint(cube);
  // Fills have to come before strokes, or the faces would cover the edges.
  ASSERT_FALSE(ops.empty());
  EXPECT_TRUE(std::holds_alternative<pdf::FillPath>(ops[0]));
  EXPECT_TRUE(std::holds_alternative<pdf::StrokePath>(ops.back()));
  // Without a fill the same cube leaves strokes and no fill operations.
  cube.fill.reset();
  for (const auto& op : paint(cube)) EXPECT_TRUE(std::holds_alternative<pdf::StrokePath>(op));
}

}  // namespace
}  // namespace convert

namespace convert {
namespace {

TEST(FloatOrder, BehindTextDrawingsGoUnderEverythingElse) {
  Layout L;
  L.pages.emplace_back();
  auto& ops = L.pages.back().ops;
  // Only x1 differs, so it serves as a tag for reading the final order back.
  const auto line = [](float x) { return pdf::Op{pdf::Line{x, 0, x, 1, 1, {}}}; };
  ops.push_back(line(1));  // text painted earlier
  ops.push_back(line(2));
  ops.push_back(line(3));  // a behind-text drawing
  // The argument is the index of the drawing's first operation; everything from there to the end
  // of the list moves. The order becomes 3, 1, 2.
  send_behind_text(L, 2);
  ops.push_back(line(4));  // a second one
  // The second drawing goes above the first one but still under the text, giving 3, 4, 1, 2. The
  // operations carry no mark of their own, so the layout has to remember between calls how many
  // already lie at the bottom.
  send_behind_text(L, 3);
  std::vector<float> xs;
  for (const auto& op : ops) xs.push_back(std::get<pdf::Line>(op).x1);
  EXPECT_EQ(xs, (std::vector<float>{3, 4, 1, 2}));
}

}  // namespace
}  // namespace convert

namespace convert {
namespace {

TEST(FloatOrder, FrontDrawingsLieInAscendingZOrder) {
  Layout L;
  L.pages.emplace_back();
  auto& ops = L.pages.back().ops;
  // Appends one operation and then moves it into place, the order of calls stack_front_float
  // relies on. first must be read before the push, as it marks where the new drawing starts.
  const auto paint = [&](float tag, std::uint32_t z) {
    const std::size_t first = ops.size();
    ops.push_back(pdf::Line{tag, 0, tag, 1, 1, {}});
    stack_front_float(L, first, z);
  };
  // The list goes 5, then 3 5, then 3 4 5, and the last drawing with z 4 lands between 4 and 5.
  paint(5, 5);
  paint(3, 3);
  paint(4, 4);
  paint(4.5f, 4);  // equal z-order: above the earlier one
  std::vector<float> xs;
  for (const auto& op : ops) xs.push_back(std::get<pdf::Line>(op).x1);
  EXPECT_EQ(xs, (std::vector<float>{3, 4, 4.5f, 5}));
}

}  // namespace
}  // namespace convert

namespace convert {
namespace {

TEST(ShapePainting, ShadowsAreCopiesBehindTheOutline) {
  font::Fonts fonts;
  Layout L;
  L.fonts = &fonts;
  L.new_page();
  // Taken after new_page, because adding a page could move the page objects and leave the
  // reference dangling.
  auto& ops = L.pages.back().ops;
  // Read from the list, so the indices below hold even if a new page already carries operations.
  const std::size_t first = ops.size();
  ops.push_back(pdf::FillRect{100, 100, 50, 20, {0, 0, 1}});
  ops.push_back(pdf::Text{});
  // Layers are listed from the farthest back, and the copies are inserted in that order in front
  // of the shape's own operations. The first copy lies at 100 + 3 and 100 - 3 and takes the
  // layer's colour instead of the blue.
  cast_shadows(L, first, {{3, -3, {0.5f, 0.5f, 0.5f}}, {1, -1, {0, 0, 0.6f}}});
  ASSERT_EQ(ops.size() - first, 4u);  // two copies of the rectangle, none of the text, then the shape
  const auto* far = std::get_if<pdf::FillRect>(&ops[first]);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->x, 103.0f);
  EXPECT_EQ(far->y, 97.0f);
  EXPECT_EQ(far->color.r, 0.5f);
  // Two copies occupy the first two places, so the original rectangle, still blue, is third.
  ASSERT_TRUE(std::holds_alternative<pdf::FillRect>(ops[first + 2]));
  EXPECT_EQ(std::get<pdf::FillRect>(ops[first + 2]).color.b, 1.0f);
  // An outline of very many points keeps one copy, whatever the layers.
  ops.clear();
  ops.push_back(pdf::FillPolygon{std::vector<pdf::Point>(MAX_SHADOW_POINTS, pdf::Point{1, 1}), {0, 0, 0}});
  // The polygon alone uses up the point limit, so a copy for each layer would multiply it. One
  // copy and the shape itself make 2 operations. The start index is 0 because the list was just
  // cleared.
  cast_shadows(L, 0, std::vector<DropShadow>(MAX_SHADOW_LAYERS, DropShadow{1, 1, {}}));
  EXPECT_EQ(ops.size(), 2u);
}

}  // namespace
}  // namespace convert
