// Shape outlines written as DrawingML formulas: the built-in definitions of
// the preset shapes drawn from formulas, the guide formula language, and the
// path evaluator that turns a definition into polylines for one box size.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace convert::preset_geom {

// Path command kinds: moveTo 0, lnTo 1, arcTo 2, cubicBezTo 3, quadBezTo 4,
// close 5. Fill modes: none 0, norm 1, lighten 2, lightenLess 3, darken 4,
// darkenLess 5.
enum : std::uint8_t { MOVE_TO = 0, LN_TO = 1, ARC_TO = 2, CUBIC_BEZ_TO = 3, QUAD_BEZ_TO = 4, CLOSE = 5 };

// One command of a built-in path; operands are numbers or guide names.
struct PresetCmd {
  std::uint8_t kind = MOVE_TO;
  std::vector<std::string_view> ops;
};
struct PresetPath {
  std::vector<PresetCmd> commands;
  double w = 0, h = 0;  // 0: no coordinate space of its own
  std::uint8_t fill = 1;
  bool stroke = true;
};
using Formulas = std::vector<std::pair<std::string_view, std::string_view>>;
// One built-in preset: adjust defaults, guides in evaluation order, paths.
struct PresetDef {
  std::string_view name;
  Formulas av, gd;
  std::vector<PresetPath> paths;
};

// The 33 presets drawn from formulas, in their fixed order.
const std::vector<PresetDef>& preset_table();
// The definition of a preset name (exact match), or nothing.
const PresetDef* find_preset(std::string_view name);

// Where a preset sets its text: the rectangle's operands (left, top, right,
// bottom) and the adjust defaults and guides they need.
struct PresetTextRect {
  std::string_view name;
  Formulas av, gd;
  std::array<std::string_view, 4> ltrb;
};
// Every preset whose text rectangle is not its whole box.
const std::vector<PresetTextRect>& preset_text_rects();

// A shape's own geometry (custGeom), operand texts kept as written.
struct OwnedCmd {
  std::uint8_t kind = MOVE_TO;
  std::vector<std::string> ops;
};
struct CustomPath {
  std::vector<OwnedCmd> commands;
  double w = 0, h = 0;
  std::uint8_t fill = 1;
  bool stroke = true;
};
struct CustomGeom {
  std::vector<std::pair<std::string, std::string>> av, gd;
  std::vector<CustomPath> paths;
};

// The common view of one path the evaluator reads.
struct ViewCmd {
  std::uint8_t kind = MOVE_TO;
  std::uint8_t count = 0;
  std::array<std::string_view, 6> ops{};
};
struct PathView {
  std::vector<ViewCmd> commands;
  double w = 0, h = 0;
  std::uint8_t fill = 1;
  bool stroke = true;
};
PathView view_of(const PresetPath& path);
PathView view_of(const CustomPath& path);

// One evaluated path: subpaths of points in points from the box's top-left
// corner, y growing downward.
struct EvalSubpath {
  std::vector<std::pair<float, float>> points;
  bool closed = false;
};
struct EvalPath {
  std::vector<EvalSubpath> subpaths;
  std::uint8_t fill = 1;
  bool stroke = true;
};

using GuideMap = std::unordered_map<std::string, double>;
using FormulaList = std::vector<std::pair<std::string_view, std::string_view>>;
using AdjustValues = std::vector<std::pair<std::string, double>>;

// A number, or the value of a guide name (0 when unknown).
double operand(std::string_view text, const GuideMap& map);
// One guide formula against the map ("*/ w 4969 21699").
double formula(std::string_view text, const GuideMap& map);
// The guide map of a w x h box: the built-in names, the adjust values (or
// their defaults), then the guides in order.
void guides(GuideMap& map, const FormulaList& av, const FormulaList& gd, const AdjustValues& adjust, double w,
            double h);

// Every path view evaluated for a box of width x height points; `scale`
// is the number of guide units per point (1 for presets, 12700 for custom
// geometry in EMU). At most 1,048,576 points are emitted in all.
// The text rectangle of a preset in a w x h box, as left, top, right,
// bottom from the box's top-left corner (y downward), with the box's adjust
// values; nothing for a preset that sets its text across its whole box,
// an unknown one, or a rectangle that comes out empty or not finite.
std::optional<std::array<double, 4>> preset_text_rect(std::string_view name, double w, double h,
                                                      const AdjustValues& adjust);

std::vector<EvalPath> evaluate_views(const FormulaList& av, const FormulaList& gd, const std::vector<PathView>& views,
                                     float width, float height, double scale, const AdjustValues& adjust);

}  // namespace convert::preset_geom
