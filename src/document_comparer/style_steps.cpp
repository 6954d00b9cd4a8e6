/*
 * Supplies the building blocks for comparing and merging Word style definitions: placing property
 * elements in a fixed order, writing change records, and reducing properties to strings that can
 * be compared. Lookups pass optional nodes along, so a missing element anywhere on a path ends as
 * an empty result or a fallback instead of an error. Effective values come from following basedOn
 * links through an id index and then consulting docDefaults, with the nearest statement winning.
 * The writing helpers change the Dom in place and take their ordering from rank functions.
 * Revision ids are the one piece of shared state: a per-thread pointer to the innermost active id
 * run.
 */
#include "document_comparer/style_steps.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "document_comparer/ids.h"
#include "namespaces.h"

namespace document_comparer {

using namespaces::W;
using namespaces::W14;
using xmllinq::XName;

// The position in this array is the rank that rpr_child_rank returns, so rStyle is 0, b is 2 and
// sz is 23. Moving an entry changes where new run properties are inserted.
const std::array<std::string_view, 39> RPR_ORDER = {
    "rStyle", "rFonts", "b",      "bCs",       "i",      "iCs",       "caps",     "smallCaps",       "strike",
    "dstrike", "outline", "shadow", "emboss",   "imprint", "noProof",  "snapToGrid", "vanish",        "webHidden",
    "color",  "spacing", "w",      "kern",      "position", "sz",      "szCs",     "highlight",       "u",
    "effect", "bdr",     "shd",    "fitText",   "vertAlign", "rtl",    "cs",       "em",              "lang",
    "eastAsianLayout", "specVanish", "oMath"};

namespace {

constexpr std::string_view XMLNS_URI = "http://www.w3.org/2000/xmlns/";

// A rank of -1, meaning an unlisted name, becomes 0xFFFFFFFF here, so unlisted names compare
// higher than every listed one without a separate test.
std::uint32_t unsigned_rank(std::int32_t rank) { return static_cast<std::uint32_t>(rank); }

using namespaces::is_w;
// Prefixed declarations carry the xmlns namespace, while a default declaration is a plain xmlns
// attribute with no namespace, so both forms need testing.
bool is_namespace_declaration(const XName& name) {
  return name.ns() == XMLNS_URI || (name.ns().empty() && name.local() == "xmlns");
}

// Matches any local name that starts with rsid in any letter case and any namespace, for example
// rsidR or RSIDRPr. Names shorter than four characters are rejected first so the indexing stays in
// range.
bool is_rsid_attribute(const XName& name) {
  const std::string_view local = name.local();
  if (local.size() < 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = local[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "rsid"[i]) return false;
  }
  return true;
}

bool is_dropped_attribute(const XName& name) { return is_namespace_declaration(name) || is_rsid_attribute(name); }

// Copies the text into a string of its own, so the result does not depend on storage that a later
// change to the Dom might touch.
std::optional<std::string> owned(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

// An empty node gives an empty result, which lets callers nest lookups such as docDefaults,
// rPrDefault, rPr and test only the last one.
std::optional<NodeId> child(const Dom& dom, std::optional<NodeId> node, std::string_view local) {
  return node ? dom.element(*node, W::name(local)) : std::nullopt;
}

// A missing spacing element gives nullopt, whereas a missing attribute gives an empty string. An
// element without these attributes therefore still differs from no element at all.
std::optional<SpacingTriple> triple_of(const Dom& dom, std::optional<NodeId> spacing) {
  if (!spacing) return std::nullopt;
  auto get = [&](std::string_view local) { return std::string(dom.attribute(*spacing, W::name(local)).value_or("")); };
  return SpacingTriple{get("after"), get("line"), get("lineRule")};
}

}  // namespace

// ---- Child order and change records ----

std::int32_t rpr_child_rank(std::string_view local) {
  for (std::size_t i = 0; i < RPR_ORDER.size(); ++i) {
    if (RPR_ORDER[i] == local) return static_cast<std::int32_t>(i);
  }
  return -1;
}

namespace {
// Walks the siblings from the last to the first and inserts after the first one found with a
// strictly lower rank. With b (2) and sz (23) present, a new i (4) passes sz and lands after b. A
// sibling of equal rank is passed too, so the new child goes in front of it.
void insert_after_lower(Dom& dom, NodeId parent, NodeId child, std::uint32_t own,
                        std::int32_t (*rank)(std::string_view)) {
  const std::vector<NodeId> existing = dom.elements(parent);
  for (auto it = existing.rbegin(); it != existing.rend(); ++it) {
    if (unsigned_rank(rank(dom.name_ref(*it).local())) < own) {
      dom.add_after_self(*it, child);
      return;
    }
  }
  // No sibling ranks lower, or the parent has no child elements, so the child belongs at the
  // front.
  dom.add_first(parent, child);
}
}  // namespace

// The rank comes from the name passed in, not from the child node, so the caller must pass the
// child's own local name.
void add_rpr_child_in_order(Dom& dom, NodeId rpr, NodeId child, std::string_view local) {
  insert_after_lower(dom, rpr, child, unsigned_rank(rpr_child_rank(local)), rpr_child_rank);
}

void add_child_in_rank_order(Dom& dom, NodeId parent, NodeId child, std::int32_t (*rank)(std::string_view)) {
  // A child that is not an element has no name to rank. It takes the highest value and so lands
  // after the last sibling that has a listed rank.
  const std::uint32_t own = dom.is_element(child) ? unsigned_rank(rank(dom.name_ref(child).local())) : 0xFFFF'FFFFU;
  insert_after_lower(dom, parent, child, own, rank);
}

namespace {
// Runs nest like a stack: each one remembers the run it replaced. Being thread-local, a run is
// seen only by code on the thread that created it.
thread_local RecordIdRun* ACTIVE_ID_RUN = nullptr;
}  // namespace

// Looks up the next free id once, after which records simply count upwards. While the run is
// active it does not read the document again, so new ids in this scope should be drawn from it.
RecordIdRun::RecordIdRun(const Dom& dom, NodeId scope)
    : dom_(&dom), scope_(scope), next_(next_free_revision_id(dom, scope)), previous_(ACTIVE_ID_RUN) {
  ACTIVE_ID_RUN = this;
}

// Restores the run that was active before. Runs must therefore end in the reverse order of their
// creation and on the same thread, or the pointer would name the wrong run.
RecordIdRun::~RecordIdRun() { ACTIVE_ID_RUN = previous_; }

std::optional<std::uint32_t> RecordIdRun::take(const Dom& dom, NodeId scope) {
  RecordIdRun* run = ACTIVE_ID_RUN;
  // Only the innermost run is asked. If it belongs to another document or scope, the answer is
  // empty even when an outer run would match, and the caller reads the scope instead.
  if (!run || run->dom_ != &dom || run->scope_ != scope) return std::nullopt;
  // Once the counter would pass the largest id, the scope's own reading
  // finds the smallest free id instead.
  if (run->next_ == 0xFFFF'FFFFU) return std::nullopt;
  return run->next_++;
}

void append_style_change_record(Dom& dom, NodeId id_scope, NodeId parent, NodeId old_props, std::string_view record,
                                const comparer::DuzAzizazuvSettings& settings) {
  // Inside a matching run the id costs only a counter step. Otherwise the scope is examined for a
  // free id on each call.
  const auto counted = RecordIdRun::take(dom, id_scope);
  const std::uint32_t id = counted ? *counted : next_free_revision_id(dom, id_scope);
  append_numbered_style_change_record(dom, parent, old_props, record, id, settings);
}

void append_numbered_style_change_record(Dom& dom, NodeId parent, NodeId old_props, std::string_view record,
                                         std::uint32_t id, const comparer::DuzAzizazuvSettings& settings) {
  const NodeId change = dom.new_element(W::name(record));
  dom.set_attribute_value(change, W::id(), std::to_string(id));
  dom.set_attribute_value(change, W::author(), settings.author);
  dom.set_attribute_value(change, W::date(), settings.date);
  // Properties that still sit in a tree are cloned so the original stays where it is; detached
  // ones are moved in directly. The copy is made before the record joins the parent, so a record
  // never contains itself even when old_props is that parent.
  dom.add(change, dom.parent(old_props) ? dom.clone_subtree(old_props) : old_props);
  dom.add(parent, change);
}

// Fills gaps in target from source without overwriting anything, and reports whether something was
// added. Attributes in one group are alternative ways to state the same thing, so a target that
// has one member takes no other from source. For instance, a target with before="120" does not
// receive beforeAutospacing.
bool complete_attributes(Dom& dom, NodeId target, NodeId source, std::string_view local) {
  using Group = std::vector<std::string_view>;
  static const std::vector<Group> SPACING = {{"before", "beforeAutospacing", "beforeLines"},
                                             {"after", "afterAutospacing", "afterLines"}};
  static const std::vector<Group> FONTS = {
      {"ascii", "asciiTheme"}, {"hAnsi", "hAnsiTheme"}, {"eastAsia", "eastAsiaTheme"}, {"cs", "cstheme"}};
  static const std::vector<Group> NONE;
  // Only spacing and rFonts have groups. For other elements each missing attribute is copied on
  // its own.
  const std::vector<Group>& groups = local == "spacing" ? SPACING : local == "rFonts" ? FONTS : NONE;
  bool added = false;
  for (const auto& [name, value] : dom.attributes(source)) {
    if (is_namespace_declaration(name) || dom.attribute(target, name)) continue;
    const Group* group = nullptr;
    for (const Group& g : groups) {
      if (std::find(g.begin(), g.end(), name.local()) != g.end()) group = &g;
    }
    if (group) {
      bool has_member = false;
      for (const std::string_view member : *group) {
        // Members are looked up in the namespace of the source attribute, so a same-named
        // attribute from another namespace does not block the copy.
        has_member = has_member || dom.attribute(target, XName::get(member, name.ns()));
      }
      if (has_member) continue;
    }
    dom.set_attribute_value(target, name, std::string(value));
    added = true;
  }
  return added;
}

// Gives nullopt both when the property container is missing and when it holds no such record.
std::optional<NodeId> existing_style_record(const Dom& dom, NodeId style, std::string_view props,
                                            std::string_view record) {
  return child(dom, dom.element(style, W::name(props)), record);
}

// ---- Normal style and document defaults ----

std::optional<NodeId> find_normal_style(const Dom& dom, NodeId styles_root) {
  // Only styles that state type="paragraph" are candidates. Three full passes then run over them,
  // by id, by default flag and by name, so an id match late in the document still beats an earlier
  // style that merely carries the flag.
  std::vector<NodeId> candidates;
  for (const NodeId s : dom.elements(styles_root, W::name("style"))) {
    if (dom.attribute(s, W::name("type")) == std::optional<std::string_view>("paragraph")) candidates.push_back(s);
  }
  for (const NodeId s : candidates) {
    if (dom.attribute(s, W::name("styleId")) == std::optional<std::string_view>("Normal")) return s;
  }
  for (const NodeId s : candidates) {
    if (dom.attribute(s, W::name("default")) == std::optional<std::string_view>("1")) return s;
  }
  for (const NodeId s : candidates) {
    const auto name = w_attribute(dom, dom.element(s, W::name("name")), "val");
    // The length test spares the lowercase copy for names that cannot equal the six letters of
    // "normal". The name test ignores ASCII case, so "Normal" and "NORMAL" both match.
    if (!name || name->size() != 6) continue;
    std::string lower = *name;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "normal") return s;
  }
  return std::nullopt;
}

std::optional<NodeId> rpr_default(const Dom& dom, NodeId styles_root) {
  return child(dom, child(dom, dom.element(styles_root, W::name("docDefaults")), "rPrDefault"), "rPr");
}

std::optional<NodeId> ppr_default(const Dom& dom, NodeId styles_root) {
  return child(dom, child(dom, dom.element(styles_root, W::name("docDefaults")), "pPrDefault"), "pPr");
}

std::optional<NodeId> docdefaults_spacing_element(const Dom& dom, NodeId styles_root) {
  return child(dom, ppr_default(dom, styles_root), "spacing");
}

NormalRunMetrics effective_normal_rpr_metrics(const Dom& dom, NodeId styles_root, std::optional<NodeId> normal) {
  // Sources are listed nearest first, the style's own rPr and then the document defaults, so each
  // search below can stop at its first hit.
  std::vector<NodeId> sources;
  if (normal) {
    if (const auto rpr = dom.element(*normal, W::r_pr())) sources.push_back(*rpr);
  }
  if (const auto rpr = rpr_default(dom, styles_root)) sources.push_back(*rpr);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> SLOTS = {
      {{"ascii", "asciiTheme"}, {"hAnsi", "hAnsiTheme"}, {"eastAsia", "eastAsiaTheme"}, {"cs", "cstheme"}}};
  NormalRunMetrics metrics;
  for (std::size_t i = 0; i < SLOTS.size(); ++i) {
    // Each font slot is settled separately, but its direct name and theme name come from the same
    // source. If the style states only ascii and the defaults state asciiTheme and hAnsiTheme,
    // slot 0 holds just the style's ascii while slot 1 takes hAnsiTheme from the defaults.
    for (const NodeId source : sources) {
      const auto fonts = dom.element(source, W::name("rFonts"));
      if (!fonts) continue;
      auto direct = w_attribute(dom, fonts, SLOTS[i].first);
      auto theme = w_attribute(dom, fonts, SLOTS[i].second);
      if (!direct && !theme) continue;
      metrics.fonts[i] = {std::move(direct), std::move(theme)};
      break;
    }
  }
  // The two sizes are also searched independently, so sz may come from the style and szCs from the
  // defaults. A size stated nowhere leaves its slot untouched.
  for (auto [local, slot] : {std::pair{"sz", &metrics.sz}, std::pair{"szCs", &metrics.sz_cs}}) {
    for (const NodeId source : sources) {
      if (auto val = w_attribute(dom, dom.element(source, W::name(local)), "val")) {
        *slot = std::move(val);
        break;
      }
    }
  }
  return metrics;
}

std::optional<SpacingTriple> normal_spacing(const Dom& dom, NodeId style) {
  return triple_of(dom, child(dom, dom.element(style, W::p_pr()), "spacing"));
}

std::optional<SpacingTriple> docdefaults_ppr_spacing(const Dom& dom, NodeId styles_root) {
  return triple_of(dom, docdefaults_spacing_element(dom, styles_root));
}

std::optional<std::string> spacing_before_attr(const Dom& dom, std::optional<NodeId> spacing) {
  return w_attribute(dom, spacing, "before");
}

std::vector<std::string> ppr_signature_list(const Dom& dom, std::optional<NodeId> style) {
  std::vector<std::string> out;
  const auto ppr = child(dom, style, "pPr");
  if (!ppr) return out;
  for (const NodeId c : dom.elements(*ppr)) {
    const XName& name = dom.name_ref(c);
    // Spacing, the nested rPr and the change record are left out, so styles differing only in
    // these give equal lists.
    if (is_w(name, "spacing") || is_w(name, "pPrChange") || is_w(name, "rPr")) continue;
    out.push_back(style_prop_signature(dom, c));
  }
  // Sorting makes the list independent of child order, so two lists can be compared directly.
  std::stable_sort(out.begin(), out.end());
  return out;
}

// Tests presence only: an empty rPr or pPr counts as a declaration.
bool declares_properties(const Dom& dom, NodeId style) {
  return dom.element(style, W::r_pr()) || dom.element(style, W::p_pr());
}

bool is_separately_merged_rpr(const XName& name) {
  if (name.ns() != W::URI) return false;
  for (const std::string_view local : {"rFonts", "sz", "szCs", "lang", "kern", "rPrChange"}) {
    if (name.local() == local) return true;
  }
  return false;
}

// A missing element and a missing attribute both give nullopt; an attribute that is present but
// empty gives an empty string.
std::optional<std::string> w_attribute(const Dom& dom, std::optional<NodeId> element, std::string_view local) {
  return element ? owned(dom.attribute(*element, W::name(local))) : std::nullopt;
}

// Lists the languages whose revised value differs from the original defaults. The revised side
// looks in the Normal style, then its defaults, then the factory value; the original side looks
// only in its defaults and the factory value. If the original defaults say val="de-DE" and the
// revised side says nothing, the result holds val with en-US.
std::vector<std::pair<std::string, std::string>> language_delta(const Dom& dom, std::optional<NodeId> revised_normal,
                                                                NodeId revised_root, NodeId original_root) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> LANG = {
      {{"val", "en-US"}, {"eastAsia", "en-US"}, {"bidi", "ar-SA"}}};
  const auto revised_style_lang = child(dom, child(dom, revised_normal, "rPr"), "lang");
  const auto revised_default_lang = child(dom, rpr_default(dom, revised_root), "lang");
  const auto original_lang = child(dom, rpr_default(dom, original_root), "lang");
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [local, factory] : LANG) {
    std::string revised = w_attribute(dom, revised_style_lang, local)
                              .value_or(w_attribute(dom, revised_default_lang, local).value_or(std::string(factory)));
    const std::string original = w_attribute(dom, original_lang, local).value_or(std::string(factory));
    if (revised != original) out.emplace_back(std::string(local), std::move(revised));
  }
  return out;
}

// Results follow the fixed slot order, not the order in the element. Absent slots are skipped and
// theme attributes are not read.
std::vector<std::pair<std::string, std::string>> rfonts_values(const Dom& dom, NodeId rfonts) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string_view local : {"ascii", "hAnsi", "eastAsia", "cs"}) {
    if (const auto v = dom.attribute(rfonts, W::name(local))) out.emplace_back(std::string(local), std::string(*v));
  }
  return out;
}

std::vector<NodeId> paragraph_styles(const Dom& dom, const std::vector<NodeId>& styles) {
  std::vector<NodeId> out;
  for (const NodeId s : styles) {
    const auto type = dom.attribute(s, W::name("type"));
    // A style that states no type counts as a paragraph style here, whereas find_normal_style
    // insists on the attribute.
    if (!type || *type == "paragraph") out.push_back(s);
  }
  return out;
}

// ---- Signatures and effective chains ----

std::string style_prop_signature(const Dom& dom, NodeId node) {
  // The signature is the element's Clark name, then each attribute as 0x01, name, equals sign and
  // value, then its descendants in the same form. Text content plays no part, and a node that is
  // not an element gives an empty string.
  if (!dom.is_element(node)) return {};
  std::string out;
  // Depth-first, children in order: a stack of nodes still to write, each
  // element child preceded by its 0x02 marker.
  std::vector<NodeId> stack{node};
  bool first = true;
  while (!stack.empty()) {
    const NodeId el = stack.back();
    stack.pop_back();
    if (!first) out += '\x02';
    first = false;
    out += dom.name_ref(el).clark();
    std::vector<std::pair<std::string, std::string_view>> attrs;
    for (const xmllinq::Attr& a : dom.attrs(el)) {
      // Namespace declarations and rsid marks can differ between two saves of the same formatting,
      // so keeping them would make equal properties look different.
      if (is_dropped_attribute(a.name())) continue;
      attrs.emplace_back(a.name().clark(), a.value());
    }
    // Sorting by name removes the influence of attribute order.
    std::stable_sort(attrs.begin(), attrs.end());
    for (const auto& [name, value] : attrs) {
      out += '\x01';
      out += name;
      out += '=';
      out += value;
    }
    const auto kids = dom.children(el);
    // The stack returns the last node pushed first, so children are pushed in reverse to come out
    // in document order.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      if (dom.is_element(*it)) stack.push_back(*it);
    }
  }
  return out;
}

bool is_style_prop_noise(std::string_view local) {
  return local == "rsid" || local == "sectPr" || local == "pPrChange" || local == "rPrChange" ||
         local == "sectPrChange";
}

// An on/off property without a val attribute is on, so absence must not be read as off.
bool on_off_is_off(const Dom& dom, NodeId node) {
  const auto val = dom.attribute(node, W::val());
  return val && (*val == "0" || *val == "off" || *val == "false");
}

// Joins the sorted child signatures with 0x03, so the order of the children does not matter. A
// missing container and one holding only noise both give an empty string.
std::string declared_props_signature(const Dom& dom, NodeId style, std::string_view props) {
  const auto element = dom.element(style, W::name(props));
  if (!element) return {};
  std::vector<std::string> signatures;
  for (const NodeId c : dom.elements(*element)) {
    if (!is_style_prop_noise(dom.name_ref(c).local())) signatures.push_back(style_prop_signature(dom, c));
  }
  std::sort(signatures.begin(), signatures.end());
  std::string out;
  for (std::size_t i = 0; i < signatures.size(); ++i) {
    if (i) out += '\x03';
    out += signatures[i];
  }
  return out;
}

// Works in both directions, ascii to asciiTheme and back. An empty result means the attribute does
// not belong to a font slot, as with hint.
std::string_view font_slot_partner(std::string_view local) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> PAIRS = {
      {{"ascii", "asciiTheme"}, {"hAnsi", "hAnsiTheme"}, {"eastAsia", "eastAsiaTheme"}, {"cs", "cstheme"}}};
  for (const auto& [a, b] : PAIRS) {
    if (local == a) return b;
    if (local == b) return a;
  }
  return {};
}

namespace {

// Must produce the same text as XName::clark, because apply_properties stores entries under
// clark() and erases them under keys built here.
std::string clark_of(std::string_view ns, std::string_view local) {
  if (ns.empty()) return std::string(local);
  return "{" + std::string(ns) + "}" + std::string(local);
}

// Adds one level on top of the levels already applied, so callers must go from the farthest to the
// nearest. Most properties replace the earlier value whole; rFonts and lang are merged attribute
// by attribute, since a nearer level may state only part of them.
void apply_properties(const Dom& dom, NodeId props, PropMap& whole,
                      std::map<std::string, std::map<std::string, std::string>>& merged) {
  for (const NodeId c : dom.elements(props)) {
    const XName& name = dom.name_ref(c);
    if (is_style_prop_noise(name.local())) continue;
    const std::string key = name.clark();
    if (name.local() != "rFonts" && name.local() != "lang") {
      whole[key] = style_prop_signature(dom, c);
      continue;
    }
    auto& entry = merged[key];
    // A font slot this element states (by name, by theme or both) replaces
    // the farther levels' whole slot; what the element states itself all
    // stands, whatever order its attributes come in.
    if (name.local() == "rFonts") {
      for (const xmllinq::Attr& a : dom.attrs(c)) {
        if (is_dropped_attribute(a.name())) continue;
        const std::string_view other = font_slot_partner(a.name().local());
        if (other.empty()) continue;
        // Both halves of the slot go before anything is written. If the defaults gave asciiTheme
        // and hAnsi and this element states ascii="Arial", asciiTheme disappears, ascii becomes
        // Arial and hAnsi stays.
        entry.erase(clark_of(a.name().ns(), a.name().local()));
        entry.erase(clark_of(a.name().ns(), other));
      }
    }
    for (const xmllinq::Attr& a : dom.attrs(c)) {
      if (is_dropped_attribute(a.name())) continue;
      entry[a.name().clark()] = std::string(a.value());
    }
  }
}

}  // namespace

PropMap effective_chain_props(const Dom& dom, NodeId styles_root, const StyleMap& index, std::optional<NodeId> start,
                              std::string_view props, std::string_view defaults) {
  std::vector<NodeId> chain;
  std::unordered_set<NodeId> visited;
  // The visited set ends a basedOn cycle and the size test limits the chain to 32 styles. With no
  // start style the chain is empty and only the document defaults count.
  for (auto style = start; style && chain.size() < 32;) {
    if (!visited.insert(*style).second) break;
    chain.push_back(*style);
    style = parent_style(dom, index, *style);
  }
  // The chain was collected from the style towards its ancestors, but the nearest level has to be
  // applied last to win.
  std::reverse(chain.begin(), chain.end());
  PropMap whole;
  std::map<std::string, std::map<std::string, std::string>> merged;
  const auto container = child(dom, dom.element(styles_root, W::name("docDefaults")), defaults);
  if (const auto element = child(dom, container, props)) apply_properties(dom, *element, whole, merged);
  for (const NodeId style : chain) {
    if (const auto element = dom.element(style, W::name(props))) apply_properties(dom, *element, whole, merged);
  }
  // Flattens each merged entry to one string; the ordered map makes equal content give equal text.
  // These values lack the leading element name of a signature, so they compare only with other
  // maps built here.
  for (const auto& [key, entries] : merged) {
    std::string value;
    bool first = true;
    for (const auto& [name, v] : entries) {
      if (!first) value += '\x01';
      first = false;
      value += name;
      value += '=';
      value += v;
    }
    whole[key] = std::move(value);
  }
  return whole;
}

// Finds what the style itself contributes by computing its effective properties with and without
// it and removing equal entries. A property that merely repeats the inherited value drops out. An
// rFonts or lang entry is compared as a whole, so when one attribute differs the kept value also
// lists the inherited ones.
PropMap own_style_props(const Dom& dom, NodeId styles_root, const StyleMap& index, NodeId style,
                        std::string_view props, std::string_view defaults) {
  auto parent = parent_style(dom, index, style);
  // For a style based on itself, the inherited map would already include the style's own
  // properties and everything would cancel out.
  if (parent == style) parent.reset();
  const PropMap inherited = effective_chain_props(dom, styles_root, index, parent, props, defaults);
  PropMap own = effective_chain_props(dom, styles_root, index, style, props, defaults);
  std::erase_if(own, [&](const auto& entry) {
    const auto it = inherited.find(entry.first);
    return it != inherited.end() && it->second == entry.second;
  });
  return own;
}

StyleMap style_id_index(const Dom& dom, NodeId styles_root) {
  StyleMap index;
  for (const NodeId s : dom.elements(styles_root, W::name("style"))) {
    // If two styles share an id, the later one wins, since assignment overwrites.
    if (const auto id = dom.attribute(s, W::name("styleId"))) index[std::string(*id)] = s;
  }
  return index;
}

MatchKeyIndex match_key_index(const Dom& dom, NodeId styles_root) {
  MatchKeyIndex index;
  for (const NodeId s : dom.elements(styles_root, W::name("style"))) {
    // Unlike the id index, emplace keeps the first style found for a key. Styles without a key are
    // left out.
    if (auto key = style_match_key(dom, s)) index.emplace(std::move(*key), s);
  }
  return index;
}

std::optional<NodeId> counterpart_style(const Dom& dom, NodeId style, const StyleMap& modified_index,
                                        const MatchKeyIndex& modified_keys) {
  const auto key = style_match_key(dom, style);
  if (!key) return std::nullopt;
  // An equal id is preferred, but only if the match key agrees too, because the same id may name a
  // different style in the other document. Otherwise the key alone decides.
  if (const auto id = dom.attribute(style, W::name("styleId")))
    if (const auto same = modified_index.find(std::string(*id)); same != modified_index.end())
      if (style_match_key(dom, same->second) == key) return same->second;
  const auto found = modified_keys.find(*key);
  if (found == modified_keys.end()) return std::nullopt;
  return found->second;
}

// ---- Steps of the redefined-style passes ----

std::map<std::string, std::string> attribute_map(const Dom& dom, std::optional<NodeId> element) {
  std::map<std::string, std::string> out;
  if (!element) return out;
  // Nothing is filtered out, so namespace and rsid attributes that a signature drops are kept
  // here.
  for (const xmllinq::Attr& a : dom.attrs(*element)) out[a.name().clark()] = std::string(a.value());
  return out;
}

// The fallback covers a missing element as well as a missing attribute. A present but empty value
// is returned as it is.
std::string attribute_or(const Dom& dom, std::optional<NodeId> element, std::string_view local,
                         std::string_view fallback) {
  return w_attribute(dom, element, local).value_or(std::string(fallback));
}

std::string child_value_or(const Dom& dom, std::optional<NodeId> element, std::string_view child_name,
                           std::string_view fallback) {
  return w_attribute(dom, child(dom, element, child_name), "val").value_or(std::string(fallback));
}

std::optional<NodeId> inherited_run_property(const Dom& dom, std::optional<NodeId> start, const StyleMap& index,
                                             const XName& name) {
  auto style = start;
  // The nearest style that has the property wins. The limit of 12 styles also ends the walk when
  // basedOn links form a cycle, and document defaults are not consulted.
  for (int examined = 0; style && examined < 12; ++examined) {
    if (const auto rpr = dom.element(*style, W::r_pr())) {
      if (const auto found = dom.element(*rpr, name)) return found;
    }
    style = parent_style(dom, index, *style);
  }
  return std::nullopt;
}

// A style with no basedOn and one whose basedOn names an id absent from the index both count as
// having no parent.
std::optional<NodeId> parent_style(const Dom& dom, const StyleMap& index, NodeId style) {
  const auto val = w_attribute(dom, dom.element(style, W::name("basedOn")), "val");
  if (!val) return std::nullopt;
  const auto it = index.find(*val);
  return it == index.end() ? std::nullopt : std::optional<NodeId>(it->second);
}

// The result starts with the style itself and runs towards its ancestors, at most 12 entries. It
// stops before repeating a style, so a cycle A, B, A gives just A and B.
std::vector<NodeId> basedon_chain(const Dom& dom, const StyleMap& index, NodeId style) {
  std::vector<NodeId> chain{style};
  while (chain.size() < 12) {
    const auto parent = parent_style(dom, index, chain.back());
    if (!parent || std::find(chain.begin(), chain.end(), *parent) != chain.end()) break;
    chain.push_back(*parent);
  }
  return chain;
}

// Keeps the chain's order, which must be nearest first for the resolvers, and puts the document
// defaults last. The paragraph flag picks pPr or rPr defaults, so it must suit the resolver that
// will read the levels.
StyleLevels style_levels(const Dom& dom, std::vector<NodeId> chain, NodeId styles_root, bool paragraph) {
  StyleLevels levels;
  levels.reserve(chain.size() + 1);
  for (const NodeId s : chain) levels.push_back({s, true});
  const auto defaults = paragraph ? ppr_default(dom, styles_root) : rpr_default(dom, styles_root);
  if (defaults) levels.push_back({*defaults, false});
  return levels;
}

namespace {
// A style level has to be searched for its container, while a defaults level already is the
// container. For the latter the requested name is ignored.
std::optional<NodeId> level_props(const Dom& dom, const StyleLevel& level, const XName& props) {
  return level.is_style ? dom.element(level.node, props) : std::optional<NodeId>(level.node);
}
}  // namespace

// Direct and theme names are returned together from the nearest level that states either, so a
// farther level never completes a nearer one.
FontSlot resolve_font_slot(const Dom& dom, const StyleLevels& levels, std::string_view explicit_attr,
                           std::string_view theme_attr) {
  for (const StyleLevel& level : levels) {
    const auto fonts = child(dom, level_props(dom, level, W::r_pr()), "rFonts");
    if (!fonts) continue;
    auto direct = w_attribute(dom, fonts, explicit_attr);
    auto theme = w_attribute(dom, fonts, theme_attr);
    if (direct || theme) return {std::move(direct), std::move(theme)};
  }
  return {};
}

std::string resolve_run_size(const Dom& dom, const StyleLevels& levels, std::string_view local) {
  for (const StyleLevel& level : levels) {
    if (auto val = w_attribute(dom, child(dom, level_props(dom, level, W::r_pr()), local), "val")) return *val;
  }
  // Sizes are in half-points, so this fallback means 10 points.
  return "20";
}

std::string resolve_spacing_attribute(const Dom& dom, const StyleLevels& levels, std::string_view local) {
  for (const StyleLevel& level : levels) {
    if (auto val = w_attribute(dom, child(dom, level_props(dom, level, W::p_pr()), "spacing"), local)) return *val;
  }
  return "0";
}

std::pair<std::string, std::string> resolve_line_spacing(const Dom& dom, const StyleLevels& levels) {
  for (const StyleLevel& level : levels) {
    const auto spacing = child(dom, level_props(dom, level, W::p_pr()), "spacing");
    if (auto line = w_attribute(dom, spacing, "line")) {
      // The rule is read from the element that gave the line value. A nearer line="360" without a
      // rule gives auto, even if a farther level says exact.
      return {*line, w_attribute(dom, spacing, "lineRule").value_or("auto")};
    }
  }
  return {"240", "auto"};
}

// The new element is not attached to anything; the caller has to place it. An explicit zero
// overrides kerning inherited from a farther level, which leaving the element out would not do.
NodeId make_kerning_neutralizer(Dom& dom) {
  const NodeId kern = dom.new_element(W::name("kern"));
  dom.set_attribute_value(kern, W::val(), "0");
  return kern;
}

NodeId make_ligatures_neutralizer(Dom& dom) {
  const NodeId ligatures = dom.new_element(W14::name("ligatures"));
  dom.set_attribute_value(ligatures, W14::name("val"), "none");
  return ligatures;
}

// The search begins at the style itself, so a property it declares directly also counts.
bool inherits_run_property(const Dom& dom, const StyleMap& index, NodeId style, const XName& name) {
  return inherited_run_property(dom, style, index, name).has_value();
}

// ---- Spacing and theme colours ----

std::array<std::optional<std::string>, 4> chain_spacing(const Dom& dom, const std::array<std::string_view, 4>& names,
                                                        const StyleMap& index, std::optional<NodeId> start) {
  // Each of the four attributes is filled from the nearest style that states it, so the results
  // can come from different styles. Slots nobody fills stay empty, and document defaults are not
  // read.
  std::array<std::optional<std::string>, 4> slots;
  auto style = start;
  for (int examined = 0; style && examined < 12; ++examined) {
    if (const auto spacing = child(dom, dom.element(*style, W::p_pr()), "spacing")) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (!slots[i]) slots[i] = w_attribute(dom, spacing, names[i]);
      }
    }
    style = parent_style(dom, index, *style);
  }
  return slots;
}

namespace {

std::optional<std::uint32_t> parse_hex_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    // Checking after each digit keeps the 64-bit value from ever overflowing, however long the
    // text is. Up to FFFFFFFF is accepted.
    if (value > 0xFFFF'FFFFULL) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Gives one colour channel in the usual HSL to RGB conversion. Callers shift the hue by a third
// either way, so t can leave the range 0 to 1 by less than one turn and a single correction is
// enough.
double hue_channel(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6.0) return p + (q - p) * 6 * t;
  if (t < 1.0 / 2.0) return q;
  if (t < 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6;
  return p;
}

}  // namespace

// Changes only the lightness of an RRGGBB colour, through HSL, and returns nullopt for malformed
// input. With base 808080 and value 80, l is about 0.502: shading gives 0.502 * 0.502, which
// scales to 64.25 and yields 404040, while tinting scales to 191.25 and yields BFBFBF.
std::optional<std::string> apply_tint_shade(std::string_view base, std::string_view value_text, bool tint) {
  const auto value = parse_hex_u32(value_text);
  if (!value || base.size() != 6) return std::nullopt;
  std::array<double, 3> rgb{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto channel = parse_hex_u32(base.substr(i * 2, 2));
    // The hex parser accepts a leading plus sign, so a pair such as "+F" would otherwise pass as a
    // channel.
    if (!channel || base[i * 2] == '+') return std::nullopt;
    rgb[i] = *channel / 255.0;
  }
  const auto [r, g, b] = rgb;
  const double mx = std::max({r, g, b});
  const double mn = std::min({r, g, b});
  const double d = mx - mn;
  const double l = (mx + mn) / 2;
  constexpr double EPS = 1e-9;
  double h = 0, s = 0;
  // Greys have practically no spread between channels. Skipping them avoids dividing by a d near
  // zero and leaves hue and saturation at 0.
  if (std::abs(d) >= EPS) {
    s = l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
    // Adding 6 when green is below blue keeps the hue from becoming negative.
    if (std::abs(mx - r) < EPS) h = ((g - b) / d + (g < b ? 6 : 0)) / 6;
    else if (std::abs(mx - g) < EPS) h = ((b - r) / d + 2) / 6;
    else h = ((r - g) / d + 4) / 6;
  }
  const double v = *value / 255.0;
  const double l2 = tint ? 1 - v * (1 - l) : v * l;
  std::array<double, 3> out{};
  if (std::abs(s) < EPS) {
    out = {l2, l2, l2};
  } else {
    const double q = l2 < 0.5 ? l2 * (1 + s) : l2 + s - l2 * s;
    const double p = 2 * l2 - q;
    out = {hue_channel(p, q, h + 1.0 / 3.0), hue_channel(p, q, h), hue_channel(p, q, h - 1.0 / 3.0)};
  }
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string hex;
  for (const double c : out) {
    double scaled = std::floor(c * 255);
    // The negated comparison catches NaN as well as negative numbers. Clamping matters because a
    // value above FF makes v exceed 1 and can push the lightness out of range.
    if (!(scaled >= 0)) scaled = 0;
    if (scaled > 255) scaled = 255;
    const int n = static_cast<int>(scaled);
    hex += HEX[n >> 4];
    hex += HEX[n & 15];
  }
  return hex;
}

// ---- Normal paragraph properties ----

std::vector<SpacingDeltaItem> doc_default_ppr_delta(const Dom& dom, NodeId original_root, NodeId revised_root,
                                                    std::optional<NodeId> revised_normal) {
  // Revised values are looked up in the Normal style first and then in the revised defaults; the
  // original defaults are the baseline. Only beforeLines and afterLines are considered, each
  // listed once.
  const auto first_choice = child(dom, child(dom, revised_normal, "pPr"), "spacing");
  const auto second_choice = docdefaults_spacing_element(dom, revised_root);
  const auto baseline = docdefaults_spacing_element(dom, original_root);
  std::vector<SpacingDeltaItem> items;
  for (const auto& source : {baseline, second_choice}) {
    if (!source) continue;
    for (const xmllinq::Attr& a : dom.attrs(*source)) {
      if (a.name().ns() != W::URI) continue;
      const std::string_view local = a.name().local();
      if (local != "beforeLines" && local != "afterLines") continue;
      if (std::none_of(items.begin(), items.end(), [&](const SpacingDeltaItem& i) { return i.local == local; })) {
        items.push_back({std::string(local), std::nullopt});
      }
    }
  }
  std::vector<SpacingDeltaItem> kept;
  for (SpacingDeltaItem& item : items) {
    auto revised = w_attribute(dom, first_choice, item.local);
    if (!revised) revised = w_attribute(dom, second_choice, item.local);
    const auto original = w_attribute(dom, baseline, item.local);
    if (revised) {
      // An unchanged value needs no entry. With a baseline beforeLines of 100, a revised 100 is
      // dropped and a revised 50 is kept.
      if (original == revised) continue;
      item.value = revised;
    } else {
      if (!original) continue;
      // The original states a value that the revised side lacks, so an explicit zero is needed to
      // cancel it.
      item.value = "0";
    }
    kept.push_back(std::move(item));
  }
  return kept;
}

void set_spacing_attribute(Dom& dom, NodeId element, std::string_view local, std::optional<std::string_view> value) {
  dom.set_attribute_value(element, W::name(local), value);
}

void sync_normal_ppr_with_revised(Dom& dom, NodeId target_ppr, std::optional<NodeId> revised_normal) {
  // Makes the target's paragraph properties follow the revised Normal style, apart from spacing
  // and the change record, which stay as they are in the target.
  const auto revised_ppr = child(dom, revised_normal, "pPr");
  const auto revised_ind = child(dom, revised_ppr, "ind");
  // The old indent goes even if the revised style has none. A revised indent is inserted anew so
  // that it directly follows spacing, or comes first when there is no spacing.
  if (const auto ind = dom.element(target_ppr, W::name("ind"))) dom.remove(*ind);
  if (revised_ind) {
    const NodeId copy = dom.clone_subtree(*revised_ind);
    if (const auto spacing = dom.element(target_ppr, W::spacing_el())) {
      dom.add_after_self(*spacing, copy);
    } else {
      dom.add_first(target_ppr, copy);
    }
  }
  for (const NodeId c : dom.elements(target_ppr)) {
    const XName& name = dom.name_ref(c);
    const bool kept = is_w(name, "spacing") || is_w(name, "pPrChange") || (revised_ind && is_w(name, "ind"));
    // Clearing must come before the copying below: a stale keepNext left here would make that loop
    // skip the revised one.
    if (!kept) dom.remove(c);
  }
  // Without revised properties, the target ends up with at most its spacing and change record.
  if (!revised_ppr) return;
  for (const NodeId c : dom.elements(*revised_ppr)) {
    const XName& name = dom.name_ref(c);
    if (is_w(name, "spacing") || is_w(name, "ind") || is_w(name, "pPrChange") || is_w(name, "rPr")) continue;
    // A name already present is not added again, so if the revised side repeats a property, the
    // first copy stands.
    if (dom.element(target_ppr, W::name(name.local()))) continue;
    const NodeId copy = dom.clone_subtree(c);
    const std::uint32_t own = unsigned_rank(ppr_child_rank(name.local()));
    bool placed = false;
    for (const NodeId existing : dom.elements(target_ppr)) {
      // Inserts before the first sibling of strictly higher rank, so a copy follows siblings of
      // equal rank. If none ranks higher, it is appended.
      if (unsigned_rank(ppr_child_rank(dom.name_ref(existing).local())) > own) {
        dom.add_before_self(existing, copy);
        placed = true;
        break;
      }
    }
    if (!placed) dom.add(target_ppr, copy);
  }
}

}  // namespace document_comparer
