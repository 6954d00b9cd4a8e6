/*
 * Checks the evaluation of preset shape geometry, from single guide formulas up to flattened
 * outlines and text rectangles. Formulas read operands from a map of named guides; a guide list
 * fills that map in order, and path commands then take their coordinates from it. The outline
 * tests feed either table presets or small handmade paths through the same evaluator and look at
 * point counts and a few positions. Coordinates here have y growing downwards from the top left
 * corner.
 */
#include "convert/drawing/preset_geom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace convert::preset_geom {
namespace {

// The cases cover the operators and their fallbacks. A zero divisor, an empty formula and the root
// of a negative number give 0, and an unknown operator returns its first operand. pin takes low,
// value, high, and ?: picks its second operand only when the first is above 0. at2 answers in
// 60000ths of a degree, so 45 degrees is 2700000, and mod is the length of a vector, sqrt(9 + 16 +
// 0) = 5.
TEST(PresetGeom, Formulas) {
  // These two names can be used as operands: \"+- w 10 later\" is 100 + 10 - 7 = 103. The name
  // missing is absent and reads as 0.
  GuideMap m{{"w", 100}, {"later", 7}};
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"*/ 5 6 0", 0},          {"+/ 1 2 0", 0},           {"val 5", 5},
      {"", 0},                  {"what 3 4", 3},           {"pin 0 75000 50000", 50000},
      {"pin 0 -5 50000", 0},    {"?: 0 1 2", 2},           {"?: 1 1 2", 1},
      {"at2 1 1", 2700000},     {"sat2 10 0 5", 10},       {"*/ w 4969 21699", 100.0 * 4969 / 21699},
      {"+- w 10 later", 103},   {"abs -4", 4},             {"mod 3 4 0", 5},
      {"sqrt -9", 0},           {"max 2 missing", 2},      {"min -1 5", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NEAR(formula(c.text, m), c.value, 1e-6);
  }
  // 5400000 is 90 degrees, where the cosine leaves only rounding noise.
  EXPECT_NEAR(formula("cos 100 5400000", m), 0, 1e-9);
  EXPECT_EQ(operand("12.5", m), 12.5);
  EXPECT_EQ(operand("nowhere", m), 0);
}

TEST(PresetGeom, GuidesInOrderAdjustValuesByName) {
  GuideMap m;
  // The caller's 999 replaces the default of adj by name, while other matches no adjust value and
  // is dropped. The guide w overwrites the built-in width of 200 for the guides after it, so
  // uses_w is 10.
  guides(m, {{"adj", "val 25000"}, {"adj2", "val 3"}}, {{"early", "val later"}, {"later", "val 4"}, {"w", "val 10"},
             {"uses_w", "*/ w 1 1"}},
         {{"adj", 999}, {"other", 1}}, 200, 100);
  EXPECT_EQ(m["adj"], 999);
  EXPECT_EQ(m["adj2"], 3);
  // count is used because operator[] would insert the name it looks for.
  EXPECT_EQ(m.count("other"), 0u);
  EXPECT_EQ(m["early"], 0);  // refers to a guide defined after it
  EXPECT_EQ(m["uses_w"], 10);
  EXPECT_EQ(m["ss"], 100);
  // Taken from the real width of 200, not from the later guide that sets w to 10.
  EXPECT_EQ(m["wd3"], 200.0 / 3);
  // ss is the shorter side, 100, and ssd8 is an eighth of it.
  EXPECT_EQ(m["ssd8"], 12.5);
}

TEST(PresetGeom, TableIsPinned) {
  const char* names[] = {"upDownArrow", "donut", "frame", "cube", "foldedCorner", "can", "moon", "circularArrow",
                         "smileyFace", "noSmoking", "bevel", "leftBracket", "rightBracket", "leftBrace", "rightBrace",
                         "bracePair", "bracketPair", "leftRightCircularArrow", "leftCircularArrow", "flowChartSort",
                         "flowChartSummingJunction", "flowChartMagneticDrum", "flowChartMagneticDisk",
                         "flowChartMagneticTape", "blockArc", "ribbon", "ribbon2", "flowChartOr",
                         "flowChartOfflineStorage", "flowChartInternalStorage", "flowChartPredefinedProcess",
                         "flowChartMultidocument", "flowChartPunchedTape"};
  const auto& t = preset_table();
  // Must stop the test on a mismatch, since the loop below indexes names by the table's size.
  ASSERT_EQ(t.size(), 33u);
  for (std::size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].name, names[i]);
  const PresetDef* smiley = find_preset("smileyFace");
  ASSERT_TRUE(smiley);
  auto x1 = std::find_if(smiley->gd.begin(), smiley->gd.end(), [](const auto& g) { return g.first == "x1"; });
  ASSERT_NE(x1, smiley->gd.end());
  EXPECT_EQ(x1->second, "*/ w 4969 21699");
  for (const PresetPath& p : find_preset("flowChartSort")->paths) {
    EXPECT_EQ(p.w, 2);
    EXPECT_EQ(p.h, 2);
  }
  ASSERT_EQ(find_preset("flowChartPunchedTape")->paths.size(), 1u);
  EXPECT_EQ(find_preset("flowChartPunchedTape")->paths[0].w, 20);
  // The lookup is case-sensitive and gives null for a name outside the table.
  EXPECT_EQ(find_preset("rect"), nullptr);
  EXPECT_EQ(find_preset("Donut"), nullptr);
}

// Evaluates a table preset with its default adjust values. name has to be in the table, because
// the lookup result is dereferenced directly.
std::vector<EvalPath> eval_preset(std::string_view name, float w, float h) {
  const PresetDef* d = find_preset(name);
  std::vector<PathView> views;
  for (const auto& p : d->paths) views.push_back(view_of(p));
  return evaluate_views(d->av, d->gd, views, w, h, 1.0, {});
}

TEST(PresetGeom, DonutOuterRingIsFourQuarterArcs) {
  const auto paths = eval_preset("donut", 100, 50);
  ASSERT_FALSE(paths.empty());
  ASSERT_GE(paths[0].subpaths.size(), 2u);
  const auto& outer = paths[0].subpaths[0];
  // One start point, then 8 points for each quarter arc, which makes 33.
  ASSERT_EQ(outer.points.size(), 1u + 4 * 8);
  EXPECT_FLOAT_EQ(outer.points[0].first, 0);
  EXPECT_FLOAT_EQ(outer.points[0].second, 25);
  EXPECT_NEAR(outer.points[8].first, 50, 1e-3);  // a quarter round on: the top
  EXPECT_NEAR(outer.points[8].second, 0, 1e-3);
  EXPECT_TRUE(outer.closed);
}

TEST(PresetGeom, ArcsCurvesAndScaling) {
  // Runs one path without guides of its own. Leaving pw and ph at 0 makes the path space equal to
  // the shape's size, so coordinates come through unscaled.
  const auto one = [](std::vector<ViewCmd> cmds, float w = 100, float h = 100, double pw = 0, double ph = 0) {
    PathView v;
    v.commands = std::move(cmds);
    v.w = pw, v.h = ph;
    return evaluate_views({}, {}, {v}, w, h, 1.0, {})[0];
  };
  // count ends as the number of operands given. The operands are views of string literals, so they
  // stay valid after the lambda returns.
  const auto cmd = [](std::uint8_t k, std::initializer_list<std::string_view> ops) {
    ViewCmd c;
    c.kind = k;
    for (auto o : ops) c.ops[c.count++] = o;
    return c;
  };
  // Radii of 50 and a start angle of 0 put the centre at (50, 50). A swing of 21600000 is the full
  // 360 degrees, cut into 32 steps that end where they began.
  auto full = one({cmd(MOVE_TO, {"100", "50"}), cmd(ARC_TO, {"50", "50", "0", "21600000"})});
  ASSERT_EQ(full.subpaths.size(), 1u);
  EXPECT_EQ(full.subpaths[0].points.size(), 1u + 32);
  EXPECT_NEAR(full.subpaths[0].points.back().first, 100, 1e-3);
  auto none = one({cmd(MOVE_TO, {"10", "10"}), cmd(ARC_TO, {"5", "5", "0", "0"})});
  // An arc without swing still adds two points, both at the current position.
  ASSERT_EQ(none.subpaths[0].points.size(), 3u);
  EXPECT_FLOAT_EQ(none.subpaths[0].points[2].first, 10);
  auto line_first = one({cmd(LN_TO, {"30", "40"}), cmd(LN_TO, {"50", "60"})});
  ASSERT_EQ(line_first.subpaths.size(), 1u);
  // A line with no move before it starts the subpath at its own end point.
  EXPECT_FLOAT_EQ(line_first.subpaths[0].points[0].first, 30);
  auto curves = one({cmd(MOVE_TO, {"0", "0"}), cmd(QUAD_BEZ_TO, {"50", "0", "50", "50"}),
                     cmd(CUBIC_BEZ_TO, {"50", "60", "60", "70", "80", "80"})});
  // After the start point, a quadratic curve adds 10 points and a cubic one 12.
  EXPECT_EQ(curves.subpaths[0].points.size(), 1u + 10 + 12);
  auto lone = one({cmd(MOVE_TO, {"1", "1"}), cmd(MOVE_TO, {"2", "2"}), cmd(LN_TO, {"3", "3"})});
  EXPECT_EQ(lone.subpaths.size(), 1u);  // a one-point subpath is dropped
  auto tape = eval_preset("flowChartPunchedTape", 100, 100);
  float max_x = 0;
  for (const auto& s : tape[0].subpaths)
    for (auto p : s.points) max_x = std::max(max_x, p.first);
  EXPECT_NEAR(max_x, 100, 1e-3);  // the 20 x 20 path space scaled by 5
  auto tiny = one({cmd(MOVE_TO, {"l", "t"}), cmd(LN_TO, {"r", "b"})}, 0, 0);
  // A shape of zero size is evaluated as if it were 0.01 wide, so r is 0.01.
  EXPECT_NEAR(tiny.subpaths[0].points[1].first, 0.01, 1e-6);
}

}  // namespace
}  // namespace convert::preset_geom

namespace convert::preset_geom {
namespace {

TEST(PresetGeom, TextRectangles) {
  // An ellipse sets its text in the rectangle inscribed in it.
  const auto e = preset_text_rect("ellipse", 200, 100, {});
  ASSERT_TRUE(e);
  // Results are left, top, right, bottom. At 45 degrees the ellipse gives 100 - 70.71 = 29.29 on
  // the left and 50 - 35.36 = 14.64 at the top.
  EXPECT_NEAR((*e)[0], 100 - 100 * std::cos(std::numbers::pi / 4), 1e-6);
  EXPECT_NEAR((*e)[1], 50 - 50 * std::sin(std::numbers::pi / 4), 1e-6);
  EXPECT_NEAR((*e)[2], 100 + 100 * std::cos(std::numbers::pi / 4), 1e-6);
  EXPECT_NEAR((*e)[3], 50 + 50 * std::sin(std::numbers::pi / 4), 1e-6);
  // The box's own adjust values move it.
  const auto r = preset_text_rect("roundRect", 200, 100, {{"adj", 50000}});
  ASSERT_TRUE(r);
  // The radius is half the shorter side, 50, and the inset is 0.29289 of it, or 14.6445. That
  // factor is 1 - cos 45 degrees cut to five places; the tolerance is tight enough to tell it from
  // the exact value.
  EXPECT_NEAR((*r)[0], 50 * 0.29289, 1e-6);
  EXPECT_NEAR((*r)[3], 100 - 50 * 0.29289, 1e-6);
  // A plain rectangle, a name no preset has and a box of no size set their
  // text across the whole box.
  EXPECT_FALSE(preset_text_rect("rect", 200, 100, {}));
  EXPECT_FALSE(preset_text_rect("Ellipse", 200, 100, {}));
  EXPECT_FALSE(preset_text_rect("ellipse", 0, 0, {}));
  EXPECT_FALSE(preset_text_rect("ellipse", std::nan(""), 100, {}));
  EXPECT_EQ(preset_text_rects().size(), 137u);
}

}  // namespace
}  // namespace convert::preset_geom
