// Style chains, single-slot editing of property blocks in schema order, and
// the restoration of rejected style blocks.
#include <algorithm>
#include <array>
#include <limits>

#include "comparer/finalize/normalize/schema_order.h"
#include "namespaces.h"
#include "revision_processor/names.h"
#include "revision_processor/style_records.h"

namespace revision_processor::style_records {

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

// The run-property toggles that flip along a w:basedOn chain, in order.
constexpr std::array<std::string_view, 12> FLIPPING = {"b",       "bCs",     "caps",   "emboss",    "i",      "iCs",
                                                       "imprint", "outline", "shadow", "smallCaps", "strike", "vanish"};

// Bounds each basedOn walk: a style with 40 ancestors gets the nearest 32, and whatever the
// farther ones set counts as not inherited.
constexpr std::size_t MAX_CHAIN = 32;

bool is_flipping(std::string_view local) {
  return std::find(FLIPPING.begin(), FLIPPING.end(), local) != FLIPPING.end();
}

// Exact, case-sensitive match; any other text, an empty one included, reads as on.
bool is_false_text(std::string_view v) { return v == "false" || v == "off" || v == "0"; }

std::optional<std::string_view> w_attr(const Dom& dom, NodeId n, std::string_view local) {
  return dom.attribute(n, names::w(local));
}

RankTable table_for(std::string_view block_name) { return block_name == "rPr" ? RankTable::Run : RankTable::Paragraph; }

std::optional<NodeId> first_named(const Dom& dom, NodeId block, const Slot& slot) {
  const xmllinq::XName name = xmllinq::XName::get(slot.local, slot.ns);
  return dom.element(block, name);
}

// The w:<name> block under w:docDefaults/w:<name>Default of the styles root.
std::optional<NodeId> doc_default_block(const Dom& dom, NodeId root, std::string_view name) {
  auto defaults = namespaces::first_w_child(dom, root, "docDefaults");
  if (!defaults) return std::nullopt;
  auto holder = namespaces::first_w_child(dom, *defaults, std::string(name) + "Default");
  if (!holder) return std::nullopt;
  return namespaces::first_w_child(dom, *holder, name);
}

// Slots of maps, each once, in slot order.
std::vector<Slot> union_in_order(std::initializer_list<const SlotMap*> first, const std::vector<SlotMap>& rest) {
  std::vector<Slot> out;
  for (const SlotMap* m : first) {
    for (const auto& [slot, v] : *m) out.push_back(slot);
  }
  for (const SlotMap& m : rest) {
    for (const auto& [slot, v] : m) out.push_back(slot);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<Slot> slots_in_order(const SlotMap& map) {
  std::vector<Slot> out;
  out.reserve(map.size());
  for (const auto& [slot, v] : map) out.push_back(slot);
  std::sort(out.begin(), out.end());
  return out;
}

// Re-encodes the flipping toggles of restored run blocks against their
// ancestors' restored toggles.
using ToggleRecord = std::array<bool, FLIPPING.size()>;

// Expects targets with ancestors ahead of the styles based on them, because a style's toggles are
// combined with the record its nearest already handled ancestor left behind. Ancestors that are
// not among the run targets have no record and are passed over.
void toggle_pass(Dom& dom, const StyleIndex& index, const std::vector<std::pair<NodeId, std::string>>& targets) {
  std::unordered_map<NodeId, ToggleRecord> records;
  const xmllinq::XName w_val = names::val();
  for (const auto& [style, block] : targets) {
    if (block != "rPr") continue;
    const ToggleRecord* inherited = nullptr;
    for (NodeId a : ancestors(dom, style, index)) {
      if (auto it = records.find(a); it != records.end()) {
        inherited = &it->second;
        break;
      }
    }
    ToggleRecord record{};
    auto rpr = dom.element(style, names::r_pr());
    for (std::size_t k = 0; k < FLIPPING.size(); ++k) {
      std::optional<NodeId> element;
      if (rpr) element = dom.element(*rpr, names::w(FLIPPING[k]));
      bool own = false;
      if (element) {
        auto v = dom.attribute(*element, w_val);
        own = !(v && is_false_text(*v));
      }
      if (inherited) {
        const bool inh = (*inherited)[k];
        own = own != inh;
        // With the inherited toggle off, the exclusive or changes nothing and the element can stay
        // as it is. With it on, the stored value is inverted: own on becomes off and is written as
        // w:val="0", own off becomes on and is written by removing w:val.
        if (inh && element) dom.set_attribute_value(*element, w_val, own ? std::nullopt : std::optional<std::string_view>("0"));
      }
      record[k] = element.has_value() && own;
    }
    records.insert_or_assign(style, record);
  }
}

// One restored block of a paragraph style: what the chain or the numbering
// level already gives is dropped, and built-in values are pinned where the
// chain now gives another.
void resolve(Dom& dom, NodeId root, const StyleIndex& index, NodeId style, const std::string& block_name,
             const Levels& levels) {
  const xmllinq::XName block_tag = names::w(block_name);
  std::vector<NodeId> chain;
  // Nearest ancestor first, so the first map that holds a slot further down is the one whose value
  // the style inherits. Styles without such a block add nothing to the chain.
  for (NodeId a : ancestors(dom, style, index)) {
    if (auto b = dom.element(a, block_tag)) chain.push_back(*b);
  }
  const std::optional<NodeId> own = dom.element(style, block_tag);
  const SlotMap* level = nullptr;
  if (block_name == "pPr") {
    // The numbering level is looked up from the style's own block and its ancestors' blocks,
    // nearest first; the document defaults join the chain later and take no part in it. For run
    // properties level stays null.
    std::vector<NodeId> blocks;
    if (own) blocks.push_back(*own);
    blocks.insert(blocks.end(), chain.begin(), chain.end());
    level = levels.level_of(dom, blocks);
  }
  // Taken before the defaults block is appended, so an index below it means a value from a style.
  // With two ancestor blocks and a defaults block, indexes 0 and 1 are styles and 2 is the
  // defaults.
  const std::size_t styles_in_chain = chain.size();
  if (auto d = doc_default_block(dom, root, block_name)) chain.push_back(*d);
  const SlotMap own_map = own ? slot_values(dom, *own) : SlotMap{};
  std::vector<SlotMap> chain_maps;
  for (NodeId b : chain) chain_maps.push_back(slot_values(dom, b));
  for (const Slot& slot : union_in_order({&own_map}, chain_maps)) {
    std::optional<std::string> inherited;
    bool from_a_style = false;
    for (std::size_t i = 0; i < chain_maps.size(); ++i) {
      if (auto it = chain_maps[i].find(slot); it != chain_maps[i].end()) {
        inherited = it->second;
        from_a_style = i < styles_in_chain;
        break;
      }
    }
    if (!inherited) inherited = slot.built_in_value();
    if (auto mine = own_map.find(slot); mine != own_map.end()) {
      // A stated value equal to the inherited one, or to the built-in one where the chain gives
      // none, is redundant. One that differs from the chain is still dropped when the numbering
      // level gives the same value.
      if (inherited && *inherited == mine->second) {
        drop_slot(dom, *own, slot);
      } else if (level) {
        if (auto lv = level->find(slot); lv != level->end() && lv->second == mine->second) drop_slot(dom, *own, slot);
      }
      continue;
    }
    auto built_in = slot.built_in();
    if (!built_in) continue;
    // A toggle left unset flips nothing: it reads as the style above it
    // gives it, and stating it off there would turn that style's setting off.
    if (block_name == "rPr" && slot.ns == names::W_NS && is_flipping(slot.local) && from_a_style) continue;
    // The style itself leaves this slot unset while something in its chain sets it. If the chain
    // gave 200 and the built-in value were 0, 0 is written into the style's own block, since
    // otherwise the 200 would show through; if both are 0, nothing is written.
    if (!inherited || *inherited != slot.built_in_value()) {
      const NodeId block = ensure_block(dom, style, block_name);
      write_slot(dom, block, block_name, slot, *built_in);
    }
  }
}

// Rebuilds the run properties of character styles linked to restored
// paragraph styles from the paragraph style's whole chain, then those of
// the character styles based on a rebuilt one.
void rebuild_linked(Dom& dom, NodeId root, const StyleIndex& index,
                    const std::vector<std::pair<NodeId, std::string>>& targets, const std::set<std::string>& kept) {
  std::vector<std::pair<NodeId, NodeId>> stack;
  for (const auto& [style, block] : targets) {
    if (block != "rPr") continue;
    if (auto c = linked(dom, index, style, "character")) stack.emplace_back(*c, style);
  }
  // The indexed styles in document order, so that what is pushed never
  // depends on hash order.
  std::vector<NodeId> indexed;
  for (NodeId s : dom.elements(root, names::w("style"))) {
    auto id = w_attr(dom, s, "styleId");
    if (!id) continue;
    // When two styles share a styleId the index holds one of them; comparing the node keeps the
    // other out of the list.
    if (auto it = index.find(std::string(*id)); it != index.end() && it->second == s) indexed.push_back(s);
  }
  std::unordered_set<NodeId> rebuilt;
  const xmllinq::XName w_rpr = names::r_pr();
  while (!stack.empty()) {
    const auto [character, paragraph] = stack.back();
    stack.pop_back();
    // Each character style is handled at most once, which also ends the loop when character styles
    // are based on each other in a circle. Of several entries for one style, the first one popped
    // decides which paragraph style it is rebuilt from.
    if (!rebuilt.insert(character).second) continue;
    if (auto id = w_attr(dom, character, "styleId"); id && kept.contains(std::string(*id))) continue;
    const NodeId fresh = dom.new_element(w_rpr);
    std::vector<NodeId> chain = ancestors(dom, paragraph, index);
    std::reverse(chain.begin(), chain.end());
    chain.push_back(paragraph);
    for (NodeId s : chain) {
      auto rpr = dom.element(s, w_rpr);
      if (!rpr) continue;
      for (NodeId e : dom.elements(*rpr)) {
        for (const auto& [slot, pairs] : prop_slots(dom, e)) {
          // The chain runs from the farthest ancestor to the paragraph style, so a nearer value
          // has to replace a farther one, which is dropped first. A keyed slot is then written as
          // attributes beside the other slots of its element, an unkeyed one as a copy of the
          // whole element.
          drop_slot(dom, fresh, slot);
          if (!slot.key.empty()) {
            write_slot(dom, fresh, "rPr", slot, pairs);
          } else {
            insert_in_order(dom, fresh, dom.clone_subtree(e), RankTable::Run);
          }
        }
      }
    }
    if (auto d = doc_default_block(dom, root, "rPr")) {
      const SlotMap defaults = slot_values(dom, *d);
      const SlotMap mine = slot_values(dom, fresh);
      for (const Slot& slot : slots_in_order(mine)) {
        if (auto it = defaults.find(slot); it != defaults.end() && it->second == mine.at(slot)) {
          drop_slot(dom, fresh, slot);
        }
      }
    }
    if (auto old = dom.element(character, w_rpr)) dom.remove(*old);
    if (!dom.elements(fresh).empty()) {
      // ensure_block finds the schema position with an empty block, which the filled one then
      // replaces. When no property is left, the style ends up without a w:rPr, as the old one is
      // already gone.
      const NodeId block = ensure_block(dom, character, "rPr");
      dom.replace_with(block, {fresh});
    }
    for (NodeId x : indexed) {
      auto based = namespaces::first_w_child(dom, x, "basedOn");
      if (!based) continue;
      auto val = w_attr(dom, *based, "val");
      if (!val) continue;
      auto it = index.find(std::string(*val));
      if (it == index.end() || it->second != character) continue;
      auto type = w_attr(dom, x, "type");
      if (!type || *type != "character") continue;
      // A character style based on the rebuilt one is queued with the paragraph style it links to
      // itself, so its properties come from that chain; without such a link it is left as it is.
      if (auto q = linked(dom, index, x, "paragraph")) stack.emplace_back(x, *q);
    }
  }
}

// The run-property slots a character style linked to paragraph would be
// rebuilt with: the paragraph style's chain, farthest first, minus what the
// document defaults give.
SlotMap linked_rebuild_values(const Dom& dom, NodeId root, const StyleIndex& index, NodeId paragraph) {
  std::vector<NodeId> chain = ancestors(dom, paragraph, index);
  std::reverse(chain.begin(), chain.end());
  chain.push_back(paragraph);
  // Same merge as in rebuild_linked, but into a map instead of the tree, so the two must stay in
  // step. Values equal to the document defaults are still in the result; the caller removes them
  // with beyond_defaults.
  SlotMap out;
  for (NodeId s : chain) {
    auto rpr = dom.element(s, names::r_pr());
    if (!rpr) continue;
    for (NodeId e : dom.elements(*rpr)) {
      for (auto& [slot, pairs] : prop_slots(dom, e)) {
        std::string value = slot_value(dom, e, slot, pairs);
        out.insert_or_assign(slot, std::move(value));
      }
    }
  }
  return out;
}

// The slots of map whose value is not the document defaults' one.
SlotMap beyond_defaults(const Dom& dom, NodeId root, SlotMap map) {
  if (auto d = doc_default_block(dom, root, "rPr")) {
    const SlotMap defaults = slot_values(dom, *d);
    std::erase_if(map, [&](const auto& entry) {
      auto it = defaults.find(entry.first);
      return it != defaults.end() && it->second == entry.second;
    });
  }
  return map;
}

}  // namespace

// Returns the ids of linked character styles whose run properties a rebuild from the paragraph
// style would not reproduce. A w:rPrChange in the block is enough; otherwise both sets of values
// are compared after losing what equals the document defaults, so merely restating a default does
// not count.
std::set<std::string> linked_styles_of_their_own(const Dom& dom, NodeId root) {
  std::set<std::string> out;
  const StyleIndex index = index_styles(dom, root);
  // (character style, paragraph style) as the rebuild pairs them: the
  // character style a paragraph style links to, and a character style that
  // links to a paragraph style itself.
  std::vector<std::pair<NodeId, NodeId>> pairs;
  for (NodeId s : dom.elements(root, names::w("style"))) {
    auto type = w_attr(dom, s, "type");
    if (type && *type == "character") {
      if (auto paragraph = linked(dom, index, s, "paragraph")) pairs.emplace_back(s, *paragraph);
    } else if (auto character = linked(dom, index, s, "character")) {
      pairs.emplace_back(*character, s);
    }
  }
  for (const auto& [character, paragraph] : pairs) {
    auto id = w_attr(dom, character, "styleId");
    if (!id || out.contains(std::string(*id))) continue;
    const std::optional<NodeId> rpr = dom.element(character, names::r_pr());
    bool own_record = rpr && dom.element(*rpr, names::w("rPrChange"));
    if (!own_record) {
      const SlotMap own = beyond_defaults(dom, root, rpr ? slot_values(dom, *rpr) : SlotMap{});
      own_record = own != beyond_defaults(dom, root, linked_rebuild_values(dom, root, index, paragraph));
    }
    if (own_record) out.emplace(*id);
  }
  return out;
}

// Styles without a w:styleId are left out; for a repeated id the last style in document order
// wins.
StyleIndex index_styles(const Dom& dom, NodeId root) {
  StyleIndex index;
  for (NodeId s : dom.elements(root, names::w("style"))) {
    if (auto id = w_attr(dom, s, "styleId")) index.insert_or_assign(std::string(*id), s);
  }
  return index;
}

// Children with no known place share LAST, so insert_in_order puts a new one of them behind
// everything present.
std::int32_t rank(const Dom& dom, NodeId node, RankTable table) {
  constexpr std::int32_t LAST = std::numeric_limits<std::int32_t>::max();
  if (!dom.is_element(node)) return LAST;
  const xmllinq::XName& name = dom.name_ref(node);
  if (!names::in_w(name)) return LAST;
  const std::string_view local = name.local_name();
  if (table == RankTable::Paragraph) return comparer::finalize::ppr_child_rank(local).value_or(LAST);
  // A style block's run properties rank their w:rPrChange last with every
  // unlisted child, not at its place in the redline run-property order.
  if (local == "rPrChange") return LAST;
  return comparer::finalize::rpr_child_rank(local).value_or(LAST);
}

// Returns the basedOn chain nearest first, without the style itself. It stops at a missing
// w:basedOn, an id not in the index or a style already met: A based on B based on A gives just B
// for A, and a style based on itself gives an empty chain.
std::vector<NodeId> ancestors(const Dom& dom, NodeId style, const StyleIndex& index) {
  std::vector<NodeId> out;
  NodeId current = style;
  while (out.size() < MAX_CHAIN) {
    auto based = namespaces::first_w_child(dom, current, "basedOn");
    if (!based) break;
    auto val = w_attr(dom, *based, "val");
    if (!val || index.empty()) break;
    auto it = index.find(std::string(*val));
    if (it == index.end()) break;
    if (it->second == style || std::find(out.begin(), out.end(), it->second) != out.end()) break;
    out.push_back(it->second);
    current = it->second;
  }
  return out;
}

// Follows w:link in one direction and does not check that the target links back. A target of
// another type counts as no link, and one without w:type counts as a paragraph style.
std::optional<NodeId> linked(const Dom& dom, const StyleIndex& index, NodeId style, std::string_view type) {
  auto link = namespaces::first_w_child(dom, style, "link");
  if (!link) return std::nullopt;
  auto val = w_attr(dom, *link, "val");
  if (!val) return std::nullopt;
  auto it = index.find(std::string(*val));
  if (it == index.end()) return std::nullopt;
  auto t = w_attr(dom, it->second, "type");
  const std::string_view found = t ? *t : std::string_view("paragraph");
  if (found != type) return std::nullopt;
  return it->second;
}

NodeId ensure_block(Dom& dom, NodeId style, std::string_view name) {
  const xmllinq::XName tag = names::w(name);
  if (auto existing = dom.element(style, tag)) return *existing;
  static constexpr std::array<std::string_view, 5> BEFORE_PPR = {"rPr", "tblPr", "trPr", "tcPr", "tblStylePr"};
  static constexpr std::array<std::string_view, 4> BEFORE_OTHER = {"tblPr", "trPr", "tcPr", "tblStylePr"};
  const std::span<const std::string_view> before =
      name == "pPr" ? std::span<const std::string_view>(BEFORE_PPR) : std::span<const std::string_view>(BEFORE_OTHER);
  const NodeId block = dom.new_element(tag);
  for (NodeId c : dom.elements(style)) {
    // The names listed are those that must come after the new block, so it goes before the first
    // of them. A w:pPr therefore lands ahead of an existing w:rPr, while a w:rPr goes to the end
    // of a style that has only a w:pPr.
    if (std::find(before.begin(), before.end(), dom.name_ref(c).local_name()) != before.end()) {
      dom.add_before_self(c, block);
      return block;
    }
  }
  dom.add(style, block);
  return block;
}

void insert_in_order(Dom& dom, NodeId parent, NodeId child, RankTable table) {
  const std::int32_t mine = rank(dom, child, table);
  const std::vector<NodeId> kids = dom.elements(parent);
  // Searches from the end for the last child ranked no higher than the new one. With children
  // ranked 1, 4 and 9, a child of rank 4 goes after the existing 4; one of rank 0 finds no match
  // and goes first, as does a child added to an empty parent.
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    if (*it == child) continue;
    if (rank(dom, *it, table) <= mine) {
      dom.add_after_self(*it, child);
      return;
    }
  }
  dom.add_first(parent, child);
}

void write_slot(Dom& dom, NodeId block, std::string_view block_name, const Slot& slot, const Pairs& pairs) {
  std::optional<NodeId> element = first_named(dom, block, slot);
  if (!element) {
    element = dom.new_element(xmllinq::XName::get(slot.local, slot.ns));
    insert_in_order(dom, block, *element, table_for(block_name));
  }
  for (const auto& [name, value] : pairs) dom.set_attribute_value(*element, xmllinq::XName::get(name, slot.ns), value);
}

void drop_slot(Dom& dom, NodeId block, const Slot& slot) {
  auto element = first_named(dom, block, slot);
  if (!element) return;
  // These elements hold several slots in their attributes, so dropping one must leave the others'
  // attributes in place. Other elements are treated as a single slot and go whole.
  const bool split = slot.ns == names::W_NS && (slot.local == "spacing" || slot.local == "rFonts" || slot.local == "lang");
  if (!split) {
    dom.remove(*element);
    return;
  }
  const std::vector<std::string_view> group = attribute_group(slot);
  std::vector<xmllinq::XName> doomed;
  for (const xmllinq::Attr& a : dom.attrs(*element)) {
    const std::string_view local = a.name().local_name();
    if (local == slot.key || std::find(group.begin(), group.end(), local) != group.end()) doomed.push_back(a.name());
  }
  for (const xmllinq::XName& n : doomed) dom.set_attribute_value(*element, n, std::nullopt);
  if (dom.attrs(*element).empty()) dom.remove(*element);
}

bool complete_from_original_chain(Dom& dom, NodeId root, const StyleIndex& index, NodeId style,
                                  std::string_view block_name, NodeId record_block,
                                  const std::unordered_set<NodeId>* skip) {
  struct Source {
    std::optional<NodeId> style;
    NodeId block;
  };
  const xmllinq::XName block_tag = names::w(block_name);
  std::vector<Source> sources;
  if (auto d = doc_default_block(dom, root, block_name)) sources.push_back({std::nullopt, *d});
  std::vector<NodeId> chain = ancestors(dom, style, index);
  std::reverse(chain.begin(), chain.end());
  chain.push_back(style);
  for (NodeId s : chain) {
    if (auto b = dom.element(s, block_tag)) sources.push_back({s, *b});
  }
  struct Entry {
    std::optional<NodeId> style;
    NodeId element;
    Pairs pairs;
  };
  std::map<Slot, Entry> chain_map;
  // Sources run from the defaults over the farthest ancestor to the style, and later ones
  // overwrite earlier ones, so each slot ends with its nearest value. The entry also remembers
  // which style gave it, for the toggle test further down.
  for (const Source& src : sources) {
    for (NodeId e : dom.elements(src.block)) {
      for (auto& [slot, pairs] : prop_slots(dom, e)) chain_map.insert_or_assign(slot, Entry{src.style, e, pairs});
    }
  }
  const SlotMap present = slot_values(dom, record_block);
  bool wrote = false;
  for (const auto& [slot, entry] : chain_map) {
    if (present.contains(slot)) continue;
    // A toggle set by another style listed in skip is not copied; one set by the style itself or
    // by the document defaults passes this test. A null skip switches the test off.
    if (slot.ns == names::W_NS && is_flipping(slot.local) && entry.style && *entry.style != style && skip != nullptr &&
        skip->contains(*entry.style)) {
      continue;
    }
    const auto built_in = slot.built_in_value();
    if (built_in && *built_in == slot_value(dom, entry.element, slot, entry.pairs)) continue;
    if (!slot.key.empty()) {
      write_slot(dom, record_block, block_name, slot, entry.pairs);
    } else {
      insert_in_order(dom, record_block, dom.clone_subtree(entry.element), table_for(block_name));
    }
    wrote = true;
  }
  return wrote;
}

void restore_against_built_ins(Dom& dom, NodeId root, const std::vector<std::pair<std::string, std::string>>& restore,
                               const Levels& levels, const std::set<std::string>& kept) {
  if (restore.empty()) return;
  const StyleIndex index = index_styles(dom, root);
  std::vector<std::tuple<std::size_t, NodeId, std::string>> found;
  for (const auto& [id, block] : restore) {
    auto it = index.find(id);
    if (it == index.end()) continue;
    found.emplace_back(ancestors(dom, it->second, index).size(), it->second, block);
  }
  // Depth is the number of ancestors, so a base style of depth 0 comes before its child of depth
  // 1. toggle_pass needs the ancestors' records first, and resolve compares each style with
  // ancestor blocks that are already settled.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
  std::vector<std::pair<NodeId, std::string>> targets;
  for (auto& [depth, style, block] : found) targets.emplace_back(style, std::move(block));
  toggle_pass(dom, index, targets);
  // Character styles among the targets take part in the toggle pass, but are not resolved against
  // the chain and do not start a rebuild.
  std::erase_if(targets, [&](const auto& t) {
    auto type = w_attr(dom, t.first, "type");
    return type && *type == "character";
  });
  for (const auto& [style, block] : targets) resolve(dom, root, index, style, block, levels);
  // Comes last because it copies the paragraph styles' run properties, which resolve may still
  // drop or pin before this.
  rebuild_linked(dom, root, index, targets, kept);
}

}  // namespace revision_processor::style_records
