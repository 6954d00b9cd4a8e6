/*
 * Turns legacy VML shape styles into a DrawingSlot: the offsets, alignment, wrap and distances of
 * a floating shape. vml_owner_slot climbs from an inner element to the shapes around it, asks
 * vml_group_box where a grouped shape lies in its outermost group, and lets vml_shape_slot read
 * the style of that group or of the shape itself. Style values come from vml_style_token and go
 * through a length or number reader; one that does not read becomes a default or ends the call
 * with nullopt. No state is kept between calls.
 */
#include "convert/drawing/vml.h"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "convert/text.h"
#include "convert/xml_access.h"
#include "namespaces.h"

namespace convert {


std::optional<float> vml_len_pt(std::string_view v) {
  v = trim_unicode_space(v);
  static constexpr std::pair<std::string_view, double> units[] = {{"pt", 1.0},        {"in", 72.0}, {"cm", 72.0 / 2.54},
                                                                  {"mm", 72.0 / 25.4}, {"pc", 12.0}, {"px", 0.75}};
  // The scale for a bare number, at 12700 EMU to the point: "12700" gives 1, while "2.54cm" gives
  // 72.
  double scale = 1.0 / 12700.0;
  for (auto [u, k] : units)
    if (v.size() > u.size() && v.ends_with(u)) {
      v.remove_suffix(u.size());
      scale = k;
      break;
    }
  v = trim_unicode_space(v);
  if (v.empty()) return std::nullopt;
  double d = 0;
  // from_chars accepts a minus sign but no leading plus, so the plus is stepped over here.
  const char* b = v.data() + (v[0] == '+' ? 1 : 0);
  // The whole text must be used up, so an unknown unit such as "3em" is rejected and not read as
  // 3.
  auto [p, ec] = std::from_chars(b, v.data() + v.size(), d);
  if (ec != std::errc{} || p != v.data() + v.size() || !std::isfinite(d)) return std::nullopt;
  return static_cast<float>(d * scale);
}

bool vml_style_hidden(std::string_view style) {
  // The bound is inclusive and start moves one past each semicolon, so a last declaration without
  // a semicolon is still read and an empty style ends after one round.
  for (std::size_t start = 0; start <= style.size();) {
    const auto end = std::min(style.find(';', start), style.size());
    const std::string_view piece = style.substr(start, end - start);
    const auto colon = piece.find(':');
    if (colon != std::string_view::npos && eq_ignore_ascii_case(trim_unicode_space(piece.substr(0, colon)), "visibility") &&
        eq_ignore_ascii_case(trim_unicode_space(piece.substr(colon + 1)), "hidden"))
      return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string_view> o_attr(const xmllinq::Dom& dom, xmllinq::NodeId element, std::string_view local) {
  return dom.attribute(element, namespaces::O::name(local));
}

namespace {

std::string lower_ascii(std::string_view v) {
  std::string out(v);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<DrawingSlot> vml_shape_slot(const xmllinq::Dom& dom, xmllinq::NodeId shape, VmlLength length_pt) {
  const std::string_view style = attr_local(dom, shape, "style").value_or("");
  if (vml_style_hidden(style)) return std::nullopt;
  // Spaces are dropped and case is folded, so "Position: Absolute" is found as well.
  std::string flat;
  for (char c : style)
    if (c != ' ') flat += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (flat.find("position:absolute") == std::string::npos) return std::nullopt;
  DrawingSlot s;
  auto token = [&](std::string_view name) { return lower_ascii(vml_style_token(style, name).value_or("")); };
  // An absent token and one that length_pt cannot read both give the default.
  auto length = [&](std::string_view name, float absent) {
    return vml_style_token(style, name).and_then(length_pt).value_or(absent);
  };
  const float x = length("margin-left", 0);
  const float y = length("margin-top", 0);
  const std::string hrel = token("mso-position-horizontal-relative");
  const std::string vrel = token("mso-position-vertical-relative");
  const std::string hpos = token("mso-position-horizontal");
  const std::string vpos = token("mso-position-vertical");
  // The areas the offsets and alignments are measured in.
  static constexpr std::pair<std::string_view, RelFrom> H_AREAS[] = {
      {"page", RelFrom::page},
      {"char", RelFrom::character},
      {"margin", RelFrom::margin},
      {"left-margin-area", RelFrom::left_margin},
      {"right-margin-area", RelFrom::right_margin},
      {"inner-margin-area", RelFrom::inside_margin},
      {"outer-margin-area", RelFrom::outside_margin}};
  static constexpr std::pair<std::string_view, RelFrom> V_AREAS[] = {
      {"page", RelFrom::page},
      {"line", RelFrom::line},
      {"margin", RelFrom::margin},
      {"top-margin-area", RelFrom::top_margin},
      {"bottom-margin-area", RelFrom::bottom_margin},
      {"inner-margin-area", RelFrom::inside_margin},
      {"outer-margin-area", RelFrom::outside_margin}};
  // Names outside the table, "text" among them, fall to the given default: column across,
  // paragraph down.
  auto area = [](const auto& areas, std::string_view name, RelFrom otherwise) {
    for (const auto& [n, rel] : areas)
      if (n == name) return rel;
    return otherwise;
  };
  s.rel_h = area(H_AREAS, hrel, RelFrom::column);
  s.rel_v = area(V_AREAS, vrel, RelFrom::paragraph);
  // An offset counts where the position is free (absolute or unsaid);
  // otherwise the shape is aligned in its area.
  if (hpos.empty() || hpos == "absolute") {
    // Only "page" fills page_x; an offset from any other area goes to col_x, with rel_h telling
    // which area it was. So margin-left:36pt relative to the page gives page_x 36.
    if (hrel == "page") s.page_x = x;
    else s.col_x = x;
  } else {
    s.align_h = hpos == "center" ? SlotAlign::center : hpos == "right" || hpos == "outside" ? SlotAlign::end
                                                                                           : SlotAlign::start;
  }
  if (vpos.empty() || vpos == "absolute") {
    if (vrel == "page") s.page_y = y;
    else if (vrel.empty() || vrel == "paragraph" || vrel == "text" || vrel == "line") s.para_y = y;
    else if (s.rel_v == RelFrom::margin || s.rel_v == RelFrom::inside_margin || s.rel_v == RelFrom::outside_margin ||
             s.rel_v == RelFrom::top_margin || s.rel_v == RelFrom::bottom_margin)
      s.margin_y = y;
  } else {
    // Values not named here, such as "top" or "inside", align to the start.
    s.align_v = vpos == "center" ? SlotAlign::center : vpos == "bottom" || vpos == "outside" ? SlotAlign::end
                                                                                            : SlotAlign::start;
  }
  // The wrap the shape names (w10:wrap); a line has none.
  if (!local_name_is(dom, shape, "line"))
    if (auto wrap = child_local(dom, shape, "wrap")) {
      const std::string type = lower_ascii(attr_local(dom, *wrap, "type").value_or(""));
      if (type == "square") s.wrap_around = true;
      else if (type == "tight" || type == "through") s.wrap_around = s.wrap_tight = true;
      else if (type == "topandbottom" || type == "top-and-bottom") s.wrap_top_bottom = true;
    }
  // Narrower than rel_h being column, which also covers area names that H_AREAS does not know.
  s.x_from_column = hrel.empty() || hrel == "text";
  s.dist_left = length("mso-wrap-distance-left", 9);
  s.dist_right = length("mso-wrap-distance-right", 9);
  s.dist_top = length("mso-wrap-distance-top", 0);
  s.dist_bottom = length("mso-wrap-distance-bottom", 0);
  return s;
}

namespace {

// Reads a style value as a bare number, as used inside a group, where sizes count units of the
// parent's coordinate space and not points.
std::optional<float> plain_number(std::string_view style, std::string_view name) {
  auto v = vml_style_token(style, name);
  if (!v) return std::nullopt;
  auto d = parse_finite(trim_unicode_space(*v));
  return d ? std::optional<float>(static_cast<float>(*d)) : std::nullopt;
}

// Two numbers of a coordorigin or coordsize attribute, the defaults where
// they do not read.
std::pair<float, float> coord_pair(std::optional<std::string_view> text, std::pair<float, float> otherwise) {
  // Without a first number the whole default pair is used; without a second, only its half is.
  // "500" with the default 1000,1000 gives 500,1000, and numbers after a second comma are ignored.
  if (!text) return otherwise;
  const auto comma = text->find(',');
  const auto first = parse_finite(trim_unicode_space(text->substr(0, comma)));
  if (!first) return otherwise;
  std::optional<double> second;
  if (comma != std::string_view::npos) {
    std::string_view rest = text->substr(comma + 1);
    second = parse_finite(trim_unicode_space(rest.substr(0, rest.find(','))));
  }
  return {static_cast<float>(*first), second ? static_cast<float>(*second) : otherwise.second};
}

// Bounds how many groups are collected, and so the work done for deeply nested markup.
constexpr std::size_t MAX_GROUP_DEPTH = 64;

}  // namespace

std::optional<VmlGroupBox> vml_group_box(const xmllinq::Dom& dom, xmllinq::NodeId node, xmllinq::NodeId stop) {
  if (local_name_is(dom, node, "group") || !dom.parent(node)) return std::nullopt;
  // Collected from the innermost group outwards, so back() is the outermost and the loop below can
  // carry the box up one level at a time.
  std::vector<xmllinq::NodeId> groups;
  for (auto up = dom.parent(node); up && *up != stop && groups.size() < MAX_GROUP_DEPTH; up = dom.parent(*up))
    if (dom.is_element(*up) && local_name_is(dom, *up, "group")) groups.push_back(*up);
  if (groups.empty()) return std::nullopt;
  const std::string_view own = attr_local(dom, node, "style").value_or("");
  const auto w = plain_number(own, "width"), h = plain_number(own, "height");
  if (!w || !h) return std::nullopt;
  VmlGroupBox box{groups.back(), plain_number(own, "left").value_or(0), plain_number(own, "top").value_or(0), *w, *h};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const xmllinq::NodeId g = groups[i];
    const auto [ox, oy] = coord_pair(attr_local(dom, g, "coordorigin"), {0.0f, 0.0f});
    const auto [cw, ch] = coord_pair(attr_local(dom, g, "coordsize"), {1000.0f, 1000.0f});
    const std::string_view style = attr_local(dom, g, "style").value_or("");
    float gl = 0, gt = 0, gw = 0, gh = 0;
    // An inner group is placed in its parent's units, so its left and top count. The outermost one
    // gives only its size, as a length with a unit, and keeps gl and gt at 0: its own position is
    // added later from its slot.
    if (i + 1 < groups.size()) {
      const auto iw = plain_number(style, "width"), ih = plain_number(style, "height");
      if (!iw || !ih) return std::nullopt;
      gl = plain_number(style, "left").value_or(0), gt = plain_number(style, "top").value_or(0), gw = *iw, gh = *ih;
    } else {
      const auto ow = vml_style_token(style, "width").and_then(parse_len);
      const auto oh = vml_style_token(style, "height").and_then(parse_len);
      if (!ow || !oh) return std::nullopt;
      gw = *ow, gh = *oh;
    }
    // Sizes below 1 become 1, which rules out division by zero and a mirrored box. For a group 100
    // by 50 points with coordsize 1000,1000, sx is 0.1 and sy 0.05, so a shape at 200,100 sized
    // 500 by 250 lands at 20,5 sized 50 by 12.5.
    const float sx = gw / (cw >= 1 ? cw : 1.0f), sy = gh / (ch >= 1 ? ch : 1.0f);
    box.x = gl + (box.x - ox) * sx, box.y = gt + (box.y - oy) * sy;
    box.w *= sx, box.h *= sy;
  }
  // Finite inputs can still overflow a float when multiplied through several groups.
  if (!std::isfinite(box.x) || !std::isfinite(box.y) || !std::isfinite(box.w) || !std::isfinite(box.h))
    return std::nullopt;
  return box;
}

std::optional<DrawingSlot> vml_owner_slot(const xmllinq::Dom& dom, xmllinq::NodeId node, xmllinq::NodeId stop) {
  std::size_t steps = 0;
  // The step count bounds the climb through very deep trees.
  for (auto up = dom.parent(node); up && *up != stop && ++steps < 4096; up = dom.parent(*up)) {
    bool owner = false;
    for (std::string_view k : {"shape", "rect", "roundrect", "oval", "image", "group"})
      owner = owner || local_name_is(dom, *up, k);
    if (!owner) continue;
    if (auto box = vml_group_box(dom, *up, stop)) {
      auto slot = vml_shape_slot(dom, box->outer);
      // A grouped shape depends wholly on its outermost group: if that is hidden or in the text
      // flow, the search ends here and does not try further ancestors.
      if (!slot) return std::nullopt;
      // Only an offset that is set gets moved; an axis placed by alignment has none and stays as
      // it is.
      for (auto* x : {&slot->page_x, &slot->col_x})
        if (*x) **x += box->x;
      for (auto* y : {&slot->page_y, &slot->para_y, &slot->margin_y})
        if (*y) **y += box->y;
      return slot;
    }
    // Reached for a group, a shape in no group, or a box that did not read. If this style gives no
    // slot either, the climb goes on to the next ancestor.
    if (auto slot = vml_shape_slot(dom, *up)) return slot;
  }
  return std::nullopt;
}

}  // namespace convert
