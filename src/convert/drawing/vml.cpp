#include "convert/drawing/vml.h"

#include <charconv>
#include <cmath>
#include <string>

#include "convert/text.h"
#include "convert/xml_access.h"
#include "namespaces.h"

namespace convert {


std::optional<float> vml_len_pt(std::string_view v) {
  v = trim_unicode_space(v);
  static constexpr std::pair<std::string_view, double> units[] = {{"pt", 1.0},        {"in", 72.0}, {"cm", 72.0 / 2.54},
                                                                  {"mm", 72.0 / 25.4}, {"pc", 12.0}, {"px", 0.75}};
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
  const char* b = v.data() + (v[0] == '+' ? 1 : 0);
  auto [p, ec] = std::from_chars(b, v.data() + v.size(), d);
  if (ec != std::errc{} || p != v.data() + v.size() || !std::isfinite(d)) return std::nullopt;
  return static_cast<float>(d * scale);
}

bool vml_style_hidden(std::string_view style) {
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
  std::string flat;
  for (char c : style)
    if (c != ' ') flat += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (flat.find("position:absolute") == std::string::npos) return std::nullopt;
  DrawingSlot s;
  auto token = [&](std::string_view name) { return lower_ascii(vml_style_token(style, name).value_or("")); };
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
  s.rel_h = hrel == "page"                ? RelFrom::page
            : hrel == "char"              ? RelFrom::character
            : hrel == "margin"            ? RelFrom::margin
            : hrel == "left-margin-area"  ? RelFrom::left_margin
            : hrel == "right-margin-area" ? RelFrom::right_margin
            : hrel == "inner-margin-area" ? RelFrom::inside_margin
            : hrel == "outer-margin-area" ? RelFrom::outside_margin
                                          : RelFrom::column;
  s.rel_v = vrel == "page"                 ? RelFrom::page
            : vrel == "line"               ? RelFrom::line
            : vrel == "margin"             ? RelFrom::margin
            : vrel == "top-margin-area"    ? RelFrom::top_margin
            : vrel == "bottom-margin-area" ? RelFrom::bottom_margin
            : vrel == "inner-margin-area"  ? RelFrom::inside_margin
            : vrel == "outer-margin-area"  ? RelFrom::outside_margin
                                           : RelFrom::paragraph;
  // An offset counts where the position is free (absolute or unsaid);
  // otherwise the shape is aligned in its area.
  if (hpos.empty() || hpos == "absolute") {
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
  s.x_from_column = hrel.empty() || hrel == "text";
  s.dist_left = length("mso-wrap-distance-left", 9);
  s.dist_right = length("mso-wrap-distance-right", 9);
  s.dist_top = length("mso-wrap-distance-top", 0);
  s.dist_bottom = length("mso-wrap-distance-bottom", 0);
  return s;
}

}  // namespace convert
