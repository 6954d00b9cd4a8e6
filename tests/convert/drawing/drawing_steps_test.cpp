// Drawn outlines of lines and connectors, and the frames of shapes: where the
// strokes of a 100 x 50 frame at the page origin land.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "convert/drawing/chart.h"
#include "convert/drawing/place.h"
#include "convert/drawing/shapes.h"
#include "convert/layout/layout.h"

namespace convert {
namespace {

// Paints shapes, connectors, framed pictures and charts onto a blank page and checks the drawing
// operations that come out, so geometry is tested without writing a PDF. Each test fills a
// LaidTextBox or LaidImage, or parses chart XML, hands it to a painter with a Layout holding one
// empty page, and reads that page's operations back in the order they were emitted. This helper
// does so for boxes and returns a copy of the operations, since its Layout ends with the call.
// Coordinates are points with y growing upward, so the top edge of the 100 x 50 frame is y = 50.
std::vector<pdf::Op> paint(const LaidTextBox& box) {
  Layout L;
  L.pages.emplace_back();
  paint_box_geom(L, box, 0, 0, 100, 50);
  return L.pages.back().ops;
}

// Unflipped, the line runs from the frame's top left (0, 50) to its bottom right (100, 0). flip_h
// swaps the x ends and flip_v the y ends, so both together give (100, 0) to (0, 50). The direction
// counts as well as the slope, because arrowheads are placed by which end is the start.
TEST(LineShapes, RunCornerToCornerWithTheirFlips) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    bool flip_h, flip_v;
    float x1, y1, x2, y2;
  };
  const Case cases[] = {
      {"line", 4, false, false, 0, 50, 100, 0},
      {"line flipH", 4, true, false, 100, 50, 0, 0},
      {"line flipV", 4, false, true, 0, 0, 100, 50},
      {"line flipH flipV", 4, true, true, 100, 0, 0, 50},
      {"straightConnector1 flipV", 4, false, true, 0, 0, 100, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaidTextBox box;
    box.shape_kind = c.kind;
    box.preset = "line";
    box.outline_default = true;
    box.flip_h = c.flip_h;
    box.flip_v = c.flip_v;
    const auto ops = paint(box);
    // A plain line must come out as one stroke. The size is asserted first so that ops[0] exists,
    // and std::get throws if the operation is of another kind.
    ASSERT_EQ(ops.size(), 1u);
    const auto& l = std::get<pdf::Line>(ops[0]);
    EXPECT_FLOAT_EQ(l.x1, c.x1);
    EXPECT_FLOAT_EQ(l.y1, c.y1);
    EXPECT_FLOAT_EQ(l.x2, c.x2);
    EXPECT_FLOAT_EQ(l.y2, c.y2);
  }
}

// A frame with no height or no width must still give a stroke, not be dropped as empty. The
// upright line keeps the top to bottom direction: it starts at y = 20 + 40 = 60 and ends at 20.
TEST(LineShapes, FlatAndUprightLinesStayOnTheirFrame) {
  Layout L;
  L.pages.emplace_back();
  LaidTextBox box;
  box.shape_kind = 4;
  box.outline_default = true;
  paint_box_geom(L, box, 10, 20, 80, 0);  // a horizontal rule
  paint_box_geom(L, box, 10, 20, 0, 40);  // a vertical one
  const auto& ops = L.pages.back().ops;
  ASSERT_EQ(ops.size(), 2u);
  const auto& a = std::get<pdf::Line>(ops[0]);
  EXPECT_FLOAT_EQ(a.y1, 20);
  EXPECT_FLOAT_EQ(a.y2, 20);
  EXPECT_FLOAT_EQ(a.x2, 90);
  const auto& b = std::get<pdf::Line>(ops[1]);
  EXPECT_FLOAT_EQ(b.x1, 10);
  EXPECT_FLOAT_EQ(b.x2, 10);
  EXPECT_FLOAT_EQ(b.y1, 60);
  EXPECT_FLOAT_EQ(b.y2, 20);
}

TEST(LineShapes, AFlippedBentConnectorIsMirroredWithItsArrow) {
  LaidTextBox box;
  box.shape_kind = 2;
  box.preset = "bentConnector3";
  box.outline_default = true;
  box.arrowhead = true;
  box.flip_h = true;
  const auto ops = paint(box);
  // The arrowhead is read from index 3, after the elbow's own strokes, so the count has to hold
  // before the polygon can be looked up.
  ASSERT_EQ(ops.size(), 4u);
  // Unflipped the elbow starts top left and its arrow points right at
  // (106, 0); flipped it starts top right and points left.
  const auto& first = std::get<pdf::Line>(ops[0]);
  EXPECT_FLOAT_EQ(first.x1, 100);
  EXPECT_FLOAT_EQ(first.y1, 50);
  // Point 1 of the arrowhead polygon is its tip. The mirrored elbow ends at x = 0 heading left,
  // which puts the tip 6 pt further on, at -6.
  EXPECT_FLOAT_EQ(std::get<pdf::FillPolygon>(ops[3]).points[1].x, -6);
}

TEST(LineShapes, ArrowsStandAtTheEndsTheirLinesName) {
  // The tip of an arrowhead stands 6 pt past the end of its line, along it.
  struct Case {
    const char* name;
    std::uint8_t kind;
    bool tail, head, flip_h;
    // Expected tips in paint order: the arrow at the line's end comes before the one at its start.
    // The rows with two arrows depend on this.
    std::vector<pdf::Point> tips;
  };
  // Scales the frame's diagonal to 6 pt: its length is about 111.8, so d is about 0.0537 and a tip
  // lies 5.37 pt across and 2.68 pt up or down from the line's end. The unflipped tail arrow
  // therefore points at about (105.37, -2.68). Elbows and curves meet their ends horizontally, so
  // their tips move by 6 in x alone.
  const float d = 6 / std::hypot(100.0f, 50.0f);
  const Case cases[] = {
      {"line, tail", 4, true, false, false, {{100 + 100 * d, -50 * d}}},
      {"line, head", 4, false, true, false, {{-100 * d, 50 + 50 * d}}},
      {"line, both, flipH", 4, true, true, true, {{-100 * d, -50 * d}, {100 + 100 * d, 50 + 50 * d}}},
      {"elbow, head", 2, false, true, false, {{-6, 50}}},
      {"curve, both", 3, true, true, false, {{106, 0}, {-6, 50}}},
      {"line, none", 4, false, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaidTextBox box;
    box.shape_kind = c.kind;
    box.outline_default = true;
    // The names cross here: a tail arrow is the box's arrowhead, at the end of the line, and a
    // head arrow is its arrow_start, at the beginning.
    box.arrowhead = c.tail;
    box.arrow_start = c.head;
    box.flip_h = c.flip_h;
    std::vector<pdf::Point> tips;
    for (const pdf::Op& op : paint(box))
      if (auto* t = std::get_if<pdf::FillPolygon>(&op)) tips.push_back(t->points.at(1));
    ASSERT_EQ(tips.size(), c.tips.size());
    for (std::size_t i = 0; i < tips.size(); ++i) {
      EXPECT_NEAR(tips[i].x, c.tips[i].x, 0.01);
      EXPECT_NEAR(tips[i].y, c.tips[i].y, 0.01);
    }
  }
}

TEST(LineShapes, AFlippedCustomShapeIsMirrored) {
  // A right triangle whose right angle stands at the top left of its path.
  preset_geom::CustomGeom g;
  preset_geom::CustomPath p;
  // The path has its own 2 x 2 coordinate space with y growing downward. It is stretched to the
  // frame, so one path unit is 50 pt across and 25 pt down.
  p.w = 2, p.h = 2;
  p.commands.push_back({preset_geom::MOVE_TO, {"0", "0"}});
  p.commands.push_back({preset_geom::LN_TO, {"2", "0"}});
  p.commands.push_back({preset_geom::LN_TO, {"0", "2"}});
  p.commands.push_back({preset_geom::CLOSE, {}});
  g.paths.push_back(std::move(p));
  LaidTextBox box;
  box.custom_geom = std::make_shared<const preset_geom::CustomGeom>(g);
  // The fill makes the painter emit the FillPath that is read below as the first operation.
  box.fill = std::array<float, 3>{0, 0, 1};
  box.flip_h = true;
  const auto ops = paint(box);
  ASSERT_FALSE(ops.empty());
  const auto& f = std::get<pdf::FillPath>(ops[0]);
  ASSERT_FALSE(f.subpaths.empty());
  // The corner at the path's origin (top left of the frame) moves to the top
  // right when flipped horizontally.
  EXPECT_FLOAT_EQ(f.subpaths[0][0].x, 100);
  EXPECT_FLOAT_EQ(f.subpaths[0][0].y, 50);
}

// Wraps plot markup in the smallest chart part these tests need. It declares the c and a prefixes,
// so the fragments passed in can use them without declaring them again.
std::string combined_chart(const std::string& plot) {
  return "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart><c:plotArea>" +
         plot + "</c:plotArea></c:chart></c:chartSpace>";
}

// Builds one series with a literal name, a solid RRGGBB fill and cached values. The arguments are
// pasted in unescaped, so they must already be valid XML; values is a run of c:pt elements such as
// THREE.
std::string values_series(const std::string& name, const std::string& colour, const std::string& values) {
  return "<c:ser><c:tx><c:v>" + name + "</c:v></c:tx><c:spPr><a:solidFill><a:srgbClr val=\"" + colour +
         "\"/></a:solidFill></c:spPr><c:val><c:numRef><c:numCache>" + values + "</c:numCache></c:numRef></c:val>"
         "</c:ser>";
}

const std::string THREE = "<c:pt idx=\"0\"><c:v>2</c:v></c:pt><c:pt idx=\"1\"><c:v>4</c:v></c:pt>"
                          "<c:pt idx=\"2\"><c:v>3</c:v></c:pt>";

// The foot inset is the larger of the frame's inset and 1 pt, while the other three sides take the
// inset itself. For inset 0.5 in a 100 x 50 box at (10, 20), y is 20 + 1 = 21 and the height is 50
// - 0.5 - 1 = 48.5; for inset 3 the height is 50 - 3 - 3 = 44.
TEST(FramePictures, AreInsetOnThreeSidesAndAtLeastAPointAtTheFoot) {
  struct Case {
    float inset, x, y, w, h;
  } cases[] = {
      {0.5f, 10.5f, 21, 99, 48.5f},  // inset 0.5: a point at the foot
      {0, 10, 21, 100, 49},
      {3, 13, 23, 94, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inset);
    Layout L;
    L.pages.emplace_back();
    LaidImage im;
    FrameImage frame;
    frame.inset = c.inset;
    im.kind = ImageKind{frame};
    paint_image_kind(L, im, 10, 20, 100, 50);
    ASSERT_EQ(L.pages.back().ops.size(), 1u);
    const auto& r = std::get<pdf::StrokeRect>(L.pages.back().ops[0]);
    EXPECT_FLOAT_EQ(r.x, c.x);
    EXPECT_FLOAT_EQ(r.y, c.y);
    EXPECT_FLOAT_EQ(r.w, c.w);
    EXPECT_FLOAT_EQ(r.h, c.h);
  }
}

// Each series is painted by the kind of the group it was read from: two bar series of three values
// give 6 bars and the line series one stroke, whichever group comes first. A pie takes no partner,
// so the line group after it is not read and one series remains.
TEST(CombinedCharts, BarAndLineSeriesAreEachDrawnAsTheirOwnKind) {
  struct Case {
    const char* name;
    std::string plot;
    std::size_t series;
    std::size_t bars, lines;
  };
  const Case cases[] = {
      {"bars then a line",
       "<c:barChart><c:barDir val=\"col\"/>" + values_series("Units", "FF0000", THREE) + values_series("Cost", "00FF00", THREE) +
           "</c:barChart><c:lineChart>" + values_series("Trend", "0000FF", THREE) + "</c:lineChart>",
       3, 6, 1},
      {"a line then bars", "<c:lineChart>" + values_series("Trend", "0000FF", THREE) + "</c:lineChart><c:barChart>" +
                               values_series("Units", "FF0000", THREE) + "</c:barChart>",
       2, 3, 1},
      {"a pie keeps to itself", "<c:pieChart>" + values_series("Share", "FF0000", THREE) + "</c:pieChart><c:lineChart>" +
                                    values_series("Trend", "0000FF", THREE) + "</c:lineChart>",
       1, 0, 0},
  };
  const ThemeFonts theme;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = parse_chart_data(combined_chart(c.plot), theme);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->series.size(), c.series);
    Layout L;
    L.pages.emplace_back();
    paint_chart(L, *data, 0, 0, 300, 200);
    std::size_t bars = 0, lines = 0;
    for (const pdf::Op& op : L.pages.back().ops) {
      // Counts only rectangles with exactly one of red and green at full strength, the colours
      // given to the bar series. White has both and black neither, so backgrounds and rules in
      // those colours don't count.
      if (const auto* r = std::get_if<pdf::FillRect>(&op); r && (r->color.r == 1) != (r->color.g == 1)) ++bars;
      if (const auto* p = std::get_if<pdf::StrokePath>(&op)) {
        ++lines;
        EXPECT_FLOAT_EQ(p->color.b, 1);  // the line series' own colour
        ASSERT_EQ(p->subpaths.size(), 1u);
        EXPECT_EQ(p->subpaths[0].points.size(), 3u);
      }
    }
    EXPECT_EQ(bars, c.bars);
    EXPECT_EQ(lines, c.lines);
  }
  // The line's series are named and coloured as their own, after the bars.
  const auto data = parse_chart_data(combined_chart(cases[0].plot), theme);
  EXPECT_EQ(data->kind, ChartKind::column);
  EXPECT_EQ(data->series[2].name, "Trend");
  EXPECT_EQ(data->series[2].kind, ChartKind::line);
}

TEST(CombinedCharts, ALineOnItsOwnAxisSpansThePlot) {
  // Bars of hundreds on the first value axis; a line of fractions on its own.
  const std::string big = "<c:pt idx=\"0\"><c:v>200</c:v></c:pt><c:pt idx=\"1\"><c:v>400</c:v></c:pt>";
  const std::string small = "<c:pt idx=\"0\"><c:v>0.2</c:v></c:pt><c:pt idx=\"1\"><c:v>0.8</c:v></c:pt>";
  const auto plot = [&](const std::string& line_axes) {
    return "<c:barChart>" + values_series("Units", "FF0000", big) +
           "<c:axId val=\"1\"/><c:axId val=\"2\"/></c:barChart><c:lineChart>" +
           values_series("Share", "0000FF", small) + line_axes + "</c:lineChart>";
  };
  const ThemeFonts theme;
  // Paints the chart and returns how far the line's last point stands above its first. EXPECT_TRUE
  // is used because gtest's ASSERT macros return void and can't stand in a lambda that returns a
  // value.
  const auto rise = [&](const std::string& line_axes) {
    const auto data = parse_chart_data(combined_chart(plot(line_axes)), theme);
    EXPECT_TRUE(data);
    Layout L;
    L.pages.emplace_back();
    paint_chart(L, *data, 0, 0, 300, 200);
    for (const pdf::Op& op : L.pages.back().ops)
      if (const auto* p = std::get_if<pdf::StrokePath>(&op)) {
        const auto& pts = p->subpaths.at(0).points;
        return pts.back().y - pts.front().y;
      }
    return -1.0f;
  };
  // On the bars' axis the line lies flat; on its own it climbs the plot.
  EXPECT_LT(rise("<c:axId val=\"1\"/><c:axId val=\"2\"/>"), 1.0f);
  EXPECT_GT(rise("<c:axId val=\"3\"/><c:axId val=\"4\"/>"), 60.0f);
}

}  // namespace
}  // namespace convert
