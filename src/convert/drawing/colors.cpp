/*
 * Resolves the fill color, outline color and outline width of a drawing shape from its XML. The
 * shape functions search the shape's descendants for direct formatting first, and fall back on the
 * style references (fillRef, lnRef), whose index picks an entry of the theme. Color elements go
 * through scheme_color, which finds the base color by its notation and has apply_lum adjust it. An
 * empty color covers both "paint nothing" and "could not be resolved", so callers cannot tell the
 * two apart. No state is kept between calls.
 */
#include "convert/drawing/colors.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "convert/text.h"
#include "convert/xml_access.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

// The whole text must be one number that fits 32 bits: "12pt", a lone "+" and an overflowing value
// all give nothing. The plus sign is skipped by hand because from_chars does not accept one.
std::optional<std::int32_t> parse_i32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const char* b = s.data();
  if (*b == '+') ++b;
  std::int32_t v = 0;
  auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size() || b == s.data() + s.size()) return std::nullopt;
  return v;
}

// Snaps a channel to the nearest of the 256 steps of an 8-bit color, so 0.5 becomes 128/255.
float round255(double c) { return static_cast<float>(std::clamp(std::round(c * 255.0) / 255.0, 0.0, 1.0)); }

// The first descendant named `local` whose val parses.
std::optional<double> modifier(const Dom& dom, NodeId c, std::string_view local) {
  for (NodeId d : dom.descendants(c))
    if (local_name_is(dom, d, local))
      if (auto v = attr_any(dom, d, "val"))
        if (auto f = parse_finite(*v)) return *f;
  return std::nullopt;
}

// Climbs the parents from `node` and stops below `top`, which is itself not tested. The fill
// search uses this to keep an outline's own solidFill or gradient stop from passing as the shape's
// fill.
bool inside_ln(const Dom& dom, NodeId node, NodeId top) {
  for (auto p = dom.parent(node); p && *p != top; p = dom.parent(*p))
    if (local_name_is(dom, *p, "ln")) return true;
  return false;
}

// The document's theme wins; the built-in palette answers only for slots the theme leaves without
// a color.
std::optional<Rgb> theme_slot(const ThemeFonts& theme, std::string_view name) {
  if (auto c = theme.slot_color(name)) return c;
  return theme_slot_color(name);
}

}  // namespace

// Names are matched case-sensitively. An unknown name has to return early, since v = 0 is a valid
// result (black) and cannot mark a miss.
std::optional<Rgb> theme_slot_color(std::string_view n) {
  std::uint32_t v = 0;
  if (n == "dk1" || n == "tx1" || n == "text1") v = 0x000000;
  else if (n == "lt1" || n == "bg1") v = 0xFFFFFF;
  else if (n == "dk2" || n == "tx2" || n == "text2") v = 0x1F497D;
  else if (n == "lt2" || n == "bg2") v = 0xEEECE1;
  else if (n == "accent1") v = 0x4F81BD;
  else if (n == "accent2") v = 0xC0504D;
  else if (n == "accent3") v = 0x9BBB59;
  else if (n == "accent4") v = 0x8064A2;
  else if (n == "accent5") v = 0x4BACC6;
  else if (n == "accent6") v = 0xF79646;
  else if (n == "hlink" || n == "hyperlink") v = 0x0000FF;
  else if (n == "folHlink" || n == "followedHyperlink") v = 0x800080;
  else return std::nullopt;
  return Rgb::from_hex(v);
}

std::optional<Rgb> vml_color(std::string_view text) {
  text = trim_unicode_space(text);
  // Only the first word counts, so text after a space is dropped: "red [10]" reads as "red".
  std::size_t end = 0;
  while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' && text[end] != '\r') ++end;
  std::string_view tok = text.substr(0, end);
  if (tok.empty()) return std::nullopt;
  if (tok.front() == '#') {
    // The short form doubles each digit: "#f80" becomes "ff8800".
    if (tok.size() == 4) return hex_rgb(std::string{tok[1], tok[1], tok[2], tok[2], tok[3], tok[3]});
    return hex_rgb(tok.substr(1));
  }
  std::string low(tok);
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::pair<std::string_view, std::uint32_t> names[] = {
      {"red", 0xFF0000},   {"gray", 0x808080},  {"grey", 0x808080},   {"lime", 0x00FF00},   {"aqua", 0x00FFFF},
      {"teal", 0x008080},  {"blue", 0x0000FF},  {"navy", 0x000080},   {"black", 0x000000},  {"white", 0xFFFFFF},
      {"olive", 0x808000}, {"green", 0x008000}, {"silver", 0xC0C0C0}, {"maroon", 0x800000}, {"yellow", 0xFFFF00},
      {"purple", 0x800080}, {"fuchsia", 0xFF00FF}};
  for (auto [n, v] : names)
    if (n == low) return Rgb::from_hex(v);
  return std::nullopt;
}

// Changes `rgb` in place, first by lumMod and lumOff, then by shade. The values are in thousandths
// of a percent, so 75000 is 0.75; a missing lumMod counts as 1 and a missing lumOff as 0.
void apply_lum(const Dom& dom, NodeId c, Rgb& rgb) {
  const double mod = modifier(dom, c, "lumMod").value_or(100000) / 100000.0;
  const double off = modifier(dom, c, "lumOff").value_or(0) / 100000.0;
  double r = rgb.r, g = rgb.g, b = rgb.b;
  // A lumMod alone scales the lightness in HSL, which keeps hue and saturation: pure red at 50%
  // goes from lightness 0.5 to 0.25 and ends as (128/255, 0, 0). With an offset, each channel is
  // scaled and shifted directly instead, so 0.2 at 60% plus 40% gives 0.52.
  if (std::fabs(off) < 0.000001 && std::fabs(mod - 1) > 0.000001) {
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double l = (mx + mn) * 0.5, d = mx - mn;
    double h = 0, s = 0;
    // Greys keep h = s = 0. Without this test, black and white would divide zero by zero here.
    if (d >= 1e-8) {
      s = d / (1 - std::fabs(2 * l - 1));
      if (std::fabs(mx - r) <= std::fabs(mx - g) && std::fabs(mx - r) <= std::fabs(mx - b)) h = (g - b) / d + (g < b ? 6 : 0);
      else if (std::fabs(mx - g) <= std::fabs(mx - b)) h = (b - r) / d + 2;
      else h = (r - g) / d + 4;
    }
    const double l2 = std::clamp(l * mod, 0.0, 1.0);
    // Hue is counted in sixths of the color circle (red 0, green 2, blue 4); the sixth it falls in
    // decides which channels get C and X below.
    double hp = std::fmod(h, 6.0);
    if (hp < 0) hp += 6;
    const double C = (1 - std::fabs(2 * l2 - 1)) * s;
    double h2 = std::fmod(hp, 2.0);
    if (h2 < 0) h2 += 2;
    const double X = C * (1 - std::fabs(h2 - 1)), m = l2 - C / 2;
    double rr = 0, gg = 0, bb = 0;
    if (hp < 1) rr = C, gg = X;
    else if (hp < 2) rr = X, gg = C;
    else if (hp < 3) gg = C, bb = X;
    else if (hp < 4) gg = X, bb = C;
    else if (hp < 5) rr = X, bb = C;
    else rr = C, bb = X;
    rgb = {round255(rr + m), round255(gg + m), round255(bb + m)};
  } else {
    rgb = {static_cast<float>(std::clamp(r * mod + off, 0.0, 1.0)), static_cast<float>(std::clamp(g * mod + off, 0.0, 1.0)),
           static_cast<float>(std::clamp(b * mod + off, 0.0, 1.0))};
  }
  // Shade works on linear light: each channel is decoded from sRGB, scaled and encoded again.
  // White at 50% thus becomes 188/255, not 128/255.
  if (auto shade = modifier(dom, c, "shade")) {
    const double f = std::clamp(*shade / 100000.0, 0.0, 1.0);
    const auto one = [&](float v) {
      const double lin = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
      const double x = std::clamp(lin * f, 0.0, 1.0);
      return round255(x <= 0.0031308 ? x * 12.92 : 1.055 * std::pow(x, 1 / 2.4) - 0.055);
    };
    rgb = {one(rgb.r), one(rgb.g), one(rgb.b)};
  }
}

// The first notation found, in the order tested, decides alone: if its value does not resolve, the
// later ones are not tried. A system color is read from lastClr, the RGB value stored with it.
std::optional<Rgb> scheme_color(const Dom& dom, NodeId e, const ThemeFonts& theme) {
  const auto modified = [&](NodeId c, std::optional<Rgb> rgb) -> std::optional<Rgb> {
    if (rgb) apply_lum(dom, c, *rgb);
    return rgb;
  };
  if (auto c = first_local(dom, e, "srgbClr")) return modified(*c, hex_rgb(attr_any(dom, *c, "val").value_or("")));
  if (auto c = first_local(dom, e, "schemeClr")) {
    auto v = attr_any(dom, *c, "val");
    return v ? modified(*c, theme_slot(theme, *v)) : std::nullopt;
  }
  if (auto c = first_local(dom, e, "sysClr")) return modified(*c, hex_rgb(attr_any(dom, *c, "lastClr").value_or("")));
  if (auto c = first_local(dom, e, "prstClr")) return modified(*c, vml_color(attr_any(dom, *c, "val").value_or("")));
  return std::nullopt;
}

std::optional<Rgb> shape_fill_color(const Dom& dom, NodeId s, const ThemeFonts& theme) {
  for (NodeId d : dom.descendants(s))
    if (local_name_is(dom, d, "spPr"))
      for (NodeId c : dom.children(d)) {
        // Only direct children of spPr are tested, so a noFill inside the outline does not clear
        // the fill.
        if (local_name_is(dom, c, "noFill") || local_name_is(dom, c, "blipFill")) return std::nullopt;
      }
  for (NodeId d : dom.descendants(s))
    if (local_name_is(dom, d, "solidFill") && !inside_ln(dom, d, s))
      if (auto c = scheme_color(dom, d, theme)) return c;
  for (NodeId d : dom.descendants(s))
    if (local_name_is(dom, d, "gs") && !inside_ln(dom, d, s)) {
      if (auto c = scheme_color(dom, d, theme)) return c;
      // The first gradient stop outside the outline stands for the whole gradient; if its color
      // does not resolve, the search moves on to the style reference rather than to the next stop.
      break;
    }
  std::optional<std::int32_t> idx;
  for (NodeId d : dom.descendants(s))
    if (local_name_is(dom, d, "fillRef"))
      if (auto i = parse_i32(attr_any(dom, d, "idx").value_or(""))) {
        idx = i;
        break;
      }
  // Index 0 means the style gives no fill.
  if (!idx || *idx == 0) return std::nullopt;
  if (*idx >= 1 && *idx <= 3 && theme.fill_styles[*idx - 1]) return theme.fill_styles[*idx - 1];
  // Reached when the index is outside 1 to 3 or the theme has no color for it; the reference's own
  // color is then used.
  for (NodeId d : dom.descendants(s))
    if (local_name_is(dom, d, "fillRef"))
      if (auto c = scheme_color(dom, d, theme)) return c;
  return std::nullopt;
}

// A reference whose idx is not a number is passed over, and the next one is tried.
std::optional<std::int32_t> ln_ref_idx(const Dom& dom, NodeId s) {
  for (NodeId d : dom.descendants(s))
    if (local_name_is(dom, d, "lnRef"))
      if (auto i = parse_i32(attr_any(dom, d, "idx").value_or(""))) return i;
  return std::nullopt;
}

bool shape_ln_is_nofill(const Dom& dom, NodeId s) {
  for (NodeId d : dom.descendants(s))
    if (local_name_is(dom, d, "ln") && first_local(dom, d, "noFill")) return true;
  return false;
}

std::optional<Rgb> shape_line_color(const Dom& dom, NodeId s, const ThemeFonts& theme) {
  for (NodeId d : dom.descendants(s))
    if (local_name_is(dom, d, "ln")) {
      // An explicit noFill ends the search, so the style cannot bring the outline back. An outline
      // without a usable color, such as one that sets only a width, falls through to lnRef.
      if (first_local(dom, d, "noFill")) return std::nullopt;
      if (auto c = scheme_color(dom, d, theme)) return c;
    }
  const auto idx = ln_ref_idx(dom, s);
  if (!idx || *idx == 0) return std::nullopt;
  if (*idx >= 1 && *idx <= 3 && theme.line_colors[*idx - 1]) return theme.line_colors[*idx - 1];
  for (NodeId d : dom.descendants(s))
    if (local_name_is(dom, d, "lnRef"))
      if (auto c = scheme_color(dom, d, theme)) return c;
  return std::nullopt;
}

// The widest outline drawn: Word's own limit of 1,584 pt.
constexpr float MAX_LINE_WIDTH = 1584;

// Gives a width even for a shape without an outline, so whether to draw one must be decided
// separately, from shape_line_color or shape_ln_is_nofill.
float shape_line_width(const Dom& dom, NodeId s, const ThemeFonts& theme) {
  for (NodeId d : dom.descendants(s))
    if (local_name_is(dom, d, "ln") && !first_local(dom, d, "noFill"))
      if (auto w = attr_any(dom, d, "w"))
        if (auto v = parse_finite(*w)) {
          // Widths are in EMU, 12700 to the point: 19050 gives 1.5 pt. Zero or negative widths
          // become a thin 0.4 pt line.
          const float pt = static_cast<float>(*v / 12700.0);
          return pt > 0 ? std::min(pt, MAX_LINE_WIDTH) : 0.4f;
        }
  const std::int32_t idx = ln_ref_idx(dom, s).value_or(0);
  if (idx >= 1 && idx <= 3 && theme.line_widths_pt[idx - 1]) return *theme.line_widths_pt[idx - 1];
  // Without a theme width, indexes 1, 2 and 3 give 0.5, 1 and 1.5 pt; a missing reference or any
  // other index gives 1 pt.
  return idx == 1 ? 0.5f : idx == 3 ? 1.5f : 1.0f;
}

}  // namespace convert
