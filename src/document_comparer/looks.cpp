// The look of paragraphs and runs: their properties as the document's
// defaults, styles, lists and theme resolve them, written as one digest per
// paragraph and per run. Two documents that write one look in two ways
// (a property copied from the style, a theme font written out by name, an
// explicit default, "true" for an empty on/off value) give one digest.

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <tuple>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "comparer/input/preprocess.h"
#include "document_comparer/flat_look.h"
#include "document_comparer/ids.h"
#include "document_comparer/inputs.h"
#include "document_comparer/list_counts.h"
#include "document_comparer/main_tree.h"
#include "document_comparer/style_steps.h"
#include "document_comparer/styles.h"
#include "namespaces.h"
#include "opc/xml_pull.h"
#include "revision_processor/nodes.h"
#include "revision_processor/style_records.h"
#include "revision_processor/styles.h"
#include "util/parallel.h"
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

// Our own marks, revision save ids and namespace declarations: what no
// page shows, however a program writes them.
bool skipped_attribute(const XName& n) {
  if (n.ns() == PT::URI || n.ns() == xmllinq::XMLNS_NS) return true;
  if (n.ns().empty() && n.local() == "xmlns") return true;
  const std::string_view l = n.local();
  return l.size() >= 4 && (l.substr(0, 4) == "rsid" || l.substr(0, 4) == "Rsid");
}

// The colours of a document's theme: "accent1", "text1" and the like to a
// hexadecimal colour in lower case.
using ThemeColours = std::map<std::string, std::string, std::less<>>;

// The signature of a property subtree: names, comparable attributes (sorted,
// colours in lower case, a leader of "none" left out) and children in order.
// With the theme's colours, a theme colour with no tint or shade reads as
// the colour it names.
// A value read in place of an element's w:val (a list's id read as the
// definition it shares with other lists).
struct ValueInPlace {
  NodeId element;
  std::string_view value;
};

// The red, green and blue of a colour of six hexadecimal digits.
std::optional<std::array<int, 3>> rgb(std::string_view hex) {
  if (hex.size() != 6) return std::nullopt;
  std::array<int, 3> out{};
  for (std::size_t k = 0; k < 3; ++k) {
    const auto [end, ec] = std::from_chars(hex.data() + 2 * k, hex.data() + 2 * k + 2, out[k], 16);
    if (ec != std::errc() || end != hex.data() + 2 * k + 2) return std::nullopt;
  }
  return out;
}

// Whether stated (six hexadecimal digits) is the theme colour base with
// the tint or shade (hexadecimal fractions of 255) applied to its
// luminance, within the rounding of one program and another.
bool states_themed_colour(std::string_view base, std::string_view tint, std::string_view shade, std::string_view stated) {
  const auto from = rgb(base), to = rgb(stated);
  if (!from || !to) return false;
  const auto fraction = [](std::string_view v) -> std::optional<double> {
    int n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n, 16);
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < 0 || n > 255) return std::nullopt;
    return n / 255.0;
  };
  const double r = (*from)[0] / 255.0, g = (*from)[1] / 255.0, b = (*from)[2] / 255.0;
  const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
  double h = 0, s = 0, l = (hi + lo) / 2;
  if (hi > lo) {
    const double d = hi - lo;
    s = l > 0.5 ? d / (2 - hi - lo) : d / (hi + lo);
    h = hi == r ? (g - b) / d + (g < b ? 6 : 0) : hi == g ? (b - r) / d + 2 : (r - g) / d + 4;
    h /= 6;
  }
  if (!shade.empty()) {
    const auto f = fraction(shade);
    if (!f) return false;
    l *= *f;
  }
  if (!tint.empty()) {
    const auto f = fraction(tint);
    if (!f) return false;
    l = l * *f + (1 - *f);
  }
  const auto channel = [](double p, double q, double t) {
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
  };
  const double q = l < 0.5 ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
  const std::array<double, 3> made = {channel(p, q, h + 1.0 / 3), channel(p, q, h), channel(p, q, h - 1.0 / 3)};
  for (std::size_t k = 0; k < 3; ++k)
    if (std::abs(made[k] * 255 - (*to)[k]) > 2) return false;
  return true;
}

void put_signature(const Dom& dom, NodeId el, std::string& out, int depth = 0, const ThemeColours* colours = nullptr,
                   const ValueInPlace* in_place = nullptr) {
  // The attributes are read as views of the tree's texts (and of the theme's
  // colours); only a colour with capitals is copied, into texts that stay
  // where they are while the element is read. One list serves every
  // element: an element's attributes are written before its children's.
  thread_local std::vector<std::pair<std::string_view, std::string_view>> attrs;
  thread_local std::deque<std::string> lowered_values;
  lowered_values.clear();
  attrs.clear();
  const std::string_view local = dom.name_ref(el).local();
  out += local;
  for (const auto& a : dom.attrs(el)) {
    if (skipped_attribute(a.name())) continue;
    const std::string_view l = a.name().local();
    std::string_view value = a.value();
    if (in_place && el == in_place->element && xmllinq::same_name(a.name(), W::val())) value = in_place->value;
    if (l == "leader" && value == "none") continue;
    const bool hex = is_hex_attribute(l) || (l == "val" && local == "color");
    if (hex && std::ranges::any_of(value, [](char c) { return c >= 'A' && c <= 'Z'; }))
      attrs.emplace_back(l, lowered_values.emplace_back(lowered(value)));
    else
      attrs.emplace_back(l, value);
  }
  if (colours) {
    const auto find = [&](std::string_view k) {
      return std::find_if(attrs.begin(), attrs.end(), [&](const auto& a) { return a.first == k; });
    };
    // Each theme attribute, its tint and shade, and the attribute of the
    // colour it stands for.
    static constexpr std::array<std::array<std::string_view, 4>, 2> THEMED = {
        {{"themeColor", "themeTint", "themeShade", "color"}, {"themeFill", "themeFillTint", "themeFillShade", "fill"}}};
    for (const auto& [theme, tint, shade, plain] : THEMED) {
      const auto t = find(theme);
      if (t == attrs.end()) continue;
      const std::string_view target = (local == "color" && theme == "themeColor") ? "val" : plain;
      const auto ti = find(tint), sh = find(shade);
      if (ti != attrs.end() || sh != attrs.end()) {
        // A tinted or shaded theme colour whose stated value is the one
        // the theme gives reads as that value.
        const auto c = colours->find(t->second);
        if (c == colours->end()) continue;
        const auto v = find(target);
        if (v == attrs.end() ||
            !states_themed_colour(c->second, ti == attrs.end() ? std::string_view() : ti->second,
                                  sh == attrs.end() ? std::string_view() : sh->second, v->second)) {
          // Word shows the theme's colour, whatever value is stated beside
          // it: one of a tint or a shade reads as the colour it makes.
          if (ti != attrs.end() && sh != attrs.end()) continue;
          const auto made = apply_tint_shade(c->second, sh != attrs.end() ? sh->second : ti->second, sh == attrs.end());
          if (!made) continue;
          const std::string_view value = lowered_values.emplace_back(lowered(*made));
          if (v != attrs.end()) v->second = value;
          else attrs.emplace_back(target, value);
        }
        std::erase_if(attrs, [&](const auto& a) { return a.first == theme || a.first == tint || a.first == shade; });
        continue;
      }
      const auto c = colours->find(t->second);
      if (c == colours->end()) continue;
      attrs.erase(t);
      if (const auto v = find(target); v != attrs.end()) v->second = c->second;
      else attrs.emplace_back(target, c->second);
    }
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
  for (const NodeId c : dom.children(el))
    if (dom.is_element(c) && dom.name_ref(c).ns() != PT::URI) put_signature(dom, c, out, depth + 1, colours, in_place);
  out += ')';
}

// Whether attributes of each of one tree's name records are left out
// (skipped_attribute), told once per record: a direct-mapped table by the
// record's address, whose slot taken by another record is told again. It
// serves while the tree's records live.
class SkippedNames {
 public:
  bool of(const XName& record) {
    Slot& slot = slots_[(reinterpret_cast<std::uintptr_t>(&record) >> 4) & (slots_.size() - 1)];
    if (slot.record != &record) slot = {&record, skipped_attribute(record)};
    return slot.skipped;
  }

 private:
  struct Slot {
    const XName* record = nullptr;
    bool skipped = false;
  };
  std::array<Slot, 64> slots_{};
};

// A key of a property subtree as the tree writes it: the records of its
// names, the values of the attributes its signature reads (the one in place
// read as it stands for) and its element children in order, each piece
// told apart by a mark and its length. Subtrees of one key have one
// signature, read to the same depth; two of one signature may have two
// keys. skipped tells the attributes left out by the tree's records.
void put_key(const Dom& dom, NodeId el, std::string& out, SkippedNames& skipped, int depth = 0,
             const ValueInPlace* in_place = nullptr) {
  // Each piece is written in one step: a mark, then words and bytes.
  const auto put = [&](char mark, const void* record, std::string_view value, bool sized) {
    const std::size_t at = out.size();
    const std::size_t n = 1 + sizeof(std::uintptr_t) + (sized ? sizeof(std::uint64_t) + value.size() : 0);
    out.resize_and_overwrite(at + n, [&](char* p, std::size_t) {
      p += at;
      *p++ = mark;
      const auto address = reinterpret_cast<std::uintptr_t>(record);
      std::memcpy(p, &address, sizeof address);
      p += sizeof address;
      if (sized) {
        const std::uint64_t size = value.size();
        std::memcpy(p, &size, sizeof size);
        p += sizeof size;
        if (!value.empty()) std::memcpy(p, value.data(), value.size());
      }
      return at + n;
    });
  };
  put('e', &dom.name_ref(el), {}, false);
  for (const auto& a : dom.attrs(el)) {
    if (skipped.of(a.name())) continue;
    std::string_view value = a.value();
    if (in_place && el == in_place->element && xmllinq::same_name(a.name(), W::val())) value = in_place->value;
    put('a', &a.name(), value, true);
  }
  if (depth > 16) {
    out += '.';
    return;
  }
  out += '(';
  for (const NodeId c : dom.children(el))
    if (dom.is_element(c) && dom.name_ref(c).ns() != PT::URI) put_key(dom, c, out, skipped, depth + 1, in_place);
  out += ')';
}

std::string signature(const Dom& dom, NodeId el, const ThemeColours* colours = nullptr) {
  std::string out;
  put_signature(dom, el, out, 0, colours);
  return out;
}

// The fonts of a document's theme: "majorHAnsi" and the like to a typeface.
using ThemeFonts = std::map<std::string, std::string, std::less<>>;

struct Theme {
  ThemeFonts fonts;
  ThemeColours colours;
};

Theme read_theme(const opc::PartFs& package, const std::string& main) {
  Theme result;
  ThemeFonts& out = result.fonts;
  const auto name = related_part(package, main, "/theme");
  if (!name) return result;
  const auto text = package.part_string(*name);
  if (!text) return result;
  Dom theme;
  const auto root = theme.root(xmllinq::parse::parse_xdocument(theme, *text));
  if (!root) return result;
  for (const NodeId scheme : theme.descendants_local(*root, "clrScheme")) {
    // The names a run or border gives the scheme's slots (the map of
    // a document that maps none of them elsewhere).
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> NAMES = {
        {{"dk1", "text1"}, {"lt1", "background1"}, {"dk2", "text2"}, {"lt2", "background2"},
         {"accent1", "accent1"}, {"accent2", "accent2"}, {"accent3", "accent3"}, {"accent4", "accent4"},
         {"accent5", "accent5"}, {"accent6", "accent6"}, {"hlink", "hyperlink"}, {"folHlink", "followedHyperlink"}}};
    for (const NodeId slot : theme.elements(scheme)) {
      const std::string_view which = theme.name_ref(slot).local();
      std::optional<std::string> hex;
      for (const NodeId c : theme.elements(slot)) {
        const std::string_view kind = theme.name_ref(c).local();
        const auto v = theme.attribute(c, XName::get(kind == "sysClr" ? "lastClr" : "val", ""));
        if ((kind == "srgbClr" || kind == "sysClr") && v && theme.elements(c).empty()) hex = lowered(*v);
      }
      if (!hex) continue;
      for (const auto& [slot_name, used] : NAMES) {
        if (slot_name != which) continue;
        result.colours[std::string(used)] = *hex;
        if (which == "dk1") result.colours["dark1"] = *hex;
        if (which == "lt1") result.colours["light1"] = *hex;
        if (which == "dk2") result.colours["dark2"] = *hex;
        if (which == "lt2") result.colours["light2"] = *hex;
      }
    }
    break;
  }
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
  return result;
}

// Names the table reading asks for at every row, cell, width and border,
// made once.
struct TableNames {
  XName tr = W::name("tr");
  XName tc = W::name("tc");
  XName tc_pr = W::name("tcPr");
  XName tr_pr = W::name("trPr");
  XName tbl_pr_ex = W::name("tblPrEx");
  XName tbl_pr_ex_change = W::name("tblPrExChange");
  XName tbl_layout = W::name("tblLayout");
  XName type = W::name("type");
  XName tbl_look = W::name("tblLook");
  XName w = W::name("w");
  XName color = W::name("color");
  XName theme_color = W::name("themeColor");
  XName theme_tint = W::name("themeTint");
  XName theme_shade = W::name("themeShade");
  XName sz = W::name("sz");
  XName space = W::name("space");
};

const TableNames& table_names() {
  static const TableNames names;
  return names;
}

// Names the list reading asks for at every list and level, made once.
struct ListNames {
  XName lvl_override = W::name("lvlOverride");
  XName abstract_num_id = W::name("abstractNumId");
  XName ilvl = W::name("ilvl");
  XName lvl = W::name("lvl");
  XName lvl_restart = W::name("lvlRestart");
  XName num_style_link = W::name("numStyleLink");
};

const ListNames& list_names() {
  static const ListNames names;
  return names;
}

// The names of a styles part's styles by id, in lower case (the first
// definition of an id).
using StyleNames = std::unordered_map<std::string, std::string>;

StyleNames style_names(const Dom& dom, std::optional<NodeId> root) {
  StyleNames out;
  if (!root) return out;
  for (const NodeId s : dom.elements(*root, W::name("style")))
    if (const auto n = dom.element(s, W::name("name")))
      out.emplace(std::string(dom.attribute(s, W::name("styleId")).value_or("")),
                  lowered(dom.attribute(*n, W::val()).value_or("")));
  return out;
}

// What the looks are read from: one document's styles, defaults, lists and
// theme fonts.
class Reader {
 public:
  // With styles_text, the styles are read from it instead of the
  // package's styles part.
  Reader(const opc::PartFs& package, const ShownScripts& scripts,
         std::optional<std::string_view> styles_text = std::nullopt)
      : scripts_(scripts) {
    const std::string main = main_part_name(package);
    Theme theme = read_theme(package, main);
    theme_ = std::move(theme.fonts);
    colours_ = std::move(theme.colours);
    if (const auto name = related_part(package, main, "/settings"))
      if (const auto text = package.part_string(*name)) {
        Dom settings;
        if (const auto root = settings.root(xmllinq::parse::parse_xdocument(settings, *text))) {
          if (const auto hyphenation = settings.element(*root, W::name("autoHyphenation")))
            hyphenates_ = on_off_value(settings, *hyphenation) == "1";
          if (const auto compat = settings.element(*root, W::name("compat"))) {
            if (const auto off = settings.element(*compat, W::name("doNotUseHTMLParagraphAutoSpacing")))
              html_autospacing_ = on_off_value(settings, *off) != "1";
            for (const NodeId c : settings.elements(*compat, W::name("compatSetting")))
              if (settings.attribute(c, W::name("name")).value_or("") == "overrideTableStyleFontSizeAndJustification")
                styles_over_table_ = settings.attribute(c, W::val()).value_or("") == "1";
          }
        }
      }
    if (styles_text) styles_root_ = styles_.root(xmllinq::parse::parse_xdocument(styles_, *styles_text));
    else if (const auto name = related_part(package, main, "/styles"))
      if (const auto text = package.part_string(*name)) styles_root_ = styles_.root(xmllinq::parse::parse_xdocument(styles_, *text));
    if (styles_root_) {
      for (const NodeId s : styles_.elements(*styles_root_, W::name("style"))) {
        const std::string id(styles_.attribute(s, W::name("styleId")).value_or(""));
        const std::string type(styles_.attribute(s, W::name("type")).value_or("paragraph"));
        by_id_.emplace(type + ":" + id, s);
        if (const auto n = styles_.element(s, W::name("name")))
          by_name_.emplace(name_key(type, lowered(styles_.attribute(*n, W::val()).value_or(""))), s);
        const auto d = styles_.attribute(s, W::name("default"));
        if (d && (*d == "1" || *d == "true" || *d == "on")) defaults_.emplace(type, id);
      }
      // A styles part that marks no paragraph style the default (as
      // LibreOffice may write it) has Word take its Normal: the style of
      // that id, else the one of that name.
      if (!defaults_.contains("paragraph")) {
        if (by_id_.contains("paragraph:Normal")) {
          defaults_.emplace("paragraph", "Normal");
        } else if (const auto n = by_name_.find(name_key("paragraph", "normal")); n != by_name_.end()) {
          defaults_.emplace("paragraph", std::string(styles_.attribute(n->second, W::name("styleId")).value_or("")));
        }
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
        abstracts_.emplace(std::string(numbering_.attribute(a, list_names().abstract_num_id).value_or("")), a);
      for (const NodeId n : numbering_.elements(*numbering_root_, W::name("num")))
        nums_.emplace(std::string(numbering_.attribute(n, W::name("numId")).value_or("")), n);
    }
  }

  bool usable() const { return styles_root_.has_value(); }

  // The names of the document's styles by id.
  StyleNames names() const { return style_names(styles_, styles_root_); }

  const Dom& styles() const { return styles_; }
  // The styles part's root; usable() tells there is one.
  NodeId styles_root() const { return *styles_root_; }

  // The style of a type under exactly this id.
  std::optional<NodeId> exact_style(std::string_view type, std::string_view id) const {
    const auto it = by_id_.find(std::string(type) + ":" + std::string(id));
    return it == by_id_.end() ? std::nullopt : std::optional<NodeId>(it->second);
  }

  // A style's definition as it reads: its settings but the revision
  // save ids, colours in lower case and theme colours by the theme's.
  // Empty property sets and a table indent of none say nothing.
  std::string definition(NodeId s, int depth = 0) const {
    std::string out;
    for (const NodeId c : styles_.elements(s)) {
      const std::string_view l = styles_.name_ref(c).local();
      if (l == "rsid") continue;
      const bool container = l == "pPr" || l == "rPr" || l == "tblPr" || l == "trPr" || l == "tcPr" || l == "tblStylePr";
      if (container && styles_.elements(c).empty() && l != "tblStylePr") continue;
      if (l == "tblInd" && styles_.attribute(c, W::name("w")).value_or("0") == "0") continue;
      if (container && depth < 4) {
        std::string inner = definition(c, depth + 1);
        if (inner.empty() && l != "tblStylePr") continue;
        std::string head;
        put_signature(styles_, c, head, 17, &colours_);  // the element and its attributes alone
        out += head + "{" + inner + "}";
      } else {
        put_signature(styles_, c, out, 0, &colours_);
      }
    }
    return out;
  }

  // The style of a type whose name, in any letter case, is this one.
  std::optional<NodeId> named_style(std::string_view type, std::string_view name) const {
    if (name.empty() || !styles_root_) return std::nullopt;
    const auto it = by_name_.find(name_key(type, lowered(name)));
    return it == by_name_.end() ? std::nullopt : std::optional<NodeId>(it->second);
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

  // What a style of a type gives what it styles, by the property set of
  // its own that gives it: a paragraph style's paragraph ("pPr") and run
  // ("rPr") looks, a character style's run look, a table style's
  // properties for its tables, rows, cells, paragraphs and runs, its chain
  // merged. Nothing when the style is not there or cannot be read.
  std::optional<std::map<std::string, std::string, std::less<>>> style_readings(std::string_view type,
                                                                                std::string_view id) {
    std::map<std::string, std::string, std::less<>> out;
    if (!exact_style(type, id)) return std::nullopt;
    if (type == "table") {
      const TableStyle& ts = table_style(id);
      for (const auto& [name, look] : {std::pair<const char*, const Look*>{"tblPr", &ts.table}, {"trPr", &ts.row},
                                       {"tcPr", &ts.cell}, {"pPr", &ts.paragraph}, {"rPr", &ts.run}})
        put(*look, out[name]);
      return out;
    }
    Dom scratch;
    const NodeId props = scratch.new_element(type == "paragraph" ? W::p_pr() : W::r_pr());
    const NodeId ref = scratch.new_element(W::name(type == "paragraph" ? "pStyle" : "rStyle"));
    scratch.set_attribute_value(ref, W::val(), id);
    scratch.add(props, ref);
    const auto run = type == "paragraph" ? run_look(scratch, props, std::nullopt) : run_look(scratch, std::nullopt, props);
    if (!run) return std::nullopt;
    out["rPr"] = *run;
    if (type == "paragraph") {
      const auto paragraph = paragraph_look(scratch, props);
      if (!paragraph) return std::nullopt;
      out["pPr"] = *paragraph;
    }
    return out;
  }

  // A property set of a style as it reads (definition); empty when absent.
  std::string props_reading(std::optional<NodeId> props) const { return props ? definition(*props, 1) : ""; }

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

  // The w:name a style gives itself; empty where it gives none.
  std::string style_name_of(NodeId s) const {
    const auto n = styles_.element(s, W::name("name"));
    return n ? std::string(styles_.attribute(*n, W::val()).value_or("")) : std::string();
  }

  // The name a paragraph or character style is known by ("" for the
  // default one or none).
  std::string style_name(std::string_view type, std::optional<NodeId> s) const {
    if (!s || s == style(type, std::nullopt)) return "";
    if (const auto n = styles_.element(*s, W::name("name")))
      if (const auto v = styles_.attribute(*n, W::val()); v && !v->empty()) return lowered(*v);
    return lowered(styles_.attribute(*s, W::name("styleId")).value_or(""));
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

  // A table style as its tables read it, its chain merged: what it gives
  // the table, its rows, its cells, and the paragraphs and runs in them.
  // Conditional: it formats rows or columns of their own (w:tblStylePr);
  // conditional_text when one of those
  // formats gives the paragraphs or runs there properties (a format of
  // cells alone leaves their text as the rest of the table's).
  struct TableStyle {
    std::string id;
    bool conditional = false;
    bool conditional_text = false;
    Look table, row, cell, paragraph, run;
    // The cell formats of its rows and columns of their own (first row,
    // last column, corners, the whole table, bands), by kind, the chain
    // merged. conditional_unread where one of those formats gives the
    // table or its rows properties, or is of a kind not read here: the
    // table's looks are then not read.
    std::map<std::string, Look, std::less<>> conditional_cells;
    bool conditional_unread = false;
    // What those formats give the table and its rows, all kinds merged: a
    // table is read only where its own properties (its rows') state each
    // of these, or each reads as the table (row) reads without it.
    Look conditional_table, conditional_row;
    // The paragraph and run properties of those formats, by kind, the
    // chain merged; conditional_text_unread where a format of a kind not
    // read here gives text properties.
    std::map<std::string, Look, std::less<>> conditional_paragraph, conditional_run;
    bool conditional_text_unread = false;
    // How many rows and columns make one band (the style's, else one).
    long long row_band = 1, column_band = 1;
  };

  // The kinds of row and column formats whose cell properties are read,
  // in the order their properties apply (a later kind over an earlier).
  static constexpr std::array<std::string_view, 13> CONDITIONAL_KINDS = {
      "wholeTable", "band1Vert", "band2Vert", "band1Horz", "band2Horz", "firstCol", "lastCol",
      "firstRow",   "lastRow",   "nwCell",    "neCell",    "swCell",    "seCell"};

  // Notes the row and column formats of the style s in out: their cell
  // properties merged by kind, what they give the table and its rows
  // merged apart; a format of another kind leaves the style's tables
  // unread.
  void read_conditional_cells(NodeId s, TableStyle& out) const {
    for (const NodeId c : styles_.elements(s, W::name("tblStylePr"))) {
      const std::string kind(styles_.attribute(c, W::name("type")).value_or(""));
      if (!is_in(kind, CONDITIONAL_KINDS)) {
        out.conditional_unread = true;
        continue;
      }
      if (const auto p = styles_.element(c, W::name("tblPr"))) merge_table(styles_, *p, out.conditional_table);
      if (const auto p = styles_.element(c, W::name("trPr"))) merge_table(styles_, *p, out.conditional_row);
      if (const auto p = styles_.element(c, W::name("tcPr")); p && !styles_.elements(*p).empty())
        merge_table(styles_, *p, out.conditional_cells[kind]);
    }
  }

  // Which row and column formats a table asks for (its w:tblLook: each
  // flag's own attribute, else its bit of the value). A table that states
  // no look takes its style's first-row format and both bands, and no
  // last row or first or last column format: the first row is on where
  // the look is missing, as the renderer reads it, every other flag off
  // as a flag left out is.
  struct TableFlags {
    bool first_row = false, last_row = false, first_column = false, last_column = false, rows_banded = true,
         columns_banded = true;
  };
  static std::optional<TableFlags> table_flags(const Dom& dom, std::optional<NodeId> tbl_pr) {
    const auto look = tbl_pr ? dom.element(*tbl_pr, W::name("tblLook")) : std::nullopt;
    if (!look) {
      TableFlags unstated;
      unstated.first_row = true;
      return unstated;
    }
    unsigned bits = 0;
    if (const auto v = dom.attribute(*look, W::val())) {
      const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), bits, 16);
      if (ec != std::errc() || end != v->data() + v->size()) bits = 0;
    }
    const auto flag = [&](const char* name, unsigned bit) {
      if (const auto a = dom.attribute(*look, W::name(name))) return on_off_text(*a) == "1";
      return (bits & bit) != 0;
    };
    TableFlags out;
    out.first_row = flag("firstRow", 0x0020);
    out.last_row = flag("lastRow", 0x0040);
    out.first_column = flag("firstColumn", 0x0080);
    out.last_column = flag("lastColumn", 0x0100);
    out.rows_banded = !flag("noHBand", 0x0200);
    out.columns_banded = !flag("noVBand", 0x0400);
    return out;
  }

  // Notes the paragraph and run properties of the row and column formats
  // of the style s in out, merged by kind.
  void read_conditional_text(NodeId s, TableStyle& out) const {
    for (const NodeId c : styles_.elements(s, W::name("tblStylePr"))) {
      const auto p_pr = styles_.element(c, W::p_pr());
      const auto r_pr = styles_.element(c, W::r_pr());
      if (!p_pr && !r_pr) continue;
      const std::string kind(styles_.attribute(c, W::name("type")).value_or(""));
      if (!is_in(kind, CONDITIONAL_KINDS)) {
        out.conditional_text_unread = true;
        continue;
      }
      if (p_pr) merge(styles_, *p_pr, out.conditional_paragraph[kind], true);
      if (r_pr) merge(styles_, *r_pr, out.conditional_run[kind], false);
    }
  }

  // The band sizes a w:tblPr states, over those given.
  static void read_band_sizes(const Dom& dom, NodeId tbl_pr, long long& rows, long long& columns) {
    for (const auto& [name, size] : {std::pair{"tblStyleRowBandSize", &rows}, std::pair{"tblStyleColBandSize", &columns}})
      if (const auto b = dom.element(tbl_pr, W::name(name)))
        *size = std::clamp(whole_number(dom.attribute(*b, W::val()).value_or("1")), 1LL, 1000LL);
  }

  // Whether a row or column format of the style s gives paragraph or run
  // properties.
  bool conditional_formats_text(NodeId s) const {
    for (const NodeId c : styles_.elements(s, W::name("tblStylePr")))
      if (styles_.element(c, W::p_pr()) || styles_.element(c, W::r_pr())) return true;
    return false;
  }

  // Where a cell stands in its table: its row of the table's rows, its
  // index among the row's cells and their number, and whether it spans
  // grid columns of its own alone (no cell before it spans more than one,
  // none stands before the row's first grid column, it spans one).
  struct CellPlace {
    std::size_t row = 0, rows = 1, cell = 0, cells = 1, column = 0;
    bool plain_column = true;
  };

  // The band (1 or 2) the row or column at index of count lies in, bands
  // being size long: where the table's flag first (last) turns the
  // format of the first (last) one on, that one stands outside the bands
  // (0). Nothing for the last one under its flag: whether the bands go on
  // under its own format is left unread.
  static std::optional<int> band_of(std::size_t index, std::size_t count, bool first, bool last, long long size) {
    if (first && index == 0) return 0;
    if (last && index + 1 == count) return std::nullopt;
    const std::size_t counted = index - (first ? 1 : 0);
    return (counted / static_cast<std::size_t>(size)) % 2 == 0 ? 1 : 2;
  }

  // The row and column formats (of the kinds has names) that a cell of
  // the given place takes, in the order they apply; nothing where a band
  // format may apply and the band cannot be told.
  static std::optional<std::vector<std::string_view>> formats_taken(const TableFlags& flags, const CellPlace& at,
                                                                    long long row_band, long long column_band,
                                                                    const std::function<bool(std::string_view)>& has) {
    std::vector<std::string_view> out;
    const bool first_row = at.row == 0, last_row = at.row + 1 == at.rows;
    const bool first_column = at.cell == 0 && at.column == 0, last_column = at.cell + 1 == at.cells;
    for (const std::string_view kind : CONDITIONAL_KINDS) {
      if (!has(kind)) continue;
      bool applies = false;
      if (kind == "wholeTable") {
        applies = true;
      } else if (kind == "band1Horz" || kind == "band2Horz") {
        if (!flags.rows_banded) continue;
        const auto band = band_of(at.row, at.rows, flags.first_row, flags.last_row, row_band);
        if (!band) return std::nullopt;
        applies = *band == (kind == "band1Horz" ? 1 : 2);
      } else if (kind == "band1Vert" || kind == "band2Vert") {
        if (!flags.columns_banded) continue;
        if (!at.plain_column) return std::nullopt;
        const auto band = band_of(at.cell, at.cells, flags.first_column, flags.last_column, column_band);
        if (!band) return std::nullopt;
        applies = *band == (kind == "band1Vert" ? 1 : 2);
      } else if (kind == "firstRow") applies = flags.first_row && first_row;
      else if (kind == "lastRow") applies = flags.last_row && last_row;
      else if (kind == "firstCol") applies = flags.first_column && first_column;
      else if (kind == "lastCol") applies = flags.last_column && last_column;
      else if (kind == "nwCell") applies = flags.first_row && flags.first_column && first_row && first_column;
      else if (kind == "neCell") applies = flags.first_row && flags.last_column && first_row && last_column;
      else if (kind == "swCell") applies = flags.last_row && flags.first_column && last_row && first_column;
      else if (kind == "seCell") applies = flags.last_row && flags.last_column && last_row && last_column;
      if (applies) out.push_back(kind);
    }
    return out;
  }

  // Where the cell tc of the row tr stands in the table tbl; nothing where
  // the row is no row of the table's own (a row in a content control).
  std::optional<CellPlace> cell_place(const Dom& dom, NodeId tbl, NodeId tr, NodeId tc) {
    if (dom.parent(tr) != tbl || dom.parent(tc) != tr) return std::nullopt;
    if (!row_places_.contains(tr.index)) {
      const std::vector<NodeId> rows = dom.elements(tbl, table_names().tr);
      for (std::size_t k = 0; k < rows.size(); ++k) row_places_[rows[k].index] = {k, rows.size()};
    }
    const auto row = row_places_.find(tr.index);
    if (row == row_places_.end()) return std::nullopt;
    // The cells of a row are placed once, for all of them.
    if (!cell_places_.contains(tc.index)) {
      CellPlace at;
      if (const auto tr_pr = dom.element(tr, table_names().tr_pr))
        if (const auto before = dom.element(*tr_pr, W::name("gridBefore"))) {
          at.column = static_cast<std::size_t>(std::max(0LL, whole_number(dom.attribute(*before, W::val()).value_or("0"))));
          if (at.column > 0) at.plain_column = false;
        }
      const std::vector<NodeId> cells = dom.elements(tr, table_names().tc);
      at.cells = cells.size();
      for (std::size_t k = 0; k < cells.size(); ++k) {
        long long span = 1;
        if (const auto tc_pr = dom.element(cells[k], table_names().tc_pr))
          if (const auto g = dom.element(*tc_pr, W::name("gridSpan")))
            span = std::max(1LL, whole_number(dom.attribute(*g, W::val()).value_or("1")));
        if (span != 1) at.plain_column = false;
        at.cell = k;
        cell_places_[cells[k].index] = at;
        at.column += static_cast<std::size_t>(span);
      }
    }
    const auto cell = cell_places_.find(tc.index);
    if (cell == cell_places_.end()) return std::nullopt;
    CellPlace at = cell->second;
    at.row = row->second.first;
    at.rows = row->second.second;
    return at;
  }

  // The table style ts as the text of the cell tc (of the row tr of the
  // table tbl) reads it: what it gives paragraphs and runs with what the
  // row and column formats the cell takes give them over it, the later
  // format over the earlier (a style of its own, made once per set of
  // formats). Nothing where the cell's formats cannot be told: the table
  // states no flags, or a format's kind or band is not read.
  const TableStyle* cell_text_style(const Dom& dom, NodeId tbl, NodeId tr, NodeId tc, const TableStyle& ts) {
    if (ts.conditional_text_unread) return nullptr;
    const auto tbl_pr = dom.element(tbl, W::name("tblPr"));
    const auto flags = table_flags(dom, tbl_pr);
    if (!flags) return nullptr;
    const auto at = cell_place(dom, tbl, tr, tc);
    if (!at) return nullptr;
    long long row_band = ts.row_band, column_band = ts.column_band;
    if (tbl_pr) read_band_sizes(dom, *tbl_pr, row_band, column_band);
    const auto kinds = formats_taken(*flags, *at, row_band, column_band, [&](std::string_view kind) {
      return ts.conditional_paragraph.contains(kind) || ts.conditional_run.contains(kind);
    });
    if (!kinds) return nullptr;
    std::string key = ts.id;
    key += '\x0b';
    for (const std::string_view kind : *kinds) {
      key += kind;
      key += ',';
    }
    auto found = text_styles_.find(key);
    if (found == text_styles_.end()) {
      TableStyle variant = ts;
      variant.id = key;
      variant.conditional_text = false;
      for (const std::string_view kind : *kinds) {
        if (const auto p = ts.conditional_paragraph.find(kind); p != ts.conditional_paragraph.end())
          for (const auto& [k, v] : p->second) variant.paragraph[k] = v;
        if (const auto r = ts.conditional_run.find(kind); r != ts.conditional_run.end())
          for (const auto& [k, v] : r->second) variant.run[k] = v;
      }
      found = text_styles_.emplace(std::move(key), std::move(variant)).first;
    }
    return &found->second;
  }

  // Merges onto cell the style's row and column formats that a cell of
  // the given place takes (bands counted as formats_taken counts them).
  // A format's inside borders stand, for the cells it formats, for the
  // table's inside borders (noted as "region/insideH" and
  // "region/insideV"). False where the cell cannot be read so: its bands
  // cannot be told, or two formats the cell takes set one property apart
  // (which wins is left unread).
  template <typename CellLook>
  static bool take_cell_formats(const TableStyle& ts, const TableFlags& flags, const CellPlace& at, long long row_band,
                                long long column_band, CellLook& cell) {
    const auto kinds = formats_taken(flags, at, row_band, column_band,
                                     [&](std::string_view kind) { return ts.conditional_cells.contains(kind); });
    if (!kinds) return false;
    Look taken;
    for (const std::string_view kind : *kinds) {
      for (const auto& [k, v] : ts.conditional_cells.find(kind)->second) {
        std::string key = k;
        if (k == "tcBorders/insideH" || k == "tcBorders/insideV") key = "region/" + k.substr(10);
        if (kind != "wholeTable") {
          const auto [was, fresh] = taken.emplace(key, v);
          if (!fresh && was->second != v) return false;
        }
        cell[key] = v;
      }
    }
    return true;
  }

  const TableStyle& table_style(std::optional<std::string_view> id) {
    const std::string key = id ? std::string(*id) : std::string("\x01");
    if (const auto it = table_styles_.find(key); it != table_styles_.end()) return it->second;
    TableStyle out;
    out.id = key;
    for (const NodeId s : chain("table", style("table", id))) {
      if (styles_.element(s, W::name("tblStylePr"))) out.conditional = true;
      if (conditional_formats_text(s)) out.conditional_text = true;
      read_conditional_cells(s, out);
      read_conditional_text(s, out);
      if (const auto p = styles_.element(s, W::name("tblPr"))) {
        merge_table(styles_, *p, out.table);
        read_band_sizes(styles_, *p, out.row_band, out.column_band);
      }
      if (const auto p = styles_.element(s, W::name("trPr"))) merge_table(styles_, *p, out.row);
      if (const auto p = styles_.element(s, W::name("tcPr"))) merge_table(styles_, *p, out.cell);
      if (const auto p = styles_.element(s, W::p_pr())) merge(styles_, *p, out.paragraph, true);
      if (const auto p = styles_.element(s, W::r_pr())) merge(styles_, *p, out.run, false);
    }
    return table_styles_.emplace(key, std::move(out)).first->second;
  }

  // The table's properties as a row reads them: the table's itself, or
  // the table's with the row's exceptions over them written into scratch
  // (a fixed layout noted as "tblLayout/fixed"). Nothing where the
  // exceptions carry a property record.
  const Look* row_exceptions(const Dom& dom, NodeId tr, const Look& table, Look& scratch) const {
    const auto ex = dom.element(tr, table_names().tbl_pr_ex);
    if (!ex) return &table;
    if (dom.element(*ex, table_names().tbl_pr_ex_change)) return nullptr;
    scratch = table;
    merge_table(dom, *ex, scratch);
    if (const auto layout = dom.element(*ex, table_names().tbl_layout))
      scratch[dom.attribute(*layout, table_names().type).value_or("") == "fixed" ? "tblLayout/fixed" : "tblLayout/auto"] =
          "1";
    return &scratch;
  }

  // Notes in a row's look what its exceptions set apart from the table,
  // but the borders and margins its cells take and the alignment and
  // spacing the row reads as its own.
  static void note_exceptions(const Look& here, const Look& table, Look& row) {
    for (const auto& [k, v] : here) {
      if (k.starts_with("tblBorders/") || k.starts_with("tblCellMar/") || k == "jc" || k == "tblCellSpacing" ||
          k.starts_with("tblLayout/"))
        continue;
      const auto t = table.find(k);
      if (t == table.end() || t->second != v) row["tblPrEx/" + k] = v;
    }
  }

  // Whether what the style's row and column formats give the table and
  // its rows (ts.conditional_table, conditional_row) shows nowhere in the
  // table tbl: each property the table (every row) states itself, or
  // reads as it would without the format (table: the table's look so
  // far, its properties over the style's). An alignment or indent unstated
  // reads as the start and 0.
  bool conditionals_settled(const Dom& dom, NodeId tbl, std::optional<NodeId> tbl_pr, const TableStyle& ts,
                            const Look& table) const {
    const auto reads = [](const Look& look, const std::string& k, const std::string& v) {
      const auto it = look.find(k);
      if (it != look.end()) return it->second == v;
      return (k == "jc" && v == "start") || (k == "tblInd" && v == "0");
    };
    if (!ts.conditional_table.empty()) {
      Look own;
      if (tbl_pr) merge_table(dom, *tbl_pr, own);
      for (const auto& [k, v] : ts.conditional_table)
        if (!own.contains(k) && !reads(table, k, v)) return false;
    }
    if (!ts.conditional_row.empty())
      for (const NodeId tr : dom.elements(tbl, table_names().tr)) {
        Look own;
        if (const auto tr_pr = dom.element(tr, table_names().tr_pr)) merge_table(dom, *tr_pr, own);
        Look row = ts.row;
        row.insert(own.begin(), own.end());
        for (const auto& [k, v] : ts.conditional_row) {
          if (own.contains(k)) continue;
          // A row takes the table's alignment where it states none.
          if (k == "jc" && !row.contains(k) ? reads(table, k, v) : reads(row, k, v)) continue;
          return false;
        }
      }
    return true;
  }

  // The looks of a table, its rows and its cells: their properties as the
  // table style and the table resolve them, each cell's borders and
  // margins as the table gives them to a cell where it stands. Widths
  // (the table's, its indent, its grid columns, a cell's) are kept apart,
  // as numbers, since programs round them differently. The table's look
  // holds its rows' and cells' too. A row's exceptions (w:tblPrEx) stand
  // for the table's properties in that row: its cells take their borders
  // and margins from them, and the row's look holds what else they set
  // apart from the table. Nothing when the table is not read so: a
  // conditional table style, property records. With read_fillers, cells
  // that show nothing at either end of a row read as the grid columns the
  // row skips (a filler keeps a look of its own).
  struct TableLooks {
    std::string table, table_widths;
    std::vector<std::pair<NodeId, std::string>> rows;
    // Each row's widths before its first cell and after its last, read
    // apart from its look: programs round them as they round cell widths.
    std::vector<std::pair<NodeId, std::string>> row_widths;
    std::vector<std::tuple<NodeId, std::string, std::string>> cells;
    // The rows whose exceptions give them something the table does not:
    // a digest of what they give.
    std::vector<std::pair<NodeId, std::string>> exceptions;
    // Whether a row holds fillers (read as such or not).
    bool fillers = false;
  };
  // A cell read for its table's look: its look and its width.
  struct ReadCell {
    NodeId tc;
    FlatLook look;
    std::string width;
    // A cell that shows nothing where the row begins or ends, read as the
    // grid columns it covers: it keeps a look of its own, not the row's.
    bool filler = false;    // The first grid column it stands in, and how many it covers.
    std::size_t column = 0, span = 1;
  };
  // A row read for its table's look: its own look's text, what its
  // exceptions give its cells, whether its cells stand apart (a cell
  // spacing) and its cells.
  struct ReadRow {
    NodeId tr;
    std::string text, taken;
    bool spaced = false;
    std::vector<ReadCell> cells;
  };

  // Whether the cell tc holds one paragraph of no content and no merge.
  static bool holds_nothing(const Dom& dom, NodeId tc) {
    // The children are read in place, the elements among them in order.
    static const XName v_merge = W::name("vMerge"), h_merge = W::name("hMerge"), p_pr = W::name("pPr"),
                       r_pr = W::name("rPr");
    std::size_t paragraphs = 0;
    for (const NodeId c : dom.children(tc)) {
      if (!dom.is_element(c)) continue;
      if (dom.name_is(c, table_names().tc_pr)) {
        if (dom.element(c, v_merge) || dom.element(c, h_merge)) return false;
        continue;
      }
      if (!dom.name_is(c, W::p()) || ++paragraphs > 1) return false;
      for (const NodeId k : dom.children(c)) {
        if (!dom.is_element(k) || dom.name_is(k, p_pr)) continue;
        if (!dom.name_is(k, W::r())) return false;
        for (const NodeId rk : dom.children(k))
          if (dom.is_element(rk) && !dom.name_is(rk, r_pr)) return false;
      }
    }
    return paragraphs == 1;
  }

  // How many cells at the front (back) of a row of a table of no row or
  // column formats show nothing: no content, no shading, and no line on
  // any side, their own or one the table gives them where they stand. Such
  // cells show what grid columns the row skips (w:gridBefore, w:gridAfter)
  // show, as some programs write such a row again. At least one cell is
  // left.
  // styled(k, column, cell) gives cell what the table style gives the
  // row's cell k standing at that grid column (false where it cannot be
  // told).
  template <typename Styled>
  std::pair<std::size_t, std::size_t> filler_cells(const Dom& dom, const std::vector<NodeId>& cells,
                                                   const Styled& styled, const Look& here, bool first_row,
                                                   bool last_row, std::size_t column) const {
    // Most rows end in cells of content: the grid columns are counted only
    // for a row that may hold fillers.
    if (cells.size() < 2 || (!holds_nothing(dom, cells.front()) && !holds_nothing(dom, cells.back()))) return {0, 0};
    std::vector<std::size_t> columns;
    for (const NodeId tc : cells) {
      columns.push_back(column);
      Look own;
      if (const auto tc_pr = dom.element(tc, table_names().tc_pr)) merge_table(dom, *tc_pr, own);
      if (const auto g = own.find("gridSpan"); g != own.end())
        column += static_cast<std::size_t>(std::clamp(whole_number(g->second), 1LL, 64LL));
      else
        ++column;
    }
    const auto shows_nothing = [&](std::size_t k, bool left_edge, bool right_edge) {
      const NodeId tc = cells[k];
      if (!holds_nothing(dom, tc)) return false;
      Look cell;
      if (!styled(k, columns[k], cell)) return false;
      if (const auto tc_pr = dom.element(tc, table_names().tc_pr)) merge_table(dom, *tc_pr, cell);
      if (cell.contains("shd")) return false;
      const std::array<std::pair<const char*, const char*>, 4> SIDES = {
          std::pair{"tcBorders/top", first_row ? "tblBorders/top" : "tblBorders/insideH"},
          {"tcBorders/bottom", last_row ? "tblBorders/bottom" : "tblBorders/insideH"},
          {"tcBorders/left", left_edge ? "tblBorders/left" : "tblBorders/insideV"},
          {"tcBorders/right", right_edge ? "tblBorders/right" : "tblBorders/insideV"}};
      for (const auto& [own, given] : SIDES) {
        const auto c = cell.find(own);
        const auto t = here.find(given);
        const std::string_view v = c != cell.end() ? std::string_view(c->second)
                                   : t != here.end() ? std::string_view(t->second)
                                                     : std::string_view("none");
        if (v != "none") return false;
      }
      return true;
    };
    std::size_t front = 0, back = 0;
    while (front + 1 < cells.size() && shows_nothing(front, columns[front] == 0, false)) ++front;
    while (front + back + 1 < cells.size() && shows_nothing(cells.size() - 1 - back, false, back == 0)) ++back;
    return {front, back};
  }

  // Grid columns a row skips before or after its cells (w:gridBefore,
  // w:gridAfter) with no width stated for them show as wide as the grid
  // makes them, as a cell of no stated width does: the row's look states
  // that width. The cells from front to the last but back are the row's
  // own; the columns after them start where those end.
  template <typename GridSum>
  static void read_skipped_widths(const Dom& dom, Look& row, const std::vector<NodeId>& cells, std::size_t front,
                                  std::size_t back, const GridSum& grid_sum) {
    const auto columns = [&](const char* key) {
      const auto g = row.find(key);
      return g == row.end() ? 0LL : std::clamp(whole_number(g->second), 0LL, 1LL << 16);
    };
    const auto unstated = [&](const char* key) {
      const auto w = row.find(key);
      return w == row.end() || w->second == "auto" || w->second == "0";
    };
    const long long before = columns("gridBefore"), after = columns("gridAfter");
    if (before > 0 && unstated("wBefore"))
      row["wBefore"] = std::to_string(grid_sum(0, static_cast<std::size_t>(before)));
    if (after == 0 || !unstated("wAfter")) return;
    std::size_t end = static_cast<std::size_t>(before);
    for (std::size_t k = front; k + back < cells.size(); ++k) {
      long long span = 1;
      if (const auto tc_pr = dom.element(cells[k], table_names().tc_pr))
        if (const auto g = dom.element(*tc_pr, W::name("gridSpan")))
          span = std::clamp(whole_number(dom.attribute(*g, W::val()).value_or("1")), 1LL, 64LL);
      end += static_cast<std::size_t>(span);
    }
    row["wAfter"] = std::to_string(grid_sum(end, static_cast<std::size_t>(after)));
  }

  // Two cells side by side in a row with no spacing between them show one
  // line on the edge they share: where one draws none there, the other's
  // line shows, and both sides read as that line. Two different lines are
  // left as each cell states them, as are the lines between rows.
  static void settle_shared_edges(std::vector<ReadRow>& rows) {
    static const std::string LEFT = "tcBorders/left", RIGHT = "tcBorders/right";
    for (ReadRow& row : rows) {
      if (row.spaced) continue;
      for (std::size_t k = 0; k + 1 < row.cells.size(); ++k) {
        if (row.cells[k].filler || row.cells[k + 1].filler) continue;
        FlatLook& a = row.cells[k].look;
        FlatLook& b = row.cells[k + 1].look;
        const auto x = a.find(RIGHT);
        const auto y = b.find(LEFT);
        if ((x == a.end()) == (y == b.end())) continue;
        if (x == a.end()) a[RIGHT] = y->second;
        else b[LEFT] = x->second;
      }
    }
  }

  // The edge between a cell and the one under it in the next row, of the
  // same grid columns, in rows not spaced apart. Cells' columns count the
  // grid columns their row skips, so rows that skip some (w:gridBefore,
  // w:gridAfter) or fill them with cells read as skipped meet where their
  // cells stand over one another, as other rows do; a cell read as skipped
  // meets none. Where the one under it continues its vertical merge, the
  // edge lies inside one merged cell and shows no line, whatever either
  // states for it. Otherwise the two show one line there, as cells side by
  // side do: where one draws none, the other's line shows, and both read
  // as that line.
  static void settle_edges_between_rows(std::vector<ReadRow>& rows) {
    static const std::string TOP = "tcBorders/top", BOTTOM = "tcBorders/bottom", MERGE = "vMerge";
    for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
      if (rows[r].spaced || rows[r + 1].spaced) continue;
      std::vector<ReadCell>& below = rows[r + 1].cells;
      for (ReadCell& upper : rows[r].cells) {
        if (upper.filler) continue;
        const auto lower = std::find_if(below.begin(), below.end(), [&](const ReadCell& c) {
          return c.column == upper.column && c.span == upper.span;
        });
        if (lower == below.end() || lower->filler) continue;
        const auto merged = lower->look.find(MERGE);
        if (merged != lower->look.end() && merged->second == "continue") {
          if (!upper.look.contains(MERGE)) continue;
          upper.look.erase(BOTTOM);
          lower->look.erase(TOP);
          continue;
        }
        const auto x = upper.look.find(BOTTOM);
        const auto y = lower->look.find(TOP);
        if ((x == upper.look.end()) == (y == lower->look.end())) continue;
        if (x == upper.look.end()) upper.look[BOTTOM] = y->second;
        else lower->look[TOP] = x->second;
      }
    }
  }

  // What the table style a table names (its document's default where it
  // names none) gives, written out; nothing where the style keeps row or
  // column formats of a kind not read here.
  std::optional<std::string> table_style_reading(const Dom& dom, NodeId tbl) {
    std::optional<std::string_view> style_id;
    if (const auto tbl_pr = dom.element(tbl, W::name("tblPr")))
      if (const auto ts = dom.element(*tbl_pr, W::name("tblStyle"))) style_id = dom.attribute(*ts, W::val());
    const TableStyle& ts = table_style(style_id);
    if (ts.conditional_unread || ts.conditional_text_unread) return std::nullopt;
    std::string out;
    const auto put = [&](const Look& look) {
      for (const auto& [k, v] : look) {
        out += k;
        out += '\x1f';
        out += v;
        out += '\x1e';
      }
      out += '\x1d';
    };
    const auto put_kinds = [&](const std::map<std::string, Look, std::less<>>& kinds) {
      for (const auto& [kind, look] : kinds) {
        out += kind;
        out += '\x1c';
        put(look);
      }
      out += '\x1b';
    };
    out += ts.conditional ? '1' : '0';
    out += ts.conditional_text ? '1' : '0';
    for (const Look* look : {&ts.table, &ts.row, &ts.cell, &ts.paragraph, &ts.run, &ts.conditional_table,
                             &ts.conditional_row})
      put(*look);
    put_kinds(ts.conditional_cells);
    put_kinds(ts.conditional_paragraph);
    put_kinds(ts.conditional_run);
    out += std::to_string(ts.row_band);
    out += ',';
    out += std::to_string(ts.column_band);
    return out;
  }

  std::optional<TableLooks> table_looks(const Dom& dom, NodeId tbl, std::optional<long long> text_width = std::nullopt,
                                       bool read_fillers = false) {
    const auto tbl_pr = dom.element(tbl, W::name("tblPr"));
    std::optional<std::string_view> style_id;
    if (tbl_pr)
      if (const auto ts = dom.element(*tbl_pr, W::name("tblStyle"))) style_id = dom.attribute(*ts, W::val());
    const TableStyle& ts = table_style(style_id);
    if (ts.conditional_unread) return std::nullopt;
    // A style that formats rows or columns of their own is read through
    // the flags the table states.
    std::optional<TableFlags> flags;
    if (!ts.conditional_cells.empty()) {
      flags = table_flags(dom, tbl_pr);
      if (!flags) return std::nullopt;
    }
    long long row_band = ts.row_band, column_band = ts.column_band;
    if (tbl_pr) read_band_sizes(dom, *tbl_pr, row_band, column_band);
    Look table = ts.table;
    if (tbl_pr) {
      if (dom.element(*tbl_pr, W::name("tblPrChange"))) return std::nullopt;
      merge_table(dom, *tbl_pr, table);
    }
    if (!conditionals_settled(dom, tbl, tbl_pr, ts, table)) return std::nullopt;
    // The flags are the table's own: turning a row's format on or off is a
    // change of the table, not of the cells it shows in alone.
    if (flags)
      table["tblLook"] = std::string{static_cast<char>('0' + flags->first_row), static_cast<char>('0' + flags->last_row),
                                     static_cast<char>('0' + flags->first_column),
                                     static_cast<char>('0' + flags->last_column),
                                     static_cast<char>('0' + flags->rows_banded),
                                     static_cast<char>('0' + flags->columns_banded)};
    std::vector<long long> grid;
    if (const auto g = dom.element(tbl, W::name("tblGrid"))) {
      if (dom.element(*g, W::name("tblGridChange"))) return std::nullopt;
      for (const NodeId c : dom.elements(*g, W::name("gridCol"))) {
        long long v = 0;
        const std::string_view t = dom.attribute(c, table_names().w).value_or("0");
        std::from_chars(t.data(), t.data() + t.size(), v);
        // Far past any page, and small enough that the sums below cannot overflow.
        grid.push_back(std::clamp(v, -(1LL << 31), 1LL << 31));
      }
    }
    const auto grid_sum = [&](std::size_t from, std::size_t n) {
      long long sum = 0;
      for (std::size_t k = from; k < from + n && k < grid.size(); ++k) sum += grid[k];
      return sum;
    };
    // The table's width in twips where it can be known: a share of the
    // text width it stands in, or the width its grid gives.
    std::optional<long long> table_twips;
    if (const auto w = table.find("tblW"); w == table.end() || w->second == "auto" || w->second == "0")
      table_twips = grid_sum(0, grid.size());
    else
      table_twips = resolved_twips(w->second, text_width);
    // A table as wide as a share of the text width lays its columns out
    // across that share in the proportions of its grid, whatever twips
    // the grid states: its widths, and each cell's, read also as that
    // share with each column's (or the cell's) part of the table, in
    // ten-thousandths. Nothing where a cell's part cannot be told.
    std::optional<std::string> shares;
    const long long grid_total = grid_sum(0, grid.size());
    if (const auto w = table.find("tblW"); w != table.end() && w->second.starts_with("pct:") && grid_total > 0) {
      const std::string_view n = std::string_view(w->second).substr(4);
      long long share = 0;
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), share);
      if (ec == std::errc() && end == n.data() + n.size() && share > 0 && share <= 5000 * 100) shares = w->second;
    }
    const auto part_of = [](long long part, long long whole) {
      return static_cast<long long>((static_cast<__int128>(part) * 10000 + whole / 2) / whole);
    };
    // Such a table's columns, where its width in twips is known, show as
    // their share of that width: a grid's twips, or a cell's that the grid
    // gives it, read so, as the same table written with twips of its own.
    const bool spread = shares && table_twips && *table_twips > 0;
    const auto shown_twips = [&](long long grid_twips) {
      if (!spread) return grid_twips;
      return static_cast<long long>((static_cast<__int128>(grid_twips) * *table_twips + grid_total / 2) / grid_total);
    };
    // Whether the table lays its columns out by their stated widths
    // whatever the cells hold.
    bool fixed_layout = false;
    if (tbl_pr)
      if (const auto layout = dom.element(*tbl_pr, table_names().tbl_layout))
        fixed_layout = dom.attribute(*layout, table_names().type).value_or("") == "fixed";
    TableLooks out;
    std::vector<long long> cell_parts;
    std::vector<ReadRow> read_rows;
    // Rows and cells wrapped in content controls are the table's as much
    // as its own: another program writes the same row with the control
    // inside the cell, and the two read alike.
    std::vector<NodeId> rows = comparer::preprocess::children_named_through_controls(dom, tbl, table_names().tr);
    std::string all;
    for (std::size_t ri = 0; ri < rows.size(); ++ri) {
      const NodeId tr = rows[ri];
      Look scratch;
      const Look* exceptions = row_exceptions(dom, tr, table, scratch);
      if (!exceptions) return std::nullopt;
      const Look& here = *exceptions;
      // What the row's exceptions give it that the table does not.
      std::string taken;
      Look row = ts.row;
      if (const auto tr_pr = dom.element(tr, table_names().tr_pr)) {
        for (const NodeId c : dom.elements(*tr_pr))
          if (dom.name_ref(c).local() == "trPrChange" || dom.name_ref(c).local() == "ins" ||
              dom.name_ref(c).local() == "del")
            return std::nullopt;
        merge_table(dom, *tr_pr, row);
      }
      // A row takes the table's alignment and cell spacing where it gives
      // none of its own.
      for (const char* k : {"jc", "tblCellSpacing"})
        if (!row.contains(k))
          if (const auto t = here.find(k); t != here.end()) row[k] = t->second;
      if (exceptions != &table) {
        Look noted;
        note_exceptions(here, table, noted);
        put(noted, taken);
        row.insert(noted.begin(), noted.end());
      }
      std::size_t column = 0;
      if (const auto b = row.find("gridBefore"); b != row.end()) column = static_cast<std::size_t>(std::max(0LL, whole_number(b->second)));
      const std::vector<NodeId> cells = comparer::preprocess::children_named_through_controls(dom, tr, table_names().tc);
      // Cells that show nothing at either end read as the grid columns the
      // row skips, and their widths as the row's widths before and after.
      std::size_t front = 0, back = 0;
      {
        const auto styled = [&](std::size_t k, std::size_t at_column, Look& cell) {
          cell = ts.cell;
          if (!flags) return true;
          const CellPlace at{ri, rows.size(), k, cells.size(), at_column, at_column == k};
          return take_cell_formats(ts, *flags, at, row_band, column_band, cell);
        };
        std::tie(front, back) = filler_cells(dom, cells, styled, here, ri == 0, ri + 1 == rows.size(), column);
        if (front + back > 0) out.fillers = true;
        if (!read_fillers) front = back = 0;
        const auto skip = [&](std::size_t from, std::size_t count, const char* grid_key, const char* width_key) {
          if (count == 0) return;
          long long columns = 0, width = 0;
          bool widths = true;
          if (const auto g = row.find(grid_key); g != row.end()) columns = std::max(0LL, whole_number(g->second));
          if (const auto w = row.find(width_key); w != row.end()) {
            widths = !w->second.empty() && std::all_of(w->second.begin(), w->second.end(), ::isdigit);
            if (widths) width = whole_number(w->second);
          }
          for (std::size_t k = from; k < from + count; ++k) {
            Look cell = ts.cell;
            if (const auto tc_pr = dom.element(cells[k], table_names().tc_pr)) merge_table(dom, *tc_pr, cell);
            long long span = 1;
            if (const auto g = cell.find("gridSpan"); g != cell.end()) span = std::clamp(whole_number(g->second), 1LL, 64LL);
            columns += span;
            const auto w = cell.find("tcW");
            if (w == cell.end() || w->second.empty() || !std::all_of(w->second.begin(), w->second.end(), ::isdigit))
              widths = false;
            else
              width += whole_number(w->second);
          }
          row[grid_key] = std::to_string(columns);
          if (widths) row[width_key] = std::to_string(width);
          else row.erase(width_key);
        };
        skip(0, front, "gridBefore", "wBefore");
        skip(cells.size() - back, back, "gridAfter", "wAfter");
      }
      drop_table_defaults(row);
      read_skipped_widths(dom, row, cells, front, back, grid_sum);
      std::string row_widths;
      for (const char* k : {"wBefore", "wAfter"}) {
        const auto w = row.find(k);
        if (!row_widths.empty()) row_widths += ',';
        row_widths += w == row.end() ? std::string("0") : w->second;
        if (w != row.end()) row.erase(w);
      }
      std::string row_text;
      put(row, row_text);
      out.rows.emplace_back(tr, look_digest(row_text));
      // The table's own look reads them as they stand.
      row_text += "\x0bw=";
      row_text += row_widths;
      out.row_widths.emplace_back(tr, std::move(row_widths));
      ReadRow read_row;
      read_row.tr = tr;
      read_row.spaced = row.contains("tblCellSpacing");
      // Row exceptions that state flags of their own are not read.
      if (flags)
        if (const auto ex = dom.element(tr, table_names().tbl_pr_ex); ex && dom.element(*ex, table_names().tbl_look))
          return std::nullopt;
      // Whether the cells so far each stand in a grid column of their own
      // (fillers read as the columns the row skips).
      bool plain_columns = column == 0 && front == 0;
      // Whether the row's cells are laid out by their stated widths.
      const bool fixed_here = here.contains("tblLayout/fixed") || (fixed_layout && !here.contains("tblLayout/auto"));
      // The entries of each side (top, bottom, left, right), and of the
      // table's inside lines, by their keys.
      static const std::array<std::string, 4> BORDER = {"tcBorders/top", "tcBorders/bottom", "tcBorders/left",
                                                        "tcBorders/right"};
      static const std::array<std::string, 4> EDGE = {"tblBorders/top", "tblBorders/bottom", "tblBorders/left",
                                                      "tblBorders/right"};
      static const std::array<std::string, 2> INSIDE = {"tblBorders/insideH", "tblBorders/insideV"};
      static const std::array<std::string, 4> MARGIN = {"tcMar/top", "tcMar/bottom", "tcMar/left", "tcMar/right"};
      static const std::array<std::string, 4> TABLE_MARGIN = {"tblCellMar/top", "tblCellMar/bottom", "tblCellMar/left",
                                                              "tblCellMar/right"};
      // What the row gives a cell's side or margin the cell states none
      // for, read once per row: the row's entry (none when absent) and,
      // where the row has exceptions, whether the table's reads otherwise.
      struct Given {
        const std::string* value = nullptr;
        bool differs = false;
      };
      const auto given = [&](const std::string& from_key) {
        const auto t = here.find(from_key);
        Given g{t == here.end() ? nullptr : &t->second, false};
        if (exceptions != &table)
          if (const auto o = table.find(from_key);
              o == table.end() ? t != here.end() : t == here.end() || o->second != t->second)
            g.differs = true;
        return g;
      };
      const std::array<Given, 4> edge_given = {given(EDGE[0]), given(EDGE[1]), given(EDGE[2]), given(EDGE[3])};
      const std::array<Given, 2> inside_given = {given(INSIDE[0]), given(INSIDE[1])};
      const std::array<Given, 4> margin_given = {given(TABLE_MARGIN[0]), given(TABLE_MARGIN[1]), given(TABLE_MARGIN[2]),
                                                 given(TABLE_MARGIN[3])};
      for (std::size_t ci = 0; ci < cells.size(); ++ci) {
        const NodeId tc = cells[ci];
        FlatLook cell(ts.cell);
        const auto tc_pr = dom.element(tc, table_names().tc_pr);
        if (flags) {
          if (const auto g = tc_pr ? dom.element(*tc_pr, W::name("gridSpan")) : std::nullopt;
              g && whole_number(dom.attribute(*g, W::val()).value_or("1")) != 1)
            plain_columns = false;
          const bool skipped = ci < front || ci + back >= cells.size();
          const CellPlace at = skipped ? CellPlace{ri, rows.size(), ci, cells.size(), column, column == ci}
                                       : CellPlace{ri, rows.size(), ci - front, cells.size() - front - back, column,
                                                   plain_columns};
          if (!take_cell_formats(ts, *flags, at, row_band, column_band, cell)) return std::nullopt;
        }
        if (tc_pr) {
          static const std::array<XName, 4> TRACKED = {W::name("tcPrChange"), W::name("cellIns"), W::name("cellDel"),
                                                       W::name("cellMerge")};
          for (const XName& tracked : TRACKED)
            if (dom.element(*tc_pr, tracked)) return std::nullopt;
          merge_table(dom, *tc_pr, cell);
        }
        std::size_t span = 1;
        if (const auto g = cell.find("gridSpan"); g != cell.end())
          span = static_cast<std::size_t>(std::clamp(whole_number(g->second), 1LL, 64LL));
        // Borders: the cell's own, else the table's of the edge or inside
        // line the side stands on.
        const bool first_row = ri == 0, last_row = ri + 1 == rows.size();
        const bool filler = ci < front || ci + back >= cells.size();
        const bool first_col = ci == (filler ? 0 : front) && column == 0;
        const bool last_col = ci + 1 == (filler ? cells.size() : cells.size() - back);
        const std::array<bool, 4> on_edge = {first_row, last_row, first_col, last_col};
        static const std::array<std::string, 2> REGION_INSIDE = {"region/insideH", "region/insideV"};
        // Each entry is looked up once and then read and changed through
        // its place in the look (a map's places stay while it grows); a
        // side that would be set to no line, or a top or bottom margin to
        // zero, is not set at all, as it would be taken out again.
        for (std::size_t side = 0; side < 4; ++side) {
          const std::string& key = BORDER[side];
          auto border = cell.find(key);
          bool stated = border != cell.end();
          // An inside side takes the inside border of a format the cell
          // takes, else the table's.
          if (!stated && !on_edge[side])
            if (const auto r = cell.find(REGION_INSIDE[side / 2]); r != cell.end()) {
              stated = true;
              if (r->second != "none") border = cell.emplace(key, r->second).first;
            }
          if (!stated) {
            const Given& g = on_edge[side] ? edge_given[side] : inside_given[side / 2];
            const std::string_view value = g.value ? std::string_view(*g.value) : std::string_view("none");
            if (g.differs) taken += std::to_string(ci) + ":" + key + "=" + std::string(value) + ";";
            if (value != "none") border = cell.emplace(key, value).first;
          }
          if (border != cell.end() && border->second == "none") cell.erase(border);
          // Margins: the cell's own, else the table's.
          const std::string& mar = MARGIN[side];
          auto margin = cell.find(mar);
          if (margin == cell.end()) {
            const Given& g = margin_given[side];
            if (g.value && !(side < 2 && *g.value == "0")) margin = cell.emplace(mar, *g.value).first;
            if (g.differs) taken += std::to_string(ci) + ":" + mar + "=" + (g.value ? *g.value : std::string()) + ";";
          }
          if (side < 2 && margin != cell.end() && margin->second == "0") cell.erase(margin);
        }
        erase_if(cell, [](const auto& e) {
          const std::string_view k = e.first;
          return k == "tcBorders/insideH" || k == "tcBorders/insideV" || k.starts_with(std::string_view("region/"));
        });
        // Hiding the cell's end mark shows only where the cell ends in a
        // paragraph of no content.
        if (cell.contains("hideMark")) {
          const auto paragraphs = dom.elements(tc, W::p());
          if (paragraphs.empty() || !dom.elements(paragraphs.back(), W::r()).empty()) cell.erase("hideMark");
        }
        if (cell.contains("noWrap") && (fixed_here || stated_width(cell))) cell.erase("noWrap");
        std::string width = "auto";
        if (const auto w = cell.find("tcW"); w != cell.end()) {
          width = std::move(w->second);
          cell.erase(w);
        }
        std::optional<long long> part;
        if (width == "auto" || width == "0") {
          part = part_of(grid_sum(column, span), grid_total > 0 ? grid_total : 1);
          width = std::to_string(shown_twips(grid_sum(column, span)));
        } else if (const auto twips = resolved_twips(width, table_twips)) {
          if (width.starts_with("pct:"))
            part = resolved_twips(width, 10000);
          else if (table_twips && *table_twips > 0)
            part = part_of(*twips, *table_twips);
          width = std::to_string(*twips);
          // A table laid out by its content shows its columns as the layout
          // Word made of them and saved in the grid, which a cell's stated
          // width only starts from: where the two stand apart, the width
          // the grid gives the cell is read too, after a '|'.
          if (!fixed_here && grid_total > 0) {
            const long long laid_out = shown_twips(grid_sum(column, span));
            if (laid_out > 0 && (*twips - laid_out > 2 || laid_out - *twips > 2)) width += "|" + std::to_string(laid_out);
          }
        } else if (width.starts_with("pct:")) {
          part = resolved_twips(width, 10000);
        }
        // A cell of a row laid out by its cells' stated widths shows the
        // width it states: marked with a '!'.
        if (fixed_here) width += '!';
        if (!part) shares.reset();
        cell_parts.push_back(part.value_or(0));
        read_row.cells.push_back({tc, std::move(cell), std::move(width), filler, column, span});
        column += span;
      }
      read_row.text = std::move(row_text);
      read_row.taken = std::move(taken);
      read_rows.push_back(std::move(read_row));
    }
    // In a table laid out right to left, which side of a cell meets the
    // next one depends on how each document names the sides.
    if (!table.contains("bidiVisual") || table.at("bidiVisual") != "1") settle_shared_edges(read_rows);
    settle_edges_between_rows(read_rows);
    for (ReadRow& r : read_rows) {
      for (ReadCell& c : r.cells) {
        drop_table_defaults(c.look);
        std::string text;
        put(c.look, text);
        if (!c.filler) {
          r.text += '\x07';
          r.text += text;
        }
        out.cells.emplace_back(c.tc, look_digest(std::move(text)), std::move(c.width));
      }
      all += '\x09';
      all += r.text;
      if (!r.taken.empty()) out.exceptions.emplace_back(r.tr, util::sha1::sha1_hex_bytes(r.taken));
    }
    std::string width = "auto";
    if (const auto w = table.find("tblW"); w != table.end()) width = w->second;
    if (width == "auto" || width == "0") width = std::to_string(grid_sum(0, grid.size()));
    else if (const auto twips = resolved_twips(width, text_width)) width = std::to_string(*twips);
    std::string indent = "0";
    if (const auto i = table.find("tblInd"); i != table.end() && i->second != "auto") indent = i->second;
    out.table_widths = width + "," + indent;
    for (const long long g : grid) out.table_widths += "," + std::to_string(shown_twips(g));
    if (shares) {
      out.table_widths += ";" + *shares + "," + indent;
      for (const long long g : grid) out.table_widths += "," + std::to_string(part_of(g, grid_total));
      for (std::size_t k = 0; k < out.cells.size() && k < cell_parts.size(); ++k)
        std::get<2>(out.cells[k]) += ";" + *shares + "," + std::to_string(cell_parts[k]);
    }
    std::erase_if(table, [](const auto& e) {
      return e.first.starts_with("tblBorders/") || e.first.starts_with("tblCellMar/") || e.first == "tblW" ||
             e.first == "tblInd";
    });
    drop_table_defaults(table);
    std::string text = "grid=" + std::to_string(grid.size());
    put(table, text);
    text += all;
    out.table = look_digest(std::move(text));
    return out;
  }

  // The digest of the text of a table's, a row's or a cell's look, found
  // once per text: a document's tables repeat a few looks, and so do
  // their rows and cells. Texts longer than KEPT_LOOK_TEXT are digested
  // each time and not kept.
  static constexpr std::size_t KEPT_LOOK_TEXT = 64 << 10;
  std::string look_digest(std::string look) {
    if (look.size() > KEPT_LOOK_TEXT) return util::sha1::sha1_hex_bytes(look);
    const auto [at, fresh] = look_digests_.try_emplace(std::move(look));
    if (fresh) at->second = util::sha1::sha1_hex_bytes(at->first);
    return at->second;
  }

  // The level of a list, its definition read through overrides; nothing
  // when the list cannot be read this way.
  std::optional<NodeId> level(std::string_view num_id, std::string_view ilvl) const {
    const auto n = nums_.find(std::string(num_id));
    if (n == nums_.end()) return std::nullopt;
    for (const NodeId o : numbering_.elements(n->second, list_names().lvl_override))
      if (numbering_.attribute(o, list_names().ilvl).value_or("") == ilvl)
        if (const auto lvl = numbering_.element(o, list_names().lvl)) return lvl;
    const auto ref = numbering_.element(n->second, list_names().abstract_num_id);
    if (!ref) return std::nullopt;
    const auto a = abstracts_.find(std::string(numbering_.attribute(*ref, W::val()).value_or("")));
    if (a == abstracts_.end() || numbering_.element(a->second, list_names().num_style_link)) return std::nullopt;
    for (const NodeId lvl : numbering_.elements(a->second, list_names().lvl))
      if (numbering_.attribute(lvl, list_names().ilvl).value_or("") == ilvl) return lvl;
    return std::nullopt;
  }

  // Whether a paragraph of the properties ppr is a list item: the list its
  // own w:numPr names, else the last its style chain names, is one the
  // numbering defines.
  bool list_item(const Dom& dom, std::optional<NodeId> ppr) const {
    std::optional<std::string_view> id, style_id;
    if (ppr) {
      if (const auto num_pr = dom.element(*ppr, W::name("numPr")))
        if (const auto num_id = dom.element(*num_pr, W::name("numId"))) id = dom.attribute(*num_id, W::val());
      if (const auto ps = dom.element(*ppr, W::name("pStyle"))) style_id = dom.attribute(*ps, W::val());
    }
    if (!id) {
      const auto s = style("paragraph", style_id);
      if (!s) return false;
      const auto known = styled_items_.find(*s);
      if (known != styled_items_.end()) return known->second;
      for (const NodeId c : chain("paragraph", s))
        if (const auto p = styles_.element(c, W::p_pr()))
          if (const auto num_pr = styles_.element(*p, W::name("numPr")))
            if (const auto num_id = styles_.element(*num_pr, W::name("numId"))) id = styles_.attribute(*num_id, W::val());
      return styled_items_.emplace(*s, id && names_list(*id)).first->second;
    }
    return names_list(*id);
  }

  // Whether a list id names a list the numbering defines.
  bool names_list(std::string_view id) const {
    const std::string number = number_text(id);
    return number != "0" && level(number, "0").has_value();
  }

  // Whether any paragraph may take automatic spacing: the document keeps
  // HTML's automatic paragraph spacing and the styles or the list levels
  // name it (else only a paragraph's own properties can, which tree
  // tells).
  bool may_space_automatically(const Dom& tree) const {
    if (!html_autospacing_) return false;
    for (const Dom* d : {&tree, &styles_, &numbering_})
      for (const char* side : {"beforeAutospacing", "afterAutospacing"})
        if (d->find_name(W::name(side))) return true;
    return false;
  }

  // The key of a list: what its levels show, read through overrides, its
  // ids and identity left out. Empty when the list cannot be read.
  // A paragraph of a level shows the levels up to its own (its label
  // repeats theirs), so only those are read. Where a list restarts its
  // count is no part of the key: count_mark reads the number each
  // paragraph shows.
  const std::string& list_key(std::string_view num_id, std::string_view ilvl_text) {
    int deepest = 8;
    if (const auto [end, ec] = std::from_chars(ilvl_text.data(), ilvl_text.data() + ilvl_text.size(), deepest);
        ec != std::errc() || end != ilvl_text.data() + ilvl_text.size() || deepest < 0 || deepest > 8)
      deepest = 8;
    const auto n = nums_.find(std::string(num_id));
    // A list that overrides none of its levels shows what its abstract
    // definition does: lists of one definition share their key.
    auto* memo_map = &list_keys_;
    std::string memo_key = std::string(num_id) + '\x01' + std::to_string(deepest);
    if (n != nums_.end() && !numbering_.element(n->second, list_names().lvl_override))
      if (const auto ref = numbering_.element(n->second, list_names().abstract_num_id)) {
        memo_map = &abstract_list_keys_;
        memo_key = std::string(numbering_.attribute(*ref, W::val()).value_or("")) + '\x01' + std::to_string(deepest);
      }
    const auto memo = memo_map->find(memo_key);
    if (memo != memo_map->end()) return memo->second;
    std::string text;
    if (n != nums_.end()) {
      for (int k = 0; k <= deepest; ++k) {
        const std::string ilvl = std::to_string(k);
        const auto lvl = level(num_id, ilvl);
        if (!lvl) {
          text.clear();
          break;
        }
        text += level_key(*lvl);
        text += '\x02';
      }
    }
    return memo_map->emplace(memo_key, text.empty() ? text : util::sha1::sha1_hex_bytes(text)).first->second;
  }

  // What a list (its id as a w:numId writes it) shows at every level it
  // defines, read through its level overrides, with the starts those
  // override: how a style's list reads. Empty where the id names no list
  // read this way (none, 0, one defined through a list style).
  std::string whole_list_key(std::string_view num_id) {
    const std::string id = number_text(num_id);
    const auto n = nums_.find(id);
    if (id == "0" || n == nums_.end()) return {};
    std::string text;
    bool any = false;
    for (int k = 0; k <= 8; ++k) {
      if (const auto lvl = level(id, std::to_string(k))) {
        text += level_key(*lvl);
        any = true;
      }
      text += '\x02';
    }
    if (!any) return {};
    for (const NodeId o : numbering_.elements(n->second, list_names().lvl_override))
      if (const auto start = numbering_.element(o, W::name("startOverride"))) {
        text += "start";
        text += number_text(numbering_.attribute(o, list_names().ilvl).value_or(""));
        text += '=';
        text += std::to_string(whole_number(numbering_.attribute(*start, W::val()).value_or("0")));
        text += '\x02';
      }
    return util::sha1::sha1_hex_bytes(text);
  }

  // The definition a list (its id as a paragraph's w:numId writes it)
  // shares with others: its abstract definition's id, where the list
  // overrides none of its levels; nothing otherwise, and for the id that
  // names no list. A paragraph of such a list looks as one of any list of
  // that definition.
  std::optional<std::string_view> shared_definition(std::string_view num_id) {
    const auto known = shared_definitions_.find(num_id);
    if (known != shared_definitions_.end()) return known->second;
    return shared_definitions_.emplace(std::string(num_id), read_shared_definition(num_id)).first->second;
  }

  std::optional<std::string_view> read_shared_definition(std::string_view num_id) const {
    const std::string id = number_text(num_id);
    if (id == "0") return std::nullopt;
    const auto n = nums_.find(id);
    if (n == nums_.end() || numbering_.element(n->second, list_names().lvl_override)) return std::nullopt;
    const auto ref = numbering_.element(n->second, list_names().abstract_num_id);
    if (!ref) return std::nullopt;
    return numbering_.attribute(*ref, W::val()).value_or("");
  }

  // The list and level a paragraph's properties resolve to.
  struct ListRef {
    std::string num_id;
    std::string ilvl;
  };

  // Whether a list item meets another list item just before it
  // (after_item) and just after it (before_item).
  struct ItemNeighbours {
    bool after_item;
    bool before_item;
  };

  // The number a paragraph of a list shows, where it is not the one its
  // list's definitions lead a reader to expect: "count=N" where the
  // paragraph restarts or skips its count, empty otherwise. Called for
  // the document's list paragraphs in order. The count is kept as Word
  // keeps it (by abstract list; a list's start override restarts it at
  // the list's first paragraph of that level; a paragraph resets the
  // levels under it); what is expected is kept by what the lists show, so
  // that one numbering written with other lists, overrides or abstract
  // definitions reads the same.
  std::string count_mark(const ListRef& list) {
    // What each list level needs is read once: its start, whether it
    // counts, its expected count (kept by what the levels up to it show,
    // so that lists of one look share it) and those of the levels under it
    // that start again after it.
    std::string key = list.num_id;
    key += '\x01';
    key += list.ilvl;
    const auto [at_list, fresh_list] = count_plans_.try_emplace(std::move(key), nullptr);
    if (fresh_list) {
      // Lists that override none of their levels share their definition's
      // plan.
      std::string shared = "n\x01" + list.num_id;
      if (const auto n = nums_.find(list.num_id); n != nums_.end() && !numbering_.element(n->second, list_names().lvl_override))
        if (const auto ref = numbering_.element(n->second, list_names().abstract_num_id))
          shared = "a\x01" + std::string(numbering_.attribute(*ref, W::val()).value_or(""));
      shared += '\x01';
      shared += list.ilvl;
      at_list->second = &plan_store_[shared];
    }
    CountPlan& plan = *at_list->second;
    if (!plan.read) {
      plan.read = true;
      int at = -1;
      const auto [end, ec] = std::from_chars(list.ilvl.data(), list.ilvl.data() + list.ilvl.size(), at);
      const auto lvl = ec == std::errc() && end == list.ilvl.data() + list.ilvl.size() && at >= 0 && at <= 8
                           ? level(list.num_id, list.ilvl)
                           : std::nullopt;
      const std::string shows = lvl ? list_key(list.num_id, list.ilvl) : std::string();
      if (lvl && !shows.empty()) {
        plan.usable = true;
        plan.counted = counted_level(*lvl);
        plan.start = level_start(*lvl);
        plan.expected = &expected_counts_[shows];
        for (int k = at + 1; k < 9; ++k) {
          const std::string ilvl = std::to_string(k);
          const auto deeper = level(list.num_id, ilvl);
          if (!deeper) break;
          long long restart = -1;
          if (const auto r = numbering_.element(*deeper, list_names().lvl_restart))
            restart = whole_number(numbering_.attribute(*r, W::val()).value_or("0"));
          if (restart == 0 || (restart > 0 && at > restart - 1)) continue;
          const std::string deeper_shows = list_key(list.num_id, ilvl);
          if (!deeper_shows.empty()) plan.resets.push_back(&expected_counts_[deeper_shows]);
        }
      }
    }
    if (!plan.usable) return {};
    if (!counter_) counter_.emplace(numbering_, numbering_root_);
    const std::vector<long long> counts = counter_->next(list.num_id, list.ilvl);
    if (counts.empty()) return {};
    const long long shown = counts.back();
    const long long wanted = *plan.expected ? **plan.expected + 1 : plan.start;
    *plan.expected = shown;
    for (std::optional<long long>* deeper : plan.resets) deeper->reset();
    if (!plan.counted || shown == wanted) return {};
    return "count=" + std::to_string(shown);
  }

  // The resolved look of a paragraph's properties (direct: its w:pPr, if
  // any); nothing when it cannot be read.
  // In a table, table holds its style: what it gives paragraphs stands
  // over the document defaults. Where the paragraph's styles give the same
  // property too and the paragraph itself does not, which of them wins is
  // left unread (nothing).
  // A list item beside another (neighbours) shows no automatic spacing on
  // that side.
  std::optional<std::string> paragraph_look(const Dom& dom, std::optional<NodeId> direct,
                                            const TableStyle* table = nullptr, ListRef* list = nullptr,
                                            ItemNeighbours neighbours = ItemNeighbours{false, false}) {
    std::optional<std::string_view> style_id;
    if (direct)
      if (const auto ps = dom.element(*direct, W::name("pStyle"))) style_id = dom.attribute(*ps, W::val());
    const auto s = style("paragraph", style_id);
    const std::vector<NodeId> chain_ = chain("paragraph", s);
    if (table && !table->paragraph.empty()) {
      Look styled, own;
      for (const NodeId c : chain_)
        if (const auto p = styles_.element(c, W::p_pr())) merge(styles_, *p, styled, true);
      if (direct) merge(dom, *direct, own, true);
      for (const auto& e : table->paragraph)
        if (styled.contains(e.first) && !own.contains(e.first) && !style_over_table(e.first)) return std::nullopt;
    }
    const auto over_defaults = [&](Look& look) {
      if (ppr_default_) merge(styles_, *ppr_default_, look, true);
      if (table)
        for (const auto& [k, v] : table->paragraph) look[k] = v;
    };
    const bool direct_list = direct && dom.element(*direct, W::name("numPr"));
    // The defaults and the style chain, merged once per style and table
    // style: what every paragraph of that style starts from.
    const auto styled_key = std::pair{table, s ? s->index : UINT32_MAX};
    auto styled = styled_paragraphs_.find(styled_key);
    if (styled == styled_paragraphs_.end()) {
      Look merged;
      over_defaults(merged);
      for (const NodeId c : chain_)
        if (const auto p = styles_.element(c, W::p_pr())) merge(styles_, *p, merged, true);
      styled = styled_paragraphs_.emplace(styled_key, std::move(merged)).first;
    }
    Look first = styled->second;
    if (direct) merge(dom, *direct, first, true);
    std::optional<NodeId> lvl_ppr;
    std::optional<std::string> linked_level;
    const auto id = first.find("numPr@numId");
    if (id != first.end() && id->second != "0") {
      const auto ilvl = first.find("numPr@ilvl");
      // A list reference of no level takes the level linked to the
      // paragraph's style, if one is.
      if (ilvl == first.end() && s) {
        const std::string_view own(styles_.attribute(*s, W::name("styleId")).value_or(""));
        for (int k = 0; k < 9 && !linked_level; ++k)
          if (const auto lvl = level(id->second, std::to_string(k)))
            if (const auto link = numbering_.element(*lvl, W::name("pStyle")))
              if (numbering_.attribute(*link, W::val()).value_or("") == own) linked_level = std::to_string(k);
      }
      const auto lvl = level(id->second, ilvl != first.end() ? ilvl->second : linked_level.value_or("0"));
      if (!lvl) return std::nullopt;
      lvl_ppr = numbering_.element(*lvl, W::p_pr());
    }
    Look look;
    if (lvl_ppr && !direct_list) {
      // The list's level stands under the styles.
      over_defaults(look);
      merge(numbering_, *lvl_ppr, look, true);
      for (const NodeId c : chain_)
        if (const auto p = styles_.element(c, W::p_pr())) merge(styles_, *p, look, true);
    } else {
      look = styled->second;
      if (lvl_ppr) merge(numbering_, *lvl_ppr, look, true);
    }
    if (direct) merge(dom, *direct, look, true);
    if (linked_level) look["numPr@ilvl"] = *linked_level;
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
        const auto ilvl = look.find("numPr@ilvl");
        const std::string_view level_text = ilvl == look.end() ? std::string_view("0") : std::string_view(ilvl->second);
        const std::string& key = list_key(n->second, level_text);
        if (key.empty()) return std::nullopt;
        if (list) *list = ListRef{n->second, std::string(level_text)};
        n->second = key;
        if (neighbours.after_item) drop_spacing_between_items(look, "before");
        if (neighbours.before_item) drop_spacing_between_items(look, "after");
      }
    }
    drop_unseen(look);
    drop_defaults(look);
    if (table && !scripts_.cell_widow_control) look.erase("widowControl");
    std::string out = "style=" + style_name("paragraph", s);
    put(look, out);
    return out;
  }

  // The resolved look of a run's properties in a paragraph of the given
  // properties; nothing when it cannot be read.
  // In a table, table holds its style, read as for paragraphs.
  // A run that shows only pictures or objects (picture) is read without
  // the properties that serve text alone. A note's reference mark
  // (reference) shows what its character style gives, not the style's
  // name: programs give the mark their reference style by habits of their
  // own, or write its superscript directly.
  std::optional<std::string> run_look(const Dom& dom, std::optional<NodeId> paragraph_ppr, std::optional<NodeId> direct,
                                      bool latin_text = false, const TableStyle* table = nullptr,
                                      bool picture = false, bool reference = false) {
    std::optional<std::string_view> p_style_id;
    if (paragraph_ppr)
      if (const auto ps = dom.element(*paragraph_ppr, W::name("pStyle"))) p_style_id = dom.attribute(*ps, W::val());
    std::optional<std::string_view> r_style_id;
    if (direct)
      if (const auto rs = dom.element(*direct, W::name("rStyle"))) r_style_id = dom.attribute(*rs, W::val());
    const auto r_style = style("character", r_style_id);
    const auto styled = [&](Look& look) {
      for (const NodeId c : chain("paragraph", style("paragraph", p_style_id)))
        if (const auto r = styles_.element(c, W::r_pr())) merge(styles_, *r, look, false);
      for (const NodeId c : chain("character", r_style))
        if (const auto r = styles_.element(c, W::r_pr())) merge(styles_, *r, look, false);
    };
    Look look;
    if (table && !table->run.empty()) {
      Look own;
      styled(look);
      if (direct) merge(dom, *direct, own, false);
      for (const auto& e : table->run)
        if (look.contains(e.first) && !own.contains(e.first) && !style_over_table(e.first)) return std::nullopt;
      look.clear();
    }
    if (rpr_default_) merge(styles_, *rpr_default_, look, false);
    if (table)
      for (const auto& [k, v] : table->run) look[k] = v;
    styled(look);
    if (direct) merge(dom, *direct, look, false);
    drop_unseen(look);
    drop_defaults(look);
    // Text of Latin letters, digits and ASCII signs shows in the ASCII and
    // Latin fonts, size and weight: the East Asian and complex-script
    // fonts, languages and sizes serve other text, unless the run is one of
    // right-to-left or complex-script text.
    if (latin_text && !look.contains("rtl") && !look.contains("cs"))
      for (const char* other : {"rFonts@eastAsia", "rFonts@cs", "lang@eastAsia", "lang@bidi", "szCs", "bCs", "iCs"})
        look.erase(other);
    // A picture shows what its character style gives, not the style's name.
    if (picture) drop_text_only(look);
    std::string out = "rstyle=";
    if (!picture && !reference) out += style_name("character", r_style);
    put(look, out);
    return out;
  }

  // What a note's reference mark takes from its character style alone: the
  // style's name (empty for the default style), a '|', then a digest of
  // what the style and those it is based on give. Two marks of one style
  // (by name) whose styles read otherwise read otherwise once rejected,
  // which reads the redline's one style as the original defines it.
  std::string mark_style_look(const Dom& dom, std::optional<NodeId> direct) const {
    std::optional<std::string_view> r_style_id;
    if (direct)
      if (const auto rs = dom.element(*direct, W::name("rStyle"))) r_style_id = dom.attribute(*rs, W::val());
    const auto r_style = style("character", r_style_id);
    Look look;
    for (const NodeId c : chain("character", r_style))
      if (const auto r = styles_.element(c, W::r_pr())) merge(styles_, *r, look, false);
    std::string given;
    put(look, given);
    return style_name("character", r_style) + "|" + util::sha1::sha1_hex_bytes(given);
  }

  // A table's (row's, cell's) property set as its look reads it, by the
  // keys of the table styles' looks: one entry per property, one per side
  // of borders and margins.
  Look table_properties(const Dom& dom, NodeId props) const {
    Look out;
    merge_table(dom, props, out);
    return out;
  }

 private:
  // Drops from a run's look what only text shows: its fonts, size,
  // weight, slant, colour, language, kerning, capitals and proofing. A
  // picture shows its underline, border, shading, raising, hiding and
  // spacing as text would.
  static void drop_text_only(Look& look) {
    for (auto it = look.begin(); it != look.end();) {
      const std::string_view k = it->first;
      const std::string_view element = k.substr(0, k.find('@'));
      const bool text_only = element == "rFonts" || element == "lang" || element == "sz" || element == "szCs" ||
                             element == "b" || element == "bCs" || element == "i" || element == "iCs" ||
                             element == "color" || element == "kern" || element == "noProof" || element == "caps" ||
                             element == "smallCaps";
      it = text_only ? look.erase(it) : std::next(it);
    }
  }

  // Whether a property the paragraph's or run's styles give stands over
  // the one its table style gives: a style stands over the table's, but
  // for the font size and alignment, which documents that do not say so
  // (w:compatSetting "overrideTableStyleFontSizeAndJustification") may
  // lay out the other way; which then wins is left unread.
  bool style_over_table(std::string_view key) const {
    return styles_over_table_ || (key != "sz" && key != "szCs" && key != "jc");
  }

  // Whether a level of a list shows a count of its own: a format other
  // than a bullet or none.
  bool counted_level(NodeId lvl) const {
    if (const auto f = numbering_.element(lvl, W::name("numFmt"))) {
      const std::string_view v = numbering_.attribute(*f, W::val()).value_or("decimal");
      return v != "bullet" && v != "none";
    }
    return true;
  }

  // The count a level starts at (zero where it names none).
  long long level_start(NodeId lvl) const {
    if (const auto s = numbering_.element(lvl, W::name("start")))
      return whole_number(numbering_.attribute(*s, W::val()).value_or("0"));
    return 0;
  }

  // Whether a level's label is a bullet of no character or of spaces
  // alone: it shows nothing, in whatever font. In the Symbol font the
  // character U+F020 is its space.
  bool blank_label(NodeId lvl) const {
    const auto f = numbering_.element(lvl, W::name("numFmt"));
    if (!f || numbering_.attribute(*f, W::val()).value_or("") != "bullet") return false;
    const auto text = numbering_.element(lvl, W::name("lvlText"));
    if (!text) return false;
    std::string_view v = numbering_.attribute(*text, W::val()).value_or("");
    bool symbol = false;
    if (const auto r_pr = numbering_.element(lvl, W::r_pr()))
      if (const auto fonts = numbering_.element(*r_pr, W::name("rFonts")))
        symbol = numbering_.attribute(*fonts, W::name("ascii")).value_or("") == "Symbol";
    static constexpr std::string_view SYMBOL_SPACE = "\xEF\x80\xA0";
    while (!v.empty()) {
      if (v.front() == ' ') v.remove_prefix(1);
      else if (symbol && v.starts_with(SYMBOL_SPACE)) v.remove_prefix(SYMBOL_SPACE.size());
      else return false;
    }
    return true;
  }

  // What a level of a list shows, read once per level.
  const std::string& level_key(NodeId lvl) {
    const auto [at, fresh] = level_keys_.try_emplace(lvl.index);
    if (fresh) at->second = read_level_key(lvl);
    return at->second;
  }

  std::string read_level_key(NodeId lvl) {
    std::string out;
    // The level's own settings read alike in any order; its lvlJc of left
    // or right is its start or end.
    std::vector<std::string> settings;
    const bool counts = counted_level(lvl);
    const bool blank = blank_label(lvl);
    for (const NodeId c : numbering_.elements(lvl)) {
      const std::string_view l = numbering_.name_ref(c).local();
      // The style a level links to says which paragraphs take it, which
      // their looks read; it is no look of its own.
      if (numbering_.name_ref(c).ns() != W::URI || l == "pPr" || l == "rPr" || l == "pStyle") continue;
      // A level that counts nothing shows no start; a start of zero is
      // the one no element gives.
      if (l == "start" && (!counts || whole_number(numbering_.attribute(c, W::val()).value_or("0")) == 0)) continue;
      std::string v = blank && l == "lvlText" ? std::string("lvlText=") : signature(numbering_, c);
      if (l == "lvlJc") {
        const std::string_view jc = numbering_.attribute(c, W::val()).value_or("");
        v = std::string("lvlJc=") + std::string(jc == "left" ? "start" : jc == "right" ? "end" : jc);
      }
      settings.push_back(std::move(v));
    }
    std::sort(settings.begin(), settings.end());
    for (const std::string& v : settings) {
      out += v;
      out += '\x03';
    }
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
        drop_unseen(look);
        drop_defaults(look);
        // A label of no character shows none of the properties of text.
        if (blank && l == "rPr") drop_text_only(look);
        // Empty properties say what none say.
        if (look.empty()) continue;
        out += l;
        put(look, out);
        out += '\x03';
      }
    }
    return out;
  }

  // A width measure (measure()) as twips: its number, or a share ("pct:N",
  // N fiftieths of a per cent) of whole twips; nothing for any other
  // measure, or a share of nothing known.
  static std::optional<long long> resolved_twips(std::string_view measure, std::optional<long long> whole) {
    if (measure.starts_with("pct:")) {
      if (!whole) return std::nullopt;
      const std::string_view n = measure.substr(4);
      long long share = 0;
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), share);
      if (ec != std::errc() || end != n.data() + n.size() || share < 0 || share > 5000 * 100) return std::nullopt;
      return (*whole * share + 2500) / 5000;
    }
    long long v = 0;
    const auto [end, ec] = std::from_chars(measure.data(), measure.data() + measure.size(), v);
    if (ec != std::errc() || end != measure.data() + measure.size()) return std::nullopt;
    return v;
  }

  static long long whole_number(std::string_view s) {
    long long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size() ? v : 0;
  }

  // A border as it shows: none, or its line, width, spacing and colour
  // (an automatic colour is black; a theme colour reads as the theme's).
  std::string border_value(const Dom& dom, NodeId side) const {
    const std::string val(dom.attribute(side, W::val()).value_or("none"));
    if (val == "none" || val == "nil") return "none";
    std::string colour = lowered(dom.attribute(side, table_names().color).value_or("auto"));
    if (const auto theme = dom.attribute(side, table_names().theme_color)) {
      const auto tint = dom.attribute(side, table_names().theme_tint);
      const auto shade = dom.attribute(side, table_names().theme_shade);
      const auto c = colours_.find(*theme);
      if (!tint && !shade && c != colours_.end())
        colour = c->second;
      else
        colour = "theme:" + std::string(*theme) + "|" + lowered(tint.value_or("")) + "|" + lowered(shade.value_or(""));
    }
    if (colour == "auto") colour = "000000";
    // A line of no stated width is drawn as wide as Word draws one: six
    // eighths of a point.
    std::string out = val + "|" + number_text(dom.attribute(side, table_names().sz).value_or("6")) + "|" +
                      number_text(dom.attribute(side, table_names().space).value_or("0")) + "|" + colour;
    for (const char* flag : {"shadow", "frame"})
      if (const auto f = dom.attribute(side, W::name(flag)); f && on_off_text(*f) == "1") out += std::string("|") + flag;
    return out;
  }

  // The signature of a paragraph's border side, an automatic colour (or
  // none stated) read as the black it draws.
  std::string border_signature(const Dom& dom, NodeId side) const {
    const auto colour = dom.attribute(side, table_names().color);
    if (colour && lowered(*colour) != "auto") return signature(dom, side, &colours_);
    Dom scratch;
    const NodeId copy = scratch.import_subtree(dom, side);
    scratch.set_attribute_value(copy, table_names().color, "000000");
    return signature(scratch, copy, &colours_);
  }

  static std::string on_off_text(std::string_view v) {
    return (v == "0" || v == "false" || v == "off") ? "0" : "1";
  }

  // A width or margin (w:w and w:type) as a number of twips, "pct:N" for a
  // share, or "auto" for one the grid gives.
  static std::string measure(const Dom& dom, NodeId el) {
    const std::string type(dom.attribute(el, table_names().type).value_or("dxa"));
    const std::string w = number_text(dom.attribute(el, table_names().w).value_or("0"));
    if (type == "nil") return "0";
    if (type == "auto") return "auto";
    if (type == "pct") return "pct:" + w;
    return type == "dxa" ? w : type + ":" + w;
  }

  // Merges a w:tblPr, w:trPr or w:tcPr onto look: borders and margins side
  // by side, widths as measures, on/off values by their reading, and the
  // rest by signature.
  template <typename AnyLook>
  void merge_table(const Dom& dom, NodeId props, AnyLook& look) const {
    for (const NodeId c : dom.elements(props)) {
      const XName& name = dom.name_ref(c);
      if (name.ns() != W::URI) continue;
      // The name compared as a view (by length first); keys are made of it
      // only where an entry is set.
      const std::string_view l = name.local();
      if (l == "tblBorders" || l == "tcBorders") {
        for (const NodeId side : dom.elements(c)) {
          std::string s(dom.name_ref(side).local());
          if (s == "start") s = "left";
          if (s == "end") s = "right";
          look[std::string(l) + "/" + s] = border_value(dom, side);
        }
      } else if (l == "tblCellMar" || l == "tcMar") {
        for (const NodeId side : dom.elements(c)) {
          std::string s(dom.name_ref(side).local());
          if (s == "start") s = "left";
          if (s == "end") s = "right";
          look[std::string(l) + "/" + s] = measure(dom, side);
        }
      } else if (l == "tblW" || l == "tcW" || l == "tblInd" || l == "tblCellSpacing" || l == "wBefore" ||
                 l == "wAfter") {
        look[std::string(l)] = measure(dom, c);
      } else if (l == "gridSpan" || l == "gridBefore" || l == "gridAfter") {
        look[std::string(l)] = number_text(dom.attribute(c, W::val()).value_or("0"));
      } else if (l == "jc") {
        std::string v(dom.attribute(c, W::val()).value_or(""));
        if (v == "left") v = "start";
        if (v == "right") v = "end";
        look[std::string(l)] = v;
      } else if (l == "cantSplit" || l == "tblHeader" || l == "hidden" || l == "noWrap" || l == "tcFitText" ||
                 l == "hideMark" || l == "bidiVisual") {
        look[std::string(l)] = on_off_value(dom, c);
      } else if (l == "trHeight") {
        const std::string v = number_text(dom.attribute(c, W::val()).value_or("0"));
        look[std::string(l)] = v == "0" ? "0" : v + "|" + std::string(dom.attribute(c, W::name("hRule")).value_or("atLeast"));
      } else if (l == "vMerge") {
        look[std::string(l)] = std::string(dom.attribute(c, W::val()).value_or("continue"));
      } else if (l == "shd") {
        const std::string v(dom.attribute(c, W::val()).value_or(""));
        const auto fill = dom.attribute(c, W::name("fill"));
        if ((v == "clear" || v == "nil") && !dom.attribute(c, W::name("themeFill")) &&
            (v == "nil" || !fill || *fill == "auto"))
          look.erase(std::string(l));
        else
          look[std::string(l)] = signature(dom, c, &colours_);
      } else if (l == "tblStyle" || l == "tblLook" || l == "cnfStyle" || l == "tblLayout" || l == "divId" ||
                 l == "tblStyleRowBandSize" || l == "tblStyleColBandSize" || l == "tcPrChange" || l == "trPrChange" ||
                 l == "tblPrChange") {
        // The style is read through its values; the look flags and band
        // sizes serve the style's row and column formats, read into the
        // cells they format; a layout lays the stored widths alike.
        continue;
      } else {
        look[std::string(l)] = signature(dom, c, &colours_);
      }
    }
  }

  // Whether a cell's look states a width of its own: a positive number
  // of twips or a positive share. A cell of such a width, like any cell
  // of a table of fixed layout, is as wide as stated, so that keeping its
  // text from wrapping shows on no page.
  template <typename CellLook>
  static bool stated_width(const CellLook& cell) {
    const auto w = cell.find("tcW");
    if (w == cell.end()) return false;
    std::string_view v = w->second;
    if (v.starts_with("pct:")) v.remove_prefix(4);
    long long n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    return ec == std::errc() && end == v.data() + v.size() && n > 0;
  }

  // Leaves out the table, row and cell entries that say what their
  // absence says.
  template <typename AnyLook>
  static void drop_table_defaults(AnyLook& look) {
    erase_if(look, [](const auto& e) {
      // Read as views, which compare with the names below by length first.
      const std::string_view k = e.first, v = e.second;
      // Borders and margins ("tcBorders/top", ...) are kept whatever they
      // hold: only entries without a side are defaults.
      if (k.find('/') != std::string_view::npos) return false;
      if ((k == "cantSplit" || k == "tblHeader" || k == "hidden" || k == "noWrap" || k == "tcFitText" ||
           k == "hideMark" || k == "bidiVisual") && v == "0")
        return true;
      if ((k == "gridSpan" && v == "1") || ((k == "gridBefore" || k == "gridAfter") && v == "0")) return true;
      if ((k == "trHeight" || k == "tblCellSpacing") && v == "0") return true;
      if (k == "jc" && v == "start") return true;
      if (k == "vAlign" && v == "vAlign\x01val=top()") return true;
      if (k == "textDirection" && (v == "textDirection\x01val=lrTb()" || v == "textDirection\x01val=tb()")) return true;
      if ((k == "wBefore" || k == "wAfter") && (v == "0" || v == "auto")) return true;
      return false;
    });
  }

  template <typename AnyLook>
  void put(const AnyLook& look, std::string& out) const {
    // Room for every entry at once.
    std::size_t size = out.size();
    for (const auto& [k, v] : look) size += k.size() + v.size() + 2;
    out.reserve(size);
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
      // A paragraph's record of the table formats it stands under
      // (w:cnfStyle) says what the table gives it, which it reads anyway.
      if (l == "pPrChange" || l == "rPrChange" || l == "sectPr" || l == "pStyle" || l == "rStyle" || l == "ins" ||
          l == "del" || l == "moveFrom" || l == "moveTo" || (paragraph && (l == "rPr" || l == "cnfStyle")))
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
          look[pos] = std::string(tab_stop_alignment(val)) + "|" + (leader == "none" ? "" : leader);
        }
      } else if (l == "numPr") {
        if (const auto i = dom.element(c, list_names().ilvl)) look["numPr@ilvl"] = number_text(dom.attribute(*i, W::val()).value_or("0"));
        if (const auto n = dom.element(c, W::name("numId"))) look["numPr@numId"] = number_text(dom.attribute(*n, W::val()).value_or("0"));
      } else if (l == "pBdr") {
        // Each side as it shows: an automatic colour draws black.
        for (const NodeId side : dom.elements(c))
          look["pBdr/" + std::string(dom.name_ref(side).local())] = border_signature(dom, side);
      } else if (is_on_off(l)) {
        look[std::string(l)] = on_off_value(dom, c);
      } else if (l == "jc") {
        std::string v(dom.attribute(c, W::val()).value_or(""));
        if (v == "left") v = "start";
        if (v == "right") v = "end";
        look["jc"] = v;
      } else if (l == "shd") {
        // A clear pattern shows only its fill, and no fill (or an automatic
        // one) shows nothing.
        const std::string v(dom.attribute(c, W::val()).value_or(""));
        if (v == "clear" || v == "nil") {
          Dom scratch;
          const NodeId fill = scratch.new_element(W::name("shd"));
          for (const char* kept : {"fill", "themeFill", "themeFillTint", "themeFillShade"})
            if (const auto a = dom.attribute(c, W::name(kept))) scratch.set_attribute_value(fill, W::name(kept), *a);
          const auto f = scratch.attribute(fill, W::name("fill"));
          if (v == "nil" || ((!f || *f == "auto") && !scratch.attribute(fill, W::name("themeFill"))))
            look.erase("shd");
          else
            look["shd"] = signature(scratch, fill, &colours_);
        } else {
          look["shd"] = signature(dom, c, &colours_);
        }
      } else {
        look[std::string(l)] = signature(dom, c, &colours_);
      }
    }
  }

  // How a tab stop aligns the text it sends: a list's number tab stop
  // ("num") sends it as a left stop does.
  static std::string_view tab_stop_alignment(std::string_view val) { return val == "num" ? "left" : val; }

  // Leaves out a left (or list's number) tab stop at the indent the first
  // line hangs from: the text after the label goes to that indent with or
  // without it, and the lines after the first start there.
  static void drop_number_tab_at_hanging_indent(Look& look) {
    if (look.contains("ind@startChars") || look.contains("ind@firstChars")) return;
    const auto number = [&](std::string_view key) -> std::optional<long long> {
      const auto it = look.find(key);
      if (it == look.end()) return 0;
      long long v = 0;
      const auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
      if (ec != std::errc() || end != it->second.data() + it->second.size()) return std::nullopt;
      return v;
    };
    const auto start = number("ind@start");
    const auto first = number("ind@first");
    if (!start || !first || *first >= 0) return;
    const auto tab = look.find("tab@" + std::to_string(*start));
    if (tab != look.end() && tab->second.starts_with("left|")) look.erase(tab);
  }

  // Automatic spacing comes before a list's first item and after its last,
  // not between two items: on the side (before or after) where the item
  // meets another, automatic spacing shows none, as no spacing does.
  static void drop_spacing_between_items(Look& look, std::string_view side) {
    const std::string automatic = "spacing@" + std::string(side) + "Autospacing";
    const auto on = look.find(automatic);
    if (on == look.end() || on->second != "1") return;
    look.erase(on);
    look.erase("spacing@" + std::string(side));
    look.erase("spacing@" + std::string(side) + "Lines");
  }

  // Leaves out what shows on no page of the documents compared: the slots
  // of scripts neither holds (a run of complex-script formatting keeps its
  // complex-script slots), kerning read against the size it starts at, a
  // spacing the automatic spacing replaces, and tab stops at or before
  // where the paragraph's lines start.
  void drop_unseen(Look& look) const {
    if (!scripts_.document_grid) look.erase("snapToGrid");
    if (!scripts_.east_asian)
      for (const char* k : {"rFonts@eastAsia", "lang@eastAsia", "autoSpaceDE", "autoSpaceDN", "overflowPunct",
                            "kinsoku", "wordWrap", "topLinePunct", "adjustRightInd"})
        look.erase(k);
    const auto on = [&](const char* k) {
      const auto it = look.find(k);
      return it != look.end() && it->second == "1";
    };
    if (!scripts_.complex && !on("rtl") && !on("cs") && !on("bidi"))
      for (const char* k : {"rFonts@cs", "lang@bidi", "szCs", "bCs", "iCs"}) look.erase(k);
    const auto whole = [](const std::string& v, std::string_view prefix) -> std::optional<long long> {
      // "name\x01val=N()" of an element of a single value.
      const std::string head = std::string(prefix) + "\x01val=";
      if (!v.starts_with(head) || !v.ends_with("()")) return std::nullopt;
      const std::string_view n(v.data() + head.size(), v.size() - head.size() - 2);
      long long out = 0;
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), out);
      if (ec != std::errc() || end != n.data() + n.size()) return std::nullopt;
      return out;
    };
    if (const auto kern = look.find("kern"); kern != look.end()) {
      const auto from = whole(kern->second, "kern");
      const auto size_entry = look.find("sz");
      const auto size = size_entry == look.end() ? std::optional<long long>(20) : whole(size_entry->second, "sz");
      if (from && size) {
        if (*from > 0 && *size >= *from) kern->second = "on";
        else look.erase(kern);
      }
    }
    for (const char* side : {"before", "after"}) {
      const auto automatic = look.find(std::string("spacing@") + side + "Autospacing");
      if (automatic == look.end() || automatic->second != "1") continue;
      look.erase(std::string("spacing@") + side);
      look.erase(std::string("spacing@") + side + "Lines");
    }
    const auto number = [&](std::string_view key) -> long long {
      const auto it = look.find(key);
      if (it == look.end()) return 0;
      long long v = 0;
      const auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
      return ec == std::errc() && end == it->second.data() + it->second.size() ? v : 0;
    };
    drop_number_tab_at_hanging_indent(look);
    if (look.contains("ind@startChars") || look.contains("ind@firstChars")) return;
    const long long start = number("ind@start");
    const long long first_line = start + number("ind@first");
    const long long line_start = std::min(start, first_line);
    std::erase_if(look, [&](const auto& e) {
      if (!e.first.starts_with("tab@")) return false;
      const std::string_view pos = std::string_view(e.first).substr(4);
      long long v = 0;
      const auto [end, ec] = std::from_chars(pos.data(), pos.data() + pos.size(), v);
      return ec == std::errc() && end == pos.data() + pos.size() && v <= line_start;
    });
  }

  // Leaves out the entries that say what their absence says.
  // Whether the signature of a border (a run's or a side of a
  // paragraph's) draws no line: its style is none or nil, which is what
  // no border shows.
  static bool no_line(std::string_view v) {
    for (const std::string_view none : {std::string_view("\x01val=none"), std::string_view("\x01val=nil")}) {
      const std::size_t at = v.find(none);
      if (at == std::string_view::npos) continue;
      const std::size_t end = at + none.size();
      if (end == v.size() || v[end] == '\x01' || v[end] == '(') return true;
    }
    return false;
  }

  // Whether the signature of an underline draws none: its style is none,
  // or it names no style (as the document's own reading takes it), whatever
  // colour it gives the line.
  static bool draws_no_underline(std::string_view v) {
    return v.find("\x01val=") == std::string_view::npos || no_line(v);
  }

  static void drop_defaults(Look& look) {
    std::erase_if(look, [](const auto& e) {
      const auto& [k, v] = e;
      if (is_in(k, OFF_BY_DEFAULT) && v == "0") return true;
      // Leaving text out of proofing shows on no page: no spelling marks
      // are printed either way.
      if (k == "noProof") return true;
      if (is_in(k, ON_BY_DEFAULT) && v == "1") return true;
      if ((k.starts_with("ind@") || k == "spacing@before" || k == "spacing@after" || k == "spacing@beforeLines" ||
           k == "spacing@afterLines" || k == "spacing@beforeAutospacing" || k == "spacing@afterAutospacing") &&
          v == "0")
        return true;
      if (k.starts_with("rFonts@") && v.empty()) return true;
      // Word shows Latin text in Times New Roman where no font is named.
      if ((k == "rFonts@ascii" || k == "rFonts@hAnsi") && v == "Times New Roman") return true;
      // Text of no language is proofed in the factory's (English (US),
      // Arabic for right-to-left text), as the style passes read it; so is
      // English of no region ("en"), which Word proofs as English (US).
      if (((k == "lang@val" || k == "lang@eastAsia") && (v == "en-US" || v == "en")) || (k == "lang@bidi" && v == "ar-SA"))
        return true;
      if (k == "jc" && v == "start") return true;
      if (k == "numPr@ilvl" && v == "0") return true;
      if ((k == "bdr" || k.starts_with("pBdr/")) && no_line(v)) return true;
      if (k == "u" && draws_no_underline(v)) return true;
      // An automatic colour, no kerning, no underline, the baseline and ten
      // points are what text shows with no such property.
      if ((k == "color" && v == "color\x01val=auto()") || (k == "kern" && v == "kern\x01val=0()") ||
          (k == "u" && v == "u\x01val=none()") || (k == "vertAlign" && v == "vertAlign\x01val=baseline()") ||
          (k == "sz" && v == "sz\x01val=20()") || (k == "szCs" && v == "szCs\x01val=20()") ||
          (k == "position" && v == "position\x01val=0()") || (k == "spacing" && v == "spacing\x01val=0()") ||
          (k == "w" && v == "w\x01val=100()"))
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
  ThemeColours colours_;
  ShownScripts scripts_;
  // Whether the document hyphenates its paragraphs (those that do not
  // suppress it).
  bool hyphenates_ = false;
  // Whether the document lays its paragraphs' font sizes and alignment
  // out by their styles over their table style's (style_over_table).
  bool styles_over_table_ = false;
  // Whether the document keeps HTML's automatic paragraph spacing (no
  // w:doNotUseHTMLParagraphAutoSpacing).
  bool html_autospacing_ = true;
  // Whether paragraphs of each style are list items by the style alone
  // (list_item), by the style's node.
  mutable std::unordered_map<NodeId, bool> styled_items_;
  std::unordered_map<std::string, NodeId> by_id_;
  // The first style of each type and lowered name, in document order.
  std::unordered_map<std::string, NodeId> by_name_;
  static std::string name_key(std::string_view type, std::string_view lowered_name) {
    std::string key(type);
    key += '\0';
    key += lowered_name;
    return key;
  }
  std::map<std::string, std::string> defaults_;
  std::optional<NodeId> ppr_default_;
  std::optional<NodeId> rpr_default_;
  std::map<std::string, NodeId> abstracts_;
  std::map<std::string, NodeId> nums_;
  std::map<std::string, std::string> list_keys_;
  // The definitions lists share (shared_definition), by list id as written.
  std::map<std::string, std::optional<std::string_view>, std::less<>> shared_definitions_;
  // The digests of the table, row and cell looks met (look_digest), by
  // their texts.
  std::unordered_map<std::string, std::string> look_digests_;
  // What each level of a list shows (level_key), by the level's node.
  std::unordered_map<std::uint32_t, std::string> level_keys_;
  // The same, for lists that override none of their levels, by their
  // abstract definition's id.
  std::map<std::string, std::string> abstract_list_keys_;
  std::unordered_map<std::string, TableStyle> table_styles_;
  // The table styles as the text of cells reads them (cell_text_style),
  // by style and the formats the cells take.
  std::map<std::string, TableStyle> text_styles_;
  // The place of each row met among its table's rows, and their number.
  std::unordered_map<std::uint32_t, std::pair<std::size_t, std::size_t>> row_places_;
  // Where each cell of the rows read so far stands in its row (CellPlace
  // less the row).
  std::unordered_map<std::uint32_t, CellPlace> cell_places_;
  // count_mark's state: the lists' counts, and the count expected next
  // per level by what the lists show.
  std::optional<ListCounter> counter_;
  std::map<std::string, std::optional<long long>> expected_counts_;
  struct CountPlan {
    bool read = false;
    bool usable = false;
    bool counted = false;
    long long start = 0;
    std::optional<long long>* expected = nullptr;
    std::vector<std::optional<long long>*> resets;
  };
  std::unordered_map<std::string, CountPlan*> count_plans_;
  std::unordered_map<std::string, CountPlan> plan_store_;
  // The paragraph defaults and style chains merged (paragraph_look), by
  // table style and paragraph style.
  std::map<std::pair<const TableStyle*, std::uint32_t>, Look> styled_paragraphs_;
};

// Whether a paragraph or run lies where the stamp is not read: in a table
// whose style formats its content, or under a tracked change.
bool out_of_reach(const Dom& dom, NodeId node, NodeId story, Reader& reader) {
  for (auto up = dom.parent(node); up && *up != story; up = dom.parent(*up)) {
    const XName& n = dom.name_ref(*up);
    if (n.ns() != W::URI) continue;
    const std::string_view l = n.local();
    if (l == "ins" || l == "del" || l == "moveFrom" || l == "moveTo") return true;
    if (l == "tbl") {
      std::optional<std::string_view> id;
      if (const auto pr = dom.element(*up, W::name("tblPr")))
        if (const auto ts = dom.element(*pr, W::name("tblStyle"))) id = dom.attribute(*ts, W::val());
      const Reader::TableStyle& style = reader.table_style(id);
      if (style.conditional_text || !style.paragraph.empty() || !style.run.empty()) return true;
    }
  }
  return false;
}

// Where a paragraph stands, read on the way up to its story: under a
// tracked change it is not read; in tables, the innermost table's style
// gives it properties, with those of the row and column formats its cell
// takes (Reader::cell_text_style). Such formats it cannot tell, row and
// column formats of an outer table's style, or two styles that both give
// paragraphs or runs properties, leave it unread. Each table met is noted
// once in tables, the innermost first.
struct Standing {
  bool readable = true;
  const Reader::TableStyle* style = nullptr;
};

Standing standing(const Dom& dom, NodeId para, NodeId story, Reader& reader, std::unordered_set<NodeId>& seen,
                  std::vector<NodeId>& tables) {
  Standing out;
  // The innermost cell and row met on the way up.
  std::optional<NodeId> tc, tr;
  for (auto up = dom.parent(para); up && *up != story; up = dom.parent(*up)) {
    const XName& n = dom.name_ref(*up);
    if (n.ns() != W::URI) continue;
    const std::string_view l = n.local();
    if (l == "ins" || l == "del" || l == "moveFrom" || l == "moveTo") out.readable = false;
    if (l == "tc" && !tc) tc = *up;
    if (l == "tr" && !tr) tr = *up;
    if (l != "tbl") continue;
    if (seen.insert(*up).second) tables.push_back(*up);
    static const XName tbl_pr = W::name("tblPr"), tbl_style = W::name("tblStyle");
    std::optional<std::string_view> id;
    if (const auto pr = dom.element(*up, tbl_pr))
      if (const auto ts = dom.element(*pr, tbl_style)) id = dom.attribute(*ts, W::val());
    const Reader::TableStyle* style = &reader.table_style(id);
    // The innermost table's row and column formats give the text of the
    // cell they format their properties.
    if (style->conditional_text) {
      style = !out.style && tc && tr ? reader.cell_text_style(dom, *up, *tr, *tc, *style) : nullptr;
      if (!style) {
        out.readable = false;
        continue;
      }
    }
    const bool formats = !style->paragraph.empty() || !style->run.empty();
    if (!out.style) out.style = style;
    else if (formats && out.style != style && (!out.style->paragraph.empty() || !out.style->run.empty()))
      out.readable = false;
  }
  return out;
}

// Whether the eight bytes at p are all ASCII.
bool ascii_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ULL) == 0;
}

// Whether the text of a run (its w:t) is only ASCII and Latin letters
// (U+00C0 to U+024F but the signs U+00D7 and U+00F7), which no font slot but
// the ASCII and Latin ones shows; holds_text is set when the run holds a
// w:t at all.
bool latin_text(const Dom& dom, NodeId run, bool& holds_text) {
  static const XName t = W::name("t");
  for (const NodeId c : dom.children(run)) {
    if (!dom.name_is(c, t)) continue;
    holds_text = true;
    // A w:t holds one text node, read where it stands; any other is read
    // as its joined text.
    const auto kids = dom.node(c).children();
    std::string joined;
    std::string_view text;
    if (kids.size() == 1 && dom.node(kids[0]).is_text()) {
      text = dom.node(kids[0]).text();
    } else {
      joined = dom.value(c);
      text = joined;
    }
    for (std::size_t i = 0; i < text.size();) {
      // ASCII is passed over eight bytes at a time.
      if (i + 8 <= text.size() && ascii_word(text.data() + i)) {
        i += 8;
        continue;
      }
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

// Whether a run shows a picture or object (w:drawing, w:pict, w:object,
// or alternate content) and nothing else: no text, tab, break, symbol or
// field character.
bool shows_only_pictures(const Dom& dom, NodeId run) {
  static const XName drawing = W::drawing(), pict = W::pict(), object = W::object(), r_pr = W::r_pr();
  static const XName alternate = namespaces::MC::name("AlternateContent");
  bool any = false;
  for (const NodeId c : dom.node(run).children()) {
    if (!dom.is_element(c)) continue;
    const XName& n = dom.name_ref(c);
    if (xmllinq::same_name(n, r_pr)) continue;
    if (xmllinq::same_name(n, drawing) || xmllinq::same_name(n, pict) || xmllinq::same_name(n, object) ||
        xmllinq::same_name(n, alternate)) {
      any = true;
      continue;
    }
    return false;
  }
  return any;
}

// Whether a run holds page breaks (w:br of type page) and nothing else but
// its properties: a break draws nothing of its own, so its fonts, size and
// the rest of what only text shows are seen on no page.
bool shows_only_page_breaks(const Dom& dom, NodeId run) {
  static const XName br = W::name("br"), r_pr = W::r_pr(), type = W::name("type");
  bool any = false;
  for (const NodeId c : dom.node(run).children()) {
    if (!dom.is_element(c)) continue;
    const XName& n = dom.name_ref(c);
    if (xmllinq::same_name(n, r_pr)) continue;
    if (!xmllinq::same_name(n, br) || dom.attribute(c, type).value_or("") != "page") return false;
    any = true;
  }
  return any;
}

// Whether a run holds a footnote's or endnote's reference mark, in the
// text (w:footnoteReference, w:endnoteReference) or in the note itself
// (w:footnoteRef, w:endnoteRef), and nothing else but its properties.
bool holds_only_note_reference(const Dom& dom, NodeId run) {
  static const XName footnote = W::name("footnoteReference"), endnote = W::name("endnoteReference"), r_pr = W::r_pr();
  static const XName footnote_mark = W::name("footnoteRef"), endnote_mark = W::name("endnoteRef");
  bool any = false;
  for (const NodeId c : dom.node(run).children()) {
    if (!dom.is_element(c)) continue;
    const XName& n = dom.name_ref(c);
    if (xmllinq::same_name(n, r_pr)) continue;
    if (any || (!xmllinq::same_name(n, footnote) && !xmllinq::same_name(n, endnote) &&
                !xmllinq::same_name(n, footnote_mark) && !xmllinq::same_name(n, endnote_mark)))
      return false;
    any = true;
  }
  return any;
}

// Whether a run holds only a field's characters or instruction text
// (w:fldChar, w:instrText) and at least one of them: what no page shows,
// the field's result standing apart.
// The codes field_code_names gives: run properties, a field character or
// instruction, anything else.
enum FieldCodeName : std::uint8_t { OTHER_NAME, RUN_PROPERTIES, FIELD_CODE };

// The classifier of the codes above, for a NameCodes of the tree.
std::uint8_t field_code_name(const XName& name) {
  static const XName fld_char = W::name("fldChar"), instr = W::name("instrText"), r_pr = W::r_pr();
  if (xmllinq::same_name(name, r_pr)) return RUN_PROPERTIES;
  if (xmllinq::same_name(name, fld_char) || xmllinq::same_name(name, instr)) return FIELD_CODE;
  return OTHER_NAME;
}

// Whether a run holds field characters or instructions and nothing else
// but its properties; codes classify names by field_code_name.
bool holds_only_field_code(const Dom& dom, NodeId run, revision_processor::NameCodes& codes) {
  bool any = false;
  for (const NodeId c : dom.node(run).children()) {
    const xmllinq::NodeData& data = dom.node(c);
    if (!data.is_element()) continue;
    const std::uint8_t code = codes.of(data);
    if (code == RUN_PROPERTIES) continue;
    if (code != FIELD_CODE) return false;
    any = true;
  }
  return any;
}

// Whether a paragraph's field instructions ask for the result to take the
// formatting of the instruction's first character ("\* CHARFORMAT", in any
// letter case): its instruction runs' formatting then shows. A plain walk,
// which leaves the tree's name index alone.
bool formats_results_from_code(const Dom& dom, NodeId para) {
  static const XName instr = W::name("instrText");
  bool found = false;
  revision_processor::for_each_descendant_element(dom, para, [&](NodeId t, const xmllinq::NodeData& data) {
    if (found || !xmllinq::same_name(data.name(), instr)) return;
    std::string text = dom.value(t);
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    found = text.find("CHARFORMAT") != std::string::npos;
  });
  return found;
}

// The code point at text[i] of UTF-8 text, and its length; a stray byte
// reads as itself.
std::pair<char32_t, std::size_t> code_point(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  const std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
  if (n == 1 || i + n > text.size()) return {b, 1};
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
  return {c, n};
}

bool east_asian_character(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x2FFF) || (c >= 0x3000 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0xA4CF) || (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}

// Hebrew, Arabic, Syriac, Thaana, the Indic scripts, Thai, Lao, Tibetan,
// Myanmar, Khmer and the presentation forms of Hebrew and Arabic.
bool complex_script_character(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0x0900 && c <= 0x0DFF) || (c >= 0x0E00 && c <= 0x0FFF) ||
         (c >= 0x1000 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF);
}

void note_scripts(std::string_view text, ShownScripts& out) {
  for (std::size_t i = 0; i < text.size();) {
    // ASCII shows in neither script: it is passed over eight bytes at a time.
    if (out.east_asian && out.complex) return;
    if (i + 8 <= text.size() && ascii_word(text.data() + i)) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const auto [c, n] = code_point(text, i);
    i += n;
    if (east_asian_character(c)) out.east_asian = true;
    if (complex_script_character(c)) out.complex = true;
  }
}

// Notes the scripts of a story part's text: the content of its text
// elements (w:t, w:delText, a:t of any prefix) and the runs that ask for a
// script's font.
void note_story_scripts(std::string_view xml, ShownScripts& out) {
  // Both hints are found in one search for the text they begin with.
  {
    static constexpr std::string_view HINT = "hint=\"";
    bool east_asian = false, complex = false;
    for (std::size_t at = xml.find(HINT); at != std::string_view::npos && !(east_asian && complex);
         at = xml.find(HINT, at + HINT.size())) {
      const std::string_view value = xml.substr(at + HINT.size());
      if (value.starts_with("eastAsia\"")) east_asian = true;
      else if (value.starts_with("cs\"")) complex = true;
    }
    if (east_asian) out.east_asian = true;
    if (complex) out.complex = true;
  }
  // Only text past ASCII shows a script: once none is left, the walk can
  // find nothing more.
  const auto next_past_ascii = [&](std::size_t i) {
#if defined(__SSE2__)
    for (; i + 16 <= xml.size(); i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xml.data() + i));
      if (const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(v)))
        return i + static_cast<std::size_t>(std::countr_zero(high));
    }
#endif
    for (; i + 8 <= xml.size(); i += 8)
      if (!ascii_word(xml.data() + i)) break;
    for (; i < xml.size(); ++i)
      if (static_cast<unsigned char>(xml[i]) >= 0x80) return i;
    return std::string_view::npos;
  };
  // Each byte past ASCII is looked up in the markup it stands in: the
  // last tag opened before it. Only the content of a text element counts;
  // the walk goes on after that content, or after the markup of any other
  // tag, to the next such byte.
  for (std::size_t past_ascii = next_past_ascii(0); past_ascii != std::string_view::npos;) {
    const std::size_t at = xml.rfind('<', past_ascii);
    if (at == std::string_view::npos) {
      past_ascii = next_past_ascii(past_ascii + 1);
      continue;
    }
    std::size_t end = at + 1;
    std::size_t local = end;  // where the name's local part starts
    bool prefixed = false;
    while (end < xml.size() && xml[end] != '>' && xml[end] != ' ' && xml[end] != '/' && xml[end] != '\t' &&
           xml[end] != '\n' && xml[end] != '\r') {
      if (xml[end] == ':' && !prefixed) {
        prefixed = true;
        local = end + 1;
      }
      ++end;
    }
    const std::string_view name = xml.substr(local, end - local);
    std::size_t next = xml.find('<', past_ascii);
    if (name == "t" || name == "delText") {
      const std::size_t open = xml.find('>', end);
      if (open == std::string_view::npos) return;
      if (xml[open - 1] != '/') {
        const std::size_t close = xml.find('<', open);
        if (close == std::string_view::npos) return;
        note_scripts(xml.substr(open + 1, close - open - 1), out);
        if (out.east_asian && out.complex) return;
        next = std::max(next, close);
      }
    }
    if (next == std::string_view::npos) return;
    past_ascii = next_past_ascii(next);
  }
}

// The scripts the number formats a numbering part names show: East Asian
// where it holds "FullWidth" or a quote before the name of an East Asian
// format ("chinese...", "japanese...", ...), complex where a quote stands
// before that of a complex-script one. The quotes are read in one pass.
void note_format_scripts(std::string_view text, ShownScripts& out) {
  static constexpr std::array<std::string_view, 10> EAST_ASIAN = {
      "chinese", "japanese", "korean", "ideograph", "taiwanese", "aiueo", "iroha", "ganada", "chosung", "decimalEnclosed"};
  static constexpr std::array<std::string_view, 4> COMPLEX = {"arabic", "hebrew", "hindi", "thai"};
  if (text.find("FullWidth") != std::string_view::npos) out.east_asian = true;
  // Whether a name of the list stands at text[at].
  const auto named_at = [&](std::size_t at, std::span<const std::string_view> names) {
    for (const std::string_view name : names)
      if (name[0] == text[at] && text.compare(at, name.size(), name) == 0) return true;
    return false;
  };
  for (std::size_t at = text.find('"'); at != std::string_view::npos && !(out.east_asian && out.complex);
       at = text.find('"', at + 1)) {
    if (at + 1 >= text.size()) break;
    if (!out.east_asian && named_at(at + 1, EAST_ASIAN)) out.east_asian = true;
    if (!out.complex && named_at(at + 1, COMPLEX)) out.complex = true;
  }
}

ShownScripts package_scripts(const opc::PartFs& package) {
  ShownScripts out{false, false};
  for (const std::string& name : package.parts()) {
    if (!name.ends_with(".xml")) continue;
    const std::string_view base = std::string_view(name).substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    const bool numbering = base.starts_with("numbering");
    if (!numbering && !base.starts_with("document") && !base.starts_with("header") && !base.starts_with("footer") &&
        !base.starts_with("footnotes") && !base.starts_with("endnotes") && !base.starts_with("comments") &&
        !base.starts_with("glossary"))
      continue;
    // A story part whose bytes are still to be made says what they hold.
    if (!numbering) {
      const auto east_asian = package.known_of(name, STORY_HOLDS_EAST_ASIAN);
      const auto complex = package.known_of(name, STORY_HOLDS_COMPLEX);
      if (east_asian && complex) {
        out.east_asian = out.east_asian || *east_asian;
        out.complex = out.complex || *complex;
        if (out.east_asian && out.complex) break;
        continue;
      }
    }
    // The bytes as they stand when they are sound UTF-8, as part_string
    // would give them, without the copy.
    const auto bytes = package.part_bytes(name);
    if (!bytes) continue;
    std::string owned;
    std::string_view text = *bytes;
    if (!opc::xml_pull::valid_utf8(text)) {
      owned = opc::xml_pull::lossy_utf8(text);
      text = owned;
    }
    if (numbering) {
      // A list's labels show the characters of its level texts and of
      // its number formats.
      note_scripts(text, out);
      note_format_scripts(text, out);
      continue;
    }
    note_story_scripts(text, out);
    if (out.east_asian && out.complex) break;
  }
  return out;
}

// Whether a part is a styles part (the glossary document's, or the copy
// with effects older programs read): its styles and the names its latent
// styles list are its own, so that a style id quoted there is no use of the
// main styles part's style.
bool another_styles_part(std::string_view name) {
  const std::string_view base = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
  return base == "styles.xml" || base == "stylesWithEffects.xml";
}

// A part's text as the unused-style check reads it: a numbering part
// without its lists' w:styleLink, since a list naming the list style it
// defines is no use of that style, and without its levels' w:pStyle: a
// level names the paragraph style that takes it, which styles no paragraph
// of its own.
std::string text_naming_uses(std::string_view name, std::string text) {
  const std::string_view base = name.substr(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
  if (!base.starts_with("numbering") ||
      (text.find("styleLink") == std::string::npos && text.find("pStyle") == std::string::npos))
    return text;
  Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, text));
  if (!root) return text;
  const xmllinq::XName style_link = W::name("styleLink");
  const xmllinq::XName level = W::name("lvl");
  const xmllinq::XName level_style = W::name("pStyle");
  std::vector<NodeId> links;
  for (const NodeId el : dom.descendants(*root))
    if (dom.name_is(el, style_link) ||
        (dom.name_is(el, level_style) && dom.parent(el) && dom.name_is(*dom.parent(el), level)))
      links.push_back(el);
  if (links.empty()) return text;
  for (const NodeId el : links) dom.remove(el);
  return xmllinq::serialize::serialize_element(dom, *root);
}

// The compatibility mode Word lays a document out in: the value of its
// settings' compatSetting "compatibilityMode" of Word's own URI, 12 where
// none is readable.
int compatibility_mode(const opc::PartFs& package) {
  const auto name = related_part(package, main_part_name(package), "/settings");
  if (!name) return 12;
  const auto text = package.part_string(*name);
  if (!text || text->find("compatibilityMode") == std::string::npos) return 12;
  Dom settings;
  const auto root = settings.root(xmllinq::parse::parse_xdocument(settings, *text));
  if (!root) return 12;
  const auto compat = settings.element(*root, W::name("compat"));
  if (!compat) return 12;
  for (const NodeId c : settings.elements(*compat, W::name("compatSetting"))) {
    if (settings.attribute(c, W::name("name")).value_or("") != "compatibilityMode" ||
        settings.attribute(c, W::name("uri")).value_or("") != "http://schemas.microsoft.com/office/word")
      continue;
    const std::string_view v = settings.attribute(c, W::val()).value_or("");
    int mode = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), mode);
    if (ec == std::errc() && end == v.data() + v.size() && !v.empty()) return mode;
  }
  return 12;
}

// Whether a document lays a section out on a document grid: a w:docGrid of
// its main part whose type is other than "default" (the grid of none, as
// a docGrid of no type reads). Where the main part cannot be read, or a
// docGrid's type cannot be told, it may.
bool lays_out_on_grid(const opc::PartFs& package) {
  const std::string main = main_part_name(package);
  // A main part still to be made may tell without its bytes.
  if (const auto known = package.known_of(main, MAIN_LAID_OUT_ON_GRID)) return *known;
  const auto bytes = package.part_bytes(main);
  if (!bytes) return true;
  const std::string_view text = *bytes;
  constexpr std::string_view NAME = "docGrid";
  for (std::size_t at = text.find(NAME); at != std::string_view::npos; at = text.find(NAME, at + NAME.size())) {
    const std::size_t end = text.find('>', at);
    if (end == std::string_view::npos) return true;
    const std::string_view tag = text.substr(at + NAME.size(), end - at - NAME.size());
    for (std::size_t t = tag.find("type"); t != std::string_view::npos; t = tag.find("type", t + 4)) {
      // An attribute named type, of any prefix: " type=" or ":type=",
      // spaces allowed around the equals sign.
      if (t == 0 || (tag[t - 1] != ' ' && tag[t - 1] != ':' && tag[t - 1] != '\t' && tag[t - 1] != '\n' &&
                     tag[t - 1] != '\r'))
        continue;
      std::size_t v = t + 4;
      while (v < tag.size() && (tag[v] == ' ' || tag[v] == '\t' || tag[v] == '\n' || tag[v] == '\r')) ++v;
      if (v >= tag.size() || tag[v] != '=') continue;
      ++v;
      while (v < tag.size() && (tag[v] == ' ' || tag[v] == '\t' || tag[v] == '\n' || tag[v] == '\r')) ++v;
      if (v >= tag.size() || (tag[v] != '"' && tag[v] != '\'')) return true;
      const std::size_t close = tag.find(tag[v], v + 1);
      if (close == std::string_view::npos) return true;
      if (tag.substr(v + 1, close - v - 1) != "default") return true;
    }
  }
  return false;
}

// The text width in twips of the section each table of a body stands in
// (its page's width less its left and right margins), for the tables
// directly in the body or in its block content controls. A section that
// names no page size or margins has those of the default section (a
// Letter page, an inch each side). Tables of a section whose width cannot
// be read take none.
std::unordered_map<NodeId, long long> section_text_widths(const Dom& dom, NodeId body) {
  std::unordered_map<NodeId, long long> out;
  if (!dom.name_is(body, W::name("body"))) return out;
  static const XName tbl = W::name("tbl"), sect_pr = W::name("sectPr"), sdt = W::name("sdt"),
                     sdt_content = W::name("sdtContent");
  const auto text_width = [&](NodeId sect) -> std::optional<long long> {
    const auto size = dom.element(sect, W::name("pgSz"));
    const auto margins = dom.element(sect, W::name("pgMar"));
    const auto number = [&](std::optional<NodeId> el, const char* a, long long unstated) -> std::optional<long long> {
      if (!el) return unstated;
      const std::string_view t = dom.attribute(*el, W::name(a)).value_or("");
      long long v = 0;
      const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (ec != std::errc() || end != t.data() + t.size() || t.empty() || v < -31680 || v > 31680 * 2) return std::nullopt;
      return v;
    };
    const auto w = number(size, "w", 12240), left = number(margins, "left", 1440), right = number(margins, "right", 1440);
    if (!w || !left || !right || *w - *left - *right <= 0) return std::nullopt;
    return *w - *left - *right;
  };
  std::vector<NodeId> pending;
  const auto close = [&](std::optional<NodeId> sect) {
    const auto width = sect ? text_width(*sect) : std::nullopt;
    if (width)
      for (const NodeId t : pending) out.emplace(t, *width);
    pending.clear();
  };
  // Block content controls nest no deeper than a reader follows them.
  std::vector<std::pair<NodeId, int>> todo;
  const auto children = dom.elements(body);
  for (auto it = children.rbegin(); it != children.rend(); ++it) todo.emplace_back(*it, 0);
  while (!todo.empty()) {
    const auto [el, depth] = todo.back();
    todo.pop_back();
    if (dom.name_is(el, tbl)) {
      pending.push_back(el);
    } else if (dom.name_is(el, W::p())) {
      if (const auto ppr = dom.element(el, W::p_pr()))
        if (const auto sect = dom.element(*ppr, sect_pr)) close(sect);
    } else if (dom.name_is(el, sect_pr)) {
      close(el);
    } else if ((dom.name_is(el, sdt) || dom.name_is(el, sdt_content)) && depth < 16) {
      const auto kids = dom.elements(el);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.emplace_back(*it, depth + 1);
    }
  }
  return out;
}

const XName& look_name() {
  static const XName name = PT::name("Look");
  return name;
}

const XName& widths_name() {
  static const XName name = PT::name("Widths");
  return name;
}

// The reading of the table style of a table whose looks are not read.
const XName& style_reading_name() {
  static const XName name = PT::name("TableStyleReading");
  return name;
}

const XName& filled_look_name() {
  static const XName name = PT::name("FilledLook");
  return name;
}

const XName& filled_widths_name() {
  static const XName name = PT::name("FilledWidths");
  return name;
}

const XName& exceptions_name() {
  static const XName name = PT::name("ExceptionLook");
  return name;
}

const XName& latin_look_name() {
  static const XName name = PT::name("LatinLook");
  return name;
}

// pt:BaseLook and pt:RunBaseLook, on a paragraph: the looks its styles give
// a paragraph of its style with no properties of its own, and a run with
// none in it.
const XName& base_look_name() {
  static const XName name = PT::name("BaseLook");
  return name;
}

const XName& run_base_look_name() {
  static const XName name = PT::name("RunBaseLook");
  return name;
}

// pt:PlainBaseLook, on a paragraph in a table: what its paragraph style and
// the document defaults give it, the table style left out.
const XName& plain_base_look_name() {
  static const XName name = PT::name("PlainBaseLook");
  return name;
}

// Whether two definitions of a style name the same styles they rest on,
// follow with and link to: by the names of those styles, which each
// document may give other ids.
bool same_references(const Dom& a, NodeId style_a, const StyleNames& names_a, const Dom& b, NodeId style_b,
                     const StyleNames& names_b) {
  const auto named = [](const Dom& d, NodeId style, const char* ref, const StyleNames& names) {
    const auto r = d.element(style, W::name(ref));
    const std::string id = r ? std::string(d.attribute(*r, W::val()).value_or("")) : "";
    const auto it = names.find(id);
    return it == names.end() || id.empty() ? id : "\x01" + it->second;
  };
  for (const char* ref : {"basedOn", "next", "link"})
    if (named(a, style_a, ref, names_a) != named(b, style_b, ref, names_b)) return false;
  return true;
}

}  // namespace

void note_text_scripts(std::string_view text, ShownScripts& out) { note_scripts(text, out); }

struct ListShows::Impl {
  Reader reader;
  std::map<std::string, std::string, std::less<>> keys;
};

ListShows::ListShows(const opc::PartFs& package, const ShownScripts& scripts) : package_(package), scripts_(scripts) {}

ListShows::~ListShows() = default;

const std::string& ListShows::shows(std::string_view num_id) {
  if (!impl_) impl_ = std::make_unique<Impl>(Impl{Reader(package_, scripts_), {}});
  const auto known = impl_->keys.find(num_id);
  if (known != impl_->keys.end()) return known->second;
  return impl_->keys.emplace(std::string(num_id), impl_->reader.whole_list_key(num_id)).first->second;
}

ShownScripts shown_scripts(const opc::PartFs& original, const opc::PartFs& modified) {
  ShownScripts a = package_scripts(original);
  a.cell_widow_control = compatibility_mode(original) >= 15 || compatibility_mode(modified) >= 15;
  a.document_grid = lays_out_on_grid(original) || lays_out_on_grid(modified);
  if (a.east_asian && a.complex) return a;
  const ShownScripts b = package_scripts(modified);
  return {a.east_asian || b.east_asian, a.complex || b.complex, a.cell_widow_control, a.document_grid};
}

// Whether s is the document's default style of its type, the one that
// paragraphs (or runs, or tables) naming no style take: it is used
// wherever nothing names another.
static bool is_default_style(const Reader& reader, std::string_view type, std::optional<NodeId> s) {
  return s && reader.style(type, std::nullopt) == s;
}

// Takes the change records of a style of the redline's styles part that
// nothing uses: where every record in the style is ours (ours(change)), the
// style is the default of its type in neither document (under the redline's
// id or its name) and named(id) finds it named nowhere, the records go and
// the style keeps the definition they stood against. True when they went.
template <class Ours, class Named>
static bool settle_unused_style(Dom& dom, NodeId style, std::string_view type, const Reader& a, const Reader& b,
                                const Ours& ours, const Named& named) {
  std::vector<NodeId> records;
  for (const NodeId c : dom.descendants(style)) {
    if (!dom.name_ref(c).local().ends_with("Change")) continue;
    if (!ours(c)) return false;
    // A record inside another goes with it.
    bool inside = false;
    for (auto up = dom.parent(c); up && *up != style && !inside; up = dom.parent(*up))
      inside = dom.name_ref(*up).local().ends_with("Change");
    if (!inside) records.push_back(c);
  }
  if (records.empty()) return false;
  const std::string id(dom.attribute(style, W::name("styleId")).value_or(""));
  std::string name;
  if (const auto n = dom.element(style, W::name("name"))) name = std::string(dom.attribute(*n, W::val()).value_or(""));
  for (const Reader* side : {&a, &b}) {
    if (is_default_style(*side, type, side->exact_style(type, id))) return false;
    if (is_default_style(*side, type, side->named_style(type, name))) return false;
  }
  if (named(id, true)) return false;
  for (const NodeId c : records) dom.remove(c);
  return true;
}

namespace {

// The redline's styles as accepting gives them, written out.
std::optional<std::string> accepted_styles(Dom& dom, NodeId root);

// Whether a style id is named anywhere it could be used: in a part of the
// package other than the styles part (read as text, quoted, so that any
// mention counts) or as the base of another style of the styles root.
class StyleUses {
 public:
  StyleUses(MainTree& main, std::string_view styles_part, const Dom& dom, NodeId root,
            std::span<const std::string> pending_texts)
      : main_(main), styles_part_(styles_part), dom_(dom), root_(root), pending_texts_(pending_texts) {}

  // With pending, the parts not yet in the package count too.
  bool named(const std::string& id, bool pending) { return named_from(id, 0, pending); }

  // The caller put new_style in the place of old_style under the root.
  void replaced(NodeId old_style, NodeId new_style) {
    answers_.clear();
    if (!bases_) return;
    if (const auto it = base_of_.find(old_style); it != base_of_.end()) {
      auto& list = (*bases_)[it->second];
      list.erase(std::remove(list.begin(), list.end(), old_style), list.end());
      base_of_.erase(it);
    }
    add_base(new_style);
  }

 private:
  // A style based on it counts where that style is named itself.
  bool named_from(const std::string& id, std::size_t depth, bool pending) {
    if (!texts_) {
      texts_.emplace();
      opc::PartFs& redline = main_.package();
      std::string owned;
      if (const auto t = main_.text(owned)) texts_->push_back(std::string(*t));
      for (const std::string& name : redline.parts())
        if (name != styles_part_ && name != main_.part() && name.ends_with(".xml") && !another_styles_part(name))
          if (const auto t = redline.part_string(name)) texts_->push_back(text_naming_uses(name, std::string(*t)));
      index_quotes();
    }
    // Styles sharing an id would otherwise be walked once per path to them.
    const auto key = std::make_tuple(id, depth, pending);
    if (const auto known = answers_.find(key); known != answers_.end()) return known->second;
    const bool answer = based_named(id, depth, pending);
    answers_.emplace(key, answer);
    return answer;
  }

  // named_from's answer worked out: quoted in a text, or the base of a
  // style that is named itself.
  bool based_named(const std::string& id, std::size_t depth, bool pending) {
    if (quoted_in(id, pending)) return true;
    if (!bases_) {
      bases_.emplace();
      for (const NodeId other : dom_.elements(root_, W::name("style"))) add_base(other);
    }
    const auto it = bases_->find(id);
    if (it == bases_->end()) return false;
    for (const NodeId other : it->second) {
      const std::string other_id(dom_.attribute(other, W::name("styleId")).value_or(""));
      if (depth >= MAX_CHAIN || other_id == id || named_from(other_id, depth + 1, pending)) return true;
    }
    return false;
  }

  // Whether the id stands quoted in the parts (or the pending texts).
  bool quoted_in(const std::string& id, bool pending) const {
    if (id.find('"') == std::string::npos && candidates_.contains(id))
      return in_parts_.contains(id) || (pending && in_pending_.contains(id));
    const std::string quoted = "\"" + id + "\"";
    for (const std::string& t : *texts_)
      if (t.find(quoted) != std::string::npos) return true;
    if (pending)
      for (const std::string& t : pending_texts_)
        if (t.find(quoted) != std::string::npos) return true;
    return false;
  }

  // One pass over each text finds which style ids of the root stand
  // quoted in it: a quoted id with no quote of its own lies between two
  // quotes with none between them.
  void index_quotes() {
    for (const NodeId style : dom_.elements(root_, W::name("style"))) {
      const std::string_view id = dom_.attribute(style, W::name("styleId")).value_or("");
      if (id.find('"') == std::string_view::npos) candidates_.emplace(id);
    }
    const auto scan = [&](std::string_view text, IdSet& found) {
      std::size_t open = text.find('"');
      while (open != std::string_view::npos) {
        const std::size_t close = text.find('"', open + 1);
        if (close == std::string_view::npos) break;
        const std::string_view inner = text.substr(open + 1, close - open - 1);
        if (const auto c = candidates_.find(inner); c != candidates_.end()) found.insert(*c);
        open = close;
      }
    };
    for (const std::string& t : *texts_) scan(t, in_parts_);
    for (const std::string& t : pending_texts_) scan(t, in_pending_);
  }

  void add_base(NodeId style) {
    if (const auto based = dom_.element(style, W::name("basedOn"))) {
      std::string val(dom_.attribute(*based, W::val()).value_or(""));
      (*bases_)[val].push_back(style);
      base_of_.emplace(style, std::move(val));
    }
  }

  MainTree& main_;
  std::string styles_part_;
  const Dom& dom_;
  NodeId root_;
  std::span<const std::string> pending_texts_;
  std::optional<std::vector<std::string>> texts_;
  // The root's style ids looked for at once, and those found quoted
  // (only asked whether they hold an id, never walked).
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using IdSet = std::unordered_set<std::string, IdHash, std::equal_to<>>;
  IdSet candidates_, in_parts_, in_pending_;
  // The root's styles by the id they are based on, and back.
  std::optional<std::map<std::string, std::vector<NodeId>, std::less<>>> bases_;
  std::map<NodeId, std::string> base_of_;
  // What named_from answered, by id, depth and pending.
  std::map<std::tuple<std::string, std::size_t, bool>, bool> answers_;
};

}  // namespace

std::set<std::string> styles_in_use(MainTree& main, std::string_view styles_part, const Dom& dom, NodeId root,
                                    const std::set<std::string>& ids, std::span<const std::string> pending_texts) {
  std::set<std::string> out;
  if (ids.empty()) return out;
  StyleUses uses(main, styles_part, dom, root, pending_texts);
  for (const std::string& id : ids)
    if (uses.named(id, true)) out.insert(id);
  return out;
}

bool settle_alike_styles(MainTree& main, const opc::PartFs& original, const opc::PartFs& modified,
                         std::string_view author, std::string_view date, std::span<const std::string> pending_texts) {
  opc::PartFs& redline = main.package();
  const auto part = related_part(redline, main_part_name(redline), "/styles");
  if (!part) return false;
  const auto text = redline.part_string(*part);
  if (!text || text->find("Change") == std::string::npos) return false;
  Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, *text);
  const auto root = dom.root(doc);
  if (!root) return false;
  const ShownScripts scripts = shown_scripts(original, modified);
  // An original with no styles part is read as one that defines no style:
  // every style of the redline is then the modified document's.
  static constexpr std::string_view NO_STYLES =
      "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>";
  const bool original_styled =
      original.part_bytes(related_part(original, main_part_name(original), "/styles").value_or("word/styles.xml"))
          .has_value();
  Reader a(original, scripts, original_styled ? std::nullopt : std::optional<std::string_view>(NO_STYLES));
  Reader b(modified, scripts);
  if (!a.usable() || !b.usable()) return false;
  const StyleNames names_a = a.names();
  const StyleNames names_redline = style_names(dom, root);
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
  StyleUses uses(main, *part, dom, *root, pending_texts);
  const auto named_anywhere = [&](const std::string& id, bool pending) { return uses.named(id, pending); };
  // The original's parts but its styles, as text, read once when needed:
  // whether one of them names a style id.
  std::optional<std::vector<std::string>> original_texts;
  const auto original_names = [&](const std::string& id) {
    if (!original_texts) {
      original_texts.emplace();
      const auto styles_part = related_part(original, main_part_name(original), "/styles");
      for (const std::string& name : original.parts())
        if (name.ends_with(".xml") && name != styles_part && !another_styles_part(name))
          if (const auto t = original.part_string(name)) original_texts->push_back(std::string(*t));
    }
    const std::string quoted = "\"" + id + "\"";
    return std::any_of(original_texts->begin(), original_texts->end(),
                       [&](const std::string& t) { return t.find(quoted) != std::string::npos; });
  };
  // The redline's styles as accepting gives them, read with the modified
  // document's theme, lists and settings, made when first needed.
  std::optional<Reader> shown;
  bool changed = false;
  for (const NodeId style : dom.elements(*root, W::name("style"))) {
    const std::string type(dom.attribute(style, W::name("type")).value_or("paragraph"));
    if (type != "paragraph" && type != "character" && type != "table") continue;
    bool mine = false, theirs = false;
    for (const char* props : {"pPr", "rPr"})
      if (const auto el = dom.element(style, W::name(props)))
        for (const NodeId c : dom.elements(*el))
          if (dom.name_ref(c).local().ends_with("Change")) (ours(c) ? mine : theirs) = true;
    const std::string id(dom.attribute(style, W::name("styleId")).value_or(""));
    if (!mine || theirs) continue;
    const auto in_a = a.exact_style(type, id);
    // The redline may know a style of the modified document under the id
    // the original's documents give its name.
    std::string name;
    if (const auto n = dom.element(style, W::name("name"))) name = std::string(dom.attribute(*n, W::val()).value_or(""));
    if (type == "table") {
      // A table style written in another form of the same values (under
      // this id or, where the redline renamed it, under its name).
      const auto in_a_named = in_a ? in_a : a.named_style(type, name);
      const auto in_b = b.exact_style(type, id) ? b.exact_style(type, id) : b.named_style(type, name);
      const auto clean = [](const Dom& d, NodeId el) {
        for (const NodeId c : d.descendants(el))
          if (d.name_ref(c).local().ends_with("Change")) return false;
        return true;
      };
      if (in_a_named && in_b && clean(a.styles(), *in_a_named) && same_references(a.styles(), *in_a_named, names_a, dom, style, names_redline) &&
          a.definition(*in_a_named) == b.definition(*in_b)) {
        // The original's settings under the redline's id.
        const NodeId back = dom.import_subtree(a.styles(), *in_a_named);
        dom.set_attribute_value(back, W::name("styleId"), id);
        dom.replace_with(style, {back});
        uses.replaced(style, back);
        changed = true;
      }
      continue;
    }
    // A style known to the modified document by its id is looked for in
    // the package's parts; one known by its name in the notes too.
    // Where the original has no styles part its text still takes the
    // default style of each type: that one is no style the modified added.
    const bool takes_the_text = !original_styled && b.exact_style(type, id) &&
                                b.style(type, std::nullopt) == b.exact_style(type, id);
    const bool by_id = !in_a && !takes_the_text && b.exact_style(type, id);
    const bool by_name = !in_a && !takes_the_text && !by_id && !a.named_style(type, name) && b.named_style(type, name);
    const auto drop_records = [&] {
      for (const char* props : {"pPr", "rPr"})
        if (const auto el = dom.element(style, W::name(props)))
          for (const NodeId c : dom.elements(*el))
            if (dom.name_ref(c).local().ends_with("Change")) dom.remove(c);
      changed = true;
    };
    if ((by_id || by_name) && !named_anywhere(id, by_name)) {
      // A style the modified document added and nothing uses shows
      // nothing: its definition stays, unmarked.
      drop_records();
      continue;
    }
    if ((by_id || by_name) && !a.named_style(type, name) && !original_names(id)) {
      // A style the modified document added, that no part of the original
      // names: rejecting gives no text in it, and where accepting reads it
      // as the modified document does, its records say nothing.
      if (!shown) {
        if (const auto accepted = accepted_styles(dom, *root)) shown.emplace(modified, scripts, *accepted);
      }
      const auto in_b = by_id ? b.exact_style(type, id) : b.named_style(type, name);
      const std::string id_b(b.styles().attribute(*in_b, W::name("styleId")).value_or(""));
      const auto now = shown && shown->usable() ? shown->style_readings(type, id) : std::nullopt;
      const auto theirs = b.style_readings(type, id_b);
      if (now && theirs && *now == *theirs) {
        drop_records();
        continue;
      }
    }
    // The modified document may hold the style under another id of the
    // same name.
    std::string id_b = id;
    if (!b.exact_style(type, id))
      if (const auto named = b.named_style(type, name))
        id_b = std::string(b.styles().attribute(*named, W::name("styleId")).value_or(""));
    // The modified document's default style under an id the original
    // does not know stands for the original's default style (or, where it
    // has none, its document defaults): where both look alike, the
    // definition stays, unmarked.
    if (!in_a && b.exact_style(type, id_b) && b.style(type, std::nullopt) == b.exact_style(type, id_b)) {
      const auto look_a = a.style_look(type, id);
      const auto look_b = b.style_look(type, id_b);
      if (look_a && look_b && *look_a == *look_b) drop_records();
      continue;
    }
    // Likewise the original's style of this name, where the redline renamed
    // it and it names the styles it rests on as the redline does.
    std::optional<NodeId> source = in_a;
    std::string id_a = id;
    if (!source)
      if (const auto named = a.named_style(type, name); named && same_references(a.styles(), *named, names_a, dom, style, names_redline)) {
        source = named;
        id_a = std::string(a.styles().attribute(*named, W::name("styleId")).value_or(""));
      }
    if (!source || !b.exact_style(type, id_b) || recorded(a.styles(), *source)) continue;
    const auto look_a = a.style_look(type, id_a);
    const auto look_b = b.style_look(type, id_b);
    if (!look_a || !look_b || *look_a != *look_b) continue;
    // The style shows as it did: the redline keeps the original's
    // definition (under the redline's id), which accepting and rejecting
    // both read.
    const NodeId back = dom.import_subtree(a.styles(), *source);
    dom.set_attribute_value(back, W::name("styleId"), id);
    dom.replace_with(style, {back});
    uses.replaced(style, back);
    changed = true;
  }
  // A style that nothing uses shows on no page, however its definition
  // changed: what still holds records keeps the modified document's
  // definition, unmarked. Used means named in a part (a paragraph, run,
  // table, list or setting), the base of a used style, or the default style
  // of its type on either side.
  // A style the original rests a used style on is used too, wherever the
  // redline rests that style now: rejecting reads the original's chain.
  std::optional<std::map<std::string, std::vector<std::string>>> original_bases;
  const auto original_base_of_used = [&](const std::string& id) {
    if (!original_bases) {
      original_bases.emplace();
      const Dom& styles = a.styles();
      for (const NodeId other : styles.elements(a.styles_root(), W::name("style")))
        if (const auto based = styles.element(other, W::name("basedOn")))
          (*original_bases)[std::string(styles.attribute(*based, W::val()).value_or(""))].push_back(
              std::string(styles.attribute(other, W::name("styleId")).value_or("")));
    }
    std::vector<std::string> bases{id};
    std::set<std::string> seen{id};
    while (!bases.empty()) {
      const auto found = original_bases->find(bases.back());
      bases.pop_back();
      if (found == original_bases->end()) continue;
      for (const std::string& other : found->second) {
        if (!seen.insert(other).second) continue;
        if (named_anywhere(other, true)) return true;
        bases.push_back(other);
      }
    }
    return false;
  };
  for (const NodeId style : dom.elements(*root, W::name("style"))) {
    const std::string type(dom.attribute(style, W::name("type")).value_or("paragraph"));
    if (type != "paragraph" && type != "character" && type != "table" && type != "numbering") continue;
    const std::string id(dom.attribute(style, W::name("styleId")).value_or(""));
    if (original_styled && a.exact_style(type, id) && original_base_of_used(id)) continue;
    if (settle_unused_style(dom, style, type, a, b, ours, named_anywhere)) changed = true;
  }
  if (changed) redline.set_part(*part, xmllinq::serialize::serialize_document(dom, doc));
  return changed;
}

namespace {

// The property sets of a style that a change record can keep, with the name
// of the record.
// A style's own table properties take no change record (a style's w:tblPr
// holds table properties alone), so a table style is marked through its row
// and cell properties only.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> STYLE_PROPS = {
    {{"pPr", "pPrChange"}, {"rPr", "rPrChange"}, {"trPr", "trPrChange"}, {"tcPr", "tcPrChange"}}};

bool is_record(const Dom& dom, NodeId el) { return dom.name_ref(el).local().ends_with("Change"); }

// What readings give one property set; nothing where they do not read it.
using Readings = std::map<std::string, std::string, std::less<>>;
std::optional<std::string_view> reading_of(const Readings& readings, std::string_view props) {
  const auto it = readings.find(props);
  return it == readings.end() ? std::nullopt : std::optional<std::string_view>(it->second);
}

bool holds_record(const Dom& dom, NodeId props) {
  for (const NodeId c : dom.descendants(props))
    if (is_record(dom, c)) return true;
  return false;
}

// The signature of a style's property set as it is written; empty where the
// set is absent or holds nothing.
std::string written_props(const Dom& dom, NodeId style, std::string_view name) {
  const auto props = dom.element(style, W::name(name));
  return props && !dom.elements(*props).empty() ? signature(dom, *props) : std::string();
}

// A detached copy in dom of a style's property set of another tree, its
// records left out; an empty set where the style has none.
NodeId copied_props(Dom& dom, const Dom& from, NodeId style, std::string_view name) {
  const auto props = from.element(style, W::name(name));
  if (!props) return dom.new_element(W::name(name));
  const NodeId copy = dom.import_subtree(from, *props);
  for (const NodeId c : dom.descendants(copy))
    if (is_record(dom, c) && dom.parent(c)) dom.remove(c);
  return copy;
}

// The redline's styles as accepting gives them, written out.
std::optional<std::string> accepted_styles(Dom& dom, NodeId root) {
  const auto copy = revision_processor::accept_revisions_for_styles_transform(dom, root);
  if (!copy) return std::nullopt;
  return xmllinq::serialize::serialize_element(dom, *copy);
}

// The bytes of a package's styles part, if any.
std::optional<std::string_view> styles_bytes(const opc::PartFs& package) {
  const auto part = related_part(package, main_part_name(package), "/styles");
  return part ? package.part_bytes(*part) : std::nullopt;
}

// Whether the documents' styles parts give a styles pass work: the
// modified holds one that reads otherwise than the original's, and the
// original holds one too where the pass needs it.
enum class OriginalStyles { Needed, Optional };
bool styles_differ(const opc::PartFs& original, const opc::PartFs& modified, OriginalStyles original_styles) {
  const auto a = styles_bytes(original);
  const auto b = styles_bytes(modified);
  if (!b) return false;
  if (!a) return original_styles == OriginalStyles::Optional;
  return *a != *b && !opc::xml_pull::same_xml(*a, *b);
}

}  // namespace

bool mark_styles_shown_otherwise(MainTree& main, const opc::PartFs& original, const opc::PartFs& modified,
                                 const comparer::DuzAzizazuvSettings& settings,
                                 std::span<const std::string> pending_texts) {
  if (!styles_differ(original, modified, OriginalStyles::Needed)) return false;
  opc::PartFs& redline = main.package();
  const auto part = related_part(redline, main_part_name(redline), "/styles");
  if (!part) return false;
  const auto text = redline.part_string(*part);
  if (!text) return false;
  Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, *text);
  const auto root = dom.root(doc);
  if (!root) return false;
  const ShownScripts scripts = shown_scripts(original, modified);
  Reader a(original, scripts);
  Reader b(modified, scripts);
  if (!a.usable() || !b.usable()) return false;
  // The redline's styles as accepting gives them, read with the modified
  // document's theme, lists and settings: where a style reads there as in
  // the modified document, accepting gives what the modified document shows.
  auto shown_text = accepted_styles(dom, *root);
  if (!shown_text) return false;
  std::optional<Reader> shown(std::in_place, modified, scripts, *shown_text);
  if (!shown->usable()) return false;
  const StyleNames names_a = a.names();
  const StyleNames names_redline = style_names(dom, root);
  StyleUses uses(main, *part, dom, *root, pending_texts);
  struct Marked {
    NodeId style, before;
    std::string type, id, id_a, id_b;
    std::vector<std::string_view> props;
  };
  std::vector<Marked> marked;
  for (const NodeId style : dom.elements(*root, W::name("style"))) {
    const std::string type(dom.attribute(style, W::name("type")).value_or("paragraph"));
    if (type != "paragraph" && type != "character" && type != "table") continue;
    const std::string id(dom.attribute(style, W::name("styleId")).value_or(""));
    std::string name;
    if (const auto n = dom.element(style, W::name("name"))) name = std::string(dom.attribute(*n, W::val()).value_or(""));
    // The style of its name in each document, under the redline's id or
    // another (the original's where it rests on the same styles): an id
    // may name another style in a document that gave its ids anew.
    const auto counterpart = [&](const Reader& side, std::string& side_id) -> std::optional<NodeId> {
      side_id = id;
      if (const auto exact = side.exact_style(type, id))
        return lowered(side.style_name_of(*exact)) == lowered(name) ? exact : std::nullopt;
      const auto named = side.named_style(type, name);
      if (named) side_id = std::string(side.styles().attribute(*named, W::name("styleId")).value_or(""));
      return named;
    };
    std::string id_a, id_b;
    const auto in_a = counterpart(a, id_a);
    const auto in_b = counterpart(b, id_b);
    if (!in_a || !in_b) continue;
    if (id_a != id && !same_references(a.styles(), *in_a, names_a, dom, style, names_redline)) continue;
    const auto read_a = a.style_readings(type, id_a);
    const auto read_b = b.style_readings(type, id_b);
    if (!read_a || !read_b || *read_a == *read_b) continue;
    const auto read_shown = shown->style_readings(type, id);
    if (!read_shown || *read_shown == *read_b) continue;
    // A style nothing uses shows on no page.
    if (a.style(type, std::nullopt) != in_a && b.style(type, std::nullopt) != in_b && !uses.named(id, true)) continue;
    Marked m{style, style, type, id, id_a, id_b, {}};
    for (const auto& [props, record] : STYLE_PROPS) {
      const auto theirs = reading_of(*read_b, props);
      if (!theirs || reading_of(*read_a, props) == theirs || reading_of(*read_shown, props) == theirs) continue;
      // A set that reads alike in both documents: the difference comes
      // from a style it rests on, marked there.
      const auto props_a = a.styles().element(*in_a, W::name(props));
      const auto props_b = b.styles().element(*in_b, W::name(props));
      if (a.props_reading(props_a) == b.props_reading(props_b)) continue;
      // Lists are named by ids of each document's own numbering.
      if (props == "pPr" && ((props_a && a.styles().element(*props_a, W::name("numPr"))) ||
                             (props_b && b.styles().element(*props_b, W::name("numPr")))))
        continue;
      // Only a set the redline holds as the original wrote it, unrecorded:
      // one the comparison wrote otherwise is its own.
      if (const auto here = dom.element(style, W::name(props)); here && holds_record(dom, *here)) continue;
      if (written_props(dom, style, props) != written_props(a.styles(), *in_a, props)) continue;
      m.props.push_back(props);
    }
    if (m.props.empty()) continue;
    m.before = dom.clone_subtree(style);
    for (const auto& [props, record] : STYLE_PROPS) {
      if (std::find(m.props.begin(), m.props.end(), props) == m.props.end()) continue;
      const NodeId live = copied_props(dom, b.styles(), *in_b, props);
      const NodeId old = copied_props(dom, a.styles(), *in_a, props);
      if (const auto here = dom.element(style, W::name(props))) dom.replace_with(*here, {live});
      else insert_child_by_rank(dom, style, live, props, style_child_rank);
      append_style_change_record(dom, *root, live, old, record, settings);
    }
    marked.push_back(std::move(m));
  }
  if (marked.empty()) return false;
  // Rejecting reads what a record of a paragraph or character style lacks
  // as the built-in value: each record of theirs holds what the original's
  // chain and document defaults gave, as the comparison's own records do.
  {
    namespace sr = revision_processor::style_records;
    const NodeId original_root = dom.import_subtree(a.styles(), a.styles_root());
    const sr::StyleIndex index = sr::index_styles(dom, original_root);
    std::array<std::unordered_set<NodeId>, 2> recorded;
    for (const NodeId s : dom.elements(*root, W::name("style"))) {
      const auto found = index.find(std::string(dom.attribute(s, W::name("styleId")).value_or("")));
      if (found == index.end()) continue;
      for (std::size_t k = 0; k < 2; ++k)
        if (const auto props = dom.element(s, W::name(STYLE_PROPS[k].first)))
          if (dom.element(*props, W::name(STYLE_PROPS[k].second))) recorded[k].insert(found->second);
    }
    for (const Marked& m : marked) {
      if (m.type == "table") continue;
      const auto original = index.find(m.id_a);
      if (original == index.end()) continue;
      for (std::size_t k = 0; k < 2; ++k) {
        const auto [props, record] = STYLE_PROPS[k];
        if (std::find(m.props.begin(), m.props.end(), props) == m.props.end()) continue;
        const auto old = dom.element(*dom.element(*dom.element(m.style, W::name(props)), W::name(record)),
                                     W::name(props));
        sr::complete_from_original_chain(dom, original_root, index, original->second, props, *old, &recorded[k]);
      }
    }
  }
  // Each style marked must now read as in the modified document when
  // accepted; one that does not (its look rests on what the comparison
  // keeps of the original, the document defaults say) goes back as it was.
  shown.reset();
  shown_text = accepted_styles(dom, *root);
  if (!shown_text) return false;
  shown.emplace(modified, scripts, *shown_text);
  bool changed = false;
  for (const Marked& m : marked) {
    const auto now = shown->style_readings(m.type, m.id);
    const auto theirs = b.style_readings(m.type, m.id_b);
    bool reads = now && theirs;
    for (const std::string_view props : m.props)
      reads = reads && reading_of(*now, props) == reading_of(*theirs, props);
    if (reads) changed = true;
    else dom.replace_with(m.style, {m.before});
  }
  if (changed) redline.set_part(*part, xmllinq::serialize::serialize_document(dom, doc));
  return changed;
}

namespace {

// Whether two table styles read alike: what they give tables, rows,
// cells and their text, and the row and column formats they keep.
bool same_table_reading(const Reader::TableStyle& x, const Reader::TableStyle& y) {
  return x.conditional == y.conditional && x.conditional_text == y.conditional_text && x.table == y.table &&
         x.row == y.row && x.cell == y.cell && x.paragraph == y.paragraph && x.run == y.run &&
         x.conditional_cells == y.conditional_cells && x.conditional_unread == y.conditional_unread &&
         x.conditional_table == y.conditional_table && x.conditional_row == y.conditional_row &&
         x.conditional_paragraph == y.conditional_paragraph && x.conditional_run == y.conditional_run &&
         x.conditional_text_unread == y.conditional_text_unread && x.row_band == y.row_band &&
         x.column_band == y.column_band;
}

// Whether every row of a table is marked deleted (inserted) as a row.
bool rows_all_marked(const Dom& dom, NodeId tbl, const XName& mark) {
  const auto rows = dom.elements(tbl, W::tr());
  if (rows.empty()) return false;
  return std::all_of(rows.begin(), rows.end(), [&](NodeId tr) {
    const auto tr_pr = dom.element(tr, W::tr_pr());
    return tr_pr && dom.element(*tr_pr, mark);
  });
}

// The redline's styles part, parsed, and the two readings the table style
// passes below compare: the modified document's own styles and the
// redline's as accepting gives them, both read with the modified
// document's theme, lists and settings.
struct AcceptedStyles {
  AcceptedStyles(std::string part_name, const opc::PartFs& modified, const ShownScripts& scripts,
                 std::string_view shown_text, Dom&& parsed, NodeId parsed_doc, NodeId parsed_root)
      : part(std::move(part_name)),
        styles(std::move(parsed)),
        doc(parsed_doc),
        root(parsed_root),
        b(modified, scripts),
        shown(modified, scripts, shown_text) {}
  std::string part;
  Dom styles;
  NodeId doc;
  NodeId root;
  Reader b;
  Reader shown;
};

// The redline's styles and their readings (AcceptedStyles); nothing where
// the redline has no styles part or either reading is unusable.
std::unique_ptr<AcceptedStyles> read_accepted_styles(MainTree& main, const opc::PartFs& original,
                                                     const opc::PartFs& modified) {
  opc::PartFs& redline = main.package();
  const auto part = related_part(redline, main_part_name(redline), "/styles");
  if (!part) return nullptr;
  const auto text = redline.part_string(*part);
  if (!text) return nullptr;
  Dom styles;
  const NodeId doc = xmllinq::parse::parse_xdocument(styles, *text);
  const auto root = styles.root(doc);
  if (!root) return nullptr;
  const auto shown_text = accepted_styles(styles, *root);
  if (!shown_text) return nullptr;
  const ShownScripts scripts = shown_scripts(original, modified);
  auto out = std::make_unique<AcceptedStyles>(*part, modified, scripts, *shown_text, std::move(styles), doc, *root);
  if (!out->b.usable() || !out->shown.usable()) return nullptr;
  return out;
}

}  // namespace

bool name_modified_default_table_style(MainTree& main, const opc::PartFs& original, const opc::PartFs& modified) {
  if (!styles_differ(original, modified, OriginalStyles::Optional)) return false;
  const auto read = read_accepted_styles(main, original, modified);
  if (!read) return false;
  Reader& b = read->b;
  Reader& shown = read->shown;
  // The modified document's default table style, which its tables that
  // name none show.
  const auto theirs = b.style("table", std::nullopt);
  if (!theirs) return false;
  const std::string id(b.styles().attribute(*theirs, W::name("styleId")).value_or(""));
  if (id.empty()) return false;
  const Reader::TableStyle& wanted = b.table_style(std::nullopt);
  if (same_table_reading(shown.table_style(std::nullopt), wanted)) return false;
  if (!shown.exact_style("table", id) || !same_table_reading(shown.table_style(id), wanted)) return false;
  const auto root = main.root();
  if (!root) return false;
  Dom& dom = main.dom();
  const auto body = dom.element(*root, W::body());
  if (!body) return false;
  static const XName tbl_style = W::name("tblStyle");
  static const XName tbl_pr_change = W::name("tblPrChange");
  bool changed = false;
  for (const NodeId tbl : dom.descendants(*body, W::tbl())) {
    const auto tbl_pr = dom.element(tbl, W::tbl_pr());
    if (!tbl_pr || dom.element(*tbl_pr, tbl_style)) continue;
    // Only where what accepting gives is the modified document's table
    // alone: inserted whole, or its own properties over a record of the
    // original's, which rejecting restores as they were.
    if (!rows_all_marked(dom, tbl, W::ins()) && !dom.element(*tbl_pr, tbl_pr_change)) continue;
    if (rows_all_marked(dom, tbl, W::del())) continue;
    const NodeId named = dom.new_element(tbl_style);
    dom.set_attribute_value(named, W::val(), id);
    dom.add_first(*tbl_pr, named);
    changed = true;
  }
  if (changed) main.edited();
  return changed;
}

namespace {

// A table's properties in the order its w:tblPr holds them.
constexpr std::array<std::string_view, 18> TABLE_PROPERTY_ORDER = {
    "tblStyle", "tblpPr",     "tblOverlap", "bidiVisual", "tblStyleRowBandSize", "tblStyleColBandSize",
    "tblW",     "jc",         "tblCellSpacing", "tblInd", "tblBorders",          "shd",
    "tblLayout", "tblCellMar", "tblLook",   "tblCaption", "tblDescription",      "tblPrChange"};

std::int32_t table_property_rank(std::string_view local) {
  const auto it = std::find(TABLE_PROPERTY_ORDER.begin(), TABLE_PROPERTY_ORDER.end(), local);
  return it == TABLE_PROPERTY_ORDER.end() ? -1 : static_cast<std::int32_t>(it - TABLE_PROPERTY_ORDER.begin());
}

// The sides of a table's borders (and, the first four, its cell margins)
// in the order they are written; "start" and "end" read as left and right.
constexpr std::array<std::string_view, 6> SIDE_ORDER = {"top", "left", "bottom", "right", "insideH", "insideV"};

std::string_view side_reading(std::string_view local) {
  return local == "start" ? "left" : local == "end" ? "right" : local;
}

std::int32_t side_rank(std::string_view local) {
  const auto it = std::find(SIDE_ORDER.begin(), SIDE_ORDER.end(), side_reading(local));
  return it == SIDE_ORDER.end() ? -1 : static_cast<std::int32_t>(it - SIDE_ORDER.begin());
}

// For each key of a table style's table look (as Reader::table_properties
// keys it), the element of the style's chain that states it: the nearest
// level's, side by side for borders and margins.
std::map<std::string, NodeId, std::less<>> table_property_sources(const Dom& styles, const std::vector<NodeId>& chain) {
  std::map<std::string, NodeId, std::less<>> out;
  for (const NodeId s : chain) {
    const auto props = styles.element(s, W::name("tblPr"));
    if (!props) continue;
    for (const NodeId c : styles.elements(*props)) {
      const XName& name = styles.name_ref(c);
      if (name.ns() != W::URI) continue;
      const std::string local(name.local());
      if (local == "tblBorders" || local == "tblCellMar") {
        for (const NodeId side : styles.elements(c))
          out[local + "/" + std::string(side_reading(styles.name_ref(side).local()))] = side;
      } else {
        out[local] = c;
      }
    }
  }
  return out;
}

// What a key of a table look reads as: its entry, else what a table reads
// where nothing states it (the start, no indent or spacing, no line, left
// to right); nothing for a key of no such reading. An automatic indent
// reads as none.
std::optional<std::string_view> table_key_reading(const Look& look, std::string_view key) {
  const auto it = look.find(key);
  if (it != look.end()) return key == "tblInd" && it->second == "auto" ? std::string_view("0") : it->second;
  if (key == "jc") return "start";
  if (key == "tblInd" || key == "tblCellSpacing" || key == "bidiVisual") return "0";
  if (key.starts_with("tblBorders/")) return "none";
  return std::nullopt;
}

// A detached element stating the absence of what a table look's key reads
// (no alignment but the start, no spacing or indent, no line, no shading,
// left to right); nothing for a key of no such form.
std::optional<NodeId> table_property_absence(Dom& dom, std::string_view key) {
  const auto el = [&](std::string_view local) { return dom.new_element(W::name(local)); };
  if (key == "jc") {
    const NodeId out = el("jc");
    dom.set_attribute_value(out, W::val(), "left");
    return out;
  }
  if (key == "tblCellSpacing" || key == "tblInd") {
    const NodeId out = el(key);
    dom.set_attribute_value(out, W::name("w"), "0");
    dom.set_attribute_value(out, W::name("type"), "dxa");
    return out;
  }
  if (key == "bidiVisual") {
    const NodeId out = el(key);
    dom.set_attribute_value(out, W::val(), "0");
    return out;
  }
  if (key == "shd") {
    const NodeId out = el(key);
    dom.set_attribute_value(out, W::val(), "clear");
    dom.set_attribute_value(out, W::name("color"), "auto");
    dom.set_attribute_value(out, W::name("fill"), "auto");
    return out;
  }
  if (key.starts_with("tblBorders/")) {
    const NodeId out = el(key.substr(key.find('/') + 1));
    dom.set_attribute_value(out, W::val(), "nil");
    return out;
  }
  return std::nullopt;
}

}  // namespace

bool pin_modified_table_style_properties(MainTree& main, const opc::PartFs& original, const opc::PartFs& modified,
                                         const comparer::DuzAzizazuvSettings& settings) {
  if (!styles_differ(original, modified, OriginalStyles::Needed)) return false;
  const auto root = main.root();
  if (!root) return false;
  Dom& dom = main.dom();
  const auto body = dom.element(*root, W::body());
  if (!body) return false;
  const std::vector<NodeId> tables = dom.descendants(*body, W::tbl());
  if (tables.empty()) return false;
  const auto read = read_accepted_styles(main, original, modified);
  if (!read) return false;
  Reader& b = read->b;
  Reader& shown = read->shown;
  static const XName tbl_style = W::name("tblStyle");
  static const XName tbl_pr_change = W::name("tblPrChange");
  // The records below are this pass's only revision ids, counted on from
  // one reading once the first is written.
  std::optional<RecordIdRun> ids;
  bool changed = false;
  for (const NodeId tbl : tables) {
    const auto tbl_pr = dom.element(tbl, W::tbl_pr());
    if (!tbl_pr || rows_all_marked(dom, tbl, W::del())) continue;
    // A table both readings hold with no record of the original's
    // properties takes one: rejecting gives its properties as they stand.
    const bool needs_no_record = rows_all_marked(dom, tbl, W::ins()) || dom.element(*tbl_pr, tbl_pr_change);
    // The style the accepted table reads, and the modified document's of
    // its name (the redline may have given it the original's id).
    std::optional<std::string_view> id;
    if (const auto named = dom.element(*tbl_pr, tbl_style)) id = dom.attribute(*named, W::val());
    const auto mine = shown.style("table", id);
    if (!mine) continue;
    std::optional<NodeId> theirs;
    if (id) {
      const std::string name = lowered(shown.style_name_of(*mine));
      const auto exact = b.exact_style("table", *id);
      theirs = exact && lowered(b.style_name_of(*exact)) == name ? exact : b.named_style("table", name);
    } else {
      theirs = b.style("table", std::nullopt);
    }
    if (!theirs) continue;
    const std::string id_mine(shown.styles().attribute(*mine, W::name("styleId")).value_or(""));
    const std::string id_theirs(b.styles().attribute(*theirs, W::name("styleId")).value_or(""));
    const Reader::TableStyle& read_mine = shown.table_style(id_mine);
    const Reader::TableStyle& read_theirs = b.table_style(id_theirs);
    if (read_mine.table == read_theirs.table) continue;
    // What the style's row and column formats give the table is not
    // stated on it: such styles are left as they read.
    if (read_mine.conditional_unread || read_theirs.conditional_unread ||
        read_mine.conditional_table != read_theirs.conditional_table)
      continue;
    // The table's own properties stand over either style.
    const Look own = shown.table_properties(dom, *tbl_pr);
    std::set<std::string, std::less<>> keys;
    for (const Look* look : {&read_mine.table, &read_theirs.table})
      for (const auto& [k, v] : *look)
        if (!own.contains(k) && table_key_reading(read_mine.table, k) != table_key_reading(read_theirs.table, k))
          keys.insert(k);
    if (keys.empty()) continue;
    // Each key as the modified document's style chain states it, else
    // stated absent; a table with a key of no such form is left as it is.
    const auto sources = table_property_sources(b.styles(), b.chain("table", theirs));
    std::vector<std::pair<std::string, NodeId>> pinned;
    bool sound = true;
    for (const std::string& k : keys) {
      std::optional<NodeId> element;
      if (const auto it = sources.find(k); it != sources.end()) element = dom.import_subtree(b.styles(), it->second);
      else element = table_property_absence(dom, k);
      if (!element) {
        sound = false;
        break;
      }
      pinned.emplace_back(k, *element);
    }
    if (!sound) continue;
    const std::optional<NodeId> old =
        needs_no_record ? std::nullopt : std::optional<NodeId>(dom.clone_subtree(*tbl_pr));
    for (const auto& [k, element] : pinned) {
      const std::size_t slash = k.find('/');
      if (slash == std::string::npos) {
        insert_child_by_rank(dom, *tbl_pr, element, k, table_property_rank);
        continue;
      }
      const std::string group = k.substr(0, slash);
      auto holder = dom.element(*tbl_pr, W::name(group));
      if (!holder) {
        holder = dom.new_element(W::name(group));
        insert_child_by_rank(dom, *tbl_pr, *holder, group, table_property_rank);
      }
      insert_child_by_rank(dom, *holder, element, dom.name_ref(element).local(), side_rank);
    }
    if (old) {
      if (!ids) ids.emplace(dom, *root);
      append_style_change_record(dom, *root, *tbl_pr, *old, "tblPrChange", settings);
    }
    changed = true;
  }
  if (changed) main.edited();
  return changed;
}

bool name_plain_table_style_for_modified_tables(MainTree& main, const opc::PartFs& original,
                                                const opc::PartFs& modified,
                                                const std::map<std::string, std::string>& renames) {
  const auto root = main.root();
  if (!root) return false;
  Dom& dom = main.dom();
  const auto body = dom.element(*root, W::body());
  if (!body || !dom.has_descendant(*body, W::tbl())) return false;
  if (!styles_differ(original, modified, OriginalStyles::Optional)) return false;
  const auto read = read_accepted_styles(main, original, modified);
  if (!read) return false;
  Reader& b = read->b;
  Reader& shown = read->shown;
  Dom& styles = read->styles;
  const NodeId styles_root = read->root;
  static const XName tbl_style = W::name("tblStyle");
  static const XName tbl_pr_change = W::name("tblPrChange");
  static const XName style_id = W::name("styleId");
  // The modified document's default table style, where it has one, and the
  // id of the plain style the redline is given, once made.
  const auto default_b = b.style("table", std::nullopt);
  const std::string default_id =
      default_b ? std::string(b.styles().attribute(*default_b, style_id).value_or("")) : std::string();
  std::optional<std::string> plain;
  // Whether the modified document defines the table style the redline
  // names by an id: its own, or one of its styles the style renames gave
  // that id, of the name the redline's style of it has.
  const auto defined_b = [&](const std::string& id) {
    if (b.exact_style("table", id)) return true;
    const auto redline_style = shown.exact_style("table", id);
    if (!redline_style) return false;
    const std::string name = lowered(shown.style_name_of(*redline_style));
    for (const auto& [from, to] : renames) {
      if (to != id) continue;
      if (const auto theirs = b.exact_style("table", from); theirs && lowered(b.style_name_of(*theirs)) == name)
        return true;
    }
    return false;
  };
  bool changed = false;
  for (const NodeId tbl : dom.descendants(*body, W::tbl())) {
    const auto tbl_pr = dom.element(tbl, W::tbl_pr());
    if (!tbl_pr) continue;
    const auto named = dom.element(*tbl_pr, tbl_style);
    const std::optional<std::string> id =
        named ? std::optional<std::string>(dom.attribute(*named, W::val()).value_or("")) : std::nullopt;
    // A style the modified document defines is read as it defines it; a
    // table naming none under a default of its own is named by the pass
    // before.
    if (id ? defined_b(*id) : default_b.has_value()) continue;
    // As there: only where accepting gives the modified document's table.
    if (!rows_all_marked(dom, tbl, W::ins()) && !dom.element(*tbl_pr, tbl_pr_change)) continue;
    if (rows_all_marked(dom, tbl, W::del())) continue;
    const std::optional<std::string_view> id_view = id ? std::optional<std::string_view>(*id) : std::nullopt;
    const Reader::TableStyle& wanted = b.table_style(id_view);
    if (same_table_reading(shown.table_style(id_view), wanted)) continue;
    std::string target;
    if (default_b) {
      // The modified document reads the style it leaves undefined as its
      // default one: named where the redline holds that one alike.
      if (default_id.empty() || !shown.exact_style("table", default_id) ||
          !same_table_reading(shown.table_style(default_id), wanted))
        continue;
      target = default_id;
    } else {
      // The modified document shows the table under no table style: it
      // names a style that gives nothing, added to the redline's styles.
      if (!plain) {
        std::set<std::string> used;
        for (const NodeId s : styles.elements(styles_root, W::name("style")))
          if (const auto sid = styles.attribute(s, style_id)) used.emplace(*sid);
        std::string fresh = "PlainTable", fresh_name = "Plain Table";
        for (std::size_t n = 1; used.contains(fresh) || b.exact_style("table", fresh); ++n) {
          fresh = "PlainTable" + std::to_string(n);
          fresh_name = "Plain Table " + std::to_string(n);
        }
        const NodeId style = styles.new_element(W::name("style"));
        styles.set_attribute_value(style, W::name("type"), "table");
        styles.set_attribute_value(style, style_id, fresh);
        const NodeId name = styles.new_element(W::name("name"));
        styles.set_attribute_value(name, W::val(), fresh_name);
        styles.add(style, name);
        styles.add(style, styles.new_element(W::name("semiHidden")));
        styles.add(styles_root, style);
        plain = fresh;
      }
      target = *plain;
    }
    if (named) {
      dom.set_attribute_value(*named, W::val(), target);
    } else {
      const NodeId made = dom.new_element(tbl_style);
      dom.set_attribute_value(made, W::val(), target);
      dom.add_first(*tbl_pr, made);
    }
    changed = true;
  }
  if (plain) main.package().set_part(read->part, xmllinq::serialize::serialize_document(styles, read->doc));
  if (changed) main.edited();
  return changed;
}

// The list items a paragraph that is one meets: whether the paragraph
// just before it and the one just after it, siblings of it, are list
// items too. A paragraph of properties that record a change counts as
// none.
Reader::ItemNeighbours item_neighbours(const Dom& dom, NodeId para, const Reader& reader) {
  Reader::ItemNeighbours out{false, false};
  const auto item = [&](std::optional<NodeId> p) {
    if (!p || !dom.name_is(*p, W::p())) return false;
    const auto ppr = dom.element(*p, W::p_pr());
    if (ppr && dom.element(*ppr, W::p_pr_change())) return false;
    return reader.list_item(dom, ppr);
  };
  if (!item(para)) return out;
  out.after_item = item(dom.previous_element(para));
  out.before_item = item(dom.next_element(para));
  return out;
}

// Stamps the look of a paragraph's mark (the w:rPr of its properties
// ppr, read as a run's of the paragraph) on that w:rPr, each look found
// once per context (the table style and paragraph style, as the runs'
// contexts) and markup in stamps; key and signature are the caller's
// room, skipped its names' answers; room(element, n) and stamp(element,
// look) do the writing. Left off a mark of a property record or a tracked
// mark.
template <typename Stamps, typename Room, typename Stamp>
void stamp_mark_look(const Dom& dom, Reader& reader, NodeId ppr, const Reader::TableStyle* table,
                     const std::string& context, Stamps& stamps, std::string& key, std::string& signature,
                     SkippedNames& skipped, const Room& room, const Stamp& stamp) {
  const auto mark = dom.element(ppr, W::r_pr());
  if (!mark) return;
  static const std::array<XName, 5> TRACKED = {W::name("rPrChange"), W::name("ins"), W::name("del"),
                                               W::name("moveFrom"), W::name("moveTo")};
  for (const XName& tracked : TRACKED)
    if (dom.element(*mark, tracked)) return;
  signature.clear();
  put_key(dom, *mark, signature, skipped);
  key.assign(1, 'm');
  key += context;
  key += signature;
  auto at = stamps.find(key);
  if (at == stamps.end()) {
    const auto look = reader.run_look(dom, ppr, mark, false, table);
    at = stamps.emplace(key, typename Stamps::mapped_type{look ? std::optional<std::string>(util::sha1::sha1_hex_bytes(*look))
                                                               : std::nullopt,
                                                          std::nullopt, std::nullopt})
             .first;
  }
  if (!at->second.digest) return;
  room(*mark, 1);
  stamp(*mark, at->second);
}

namespace {

// A look stamped on elements: its digest (none where the look is not
// read), stored once, on the first element given it, whose stored text the
// others share.
struct Stamp {
  std::optional<std::string> digest;
  std::optional<NodeId> holder;
  // For a paragraph of a list, the list and level it resolves to.
  std::optional<Reader::ListRef> list;
};

// One write of the looks of paragraphs and runs: one of the five stamps,
// after room for more attributes than the element holds then (room of
// them, none when 0).
struct LookWrite {
  enum class Kind : std::uint8_t { look, latin, base, run_base, plain_base };
  Stamp* stamp;
  NodeId node;
  Kind kind;
  std::uint8_t room;
};

// One input's looks: read from its paragraphs, runs and tables with the
// tree left as it is (read_looks, read_tables), then written in the order
// read (write_looks). The stamps stay where they are while the writes
// point to them.
struct LookReading {
  LookReading(const opc::PartFs& package, const ShownScripts& scripts) : reader(package, scripts) {}
  Reader reader;
  // Paragraphs and runs repeat their properties: each look is resolved
  // once per distinct markup (and, for a run, paragraph style and text
  // kind).
  std::unordered_map<std::string, Stamp> paragraphs, runs;
  // The looks of list paragraphs whose count reads apart (count_mark), by
  // look and mark.
  std::unordered_map<std::string, Stamp> counted;
  // The one look of every run that holds only field code.
  Stamp field_code{util::sha1::sha1_hex_bytes("field code"), std::nullopt, std::nullopt};
  // What each paragraph's styles give before its own properties, by table
  // style and paragraph style (stamp_bases below).
  struct Bases {
    Stamp paragraph, run;
  };
  std::unordered_map<std::string, Bases> bases;
  // What a table paragraph's style and the defaults give it without the
  // table style, by paragraph style.
  std::unordered_map<std::string, Stamp> plain_bases;
  // Held in blocks: a long document's writes are many, and grow no list
  // twice their size.
  std::deque<LookWrite> writes;
  // The tables met, in the order met.
  std::vector<NodeId> tables;
  // What read_tables read of each of them, in the same order: its looks,
  // else what the style it names gives; and where rows hold fillers, its
  // looks with them read as skipped columns.
  struct TableReading {
    std::optional<Reader::TableLooks> looks, filled;
    std::optional<std::string> style_reading;
  };
  std::vector<TableReading> table_readings;
};

// The paragraphs of each story, in order: what read_looks reads.
std::vector<std::vector<NodeId>> story_paragraphs(const Dom& dom, std::span<const NodeId> stories) {
  std::vector<std::vector<NodeId>> out;
  out.reserve(stories.size());
  for (const NodeId story : stories) out.push_back(dom.descendants(story, W::p()));
  return out;
}

// Reads the looks of the paragraphs of stories (paragraphs, one list per
// story) and of their runs into in, writing nothing. It reads no walk by
// name: the tree's name index is neither read nor brought up to date, so
// readings of two inputs may run at once while nothing writes the tree.
void read_looks(const Dom& dom, std::span<const NodeId> stories, std::span<const std::vector<NodeId>> paragraphs_of,
                LookReading& in) {
  Reader& reader = in.reader;
  const XName r = W::r();
  const XName p_style = W::name("pStyle");
  const XName r_pr_change = W::name("rPrChange");
  const XName r_pr_name = W::r_pr();
  auto& paragraphs = in.paragraphs;
  auto& runs = in.runs;
  auto& counted = in.counted;
  Stamp& field_code = in.field_code;
  // The run looks met under one paragraph style in one table style, by the
  // run properties' key (put_key): the entries of runs its full keys name, for
  // the three kinds of look ("f", "l" and "g" below), found once each.
  using RunStamps = std::array<Stamp*, 5>;
  std::unordered_map<std::string, std::unordered_map<std::string, RunStamps>> run_contexts;
  std::unordered_set<NodeId> seen_tables;
  std::vector<NodeId>& tables = in.tables;
  std::vector<NodeId> para_runs;
  std::vector<std::pair<NodeId, Stamp*>> latin_stamps;
  std::string key, signature, context, own_list, definition;
  // Which attributes the keys leave out, by the tree's name records.
  SkippedNames skipped;
  Reader::ListRef list_ref;
  const XName num_pr_name = W::name("numPr");
  const XName num_id_name = W::name("numId");
  const XName footnote_mark = W::name("footnoteRef"), endnote_mark = W::name("endnoteRef");
  const auto digest = [](const std::optional<std::string>& look) -> std::optional<std::string> {
    if (!look) return std::nullopt;
    return util::sha1::sha1_hex_bytes(*look);
  };
  revision_processor::NameCodes field_code_names(dom, field_code_name);
  const bool spaces_automatically = reader.may_space_automatically(dom);
  using Kind = LookWrite::Kind;
  // Room asked for an element goes with its next stamp, which follows it.
  std::uint8_t room_asked = 0;
  const auto room = [&](NodeId, std::uint32_t more) { room_asked = static_cast<std::uint8_t>(more); };
  const auto stamp = [&](NodeId node, Kind kind, Stamp& look) {
    in.writes.push_back({&look, node, kind, std::exchange(room_asked, std::uint8_t{0})});
  };
  const auto stamp_look = [&](NodeId node, Stamp& look) { stamp(node, Kind::look, look); };
  // What each paragraph's styles give before its own properties, found once
  // per table style and paragraph style: read over a paragraph of that
  // style alone (in a tree of its own) and a run with no properties in it.
  // Two paragraphs or runs that look alike over unlike bases are written
  // alike only by chance: the redline holds the modified's markup, which
  // rejecting reads over the original's styles.
  auto& bases = in.bases;
  xmllinq::Dom base_tree;
  // A paragraph in a table also reads what its style and the defaults give
  // it without the table style: unlike there, its look alike rests on
  // unlike styles whatever the tables give.
  auto& plain_bases = in.plain_bases;
  const auto stamp_bases = [&](NodeId para, const std::string& style, const Reader::TableStyle* table) {
    const auto base_props = [&] {
      const NodeId props = base_tree.new_element(W::p_pr());
      if (!style.empty()) {
        const NodeId named = base_tree.new_element(p_style);
        base_tree.set_attribute_value(named, W::val(), style);
        base_tree.add(props, named);
      }
      return props;
    };
    auto found = bases.find(context);
    if (found == bases.end()) {
      const NodeId props = base_props();
      LookReading::Bases fresh{{digest(reader.paragraph_look(base_tree, props, table)), std::nullopt, std::nullopt},
                  {digest(reader.run_look(base_tree, props, std::nullopt, false, table)), std::nullopt, std::nullopt}};
      found = bases.emplace(context, std::move(fresh)).first;
    }
    Stamp* plain = nullptr;
    if (table) {
      auto it = plain_bases.find(style);
      if (it == plain_bases.end())
        it = plain_bases
                 .emplace(style, Stamp{digest(reader.paragraph_look(base_tree, base_props(), nullptr)), std::nullopt,
                                       std::nullopt})
                 .first;
      if (it->second.digest) plain = &it->second;
    }
    const std::size_t more =
        (found->second.paragraph.digest ? 1 : 0) + (found->second.run.digest ? 1 : 0) + (plain ? 1 : 0);
    if (more == 0) return;
    room(para, static_cast<std::uint32_t>(more));
    if (found->second.paragraph.digest) stamp(para, Kind::base, found->second.paragraph);
    if (found->second.run.digest) stamp(para, Kind::run_base, found->second.run);
    if (plain) stamp(para, Kind::plain_base, *plain);
  };
  for (std::size_t s = 0; s < stories.size(); ++s) {
    const NodeId story = stories[s];
    for (const NodeId para : paragraphs_of[s]) {
      const auto ppr = dom.element(para, W::p_pr());
      const Standing where = standing(dom, para, story, reader, seen_tables, tables);
      if (ppr && dom.element(*ppr, W::p_pr_change())) continue;
      if (!where.readable) continue;
      // The table style's id keys the looks of what stands in its tables.
      const std::string& in_table = where.style ? where.style->id : std::string();
      key.assign(in_table);
      // A paragraph in a table may read apart from one of the same
      // markup outside it.
      key += where.style ? '\x07' : '\x06';
      // A paragraph's own list that shares its definition is keyed by the
      // definition: such lists give their paragraphs one look, and the
      // paragraph's count is read by its own list.
      own_list.clear();
      if (ppr) {
        std::optional<NodeId> num_pr;
        int lists = 0;
        for (const NodeId c : dom.children(*ppr))
          if (dom.name_is(c, num_pr_name)) {
            num_pr = c;
            ++lists;
          }
        const auto num_id = lists == 1 ? dom.element(*num_pr, num_id_name) : std::nullopt;
        const auto value = num_id ? dom.attribute(*num_id, W::val()) : std::nullopt;
        const auto shared = value ? reader.shared_definition(*value) : std::nullopt;
        if (shared) {
          own_list = number_text(*value);
          definition.assign(1, '\x02');
          definition += *shared;
          const ValueInPlace in_place{*num_id, definition};
          put_key(dom, *ppr, key, skipped, 0, &in_place);
          key += '\x08';
        } else {
          put_key(dom, *ppr, key, skipped);
        }
      }
      const Reader::ItemNeighbours neighbours =
          spaces_automatically ? item_neighbours(dom, para, reader) : Reader::ItemNeighbours{false, false};
      if (neighbours.after_item || neighbours.before_item) {
        key += '\x0b';
        key += neighbours.after_item ? '1' : '0';
        key += neighbours.before_item ? '1' : '0';
      }
      auto found = paragraphs.find(key);
      if (found == paragraphs.end()) {
        Reader::ListRef list;
        const auto look = reader.paragraph_look(dom, ppr, where.style, &list, neighbours);
        Stamp fresh{digest(look), std::nullopt, std::nullopt};
        if (look && !list.num_id.empty()) fresh.list = std::move(list);
        found = paragraphs.emplace(key, std::move(fresh)).first;
      }
      if (found->second.digest) {
        Stamp* given = &found->second;
        if (found->second.list && !own_list.empty()) {
          list_ref.num_id = own_list;
          list_ref.ilvl = found->second.list->ilvl;
        }
        const Reader::ListRef* read_list =
            !found->second.list ? nullptr : own_list.empty() ? &*found->second.list : &list_ref;
        if (read_list)
          if (const std::string mark = reader.count_mark(*read_list); !mark.empty()) {
            const std::string marked = *found->second.digest + '\x01' + mark;
            given = &counted.try_emplace(marked, Stamp{util::sha1::sha1_hex_bytes(marked), std::nullopt, std::nullopt})
                         .first->second;
          }
        room(para, 1);
        stamp_look(para, *given);
      }
      std::string style;
      if (ppr)
        if (const auto ps = dom.element(*ppr, p_style)) style = std::string(dom.attribute(*ps, W::val()).value_or(""));
      // What every run key of this paragraph holds after its kind.
      context.assign(in_table);
      context += '\x06';
      context += style;
      context += '\x05';
      auto& by_signature = run_contexts[context];
      stamp_bases(para, style, where.style);
      if (ppr)
        stamp_mark_look(dom, reader, *ppr, where.style, context, runs, key, signature, skipped, room, stamp_look);
      para_runs.clear();
      revision_processor::for_each_descendant_element(dom, para, [&](NodeId el, const xmllinq::NodeData& data) {
        if (xmllinq::same_name(data.name(), r)) para_runs.push_back(el);
      });
      std::optional<bool> code_formats;
      for (const NodeId run : para_runs) {
        const auto rpr = dom.element(run, r_pr_name);
        if (rpr && dom.element(*rpr, r_pr_change)) continue;
        if (out_of_reach(dom, run, para, reader)) continue;
        // A field's characters and instruction show on no page: their runs
        // read alike whatever their properties, unless the field's result
        // takes the instruction's formatting.
        if (holds_only_field_code(dom, run, field_code_names)) {
          if (!code_formats) code_formats = formats_results_from_code(dom, para);
          if (!*code_formats) {
            room(run, 1);
            stamp_look(run, field_code);
            continue;
          }
        }
        bool holds_text = false;
        const bool latin = latin_text(dom, run, holds_text);
        // A run holding text shows more than pictures; one of page breaks
        // alone shows what one of pictures shows.
        const bool picture =
            latin && !holds_text && (shows_only_pictures(dom, run) || shows_only_page_breaks(dom, run));
        const bool reference = !holds_text && !picture && holds_only_note_reference(dom, run);
        signature.clear();
        if (rpr) put_key(dom, *rpr, signature, skipped);
        RunStamps& known = by_signature.try_emplace(signature, RunStamps{}).first->second;
        // Both looks are found before either is stamped, so that the run
        // takes room for exactly those it is given.
        std::array<Stamp*, 2> looks{};
        for (const bool narrow : {false, true}) {
          if (narrow && !latin) break;
          const char kind = reference ? (narrow ? 's' : 'r') : narrow ? (picture ? 'g' : 'l') : 'f';
          Stamp*& entry = known[kind == 'f' ? 0 : kind == 'l' ? 1 : kind == 'g' ? 2 : kind == 'r' ? 3 : 4];
          if (!entry) {
            key.assign(1, kind);
            key += context;
            key += signature;
            auto at = runs.find(key);
            if (at == runs.end())
              at = runs.emplace(key, Stamp{digest(reader.run_look(dom, ppr, rpr, narrow, where.style, narrow && picture, reference)),
                                           std::nullopt, std::nullopt}).first;
            entry = &at->second;
          }
          if (!entry->digest) break;
          looks[narrow ? 1 : 0] = entry;
        }
        if (!looks[0]) continue;
        // A note's own mark (in the note) carries what its character style
        // gives it as its base: the notes' comparison writes the mark anew
        // and weighs its two readings by it.
        Stamp* mark_style = nullptr;
        if (reference && (dom.element(run, footnote_mark) || dom.element(run, endnote_mark))) {
          key.assign(1, 'm');
          key += reader.mark_style_look(dom, rpr);
          mark_style = &runs.try_emplace(key, Stamp{key.substr(1), std::nullopt, std::nullopt}).first->second;
        }
        room(run, (looks[1] ? 2 : 1) + (mark_style ? 1 : 0));
        stamp_look(run, *looks[0]);
        if (mark_style) stamp(run, Kind::run_base, *mark_style);
        if (looks[1]) latin_stamps.emplace_back(run, looks[1]);
      }
      // The Latin looks after the others: each name's stamps keep their
      // order, and the tree finds the same name again and again.
      for (const auto& [run, latin] : latin_stamps) stamp(run, Kind::latin, *latin);
      latin_stamps.clear();
    }
  }
}

// Reads the looks of the tables read_looks met in stories into in, writing
// nothing: like read_looks, it reads no walk by name, so the readings of
// two inputs may run at once while nothing writes the tree.
void read_tables(const Dom& dom, std::span<const NodeId> stories, LookReading& in,
                 std::optional<long long> story_width = std::nullopt) {
  Reader& reader = in.reader;
  std::unordered_map<NodeId, long long> text_widths;
  for (const NodeId story : stories)
    for (const auto& [tbl, width] : section_text_widths(dom, story)) text_widths.emplace(tbl, width);
  in.table_readings.reserve(in.tables.size());
  for (const NodeId tbl : in.tables) {
    const auto width = text_widths.find(tbl);
    const std::optional<long long> text_width =
        width == text_widths.end() ? story_width : std::optional<long long>(width->second);
    LookReading::TableReading& reading = in.table_readings.emplace_back();
    reading.looks = reader.table_looks(dom, tbl, text_width);
    if (!reading.looks) {
      reading.style_reading = reader.table_style_reading(dom, tbl);
      continue;
    }
    // A table some of whose rows hold fillers is read again with them read
    // as skipped columns: rows are paired with rows that skip those
    // columns by that reading.
    if (reading.looks->fillers) reading.filled = reader.table_looks(dom, tbl, text_width, true);
  }
}

// Writes what read_looks and read_tables read into in on the elements they
// read, in the order read, then the looks and widths of their tables.
void write_looks(Dom& dom, LookReading& in) {
  const std::vector<NodeId>& tables = in.tables;
  // The tree's own records of the stamp names, found once: sharing a value
  // by the record does not look the name up again.
  const XName& look_record = *dom.intern_name(look_name());
  const XName& latin_record = *dom.intern_name(latin_look_name());
  const XName& base_record = *dom.intern_name(base_look_name());
  const XName& run_base_record = *dom.intern_name(run_base_look_name());
  const XName& plain_base_record = *dom.intern_name(plain_base_look_name());
  for (const LookWrite& w : in.writes) {
    if (w.room != 0) dom.reserve_attributes(w.node, dom.node(w.node).attributes().size() + w.room);
    const XName& name = w.kind == LookWrite::Kind::look       ? look_record
                        : w.kind == LookWrite::Kind::latin    ? latin_record
                        : w.kind == LookWrite::Kind::base     ? base_record
                        : w.kind == LookWrite::Kind::run_base ? run_base_record
                                                              : plain_base_record;
    Stamp& look = *w.stamp;
    if (look.holder) {
      dom.share_interned_value(w.node, *look.holder, name);
      continue;
    }
    dom.set_attribute_value(w.node, name, *look.digest);
    look.holder = w.node;
  }
  // Tables, rows and cells take looks and widths of their own, each
  // distinct text of each name stored once. The key is written in one
  // buffer kept from call to call, and a text met again is shared by the
  // tree's record of its name, found the first time one is shared.
  std::unordered_map<std::string, NodeId> held;
  std::string held_key;
  const XName* widths_record = nullptr;
  const XName* reading_record = nullptr;
  const auto put_text = [&](NodeId node, const XName& name, const std::string& text) {
    const bool look = &name == &look_name();
    const bool reading = &name == &style_reading_name();
    held_key.assign(1, look ? 'l' : reading ? 's' : 'w');
    held_key += text;
    if (const auto it = held.find(held_key); it != held.end()) {
      const XName*& record = reading ? reading_record : widths_record;
      if (!look && !record) record = dom.intern_name(name);
      dom.share_interned_value(node, it->second, look ? look_record : *record);
      return;
    }
    held.emplace(held_key, node);
    dom.set_attribute_value(node, name, text);
  };
  for (std::size_t t = 0; t < tables.size() && t < in.table_readings.size(); ++t) {
    const NodeId tbl = tables[t];
    const LookReading::TableReading& reading = in.table_readings[t];
    if (!reading.looks) {
      // A table whose looks are not read is compared as written, the
      // style it names by what that style gives: naming its document's
      // default table style, or another that reads alike, is no change.
      if (reading.style_reading) put_text(tbl, style_reading_name(), *reading.style_reading);
      continue;
    }
    const Reader::TableLooks& looks = *reading.looks;
    put_text(tbl, look_name(), looks.table);
    put_text(tbl, widths_name(), looks.table_widths);
    for (const auto& [tr, look] : looks.rows) put_text(tr, look_name(), look);
    for (const auto& [tr, width] : looks.row_widths) put_text(tr, widths_name(), width);
    for (const auto& [tr, look] : looks.exceptions) dom.set_attribute_value(tr, exceptions_name(), look);
    for (const auto& [tc, look, width] : looks.cells) {
      put_text(tc, look_name(), look);
      put_text(tc, widths_name(), width);
    }
    if (!reading.filled) continue;
    const Reader::TableLooks& filled = *reading.filled;
    for (const auto& [tr, look] : filled.rows) dom.set_attribute_value(tr, filled_look_name(), look);
    for (const auto& [tr, width] : filled.row_widths) dom.set_attribute_value(tr, filled_widths_name(), width);
    for (const auto& [tc, look, width] : filled.cells) {
      dom.set_attribute_value(tc, filled_look_name(), look);
      dom.set_attribute_value(tc, filled_widths_name(), width);
    }
  }
}

}  // namespace

void stamp_looks(xmllinq::Dom& dom, std::span<const xmllinq::NodeId> stories, const opc::PartFs& package,
                 const ShownScripts& scripts, std::optional<long long> text_width) {
  LookReading reading(package, scripts);
  if (!reading.reader.usable()) return;
  read_looks(dom, stories, story_paragraphs(dom, stories), reading);
  read_tables(dom, stories, reading, text_width);
  write_looks(dom, reading);
}

void stamp_looks_of_both(xmllinq::Dom& dom, std::span<const xmllinq::NodeId> stories_a, const opc::PartFs& original,
                         std::span<const xmllinq::NodeId> stories_b, const opc::PartFs& modified,
                         const ShownScripts& scripts, bool at_once) {
  // Each input's looks are read, at once where asked, and only then
  // written, the original's first, as stamp_looks of one then the other
  // writes them: the reading of either reads its own stories, package and
  // records, and no stamp the writing of the other makes (its own
  // elements' attributes of this tree's own namespace, which no look
  // reads). The paragraphs are listed here, before the readings start:
  // a walk by name may bring the name index up to date.
  const std::vector<std::vector<NodeId>> paragraphs_a = story_paragraphs(dom, stories_a);
  const std::vector<std::vector<NodeId>> paragraphs_b = story_paragraphs(dom, stories_b);
  std::optional<LookReading> reading_a, reading_b;
  const auto read = [&](std::optional<LookReading>& reading, std::span<const NodeId> stories,
                        const std::vector<std::vector<NodeId>>& paragraphs, const opc::PartFs& package) {
    reading.emplace(package, scripts);
    if (!reading->reader.usable()) return;
    read_looks(dom, stories, paragraphs, *reading);
    read_tables(dom, stories, *reading);
  };
  util::parallel::both_if(at_once, [&] { read(reading_a, stories_a, paragraphs_a, original); },
                          [&] { read(reading_b, stories_b, paragraphs_b, modified); });
  if (reading_a->reader.usable()) write_looks(dom, *reading_a);
  if (reading_b->reader.usable()) write_looks(dom, *reading_b);
  if (at_once) {
    // What the helper read into goes back before the stages after allocate.
    reading_a.reset();
    reading_b.reset();
    util::parallel::hand_back_free_memory();
  }
}

namespace {

// Each table style's first definition in a styles part: what the caller
// reads of it, the style it rests on, and the first style flagged default.
template <class Own>
struct TableStyleChains {
  struct Style {
    Own own;
    std::optional<std::string> based_on;
  };
  std::map<std::string, Style, std::less<>> styles;
  std::optional<std::string> default_id;

  // The verdict of the first style along id's chain that gives one; false
  // where none does.
  template <class Verdict>
  bool along(std::string_view id, Verdict verdict) const {
    std::optional<std::string_view> at = id;
    for (std::size_t k = 0; at && k < MAX_CHAIN; ++k) {
      const auto it = styles.find(*at);
      if (it == styles.end()) break;
      if (const std::optional<bool> v = verdict(it->second.own)) return *v;
      at = it->second.based_on ? std::optional<std::string_view>(*it->second.based_on) : std::nullopt;
    }
    return false;
  }
};

template <class Own, class Read>
TableStyleChains<Own> read_table_style_chains(const Dom& dom, NodeId root, Read read) {
  TableStyleChains<Own> out;
  for (const NodeId s : dom.elements(root, W::name("style"))) {
    if (dom.attribute(s, W::name("type")).value_or("") != "table") continue;
    std::string id(dom.attribute(s, W::name("styleId")).value_or(""));
    if (out.styles.contains(id)) continue;
    typename TableStyleChains<Own>::Style style{read(s), std::nullopt};
    if (const auto b = dom.element(s, W::name("basedOn")))
      if (const auto v = dom.attribute(*b, W::val())) style.based_on = std::string(*v);
    if (const auto d = dom.attribute(s, W::name("default")); d && (*d == "1" || *d == "true" || *d == "on") && !out.default_id)
      out.default_id = id;
    out.styles.emplace(std::move(id), std::move(style));
  }
  return out;
}

}  // namespace

comparer::finalize::UnstatedLooks unstated_looks_of(std::string_view styles_text) {
  comparer::finalize::UnstatedLooks out;
  Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, styles_text));
  if (!root) return out;
  // Whether each table style formats rows or columns itself, or through
  // the styles it rests on.
  const auto chains = read_table_style_chains<bool>(
      dom, *root, [&](NodeId s) { return dom.element(s, W::name("tblStylePr")).has_value(); });
  const auto formats = [&](std::string_view id) {
    return chains.along(id, [](bool f) { return f ? std::optional<bool>(true) : std::nullopt; });
  };
  for (const auto& [id, style] : chains.styles) {
    out.known.push_back(id);
    if (formats(id)) out.formatting.push_back(id);
  }
  out.by_default = chains.default_id && formats(*chains.default_id);
  return out;
}

std::vector<std::string> table_styles_aligned_apart(std::string_view styles_text) {
  std::vector<std::string> out;
  Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, styles_text));
  if (!root) return out;
  // The alignment each table style states, or the styles it rests on.
  const auto chains = read_table_style_chains<std::optional<std::string>>(dom, *root, [&](NodeId s) {
    std::optional<std::string> jc;
    if (const auto p = dom.element(s, W::name("tblPr")))
      if (const auto j = dom.element(*p, W::jc_el())) jc = std::string(dom.attribute(*j, W::val()).value_or(""));
    return jc;
  });
  const auto apart = [&](std::string_view id) {
    return chains.along(id, [](const std::optional<std::string>& jc) -> std::optional<bool> {
      if (!jc) return std::nullopt;
      return *jc != "left" && *jc != "start";
    });
  };
  for (const auto& [id, style] : chains.styles)
    if (apart(id)) out.push_back(id);
  if (chains.default_id && apart(*chains.default_id)) out.insert(out.begin(), std::string());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace document_comparer
