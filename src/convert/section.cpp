/*
 * Turns a section's properties into page geometry, writes page numbers as text in the section's
 * format, and collects the section elements that still count in a tree. The geometry starts as a
 * copy of a base, so a page size or margin the section leaves out keeps the base's value, while
 * section type, columns, numbering, alignment, line numbers and text grid go back to defaults
 * first. Vertical text is applied last, by turning the finished geometry a quarter, and a base
 * stored turned is turned back before anything is read.
 */
#include "convert/section.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "convert/number_format.h"
#include "convert/text.h"
#include "convert/units.h"
#include "convert/xml_access.h"
#include "namespaces.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

// The most columns a section lays out.
constexpr std::uint32_t MAX_COLUMNS = 45;

// A missing attribute and an unreadable one both give nothing, so callers keep the value they had.
std::optional<float> len_attr(const Dom& dom, NodeId el, std::string_view name) {
  auto v = attr_any(dom, el, name);
  if (!v) return std::nullopt;
  auto len = parse_len(*v);
  if (!len) return std::nullopt;
  return clamp_len(*len);
}

// A page side: A4 written in twentieths of a point becomes exact.
std::optional<float> page_side(const Dom& dom, NodeId el, std::string_view name) {
  auto len = len_attr(dom, el, name);
  if (!len) return std::nullopt;
  // The dereference relies on len_attr having succeeded, which proves the attribute is there.
  if (auto raw = parse_float(trim_unicode_space(*attr_any(dom, el, name)))) {
    // Plain division by 20 would give 595.3 and 841.9. The tolerance of half a unit admits 11906.4
    // but not 11907.
    if (std::fabs(*raw - 11906) <= 0.5f) return 595.2f;
    if (std::fabs(*raw - 16838) <= 0.5f) return 841.92f;
  }
  return len;
}

// These elements hold the properties from before a tracked change, so whatever lies inside them is
// an old state.
bool is_prior_change(const Dom& dom, NodeId n) {
  static constexpr std::string_view NAMES[] = {"pPrChange",  "rPrChange",    "tblPrChange", "trPrChange",
                                               "tcPrChange", "sectPrChange", "numPrChange"};
  for (std::string_view name : NAMES)
    if (local_name_is(dom, n, name)) return true;
  return false;
}

}  // namespace

namespace {

// Turns a geometry a quarter (vertical text) or back.
void turn(SectionGeom& g, bool to_vertical) {
  std::swap(g.page_width, g.page_height);
  // Copied first because the assignments below overwrite each other's sources. Left 10, right 20,
  // top 30, bottom 40 turn into left 30, right 40, top 20, bottom 10, and turning back restores
  // the first four.
  const float left = g.margin_left, right = g.margin_right, top = g.margin_top, bottom = g.margin_bottom;
  if (to_vertical) {
    g.margin_left = top, g.margin_right = bottom, g.margin_top = right, g.margin_bottom = left;
  } else {
    g.margin_left = bottom, g.margin_right = top, g.margin_top = left, g.margin_bottom = right;
  }
  g.rotated = to_vertical;
}

}  // namespace

SectionGeom apply_sect_pr(const Dom& dom, NodeId sect_pr, const SectionGeom& base) {
  SectionGeom g = base;
  // The attributes below describe the unturned page. Without this step a new width would replace
  // what is really the height.
  if (g.rotated) turn(g, false);
  if (auto sz = first_named(dom, sect_pr, "pgSz")) {
    if (auto w = page_side(dom, *sz, "w")) g.page_width = *w;
    if (auto h = page_side(dom, *sz, "h")) g.page_height = *h;
  }
  if (auto mar = first_named(dom, sect_pr, "pgMar")) {
    if (auto v = len_attr(dom, *mar, "left")) g.margin_left = *v;
    if (auto v = len_attr(dom, *mar, "right")) g.margin_right = *v;
    if (auto v = len_attr(dom, *mar, "top")) {
      // The sign moves into the flag: -72 is stored as 72 with top_fixed set, and a later positive
      // value clears the flag again.
      g.margin_top = std::fabs(*v);
      g.top_fixed = *v < 0;
    }
    if (auto v = len_attr(dom, *mar, "bottom")) {
      g.margin_bottom = std::fabs(*v);
      g.bottom_fixed = *v < 0;
    }
    if (auto v = len_attr(dom, *mar, "header")) g.header_distance = *v;
    if (auto v = len_attr(dom, *mar, "footer")) g.footer_distance = *v;
    if (auto gutter = len_attr(dom, *mar, "gutter"); gutter && *gutter > 0) {
      auto rtl = first_named(dom, sect_pr, "rtlGutter");
      bool rtl_on = false;
      // An rtlGutter element without a value counts as on.
      if (rtl) {
        auto v = w_val(dom, *rtl);
        rtl_on = !v || (*v != "false" && *v != "0");
      }
      // Added after the margins are read, so it widens the final value: left 72 with gutter 36
      // gives 108. A gutter at the top takes precedence over rtlGutter.
      float& margin = g.gutter_at_top ? g.margin_top : rtl_on ? g.margin_right : g.margin_left;
      margin = clamp_len(margin + *gutter);
    }
  }
  // From here on values are reset before their element is looked for, so a section without a type
  // does not stay continuous because its base was.
  g.continuous = false;
  g.start_parity = 0;
  if (auto type = first_named(dom, sect_pr, "type"))
    if (auto v = w_val(dom, *type)) {
      g.continuous = *v == "continuous";
      g.start_parity = *v == "oddPage" ? 1 : *v == "evenPage" ? 2 : 0;
    }
  g.columns = 1;
  g.column_space = 36;
  g.column_widths.clear();
  if (auto cols = first_named(dom, sect_pr, "cols")) {
    // A count past 255 is no count at all: one column.
    std::optional<std::uint32_t> num;
    // A count of 60 is accepted and cut to 45, while 0 or unreadable text leaves num empty and the
    // section at one column.
    if (auto n = attr_any(dom, *cols, "num"))
      if (auto k = parse_u32(*n); k && *k >= 1 && *k <= 255) num = std::min<std::uint32_t>(*k, MAX_COLUMNS);
    // Must be read before the single columns, which fall back on it.
    if (auto sp = len_attr(dom, *cols, "space")) g.column_space = std::max(*sp, 0.0f);
    const auto equal = attr_any(dom, *cols, "equalWidth");
    if (equal && (*equal == "0" || *equal == "false" || *equal == "off")) {
      // Columns of their own widths: as many as are written (w:num does not
      // count then); a column without its own space takes the section's.
      for (NodeId c : dom.children(*cols)) {
        if (!dom.is_element(c) || dom.name_ref(c).local() != "col" || dom.name_ref(c).ns() != namespaces::W::URI) continue;
        if (g.column_widths.size() >= MAX_COLUMNS) break;
        // A missing, unreadable or negative width becomes 0, but the column still counts.
        g.column_widths.emplace_back(std::max(len_attr(dom, c, "w").value_or(0.0f), 0.0f),
                                     std::max(len_attr(dom, c, "space").value_or(g.column_space), 0.0f));
      }
      // Without a usable w:col the count from w:num stands and the columns are equal.
      if (!g.column_widths.empty()) num = static_cast<std::uint32_t>(g.column_widths.size());
    }
    // Both sources of num stop at 45, so the cast to eight bits loses nothing.
    if (num) g.columns = static_cast<std::uint8_t>(*num);
    // Keeps the rule that column_widths is either empty or has one entry per column, with at least
    // two.
    if (g.columns < 2) g.column_widths.clear();
  }
  g.page_number_start.reset();
  g.page_number_format.clear();
  g.chapter_level.reset();
  g.chapter_separator = "-";
  if (auto pg = first_named(dom, sect_pr, "pgNumType")) {
    if (auto st = attr_any(dom, *pg, "start")) g.page_number_start = parse_u32(*st);
    if (auto fmt = attr_any(dom, *pg, "fmt")) g.page_number_format = std::string(*fmt);
    // A level outside 1 to 9 leaves the section without chapter numbers.
    if (auto ch = attr_any(dom, *pg, "chapStyle"))
      if (auto level = parse_u32(*ch); level && *level >= 1 && *level <= 9) g.chapter_level = *level;
    if (auto sep = attr_any(dom, *pg, "chapSep")) {
      static constexpr std::pair<std::string_view, std::string_view> SEPARATORS[] = {
          {"period", "."}, {"colon", ":"}, {"emDash", "\u2014"}, {"enDash", "\u2013"}};
      // A name not in the table keeps the hyphen set above.
      for (const auto& [name, text] : SEPARATORS)
        if (*sep == name) g.chapter_separator = std::string(text);
    }
  }
  g.v_center = g.v_bottom = false;
  if (auto va = first_named(dom, sect_pr, "vAlign"))
    if (auto v = w_val(dom, *va)) {
      g.v_center = *v == "center" || *v == "both";
      g.v_bottom = *v == "bottom";
    }
  g.line_num_count_by = 0;
  g.line_num_start = 1;
  g.line_num_distance = 0;
  g.line_num_restart = 0;
  if (auto ln = first_named(dom, sect_pr, "lnNumType")) {
    const auto count = attr_any(dom, *ln, "countBy");
    const auto by = count ? parse_u32(*count) : std::nullopt;
    // The element alone turns numbering on: a missing or unreadable countBy, 0 and 1 give 1, 5
    // stays 5, and 250 is held to 100.
    g.line_num_count_by = by && *by >= 2 ? std::min<std::uint32_t>(*by, 100) : 1;
    if (auto st = attr_any(dom, *ln, "start"))
      if (auto n = parse_u32(*st)) g.line_num_start = *n;
    if (auto d = len_attr(dom, *ln, "distance")) g.line_num_distance = std::max(*d, 0.0f);
    if (auto r = attr_any(dom, *ln, "restart")) g.line_num_restart = *r == "newSection" ? 1 : *r == "continuous" ? 2 : 0;
  }
  g.line_pitch = 0;
  g.char_space = 0;
  if (auto grid = first_named(dom, sect_pr, "docGrid")) {
    const std::string_view type = attr_any(dom, *grid, "type").value_or("default");
    if (type == "lines" || type == "linesAndChars")
      if (auto pitch = len_attr(dom, *grid, "linePitch")) g.line_pitch = std::max(*pitch, 0.0f);
    if (type == "linesAndChars" || type == "snapToChars")
      if (auto space = attr_any(dom, *grid, "charSpace")) {
        float v = 0;
        // from_chars takes no leading space or plus sign, and the end check refuses trailing text;
        // such values leave char_space at 0. 8192 gives 2 points, and -40960 gives -10, held to
        // -8.
        const auto [end, ec] = std::from_chars(space->data(), space->data() + space->size(), v);
        // Bounded to a few points either way: a hostile value must not
        // send every character off the page.
        if (ec == std::errc{} && end == space->data() + space->size() && std::isfinite(v))
          g.char_space = std::clamp(v / 4096.0f, -8.0f, 72.0f);
      }
  }
  // Has to come last, since the steps above write sizes and margins in unturned terms.
  if (auto td = first_named(dom, sect_pr, "textDirection"))
    if (auto v = w_val(dom, *td); v && (*v == "tbRl" || *v == "tbRlV")) turn(g, true);
  return g;
}

std::string section_page_label(std::string_view format, std::uint32_t n) {
  if (format.empty() || format == "decimal") return std::to_string(n);
  if (format == "decimalZero") return n < 10 ? "0" + std::to_string(n) : std::to_string(n);
  if (format == "hex") {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    // Digits come lowest first and are put in front: 26 gives A, then 1, so "1A". Testing after
    // the body makes 0 print as "0".
    do {
      out.insert(out.begin(), DIGITS[n % 16]);
      n /= 16;
    } while (n);
    return out;
  }
  if (format == "lowerRoman" || format == "upperRoman") return roman_label(n, format == "upperRoman");
  if (format == "cardinalText") return cardinal_label(n);
  if (format == "lowerLetter" || format == "upperLetter") {
    // Zero shares index 0 with 1, because n - 1 would wrap to the largest unsigned value.
    const std::uint32_t i = n == 0 ? 0 : n - 1;
    return std::string(1, static_cast<char>((format == "upperLetter" ? 'A' : 'a') + i % 26));
  }
  if (format == "chicago") {
    static constexpr std::string_view SYMBOLS[] = {"*", "\u2020", "\u2021", "\u00a7"};
    const std::uint32_t i = n == 0 ? 0 : n - 1;
    std::string out;
    // The symbol changes with each number and is repeated once more after every four: 6 has index
    // 5, so the second symbol is written twice. The bound of 64 keeps huge numbers from building
    // huge strings.
    for (std::uint32_t k = 0; k <= i / 4 && k < 64; ++k) out += SYMBOLS[i % 4];
    return out;
  }
  if (format == "japaneseCounting") return cjk_counting(n, false);
  if (format == "ideographLegalTraditional") return cjk_counting(n, true);
  // Page numbers know no bullet and no Chinese counting forms: Word numbers
  // such pages in decimal.
  switch (const NumFmt kind = parse_num_fmt(format)) {
    case NumFmt::bullet:
    case NumFmt::chinese_counting:
    case NumFmt::chinese_counting_thousand:
    case NumFmt::taiwanese_counting_thousand: return std::to_string(n);
    default: return format_num(kind, n);
  }
}

std::vector<NodeId> live_sect_prs(const Dom& dom, NodeId node) {
  std::vector<NodeId> out;
  // Children are pushed in reverse so that the first one is popped first, which yields document
  // order. The starting node itself is not tested.
  std::vector<NodeId> stack(dom.children(node).rbegin(), dom.children(node).rend());
  while (!stack.empty()) {
    NodeId n = stack.back();
    stack.pop_back();
    // Skipping here drops the whole subtree, since its children are not pushed.
    if (!dom.is_element(n) || is_prior_change(dom, n)) continue;
    if (dom.name_ref(n).local() == "sectPr" && dom.name_ref(n).ns() == namespaces::W::URI) out.push_back(n);
    auto kids = dom.children(n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

}  // namespace convert
