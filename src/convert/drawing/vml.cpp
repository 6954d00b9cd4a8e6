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

std::optional<DrawingSlot> vml_shape_slot(const xmllinq::Dom& dom, xmllinq::NodeId shape) {
  const std::string_view style = attr_local(dom, shape, "style").value_or("");
  std::string flat;
  for (char c : style)
    if (c != ' ') flat += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (flat.find("position:absolute") == std::string::npos) return std::nullopt;
  DrawingSlot s;
  const float x = vml_style_token(style, "margin-left").and_then(vml_len_pt).value_or(0);
  const float y = vml_style_token(style, "margin-top").and_then(vml_len_pt).value_or(0);
  const auto h = vml_style_token(style, "mso-position-horizontal-relative");
  const auto v = vml_style_token(style, "mso-position-vertical-relative");
  if (h == std::optional<std::string_view>("page")) s.rel_h = RelFrom::page, s.page_x = x;
  else if (h == std::optional<std::string_view>("margin")) s.rel_h = RelFrom::margin, s.col_x = x;
  else s.rel_h = RelFrom::column, s.col_x = x;
  if (v == std::optional<std::string_view>("page")) s.rel_v = RelFrom::page, s.page_y = y;
  else if (v == std::optional<std::string_view>("margin")) s.rel_v = RelFrom::margin, s.margin_y = y;
  else s.rel_v = RelFrom::paragraph, s.para_y = y;
  return s;
}

}  // namespace convert
