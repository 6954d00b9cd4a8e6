// The page display list: what layout hands to the PDF writer and to the
// rasterizer. Points with the origin at the page's lower-left corner, y up;
// colours are three floats in [0, 1]; angles in degrees, counterclockwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "convert/font/fonts.h"
#include "convert/pdf/plane.h"

namespace convert::pdf {

struct Rgb {
  float r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Point {
  float x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// Fractions of a picture cut away on each side.
struct ImageCrop {
  float left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ImageCrop&) const = default;
};

struct Text {
  std::vector<std::uint16_t> glyphs;
  std::string text;
  font::FaceRef face;
  float size = 11;
  float x = 0, y = 0;
  Rgb color;
  float h_scale = 1;
  bool invisible = false;
  float rotation = 0;  // degrees, counterclockwise about (x, y)
  // The text the text layer gives for the glyphs when it is not `text`
  // (small capitals drawn as capitals of lower-case letters).
  std::optional<std::string> actual_text;
  // Where the glyphs stand when not where the face's advances at `size`
  // put them (character spacing, a size painted other than measured): one
  // advance in points per glyph, the horizontal scale included. Empty: the
  // face's own advances.
  std::vector<float> advances;
};
struct Line {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  float width = 1;
  Rgb color;
  float dash = 0;  // above 0: dashes of this length with gaps as long
};
struct FillRect {
  float x = 0, y = 0, w = 0, h = 0;
  Rgb color;
};
struct StrokeRect {
  float x = 0, y = 0, w = 0, h = 0;
  float width = 1;
  Rgb color;
};
struct FillPolygon {
  std::vector<Point> points;
  Rgb color;
};
struct StrokePolygon {
  std::vector<Point> points;
  float width = 1;
  Rgb color;
};
struct FillPath {
  std::vector<std::vector<Point>> subpaths;
  Rgb color;
  bool even_odd = false;
};
struct Subpath {
  std::vector<Point> points;
  bool closed = false;
};
struct StrokePath {
  std::vector<Subpath> subpaths;
  float width = 1;
  Rgb color;
};
struct CubicSegment {
  Point c1, c2, end;
};
struct StrokeCurve {
  std::vector<CubicSegment> segments;
  Point start;
  float width = 1;
  Rgb color;
};
struct Jpeg {
  std::string data;
  std::optional<ImageCrop> crop;
  float x = 0, y = 0, w = 0, h = 0;
  std::uint32_t px_width = 0, px_height = 0;
  float rotation = 0;
  bool oval = false;
  std::uint8_t components = 3;
};
struct Raster {
  Plane rgb;
  std::optional<Plane> alpha;
  std::optional<ImageCrop> crop;
  float x = 0, y = 0, w = 0, h = 0;
  std::uint32_t px_width = 0, px_height = 0;
  float rotation = 0;
  bool oval = false;
};
struct Pin {
  bool begin = true;
};
// Clipping: what is drawn between a begin and its end shows only inside
// the rectangle (clips nest; an end takes back the last begin).
struct Clip {
  bool begin = true;
  float x = 0, y = 0, w = 0, h = 0;
};
struct Watermark {
  std::vector<std::uint16_t> glyphs;
  std::string text;
  font::FaceRef face;
  float size = 11;
  float x = 0, y = 0;
  Rgb color;
  float rotation = 0;
};

// One drawing operation, fourteen variants in this order.
using Op = std::variant<Text, Line, FillRect, StrokeRect, FillPolygon, StrokePolygon, FillPath, StrokePath,
                        StrokeCurve, Jpeg, Raster, Pin, Watermark, Clip>;

// One comment annotation of a page: its marker's box (x, y, w, h), in the
// margin beside the commented line, and where the commented text starts
// (`anchor_x`, the line's `anchor_top` and `anchor_bottom`).
struct PdfComment {
  std::string id;
  std::string text;
  std::string author;
  std::string initials;
  std::string number;
  float x = 0, y = 0, w = 0, h = 0;
  float anchor_top = 0, anchor_bottom = 0;
  Rgb color;
  bool muted = false;
  float anchor_x = 0;
};

// Where commented text was painted.
struct CommentTint {
  std::string comment_id;
  float x = 0, y = 0, w = 0, h = 0;
};

// One laid-out page.
struct Page {
  std::vector<Op> ops;
  std::vector<PdfComment> comments;
  std::vector<CommentTint> comment_tints;
  float width = 612;
  float height = 792;
  float right_margin = 72;
  bool comment_pane = false;
  bool vertical = false;
  std::uint32_t number = 0;   // position in layout order from 1
  bool has_revision = false;  // a tracked change is painted on the page
};

// What a text show writes: one-byte codes of a simple font or glyph ids of a
// Type0 font, with an optional ActualText span.
struct Show {
  std::variant<std::string_view, std::vector<std::uint16_t>> kind;
  std::optional<std::string_view> actual_text;
  // Positioning after each glyph (or code), in thousandths of the text
  // size, as a TJ array writes it (0: none); empty: a plain show.
  std::vector<float> adjust;
  // Sets `adjust` so that glyph i advances by `advances[i]` points where
  // the font's own widths (`natural`, points) would advance it; `unit` is
  // the points one thousandth moves. Nothing when the counts differ.
  void fit(const std::vector<float>& natural, const std::vector<float>& advances, float unit);
  // Builds the show of an operation (see the PDF writer's rules).
  static Show make(const font::Face& face, const std::vector<std::uint16_t>& glyphs,
                   const std::optional<std::string>& winansi, std::string_view text);
  // Appends the show's operators to a content stream.
  void write(std::string& out) const;
};

// A PDF literal string of bytes.
std::string pdf_literal(std::string_view bytes);
// A PDF text string: literal for ASCII text, else UTF-16BE hexadecimal.
std::string pdf_text_string(std::string_view text);

// Move an operation by dx (resp. dy); pins and watermarks stay.
void shift_op_x(Op& op, float dx);
void shift_op_y(Op& op, float dy);

}  // namespace convert::pdf
