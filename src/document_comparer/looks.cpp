// The look of paragraphs and runs: their properties as the document's
// defaults, styles, lists and theme resolve them, written as one digest per
// paragraph and per run. Two documents that write one look in two ways
// (a property copied from the style, a theme font written out by name, an
// explicit default, "true" for an empty on/off value) give one digest.

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "document_comparer/ids.h"
#include "document_comparer/inputs.h"
#include "document_comparer/main_tree.h"
#include "namespaces.h"
#include "util/sha1.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace document_comparer {

namespace {

using namespaces::PT;
using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// Resolved properties: one entry per property slot (an element, or an
// attribute of an element whose attributes merge), by a key of its own.
using Look = std::map<std::string, std::string, std::less<>>;

constexpr std::size_t MAX_CHAIN = 32;

// On/off properties whose absence reads as off: an explicit off says what
// no element says.
constexpr std::array<std::string_view, 30> OFF_BY_DEFAULT = {
    "b",         "bCs",          "i",           "iCs",       "caps",          "smallCaps",
    "strike",    "dstrike",      "outline",     "shadow",    "emboss",        "imprint",
    "noProof",   "vanish",       "webHidden",   "specVanish", "rtl",          "cs",
    "oMath",     "keepNext",     "keepLines",   "pageBreakBefore", "contextualSpacing", "suppressLineNumbers",
    "suppressAutoHyphens", "bidi", "mirrorIndents", "suppressOverlap", "beforeAutospacing", "afterAutospacing"};

// On/off properties whose absence reads as on, as Word reads them.
constexpr std::array<std::string_view, 7> ON_BY_DEFAULT = {"widowControl", "kinsoku",     "wordWrap",  "overflowPunct",
                                                           "autoSpaceDE",  "autoSpaceDN", "snapToGrid"};

// Other on/off properties (their w:val reads "1" or "0").
constexpr std::array<std::string_view, 2> ON_OFF_OTHERS = {"topLinePunct", "adjustRightInd"};

bool is_in(std::string_view local, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), local) != names.end();
}

bool is_on_off(std::string_view local) {
  return is_in(local, OFF_BY_DEFAULT) || is_in(local, ON_BY_DEFAULT) || is_in(local, ON_OFF_OTHERS);
}

std::string on_off_value(const Dom& dom, NodeId el) {
  const auto v = dom.attribute(el, W::val());
  if (!v) return "1";
  return (*v == "0" || *v == "false" || *v == "off") ? "0" : "1";
}

// Attributes holding hexadecimal colours or tints, read in any letter case.
bool is_hex_attribute(std::string_view local) {
  return local == "color" || local == "fill" || local == "themeTint" || local == "themeShade" ||
         local == "themeFillTint" || local == "themeFillShade";
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A twips (or other whole) number written in a canonical way; the text as
// it stands when it is no number.
std::string number_text(std::string_view s) {
  long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::string(s);
  return std::to_string(v);
}

std::string negated(std::string_view s) {
  const std::string n = number_text(s);
  if (n == "0") return n;
  if (!n.empty() && n[0] == '-') return n.substr(1);
  return "-" + n;
}

bool skipped_attribute(const XName& n) {
  if (n.ns() == PT::URI) return true;
  const std::string_view l = n.local();
  return l.size() >= 4 && (l.substr(0, 4) == "rsid" || l.substr(0, 4) == "Rsid");
}

// The signature of a property subtree: names, comparable attributes (sorted,
// colours in lower case, a leader of "none" left out) and children in order.
void put_signature(const Dom& dom, NodeId el, std::string& out, int depth = 0) {
  out += dom.name_ref(el).local();
  std::vector<std::pair<std::string, std::string>> attrs;
  for (const auto& a : dom.attrs(el)) {
    if (skipped_attribute(a.name())) continue;
    const std::string_view l = a.name().local();
    if (l == "leader" && a.value() == "none") continue;
    const bool hex = is_hex_attribute(l) || (l == "val" && dom.name_ref(el).local() == "color");
    attrs.emplace_back(std::string(l), hex ? lowered(a.value()) : std::string(a.value()));
  }
  std::sort(attrs.begin(), attrs.end());
  for (const auto& [k, v] : attrs) {
    out += '\x01';
    out += k;
    out += '=';
    out += v;
  }
  if (depth > 16) return;
  out += '(';
  for (const NodeId c : dom.elements(el))
    if (dom.name_ref(c).ns() != PT::URI) put_signature(dom, c, out, depth + 1);
  out += ')';
}

std::string signature(const Dom& dom, NodeId el) {
  std::string out;
  put_signature(dom, el, out);
  return out;
}

// The fonts of a document's theme: "majorHAnsi" and the like to a typeface.
using ThemeFonts = std::map<std::string, std::string, std::less<>>;

ThemeFonts read_theme_fonts(const opc::PartFs& package, const std::string& main) {
  ThemeFonts out;
  const auto name = related_part(package, main, "/theme");
  if (!name) return out;
  const auto text = package.part_string(*name);
  if (!text) return out;
  Dom theme;
  const auto root = theme.root(xmllinq::parse::parse_xdocument(theme, *text));
  if (!root) return out;
  for (const NodeId scheme : theme.descendants_local(*root, "fontScheme")) {
    for (const NodeId font : theme.elements(scheme)) {
      const std::string_view which = theme.name_ref(font).local();
      const std::string prefix = which == "majorFont" ? "major" : which == "minorFont" ? "minor" : "";
      if (prefix.empty()) continue;
      for (const NodeId f : theme.elements(font)) {
        const std::string_view slot = theme.name_ref(f).local();
        const std::string face(theme.attribute(f, XName::get("typeface", "")).value_or(""));
        if (slot == "latin") {
          out[prefix + "HAnsi"] = face;
          out[prefix + "Ascii"] = face;
        } else if (slot == "ea") {
          out[prefix + "EastAsia"] = face;
        } else if (slot == "cs") {
          out[prefix + "Bidi"] = face;
        }
      }
    }
    break;
  }
  return out;
}

// What the looks are read from: one document's styles, defaults, lists and
// theme fonts.
class Reader {
 public:
  Reader(const opc::PartFs& package) {
    const std::string main = main_part_name(package);
    theme_ = read_theme_fonts(package, main);
    if (const auto name = related_part(package, main, "/settings"))
      if (const auto text = package.part_string(*name)) {
        Dom settings;
        if (const auto root = settings.root(xmllinq::parse::parse_xdocument(settings, *text)))
          if (const auto hyphenation = settings.element(*root, W::name("autoHyphenation")))
            hyphenates_ = on_off_value(settings, *hyphenation) == "1";
      }
    if (const auto name = related_part(package, main, "/styles"))
      if (const auto text = package.part_string(*name)) styles_root_ = styles_.root(xmllinq::parse::parse_xdocument(styles_, *text));
    if (styles_root_) {
      for (const NodeId s : styles_.elements(*styles_root_, W::name("style"))) {
        const std::string id(styles_.attribute(s, W::name("styleId")).value_or(""));
        const std::string type(styles_.attribute(s, W::name("type")).value_or("paragraph"));
        by_id_.emplace(type + ":" + id, s);
        const auto d = styles_.attribute(s, W::name("default"));
        if (d && (*d == "1" || *d == "true" || *d == "on")) defaults_.emplace(type, id);
      }
      if (const auto dd = styles_.element(*styles_root_, W::name("docDefaults"))) {
        if (const auto p = styles_.element(*dd, W::name("pPrDefault"))) ppr_default_ = styles_.element(*p, W::p_pr());
        if (const auto r = styles_.element(*dd, W::name("rPrDefault"))) rpr_default_ = styles_.element(*r, W::r_pr());
      }
    }
    if (const auto name = related_part(package, main, "/numbering"))
      if (const auto text = package.part_string(*name)) numbering_root_ = numbering_.root(xmllinq::parse::parse_xdocument(numbering_, *text));
    if (numbering_root_) {
      for (const NodeId a : numbering_.elements(*numbering_root_, W::name("abstractNum")))
        abstracts_.emplace(std::string(numbering_.attribute(a, W::name("abstractNumId")).value_or("")), a);
      for (const NodeId n : numbering_.elements(*numbering_root_, W::name("num")))
        nums_.emplace(std::string(numbering_.attribute(n, W::name("numId")).value_or("")), n);
    }
  }

  bool usable() const { return styles_root_.has_value(); }

  const Dom& styles() const { return styles_; }

  // The style of a type under exactly this id.
  std::optional<NodeId> exact_style(std::string_view type, std::string_view id) const {
    const auto it = by_id_.find(std::string(type) + ":" + std::string(id));
    return it == by_id_.end() ? std::nullopt : std::optional<NodeId>(it->second);
  }

  // The look a paragraph or character style gives what it styles, as this
  // document resolves it; nothing when it cannot be read.
  std::optional<std::string> style_look(std::string_view type, std::string_view id) {
    Dom scratch;
    const NodeId props = scratch.new_element(type == "paragraph" ? W::p_pr() : W::r_pr());
    const NodeId ref = scratch.new_element(W::name(type == "paragraph" ? "pStyle" : "rStyle"));
    scratch.set_attribute_value(ref, W::val(), id);
    scratch.add(props, ref);
    if (type == "paragraph") {
      const auto paragraph = paragraph_look(scratch, props);
      const auto run = run_look(scratch, props, std::nullopt);
      if (!paragraph || !run) return std::nullopt;
      return *paragraph + '\x04' + *run;
    }
    return run_look(scratch, std::nullopt, props);
  }

  // The style of a type by id, the default one when the id is absent or
  // names no style.
  std::optional<NodeId> style(std::string_view type, std::optional<std::string_view> id) const {
    if (id) {
      const auto it = by_id_.find(std::string(type) + ":" + std::string(*id));
      if (it != by_id_.end()) return it->second;
    }
    const auto d = defaults_.find(std::string(type));
    if (d == defaults_.end()) return std::nullopt;
    const auto it = by_id_.find(std::string(type) + ":" + d->second);
    return it == by_id_.end() ? std::nullopt : std::optional<NodeId>(it->second);
  }

  // The name a paragraph or character style is known by ("" for the
  // default one or none).
  std::string style_name(std::string_view type, std::optional<NodeId> s) const {
    if (!s || s == style(type, std::nullopt)) return "";
    return lowered(styles_.attribute(*s, W::name("name")).value_or(styles_.attribute(*s, W::name("styleId")).value_or("")));
  }

  // The chain of a style and the styles it is based on, the root first.
  std::vector<NodeId> chain(std::string_view type, std::optional<NodeId> s) const {
    std::vector<NodeId> out;
    while (s && out.size() < MAX_CHAIN) {
      if (std::find(out.begin(), out.end(), *s) != out.end()) break;
      out.push_back(*s);
      const auto based = styles_.element(*s, W::name("basedOn"));
      if (!based) break;
      const auto v = styles_.attribute(*based, W::val());
      if (!v) break;
      const auto it = by_id_.find(std::string(type) + ":" + std::string(*v));
      s = it == by_id_.end() ? std::nullopt : std::optional<NodeId>(it->second);
    }
    std::reverse(out.begin(), out.end());
    return out;
  }

  // Whether a table style gives paragraphs or runs properties of their own.
  bool table_style_formats(std::optional<std::string_view> id) const {
    for (const NodeId s : chain("table", style("table", id)))
      if (styles_.element(s, W::p_pr()) || styles_.element(s, W::r_pr()) || styles_.element(s, W::name("tblStylePr")))
        return true;
    return false;
  }

  // The level of a list, its definition read through overrides; nothing
  // when the list cannot be read this way.
  std::optional<NodeId> level(std::string_view num_id, std::string_view ilvl) const {
    const auto n = nums_.find(std::string(num_id));
    if (n == nums_.end()) return std::nullopt;
    for (const NodeId o : numbering_.elements(n->second, W::name("lvlOverride")))
      if (numbering_.attribute(o, W::name("ilvl")).value_or("") == ilvl)
        if (const auto lvl = numbering_.element(o, W::name("lvl"))) return lvl;
    const auto ref = numbering_.element(n->second, W::name("abstractNumId"));
    if (!ref) return std::nullopt;
    const auto a = abstracts_.find(std::string(numbering_.attribute(*ref, W::val()).value_or("")));
    if (a == abstracts_.end() || numbering_.element(a->second, W::name("numStyleLink"))) return std::nullopt;
    for (const NodeId lvl : numbering_.elements(a->second, W::name("lvl")))
      if (numbering_.attribute(lvl, W::name("ilvl")).value_or("") == ilvl) return lvl;
    return std::nullopt;
  }

  // The key of a list: what its levels show, read through overrides, its
  // ids and identity left out. Empty when the list cannot be read.
  const std::string& list_key(std::string_view num_id) {
    const auto memo = list_keys_.find(std::string(num_id));
    if (memo != list_keys_.end()) return memo->second;
    std::string text;
    const auto n = nums_.find(std::string(num_id));
    if (n != nums_.end()) {
      for (int k = 0; k < 9; ++k) {
        const std::string ilvl = std::to_string(k);
        const auto lvl = level(num_id, ilvl);
        if (!lvl) {
          text.clear();
          break;
        }
        text += level_key(*lvl);
        for (const NodeId o : numbering_.elements(n->second, W::name("lvlOverride")))
          if (numbering_.attribute(o, W::name("ilvl")).value_or("") == ilvl)
            if (const auto start = numbering_.element(o, W::name("startOverride"))) text += "start=" + signature(numbering_, *start);
        text += '\x02';
      }
    }
    return list_keys_.emplace(std::string(num_id), text.empty() ? text : util::sha1::sha1_hex_bytes(text)).first->second;
  }

  // The resolved look of a paragraph's properties (direct: its w:pPr, if
  // any); nothing when it cannot be read.
  std::optional<std::string> paragraph_look(const Dom& dom, std::optional<NodeId> direct) {
    std::optional<std::string_view> style_id;
    if (direct)
      if (const auto ps = dom.element(*direct, W::name("pStyle"))) style_id = dom.attribute(*ps, W::val());
    const auto s = style("paragraph", style_id);
    const std::vector<NodeId> chain_ = chain("paragraph", s);
    const bool direct_list = direct && dom.element(*direct, W::name("numPr"));
    Look first;
    if (ppr_default_) merge(styles_, *ppr_default_, first, true);
    for (const NodeId c : chain_)
      if (const auto p = styles_.element(c, W::p_pr())) merge(styles_, *p, first, true);
    if (direct) merge(dom, *direct, first, true);
    std::optional<NodeId> lvl_ppr;
    const auto id = first.find("numPr@numId");
    if (id != first.end() && id->second != "0") {
      const auto ilvl = first.find("numPr@ilvl");
      const auto lvl = level(id->second, ilvl == first.end() ? "0" : ilvl->second);
      if (!lvl) return std::nullopt;
      lvl_ppr = numbering_.element(*lvl, W::p_pr());
    }
    Look look;
    if (ppr_default_) merge(styles_, *ppr_default_, look, true);
    if (lvl_ppr && !direct_list) merge(numbering_, *lvl_ppr, look, true);
    for (const NodeId c : chain_)
      if (const auto p = styles_.element(c, W::p_pr())) merge(styles_, *p, look, true);
    if (lvl_ppr && direct_list) merge(numbering_, *lvl_ppr, look, true);
    if (direct) merge(dom, *direct, look, true);
    // What shows is whether the paragraph is hyphenated: the document's
    // setting, unless the paragraph suppresses it.
    const auto suppressed = look.find("suppressAutoHyphens");
    const bool hyphenated = hyphenates_ && (suppressed == look.end() || suppressed->second == "0");
    if (suppressed != look.end()) look.erase(suppressed);
    if (hyphenated) look["hyphenated"] = "1";
    if (const auto n = look.find("numPr@numId"); n != look.end()) {
      if (n->second == "0") {
        look.erase("numPr@numId");
        look.erase("numPr@ilvl");
      } else {
        const std::string& key = list_key(n->second);
        if (key.empty()) return std::nullopt;
        n->second = key;
      }
    }
    drop_defaults(look);
    std::string out = "style=" + style_name("paragraph", s);
    put(look, out);
    return out;
  }

  // The resolved look of a run's properties in a paragraph of the given
  // properties; nothing when it cannot be read.
  std::optional<std::string> run_look(const Dom& dom, std::optional<NodeId> paragraph_ppr, std::optional<NodeId> direct,
                                      bool latin_text = false) {
    std::optional<std::string_view> p_style_id;
    if (paragraph_ppr)
      if (const auto ps = dom.element(*paragraph_ppr, W::name("pStyle"))) p_style_id = dom.attribute(*ps, W::val());
    std::optional<std::string_view> r_style_id;
    if (direct)
      if (const auto rs = dom.element(*direct, W::name("rStyle"))) r_style_id = dom.attribute(*rs, W::val());
    const auto r_style = style("character", r_style_id);
    Look look;
    if (rpr_default_) merge(styles_, *rpr_default_, look, false);
    for (const NodeId c : chain("paragraph", style("paragraph", p_style_id)))
      if (const auto r = styles_.element(c, W::r_pr())) merge(styles_, *r, look, false);
    for (const NodeId c : chain("character", r_style))
      if (const auto r = styles_.element(c, W::r_pr())) merge(styles_, *r, look, false);
    if (direct) merge(dom, *direct, look, false);
    drop_defaults(look);
    // Text of Latin letters, digits and ASCII signs shows in the ASCII and
    // Latin fonts, size and weight: the East Asian and complex-script
    // fonts, languages and sizes serve other text, unless the run is one of
    // right-to-left or complex-script text.
    if (latin_text && !look.contains("rtl") && !look.contains("cs"))
      for (const char* other : {"rFonts@eastAsia", "rFonts@cs", "lang@eastAsia", "lang@bidi", "szCs", "bCs", "iCs"})
        look.erase(other);
    std::string out = "rstyle=" + style_name("character", r_style);
    put(look, out);
    return out;
  }

 private:
  // What a level of a list shows.
  std::string level_key(NodeId lvl) {
    std::string out;
    for (const NodeId c : numbering_.elements(lvl)) {
      const std::string_view l = numbering_.name_ref(c).local();
      if (numbering_.name_ref(c).ns() != W::URI) continue;
      if (l == "pPr" || l == "rPr") {
        Look look;
        merge(numbering_, c, look, l == "pPr");
        // A label's complex-script or East Asian slot that repeats its
        // ASCII font says what the definition without it says.
        if (const auto ascii = look.find("rFonts@ascii"); ascii != look.end())
          for (const char* slot : {"rFonts@eastAsia", "rFonts@cs"})
            if (const auto other = look.find(slot); other != look.end() && other->second == ascii->second)
              look.erase(other);
        drop_defaults(look);
        out += l;
        put(look, out);
      } else {
        out += signature(numbering_, c);
      }
      out += '\x03';
    }
    return out;
  }

  void put(const Look& look, std::string& out) const {
    for (const auto& [k, v] : look) {
      out += '\x01';
      out += k;
      out += '=';
      out += v;
    }
  }

  // Merges a w:pPr or w:rPr onto look: each property replaces what the
  // look held for it; the attributes of indents, spacing, fonts and
  // languages, the tabs and the list reference merge one by one.
  void merge(const Dom& dom, NodeId props, Look& look, bool paragraph) const {
    for (const NodeId c : dom.elements(props)) {
      const XName& name = dom.name_ref(c);
      if (name.ns() != W::URI) continue;
      const std::string_view l = name.local();
      if (l == "pPrChange" || l == "rPrChange" || l == "sectPr" || l == "pStyle" || l == "rStyle" || l == "ins" ||
          l == "del" || l == "moveFrom" || l == "moveTo" || (paragraph && l == "rPr"))
        continue;
      if (l == "ind") {
        for (const auto& a : dom.attrs(c)) {
          if (skipped_attribute(a.name())) continue;
          const std::string_view k = a.name().local();
          if (k == "left" || k == "start") look["ind@start"] = number_text(a.value());
          else if (k == "right" || k == "end") look["ind@end"] = number_text(a.value());
          else if (k == "leftChars" || k == "startChars") look["ind@startChars"] = number_text(a.value());
          else if (k == "rightChars" || k == "endChars") look["ind@endChars"] = number_text(a.value());
          else if (k == "firstLine" && !dom.attribute(c, W::name("hanging"))) look["ind@first"] = number_text(a.value());
          else if (k == "hanging") look["ind@first"] = negated(a.value());
          else if (k == "firstLineChars" && !dom.attribute(c, W::name("hangingChars"))) look["ind@firstChars"] = number_text(a.value());
          else if (k == "hangingChars") look["ind@firstChars"] = negated(a.value());
          else look["ind@" + std::string(k)] = std::string(a.value());
        }
      } else if (l == "spacing" && paragraph) {
        for (const auto& a : dom.attrs(c)) {
          if (skipped_attribute(a.name())) continue;
          const std::string_view k = a.name().local();
          std::string v(a.value());
          if (k == "beforeAutospacing" || k == "afterAutospacing")
            v = (v == "0" || v == "false" || v == "off") ? "0" : "1";
          else if (k != "lineRule")
            v = number_text(v);
          look["spacing@" + std::string(k)] = v;
        }
      } else if (l == "rFonts") {
        static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> SLOTS = {
            {{"ascii", "asciiTheme"}, {"hAnsi", "hAnsiTheme"}, {"eastAsia", "eastAsiaTheme"}, {"cs", "cstheme"}}};
        for (const auto& [slot, theme_attr] : SLOTS) {
          const auto theme = dom.attribute(c, W::name(theme_attr));
          std::optional<std::string> face;
          if (theme) {
            const auto it = theme_.find(*theme);
            face = it == theme_.end() ? "theme:" + std::string(*theme) : it->second;
          } else if (const auto named = dom.attribute(c, W::name(slot))) {
            face = std::string(*named);
          }
          if (face) look["rFonts@" + std::string(slot)] = *face;
        }
      } else if (l == "lang") {
        for (const auto& a : dom.attrs(c))
          if (!skipped_attribute(a.name())) look["lang@" + std::string(a.name().local())] = std::string(a.value());
      } else if (l == "tabs") {
        for (const NodeId t : dom.elements(c, W::name("tab"))) {
          const std::string pos = "tab@" + number_text(dom.attribute(t, W::name("pos")).value_or(""));
          const std::string val(dom.attribute(t, W::val()).value_or(""));
          if (val == "clear") {
            look.erase(pos);
            continue;
          }
          std::string leader(dom.attribute(t, W::name("leader")).value_or("none"));
          look[pos] = val + "|" + (leader == "none" ? "" : leader);
        }
      } else if (l == "numPr") {
        if (const auto i = dom.element(c, W::name("ilvl"))) look["numPr@ilvl"] = number_text(dom.attribute(*i, W::val()).value_or("0"));
        if (const auto n = dom.element(c, W::name("numId"))) look["numPr@numId"] = number_text(dom.attribute(*n, W::val()).value_or("0"));
      } else if (l == "pBdr") {
        for (const NodeId side : dom.elements(c)) look["pBdr/" + std::string(dom.name_ref(side).local())] = signature(dom, side);
      } else if (is_on_off(l)) {
        look[std::string(l)] = on_off_value(dom, c);
      } else if (l == "jc") {
        std::string v(dom.attribute(c, W::val()).value_or(""));
        if (v == "left") v = "start";
        if (v == "right") v = "end";
        look["jc"] = v;
      } else {
        look[std::string(l)] = signature(dom, c);
      }
    }
  }

  // Leaves out the entries that say what their absence says.
  static void drop_defaults(Look& look) {
    std::erase_if(look, [](const auto& e) {
      const auto& [k, v] = e;
      if (is_in(k, OFF_BY_DEFAULT) && v == "0") return true;
      if (is_in(k, ON_BY_DEFAULT) && v == "1") return true;
      if ((k.starts_with("ind@") || k == "spacing@before" || k == "spacing@after" || k == "spacing@beforeLines" ||
           k == "spacing@afterLines" || k == "spacing@beforeAutospacing" || k == "spacing@afterAutospacing") &&
          v == "0")
        return true;
      if (k.starts_with("rFonts@") && v.empty()) return true;
      // Word shows Latin text in Times New Roman where no font is named.
      if ((k == "rFonts@ascii" || k == "rFonts@hAnsi") && v == "Times New Roman") return true;
      if (k == "jc" && v == "start") return true;
      if (k == "numPr@ilvl" && v == "0") return true;
      // An automatic colour, no kerning, no underline, the baseline and ten
      // points are what text shows with no such property.
      if ((k == "color" && v == "color\x01val=auto()") || (k == "kern" && v == "kern\x01val=0()") ||
          (k == "u" && v == "u\x01val=none()") || (k == "vertAlign" && v == "vertAlign\x01val=baseline()") ||
          (k == "sz" && v == "sz\x01val=20()") || (k == "szCs" && v == "szCs\x01val=20()"))
        return true;
      return false;
    });
    // A list level with no list says nothing.
    if (!look.contains("numPr@numId")) look.erase("numPr@ilvl");
    const auto rule = look.find("spacing@lineRule");
    const auto line = look.find("spacing@line");
    if (rule != look.end() && rule->second == "auto") {
      if (line != look.end() && line->second == "240") look.erase(line);
      look.erase(rule);
    } else if (rule == look.end() && line != look.end() && line->second == "240") {
      look.erase(line);
    }
  }

  Dom styles_;
  std::optional<NodeId> styles_root_;
  Dom numbering_;
  std::optional<NodeId> numbering_root_;
  ThemeFonts theme_;
  // Whether the document hyphenates its paragraphs (those that do not
  // suppress it).
  bool hyphenates_ = false;
  std::unordered_map<std::string, NodeId> by_id_;
  std::map<std::string, std::string> defaults_;
  std::optional<NodeId> ppr_default_;
  std::optional<NodeId> rpr_default_;
  std::map<std::string, NodeId> abstracts_;
  std::map<std::string, NodeId> nums_;
  std::map<std::string, std::string> list_keys_;
};

// Whether a paragraph or run lies where the stamp is not read: in a table
// whose style formats its content, or under a tracked change.
bool out_of_reach(const Dom& dom, NodeId node, NodeId story, const Reader& reader) {
  for (auto up = dom.parent(node); up && *up != story; up = dom.parent(*up)) {
    const XName& n = dom.name_ref(*up);
    if (n.ns() != W::URI) continue;
    const std::string_view l = n.local();
    if (l == "ins" || l == "del" || l == "moveFrom" || l == "moveTo") return true;
    if (l == "tbl") {
      std::optional<std::string_view> id;
      if (const auto pr = dom.element(*up, W::name("tblPr")))
        if (const auto ts = dom.element(*pr, W::name("tblStyle"))) id = dom.attribute(*ts, W::val());
      if (reader.table_style_formats(id)) return true;
    }
  }
  return false;
}

// Whether the text of a run (its w:t) is only ASCII and Latin letters
// (U+00C0 to U+024F but the signs U+00D7 and U+00F7), which no font slot but
// the ASCII and Latin ones shows.
bool latin_text(const Dom& dom, NodeId run) {
  static const XName t = W::name("t");
  for (const NodeId c : dom.elements(run, t)) {
    const std::string text = dom.value(c);
    for (std::size_t i = 0; i < text.size();) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b < 0x80) {
        ++i;
        continue;
      }
      // A two-byte sequence covers U+0080 to U+07FF.
      if ((b & 0xE0) != 0xC0 || i + 1 >= text.size()) return false;
      const unsigned code = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      if (code < 0xC0 || code > 0x24F || code == 0xD7 || code == 0xF7) return false;
      i += 2;
    }
  }
  return true;
}

const XName& look_name() {
  static const XName name = PT::name("Look");
  return name;
}

const XName& latin_look_name() {
  static const XName name = PT::name("LatinLook");
  return name;
}

}  // namespace

bool settle_alike_styles(MainTree& main, const opc::PartFs& original, const opc::PartFs& modified,
                         std::string_view author, std::string_view date) {
  opc::PartFs& redline = main.package();
  const auto part = related_part(redline, main_part_name(redline), "/styles");
  if (!part) return false;
  const auto text = redline.part_string(*part);
  if (!text || text->find("Change") == std::string::npos) return false;
  Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, *text);
  const auto root = dom.root(doc);
  if (!root) return false;
  Reader a(original);
  Reader b(modified);
  if (!a.usable() || !b.usable()) return false;
  const auto ours = [&](NodeId change) {
    return dom.attribute(change, W::author()).value_or("") == author &&
           dom.attribute(change, W::date()).value_or("") == date;
  };
  const auto recorded = [&](const Dom& d, NodeId style) {
    for (const char* props : {"pPr", "rPr"})
      if (const auto el = d.element(style, W::name(props)))
        for (const NodeId c : d.elements(*el))
          if (d.name_ref(c).local().ends_with("Change")) return true;
    return false;
  };
  // Whether a style id is named anywhere it could be used: in a part of
  // the package other than the styles part (read as text, quoted, so that
  // any mention counts) or as the base of another style.
  std::optional<std::vector<std::string>> texts;
  const auto named_anywhere = [&](const std::string& id) {
    if (!texts) {
      texts.emplace();
      std::string owned;
      if (const auto t = main.text(owned)) texts->push_back(std::string(*t));
      for (const std::string& name : redline.parts())
        if (name != *part && name != main.part() && name.ends_with(".xml"))
          if (const auto t = redline.part_string(name)) texts->push_back(std::string(*t));
    }
    const std::string quoted = "\"" + id + "\"";
    for (const std::string& t : *texts)
      if (t.find(quoted) != std::string::npos) return true;
    for (const NodeId other : dom.elements(*root, W::name("style")))
      if (const auto based = dom.element(other, W::name("basedOn")))
        if (dom.attribute(*based, W::val()).value_or("") == id) return true;
    return false;
  };
  bool changed = false;
  for (const NodeId style : dom.elements(*root, W::name("style"))) {
    const std::string type(dom.attribute(style, W::name("type")).value_or("paragraph"));
    if (type != "paragraph" && type != "character") continue;
    bool mine = false, theirs = false;
    for (const char* props : {"pPr", "rPr"})
      if (const auto el = dom.element(style, W::name(props)))
        for (const NodeId c : dom.elements(*el))
          if (dom.name_ref(c).local().ends_with("Change")) (ours(c) ? mine : theirs) = true;
    const std::string id(dom.attribute(style, W::name("styleId")).value_or(""));
    if (!mine || theirs) continue;
    const auto in_a = a.exact_style(type, id);
    if (!in_a && b.exact_style(type, id) && !named_anywhere(id)) {
      // A style the modified document added and nothing uses shows
      // nothing: its definition stays, unmarked.
      for (const char* props : {"pPr", "rPr"})
        if (const auto el = dom.element(style, W::name(props)))
          for (const NodeId c : dom.elements(*el))
            if (dom.name_ref(c).local().ends_with("Change")) dom.remove(c);
      changed = true;
      continue;
    }
    if (!in_a || !b.exact_style(type, id) || recorded(a.styles(), *in_a)) continue;
    const auto look_a = a.style_look(type, id);
    const auto look_b = b.style_look(type, id);
    if (!look_a || !look_b || *look_a != *look_b) continue;
    // The style shows as it did: the redline keeps the original's
    // definition, which accepting and rejecting both read.
    dom.replace_with(style, {dom.import_subtree(a.styles(), *in_a)});
    changed = true;
  }
  if (changed) redline.set_part(*part, xmllinq::serialize::serialize_document(dom, doc));
  return changed;
}

void stamp_looks(xmllinq::Dom& dom, std::span<const xmllinq::NodeId> stories, const opc::PartFs& package) {
  Reader reader(package);
  if (!reader.usable()) return;
  const XName p = W::p();
  const XName r = W::r();
  const XName p_style = W::name("pStyle");
  // Paragraphs and runs repeat their properties: each look is resolved
  // once per distinct markup (and, for a run, paragraph style and text kind),
  // and its digest is stored once, on the first element given it, whose
  // stored text the others share.
  struct Stamp {
    std::optional<std::string> digest;
    std::optional<NodeId> holder;
  };
  std::unordered_map<std::string, Stamp> paragraphs, runs;
  std::string key, signature;
  const auto digest = [](const std::optional<std::string>& look) -> std::optional<std::string> {
    if (!look) return std::nullopt;
    return util::sha1::sha1_hex_bytes(*look);
  };
  const auto stamp = [&](NodeId node, const XName& name, Stamp& look) {
    if (look.holder) {
      dom.share_attribute_value(node, *look.holder, name);
      return;
    }
    dom.set_attribute_value(node, name, *look.digest);
    look.holder = node;
  };
  for (const NodeId story : stories) {
    for (const NodeId para : dom.descendants(story, p)) {
      const auto ppr = dom.element(para, W::p_pr());
      if (ppr && dom.element(*ppr, W::p_pr_change())) continue;
      if (out_of_reach(dom, para, story, reader)) continue;
      key.clear();
      if (ppr) put_signature(dom, *ppr, key);
      auto found = paragraphs.find(key);
      if (found == paragraphs.end())
        found = paragraphs.emplace(key, Stamp{digest(reader.paragraph_look(dom, ppr)), std::nullopt}).first;
      if (found->second.digest) {
        dom.reserve_attributes(para, dom.node(para).attributes().size() + 1);
        stamp(para, look_name(), found->second);
      }
      std::string style;
      if (ppr)
        if (const auto ps = dom.element(*ppr, p_style)) style = std::string(dom.attribute(*ps, W::val()).value_or(""));
      for (const NodeId run : dom.descendants(para, r)) {
        const auto rpr = dom.element(run, W::r_pr());
        if (rpr && dom.element(*rpr, W::name("rPrChange"))) continue;
        if (out_of_reach(dom, run, para, reader)) continue;
        const bool latin = latin_text(dom, run);
        signature.clear();
        if (rpr) put_signature(dom, *rpr, signature);
        // Both looks are found before either is stamped, so that the run
        // takes room for exactly those it is given.
        std::array<Stamp*, 2> looks{};
        for (const bool narrow : {false, true}) {
          if (narrow && !latin) break;
          key.assign(1, narrow ? 'l' : 'f');
          key += style;
          key += '\x05';
          key += signature;
          auto look = runs.find(key);
          if (look == runs.end())
            look = runs.emplace(key, Stamp{digest(reader.run_look(dom, ppr, rpr, narrow)), std::nullopt}).first;
          if (!look->second.digest) break;
          looks[narrow ? 1 : 0] = &look->second;
        }
        if (!looks[0]) continue;
        dom.reserve_attributes(run, dom.node(run).attributes().size() + (looks[1] ? 2 : 1));
        stamp(run, look_name(), *looks[0]);
        if (looks[1]) stamp(run, latin_look_name(), *looks[1]);
      }
    }
  }
}

}  // namespace document_comparer
