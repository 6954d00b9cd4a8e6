/*
 * Takes small pieces of chart markup through the reader and then through the painter. Reader tests
 * compare the parsed chart data field by field, while painting tests lay the chart on a fresh page
 * and search the page's drawing operations for texts, rectangles and polygons. The axis and label
 * helpers are also called directly with numbers. Painting needs a layout with its fonts set and a
 * page begun before the chart is drawn. Positions are in points with y growing upward, so a larger
 * y lies higher on the page.
 */
#include "convert/drawing/chart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace convert {
namespace {

// The title is fixed, so a chart built here carries the text Sales whatever the plot is; tests
// about titles or legends need chart_with instead.
std::string chart(const std::string& plot) {
  return "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart><c:title><c:tx><c:rich><a:p><a:r>"
         "<a:t>Sales</a:t></a:r></a:p></c:rich></c:tx></c:title><c:plotArea>" +
         plot + "</c:plotArea></c:chart></c:chartSpace>";
}

// The first series lists its categories out of order and has a value that is no number. The second
// has neither name, colour nor categories and holds a single value, so the reader must fill in
// what is missing.
const std::string SERIES =
    "<c:ser><c:tx><c:strRef><c:strCache><c:pt idx=\"0\"><c:v>North</c:v></c:pt></c:strCache></c:strRef></c:tx>"
    "<c:spPr><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></c:spPr><c:cat><c:strRef><c:strCache>"
    "<c:pt idx=\"1\"><c:v>Q2</c:v></c:pt><c:pt idx=\"0\"><c:v>Q1</c:v></c:pt></c:strCache></c:strRef></c:cat>"
    "<c:val><c:numRef><c:numCache><c:pt idx=\"0\"><c:v>3</c:v></c:pt><c:pt idx=\"1\"><c:v>x</c:v></c:pt>"
    "</c:numCache></c:numRef></c:val></c:ser><c:ser><c:val><c:numRef><c:numCache><c:pt idx=\"0\"><c:v>1</c:v>"
    "</c:pt></c:numCache></c:numRef></c:val></c:ser>";

TEST(ChartReader, MarkupToSeries) {
  struct Case {
    std::string plot;
    std::optional<ChartKind> kind;
    bool stacked;
  } cases[] = {
      {"<c:barChart><c:barDir val=\"col\"/>" + SERIES + "</c:barChart>", ChartKind::column, false},
      {"<c:barChart><c:barDir val=\"bar\"/><c:grouping val=\"stacked\"/>" + SERIES + "</c:barChart>", ChartKind::bar,
       true},
      {"<c:lineChart>" + SERIES + "</c:lineChart>", ChartKind::line, false},
      {"<c:pie3DChart>" + SERIES + "</c:pie3DChart>", ChartKind::pie, false},
      {"<c:doughnutChart>" + SERIES + "</c:doughnutChart>", ChartKind::doughnut, false},
      {"<c:barChart/>", std::nullopt, false},  // no series
  };
  const ThemeFonts theme;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plot.substr(0, 20));
    const auto got = parse_chart_data(chart(c.plot), theme);
    // The kind doubles as the expectation that parsing succeeds: a case without one must give no
    // chart at all, and there is then nothing further to compare.
    ASSERT_EQ(got.has_value(), c.kind.has_value());
    if (!got) continue;
    EXPECT_EQ(got->kind, *c.kind);
    EXPECT_EQ(got->stacked, c.stacked);
    EXPECT_EQ(got->title, "Sales");
    // Categories are placed by their idx and not by their order in the markup, where Q2 comes
    // first.
    EXPECT_EQ(got->categories, (std::vector<std::string>{"Q1", "Q2"}));
    ASSERT_EQ(got->series.size(), 2u);
    EXPECT_EQ(got->series[0].name, "North");
    EXPECT_EQ(got->series[0].values, (std::vector<double>{3, 0}));  // an unreadable value counts 0
    EXPECT_EQ(got->series[0].color, (std::array<float, 3>{1, 0, 0}));
    EXPECT_FLOAT_EQ(got->series[1].color[0], 0xC0 / 255.0f);  // the second accent when none is given
  }
  // Input without a usable chart, or that is not XML, yields an empty result and no exception.
  EXPECT_FALSE(parse_chart_data("<c:chartSpace/>", theme));
  EXPECT_FALSE(parse_chart_data("not xml at all", theme));
}

TEST(ChartReader, DataLabels) {
  // The values add up to 6, so the shares are easy to check: 1.5 / 6 = 25% and 4.5 / 6 = 75%.
  const std::string vals =
      "<c:cat><c:strRef><c:strCache><c:pt idx=\"0\"><c:v>Q1</c:v></c:pt><c:pt idx=\"1\"><c:v>Q2</c:v></c:pt>"
      "</c:strCache></c:strRef></c:cat><c:val><c:numRef><c:numCache><c:pt idx=\"0\"><c:v>1.5</c:v></c:pt>"
      "<c:pt idx=\"1\"><c:v>4.5</c:v></c:pt></c:numCache></c:numRef></c:val>";
  const auto ser = [&](const std::string& labels) {
    return "<c:ser><c:tx><c:v>S</c:v></c:tx>" + labels + vals + "</c:ser>";
  };
  // Parts of a label come in a fixed order, series name, category, then number, joined by a comma
  // and a space. The pie case names the percentage first in its markup and still expects "S, 25%".
  // A series' own label settings replace the plot's as a whole, so showVal 0 on the series
  // silences showVal 1 on the plot.
  struct Case {
    std::string plot;
    std::string first, second;  // the two points' label texts
  } cases[] = {
      {"<c:barChart>" + ser("") + "</c:barChart>", "", ""},
      {"<c:barChart>" + ser("<c:dLbls><c:showVal val=\"1\"/></c:dLbls>") + "</c:barChart>", "1.5", "4.5"},
      // The plot's labels, unless the series has its own.
      {"<c:lineChart>" + ser("") + "<c:dLbls><c:showCatName val=\"1\"/><c:showVal val=\"1\"/></c:dLbls></c:lineChart>",
       "Q1, 1.5", "Q2, 4.5"},
      {"<c:lineChart>" + ser("<c:dLbls><c:showVal val=\"0\"/></c:dLbls>") +
           "<c:dLbls><c:showVal val=\"1\"/></c:dLbls></c:lineChart>",
       "", ""},
      {"<c:pieChart>" + ser("<c:dLbls><c:showPercent val=\"1\"/><c:showSerName val=\"1\"/></c:dLbls>") + "</c:pieChart>",
       "S, 25%", "S, 75%"},
      // One point's label deleted; a deleted whole shows none.
      {"<c:barChart>" + ser("<c:dLbls><c:dLbl><c:idx val=\"1\"/><c:delete val=\"1\"/></c:dLbl><c:showVal val=\"1\"/>"
                            "</c:dLbls>") + "</c:barChart>",
       "1.5", ""},
      {"<c:barChart>" + ser("<c:dLbls><c:delete val=\"1\"/><c:showVal val=\"1\"/></c:dLbls>") + "</c:barChart>", "", ""},
  };
  const ThemeFonts theme;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plot);
    const auto got = parse_chart_data(chart(c.plot), theme);
    ASSERT_TRUE(got);
    const ChartSeries& s = got->series.at(0);
    EXPECT_EQ(data_label_text(*got, s, 0), c.first);
    EXPECT_EQ(data_label_text(*got, s, 1), c.second);
  }
}

TEST(ChartPainting, DataLabelsAreDrawnAsText) {
  // One value is negative on purpose: bars and lines can draw it, but a pie has no slice to put
  // its label on.
  const std::string vals =
      "<c:val><c:numRef><c:numCache><c:pt idx=\"0\"><c:v>1.5</c:v></c:pt><c:pt idx=\"1\"><c:v>-4.5</c:v></c:pt>"
      "</c:numCache></c:numRef></c:val>";
  const ThemeFonts theme;
  font::Fonts fonts;
  for (const std::string kind : {"barChart", "lineChart", "pieChart"}) {
    SCOPED_TRACE(kind);
    const auto data = parse_chart_data(
        chart("<c:" + kind + "><c:ser>" + vals + "</c:ser><c:dLbls><c:showVal val=\"1\"/></c:dLbls></c:" + kind + ">"),
        theme);
    ASSERT_TRUE(data);
    Layout L;
    // The layout keeps a pointer to the fonts, so they must outlive it; here they are declared
    // outside the loop and shared by the three kinds.
    L.fonts = &fonts;
    L.new_page();
    paint_chart(L, *data, 72, 72, 300, 200);
    std::vector<std::string> texts;
    for (const pdf::Op& op : L.pages.back().ops)
      if (const auto* t = std::get_if<pdf::Text>(&op)) texts.push_back(t->text);
    const bool pie = kind == "pieChart";
    // An exact count of one also catches a label drawn twice, which a plain search would miss.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "1.5"), 1);
    // A pie shows no slice for a negative value.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "-4.5"), pie ? 0 : 1);
  }
}


// before_plot takes siblings that precede the plot area, such as the title, and after_plot those
// that follow it, such as the legend. No title is added, so the texts found on the page come from
// the arguments.
std::string chart_with(const std::string& before_plot, const std::string& plot, const std::string& after_plot = "") {
  return "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart>" +
         before_plot + "<c:plotArea>" + plot + "</c:plotArea>" + after_plot + "</c:chart></c:chartSpace>";
}

// An empty name leaves out the c:tx element altogether instead of writing an empty one, which
// makes the reader number the series. The two categories are the same for every series built here.
std::string named_series(const std::string& name, const std::string& values) {
  std::string s = "<c:ser>";
  if (!name.empty()) s += "<c:tx><c:v>" + name + "</c:v></c:tx>";
  s += "<c:cat><c:strRef><c:strCache><c:pt idx=\"0\"><c:v>First category</c:v></c:pt><c:pt idx=\"1\"><c:v>"
       "Second category</c:v></c:pt></c:strCache></c:strRef></c:cat><c:val><c:numRef><c:numCache>" +
       values + "</c:numCache></c:numRef></c:val></c:ser>";
  return s;
}

const std::string TWO_POINTS = "<c:pt idx=\"0\"><c:v>2</c:v></c:pt><c:pt idx=\"1\"><c:v>5</c:v></c:pt>";

TEST(ChartReader, Title) {
  // The title element is present but holds no text, which is different from having no title
  // element: only the first asks for an automatic title.
  const std::string empty_title = "<c:title><c:overlay val=\"0\"/></c:title>";
  const std::string one = "<c:barChart>" + named_series("North", TWO_POINTS) + "</c:barChart>";
  const std::string two =
      "<c:barChart>" + named_series("North", TWO_POINTS) + named_series("", TWO_POINTS) + "</c:barChart>";
  // Automatic titles depend on the number of series: one gives its name, several give "Chart
  // Title". The deletion flag is matched without regard to case, so TRUE counts, while the element
  // without a val leaves the title in place. Separate text runs are joined with nothing between
  // them, hence the space kept inside "Sales ".
  struct Case {
    std::string before, plot, title;
  } cases[] = {
      {empty_title, two, "Chart Title"},                   // an empty title of several series
      {empty_title, one, "North"},                         // one series: its name
      {"", two, ""},                                       // no title element
      {"<c:autoTitleDeleted val=\"TRUE\"/>" + empty_title, one, ""},
      {"<c:autoTitleDeleted/>" + empty_title, one, "North"},
      {"<c:title><c:tx><c:rich><a:p><a:r><a:t>Sales </a:t></a:r><a:r><a:t>2024</a:t></a:r></a:p></c:rich></c:tx>"
       "</c:title>",
       two, "Sales 2024"},
      {"<c:title><c:tx><c:strRef><c:strCache><c:pt idx=\"0\"><c:v>Cached</c:v></c:pt></c:strCache></c:strRef>"
       "</c:tx></c:title>",
       two, "Cached"},
  };
  const ThemeFonts theme;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    const auto got = parse_chart_data(chart_with(c.before, c.plot), theme);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->title, c.title);
  }
  // A series without a name of its own is numbered by its place.
  const auto got = parse_chart_data(chart_with("", two), theme);
  EXPECT_EQ(got->series.at(1).name, "Series 2");
}

TEST(ChartReader, LegendPosition) {
  const std::string plot = "<c:barChart>" + named_series("North", TWO_POINTS) + "</c:barChart>";
  // No legend element means no legend, whereas an empty one means a legend on the right. The two
  // must stay distinct, because the painter draws a legend only when a position is set.
  struct Case {
    std::string legend;
    std::optional<LegendPos> pos;
  } cases[] = {
      {"", std::nullopt},
      {"<c:legend/>", LegendPos::right},
      {"<c:legend><c:legendPos val=\"b\"/></c:legend>", LegendPos::bottom},
      {"<c:legend><c:legendPos val=\"t\"/></c:legend>", LegendPos::top},
      {"<c:legend><c:legendPos val=\"l\"/></c:legend>", LegendPos::left},
      {"<c:legend><c:legendPos val=\"tr\"/></c:legend>", LegendPos::top_right},
  };
  const ThemeFonts theme;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    const auto got = parse_chart_data(chart_with("", plot, c.legend), theme);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->legend, c.pos);
  }
}

TEST(ChartPainting, ValueAxisEndsAStepPastTheLargestValue) {
  // A maximum that already lies on a step moves on to the next one, 5 to 6 and 100 to 120, while
  // 4.9 only rises to 5. The lower end mirrors this for negative values, -5 to -6. An all-zero
  // range is treated like 0 to 1, so the axis never has zero length.
  struct Case {
    double lo, hi, axis_lo, axis_hi;
  } cases[] = {
      {0, 5, 0, 6}, {0, 4.9, 0, 5}, {0, 1, 0, 1.2}, {0, 100, 0, 120}, {0, 37, 0, 40}, {-5, 5, -6, 6}, {0, 0, 0, 1.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hi);
    const ValueAxis a = value_axis(c.lo, c.hi);
    // The comparison needs a tolerance because ends such as 1.2 have no exact binary form.
    EXPECT_NEAR(a.lo, c.axis_lo, 1e-9);
    EXPECT_NEAR(a.hi, c.axis_hi, 1e-9);
  }
}

TEST(ChartPainting, AxisLabelsInDateTimeAndExponentFormats) {
  // Whole numbers are days and fractions are parts of a day: 0.75 x 24 = 18 hours, shown as 6 PM,
  // and 90 / 86400 is 90 seconds, shown as 01:30. Here mm means minutes because it stands beside
  // hours or seconds, and months otherwise. The two date systems lie 1462 days apart, so 43831 and
  // 42369 are the same day. In exponent formats 99.99 rounds to 10.0 with one decimal and must be
  // carried over to 1.0E+02.
  struct Case {
    const char* format;
    double value;
    bool date1904;
    const char* shown;
  } cases[] = {
      {"d-mmm", 6, false, "6-Jan"},
      {"m/d/yyyy", 60, false, "2/29/1900"},  // the 1900 system's own leap day
      {"mmmm d, yyyy", 61, false, "March 1, 1900"},
      {"dddd dd/mm/yy", 43831, false, "Wednesday 01/01/20"},
      {"ddd mmm mmmmm", 43862, false, "Sat Feb F"},
      {"yyyy-mm-dd", 0, true, "1904-01-01"},
      {"yyyy-mm-dd", 42369, true, "2020-01-01"},
      {"[$-409]mmm yy;@", 43831, false, "Jan 20"},
      {"h:mm:ss AM/PM", 0.75, false, "6:00:00 PM"},
      {"hh:mm", 0.5 + 30.0 / 1440, false, "12:30"},
      {"mm:ss", 90.0 / 86400, false, "01:30"},
      {R"(d\-mmm "at" h)", 6.25, false, "6-Jan at 6"},
      {"0.00E+00", 12345, false, "1.23E+04"},
      {"0.0E+0", 0.000123, false, "1.2E-4"},
      {"0.0E+00", 99.99, false, "1.0E+02"},
      {"0.0E+00", 0, false, "0.0E+00"},
      {"d-mmm", -1, false, "-1"},  // no date before the first day
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(axis_number_text(c.value, c.format, c.date1904), c.shown);
  }
}

struct Painted {
  std::vector<pdf::Text> texts;
  std::vector<pdf::FillRect> rects;
};

// Collects texts and filled rectangles from a chart painted at (72, 72), 300 wide and 200 high, so
// its box runs from 72 to 372 across and from 72 to 272 upward. Markup that does not parse gives
// an empty result.
Painted paint(const std::string& xml) {
  static const ThemeFonts theme;
  static font::Fonts fonts;
  const auto data = parse_chart_data(xml, theme);
  Painted out;
  if (!data) return out;
  Layout L;
  L.fonts = &fonts;
  L.new_page();
  paint_chart(L, *data, 72, 72, 300, 200);
  for (const pdf::Op& op : L.pages.back().ops) {
    if (const auto* t = std::get_if<pdf::Text>(&op)) out.texts.push_back(*t);
    if (const auto* r = std::get_if<pdf::FillRect>(&op)) out.rects.push_back(*r);
  }
  return out;
}

// Matches the whole string, so a label that was shortened or broken into pieces is not found. The
// pointer leads into p, which must still exist when the result is read.
const pdf::Text* text_of(const Painted& p, std::string_view text) {
  for (const pdf::Text& t : p.texts)
    if (t.text == text) return &t;
  return nullptr;
}

TEST(ChartPainting, BarsKeepTheirCategoryOrderAndWholeLabels) {
  const std::string series = named_series("North", TWO_POINTS);
  // Horizontal bars: the first category nearest the axis' origin, at the bottom.
  const Painted bars = paint(chart_with("", "<c:barChart><c:barDir val=\"bar\"/>" + series + "</c:barChart>"));
  const pdf::Text* first = text_of(bars, "First category");
  const pdf::Text* second = text_of(bars, "Second category");
  ASSERT_TRUE(first && second);
  EXPECT_LT(first->y, second->y);
  // Columns: labels whole and inside the chart's box, left to right.
  const Painted cols = paint(chart_with("", "<c:barChart><c:barDir val=\"col\"/>" + series + "</c:barChart>"));
  // The pointers now lead into cols; nothing of the bar chart is looked at from here on.
  first = text_of(cols, "First category");
  second = text_of(cols, "Second category");
  ASSERT_TRUE(first && second);
  EXPECT_LT(first->x, second->x);
  EXPECT_GE(first->x, 72);
  EXPECT_LE(second->x, 372);
}

TEST(ChartPainting, LegendStandsWhereTheChartSaysAndOnlyWhenItHasOne) {
  const std::string plot = "<c:barChart>" + named_series("North", TWO_POINTS) + "</c:barChart>";
  // The chart has no title either, so the series name could reach the page only through a legend.
  EXPECT_FALSE(text_of(paint(chart_with("", plot)), "North"));
  // Each row is a band along one side of the box: the right and left ones are 100 wide, the bottom
  // one reaches 18 up from 72, and the top one reaches 32 down from 272.
  struct Case {
    std::string pos;
    float min_x, max_x, min_y, max_y;  // where the legend's label lies
  } cases[] = {
      {"r", 272, 372, 72, 272}, {"l", 72, 172, 72, 272}, {"b", 72, 372, 72, 90}, {"t", 72, 372, 240, 272},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos);
    const Painted p = paint(chart_with("", plot, "<c:legend><c:legendPos val=\"" + c.pos + "\"/></c:legend>"));
    const pdf::Text* label = text_of(p, "North");
    ASSERT_TRUE(label);
    EXPECT_GE(label->x, c.min_x);
    EXPECT_LE(label->x, c.max_x);
    EXPECT_GE(label->y, c.min_y);
    EXPECT_LE(label->y, c.max_y);
  }
  // A pie's legend names its slices.
  const Painted pie = paint(chart_with("", "<c:pieChart>" + named_series("North", TWO_POINTS) + "</c:pieChart>",
                                       "<c:legend><c:legendPos val=\"b\"/></c:legend>"));
  EXPECT_TRUE(text_of(pie, "First category"));
}

}  // namespace
}  // namespace convert

namespace convert {
namespace {

// Numbers are written with the six decimals of std::to_string, so 1 becomes "1.000000". The
// scatter test relies on that form to recognise an x value shown raw.
std::string cache(const std::vector<double>& values) {
  std::string out = "<c:numRef><c:numCache>";
  for (std::size_t i = 0; i < values.size(); ++i)
    out += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + std::to_string(values[i]) + "</c:v></c:pt>";
  return out + "</c:numCache></c:numRef>";
}

// ASSERT macros return without a value and cannot be used in a function that returns one, so a
// failed parse is recorded with EXPECT and the operations of an empty page are returned.
std::vector<pdf::Op> painted(const std::string& plot) {
  const ThemeFonts theme;
  static font::Fonts fonts;
  const auto data = parse_chart_data(chart(plot), theme);
  EXPECT_TRUE(data);
  Layout L;
  L.fonts = &fonts;
  L.new_page();
  if (data) paint_chart(L, *data, 0, 0, 300, 200);
  return L.pages.back().ops;
}

TEST(ChartPainting, RadarSeriesGoRoundTheCentre) {
  // Every series gives one polygon with a vertex per value, stroked or filled by style. The counts
  // are exact, so a grid drawn with the same operations would break them.
  struct Case {
    const char* name;
    std::string style;
    std::vector<std::vector<double>> series;
    std::size_t filled, lines;
  } cases[] = {
      {"lines", "<c:radarStyle val=\"marker\"/>", {{1, 2, 3, 4}, {4, 3, 2, 1}}, 0, 2},
      {"filled", "<c:radarStyle val=\"filled\"/>", {{1, 2, 3}}, 1, 0},
      // Two values make no area.
      {"two values", "<c:radarStyle val=\"filled\"/>", {{1, 2}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string plot = "<c:radarChart>" + c.style;
    for (const auto& s : c.series) plot += "<c:ser><c:val>" + cache(s) + "</c:val></c:ser>";
    const auto ops = painted(plot + "</c:radarChart>");
    std::size_t filled = 0, lines = 0;
    for (const auto& op : ops) {
      if (const auto* f = std::get_if<pdf::FillPolygon>(&op)) {
        ++filled;
        EXPECT_EQ(f->points.size(), c.series[0].size());
      }
      if (const auto* l = std::get_if<pdf::StrokePolygon>(&op)) {
        ++lines;
        EXPECT_EQ(l->points.size(), 4u);
      }
    }
    EXPECT_EQ(filled, c.filled);
    EXPECT_EQ(lines, c.lines);
  }
  // The first value points straight up, as far out as its share of the
  // largest; the second lies to the right of the centre.
  const auto ops = painted("<c:radarChart><c:ser><c:val>" + cache({4, 2, 4, 2}) + "</c:val></c:ser></c:radarChart>");
  // The sole series is the only stroked polygon, so the first one found is the line to measure.
  const auto it = std::find_if(ops.begin(), ops.end(), [](const pdf::Op& o) { return std::holds_alternative<pdf::StrokePolygon>(o); });
  ASSERT_NE(it, ops.end());
  const auto& pts = std::get<pdf::StrokePolygon>(*it).points;
  EXPECT_NEAR(pts[0].x, pts[2].x, 1e-3);
  EXPECT_GT(pts[0].y, pts[2].y);
  EXPECT_GT(pts[1].x, pts[0].x);
  EXPECT_NEAR(pts[1].y, (pts[0].y + pts[2].y) / 2, 1e-3);
  // With 4 as the largest value and R as the full radius, the first and third points lie R above
  // and below the centre, 2R apart. The second value, 2, reaches R/2 to the right, which is a
  // quarter of that distance.
  EXPECT_NEAR(pts[1].x - pts[0].x, (pts[0].y - pts[2].y) / 4, 1e-3);
}

TEST(ChartPainting, ScatterPointsStandAtTheirOwnXValues) {
  // x values 1, 2 and 10: the third point lies far past the second, not a
  // slot further on.
  const auto ops = painted("<c:scatterChart><c:ser><c:xVal>" + cache({1, 2, 10}) + "</c:xVal><c:yVal>" +
                           cache({3, 3, 3}) + "</c:yVal></c:ser></c:scatterChart>");
  std::vector<float> xs;
  std::vector<std::string> labels;
  for (const auto& op : ops) {
    // Markers are squares 4 wide, which tells them from the other rectangles, and adding half the
    // width gives the point's own x.
    if (const auto* r = std::get_if<pdf::FillRect>(&op); r && r->w == 4) xs.push_back(r->x + 2);
    if (const auto* t = std::get_if<pdf::Text>(&op)) labels.push_back(t->text);
  }
  ASSERT_EQ(xs.size(), 3u);
  // The distances follow the values: (10 - 2) / (2 - 1) = 8, where evenly spaced slots would give
  // 1.
  EXPECT_NEAR((xs[2] - xs[1]) / (xs[1] - xs[0]), 8, 1e-3);
  // The x axis is numbered, and the x values are not shown as categories.
  EXPECT_NE(std::find(labels.begin(), labels.end(), "12"), labels.end());
  EXPECT_EQ(std::find(labels.begin(), labels.end(), "1.000000"), labels.end());
  // Without x values of their own the points stand at 1, 2, 3.
  const auto plain = painted("<c:scatterChart><c:ser><c:yVal>" + cache({3, 3, 3}) + "</c:yVal></c:ser></c:scatterChart>");
  xs.clear();
  for (const auto& op : plain)
    if (const auto* r = std::get_if<pdf::FillRect>(&op); r && r->w == 4) xs.push_back(r->x + 2);
  ASSERT_EQ(xs.size(), 3u);
  EXPECT_NEAR(xs[2] - xs[1], xs[1] - xs[0], 1e-3);
}

}  // namespace
}  // namespace convert
