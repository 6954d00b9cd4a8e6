// Style-definition reconciliation: the modified's definitions merged into the
// redline's styles with the original ones kept as style change records, the
// records completed, inherited-only records dropped, the styles the modified
// lacks restored, theme colours re-resolved, and the sequence that runs them.
#include <algorithm>
#include <map>
#include <unordered_set>

#include "document_comparer/inputs.h"
#include "document_comparer/style_steps.h"
#include "document_comparer/styles.h"
#include "namespaces.h"
#include "opc/xml_pull.h"
#include "revision_processor/style_records.h"
#include "revision_processor/styles.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace document_comparer {

using namespaces::W;
using namespaces::W14;
using xmllinq::XName;

namespace {

struct Kind {
  std::string_view props, defaults, record;
};
constexpr std::array<Kind, 2> KINDS = {{{"pPr", "pPrDefault", "pPrChange"}, {"rPr", "rPrDefault", "rPrChange"}}};

// The properties whose stated "off" (or no kerning) reads as their absence;
// no ligatures is added apart.
constexpr std::array<std::string_view, 19> OFF_READS_ABSENT = {
    "b",    "bCs",        "i",       "iCs",       "caps",     "smallCaps",      "strike",
    "dstrike", "vanish",  "kern",    "bidi",      "keepNext", "keepLines",      "contextualSpacing",
    "suppressAutoHyphens", "pageBreakBefore", "suppressLineNumbers", "mirrorIndents", "suppressOverlap"};

// The properties whose w:val of "nothing" reads as their absence.
// A run's character spacing (w:spacing of a w:val) of none is among them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> NONE_READS_ABSENT = {
    {{"u", "none"}, {"vertAlign", "baseline"}, {"highlight", "none"}, {"color", "auto"}, {"spacing", "0"}}};

// A merged rFonts reading ("name=value" entries joined by 0x01) without the
// fonts of the slots whose theme font it also holds: the theme font wins.
std::string without_hidden_fonts(const std::string& merged) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> SLOTS = {
      {{"ascii", "asciiTheme"}, {"hAnsi", "hAnsiTheme"}, {"eastAsia", "eastAsiaTheme"}, {"cs", "cstheme"}}};
  std::vector<std::string_view> entries;
  for (std::size_t start = 0; start <= merged.size();) {
    const std::size_t end = std::min(merged.find('\x01', start), merged.size());
    entries.push_back(std::string_view(merged).substr(start, end - start));
    start = end + 1;
  }
  const auto key = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::string out;
  for (const std::string_view entry : entries) {
    const bool hidden = std::any_of(SLOTS.begin(), SLOTS.end(), [&](const auto& slot) {
      if (key(entry) != W::name(slot.first).clark()) return false;
      const std::string theme = W::name(slot.second).clark();
      return std::any_of(entries.begin(), entries.end(), [&](std::string_view e) { return key(e) == theme; });
    });
    if (hidden) continue;
    if (!out.empty()) out += '\x01';
    out += entry;
  }
  return out;
}

// A colour's signature without the value stated beside a theme colour:
// the theme colour (shaded or tinted) is what shows.
std::string without_hidden_colour(const std::string& signature) {
  if (signature.find('\x02') != std::string::npos) return signature;
  const std::string theme = std::string(1, '\x01') + W::name("themeColor").clark() + "=";
  if (signature.find(theme) == std::string::npos) return signature;
  const std::string value = std::string(1, '\x01') + W::val().clark() + "=";
  const std::size_t at = signature.find(value);
  if (at == std::string::npos) return signature;
  const std::size_t end = std::min(signature.find('\x01', at + 1), signature.size());
  return signature.substr(0, at) + signature.substr(end);
}

// The paragraph properties of parts whose stated "nothing" reads as their
// absence: no list (a list reference of id 0, which takes away the list a
// base gives) and no borders (every side nil).
constexpr std::array<std::string_view, 6> BORDER_SIDES = {"top", "left", "bottom", "right", "between", "bar"};

// The off form of such a property, detached; none for any other name.
std::optional<NodeId> part_off_form(Dom& dom, const XName& name) {
  if (name == W::name("numPr")) {
    const NodeId off = dom.new_element(name);
    const NodeId id = dom.new_element(W::name("numId"));
    dom.set_attribute_value(id, W::val(), "0");
    dom.add(off, id);
    return off;
  }
  if (name == W::name("pBdr")) {
    const NodeId off = dom.new_element(name);
    for (const std::string_view side : BORDER_SIDES) {
      const NodeId el = dom.new_element(W::name(side));
      dom.set_attribute_value(el, W::val(), "nil");
      dom.add(off, el);
    }
    return off;
  }
  return std::nullopt;
}

// The signatures of each such property written off, made once per pass.
class AbsentForms {
 public:
  explicit AbsentForms(Dom& dom) {
    for (const std::string_view local : OFF_READS_ABSENT) {
      for (const std::string_view value : {"0", "false", "off"}) {
        if (local == "kern" && value != "0") continue;
        const NodeId el = dom.new_element(W::name(local));
        dom.set_attribute_value(el, W::val(), value);
        forms_.emplace(W::name(local).clark(), style_prop_signature(dom, el));
      }
    }
    for (const auto& [local, value] : NONE_READS_ABSENT) {
      const NodeId el = dom.new_element(W::name(local));
      dom.set_attribute_value(el, W::val(), value);
      forms_.emplace(W::name(local).clark(), style_prop_signature(dom, el));
    }
    // No ligatures is what their absence reads as.
    const NodeId ligatures = dom.new_element(W14::name("ligatures"));
    dom.set_attribute_value(ligatures, W14::name("val"), "none");
    forms_.emplace(W14::name("ligatures").clark(), style_prop_signature(dom, ligatures));
    for (const std::string_view local : {"numPr", "pBdr"}) {
      const NodeId off = *part_off_form(dom, W::name(local));
      forms_.emplace(W::name(local).clark(), style_prop_signature(dom, off));
    }
  }
  // The map without the properties that read as absent, and without the
  // fonts a theme font beside them hides.
  PropMap reading(PropMap props) const {
    std::erase_if(props, [&](const auto& entry) {
      const auto [first, last] = forms_.equal_range(entry.first);
      return std::any_of(first, last, [&](const auto& form) { return form.second == entry.second; });
    });
    if (const auto fonts = props.find(W::name("rFonts").clark()); fonts != props.end()) {
      fonts->second = without_hidden_fonts(fonts->second);
    }
    if (const auto colour = props.find(W::name("color").clark()); colour != props.end()) {
      colour->second = without_hidden_colour(colour->second);
    }
    return props;
  }

 private:
  std::multimap<std::string, std::string> forms_;
};

std::optional<NodeId> child(const Dom& dom, std::optional<NodeId> node, std::string_view local) {
  return node ? dom.element(*node, W::name(local)) : std::nullopt;
}

bool type_is(const Dom& dom, NodeId style, std::string_view type) {
  return dom.attribute(style, W::name("type")) == std::optional<std::string_view>(type);
}

// w:type "paragraph" or no w:type.
bool paragraph_like(const Dom& dom, NodeId style) {
  const auto type = dom.attribute(style, W::name("type"));
  return !type || *type == "paragraph";
}

// A detached copy of the element without any w:{record} inside it.
NodeId copy_without_records(Dom& dom, NodeId element, std::string_view record) {
  const NodeId copy = dom.clone_subtree(element);
  for (const NodeId r : dom.descendants(copy, W::name(record))) {
    if (dom.parent(r)) dom.remove(r);
  }
  return copy;
}

// The style's w:{props}, created at its style-child rank when missing.
NodeId ensure_props(Dom& dom, NodeId style, std::string_view props) {
  if (const auto existing = dom.element(style, W::name(props))) return *existing;
  const NodeId created = dom.new_element(W::name(props));
  insert_child_by_rank(dom, style, created, props, style_child_rank);
  return created;
}

// The old properties inside the style's w:{props}/w:{record}, if any.
std::optional<NodeId> old_props(const Dom& dom, NodeId style, const Kind& kind) {
  return child(dom, child(dom, dom.element(style, W::name(kind.props)), kind.record), kind.props);
}

bool changed_for(const Dom& dom, NodeId style, const Kind& kind) {
  return child(dom, dom.element(style, W::name(kind.props)), kind.record).has_value();
}

// ---- Defaults differences of the merge's second phase ----

struct DefaultsReading {
  std::array<std::string, 3> spacing;  // before, after, line
  std::array<std::string, 3> run;      // kern, sz, szCs
  std::string ligatures;
  std::set<std::pair<std::string, std::string>> fonts;
};

DefaultsReading read_defaults(const Dom& dom, NodeId root) {
  DefaultsReading out;
  const auto spacing = docdefaults_spacing_element(dom, root);
  out.spacing = {attribute_or(dom, spacing, "before", "0"), attribute_or(dom, spacing, "after", "0"),
                 attribute_or(dom, spacing, "line", "240")};
  const auto rpr = rpr_default(dom, root);
  out.run = {child_value_or(dom, rpr, "kern", "0"), child_value_or(dom, rpr, "sz", "20"),
             child_value_or(dom, rpr, "szCs", "20")};
  const auto lig = rpr ? dom.element(*rpr, W14::name("ligatures")) : std::nullopt;
  const auto lig_val = lig ? dom.attribute(*lig, W14::name("val")) : std::nullopt;
  out.ligatures = std::string(lig_val.value_or("none"));
  if (const auto fonts = child(dom, rpr, "rFonts")) {
    for (const auto& [name, value] : dom.attributes(*fonts)) out.fonts.emplace(name.clark(), value);
  }
  return out;
}

// Whether some style of the chain has a first w:rPr with the named child.
bool chain_has_run_property(const Dom& dom, const std::vector<NodeId>& chain, const XName& name) {
  for (const NodeId s : chain) {
    if (const auto rpr = dom.element(s, W::r_pr()); rpr && dom.element(*rpr, name)) return true;
  }
  return false;
}

bool chain_has_spacing_attribute(const Dom& dom, const std::vector<NodeId>& chain, std::string_view local) {
  for (const NodeId s : chain) {
    const auto spacing = child(dom, dom.element(s, W::p_pr()), "spacing");
    if (spacing && dom.attribute(*spacing, W::name(local))) return true;
  }
  return false;
}

bool holds_any_record(const Dom& dom, NodeId style) {
  return dom.has_descendant(style, W::name("rPrChange")) || dom.has_descendant(style, W::name("pPrChange"));
}

// ---- Theme colours ----

std::optional<std::string> slot_colour(std::string_view theme, std::string_view slot) {
  const std::string open = "<a:" + std::string(slot) + ">";
  const std::size_t start = theme.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = theme.find("</a:" + std::string(slot) + ">", start);
  const std::string_view text = theme.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  std::size_t at = text.find("srgbClr val=\"");
  std::size_t skip = 13;
  if (at == std::string_view::npos) {
    at = text.find("lastClr=\"");
    skip = 9;
  }
  if (at == std::string_view::npos || text.size() - at - skip < 6) return std::nullopt;
  std::string colour(text.substr(at + skip, 6));
  if (std::any_of(colour.begin(), colour.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return std::nullopt;
  }
  for (char& c : colour) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return colour;
}

std::optional<std::string_view> scheme_slot(std::string_view value) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> SLOTS = {{
      {"text1", "dk1"},
      {"text2", "dk2"},
      {"background1", "lt1"},
      {"background2", "lt2"},
      {"accent1", "accent1"},
      {"accent2", "accent2"},
      {"accent3", "accent3"},
      {"accent4", "accent4"},
      {"accent5", "accent5"},
      {"accent6", "accent6"},
      {"hyperlink", "hlink"},
      {"followedHyperlink", "folHlink"},
  }};
  for (const auto& [name, slot] : SLOTS) {
    if (name == value) return slot;
  }
  return std::nullopt;
}

// One channel pair: an optional "+" and one or two hex digits.
std::optional<int> hex_pair(std::string_view pair) {
  if (!pair.empty() && pair.front() == '+') pair.remove_prefix(1);
  if (pair.empty()) return std::nullopt;
  int value = 0;
  for (const char c : pair) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

bool close_enough(std::string_view current, std::string_view expected) {
  if (current.size() != 6) return false;
  for (std::size_t i = 0; i < 3; ++i) {
    const int a = hex_pair(current.substr(i * 2, 2)).value_or(999);
    const int b = expected.size() >= i * 2 + 2 ? hex_pair(expected.substr(i * 2, 2)).value_or(0) : 0;
    if (a - b > 2 || b - a > 2) return false;
  }
  return true;
}

}  // namespace

// ---- Lacking styles and their restoration ----

std::vector<LackingStyle> styles_the_revision_lacks(Dom& dom, NodeId redline_root, NodeId modified_root) {
  std::set<StyleMatchKey> modified_keys;
  for (const NodeId s : dom.elements(modified_root, W::name("style"))) {
    if (auto key = style_match_key(dom, s)) modified_keys.insert(std::move(*key));
  }
  std::vector<LackingStyle> out;
  for (const NodeId s : dom.elements(redline_root, W::name("style"))) {
    auto key = style_match_key(dom, s);
    if (key && !modified_keys.contains(*key)) out.push_back({std::move(*key), dom.clone_subtree(s)});
  }
  return out;
}

bool restore_styles(Dom& dom, NodeId redline_root, std::vector<LackingStyle> lacking) {
  if (lacking.empty()) return false;
  // Key -> the redline's styles with it, in document order, and how many of
  // them entries have taken.
  std::map<StyleMatchKey, std::pair<std::vector<NodeId>, std::size_t>> by_key;
  for (const NodeId s : dom.elements(redline_root, W::name("style"))) {
    if (auto key = style_match_key(dom, s)) by_key[std::move(*key)].first.push_back(s);
  }
  bool changed = false;
  for (LackingStyle& entry : lacking) {
    const auto it = by_key.find(entry.key);
    if (it == by_key.end() || it->second.second >= it->second.first.size()) continue;
    const NodeId found = it->second.first[it->second.second++];
    if (xmllinq::serialize::serialize_element(dom, found) == xmllinq::serialize::serialize_element(dom, entry.copy)) {
      continue;
    }
    dom.replace_with(found, {entry.copy});
    changed = true;
  }
  return changed;
}

// ---- Merging the modified's definitions ----

namespace {

// The run properties a character style reads in a paragraph of the default
// paragraph style, as Word shows its text: the document defaults, then that
// style's chain, then the character style's own chain.
PropMap character_reading(const Dom& dom, NodeId styles_root, const StyleMap& index, NodeId style,
                          std::optional<NodeId> normal) {
  PropMap out = effective_chain_props(dom, styles_root, index, normal, "rPr", "rPrDefault");
  const PropMap defaults = effective_chain_props(dom, styles_root, index, std::nullopt, "rPr", "rPrDefault");
  for (auto& [key, value] : effective_chain_props(dom, styles_root, index, style, "rPr", "rPrDefault")) {
    const auto given = defaults.find(key);
    if (given == defaults.end() || given->second != value) out[key] = std::move(value);
  }
  return out;
}

// The w:numPr a style's paragraphs take through its chain: the nearest
// one stated.
std::optional<NodeId> chain_list(const Dom& dom, const StyleMap& index, NodeId style) {
  for (const NodeId s : basedon_chain(dom, index, style))
    if (const auto num_pr = child(dom, dom.element(s, W::p_pr()), "numPr")) return num_pr;
  return std::nullopt;
}

// The sorted signatures of a style's paragraph properties but its list
// reference.
std::vector<std::string> stated_but_lists(const Dom& dom, NodeId style) {
  std::vector<std::string> out;
  if (const auto ppr = dom.element(style, W::p_pr()))
    for (const NodeId c : dom.elements(*ppr)) {
      const std::string_view local = dom.name_ref(c).local();
      if (local != "numPr" && !is_style_prop_noise(local)) out.push_back(style_prop_signature(dom, c));
    }
  std::sort(out.begin(), out.end());
  return out;
}

// Whether two list references, the redline's and the modified's, take the
// same level of lists that show alike.
bool lists_show_alike(const Dom& dom, std::optional<NodeId> mine, std::optional<NodeId> theirs, StyleLists& lists) {
  if (!mine || !theirs) return false;
  const auto value = [&](NodeId num_pr, std::string_view local) {
    return w_attribute(dom, child(dom, num_pr, local), "val");
  };
  if (value(*mine, "ilvl") != value(*theirs, "ilvl")) return false;
  const auto id_mine = value(*mine, "numId");
  const auto id_theirs = value(*theirs, "numId");
  if (!id_mine || !id_theirs) return false;
  const std::string& shown = lists.redline.shows(*id_mine);
  return !shown.empty() && shown == lists.modified.shows(*id_theirs);
}

}  // namespace

bool merge_revised_style_definitions(Dom& dom, NodeId redline_root, NodeId modified_root,
                                     const comparer::DuzAzizazuvSettings& settings,
                                     const std::set<StyleMatchKey>& original_keys, const InheritedOnly& inherited,
                                     StyleLists* lists) {
  const StyleMap redline_index = style_id_index(dom, redline_root);
  const StyleMap modified_index = style_id_index(dom, modified_root);
  const MatchKeyIndex pairing = match_key_index(dom, modified_root);
  const auto redline_normal = find_normal_style(dom, redline_root);
  const auto modified_normal = find_normal_style(dom, modified_root);
  bool changed = false;
  const AbsentForms absent(dom);
  for (const NodeId s : dom.elements(redline_root, W::name("style"))) {
    if (s == redline_normal) continue;
    const auto key = style_match_key(dom, s);
    const auto found = key ? pairing.find(*key) : pairing.end();
    if (found == pairing.end() || found->second == modified_normal) continue;
    const NodeId r = found->second;
    for (const Kind& kind : KINDS) {
      if (declared_props_signature(dom, s, kind.props) == declared_props_signature(dom, r, kind.props)) continue;
      // Lists of two numbering parts are named by ids of their own: two
      // that show alike are the same list.
      const bool lists_alike =
          lists && kind.props == "pPr" &&
          lists_show_alike(dom, chain_list(dom, redline_index, s), chain_list(dom, modified_index, r), *lists);
      if (lists_alike && stated_but_lists(dom, s) == stated_but_lists(dom, r)) continue;
      // A property stated off reads as one not stated.
      PropMap mine = absent.reading(effective_chain_props(dom, redline_root, redline_index, s, kind.props, kind.defaults));
      PropMap theirs =
          absent.reading(effective_chain_props(dom, modified_root, modified_index, r, kind.props, kind.defaults));
      if (mine == theirs) continue;
      if (lists_alike) {
        const std::string num_pr = W::name("numPr").clark();
        mine.erase(num_pr);
        theirs.erase(num_pr);
        if (mine == theirs) continue;
      }
      // A character style whose text reads alike over each side's default
      // paragraph style differs only in defaults that style states over.
      if (kind.props == "rPr" && type_is(dom, s, "character") && redline_normal && modified_normal &&
          absent.reading(character_reading(dom, redline_root, redline_index, s, redline_normal)) ==
              absent.reading(character_reading(dom, modified_root, modified_index, r, modified_normal))) {
        continue;
      }
      // An inherited-only difference is merged like any other so that
      // accepting gives the modified's declarations; its record is dropped
      // at the end of the sequence.
      (void)inherited;
      const auto live_existing = dom.element(s, W::name(kind.props));
      if (live_existing && dom.element(*live_existing, W::name(kind.record))) continue;
      const NodeId old = live_existing ? copy_without_records(dom, *live_existing, kind.record)
                                       : dom.new_element(W::name(kind.props));
      const NodeId live = ensure_props(dom, s, kind.props);
      for (const NodeId c : dom.elements(live)) {
        if (!is_style_prop_noise(dom.name_ref(c).local())) dom.remove(c);
      }
      if (const auto theirs = dom.element(r, W::name(kind.props))) {
        for (const NodeId c : dom.elements(*theirs)) {
          if (!is_style_prop_noise(dom.name_ref(c).local())) dom.add(live, dom.clone_subtree(c));
        }
      }
      append_style_change_record(dom, redline_root, live, old, kind.record, settings);
      changed = true;
    }
  }

  // Styles taken from the modified keep its look when the defaults differ.
  const DefaultsReading mine = read_defaults(dom, redline_root);
  const DefaultsReading theirs = read_defaults(dom, modified_root);
  static constexpr std::array<std::string_view, 3> SPACING = {"before", "after", "line"};
  static constexpr std::array<std::string_view, 3> RUN = {"kern", "sz", "szCs"};
  std::vector<std::pair<std::string_view, std::string>> spacing_diff, run_diff;
  for (std::size_t i = 0; i < 3; ++i) {
    if (mine.spacing[i] != theirs.spacing[i]) spacing_diff.emplace_back(SPACING[i], theirs.spacing[i]);
    if (mine.run[i] != theirs.run[i]) run_diff.emplace_back(RUN[i], theirs.run[i]);
  }
  if (mine.fonts == theirs.fonts && run_diff.empty() && mine.ligatures == theirs.ligatures && spacing_diff.empty()) {
    return changed;
  }
  const std::string line_rule = attribute_or(dom, docdefaults_spacing_element(dom, modified_root), "lineRule", "auto");
  auto lang = child(dom, rpr_default(dom, modified_root), "lang");
  if (!rpr_default(dom, modified_root)) lang = child(dom, rpr_default(dom, redline_root), "lang");
  const auto modified_fonts = child(dom, rpr_default(dom, modified_root), "rFonts");
  for (const NodeId s : dom.elements(redline_root, W::name("style"))) {
    const auto key = style_match_key(dom, s);
    if (!key || original_keys.contains(*key)) continue;
    const auto found = pairing.find(*key);
    if (found == pairing.end() || s == redline_normal || !type_is(dom, s, "paragraph") || holds_any_record(dom, s)) {
      continue;
    }
    const std::vector<NodeId> modified_chain = basedon_chain(dom, modified_index, found->second);
    const std::vector<NodeId> redline_chain = basedon_chain(dom, redline_index, s);
    const auto rpr_existing = dom.element(s, W::r_pr());
    const NodeId old_rpr = rpr_existing ? copy_without_records(dom, *rpr_existing, "rPrChange") : dom.new_element(W::r_pr());
    if (!dom.element(old_rpr, W::name("lang")) && lang) dom.add(old_rpr, dom.clone_subtree(*lang));
    const NodeId rpr = ensure_props(dom, s, "rPr");
    if (mine.fonts != theirs.fonts && !dom.element(rpr, W::name("rFonts")) &&
        !chain_has_run_property(dom, modified_chain, W::name("rFonts")) && modified_fonts) {
      dom.add_first(rpr, dom.clone_subtree(*modified_fonts));
    }
    for (const auto& [local, value] : run_diff) {
      if (dom.element(rpr, W::name(local)) || chain_has_run_property(dom, modified_chain, W::name(local))) continue;
      const NodeId el = dom.new_element(W::name(local));
      dom.set_attribute_value(el, W::val(), value);
      dom.add(rpr, el);
    }
    if (mine.ligatures != theirs.ligatures && !dom.element(rpr, W14::name("ligatures")) &&
        !chain_has_run_property(dom, modified_chain, W14::name("ligatures"))) {
      const NodeId el = dom.new_element(W14::name("ligatures"));
      dom.set_attribute_value(el, W14::name("val"), theirs.ligatures);
      dom.add(rpr, el);
    }
    append_style_change_record(dom, redline_root, rpr, old_rpr, "rPrChange", settings);
    const NodeId ppr = ensure_props(dom, s, "pPr");
    for (const auto& [local, value] : spacing_diff) {
      if (chain_has_spacing_attribute(dom, redline_chain, local) ||
          chain_has_spacing_attribute(dom, modified_chain, local)) {
        continue;
      }
      auto spacing = dom.element(ppr, W::spacing_el());
      if (!spacing) {
        spacing = dom.new_element(W::spacing_el());
        insert_child_by_rank(dom, ppr, *spacing, "spacing", ppr_child_rank);
      }
      if (dom.attribute(*spacing, W::name(local))) continue;
      dom.set_attribute_value(*spacing, W::name(local), value);
      if (local == "line" && !dom.attribute(*spacing, W::name("lineRule"))) {
        dom.set_attribute_value(*spacing, W::name("lineRule"), line_rule);
      }
    }
    append_style_change_record(dom, redline_root, ppr, copy_without_records(dom, ppr, "pPrChange"), "pPrChange",
                               settings);
    changed = true;
  }
  return changed;
}

// ---- Styles resting on another base ----

namespace {

// One property of a style's reading through its chain: the element the
// nearest level states, or, for the properties Word inherits attribute by
// attribute (fonts, language, spacing), the attributes each level leaves.
struct ChainProperty {
  std::optional<XName> name;
  std::optional<NodeId> whole;
  std::map<std::string, std::pair<XName, std::string>> attributes;
};
using ChainReading = std::map<std::string, ChainProperty>;

bool inherits_by_attribute(std::string_view local) {
  return local == "rFonts" || local == "lang" || local == "spacing";
}

// The w:{props} blocks a style reads: the document defaults, then the
// block its list level gives (when one is given), then its basedOn chain
// farthest first.
std::vector<std::optional<NodeId>> chain_levels(const Dom& dom, NodeId root, const StyleMap& index, NodeId style,
                                                const Kind& kind, std::optional<NodeId> list_level = std::nullopt) {
  std::vector<std::optional<NodeId>> levels;
  levels.push_back(child(dom, child(dom, dom.element(root, W::name("docDefaults")), kind.defaults), kind.props));
  if (list_level) levels.push_back(list_level);
  std::vector<NodeId> chain = basedon_chain(dom, index, style);
  std::reverse(chain.begin(), chain.end());
  for (const NodeId s : chain) levels.push_back(dom.element(s, W::name(kind.props)));
  return levels;
}

// The reading of the levels, a nearer level replacing a farther one.
ChainReading levels_reading(const Dom& dom, const std::vector<std::optional<NodeId>>& levels) {
  ChainReading out;
  for (const auto& level : levels) {
    if (!level) continue;
    for (const NodeId c : dom.elements(*level)) {
      const XName& name = dom.name_ref(c);
      if (is_style_prop_noise(name.local())) continue;
      ChainProperty& entry = out[name.clark()];
      entry.name = name;
      if (name.ns() != W::URI || !inherits_by_attribute(name.local())) {
        entry.whole = c;
        continue;
      }
      const auto skipped = [](const XName& attribute) {
        return attribute.ns() == "http://www.w3.org/2000/xmlns/" ||
               (attribute.ns().empty() && attribute.local() == "xmlns") || attribute.local().starts_with("rsid");
      };
      // A font slot this level states (by name, by theme or both) replaces
      // the farther levels' whole slot; what the level states itself all
      // stands, whatever order its attributes come in.
      if (name.local() == "rFonts")
        for (const xmllinq::Attr& a : dom.attrs(c)) {
          if (skipped(a.name()) || a.name().ns() != W::URI) continue;
          const std::string_view partner = font_slot_partner(a.name().local());
          if (partner.empty()) continue;
          entry.attributes.erase(a.name().clark());
          entry.attributes.erase(W::name(partner).clark());
        }
      for (const xmllinq::Attr& a : dom.attrs(c)) {
        if (skipped(a.name())) continue;
        entry.attributes.insert_or_assign(a.name().clark(), std::pair{a.name(), std::string(a.value())});
      }
    }
  }
  return out;
}

// The style's w:{props} reading through its chain.
ChainReading chain_reading(const Dom& dom, NodeId root, const StyleMap& index, NodeId style, const Kind& kind,
                           std::optional<NodeId> list_level = std::nullopt) {
  return levels_reading(dom, chain_levels(dom, root, index, style, kind, list_level));
}

// The w:lvl of the given numbering root that a w:numPr names: the level a
// list's override defines, else its abstract list's (or that of the list
// its numbering style links to).
std::optional<NodeId> named_list_level(const Dom& dom, NodeId numbering, NodeId num_pr) {
  namespace sr = revision_processor::style_records;
  const auto value = [&](std::optional<NodeId> node, std::string_view local) -> std::optional<std::string_view> {
    const auto c = child(dom, node, local);
    return c ? dom.attribute(*c, W::val()) : std::nullopt;
  };
  const auto id = value(num_pr, "numId");
  if (!id) return std::nullopt;
  const std::uint32_t level = sr::level_number(value(num_pr, "ilvl").value_or("0"));
  const auto level_in = [&](NodeId holder) -> std::optional<NodeId> {
    for (const NodeId lvl : dom.elements(holder, W::name("lvl")))
      if (sr::level_number(dom.attribute(lvl, W::name("ilvl")).value_or("")) == level) return lvl;
    return std::nullopt;
  };
  const auto abstract_of = [&](std::string_view attribute, std::string_view wanted,
                               std::string_view by_child) -> std::optional<NodeId> {
    for (const NodeId a : dom.elements(numbering, W::name("abstractNum"))) {
      const auto got = by_child.empty() ? dom.attribute(a, W::name(attribute)) : value(a, by_child);
      if (got == wanted) return a;
    }
    return std::nullopt;
  };
  for (const NodeId num : dom.elements(numbering, W::name("num"))) {
    if (dom.attribute(num, W::name("numId")) != id) continue;
    for (const NodeId over : dom.elements(num, W::name("lvlOverride")))
      if (sr::level_number(dom.attribute(over, W::name("ilvl")).value_or("")) == level)
        if (const auto own = dom.element(over, W::name("lvl"))) return own;
    const auto abstract_id = value(num, "abstractNumId");
    if (!abstract_id) return std::nullopt;
    auto abstract = abstract_of("abstractNumId", *abstract_id, "");
    if (!abstract) return std::nullopt;
    if (const auto link = value(*abstract, "numStyleLink"))
      if (const auto linked = abstract_of("", *link, "styleLink")) abstract = linked;
    return level_in(*abstract);
  }
  return std::nullopt;
}

// The paragraph properties the list a style's chain names gives at its
// level, as a detached block holding its indent alone; none where the
// chain names no list or its level states no indent.
std::optional<NodeId> list_level_indent(Dom& dom, std::optional<NodeId> numbering, const StyleMap& index,
                                        NodeId style) {
  if (!numbering) return std::nullopt;
  const auto num_pr = chain_list(dom, index, style);
  if (!num_pr) return std::nullopt;
  const auto lvl = named_list_level(dom, *numbering, *num_pr);
  const auto ind = lvl ? child(dom, dom.element(*lvl, W::p_pr()), "ind") : std::nullopt;
  if (!ind) return std::nullopt;
  const NodeId block = dom.new_element(W::p_pr());
  dom.add(block, dom.clone_subtree(*ind));
  return block;
}

// What the modified style reads over the redline: where the two chains meet
// at a style of one key, the redline's reading of that style (which the
// passes over it reconcile) under the modified's levels below it; else the
// modified's own chain.
ChainReading modified_reading_over(const Dom& dom, NodeId redline_root, const StyleMap& redline_index, NodeId style,
                                   NodeId modified_root, const StyleMap& modified_index, NodeId modified_style,
                                   const Kind& kind, std::optional<NodeId> list_level = std::nullopt) {
  const std::vector<NodeId> mine = basedon_chain(dom, redline_index, style);
  const std::vector<NodeId> theirs = basedon_chain(dom, modified_index, modified_style);
  for (std::size_t i = 1; i < theirs.size(); ++i) {
    const auto key = style_match_key(dom, theirs[i]);
    if (!key) continue;
    const auto meet = std::find_if(mine.begin() + 1, mine.end(),
                                   [&](NodeId m) { return style_match_key(dom, m) == key; });
    if (meet == mine.end()) continue;
    std::vector<std::optional<NodeId>> levels =
        chain_levels(dom, redline_root, redline_index, *meet, kind, list_level);
    for (std::size_t j = i; j-- > 0;) levels.push_back(dom.element(theirs[j], W::name(kind.props)));
    return levels_reading(dom, levels);
  }
  return chain_reading(dom, modified_root, modified_index, modified_style, kind, list_level);
}

// Whether a spacing attribute states what its absence reads as: no space
// before or after, no automatic spacing.
bool spacing_attribute_reads_absent(std::string_view local, std::string_view value) {
  // A run's character spacing (its w:val) of none reads as none stated.
  if (local == "before" || local == "after" || local == "beforeLines" || local == "afterLines" || local == "val")
    return value == "0";
  if (local == "beforeAutospacing" || local == "afterAutospacing")
    return value == "0" || value == "false" || value == "off";
  return false;
}

// The value that states a spacing attribute's absence; none for others.
std::optional<std::string_view> spacing_absence(std::string_view local) {
  if (local == "before" || local == "after" || local == "beforeLines" || local == "afterLines" || local == "val" ||
      local == "beforeAutospacing" || local == "afterAutospacing") {
    return "0";
  }
  if (local == "line") return "240";
  if (local == "lineRule") return "auto";
  return std::nullopt;
}

// Whether every attribute of a w:ind states a zero indent.
bool zero_indent(const Dom& dom, NodeId ind) {
  for (const xmllinq::Attr& at : dom.attrs(ind))
    if (at.name().ns() == W::URI && at.value() != "0") return false;
  return true;
}

// Two readings of which each gives an indent of nothing on every side or
// none read alike in their indent: it is left out of both.
void drop_indents_of_nothing(const Dom& dom, const ChainReading& one, PropMap& one_read, const ChainReading& other,
                             PropMap& other_read) {
  static const std::string key = W::name("ind").clark();
  const auto nothing = [&](const ChainReading& reading, const PropMap& read) {
    if (!read.contains(key)) return true;
    const auto at = reading.find(key);
    return at != reading.end() && at->second.whole && zero_indent(dom, *at->second.whole);
  };
  if (!nothing(one, one_read) || !nothing(other, other_read)) return;
  one_read.erase(key);
  other_read.erase(key);
}

// The reading as property key -> value text, read as the merge reads it.
PropMap reading_map(const Dom& dom, const ChainReading& reading, const AbsentForms& absent) {
  PropMap out;
  for (const auto& [key, entry] : reading) {
    if (entry.whole) {
      out[key] = style_prop_signature(dom, *entry.whole);
      continue;
    }
    const bool spacing = *entry.name == W::spacing_el();
    const auto stated = [&](std::string_view local) {
      const auto it = entry.attributes.find(W::name(local).clark());
      return it == entry.attributes.end() ? std::string_view() : std::string_view(it->second.second);
    };
    // Single lines read as no line spacing stated.
    const bool single = stated("line") == "240" && (stated("lineRule").empty() || stated("lineRule") == "auto");
    std::string value;
    for (const auto& [name, pair] : entry.attributes) {
      if (spacing && pair.first.ns() == W::URI) {
        const std::string_view local = pair.first.local();
        if (spacing_attribute_reads_absent(local, pair.second) || (single && (local == "line" || local == "lineRule")))
          continue;
      }
      if (!value.empty()) value += '\x01';
      value += name + "=" + pair.second;
    }
    if (!value.empty()) out[key] = std::move(value);
  }
  return absent.reading(std::move(out));
}

// A detached element stating what the reading gives for key.
NodeId element_of(Dom& dom, const ChainProperty& entry) {
  if (entry.whole) return dom.clone_subtree(*entry.whole);
  const NodeId el = dom.new_element(*entry.name);
  for (const auto& [clark, pair] : entry.attributes) dom.set_attribute_value(el, pair.first, pair.second);
  return el;
}

// The match key of the style's base, if it names one that is defined.
std::optional<StyleMatchKey> base_key(const Dom& dom, const StyleMap& index, NodeId style) {
  const auto parent = parent_style(dom, index, style);
  if (!parent || *parent == style) return std::nullopt;
  return style_match_key(dom, *parent);
}

// The off form of a property whose stated "nothing" reads as its absence;
// none for any other.
std::optional<NodeId> off_form(Dom& dom, const XName& name) {
  if (auto off = part_off_form(dom, name)) return off;
  if (name == W14::name("ligatures")) {
    const NodeId off = dom.new_element(name);
    dom.set_attribute_value(off, W14::name("val"), "none");
    return off;
  }
  if (name.ns() != W::URI) return std::nullopt;
  std::optional<std::string_view> value;
  if (std::find(OFF_READS_ABSENT.begin(), OFF_READS_ABSENT.end(), name.local()) != OFF_READS_ABSENT.end()) value = "0";
  for (const auto& [local, none] : NONE_READS_ABSENT)
    if (local == name.local()) value = none;
  if (!value) return std::nullopt;
  const NodeId off = dom.new_element(name);
  dom.set_attribute_value(off, W::val(), *value);
  return off;
}

// Whether some property a reading gives and another leaves unset has no off
// form to state it unset (spacing is stated at its absence attribute by
// attribute).
bool unsettable_beyond(const ChainReading& reading, const PropMap& read, const PropMap& other) {
  for (const auto& [key, value] : read) {
    if (other.contains(key)) continue;
    const ChainProperty& entry = reading.at(key);
    if (*entry.name == W::spacing_el()) continue;
    if (!entry.whole) return true;
    const XName& name = *entry.name;
    const bool off = name == W14::name("ligatures") || name == W::name("numPr") || name == W::name("pBdr") ||
                     (name.ns() == W::URI &&
                      (std::find(OFF_READS_ABSENT.begin(), OFF_READS_ABSENT.end(), name.local()) !=
                           OFF_READS_ABSENT.end() ||
                       std::any_of(NONE_READS_ABSENT.begin(), NONE_READS_ABSENT.end(),
                                   [&](const auto& form) { return form.first == name.local(); })));
    if (!off) return true;
  }
  return false;
}

// Places the detached element into props in its rank, replacing any of its
// name, keeping a record the last child.
void place_property(Dom& dom, NodeId props, NodeId element, const Kind& kind) {
  const std::string_view local = dom.name_ref(element).local();
  for (const NodeId c : dom.elements(props)) {
    if (dom.name_ref(c) == dom.name_ref(element)) dom.remove(c);
  }
  if (kind.props == "rPr") add_rpr_child_in_order(dom, props, element, local);
  else add_child_in_rank_order(dom, props, element, ppr_child_rank);
  if (const auto kept = dom.element(props, W::name(kind.record))) {
    const NodeId moved = dom.clone_subtree(*kept);
    dom.remove(*kept);
    dom.add(props, moved);
  }
}

// Puts into props what the target reading gives for each key where the
// current reading differs; a property the target leaves unset is stated off
// where it has an off form.
void pin_reading(Dom& dom, NodeId props, const Kind& kind, const ChainReading& target, const PropMap& target_read,
                 const ChainReading& current, const PropMap& current_read) {
  for (const auto& [key, value] : target_read) {
    const auto at = current_read.find(key);
    if (at != current_read.end() && at->second == value) continue;
    const NodeId element = element_of(dom, target.at(key));
    // Spacing is read attribute by attribute: what the current chain states
    // beyond the target is stated at its absence.
    if (const auto mine = current.find(key); mine != current.end() && dom.name_is(element, W::spacing_el())) {
      for (const auto& [clark, pair] : mine->second.attributes) {
        if (target.at(key).attributes.contains(clark) || pair.first.ns() != W::URI) continue;
        if (const auto none = spacing_absence(pair.first.local())) dom.set_attribute_value(element, pair.first, *none);
      }
      if (dom.attribute(element, W::name("line")) && !dom.attribute(element, W::name("lineRule")))
        dom.set_attribute_value(element, W::name("lineRule"), "auto");
    }
    place_property(dom, props, element, kind);
  }
  for (const auto& [key, value] : current_read) {
    if (target_read.contains(key)) continue;
    const ChainProperty& mine = current.at(key);
    if (*mine.name == W::spacing_el()) {
      const NodeId element = dom.new_element(W::spacing_el());
      for (const auto& [clark, pair] : mine.attributes) {
        if (pair.first.ns() != W::URI) continue;
        if (const auto none = spacing_absence(pair.first.local())) dom.set_attribute_value(element, pair.first, *none);
      }
      place_property(dom, props, element, kind);
      continue;
    }
    if (!mine.whole) continue;
    if (const auto off = off_form(dom, *mine.name)) place_property(dom, props, *off, kind);
  }
}

// The redline style whose key is the key of the modified style's base.
std::optional<NodeId> redline_base_for(const Dom& dom, NodeId redline_root, const StyleMap& modified_index,
                                       NodeId modified_style) {
  const auto parent = parent_style(dom, modified_index, modified_style);
  if (!parent || *parent == modified_style) return std::nullopt;
  const auto key = style_match_key(dom, *parent);
  if (!key) return std::nullopt;
  for (const NodeId s : dom.elements(redline_root, W::name("style")))
    if (style_match_key(dom, s) == key && dom.attribute(s, W::name("styleId"))) return s;
  return std::nullopt;
}

}  // namespace

bool pin_properties_of_rebased_styles(Dom& dom, NodeId redline_root, NodeId modified_root,
                                      std::optional<NodeId> original_root,
                                      const comparer::DuzAzizazuvSettings& settings, const ListLevels& list_levels) {
  namespace sr = revision_processor::style_records;
  const StyleMap modified_index = style_id_index(dom, modified_root);
  const MatchKeyIndex pairing = match_key_index(dom, modified_root);
  const MatchKeyIndex original_pairing = original_root ? match_key_index(dom, *original_root) : MatchKeyIndex{};
  const StyleMap original_index = original_root ? style_id_index(dom, *original_root) : StyleMap{};
  const auto redline_normal = find_normal_style(dom, redline_root);
  const auto modified_normal = find_normal_style(dom, modified_root);
  const AbsentForms absent(dom);
  // Nearer bases first, so that a style reads its base as already pinned.
  const StyleMap first_index = style_id_index(dom, redline_root);
  std::vector<std::pair<std::size_t, NodeId>> ordered;
  for (const NodeId s : dom.elements(redline_root, W::name("style")))
    ordered.emplace_back(basedon_chain(dom, first_index, s).size(), s);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const auto ours = [&](std::optional<NodeId> record) {
    return dom.attribute(*record, W::name("author")) == std::optional<std::string_view>(settings.author) &&
           dom.attribute(*record, W::name("date")) == std::optional<std::string_view>(settings.date);
  };
  bool changed = false;
  for (const auto& [depth, s] : ordered) {
    if (s == redline_normal || !(paragraph_like(dom, s) || type_is(dom, s, "character"))) continue;
    const auto key = style_match_key(dom, s);
    const auto found = key ? pairing.find(*key) : pairing.end();
    if (found == pairing.end() || found->second == modified_normal) continue;
    const NodeId r = found->second;
    StyleMap redline_index = style_id_index(dom, redline_root);
    // A style resting on no base reads the document defaults, which the
    // passes over Normal and the defaults reconcile.
    const auto mine_base = base_key(dom, redline_index, s);
    const auto theirs_base = base_key(dom, modified_index, r);
    if (!mine_base || !theirs_base || mine_base == theirs_base) continue;
    struct Side {
      ChainReading theirs, mine;
      PropMap theirs_read, mine_read;
    };
    const auto o = original_root ? original_pairing.find(*key) : original_pairing.end();
    std::array<Side, KINDS.size()> sides;
    // The passes before may have stated the modified's look in a block they
    // gave no record: that block is recorded too.
    std::array<bool, KINDS.size()> unrecorded{};
    // The indent the modified's list gives at the style's level stands
    // beneath both chains: the style pinned states the modified's list.
    const auto level_of = [&](const Kind& kind) {
      return kind.props == "pPr" && paragraph_like(dom, r)
                 ? list_level_indent(dom, list_levels.modified, modified_index, r)
                 : std::nullopt;
    };
    const auto original_level = [&](const Kind& kind) {
      return kind.props == "pPr" && o != original_pairing.end() && paragraph_like(dom, o->second)
                 ? list_level_indent(dom, list_levels.original, original_index, o->second)
                 : std::nullopt;
    };
    bool differs = false, pinnable = true, foreign = false;
    for (std::size_t k = 0; k < KINDS.size(); ++k) {
      Side& side = sides[k];
      // Character styles read no paragraph properties.
      if (KINDS[k].props == "pPr" && type_is(dom, s, "character")) continue;
      const auto level = level_of(KINDS[k]);
      side.theirs = modified_reading_over(dom, redline_root, redline_index, s, modified_root, modified_index, r,
                                          KINDS[k], level);
      side.mine = chain_reading(dom, redline_root, redline_index, s, KINDS[k], level);
      side.theirs_read = reading_map(dom, side.theirs, absent);
      side.mine_read = reading_map(dom, side.mine, absent);
      drop_indents_of_nothing(dom, side.theirs, side.theirs_read, side.mine, side.mine_read);
      const auto record = child(dom, dom.element(s, W::name(KINDS[k].props)), KINDS[k].record);
      unrecorded[k] = !record && o != original_pairing.end() &&
                      declared_props_signature(dom, s, KINDS[k].props) !=
                          declared_props_signature(dom, o->second, KINDS[k].props);
      differs = differs || unrecorded[k];
      if (side.theirs_read == side.mine_read) continue;
      differs = true;
      foreign = foreign || (record && !ours(record));
      pinnable = pinnable && !unsettable_beyond(side.mine, side.mine_read, side.theirs_read);
    }
    if (!differs || foreign) continue;
    // What the redline's base gives and the modified's leaves unset cannot
    // always be stated off: the style then rests on the modified's base,
    // and its record holds what the original's chain gave it.
    std::optional<NodeId> original_style;
    if (!pinnable) {
      const auto base = redline_base_for(dom, redline_root, modified_index, r);
      const auto based = dom.element(s, W::name("basedOn"));
      if (o == original_pairing.end() || !base || !based) continue;
      const std::string previous(dom.attribute(*based, W::val()).value_or(""));
      const std::string base_id(dom.attribute(*base, W::name("styleId")).value_or(""));
      dom.set_attribute_value(*based, W::val(), base_id);
      redline_index = style_id_index(dom, redline_root);
      bool sound = true;
      for (std::size_t k = 0; k < KINDS.size() && sound; ++k) {
        if (KINDS[k].props == "pPr" && type_is(dom, s, "character")) continue;
        Side& side = sides[k];
        side.mine = chain_reading(dom, redline_root, redline_index, s, KINDS[k], level_of(KINDS[k]));
        side.mine_read = reading_map(dom, side.mine, absent);
        side.theirs_read = reading_map(dom, side.theirs, absent);
        drop_indents_of_nothing(dom, side.theirs, side.theirs_read, side.mine, side.mine_read);
        // What the modified's base gives beyond the original's chain is
        // stated off in the record, so it must have an off form.
        const ChainReading originals =
            chain_reading(dom, *original_root, original_index, o->second, KINDS[k], original_level(KINDS[k]));
        sound = !unsettable_beyond(side.mine, side.mine_read, side.theirs_read) &&
                !unsettable_beyond(side.mine, side.mine_read, reading_map(dom, originals, absent));
      }
      if (sound) {
        original_style = o->second;
      } else {
        // Neither base reads right: the style keeps its own and states
        // what it can of the modified's look.
        dom.set_attribute_value(*based, W::val(), previous);
        redline_index = style_id_index(dom, redline_root);
        for (std::size_t k = 0; k < KINDS.size(); ++k) {
          sides[k].mine = chain_reading(dom, redline_root, redline_index, s, KINDS[k], level_of(KINDS[k]));
          sides[k].mine_read = reading_map(dom, sides[k].mine, absent);
          sides[k].theirs_read = reading_map(dom, sides[k].theirs, absent);
          drop_indents_of_nothing(dom, sides[k].theirs, sides[k].theirs_read, sides[k].mine, sides[k].mine_read);
        }
      }
    }
    for (std::size_t k = 0; k < KINDS.size(); ++k) {
      const Kind& kind = KINDS[k];
      const Side& side = sides[k];
      if (kind.props == "pPr" && type_is(dom, s, "character")) continue;
      if (side.theirs_read == side.mine_read && !original_style && !unrecorded[k]) continue;
      const auto existing = dom.element(s, W::name(kind.props));
      const bool recorded = child(dom, existing, kind.record).has_value();
      const NodeId live = ensure_props(dom, s, kind.props);
      if (!recorded) {
        // What the original's style stated, else what the block states now.
        const auto stated = o != original_pairing.end() ? dom.element(o->second, W::name(kind.props)) : existing;
        const NodeId old = stated ? copy_without_records(dom, *stated, kind.record) : dom.new_element(W::name(kind.props));
        append_style_change_record(dom, redline_root, live, old, kind.record, settings);
      }
      pin_reading(dom, live, kind, side.theirs, side.theirs_read, side.mine, side.mine_read);
      const auto recorded_props = old_props(dom, s, kind);
      if (original_style && recorded_props) {
        // Rejecting reads the record over the modified's base: it states
        // the original's whole chain, and off what that base adds.
        const NodeId old = *recorded_props;
        const sr::StyleIndex index = sr::index_styles(dom, *original_root);
        sr::complete_from_original_chain(dom, *original_root, index, *original_style, kind.props, old, nullptr);
        const ChainReading originals =
            chain_reading(dom, *original_root, original_index, *original_style, kind, original_level(kind));
        const PropMap originals_read = reading_map(dom, originals, absent);
        for (const auto& [key, value] : side.mine_read) {
          if (originals_read.contains(key) || !side.mine.at(key).whole) continue;
          if (dom.element(old, *side.mine.at(key).name)) continue;
          if (const auto off = off_form(dom, *side.mine.at(key).name)) place_property(dom, old, *off, kind);
        }
      }
      changed = true;
    }
  }
  return changed;
}

// ---- What rejecting a rebased style reads ----

namespace {

// The run properties a record of a rebased style must state against the
// base the redline rests it on: the toggles whose stated "off" reads as
// their absence, and the underline.
constexpr std::array<std::string_view, 10> SETTLED = {"b",      "bCs",     "i",      "iCs",    "caps",
                                                      "smallCaps", "strike", "dstrike", "vanish", "u"};

bool settled(const XName& name) {
  return name.ns() == W::URI && std::find(SETTLED.begin(), SETTLED.end(), name.local()) != SETTLED.end();
}

// The styles part as rejecting all changes reads it, as a detached copy:
// the records put back, then brought in line with the chains as the
// rejection of a package does (numbering levels aside, which paragraph
// properties alone read).
std::optional<NodeId> rejected_copy(Dom& dom, NodeId root) {
  namespace sr = revision_processor::style_records;
  std::vector<std::pair<std::string, std::string>> restore;
  for (const NodeId s : dom.elements(root, W::name("style"))) {
    if (!paragraph_like(dom, s) && !type_is(dom, s, "character")) continue;
    const std::string id(dom.attribute(s, W::name("styleId")).value_or(""));
    for (const Kind& kind : KINDS)
      if (changed_for(dom, s, kind)) restore.emplace_back(id, std::string(kind.props));
  }
  const std::set<std::string> kept = restore.empty() ? std::set<std::string>{} : sr::linked_styles_of_their_own(dom, root);
  const auto out = revision_processor::reject_revisions_for_styles_transform(dom, root);
  if (!out) return std::nullopt;
  if (!restore.empty()) sr::restore_against_built_ins(dom, *out, restore, sr::Levels{}, kept);
  return revision_processor::accept_revisions_for_styles_transform(dom, *out);
}

}  // namespace

bool settle_rejected_run_toggles_of_rebased_styles(Dom& dom, NodeId redline_root, NodeId original_root,
                                                   const comparer::DuzAzizazuvSettings& settings) {
  const Kind& run = KINDS[1];
  const StyleMap redline_index = style_id_index(dom, redline_root);
  const StyleMap original_index = style_id_index(dom, original_root);
  const MatchKeyIndex original_pairing = match_key_index(dom, original_root);
  const AbsentForms absent(dom);
  // The settled properties of a style's reading through its chain.
  const auto reading = [&](NodeId root, const StyleMap& index, NodeId style, ChainReading& chain) {
    chain = chain_reading(dom, root, index, style, run);
    PropMap read = reading_map(dom, chain, absent);
    std::erase_if(read, [&](const auto& entry) { return !settled(*chain.at(entry.first).name); });
    return read;
  };
  struct Target {
    std::string id;
    NodeId old;
    ChainReading originals;
    PropMap want;
    std::string before;
    // What the record stated of each property given another value.
    std::map<std::string, std::optional<NodeId>> stated;
  };
  std::vector<Target> targets;
  for (const NodeId s : dom.elements(redline_root, W::name("style"))) {
    if (!paragraph_like(dom, s) && !type_is(dom, s, "character")) continue;
    const auto id = dom.attribute(s, W::name("styleId"));
    const auto key = style_match_key(dom, s);
    if (!id || !key || redline_index.at(std::string(*id)) != s) continue;
    const auto o = original_pairing.find(*key);
    if (o == original_pairing.end()) continue;
    // On the original's base the records of the bases read as the original.
    if (base_key(dom, redline_index, s) == base_key(dom, original_index, o->second)) continue;
    const auto record = child(dom, dom.element(s, W::name(run.props)), run.record);
    const auto old = old_props(dom, s, run);
    if (!record || !old || dom.attribute(*record, W::name("author")) != std::optional<std::string_view>(settings.author))
      continue;
    Target t{std::string(*id), *old, {}, {}, style_prop_signature(dom, *old), {}};
    t.want = reading(original_root, original_index, o->second, t.originals);
    targets.push_back(std::move(t));
  }
  if (targets.empty()) return false;
  // Each property the rejection reads otherwise is stated as the original's
  // chain gives it; where the re-encoding of toggles against the restored
  // bases turns that over, in the other encoding; then left out; and put
  // back as the record stated it where none of these reads right.
  constexpr int ROUNDS = 4;
  for (int round = 0; round < ROUNDS; ++round) {
    const auto rejected = rejected_copy(dom, redline_root);
    if (!rejected) break;
    const StyleMap rejected_index = style_id_index(dom, *rejected);
    bool placed = false;
    for (Target& t : targets) {
      const auto found = rejected_index.find(t.id);
      if (found == rejected_index.end()) continue;
      ChainReading theirs;
      const PropMap got = reading(*rejected, rejected_index, found->second, theirs);
      std::vector<std::pair<std::string, XName>> wrong;
      for (const auto& [key, value] : t.want)
        if (const auto at = got.find(key); at == got.end() || at->second != value)
          wrong.emplace_back(key, *t.originals.at(key).name);
      for (const auto& [key, value] : got)
        if (!t.want.contains(key)) wrong.emplace_back(key, *theirs.at(key).name);
      for (const auto& [key, name] : wrong) {
        const auto existing = dom.element(t.old, name);
        if (!t.stated.contains(key))
          t.stated.emplace(key, existing ? std::optional(dom.clone_subtree(*existing)) : std::nullopt);
        const bool on = t.want.contains(key);
        std::optional<NodeId> candidate;
        if (round == 0) {
          candidate = on ? element_of(dom, t.originals.at(key)) : off_form(dom, name);
        } else if (round == 1) {
          // An underline has no other encoding: it is left out next.
          if (name.local() == "u") {
            placed = true;
            continue;
          }
          candidate = dom.new_element(name);
          if (on) dom.set_attribute_value(*candidate, W::val(), "0");
        } else if (round == 3) {
          if (const auto& was = t.stated.at(key)) candidate = dom.clone_subtree(*was);
        }
        if (candidate) place_property(dom, t.old, *candidate, run);
        else if (existing) dom.remove(*existing);
        placed = true;
      }
    }
    if (!placed) break;
  }
  bool changed = false;
  for (const Target& t : targets) changed = changed || style_prop_signature(dom, t.old) != t.before;
  return changed;
}

// ---- Inherited-only records ----

InheritedOnly inherited_only_style_changes(const Dom& dom, NodeId original_root, NodeId redline_root,
                                           NodeId modified_root) {
  const StyleMap original_index = style_id_index(dom, original_root);
  const StyleMap modified_index = style_id_index(dom, modified_root);
  const MatchKeyIndex original_keys = match_key_index(dom, original_root);
  const MatchKeyIndex modified_keys = match_key_index(dom, modified_root);
  const auto normal = find_normal_style(dom, redline_root);
  // The redline keeps the original's document defaults: a difference
  // inherited from them would be lost with the record.
  std::array<bool, KINDS.size()> defaults_differ{};
  for (std::size_t k = 0; k < KINDS.size(); ++k) {
    defaults_differ[k] =
        effective_chain_props(dom, original_root, original_index, std::nullopt, KINDS[k].props, KINDS[k].defaults) !=
        effective_chain_props(dom, modified_root, modified_index, std::nullopt, KINDS[k].props, KINDS[k].defaults);
  }
  InheritedOnly out;
  for (const NodeId r : dom.elements(redline_root, W::name("style"))) {
    if (r == normal) continue;
    const auto key = style_match_key(dom, r);
    if (!key) continue;
    const auto o = original_keys.find(*key);
    const auto v = modified_keys.find(*key);
    if (o == original_keys.end() || v == modified_keys.end()) continue;
    // On another base a difference is the base's, not one inherited.
    if (base_key(dom, original_index, o->second) != base_key(dom, modified_index, v->second)) continue;
    for (std::size_t k = 0; k < KINDS.size(); ++k) {
      const Kind& kind = KINDS[k];
      if (changed_for(dom, r, kind) || changed_for(dom, o->second, kind) || changed_for(dom, v->second, kind)) continue;
      if (defaults_differ[k]) continue;
      if (declared_props_signature(dom, o->second, kind.props) == declared_props_signature(dom, v->second, kind.props)) {
        continue;
      }
      if (effective_chain_props(dom, original_root, original_index, o->second, kind.props, kind.defaults) ==
          effective_chain_props(dom, modified_root, modified_index, v->second, kind.props, kind.defaults)) {
        continue;
      }
      if (own_style_props(dom, original_root, original_index, o->second, kind.props, kind.defaults) ==
          own_style_props(dom, modified_root, modified_index, v->second, kind.props, kind.defaults)) {
        out.emplace(r, std::string(kind.props));
      }
    }
  }
  return out;
}

bool remove_inherited_only_style_records(Dom& dom, const InheritedOnly& inherited) {
  bool changed = false;
  for (const auto& [style, props] : inherited) {
    const auto record = child(dom, dom.element(style, W::name(props)), props == "pPr" ? "pPrChange" : "rPrChange");
    if (!record) continue;
    dom.remove(*record);
    changed = true;
  }
  return changed;
}

// ---- Completing the records ----

bool complete_root_style_change_records(Dom& dom, NodeId redline_root, const comparer::DuzAzizazuvSettings& settings) {
  const auto defaults = dom.element(redline_root, W::name("docDefaults"));
  if (!defaults) return false;
  bool changed = false;
  for (const NodeId s : dom.elements(redline_root, W::name("style"))) {
    if (!paragraph_like(dom, s) || dom.element(s, W::name("basedOn"))) continue;
    if (!changed_for(dom, s, KINDS[0]) && !changed_for(dom, s, KINDS[1])) continue;
    for (const Kind& kind : KINDS) {
      const auto source = child(dom, child(dom, *defaults, kind.defaults), kind.props);
      if (!source || dom.elements(*source).empty()) continue;
      auto old = old_props(dom, s, kind);
      if (!old) {
        auto container = dom.element(s, W::name(kind.props));
        if (!container) {
          container = dom.new_element(W::name(kind.props));
          add_child_in_rank_order(dom, s, *container, style_child_rank);
        }
        const NodeId fresh = dom.new_element(W::name(kind.props));
        for (const NodeId c : dom.elements(*container)) dom.add(fresh, dom.clone_subtree(c));
        append_style_change_record(dom, redline_root, *container, fresh, kind.record, settings);
        old = fresh;
      }
      const bool run = kind.props == "rPr";
      for (const NodeId p : dom.elements(*source)) {
        const XName& name = dom.name_ref(p);
        if (is_style_prop_noise(name.local())) continue;
        if (const auto found = dom.element(*old, name)) {
          if (name.local() == "lang" || name.local() == "rFonts" || name.local() == "spacing") {
            changed = complete_attributes(dom, *found, p, name.local()) || changed;
          }
          continue;
        }
        const NodeId copy = dom.clone_subtree(p);
        if (run) add_rpr_child_in_order(dom, *old, copy, name.local());
        else add_child_in_rank_order(dom, *old, copy, ppr_child_rank);
        changed = true;
      }
    }
  }
  return changed;
}

bool complete_based_style_change_records(Dom& dom, NodeId redline_root, NodeId original_root) {
  namespace sr = revision_processor::style_records;
  std::map<StyleMatchKey, NodeId> original_by_key;
  for (const NodeId o : dom.elements(original_root, W::name("style"))) {
    if (auto key = style_match_key(dom, o)) original_by_key[std::move(*key)] = o;
  }
  std::array<std::unordered_set<NodeId>, 2> changed_originals;
  for (const NodeId s : dom.elements(redline_root, W::name("style"))) {
    const auto key = style_match_key(dom, s);
    const auto it = key ? original_by_key.find(*key) : original_by_key.end();
    if (it == original_by_key.end()) continue;
    for (std::size_t k = 0; k < KINDS.size(); ++k) {
      if (changed_for(dom, s, KINDS[k])) changed_originals[k].insert(it->second);
    }
  }
  const sr::StyleIndex index = sr::index_styles(dom, original_root);
  bool changed = false;
  for (const NodeId s : dom.elements(redline_root, W::name("style"))) {
    if (!paragraph_like(dom, s) || !dom.element(s, W::name("basedOn"))) continue;
    const auto key = style_match_key(dom, s);
    const auto it = key ? original_by_key.find(*key) : original_by_key.end();
    if (it == original_by_key.end()) continue;
    for (std::size_t k = 0; k < KINDS.size(); ++k) {
      const auto old = old_props(dom, s, KINDS[k]);
      if (!old) continue;
      changed = sr::complete_from_original_chain(dom, original_root, index, it->second, KINDS[k].props, *old,
                                                 &changed_originals[k]) ||
                changed;
    }
  }
  return changed;
}

// ---- Theme colours ----

bool reresolve_theme_color_hexes(Dom& dom, NodeId redline_root, std::string_view theme_text) {
  struct Triple {
    std::string_view theme, shade, tint, value;
  };
  static constexpr std::array<Triple, 2> TRIPLES = {{{"themeColor", "themeShade", "themeTint", "color"},
                                                      {"themeFill", "themeFillShade", "themeFillTint", "fill"}}};
  bool changed = false;
  for (const NodeId el : dom.descendants(redline_root)) {
    if (dom.attrs(el).empty()) continue;
    const bool is_color = dom.name_is(el, W::name("color"));
    for (const Triple& t : TRIPLES) {
      const auto theme = dom.attribute(el, W::name(t.theme));
      const auto slot = theme ? scheme_slot(*theme) : std::nullopt;
      const auto base = slot ? slot_colour(theme_text, *slot) : std::nullopt;
      if (!base) continue;
      const XName value_name = W::name(is_color ? "val" : t.value);
      const auto value = dom.attribute(el, value_name);
      if (!value) continue;
      std::string current(*value);
      for (char& c : current) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      std::optional<std::string> expected = base;
      if (const auto shade = dom.attribute(el, W::name(t.shade))) {
        expected = apply_tint_shade(*base, *shade, false);
      } else if (const auto tint = dom.attribute(el, W::name(t.tint))) {
        expected = apply_tint_shade(*base, *tint, true);
      }
      if (!expected || current == "AUTO" || close_enough(current, *expected)) continue;
      dom.set_attribute_value(el, value_name, *expected);
      changed = true;
    }
  }
  return changed;
}

// ---- Records that say nothing ----

namespace {

// The sorted signatures of a property set's children, records aside.
std::vector<std::string> children_signatures(const Dom& dom, NodeId props) {
  std::vector<std::string> out;
  for (const NodeId c : dom.elements(props)) {
    if (!is_style_prop_noise(dom.name_ref(c).local())) out.push_back(style_prop_signature(dom, c));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The paragraph spacing a style reads, attribute by attribute: each from
// the nearest style of its chain that states it, else the document
// defaults, else the value its absence reads as.
std::map<std::string, std::string> spacing_reading(const Dom& dom, NodeId redline_root, const StyleMap& index,
                                                   NodeId style) {
  std::map<std::string, std::string> out;
  const auto take = [&](std::optional<NodeId> props) {
    const auto spacing = child(dom, props, "spacing");
    if (!spacing) return;
    for (const xmllinq::Attr& a : dom.attrs(*spacing)) out.emplace(a.name().clark(), std::string(a.value()));
  };
  for (const NodeId level : basedon_chain(dom, index, style)) take(dom.element(level, W::p_pr()));
  take(ppr_default(dom, redline_root));
  for (const auto& [local, value] :
       std::array<std::pair<std::string_view, std::string_view>, 4>{
           {{"before", "0"}, {"after", "0"}, {"line", "240"}, {"lineRule", "auto"}}}) {
    out.emplace(W::name(local).clark(), std::string(value));
  }
  return out;
}

// Whether a style read with its old properties in place of its own reads
// as it does now, over the same styles above it and document defaults
// (none of which holds a record of that kind). Spacing reads attribute by
// attribute, as Word inherits it; with lists_alike, the list reference is
// left out of the reading.
bool old_props_read_alike(Dom& dom, NodeId redline_root, const StyleMap& index, NodeId style, const Kind& kind,
                          std::optional<NodeId> old, const AbsentForms& absent, bool lists_alike = false) {
  for (const NodeId above : basedon_chain(dom, index, style)) {
    if (above == style) continue;
    const auto props = dom.element(above, W::name(kind.props));
    if (props && dom.element(*props, W::name(kind.record))) return false;
  }
  // A detached copy of the style holding the old properties stands in for it.
  const NodeId shadow = dom.clone_subtree(style);
  if (const auto props = dom.element(shadow, W::name(kind.props))) dom.remove(*props);
  if (old) dom.add(shadow, dom.clone_subtree(*old));
  PropMap now = absent.reading(effective_chain_props(dom, redline_root, index, style, kind.props, kind.defaults));
  PropMap before = absent.reading(effective_chain_props(dom, redline_root, index, shadow, kind.props, kind.defaults));
  if (kind.props != "pPr") return now == before;
  const std::string spacing = W::spacing_el().clark();
  now.erase(spacing);
  before.erase(spacing);
  if (lists_alike) {
    const std::string num_pr = W::name("numPr").clark();
    now.erase(num_pr);
    before.erase(num_pr);
  }
  return now == before &&
         spacing_reading(dom, redline_root, index, style) == spacing_reading(dom, redline_root, index, shadow);
}

// Drops the style change records whose old properties read as the
// properties the style now states: accepting and rejecting read the same.
// With lists, a record of this comparison (the settings' author and date)
// whose old properties and present ones each name their own list, lists
// that show alike at the same level (the old one read in the redline's
// numbering, the present one, the modified's and not yet renumbered, in the
// modified's), reads alike too where nothing else reads apart; the style
// then names the list by the redline's id, as its old properties did.
bool drop_records_that_say_nothing(Dom& dom, NodeId redline_root, StyleLists* lists,
                                   const comparer::DuzAzizazuvSettings& settings) {
  bool changed = false;
  const AbsentForms absent(dom);
  const StyleMap index = style_id_index(dom, redline_root);
  for (const NodeId s : dom.elements(redline_root, W::name("style"))) {
    for (const Kind& kind : KINDS) {
      const auto live = dom.element(s, W::name(kind.props));
      const auto record = live ? dom.element(*live, W::name(kind.record)) : std::nullopt;
      if (!record) continue;
      const auto old = dom.element(*record, W::name(kind.props));
      const bool same = old ? children_signatures(dom, *old) == children_signatures(dom, *live)
                            : children_signatures(dom, *live).empty();
      if (!same && !old_props_read_alike(dom, redline_root, index, s, kind, old, absent)) {
        const auto old_list = child(dom, old, "numPr");
        const auto live_list = child(dom, live, "numPr");
        const bool ours = dom.attribute(*record, W::name("author")).value_or("") == settings.author &&
                          dom.attribute(*record, W::name("date")).value_or("") == settings.date;
        if (!lists || !ours || kind.props != "pPr" || !lists_show_alike(dom, old_list, live_list, *lists) ||
            !old_props_read_alike(dom, redline_root, index, s, kind, old, absent, true)) {
          continue;
        }
        dom.replace_with(*live_list, {dom.clone_subtree(*old_list)});
      }
      dom.remove(*record);
      changed = true;
    }
  }
  return changed;
}

// Drops this comparison's style change records (the settings' author and
// date) of the styles the original does not define (the Normal aside): no
// text of the original reads them, so there is no look of the original's to
// restore, and a style one side adds is no change to a style. What the
// passes wrote into their own properties stays, so accepting reads as the
// modified.
bool drop_records_of_styles_the_original_lacks(Dom& dom, NodeId redline_root, NodeId original_root,
                                               const comparer::DuzAzizazuvSettings& settings) {
  std::set<StyleMatchKey> original_keys;
  for (const NodeId s : dom.elements(original_root, W::name("style")))
    if (auto key = style_match_key(dom, s)) original_keys.insert(std::move(*key));
  bool changed = false;
  const auto normal = find_normal_style(dom, redline_root);
  for (const NodeId s : dom.elements(redline_root, W::name("style"))) {
    if (s == normal) continue;
    const auto key = style_match_key(dom, s);
    if (!key || original_keys.contains(*key)) continue;
    for (const Kind& kind : KINDS) {
      const auto record = child(dom, dom.element(s, W::name(kind.props)), kind.record);
      if (!record || dom.attribute(*record, W::name("author")) != std::optional<std::string_view>(settings.author) ||
          dom.attribute(*record, W::name("date")) != std::optional<std::string_view>(settings.date)) {
        continue;
      }
      dom.remove(*record);
      changed = true;
    }
  }
  return changed;
}

}  // namespace

// ---- The sequence ----

bool run_style_reconciliation(Dom& dom, const StyleRoots& roots, const std::set<StyleMatchKey>& original_keys,
                              std::optional<std::string_view> theme_text,
                              const comparer::DuzAzizazuvSettings& settings, StyleLists* lists) {
  const NodeId r = roots.redline;
  const NodeId b = roots.modified;
  const InheritedOnly inherited =
      roots.original ? inherited_only_style_changes(dom, *roots.original, r, b) : InheritedOnly{};
  std::vector<LackingStyle> lacking = styles_the_revision_lacks(dom, r, b);
  bool changed = false;
  {
    // The passes up to the removal only add records: one id reading serves them all.
    const RecordIdRun ids(dom, r);
    changed = merge_revised_style_definitions(dom, r, b, settings, original_keys, inherited, lists) || changed;
    changed = merge_normal_style_spacing(dom, r, b, settings) || changed;
    changed = merge_normal_style_rpr(dom, r, b, settings) || changed;
    changed = prune_normal_rpr_context_equal_attrs(dom, r) || changed;
    changed = bake_bothsides_dd_disabling_neutralizers(dom, r, b) || changed;
    changed = cascade_normal_change_to_based_styles(dom, r, settings) || changed;
    changed = normalize_word_paragraph_style_line(dom, r) || changed;
    changed = align_paragraph_style_fonts_with_normal(dom, r) || changed;
    changed = resolve_redefined_style_metrics(dom, r, b, settings) || changed;
    changed = pin_properties_of_rebased_styles(dom, r, b, roots.original, settings, roots.lists) || changed;
    changed = complete_root_style_change_records(dom, r, settings) || changed;
    if (roots.original) changed = complete_based_style_change_records(dom, r, *roots.original) || changed;
  }
  changed = remove_inherited_only_style_records(dom, inherited) || changed;
  changed = restore_styles(dom, r, std::move(lacking)) || changed;
  if (theme_text) changed = reresolve_theme_color_hexes(dom, r, *theme_text) || changed;
  changed = drop_records_that_say_nothing(dom, r, lists, settings) || changed;
  if (roots.original) {
    changed = drop_records_of_styles_the_original_lacks(dom, r, *roots.original, settings) || changed;
    changed = settle_rejected_run_toggles_of_rebased_styles(dom, r, *roots.original, settings) || changed;
  }
  return changed;
}

void reconcile_style_definitions(MainTree& main, const opc::PartFs& original, const opc::PartFs& modified,
                                 const comparer::DuzAzizazuvSettings& settings, StyleLists* lists) {
  opc::PartFs& redline = main.package();
  const std::string_view main_part = main.part();
  Dom dom;
  auto parse_root = [&](const opc::PartFs& package) -> std::optional<NodeId> {
    std::string owned;
    const auto text = part_text_view(package, "word/styles.xml", owned);
    return text ? dom.root(xmllinq::parse::parse_xdocument(dom, *text)) : std::nullopt;
  };
  const auto r = parse_root(redline);
  const auto b = parse_root(modified);
  if (!r || !b) {
    // Nothing to reconcile; inserted paragraphs are still pinned against
    // the built-in defaults.
    pin_inserted_paragraph_spacing(main, modified);
    return;
  }
  // The redline's document defaults were given the built-in paragraph
  // defaults when merged; the modified's are read the same way by the
  // passes, so that equal defaults compare equal (the spacing pins below
  // read the modified's part as it stands).
  const auto b_read = parse_root(modified);
  materialize_builtin_paragraph_defaults(dom, *b_read);
  StyleRoots roots{*r, *b_read, parse_root(original)};
  // The original is read over the defaults the redline states for it.
  if (roots.original) state_built_in_document_defaults(dom, *roots.original);
  std::set<StyleMatchKey> original_keys;
  if (roots.original) {
    for (const NodeId s : dom.elements(*roots.original, W::name("style"))) {
      if (auto key = style_match_key(dom, s)) original_keys.insert(std::move(*key));
    }
  }
  std::string theme_owned;
  std::optional<std::string_view> theme_text;
  if (const auto theme = referenced_theme_part(redline, main_part)) {
    theme_text = part_text_view(redline, *theme, theme_owned);
  }
  // Styles parts that read the same have no change to record.
  const auto original_styles = original.part_bytes("word/styles.xml");
  const auto modified_styles = modified.part_bytes("word/styles.xml");
  const bool same_styles = original_styles && modified_styles &&
                           (*original_styles == *modified_styles ||
                            opc::xml_pull::same_xml(*original_styles, *modified_styles));
  if (!same_styles) {
    const auto parse_numbering = [&](const opc::PartFs& package) -> std::optional<NodeId> {
      std::string owned;
      const auto text = part_text_view(package, "word/numbering.xml", owned);
      return text ? dom.root(xmllinq::parse::parse_xdocument(dom, *text)) : std::nullopt;
    };
    roots.lists = {parse_numbering(modified), parse_numbering(original)};
  }
  if (!same_styles && run_style_reconciliation(dom, roots, original_keys, theme_text, settings, lists)) {
    redline.set_part("word/styles.xml", xmllinq::serialize::serialize_element(dom, *r));
  }
  pin_inserted_paragraph_spacing(main, dom, *r, *b);
}

}  // namespace document_comparer
