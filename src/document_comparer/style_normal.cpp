// Style passes around the Normal style and the document defaults: Normal's
// spacing and run properties as tracked changes, their pruning, the
// document-default neutralizers, the cascade to styles based on Normal, the
// main paragraph styles' line and fonts, and the redefined styles' metrics.
#include <algorithm>
#include <charconv>
#include <utility>

#include "document_comparer/style_steps.h"
#include "document_comparer/styles.h"
#include "namespaces.h"
#include "revision_processor/style_records.h"

namespace document_comparer {

using namespaces::W;
using namespaces::W14;
using xmllinq::XName;

namespace {

std::optional<NodeId> child(const Dom& dom, std::optional<NodeId> node, std::string_view local) {
  return node ? dom.element(*node, W::name(local)) : std::nullopt;
}

// A triple counts as declared when it states an after or a line value. One that holds nothing but
// a line rule does not count, because the rule has no effect of its own without a line value.
bool declared(const std::optional<SpacingTriple>& t) { return t && (!t->after.empty() || !t->line.empty()); }

// Snapshots a property block for use as the old state of a change record. The element itself is
// left alone; the record is stripped from the clone so that a new record does not carry an earlier
// one nested inside it. Callers take the snapshot before their first edit, since the clone shows
// the element as it is at that moment.
NodeId copy_without(Dom& dom, NodeId element, std::string_view record) {
  const NodeId copy = dom.clone_subtree(element);
  for (const NodeId r : dom.descendants(copy, W::name(record))) {
    if (dom.parent(r)) dom.remove(r);
  }
  return copy;
}

// An empty string stands for "not stated" here, as in the members of SpacingTriple, so it takes
// the attribute away instead of writing an empty value. A removed attribute falls back to the
// document defaults, which the spacing merge relies on.
void set_or_remove(Dom& dom, NodeId element, std::string_view local, const std::string& value) {
  dom.set_attribute_value(element, W::name(local),
                          value.empty() ? std::nullopt : std::optional<std::string_view>(value));
}

// A new w:pPr placed before the style's w:rPr, or last.
NodeId new_ppr_before_rpr(Dom& dom, NodeId style) {
  const NodeId ppr = dom.new_element(W::p_pr());
  // The schema of w:style wants w:pPr ahead of w:rPr, hence the insertion before an existing w:rPr
  // instead of a plain append.
  if (const auto rpr = dom.element(style, W::r_pr())) dom.add_before_self(*rpr, ppr);
  else dom.add(style, ppr);
  return ppr;
}

// Returns the style's property block, creating an empty one at its rank among the style's children
// when it is missing. Callers ask for it once they know they have something to put in, so that no
// empty block is left behind in an unchanged style.
NodeId ensure_style_props(Dom& dom, NodeId style, std::string_view props) {
  if (const auto existing = dom.element(style, W::name(props))) return *existing;
  const NodeId created = dom.new_element(W::name(props));
  insert_child_by_rank(dom, style, created, props, style_child_rank);
  return created;
}

// The on/off paragraph properties that absence reads off.
constexpr std::array<std::string_view, 15> ON_OFF = {
    "bidi",         "kinsoku",        "keepNext",          "wordWrap",           "keepLines",
    "snapToGrid",   "topLinePunct",   "overflowPunct",     "mirrorIndents",      "adjustRightInd",
    "pageBreakBefore", "suppressOverlap", "contextualSpacing", "suppressLineNumbers", "suppressAutoHyphens"};

// Whether a paragraph property is one of the on/off ones absence reads off.
bool neutral_ppr_is_on_off(std::string_view local) {
  return std::find(ON_OFF.begin(), ON_OFF.end(), local) != ON_OFF.end();
}

// The neutral paragraph property switching off what a declares, if any.
std::optional<NodeId> neutral_ppr(Dom& dom, std::string_view local, NodeId a) {
  auto with_val = [&](std::string_view value) {
    const NodeId el = dom.new_element(W::name(local));
    dom.set_attribute_value(el, W::val(), value);
    return el;
  };
  if (local == "jc") return with_val("left");
  if (local == "textAlignment") return with_val("auto");
  if (local == "ind") {
    // The indent is switched off attribute by attribute: a declaration of w:left="720" and
    // w:hanging="360" gives w:left="0" and w:hanging="0". Attributes that the declaration does not
    // have are not written, as there is nothing to cancel.
    const NodeId el = dom.new_element(W::name("ind"));
    for (const auto& [name, value] : dom.attributes(a)) {
      if (name.ns() == W::URI) dom.set_attribute_value(el, name, "0");
    }
    return el;
  }
  if (local == "pBdr") {
    // Each side the declaration names is answered by the same side set to nil, so top and bottom
    // borders give two nil borders. Sides it does not name stay unmentioned.
    const NodeId el = dom.new_element(W::name("pBdr"));
    for (const NodeId c : dom.elements(a)) {
      const NodeId border = dom.new_element(dom.name_ref(c));
      dom.set_attribute_value(border, W::val(), "nil");
      dom.add(el, border);
    }
    return el;
  }
  if (std::find(ON_OFF.begin(), ON_OFF.end(), local) != ON_OFF.end()) {
    // An on/off property that is declared off already reads like an absent one, so there is
    // nothing to neutralize. One that is on is cancelled with an explicit "0".
    if (on_off_is_off(dom, a)) return std::nullopt;
    return with_val("0");
  }
  if (local == "autoSpaceDE" || local == "autoSpaceDN" || local == "widowControl") {
    // These three read as on when absent, so the cases are turned round: a declaration that
    // switches one off is cancelled by the bare element, which means on, and a declaration that
    // leaves it on needs no answer.
    if (on_off_is_off(dom, a)) return dom.new_element(W::name(local));
    return std::nullopt;
  }
  // Properties without a neutral form above give no element, and ppr_property_delta then leaves
  // them out of its result.
  return std::nullopt;
}

// (local name, detached element) for each document-default paragraph
// property the Normal style must state to read as the modified's.
std::vector<std::pair<std::string, NodeId>> ppr_property_delta(Dom& dom, NodeId redline_root, NodeId modified_root,
                                                               std::optional<NodeId> revised_normal) {
  const auto a_ppr = ppr_default(dom, redline_root);
  const auto b_ppr = ppr_default(dom, modified_root);
  const auto q_ppr = child(dom, revised_normal, "pPr");
  std::vector<std::string> names;
  // Collects the property names of both defaults once each, the redline's first. Spacing is passed
  // over because merge_normal_style_spacing works it out attribute by attribute, and w:rPr,
  // w:sectPr and w:pPrChange are no paragraph settings to carry over.
  for (const auto& source : {a_ppr, b_ppr}) {
    if (!source) continue;
    for (const NodeId c : dom.elements(*source)) {
      const XName& name = dom.name_ref(c);
      const std::string_view local = name.local();
      if (name.ns() != W::URI || local == "rPr" || local == "sectPr" || local == "spacing" || local == "pPrChange") {
        continue;
      }
      if (std::find(names.begin(), names.end(), local) == names.end()) names.emplace_back(local);
    }
  }
  std::vector<std::pair<std::string, NodeId>> out;
  for (const std::string& local : names) {
    const auto a = child(dom, a_ppr, local);
    // The revised Normal's own property wins over the modified's defaults, as it does when the
    // style is read. The value found is then compared with the redline's defaults, not with what
    // the redline's Normal states.
    auto b = child(dom, q_ppr, local);
    if (!b) b = child(dom, b_ppr, local);
    if (b) {
      if (a && style_prop_signature(dom, *a) == style_prop_signature(dom, *b)) continue;
      // The node found belongs to the modified's tree, so a detached clone is handed out and the
      // source part keeps its own.
      out.emplace_back(local, dom.clone_subtree(*b));
    } else if (a) {
      // Only the redline's defaults state the property. With w:jc="both" there and no alignment in
      // the modified, the result is w:jc="left", which Normal has to state to stop the default
      // from showing through.
      if (const auto neutral = neutral_ppr(dom, local, *a)) out.emplace_back(local, *neutral);
    }
  }
  return out;
}

// Reads an optional sign followed by ASCII digits and nothing else: "+12" gives 12 and "-3" gives
// -3, while an empty text, a lone sign, "1.5", "--3" or a text with spaces gives nothing. Digits
// too large for 64 bits give nothing either, so a caller does not see a wrapped number.
std::optional<std::int64_t> signed_number(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    if (text.size() == 1) return std::nullopt;
  }
  const bool negative = !text.empty() && text.front() == '-';
  // The sign is taken off by hand because std::from_chars does not accept a leading plus. What
  // remains must be digits throughout, which is also what turns down a second sign.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

// The w14:val of the block's w14:ligatures. It works for a style's w:rPr and for a defaults block
// alike, and is empty when the block, the element or the attribute is missing, so callers can tell
// "not stated" from a stated "none".
std::optional<std::string> w14_val(const Dom& dom, std::optional<NodeId> rpr) {
  const auto lig = rpr ? dom.element(*rpr, W14::name("ligatures")) : std::nullopt;
  const auto val = lig ? dom.attribute(*lig, W14::name("val")) : std::nullopt;
  return val ? std::optional<std::string>(std::string(*val)) : std::nullopt;
}

// Plain font attribute and theme attribute of each font slot. The order is shared by index with
// NormalRunMetrics::fonts and with the per-slot arrays in resolve_redefined_style_metrics, so
// moving a row would write one slot's font to another. The lower-case t of cstheme is the schema's
// spelling.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> FONT_GROUPS = {
    {{"ascii", "asciiTheme"}, {"hAnsi", "hAnsiTheme"}, {"eastAsia", "eastAsiaTheme"}, {"cs", "cstheme"}}};

// What a font slot reads as, for comparison. The theme font is tried first because it hides the
// plain one: {Arial, minorHAnsi} gives "t:minorHAnsi", {Arial, none} gives "c:Arial" and an empty
// slot gives nothing. The prefixes keep a plain font from matching a theme font of the same name.
// Two slots with the same theme font compare equal even when their plain fonts differ.
std::optional<std::string> font_key(const FontSlot& slot) {
  if (slot.second) return "t:" + *slot.second;
  if (slot.first) return "c:" + *slot.first;
  return std::nullopt;
}

// Counts the steps from a style up to the root of its chain, 0 for a style without a parent. The
// cap of 12 ends the walk when styles are based on each other in a circle; chains deeper than that
// share the depth 12.
std::size_t depth_of(const Dom& dom, const StyleMap& index, NodeId style) {
  std::size_t depth = 0;
  for (auto s = parent_style(dom, index, style); s && depth < 12; s = parent_style(dom, index, *s)) ++depth;
  return depth;
}

// One record is enough, whether on the paragraph properties or on the run properties. The passes
// below use this to leave styles without a change record as they are.
bool is_redefined(const Dom& dom, NodeId style) {
  return existing_style_record(dom, style, "pPr", "pPrChange") || existing_style_record(dom, style, "rPr", "rPrChange");
}

// The signature of an optional properties element; empty when absent.
std::string props_signature(const Dom& dom, std::optional<NodeId> props) {
  return props ? style_prop_signature(dom, *props) : std::string();
}

// Whether two Normal styles read the same kerning and ligatures: each its
// own, else its document defaults', else none (a part with no defaults at
// all states none).
bool same_kerning_and_ligatures(const Dom& dom, std::optional<NodeId> normal, std::optional<NodeId> defaults,
                                std::optional<NodeId> revised_normal, std::optional<NodeId> revised_defaults) {
  // Kerning and ligatures fall back separately, so a Normal that states just its kerning still
  // takes the ligatures of its defaults. With the last fallbacks, a stated w:kern="0" equals no
  // kerning at all, and a stated "none" equals no ligatures element.
  const auto reading = [&](std::optional<NodeId> style, std::optional<NodeId> dd) {
    const auto own = child(dom, style, "rPr");
    auto kern = w_attribute(dom, child(dom, own, "kern"), "val");
    if (!kern) kern = w_attribute(dom, child(dom, dd, "kern"), "val");
    auto ligatures = w14_val(dom, own);
    if (!ligatures) ligatures = w14_val(dom, dd);
    return std::pair{kern.value_or("0"), ligatures.value_or("none")};
  };
  return reading(normal, defaults) == reading(revised_normal, revised_defaults);
}

// Whether two Normal readings of fonts and sizes read alike: a slot's theme
// font wins over the font beside it, and a size that nothing states is the
// built-in 20 half-points.
bool same_run_metrics(const NormalRunMetrics& a, const NormalRunMetrics& b) {
  for (std::size_t i = 0; i < a.fonts.size(); ++i) {
    if (font_key(a.fonts[i]) != font_key(b.fonts[i])) return false;
  }
  return a.sz.value_or("20") == b.sz.value_or("20") && a.sz_cs.value_or("20") == b.sz_cs.value_or("20");
}

// Whether two Normal styles read the same languages: each attribute its
// own, else its document defaults', else the built-in one. Where neither
// Normal states a language, the defaults' East Asian and complex-script
// languages are left to the later reading of the text by the scripts it
// shows.
bool same_languages(const Dom& dom, std::optional<NodeId> normal, std::optional<NodeId> defaults,
                    std::optional<NodeId> revised_normal, std::optional<NodeId> revised_defaults) {
  const bool stated =
      child(dom, child(dom, normal, "rPr"), "lang") || child(dom, child(dom, revised_normal, "rPr"), "lang");
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> ROWS = {
      {{"val", "en-US"}, {"eastAsia", "en-US"}, {"bidi", "ar-SA"}}};
  const auto reading = [&](std::optional<NodeId> style, std::optional<NodeId> dd, std::string_view attr,
                           std::string_view fallback) {
    // The fallback is per attribute, not per element: a Normal whose w:lang states just w:val
    // still reads w:eastAsia and w:bidi from its defaults.
    auto value = w_attribute(dom, child(dom, child(dom, style, "rPr"), "lang"), attr);
    if (!value) value = w_attribute(dom, child(dom, dd, "lang"), attr);
    return value.value_or(std::string(fallback));
  };
  return std::all_of(ROWS.begin(), ROWS.end(), [&](const auto& row) {
    if (!stated && row.first != "val") return true;
    return reading(normal, defaults, row.first, row.second) ==
           reading(revised_normal, revised_defaults, row.first, row.second);
  });
}

// The run properties a Normal style reads over its document defaults, those
// merged on their own (fonts, sizes, kerning, languages) aside: each its
// own, else the defaults', one that shows what no property shows left out.
std::map<std::string, std::string> other_run_reading(const Dom& dom, std::optional<NodeId> normal,
                                                     std::optional<NodeId> defaults);

// Whether the Normal styles' paragraph properties (records aside) and the
// document-default paragraph properties of the two styles parts are equal.
bool same_paragraph_setting(const Dom& dom, NodeId normal, std::optional<NodeId> revised_normal, NodeId redline_root,
                            NodeId modified_root) {
  // Joins the signatures of the children in document order, leaving the change record out. An
  // absent w:pPr and one that holds just a record both give the empty string. The same properties
  // in another order give different strings, in which case the caller goes on to its finer
  // comparisons.
  const auto ppr_of = [&](std::optional<NodeId> style) -> std::string {
    const auto ppr = child(dom, style, "pPr");
    if (!ppr) return std::string();
    std::string out;
    for (const NodeId c : dom.elements(*ppr)) {
      if (dom.name_is(c, W::p_pr_change())) continue;
      out += style_prop_signature(dom, c);
      out += '\n';
    }
    return out;
  };
  return ppr_of(normal) == ppr_of(revised_normal) &&
         props_signature(dom, ppr_default(dom, redline_root)) == props_signature(dom, ppr_default(dom, modified_root));
}

// Whether a paragraph setting that is no on/off one states what its absence
// reads as: borders all none, clear shading with no fill or colour, an
// indent of zeros (left alignment is read apart: it is no absence in a
// right-to-left paragraph).
bool states_absence(const Dom& dom, NodeId el, std::string_view local) {
  // Attributes outside the W namespace do not count for the tests on attributes below, and an
  // element without W attributes passes them, since it states nothing that differs from absence.
  const auto attrs = dom.attributes(el);
  const auto all = [&](auto&& fits) {
    for (const auto& [attr, value] : attrs)
      if (attr.ns() == W::URI && !fits(attr.local(), std::string_view(value))) return false;
    return true;
  };
  // Each side must say nil or none. A side without w:val is not taken as absent, while a w:pBdr
  // with no sides at all is.
  if (local == "pBdr") {
    for (const NodeId side : dom.elements(el)) {
      const auto val = dom.attribute(side, W::val());
      if (!val || (*val != "nil" && *val != "none")) return false;
    }
    return true;
  }
  if (local == "shd")
    return all([](std::string_view a, std::string_view v) {
      return (a == "val" && v == "clear") || ((a == "fill" || a == "color") && v == "auto");
    });
  // Zeros in any number pass, so "0" and "00" do, whichever indent attribute holds them. An empty
  // value or one with a sign or a unit does not, and the indent is then kept as a property of its
  // own.
  if (local == "ind")
    return all([](std::string_view, std::string_view v) {
      return !v.empty() && v.find_first_not_of('0') == std::string_view::npos;
    });
  return false;
}

// The paragraph setting a Normal style reads over its document defaults:
// each property its own, else the defaults', in one form per value (an
// on/off property off and absent alike where off is what absence reads, a
// setting stating what absence reads left out; the spacing's attributes
// filled with the values absence reads).
std::map<std::string, std::string> paragraph_reading(const Dom& dom, std::optional<NodeId> normal,
                                                     std::optional<NodeId> defaults) {
  static constexpr std::array<std::string_view, 3> ON_BY_DEFAULT = {"widowControl", "autoSpaceDE", "autoSpaceDN"};
  std::map<std::string, std::string> out;
  // Starts from what absent spacing reads as, so that a Normal without w:spacing and one that
  // writes w:before="0", w:after="0" and w:line="240" out in full end up with equal maps.
  std::map<std::string, std::string> spacing = {{"before", "0"},          {"after", "0"},
                                                {"line", "240"},          {"lineRule", "auto"},
                                                {"beforeAutospacing", "0"}, {"afterAutospacing", "0"}};
  // Follows the last alignment seen, so Normal's own replaces the one from the defaults. The
  // decision to drop it waits until both blocks are read, because w:bidi may come after w:jc or
  // stand in the other block.
  bool left = false;
  const auto own = child(dom, normal, "pPr");
  // The defaults go first and Normal's own properties second, so that a later entry overwrites or
  // erases an earlier one just as the style overrides its defaults. Swapping the two would let the
  // defaults win.
  for (const auto source : {defaults, own}) {
    if (!source) continue;
    for (const NodeId c : dom.elements(*source)) {
      const XName& name = dom.name_ref(c);
      const std::string local(name.local());
      if (name.ns() != W::URI || local == "rPr" || local == "sectPr" || local == "pPrChange") continue;
      if (local == "spacing") {
        for (const auto& [attr, value] : dom.attributes(c)) {
          if (attr.ns() != W::URI) continue;
          const std::string local_attr(attr.local());
          // The automatic spacings are on/off values, written in any of their forms.
          if (local_attr == "beforeAutospacing" || local_attr == "afterAutospacing") {
            spacing[local_attr] = value == "1" || value == "true" || value == "on" ? "1" : "0";
          } else {
            spacing[local_attr] = std::string(value);
          }
        }
        continue;
      }
      const bool on_default = std::find(ON_BY_DEFAULT.begin(), ON_BY_DEFAULT.end(), local) != ON_BY_DEFAULT.end();
      const bool on_off = on_default || neutral_ppr_is_on_off(local);
      if (on_off) {
        // An entry is kept when the value differs from what absence reads. An off w:keepNext is
        // erased and an on one becomes "on"; an on w:widowControl is erased and an off one becomes
        // "off". Erasing, not skipping, is needed: Normal's off has to cancel an "on" that the
        // defaults put in the map before.
        const bool off = on_off_is_off(dom, c);
        if (off == !on_default) out.erase(local);
        else out[local] = off ? "off" : "on";
      } else if (states_absence(dom, c, local)) {
        // Erased for the same reason: nil borders in Normal cancel borders entered from the
        // defaults, and the reading then equals that of a document without borders.
        out.erase(local);
      } else {
        out[local] = style_prop_signature(dom, c);
      }
      if (local == "jc") {
        const auto val = dom.attribute(c, W::val());
        left = val && (*val == "left" || *val == "start");
      }
    }
  }
  // The prefix keeps the spacing attributes apart from the property names in the same map. All six
  // are entered, stated or not, so both readings have the same spacing keys and a comparison turns
  // on the values.
  for (const auto& [attr, value] : spacing) out["spacing/" + attr] = value;
  // Left alignment of a left-to-right paragraph is what no alignment reads.
  if (left && !out.contains("bidi")) out.erase("jc");
  return out;
}

// Whether a run property of a document defaults block shows what no
// property shows: its built-in value, or an underline, raise or shading
// that is none.
bool reads_as_unset(const Dom& dom, NodeId property) {
  namespace sr = revision_processor::style_records;
  // The properties tested by name are settled first; the others go by the slots of style_records
  // further down.
  const std::string_view local = dom.name_ref(property).local_name();
  const auto val = dom.attribute(property, W::val());
  if (local == "u" || local == "highlight" || local == "effect") return val && *val == "none";
  if (local == "vertAlign") return val && *val == "baseline";
  if (local == "shd") {
    // Shading counts as none when its pattern is clear and its fill and colour are auto or
    // missing. The attribute count must match those found: w:val with w:fill makes 1 + 1 = 2, so
    // one further attribute, such as a theme fill, makes it 3 and the shading is kept as a real
    // property.
    const auto fill = dom.attribute(property, W::name("fill"));
    const auto color = dom.attribute(property, W::name("color"));
    return val && *val == "clear" && (!fill || *fill == "auto") && (!color || *color == "auto") &&
           dom.attrs(property).size() == static_cast<std::size_t>(1 + (fill ? 1 : 0) + (color ? 1 : 0));
  }
  // A property with no known slots is not taken as unset, because nothing here can tell what its
  // absence reads as. With slots, each one must have a built-in value and hold exactly that; a
  // single slot that differs makes the property count.
  const auto slots = sr::prop_slots(dom, property);
  if (slots.empty()) return false;
  for (const auto& [slot, pairs] : slots) {
    const auto built_in = slot.built_in_value();
    if (!built_in || *built_in != sr::slot_value(dom, property, slot, pairs)) return false;
  }
  return true;
}

std::map<std::string, std::string> other_run_reading(const Dom& dom, std::optional<NodeId> normal,
                                                     std::optional<NodeId> defaults) {
  // Keyed by local name and filled from the defaults first, so that Normal's own element takes the
  // place of the defaults' one.
  std::map<std::string, NodeId> stated;
  for (const auto source : {defaults, child(dom, normal, "rPr")}) {
    if (!source) continue;
    for (const NodeId c : dom.elements(*source)) {
      const XName& name = dom.name_ref(c);
      if (name.ns() == W::URI && !is_separately_merged_rpr(name)) stated[std::string(name.local())] = c;
    }
  }
  std::map<std::string, std::string> out;
  for (const auto& [local, element] : stated) {
    // The unset test comes after the override, not while collecting. With superscript in the
    // defaults and w:vertAlign="baseline" in Normal, the baseline replaces the superscript and is
    // then dropped, so the reading equals that of a document stating neither. Dropping it earlier
    // would leave the superscript standing.
    if (!reads_as_unset(dom, element)) out[local] = revision_processor::style_records::signature(dom, element);
  }
  return out;
}

// A run property of the document defaults that Normal states in the
// redline: the modified's own (copied) or, for one only the redline's
// defaults state, its built-in value.
struct DefaultToState {
  // A node still attached to the defaults of one of the two documents. It has to be cloned or
  // read, not moved.
  NodeId source;
  // When set, the source gives just the property's name and slot, and the values written are the
  // built-in ones instead of the source's.
  bool built_in = false;
};

// The run properties Normal must state for the redline's text to read as the
// modified's over the redline's defaults: each that neither Normal states
// (fonts, sizes, kerning and languages aside, merged on their own) and that
// the two defaults give otherwise, a property one of them lacks reading as
// its built-in value. One only the redline's defaults state is stated at its
// built-in value where it has one.
std::vector<DefaultToState> defaults_to_state(const Dom& dom, std::optional<NodeId> dd_r, std::optional<NodeId> dd_b,
                                              std::optional<NodeId> r_rpr, std::optional<NodeId> rpr) {
  namespace sr = revision_processor::style_records;
  std::vector<DefaultToState> out;
  // Holds for a property that neither Normal states, so that the text takes it from the defaults.
  // A property stated by one of the two Normals is carried over by merge_normal_style_rpr itself
  // and must not be listed twice.
  const auto left_to_defaults = [&](const XName& name) {
    return name.ns() == W::URI && !is_separately_merged_rpr(name) && !(r_rpr && dom.element(*r_rpr, name)) &&
           !(rpr && dom.element(*rpr, name));
  };
  if (dd_b) {
    // First pass, over the modified's defaults: listed when the redline's defaults give the
    // property another signature, or lack it while it shows something. Equal ones are inherited
    // already.
    for (const NodeId d : dom.elements(*dd_b)) {
      if (!left_to_defaults(dom.name_ref(d))) continue;
      if (const auto mine = child(dom, dd_r, dom.name_ref(d).local())) {
        if (sr::signature(dom, *mine) == sr::signature(dom, d)) continue;
      } else if (reads_as_unset(dom, d)) {
        continue;
      }
      out.push_back({d});
    }
  }
  if (dd_r) {
    // Second pass, for properties that the modified's defaults lack. Those present on both sides
    // were compared in the first pass, and the check against dd_b keeps them from being entered
    // again.
    for (const NodeId d : dom.elements(*dd_r)) {
      if (!left_to_defaults(dom.name_ref(d)) || child(dom, dd_b, dom.name_ref(d).local())) continue;
      if (reads_as_unset(dom, d)) continue;
      const auto slots = sr::prop_slots(dom, d);
      // A built-in value can be written as one element just when the property has a single slot
      // with an empty key and a known built-in value. Other properties are left out.
      // merge_normal_style_rpr counts on this when it takes the first slot without a check.
      const bool plain = slots.size() == 1 && slots.front().first.key.empty() && slots.front().first.built_in();
      if (plain) out.push_back({d, true});
    }
  }
  return out;
}

}  // namespace

// ---- Normal spacing ----

bool merge_normal_style_spacing(Dom& dom, NodeId redline_root, NodeId modified_root,
                                const comparer::DuzAzizazuvSettings& settings) {
  // The steps below first settle whether anything differs, then take a snapshot of Normal's w:pPr,
  // write the modified's reading into it and record the snapshot. Up to the snapshot the redline
  // is not touched, so each early return leaves it as it was.
  const auto n = find_normal_style(dom, redline_root);
  if (!n) return false;
  const auto rn = find_normal_style(dom, modified_root);
  const auto own_n = normal_spacing(dom, *n);
  const auto own_r = rn ? normal_spacing(dom, *rn) : std::nullopt;
  const auto dd_r = docdefaults_ppr_spacing(dom, redline_root);
  const auto dd_b = docdefaults_ppr_spacing(dom, modified_root);
  const bool n_holds = declares_properties(dom, *n);
  const bool r_holds = rn && declares_properties(dom, *rn);
  // The case where both defaults declare the same spacing, neither Normal declares its own, and
  // just the modified's Normal holds properties. It counts as a change, and when Normal has no
  // w:pPr the recorded old state then spells out the shared default spacing.
  const bool adopt = !declared(own_n) && !declared(own_r) && declared(dd_r) && declared(dd_b) && *dd_r == *dd_b &&
                     r_holds && !n_holds;
  const std::string redline_before =
      spacing_before_attr(dom, docdefaults_spacing_element(dom, redline_root)).value_or("0");
  // The spacing before is resolved apart from the triple, which has after, line and line rule:
  // Normal's own, then the modified's defaults, then "0". The redline's side looks at its defaults
  // alone.
  auto revised_before = spacing_before_attr(dom, child(dom, child(dom, rn, "pPr"), "spacing"));
  if (!revised_before) revised_before = spacing_before_attr(dom, docdefaults_spacing_element(dom, modified_root));
  const std::string before = revised_before.value_or("0");
  const bool before_differs = before != redline_before;
  // Normal styles that read the same paragraph setting over their defaults
  // have nothing to reconcile, whatever form each writes it in; where they
  // read otherwise the defaults' difference is reconciled even when
  // neither Normal states a property.
  const bool same_reading = paragraph_reading(dom, n, ppr_default(dom, redline_root)) ==
                            paragraph_reading(dom, rn, ppr_default(dom, modified_root));
  if (same_reading) return false;
  // The defaults' paragraph properties other than spacing differ even where
  // no spacing and no Normal property is stated (one document's defaults
  // justify, the other's do not): those Normal must state.
  std::vector<std::pair<std::string, NodeId>> delta = ppr_property_delta(dom, redline_root, modified_root, rn);
  if (!declared(own_n) && !declared(own_r) && !n_holds && !r_holds && !declared(dd_r) && !declared(dd_b) &&
      delta.empty()) {
    return false;
  }
  // A Normal style whose paragraph properties and document defaults read
  // as the revised ones has nothing to reconcile, whatever spacing it
  // declares of its own.
  if (same_paragraph_setting(dom, *n, rn, redline_root, modified_root)) return false;

  auto pick = [](const std::optional<SpacingTriple>& first, const std::optional<SpacingTriple>& second,
                 std::string SpacingTriple::*member, std::string_view fallback) {
    // Falls through member by member, so a Normal that states its line but no after value still
    // takes the after value of the defaults.
    if (first && !((*first).*member).empty()) return (*first).*member;
    if (second && !((*second).*member).empty()) return (*second).*member;
    return std::string(fallback);
  };
  const std::string revised_after = pick(own_r, dd_b, &SpacingTriple::after, "0");
  // No own triple is passed for the redline, on purpose: Normal's present spacing is about to be
  // replaced, so the target is measured against what the redline's defaults alone would give.
  const std::string redline_after = pick(std::nullopt, dd_r, &SpacingTriple::after, "0");
  // Stated just where the defaults do not give it. A revised value of "0" over a redline default
  // of "160" makes the target "0"; "160" over "160" makes it empty, and Normal goes on inheriting.
  const std::string target_after = revised_after != redline_after ? revised_after : std::string();
  const std::string revised_line = pick(own_r, dd_b, &SpacingTriple::line, "240");
  const std::string redline_line = pick(std::nullopt, dd_r, &SpacingTriple::line, "240");
  std::optional<SpacingTriple> target;
  if (revised_line == redline_line) {
    if (!target_after.empty()) target = SpacingTriple{target_after, "", ""};
  } else {
    // Line and rule go together, because the rule decides how the line number is read: 240ths of a
    // line under auto, twentieths of a point under exact or atLeast. With a revised line of "259"
    // over "240", the target holds "259" and its own rule.
    target = SpacingTriple{target_after, revised_line, pick(own_r, dd_b, &SpacingTriple::line_rule, "auto")};
  }
  const bool other_equal = ppr_signature_list(dom, n) == ppr_signature_list(dom, rn);
  const std::vector<SpacingDeltaItem> lines = doc_default_ppr_delta(dom, redline_root, modified_root, rn);

  bool change = false;
  if (declared(own_n) && !before_differs && delta.empty() && lines.empty() && other_equal && target) {
    // With everything else equal, a Normal that declares exactly the target already needs no edit,
    // and a record would show a change that is none. In the other branch one difference is enough.
    change = !(*own_n == *target);
  } else {
    change = before_differs || declared(own_n) || target || adopt || !other_equal || !delta.empty() || !lines.empty();
  }
  if (!change) return false;

  auto ppr = dom.element(*n, W::p_pr());
  // Taken before the first edit, since this is what rejecting the change restores. A Normal
  // without w:pPr gets an empty old block, filled below when the shared defaults are adopted.
  const NodeId old = ppr ? copy_without(dom, *ppr, "pPrChange") : dom.new_element(W::p_pr());
  if (!ppr) {
    if (adopt) {
      const NodeId spacing = dom.new_element(W::spacing_el());
      set_or_remove(dom, spacing, "after", dd_r->after);
      set_or_remove(dom, spacing, "line", dd_r->line);
      set_or_remove(dom, spacing, "lineRule", dd_r->line_rule);
      dom.add(old, spacing);
    }
    ppr = new_ppr_before_rpr(dom, *n);
  }
  // The existing w:spacing is reused, so attributes that the code below does not set stay in
  // place. A new one goes first in the block.
  auto take_spacing = [&]() {
    if (const auto existing = dom.element(*ppr, W::spacing_el())) return *existing;
    const NodeId created = dom.new_element(W::spacing_el());
    dom.add_first(*ppr, created);
    return created;
  };
  bool rebuild = !other_equal;
  if (target) {
    const NodeId spacing = take_spacing();
    // The spacing before is written when it differs from the redline's defaults and is otherwise
    // removed, so that it is inherited again. The members of the target follow the same rule, an
    // empty one taking its attribute away.
    set_or_remove(dom, spacing, "before", before_differs ? before : std::string());
    set_or_remove(dom, spacing, "after", target->after);
    set_or_remove(dom, spacing, "line", target->line);
    set_or_remove(dom, spacing, "lineRule", target->line_rule);
    rebuild = true;
  } else if (before_differs) {
    const NodeId spacing = take_spacing();
    // Only the spacing before differs in this branch. The other three agree with the redline's
    // defaults, so Normal's own copies are cleared and the defaults show through.
    for (const std::string_view local : {"after", "line", "lineRule"}) {
      dom.set_attribute_value(spacing, W::name(local), std::nullopt);
    }
    dom.set_attribute_value(spacing, W::name("before"), before);
  } else if (const auto spacing = dom.element(*ppr, W::spacing_el())) {
    // Nothing about the spacing needs stating over the defaults, so the whole element goes.
    dom.remove(*spacing);
  }
  // Comes before the two loops below, so that the line differences and the property differences
  // are written over its result instead of being undone by it.
  if (rebuild) sync_normal_ppr_with_revised(dom, *ppr, rn);
  if (!lines.empty()) {
    auto spacing = dom.element(*ppr, W::spacing_el());
    if (!spacing) {
      spacing = dom.new_element(W::spacing_el());
      insert_child_by_rank(dom, *ppr, *spacing, "spacing", ppr_child_rank);
    }
    for (const SpacingDeltaItem& item : lines) {
      // An item without a value stands for something the modified does not state, which is written
      // as "0" to cancel what the redline's defaults give.
      dom.set_attribute_value(*spacing, W::name(item.local), item.value.value_or("0"));
    }
  }
  // Each listed property replaces the one of the same name, so that the block does not hold it
  // twice, and goes before the first child of a higher rank to keep the schema's order. The ranks
  // are compared as unsigned numbers, under which a rank of -1 would count as the highest and sort
  // last.
  for (const auto& [local, element] : delta) {
    if (const auto existing = dom.element(*ppr, W::name(local))) dom.remove(*existing);
    const auto own = static_cast<std::uint32_t>(ppr_child_rank(local));
    std::optional<NodeId> before_node;
    for (const NodeId c : dom.elements(*ppr)) {
      if (static_cast<std::uint32_t>(ppr_child_rank(dom.name_ref(c).local())) > own) {
        before_node = c;
        break;
      }
    }
    if (before_node) dom.add_before_self(*before_node, element);
    else dom.add(*ppr, element);
  }
  // The record comes last: the schema puts w:pPrChange at the end of w:pPr, and the block by now
  // holds its final state while old holds the one from before.
  append_style_change_record(dom, redline_root, *ppr, old, "pPrChange", settings);
  return true;
}

// ---- Normal run properties ----

bool merge_normal_style_rpr(Dom& dom, NodeId redline_root, NodeId modified_root,
                            const comparer::DuzAzizazuvSettings& settings) {
  // The merge compares how the two Normals read over their defaults, and then rewrites the
  // redline's w:rPr in an order that matters: fonts and sizes, removal of what the modified lacks,
  // the defaults to state, the modified's own properties, and last kerning, ligatures and
  // languages.
  const auto n = find_normal_style(dom, redline_root);
  if (!n) return false;
  const auto rn = find_normal_style(dom, modified_root);
  // Two Normal styles without properties still differ in effect when the
  // document defaults under them do: the change goes to the Normal style.
  if (!declares_properties(dom, *n) && !(rn && declares_properties(dom, *rn)) &&
      props_signature(dom, rpr_default(dom, redline_root)) == props_signature(dom, rpr_default(dom, modified_root))) {
    return false;
  }
  const NormalRunMetrics theirs = effective_normal_rpr_metrics(dom, modified_root, rn);
  const NormalRunMetrics mine = effective_normal_rpr_metrics(dom, redline_root, n);
  const auto dd_r = rpr_default(dom, redline_root);
  const auto dd_b = rpr_default(dom, modified_root);
  const auto r_rpr = child(dom, rn, "rPr");
  const std::vector<DefaultToState> to_state = defaults_to_state(dom, dd_r, dd_b, r_rpr, child(dom, *n, "rPr"));
  // Nothing is written unless at least one of these readings differs. They are compared over the
  // defaults, so a value one document states in Normal and the other in its defaults counts as the
  // same.
  if (same_run_metrics(theirs, mine) && same_kerning_and_ligatures(dom, n, dd_r, rn, dd_b) && to_state.empty() &&
      same_languages(dom, n, dd_r, rn, dd_b) && other_run_reading(dom, n, dd_r) == other_run_reading(dom, rn, dd_b)) {
    return false;
  }
  auto rpr = dom.element(*n, W::r_pr());
  // A Normal without w:rPr takes a copy of the redline's run defaults as its old state, since that
  // is what its text read before; with no defaults either, the old state is empty.
  const NodeId old = rpr ? copy_without(dom, *rpr, "rPrChange")
                         : dd_r ? copy_without(dom, *dd_r, "rPrChange") : dom.new_element(W::r_pr());
  if (!rpr) {
    rpr = dom.new_element(W::r_pr());
    dom.add(*n, *rpr);
  }
  // Fonts.
  auto fonts = dom.element(*rpr, W::name("rFonts"));
  if (!fonts) {
    fonts = dom.new_element(W::name("rFonts"));
    dom.add_first(*rpr, *fonts);
  }
  const auto dd_fonts = child(dom, dd_r, "rFonts");
  for (std::size_t i = 0; i < FONT_GROUPS.size(); ++i) {
    // A copy of the slot, so the built-in font filled in below does not alter theirs. Both
    // attributes of the slot are then set or cleared together: a theme attribute left over from
    // the redline would otherwise hide the plain font written beside it.
    auto [plain, theme] = theirs.fonts[i];
    // A font the modified leaves to nothing reads as the built-in one, which
    // Normal states where the redline's defaults give another.
    if (!plain && !theme &&
        (w_attribute(dom, dd_fonts, FONT_GROUPS[i].first) || w_attribute(dom, dd_fonts, FONT_GROUPS[i].second))) {
      plain = "Times New Roman";
    }
    dom.set_attribute_value(*fonts, W::name(FONT_GROUPS[i].first),
                            plain ? std::optional<std::string_view>(*plain) : std::nullopt);
    dom.set_attribute_value(*fonts, W::name(FONT_GROUPS[i].second),
                            theme ? std::optional<std::string_view>(*theme) : std::nullopt);
  }
  // Sizes.
  for (const auto& [local, value] : {std::pair<std::string_view, std::optional<std::string>>{"sz", theirs.sz},
                                     std::pair<std::string_view, std::optional<std::string>>{"szCs", theirs.sz_cs}}) {
    auto set_size = [&](std::string_view v) {
      auto el = dom.element(*rpr, W::name(local));
      if (!el) {
        el = dom.new_element(W::name(local));
        add_rpr_child_in_order(dom, *rpr, *el, local);
      }
      dom.set_attribute_value(*el, W::val(), v);
    };
    // Three cases: the modified's size is written; without one, "20" is written when the redline's
    // defaults state a size; otherwise Normal's own size is removed. For example, a default w:sz
    // of "22" in the redline and no size in the modified gives "20", which stops the 22 from
    // showing.
    if (value) set_size(*value);
    else if (child(dom, dd_r, local)) set_size("20");
    else if (const auto el = dom.element(*rpr, W::name(local))) dom.remove(*el);
  }
  // Normal's other run properties follow the modified's.
  for (const NodeId c : dom.elements(*rpr)) {
    const XName& name = dom.name_ref(c);
    if (name.ns() != W::URI || is_separately_merged_rpr(name)) continue;
    if (r_rpr && dom.element(*r_rpr, name)) continue;
    if (const auto replacement = child(dom, dd_b, name.local())) dom.replace_with(c, {dom.clone_subtree(*replacement)});
    else dom.remove(c);
  }
  // Must follow the loop above: a property written at its built-in value is missing from both the
  // modified's Normal and its defaults, so that loop would take it out again.
  for (const auto& [source, built_in] : to_state) {
    const std::string local(dom.name_ref(source).local_name());
    NodeId element = built_in ? dom.new_element(W::name(local)) : dom.clone_subtree(source);
    if (built_in) {
      // Taking the first slot without a check relies on defaults_to_state, which marks a property
      // built_in just when it has one slot with a built-in value.
      const auto slots = revision_processor::style_records::prop_slots(dom, source);
      const auto pairs = slots.front().first.built_in().value_or(revision_processor::style_records::Pairs{});
      for (const auto& [name, value] : pairs) dom.set_attribute_value(element, W::name(name), value);
    }
    add_rpr_child_in_order(dom, *rpr, element, local);
  }
  // Kerning and ligatures the original's Normal states are its own: where
  // the modified's Normal states none they give way to the defaults below.
  for (const XName& name : {W::name("kern"), W14::name("ligatures")}) {
    if (r_rpr && dom.element(*r_rpr, name)) continue;
    if (const auto left = dom.element(*rpr, name)) dom.remove(*left);
  }
  if (r_rpr) {
    // Copies the modified's own properties over the redline's. Fonts, sizes and languages are
    // passed over, having their own steps, while kerning is let through because this loop is where
    // its stated value is taken.
    for (const NodeId d : dom.elements(*r_rpr)) {
      const XName& name = dom.name_ref(d);
      if (is_separately_merged_rpr(name) && name.local() != "kern") continue;
      // Ligatures are in the W14 namespace, so the lookup by W name below would miss an existing
      // element and add a second one. A new one is appended at the end, after the W properties.
      if (name.ns() == W14::URI && name.local() == "ligatures") {
        if (const auto left = dom.element(*rpr, name)) dom.replace_with(*left, {dom.clone_subtree(d)});
        else dom.add(*rpr, dom.clone_subtree(d));
        continue;
      }
      const NodeId copy = dom.clone_subtree(d);
      if (const auto existing = dom.element(*rpr, W::name(name.local()))) dom.replace_with(*existing, {copy});
      else add_rpr_child_in_order(dom, *rpr, copy, name.local());
    }
  }
  // Kerning and ligatures.
  {
    const auto a = w_attribute(dom, child(dom, dd_r, "kern"), "val");
    const auto b = w_attribute(dom, child(dom, dd_b, "kern"), "val");
    // Normal states no kerning at this point, so the text would take the redline's default. Where
    // the two defaults differ, the modified's is written, or "0" when it has none: a redline
    // default of "2" and none in the modified gives w:kern="0".
    if (a != b && !dom.element(*rpr, W::name("kern"))) {
      const NodeId el = dom.new_element(W::name("kern"));
      dom.set_attribute_value(el, W::val(), b.value_or("0"));
      add_rpr_child_in_order(dom, *rpr, el, "kern");
    }
  }
  {
    const auto a = w14_val(dom, dd_r);
    const auto b = w14_val(dom, dd_b);
    // The same for ligatures, with "none" as the value that switches the redline's default off.
    if (a != b && !dom.element(*rpr, W14::name("ligatures"))) {
      const NodeId el = dom.new_element(W14::name("ligatures"));
      dom.set_attribute_value(el, W14::name("val"), b.value_or("none"));
      dom.add(*rpr, el);
    }
  }
  // Languages.
  {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> ROWS = {
        {{"val", "en-US"}, {"eastAsia", "en-US"}, {"bidi", "ar-SA"}}};
    const auto r_lang = child(dom, r_rpr, "lang");
    const auto b_lang = child(dom, dd_b, "lang");
    const auto a_lang = child(dom, dd_r, "lang");
    std::vector<std::pair<std::string_view, std::string>> rows;
    for (const auto& [attr, fallback] : ROWS) {
      // Each language attribute is settled alone: the modified's Normal, then its defaults, then
      // the built-in language.
      auto revised = w_attribute(dom, r_lang, attr);
      if (!revised) revised = w_attribute(dom, b_lang, attr);
      const std::string theirs_value = revised.value_or(std::string(fallback));
      // Compared with the redline's defaults and not with its Normal, because Normal's present
      // w:lang is removed below in any case. If the modified reads en-GB over a redline default of
      // en-US and the other two agree, the new w:lang holds w:val="en-GB" alone.
      const std::string mine_value = w_attribute(dom, a_lang, attr).value_or(std::string(fallback));
      if (theirs_value != mine_value) rows.emplace_back(attr, theirs_value);
    }
    if (const auto existing = dom.element(*rpr, W::name("lang"))) dom.remove(*existing);
    if (!rows.empty()) {
      const NodeId lang = dom.new_element(W::name("lang"));
      for (const auto& [attr, value] : rows) dom.set_attribute_value(lang, W::name(attr), value);
      add_rpr_child_in_order(dom, *rpr, lang, "lang");
    }
  }
  append_style_change_record(dom, redline_root, *rpr, old, "rPrChange", settings);
  return true;
}

// Removes from Normal's run properties what the redline's defaults give anyway, so each removal
// leaves the reading as it was. The change record is not edited here. Returns whether anything was
// removed.
bool prune_normal_rpr_context_equal_attrs(Dom& dom, NodeId redline_root) {
  const auto n = find_normal_style(dom, redline_root);
  const auto rpr = child(dom, n, "rPr");
  if (!rpr) return false;
  const auto context = rpr_default(dom, redline_root);
  bool changed = false;
  // The second member is what a missing default reads as. Kerning has "0", so a stated w:kern="0"
  // goes even without a default. The sizes have an empty text, and since an empty value is not
  // removed, a size stays when the defaults state none.
  for (const auto& [local, fallback] : {std::pair<std::string_view, std::string_view>{"kern", "0"},
                                        std::pair<std::string_view, std::string_view>{"sz", ""},
                                        std::pair<std::string_view, std::string_view>{"szCs", ""}}) {
    const auto el = dom.element(*rpr, W::name(local));
    if (!el) continue;
    const std::string value(dom.attribute(*el, W::val()).value_or(""));
    const auto ctx = child(dom, context, local);
    const std::string ctx_value = ctx ? std::string(dom.attribute(*ctx, W::val()).value_or("")) : std::string(fallback);
    if (!value.empty() && value == ctx_value) {
      dom.remove(*el);
      changed = true;
    }
  }
  if (const auto lig = dom.element(*rpr, W14::name("ligatures"))) {
    const std::string value(dom.attribute(*lig, W14::name("val")).value_or(""));
    const auto ctx_lig = context ? dom.element(*context, W14::name("ligatures")) : std::nullopt;
    const std::string ctx_value =
        ctx_lig ? std::string(dom.attribute(*ctx_lig, W14::name("val")).value_or("")) : std::string("none");
    if (value == ctx_value) {
      dom.remove(*lig);
      changed = true;
    }
  }
  if (const auto fonts = dom.element(*rpr, W::name("rFonts"))) {
    const auto ctx_fonts = child(dom, context, "rFonts");
    // A slot's font and theme font go together, the theme font winning
    // over the font beside it: a slot that reads as the defaults' goes
    // whole; otherwise only a font its own theme font hides goes, where the
    // defaults repeat it.
    const auto slot_of = [&](std::optional<NodeId> el, const auto& slot) {
      return FontSlot{w_attribute(dom, el, slot.first), w_attribute(dom, el, slot.second)};
    };
    for (const auto& slot : FONT_GROUPS) {
      const FontSlot mine = slot_of(*fonts, slot);
      const FontSlot theirs = slot_of(ctx_fonts, slot);
      // An empty slot is not counted as alike, so there is nothing to remove for it. {Arial,
      // minorHAnsi} over a default of {none, minorHAnsi} reads alike and loses both attributes.
      const bool reads_alike = font_key(mine) && font_key(mine) == font_key(theirs);
      if (reads_alike) {
        dom.set_attribute_value(*fonts, W::name(slot.first), std::nullopt);
        dom.set_attribute_value(*fonts, W::name(slot.second), std::nullopt);
        // The slot reads otherwise through its theme font, which hides the plain font beside it.
        // {Calibri, majorHAnsi} over {Calibri, minorHAnsi} loses just Calibri, which the defaults
        // repeat; the theme font stays.
        changed = true;
      } else if (mine.first && mine.second && mine.first == theirs.first) {
        dom.set_attribute_value(*fonts, W::name(slot.first), std::nullopt);
        changed = true;
      }
    }
    // An element left without attributes states nothing, so it goes as well.
    if (dom.attrs(*fonts).empty()) {
      dom.remove(*fonts);
      changed = true;
    }
  }
  return changed;
}

// ---- Document-default neutralizers ----

bool bake_bothsides_dd_disabling_neutralizers(Dom& dom, NodeId redline_root, NodeId modified_root) {
  // Finds out whether the redline's defaults switch on kerning or ligatures that the modified's
  // leave off. If so, the redefined styles that do not get the property from their chain are given
  // one that switches it off.
  const auto dd_r = rpr_default(dom, redline_root);
  const auto dd_b = rpr_default(dom, modified_root);
  bool kern_on = false;
  if (const auto kern = w_attribute(dom, child(dom, dd_r, "kern"), "val")) {
    const auto number = signed_number(*kern);
    const auto revised = w_attribute(dom, child(dom, dd_b, "kern"), "val");
    // Kerning that is not a whole number, or is 0 or less, does not count as switched on. In the
    // modified, a missing value and "0" both count as off; any other value means there is nothing
    // to neutralize here.
    kern_on = number && *number > 0 && (!revised || *revised == "0");
  }
  bool lig_on = false;
  if (const auto lig = w14_val(dom, dd_r); lig && *lig != "none") {
    const auto revised = w14_val(dom, dd_b);
    lig_on = !revised || *revised == "none";
  }
  if (!kern_on && !lig_on) return false;
  const StyleMap index = style_id_index(dom, redline_root);
  const auto normal = find_normal_style(dom, redline_root);
  std::vector<std::pair<std::size_t, NodeId>> ordered;
  for (const NodeId s : dom.elements(redline_root, W::name("style"))) ordered.emplace_back(depth_of(dom, index, s), s);
  // Base styles come before the styles built on them, so a neutralizer written to a base is in
  // place when a style based on it is checked. The stable sort keeps document order among styles
  // of equal depth.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  bool changed = false;
  for (const auto& [depth, s] : ordered) {
    // Normal is left out, as its kerning and ligatures are settled in merge_normal_style_rpr.
    if (s == normal) continue;
    const auto type = dom.attribute(s, W::name("type"));
    if (!type || (*type != "paragraph" && *type != "character")) continue;
    if (!is_redefined(dom, s)) continue;
    const bool character = *type == "character";
    for (const bool kern : {true, false}) {
      if (kern ? !kern_on : !lig_on) continue;
      const XName name = kern ? W::name("kern") : W14::name("ligatures");
      if (inherits_run_property(dom, index, s, name)) continue;
      // A character style also sits on top of a paragraph's style, so it is left alone where
      // Normal's chain has the property, even though its own chain does not lead there.
      if (character && normal && inherits_run_property(dom, index, *normal, name)) continue;
      const NodeId rpr = ensure_style_props(dom, s, "rPr");
      const NodeId el = kern ? make_kerning_neutralizer(dom) : make_ligatures_neutralizer(dom);
      add_rpr_child_in_order(dom, rpr, el, kern ? "kern" : "ligatures");
      changed = true;
    }
  }
  return changed;
}

// ---- Normal's records cascaded to the styles based on it ----

namespace {

// The run properties that flip along a style's chain.
constexpr std::array<std::string_view, 12> FLIPPING_TOGGLES = {
    "b", "bCs", "caps", "emboss", "i", "iCs", "imprint", "outline", "shadow", "smallCaps", "strike", "vanish"};

}  // namespace

// Normal's change shows through in the paragraph styles based on it, so they get records too. Each
// record's old state is Normal's former properties with the style's own laid over them; the
// current properties stay as they are. It has to run after Normal has its records, since without
// one it does nothing.
bool cascade_normal_change_to_based_styles(Dom& dom, NodeId redline_root,
                                           const comparer::DuzAzizazuvSettings& settings) {
  const auto n = find_normal_style(dom, redline_root);
  if (!n) return false;
  const auto p_change = child(dom, child(dom, n, "pPr"), "pPrChange");
  const auto r_change = child(dom, child(dom, n, "rPr"), "rPrChange");
  if (!p_change && !r_change) return false;
  // The old values come from inside Normal's records. When a record holds no former spacing or run
  // properties, the matching half of the loop below is skipped.
  const auto old_spacing = child(dom, child(dom, p_change, "pPr"), "spacing");
  const auto old_rpr = child(dom, r_change, "rPr");
  bool changed = false;
  for (const NodeId s : dom.elements(redline_root, W::name("style"))) {
    if (dom.attribute(s, W::name("type")) != std::optional<std::string_view>("paragraph")) continue;
    if (dom.attribute(s, W::name("styleId")) == std::optional<std::string_view>("Normal")) continue;
    const auto based = dom.element(s, W::name("basedOn"));
    // Takes in the styles based directly on the id Normal. A style further down the chain gets no
    // record from this pass.
    if (!based || dom.attribute(*based, W::val()) != std::optional<std::string_view>("Normal")) continue;
    if (old_spacing) {
      auto ppr = dom.element(s, W::p_pr());
      if (!ppr) ppr = new_ppr_before_rpr(dom, s);
      // A style that has its own paragraph record keeps it; the same test for run properties
      // stands further down.
      if (!dom.element(*ppr, W::name("pPrChange"))) {
        const NodeId old = dom.new_element(W::p_pr());
        for (const NodeId c : dom.elements(*ppr)) {
          if (!dom.name_is(c, W::name("pPrChange"))) dom.add(old, dom.clone_subtree(c));
        }
        if (const auto spacing = dom.element(old, W::spacing_el())) {
          // The style's own spacing wins, and just a missing line is filled in, together with its
          // rule. An own w:after="0" over a former w:line="259" with rule auto gives an old state
          // with all three; an own line keeps the element as it stands.
          if (!dom.attribute(*spacing, W::name("line"))) {
            for (const std::string_view local : {"line", "lineRule"}) {
              if (const auto v = dom.attribute(*old_spacing, W::name(local))) {
                dom.set_attribute_value(*spacing, W::name(local), std::string(*v));
              }
            }
          }
        } else {
          // Without spacing of its own the style read Normal's former spacing in full, so the old
          // state takes the whole element.
          dom.add(old, dom.clone_subtree(*old_spacing));
        }
        append_style_change_record(dom, redline_root, *ppr, old, "pPrChange", settings);
        changed = true;
      }
    }
    if (old_rpr) {
      auto rpr = dom.element(s, W::r_pr());
      if (!rpr) {
        rpr = dom.new_element(W::r_pr());
        dom.add(s, *rpr);
      }
      // Skips to the next style, which loses nothing because the run properties are the last step
      // of the loop.
      if (dom.element(*rpr, W::name("rPrChange"))) continue;
      // A fresh copy for each style, because the code below takes elements out of it and adds
      // others.
      const NodeId old = copy_without(dom, *old_rpr, "rPrChange");
      // A toggle Normal's old properties hold is inherited on rejecting: a
      // copy in the based style would flip it back off.
      std::vector<NodeId> toggles;
      for (const NodeId c : dom.elements(old)) {
        const XName& name = dom.name_ref(c);
        if (name.ns() == W::URI &&
            std::find(FLIPPING_TOGGLES.begin(), FLIPPING_TOGGLES.end(), name.local()) != FLIPPING_TOGGLES.end()) {
          toggles.push_back(c);
        }
      }
      for (const NodeId c : toggles) dom.remove(c);
      // Lays the style's own properties over Normal's former ones: one of the same name replaces
      // it, the others are added at their place in the order.
      for (const NodeId c : dom.elements(*rpr)) {
        const XName& name = dom.name_ref(c);
        if (dom.name_is(c, W::name("rPrChange"))) continue;
        const NodeId copy = dom.clone_subtree(c);
        if (const auto existing = dom.element(old, name)) {
          // Fonts and languages hold several independent settings in one element, so replacing the
          // element whole would lose Normal's former values for the attributes the style does not
          // state. The copy is completed from them before the old element is removed.
          if (name.ns() == W::URI && (name.local() == "rFonts" || name.local() == "lang")) {
            complete_attributes(dom, copy, *existing, name.local());
          }
          dom.remove(*existing);
        }
        add_rpr_child_in_order(dom, old, copy, name.local());
      }
      append_style_change_record(dom, redline_root, *rpr, old, "rPrChange", settings);
      changed = true;
    }
  }
  return changed;
}

// ---- Main paragraph styles' line spacing and fonts ----

namespace {

// 1 or 2 for the group of the style id in one pass, 0 for none.
int target_group(const Dom& dom, NodeId style, bool line_pass) {
  // Group 1 styles may be given a new element, while group 2 styles are touched just where they
  // already have one. A style without w:type is let through as a paragraph style.
  const auto type = dom.attribute(style, W::name("type"));
  if (type && *type != "paragraph") return 0;
  const auto id = dom.attribute(style, W::name("styleId"));
  if (!id) return 0;
  if (*id == "Title" || *id == "ListParagraph") return 1;
  if (*id == "HighlightedStyle") return line_pass ? 2 : 1;
  // Matches Heading1 to Heading6. Heading7 fails on the digit and Heading10 on the length, so both
  // fall to group 0.
  if (id->size() == 8 && id->starts_with("Heading") && (*id)[7] >= '1' && (*id)[7] <= '6') return 2;
  return 0;
}

// Drops the w:ascii and w:hAnsi of a w:rFonts where the same element names
// that slot's theme font, which wins over it: the style reads as before.
// Whether any was dropped.
bool drop_latin_fonts_a_theme_font_hides(Dom& dom, NodeId fonts) {
  bool changed = false;
  for (const auto& [slot, theme] : {std::pair<std::string_view, std::string_view>{"ascii", "asciiTheme"},
                                    std::pair<std::string_view, std::string_view>{"hAnsi", "hAnsiTheme"}}) {
    if (!dom.attribute(fonts, W::name(slot)) || !dom.attribute(fonts, W::name(theme))) continue;
    dom.set_attribute_value(fonts, W::name(slot), std::nullopt);
    changed = true;
  }
  return changed;
}

// Whether a property set (pPr or rPr) of the chain's styles holds a change
// record: rejecting reads that style otherwise, so what the chain gives
// differs between the readings.
bool chain_records(const Dom& dom, const std::vector<NodeId>& chain, std::string_view props) {
  const std::string record = std::string(props) + "Change";
  return std::any_of(chain.begin(), chain.end(),
                     [&](NodeId s) { return child(dom, child(dom, s, props), record).has_value(); });
}

}  // namespace

// Runs when Normal states a line of 240 and no spacing before other than "0". It then writes
// single line spacing out in the listed styles where they inherit it already, so the text reads
// the same afterwards.
bool normalize_word_paragraph_style_line(Dom& dom, NodeId redline_root) {
  const auto n = find_normal_style(dom, redline_root);
  const auto spacing = child(dom, child(dom, n, "pPr"), "spacing");
  if (!spacing) return false;
  const auto before = dom.attribute(*spacing, W::name("before"));
  if (dom.attribute(*spacing, W::name("line")) != std::optional<std::string_view>("240") || (before && *before != "0")) {
    return false;
  }
  const StyleMap index = style_id_index(dom, redline_root);
  // What the style's chain and the document defaults give it already: the
  // spacing written says only that, so the style reads as before.
  // Nothing where the chain reads otherwise on rejecting.
  const auto inherited = [&](NodeId s) -> std::optional<StyleLevels> {
    const std::vector<NodeId> chain = basedon_chain(dom, index, s);
    if (chain_records(dom, chain, "pPr")) return std::nullopt;
    return style_levels(dom, chain, redline_root, true);
  };
  const std::pair<std::string, std::string> single{"240", "auto"};
  bool changed = false;
  for (const NodeId s : dom.elements(redline_root, W::name("style"))) {
    const int group = target_group(dom, s, true);
    if (group == 0) continue;
    auto ppr = dom.element(s, W::p_pr());
    const auto own = ppr ? dom.element(*ppr, W::spacing_el()) : std::nullopt;
    if (own) {
      // A line the style states itself is kept, whatever its value.
      if (dom.attribute(*own, W::name("line"))) continue;
      const auto levels = inherited(s);
      if (!levels || resolve_line_spacing(dom, *levels) != single) continue;
      dom.set_attribute_value(*own, W::name("line"), "240");
      dom.set_attribute_value(*own, W::name("lineRule"), "auto");
      changed = true;
    } else if (group == 1) {
      const auto levels = inherited(s);
      // The new element states the line and the spacing after, so both must be inherited with
      // exactly these values: 240 with rule auto, and an after of "0". If one differs, writing the
      // element would change how the style reads.
      if (!levels || resolve_line_spacing(dom, *levels) != single || resolve_spacing_attribute(dom, *levels, "after") != "0")
        continue;
      if (!ppr) ppr = new_ppr_before_rpr(dom, s);
      const NodeId created = dom.new_element(W::spacing_el());
      dom.set_attribute_value(created, W::name("after"), "0");
      dom.set_attribute_value(created, W::name("line"), "240");
      dom.set_attribute_value(created, W::name("lineRule"), "auto");
      insert_child_by_rank(dom, *ppr, created, "spacing", ppr_child_rank);
      changed = true;
    }
  }
  return changed;
}

// Works from the plain fonts that Normal states and does nothing unless w:ascii is among them.
// Group 1 styles without w:rFonts get those fonts written out; group 2 styles with a w:rFonts can
// lose Latin fonts that a theme font hides.
bool align_paragraph_style_fonts_with_normal(Dom& dom, NodeId redline_root) {
  const auto n = find_normal_style(dom, redline_root);
  const auto fonts = child(dom, child(dom, n, "rPr"), "rFonts");
  if (!fonts) return false;
  const auto ascii = dom.attribute(*fonts, W::name("ascii"));
  if (!ascii) return false;
  const std::string normal_ascii(*ascii);
  std::vector<std::pair<std::string_view, std::string>> pairs;
  for (const std::string_view local : {"ascii", "hAnsi", "eastAsia", "cs"}) {
    if (const auto v = dom.attribute(*fonts, W::name(local))) pairs.emplace_back(local, std::string(*v));
  }
  const StyleMap index = style_id_index(dom, redline_root);
  bool changed = false;
  for (const NodeId s : dom.elements(redline_root, W::name("style"))) {
    const int group = target_group(dom, s, false);
    const auto rpr = dom.element(s, W::r_pr());
    if (group == 0 || !rpr) continue;
    const auto own = dom.element(*rpr, W::name("rFonts"));
    if (group == 1) {
      if (own) continue;
      // Only where the style's chain gives it Normal's fonts already (a
      // theme font of Normal's wins over the fonts copied here).
      const std::vector<NodeId> chain = basedon_chain(dom, index, s);
      if (chain_records(dom, chain, "rPr")) continue;
      const StyleLevels levels = style_levels(dom, chain, redline_root, false);
      const bool reads_alike = std::all_of(FONT_GROUPS.begin(), FONT_GROUPS.end(), [&](const auto& slot) {
        const auto copied = std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == slot.first; });
        // A slot Normal does not state is not written, so it passes. For the others the key must
        // be that of a plain font: when the chain resolves to a theme font, its "t:" key cannot
        // equal the "c:" key of the copy, and the style is left alone.
        return copied == pairs.end() ||
               font_key(resolve_font_slot(dom, levels, slot.first, slot.second)) == font_key(FontSlot{copied->second, std::nullopt});
      });
      if (!reads_alike) continue;
      const NodeId created = dom.new_element(W::name("rFonts"));
      for (const auto& [local, value] : pairs) dom.set_attribute_value(created, W::name(local), value);
      add_rpr_child_in_order(dom, *rpr, created, "rFonts");
      changed = true;
    } else if (own) {
      const auto own_ascii = dom.attribute(*own, W::name("ascii"));
      // Nothing is done for a style that names no Latin font or names the same one as Normal.
      if (!own_ascii || *own_ascii == normal_ascii) continue;
      // The call stands first in the expression on purpose: after changed, the || would skip it as
      // soon as one style had been edited.
      changed = drop_latin_fonts_a_theme_font_hides(dom, *own) || changed;
    }
  }
  return changed;
}

// ---- Redefined styles' metrics ----

bool resolve_redefined_style_metrics(Dom& dom, NodeId redline_root, NodeId modified_root,
                                     const comparer::DuzAzizazuvSettings& settings) {
  // For each redefined paragraph style with a counterpart, compares what the modified's full chain
  // gives with what the redline's ancestors give. The style is made to state the differences and
  // to drop fonts, sizes and spacing it inherits correctly.
  const StyleMap redline_index = style_id_index(dom, redline_root);
  const StyleMap modified_index = style_id_index(dom, modified_root);
  const MatchKeyIndex modified_keys = match_key_index(dom, modified_root);
  std::vector<std::pair<std::size_t, NodeId>> ordered;
  for (const NodeId s : dom.elements(redline_root, W::name("style"))) {
    ordered.emplace_back(basedon_chain(dom, redline_index, s).size(), s);
  }
  // Ancestors are handled first, because a style is measured against its redline ancestors as they
  // stand after this pass has edited them. In another order, a style could be fitted to values its
  // base is about to lose.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  bool changed = false;
  for (const auto& [depth, s] : ordered) {
    if (dom.attribute(s, W::name("type")) != std::optional<std::string_view>("paragraph")) continue;
    const auto def = dom.attribute(s, W::name("default"));
    // The default paragraph style has its own merges above and is passed over here.
    if (def && (*def == "true" || *def == "1")) continue;
    if (!is_redefined(dom, s)) continue;
    const auto found = counterpart_style(dom, s, modified_index, modified_keys);
    if (!found) continue;
    const std::vector<NodeId> modified_chain = basedon_chain(dom, modified_index, *found);
    const auto parent = parent_style(dom, redline_index, s);
    const std::vector<NodeId> redline_ancestors =
        parent && *parent != s ? basedon_chain(dom, redline_index, *parent) : std::vector<NodeId>{};
    const StyleLevels theirs_run = style_levels(dom, modified_chain, modified_root, false);
    const StyleLevels theirs_para = style_levels(dom, modified_chain, modified_root, true);
    const StyleLevels mine_run = style_levels(dom, redline_ancestors, redline_root, false);
    const StyleLevels mine_para = style_levels(dom, redline_ancestors, redline_root, true);

    // Run metrics.
    std::array<FontSlot, 4> revised_fonts;
    std::array<bool, 4> font_differs{};
    bool font_needed = false;
    for (std::size_t i = 0; i < FONT_GROUPS.size(); ++i) {
      revised_fonts[i] = resolve_font_slot(dom, theirs_run, FONT_GROUPS[i].first, FONT_GROUPS[i].second);
      const FontSlot inherited = resolve_font_slot(dom, mine_run, FONT_GROUPS[i].first, FONT_GROUPS[i].second);
      // A slot the modified's styles and defaults leave to nothing reads as
      // the built-in font, which the style states where the redline's base
      // styles and defaults give another.
      if (!revised_fonts[i].first && !revised_fonts[i].second && (inherited.first || inherited.second)) {
        revised_fonts[i].first = "Times New Roman";
      }
      font_differs[i] = font_key(revised_fonts[i]) != font_key(inherited);
      // Decides whether a missing w:rFonts is worth creating: some slot must differ and have a
      // font to write.
      font_needed = font_needed || (font_differs[i] && (revised_fonts[i].first || revised_fonts[i].second));
    }
    std::array<std::string, 2> revised_sizes;
    std::array<bool, 2> size_differs{};
    static constexpr std::array<std::string_view, 2> SIZES = {"sz", "szCs"};
    for (std::size_t i = 0; i < 2; ++i) {
      revised_sizes[i] = resolve_run_size(dom, theirs_run, SIZES[i]);
      // With a revised size of "24" over an inherited "22", the style must state 24; with "22"
      // over "22", its own size is redundant and is removed below.
      size_differs[i] = revised_sizes[i] != resolve_run_size(dom, mine_run, SIZES[i]);
    }
    // A block edited here that holds no record of its own states both
    // readings: it keeps what it stated under a record, so that rejecting
    // reads it as before.
    const auto keep_before = [&](std::optional<NodeId> props, std::string_view local, std::string_view record) {
      const bool recorded = props && dom.element(*props, W::name(record));
      return recorded ? std::optional<NodeId>() : props ? std::optional<NodeId>(copy_without(dom, *props, record))
                                                        : std::optional<NodeId>(dom.new_element(W::name(local)));
    };
    const auto record_before = [&](std::optional<NodeId> before, std::string_view local, std::string_view record) {
      // The block is looked up again, since it may have been created after the snapshot was taken.
      // An empty snapshot means the block has a record already, which is kept as it is.
      const auto props = dom.element(s, W::name(local));
      if (before && props) append_style_change_record(dom, redline_root, *props, *before, record, settings);
    };
    auto rpr = dom.element(s, W::r_pr());
    const auto rpr_before = keep_before(rpr, "rPr", "rPrChange");
    // The flag serves two purposes: the total so far is put aside, and changed then tells whether
    // this style's run properties were edited, which decides on a record. The two are joined again
    // after the record is written.
    const bool run_changed_before = changed;
    changed = false;
    if (!rpr && (font_needed || size_differs[0] || size_differs[1])) rpr = ensure_style_props(dom, s, "rPr");
    if (rpr) {
      auto fonts = dom.element(*rpr, W::name("rFonts"));
      if (!fonts && font_needed) {
        fonts = dom.new_element(W::name("rFonts"));
        dom.add_first(*rpr, *fonts);
      }
      if (fonts) {
        for (std::size_t i = 0; i < FONT_GROUPS.size(); ++i) {
          // A slot that does not differ gets an empty target, so both of its attributes are
          // cleared and the font is inherited. A slot that differs gets both members of the
          // revised one, which also clears a theme font that would hide a plain one.
          const FontSlot target = font_differs[i] ? revised_fonts[i] : FontSlot{};
          const auto plain = dom.attribute(*fonts, W::name(FONT_GROUPS[i].first));
          const auto theme = dom.attribute(*fonts, W::name(FONT_GROUPS[i].second));
          const FontSlot current{plain ? std::optional<std::string>(std::string(*plain)) : std::nullopt,
                                 theme ? std::optional<std::string>(std::string(*theme)) : std::nullopt};
          if (current == target) continue;
          dom.set_attribute_value(*fonts, W::name(FONT_GROUPS[i].first),
                                  target.first ? std::optional<std::string_view>(*target.first) : std::nullopt);
          dom.set_attribute_value(*fonts, W::name(FONT_GROUPS[i].second),
                                  target.second ? std::optional<std::string_view>(*target.second) : std::nullopt);
          changed = true;
        }
        if (dom.attrs(*fonts).empty()) dom.remove(*fonts);
      }
      for (std::size_t i = 0; i < 2; ++i) {
        if (const auto el = dom.element(*rpr, W::name(SIZES[i]))) {
          if (!size_differs[i]) {
            dom.remove(*el);
            changed = true;
          } else if (dom.attribute(*el, W::val()) != std::optional<std::string_view>(revised_sizes[i])) {
            dom.set_attribute_value(*el, W::val(), revised_sizes[i]);
            changed = true;
          }
        } else if (size_differs[i]) {
          const NodeId created = dom.new_element(W::name(SIZES[i]));
          dom.set_attribute_value(created, W::val(), revised_sizes[i]);
          add_rpr_child_in_order(dom, *rpr, created, SIZES[i]);
          changed = true;
        }
      }
    }

    // Written before the paragraph part, which leaves the loop early in places; a record put off
    // until later would be missed for a style with run changes alone.
    if (changed) record_before(rpr_before, "rPr", "rPrChange");
    changed = run_changed_before || changed;

    // Paragraph metrics.
    std::array<std::optional<std::string>, 4> targets;  // before, after, line, lineRule
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string_view local = i == 0 ? "before" : "after";
      const std::string revised = resolve_spacing_attribute(dom, theirs_para, local);
      if (revised != resolve_spacing_attribute(dom, mine_para, local)) targets[i] = revised;
    }
    const auto revised_line = resolve_line_spacing(dom, theirs_para);
    // Line and rule are compared and set as a pair, so a change in the rule alone also states the
    // line, and the style does not combine its own rule with an inherited line.
    if (revised_line != resolve_line_spacing(dom, mine_para)) {
      targets[2] = revised_line.first;
      targets[3] = revised_line.second;
    }
    const bool any_target = std::any_of(targets.begin(), targets.end(), [](const auto& t) { return t.has_value(); });
    auto ppr = dom.element(s, W::p_pr());
    const auto ppr_before = keep_before(ppr, "pPr", "pPrChange");
    if (!ppr) {
      // No block and nothing to state: creating one would leave an empty w:pPr in the style.
      if (!any_target) continue;
      ppr = ensure_style_props(dom, s, "pPr");
    }
    bool spacing_changed = false;
    auto spacing = dom.element(*ppr, W::spacing_el());
    if (!spacing) {
      if (!any_target) continue;
      spacing = dom.new_element(W::spacing_el());
      insert_child_by_rank(dom, *ppr, *spacing, "spacing", ppr_child_rank);
    }
    static constexpr std::array<std::string_view, 4> SPACING = {"before", "after", "line", "lineRule"};
    for (std::size_t i = 0; i < 4; ++i) {
      const auto current = dom.attribute(*spacing, W::name(SPACING[i]));
      // An attribute that is present is right when it equals its target, and a missing one is
      // right when there is no target. A stated value without a target is removed, because the
      // ancestors already give the modified's value.
      const bool same = current ? targets[i] && *targets[i] == *current : !targets[i];
      if (same) continue;
      dom.set_attribute_value(*spacing, W::name(SPACING[i]),
                              targets[i] ? std::optional<std::string_view>(*targets[i]) : std::nullopt);
      spacing_changed = true;
    }
    // Attributes may all have been cleared above, and an empty w:spacing says nothing.
    if (dom.attrs(*spacing).empty()) dom.remove(*spacing);
    if (spacing_changed) record_before(ppr_before, "pPr", "pPrChange");
    changed = changed || spacing_changed;
  }
  return changed;
}

}  // namespace document_comparer
