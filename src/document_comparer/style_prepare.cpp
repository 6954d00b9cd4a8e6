// The style pre-passes of the package comparison: built-in paragraph
// defaults, the revised styles the original lacks (matched by name), the
// document defaults and latent styles the original lacks, the factory
// scaffold for an original without a styles part, and the default paragraph
// line of a styles part.
#include <algorithm>
#include <array>
#include <set>

#include "comparer/notes/footnotes.h"
#include "document_comparer/ids.h"
#include "document_comparer/style_steps.h"
#include "document_comparer/styles.h"
#include "namespaces.h"
#include "xmllinq/parse.h"

namespace document_comparer {

using namespaces::W;
using namespaces::W14;
using xmllinq::XName;

namespace {

// Every walk up a basedOn chain stops after this many styles, so a chain that loops back on itself
// still ends.
constexpr int WALK_LIMIT = 12;

// A missing node passes straight through, so lookups can be nested, as in docDefaults, pPrDefault,
// pPr, spacing, and one absent link makes the whole result empty.
std::optional<NodeId> first_child(const Dom& dom, std::optional<NodeId> node, std::string_view local) {
  return node ? dom.element(*node, W::name(local)) : std::nullopt;
}

// Returns an owned string, not a view into the tree, so a value read here outlives the removal of
// its element. factory_scaffold_bake_b_styles relies on that when it replaces the defaults it has
// just read.
std::optional<std::string> attr_text(const Dom& dom, std::optional<NodeId> node, const XName& name) {
  if (!node) return std::nullopt;
  const auto v = dom.attribute(*node, name);
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// An absent attribute counts as false, and so does any spelling other than these two.
bool is_true(std::optional<std::string_view> v) { return v && (*v == "1" || *v == "true"); }

// The style and its ancestors through the index, twelve at most.
template <typename Visit>
bool walk_any(const Dom& dom, const StyleMap& index, NodeId start, Visit visit) {
  // The style itself is examined first, then the styles parent_style leads to. The walk ends with
  // true at the first style for which visit holds, and with false when the chain ends or the limit
  // is reached.
  std::optional<NodeId> style = start;
  for (int examined = 0; style && examined < WALK_LIMIT; ++examined) {
    if (visit(*style)) return true;
    style = parent_style(dom, index, *style);
  }
  return false;
}

// The style's first w:{local}, created at its schema place when missing.
NodeId ensure_style_child(Dom& dom, NodeId style, std::string_view local) {
  // An existing element is returned as it stands, so calling this again for the same style and
  // name yields the same node and never a second one.
  if (const auto existing = dom.element(style, W::name(local))) return *existing;
  const NodeId created = dom.new_element(W::name(local));
  insert_child_by_rank(dom, style, created, local, style_child_rank);
  return created;
}

// A detached copy of the style's first w:{props} without its change records.
std::optional<NodeId> copy_without_records(Dom& dom, NodeId style, std::string_view props, std::string_view record) {
  // Empty when the style has no such element; callers then put a new empty element in its place,
  // so a record can still say that nothing was stated before.
  const auto element = dom.element(style, W::name(props));
  if (!element) return std::nullopt;
  const NodeId copy = dom.clone_subtree(*element);
  // The copy becomes the old state inside a new change record, so records it already carries must
  // not travel along and end up nested there.
  for (const NodeId r : dom.descendants(copy, W::name(record))) {
    if (dom.parent(r)) dom.remove(r);
  }
  return copy;
}

// The two scaffolds use this differently: factory_scaffold_bake_b_styles still writes settings
// into such a style but adds no record, while factory_scaffold_bake_a_styles passes over the style
// altogether.
bool has_any_record(const Dom& dom, NodeId style) {
  return dom.has_descendant(style, W::name("pPrChange")) || dom.has_descendant(style, W::name("rPrChange"));
}

// Sizes are in half points, so 24 is twelve points. The kern, sz and szCs values must agree with
// the factory column of RUN_ROWS, and the ligatures value with the literal that
// factory_scaffold_bake_b_styles compares against; otherwise settings are written or left out
// wrongly.
constexpr std::string_view FACTORY_RPR =
    "<w:rPr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\">"
    "<w:rFonts w:asciiTheme=\"minorHAnsi\" w:eastAsiaTheme=\"minorEastAsia\" w:hAnsiTheme=\"minorHAnsi\" "
    "w:cstheme=\"minorBidi\"/><w:kern w:val=\"2\"/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/>"
    "<w:lang w:val=\"en-US\" w:eastAsia=\"en-US\" w:bidi=\"ar-SA\"/>"
    "<w14:ligatures w14:val=\"standardContextual\"/></w:rPr>";
// Spacing after is in twentieths of a point, so 160 is eight points; under the auto rule line
// counts in 240ths of a line, so 278 is about 1.16 lines. SPACING_ROWS and
// materialize_builtin_paragraph_defaults repeat these numbers and have to change with them.
constexpr std::string_view FACTORY_PPR =
    "<w:pPr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:spacing w:after=\"160\" w:line=\"278\" w:lineRule=\"auto\"/></w:pPr>";

// What a styles part stating no document defaults reads as, stated: Times
// New Roman at ten points, text in the factory's languages, single lines
// with no space after.
constexpr std::string_view BUILT_IN_DEFAULTS =
    "<w:docDefaults xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Times New Roman\" w:eastAsia=\"Times New Roman\" "
    "w:hAnsi=\"Times New Roman\" w:cs=\"Times New Roman\"/><w:sz w:val=\"20\"/><w:szCs w:val=\"20\"/>"
    "<w:lang w:val=\"en-US\" w:eastAsia=\"en-US\" w:bidi=\"ar-SA\"/></w:rPr></w:rPrDefault>"
    "<w:pPrDefault><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault>"
    "</w:docDefaults>";

// One setting with two readings: factory is what the factory defaults state for it, and missing is
// what it reads as when a document's own defaults say nothing.
struct DefaultRow {
  std::string_view name, factory, missing;
};
// These names are attributes of w:spacing. With before, both readings are 0, so revised defaults
// that leave it out cause no write; with after, leaving it out reads as 0 against the factory's
// 160 and does cause one.
constexpr std::array<DefaultRow, 3> SPACING_ROWS = {{{"before", "0", "0"}, {"after", "160", "0"}, {"line", "278", "240"}}};
// These names are elements of w:rPr that carry their value in w:val, unlike the spacing rows,
// which are attributes of a single element.
constexpr std::array<DefaultRow, 3> RUN_ROWS = {{{"kern", "2", "0"}, {"sz", "24", "20"}, {"szCs", "24", "20"}}};

using AttributeSet = std::set<std::pair<std::string, std::string>>;

// Names are taken with their namespace and kept in a set, so two elements compare equal whatever
// the order or prefixes of their attributes.
AttributeSet attribute_set(const Dom& dom, NodeId element) {
  AttributeSet out;
  for (const xmllinq::Attr& a : dom.attrs(element)) out.emplace(a.name().clark(), std::string(a.value()));
  return out;
}

// The element a parsed fixed text gives, detached.
NodeId parse_detached(Dom& dom, std::string_view text) {
  // The root is taken out of its temporary document so that the caller can place it in another
  // tree. The text must have a root element, since the result is dereferenced unchecked; only the
  // constants above are passed in.
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, text);
  const NodeId root = *dom.root(doc);
  dom.remove(root);
  return root;
}

}  // namespace

void state_built_in_document_defaults(Dom& dom, NodeId styles_root) {
  // A docDefaults that exists is left alone even when it is empty or lacks one of its halves.
  if (dom.element(styles_root, W::name("docDefaults"))) return;
  // The first child of a styles part, ahead of the latent styles.
  dom.add_first(styles_root, parse_detached(dom, BUILT_IN_DEFAULTS));
}

// Works on the case state_built_in_document_defaults leaves alone: docDefaults exists but has no
// pPrDefault. A pPrDefault that is present but empty counts as stated and stays as it is.
void materialize_builtin_paragraph_defaults(Dom& dom, NodeId styles_root) {
  const auto defaults = dom.element(styles_root, W::name("docDefaults"));
  if (!defaults || dom.element(*defaults, W::name("pPrDefault"))) return;
  const NodeId spacing = dom.new_element(W::spacing_el());
  dom.set_attribute_value(spacing, W::name("after"), "160");
  dom.set_attribute_value(spacing, W::name("line"), "278");
  dom.set_attribute_value(spacing, W::name("lineRule"), "auto");
  const NodeId ppr = dom.new_element(W::p_pr());
  dom.add(ppr, spacing);
  const NodeId ppr_default = dom.new_element(W::name("pPrDefault"));
  dom.add(ppr_default, ppr);
  // Appended at the end because the schema wants pPrDefault after rPrDefault.
  dom.add(*defaults, ppr_default);
}

// Returns a map from a modified style's id to the id of the redline's style with the same key,
// holding only pairs whose ids differ. References to the modified's ids need this map to find the
// right style in the redline.
StyleRenameMap copy_missing_styles_by_name(Dom& dom, NodeId redline_root, NodeId modified_root) {
  const XName style_id = W::name("styleId");
  std::map<StyleMatchKey, std::string> index;
  for (const NodeId s : dom.elements(redline_root, W::name("style"))) {
    const auto id = dom.attribute(s, style_id);
    auto key = style_match_key(dom, s);
    // emplace keeps the first entry, so where several redline styles share a key the earliest one
    // stands for it. A style without an id or a key cannot be matched at all.
    if (id && key) index.emplace(std::move(*key), std::string(*id));
  }
  StyleRenameMap renames;
  const NodeId collected = dom.new_element(W::name("styles"));
  // A style whose key an earlier style of the modified holds (a custom
  // "normal" beside Normal) is another style than that one: only the first
  // stands for the redline's style of the key.
  std::set<StyleMatchKey> seen;
  for (const NodeId s : dom.elements(modified_root, W::name("style"))) {
    const auto id = dom.attribute(s, style_id);
    const auto key = style_match_key(dom, s);
    const bool first = key && seen.insert(*key).second;
    const auto match = key && first ? index.find(*key) : index.end();
    // The style is cloned because the modified tree has to keep its own. A later style with an
    // already seen key also lands here, since its match was forced to end above.
    if (!id || match == index.end()) {
      dom.add(collected, dom.clone_subtree(s));
      continue;
    }
    // If the modified's style is Heading1 and the redline's style of the same key is Titre1, the
    // map gains Heading1 to Titre1. Equal ids need no entry.
    if (match->second != *id) renames[std::string(*id)] = match->second;
  }
  comparer::footnotes::copy_missing_styles(dom, redline_root, collected);
  return renames;
}

void adopt_missing_styles_structure(Dom& dom, NodeId redline_root, NodeId modified_root) {
  // docDefaults must come first: when both are missing, each is inserted directly before the first
  // style, so latentStyles, inserted second, lands between docDefaults and the styles as the
  // schema requires.
  for (const std::string_view local : {"docDefaults", "latentStyles"}) {
    if (dom.element(redline_root, W::name(local))) continue;
    const auto theirs = dom.element(modified_root, W::name(local));
    if (!theirs) continue;
    const NodeId copy = dom.clone_subtree(*theirs);
    if (const auto first_style = dom.element(redline_root, W::name("style"))) {
      dom.add_before_self(*first_style, copy);
    } else if (local == "latentStyles") {
      // With no style to anchor on, latentStyles goes behind docDefaults, which may have been
      // added in the previous round of this loop.
      if (const auto defaults = dom.element(redline_root, W::name("docDefaults"))) {
        dom.add_after_self(*defaults, copy);
      } else {
        dom.add_first(redline_root, copy);
      }
    } else {
      dom.add_first(redline_root, copy);
    }
  }
}

// Swaps the part's defaults for the factory's, then writes into paragraph and character styles the
// values they used to inherit and would now lose. Say the revised defaults give sz 22: a style
// whose chain states no size gets its own sz 22, because the factory's 24 would otherwise show
// through.
void factory_scaffold_bake_b_styles(Dom& dom, NodeId styles_root, const comparer::DuzAzizazuvSettings& settings) {
  // The revised defaults, read before they are replaced.
  const auto defaults = dom.element(styles_root, W::name("docDefaults"));
  // If any link is missing, every spacing value below is empty and the missing column of
  // SPACING_ROWS decides.
  const auto spacing = first_child(dom, first_child(dom, first_child(dom, defaults, "pPrDefault"), "pPr"), "spacing");
  const auto rpr = first_child(dom, first_child(dom, defaults, "rPrDefault"), "rPr");
  std::map<std::string_view, std::optional<std::string>> revised;
  for (const std::string_view a : {"before", "after", "line", "lineRule"}) revised[a] = attr_text(dom, spacing, W::name(a));
  for (const std::string_view r : {"kern", "sz", "szCs"}) revised[r] = attr_text(dom, first_child(dom, rpr, r), W::val());
  // Looked up directly because first_child only finds names in the w namespace.
  const auto ligatures =
      attr_text(dom, rpr ? dom.element(*rpr, W14::name("ligatures")) : std::nullopt, W14::name("val"));
  const auto revised_fonts = first_child(dom, rpr, "rFonts");
  const AttributeSet revised_font_set = revised_fonts ? attribute_set(dom, *revised_fonts) : AttributeSet{};
  // The set serves to compare the fonts and this clone to write them; the element itself leaves
  // the tree with rPrDefault below.
  const std::optional<NodeId> revised_font_element =
      revised_fonts ? std::optional<NodeId>(dom.clone_subtree(*revised_fonts)) : std::nullopt;

  AttributeSet factory_font_set;
  // Without docDefaults nothing is inserted here. The styles are still processed, with each row
  // falling back to its missing value.
  if (defaults) {
    if (const auto old = dom.element(*defaults, W::name("rPrDefault"))) dom.remove(*old);
    if (const auto old = dom.element(*defaults, W::name("pPrDefault"))) dom.remove(*old);
    const NodeId factory_rpr = parse_detached(dom, FACTORY_RPR);
    const NodeId factory_ppr = parse_detached(dom, FACTORY_PPR);
    const NodeId rpr_default = dom.new_element(W::name("rPrDefault"));
    dom.add(rpr_default, factory_rpr);
    const NodeId ppr_default = dom.new_element(W::name("pPrDefault"));
    dom.add(ppr_default, factory_ppr);
    // Both go to the front, so the one added last ends up first: rPrDefault, then pPrDefault.
    dom.add_first(*defaults, ppr_default);
    dom.add_first(*defaults, rpr_default);
    factory_font_set = attribute_set(dom, *dom.element(factory_rpr, W::name("rFonts")));
  } else {
    const NodeId scratch = parse_detached(dom, FACTORY_RPR);
    factory_font_set = attribute_set(dom, *dom.element(scratch, W::name("rFonts")));
  }

  const StyleMap index = style_id_index(dom, styles_root);
  std::optional<std::uint32_t> next_id;
  bool read_each = false;
  for (const NodeId style : dom.elements(styles_root, W::name("style"))) {
    const auto type = dom.attribute(style, W::name("type"));
    if (!type || (*type != "paragraph" && *type != "character")) continue;
    // Normal itself is never written to, yet it still counts as an ancestor: what it states
    // settles the matter for styles based on it, and what it leaves out is written into those
    // styles instead.
    if (dom.attribute(style, W::name("styleId")) == std::optional<std::string_view>("Normal")) continue;
    const bool paragraph = *type == "paragraph";
    const bool q_format = dom.element(style, W::name("qFormat")).has_value();
    // Both copies must be taken before anything is written to the style, as they are the old state
    // its change records will hold.
    const auto old_ppr = copy_without_records(dom, style, "pPr", "pPrChange");
    const auto old_rpr = copy_without_records(dom, style, "rPr", "rPrChange");

    bool ppr_changed = false;
    if (paragraph) {
      std::vector<std::pair<std::string_view, std::string>> kept;
      for (const DefaultRow& row : SPACING_ROWS) {
        // Settled means that the style or an ancestor states the attribute, so the defaults never
        // reach it. The walk reads the live tree: a parent already written to in this loop settles
        // its children, while a child that comes before its parent gets a value of its own.
        const bool settled = walk_any(dom, index, style, [&](NodeId s) {
          const auto sp = first_child(dom, dom.element(s, W::p_pr()), "spacing");
          return sp && dom.attribute(*sp, W::name(row.name));
        });
        if (settled) continue;
        // If the revised defaults state no line, the value is 240; that differs from the factory's
        // 278 and is kept. A revised 278 equals the factory's and needs no write.
        std::string value = revised[row.name].value_or(std::string(row.missing));
        if (value != row.factory) kept.emplace_back(row.name, std::move(value));
      }
      // Tested before ensure_style_child so that a style with nothing to keep does not gain an
      // empty pPr.
      if (!kept.empty()) {
        const NodeId ppr = ensure_style_child(dom, style, "pPr");
        auto sp = dom.element(ppr, W::spacing_el());
        if (!sp) {
          sp = dom.new_element(W::spacing_el());
          insert_child_by_rank(dom, ppr, *sp, "spacing", ppr_child_rank);
        }
        for (const auto& [name, value] : kept) {
          dom.set_attribute_value(*sp, W::name(name), value);
          // A line value means nothing without its rule: 240 is single spacing under auto but
          // twelve points under exact. The rule therefore comes along from the same defaults as
          // the value.
          if (name == "line" && !dom.attribute(*sp, W::name("lineRule"))) {
            dom.set_attribute_value(*sp, W::name("lineRule"), revised["lineRule"].value_or("auto"));
          }
        }
        ppr_changed = true;
      }
    }

    std::vector<std::pair<std::string_view, std::string>> run_kept;
    for (const DefaultRow& row : RUN_ROWS) {
      const bool settled = walk_any(dom, index, style, [&](NodeId s) {
        const auto el = first_child(dom, dom.element(s, W::r_pr()), row.name);
        return el && dom.attribute(*el, W::val());
      });
      if (settled) continue;
      std::string value = revised[row.name].value_or(std::string(row.missing));
      if (value != row.factory) run_kept.emplace_back(row.name, std::move(value));
    }
    // Fonts are settled as a whole here: any rFonts in the chain, even one that names a single
    // slot, stops the write.
    const bool fonts_settled = walk_any(dom, index, style, [&](NodeId s) {
      return first_child(dom, dom.element(s, W::r_pr()), "rFonts").has_value();
    });
    const bool write_fonts = !fonts_settled && !revised_font_set.empty() && revised_font_set != factory_font_set;
    std::optional<std::string> ligature_value;
    // Ligatures are considered only for styles marked qFormat. Defaults that state none read as
    // none, which differs from the factory's standardContextual and so is written.
    if (q_format) {
      const bool settled = walk_any(dom, index, style, [&](NodeId s) {
        const auto r = dom.element(s, W::r_pr());
        const auto l = r ? dom.element(*r, W14::name("ligatures")) : std::nullopt;
        return l && dom.attribute(*l, W14::name("val"));
      });
      if (!settled) {
        std::string value = ligatures.value_or("none");
        if (value != "standardContextual") ligature_value = std::move(value);
      }
    }
    const bool rpr_written = !run_kept.empty() || write_fonts || ligature_value;
    if (rpr_written) {
      const NodeId style_rpr = ensure_style_child(dom, style, "rPr");
      if (write_fonts && !dom.element(style_rpr, W::name("rFonts")) && revised_font_element) {
        dom.add_first(style_rpr, dom.clone_subtree(*revised_font_element));
      }
      for (const auto& [name, value] : run_kept) {
        const NodeId el = dom.new_element(W::name(name));
        dom.set_attribute_value(el, W::val(), value);
        add_rpr_child_in_order(dom, style_rpr, el, name);
      }
      if (ligature_value && !dom.element(style_rpr, W14::name("ligatures"))) {
        const NodeId el = dom.new_element(W14::name("ligatures"));
        dom.set_attribute_value(el, W14::name("val"), *ligature_value);
        // Appended last, so the w14 element follows the w ones.
        dom.add(style_rpr, el);
      }
    }

    // Character styles keep the settings just written but get no record, as do styles that already
    // carry one.
    if (!paragraph || !(ppr_changed || rpr_written) || has_any_record(dom, style)) continue;
    // Each record takes one more than the largest revision id of the part:
    // read once, then counted on; once the top of the range is reached the
    // free id is read afresh for every record.
    auto record = [&](NodeId parent, NodeId old_props, std::string_view name) {
      // Zero marks a wrap: adding one to 4294967295 gives 0 in this unsigned type. read_each then
      // turns on for good and every later record asks for a free id again.
      if (read_each || !next_id || *next_id == 0) {
        read_each = read_each || (next_id && *next_id == 0);
        next_id = next_free_revision_id(dom, styles_root);
      }
      append_numbered_style_change_record(dom, parent, old_props, name, *next_id, settings);
      *next_id += 1;  // wraps to 0 after the largest id
    };
    // Both records are written even if only one side changed, and ensure_style_child may create an
    // otherwise empty element to hold one.
    record(ensure_style_child(dom, style, "pPr"), old_ppr ? *old_ppr : dom.new_element(W::p_pr()), "pPrChange");
    record(ensure_style_child(dom, style, "rPr"), old_rpr ? *old_rpr : dom.new_element(W::r_pr()), "rPrChange");
  }
}

namespace {

// Whether some style of the chain states a w:{local} in its first w:{props}.
bool chain_states(const Dom& dom, const std::vector<NodeId>& chain, std::string_view props, const XName& name) {
  // The test is for the whole element, whatever its attributes. Spacing needs chain_states_spacing
  // instead, because its attributes are inherited one by one.
  for (const NodeId s : chain)
    if (const auto p = dom.element(s, W::name(props)); p && dom.element(*p, name)) return true;
  return false;
}

bool chain_states_spacing(const Dom& dom, const std::vector<NodeId>& chain, const XName& attribute) {
  for (const NodeId s : chain)
    if (const auto sp = first_child(dom, dom.element(s, W::p_pr()), "spacing"); sp && dom.attribute(*sp, attribute))
      return true;
  return false;
}

// The chain a paragraph style reads the defaults through when it rests on
// no other paragraph style: the style alone. Empty where it rests on one
// (that one carries the defaults for both); the styles met where the walk
// loops or runs past its limit.
std::vector<NodeId> root_chain(const Dom& dom, const StyleMap& index, NodeId style) {
  // A style based on Normal collects two entries and yields an empty chain; a style based on
  // nothing, or on a style of another type, yields itself. With A based on B and B on A, the
  // repeated A ends the walk and both are returned.
  std::vector<NodeId> chain;
  std::set<NodeId> seen;
  for (std::optional<NodeId> s = style; s && chain.size() < WALK_LIMIT; s = parent_style(dom, index, *s)) {
    if (!seen.insert(*s).second) return chain;
    if (dom.attribute(*s, W::name("type")).value_or("paragraph") != "paragraph") break;
    chain.push_back(*s);
  }
  // This test must precede the size test below, or a chain cut off at the limit would be taken for
  // one that rests on another style.
  if (chain.size() >= WALK_LIMIT) return chain;
  return chain.size() == 1 ? chain : std::vector<NodeId>{};
}

// Gives ppr's spacing each of values it does not state yet (the element
// made where missing); a line set with no rule takes line_rule.
void fill_spacing(Dom& dom, NodeId ppr, const std::vector<std::pair<XName, std::string>>& values,
                  std::string_view line_rule) {
  // The element passed in is the detached old state of a style. Values it already states win, so
  // only gaps are filled.
  auto sp = dom.element(ppr, W::spacing_el());
  if (!sp) {
    sp = dom.new_element(W::spacing_el());
    insert_child_by_rank(dom, ppr, *sp, "spacing", ppr_child_rank);
  }
  for (const auto& [name, value] : values) {
    if (dom.attribute(*sp, name)) continue;
    dom.set_attribute_value(*sp, name, value);
    if (name == W::name("line") && !dom.attribute(*sp, W::name("lineRule")))
      dom.set_attribute_value(*sp, W::name("lineRule"), line_rule);
  }
}

}  // namespace

// The counterpart of factory_scaffold_bake_b_styles with the direction reversed: the factory
// defaults take effect at once, and the values the original's defaults gave go into the old state
// of each change record rather than into the style's current settings.
void factory_scaffold_bake_a_styles(Dom& dom, NodeId styles_root, const comparer::DuzAzizazuvSettings& settings) {
  const auto defaults = dom.element(styles_root, W::name("docDefaults"));
  const auto ppr = first_child(dom, first_child(dom, defaults, "pPrDefault"), "pPr");
  const auto rpr = first_child(dom, first_child(dom, defaults, "rPrDefault"), "rPr");
  // Cloned because the originals are removed with their parents a few lines down, while the clones
  // are read for every style.
  const std::optional<NodeId> original_ppr = ppr ? std::optional<NodeId>(dom.clone_subtree(*ppr)) : std::nullopt;
  const std::optional<NodeId> original_rpr = rpr ? std::optional<NodeId>(dom.clone_subtree(*rpr)) : std::nullopt;

  // The factory defaults in place of the original's.
  NodeId holder;
  if (defaults) {
    holder = *defaults;
    if (const auto old = dom.element(holder, W::name("rPrDefault"))) dom.remove(*old);
    if (const auto old = dom.element(holder, W::name("pPrDefault"))) dom.remove(*old);
  } else {
    holder = dom.new_element(W::name("docDefaults"));
    dom.add_first(styles_root, holder);
  }
  // The parsed elements stay detached for the comparison further down; only clones of them enter
  // the tree.
  const NodeId factory_rpr = parse_detached(dom, FACTORY_RPR);
  const NodeId factory_ppr = parse_detached(dom, FACTORY_PPR);
  const NodeId rpr_default = dom.new_element(W::name("rPrDefault"));
  dom.add(rpr_default, dom.clone_subtree(factory_rpr));
  const NodeId ppr_default = dom.new_element(W::name("pPrDefault"));
  dom.add(ppr_default, dom.clone_subtree(factory_ppr));
  dom.add_first(holder, ppr_default);
  dom.add_first(holder, rpr_default);
  const auto original_spacing = first_child(dom, original_ppr, "spacing");
  // Defaults that state what the factory's do leave every style reading as
  // it did: nothing to record.
  const auto children = [&](std::optional<NodeId> props) {
    // Sorting the signatures makes the comparison ignore the order of the elements.
    std::vector<std::string> out;
    if (props)
      for (const NodeId c : dom.elements(*props)) out.push_back(style_prop_signature(dom, c));
    std::sort(out.begin(), out.end());
    return out;
  };
  // By now the factory's defaults are already in place, so returning here skips only the records.
  // An original without defaults gives empty lists, which differ from the factory's, and goes on.
  if (children(original_rpr) == children(factory_rpr) && children(original_ppr) == children(factory_ppr)) return;

  const StyleMap index = style_id_index(dom, styles_root);
  for (const NodeId style : dom.elements(styles_root, W::name("style"))) {
    if (dom.attribute(style, W::name("type")).value_or("paragraph") != "paragraph" || has_any_record(dom, style)) continue;
    const std::vector<NodeId> chain = root_chain(dom, index, style);
    // An empty chain means that a base style carries the defaults, and the record on that style
    // covers this one as well.
    if (chain.empty()) continue;
    const auto old_ppr = copy_without_records(dom, style, "pPr", "pPrChange");
    const auto old_rpr = copy_without_records(dom, style, "rPr", "rPrChange");
    // The old state starts from what the style itself states and is then filled up from the
    // original's defaults.
    const NodeId before_ppr = old_ppr ? *old_ppr : dom.new_element(W::p_pr());
    const NodeId before_rpr = old_rpr ? *old_rpr : dom.new_element(W::r_pr());

    // The record holds every setting the chain leaves to the defaults as
    // the original's defaults gave it, so that rejecting reads the same over
    // the factory's defaults or over none. Paragraph settings: each spacing
    // value (the built-in one where the original's defaults state none) and
    // each other setting of the original's defaults.
    bool ppr_changed = false;
    std::vector<std::pair<XName, std::string>> spacing;
    for (const DefaultRow& row : SPACING_ROWS) {
      const XName name = W::name(row.name);
      if (chain_states_spacing(dom, chain, name)) continue;
      spacing.emplace_back(name, attr_text(dom, original_spacing, name).value_or(std::string(row.missing)));
    }
    if (original_spacing)
      for (const xmllinq::Attr& a : dom.attrs(*original_spacing)) {
        const std::string_view local = a.name().local();
        // before, after and line were handled by the rows above, and fill_spacing adds lineRule
        // together with line; taking them again would duplicate the work.
        if (a.name().ns() != W::URI || local == "before" || local == "after" || local == "line" || local == "lineRule")
          continue;
        if (!chain_states_spacing(dom, chain, a.name())) spacing.emplace_back(a.name(), std::string(a.value()));
      }
    if (!spacing.empty()) {
      fill_spacing(dom, before_ppr, spacing, attr_text(dom, original_spacing, W::name("lineRule")).value_or("auto"));
      ppr_changed = true;
    }
    if (original_ppr)
      for (const NodeId c : dom.elements(*original_ppr)) {
        const XName& name = dom.name_ref(c);
        // Spacing is already merged attribute by attribute, and change records of the defaults
        // must not be nested inside the new one.
        if (name == W::spacing_el() || name.local().ends_with("Change") || chain_states(dom, chain, "pPr", name)) continue;
        insert_child_by_rank(dom, before_ppr, dom.clone_subtree(c), name.local(), ppr_child_rank);
        ppr_changed = true;
      }

    // Run settings: each one of the original's defaults, and where they
    // state no kerning, size or ligatures, what their absence reads as.
    bool rpr_changed = false;
    // Takes a detached element and places it in the old run state; w14 elements go to the end
    // because add_rpr_child_in_order is used for the w names only.
    const auto put_run = [&](NodeId el) {
      const std::string_view local = dom.name_ref(el).local();
      if (dom.name_ref(el).ns() == W14::URI) dom.add(before_rpr, el);
      else add_rpr_child_in_order(dom, before_rpr, el, local);
      rpr_changed = true;
    };
    if (original_rpr)
      for (const NodeId c : dom.elements(*original_rpr)) {
        const XName& name = dom.name_ref(c);
        if (name.local().ends_with("Change")) continue;
        if (!chain_states(dom, chain, "rPr", name)) {
          put_run(dom.clone_subtree(c));
          continue;
        }
        // Fonts and languages are read slot by slot: those the style leaves
        // to the defaults are the original defaults' too.
        if (name.ns() != W::URI || (name.local() != "rFonts" && name.local() != "lang")) continue;
        // The old state has no such element when the chain is a loop and another of its styles
        // states it; then there is nothing to complete.
        if (const auto own = dom.element(before_rpr, name); own && complete_attributes(dom, *own, c, name.local()))
          rpr_changed = true;
      }
    for (const DefaultRow& row : RUN_ROWS) {
      const XName name = W::name(row.name);
      // Skips what the loop above already copied from the original's defaults. Otherwise an absent
      // size is recorded as 20, ten points, since the factory's 24 would apply if the record
      // stayed silent.
      if (first_child(dom, original_rpr, row.name) || chain_states(dom, chain, "rPr", name)) continue;
      const NodeId el = dom.new_element(name);
      dom.set_attribute_value(el, W::val(), row.missing);
      put_run(el);
    }
    if (!(original_rpr && dom.element(*original_rpr, W14::name("ligatures"))) &&
        !chain_states(dom, chain, "rPr", W14::name("ligatures"))) {
      const NodeId el = dom.new_element(W14::name("ligatures"));
      dom.set_attribute_value(el, W14::name("val"), "none");
      put_run(el);
    }

    // Unlike the revised styles, each side gets a record only if its own old state was filled in.
    if (ppr_changed)
      append_style_change_record(dom, styles_root, ensure_style_child(dom, style, "pPr"), before_ppr, "pPrChange",
                                 settings);
    if (rpr_changed)
      append_style_change_record(dom, styles_root, ensure_style_child(dom, style, "rPr"), before_rpr, "rPrChange",
                                 settings);
  }
}

// Returns the raw w:line value and not its rule. The default paragraph style's chain is asked
// first, then the document defaults, and 240, single spacing, is the last resort.
std::string default_paragraph_line(std::string_view styles_text) {
  Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, styles_text));
  if (!root) return "240";
  std::map<std::string, NodeId> by_id;
  std::optional<NodeId> default_style;
  for (const NodeId style : dom.elements(*root, W::name("style"))) {
    // The first style with a given id wins, and likewise only the first paragraph style marked as
    // default is taken.
    if (const auto id = dom.attribute(style, W::name("styleId"))) by_id.emplace(std::string(*id), style);
    if (!default_style && dom.attribute(style, W::name("type")) == std::optional<std::string_view>("paragraph") &&
        is_true(dom.attribute(style, W::name("default")))) {
      default_style = style;
    }
  }
  auto style = default_style;
  for (int examined = 0; style && examined < WALK_LIMIT; ++examined) {
    if (auto line = attr_text(dom, first_child(dom, dom.element(*style, W::p_pr()), "spacing"), W::name("line"))) {
      return *line;
    }
    const auto val = attr_text(dom, dom.element(*style, W::name("basedOn")), W::val());
    const auto next = val ? by_id.find(*val) : by_id.end();
    // A style without basedOn, or one naming an unknown id, ends the walk and leaves the answer to
    // the document defaults.
    style = next == by_id.end() ? std::nullopt : std::optional<NodeId>(next->second);
  }
  if (auto line = attr_text(dom, docdefaults_spacing_element(dom, *root), W::name("line"))) return *line;
  return "240";
}

}  // namespace document_comparer
