// Property slots, their canonical values and built-in values, and the
// paragraph properties of numbering levels.
#include "revision_processor/style_records.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>

#include "revision_processor/names.h"
#include "xmllinq/name.h"
#include "xmllinq/parse.h"

namespace revision_processor::style_records {

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

constexpr std::string_view W14_NS = "http://schemas.microsoft.com/office/word/2010/wordml";

// The on/off properties, sorted.
constexpr std::array<std::string_view, 21> TOGGLES = {
    "autoSpaceDE", "autoSpaceDN", "b",       "bCs",       "caps",   "contextualSpacing", "dstrike",
    "emboss",      "i",           "iCs",     "imprint",   "keepLines", "keepNext",       "outline",
    "pageBreakBefore", "shadow",  "smallCaps", "strike",  "suppressAutoHyphens", "vanish", "widowControl"};

// The attribute groups of the split elements, each group's key first.
struct Split {
  std::string_view local;
  std::array<std::array<std::string_view, 3>, 5> groups;  // empty names pad
};
// Every name list is filled up to three names and every element to five groups, so code that walks
// this table has to skip empty names. The first name of a group doubles as the slot key.
constexpr std::array<Split, 3> SPLITS = {{
    {"spacing",
     {{{"before", "beforeAutospacing", "beforeLines"}, {"after", "afterAutospacing", "afterLines"}, {"line", "lineRule", ""}, {}, {}}}},
    {"rFonts",
     {{{"ascii", "asciiTheme", ""}, {"hAnsi", "hAnsiTheme", ""}, {"eastAsia", "eastAsiaTheme", ""}, {"cs", "cstheme", ""}, {"hint", "", ""}}}},
    {"lang", {{{"val", "", ""}, {"eastAsia", "", ""}, {"bidi", "", ""}, {}, {}}}},
}};

const Split* split_of(std::string_view ns, std::string_view local) {
  // An element called spacing or lang in another namespace is not split; prop_slots then gives it
  // one unkeyed slot.
  if (ns != names::W_NS) return nullptr;
  for (const Split& s : SPLITS) {
    if (s.local == local) return &s;
  }
  return nullptr;
}

// The key of the group holding name, or name itself.
std::string_view group_key(const Split& split, std::string_view name) {
  for (const auto& group : split.groups) {
    for (std::string_view n : group) {
      if (!n.empty() && n == name) return group[0];
    }
  }
  // An attribute outside the table becomes a slot of its own, keyed by its own name. The result
  // may therefore be a view into the caller's string rather than into the table.
  return name;
}

bool is_false_text(std::string_view v) { return v == "false" || v == "off" || v == "0"; }

bool is_namespace_declaration(const xmllinq::XName& name) {
  return name.ns() == xmllinq::XMLNS_NS || (name.ns().empty() && name.local_name() == "xmlns");
}

// Only the local part of each attribute name is kept, so the prefix an attribute was written with
// has no effect on the value text.
Pairs pairs_of(const Dom& dom, NodeId element) {
  Pairs out;
  for (const xmllinq::Attr& a : dom.attrs(element)) {
    if (is_namespace_declaration(a.name())) continue;
    out.emplace_back(std::string(a.name().local_name()), std::string(a.value()));
  }
  return out;
}

void quoted(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\u00";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    } else {
      out += ch;
    }
  }
  out += '"';
}

Pairs one(std::string_view name, std::string_view value) { return Pairs{{std::string(name), std::string(value)}}; }

}  // namespace

bool Slot::is_toggle() const {
  // The binary search depends on TOGGLES staying in byte order, where uppercase sorts before
  // lowercase; a name added out of place could be missed.
  return ns == names::W_NS && std::binary_search(TOGGLES.begin(), TOGGLES.end(), std::string_view(local));
}

std::optional<Pairs> Slot::built_in() const {
  if (ns == W14_NS) {
    if (local == "ligatures") return one("val", "none");
    return std::nullopt;
  }
  if (ns != names::W_NS) return std::nullopt;
  if (local == "rFonts") {
    if (key == "ascii" || key == "hAnsi" || key == "eastAsia" || key == "cs") return one(key, "Times New Roman");
    return std::nullopt;
  }
  if (local == "spacing") {
    // Both pairs are given so that the text equals that of an element that sets line to 240, with
    // or without an explicit lineRule of auto.
    if (key == "line") return Pairs{{"line", "240"}, {"lineRule", "auto"}};
    if (key == "before" || key == "after") return one(key, "0");
    return std::nullopt;
  }
  // Slots of w:spacing and w:rFonts have returned by now, so a key here means another split
  // element such as w:lang, which has no built-in value.
  if (!key.empty()) return std::nullopt;
  if (local == "sz" || local == "szCs") return one("val", "20");
  if (local == "jc") return one("val", "left");
  if (local == "kern") return one("val", "0");
  if (local == "color" || local == "textAlignment") return one("val", "auto");
  // An empty pair list reads as "on" in value(), so these three are on by default. The test has to
  // come before the general toggle case, which would make them off.
  if (local == "autoSpaceDE" || local == "autoSpaceDN" || local == "widowControl") return Pairs{};
  if (is_toggle()) return one("val", "0");
  return std::nullopt;
}

std::optional<std::string> Slot::built_in_value() const {
  auto pairs = built_in();
  if (!pairs) return std::nullopt;
  // Going through value() puts the built-in in the same canonical form as a value read from a
  // document, so the two can be compared as plain strings.
  return value(std::move(*pairs), "");
}

std::string Slot::value(Pairs pairs, std::string_view suffix) const {
  if (is_toggle()) {
    // For a toggle only val counts, and the suffix is ignored. A bare w:b gives "on", val "0",
    // "off" or "false" gives "off", and any other text gives "on".
    for (const auto& [name, v] : pairs) {
      if (name == "val") return is_false_text(v) ? "off" : "on";
    }
    return "on";
  }
  // A flag that is switched off reads the same as a missing one: before "0" with beforeAutospacing
  // "0" gives the same text as before "0" alone, which is also the built-in value.
  std::erase_if(pairs, [](const auto& p) {
    return p.first.size() >= 11 && p.first.ends_with("Autospacing") && is_false_text(p.second);
  });
  if (local == "spacing" && key == "line" &&
      std::none_of(pairs.begin(), pairs.end(), [](const auto& p) { return p.first == "lineRule"; })) {
    pairs.emplace_back("lineRule", "auto");
  }
  // Sorting comes after the pairs are dropped or added, so attribute order does not matter. A line
  // of 360 without a rule ends as [("line", "360"), ("lineRule", "auto")].
  std::sort(pairs.begin(), pairs.end());
  std::string out = "[";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += ", ";
    out += '(';
    quoted(out, pairs[i].first);
    out += ", ";
    quoted(out, pairs[i].second);
    out += ')';
  }
  out += ']';
  out += suffix;
  return out;
}

std::size_t SlotHash::operator()(const Slot& s) const noexcept {
  // The hash mixes the same three fields that equality compares, so equal slots hash alike. A
  // field added to Slot can be left out here, but a hash over anything equality ignores would
  // break lookups.
  const std::hash<std::string> h;
  std::size_t v = h(s.ns);
  v = v * 1000003u ^ h(s.local);
  return v * 1000003u ^ h(s.key);
}

// The key comes first, followed by the other names of its group: key "line" of w:spacing gives
// line and lineRule. A key that group_key made from an unlisted attribute gives an empty list.
std::vector<std::string_view> attribute_group(const Slot& slot) {
  std::vector<std::string_view> out;
  const Split* split = split_of(slot.ns, slot.local);
  if (split == nullptr) return out;
  for (const auto& group : split->groups) {
    if (group[0].empty() || group[0] != slot.key) continue;
    for (std::string_view n : group) {
      if (!n.empty()) out.push_back(n);
    }
    break;
  }
  return out;
}

std::vector<std::pair<Slot, Pairs>> prop_slots(const Dom& dom, NodeId element) {
  std::vector<std::pair<Slot, Pairs>> out;
  if (!dom.is_element(element)) return out;
  const xmllinq::XName& name = dom.name_ref(element);
  const std::string_view local = name.local_name();
  if (names::in_w(name) && (local == "rsid" || local == "sectPr" || local == "pPrChange" || local == "rPrChange")) {
    return out;
  }
  Pairs pairs = pairs_of(dom, element);
  // A split element yields one slot per attribute group present, in order of first appearance.
  // With before, line and beforeLines set, the result is slot "before" with two pairs and slot
  // "line" with one. Without attributes it yields no slot at all.
  if (const Split* split = split_of(name.ns(), local)) {
    for (auto& pair : pairs) {
      // The key can be a view into pair.first, so pair may be moved only after the lookup and the
      // new Slot have used it.
      const std::string_view key = group_key(*split, pair.first);
      auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first.key == key; });
      if (it == out.end()) {
        out.push_back({Slot{std::string(name.ns()), std::string(local), std::string(key)}, {}});
        // The push_back may have moved the vector's storage, so the iterator is taken again before
        // use.
        it = out.end() - 1;
      }
      it->second.push_back(std::move(pair));
    }
    return out;
  }
  // Other elements yield a slot even without attributes, since a bare w:b already sets its
  // property.
  out.push_back({Slot{std::string(name.ns()), std::string(local), ""}, std::move(pairs)});
  return out;
}

// A w:tab with val "left" and pos "720" gives tab(pos=720,val=left){}, and the signatures of child
// elements go between the braces. Namespaces are left out, so elements that differ only in
// namespace read alike.
std::string signature(const Dom& dom, NodeId node) {
  // Post-order over the element subtree with an explicit stack, so that deep
  // input cannot exhaust the call stack.
  struct Frame {
    NodeId node;
    std::vector<NodeId> kids;
    std::size_t next = 0;
    std::vector<std::string> sigs;
  };
  auto head = [&](NodeId n) {
    std::string out;
    // A node that is not an element gets an empty name and no children, which gives (){} in the
    // end.
    if (!dom.is_element(n)) return std::string("(){");
    out = std::string(dom.name_ref(n).local_name());
    std::vector<std::string> attrs;
    for (const xmllinq::Attr& a : dom.attrs(n)) {
      if (is_namespace_declaration(a.name())) continue;
      attrs.push_back(std::string(a.name().local_name()) + "=" + std::string(a.value()));
    }
    std::sort(attrs.begin(), attrs.end());
    out += '(';
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      if (i) out += ',';
      out += attrs[i];
    }
    out += "){";
    return out;
  };
  auto open = [&](NodeId n) {
    Frame f{n, {}, 0, {}};
    if (dom.is_element(n)) f.kids = dom.elements(n);
    return f;
  };
  std::vector<Frame> stack;
  stack.push_back(open(node));
  std::string done;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.kids.size()) {
      // The child id is copied out before the push, because growing the stack can move the frames
      // and leave top dangling. The loop then starts over and takes a new reference.
      const NodeId kid = top.kids[top.next++];
      stack.push_back(open(kid));
      continue;
    }
    // All children are finished at this point. Sorting their signatures makes sibling order
    // irrelevant, so two tab lists with the same stops in a different order compare equal.
    std::sort(top.sigs.begin(), top.sigs.end());
    // The text is built in a local string because pop_back destroys the frame that top refers to.
    std::string sig = head(top.node);
    for (const std::string& s : top.sigs) sig += s;
    sig += '}';
    stack.pop_back();
    if (stack.empty()) {
      done = std::move(sig);
    } else {
      stack.back().sigs.push_back(std::move(sig));
    }
  }
  return done;
}

std::string slot_value(const Dom& dom, NodeId element, const Slot& slot, Pairs pairs) {
  // A keyed slot covers only part of its element, so the element's children are not counted in its
  // value.
  if (!slot.key.empty()) return slot.value(std::move(pairs), "");
  std::vector<std::string> sigs;
  // For w:tabs with one tab the pair list is empty and the child supplies the rest:
  // []tab(pos=720,val=left){}.
  for (NodeId c : dom.elements(element)) sigs.push_back(signature(dom, c));
  std::sort(sigs.begin(), sigs.end());
  std::string suffix;
  for (const std::string& s : sigs) suffix += s;
  return slot.value(std::move(pairs), suffix);
}

SlotMap slot_values(const Dom& dom, NodeId block) {
  SlotMap out;
  for (NodeId child : dom.elements(block)) {
    for (auto& [slot, pairs] : prop_slots(dom, child)) {
      // The value is computed before the next line moves the slot into the map.
      std::string v = slot_value(dom, child, slot, std::move(pairs));
      // Replacement works per slot, not per element. A second w:spacing that sets only line keeps
      // the first one's before slot, but within a slot the later value replaces the earlier one
      // whole, without merging attributes.
      out.insert_or_assign(std::move(slot), std::move(v));
    }
  }
  return out;
}

std::uint32_t level_number(std::string_view text) {
  // from_chars does not accept a leading plus, so one is removed here. "+2" gives 2, while "+" and
  // "++2" give 0.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint32_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return v;
}

// Works in two passes: all abstract definitions and their style links are collected first, then
// each w:num is resolved against them. A link can therefore point to a definition that stands
// later in the part.
Levels Levels::parse(std::string_view numbering_xml) {
  Levels out;
  // This tree lives only for the call. Node ids stay in local maps, and what is kept in the result
  // is slot text.
  Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, numbering_xml);
  auto root = dom.root(doc);
  if (!root) return out;
  const xmllinq::XName w_val = names::val();
  const xmllinq::XName w_ilvl = names::w("ilvl");
  const xmllinq::XName w_abstract_num_id = names::w("abstractNumId");
  const xmllinq::XName w_num_id = names::w("numId");
  const xmllinq::XName w_style_link = names::w("styleLink");
  const xmllinq::XName w_num_style_link = names::w("numStyleLink");
  const xmllinq::XName w_lvl = names::w("lvl");
  // A child without a w:val attribute counts the same as a missing child.
  auto child_val = [&](NodeId n, const xmllinq::XName& name) -> std::optional<std::string> {
    auto c = dom.element(n, name);
    if (!c) return std::nullopt;
    auto v = dom.attribute(*c, w_val);
    if (!v) return std::nullopt;
    return std::string(*v);
  };
  using LevelList = std::vector<std::pair<std::uint32_t, std::optional<NodeId>>>;
  // Serves both w:abstractNum and w:lvlOverride, as both hold w:lvl children. A level without
  // paragraph properties stays in the list with no node, so it is still known as a level.
  auto levels_of = [&](NodeId holder) {
    LevelList list;
    for (NodeId lvl : dom.elements(holder, w_lvl)) {
      auto ilvl = dom.attribute(lvl, w_ilvl);
      list.emplace_back(level_number(ilvl ? *ilvl : std::string_view()), dom.element(lvl, names::p_pr()));
    }
    return list;
  };
  std::unordered_map<std::string, std::string> style_links;      // styleLink -> abstractNumId
  std::unordered_map<std::string, std::string> num_style_links;  // abstractNumId -> numStyleLink
  std::unordered_map<std::string, LevelList> abstract_levels;
  for (NodeId an : dom.elements(*root, names::w("abstractNum"))) {
    auto id_attr = dom.attribute(an, w_abstract_num_id);
    if (!id_attr) continue;
    const std::string id(*id_attr);
    if (auto v = child_val(an, w_style_link)) style_links.insert_or_assign(*v, id);
    if (auto v = child_val(an, w_num_style_link)) num_style_links.insert_or_assign(id, *v);
    abstract_levels.insert_or_assign(id, levels_of(an));
  }
  for (NodeId num : dom.elements(*root, names::w("num"))) {
    auto num_id = dom.attribute(num, w_num_id);
    if (!num_id) continue;
    std::optional<std::string> abstract_id = child_val(num, w_abstract_num_id);
    if (!abstract_id) {
      if (auto link = child_val(num, w_num_style_link)) {
        if (auto it = style_links.find(*link); it != style_links.end()) abstract_id = it->second;
      }
    }
    // When the chosen definition only names a numbering style, the definition that carries that
    // style's link takes over: if 5 has numStyleLink "L" and 2 has styleLink "L", a w:num pointing
    // to 5 uses the levels of 2. One step is followed, so links cannot loop, and without a match
    // the first definition stays.
    if (abstract_id) {
      if (auto ns = num_style_links.find(*abstract_id); ns != num_style_links.end()) {
        if (auto sl = style_links.find(ns->second); sl != style_links.end()) abstract_id = sl->second;
      }
    }
    std::map<std::uint32_t, std::optional<NodeId>> by_level;
    if (abstract_id) {
      if (auto it = abstract_levels.find(*abstract_id); it != abstract_levels.end()) {
        for (const auto& [level, ppr] : it->second) by_level.insert_or_assign(level, ppr);
      }
    }
    // Overrides are applied after the definition's levels and replace a level whole, not slot by
    // slot. An override that holds no w:lvl changes nothing.
    for (NodeId ov : dom.elements(num, names::w("lvlOverride"))) {
      for (const auto& [level, ppr] : levels_of(ov)) by_level.insert_or_assign(level, ppr);
    }
    std::map<std::uint32_t, SlotMap> maps;
    // A level without paragraph properties gets an empty map, which callers can tell apart from
    // the null pointer for an unknown level.
    for (const auto& [level, ppr] : by_level) maps.emplace(level, ppr ? slot_values(dom, *ppr) : SlotMap{});
    out.instances_.insert_or_assign(std::string(*num_id), std::move(maps));
  }
  return out;
}

// Ids are matched as text, so "1" and "01" are different instances. The pointer refers into this
// object and must not outlive it.
const std::map<std::uint32_t, SlotMap>* Levels::instance(std::string_view num_id) const {
  auto it = instances_.find(std::string(num_id));
  return it == instances_.end() ? nullptr : &it->second;
}

const SlotMap* Levels::level_of(const Dom& dom, std::span<const NodeId> ppr_blocks) const {
  const xmllinq::XName w_val = names::val();
  // The order of the blocks is their precedence. A block without a usable numId is passed over,
  // even if it sets w:ilvl, and the level is read only from the block that names the instance.
  for (NodeId block : ppr_blocks) {
    auto num_pr = dom.element(block, names::num_pr());
    if (!num_pr) continue;
    auto num_id = dom.element(*num_pr, names::w("numId"));
    if (!num_id) continue;
    auto id = dom.attribute(*num_id, w_val);
    if (!id) continue;
    const auto* levels = instance(*id);
    // An unknown instance ends the search; later blocks are not tried as a fallback.
    if (levels == nullptr) return nullptr;
    // A missing w:ilvl selects level 0, as does one that level_number cannot read.
    std::uint32_t level = 0;
    if (auto ilvl = dom.element(*num_pr, names::w("ilvl"))) {
      if (auto v = dom.attribute(*ilvl, w_val)) level = level_number(*v);
    }
    auto it = levels->find(level);
    return it == levels->end() ? nullptr : &it->second;
  }
  return nullptr;
}

}  // namespace revision_processor::style_records
