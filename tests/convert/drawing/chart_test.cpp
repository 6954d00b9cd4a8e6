#include "convert/drawing/chart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace convert {
namespace {

std::string chart(const std::string& plot) {
  return "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart><c:title><c:tx><c:rich><a:p><a:r>"
         "<a:t>Sales</a:t></a:r></a:p></c:rich></c:tx></c:title><c:plotArea>" +
         plot + "</c:plotArea></c:chart></c:chartSpace>";
}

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
    ASSERT_EQ(got.has_value(), c.kind.has_value());
    if (!got) continue;
    EXPECT_EQ(got->kind, *c.kind);
    EXPECT_EQ(got->stacked, c.stacked);
    EXPECT_EQ(got->title, "Sales");
    EXPECT_EQ(got->categories, (std::vector<std::string>{"Q1", "Q2"}));
    ASSERT_EQ(got->series.size(), 2u);
    EXPECT_EQ(got->series[0].name, "North");
    EXPECT_EQ(got->series[0].values, (std::vector<double>{3, 0}));  // an unreadable value counts 0
    EXPECT_EQ(got->series[0].color, (std::array<float, 3>{1, 0, 0}));
    EXPECT_FLOAT_EQ(got->series[1].color[0], 0xC0 / 255.0f);  // the second accent when none is given
  }
  EXPECT_FALSE(parse_chart_data("<c:chartSpace/>", theme));
  EXPECT_FALSE(parse_chart_data("not xml at all", theme));
}

TEST(ChartReader, DataLabels) {
  const std::string vals =
      "<c:cat><c:strRef><c:strCache><c:pt idx=\"0\"><c:v>Q1</c:v></c:pt><c:pt idx=\"1\"><c:v>Q2</c:v></c:pt>"
      "</c:strCache></c:strRef></c:cat><c:val><c:numRef><c:numCache><c:pt idx=\"0\"><c:v>1.5</c:v></c:pt>"
      "<c:pt idx=\"1\"><c:v>4.5</c:v></c:pt></c:numCache></c:numRef></c:val>";
  const auto ser = [&](const std::string& labels) {
    return "<c:ser><c:tx><c:v>S</c:v></c:tx>" + labels + vals + "</c:ser>";
  };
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
    L.fonts = &fonts;
    L.new_page();
    paint_chart(L, *data, 72, 72, 300, 200);
    std::vector<std::string> texts;
    for (const pdf::Op& op : L.pages.back().ops)
      if (const auto* t = std::get_if<pdf::Text>(&op)) texts.push_back(t->text);
    const bool pie = kind == "pieChart";
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "1.5"), 1);
    // A pie shows no slice for a negative value.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "-4.5"), pie ? 0 : 1);
  }
}

}  // namespace
}  // namespace convert
