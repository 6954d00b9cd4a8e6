// comparer preprocess, block-level hashing: the content, structure and
// correlated hashes written on a story's blocks, each taken from the
// streamed text where the stream writes the block and from its copy
// elsewhere, and the memo of paragraph hashes shared by the two stories.
#include "comparer/input/preprocess.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "comparer/input/preprocess_internal.h"
#include "comparer/tables.h"
#include "namespaces.h"
#include "revision_processor/nodes.h"
#include "util/sha1.h"
#include "xmllinq/serialize.h"

namespace comparer::preprocess {

using namespace detail;

namespace {

void set_hash(Dom& dom, NodeId e, const XName& name, const std::string& value) {
  dom.set_attribute_value(e, name, value);
}

// The hash of a block that is not a simple paragraph; a copy it makes
// without leaving out white space is recorded in and taken from nested,
// when given.
std::string block_sha1_not_simple_p(Dom& dom, NodeId block, const DuzAzizazuvSettings& settings,
                                    bool whitespace_invariant, const RelResolver& resolver,
                                    NestedCopies* nested = nullptr);

}  // namespace

// ---- Block-level hashing ----

std::string block_sha1_from_source(Dom& dom, NodeId block, const DuzAzizazuvSettings& settings,
                                   bool whitespace_invariant, const RelResolver& resolver) {
  if (auto text = stream_simple_paragraph(dom, block, settings, whitespace_invariant))
    return util::sha1::sha1_hex_bytes(*text);
  return block_sha1_not_simple_p(dom, block, settings, whitespace_invariant, resolver);
}

namespace {

std::string block_sha1_not_simple_p(Dom& dom, NodeId block, const DuzAzizazuvSettings& settings,
                                    bool whitespace_invariant, const RelResolver& resolver, NestedCopies* nested) {
  if (auto streamed = try_stream_hash_simple_table_or_tr(dom, block, settings, whitespace_invariant))
    return streamed->first;
  if (auto text = stream_linked_paragraph(dom, block, settings, whitespace_invariant, resolver))
    return util::sha1::sha1_hex_bytes(*text);
  // The copy loses its white space below: it is not one to share.
  const NodeId copy = copy_for_hashing(dom, block, settings, resolver, whitespace_invariant ? nullptr : nested);
  if (whitespace_invariant) {
    std::vector<NodeId> all;
    dom.walk_descendant_nodes(copy, all);
    for (NodeId id : all) {
      auto text = dom.text_value(id);
      if (!text || !dom.node(id).is_text()) continue;
      std::string changed = whitespace_invariant_for_hash(*text);
      if (changed.size() != text->size()) dom.set_text_value(id, changed);
    }
  }
  return xmllinq::serialize::serialize_element_sha1_hex(dom, copy);
}

// The key of a text in the memo's table: its bytes mixed eight at a time.
std::uint64_t memo_key(std::string_view text) {
  constexpr std::uint64_t MIX = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = MIX ^ text.size();
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * MIX;
    h ^= h >> 29;
  }
  std::uint64_t w = 0;
  if (n) std::memcpy(&w, p, n);
  h = (h ^ w) * MIX;
  return h ^ (h >> 32);
}

// No entry of the memo.
constexpr std::size_t NO_ENTRY = SIZE_MAX;

// The room of one block of the memo's texts (a longer text takes a block of
// its own length).
constexpr std::size_t MEMO_BLOCK = std::size_t{1} << 20;

// The SHA-1 hex of a streamed text, from the memo when the same text was
// hashed before: a digest is the text's alone. A text is kept only while
// the room lasts; one past it is looked up all the same. When asked, met
// tells whether the text was in the memo and entry which entry holds it
// (NO_ENTRY when none does).
ParagraphHashMemo::Hex memo_digest(ParagraphHashMemo& memo, std::string_view text, bool* met = nullptr,
                                   std::size_t* entry = nullptr) {
  using Slot = ParagraphHashMemo::DigestSlot;
  std::vector<Slot>& slots = memo.digest_slots;
  auto& entries = memo.digest_entries;
  if (slots.empty()) slots.resize(1024);
  const std::uint64_t key = memo_key(text);
  std::size_t mask = slots.size() - 1;
  if (met) *met = false;
  if (entry) *entry = NO_ENTRY;
  for (std::size_t i = key & mask;; i = (i + 1) & mask) {
    const Slot& s = slots[i];
    if (s.entry == 0) break;
    if (s.key != key) continue;
    const ParagraphHashMemo::DigestEntry& e = entries[s.entry - 1];
    if (e.size == text.size() && (text.empty() || std::memcmp(e.text, text.data(), text.size()) == 0)) {
      if (met) *met = true;
      if (entry) *entry = s.entry - 1;
      return e.hex;
    }
  }
  const ParagraphHashMemo::Hex hex = util::sha1::hex_encode_20(util::sha1::sha1_digest(text));
  if (text.size() > memo.digest_room) return hex;
  if (2 * (entries.size() + 1) > slots.size()) {
    std::vector<Slot> grown(2 * slots.size());
    mask = grown.size() - 1;
    for (const Slot& s : slots) {
      if (s.entry == 0) continue;
      std::size_t i = s.key & mask;
      while (grown[i].entry != 0) i = (i + 1) & mask;
      grown[i] = s;
    }
    slots = std::move(grown);
  }
  if (text.size() > memo.digest_block_left) {
    const std::size_t room = std::max(MEMO_BLOCK, text.size());
    memo.digest_blocks.push_back(std::make_unique_for_overwrite<char[]>(room));
    memo.digest_block_next = memo.digest_blocks.back().get();
    memo.digest_block_left = room;
  }
  char* const kept = memo.digest_block_next;
  if (!text.empty()) std::memcpy(kept, text.data(), text.size());
  memo.digest_block_next += text.size();
  memo.digest_block_left -= text.size();
  memo.digest_room -= text.size();
  entries.push_back({kept, static_cast<std::uint32_t>(text.size()), false, hex, {}});
  std::size_t i = key & mask;
  while (slots[i].entry != 0) i = (i + 1) & mask;
  slots[i] = Slot{key, static_cast<std::uint32_t>(entries.size())};
  if (entry) *entry = entries.size() - 1;
  return hex;
}

// The home slot of a node index in a table of mask + 1 slots.
std::size_t index_home(std::uint32_t index, std::size_t mask) {
  return static_cast<std::size_t>((std::uint64_t{index} * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// The blocks of a story by their identity texts: an open table of entries
// keyed by memo_key of each text, at most half full.
class BlocksByUnid {
 public:
  explicit BlocksByUnid(std::size_t count) {
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    slots_.resize(size);
    entries_.reserve(count);
  }
  // Files block under unid; false (nothing filed) when a block has it already.
  bool add(std::string_view unid, NodeId block) {
    const std::uint64_t key = memo_key(unid);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = key & mask;
    for (; slots_[i] != 0; i = (i + 1) & mask) {
      const Entry& e = entries_[slots_[i] - 1];
      if (e.key == key && e.unid == unid) return false;
    }
    entries_.push_back({key, unid, block});
    slots_[i] = static_cast<std::uint32_t>(entries_.size());
    return true;
  }
  // The block filed under unid, if any.
  std::optional<NodeId> find(std::string_view unid) const {
    const std::uint64_t key = memo_key(unid);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = key & mask; slots_[i] != 0; i = (i + 1) & mask) {
      const Entry& e = entries_[slots_[i] - 1];
      if (e.key == key && e.unid == unid) return e.block;
    }
    return std::nullopt;
  }

 private:
  struct Entry {
    std::uint64_t key;
    std::string_view unid;
    NodeId block;
  };
  // One past the entry's index; 0 for an empty slot.
  std::vector<std::uint32_t> slots_;
  std::vector<Entry> entries_;
};

}  // namespace

const ParagraphHashMemo::Hex* ParagraphHashMemo::ByIndex::find(std::uint32_t index) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = index_home(index, mask); slots_[i].index != 0; i = (i + 1) & mask)
    if (slots_[i].index == index + 1) return &hexes_[slots_[i].hex];
  return nullptr;
}

void ParagraphHashMemo::ByIndex::set(std::uint32_t index, const Hex& hex) {
  if (slots_.empty()) slots_.resize(1024);
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = index_home(index, mask); slots_[i].index != 0; i = (i + 1) & mask) {
    if (slots_[i].index == index + 1) {
      hexes_[slots_[i].hex] = hex;
      return;
    }
  }
  if (2 * (hexes_.size() + 1) > slots_.size()) {
    std::vector<Slot> grown(2 * slots_.size());
    mask = grown.size() - 1;
    for (const Slot& slot : slots_) {
      if (slot.index == 0) continue;
      std::size_t i = index_home(slot.index - 1, mask);
      while (grown[i].index != 0) i = (i + 1) & mask;
      grown[i] = slot;
    }
    slots_ = std::move(grown);
  }
  std::size_t i = index_home(index, mask);
  while (slots_[i].index != 0) i = (i + 1) & mask;
  slots_[i] = Slot{index + 1, static_cast<std::uint32_t>(hexes_.size())};
  hexes_.push_back(hex);
}

void add_sha1_hash_to_block_level_content(Dom& dom, NodeId root,
                                          const DuzAzizazuvSettings& settings,
                                          const RelResolver& resolver,
                                          const ParagraphHashMemo* memo) {
  const auto& n = names();
  const auto& stamped = tables::ELEMENTS_TO_HAVE_SHA1();
  // The answer for each of the tree's own names, found once.
  revision_processor::NameCodes is_stamped(dom, [&](const XName& name) -> std::uint8_t {
    return stamped.contains(name) || name == n.object || name == n.alternate_content;
  });
  // The blocks in document order, read from the tree's index of names: only
  // the elements above them are entered, not every run and its properties.
  static const std::vector<XName> stamped_names = [&] {
    std::vector<XName> out;
    for (const auto& spec : tables::ELEMENTS_TO_HAVE_SHA1_LIST) out.push_back(tables::to_xname(spec));
    out.push_back(n.object);
    out.push_back(n.alternate_content);
    return out;
  }();
  const std::vector<NodeId> blocks = dom.descendants_any(root, stamped_names);
  // The hashes of rows and cells found while their table was streamed.
  InnerHashes inner;
  // The copies of blocks made with the block that holds them.
  NestedCopies nested{is_stamped, {}};
  for (NodeId b : blocks) {
    const XName& name = dom.name_ref(b);
    if (name == n.p) {
      if (memo) {
        if (const ParagraphHashMemo::Hex* hex = memo->plain.find(b.index)) {
          dom.set_attribute_value(b, n.sha1_hash, std::string_view(hex->data(), hex->size()));
          continue;
        }
      }
      if (auto text = stream_simple_paragraph(dom, b, settings, false))
        set_hash(dom, b, n.sha1_hash, util::sha1::sha1_hex_bytes(*text));
      else
        set_hash(dom, b, n.sha1_hash, block_sha1_not_simple_p(dom, b, settings, false, resolver, &nested));
      continue;
    }
    const bool table_like = name == n.tbl || name == n.tr || name == n.tc;
    const bool structured = name == n.tbl || name == n.tr;
    if (table_like && name != n.tbl) {
      if (const auto it = inner.find(b.index); it != inner.end()) {
        set_hash(dom, b, n.sha1_hash, it->second.first);
        if (structured) set_hash(dom, b, n.structure_sha1_hash, it->second.second);
        continue;
      }
    }
    if (name == n.tbl) {
      // A table streamed whole holds the texts of its rows and cells, which
      // are hashed from there rather than streamed again each.
      if (const auto whole = hash_table_whole(dom, b, settings, false, true, true, inner, resolver)) {
        set_hash(dom, b, n.sha1_hash, whole->first);
        set_hash(dom, b, n.structure_sha1_hash, whole->second);
        continue;
      }
    }
    if (table_like && name != n.tbl) {
      if (auto streamed = try_stream_hash_simple_table_or_tr(dom, b, settings, false)) {
        set_hash(dom, b, n.sha1_hash, streamed->first);
        if (structured) set_hash(dom, b, n.structure_sha1_hash, streamed->second);
        continue;
      }
    }
    const NodeId copy = copy_for_hashing(dom, b, settings, resolver, &nested);
    set_hash(dom, b, n.sha1_hash, xmllinq::serialize::serialize_element_sha1_hex(dom, copy));
    if (structured)
      set_hash(dom, b, n.structure_sha1_hash, xmllinq::serialize::structure_sha1_hex(dom, copy));
  }
}

void set_section_breaks_apart(Dom& dom, NodeId root) {
  const auto& n = names();
  const XName& sect_pr = namespaces::W::sect_pr();
  const XName& sdt = namespaces::W::name("sdt");
  const XName& sdt_content = namespaces::W::name("sdtContent");
  const XName& custom_xml = namespaces::W::name("customXml");
  // Only the story's own blocks end sections: its paragraphs and those of
  // the block content controls and custom markup around them.
  std::vector<NodeId> ends, todo = dom.elements(root);
  while (!todo.empty()) {
    const NodeId d = todo.back();
    todo.pop_back();
    if (dom.name_is(d, n.p)) {
      const auto ppr = dom.element(d, n.p_pr);
      if (ppr && dom.element(*ppr, sect_pr)) ends.push_back(d);
    } else if (dom.name_is(d, namespaces::W::body()) || dom.name_is(d, sdt) || dom.name_is(d, sdt_content) ||
               dom.name_is(d, custom_xml)) {
      for (const NodeId c : dom.elements(d)) todo.push_back(c);
    }
  }
  // The marks themselves are set apart too: the mark of a paragraph that
  // ends a section is no mark of one that does not, so that a break moved
  // to another paragraph leaves one mark on each side rather than one
  // pair whose break one of the readings loses.
  const std::string mark_hash = util::sha1::sha1_hex_bytes("pPr|section break");
  for (const NodeId p : ends)
    if (const auto ppr = dom.element(p, n.p_pr)) dom.set_attribute_value(*ppr, n.sha1_hash, mark_hash);
  for (const NodeId p : ends) {
    for (const XName* name : {&n.sha1_hash, &n.correlated_sha1_hash}) {
      const auto hash = dom.attribute(p, *name);
      if (!hash) continue;
      const std::string salted = util::sha1::sha1_hex_bytes(std::string(*hash) + "|section break");
      dom.set_attribute_value(p, *name, salted);
    }
  }
}

const SimpleParagraphHashes::Entry* SimpleParagraphHashes::find(std::uint32_t index) const {
  const auto it = std::lower_bound(entries.begin(), entries.end(), index,
                                   [](const Entry& e, std::uint32_t i) { return e.index < i; });
  return it != entries.end() && it->index == index ? &*it : nullptr;
}

SimpleParagraphHashes simple_paragraph_hashes(const Dom& dom, std::span<const NodeId> paragraphs,
                                              const DuzAzizazuvSettings& settings, const RelResolver& resolver) {
  const auto& n = names();
  const bool predelete_held = dom.find_name(n.pre_delete) != nullptr;
  const bool ws = settings.merge_replaced_paragraphs;
  SimpleParagraphHashes out;
  out.entries.reserve(paragraphs.size());
  std::string plain, invariant;
  for (const NodeId p : paragraphs) {
    SimpleParagraphHashes::Entry& e = out.entries.emplace_back();
    e.index = p.index;
    plain.clear();
    invariant.clear();
    // Both texts in one walk, as the hashing takes them.
    if (!paragraph_texts(dom, p, settings, true, resolver, &plain, ws ? &invariant : nullptr, predelete_held))
      continue;
    e.simple = true;
    e.plain = util::sha1::hex_encode_20(util::sha1::sha1_digest(plain));
    e.correlated = !ws || invariant == plain ? e.plain : util::sha1::hex_encode_20(util::sha1::sha1_digest(invariant));
    e.rsid = plain.find(" w:rsid") != std::string::npos;
  }
  std::sort(out.entries.begin(), out.entries.end(),
            [](const SimpleParagraphHashes::Entry& a, const SimpleParagraphHashes::Entry& b) { return a.index < b.index; });
  return out;
}

std::expected<void, std::string> hash_block_level_content(Dom& dom, NodeId target, NodeId source,
                                                          const DuzAzizazuvSettings& settings,
                                                          const RelResolver& resolver,
                                                          ParagraphHashMemo* memo,
                                                          const SimpleParagraphHashes* ahead) {
  const auto& n = names();
  // The blocks of a story in document order, read from the tree's index of
  // names: only the elements above them are entered.
  static const std::vector<XName> block_names{n.p, n.tbl, n.tr};
  // The target's blocks with their identities, read as views of the tree's
  // own attribute texts, which stay where they are while other attributes
  // are set.
  struct Block {
    NodeId node;
    std::string_view unid;
    bool has_unid;
  };
  std::vector<Block> target_blocks;
  {
    const std::vector<NodeId> found = dom.descendants_any(target, block_names);
    target_blocks.reserve(found.size());
    for (const NodeId d : found) {
      const auto unid = dom.attribute(d, n.unid);
      target_blocks.push_back({d, unid.value_or(std::string_view()), unid.has_value()});
    }
  }
  BlocksByUnid by_unid(target_blocks.size());
  for (const Block& b : target_blocks)
    if (b.has_unid && !by_unid.add(b.unid, b.node)) return std::unexpected("duplicate Unid in source: " + std::string(b.unid));
  // A story hashed onto itself, its identities all distinct, finds each
  // block under its own identity.
  const bool onto_itself = source == target;
  std::vector<Block> source_blocks;
  if (!onto_itself) {
    for (const NodeId d : dom.descendants_any(source, block_names))
      if (const auto unid = dom.attribute(d, n.unid)) source_blocks.push_back({d, *unid, true});
  }
  const std::vector<Block>& sources = onto_itself ? target_blocks : source_blocks;
  // A Dom that never took the pre-deletion mark has it on no element.
  const bool predelete_held = dom.find_name(n.pre_delete) != nullptr;
  // The hashes of rows found while their table was streamed.
  InnerHashes inner;
  // The streamed texts of one paragraph, their room kept from one to the next.
  std::string plain, invariant;
  // Whether the last paragraph's plain text was in the memo.
  bool plain_met = false;
  for (const Block& block : sources) {
    if (!block.has_unid) continue;
    const NodeId s = block.node;
    std::optional<NodeId> found = s;
    if (!onto_itself) found = by_unid.find(block.unid);
    if (!found) continue;
    const NodeId to = *found;
    const bool ws = settings.merge_replaced_paragraphs;
    if (memo && source == target && dom.name_is(s, n.p)) {
      if (const SimpleParagraphHashes::Entry* known = ahead ? ahead->find(s.index) : nullptr) {
        if (!known->simple) {
          dom.set_attribute_value(to, n.correlated_sha1_hash,
                                  block_sha1_not_simple_p(dom, s, settings, ws, resolver));
          continue;
        }
        dom.set_attribute_value(to, n.correlated_sha1_hash,
                                std::string_view(known->correlated.data(), known->correlated.size()));
        if (!known->rsid) memo->plain.set(s.index, known->plain);
        continue;
      }
      // A paragraph of runs and hyperlinks is streamed both ways in one walk
      // (a paragraph without white space in its texts reads the same both
      // ways); one whose text carries an rsid attribute, which the
      // acceptance drops, is not remembered.
      plain.clear();
      invariant.clear();
      // After a paragraph whose plain text was met before, the plain text is
      // written alone first: when it was met before as well, the digest of
      // the text without white space is kept with it, and that text is not
      // written.
      const bool both = ws && !plain_met;
      if (paragraph_texts(dom, s, settings, true, resolver, &plain, both ? &invariant : nullptr, predelete_held)) {
        std::size_t entry = NO_ENTRY;
        const ParagraphHashMemo::Hex hash = memo_digest(*memo, plain, &plain_met, &entry);
        ParagraphHashMemo::Hex correlated = hash;
        if (ws) {
          // Every text byte of the plain text stands for one character read
          // from the paragraph unless U+FFFD stands for ill-formed bytes:
          // without one, white space leaves the same text for every
          // paragraph of that plain text.
          const bool decides = plain.find("\xEF\xBF\xBD") == std::string::npos;
          auto& entries = memo->digest_entries;
          if (decides && entry != NO_ENTRY && entries[entry].invariant_known) {
            correlated = entries[entry].invariant;
          } else {
            if (!both && !paragraph_texts(dom, s, settings, true, resolver, nullptr, &invariant, predelete_held)) {
              dom.set_attribute_value(to, n.correlated_sha1_hash,
                                      block_sha1_not_simple_p(dom, s, settings, ws, resolver));
              continue;
            }
            correlated = invariant == plain ? hash : memo_digest(*memo, invariant);
            if (decides && entry != NO_ENTRY) {
              entries[entry].invariant = correlated;
              entries[entry].invariant_known = true;
            }
          }
        }
        dom.set_attribute_value(to, n.correlated_sha1_hash,
                                std::string_view(correlated.data(), correlated.size()));
        if (plain.find(" w:rsid") == std::string::npos) memo->plain.set(s.index, hash);
        continue;
      }
      dom.set_attribute_value(to, n.correlated_sha1_hash,
                              block_sha1_not_simple_p(dom, s, settings, ws, resolver));
      continue;
    }
    if (dom.name_is(s, n.tbl)) {
      if (const auto whole = hash_table_whole(dom, s, settings, ws, false, false, inner, resolver)) {
        dom.set_attribute_value(to, n.correlated_sha1_hash, whole->first);
        continue;
      }
    } else if (const auto row = inner.find(s.index); row != inner.end()) {
      dom.set_attribute_value(to, n.correlated_sha1_hash, row->second.first);
      continue;
    }
    const std::string hash = block_sha1_from_source(dom, s, settings, ws, resolver);
    dom.set_attribute_value(to, n.correlated_sha1_hash, hash);
  }
  return {};
}

}  // namespace comparer::preprocess
