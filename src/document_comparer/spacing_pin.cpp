// Effective paragraph spacing under one styles part, and the pinning of
// inserted paragraphs' spacing to what the modified document showed.
#include <array>

#include "document_comparer/inputs.h"
#include "document_comparer/style_steps.h"
#include "document_comparer/styles.h"
#include "namespaces.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace document_comparer {

using namespaces::W;

namespace {

// The position in this array is the index that slot(), the chain_spacing results and
// FACTORY_SPACING share, and the pinning code tests 2 for line and 3 for lineRule by number. A
// reorder has to change all of them together.
constexpr std::array<std::string_view, 4> SPACING_NAMES = {"after", "before", "line", "lineRule"};
// Last resort when neither the style chains nor the document defaults state a value. 240 under
// "auto" is single line spacing.
constexpr std::array<std::string_view, 4> FACTORY_SPACING = {"0", "0", "240", "auto"};

std::optional<NodeId> lookup(const StyleMap& styles, std::string_view id) {
  const auto it = styles.find(std::string(id));
  return it == styles.end() ? std::nullopt : std::optional<NodeId>(it->second);
}

SpacingValue& slot(ParaSpacing& s, std::size_t i) {
  switch (i) {
    case 0: return s.after;
    case 1: return s.before;
    case 2: return s.line;
    default: return s.line_rule;
  }
}

const SpacingValue& slot(const ParaSpacing& s, std::size_t i) { return slot(const_cast<ParaSpacing&>(s), i); }

// The first paragraph style flagged as default settles the answer, even when it has no styleId and
// the result is therefore empty.
std::optional<std::string> default_paragraph_style_id(const Dom& dom, NodeId root) {
  for (const NodeId s : dom.elements(root, W::name("style"))) {
    const auto def = dom.attribute(s, W::name("default"));
    if (dom.attribute(s, W::name("type")) == std::optional<std::string_view>("paragraph") && def &&
        (*def == "true" || *def == "1")) {
      const auto id = dom.attribute(s, W::name("styleId"));
      return id ? std::optional<std::string>(std::string(*id)) : std::nullopt;
    }
  }
  return std::nullopt;
}

bool has_visible_text(const Dom& dom, NodeId p) {
  for (const NodeId t : dom.descendants(p, W::t())) {
    for (const char c : dom.value(t)) {
      // Just these four ASCII characters count as blank, so a paragraph holding nothing but a
      // no-break space still has visible text.
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
    }
  }
  return false;
}

std::optional<std::string> val_of(const Dom& dom, std::optional<NodeId> el) {
  if (!el) return std::nullopt;
  const auto v = dom.attribute(*el, W::val());
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

}  // namespace

// Each attribute is resolved on its own. A table style beats the default paragraph style but
// yields to any other paragraph style; then come the document defaults, then the factory values.
// With after="200" from the paragraph style and "0" from the table style, a default paragraph
// style gives 0 with from_style false, another style gives 200 with from_style true. The flag is
// also true for document defaults and false for factory values.
ParaSpacing effective_para_spacing(const Dom& dom, NodeId styles_root, const StyleMap& styles,
                                   std::string_view paragraph_style, std::optional<std::string_view> table_style) {
  const auto para = lookup(styles, paragraph_style);
  const auto p = chain_spacing(dom, SPACING_NAMES, styles, para);
  const auto table = table_style ? lookup(styles, *table_style) : std::nullopt;
  const auto t = chain_spacing(dom, SPACING_NAMES, styles, table);
  const auto spacing = docdefaults_spacing_element(dom, styles_root);
  const auto def = para ? dom.attribute(*para, W::name("default")) : std::nullopt;
  const bool default_style = para &&
                             dom.attribute(*para, W::name("type")) == std::optional<std::string_view>("paragraph") &&
                             def && (*def == "1" || *def == "true");
  ParaSpacing out;
  for (std::size_t i = 0; i < SPACING_NAMES.size(); ++i) {
    const auto d = spacing ? dom.attribute(*spacing, W::name(SPACING_NAMES[i])) : std::nullopt;
    SpacingValue& v = slot(out, i);
    const auto& first = default_style ? t[i] : p[i];
    const auto& second = default_style ? p[i] : t[i];
    if (first) {
      v = {*first, !default_style};
    } else if (second) {
      v = {*second, default_style};
    } else if (d) {
      v = {std::string(*d), true};
    } else {
      v = {std::string(FACTORY_SPACING[i]), false};
    }
  }
  return out;
}

void pin_inserted_paragraph_spacing(opc::PartFs& redline, const opc::PartFs& modified, std::string_view main_part) {
  MainTree main(redline, std::string(main_part));
  pin_inserted_paragraph_spacing(main, modified);
  main.write();
}

void pin_inserted_paragraph_spacing(MainTree& main, const opc::PartFs& modified) {
  // Both styles trees are parsed into one Dom, so the overload that does the work can compare
  // nodes of either through a single reference.
  Dom dom;
  // The two styles parts; a package without one resolves to the built-in
  // defaults alone.
  auto styles_root = [&](const opc::PartFs& package) {
    std::string owned;
    const auto text = part_text_view(package, "word/styles.xml", owned);
    const auto parsed = text ? dom.root(xmllinq::parse::parse_xdocument(dom, *text)) : std::nullopt;
    return parsed ? *parsed : dom.new_element(W::name("styles"));
  };
  const NodeId r = styles_root(main.package());
  const NodeId b = styles_root(modified);
  pin_inserted_paragraph_spacing(main, dom, r, b);
}

// For each inserted paragraph, resolves its spacing under the redline's styles (r) and under the
// modified document's (b), and writes the differing values onto the paragraph as direct
// formatting. Style ids in the tree are the redline's, so they are translated before being looked
// up in b.
void pin_inserted_paragraph_spacing(MainTree& main, const Dom& dom, NodeId r, NodeId b) {
  const auto root = main.root();
  if (!root) return;
  Dom& tree = main.dom();
  const StyleMap r_map = style_id_index(dom, r);
  const StyleMap b_map = style_id_index(dom, b);
  std::map<StyleMatchKey, std::string> b_keys;
  for (const NodeId s : dom.elements(b, W::name("style"))) {
    const auto id = dom.attribute(s, W::name("styleId"));
    auto key = style_match_key(dom, s);
    if (id && key) b_keys.emplace(std::move(*key), std::string(*id));
  }
  // Finds the modified document's id for a redline style id. A style with the same match key wins
  // over one with the same id, because an id may stand for different styles on the two sides; the
  // id alone is the fallback.
  auto counterpart = [&](std::string_view id) -> std::optional<std::string> {
    if (const auto style = lookup(r_map, id)) {
      if (const auto key = style_match_key(dom, *style)) {
        if (const auto it = b_keys.find(*key); it != b_keys.end()) return it->second;
      }
    }
    if (lookup(b_map, id)) return std::string(id);
    return std::nullopt;
  };
  const auto r_default = default_paragraph_style_id(dom, r);
  const auto b_default = default_paragraph_style_id(dom, b);

  bool changed = false;
  for (const NodeId p : tree.descendants(*root, W::p())) {
    const auto ppr = tree.element(p, W::p_pr());
    const auto mark = ppr ? tree.element(*ppr, W::r_pr()) : std::nullopt;
    // The paragraph mark's own w:ins, inside w:pPr/w:rPr, is what makes the paragraph inserted;
    // inserted runs in an existing paragraph do not count.
    if (!mark || !tree.element(*mark, W::ins()) || !has_visible_text(tree, p)) continue;
    // A paragraph without w:pStyle, numbered or not, is in the default
    // paragraph style of each side.
    const auto p_style = val_of(tree, tree.element(*ppr, W::name("pStyle")));
    const auto redline_style = p_style ? p_style : r_default;
    const auto modified_style = p_style ? counterpart(*p_style) : b_default;
    if (!redline_style || !modified_style) continue;
    std::optional<std::string> redline_table, modified_table;
    const auto tables = tree.ancestors(p, W::tbl());
    if (!tables.empty()) {
      redline_table = val_of(tree, [&]() -> std::optional<NodeId> {
        const auto tbl_pr = tree.element(tables.front(), W::name("tblPr"));
        return tbl_pr ? tree.element(*tbl_pr, W::name("tblStyle")) : std::nullopt;
      }());
      // Without a counterpart the modified side is resolved as if the table had no style.
      if (redline_table) modified_table = counterpart(*redline_table);
    }
    const ParaSpacing m = effective_para_spacing(dom, b, b_map, *modified_style, modified_table);
    const ParaSpacing e = effective_para_spacing(dom, r, r_map, *redline_style, redline_table);
    bool same = true;
    for (std::size_t i = 0; i < 4; ++i) same = same && slot(m, i).value == slot(e, i).value;
    if (same) continue;
    auto spacing = tree.element(*ppr, W::spacing_el());
    std::vector<std::pair<std::size_t, std::string>> scheduled;
    for (std::size_t i = 0; i < 4; ++i) {
      // A modified value that came from its paragraph style or document defaults is left alone
      // even if it differs. What gets pinned comes from the table style or the factory values.
      if (slot(m, i).value == slot(e, i).value || slot(m, i).from_style) continue;
      // A value stated directly on the paragraph already overrides its styles and must not be
      // replaced.
      if (spacing && tree.attribute(*spacing, W::name(SPACING_NAMES[i]))) continue;
      scheduled.emplace_back(i, slot(m, i).value);
    }
    const bool line = std::any_of(scheduled.begin(), scheduled.end(), [](const auto& s) { return s.first == 2; });
    const bool rule = std::any_of(scheduled.begin(), scheduled.end(), [](const auto& s) { return s.first == 3; });
    // A line value means nothing without its rule, so the two are written together. If the sides
    // give 240 and 276, both "auto", the rule does not differ and was not scheduled; it is added
    // here so that line="240" carries lineRule="auto".
    if (line && !rule && !(spacing && tree.attribute(*spacing, W::name("lineRule")))) {
      scheduled.emplace_back(3, m.line_rule.value);
    }
    if (scheduled.empty()) continue;
    if (!spacing) {
      spacing = tree.new_element(W::spacing_el());
      // The schema fixes the order of children in w:pPr, so the new element is placed by rank and
      // not appended.
      insert_child_by_rank(tree, *ppr, *spacing, "spacing", ppr_child_rank);
    }
    for (const auto& [i, value] : scheduled) tree.set_attribute_value(*spacing, W::name(SPACING_NAMES[i]), value);
    changed = true;
  }
  if (changed) main.edited();
}

}  // namespace document_comparer
