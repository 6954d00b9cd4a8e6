/*
 * Folds the properties of one w:rPr element into a RunStyle that already holds the formatting
 * below it. apply_rpr drives the work: it looks up each child by name and overwrites only the
 * fields that child speaks for, so calling it from the lowest layer to the highest gives the
 * combined style. Fonts and colours go through helpers that resolve theme references against
 * ThemeFonts. Some steps read fields that earlier ones set: the East Asian face needs the language
 * and the theme name, and shading gives way to a highlight. shd_paint stands apart and turns one
 * shading element into a colour.
 */
#include "convert/run_format.h"

#include <algorithm>
#include <array>

#include "convert/text.h"
#include "convert/units.h"
#include "convert/xml_access.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Callers pass only an element they have found, so a missing switch leaves the inherited value
// alone, while one that is present sets it either way.
bool on(const Dom& dom, NodeId el) { return !val_is_false(dom, el); }

// A missing attribute and "auto" in any case both give nothing, which lets the caller pick the
// default: shd_paint takes black for the pattern colour and, in a percentage mix, white for the
// fill.
std::optional<Rgb> attr_colour(const Dom& dom, NodeId el, std::string_view name) {
  auto v = attr_any(dom, el, name);
  if (!v || eq_ignore_ascii_case(*v, "auto")) return std::nullopt;
  return hex_rgb(*v);
}

// An unsigned 8-bit hexadecimal number: optional "+", hex digits, at most FF.
std::optional<float> hex_byte(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  unsigned n = 0;
  for (char c : v) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    n = n * 16 + static_cast<unsigned>(d);
    // Checked after every digit, so a long string stops here before n can overflow; leading zeros
    // are accepted.
    if (n > 0xFF) return std::nullopt;
  }
  return static_cast<float>(n);
}

std::optional<std::string> theme_resolution(const ThemeFonts& theme, std::string_view name,
                                            std::optional<std::string_view> fallback) {
  // The reference is matched by the words inside it, without regard to case: "majorHAnsi" contains
  // "major" and gives the major Latin face. A bidi name tries its script face first and falls
  // through to the Latin faces if there is none. The fallback is used only when the theme supplies
  // nothing.
  const std::string n = lower(name);
  if (contains(n, "bidi"))
    if (auto f = theme_script_face(theme, n)) return f;
  if (contains(n, "major") && theme.major_latin) return theme.major_latin;
  if (contains(n, "minor") && theme.minor_latin) return theme.minor_latin;
  if (fallback) return std::string(*fallback);
  return std::nullopt;
}

// hansi_family is held only when it differs from the main face, ignoring case; unset means there
// is no separate face.
void set_hansi(RunStyle& style, std::string_view h, std::string_view against) {
  if (eq_ignore_ascii_case(h, against))
    style.hansi_family.reset();
  else
    style.hansi_family = std::string(h);
}

void apply_fonts(const Dom& dom, NodeId f, RunStyle& style, const ThemeFonts& theme) {
  // A direct face name wins over a theme reference and also clears the stored reference, otherwise
  // east_asia_by_language would replace the named face afterwards. A theme reference is stored
  // even if no face is found for it, because the language may still supply one.
  if (auto ea = attr_any(dom, f, "eastAsia")) {
    style.east_asia_family = std::string(*ea);
    style.east_asia_theme.reset();
  } else if (auto eat = attr_any(dom, f, "eastAsiaTheme")) {
    style.east_asia_theme = std::string(*eat);
    if (auto face = theme_script_face(theme, *eat)) style.east_asia_family = *face;
  }
  // As above, a direct name beats the theme; both spellings of the theme attribute are accepted.
  if (auto cs = attr_any(dom, f, "cs")) {
    style.cs_family = std::string(*cs);
  } else {
    auto t = attr_any(dom, f, "cstheme");
    if (!t) t = attr_any(dom, f, "csTheme");
    if (t)
      if (auto face = theme_script_face(theme, *t)) style.cs_family = *face;
  }
  if (auto hint = attr_any(dom, f, "hint"))
    style.hint = *hint == "eastAsia" ? FontHint::east_asia : *hint == "cs" ? FontHint::cs : FontHint::none;
  auto a = attr_any(dom, f, "ascii");
  auto h = attr_any(dom, f, "hAnsi");
  auto at = attr_any(dom, f, "asciiTheme");
  auto ht = attr_any(dom, f, "hAnsiTheme");
  // Four cases follow: a direct ascii name; hAnsi without an ascii theme; only an hAnsi theme, or
  // nothing; and an ascii theme, perhaps with hAnsi. Where no case sets a family, the inherited
  // one stays.
  if (a) {
    if (h)
      set_hansi(style, *h, *a);
    else if (style.hansi_family && eq_ignore_ascii_case(*style.hansi_family, *a))
      style.hansi_family.reset();
    auto t = at ? at : ht;
    // A face with "display" in its name yields to the theme when a theme reference stands beside
    // it: "Some Display" with asciiTheme "majorHAnsi" becomes the theme's major Latin face, or
    // stays "Some Display" if the theme has none.
    if (contains(lower(*a), "display") && t) {
      if (auto r = theme_resolution(theme, *t, *a)) style.family = *r;
    } else {
      style.family = std::string(*a);
    }
  } else if (h && !at) {
    set_hansi(style, *h, style.family);
  } else if (!h && !at) {
    if (ht)
      if (auto r = theme_resolution(theme, *ht, std::nullopt)) style.family = *r;
  } else if (at) {
    // The hAnsi name serves as fallback for an unresolved theme. The family must be settled before
    // the next line compares hAnsi with it; after a fallback the two are equal and the separate
    // face is dropped.
    if (auto r = theme_resolution(theme, *at, h)) style.family = *r;
    if (h) set_hansi(style, *h, style.family);
  }
}

// Picks the East Asian theme face by language. It works on the accumulated style, so the theme
// reference and the language may come from different layers. For example, "zh-TW" is lowered to
// "zh-tw" and selects "Hant", while "zh-CN" reaches the general "zh" test and selects "Hans"; the
// longer prefixes must therefore be tested first.
void east_asia_by_language(RunStyle& style, const ThemeFonts& theme) {
  if (!style.east_asia_theme || !style.east_asia_lang || style.east_asia_lang->empty()) return;
  const std::string tag = lower(*style.east_asia_lang);
  std::string_view script;
  if (tag.size() == 1)
    return;
  else if (tag.starts_with("ja"))
    script = "Jpan";
  else if (tag.starts_with("ko"))
    script = "Hang";
  else if (tag.starts_with("zh-hant") || tag.starts_with("zh-tw") || tag.starts_with("zh-hk") ||
           tag.starts_with("zh-mo"))
    script = "Hant";
  else if (tag.starts_with("zh"))
    script = "Hans";
  else
    return;
  const std::string kind = contains(lower(*style.east_asia_theme), "major") ? "major" : "minor";
  auto it = theme.script_fonts.find({kind, std::string(script)});
  // Without a face for that script the family found earlier stays.
  if (it != theme.script_fonts.end()) style.east_asia_family = it->second;
}

struct Highlight {
  std::string_view name;
  Rgb color;
};
constexpr std::array<Highlight, 15> HIGHLIGHTS = {{
    {"black", {0, 0, 0}},        {"blue", {0, 0, 1}},         {"cyan", {0, 1, 1}},
    {"green", {0, 1, 0}},        {"magenta", {1, 0, 1}},      {"red", {1, 0, 0}},
    {"yellow", {1, 1, 0}},       {"darkBlue", {0, 0, 0.5}},   {"darkCyan", {0, 0.5, 0.5}},
    {"darkGreen", {0, 0.5, 0}},  {"darkMagenta", {0.5, 0, 0.5}}, {"darkRed", {0.5, 0, 0}},
    {"darkYellow", {0.5, 0.5, 0}}, {"darkGray", {0.5, 0.5, 0.5}}, {"lightGray", {0.75, 0.75, 0.75}},
}};

// Tries the sources in order: an explicit hex value, the theme colour, "auto", and textFill only
// when there is no color element at all. If none resolves, the inherited colour stays.
void apply_color(const Dom& dom, NodeId r_pr, RunStyle& style, const ThemeFonts& theme) {
  if (auto c = first_named(dom, r_pr, "color")) {
    auto v = w_val(dom, *c);
    if (v && *v != "auto")
      if (auto rgb = hex_rgb(*v)) {
        style.color = *rgb;
        style.color_auto = false;
        return;
      }
    if (auto name = attr_any(dom, *c, "themeColor"))
      if (auto base = theme.slot_color(*name)) {
        Rgb col = *base;
        if (auto s = attr_any(dom, *c, "themeShade"))
          if (auto shade = hex_byte(*s)) col = {col.r * *shade / 255, col.g * *shade / 255, col.b * *shade / 255};
        if (auto t = attr_any(dom, *c, "themeTint"))
          if (auto tint = hex_byte(*t)) {
            // The smaller the tint value, the closer the result is to white. Tint "99" is 153, so
            // k is 1 - 0.6 = 0.4, and a black channel rises from 0 to 0.4. A shade, if present,
            // has already darkened the colour.
            const float k = 1 - *tint / 255;
            col = {col.r + (1 - col.r) * k, col.g + (1 - col.g) * k, col.b + (1 - col.b) * k};
          }
        style.color = col;
        style.color_auto = false;
        return;
      }
    // Reached only if no theme colour resolved, so "auto" beside a usable themeColor does not win.
    if (v && *v == "auto") {
      style.color = {};
      style.color_auto = true;
    }
    return;
  }
  auto fill = first_local(dom, r_pr, "textFill");
  if (!fill || first_local(dom, *fill, "noFill")) return;
  if (auto s = first_local(dom, *fill, "schemeClr"))
    if (auto val = attr_any(dom, *s, "val"))
      if (auto col = theme.slot_color(*val)) {
        style.color = *col;
        style.color_auto = false;
      }
}

// Whether some element below `root` with that local name has no noFill.
bool visible_outline(const Dom& dom, NodeId root) {
  std::vector<NodeId> stack(dom.children(root).rbegin(), dom.children(root).rend());
  while (!stack.empty()) {
    NodeId n = stack.back();
    stack.pop_back();
    if (!dom.is_element(n)) continue;
    if (local_name_is(dom, n, "textOutline") && !first_local(dom, n, "noFill")) return true;
    // Children are pushed in reverse so that they are popped in document order. An outline that
    // has noFill does not end the search; its descendants are still visited.
    auto kids = dom.children(n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return false;
}

}  // namespace

// The colour a shading paints, or nothing. "nil" paints nothing even when a fill is given, "solid"
// uses the pattern colour, and "pctN" mixes the two. Any other pattern, or a percentage that does
// not parse, gives the plain fill.
std::optional<Rgb> shd_paint(const Dom& dom, NodeId shd) {
  const std::optional<Rgb> fill = attr_colour(dom, shd, "fill");
  const std::string_view pattern = attr_any(dom, shd, "val").value_or("clear");
  if (pattern == "nil") return std::nullopt;
  if (pattern == "solid") return attr_colour(dom, shd, "color").value_or(Rgb{});
  if (pattern.size() >= 3 && pattern.starts_with("pct"))
    if (auto p = parse_float(pattern.substr(3))) {
      // The share is held to 0..1. "pct25" with black over white gives 1 * 0.75 + 0 * 0.25 = 0.75
      // in each channel.
      const float t = std::clamp(*p / 100, 0.0f, 1.0f);
      const Rgb base = fill.value_or(Rgb{1, 1, 1});
      const Rgb fore = attr_colour(dom, shd, "color").value_or(Rgb{});
      return Rgb{base.r * (1 - t) + fore.r * t, base.g * (1 - t) + fore.g * t, base.b * (1 - t) + fore.b * t};
    }
  return fill;
}

void apply_rpr(const Dom& dom, NodeId r_pr, RunStyle& style, const ThemeFonts& theme) {
  auto named = [&](std::string_view local) { return first_named(dom, r_pr, local); };
  // Sizes are in half-points, so "24" gives 12 pt. Text that does not parse leaves the inherited
  // size.
  if (auto sz = named("sz"))
    if (auto v = w_val(dom, *sz))
      if (auto f = parse_float(*v)) style.size_pt = *f * 0.5f;
  if (auto sz = named("szCs"))
    if (auto v = w_val(dom, *sz))
      if (auto f = parse_float(*v)) style.cs_size_pt = *f * 0.5f;
  if (auto lang = named("lang"))
    if (auto ea = attr_any(dom, *lang, "eastAsia")) style.east_asia_lang = std::string(*ea);
  if (auto fonts = named("rFonts")) apply_fonts(dom, *fonts, style, theme);
  // Runs even without rFonts, since a w:lang alone can change the face chosen for an inherited
  // theme reference. It has to follow both the language and the font step.
  east_asia_by_language(style, theme);
  if (auto e = named("rtl")) style.rtl = on(dom, *e);
  if (auto e = named("vanish")) style.vanish = on(dom, *e);
  if (auto e = named("b")) {
    style.bold = on(dom, *e);
    // Records that bold was stated, even when it was stated as off; the italic flag below works
    // the same way.
    style.bold_set = true;
  }
  if (auto e = named("i")) {
    style.italic = on(dom, *e);
    style.italic_set = true;
  }
  if (auto u = named("u")) {
    auto v = w_val(dom, *u);
    // A w:u without a value takes the underline off. "none" and "wave" fall in the four-letter
    // branch, the only one with a value that can remove the line; values of other lengths always
    // draw one, doubled for "double" and "thick".
    if (!v) {
      style.underline = style.underline_double = style.underline_wavy = false;
    } else if (v->size() == 4) {
      style.underline = *v != "none";
      style.underline_double = false;
      style.underline_wavy = *v == "wave" || *v == "wavy";
    } else {
      style.underline = true;
      style.underline_double = *v == "double" || *v == "thick";
      style.underline_wavy = false;
    }
  }
  {
    // Each switch holds what the formatting below says until it is named
    // again: an rPr without w:strike keeps the style's strike.
    bool single = style.strike && !style.double_strike;
    // strike is also true for a double line, so the single line was separated out first. With only
    // dstrike inherited, single is false, and a dstrike switched off here removes the line
    // entirely.
    if (auto st = named("strike")) single = on(dom, *st);
    if (auto ds = named("dstrike")) style.double_strike = on(dom, *ds);
    style.strike = single || style.double_strike;
  }
  if (auto va = named("vertAlign"))
    if (auto v = attr_any(dom, *va, "val")) style.vert_align = *v == "superscript" ? 1 : *v == "subscript" ? 2 : 0;
  apply_color(dom, r_pr, style, theme);
  {
    // An outline alone does not set text_effects: it needs a shadow, or a color without sz, beside
    // it, whereas a reflection is enough by itself. The flag is only ever raised here, so an
    // inherited one stays.
    const bool outline = visible_outline(dom, r_pr);
    if (first_local(dom, r_pr, "reflection") || (first_local(dom, r_pr, "shadow") && outline) ||
        (outline && named("color") && !named("sz")))
      style.text_effects = true;
  }
  if (auto hl = named("highlight"))
    if (auto v = attr_any(dom, *hl, "val")) {
      // Cleared before the lookup, so a name the table lacks, such as "none", removes an inherited
      // highlight and lets the shading step at the end apply. Names are compared exactly.
      style.background.reset();
      style.background_is_highlight = false;
      for (const Highlight& h : HIGHLIGHTS)
        if (h.name == *v) {
          style.background = h.color;
          style.background_is_highlight = true;
        }
    }
  if (auto sp = named("spacing"))
    if (auto v = attr_any(dom, *sp, "val"))
      if (auto len = parse_len(*v)) style.spacing_pt = clamp_len(*len);
  if (auto w = named("w"))
    if (auto v = attr_any(dom, *w, "val")) {
      std::string_view t = trim_unicode_space(*v);
      while (!t.empty() && t.back() == '%') t.remove_suffix(1);
      // "150%" and "150" both give 1.5. Zero, negative and unreadable values are ignored, which
      // keeps the scale above zero.
      if (auto f = parse_float(t); f && *f > 0) style.scale = *f / 100;
    }
  if (auto e = named("caps")) style.caps = on(dom, *e);
  if (auto e = named("smallCaps")) style.small_caps = on(dom, *e);
  if (auto p = named("position"))
    if (auto v = attr_any(dom, *p, "val"))
      if (auto f = parse_float(*v)) style.position_pt = clamp_len(*f * 0.5f);
  // Values above 65535 are skipped, because the cast to 16 bits would wrap them into a different
  // number.
  if (auto k = named("kern"))
    if (auto v = attr_any(dom, *k, "val"))
      if (auto n = parse_u32(*v); n && *n <= 65535) style.kern = static_cast<std::uint16_t>(*n);
  // A run's shading replaces shading it inherits (one that paints nothing
  // takes it off); a highlight stands over any shading.
  if (!style.background_is_highlight)
    if (auto shd = named("shd")) {
      style.background = shd_paint(dom, *shd);
      style.background_is_highlight = false;
    }
}

}  // namespace convert
