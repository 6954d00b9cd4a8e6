#include "convert/chrome/chrome.h"

#include <gtest/gtest.h>

namespace convert {
namespace {

TEST(Chrome, PageKind) {
  struct Row {
    bool title, first, even_odd;
    std::uint32_t page;
    HfKind kind;
  };
  const Row rows[] = {
      {true, true, false, 1, HfKind::first},  {true, false, false, 2, HfKind::odd},
      {false, true, false, 1, HfKind::odd},   {false, false, true, 2, HfKind::even},
      {false, false, true, 3, HfKind::odd},   {true, true, true, 2, HfKind::first},
      {false, true, true, 4, HfKind::even},
  };
  for (const Row& r : rows) EXPECT_EQ(page_kind(r.title, r.first, r.even_odd, r.page), r.kind) << r.page;
}

// Every edge style stays on the page, however far its ends reach.
TEST(Chrome, BorderEdgesStopAtThePage) {
  for (EdgeStyle style : {EdgeStyle::single, EdgeStyle::dbl, EdgeStyle::dotted, EdgeStyle::dashed, EdgeStyle::thin_thick}) {
    PageEdge e;
    e.style = style;
    e.edge.width = 1;
    const auto h = border_edge(e, -1e9f, 700, 1e9f, 700, 612, 792);
    const auto v = border_edge(e, 30, 1e9f, 30, -1e9f, 612, 792);
    ASSERT_FALSE(h.empty());
    ASSERT_FALSE(v.empty());
    EXPECT_LT(h.size(), 1000u);
    for (const auto& op : h) {
      const auto& r = std::get<pdf::FillRect>(op);
      EXPECT_GE(r.x, 0);
      EXPECT_LE(r.x + r.w, 612.01f);
    }
    for (const auto& op : v) {
      const auto& r = std::get<pdf::FillRect>(op);
      EXPECT_GE(r.y, 0);
      EXPECT_LE(r.y + r.h, 792.01f);
    }
  }
  PageEdge dotted;
  dotted.style = EdgeStyle::dotted;
  dotted.edge.width = 2;
  // Dots of 2 pt with gaps of 2 pt over 10 pt: 0-2, 4-6, 8-10.
  EXPECT_EQ(border_edge(dotted, 0, 10, 10, 10, 612, 792).size(), 3u);
}

TEST(Chrome, PageBorderPlacement) {
  PageBorders b;
  PageEdge e;
  e.space = 24;
  b.top = b.left = b.bottom = b.right = e;
  SectionGeom g;
  const auto from_text = page_border_ops(b, g, true);
  ASSERT_EQ(from_text.size(), 4u);
  const auto& top = std::get<pdf::FillRect>(from_text[0]);
  EXPECT_NEAR(top.x, 48, 0.01);            // left margin 72 less the space
  EXPECT_NEAR(top.y + top.h / 2, 744, 0.01);  // 792 - 72 + 24
  b.display = 1;
  EXPECT_TRUE(page_border_ops(b, g, false).empty());
  b.display = 2;
  EXPECT_TRUE(page_border_ops(b, g, true).empty());
}

TEST(Chrome, BalloonText) {
  CommentRec c{"Reviewer", "RV", "Check", "1", false};
  EXPECT_EQ(balloon_text(c), "Commented [RV1]: Check");
}

}  // namespace
}  // namespace convert
