// The matching engine's internals shared by its pieces (the files of this
// folder and of unrelated/): small tree, text and unit-list helpers, the
// per-thread unit cache the text measures read through, and the hand-offs
// between the resolution driver and hash pinning. Not part of the module's
// contract: lcs.h is.
#pragma once

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "comparer/input/text_numbers.h"
#include "comparer/lcs/lcs.h"
#include "namespaces.h"
#include "util/ascii.h"

namespace comparer::lcs {

// A unit's cache key: the serials of its first and last word.
using UnitKey = unsigned __int128;
struct UnitKeyHash {
  std::size_t operator()(UnitKey k) const noexcept {
    const auto lo = static_cast<std::uint64_t>(k);
    const auto hi = static_cast<std::uint64_t>(k >> 64);
    return std::hash<std::uint64_t>{}(lo ^ (hi * 0x9E3779B97F4A7C15ull));
  }
};

// Per-unit text measures of one UnitCacheScope, keyed by unit_key (copies of a
// unit share the key; units whose atoms differ never do). Installed by the
// outermost scope on this thread.
struct UnitCache {
  const Dom* dom = nullptr;
  std::vector<char32_t> separators;
  std::unordered_map<UnitKey, std::size_t, UnitKeyHash> weight;
  std::unordered_map<UnitKey, std::vector<std::string>, UnitKeyHash> tokens;
  std::unordered_map<UnitKey, std::size_t, UnitKeyHash> token_count;
  // Each distinct token's number, and per unit its tokens' numbers,
  // ascending and distinct.
  text_numbers::Numbering token_numbers;
  // By number, whether the token is significant (four characters or more,
  // SIGNIFICANT) and whether it is that and not a stop word (TELLING).
  static constexpr char TELLING = 1, SIGNIFICANT = 2;
  std::vector<char> token_flags;
  std::unordered_map<UnitKey, TokenIds, UnitKeyHash> token_ids;
  // Each word text met by the rehash, numbered, with by number the hash
  // text (its SHA-1) and 64-bit digest its words take: the regions of one
  // resolution rehash the same texts over and over.
  struct Rehashed {
    text_numbers::Numbering texts;
    std::vector<std::pair<atoms::HashText, std::uint64_t>> hashes;
  };
  Rehashed rehashed;
  // Whether an atom's content element is a w:t, and its text, kept in
  // direct-mapped slots by element: a story's characters share their
  // elements, so long runs of atoms read few distinct ones.
  struct TextSlot {
    NodeId node{UINT32_MAX};
    bool is_t = false;
    std::string text;
  };
  std::vector<TextSlot> text_slots;
};

namespace detail {

using comparer::ComparisonUnitGroupType;
using comparer::CorrelationStatus;
using namespaces::W;

// ---- Small tree and text helpers ----

using namespaces::is_w;

inline bool is_text_atom(const Dom& dom, const ComparisonUnitAtom& a) { return dom.name_is(a.content, W::t()); }

// f's answer as going on: true for a visitor that answers nothing.
template <typename F, typename... A>
[[gnu::always_inline]] inline bool go_on(F& f, A&&... args) {
  if constexpr (std::is_same_v<std::invoke_result_t<F&, A...>, bool>) {
    return f(std::forward<A>(args)...);
  } else {
    f(std::forward<A>(args)...);
    return true;
  }
}

// Calls f for every atom of the unit in order, until f answers false when it
// answers; false when stopped. The atoms are read in place, word by word,
// without collecting pointers first.
template <typename F>
bool for_each_unit_atom(const ComparisonUnit& u, F&& f) {
  if (u.is_word()) {
    for (const auto& a : u.word().atoms)
      if (!go_on(f, a)) return false;
    return true;
  }
  const auto& contents = u.group().contents;
  if (std::all_of(contents.begin(), contents.end(), [](const ComparisonUnit& c) { return c.is_word(); })) {
    for (const auto& c : contents)
      for (const auto& a : c.word().atoms)
        if (!go_on(f, a)) return false;
    return true;
  }
  atoms::WordStack stack;
  bool stopped = false;
  atoms::for_each_word_below(contents, stack, [&](const atoms::ComparisonUnitWord& w) {
    for (const auto& a : w.atoms)
      if (!go_on(f, a)) {
        stopped = true;
        return false;
      }
    return true;
  });
  return !stopped;
}

// Decodes UTF-8, calling f with every scalar as U8_NEXT reads it (negative
// for ill-formed bytes) until f answers false; false when stopped.
template <typename F>
bool decode_utf8(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (!f(c)) return false;
  }
  return true;
}

// Decodes UTF-8, calling f for every scalar (ill-formed bytes give U+FFFD).
template <typename F>
void for_each_char(std::string_view s, F&& f) {
  decode_utf8(s, [&](UChar32 c) {
    if (c < 0) c = 0xFFFD;
    f(static_cast<char32_t>(c));
    return true;
  });
}

inline std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for_each_char(s, [&](char32_t) { ++n; });
  return n;
}

inline bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// The text with Unicode white space removed at both ends.
inline std::string_view trim_ws(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e) {
    std::int32_t i = static_cast<std::int32_t>(b);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, static_cast<std::int32_t>(e), c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    b = static_cast<std::size_t>(i);
  }
  while (e > b) {
    std::int32_t i = static_cast<std::int32_t>(e);
    UChar32 c;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), static_cast<std::int32_t>(b), i, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    e = static_cast<std::size_t>(i);
  }
  return s.substr(b, e - b);
}

inline bool is_separator(char32_t c, const DuzAzizazuvSettings& s) {
  return std::find(s.word_separators.begin(), s.word_separators.end(), c) != s.word_separators.end();
}

inline std::vector<const ComparisonUnitAtom*> atoms_of(const ComparisonUnit& u) {
  std::vector<const ComparisonUnitAtom*> out;
  u.collect_atoms(out);
  return out;
}

inline std::size_t atom_count(const ComparisonUnit& u) {
  // Units handled here are always owned, mutable objects; the count is cached.
  return const_cast<ComparisonUnit&>(u).descendant_content_atoms_count();
}

inline bool is_group_of(const ComparisonUnit& u, ComparisonUnitGroupType t) {
  return u.is_group() && u.group().group_type == t;
}

inline bool is_lone_mark_word(const Dom& dom, const ComparisonUnit& u) {
  return u.is_word() && u.word().atoms.size() == 1 && atom_is_ppr(dom, u.word().atoms[0]);
}

// A lone mark word whose paragraph holds nothing but its properties: an
// empty paragraph.
inline bool is_empty_paragraph_mark(const Dom& dom, const ComparisonUnit& u) {
  if (!is_lone_mark_word(dom, u)) return false;
  const auto& anc = u.word().atoms[0].ancestors();
  if (!anc || anc->empty() || !dom.name_is(anc->back(), W::p())) return false;
  for (NodeId c : dom.elements(anc->back()))
    if (!dom.name_is(c, W::p_pr())) return false;
  return true;
}

inline bool last_atom_is_mark(const Dom& dom, const ComparisonUnit& u) {
  const auto* a = u.last_atom();
  return a && atom_is_ppr(dom, *a);
}

inline bool first_atom_is_mark(const Dom& dom, const ComparisonUnit& u) {
  const auto* a = u.first_atom();
  return a && atom_is_ppr(dom, *a);
}

// A mark word: a word whose first atom is a paragraph mark.
inline bool is_mark_word(const Dom& dom, const ComparisonUnit& u) {
  return u.is_word() && !u.word().atoms.empty() && atom_is_ppr(dom, u.word().atoms.front());
}

// A paragraph end: a paragraph group, or a word whose last atom is a mark.
inline bool is_paragraph_end(const Dom& dom, const ComparisonUnit& u) {
  return is_group_of(u, ComparisonUnitGroupType::Paragraph) || (u.is_word() && last_atom_is_mark(dom, u));
}

inline bool closing(const Dom& dom, const ComparisonUnit& u) { return story_closing_paragraph(dom, u).has_value(); }

inline Units copy_units(UnitSpan s) { return Units(s.begin(), s.end()); }

inline UnitSpan side(const std::optional<Units>& v) { return v ? UnitSpan(*v) : UnitSpan(); }

inline CorrelatedSequence make_seq(std::optional<Units> b, std::optional<Units> a, CorrelationStatus st) {
  CorrelatedSequence s;
  s.before = std::move(b);
  s.after = std::move(a);
  s.status = st;
  return s;
}

inline CorrelatedSequence equal_seq(UnitSpan b, UnitSpan a) {
  return make_seq(copy_units(b), copy_units(a), CorrelationStatus::Equal);
}
inline CorrelatedSequence unknown_seq(UnitSpan b, UnitSpan a) {
  return make_seq(copy_units(b), copy_units(a), CorrelationStatus::Unknown);
}
inline CorrelatedSequence deleted_seq(UnitSpan b) { return make_seq(copy_units(b), std::nullopt, CorrelationStatus::Deleted); }
inline CorrelatedSequence inserted_seq(UnitSpan a) {
  return make_seq(std::nullopt, copy_units(a), CorrelationStatus::Inserted);
}

// The same, moving the units out of lists the caller owns and gives up.
using MutSpan = std::span<ComparisonUnit>;
inline Units take(MutSpan s) { return Units(std::make_move_iterator(s.begin()), std::make_move_iterator(s.end())); }
inline CorrelatedSequence equal_seq(MutSpan b, MutSpan a) { return make_seq(take(b), take(a), CorrelationStatus::Equal); }
inline CorrelatedSequence unknown_seq(MutSpan b, MutSpan a) { return make_seq(take(b), take(a), CorrelationStatus::Unknown); }
inline CorrelatedSequence deleted_seq(MutSpan b) { return make_seq(take(b), std::nullopt, CorrelationStatus::Deleted); }
inline CorrelatedSequence inserted_seq(MutSpan a) { return make_seq(std::nullopt, take(a), CorrelationStatus::Inserted); }
inline MutSpan mside(std::optional<Units>& v) { return v ? MutSpan(*v) : MutSpan(); }

// ---- The unit cache ----

// The cache of the outermost UnitCacheScope on this thread, if any.
inline thread_local UnitCache* active_cache = nullptr;

// The serial of the unit's first word (Front) or last word; none when that
// word was not built from a story or the way there meets an empty group.
template <bool Front>
std::optional<std::uint64_t> edge_word_serial(const ComparisonUnit& unit) {
  const ComparisonUnit* u = &unit;
  while (u->is_group()) {
    const auto& contents = u->group().contents;
    if (contents.empty()) return std::nullopt;
    u = Front ? &contents.front() : &contents.back();
  }
  const auto serial = u->word().serial;
  if (serial == 0) return std::nullopt;
  return serial;
}

inline std::optional<UnitKey> unit_key(const ComparisonUnit& u) {
  // A unit is named by its first word and its last. Groups are stretches of
  // one story's words, so two units with the same edge words hold the same
  // atoms (a cell and its only paragraph, a table and its only cell) and
  // read the same measures. Atoms' content elements could not serve: a
  // story's characters share one element per character, so a cell and its
  // last paragraph, starting with the same letter and ending at the same
  // mark, would meet.
  const auto first = edge_word_serial<true>(u);
  if (!first) return std::nullopt;
  const auto last = edge_word_serial<false>(u);
  if (!last) return std::nullopt;
  return (static_cast<UnitKey>(*first) << 64) | *last;
}

// Calls f with the text of each w:t atom of the unit, in order, read through
// the active cache when there is one (inside a cache scope no text changes:
// each element's is read once).
// Stops when f answers false, when it answers; false when stopped.
[[gnu::noinline]] inline void fill_text_slot(const Dom& dom, NodeId node, UnitCache::TextSlot& slot) {
  slot.node = node;
  slot.is_t = dom.name_is(node, W::t());
  if (slot.is_t)
    slot.text.assign(dom.value_str(node).view());
  else
    slot.text.clear();
}

template <typename F>
bool for_each_atom_text(const Dom& dom, const ComparisonUnit& unit, F&& f) {
  const auto& t = W::t();
  if (!active_cache || active_cache->dom != &dom) {
    return for_each_unit_atom(unit, [&](const ComparisonUnitAtom& a) {
      if (!dom.name_is(a.content, t)) return true;
      const auto v = dom.value_str(a.content);
      return go_on(f, std::string_view(v.view()));
    });
  }
  auto& slots = active_cache->text_slots;
  if (slots.empty()) slots.resize(1024);
  // The table keeps its size, so its start and mask are read once; a slot
  // met is read inline and a slot missed filled out of line.
  UnitCache::TextSlot* const table = slots.data();
  const std::size_t mask = slots.size() - 1;
  return for_each_unit_atom(unit, [&](const ComparisonUnitAtom& a) {
    auto& slot = table[a.content.index & mask];
    if (slot.node != a.content) [[unlikely]]
      fill_text_slot(dom, a.content, slot);
    return !slot.is_t || go_on(f, std::string_view(slot.text));
  });
}

// ---- Shared by the pieces ----

inline bool valid_utf8(std::string_view s) {
  return decode_utf8(s, [](UChar32 c) { return c >= 0; });
}

inline std::size_t alnum_count(std::string_view s) {
  std::size_t n = 0;
  for_each_char(s, [&](char32_t c) { n += is_alphanumeric(c) ? 1 : 0; });
  return n;
}

inline bool all_words(UnitSpan s) {
  return std::all_of(s.begin(), s.end(), [](const auto& u) { return u.is_word(); });
}

inline unsigned __int128 fnv128_of(const ComparisonUnit& u) {
  return u.is_word() ? u.word().hash_fnv128() : u.group().hash_fnv128;
}
struct Key128Hash {
  std::size_t operator()(unsigned __int128 v) const noexcept {
    const auto lo = static_cast<std::uint64_t>(v), hi = static_cast<std::uint64_t>(v >> 64);
    return static_cast<std::size_t>(lo ^ (hi * 0x9E3779B97F4A7C15ull));
  }
};

inline std::string join_tokens(const std::vector<std::string>& t) {
  std::string out;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (i) out.push_back(' ');
    out += t[i];
  }
  return out;
}

inline bool below(double v, double t) { return v + 1e-12 < t; }

// The code points of UTF-8 text by its lead bytes (every byte that does not
// continue a sequence counts one).
inline std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

inline bool is_table(const ComparisonUnit& u) { return is_group_of(u, ComparisonUnitGroupType::Table); }
inline std::size_t table_count(UnitSpan s) { return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), is_table)); }
inline bool has_table(UnitSpan s) { return std::any_of(s.begin(), s.end(), is_table); }

inline void append(Sequences& r, Sequences got) {
  r.insert(r.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
}

// An unsigned 32-bit decimal ("+" allowed, nothing else around the digits);
// none when unreadable or out of range.
using util::ascii::parse_u32;

// The hand-offs between the resolution driver and hash pinning.
struct PinIndex;

// A piece cut by pinning: the index of the sequence it was cut from and
// where its sides start there (no index: not cut by pinning).
struct PinSlice {
  std::shared_ptr<PinIndex> index;
  std::size_t i0 = 0, j0 = 0;
};

// Pinned pieces, each with its slice.
struct Pinned {
  Sequences pieces;
  std::vector<PinSlice> slices;
};

std::optional<Pinned> pin_hashes(const Dom& dom, CorrelatedSequence& s, bool merge, const PinSlice& slice);
std::optional<Sequences> common_ends(const Dom& dom, CorrelatedSequence& seq, double t, bool merge);

}  // namespace detail

}  // namespace comparer::lcs
