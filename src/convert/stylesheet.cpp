/*
 * Turns a document's style definitions into a StyleSheet of fully resolved styles. Paragraph,
 * character and numbering styles are first gathered as raw entries that point into the parsed XML,
 * then each is resolved by applying its basedOn chain, farthest ancestor first, over the document
 * defaults. Table styles take a path of their own, each read over its ancestor and then merged
 * with it. The order matters: the defaults must be complete before a style is resolved, and the
 * default paragraph style must be resolved before it replaces the base values and fills the
 * spacing that table styles leave open. The remaining functions apply a resolved style or a
 * paragraph mark's properties to a run.
 */
#include "convert/stylesheet.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "convert/package_parts.h"
#include "convert/para_format.h"
#include "convert/run_format.h"
#include "convert/settings.h"
#include "convert/table/borders.h"
#include "convert/text.h"
#include "convert/units.h"
#include "convert/xml_access.h"
#include "namespaces.h"
#include "xmllinq/parse.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

using namespaces::is_w;

// Looks at direct children only, so a pPr or rPr nested deeper, such as one inside a table style's
// tblStylePr, is not mistaken for the style's own.
std::optional<NodeId> child_w(const Dom& dom, NodeId parent, std::string_view local) {
  for (NodeId c : dom.children(parent))
    if (is_w(dom, c, local)) return c;
  return std::nullopt;
}

std::optional<std::string> w_attr(const Dom& dom, NodeId el, std::string_view local) {
  const xmllinq::XName name = namespaces::W::name(local);
  if (auto v = dom.attribute(el, name)) return std::string(*v);
  return std::nullopt;
}

bool any_attr(const Dom& dom, NodeId el, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (attr_any(dom, el, n)) return true;
  return false;
}

// The styles of a chain, nearest first, at most `limit` of them.
std::vector<const RawStyle*> chain(const std::map<std::string, RawStyle>& raw, const std::string& id,
                                   std::size_t limit) {
  std::vector<const RawStyle*> out;
  auto it = raw.find(id);
  // The limit also ends a chain that loops: with A based on B and B based on A, the walk repeats
  // the two until `limit` entries are collected. A basedOn id that is not in the map ends the
  // chain quietly. The pointers refer into `raw`, so they hold only while its entries stay in
  // place.
  while (it != raw.end() && out.size() < limit) {
    out.push_back(&it->second);
    if (!it->second.based_on) break;
    it = raw.find(*it->second.based_on);
  }
  return out;
}

// The first style of the chain whose part (pPr or rPr) holds `element`
// with one of `attrs` (any when empty) decides.
bool chain_sets(const Dom& dom, const std::vector<const RawStyle*>& styles, bool run, std::string_view element,
                std::initializer_list<std::string_view> attrs) {
  // A style that has the element but none of the wanted attributes does not end the search. If the
  // nearest style has a w:spacing with only `line` and its parent has one with `after`, asking for
  // `after` still gives true.
  for (const RawStyle* s : styles) {
    auto part = run ? s->r_pr : s->p_pr;
    if (!part) continue;
    auto el = first_named(dom, *part, element);
    if (!el) continue;
    if (attrs.size() == 0 || any_attr(dom, *el, attrs)) return true;
  }
  return false;
}

// The cell borders of a conditional part's w:tcPr/w:tcBorders.
std::optional<CellBorders> style_pr_tc_borders(const Dom& dom, NodeId part) {
  auto tc_pr = first_named(dom, part, "tcPr");
  if (!tc_pr) return std::nullopt;
  auto borders = child_w(dom, *tc_pr, "tcBorders");
  if (!borders) return std::nullopt;
  // Once tcBorders exists the result has a value, even if no edge is found in it. In inheritance
  // that counts as stated, so the base's borders are then not taken over.
  CellBorders b;
  auto edge = [&](std::string_view a, std::string_view alt = {}) -> std::optional<BorderEdge> {
    auto el = first_named(dom, *borders, a);
    if (!el && !alt.empty()) el = first_named(dom, *borders, alt);
    if (!el) return std::nullopt;
    return parse_border_edge(dom, *el);
  };
  b.top = edge("top");
  b.bottom = edge("bottom");
  b.left = edge("left", "start");
  b.right = edge("right", "end");
  return b;
}

// Serves conditional parts of any type, not just the first row. "auto" gives nothing, the same as
// a missing colour, so a base style's colour can fill the gap later.
std::optional<Rgb> first_row_colour(const Dom& dom, NodeId part) {
  auto c = first_named(dom, part, "color");
  if (!c) return std::nullopt;
  auto v = attr_any(dom, *c, "val");
  if (!v || eq_ignore_ascii_case(*v, "auto")) return std::nullopt;
  return hex_rgb(*v);
}

// The kind of a conditional format by its w:type; nothing for another.
std::optional<TblCond> cond_kind(std::string_view type) {
  static constexpr std::pair<std::string_view, TblCond> KINDS[] = {
      {"wholeTable", TblCond::whole_table}, {"band1Vert", TblCond::band1_vert}, {"band2Vert", TblCond::band2_vert},
      {"band1Horz", TblCond::band1_horz},   {"band2Horz", TblCond::band2_horz}, {"firstCol", TblCond::first_col},
      {"lastCol", TblCond::last_col},       {"firstRow", TblCond::first_row},   {"lastRow", TblCond::last_row},
      {"nwCell", TblCond::nw_cell},         {"neCell", TblCond::ne_cell},       {"swCell", TblCond::sw_cell},
      {"seCell", TblCond::se_cell},
  };
  for (const auto& [name, kind] : KINDS)
    if (type == name) return kind;
  return std::nullopt;
}

// One conditional format as cells take it.
TblCondFormat read_cond_format(const Dom& dom, NodeId part, const std::optional<Rgb>& shading, bool bold, bool italic) {
  TblCondFormat f;
  f.shading = shading;
  f.color = first_row_colour(dom, part);
  f.bold = bold;
  f.italic = italic;
  if (auto tc_pr = first_named(dom, part, "tcPr"))
    if (auto borders = child_w(dom, *tc_pr, "tcBorders")) {
      auto edge = [&](std::size_t i, std::optional<BorderEdge>& out, std::string_view a, std::string_view alt) {
        auto el = first_named(dom, *borders, a);
        if (!el && !alt.empty()) el = first_named(dom, *borders, alt);
        if (!el) return;
        // Set as soon as the edge's element is present, whatever the parser makes of its value.
        // inherit_table_style goes by this mark, so an edge the style states is not replaced by
        // the base's edge.
        f.named[i] = true;
        out = parse_border_edge(dom, *el);
      };
      edge(0, f.borders.top, "top", "");
      edge(1, f.borders.bottom, "bottom", "");
      edge(2, f.borders.left, "left", "start");
      edge(3, f.borders.right, "right", "end");
    }
  return f;
}

// A band size of a table style's properties: a positive count, else none.
std::optional<std::uint32_t> band_size(const Dom& dom, std::optional<NodeId> tbl_pr, std::string_view name) {
  if (!tbl_pr) return std::nullopt;
  auto el = first_named(dom, *tbl_pr, name);
  if (!el) return std::nullopt;
  auto v = attr_any(dom, *el, "val");
  if (!v) return std::nullopt;
  auto n = parse_u32(*v);
  if (!n || *n == 0) return std::nullopt;
  // Capped at 65536. Zero was turned into "none" above, so a size that is present is always from 1
  // to 65536 and can be used as a divisor.
  return std::min<std::uint32_t>(*n, 1u << 16);
}

// Reads one table style element. Only the paragraph properties start from the ancestor; the other
// fields hold what this element itself states, and inherit_table_style fills them from the
// ancestor afterwards. The sets_ flags record which paragraph properties were stated, since the
// values in `para` alone cannot show that.
TblStyle read_table_style(const Dom& dom, NodeId st, const ParaStyle& base_para, const RunStyle& base_run,
                          const ThemeFonts& theme, const TblStyle* ancestor = nullptr) {
  TblStyle t;
  if (ancestor) {
    t.para = ancestor->para;
  } else {
    t.para = base_para;
    // A root table style starts with no paragraph spacing instead of the document default. If
    // neither it nor its descendants state spacing, stylesheet_from_xml later puts the default
    // paragraph style's values here.
    t.para.space_before = 0;
    t.para.space_after = 0;
  }
  if (auto p_pr = child_w(dom, st, "pPr")) {
    apply_ppr(dom, *p_pr, t.para);
    if (auto sp = first_named(dom, *p_pr, "spacing")) {
      t.sets_line = attr_any(dom, *sp, "line").has_value();
      t.sets_spacing = any_attr(dom, *sp, {"before", "after", "beforeAutospacing", "afterAutospacing"});
      auto on = [&](std::string_view name) {
        auto v = attr_any(dom, *sp, name);
        return v && (*v == "1" || *v == "on" || *v == "true");
      };
      // Automatic spacing counts as zero inside a table style. This has to come after apply_ppr,
      // so that it overrides any before or after value given on the same element.
      if (on("beforeAutospacing")) t.para.space_before = 0;
      if (on("afterAutospacing")) t.para.space_after = 0;
    }
    if (auto ind = first_named(dom, *p_pr, "ind")) t.sets_indent = any_attr(dom, *ind, {"left", "start"});
    t.sets_justification = first_named(dom, *p_pr, "jc").has_value();
  }
  if (auto r_pr = child_w(dom, st, "rPr")) {
    // The size is given in half points, so a value of 21 becomes 10.5 pt. It stays empty when
    // missing or unreadable, which lets a base style or the document default supply it.
    if (auto sz = first_named(dom, *r_pr, "sz"))
      if (auto v = attr_any(dom, *sz, "val"))
        if (auto n = parse_float(*v)) t.declared_size = clamp_len(*n / 2);
    if (first_named(dom, *r_pr, "rFonts")) {
      RunStyle r = base_run;
      // The family is cleared on a scratch run so that a name found after apply_rpr must come from
      // this style's rPr and not from the document defaults. An rFonts that yields no family
      // leaves `font` empty and open to inheritance.
      r.family.clear();
      apply_rpr(dom, *r_pr, r, theme);
      if (!r.family.empty()) t.font = r.family;
    }
  }
  t.row_band_size = band_size(dom, child_w(dom, st, "tblPr"), "tblStyleRowBandSize");
  t.col_band_size = band_size(dom, child_w(dom, st, "tblPr"), "tblStyleColBandSize");
  if (auto tbl_pr = child_w(dom, st, "tblPr"))
    if (auto mar = first_named(dom, *tbl_pr, "tblCellMar")) {
      t.cell_margin_left = mar_side(dom, *mar, "left");
      t.cell_margin_right = mar_side(dom, *mar, "right");
      // A side that is missing, has no width or has an unreadable width gives none, not zero, so
      // that the base style's margin can still apply. A stated zero is a value and is kept.
      auto side = [&](std::string_view n) -> std::optional<float> {
        auto el = first_named(dom, *mar, n);
        if (!el) return std::nullopt;
        auto w = attr_any(dom, *el, "w");
        if (!w) return std::nullopt;
        auto pt = parse_len(*w);
        if (!pt) return std::nullopt;
        return clamp_len(*pt);
      };
      t.cell_margin_top = side("top");
      t.cell_margin_bottom = side("bottom");
    }
  if (auto any_tbl_pr = namespaces::first_w_descendant(dom, st, "tblPr")) t.borders = parse_tbl_borders(dom, *any_tbl_pr);
  // If two parts have the same type, the later one overwrites the earlier. A part of an unknown
  // type matches neither the kind table nor the branches below and leaves no trace.
  for (NodeId part : dom.descendants(st)) {
    if (!is_w(dom, part, "tblStylePr")) continue;
    const std::string_view type = attr_any(dom, part, "type").value_or("");
    std::optional<Rgb> shading;
    if (auto shd = first_named(dom, part, "shd")) shading = shd_paint(dom, *shd);
    // A toggle is on when its element is present and its value is not false; a missing element
    // means off.
    auto flag = [&](std::string_view n) {
      auto el = first_named(dom, part, n);
      return el && !val_is_false(dom, el);
    };
    // Each recognised type is stored in `cond` under its kind. Some types are also copied below
    // into fields of their own, so a change to how a part is read may have to be made in both
    // places.
    if (auto kind = cond_kind(type))
      t.cond[static_cast<std::size_t>(*kind)] = read_cond_format(dom, part, shading, flag("b"), flag("i"));
    if (type == "firstRow") {
      t.first_row_shading = shading;
      t.first_row_color = first_row_colour(dom, part);
      t.first_row_borders = style_pr_tc_borders(dom, part);
      t.first_row_bold = flag("b");
      t.first_row_italic = flag("i");
    } else if (type == "firstCol") {
      t.first_col_shading = shading;
      t.first_col_borders = style_pr_tc_borders(dom, part);
      t.first_col_bold = flag("b");
      t.first_col_italic = flag("i");
    } else if (type == "lastRow") {
      t.last_row_shading = shading;
    } else if (type == "lastCol") {
      t.last_col_shading = shading;
    } else if (type == "band1Horz") {
      t.band1_horz_shading = shading;
    } else if (type == "band2Horz") {
      t.band2_horz_shading = shading;
    }
  }
  return t;
}

// A table style over the one it is based on: what it states wins, what it
// leaves out comes from its base.
void inherit_table_style(TblStyle& t, const TblStyle& base) {
  // Fills a field only when it is empty. It relies on each field converting to false when unset,
  // which suits optionals but not the plain bools below; those are joined with "or".
  auto keep = [](auto& field, const auto& from) {
    if (!field) field = from;
  };
  keep(t.font, base.font);
  keep(t.declared_size, base.declared_size);
  keep(t.cell_margin_left, base.cell_margin_left);
  keep(t.cell_margin_right, base.cell_margin_right);
  keep(t.cell_margin_top, base.cell_margin_top);
  keep(t.cell_margin_bottom, base.cell_margin_bottom);
  keep(t.first_row_shading, base.first_row_shading);
  keep(t.band1_horz_shading, base.band1_horz_shading);
  keep(t.band2_horz_shading, base.band2_horz_shading);
  keep(t.first_col_shading, base.first_col_shading);
  keep(t.last_row_shading, base.last_row_shading);
  keep(t.last_col_shading, base.last_col_shading);
  keep(t.first_row_color, base.first_row_color);
  keep(t.first_row_borders, base.first_row_borders);
  keep(t.first_col_borders, base.first_col_borders);
  keep(t.borders, base.borders);
  // `para` was already started from the base's paragraph, so these flags must carry over too.
  // Without that, a line spacing stated only by the base would look unstated and be overwritten by
  // the default paragraph style's when the sheet is finished.
  t.sets_indent = t.sets_indent || base.sets_indent;
  t.sets_justification = t.sets_justification || base.sets_justification;
  t.sets_line = t.sets_line || base.sets_line;
  t.sets_spacing = t.sets_spacing || base.sets_spacing;
  t.first_row_bold = t.first_row_bold || base.first_row_bold;
  t.first_row_italic = t.first_row_italic || base.first_row_italic;
  t.first_col_bold = t.first_col_bold || base.first_col_bold;
  t.first_col_italic = t.first_col_italic || base.first_col_italic;
  keep(t.row_band_size, base.row_band_size);
  keep(t.col_band_size, base.col_band_size);
  for (std::size_t k = 0; k < TBL_COND_KINDS; ++k) {
    if (!base.cond[k]) continue;
    // A kind the derived style does not mention is copied whole; one that both have is merged
    // field by field.
    if (!t.cond[k]) {
      t.cond[k] = base.cond[k];
      continue;
    }
    TblCondFormat& own = *t.cond[k];
    const TblCondFormat& from = *base.cond[k];
    keep(own.shading, from.shading);
    keep(own.color, from.color);
    own.bold = own.bold || from.bold;
    own.italic = own.italic || from.italic;
    // The order top, bottom, left, right must match the indices 0 to 3 that read_cond_format uses
    // for `named`, because the loop below pairs the two by position.
    std::optional<BorderEdge>* mine[] = {&own.borders.top, &own.borders.bottom, &own.borders.left, &own.borders.right};
    const std::optional<BorderEdge>* theirs[] = {&from.borders.top, &from.borders.bottom, &from.borders.left,
                                                 &from.borders.right};
    for (std::size_t e = 0; e < 4; ++e)
      if (!own.named[e] && from.named[e]) {
        *mine[e] = *theirs[e];
        // The mark is passed on along with the edge, so a style based on this one sees the edge as
        // stated and can inherit it in turn.
        own.named[e] = true;
      }
  }
}

}  // namespace

// Recurses to the farthest ancestor first and applies properties on the way back, so nearer styles
// override farther ones. For C based on B based on A, the order is base, A, B, C. An unknown id
// yields the plain base. The depth check stops cycles: styles at depths 0 to MAX_STYLE_DEPTH take
// part, and anything beyond them is replaced by the base.
std::pair<ParaStyle, RunStyle> resolve_named(const Dom& dom, const std::map<std::string, RawStyle>& raw,
                                             const ParaStyle& base_para, const RunStyle& base_run,
                                             const ThemeFonts& theme, std::string_view id, std::uint8_t depth) {
  auto it = raw.find(std::string(id));
  if (depth > MAX_STYLE_DEPTH || it == raw.end()) return {base_para, base_run};
  std::pair<ParaStyle, RunStyle> out =
      it->second.based_on ? resolve_named(dom, raw, base_para, base_run, theme, *it->second.based_on, depth + 1)
                          : std::pair<ParaStyle, RunStyle>{base_para, base_run};
  if (it->second.p_pr) apply_ppr(dom, *it->second.p_pr, out.first);
  if (it->second.r_pr) apply_rpr(dom, *it->second.r_pr, out.second, theme);
  return out;
}

// Works on the text of the styles part, before it is parsed. When the settings turn linkStyles on
// and name no attached template, the body of the default paragraph style is replaced with fixed
// content. The bool tells the caller that this happened; in the other cases the text comes back
// unchanged with false.
std::pair<std::string, bool> linked_normal_override(const std::optional<std::string>& settings_text,
                                                    std::string text) {
  if (!settings_text) return {std::move(text), false};
  auto parsed = settings_dom_xml(*settings_text);
  if (!parsed) return {std::move(text), false};
  bool link = false;
  for (NodeId n : parsed->dom.descendants(parsed->root)) {
    // An attached template cancels the override wherever it stands, even after linkStyles. That is
    // why the loop does not stop once `link` is true.
    if (is_w(parsed->dom, n, "attachedTemplate")) return {std::move(text), false};
    if (!link && is_w(parsed->dom, n, "linkStyles")) link = !val_is_false(parsed->dom, n);
  }
  if (!link) return {std::move(text), false};
  static constexpr std::string_view CONTENT =
      "<w:name w:val=\"Normal\"/><w:qFormat/><w:pPr><w:spacing w:after=\"160\" w:line=\"278\" "
      "w:lineRule=\"auto\"/></w:pPr><w:rPr><w:rFonts w:asciiTheme=\"minorHAnsi\" w:eastAsiaTheme=\"minorHAnsi\" "
      "w:hAnsiTheme=\"minorHAnsi\" w:cstheme=\"minorBidi\"/><w:kern w:val=\"2\"/><w:sz w:val=\"24\"/>"
      "<w:szCs w:val=\"24\"/><w:lang w:val=\"en-US\" w:eastAsia=\"en-US\" w:bidi=\"ar-SA\"/></w:rPr>";
  for (std::size_t pos = 0;;) {
    // The space after the name keeps the search from matching the enclosing w:styles element.
    const std::size_t at = text.find("<w:style ", pos);
    if (at == std::string::npos) break;
    const std::size_t gt = text.find('>', at);
    if (gt == std::string::npos) break;
    std::string tag = text.substr(at, gt - at + 1);
    const bool is_default = tag.find("w:type=\"paragraph\"") != std::string::npos &&
                            tag.find("w:default=\"1\"") != std::string::npos;
    std::size_t end;
    if (tag.ends_with("/>")) {
      end = gt + 1;
    } else {
      const std::size_t close = text.find("</w:style>", at);
      if (close == std::string::npos) break;
      // 10 is the length of "</w:style>", so `end` lies just past the closing tag. A self-closing
      // style ends at its own tag instead, otherwise the search would run on to the close of the
      // next style.
      end = close + 10;
    }
    if (!is_default) {
      pos = end;
      continue;
    }
    while (tag.ends_with("/>")) tag.resize(tag.size() - 2);
    while (tag.ends_with(">")) tag.pop_back();
    // The start tag keeps its attributes, styleId included, so other styles based on this id still
    // find it. Its ending was trimmed above so that a self-closing tag can be reopened with ">"
    // and given a body.
    text.replace(at, end - at, tag + ">" + std::string(CONTENT) + "</w:style>");
    return {std::move(text), true};
  }
  // No default paragraph style was found, so a complete one with the id "Normal" is added as the
  // last child of w:styles.
  const std::size_t last = text.rfind("</w:styles>");
  if (last != std::string::npos)
    text.insert(last, "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">" + std::string(CONTENT) +
                          "</w:style>");
  return {std::move(text), true};
}

// Builds the whole sheet. Both texts are optional: without settings the document is treated as
// legacy, and without styles only the base values drawn from the settings are returned. `base_run`
// and `base_para` change meaning on the way, from document defaults while styles are resolved to
// the default paragraph style's values near the end, so moving a step across that point changes
// its result.
StyleSheet stylesheet_from_xml(const std::optional<std::string>& styles_text_in,
                               const std::optional<std::string>& settings, ThemeFonts theme_fonts) {
  StyleSheet sheet;
  auto theme = std::make_shared<const ThemeFonts>(std::move(theme_fonts));
  sheet.theme = theme;
  RunStyle base_run;
  ParaStyle base_para;
  if (settings) {
    // Compatibility mode 14 is legacy, 15 is not. Punctuation compression is read from the
    // settings only for legacy documents.
    sheet.legacy_compat = settings_compat_mode_xml(*settings) < 15;
    if (sheet.legacy_compat) base_run.compress_punctuation = settings_character_spacing_xml(*settings) != 0;
    sheet.wp_justification = settings_flag_xml(*settings, "wpJustification");
    base_para.html_autospacing_off = settings_flag_xml(*settings, "doNotUseHTMLParagraphAutoSpacing");
  } else {
    sheet.legacy_compat = true;
  }
  // Stored now so that the early returns below still hand back usable base values. Both are stored
  // again once the default paragraph style is known.
  sheet.base_run = base_run;
  sheet.base_para = base_para;
  if (!styles_text_in) return sheet;
  auto [rewritten, overridden] = linked_normal_override(settings, *styles_text_in);
  const std::optional<std::string> styles_text = std::move(rewritten);

  Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, *styles_text);
  std::optional<NodeId> root;
  for (NodeId c : dom.children(doc))
    if (dom.is_element(c)) {
      root = c;
      break;
    }
  if (!root) return sheet;

  // Document defaults.
  base_run.size_pt = 10;
  // These are starting values, which a pPr in docDefaults may still override below. With
  // pPrDefault present, even an empty one, spacing starts at 0 pt after and single lines; without
  // it, at 8 pt after and 278/240, about 1.16 lines.
  if (namespaces::first_w_descendant(dom, *root, "pPrDefault")) {
    base_para.space_after = 0;
    base_para.line_multiple = 1.0f;
  } else {
    base_para.space_after = 8;
    base_para.line_multiple = 278.0f / 240.0f;
  }
  const bool has_rpr_default = namespaces::first_w_descendant(dom, *root, "rPrDefault").has_value();
  // With no rPrDefault at all, the run starts from 12 pt Aptos. When the element exists but
  // docDefaults holds no rFonts, the block below picks Times New Roman and the size stays at the
  // 10 pt set above.
  if (!has_rpr_default) {
    base_run.size_pt = 12;
    base_run.kern = 2;
    base_run.family = "Aptos";
    base_run.east_asia_family = "Aptos";
    base_run.cs_family = "Aptos";
    base_run.hansi_family.reset();
  }
  if (auto defaults = namespaces::first_w_descendant(dom, *root, "docDefaults")) {
    if (has_rpr_default && !namespaces::first_w_descendant(dom, *defaults, "rFonts")) {
      base_run.family = "Times New Roman";
      base_run.cs_family = "Times New Roman";
      base_run.hansi_family.reset();
    }
    // Applied after the fallbacks, so that whatever docDefaults states wins over them.
    if (auto r_pr = first_named(dom, *defaults, "rPr")) apply_rpr(dom, *r_pr, base_run, *theme);
    if (auto p_pr = first_named(dom, *defaults, "pPr")) apply_ppr(dom, *p_pr, base_para);
  }

  // Collection.
  std::map<std::string, RawStyle> raw;
  std::map<std::string, std::string> names;
  std::set<std::string> char_or_numbering;
  std::optional<std::string> default_id;
  std::map<std::string, NodeId> table_nodes;
  for (NodeId st : dom.descendants(*root)) {
    if (!is_w(dom, st, "style")) continue;
    // A style without an id cannot be referred to and is skipped. For a repeated id, the later
    // definition replaces the earlier one in the maps.
    auto id = w_attr(dom, st, "styleId");
    if (!id) continue;
    if (auto name = namespaces::first_w_descendant(dom, st, "name"))
      if (auto v = attr_any(dom, *name, "val")) names[*id] = std::string(*v);
    const std::string type(attr_any(dom, st, "type").value_or(""));
    const std::string def(attr_any(dom, st, "default").value_or(""));
    if (type == "table") {
      if (def == "true" || def == "on" || def == "1") sheet.has_default_table_style = true;
      // Table styles stay out of `raw`. A paragraph style based on a table style's id therefore
      // finds no parent there and resolves over the document defaults.
      table_nodes[std::string(*id)] = st;
      continue;
    }
    if (type == "character" || type == "numbering") char_or_numbering.insert(*id);
    if (def == "1" && (type.empty() || type == "paragraph")) default_id = *id;
    RawStyle r;
    if (auto b = namespaces::first_w_descendant(dom, st, "basedOn"))
      if (auto v = attr_any(dom, *b, "val")) r.based_on = std::string(*v);
    // These are node ids into `dom`, not copies, so `raw` and `table_nodes` are of use only while
    // `dom` lives.
    r.p_pr = child_w(dom, st, "pPr");
    r.r_pr = child_w(dom, st, "rPr");
    raw[*id] = r;
  }

  // Table styles, each over the chain of table styles it is based on (the
  // style and up to 12 ancestors; the farthest is read first).
  for (const auto& [id, node] : table_nodes) {
    std::vector<NodeId> chain{node};
    for (NodeId at = node; chain.size() <= MAX_STYLE_DEPTH;) {
      auto b = namespaces::first_w_descendant(dom, at, "basedOn");
      auto v = b ? attr_any(dom, *b, "val") : std::nullopt;
      auto next = v ? table_nodes.find(std::string(*v)) : table_nodes.end();
      // Ends the walk at a missing parent, at a parent that is not a table style, or at a style
      // based on itself. Longer loops are ended by the size limit in the loop condition.
      if (next == table_nodes.end() || next->second == at) break;
      at = next->second;
      chain.push_back(at);
    }
    std::optional<TblStyle> t;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      // `t` holds the result for the ancestors so far. The style is read over it, then inherits
      // the fields it left empty, and becomes the ancestor for the next nearer one. The chain has
      // at least the style itself, so `t` has a value after the loop.
      TblStyle own = read_table_style(dom, *it, base_para, base_run, *theme, t ? &*t : nullptr);
      if (t) inherit_table_style(own, *t);
      t = std::move(own);
    }
    sheet.table_styles[id] = std::move(*t);
  }

  // Resolution.
  for (const auto& [id, r] : raw) {
    auto [para, run] = resolve_named(dom, raw, base_para, base_run, *theme, id, 0);
    NamedStyle ns;
    ns.id = id;
    ns.based_on = r.based_on;
    ns.para = std::move(para);
    ns.para.style_id = id;
    auto name = names.find(id);
    ns.para.style_name = name == names.end() ? id : name->second;
    ns.run = std::move(run);
    // The nearest style that names a numbering id decides. Numbering properties without an id are
    // passed over and the search goes on to the parent. The limit of MAX_STYLE_DEPTH + 1 covers
    // the same number of styles as resolve_named.
    for (const RawStyle* s : chain(raw, id, MAX_STYLE_DEPTH + 1))
      if (s->p_pr) {
        NumPr np = num_pr(dom, *s->p_pr);
        if (np.num_id) {
          ns.num = np;
          break;
        }
      }
    const auto facts = chain(raw, id, MAX_STYLE_DEPTH);
    // `ns.run` and `ns.para` are complete values with the document defaults mixed in, so they
    // cannot tell a stated property from a default one. These flags keep that difference for code
    // such as apply_named_char_style.
    ns.sets_left_indent = chain_sets(dom, facts, false, "ind", {"left", "start"});
    ns.sets_hanging_indent = chain_sets(dom, facts, false, "ind", {"hanging", "firstLine"});
    ns.sets_size = chain_sets(dom, facts, true, "sz", {});
    ns.sets_color = chain_sets(dom, facts, true, "color", {});
    ns.sets_underline = chain_sets(dom, facts, true, "u", {});
    ns.sets_char_spacing = chain_sets(dom, facts, true, "spacing", {"val"});
    ns.sets_scale = chain_sets(dom, facts, true, "w", {"val"});
    ns.sets_latin_font = chain_sets(dom, facts, true, "rFonts", {"ascii", "hAnsi", "asciiTheme", "hAnsiTheme"});
    ns.sets_east_asian_font = chain_sets(dom, facts, true, "rFonts", {"eastAsia", "eastAsiaTheme"});
    ns.sets_cs_font = chain_sets(dom, facts, true, "rFonts", {"cs", "cstheme"});
    ns.sets_kern = chain_sets(dom, facts, true, "kern", {});
    ns.sets_rtl = chain_sets(dom, facts, true, "rtl", {});
    ns.sets_justification = chain_sets(dom, facts, false, "jc", {});
    ns.sets_space_after = chain_sets(dom, facts, false, "spacing", {"after", "afterLines", "afterAutospacing"});
    ns.sets_space_before = chain_sets(dom, facts, false, "spacing", {"before", "beforeLines", "beforeAutospacing"});
    ns.sets_line = chain_sets(dom, facts, false, "spacing", {"line", "lineRule"});
    // The nearest style that has the vanish element decides, even when it turns hiding off. With
    // none in the chain, `hidden` stays empty and a run keeps its own setting.
    for (const RawStyle* s : facts)
      if (s->r_pr)
        if (auto v = first_named(dom, *s->r_pr, "vanish")) {
          ns.hidden = !val_is_false(dom, v);
          break;
        }
    // Runs from the farthest ancestor to the style itself, because merge_frame_attrs lets later
    // values replace earlier ones.
    for (auto s = facts.rbegin(); s != facts.rend(); ++s)
      if ((*s)->p_pr)
        if (auto fp = first_named(dom, *(*s)->p_pr, "framePr")) merge_frame_attrs(dom, *fp, ns.frame);
    ns.is_character_or_numbering = char_or_numbering.contains(id);
    sheet.styles.emplace(id, std::move(ns));
  }

  // The default paragraph style becomes the document base.
  const std::string normal = default_id.value_or("Normal");
  sheet.default_para_id = normal;
  // If no style has this id, the document defaults remain the base and the flags below keep their
  // initial values.
  if (const NamedStyle* n = sheet.named(normal)) {
    base_para = n->para;
    base_run = n->run;
    // A size that comes from the replacement content of linked_normal_override does not count as
    // set by the document.
    sheet.normal_sets_size = n->sets_size && !overridden;
    sheet.normal_sets_latin_font = n->sets_latin_font;
    sheet.normal_sets_indent = n->sets_left_indent;
    sheet.normal_sets_justification = n->sets_justification;
  }
  // Unlike the flags above, these look only at the default style's own element and not at its
  // basedOn chain. The loop stops at the first style with that id.
  for (NodeId st : dom.descendants(*root)) {
    if (!is_w(dom, st, "style") || w_attr(dom, st, "styleId") != normal) continue;
    if (auto p_pr = child_w(dom, st, "pPr"))
      if (auto sp = first_named(dom, *p_pr, "spacing")) {
        sheet.normal_sets_space_after = any_attr(dom, *sp, {"after", "afterAutospacing"});
        sheet.normal_sets_space_before = any_attr(dom, *sp, {"before", "beforeAutospacing"});
        sheet.normal_sets_line = attr_any(dom, *sp, "line").has_value();
      }
    break;
  }
  sheet.base_run = base_run;
  sheet.base_para = base_para;
  sheet.has_latent_styles = styles_text->find("latentStyles") != std::string::npos;

  // Table styles: the size rule and the spacing the style leaves open.
  float default_size = 10;
  // The size for table styles that declare none: half of the sz value in docDefaults, or 10 pt
  // when that is missing or unreadable.
  if (auto defaults = namespaces::first_w_descendant(dom, *root, "docDefaults"))
    if (auto r_pr = first_named(dom, *defaults, "rPr"))
      if (auto sz = first_named(dom, *r_pr, "sz"))
        if (auto v = attr_any(dom, *sz, "val"))
          if (auto n = parse_float(*v)) default_size = *n / 2;
  // The rule holds for mode 14 or lower, or without settings, and only if the default paragraph
  // style sets no size or its size is 11 or 12 pt. A default style that sets 10.5 pt turns it off.
  // The compatibility setting looked up below can turn it off as well, but not on.
  bool size_rule = (!settings || settings_compat_mode_xml(*settings) <= 14) &&
                   (!sheet.normal_sets_size || std::fabs(base_run.size_pt - 11) <= 0.01f ||
                    std::fabs(base_run.size_pt - 12) <= 0.01f);
  if (size_rule && settings)
    if (auto parsed = settings_dom_xml(*settings))
      for (NodeId n : parsed->dom.descendants(parsed->root)) {
        if (!is_w(parsed->dom, n, "compatSetting")) continue;
        if (attr_any(parsed->dom, n, "name") != std::optional<std::string_view>("overrideTableStyleFontSizeAndJustification") ||
            attr_any(parsed->dom, n, "uri") != std::optional<std::string_view>("http://schemas.microsoft.com/office/word"))
          continue;
        const std::string_view v = attr_any(parsed->dom, n, "val").value_or("");
        if (v == "true" || v == "on" || v == "1") {
          size_rule = false;
          break;
        }
      }
  for (auto& [id, t] : sheet.table_styles) {
    t.size = t.declared_size.value_or(default_size);
    // A table style whose size comes to 10 pt is not applied. With no declared size and a document
    // default of 22 half points, the size is 11 pt and is applied if the rule holds.
    t.apply_size = size_rule && std::fabs(t.size - 10) > 0.01f;
    // Uses the base after the default paragraph style has replaced it. If that style has 8 pt
    // after and the table style states no spacing, the zero set in read_table_style becomes 8
    // here.
    if (!t.sets_line) {
      t.para.line_multiple = base_para.line_multiple;
      t.para.line_exact = base_para.line_exact;
      t.para.line_at_least = base_para.line_at_least;
    }
    if (!t.sets_spacing) {
      t.para.space_before = base_para.space_before;
      t.para.space_after = base_para.space_after;
    }
  }
  return sheet;
}

// Without settings the result is always marked as legacy, and the default paragraph style is never
// rewritten.
StyleSheet parse_styles_xml(std::string_view text) {
  return stylesheet_from_xml(std::string(text), std::nullopt, ThemeFonts{});
}

// Merges by local name: a value for a known name replaces the old one, and a new name is added at
// the end. Past 64 names new ones are dropped, while known ones can still be updated.
void merge_frame_attrs(const Dom& dom, NodeId frame_pr, std::vector<std::pair<std::string, std::string>>& attrs) {
  for (const xmllinq::Attr& at : dom.attrs(frame_pr)) {
    const std::string_view name = at.name().local();
    auto it = std::find_if(attrs.begin(), attrs.end(), [&](const auto& a) { return a.first == name; });
    if (it != attrs.end()) it->second = std::string(at.value());
    else if (attrs.size() < 64) attrs.emplace_back(std::string(name), std::string(at.value()));
  }
}

// Lays a character style over a run that already has its formatting. Properties guarded by a sets_
// flag are copied only if the style's chain states them, so document defaults contained in
// `named.run` do not overwrite the run's own values.
void apply_named_char_style(RunStyle& style, const NamedStyle& named) {
  const RunStyle& r = named.run;
  // An underline the style states, "none" included, is the run's.
  if (named.sets_underline) {
    style.underline = r.underline;
    style.underline_double = r.underline_double;
    style.underline_wavy = r.underline_wavy;
  }
  // Also covers a chain that says nothing about underlining: one that reached `r` from the
  // document defaults is added, but a missing one does not clear the run's.
  if (r.underline) style.underline = true;
  if (r.underline_double) style.underline_double = true;
  if (r.underline_wavy) style.underline_wavy = true;
  if (named.sets_char_spacing) style.spacing_pt = r.spacing_pt;
  if (named.sets_scale) style.scale = r.scale;
  // These properties toggle. A bold style on a run that is already bold gives regular text, and on
  // a regular run gives bold; a style that is not bold changes nothing. Applying the same style
  // twice would therefore undo it.
  if (r.strike) style.strike = !style.strike;
  if (r.bold) style.bold = !style.bold;
  if (r.italic) style.italic = !style.italic;
  if (r.caps) style.caps = !style.caps;
  if (r.small_caps) style.small_caps = !style.small_caps;
  // The style's colour when its chain states one (black and automatic
  // included); a colour that is not black also when it comes from the base.
  if (named.sets_color) {
    style.color = r.color;
    style.color_auto = r.color_auto;
  } else if (r.color.r != 0 || r.color.g != 0 || r.color.b != 0) {
    style.color = r.color;
    style.color_auto = false;
  }
  if (r.vert_align != 0) style.vert_align = r.vert_align;
  if (named.sets_size) {
    style.size_pt = r.size_pt;
    style.cs_size_pt = r.cs_size_pt;
  }
  if (named.sets_latin_font) {
    style.family = r.family;
    style.hansi_family = r.hansi_family;
  }
  // The faces of East Asian and complex-script text, the kerning and the
  // reading direction the style's chain states.
  if (named.sets_east_asian_font) {
    style.east_asia_family = r.east_asia_family;
    style.east_asia_theme = r.east_asia_theme;
  }
  if (named.sets_cs_font) style.cs_family = r.cs_family;
  if (named.sets_kern) style.kern = r.kern;
  if (named.sets_rtl) style.rtl = r.rtl;
  if (named.hidden) style.vanish = *named.hidden;
  // The style's highlight or shading shows (a shading not over a
  // highlight), and so does its raised or lowered position.
  if (r.background && (r.background_is_highlight || !style.background_is_highlight)) {
    style.background = r.background;
    style.background_is_highlight = r.background_is_highlight;
  }
  if (r.position_pt != 0) style.position_pt = r.position_pt;
}

// The named style goes first and the direct properties second, so that direct formatting wins. A
// style id that the sheet does not know is skipped, and the direct properties still apply.
void apply_mark_rpr(const Dom& dom, NodeId r_pr, RunStyle& style, const StyleSheet& styles) {
  if (auto rs = first_named(dom, r_pr, "rStyle"))
    if (auto id = w_val(dom, *rs))
      if (const NamedStyle* named = styles.named(*id)) apply_named_char_style(style, *named);
  static const ThemeFonts EMPTY;
  apply_rpr(dom, r_pr, style, styles.theme ? *styles.theme : EMPTY);
}

// Gathers the theme, styles and settings from the package. If the styles part yields no bytes,
// `styles` stays empty and the sheet is built from the settings and theme alone.
StyleSheet load_stylesheet(const opc::PartFs& fs) {
  ThemeFonts theme = load_theme(fs);
  std::optional<std::string> styles;
  if (auto bytes = fs.part_bytes(main_rel_part(fs, "styles", "word/styles.xml"))) styles = utf8_lossy(*bytes);
  return stylesheet_from_xml(styles, settings_text(fs), std::move(theme));
}

}  // namespace convert
