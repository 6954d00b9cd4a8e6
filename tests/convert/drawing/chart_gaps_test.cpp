// Line series with points their cache leaves out: the line breaks there,
// spans them or drops to zero, as the chart's c:dispBlanksAs says.
#include <gtest/gtest.h>

#include <string>

#include "convert/drawing/chart.h"
#include "convert/layout/layout.h"

namespace convert {
namespace {

std::string line_chart(const std::string& blanks) {
  // Points 0, 1, 3 and 4 of five: point 2 has no value.
  std::string pts;
  for (int i : {0, 1, 3, 4}) pts += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + std::to_string(i + 1) + "</c:v></c:pt>";
  return "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart><c:plotArea><c:lineChart><c:ser>"
         "<c:tx><c:v>Trend</c:v></c:tx><c:val><c:numRef><c:numCache><c:ptCount val=\"5\"/>" +
         pts + "</c:numCache></c:numRef></c:val></c:ser></c:lineChart></c:plotArea>" + blanks +
         "</c:chart></c:chartSpace>";
}

TEST(ChartGaps, ALineBreaksSpansOrDropsAtAPointWithoutValue) {
  struct Case {
    const char* blanks;
    std::size_t stretches, points;
  };
  const Case cases[] = {
      {"", 2, 4},                                      // Word's gap when the chart says nothing
      {"<c:dispBlanksAs val=\"gap\"/>", 2, 4},
      {"<c:dispBlanksAs val=\"span\"/>", 1, 4},
      {"<c:dispBlanksAs val=\"zero\"/>", 1, 5},
  };
  const ThemeFonts theme;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blanks);
    const auto data = parse_chart_data(line_chart(c.blanks), theme);
    ASSERT_TRUE(data);
    Layout L;
    L.pages.emplace_back();
    paint_chart(L, *data, 0, 0, 300, 200);
    std::size_t stretches = 0, points = 0;
    for (const pdf::Op& op : L.pages.back().ops)
      if (const auto* p = std::get_if<pdf::StrokePath>(&op))
        for (const auto& sub : p->subpaths) ++stretches, points += sub.points.size();
    EXPECT_EQ(stretches, c.stretches);
    EXPECT_EQ(points, c.points);
  }
}

}  // namespace
}  // namespace convert
