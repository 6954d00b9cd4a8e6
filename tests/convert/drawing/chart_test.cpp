#include "convert/drawing/chart.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace convert
