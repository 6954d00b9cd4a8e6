#include "comparer/input/units.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include <unicode/uchar.h>

#include "comparer/input/atomize.h"
#include "comparer/tables.h"
#include "namespaces.h"
#include "revision_processor/nodes.h"
#include "util/bytes.h"
#include "util/pages.h"
#include "util/parallel.h"

namespace comparer::units {

using R = ClassRange::Result;

constexpr std::array<ClassRange, 63> CLASS_RANGES{{
    {0x0021, 0x0026, R::Class1, 0},  {0x0028, 0x002F, R::Class1, 0},
    {0x003A, 0x0040, R::Class1, 0},  {0x005B, 0x0060, R::Class1, 0},
    {0x007B, 0x007E, R::Class1, 0},  {0x00A0, 0x00A9, R::Class1, 0},
    {0x00AB, 0x00B4, R::Class1, 0},  {0x00B6, 0x00B9, R::Class1, 0},
    {0x00BB, 0x00BF, R::Class1, 0},  {0x00D7, 0x00D7, R::Class1, 0},
    {0x00F7, 0x00F7, R::Class1, 0},  {0x0500, 0x052F, R::Script, 1},
    {0x07C0, 0x07FF, R::Script, 2},  {0x0E00, 0x0E7F, R::Script, 3},
    {0x0E80, 0x0EFF, R::Script, 4},  {0x10A0, 0x10FF, R::Script, 5},
    {0x1100, 0x11FF, R::Script, 6},  {0x1200, 0x139F, R::Script, 7},
    {0x13A0, 0x13FF, R::Script, 8},  {0x1400, 0x167F, R::Script, 9},
    {0x1780, 0x17FF, R::Script, 10}, {0x18B0, 0x18FF, R::Script, 9},
    {0x19E0, 0x19FF, R::Script, 10}, {0x1C90, 0x1CBF, R::Script, 5},
    {0x1D00, 0x1DBF, R::Script, 11}, {0x2010, 0x2018, R::Class1, 0},
    {0x201A, 0x2027, R::Class1, 0},  {0x2030, 0x205E, R::Class1, 0},
    {0x2070, 0x209F, R::AlphabeticOr1, 0}, {0x20A0, 0x20CF, R::Class1, 0},
    {0x2100, 0x214F, R::AlphabeticOr1, 0}, {0x2150, 0x245F, R::Class1, 0},
    {0x2460, 0x24FF, R::Script, 12}, {0x2500, 0x2BFF, R::Class1, 0},
    {0x2C00, 0x2C5F, R::Script, 13}, {0x2C60, 0x2C7F, R::Script, 14},
    {0x2D00, 0x2D2F, R::Script, 5},  {0x2D80, 0x2DDF, R::Script, 7},
    {0x2E00, 0x2E7F, R::Class1, 0},  {0x3001, 0x3004, R::Class1, 0},
    {0x3005, 0x3007, R::Script, 16}, {0x3008, 0x3020, R::Class1, 0},
    {0x3021, 0x302F, R::Script, 16}, {0x3030, 0x3030, R::Class1, 0},
    {0x3031, 0x3035, R::Script, 16}, {0x3036, 0x303A, R::Class1, 0},
    {0x303B, 0x303C, R::Script, 16}, {0x303D, 0x303F, R::Class1, 0},
    {0x3040, 0x309F, R::Script, 17}, {0x30A0, 0x30FA, R::Script, 18},
    {0x30FB, 0x30FC, R::Class1, 0},  {0x30FD, 0x30FF, R::Script, 18},
    {0x3130, 0x318F, R::Script, 6},  {0x31F0, 0x31FF, R::Script, 18},
    {0x4E00, 0x9FFF, R::OwnWord, 0}, {0xA720, 0xA7FF, R::Script, 15},
    {0xA960, 0xA97F, R::Script, 6},  {0xAB00, 0xAB2F, R::Script, 7},
    {0xAB70, 0xABBF, R::Script, 8},  {0xAC00, 0xD7FF, R::Script, 6},
    {0xFE10, 0xFE1F, R::Class1, 0},  {0xFE30, 0xFE6F, R::Class1, 0},
    {0xFF00, 0xFFEF, R::OwnWord, 0},
}};

namespace {

CharClass classify_in_table(char32_t c) {
  auto it = std::upper_bound(CLASS_RANGES.begin(), CLASS_RANGES.end(), c,
                             [](char32_t v, const ClassRange& r) { return v < r.lo; });
  if (it == CLASS_RANGES.begin()) return {};
  const ClassRange& r = *(it - 1);
  if (c > r.hi) return {};
  switch (r.result) {
    case R::Class1: return {false, 1, 0};
    case R::Script: return {false, 2, r.script};
    case R::OwnWord: return {true, 0, 0};
    case R::AlphabeticOr1:
      return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ? CharClass{false, 0, 0}
                                                                           : CharClass{false, 1, 0};
  }
  return {};
}

}  // namespace

CharClass classify(char32_t c) {
  // Text is mostly ASCII: its classes are looked up directly.
  static const std::array<CharClass, 128> ascii = [] {
    std::array<CharClass, 128> out{};
    for (char32_t k = 0; k < 128; ++k) out[k] = classify_in_table(k);
    return out;
  }();
  return c < 128 ? ascii[c] : classify_in_table(c);
}

namespace {

using namespaces::W;

struct Names {
  xmllinq::XName t = W::t(), fld_char = W::fld_char(), fld_simple = W::fld_simple();
  xmllinq::XName alternate_content = namespaces::MC::name("AlternateContent");
  xmllinq::XName sha1_hash = namespaces::PT::sha1_hash();
  xmllinq::XName correlated = namespaces::PT::correlated_sha1_hash();
  xmllinq::XName structure = namespaces::PT::structure_sha1_hash();
  xmllinq::XName unid = namespaces::PT::unid();
};

const Names& names() {
  static const Names n;
  return n;
}

// First scalar value of text; U+0000 for the empty text.
char32_t first_char(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return b0;
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  if (len == 1 || s.size() < len) return 0xFFFD;
  char32_t cp = b0 & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[k]) & 0x3F);
  return cp;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

ComparisonUnitGroupType group_type_of(std::string_view key) {
  const auto colon = key.find(':');
  const std::string_view name = colon == std::string_view::npos ? key : key.substr(0, colon);
  if (name == "tbl") return ComparisonUnitGroupType::Table;
  if (name == "tr") return ComparisonUnitGroupType::Row;
  if (name == "tc") return ComparisonUnitGroupType::Cell;
  if (name == "txbxContent") return ComparisonUnitGroupType::Textbox;
  return ComparisonUnitGroupType::Paragraph;
}

// A grouping key read in place, as views of the tree's own texts: the key
// hierarchical_grouping_key writes is local, ':' and unid. The tree is only
// read while units are built, so the views stay valid.
struct KeyView {
  std::string_view local;
  std::string_view unid;

  // Equal exactly when the written keys are.
  friend bool operator==(const KeyView& a, const KeyView& b) noexcept {
    if (a.local.size() == b.local.size()) return a.local == b.local && a.unid == b.unid;
    if (a.local.size() + a.unid.size() != b.local.size() + b.unid.size()) return false;
    const std::string written_a = std::string(a.local) + ':' + std::string(a.unid);
    return written_a == std::string(b.local) + ':' + std::string(b.unid);
  }
};

KeyView key_view(const Dom& dom, NodeId element) {
  return {dom.is_element(element) ? dom.name_ref(element).local() : std::string_view(),
          dom.attribute(element, names().unid).value_or(std::string_view())};
}

ComparisonUnitGroupType group_type_of(const KeyView& key) {
  // The written key's text up to its first colon.
  return group_type_of(key.local.substr(0, key.local.find(':')));
}

template <typename Key>
atoms::ComparisonUnitGroup new_group(const Dom& dom, const Key& key, NodeId element, std::size_t level) {
  const auto& n = names();
  atoms::ComparisonUnitGroup g;
  g.group_type = group_type_of(key);
  // The three hashes are read in one pass over the attributes, the first
  // of each name counting.
  std::optional<std::string_view> hash, correlated, structure;
  for (const xmllinq::Attr& a : dom.attrs(element)) {
    if (!hash && xmllinq::same_name(a.name(), n.sha1_hash))
      hash = a.value();
    else if (!correlated && xmllinq::same_name(a.name(), n.correlated))
      correlated = a.value();
    else if (!structure && xmllinq::same_name(a.name(), n.structure))
      structure = a.value();
  }
  g.set_hash(std::string(hash.value_or(std::string_view())));
  if (correlated) g.correlated_hash = std::string(*correlated);
  if (structure) g.structure_hash = std::string(*structure);
  g.level = level;
  g.descendant_count = atoms::NOT_COUNTED;
  return g;
}

}  // namespace

std::string hierarchical_grouping_key(const Dom& dom, NodeId element) {
  // The key is made at its final size: one allocation, no regrowth.
  const std::string_view name = dom.is_element(element) ? dom.name_ref(element).local() : std::string_view();
  const std::string_view unid = dom.attribute(element, names().unid).value_or(std::string_view());
  std::string key;
  key.reserve(name.size() + 1 + unid.size());
  key.append(name).append(1, ':').append(unid);
  return key;
}

namespace {

// Streams records through a stack of open keys: a record shares the open
// groups whose keys equal its own at the same levels, closes the rest and
// opens groups for its remaining keys. This is the run-cutting of each level,
// done for all levels in one pass without recursion. keys(r) gives record
// r's grouping keys; open(r, i) opens the group of its key i, close() closes
// the innermost open group and place(r, end) places records r..end-1, which
// share one key list.
template <typename Keys, typename Open, typename Close, typename Place>
void cut_runs(std::size_t count, Keys&& keys, std::size_t level, Open&& open, Close&& close,
              Place&& place) {
  using Key = typename std::remove_cvref_t<std::invoke_result_t<Keys&, std::size_t>>::value_type;
  std::vector<const Key*> stack;
  for (std::size_t r = 0; r < count;) {
    const auto& rec_keys = keys(r);
    // Records with the same keys as the one before share all its open
    // groups: they are placed with it.
    std::size_t end = r + 1;
    while (end < count && &keys(end) == &rec_keys) ++end;
    const std::size_t have = rec_keys.size() > level ? rec_keys.size() - level : 0;
    std::size_t common = 0;
    // Records of one chain share its key strings: equal addresses need no
    // comparison.
    while (common < stack.size() && common < have &&
           (stack[common] == &rec_keys[level + common] || *stack[common] == rec_keys[level + common]))
      ++common;
    while (stack.size() > common) {
      stack.pop_back();
      close();
    }
    for (std::size_t i = common; i < have; ++i) {
      stack.push_back(&rec_keys[level + i]);
      open(r, level + i);
    }
    place(r, end);
    r = end;
  }
  while (!stack.empty()) {
    stack.pop_back();
    close();
  }
}

// Nests the records into groups. A first pass counts each group's contents,
// so every list is allocated once at its final size and each unit is made
// in place. keys(i) / elements(i) give record i's grouping keys and
// elements; fill(i, word) makes its word into the unit placed for it.
template <typename Keys, typename Elements, typename Fill>
std::vector<ComparisonUnit> nest_records(const Dom& dom, std::size_t count, Keys&& keys,
                                         Elements&& elements, Fill&& fill, std::size_t level) {
  // Contents of each group in the order the groups open, and of the result.
  std::vector<std::size_t> sizes;
  std::size_t top_size = 0;
  {
    std::vector<std::size_t> open;
    auto bump = [&](std::size_t by) { (open.empty() ? top_size : sizes[open.back()]) += by; };
    cut_runs(
        count, keys, level,
        [&](std::size_t, std::size_t) {
          open.push_back(sizes.size());
          sizes.push_back(0);
        },
        [&] {
          open.pop_back();
          bump(1);
        },
        [&](std::size_t r, std::size_t end) { bump(end - r); });
  }
  // Every list is made at its final size, its units empty words, and
  // filled through a cursor: the words are written where they lie.
  std::vector<ComparisonUnit> result(top_size);
  struct Open {
    atoms::Boxed<atoms::ComparisonUnitGroup> group;
    ComparisonUnit* next;
  };
  std::vector<Open> stack;
  ComparisonUnit* top_next = result.data();
  std::size_t opened = 0;
  auto cursor = [&]() -> ComparisonUnit*& { return stack.empty() ? top_next : stack.back().next; };
  cut_runs(
      count, keys, level,
      [&](std::size_t r, std::size_t at) {
        Open& o = stack.emplace_back();
        o.group = new_group(dom, keys(r)[at], elements(r)[at], at);
        o.group->contents.resize(sizes[opened++]);
        o.next = o.group->contents.data();
      },
      [&] {
        atoms::Boxed<atoms::ComparisonUnitGroup> g = std::move(stack.back().group);
        stack.pop_back();
        *(cursor()++) = ComparisonUnit(std::move(g));
      },
      [&](std::size_t r, std::size_t end) {
        ComparisonUnit*& next = cursor();
        for (; r < end; ++r) fill(r, (next++)->word());
      });
  return result;
}

}  // namespace

std::vector<ComparisonUnit> get_hierarchical_comparison_units(const Dom& dom,
                                                              std::vector<GroupingRecord> records,
                                                              std::size_t level) {
  return nest_records(
      dom, records.size(), [&](std::size_t r) -> const std::vector<std::string>& { return records[r].keys; },
      [&](std::size_t r) -> const std::vector<NodeId>& { return records[r].elements; },
      [&](std::size_t r, ComparisonUnitWord& word) { word = std::move(records[r].word); }, level);
}

namespace {

// A word's hash is read only for equality with other words of the same
// comparison: it never reaches a document or an order, and never leaves
// the comparison. So it is not a digest of digests but a 128-bit mix of the
// atoms' own SHA-1 digests (which are what the content decides), written
// as 32 hex digits; the length seeds the state. Each step of the mix is a
// bijection of the state for a given atom, so two different words meet
// only by chance, at odds of one in 2^128 a pair. A word hash never equals
// a group's 40-digit hash.
using Mix = unsigned __int128;

constexpr Mix mix_constant(std::uint64_t high, std::uint64_t low) {
  return (static_cast<Mix>(high) << 64) | low;
}
constexpr Mix MIX_MULTIPLIER = mix_constant(0x9E3779B97F4A7C15ULL, 0xF39CC0605CEDC835ULL);  // odd

Mix mix_step(Mix state) {
  state *= MIX_MULTIPLIER;
  return state ^ (state >> 67);
}

// The digest of a word of count atoms whose hashes hash(k) gives in order.
template <typename Hash>
Mix word_digest(std::size_t count, Hash&& hash) {
  Mix state = mix_step(mix_constant(0x243F6A8885A308D3ULL, count));
  for (std::size_t k = 0; k < count; ++k) {
    const atoms::AtomHash& a = hash(k);
    std::uint64_t lo, hi;
    std::uint32_t tail;
    std::memcpy(&lo, a.bytes.data(), sizeof lo);
    std::memcpy(&hi, a.bytes.data() + 8, sizeof hi);
    std::memcpy(&tail, a.bytes.data() + 16, sizeof tail);
    state = mix_step(state ^ mix_constant(hi, lo ^ (static_cast<std::uint64_t>(tail) << 32)));
  }
  return mix_step(state);
}

std::string word_hash_text(Mix digest) {
  // Two digits a byte, most significant first, from a table.
  const auto& PAIRS = util::bytes::HEX_PAIRS;
  std::string text(32, '0');
  char* out = text.data();
  for (const std::uint64_t half : {static_cast<std::uint64_t>(digest >> 64), static_cast<std::uint64_t>(digest)})
    for (int shift = 56; shift >= 0; shift -= 8, out += 2)
      std::memcpy(out, &PAIRS[2 * ((half >> shift) & 0xFF)], 2);
  return text;
}

// Remembered word hashes by digest: a table of fixed size per thread, so
// words that recur (the same word, the same spaces and marks) share one
// hash text and its digests are made once. A full run of probes gives its
// first slot to the new word.
class WordMemo {
 public:
  // The word's hash is still empty: copies are moved in, made in line.
  void set(ComparisonUnitWord& word, Mix digest) {
    const auto folded = static_cast<std::uint64_t>(digest) ^ static_cast<std::uint64_t>(digest >> 64);
    const std::size_t home = static_cast<std::size_t>(folded) & (SLOTS - 1);
    Slot* target = &slots_[home];
    for (std::size_t k = 0; k < PROBES; ++k) {
      Slot& slot = slots_[(home + k) & (SLOTS - 1)];
      if (slot.used && slot.digest == digest) {
        word.hash = atoms::HashText(slot.hash);
        return;
      }
      if (!slot.used) {
        target = &slot;
        break;
      }
    }
    // The text is a bijection of the digest, so the digest and its fold
    // serve as the text's digests: equal texts give equal digests.
    target->used = true;
    target->digest = digest;
    target->hash = atoms::HashText(word_hash_text(digest), digest);
    word.hash = atoms::HashText(target->hash);
  }

 private:
  static constexpr std::size_t SLOTS = 1 << 15;
  static constexpr std::size_t PROBES = 4;
  struct Slot {
    Mix digest = 0;
    bool used = false;
    atoms::HashText hash;
  };
  std::vector<Slot> slots_ = std::vector<Slot>(SLOTS);
};

// Sets a word's hash from its digest.
void set_word_hash(ComparisonUnitWord& word, Mix digest) {
  thread_local WordMemo memo;
  memo.set(word, digest);
}

thread_local std::uint32_t word_serial = 0;

// Lists of fewer atoms in all are built one after the other here: a thread
// would cost more than it spares.
constexpr std::size_t ATOMS_WORTH_A_THREAD = std::size_t{1} << 16;

// The serial count serials after from, as next_serial gives them (0 passed
// over).
std::uint32_t on_from(std::uint32_t from, std::uint32_t count) {
  const std::uint32_t to = from + count;
  return to < from ? to + 1 : to;
}

// Moves every word of units numbered from 1 on to follow from: the k-th
// serial becomes the k-th after from.
void number_on(std::vector<ComparisonUnit>& units, std::uint32_t from) {
  if (from == 0) return;
  std::vector<std::vector<ComparisonUnit>*> stack{&units};
  while (!stack.empty()) {
    std::vector<ComparisonUnit>* list = stack.back();
    stack.pop_back();
    for (ComparisonUnit& u : *list) {
      if (u.is_group()) stack.push_back(&u.group().contents);
      else if (u.word().serial != 0) u.word().serial = on_from(from, u.word().serial);
    }
  }
}

// The serial after serial, passing over 0 (which names no word) when the
// counter comes round.
std::uint32_t next_serial(std::uint32_t& serial) {
  if (++serial == 0) [[unlikely]]
    serial = 1;
  return serial;
}

// The hashes of the short words of one story, by their atoms' contents.
// Outside fields an atom's hash depends on its content element, its
// pre-deleted mark and where the links around it lead alone (links leading
// to one place salt alike), and the characters of a story share their
// elements: a word that recurs has the atoms of its first instance and
// takes its hash text and digest as they are. A slot holds the last word
// whose atoms led to it.
class StoryWords {
 public:
  static constexpr std::size_t MAX_ATOMS = 12;
  struct Slot;

  // A table for a story of this many words: small stories (a text box, a
  // note) get small tables.
  explicit StoryWords(std::size_t words)
      : bits_(std::bit_width(std::clamp<std::size_t>(words, 2, std::size_t{1} << MAX_BITS) - 1)),
        slots_(std::size_t{1} << bits_) {}

  // The keys of a word's atoms, read once for its slot, its lookup and
  // its keeping.
  using Keys = std::array<std::uint64_t, MAX_ATOMS>;

  // The slot of the words of these atoms, whose keys it writes to keys.
  Slot& slot(const ComparisonUnitAtom* first, std::size_t count, Keys& keys) {
    std::uint64_t h = count;
    for (std::size_t k = 0; k < count; ++k) {
      keys[k] = key(first[k]);
      h = (h ^ keys[k]) * 0x9E3779B97F4A7C15ULL;
    }
    return slots_[static_cast<std::size_t>(h >> (64 - bits_))];
  }
  // Sets word's hash from the earlier word of the same atoms the slot
  // holds; false when it holds another.
  static bool find(const Slot& slot, const Keys& keys, std::size_t count, ComparisonUnitWord& word) {
    if (slot.count != count) return false;
    for (std::size_t k = 0; k < count; ++k)
      if (slot.keys[k] != keys[k]) return false;
    // The word's hash is still empty: a copy moved in is made in line.
    word.hash = atoms::HashText(slot.hash);
    return true;
  }
  // Holds word's hash in its slot for later words of the same atoms.
  static void keep(Slot& slot, const Keys& keys, std::size_t count, const ComparisonUnitWord& word) {
    slot.count = static_cast<std::uint8_t>(count);
    std::copy_n(keys.begin(), count, slot.keys.begin());
    slot.hash = word.hash;
  }

  struct Slot {
    // Made by a constructor of its own, so that a new table is not cleared
    // first: the keys are read only below count.
    Slot() noexcept {}
    std::uint8_t count = 0;  // 0: empty (a word has atoms)
    std::array<std::uint64_t, MAX_ATOMS> keys;
    atoms::HashText hash;
  };

 private:
  static constexpr unsigned MAX_BITS = 14;
  // The content's slot number and, as the lowest bit, the mark: no two
  // different atoms share a key.
  static std::uint64_t key(const ComparisonUnitAtom& a) {
    return (static_cast<std::uint64_t>(a.content.index) << 1) | (a.predeleted ? 1 : 0);
  }
 public:
  // The largest number of where an atom's links lead that its key holds.
  static constexpr std::uint32_t MAX_PLACE = (std::uint32_t{1} << 31) - 1;
  // The key of an atom inside links that lead to place number place (0
  // for none, at most MAX_PLACE): above the content's key, so that atoms
  // of one content inside links leading elsewhere differ.
  static std::uint64_t key(const ComparisonUnitAtom& a, std::uint32_t place) {
    return key(a) | (static_cast<std::uint64_t>(place) << 33);
  }
  // The slot of the words of these atoms inside links leading to places
  // (each at most MAX_PLACE), whose keys it writes to keys.
  Slot& slot(const ComparisonUnitAtom* first, std::size_t count, const std::uint32_t* places, Keys& keys) {
    std::uint64_t h = count;
    for (std::size_t k = 0; k < count; ++k) {
      keys[k] = key(first[k], places[k]);
      h = (h ^ keys[k]) * 0x9E3779B97F4A7C15ULL;
    }
    return slots_[static_cast<std::size_t>(h >> (64 - bits_))];
  }

 private:
  unsigned bits_;
  std::vector<Slot> slots_;
};

// Where the links around each atom of a list lead (LinkReadings::number),
// read once per stretch of atoms of one lineage and held as the atoms at
// which the place changes. Words are read in order: the stretch the last
// word lay in is held for the next.
class AtomPlaces {
 public:
  AtomPlaces(atomize::LinkReadings& links, const atoms::AtomList& list) {
    const atoms::Lineage* last = nullptr;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const atoms::Lineage* lineage = list[i].lineage.get();
      if (i > 0 && lineage == last) continue;
      last = lineage;
      const std::uint32_t place = links.number(list[i]);
      if (changes_.empty() || changes_.back().place != place) changes_.push_back({i, place});
    }
  }
  // Writes the places of atoms [begin, begin + count) to out (room for
  // count) when out is given and any of them is a place; whether any of
  // them lies inside a link that leads anywhere. Mostly a word lies in the
  // stretch of one place that the word before lay in.
  [[gnu::always_inline]] bool read(std::size_t begin, std::size_t count, std::uint32_t* out) {
    if (begin >= from_ && begin + count <= to_) [[likely]] {
      if (place_ == 0) return false;
      if (out) std::fill_n(out, count, place_);
      return true;
    }
    return read_across(begin, count, out);
  }

 private:
  // read for a word outside the stretch held: the stretch of its first
  // atom is found and held.
  [[gnu::noinline]] bool read_across(std::size_t begin, std::size_t count, std::uint32_t* out) {
    if (changes_.empty()) return false;
    const auto after = std::upper_bound(changes_.begin(), changes_.end(), begin,
                                        [](std::size_t b, const Change& c) { return b < c.begin; });
    std::size_t c = static_cast<std::size_t>(after - changes_.begin()) - 1;
    const auto stretch_end = [&](std::size_t k) { return k + 1 < changes_.size() ? changes_[k + 1].begin : SIZE_MAX; };
    from_ = changes_[c].begin;
    to_ = stretch_end(c);
    place_ = changes_[c].place;
    bool any = false;
    for (std::size_t i = begin; i < begin + count; ++i) {
      if (i >= stretch_end(c)) ++c;
      any = any || changes_[c].place != 0;
    }
    if (any && out) {
      c = static_cast<std::size_t>(after - changes_.begin()) - 1;
      for (std::size_t i = begin; i < begin + count; ++i) {
        if (i >= stretch_end(c)) ++c;
        out[i - begin] = changes_[c].place;
      }
    }
    return any;
  }

  struct Change {
    std::size_t begin;
    std::uint32_t place;
  };
  std::vector<Change> changes_;
  // The stretch [from_, to_) of atoms of place place_ read last.
  std::size_t from_ = 0;
  std::size_t to_ = 0;
  std::uint32_t place_ = 0;
};

// Builds the units; the atoms are copied into words, or moved when Move.
// Where the links lead is read through shared_links when given (lists of
// one tree share their places and salts), else through a reader of its own.
template <bool Move, typename Atoms>
std::vector<ComparisonUnit> build_units(const Dom& dom, Atoms& atoms,
                                        const DuzAzizazuvSettings& settings,
                                        atomize::LinkReadings* shared_links = nullptr) {
  const auto& n = names();
  const auto& word_breaks = tables::WORD_BREAK_ELEMENTS();
  const auto& grouping = tables::COMPARISON_GROUPING_ELEMENTS();
  const bool merge = settings.merge_replaced_paragraphs;
  const auto& seps = settings.word_separators;
  // Most text is ASCII: its separators are looked up directly.
  std::array<bool, 128> ascii_sep{};
  for (char32_t c : seps)
    if (c < ascii_sep.size()) ascii_sep[c] = true;
  auto is_sep = [&](char32_t c) {
    return c < ascii_sep.size() ? ascii_sep[c] : std::find(seps.begin(), seps.end(), c) != seps.end();
  };

  // What word numbering reads of an atom's content element: whether it is
  // text (with its first character) or breaks words by itself. Characters
  // of a story share their elements, so the answers are remembered by
  // element in a small direct-mapped table. Whether any content is a field
  // character is noted on the way.
  enum Kind : std::uint8_t { OTHER, TEXT, BREAK };
  // What numbering does at an atom, told once per node: nothing (PLAIN),
  // give it a word of its own (OWN), the same unless a digit stands on
  // either side (POINT, a comma or full stop), or, with
  // merge_replaced_paragraphs, start a word where the class key changes
  // (KEYED).
  enum Act : std::uint8_t { PLAIN, OWN, POINT, KEYED };
  // With merge_replaced_paragraphs, the key of a text character's class
  // (with its script for class 2) is read once with its node, equal for
  // characters that stay in one word.
  struct Info {
    char32_t ch = 0;
    Kind kind = OTHER;
    Act act = PLAIN;
    std::uint8_t key = 0;
    // A comma, full stop, slash or hyphen-minus: with
    // merge_replaced_paragraphs it stays in the word of the digits on both
    // sides of it ("3.50", "1,000", "10/17/2003", "2003-10-17").
    bool point = false;
  };
  struct Seen {
    NodeId node{UINT32_MAX};
    Info info;
  };
  bool field_chars = false;
  const std::size_t slots = std::bit_ceil(std::clamp<std::size_t>(atoms.size(), 1, 1024));
  std::vector<Seen> seen(slots);
  auto fill = [&](Seen& slot, NodeId node) __attribute__((noinline)) {
    slot.node = node;
    slot.info = Info{};
    // The name is read in line from the slot's record.
    const xmllinq::XName* record = dom.node(node).name_record();
    const xmllinq::XName& name = record ? *record : dom.name_ref(node);
    if (name == n.fld_char) field_chars = true;
    if (name == n.t) {
      const char32_t c = first_char(dom.value_str(node).view());
      slot.info.kind = TEXT;
      slot.info.ch = c;
      if (merge) {
        const CharClass cc = classify(c);
        slot.info.act = cc.own_word || (is_sep(c) && cc.klass != 1) ? OWN : KEYED;
        slot.info.point = c == U',' || c == U'.' || c == U'/' || c == U'-';
        slot.info.key = cc.klass == 2 ? static_cast<std::uint8_t>(2 | (cc.script << 2)) : cc.klass;
      } else if (c == U',' || c == U'.') {
        slot.info.act = POINT;
      } else if ((c >= 0x4E00 && c <= 0x9FFF) || is_sep(c)) {
        slot.info.act = OWN;
      }
    } else if (word_breaks.contains(name) || (merge && (name == n.fld_char || name == n.alternate_content))) {
      slot.info.kind = BREAK;
      slot.info.act = OWN;
    }
  };
  auto look = [&](NodeId node) __attribute__((always_inline)) -> const Info& {
    Seen& slot = seen[node.index & (slots - 1)];
    if (slot.node != node) fill(slot, node);
    return slot.info;
  };

  // Words of one source element share its ancestor list, so they share one
  // chain of grouping keys, read in place.
  struct Chain {
    std::vector<NodeId> elements;
    std::vector<KeyView> keys;
  };
  // A word's first atom and chain; it ends where the next word begins, the
  // last at the end of the list.
  struct Span {
    std::size_t begin;
    const Chain* chain;
  };
  std::deque<Chain> chains;
  chains.emplace_back();  // the empty chain of words without ancestors
  std::vector<Span> spans;
  const void* last_anc = nullptr;
  const Chain* last_chain = &chains.front();
  std::vector<NodeId> grouping_elements;
  // Whether an element groups, told once per distinct name.
  revision_processor::NameCodes grouping_names(
      dom, [&](const xmllinq::XName& name) -> std::uint8_t { return grouping.contains(name) ? 1 : 0; });
  const std::vector<NodeId>* last_ids = nullptr;
  std::vector<char> is_grouping;
  // The chain of grouping keys of the word that starts at atom i.
  auto new_chain_at = [&](std::size_t i) __attribute__((noinline)) -> const Chain* {
    const auto& anc = atoms[i].ancestors();
    // Chains in a row share their outer elements: only the ones after the
    // shared stretch are looked up. The runs of one paragraph have chains
    // of their own but the same grouping elements: they share the last
    // chain when it is the same.
    const std::vector<NodeId>& ids = *anc;
    std::size_t same = 0;
    if (last_ids)
      while (same < ids.size() && same < last_ids->size() && ids[same] == (*last_ids)[same]) ++same;
    is_grouping.resize(ids.size());
    grouping_elements.clear();
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (k >= same) is_grouping[k] = static_cast<char>(grouping_names.of(ids[k]));
      if (is_grouping[k]) grouping_elements.push_back(ids[k]);
    }
    last_ids = &ids;
    const Chain* chain = last_chain;
    if (last_chain == &chains.front() || last_chain->elements != grouping_elements) {
      Chain& c = chains.emplace_back();
      c.elements = grouping_elements;
      c.keys.reserve(grouping_elements.size());
      for (NodeId e : grouping_elements) c.keys.push_back(key_view(dom, e));
      chain = &c;
    }
    last_anc = anc.get();
    last_chain = chain;
    return chain;
  };
  auto chain_at = [&](std::size_t i) __attribute__((always_inline)) -> const Chain* {
    const auto& anc = atoms[i].ancestors();
    if (!anc) return &chains.front();
    if (anc.get() == last_anc) return last_chain;
    return new_chain_at(i);
  };

  // Word numbers and word spans in one pass: every atom is given a number,
  // and a word is a run of atoms of one number. The numbering reads the
  // atoms on either side only around a comma or full stop: they are looked
  // up then (the table answers the same for a node however often it is
  // asked).
  const std::size_t count = atoms.size();
  // Room for a word per atom, on huge pages for a long story: only the
  // words' part is ever touched.
  util::pages::reserve_huge(spans, count);
  std::int64_t cur = 0;
  bool have_memory = false;
  std::uint8_t mem_key = 0;
  auto own_word = [&] {
    const std::int64_t number = cur + 1;
    cur += 2;
    have_memory = false;
    return number;
  };
  auto digit_at = [&](std::size_t k) {
    const Info& info = look(atoms[k].content);
    return info.kind == TEXT && is_ascii_digit(info.ch);
  };
  // A right single quote stays in its word as an apostrophe ("don’t", and
  // the plural possessive "parties’"), except where it closes a quote that
  // a left single quote opened in the same stretch of text and ends the
  // word (no letter of the word follows it): then it is punctuation, under
  // the punctuation's key.
  constexpr std::uint8_t CLOSING_QUOTE_KEY = 1;
  bool quote_open = false;
  auto letter_after = [&](std::size_t k, std::uint8_t key) {
    if (k + 1 >= count) return false;
    const Info& info = look(atoms[k + 1].content);
    return info.kind == TEXT && info.act == KEYED && info.key == key;
  };
  // A simple field's result is a word apart from the text beside it, as a
  // written-out field's is: two fields side by side in one paragraph read
  // as the same two as in paragraphs of their own. Atoms of one lineage
  // share their ancestors; others are told by their innermost simple field.
  auto innermost_field = [&](const ComparisonUnitAtom& a) -> std::optional<NodeId> {
    const auto& anc = a.ancestors();
    if (anc)
      for (auto it = anc->rbegin(); it != anc->rend(); ++it)
        if (dom.name_is(*it, n.fld_simple)) return *it;
    return std::nullopt;
  };
  auto field_edge = [&](std::size_t i) {
    if (atoms[i].lineage.get() == atoms[i - 1].lineage.get()) return false;
    return innermost_field(atoms[i]) != innermost_field(atoms[i - 1]);
  };
  std::int64_t last_number = 0;
  std::size_t word_begin = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Info here = look(atoms[i].content);
    std::int64_t number = cur;
    // The acts in the order they are most met.
    if (here.act == KEYED) {
      std::uint8_t key = here.key;
      if (here.ch == U'\u2018') {
        quote_open = true;
      } else if (here.ch == U'\u2019' && quote_open && !letter_after(i, here.key)) {
        key = CLOSING_QUOTE_KEY;
        quote_open = false;
      }
      if (have_memory && i > 0 && field_edge(i)) {
        cur += 1;
        number = cur;
        mem_key = key;
      } else if (!have_memory) {
        have_memory = true;
        mem_key = key;
      } else if (here.point && i + 1 < count && digit_at(i - 1) && digit_at(i + 1)) {
        // The digits' word goes on, under the digits' key.
      } else if (mem_key != key) {
        cur += 1;
        number = cur;
        mem_key = key;
      }
    } else if (here.act == OWN) {
      if (here.kind == BREAK) quote_open = false;
      number = own_word();
    } else if (here.act == POINT) {
      const bool prev_digit = i > 0 && digit_at(i - 1);
      const bool next_digit = i + 1 < count && digit_at(i + 1);
      if (!prev_digit && !next_digit) number = own_word();
    }
    if (i > 0 && number != last_number) {
      spans.push_back({word_begin, chain_at(word_begin)});
      word_begin = i;
    }
    last_number = number;
  }
  if (count > 0) spans.push_back({word_begin, chain_at(word_begin)});
  std::vector<Seen>().swap(seen);

  // Nesting, each word made with its hash as it is placed. Words are
  // stretches of one shared list: taken over when Move, else copied once.
  // The atoms' hashes are read by the words' hashes as the words are made;
  // inside fields they are salted, which needs all of them first.
  std::shared_ptr<const atoms::AtomList> list;
  std::vector<atoms::AtomHash> salted;
  if (field_chars) salted = atomize::atom_hashes(dom, atoms, settings);
  if constexpr (Move)
    list = std::make_shared<const atoms::AtomList>(std::move(atoms));
  else
    list = std::make_shared<const atoms::AtomList>(atoms.begin(), atoms.end());
  atomize::ContentHashes hashes(dom, settings, list->size());
  // Runs inside links compare with where their links lead: a word holding
  // one is looked up and kept by its atoms and those places.
  std::optional<atomize::LinkReadings> own_links;
  if (!shared_links) own_links.emplace(dom);
  atomize::LinkReadings& links = shared_links ? *shared_links : *own_links;
  std::optional<AtomPlaces> atom_places;
  if (!field_chars && links.any()) atom_places.emplace(links, *list);
  std::vector<atoms::AtomHash> linked;
  // Salted hashes depend on more than the atoms: no word is looked up then.
  std::optional<StoryWords> story_words;
  if (!field_chars) story_words.emplace(spans.size());
  // The slot of a short word inside links, by its atoms and where their
  // links lead; none for a word inside links that lead to more places than
  // a key holds.
  auto linked_slot = [&](std::size_t begin, std::size_t size, StoryWords::Keys& keys)
                         __attribute__((noinline)) -> StoryWords::Slot* {
    std::array<std::uint32_t, StoryWords::MAX_ATOMS> places;
    atom_places->read(begin, size, places.data());
    for (std::size_t k = 0; k < size; ++k)
      if (places[k] > StoryWords::MAX_PLACE) return nullptr;
    return &story_words->slot(list->data() + begin, size, places.data(), keys);
  };
  // The thread's word counter is read once and set back after the last
  // word.
  std::uint32_t serial = word_serial;
  auto make_word = [&](std::size_t r, ComparisonUnitWord& word) __attribute__((always_inline)) {
    const std::size_t begin = spans[r].begin;
    const std::size_t size = (r + 1 < spans.size() ? spans[r + 1].begin : list->size()) - begin;
    word.atoms = atoms::WordAtoms(list, begin, size);
    const ComparisonUnitAtom* first = list->data() + begin;
    bool in_link = false;
    StoryWords::Keys keys;
    StoryWords::Slot* seen_word = nullptr;
    if (atom_places && atom_places->read(begin, size, nullptr)) [[unlikely]] {
      in_link = true;
      if (story_words && size <= StoryWords::MAX_ATOMS) seen_word = linked_slot(begin, size, keys);
    } else if (story_words && size <= StoryWords::MAX_ATOMS) {
      seen_word = &story_words->slot(first, size, keys);
    }
    if (seen_word && StoryWords::find(*seen_word, keys, size, word)) {
      word.serial = next_serial(serial);
      return;
    }
    if (in_link) {
      linked.clear();
      for (std::size_t k = 0; k < size; ++k) {
        const atoms::AtomHash plain = hashes.of(first[k]);
        const atoms::AtomHash* link = links.of(first[k]);
        linked.push_back(link ? links.salt(plain, *link) : plain);
      }
    }
    const Mix digest =
        field_chars ? word_digest(size, [&](std::size_t k) -> const atoms::AtomHash& { return salted[begin + k]; })
        : in_link   ? word_digest(size, [&](std::size_t k) -> const atoms::AtomHash& { return linked[k]; })
                    : word_digest(size, [&](std::size_t k) -> const atoms::AtomHash& { return hashes.of(first[k]); });
    set_word_hash(word, digest);
    if (seen_word) StoryWords::keep(*seen_word, keys, size, word);
    word.serial = next_serial(serial);
  };
  std::vector<ComparisonUnit> units = nest_records(
      dom, spans.size(),
      [&](std::size_t r) -> const std::vector<KeyView>& { return spans[r].chain->keys; },
      [&](std::size_t r) -> const std::vector<NodeId>& { return spans[r].chain->elements; }, make_word, 0);
  word_serial = serial;
  return units;
}

}  // namespace

std::vector<ComparisonUnit> get_comparison_unit_list(const Dom& dom,
                                                     const std::vector<ComparisonUnitAtom>& atoms,
                                                     const DuzAzizazuvSettings& settings) {
  return build_units<false>(dom, atoms, settings);
}

std::vector<ComparisonUnit> get_comparison_unit_list(const Dom& dom,
                                                     std::vector<ComparisonUnitAtom>&& atoms,
                                                     const DuzAzizazuvSettings& settings) {
  return build_units<true>(dom, atoms, settings);
}

std::pair<std::vector<ComparisonUnit>, std::vector<ComparisonUnit>> get_comparison_unit_lists(
    const Dom& dom, std::vector<ComparisonUnitAtom>&& first, std::vector<ComparisonUnitAtom>&& second,
    const DuzAzizazuvSettings& settings, bool at_once) {
  if (!at_once || first.size() + second.size() < ATOMS_WORTH_A_THREAD) {
    // Both lists are read in one tree: the places their links lead to and
    // the salts of those places are read once for both.
    atomize::LinkReadings links(dom);
    auto units_first = build_units<true>(dom, first, settings, &links);
    auto units_second = build_units<true>(dom, second, settings, &links);
    return {std::move(units_first), std::move(units_second)};
  }
  // Long lists are built on a core each where two are free. The building
  // only reads the tree (no walk that brings its name index up to date),
  // and each list reads its links through a reader of its own: a place's
  // digest and salts are worked out from where it leads, and its number
  // only tells places apart within one list, so the words come out the
  // same. The second list's words are numbered from 1 by the counter of
  // the thread that builds them, then moved on past the first list's, as
  // one thread would have numbered them.
  const std::uint32_t start = word_serial;
  std::uint32_t first_end = start, second_count = 0;
  std::vector<ComparisonUnit> units_first, units_second;
  util::parallel::both(
      [&] {
        word_serial = start;
        units_first = build_units<true>(dom, first, settings);
        first_end = word_serial;
      },
      [&] {
        word_serial = 0;
        units_second = build_units<true>(dom, second, settings);
        second_count = word_serial;
      });
  number_on(units_second, first_end);
  word_serial = on_from(first_end, second_count);
  // What the helper's building held for a while goes back now, before the
  // stages after allocate on this thread.
  util::parallel::hand_back_free_memory();
  return {std::move(units_first), std::move(units_second)};
}

}  // namespace comparer::units
