// Drawings of a paragraph as layout places them: where a floating drawing
// sits, how big a drawing is, and the pictures a container holds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/image.h"
#include "convert/styles.h"
#include "opc/package.h"
#include "xmllinq/dom.h"

namespace convert {

// Which area a drawing's position is measured from.
enum class RelFrom : std::uint8_t {
  page,
  margin,
  column,
  character,
  left_margin,
  right_margin,
  inside_margin,
  outside_margin,
  paragraph,
  line,
  top_margin,
  bottom_margin
};

// The area a percentage size is measured against (255: none).
enum class SizeRelFrom : std::uint8_t { page, margin, left_or_inside, right_or_outside, top_margin, bottom_margin };

enum class SlotAlign : std::uint8_t { start, center, end };

// Which side of a square or tight float text may take: both (the wider),
// only its left, only its right, or the larger.
enum class WrapSide : std::uint8_t { both, left, right, largest };

// The most points a wrap contour keeps.
inline constexpr std::size_t MAX_WRAP_POINTS = 256;

// The placement of one floating drawing, lengths in points.
struct DrawingSlot {
  std::optional<float> page_x, page_y, col_x, para_y, pct_x, pct_y, margin_y;
  float pct_width = 0;
  std::optional<SizeRelFrom> pct_width_from;
  float pct_height = 0;
  std::optional<SizeRelFrom> pct_height_from;
  float wrap_polygon_height = 1;  // the contour's lowest point as a fraction of the height
  // The contour of a tight or through wrap, fractions of the drawing's
  // width and height from its top-left corner; empty: the box.
  std::vector<std::pair<float, float>> wrap_polygon;
  WrapSide wrap_side = WrapSide::both;
  float dist_left = 0, dist_right = 0, dist_top = 0, dist_bottom = 0, effect_bottom = 0;
  bool x_from_column = false;
  bool wrap_around = false, wrap_top_bottom = false, wrap_tight = false;
  std::optional<SlotAlign> align_h, align_v;
  RelFrom rel_h = RelFrom::column, rel_v = RelFrom::paragraph;
};

// A copy of a drawing's outline painted behind it: an outer shadow, or a
// layer of a 3-D extrusion; its offset on the page (y upwards) and its
// colour as it shows over white.
struct DropShadow {
  float dx = 0, dy = 0;
  std::array<float, 3> color{0.5f, 0.5f, 0.5f};
  bool operator==(const DropShadow&) const = default;
};

// The most layers an extrusion is painted with.
inline constexpr std::size_t MAX_SHADOW_LAYERS = 32;

// One picture ready for layout.
struct LaidImage {
  ImageKind kind{MissingImage{}};
  float width = 0, height = 0;
  float inset_left = 0, inset_top = 0, inset_right = 0, inset_bottom = 0;
  std::optional<DrawingSlot> slot;
  bool behind_doc = false;
  std::uint32_t z_order = 0;
  float rotation = 0;  // degrees, clockwise
  bool oval = false;
  std::optional<std::array<float, 4>> crop;                    // left, top, right, bottom fractions
  std::optional<std::pair<std::array<float, 3>, float>> outline;  // colour and width
  std::uint64_t lead_blanks = 0;
  float gap_before = 0;
  bool after_all_text = false;
  bool trails_text = false;
  std::optional<RunStyle> underline_style;
  std::optional<RunStyle> run_style;  // of the run holding an inline picture
  std::vector<DropShadow> shadows;  // painted behind it, in order
  std::uint32_t source = 0;  // 1 + the node index of its w:drawing, w:pict or w:object
  bool in_line = false;      // drawn in its paragraph's lines, where a run stands for it
};

// The floating placement of a drawing; nothing when it has no anchor.
std::optional<DrawingSlot> drawing_slot(const xmllinq::Dom& dom, xmllinq::NodeId drawing);

// The drawing's size in points from its first extent (or ext).
std::pair<float, float> drawing_extent_pt(const xmllinq::Dom& dom, xmllinq::NodeId drawing);

// Behind-text flag and relativeHeight of an anchored drawing; (false, 0)
// for an inline one.
std::pair<bool, std::uint32_t> drawing_z(const xmllinq::Dom& dom, xmllinq::NodeId drawing);

// The resolved formatting of the run holding a node, or nothing.
using RunStyleOf = std::function<std::optional<RunStyle>(xmllinq::NodeId)>;

// The pictures of a container (a paragraph): DrawingML pictures outside
// text boxes with visible text, behind-text ones first, then by
// relativeHeight, ties in document order. Relationship ids resolve
// against `part`.
std::vector<LaidImage> collect_images(const opc::PartFs& package, std::string_view part, const xmllinq::Dom& dom,
                                      xmllinq::NodeId container, const RunStyleOf& run_style);

// Whether a txbxContent lies between the node and `top` and some text box
// of `top` holds visible text.
bool nested_in_text(const xmllinq::Dom& dom, xmllinq::NodeId node, xmllinq::NodeId top);

// Whether the node lies, below `top`, in a markup-compatibility branch that
// is not read: a Choice after the first one, or a Fallback of an
// AlternateContent that has a Choice or a later Fallback.
bool in_unread_branch(const xmllinq::Dom& dom, xmllinq::NodeId node, xmllinq::NodeId top);

// Blanks (spaces, tab characters) before the node in the container; all
// ones when visible text comes first; 0 after another drawing.
std::uint64_t lead_chars_before(const xmllinq::Dom& dom, xmllinq::NodeId container, xmllinq::NodeId node);

// Whether visible text precedes the node in the container and none follows.
bool trails_text(const xmllinq::Dom& dom, xmllinq::NodeId container, xmllinq::NodeId node);

}  // namespace convert
