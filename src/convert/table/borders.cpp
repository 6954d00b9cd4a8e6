/*
 * Reads table borders and cell margins out of the document's XML. parse_tbl_borders hands each
 * edge it finds to parse_border_edge, so an absent edge and one switched off both come out as
 * nothing. mar_side works apart from them and looks only at direct children.
 */
#include "convert/table/borders.h"

#include <algorithm>

#include "convert/theme.h"
#include "convert/units.h"
#include "convert/xml_access.h"
#include "namespaces.h"

namespace convert {
namespace {

std::optional<xmllinq::NodeId> direct(const xmllinq::Dom& dom, xmllinq::NodeId parent, std::string_view local) {
  for (xmllinq::NodeId c : dom.children(parent))
    if (dom.is_element(c) && dom.name_ref(c).ns() == namespaces::W::URI && dom.name_ref(c).local() == local) return c;
  return std::nullopt;
}

}  // namespace

std::optional<BorderEdge> parse_border_edge(const xmllinq::Dom& dom, xmllinq::NodeId edge) {
  const std::string_view val = attr_any(dom, edge, "val").value_or("single");
  if (val == "none" || val == "nil") return std::nullopt;
  BorderEdge b;
  if (auto c = attr_any(dom, edge, "color"))
    if (auto rgb = hex_rgb(*c)) b.color = *rgb;
  float sz = 8;
  // A size that does not parse keeps the 8; a negative one clamps to 0 and gives no edge.
  if (auto v = attr_any(dom, edge, "sz"))
    if (auto n = parse_float(*v)) sz = std::clamp(*n, 0.0f, 12672.0f);
  if (sz <= 0) return std::nullopt;  // a line of no width is no line
  // A size of 4 gives 0.5, or 1.5 when double; a size of 1 gives 0.125, raised to 0.24.
  b.width = std::max(sz * 0.125f * (val == "double" ? 3 : 1), 0.24f);
  return b;
}

std::optional<TblBorders> parse_tbl_borders(const xmllinq::Dom& dom, xmllinq::NodeId element) {
  auto borders = first_named(dom, element, "tblBorders");
  if (!borders) return std::nullopt;
  TblBorders t;
  auto edge = [&](std::string_view a, std::string_view b = {}) -> std::optional<BorderEdge> {
    auto el = first_named(dom, *borders, a);
    // Only a missing element falls back: a "left" of "none" hides any "start".
    if (!el && !b.empty()) el = first_named(dom, *borders, b);
    if (!el) return std::nullopt;
    return parse_border_edge(dom, *el);
  };
  t.top = edge("top");
  t.bottom = edge("bottom");
  t.left = edge("left", "start");
  t.right = edge("right", "end");
  t.inside_h = edge("insideH");
  t.inside_v = edge("insideV");
  return t;
}

std::optional<float> mar_side(const xmllinq::Dom& dom, xmllinq::NodeId margins, std::string_view side) {
  std::string_view names[2] = {side, {}};
  if (side == "left") names[0] = "start", names[1] = "left";
  else if (side == "right") names[0] = "end", names[1] = "right";
  // A name whose width is missing or unreadable falls through to the next, so a bad w:start still
  // lets w:left answer.
  for (std::string_view n : names) {
    if (n.empty()) continue;
    if (auto el = direct(dom, margins, n))
      if (auto w = attr_any(dom, *el, "w"))
        if (auto pt = parse_len(*w)) return clamp_len(*pt);
  }
  return std::nullopt;
}

}  // namespace convert
