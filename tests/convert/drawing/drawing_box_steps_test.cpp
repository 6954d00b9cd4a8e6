// Legacy pictures, lines and frames, and the shared box readers, case by
// case from their markup.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "convert/drawing/drawing.h"
#include "convert/drawing/colors.h"
#include "convert/drawing/outlines.h"
#include "convert/drawing/shapes.h"
#include "convert/drawing/textbox.h"
#include "convert/font/fonts.h"
#include "convert/image.h"
#include "support/render_tools.h"
#include "xmllinq/parse.h"
#include "zip/writer.h"

namespace convert {
namespace {

using xmllinq::NodeId;

// Namespace declarations to be pasted inside a root element's start tag. The wps prefix is not
// among them; shape_root adds it where it is needed.
constexpr const char* NS =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// A package whose rId1 is a one-pixel picture.
const opc::PartFs& package() {
  // Built once, on first use, and then shared by the tests, which only read it. The lambda lets
  // the several steps of writing and reopening the zip run inside the initialiser of a constant.
  static const opc::PartFs fs = [] {
    zip::Writer w(6);
    const auto add = [&](std::string_view name, std::string_view data) { EXPECT_TRUE(w.add(name, data).has_value()); };
    add("[Content_Types].xml",
        "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>");
    add("word/document.xml", "<w:document/>");
    // Relationships of word/document.xml are looked up in the _rels folder beside it, and a target
    // is relative to the part's own folder, so media/p.png leads to word/media/p.png. The names of
    // these parts must stay in step.
    add("word/_rels/document.xml.rels",
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
        "Target=\"media/p.png\"/></Relationships>");
    add("word/media/p.png", testrender::one_pixel_png());
    auto bytes = w.finish();
    return std::move(*opc::PartFs::open(*bytes));
  }();
  return fs;
}

// Wraps the body in a paragraph that declares the prefixes and collects from that paragraph. The
// part name passed along decides which relationships an r:id is resolved against, here the ones
// that hold rId1.
std::vector<LaidImage> collect(const std::string& body) {
  xmllinq::Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, std::string("<w:p ") + NS + ">" + body + "</w:p>");
  return collect_images(package(), "word/document.xml", dom, *dom.root(doc), {});
}

std::string pict(const std::string& inner) { return "<w:r><w:pict>" + inner + "</w:pict></w:r>"; }

TEST(LegacyDrawings, LinesAndFramesFromTheirMarkup) {
  // Lengths end up in points: 100 pixels x 0.75 = 75, and 1in = 72. A 3 pt stroke stands 1.5 out
  // on each side, so 100 x 20 becomes 103 x 23 with an inset of 1.5. The 1 pt stroke adds nothing
  // to the width, 1 to the height and no inset.
  struct Case {
    const char* name;
    std::string body;
    float width, height;
    std::array<float, 4> line;  // from x, y, to x, y as fractions; a frame when all -1
    float inset = 0;
  } cases[] = {
      // A plain number is pixels: 100 of them are 75 pt.
      {"flat line", pict("<v:line style=\"position:absolute\" from=\"0,0\" to=\"100,0\"/>"), 75, 0, {0, 0, 1, 0}},
      {"upright line", pict("<v:line style=\"position:absolute\" from=\"10pt,0\" to=\"10pt,40pt\"/>"), 0, 40,
       {0, 0, 0, 1}},
      {"line with units", pict("<v:line style=\"position:absolute\" from=\"0,0\" to=\"1in,36pt\"/>"), 72, 36,
       {0, 0, 1, 1}},
      // A frame grows by the part of its stroke that stands outside it.
      {"heavy frame", pict("<v:rect filled=\"f\" strokeweight=\"3pt\" style=\"width:100pt;height:20pt\"/>"), 103, 23,
       {-1, -1, -1, -1}, 1.5f},
      {"unstroked frame", pict("<v:rect filled=\"f\" stroked=\"f\" style=\"width:100pt;height:20pt\"/>"), 100, 20,
       {-1, -1, -1, -1}},
      {"thin frame", pict("<v:rect filled=\"f\" strokeweight=\"1pt\" style=\"width:100pt;height:20pt\"/>"), 100, 21,
       {-1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto images = collect(c.body);
    // Every case must yield exactly one image, which also makes the index 0 below valid.
    ASSERT_EQ(images.size(), 1u);
    EXPECT_NEAR(images[0].width, c.width, 0.01f);
    EXPECT_NEAR(images[0].height, c.height, 0.01f);
    // A negative first fraction marks a frame case, since real fractions lie between 0 and 1.
    if (c.line[0] < 0) {
      const auto* frame = std::get_if<FrameImage>(&images[0].kind.v);
      ASSERT_TRUE(frame);
      EXPECT_FLOAT_EQ(frame->inset, c.inset);
      continue;
    }
    const auto* line = std::get_if<LineImage>(&images[0].kind.v);
    ASSERT_TRUE(line);
    // Fractions are taken within the line's own box. The upright line's box has no width, and its
    // x fractions must come out as 0 and not as the result of 0 / 0, which would compare unequal
    // to everything.
    EXPECT_EQ((std::array<float, 4>{line->from_x, line->from_y, line->to_x, line->to_y}), c.line);
  }
}

TEST(LegacyDrawings, WhatIsNotCollected) {
  // Most rows differ from a collected line or frame in a single property, so each shows one reason
  // for being passed over. A rectangle without a filled attribute counts as filled, a frame needs
  // both width and height, and "position: Absolute" is recognised despite its space and capital
  // letter.
  const char* cases[] = {
      // A line switched off, or without its start.
      "<v:line style=\"position:absolute\" from=\"0,0\" to=\"10,10\" stroked=\"f\"/>",
      "<v:line style=\"position:absolute\" to=\"10,10\"/>",
      // A filled rectangle, a horizontal rule, a hidden or absolutely placed one.
      "<v:rect style=\"width:100pt;height:20pt\"/>",
      "<v:rect filled=\"f\" o:hr=\"t\" style=\"width:100pt;height:20pt\"/>",
      "<v:rect filled=\"f\" style=\"width:100pt;height:20pt;visibility:hidden\"/>",
      "<v:rect filled=\"f\" style=\"position: Absolute;width:100pt;height:20pt\"/>",
      "<v:rect filled=\"f\" style=\"width:100pt\"/>",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(collect(pict(c)).empty());
  }
  // A legacy picture in an alternative's fallback is never read, even when
  // its choice gave nothing.
  EXPECT_TRUE(collect("<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"/><mc:Fallback>" +
                      pict("<v:shape style=\"width:50pt;height:50pt\"><v:imagedata r:id=\"rId1\"/></v:shape>") +
                      "</mc:Fallback></mc:AlternateContent></w:r>")
                  .empty());
}

TEST(LegacyDrawings, PictureCropAndMissingData) {
  // A crop is given either as a plain fraction or, with a trailing f, in 65536ths: 6554f is 6554 /
  // 65536, about 0.1. The result holds left, top and right in that order, and a side not mentioned
  // counts 0.
  const auto images = collect(
      pict("<v:shape style=\"position:absolute;width:100pt;height:50pt\"><v:imagedata r:id=\"rId1\" cropleft=\"0.1\" "
           "cropright=\"6554f\"/></v:shape>"));
  ASSERT_EQ(images.size(), 1u);
  ASSERT_TRUE(images[0].crop);
  EXPECT_FLOAT_EQ((*images[0].crop)[0], 0.1f);
  EXPECT_FLOAT_EQ((*images[0].crop)[1], 0);
  EXPECT_NEAR((*images[0].crop)[2], 6554 / 65536.0f, 1e-6);
  // Zero on all four sides, in either notation, is the same as no crop, so no crop is stored.
  const auto none = collect(pict(
      "<v:shape style=\"position:absolute;width:100pt;height:50pt\"><v:imagedata r:id=\"rId1\" cropleft=\"0\" "
      "croptop=\"0f\" cropright=\"0\" cropbottom=\"0\"/></v:shape>"));
  ASSERT_EQ(none.size(), 1u);
  EXPECT_FALSE(none[0].crop);
}

}  // namespace
}  // namespace convert

namespace convert {
namespace {

// Outlines of a 100 x 50 pt frame at the origin: top T = 50, centre (50, 25),
// shorter side 50.
TEST(OutlineGenerators, StraightEdgedVerticesInOrder) {
  using P = std::vector<std::pair<float, float>>;
  // Vertices are compared by index, so the starting corner and the direction matter as well as the
  // shape. Several offsets follow from the frame's sizes: the parallelogram leans by a quarter of
  // the shorter side, 50 / 4 = 12.5, the snipped corner takes 0.16667 x 50 = 8.3335, and the flow
  // chart input box is shifted by a fifth of the width, 20.
  struct Case {
    const char* name;
    Outline got;
    P want;
  } cases[] = {
      {"triangle", triangle_points(0, 0, 100, 50), {{50, 50}, {100, 0}, {0, 0}}},
      {"rtTriangle", rt_triangle_points(0, 0, 100, 50), {{0, 0}, {0, 50}, {100, 0}}},
      {"diamond", diamond_points(0, 0, 100, 50), {{50, 50}, {100, 25}, {50, 0}, {0, 25}}},
      {"hexagon", hexagon_points(0, 0, 100, 50), {{25, 50}, {75, 50}, {100, 25}, {75, 0}, {25, 0}, {0, 25}}},
      {"parallelogram", parallelogram_points(0, 0, 100, 50), {{0, 0}, {12.5f, 50}, {100, 50}, {87.5f, 0}}},
      {"trapezoid", trapezoid_points(0, 0, 100, 50), {{0, 0}, {12.5f, 50}, {87.5f, 50}, {100, 0}}},
      {"chevron", chevron_points(0, 0, 100, 50), {{0, 50}, {75, 50}, {100, 25}, {75, 0}, {0, 0}, {25, 25}}},
      {"homePlate", home_plate_points(0, 0, 100, 50), {{0, 50}, {75, 50}, {100, 25}, {75, 0}, {0, 0}}},
      {"snip1Rect", snip1_rect_points(0, 0, 100, 50), {{0, 50}, {100 - 8.3335f, 50}, {100, 50 - 8.3335f}, {100, 0}, {0, 0}}},
      {"downArrow", block_arrow_points("downArrow", 0, 0, 100, 50),
       {{25, 50}, {75, 50}, {75, 25}, {100, 25}, {50, 0}, {0, 25}, {25, 25}}},
      {"leftArrow", block_arrow_points("leftArrow", 0, 0, 100, 50),
       {{100, 37.5f}, {25, 37.5f}, {25, 50}, {0, 25}, {25, 0}, {25, 12.5f}, {100, 12.5f}}},
      {"offpage connector", flow_chart_points("flowChartOffpageConnector", 0, 0, 100, 50),
       {{0, 50}, {100, 50}, {100, 10}, {50, 0}, {0, 10}}},
      {"manual input", flow_chart_points("flowChartManualInput", 0, 0, 100, 50), {{0, 40}, {100, 50}, {100, 0}, {0, 0}}},
      {"merge", flow_chart_points("flowChartMerge", 0, 0, 100, 50), {{0, 50}, {100, 50}, {50, 0}}},
      {"input output", flow_chart_points("flowChartInputOutput", 0, 0, 100, 50), {{0, 0}, {20, 50}, {100, 50}, {80, 0}}},
      {"manual operation", flow_chart_points("flowChartManualOperation", 0, 0, 100, 50),
       {{0, 50}, {100, 50}, {80, 0}, {20, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops the case on a wrong count, because the loop below indexes the outline by the expected
    // size and could otherwise read past its end.
    ASSERT_EQ(c.got.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_NEAR(c.got[i].x, c.want[i].first, 1e-3) << i;
      EXPECT_NEAR(c.got[i].y, c.want[i].second, 1e-3) << i;
    }
  }
}

TEST(OutlineGenerators, CurvedOutlinesStartAndEndWhereTheyShould) {
  // Only the number of points and the two end points are checked; the points between are not
  // compared. Changing how a curve is divided therefore shows up in the count. The terminator's
  // first x is 100 x 3475 / 21600, about 16.09, and the heart begins and ends at its dent, three
  // quarters of the way up.
  struct Case {
    const char* name;
    Outline got;
    std::size_t count;
    std::pair<float, float> first, last;
  } cases[] = {
      // A pie leaves out its upper right quarter: from the right, round to
      // the top, then the centre.
      {"pie", pie_points(0, 0, 100, 50), 14, {100, 25}, {50, 25}},
      {"arc", arc_points(0, 0, 100, 50), 6, {50, 50}, {50, 25}},
      {"delay", flow_chart_delay_points(0, 0, 100, 50), 11, {0, 50}, {0, 0}},
      // Round its right end clockwise to the bottom, round its left end back
      // up to where it started.
      {"terminator", flow_chart_terminator_points(0, 0, 100, 50), 18, {100 * 3475 / 21600.0f, 50},
       {100 * 3475 / 21600.0f, 50}},
      {"heart", heart_points(0, 0, 100, 50), 17, {50, 37.5f}, {50, 37.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A matching count also guarantees that the outline is not empty before front and back are
    // read.
    ASSERT_EQ(c.got.size(), c.count);
    EXPECT_NEAR(c.got.front().x, c.first.first, 1e-3);
    EXPECT_NEAR(c.got.front().y, c.first.second, 1e-3);
    EXPECT_NEAR(c.got.back().x, c.last.first, 1e-3);
    EXPECT_NEAR(c.got.back().y, c.last.second, 1e-3);
  }
  // Rays of the sun: the right one's tip at the frame's right middle.
  const auto rays = sun_ray_points(0, 0, 100, 50);
  // A ray's first point is its tip; ray 0 points right and ray 2 points up.
  EXPECT_NEAR(rays[0][0].x, 100, 1e-3);
  EXPECT_NEAR(rays[0][0].y, 25, 1e-3);
  EXPECT_NEAR(rays[2][0].y, 50, 1e-3);  // the top ray's tip at the top
}

}  // namespace
}  // namespace convert

namespace convert {
namespace {

// The returned id is meaningful only together with the dom it was parsed into, so the caller owns
// the dom and keeps it for as long as the id is used.
NodeId shape_root(xmllinq::Dom& dom, const std::string& inner) {
  return *dom.root(xmllinq::parse::parse_xdocument(dom, std::string("<wps:wsp ") + NS +
                                                            " xmlns:wps=\"http://schemas.microsoft.com/office/word/"
                                                            "2010/wordprocessingShape\">" + inner + "</wps:wsp>"));
}

TEST(ShapeReaders, AdjustValuesAreReadOnlyFromPlainValueFormulas) {
  // Extra spaces around the number are accepted, but the word val must be in lower case and be
  // followed by a number. A formula of another kind is left out of the list entirely, so that
  // callers fall back as if no adjustment were given, instead of seeing a 0.
  struct Case {
    const char* fmla;
    std::optional<double> value;
  } cases[] = {
      {"val 25000", 25000}, {"val   12.5 ", 12.5}, {"Val 25000", std::nullopt}, {"", std::nullopt},
      {"*/ 1 2 3", std::nullopt}, {"val", std::nullopt}, {"val x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fmla);
    xmllinq::Dom dom;
    const NodeId s = shape_root(dom, std::string("<a:prstGeom prst=\"roundRect\"><a:avLst><a:gd name=\"adj\" fmla=\"") +
                                         c.fmla + "\"/></a:avLst></a:prstGeom>");
    const auto adj = preset_adjustments(dom, s);
    ASSERT_EQ(adj.size(), c.value ? 1u : 0u);
    // The list is empty when no value is expected, so its first entry may be read only in this
    // branch. The number is kept as written, 25000 and not a fraction.
    if (c.value) {
      EXPECT_DOUBLE_EQ(adj[0].second, *c.value);
    }
  }
}

TEST(ShapeColors, ThemeSlotsAndStyleReferences) {
  ThemeFonts theme;
  theme.colors["dk1"] = Rgb::from_hex(0x102030);
  // Style numbers in the markup count from 1, so idx 1 picks slot 0. Its green also differs from
  // the accent2 named in the reference, which shows that the theme's fixed colour wins.
  theme.fill_styles[0] = Rgb::from_hex(0x00FF00);
  // An empty fill means the shape is not filled. It is expected both when noFill overrides a style
  // and when the first gradient stop names an unknown colour, even though the second stop has a
  // usable one.
  struct Case {
    const char* name;
    std::string shape;
    std::optional<Rgb> fill;
  } cases[] = {
      // tx1 stands for dk1 in a theme that names only dk1.
      {"alias", "<wps:spPr><a:solidFill><a:schemeClr val=\"tx1\"/></a:solidFill></wps:spPr>", Rgb::from_hex(0x102030)},
      {"theme fill style", "<wps:style><a:fillRef idx=\"1\"><a:schemeClr val=\"accent2\"/></a:fillRef></wps:style>",
       Rgb::from_hex(0x00FF00)},
      // A background fill number takes the reference's own colour.
      {"background fill", "<wps:style><a:fillRef idx=\"1001\"><a:srgbClr val=\"ABCDEF\"/></a:fillRef></wps:style>",
       Rgb::from_hex(0xABCDEF)},
      {"no fill beats the style", "<wps:spPr><a:noFill/></wps:spPr><wps:style><a:fillRef idx=\"1\"/></wps:style>",
       std::nullopt},
      // Only the first gradient stop is tried.
      {"gradient", "<wps:spPr><a:gradFill><a:gsLst><a:gs pos=\"0\"><a:schemeClr val=\"nosuch\"/></a:gs><a:gs "
                   "pos=\"1\"><a:srgbClr val=\"FF0000\"/></a:gs></a:gsLst></a:gradFill></wps:spPr>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xmllinq::Dom dom;
    EXPECT_EQ(shape_fill_color(dom, shape_root(dom, c.shape), theme), c.fill);
  }
}

}  // namespace
}  // namespace convert

namespace convert {
namespace {

TEST(BoxSizing, AStackedPairTakesTheRoomOfItsWiderHalf) {
  font::Fonts fonts;
  Layout L;
  L.fonts = &fonts;
  // In these runs vert_align 1 is ordinary text, 3 the upper half of a stacked pair and 4 the
  // lower half.
  const auto run = [](std::string text, std::uint8_t vert) {
    TextRun r;
    r.text = std::move(text);
    r.style.size_pt = 11;
    r.style.vert_align = vert;
    return r;
  };
  // Side insets are set to 0 and the box fits its content, so the result is the bare width of the
  // text. Measuring needs the layout's fonts but no page.
  const auto width = [&](std::vector<TextRun> runs) {
    LaidTextBox box;
    box.fit_width = true;
    box.inset_left = box.inset_right = 0;
    ParagraphBlock p;
    p.runs = std::move(runs);
    box.paragraphs.push_back(std::move(p));
    return box_w(L, box);
  };
  const float two = width({run("12", 1)}), one = width({run("3", 1)});
  // The cases below prove nothing unless the two widths differ, because the wider half could then
  // not be told from the narrower.
  ASSERT_GT(two, one);
  // A pair is as wide as its wider half, whichever half that is, and consecutive lower runs are
  // added up before comparing. An upper run followed by ordinary text forms no pair, so both
  // widths count. An upper run after a lower one opens a new pair, hence 2 x two in the last case.
  struct Case {
    const char* name;
    std::vector<TextRun> runs;
    float want;
  } cases[] = {
      {"upper two digits over one", {run("12", 3), run("3", 4)}, two},
      {"upper one digit over two", {run("3", 3), run("1", 4), run("2", 4)}, two},
      {"an upper half alone side by side", {run("12", 3), run("3", 1)}, two + one},
      {"two pairs", {run("12", 3), run("3", 4), run("3", 3), run("12", 4)}, 2 * two},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(width(c.runs), c.want, 0.01f);
  }
  // Every line of an indented paragraph keeps its indents, the first of
  // two lines cut at a line feed too.
  LaidTextBox box;
  box.fit_width = true;
  box.inset_left = box.inset_right = 0;
  ParagraphBlock p;
  p.style.indent_left = 20;
  // The wider text stands on the first line. If that line lost its indent, the result would be the
  // larger of two and one + 20, which is less than the two + 20 expected.
  p.runs = {run("12\n3", 1)};
  box.paragraphs.push_back(std::move(p));
  EXPECT_NEAR(box_w(L, box), two + 20, 0.01f);
}

}  // namespace
}  // namespace convert
