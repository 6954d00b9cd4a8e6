/*
 * Lays what one w:pPr states over a paragraph style that already holds inherited values. The
 * helpers return nothing for a missing or unreadable value, and apply_ppr then leaves the field as
 * it was, so inheritance comes from applying the outer properties first and the paragraph's own
 * last. Spacing keeps two records, the stated length and the one in force, because automatic
 * spacing can hide a stated length that later properties bring back.
 */
#include "convert/para_format.h"

#include <algorithm>
#include <cmath>

#include "convert/drawing/colors.h"
#include "convert/run_format.h"
#include "convert/text.h"
#include "convert/theme.h"
#include "convert/units.h"
#include "convert/xml_access.h"
#include "namespaces.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

// Looks at immediate children only, so a w:shd inside the w:rPr of a w:pPr is not taken for the
// paragraph's shading.
std::optional<NodeId> direct(const Dom& dom, NodeId parent, std::string_view local) {
  for (NodeId c : dom.children(parent))
    if (dom.is_element(c) && dom.name_ref(c).ns() == namespaces::W::URI && dom.name_ref(c).local() == local) return c;
  return std::nullopt;
}

// The exact w:val (main namespace only).
std::optional<std::string_view> exact_val(const Dom& dom, NodeId el) { return w_val(dom, el); }

// An absent element keeps the inherited value; a present one turns the field on unless its value
// reads as false.
void on_off(const Dom& dom, std::optional<NodeId> el, bool& field) {
  if (el) field = !val_is_false(dom, el);
}

std::optional<float> len_attr(const Dom& dom, NodeId el, std::string_view name) {
  auto v = attr_any(dom, el, name);
  if (!v) return std::nullopt;
  auto pt = parse_len(*v);
  if (!pt) return std::nullopt;
  return clamp_len(*pt);
}

bool autospacing_on(std::string_view v) { return v == "true" || v == "on" || v == "1"; }

bool has_letter(std::string_view v) {
  return std::any_of(v.begin(), v.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

std::optional<std::uint32_t> outline_value(std::string_view v) { return parse_u32(v); }

}  // namespace

std::optional<ParaBorder> pbdr_edge(const Dom& dom, NodeId edge) {
  const std::string_view val = attr_any(dom, edge, "val").value_or("single");
  if (val == "nil" || val == "none") return std::nullopt;
  ParaBorder b;
  b.dbl = val == "double";
  // Eighths of a point; a hairline below half a point is drawn 0.24 pt
  // wide, and an edge of no readable width 0.6 pt.
  b.width = 0.6f;
  // The size 4 gives 0.5 pt and is kept, 3 gives 0.375 pt and becomes 0.24, and 200 gives 25 pt
  // and is held to 12.
  if (auto sz = attr_any(dom, edge, "sz"))
    if (auto n = parse_float(*sz); n && std::isfinite(*n)) b.width = *n / 8.0f < 0.5f ? 0.24f : std::min(*n / 8.0f, 12.0f);
  if (auto sp = attr_any(dom, edge, "space"))
    if (auto n = parse_float(*sp)) b.space = std::clamp(*n, 0.0f, 31.0f);
  if (auto c = attr_any(dom, edge, "color"))
    if (auto rgb = hex_rgb(*c)) b.color = *rgb;
  return b;
}

void apply_ppr(const Dom& dom, NodeId p_pr, ParaStyle& style, bool own) {
  if (auto jc = first_named(dom, p_pr, "jc"))
    if (auto v = exact_val(dom, *jc)) {
      if (*v == "center") style.align = Align::center;
      else if (*v == "right" || *v == "end") style.align = Align::end;
      else if (*v == "both" || *v == "distribute") style.align = Align::justified;
      else style.align = Align::start;
    }
  on_off(dom, direct(dom, p_pr, "bidi"), style.bidi);
  on_off(dom, direct(dom, p_pr, "widowControl"), style.widow_control);
  if (auto sp = first_named(dom, p_pr, "spacing")) {
    // This must come before the lengths are applied: they reach space_after and space_before only
    // while the automatic flag is off. For a style's properties the flag stays, and the length is
    // just remembered.
    if (own) {
      if (len_attr(dom, *sp, "after") && !attr_any(dom, *sp, "afterAutospacing")) style.after_autospacing = false;
      if (len_attr(dom, *sp, "before") && !attr_any(dom, *sp, "beforeAutospacing")) style.before_autospacing = false;
    }
    if (auto a = len_attr(dom, *sp, "after")) {
      style.given_after = *a;
      if (!style.after_autospacing) style.space_after = *a;
    }
    if (auto b = len_attr(dom, *sp, "before")) {
      style.given_before = *b;
      if (!style.before_autospacing) style.space_before = *b;
    }
    // Read after the lengths, so that switching automatic spacing off restores the latest
    // given_before, even one stated by an earlier w:pPr. Switched on, it puts 14 points in force.
    if (auto v = attr_any(dom, *sp, "beforeAutospacing")) {
      style.before_autospacing = autospacing_on(*v) && !style.html_autospacing_off;
      style.space_before = style.before_autospacing ? 14 : style.given_before;
    }
    if (auto v = attr_any(dom, *sp, "afterAutospacing")) {
      style.after_autospacing = autospacing_on(*v) && !style.html_autospacing_off;
      style.space_after = style.after_autospacing ? 14 : style.given_after;
    }
    if (auto line = attr_any(dom, *sp, "line")) {
      const std::string_view rule = attr_any(dom, *sp, "lineRule").value_or("auto");
      // A bare number is read by the rule: twentieths of a point for "exact" and "atLeast", 240ths
      // of a line otherwise. A value with a letter in it is read as a length.
      const bool unit = has_letter(*line);
      std::optional<float> value = unit ? parse_len(*line) : parse_float(*line);
      if (value) {
        // Both fixed heights are dropped first, so an inherited one cannot outlive a new rule. An
        // unreadable value never gets here and keeps the old rule whole.
        style.line_exact.reset();
        style.line_at_least.reset();
        const float pt = clamp_len(unit ? *value : *value / 20);
        if (rule == "atLeast") {
          style.line_at_least = pt;
          style.line_multiple = 1;
        } else if (rule == "exact") {
          style.line_exact = pt;
        } else if (unit) {
          // A length without a fixed rule becomes a multiple of 11 points, at least 0.8: 22 points
          // give 2, 5.5 points give 0.8.
          style.line_multiple = std::max(pt / 11, 0.8f);
        } else {
          // The raw number is used here, not pt: 360 gives 1.5 lines.
          style.line_multiple = std::clamp(*value / 240, 0.0f, 132.0f);
        }
      }
    }
  }
  if (auto bdr = first_named(dom, p_pr, "pBdr")) {
    const std::pair<std::string_view, std::optional<ParaBorder>*> edges[] = {
        {"top", &style.border_top}, {"left", &style.border_left},
        {"bottom", &style.border_bottom}, {"right", &style.border_right}};
    // An edge stated as "nil" or "none" clears the inherited border, while an edge not mentioned
    // keeps it.
    for (auto [name, field] : edges)
      if (auto e = first_named(dom, *bdr, name)) *field = pbdr_edge(dom, *e);
  }
  if (auto ind = first_named(dom, p_pr, "ind")) {
    // The presence of "left" decides, not its value: an unreadable "left" keeps the inherited
    // indent and "start" is not tried. The right side works the same way.
    auto left = attr_any(dom, *ind, "left") ? len_attr(dom, *ind, "left") : len_attr(dom, *ind, "start");
    if (left) style.indent_left = *left;
    auto right = attr_any(dom, *ind, "right") ? len_attr(dom, *ind, "right") : len_attr(dom, *ind, "end");
    if (right) style.indent_right = *right;
    if (auto f = len_attr(dom, *ind, "firstLine")) style.first_line = *f;
    // A hanging indent is stored as a negative first line, and being read last it wins over
    // "firstLine" when both are stated.
    if (auto h = len_attr(dom, *ind, "hanging")) style.first_line = -*h;
  }
  on_off(dom, first_named(dom, p_pr, "contextualSpacing"), style.contextual_spacing);
  // These two fields hold the negated property, so the false test is stored as it is and on_off
  // would set them the wrong way round.
  if (auto de = first_named(dom, p_pr, "autoSpaceDE")) style.no_auto_space_de = val_is_false(dom, de);
  if (auto dn = first_named(dom, p_pr, "autoSpaceDN")) style.no_auto_space_dn = val_is_false(dom, dn);
  apply_tab_stops(dom, p_pr, style.tabs);
  on_off(dom, first_named(dom, p_pr, "pageBreakBefore"), style.page_break_before);
  on_off(dom, first_named(dom, p_pr, "snapToGrid"), style.snap_to_grid);
  on_off(dom, first_named(dom, p_pr, "keepNext"), style.keep_next);
  on_off(dom, first_named(dom, p_pr, "keepLines"), style.keep_lines);
  if (auto ol = first_named(dom, p_pr, "outlineLvl"))
    if (auto v = attr_any(dom, *ol, "val"))
      if (auto n = outline_value(*v)) style.outline_level = *n;
  if (auto shd = direct(dom, p_pr, "shd")) {
    // The paragraph's own shading replaces its style's, also when it paints
    // nothing (no pattern, an automatic fill) or white on the white page:
    // the inherited colour is taken off then, and no white is painted.
    std::optional<Rgb> paint = shd_paint(dom, *shd);
    if (!paint)
      if (auto theme_fill = attr_any(dom, *shd, "themeFill")) paint = theme_slot_color(*theme_fill);
    // All three channels must be above 0.98: 250 of 255 (0.9804) counts as white, 249 (0.9765)
    // does not.
    if (paint && paint->r > 0.98f && paint->g > 0.98f && paint->b > 0.98f) paint.reset();
    style.shading = paint;
  }
}

}  // namespace convert
