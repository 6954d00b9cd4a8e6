/*
 * Merges a numbering level into a paragraph: it builds the label's run style in layers and fills
 * in indents, alignment and tabs that nothing closer to the paragraph has set. Each value is taken
 * from the level only after the paragraph's own properties, and for indents its style, have been
 * checked.
 */
#include "convert/list_level.h"

#include <cmath>

#include "convert/theme.h"
#include "convert/xml_access.h"
#include "namespaces.h"

namespace convert {

RunStyle apply_list_level(const xmllinq::Dom& dom, xmllinq::NodeId paragraph,
                          const StyleSheet& styles, const NumLevel* level,
                          ParaStyle& para, const RunStyle& base) {
  RunStyle label = base;
  auto ppr = dom.element(paragraph, namespaces::W::p_pr());
  if (ppr) {
    if (auto rpr = dom.element(*ppr, namespaces::W::r_pr()))
      apply_mark_rpr(dom, *rpr, label, styles);
  }
  if (!level) return label;

  if (!level->font.empty()) label.family = level->font;
  if (level->size) label.size_pt = *level->size;
  // These three can only switch formatting on; a level without them leaves what the base or the
  // paragraph mark set.
  if (level->bold) label.bold = true;
  if (level->italic) label.italic = true;
  if (level->underline) label.underline = true;
  // The level's colour, read as a run's w:color is.
  const auto rgb = level->color ? hex_rgb(*level->color) : std::nullopt;
  const auto themed = level->theme_color && styles.theme ? styles.theme->slot_color(*level->theme_color) : std::nullopt;
  // An explicit colour wins over a theme colour, and "auto" counts only when neither gives one.
  if (rgb || themed) label.color = rgb ? *rgb : *themed, label.color_auto = false;
  else if (level->color == "auto") label.color = {}, label.color_auto = true;

  std::optional<xmllinq::NodeId> ind;
  bool direct = false;
  bool style_left = false;
  bool style_hanging = false;
  bool own_jc = false;
  if (ppr) {
    ind = first_named(dom, *ppr, "ind");
    if (auto np = first_named(dom, *ppr, "numPr"))
      direct = first_named(dom, *np, "numId").has_value();
    // The style's indents stand against the level's only if the list does not come from the
    // paragraph itself.
    if (!direct) {
      if (auto ps = first_named(dom, *ppr, "pStyle")) {
        if (auto id = attr_any(dom, *ps, "val")) {
          if (const NamedStyle* st = styles.para_style(*id)) {
            style_left = st->sets_left_indent;
            style_hanging = st->sets_hanging_indent;
          }
        }
      }
    }
    own_jc = first_named(dom, *ppr, "jc").has_value();
  }

  bool own_left = ind && (attr_any(dom, *ind, "left") || attr_any(dom, *ind, "start"));
  // Either attribute blocks the level's hanging indent, as both set the first line's offset.
  bool own_hanging =
      ind && (attr_any(dom, *ind, "hanging") || attr_any(dom, *ind, "firstLine"));
  // An indent of 0 in the level counts as not set.
  if (level->indent_left != 0 && !style_left && !own_left)
    para.indent_left = level->indent_left;
  if (level->hanging > 0 && !style_hanging && !own_hanging)
    para.first_line = -level->hanging;
  if (level->para_jc && direct && !own_jc) para.align = *level->para_jc;
  para.label_right = level->label_right;

  for (const TabStop& t : level->tabs) {
    bool near = false;
    // Stops closer than 0.5 count as the same: with one at 36, a level stop at 36.3 is not added.
    for (const TabStop& have : para.tabs)
      if (std::fabs(have.pos - t.pos) < 0.5f) near = true;
    if (!near) para.tabs.push_back(t);
  }
  if (para.tabs.size() > 1) merge_tab_stops(para.tabs);
  return label;
}

}  // namespace convert
