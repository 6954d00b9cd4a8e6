#include "convert/styles.h"

#include "convert/units.h"
#include "convert/xml_access.h"
#include "namespaces.h"
#include "xmllinq/parse.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

constexpr int MAX_BASED_ON_STEPS = 12;

std::optional<bool> on_off(const Dom& dom, NodeId parent, std::string_view local) {
  auto el = first_named(dom, parent, local);
  if (!el) return std::nullopt;
  return !val_is_false(dom, el);
}

std::optional<std::uint32_t> hex_color(std::string_view v) {
  if (v.size() != 6) return std::nullopt;
  std::uint32_t out = 0;
  for (char c : v) {
    std::uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
    out = out * 16 + d;
  }
  return out;
}

struct RawStyle {
  NamedStyle style;
  bool own_left = false;
  bool own_hanging = false;
};

// Resolves the basedOn chains of one style family.
std::map<std::string, NamedStyle> resolve(std::map<std::string, RawStyle>& raw) {
  std::map<std::string, NamedStyle> out;
  for (auto& [id, r] : raw) {
    NamedStyle s = r.style;
    s.sets_left_indent = r.own_left;
    s.sets_hanging_indent = r.own_hanging;
    const RawStyle* cur = &r;
    for (int step = 0; step < MAX_BASED_ON_STEPS && cur->style.based_on; ++step) {
      auto b = raw.find(*cur->style.based_on);
      if (b == raw.end() || &b->second == &r) break;
      cur = &b->second;
      s.sets_left_indent = s.sets_left_indent || cur->own_left;
      s.sets_hanging_indent = s.sets_hanging_indent || cur->own_hanging;
      s.run.inherit(cur->style.run);
    }
    out.emplace(id, std::move(s));
  }
  return out;
}

}  // namespace

Rgb Rgb::from_hex(std::uint32_t rrggbb) {
  return {static_cast<float>((rrggbb >> 16) & 0xFF) / 255.0f, static_cast<float>((rrggbb >> 8) & 0xFF) / 255.0f,
          static_cast<float>(rrggbb & 0xFF) / 255.0f};
}

void RunProps::inherit(const RunProps& base) {
  if (!font) font = base.font;
  if (!size) size = base.size;
  if (!bold) bold = base.bold;
  if (!italic) italic = base.italic;
  if (!underline) underline = base.underline;
  if (!strike) strike = base.strike;
  if (!color) color = base.color;
}

void RunProps::apply(RunStyle& style) const {
  if (font) style.family = *font;
  if (size) style.size_pt = *size;
  if (bold) style.bold = *bold;
  if (italic) style.italic = *italic;
  if (underline) style.underline = *underline;
  if (strike) style.strike = *strike;
  if (color) {
    style.color = *color;
    style.color_auto = false;
  }
}

RunProps read_run_props(const Dom& dom, NodeId r_pr) {
  RunProps p;
  if (auto f = first_named(dom, r_pr, "rFonts")) {
    if (auto a = attr_any(dom, *f, "ascii"))
      p.font = std::string(*a);
    else if (auto h = attr_any(dom, *f, "hAnsi"))
      p.font = std::string(*h);
  }
  if (auto sz = first_named(dom, r_pr, "sz"))
    if (auto v = attr_any(dom, *sz, "val"))
      if (auto f = parse_float(*v)) p.size = *f / 2.0f;
  p.bold = on_off(dom, r_pr, "b");
  p.italic = on_off(dom, r_pr, "i");
  p.strike = on_off(dom, r_pr, "strike");
  if (auto u = first_named(dom, r_pr, "u")) {
    auto v = attr_any(dom, *u, "val");
    p.underline = !val_is_false(dom, u) && !(v && *v == "none");
  }
  if (auto c = first_named(dom, r_pr, "color"))
    if (auto v = attr_any(dom, *c, "val"))
      if (auto hex = hex_color(*v)) p.color = Rgb::from_hex(*hex);
  return p;
}

const NamedStyle* StyleSheet::para_style(std::string_view id) const {
  auto it = paragraph.find(std::string(id));
  return it == paragraph.end() ? nullptr : &it->second;
}

const NamedStyle* StyleSheet::char_style(std::string_view id) const {
  auto it = character.find(std::string(id));
  return it == character.end() ? nullptr : &it->second;
}

const NamedStyle* StyleSheet::named(std::string_view id) const {
  auto it = styles.find(id);
  return it == styles.end() ? nullptr : &it->second;
}

StyleSheet parse_styles_xml(std::string_view text) {
  StyleSheet sheet;
  Dom dom;
  NodeId doc = xmllinq::parse::parse_xdocument(dom, text);
  auto root = dom.root(doc);
  if (!root) return sheet;
  std::map<std::string, RawStyle> paras, chars;
  for (NodeId st : dom.elements(*root, namespaces::W::name("style"))) {
    auto id = attr_any(dom, st, "styleId");
    if (!id) continue;
    std::string_view type = attr_any(dom, st, "type").value_or("paragraph");
    if (type != "paragraph" && type != "character") continue;
    RawStyle r;
    r.style.id = std::string(*id);
    if (auto b = first_named(dom, st, "basedOn"))
      if (auto v = attr_any(dom, *b, "val")) r.style.based_on = std::string(*v);
    if (auto ppr = first_named(dom, st, "pPr")) {
      NumPr np = num_pr(dom, *ppr);
      if (np.num_id) r.style.num = np;
      if (auto ind = first_named(dom, *ppr, "ind")) {
        r.own_left = attr_any(dom, *ind, "left") || attr_any(dom, *ind, "start");
        r.own_hanging =
            attr_any(dom, *ind, "hanging") || attr_any(dom, *ind, "firstLine");
      }
    }
    if (auto rpr = first_named(dom, st, "rPr")) r.style.run = read_run_props(dom, *rpr);
    auto& family = type == "character" ? chars : paras;
    family.emplace(r.style.id, std::move(r));  // the first of an id wins
  }
  sheet.paragraph = resolve(paras);
  sheet.character = resolve(chars);
  return sheet;
}

void apply_mark_rpr(const Dom& dom, NodeId r_pr, RunStyle& style,
                    const StyleSheet& styles) {
  if (auto rs = first_named(dom, r_pr, "rStyle"))
    if (auto v = attr_any(dom, *rs, "val"))
      if (const NamedStyle* cs = styles.char_style(*v)) cs->run.apply(style);
  read_run_props(dom, r_pr).apply(style);
}

}  // namespace convert
