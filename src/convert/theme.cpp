/*
 * Reads a theme part into a ThemeFonts and answers lookups on it. load_theme finds the part's
 * bytes and parse_theme_xml fills the result. The colour scheme is read before the fill and line
 * styles, since scheme_color is handed the theme as built so far. Whatever is absent or unreadable
 * stays empty instead of failing the load, so callers must expect nothing from each lookup.
 */
#include "convert/theme.h"

#include <algorithm>
#include <cmath>

#include "convert/drawing/colors.h"
#include "convert/package_parts.h"
#include "convert/text.h"
#include "convert/units.h"
#include "convert/xml_access.h"
#include "xmllinq/parse.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

// Changes ASCII letters only, so the bytes of multi-byte characters pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string> typeface(const Dom& dom, NodeId root, std::string_view collection, std::string_view slot) {
  auto c = first_local(dom, root, collection);
  if (!c) return std::nullopt;
  auto s = first_local(dom, *c, slot);
  if (!s) return std::nullopt;
  auto t = attr_any(dom, *s, "typeface");
  // A blank typeface counts as absent, which lets callers fall back. The trimming serves this test
  // alone: the name is returned with its white space.
  if (!t || trim_unicode_space(*t).empty()) return std::nullopt;
  return std::string(*t);
}

void collect_script_fonts(const Dom& dom, NodeId root, std::string_view collection, const std::string& kind,
                          ThemeFonts& theme) {
  auto c = first_local(dom, root, collection);
  if (!c) return;
  // An explicit stack avoids recursion on deep trees. Children are pushed in reverse so that they
  // are popped in document order; when a script is listed twice, the later entry therefore
  // overwrites the earlier.
  std::vector<NodeId> stack(dom.children(*c).rbegin(), dom.children(*c).rend());
  while (!stack.empty()) {
    NodeId n = stack.back();
    stack.pop_back();
    if (!dom.is_element(n)) continue;
    if (local_name_is(dom, n, "font")) {
      auto script = attr_any(dom, n, "script");
      auto face = attr_any(dom, n, "typeface");
      if (script && face) theme.script_fonts[{kind, std::string(*script)}] = std::string(*face);
    }
    auto kids = dom.children(n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
}

}  // namespace

std::optional<Rgb> hex_rgb(std::string_view text) {
  text = trim_unicode_space(text);
  // The length is tested before the plus sign is removed, so "+12345" passes with five digits and
  // gives 0x012345, while "+123456" is refused. At most six digits remain, so the value fits in 24
  // bits.
  if (text.size() != 6) return std::nullopt;
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t v = 0;
  for (char c : digits) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return Rgb::from_hex(v);
}

std::optional<Rgb> ThemeFonts::slot_color(std::string_view name) const {
  std::string_view slot = name;
  // Document names are turned into the scheme's slot names, as "bg2" into "lt2". A name not listed
  // here, such as "accent1", is looked up as it stands.
  if (name == "text1" || name == "tx1") slot = "dk1";
  else if (name == "text2" || name == "tx2") slot = "dk2";
  else if (name == "background1" || name == "bg1") slot = "lt1";
  else if (name == "background2" || name == "bg2") slot = "lt2";
  else if (name == "hyperlink") slot = "hlink";
  else if (name == "followedHyperlink") slot = "folHlink";
  auto it = colors.find(slot);
  if (it == colors.end()) return std::nullopt;
  return it->second;
}

ThemeFonts parse_theme_xml(std::string_view text) {
  ThemeFonts theme;
  Dom dom;
  // The bytes are made valid UTF-8 first, so a stray byte reaches the parser as U+FFFD.
  NodeId doc = xmllinq::parse::parse_xdocument(dom, utf8_lossy(text));
  std::optional<NodeId> root;
  // The root is the document's first element child; comments or other nodes before it are passed
  // over.
  for (NodeId c : dom.children(doc))
    if (dom.is_element(c)) {
      root = c;
      break;
    }
  if (!root) return theme;
  if (auto scheme = first_local(dom, *root, "clrScheme")) {
    for (NodeId c : dom.children(*scheme)) {
      if (!dom.is_element(c)) continue;
      std::optional<std::string_view> v;
      // An explicit srgbClr value wins over the lastClr stored with a system colour. A slot with
      // neither, or whose value is not a six-character hex colour, gets no entry, and slot_color
      // then returns nothing for it.
      if (auto s = first_local(dom, c, "srgbClr", "val")) v = attr_any(dom, *s, "val");
      else if (auto y = first_local(dom, c, "sysClr", "lastClr")) v = attr_any(dom, *y, "lastClr");
      if (!v) continue;
      if (auto rgb = hex_rgb(*v)) theme.colors[std::string(dom.name_ref(c).local())] = *rgb;
    }
  }
  collect_script_fonts(dom, *root, "majorFont", "major", theme);
  collect_script_fonts(dom, *root, "minorFont", "minor", theme);
  if (auto fills = first_local(dom, *root, "fillStyleLst")) {
    std::size_t i = 0;
    for (NodeId c : dom.children(*fills)) {
      // The index counts each element, not just solid fills, so positions match the list: with a
      // gradient second, fill_styles[1] stays empty and a solid third fill still lands in
      // fill_styles[2].
      if (!dom.is_element(c) || i >= 3) continue;
      if (local_name_is(dom, c, "solidFill")) theme.fill_styles[i] = scheme_color(dom, c, theme);
      ++i;
    }
  }
  if (auto lines = first_local(dom, *root, "lnStyleLst")) {
    std::size_t i = 0;
    for (NodeId c : dom.children(*lines)) {
      // Unlike the fills, only ln elements take up a position here.
      if (!local_name_is(dom, c, "ln") || i >= 3) continue;
      if (auto w = attr_any(dom, c, "w"))
        if (auto emu = parse_float(*w)) theme.line_widths_pt[i] = std::clamp(*emu / 12700.0f, 0.4f, 4.0f);
      theme.line_colors[i] = scheme_color(dom, c, theme);
      ++i;
    }
  }
  theme.major_latin = typeface(dom, *root, "majorFont", "latin");
  theme.minor_latin = typeface(dom, *root, "minorFont", "latin");
  theme.major_east_asia = typeface(dom, *root, "majorFont", "ea");
  theme.minor_east_asia = typeface(dom, *root, "minorFont", "ea");
  theme.major_cs = typeface(dom, *root, "majorFont", "cs");
  theme.minor_cs = typeface(dom, *root, "minorFont", "cs");
  return theme;
}

ThemeFonts load_theme(const opc::PartFs& fs) {
  std::string path = main_rel_part(fs, "theme", "word/theme/theme1.xml");
  auto bytes = fs.part_bytes(path);
  // The second path is tried only when the first part has no bytes; a part that is there but holds
  // no usable theme is not replaced by it.
  if (!bytes) bytes = fs.part_bytes("word/theme/theme2.xml");
  if (!bytes) return {};
  return parse_theme_xml(*bytes);
}

std::optional<std::string> theme_script_face(const ThemeFonts& theme, std::string_view name) {
  const std::string n = lower(name);
  // East Asian names are answered at once, even when the theme has no such face. Only
  // complex-script names go on to the fallback below.
  if (n.find("majoreastasia") != std::string::npos) return theme.major_east_asia;
  if (n.find("minoreastasia") != std::string::npos) return theme.minor_east_asia;
  std::string kind;
  if (n.find("majorcs") != std::string::npos || n.find("majorbidi") != std::string::npos) kind = "major";
  else if (n.find("minorcs") != std::string::npos || n.find("minorbidi") != std::string::npos) kind = "minor";
  else return std::nullopt;
  const auto& cs = kind == "major" ? theme.major_cs : theme.minor_cs;
  if (cs) return cs;
  // Without a cs typeface, the face that collect_script_fonts stored for the "Arab" script under
  // the same kind stands in.
  auto it = theme.script_fonts.find({kind, "Arab"});
  if (it != theme.script_fonts.end()) return it->second;
  return std::nullopt;
}

}  // namespace convert
