/*
 * Reads how drawings are placed and gathers the pictures of a container, in points. drawing_slot,
 * drawing_extent_pt and drawing_z turn one drawing element into its position and wrapping, its
 * size and its stacking order. collect_images combines these with the decoded image of each blip,
 * then has collect_vml_images add the pictures, lines and empty frames of legacy markup, and
 * finally sorts everything for painting. Ancestor tests run before an image is taken, so that
 * content belonging to a text box, a group or an unused compatibility branch is not taken twice.
 * An image without a slot stands in the text line and also records the blanks and text around it.
 */
#include "convert/drawing/drawing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "convert/package_parts.h"
#include "convert/text.h"
#include "convert/xml_access.h"
#include "convert/drawing/colors.h"
#include "convert/drawing/effects.h"
#include "convert/theme.h"
#include "convert/drawing/vml.h"
#include "convert/text.h"
#include "convert/units.h"
#include "namespaces.h"
#include "util/ascii.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

constexpr std::string_view A_URI = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr float EMU = 12700.0f;

// Gives an empty name for text nodes and for elements of other namespaces, so comparing with "t"
// matches a WordprocessingML text and not DrawingML's element of the same local name.
std::string_view wname(const Dom& dom, NodeId n) {
  if (!dom.is_element(n) || dom.name_ref(n).ns() != namespaces::W::URI) return {};
  return dom.name_ref(n).local();
}

bool blank(std::string_view s) { return trim_unicode_space(s).empty(); }

// The whole text must be one finite number: "12pt", an empty text and "1e999" all give nothing.
// The plus sign is skipped by hand because from_chars does not accept one.
std::optional<double> parse_double(std::string_view s) {
  double d = 0;
  const char* b = s.data();
  if (!s.empty() && *b == '+') ++b;
  auto [p, ec] = std::from_chars(b, s.data() + s.size(), d);
  if (ec != std::errc{} || p != s.data() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// A missing or unreadable length counts as 0 here. Negative values pass through, so callers that
// need a distance clamp the result.
float emu_attr(const Dom& dom, NodeId e, std::string_view name) {
  auto a = attr_any(dom, e, name);
  auto d = a ? parse_double(*a) : std::nullopt;
  return d ? static_cast<float>(*d / 12700.0) : 0.0f;
}

// Both ends are left out of the walk. A container that itself lies in a text box therefore still
// gets its own drawings, as the walk stops on reaching it.
bool has_ancestor_between(const Dom& dom, NodeId node, NodeId top, std::string_view local) {
  for (auto p = dom.parent(node); p && *p != top; p = dom.parent(*p))
    if (local_name_is(dom, *p, local)) return true;
  return false;
}

// The area a position is measured from, by its relativeFrom text: an
// empty text measures from the margins, an unknown one from the column
// (across) or the paragraph (down).
RelFrom rel_from(std::string_view t, bool across) {
  if (t.empty()) return RelFrom::margin;
  // These two tests must come before the table, which does not look at the axis: "line" has no
  // meaning across and becomes column, though the table would give line.
  if (across && (t == "paragraph" || t == "line" || t == "topMargin" || t == "bottomMargin")) return RelFrom::column;
  if (!across && (t == "column" || t == "character" || t == "leftMargin" || t == "rightMargin"))
    return RelFrom::paragraph;
  static constexpr std::pair<std::string_view, RelFrom> names[] = {
      {"page", RelFrom::page},
      {"margin", RelFrom::margin},
      {"column", RelFrom::column},
      {"character", RelFrom::character},
      {"leftMargin", RelFrom::left_margin},
      {"rightMargin", RelFrom::right_margin},
      {"insideMargin", RelFrom::inside_margin},
      {"outsideMargin", RelFrom::outside_margin},
      {"paragraph", RelFrom::paragraph},
      {"line", RelFrom::line},
      {"topMargin", RelFrom::top_margin},
      {"bottomMargin", RelFrom::bottom_margin}};
  for (auto [n, r] : names)
    if (n == t) return r;
  return across ? RelFrom::column : RelFrom::paragraph;
}

std::optional<SlotAlign> slot_align(const Dom& dom, NodeId pos) {
  auto a = first_local(dom, pos, "align");
  if (!a) return std::nullopt;
  const std::string t = local_text(dom, *a);
  if (t == "center") return SlotAlign::center;
  if (t == "right" || t == "bottom" || t == "outside") return SlotAlign::end;
  // Everything else, such as left, top, inside or an unknown word, aligns at the start.
  return SlotAlign::start;
}

// Nothing and 0 differ: a missing offset leaves the slot's position unset, while a written 0
// places the drawing exactly at the edge it is measured from.
std::optional<float> pos_offset(const Dom& dom, NodeId pos) {
  auto o = first_local(dom, pos, "posOffset");
  if (!o) return std::nullopt;
  auto d = parse_double(local_text(dom, *o));
  if (!d) return std::nullopt;
  return static_cast<float>(*d / 12700.0);
}

// A percentage of the drawing extensions as a fraction: thousandths of a
// percent, or percent when written with a "%" or no larger than 100;
// clamped to 0..10.
std::optional<float> pct_value(std::string_view text) {
  std::string_view t = trim_unicode_space(text);
  const bool percent = t.ends_with('%');
  while (t.ends_with('%')) t.remove_suffix(1);
  auto v = parse_double(trim_unicode_space(t));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  // "50%", "50" and "50000" all give 0.5. The switch lies just above 100: "100" is the whole,
  // while "101" is read as thousandths and gives about 0.001.
  const double f = percent || std::fabs(*v) <= 100 ? *v / 100 : *v / 100000;
  return static_cast<float>(std::clamp(f, 0.0, 10.0));
}

// The first usable percentage size of a kind (pctWidth, pctHeight) and the
// area it is measured against.
std::optional<float> pct_offset(const Dom& dom, NodeId pos, std::string_view local) {
  auto o = first_local(dom, pos, local);
  if (!o) return std::nullopt;
  return pct_value(local_text(dom, *o));
}

// Sizes of 0.001 or less are passed over and the search goes on, so a written 0 means no relative
// size. The reference area stands on the parent element, and an unknown or absent one counts as
// the page.
std::optional<std::pair<float, SizeRelFrom>> size_rel_pct(const Dom& dom, NodeId drawing, std::string_view local) {
  for (NodeId d : dom.descendants(drawing)) {
    if (!local_name_is(dom, d, local)) continue;
    auto v = pct_value(local_text(dom, d));
    if (!v || !(*v > 0.001f)) continue;
    SizeRelFrom from = SizeRelFrom::page;
    if (auto parent = dom.parent(d)) {
      const std::string_view rel = attr_any(dom, *parent, "relativeFrom").value_or("");
      if (rel == "margin") from = SizeRelFrom::margin;
      else if (rel == "leftMargin" || rel == "insideMargin") from = SizeRelFrom::left_or_inside;
      else if (rel == "rightMargin" || rel == "outsideMargin") from = SizeRelFrom::right_or_outside;
      else if (rel == "topMargin") from = SizeRelFrom::top_margin;
      else if (rel == "bottomMargin") from = SizeRelFrom::bottom_margin;
    }
    return std::pair{*v, from};
  }
  return std::nullopt;
}

// The contour of a tight or through wrap: its start and lineTo points in
// the 21,600-unit square of the drawing, kept as fractions (y downwards),
// at most MAX_WRAP_POINTS of them.
void read_wrap_polygon(const Dom& dom, NodeId wrap, DrawingSlot& s) {
  auto poly = first_local(dom, wrap, "wrapPolygon");
  if (!poly) return;
  // Starts afresh, so with several contours in one drawing the last one read replaces the others.
  s.wrap_polygon.clear();
  float lowest = -INFINITY;
  for (NodeId p : dom.descendants(*poly)) {
    if (!local_name_is(dom, p, "start") && !local_name_is(dom, p, "lineTo")) continue;
    if (s.wrap_polygon.size() >= MAX_WRAP_POINTS) break;
    auto x = parse_double(attr_any(dom, p, "x").value_or(""));
    auto y = parse_double(attr_any(dom, p, "y").value_or(""));
    if (!x || !y) continue;
    // Contours may reach a little past the drawing (its effects); far-off
    // points are held at ten drawing sizes.
    const float fx = static_cast<float>(std::clamp(*x / 21600.0, -10.0, 10.0));
    const float fy = static_cast<float>(std::clamp(*y / 21600.0, -10.0, 10.0));
    s.wrap_polygon.emplace_back(fx, fy);
    // y grows downwards, so the greatest value is the lowest point: 16200 gives 0.75 of the
    // height, and anything past 21600 is held at the full height below.
    lowest = std::max(lowest, fy);
  }
  // The contour's lowest point; a contour that reaches nowhere below the
  // top leaves the whole height, as does one of too few points.
  if (s.wrap_polygon.size() < 3) s.wrap_polygon.clear();
  else s.wrap_polygon_height = lowest > 0 ? std::min(lowest, 1.0f) : 1.0f;
}

}  // namespace

// Gives nothing for a drawing without an anchor, which callers take to mean that it sits in the
// text line. An offset is stored in the member that matches its reference area, and members left
// unset tell the layout that no such position was written.
std::optional<DrawingSlot> drawing_slot(const Dom& dom, NodeId drawing) {
  auto anchor = first_local(dom, drawing, "anchor");
  if (!anchor) return std::nullopt;
  DrawingSlot s;
  float el = 0, et = 0, er = 0, eb = 0;
  // Room for effects is added to the wrap distances, so text keeps clear of a shadow as well: a
  // distL of 114300 (9 pt) with an effect extent of 12700 (1 pt) gives 10. Negative values count
  // as 0.
  if (auto ee = first_local(dom, *anchor, "effectExtent")) {
    el = std::max(emu_attr(dom, *ee, "l"), 0.0f), et = std::max(emu_attr(dom, *ee, "t"), 0.0f);
    er = std::max(emu_attr(dom, *ee, "r"), 0.0f), eb = std::max(emu_attr(dom, *ee, "b"), 0.0f);
  }
  s.dist_left = std::max(emu_attr(dom, *anchor, "distL"), 0.0f) + el;
  s.dist_right = std::max(emu_attr(dom, *anchor, "distR"), 0.0f) + er;
  s.dist_top = std::max(emu_attr(dom, *anchor, "distT"), 0.0f) + et;
  s.dist_bottom = std::max(emu_attr(dom, *anchor, "distB"), 0.0f) + eb;
  // Kept apart as well, since the sum in dist_bottom no longer shows how much of it is effect.
  s.effect_bottom = eb;
  if (auto ph = first_local(dom, *anchor, "positionH")) {
    const std::string_view rel = attr_any(dom, *ph, "relativeFrom").value_or("");
    s.rel_h = rel_from(rel, true);
    // True only when the markup says "column"; rel_h can also be column as the fallback for an
    // unknown word.
    s.x_from_column = rel == "column";
    s.align_h = slot_align(dom, *ph);
    s.pct_x = pct_offset(dom, *ph, "pctPosHOffset");
    if (auto off = pos_offset(dom, *ph)) {
      // 914400 from the page gives a page_x of 72. An area named in none of these branches leaves
      // the offset unused, with only rel_h recorded.
      if (rel == "page" || rel == "leftMargin" || rel == "insideMargin") s.page_x = off;
      else if (rel == "column" || rel == "margin" || rel == "character") s.col_x = off;
      // From the right (or outside) margin: measured from its left edge.
      else if (rel == "rightMargin" || rel == "outsideMargin") s.col_x = off;
    }
  }
  if (auto pv = first_local(dom, *anchor, "positionV")) {
    const std::string_view rel = attr_any(dom, *pv, "relativeFrom").value_or("");
    s.rel_v = rel_from(rel, false);
    s.align_v = slot_align(dom, *pv);
    s.pct_y = pct_offset(dom, *pv, "pctPosVOffset");
    if (auto off = pos_offset(dom, *pv)) {
      if (rel == "page" || rel == "topMargin") s.page_y = off;
      else if (rel == "paragraph" || rel == "line") s.para_y = off;
      // rel_from reads an empty text as margin, so without the first test an unnamed area would
      // set margin_y. An offset from topMargin sets both page_y and margin_y.
      if (!rel.empty() && (s.rel_v == RelFrom::margin || s.rel_v == RelFrom::inside_margin ||
                           s.rel_v == RelFrom::outside_margin || s.rel_v == RelFrom::top_margin ||
                           s.rel_v == RelFrom::bottom_margin))
        s.margin_y = off;
    }
  }
  if (auto pw = size_rel_pct(dom, drawing, "pctWidth")) std::tie(s.pct_width, s.pct_width_from) = *pw;
  // A box that fits itself to its text gets its height from that text, so a relative height is not
  // read for it.
  bool auto_fit = false;
  if (auto body = first_local(dom, drawing, "bodyPr")) auto_fit = first_local(dom, *body, "spAutoFit").has_value();
  if (!auto_fit)
    if (auto ph = size_rel_pct(dom, drawing, "pctHeight")) std::tie(s.pct_height, s.pct_height_from) = *ph;
  // Flags add up over the wrap elements found, while the side comes from the last square, tight or
  // through one. Tight wrapping sets wrap_around too, so code that asks only for that flag still
  // sees it.
  for (NodeId d : dom.descendants(drawing)) {
    const bool square = local_name_is(dom, d, "wrapSquare");
    const bool tight = local_name_is(dom, d, "wrapTight") || local_name_is(dom, d, "wrapThrough");
    if (square) s.wrap_around = true;
    if (tight) s.wrap_around = s.wrap_tight = true;
    if (square || tight) {
      const std::string_view side = attr_any(dom, d, "wrapText").value_or("");
      s.wrap_side = side == "left" ? WrapSide::left : side == "right" ? WrapSide::right
                    : side == "largest" ? WrapSide::largest : WrapSide::both;
    }
    if (tight) read_wrap_polygon(dom, d, s);
    if (local_name_is(dom, d, "wrapTopAndBottom")) s.wrap_top_bottom = true;
  }
  return s;
}

std::pair<float, float> drawing_extent_pt(const Dom& dom, NodeId drawing) {
  // Without an extent of its own a drawing takes 200 by 120 pt.
  auto e = first_local(dom, drawing, "extent");
  // Entries of extension lists are also called ext but carry no size, hence the cx asked for here.
  if (!e) e = first_local(dom, drawing, "ext", "cx");
  if (!e) return {200, 120};
  // Each side falls back on its own: a cx of 1270000 with an unreadable cy gives 100 by 120 pt.
  const auto side = [&](std::string_view name, float fallback) {
    auto v = attr_any(dom, *e, name).and_then(parse_double);
    return v && std::isfinite(*v) ? static_cast<float>(*v / 12700.0) : fallback;
  };
  return {side("cx", 200), side("cy", 120)};
}

// Returns whether the drawing lies behind the text, and its stacking height. A drawing without an
// anchor is in front at height 0, and an unreadable height also counts as 0.
std::pair<bool, std::uint32_t> drawing_z(const Dom& dom, NodeId drawing) {
  auto anchor = first_local(dom, drawing, "anchor");
  if (!anchor) return {false, 0};
  const std::string_view behind = attr_any(dom, *anchor, "behindDoc").value_or("");
  std::uint32_t z = 0;
  if (auto h = attr_any(dom, *anchor, "relativeHeight")) z = parse_u32(*h).value_or(0);
  return {behind == "1" || util::ascii::iequals(behind, "true"), z};
}

// Tells whether compatibility markup around the node makes a reader skip it. Each enclosing
// AlternateContent up to top is checked, and one unread level is enough. A Choice or Fallback that
// is not directly inside an AlternateContent is ignored.
bool in_unread_branch(const Dom& dom, NodeId node, NodeId top) {
  for (auto p = dom.parent(node); p && *p != top; p = dom.parent(*p)) {
    const bool choice = local_name_is(dom, *p, "Choice"), fallback = !choice && local_name_is(dom, *p, "Fallback");
    if (!choice && !fallback) continue;
    auto ac = dom.parent(*p);
    if (!ac || !local_name_is(dom, *ac, "AlternateContent")) continue;
    bool after = false;
    for (NodeId c : dom.children(*ac)) {
      if (c == *p) {
        after = true;
        continue;
      }
      if (!dom.is_element(c)) continue;
      if (choice && !after && local_name_is(dom, c, "Choice")) return true;  // an earlier Choice is read
      // A Fallback loses to a Choice on either side of it and to a later Fallback, so where only
      // Fallbacks stand, the last one is read.
      if (fallback && (local_name_is(dom, c, "Choice") || (after && local_name_is(dom, c, "Fallback")))) return true;
    }
  }
  return false;
}

// A node in a text box is left to that box only if some text box under top holds text, live or
// deleted. When the boxes hold nothing but pictures, the answer is false and collect_images takes
// the picture as the drawing's own.
bool nested_in_text(const Dom& dom, NodeId node, NodeId top) {
  if (!has_ancestor_between(dom, node, top, "txbxContent")) return false;
  bool del_text = false;
  for (NodeId box : dom.descendants(top)) {
    if (!local_name_is(dom, box, "txbxContent")) continue;
    for (NodeId d : dom.descendants(box)) {
      if (wname(dom, d) == "t") {
        std::string s;
        dom.collect_text(d, s);
        if (!blank(s)) return true;
      } else if (wname(dom, d) == "delText" && !blank(local_text(dom, d))) {
        del_text = true;
      }
    }
  }
  return del_text;
}

// Counts the spaces and tabs before the node: two spaces and a tab give 3. UINT64_MAX is a marker,
// not a count, and says that other text comes first. An earlier drawing or text box gives 0, as
// does a node that is not found.
std::uint64_t lead_chars_before(const Dom& dom, NodeId container, NodeId node) {
  std::uint64_t c = 0;
  for (NodeId d : dom.descendants(container)) {
    if (d == node) return c;
    const std::string_view n = wname(dom, d);
    if (n == "drawing" || n == "txbxContent") return 0;
    if (n == "t") {
      const std::string s = local_text(dom, d);
      if (s.find_first_not_of(' ') != std::string::npos) return UINT64_MAX;
      c += s.size();
    } else if (n == "tab" && dom.ancestors(d, namespaces::W::name("tabs")).empty()) {
      // Only tab characters count; a tab element inside tabs defines a tab stop.
      ++c;
    }
  }
  return 0;
}

// True when the container has text before the node and none after it. Meeting a text box anywhere
// gives false, even after the node, because the walk covers the whole container.
bool trails_text(const Dom& dom, NodeId container, NodeId node) {
  bool seen = false, before = false;
  for (NodeId d : dom.descendants(container)) {
    if (d == node) seen = true;
    const std::string_view n = wname(dom, d);
    if (n == "txbxContent") return false;
    if (n == "t" && !blank(local_text(dom, d))) {
      if (seen) return false;
      before = true;
    }
  }
  return before;
}

namespace {

// A VML coordinate piece: a length with a unit, or a plain number of pixels.
std::optional<float> vml_coord(std::string_view piece) {
  piece = trim_unicode_space(piece);
  for (char c : piece)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return vml_len_pt(piece);
  auto d = parse_double(piece);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  // 96 pixels make an inch of 72 points, so 100 pixels give 75.
  return static_cast<float>(*d * 0.75);
}

std::optional<std::pair<float, float>> vml_pair(std::string_view text) {
  const auto comma = text.find(',');
  auto x = vml_coord(text.substr(0, comma));
  auto y = vml_coord(comma == std::string_view::npos ? std::string_view("0") : text.substr(comma + 1));
  if (!x || !y) return std::nullopt;
  return std::pair{*x, *y};
}

// The size a legacy inline picture takes: its points through hundredths of
// a millimetre and the legacy format's grid to whole twips.
float legacy_snap(float v) {
  // Adding half the divisor before each integer division rounds to the nearest step. 100 pt
  // becomes 3528 hundredths of a millimetre, 199 grid steps, then 2004 twips, which is 100.2 pt.
  // Zero, negative, NaN and very large sizes are returned unchanged, which also keeps the products
  // within 64 bits.
  if (!(v > 0) || !(v < 1e7f)) return v;
  const std::int64_t a = std::llround(double(v) * 2540 / 72);
  const std::int64_t b = (a * 286 + 2540) / 5080;
  const std::int64_t c = (b * 2880 + 143) / 286;
  return static_cast<float>(c / 20.0);
}

// Two plain numbers separated by a comma (the second 0 without one);
// nothing when either does not read.
std::optional<std::pair<float, float>> number_pair(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const auto comma = text->find(',');
  auto x = parse_double(trim_unicode_space(text->substr(0, comma)));
  auto y = parse_double(trim_unicode_space(comma == std::string_view::npos ? std::string_view("0") : text->substr(comma + 1)));
  if (!x || !y) return std::nullopt;
  return std::pair{static_cast<float>(*x), static_cast<float>(*y)};
}

// A line of a VML group: its ends in the group's coordinate space as
// fractions of the group's box, the box's size and the group's slot.
std::optional<LaidImage> group_line(const Dom& dom, NodeId line, NodeId group, LineImage li) {
  const std::string_view style = attr_local(dom, group, "style").value_or("");
  auto gw = vml_style_token(style, "width").and_then(parse_len);
  if (!gw || !attr_local(dom, group, "style")) return std::nullopt;
  const float gh = vml_style_token(style, "height").and_then(parse_len).value_or(0);
  auto size = number_pair(attr_local(dom, group, "coordsize")).value_or(std::pair{1000.0f, 1000.0f});
  // A coordinate space of at least 1 each way keeps the divisions below from meeting zero.
  size.first = size.first > 1 ? size.first : 1, size.second = size.second > 1 ? size.second : 1;
  const auto origin = number_pair(attr_local(dom, group, "coordorigin")).value_or(std::pair{0.0f, 0.0f});
  auto a = number_pair(attr_local(dom, line, "from"));
  auto b = number_pair(attr_local(dom, line, "to").value_or("10,10"));
  auto slot = vml_shape_slot(dom, group);
  if (!a || !b || !slot) return std::nullopt;
  // With a coordsize of 1000,1000 and the origin at 0,0, a start of 250,500 becomes 0.25, 0.5.
  // Ends may fall outside 0 to 1 when the line leaves the group's box.
  li.from_x = (a->first - origin.first) / size.first, li.from_y = (a->second - origin.second) / size.second;
  li.to_x = (b->first - origin.first) / size.first, li.to_y = (b->second - origin.second) / size.second;
  if (!std::isfinite(li.from_x) || !std::isfinite(li.from_y) || !std::isfinite(li.to_x) || !std::isfinite(li.to_y))
    return std::nullopt;
  LaidImage im;
  im.kind = ImageKind{li};
  im.slot = slot;
  im.width = std::max(*gw, 0.01f), im.height = std::max(gh, 0.01f);
  return im;
}

// The second pass: VML pictures (imagedata), unfilled rectangles and
// straight lines of the
// container's pict and object elements, not inside text boxes or
// markup-compatibility fallbacks.
void collect_vml_images(const opc::PartFs& package, std::string_view part, const Dom& dom, NodeId container,
                        const RunStyleOf& run_style, std::vector<LaidImage>& out) {
  // Has to be read before this pass adds anything. Once the DrawingML pass has found a picture,
  // legacy markup inside AlternateContent is taken as another form of it and skipped, even in a
  // branch that in_unread_branch would accept.
  const bool had_drawingml = !out.empty();
  for (NodeId root : dom.descendants(container)) {
    const std::string_view n = wname(dom, root);
    if (n != "pict" && n != "object") continue;
    if (has_ancestor_between(dom, root, container, "txbxContent") ||
        in_unread_branch(dom, root, container) ||
        (had_drawingml && has_ancestor_between(dom, root, container, "AlternateContent")))
      continue;
    for (NodeId d : dom.descendants(root)) {
      if (!local_name_is(dom, d, "imagedata")) continue;
      if (has_ancestor_between(dom, d, root, "txbxContent")) continue;  // the text box's own paragraphs hold it
      auto id = attr_any(dom, d, "id");
      if (!id) id = attr_any(dom, d, "embed");
      if (!id) continue;
      std::optional<NodeId> holder;
      // Climbs from the picture outwards and keeps the first match, so the holder is the nearest
      // enclosing shape.
      for (auto p = dom.parent(d); p && *p != root; p = dom.parent(*p))
        for (std::string_view k : {"shape", "rect", "roundrect", "oval", "image", "group"})
          if (!holder && local_name_is(dom, *p, k)) holder = *p;
      LaidImage im;
      im.source = root.index + 1;
      im.slot = vml_owner_slot(dom, d, root);
      // Inside VML groups the picture takes its box in the outermost group.
      const std::optional<VmlGroupBox> in_group = holder ? vml_group_box(dom, *holder, root) : std::nullopt;
      auto bytes = resolve_media(package, part, *id);
      // Data that cannot be found gives a placeholder of 72 by 72 pt. Data that is found but does
      // not decode goes on as MissingImage and keeps the size the markup gives it.
      if (!bytes) {
        im.kind = ImageKind{PlaceholderImage{}};
        im.width = im.height = 72;
        out.push_back(std::move(im));
        continue;
      }
      auto decoded = decode_image(std::move(*bytes));
      im.kind = decoded ? std::move(*decoded) : ImageKind{MissingImage{}};
      const auto fixed = [&](std::string_view name) -> std::optional<double> {
        auto v = attr_local(dom, d, name);
        if (!v) return std::nullopt;
        std::string_view t = trim_unicode_space(*v);
        if (t.ends_with('f')) return parse_double(trim_unicode_space(t.substr(0, t.size() - 1))).transform([](double x) { return x / 65536; });
        return parse_double(t);
      };
      const auto gain = fixed("gain"), black = fixed("blacklevel");
      // Only this pair of settings is treated as a washed-out picture, with a little tolerance for
      // rounding: "19661f" is 19661 / 65536, about 0.3, and "22938f" about 0.35.
      if (gain && black && std::fabs(*gain - 0.3) < 0.01 && std::fabs(*black - 0.35) < 0.01)
        im.kind = washed_out(std::move(im.kind));
      float w = in_group ? in_group->w : 0, h = in_group ? in_group->h : 0;
      // Outside groups the size comes from the nearest ancestor whose style has both a width and a
      // height; the two are never mixed from different elements.
      for (auto p = dom.parent(d); !in_group && p && *p != root; p = dom.parent(*p)) {
        const std::string_view style = attr_local(dom, *p, "style").value_or("");
        auto sw = vml_style_token(style, "width").and_then(parse_len);
        auto sh = vml_style_token(style, "height").and_then(parse_len);
        if (sw && sh) {
          w = *sw, h = *sh;
          break;
        }
      }
      if (!(w > 0) || !(h > 0)) {
        // The object's original size (twips), 72 pt by default.
        const auto orig = [&](std::string_view name) {
          auto v = attr_local(dom, root, name).and_then(parse_len);
          return v && *v > 0 ? *v : 72.0f;
        };
        w = orig("dxaOrig"), h = orig("dyaOrig");
      }
      // Only pictures in the text line go through the legacy grid; placed ones keep their written
      // size.
      if (!im.slot) w = legacy_snap(w), h = legacy_snap(h);
      im.width = w, im.height = h;
      // The crop: fractions of the picture cut away at each side, plain or
      // in sixty-five-thousand-five-hundred-and-thirty-sixths ("6554f").
      std::array<float, 4> crop{};
      float cut = 0;
      for (std::size_t i = 0; i < 4; ++i) {
        static constexpr std::string_view sides[] = {"cropleft", "croptop", "cropright", "cropbottom"};
        const auto v = fixed(sides[i]);
        crop[i] = v && std::isfinite(*v) ? static_cast<float>(std::clamp(*v, -1.0, 1.0)) : 0.0f;
        // Adds up absolute values so that a negative crop on one side cannot cancel a positive one
        // on another. A total under 0.001 counts as no crop.
        cut += std::fabs(crop[i]);
      }
      if (cut >= 0.001f) im.crop = crop;
      if (!im.slot) {
        im.lead_blanks = lead_chars_before(dom, container, root);
        im.trails_text = trails_text(dom, container, root);
        if (run_style)
          if (auto st = run_style(root)) {
            // This copy must come before the underline assignment, which moves the style away.
            im.run_style = st;
            if (st->underline) im.underline_style = std::move(st);
          }
      }
      out.push_back(std::move(im));
    }
    for (NodeId line : dom.descendants(root)) {
      if (!local_name_is(dom, line, "line") || has_ancestor_between(dom, line, root, "txbxContent")) continue;
      auto from = attr_local(dom, line, "from");
      if (!from) continue;
      // The first letter decides, so both "f" and "false" turn the line off; an empty value leaves
      // it on.
      if (auto st = attr_local(dom, line, "stroked"); st && !st->empty() && st->front() == 'f') continue;
      LineImage li;
      if (auto c = attr_local(dom, line, "strokecolor"))
        if (auto rgb = vml_color(*c)) li.color[0] = rgb->r, li.color[1] = rgb->g, li.color[2] = rgb->b;
      li.width = attr_local(dom, line, "strokeweight").and_then(vml_len_pt).value_or(0.75f);
      std::optional<NodeId> group;
      for (auto p = dom.parent(line); p && *p != root && !group; p = dom.parent(*p))
        if (local_name_is(dom, *p, "group")) group = *p;
      if (group) {
        if (auto im = group_line(dom, line, *group, li)) out.push_back(std::move(*im));
        continue;
      }
      auto a = vml_pair(*from), b = vml_pair(attr_local(dom, line, "to").value_or("10,10"));
      if (!a || !b) continue;
      auto slot = vml_shape_slot(dom, line);
      if (!slot) continue;
      // The image covers the box around both ends, and the ends become fractions of it. From
      // 10pt,20pt to 50pt,20pt gives a box 40 wide and 0 high with ends 0,0 and 1,0; the zero
      // height is raised to 0.01 further down.
      const float x = std::min(a->first, b->first), y = std::min(a->second, b->second);
      const float w = std::fabs(b->first - a->first), h = std::fabs(b->second - a->second);
      li.from_x = w > 0 ? (a->first - x) / w : 0, li.from_y = h > 0 ? (a->second - y) / h : 0;
      li.to_x = w > 0 ? (b->first - x) / w : 0, li.to_y = h > 0 ? (b->second - y) / h : 0;
      // The ends are measured from the line's own slot, so the corner of the box is added to
      // whichever positions are set. Unset ones stay unset, as they say which reference applies.
      if (slot->page_x) *slot->page_x += x;
      if (slot->col_x) *slot->col_x += x;
      if (slot->page_y) *slot->page_y += y;
      if (slot->para_y) *slot->para_y += y;
      if (slot->margin_y) *slot->margin_y += y;
      LaidImage im;
      im.kind = ImageKind{li};
      im.slot = slot;
      im.width = std::max(w, 0.01f), im.height = std::max(h, 0.01f);
      out.push_back(std::move(im));
    }
    for (NodeId rect : dom.descendants(root)) {
      if (!local_name_is(dom, rect, "rect") || has_ancestor_between(dom, rect, root, "txbxContent")) continue;
      const auto filled = attr_local(dom, rect, "filled");
      if (!filled || filled->empty() || filled->front() != 'f') continue;
      if (o_attr(dom, rect, "hr") == std::optional<std::string_view>("t")) continue;  // a horizontal rule
      if (first_local(dom, rect, "imagedata") || first_local(dom, rect, "textbox")) continue;
      const auto style = attr_local(dom, rect, "style");
      if (!style) continue;
      // Spaces are removed and letters lowered so that "Position: Absolute" is found by the plain
      // searches below.
      std::string flat;
      for (char c : *style)
        if (c != ' ') flat += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (flat.find("visibility:hidden") != std::string::npos || flat.find("position:absolute") != std::string::npos)
        continue;
      auto W = vml_style_token(*style, "width").and_then(parse_len);
      auto H = vml_style_token(*style, "height").and_then(parse_len);
      if (!W || !H) continue;
      FrameImage fr;
      if (auto c = attr_local(dom, rect, "strokecolor"))
        if (auto rgb = vml_color(*c)) fr.color[0] = rgb->r, fr.color[1] = rgb->g, fr.color[2] = rgb->b;
      const auto stroked = attr_local(dom, rect, "stroked");
      fr.width = stroked && !stroked->empty() && stroked->front() == 'f'
                     ? 0.0f
                     : attr_local(dom, rect, "strokeweight").and_then(vml_len_pt).value_or(0.75f);
      // A stroke over 2 pt gets room for half its width: 4.5 pt gives an inset of 2.25, adding 4.5
      // to both width and height. A 0.75 pt stroke has no inset and adds only the 1 pt pad to the
      // height.
      fr.inset = fr.width > 2 ? fr.width / 2 : 0;
      const float pad = std::max(fr.inset, 1.0f);
      if (run_style)
        if (auto st = run_style(root)) fr.run_style = std::make_shared<const RunStyle>(std::move(*st));
      LaidImage im;
      im.width = *W + 2 * fr.inset;
      im.height = *H + fr.inset + (fr.width > 0 ? pad : 0);
      im.kind = ImageKind{std::move(fr)};
      im.lead_blanks = lead_chars_before(dom, container, root);
      im.trails_text = trails_text(dom, container, root);
      out.push_back(std::move(im));
    }
  }
}

}  // namespace

// Works in two passes, DrawingML and then legacy markup, and returns the images in painting order.
// run_style may be empty; images then carry no run style.
std::vector<LaidImage> collect_images(const opc::PartFs& package, std::string_view part, const Dom& dom,
                                      NodeId container, const RunStyleOf& run_style) {
  std::vector<LaidImage> out;
  std::optional<NodeId> last_text;
  for (NodeId d : dom.descendants(container)) {
    const std::string_view n = wname(dom, d);
    if ((n == "t" || n == "delText") && !blank(local_text(dom, d)) &&
        !has_ancestor_between(dom, d, container, "txbxContent"))
      last_text = d;
  }
  const auto blip_name = xmllinq::XName::get("blip", A_URI);
  for (NodeId drawing : dom.descendants(container, namespaces::W::name("drawing"))) {
    if (has_ancestor_between(dom, drawing, container, "txbxContent")) continue;
    const std::size_t first = out.size();
    // Node ids are compared as document order. Text inside text boxes was not counted above, so a
    // drawing can follow all text of the container even when a box after it holds some.
    const bool after_all = last_text && *last_text < drawing;
    auto [W, H] = drawing_extent_pt(dom, drawing);
    const auto slot = drawing_slot(dom, drawing);
    const auto [behind, z] = drawing_z(dom, drawing);
    float rotation = 0;
    // The first transform with a readable rot decides for the whole drawing; 5400000 gives 90
    // degrees.
    for (NodeId x : dom.descendants(drawing))
      if (local_name_is(dom, x, "xfrm"))
        if (auto r = attr_local(dom, x, "rot"))
          if (auto v = parse_double(*r)) {
            rotation = static_cast<float>(*v / 60000.0);
            break;
          }
    const bool oval = picture_is_oval(dom, drawing);
    for (NodeId blip : dom.descendants(drawing, blip_name)) {
      if (nested_in_text(dom, blip, drawing)) continue;
      // Group members are painted with their group, each in its own frame.
      if (has_ancestor_between(dom, blip, drawing, "wgp") || has_ancestor_between(dom, blip, drawing, "wpc")) continue;
      auto embed = attr_any(dom, blip, "embed");
      if (!embed) continue;
      LaidImage im;
      im.source = drawing.index + 1;
      im.slot = slot;
      im.behind_doc = behind;
      im.z_order = z;
      im.rotation = rotation;
      im.oval = oval;
      auto bytes = resolve_media(package, part, *embed);
      if (!bytes) {
        im.kind = ImageKind{PlaceholderImage{}};
        im.width = im.height = 72;
        out.push_back(std::move(im));
        continue;
      }
      auto decoded = decode_image(std::move(*bytes));
      im.kind = decoded ? std::move(*decoded) : ImageKind{MissingImage{}};
      if (std::any_of(dom.children(blip).begin(), dom.children(blip).end(),
                      [&](NodeId c) { return local_name_is(dom, c, "duotone"); }))
        im.kind = duotone_image(std::move(im.kind), dom, blip, load_theme(package));
      if (auto sp = first_local(dom, drawing, "spPr"))
        if (auto soft = first_local(dom, *sp, "softEdge"))
          if (auto rad = attr_any(dom, *soft, "rad").and_then(parse_double); rad && *rad > 0 && W > 0 && H > 0) {
            const float r = static_cast<float>(*rad / 12700.0);
            im.kind = soften_edges(std::move(im.kind), r / W, r / H);
          }
      // An inline picture grows by its effect extents: 100 pt wide with 5 pt on either side
      // becomes 110. For an anchored drawing they are already part of the slot's wrap distances,
      // so adding them here would count them twice.
      if (!slot)
        if (auto ee = first_local(dom, drawing, "effectExtent")) {
          im.inset_left = std::max(emu_attr(dom, *ee, "l"), 0.0f);
          im.inset_top = std::max(emu_attr(dom, *ee, "t"), 0.0f);
          im.inset_right = std::max(emu_attr(dom, *ee, "r"), 0.0f);
          im.inset_bottom = std::max(emu_attr(dom, *ee, "b"), 0.0f);
        }
      im.width = im.inset_left + W + im.inset_right;
      im.height = im.inset_top + H + im.inset_bottom;
      if (auto sp = first_local(dom, drawing, "spPr"); sp && (first_local(dom, *sp, "outerShdw") || first_local(dom, *sp, "sp3d")))
        im.shadows = drawing_shadows(dom, *sp, load_theme(package), std::array<float, 3>{0.5f, 0.5f, 0.5f});
      im.crop = src_rect_frac(dom, drawing);
      // The outline in any colour form: a theme colour from the document's
      // theme (the built-in scheme where it has none), modifiers applied.
      if (auto sp = first_local(dom, drawing, "spPr"))
        if (auto ln = first_local(dom, *sp, "ln"); ln && !first_local(dom, *ln, "noFill")) {
          // An srgbClr takes precedence in scheme_color, so the theme is loaded only when a scheme
          // colour will really be looked up.
          const bool themed = first_local(dom, *ln, "srgbClr") == std::nullopt && first_local(dom, *ln, "schemeClr");
          if (auto c = scheme_color(dom, *ln, themed ? load_theme(package) : ThemeFonts{})) {
            float w = 0.75f;
            if (auto wa = attr_any(dom, *ln, "w"))
              if (auto d = parse_double(*wa)) w = static_cast<float>(*d / 12700.0);
            im.outline = {{c->r, c->g, c->b}, w};
          }
        }
      // The blank runs between this drawing and an earlier one of the paragraph.
      if (auto parent = dom.parent(drawing); parent && wname(dom, *parent) == "r") {
        const auto before = dom.nodes_before_self(*parent);
        float s = 0;
        // Walks back from the nearest run, taking each space as a quarter of the font size: two
        // spaces at sz 24 (12 pt) give 6 pt. The sum is stored only on reaching a run with a
        // drawing; other text on the way ends the search and leaves the gap unset.
        for (auto it = before.rbegin(); it != before.rend(); ++it) {
          if (wname(dom, *it) != "r") continue;
          if (dom.has_descendant(*it, namespaces::W::name("drawing"))) {
            im.gap_before = s;
            break;
          }
          std::string text;
          for (NodeId t : dom.descendants(*it, namespaces::W::name("t"))) dom.collect_text(t, text);
          if (text.find_first_not_of(' ') != std::string::npos) break;
          float size = 11;
          if (auto rpr = dom.element(*it, namespaces::W::name("rPr")))
            if (auto sz = first_named(dom, *rpr, "sz"))
              if (auto v = w_val(dom, *sz))
                if (auto d = parse_double(*v)) size = static_cast<float>(*d * 0.5);
          s += static_cast<float>(text.size()) * size * 0.25f;
        }
      }
      im.lead_blanks = lead_chars_before(dom, container, drawing);
      im.trails_text = trails_text(dom, container, drawing);
      if (!slot && run_style)
        if (auto st = run_style(drawing)) {
          im.run_style = st;
          if (st->underline) im.underline_style = std::move(st);
        }
      out.push_back(std::move(im));
    }
    // Set after the blip loop so that placeholders, which leave that loop early, get the flag as
    // well.
    for (std::size_t i = first; i < out.size(); ++i) out[i].after_all_text = after_all;
  }
  collect_vml_images(package, part, dom, container, run_style, out);
  // Images behind the text come first, then lower stacking heights. The sort is stable, so images
  // of equal height stay in the order they were collected, DrawingML before legacy ones.
  std::stable_sort(out.begin(), out.end(), [](const LaidImage& a, const LaidImage& b) {
    return std::pair(!a.behind_doc, a.z_order) < std::pair(!b.behind_doc, b.z_order);
  });
  return out;
}

}  // namespace convert
