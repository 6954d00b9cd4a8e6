// Text boxes and shapes of a paragraph: their frame, fill, outline, insets
// and paragraphs, as layout places and paints them.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "convert/drawing/diagram.h"
#include "convert/drawing/drawing.h"
#include "convert/drawing/preset_geom.h"
#include "convert/layout/layout.h"
#include "convert/theme.h"
#include "convert/walk/blocks.h"

namespace convert {

struct LaidTextBox;
struct ChartData;

// One member of a group: its frame as fractions of the group's box from its
// top-left corner, and the shape or picture drawn there.
struct GroupChild {
  float x = 0, y = 0, w = 1, h = 1;
  std::shared_ptr<const LaidTextBox> shape;
  std::shared_ptr<const LaidImage> picture;
};

// One text box or shape ready for layout, lengths in points.
struct LaidTextBox {
  float width = 0, height = 0;
  std::optional<DrawingSlot> slot;  // absent: inline
  bool behind_doc = false;
  std::uint32_t z_order = 0;
  float inset_left = 7.2f, inset_top = 3.6f, inset_right = 7.2f, inset_bottom = 3.6f;
  std::optional<std::array<float, 3>> fill;
  std::optional<std::pair<std::array<float, 3>, float>> outline;  // colour and width
  bool oval = false;
  bool text_frame = false;  // a framed paragraph group, not a drawing
  std::vector<ParagraphBlock> paragraphs;
  // Tables of the box, each standing before the paragraph of its index (at
  // the end for the paragraph count).
  std::vector<std::pair<std::size_t, std::shared_ptr<const TableBlock>>> tables;
  // Geometry: the outline family and preset name, the preset's adjust
  // values, the shape's own geometry (painted instead of the preset).
  std::uint8_t shape_kind = 0;
  std::string preset;
  preset_geom::AdjustValues adjustments;
  std::shared_ptr<const preset_geom::CustomGeom> custom_geom;
  bool outline_default = false;  // outline on without a colour of its own
  float line_width = 1;          // connectors' stroke width
  bool flip_h = false, flip_v = false;
  bool arrowhead = false;    // a filled arrowhead at a line's or connector's end (tailEnd)
  bool arrow_start = false;  // and at its start (headEnd)
  float rotation = 0;      // degrees, clockwise
  bool text_upright = false;  // the text stays upright when the shape turns
  float text_turn = 0;        // vertical text: 90 (top to bottom) or 270 (bottom to top), clockwise
  bool fit_width = false, fit_height = false;  // a text frame's size follows its text
  bool grows_to_text = false;  // a drawing's text box that fits its shape to its text (spAutoFit): never shorter
  bool no_wrap = false;        // the text does not wrap (bodyPr wrap="none"): its lines run on past the box
  std::uint8_t text_anchor = 0;                // the text's place: 0 top, 1 centre, 2 bottom
  // The text of a group's member stands in the member's frame: fractions
  // of the box (x, y from its top-left corner, width, height); absent:
  // the whole box.
  std::optional<std::array<float, 4>> text_rect;
  // The geometry of that member's shape, which sets the text in its
  // preset's text rectangle (none for a shape of its own geometry).
  std::string text_preset;
  preset_geom::AdjustValues text_adjustments;
  std::vector<GroupChild> children;            // a group's members, in paint order
  bool chart_or_diagram = false;
  std::shared_ptr<const ChartData> chart;      // a chart's series, when its part was read
  std::vector<DiagShape> diagram_shapes;       // a diagram's drawn shapes
  std::vector<DropShadow> shadows;  // painted behind its outline, in order
  float run_raise = 0;  // the raise of the run holding the drawing (w:position), points
  bool blank = false;   // an inline drawing with nothing to paint: it keeps its place in the flow
  // WordArt: a text stretched over the box in the fill colour (the box
  // itself paints nothing), in its face.
  std::string word_art;
  std::string word_art_family;
  bool word_art_bold = false, word_art_italic = false;
  // An inline box as wide as a share of the column (0: its own width),
  // placed across it (0 left, 1 centre, 2 right) rather than as its
  // paragraph aligns: a horizontal rule.
  float column_share = 0;
  std::uint8_t column_align = 0;
};

// The raise of the run holding a node: the w:position of its nearest w:r's
// own properties, in points; 0 without one.
float run_raise_pt(const xmllinq::Dom& dom, xmllinq::NodeId node);

// The text box frame of a drawing (or VML shape) holding a txbxContent:
// size, placement, insets, fill, outline and geometry; paragraphs left
// empty. Theme colours resolve in `theme` (built-in colours without one).
LaidTextBox textbox_frame(const xmllinq::Dom& dom, xmllinq::NodeId drawing, const ThemeFonts* theme = nullptr);

// For a text box `content` (a txbxContent) held by a shape inside a group
// or canvas of `drawing`: the member's frame within the drawing
// (`text_rect`) and its own body properties (insets, anchor, direction,
// wrapping). A box that is the drawing itself is left as it is.
void place_group_member_text(const xmllinq::Dom& dom, xmllinq::NodeId content, xmllinq::NodeId drawing,
                             LaidTextBox& box);

// For a text box held by a group or drawing canvas of `drawing`: the group
// draws nothing of its own, so the box's own fill, outline and geometry are
// cleared; with `members`, the group's members (shapes and pictures, each
// in its own frame, the canvas's background and outline) are painted under
// the text. A drawing without a group leaves the box as it is.
void group_text_box(const opc::PartFs* package, std::string_view part, const xmllinq::Dom& dom,
                    xmllinq::NodeId drawing, const ThemeFonts* theme, bool members, LaidTextBox& box);

// The shapes and groups of a paragraph that hold no text box: DrawingML
// shapes with a fill or an outline, groups and drawing canvases with their
// members (pictures among them, decoded), charts (their frame). Sorted
// behind-text first, then by relativeHeight.
std::vector<std::shared_ptr<const LaidTextBox>> paragraph_shapes(const opc::PartFs* package, std::string_view part,
                                                                 const xmllinq::Dom& dom, xmllinq::NodeId paragraph,
                                                                 const ThemeFonts* theme);

// The txbxContent elements of a paragraph that belong to it: not inside
// another text box, not in a markup-compatibility fallback (its choice is
// read instead), each with the drawing or pict element that holds it.
std::vector<std::pair<xmllinq::NodeId, xmllinq::NodeId>> paragraph_textboxes(const xmllinq::Dom& dom,
                                                                              xmllinq::NodeId paragraph);

// The width a box needs: its stored width (or its width relative to the
// page or a margin), or for a box whose width
// follows its text the widest line plus the insets (a text frame at most
// the column's width).
float box_w(const Layout& layout, const LaidTextBox& box);
// The height a box needs at a width: its stored height (or its relative
// height), or for an anchored
// box whose height follows its text its wrapped paragraphs and insets.
float box_h(const Layout& layout, const LaidTextBox& box, float width);

// Holds the wrap of the floats of the paragraph that follows before it is
// laid out: those that wrap beside text and stand where the page or its
// margins place them, not where their paragraph falls.
void hold_next_paragraph_floats(Layout& layout, const ParagraphBlock& next);

// Places and paints the floats of a paragraph that come before its text
// (behind it or wrapping it): pictures, then text boxes and shapes.
void emit_paragraph_floats(Layout& layout, const ParagraphBlock& para, float para_top);

// Places and paints a paragraph's text boxes after its text: floating ones
// at their slots, inline ones as a line of their own.
void emit_paragraph_textboxes(Layout& layout, const ParagraphBlock& para, float para_top);

// Paints a box with its fill, outline and paragraphs, lower-left at (x, y).
void paint_box_at(Layout& layout, const LaidTextBox& box, float x, float y, float w, float h);

}  // namespace convert
