// Drawn outlines of lines and connectors, and the frames of shapes: where the
// strokes of a 100 x 50 frame at the page origin land.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/drawing/shapes.h"
#include "convert/layout/layout.h"

namespace convert {
namespace {

std::vector<pdf::Op> paint(const LaidTextBox& box) {
  Layout L;
  L.pages.emplace_back();
  paint_box_geom(L, box, 0, 0, 100, 50);
  return L.pages.back().ops;
}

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
    ASSERT_EQ(ops.size(), 1u);
    const auto& l = std::get<pdf::Line>(ops[0]);
    EXPECT_FLOAT_EQ(l.x1, c.x1);
    EXPECT_FLOAT_EQ(l.y1, c.y1);
    EXPECT_FLOAT_EQ(l.x2, c.x2);
    EXPECT_FLOAT_EQ(l.y2, c.y2);
  }
}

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
  ASSERT_EQ(ops.size(), 4u);
  // Unflipped the elbow starts top left and its arrow points right at
  // (106, 0); flipped it starts top right and points left.
  const auto& first = std::get<pdf::Line>(ops[0]);
  EXPECT_FLOAT_EQ(first.x1, 100);
  EXPECT_FLOAT_EQ(first.y1, 50);
  EXPECT_FLOAT_EQ(std::get<pdf::FillPolygon>(ops[3]).points[1].x, -6);
}

TEST(LineShapes, AFlippedCustomShapeIsMirrored) {
  // A right triangle whose right angle stands at the top left of its path.
  preset_geom::CustomGeom g;
  preset_geom::CustomPath p;
  p.w = 2, p.h = 2;
  p.commands.push_back({preset_geom::MOVE_TO, {"0", "0"}});
  p.commands.push_back({preset_geom::LN_TO, {"2", "0"}});
  p.commands.push_back({preset_geom::LN_TO, {"0", "2"}});
  p.commands.push_back({preset_geom::CLOSE, {}});
  g.paths.push_back(std::move(p));
  LaidTextBox box;
  box.custom_geom = std::make_shared<const preset_geom::CustomGeom>(g);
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

}  // namespace
}  // namespace convert
