// SmartArt diagrams: the shapes of the drawing that word processors store
// beside a diagram's data model, as boxes with fill, outline and text.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/layout/layout.h"
#include "convert/theme.h"
#include "opc/package.h"
#include "xmllinq/dom.h"

namespace convert {

// One shape of a diagram drawing, in points in the drawing's own space.
struct DiagShape {
  std::string text;  // paragraphs end in line feeds
  std::optional<std::array<float, 3>> fill;
  std::optional<std::pair<std::array<float, 3>, float>> line;
  float x = 0, y = 0, width = 0, height = 0;
  bool rounded = false;
  std::string preset;                         // the preset geometry; empty: a rectangle
  std::vector<std::pair<std::string, double>> adjustments;  // its "val n" adjust values
  float rotation = 0;                         // degrees, clockwise
  bool flip_h = false, flip_v = false;
  // The text's own frame (the text transform), in the drawing's space;
  // absent: the shape's frame.
  std::optional<std::array<float, 4>> text_box;
  std::optional<float> text_size;             // points, the first run's size
  std::optional<std::array<float, 3>> text_color;  // the first run's colour
};

// The shapes of the diagram a drawing element refers to (through its
// relIds, the data model's drawing extension, else the part's first
// diagram drawing); nothing when none is found or none shows.
std::optional<std::vector<DiagShape>> load_diag_shapes(const opc::PartFs& package, std::string_view part,
                                                       const xmllinq::Dom& dom, xmllinq::NodeId drawing,
                                                       const ThemeFonts& theme);

// A diagram stored without its drawing: the texts of its data model, each
// as a framed row of a w x h pt frame, top to bottom; nothing when the data
// holds no text.
std::optional<std::vector<DiagShape>> diagram_data_shapes(const opc::PartFs& package, std::string_view part,
                                                          const xmllinq::Dom& dom, xmllinq::NodeId drawing, float w,
                                                          float h);

// Paints diagram shapes into a box (lower-left x, y), scaled down to fit:
// each in its preset geometry, its text wrapped in its text frame at its
// own size (shrunk only where a word would not fit).
void paint_diagram(Layout& layout, const std::vector<DiagShape>& shapes, float x, float y, float w, float h);

}  // namespace convert
