#include "comparer/lcs/lcs.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include "comparer/input/text_numbers.h"
#include "comparer/lcs/lcs_table.h"
#include "comparer/lcs/tables.h"
#include "namespaces.h"
#include "util/background.h"
#include "util/sha1.h"

namespace comparer::lcs {

using comparer::ComparisonUnitGroupType;
using comparer::CorrelationStatus;
using namespaces::W;

namespace {

// ---- Small tree and text helpers ----

bool is_w(const Dom& dom, NodeId id, std::string_view local) {
  if (!dom.is_element(id)) return false;
  const auto& n = dom.name_ref(id);
  return n.local() == local && n.ns() == W::URI;
}

bool is_text_atom(const Dom& dom, const ComparisonUnitAtom& a) { return dom.name_is(a.content, W::t()); }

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

// Decodes UTF-8, calling f for every scalar (ill-formed bytes give U+FFFD).
template <typename F>
void for_each_char(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) c = 0xFFFD;
    f(static_cast<char32_t>(c));
  }
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for_each_char(s, [&](char32_t) { ++n; });
  return n;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// The text with Unicode white space removed at both ends.
std::string_view trim_ws(std::string_view s) {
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

bool is_separator(char32_t c, const DuzAzizazuvSettings& s) {
  return std::find(s.word_separators.begin(), s.word_separators.end(), c) != s.word_separators.end();
}

std::vector<const ComparisonUnitAtom*> atoms_of(const ComparisonUnit& u) {
  std::vector<const ComparisonUnitAtom*> out;
  u.collect_atoms(out);
  return out;
}

std::size_t atom_count(const ComparisonUnit& u) {
  // Units handled here are always owned, mutable objects; the count is cached.
  return const_cast<ComparisonUnit&>(u).descendant_content_atoms_count();
}

bool is_group_of(const ComparisonUnit& u, ComparisonUnitGroupType t) {
  return u.is_group() && u.group().group_type == t;
}

bool is_lone_mark_word(const Dom& dom, const ComparisonUnit& u) {
  return u.is_word() && u.word().atoms.size() == 1 && atom_is_ppr(dom, u.word().atoms[0]);
}

// A lone mark word whose paragraph holds nothing but its properties: an
// empty paragraph.
bool is_empty_paragraph_mark(const Dom& dom, const ComparisonUnit& u) {
  if (!is_lone_mark_word(dom, u)) return false;
  const auto& anc = u.word().atoms[0].ancestors;
  if (!anc || anc->empty() || !dom.name_is(anc->back(), W::p())) return false;
  for (NodeId c : dom.elements(anc->back()))
    if (!dom.name_is(c, W::p_pr())) return false;
  return true;
}

bool last_atom_is_mark(const Dom& dom, const ComparisonUnit& u) {
  const auto* a = u.last_atom();
  return a && atom_is_ppr(dom, *a);
}

bool first_atom_is_mark(const Dom& dom, const ComparisonUnit& u) {
  const auto* a = u.first_atom();
  return a && atom_is_ppr(dom, *a);
}

// A mark word: a word whose first atom is a paragraph mark.
bool is_mark_word(const Dom& dom, const ComparisonUnit& u) {
  return u.is_word() && !u.word().atoms.empty() && atom_is_ppr(dom, u.word().atoms.front());
}

// A paragraph end: a paragraph group, or a word whose last atom is a mark.
bool is_paragraph_end(const Dom& dom, const ComparisonUnit& u) {
  return is_group_of(u, ComparisonUnitGroupType::Paragraph) || (u.is_word() && last_atom_is_mark(dom, u));
}

bool closing(const Dom& dom, const ComparisonUnit& u) { return story_closing_paragraph(dom, u).has_value(); }

Units copy_units(UnitSpan s) { return Units(s.begin(), s.end()); }

UnitSpan side(const std::optional<Units>& v) { return v ? UnitSpan(*v) : UnitSpan(); }

CorrelatedSequence make_seq(std::optional<Units> b, std::optional<Units> a, CorrelationStatus st) {
  CorrelatedSequence s;
  s.before = std::move(b);
  s.after = std::move(a);
  s.status = st;
  return s;
}

CorrelatedSequence equal_seq(UnitSpan b, UnitSpan a) {
  return make_seq(copy_units(b), copy_units(a), CorrelationStatus::Equal);
}
CorrelatedSequence unknown_seq(UnitSpan b, UnitSpan a) {
  return make_seq(copy_units(b), copy_units(a), CorrelationStatus::Unknown);
}
CorrelatedSequence deleted_seq(UnitSpan b) { return make_seq(copy_units(b), std::nullopt, CorrelationStatus::Deleted); }
CorrelatedSequence inserted_seq(UnitSpan a) {
  return make_seq(std::nullopt, copy_units(a), CorrelationStatus::Inserted);
}

// The same, moving the units out of lists the caller owns and gives up.
using MutSpan = std::span<ComparisonUnit>;
Units take(MutSpan s) { return Units(std::make_move_iterator(s.begin()), std::make_move_iterator(s.end())); }
CorrelatedSequence equal_seq(MutSpan b, MutSpan a) { return make_seq(take(b), take(a), CorrelationStatus::Equal); }
CorrelatedSequence unknown_seq(MutSpan b, MutSpan a) { return make_seq(take(b), take(a), CorrelationStatus::Unknown); }
CorrelatedSequence deleted_seq(MutSpan b) { return make_seq(take(b), std::nullopt, CorrelationStatus::Deleted); }
CorrelatedSequence inserted_seq(MutSpan a) { return make_seq(std::nullopt, take(a), CorrelationStatus::Inserted); }
MutSpan mside(std::optional<Units>& v) { return v ? MutSpan(*v) : MutSpan(); }

}  // namespace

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

namespace {
thread_local UnitCache* active_cache = nullptr;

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

std::optional<UnitKey> unit_key(const ComparisonUnit& u) {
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

}  // namespace

UnitCacheScope::UnitCacheScope(const Dom& dom, const DuzAzizazuvSettings& settings) {
  if (active_cache && active_cache->dom == &dom) return;
  previous_ = active_cache;
  own_ = std::make_unique<UnitCache>();
  own_->dom = &dom;
  own_->separators = settings.word_separators;
  active_cache = own_.get();
}

UnitCacheScope::~UnitCacheScope() {
  if (!own_) return;
  active_cache = previous_;
  // The cache owns all it holds (its hash texts are shared by atomic
  // counts), and a long story's is large: it is freed on another thread.
  util::background::drop(std::move(own_));
}

// ---- Tokens and similarity ----

const std::array<std::string_view, 30> RESIDUAL_STOP_WORDS = {
    "this",   "that",      "with",  "from",   "have",       "been",   "will",   "used",
    "text",   "both",      "document", "documents", "demonstrates", "demonstrate", "showing", "shows",
    "style",  "styles",    "formatting", "format", "demo",   "demos",  "bold",   "italic",
    "underline", "color",  "font",  "size",   "line",       "spacing"};

namespace {
bool is_stop_word(std::string_view t) {
  return std::any_of(RESIDUAL_STOP_WORDS.begin(), RESIDUAL_STOP_WORDS.end(),
                     [&](std::string_view w) { return ascii_ieq(w, t); });
}
}  // namespace

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto uc = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(uc, UCHAR_ALPHABETIC)) return true;
  const auto t = u_charType(uc);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = a[i];
    auto y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::vector<std::string> tokenize_text(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c >= 0 && is_alphanumeric(static_cast<char32_t>(c))) {
      if (c >= 'A' && c <= 'Z') {
        cur.push_back(static_cast<char>(c - 'A' + 'a'));
      } else {
        cur.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      }
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

namespace {
// Calls f with the text of each w:t atom of the unit, in order, read through
// the active cache when there is one (inside a cache scope no text changes:
// each element's is read once).
// Stops when f answers false, when it answers; false when stopped.
[[gnu::noinline]] void fill_text_slot(const Dom& dom, NodeId node, UnitCache::TextSlot& slot) {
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

}  // namespace

bool for_each_unit_text(const Dom& dom, UnitSpan units, const std::function<bool(std::string_view)>& f) {
  for (const auto& u : units)
    if (!for_each_atom_text(dom, u, f)) return false;
  return true;
}

bool units_name_a_file(const Dom& dom, UnitSpan units) {
  // The last five bytes as one number, the latest lowest (zeros before the
  // first).
  const auto packed = [](std::string_view p) {
    std::uint64_t v = 0;
    for (const char c : p) v = (v << 8) | static_cast<unsigned char>(c);
    return v;
  };
  static const std::uint64_t FILE_ = packed("file_"), DOC = packed(".doc");
  std::uint64_t last = 0;
  // The walk over every atom of a side runs with the visitor inlined.
  const auto scan = [&](std::string_view t) {
    for (char c : t) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      last = ((last << 8) | static_cast<unsigned char>(c)) & 0xFF'FFFF'FFFFull;
      if (last == FILE_ || (last & 0xFFFF'FFFFull) == DOC) return false;
    }
    return true;
  };
  for (const auto& u : units)
    if (!for_each_atom_text(dom, u, scan)) return true;
  return false;
}

std::string unit_text(const Dom& dom, const ComparisonUnit& unit) {
  std::string out;
  for_each_atom_text(dom, unit, [&](std::string_view text) { out.append(text); });
  return out;
}

namespace {
// The unit's tokens when its texts are all ASCII, read from the atoms' texts
// without joining them: written end to end into `text`, with the end of
// each in `ends`. False, with the two left partly filled, at the first byte
// beyond ASCII.
bool ascii_unit_tokens(const Dom& dom, const ComparisonUnit& unit, std::string& text,
                       std::vector<std::uint32_t>& ends) {
  text.clear();
  ends.clear();
  bool in_token = false;
  const bool ascii = for_each_atom_text(dom, unit, [&](std::string_view t) {
    for (const char ch : t) {
      const auto c = static_cast<unsigned char>(ch);
      if (c >= 0x80) return false;
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        text.push_back(ch);
        in_token = true;
      } else if (c >= 'A' && c <= 'Z') {
        text.push_back(static_cast<char>(c - 'A' + 'a'));
        in_token = true;
      } else if (in_token) {
        ends.push_back(static_cast<std::uint32_t>(text.size()));
        in_token = false;
      }
    }
    return true;
  });
  if (ascii && in_token) ends.push_back(static_cast<std::uint32_t>(text.size()));
  return ascii;
}

// Calls f with each of the tokens ascii_unit_tokens wrote.
template <typename F>
void for_each_written_token(std::string_view text, const std::vector<std::uint32_t>& ends, F&& f) {
  std::size_t start = 0;
  for (const auto end : ends) {
    f(text.substr(start, end - start));
    start = end;
  }
}

// tokenize_text(unit_text(dom, unit)), read from the atoms' texts without
// joining them first when they are ASCII.
std::vector<std::string> unit_tokens(const Dom& dom, const ComparisonUnit& unit) {
  thread_local std::string text;
  thread_local std::vector<std::uint32_t> ends;
  if (!ascii_unit_tokens(dom, unit, text, ends)) return tokenize_text(unit_text(dom, unit));
  std::vector<std::string> out;
  out.reserve(ends.size());
  for_each_written_token(text, ends, [&](std::string_view t) { out.emplace_back(t); });
  return out;
}

// The unit's token list kept by the active cache; null without one.
const std::vector<std::string>* cached_token_list(const Dom& dom, const ComparisonUnit& unit) {
  if (!active_cache || active_cache->dom != &dom) return nullptr;
  const auto key = unit_key(unit);
  if (!key) return nullptr;
  auto it = active_cache->tokens.find(*key);
  if (it == active_cache->tokens.end()) it = active_cache->tokens.emplace(*key, unit_tokens(dom, unit)).first;
  return &it->second;
}
}  // namespace

std::vector<std::string> para_text_token_list(const Dom& dom, const ComparisonUnit& unit) {
  if (const auto* cached = cached_token_list(dom, unit)) return *cached;
  return unit_tokens(dom, unit);
}

const std::vector<std::string>& para_text_token_list(const Dom& dom, const ComparisonUnit& unit,
                                                     std::vector<std::string>& scratch) {
  if (const auto* cached = cached_token_list(dom, unit)) return *cached;
  scratch = unit_tokens(dom, unit);
  return scratch;
}

namespace {
// Appends the numbers of the unit's cached token list (none where
// cached_token_list gives none).
void append_token_numbers(const Dom& dom, const ComparisonUnit& unit, TokenIds& out) {
  if (!active_cache || active_cache->dom != &dom) return;
  const auto key = unit_key(unit);
  if (!key) return;
  auto& numbers = active_cache->token_numbers;
  auto& flags = active_cache->token_flags;
  const auto number = [&](std::string_view t) {
    const auto [id, fresh] = numbers.add(t, atoms::fnv1a64(t));
    if (fresh) {
      const bool significant = char_count(t) >= 4;
      flags.push_back(significant ? (is_stop_word(t) ? UnitCache::SIGNIFICANT
                                                       : UnitCache::SIGNIFICANT | UnitCache::TELLING)
                                    : 0);
    }
    out.push_back(id);
  };
  // Where the list is not kept yet, an ASCII unit is numbered from its
  // tokens as read, without making the list.
  thread_local std::string text;
  thread_local std::vector<std::uint32_t> ends;
  if (!active_cache->tokens.contains(*key) && ascii_unit_tokens(dom, unit, text, ends)) {
    for_each_written_token(text, ends, number);
    return;
  }
  for (const auto& t : *cached_token_list(dom, unit)) number(t);
}

void sort_distinct(TokenIds& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The unit's token numbers, kept by the active cache over dom (there must
// be one) once made: the verdict and the region rules read units again.
// Null for a unit without a key, which has none.
const TokenIds* kept_token_ids(const Dom& dom, const ComparisonUnit& unit) {
  const auto key = unit_key(unit);
  if (!key) return nullptr;
  auto it = active_cache->token_ids.find(*key);
  if (it == active_cache->token_ids.end()) {
    TokenIds ids;
    append_token_numbers(dom, unit, ids);
    sort_distinct(ids);
    it = active_cache->token_ids.emplace(*key, std::move(ids)).first;
  }
  return &it->second;
}

// The numbers of the units' tokens, distinct and ascending, into out, inside
// a unit cache scope over dom where every unit has a key (false otherwise,
// out then unread): the sets para_text_token_list's lists make, as numbers.
bool all_kept_token_ids(const Dom& dom, UnitSpan units, TokenIds& out) {
  if (!active_cache || active_cache->dom != &dom) return false;
  out.clear();
  for (const auto& u : units) {
    const auto* ids = kept_token_ids(dom, u);
    if (!ids) return false;
    out.insert(out.end(), ids->begin(), ids->end());
  }
  if (units.size() > 1) sort_distinct(out);
  return true;
}

// Whether a shared token, by its number, is significant (four characters or
// more) and not a stop word.
bool telling_token(std::uint32_t id) { return (active_cache->token_flags[id] & UnitCache::TELLING) != 0; }

// Whether a and b (ascending) share a telling token.
bool share_telling_token(const TokenIds& a, const TokenIds& b) {
  return find_shared_token(a, b, [](std::uint32_t id) { return telling_token(id); });
}
}  // namespace

std::optional<TokenIds> para_token_ids_from_units(const Dom& dom, UnitSpan units) {
  if (!active_cache || active_cache->dom != &dom) return std::nullopt;
  if (units.size() == 1) {
    const auto* ids = kept_token_ids(dom, units[0]);
    return ids ? *ids : TokenIds{};
  }
  // A unit without a key adds nothing, as in para_text_tokens_from_units.
  TokenIds out;
  for (const auto& u : units)
    if (const auto* ids = kept_token_ids(dom, u)) out.insert(out.end(), ids->begin(), ids->end());
  sort_distinct(out);
  return out;
}

std::size_t significant_token_count(const TokenIds& ids) {
  std::size_t n = 0;
  for (const std::uint32_t id : ids) n += (active_cache->token_flags[id] & UnitCache::SIGNIFICANT) != 0;
  return n;
}

TokenSet para_text_tokens_from_units(const Dom& dom, UnitSpan units) {
  if (active_cache && active_cache->dom == &dom) {
    // Tokens never cross a unit boundary here, so per-unit lists suffice.
    TokenSet out;
    for (const auto& u : units)
      if (const auto* cached = cached_token_list(dom, u)) out.insert(cached->begin(), cached->end());
    return out;
  }
  std::string buf;
  for (const auto& u : units) {
    buf += unit_text(dom, u);
    buf.push_back(' ');
  }
  TokenSet out;
  for (auto& t : tokenize_text(buf)) out.insert(std::move(t));
  return out;
}

TokenSet significant_tokens(const TokenSet& set) {
  TokenSet out;
  for (const auto& t : set)
    if (char_count(t) >= 4) out.insert(t);
  return out;
}

std::optional<std::string> last_significant_token(const std::vector<std::string>& tokens) {
  for (auto it = tokens.rbegin(); it != tokens.rend(); ++it)
    if (char_count(*it) >= 4) return *it;
  return std::nullopt;
}

double token_jaccard(const TokenSet& a, const TokenSet& b) {
  if (a.empty() && b.empty()) return 1.0;
  const auto& small = a.size() <= b.size() ? a : b;
  const auto& large = a.size() <= b.size() ? b : a;
  std::size_t shared = 0;
  for (const auto& t : small)
    if (large.contains(t)) ++shared;
  const std::size_t uni = large.size() + (small.size() - shared);
  return static_cast<double>(shared) / static_cast<double>(uni);
}

bool residual_para_starts_this(const Dom& dom, const ComparisonUnit& unit) {
  const auto t = para_text_token_list(dom, unit);
  return !t.empty() && ascii_ieq(t.front(), "this");
}

bool first_paras_share_last_sig(const Dom& dom, UnitSpan a, UnitSpan b) {
  if (a.empty() || b.empty()) return false;
  std::vector<std::string> scratch;
  const auto la = last_significant_token(para_text_token_list(dom, a.front(), scratch));
  const auto lb = last_significant_token(para_text_token_list(dom, b.front(), scratch));
  return la && lb && ascii_ieq(*la, *lb);
}

std::size_t ordered_shared_prefix_sig(const std::vector<std::string>& ta, const std::vector<std::string>& tb) {
  std::vector<std::string_view> sa;
  std::vector<std::string_view> sb;
  for (const auto& t : ta)
    if (char_count(t) >= 4) sa.push_back(t);
  for (const auto& t : tb)
    if (char_count(t) >= 4) sb.push_back(t);
  if (sa.empty() || sb.empty()) return 0;
  std::size_t k = 0;
  while (k < sa.size() && k < sb.size() && ascii_ieq(sa[k], sb[k])) ++k;
  return k;
}

namespace {
template <typename Set, typename Make, typename Jaccard>
bool zip_diagonal_dominant(std::size_t n, Make&& make, Jaccard&& jaccard) {
  std::vector<Set> as;
  std::vector<Set> bs;
  for (std::size_t i = 0; i < n; ++i) {
    as.push_back(make(false, i));
    bs.push_back(make(true, i));
  }
  std::size_t f = 0;
  double h = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double mi = jaccard(as[i], bs[i]);
    double best = 0.0;
    for (std::size_t j = 0; j < n; ++j)
      if (j != i) best = std::max(best, jaccard(as[i], bs[j]));
    if (!as[i].empty() && !bs[i].empty() && mi > 0 && mi + 1e-9 >= best) ++f;
    h += mi;
  }
  const double mean = h / static_cast<double>(n);
  if (mean >= 0.08) return 2 * f >= n;
  return 2 * f >= n && n < 5 && mean >= 0.04;
}
}  // namespace

bool para_zip_diagonal_dominant(const Dom& dom, UnitSpan a, UnitSpan b) {
  if (a.size() != b.size() || a.empty()) return false;
  const std::size_t n = a.size();
  // Inside a unit cache scope a paragraph's tokens are its kept numbers.
  if (active_cache && active_cache->dom == &dom)
    return zip_diagonal_dominant<TokenIds>(
        n, [&](bool after, std::size_t i) { return *para_token_ids_from_units(dom, (after ? b : a).subspan(i, 1)); },
        token_id_jaccard);
  return zip_diagonal_dominant<TokenSet>(
      n, [&](bool after, std::size_t i) { return para_text_tokens_from_units(dom, (after ? b : a).subspan(i, 1)); },
      token_jaccard);
}

bool residual_sets_weakly_related(const Dom& dom, UnitSpan a, UnitSpan b) {
  // Inside a unit cache scope the sets are compared as token numbers.
  TokenIds ia, ib;
  if (all_kept_token_ids(dom, a, ia) && all_kept_token_ids(dom, b, ib)) {
    if (ia.empty() || ib.empty()) return false;
    if (0.04 > token_id_jaccard(ia, ib) + 1e-12) return false;
    return share_telling_token(ia, ib);
  }
  TokenSet sa;
  TokenSet sb;
  std::vector<std::string> scratch;
  for (const auto& u : a)
    for (const auto& t : para_text_token_list(dom, u, scratch)) sa.insert(t);
  for (const auto& u : b)
    for (const auto& t : para_text_token_list(dom, u, scratch)) sb.insert(t);
  if (sa.empty() || sb.empty()) return false;
  const double j = token_jaccard(sa, sb);
  if (0.04 > j + 1e-12) return false;
  // True when some shared significant token is not a stop word (none
  // shared, or only stop words shared: false).
  for (const auto& t : sa)
    if (char_count(t) >= 4 && sb.contains(t) && !is_stop_word(t)) return true;
  return false;
}

bool body_residual_unrelated(const Dom& dom, UnitSpan a, UnitSpan b) {
  if (a.size() < 2 || b.size() < 2) return false;
  // Inside a unit cache scope the sets are compared as token numbers.
  if (const auto ia = para_token_ids_from_units(dom, a.subspan(1))) {
    const auto ib = para_token_ids_from_units(dom, b.subspan(1));
    return !share_telling_token(*ia, *ib);
  }
  const auto sa = significant_tokens(para_text_tokens_from_units(dom, a.subspan(1)));
  const auto sb = significant_tokens(para_text_tokens_from_units(dom, b.subspan(1)));
  for (const auto& t : sa)
    if (sb.contains(t) && !is_stop_word(t)) return false;
  return true;
}

// ---- Unit predicates and list helpers ----

bool unit_has_text_token(const Dom& dom, const ComparisonUnit& unit) {
  return !unit.try_for_each_atom([&](const ComparisonUnitAtom& a) {
    if (!is_text_atom(dom, a)) return atoms::Visit::Continue;
    bool found = false;
    for_each_char(dom.value_str(a.content).view(), [&](char32_t c) { found = found || is_alphanumeric(c); });
    return found ? atoms::Visit::Stop : atoms::Visit::Continue;
  });
}

std::size_t unit_text_token_count(const Dom& dom, const ComparisonUnit& unit) {
  const auto key = active_cache && active_cache->dom == &dom ? unit_key(unit) : std::nullopt;
  if (key) {
    if (const auto it = active_cache->token_count.find(*key); it != active_cache->token_count.end()) return it->second;
  }
  std::size_t count = 0;
  bool in_token = false;
  for_each_unit_atom(unit, [&](const ComparisonUnitAtom& a) {
    if (!is_text_atom(dom, a)) return;
    for_each_char(dom.value_str(a.content).view(), [&](char32_t c) {
      const bool an = is_alphanumeric(c);
      if (an && !in_token) ++count;
      in_token = an;
    });
  });
  if (key) active_cache->token_count.emplace(*key, count);
  return count;
}

bool short_item_list_groups(const Dom& dom, UnitSpan units) {
  if (units.empty()) return false;
  for (const auto& u : units)
    if (unit_text_token_count(dom, u) >= 13) return false;
  return true;
}

namespace {
// The outermost w:p enclosing the first atom that has one.
std::optional<NodeId> unit_paragraph(const Dom& dom, const ComparisonUnit& unit) {
  std::optional<NodeId> found;
  unit.try_for_each_atom([&](const ComparisonUnitAtom& a) {
    if (!a.ancestors) return atoms::Visit::Continue;
    for (const auto id : *a.ancestors) {
      if (is_w(dom, id, "p")) {
        found = id;
        return atoms::Visit::Stop;
      }
    }
    return atoms::Visit::Continue;
  });
  return found;
}

std::optional<NodeId> para_num_pr(const Dom& dom, const ComparisonUnit& unit) {
  const auto p = unit_paragraph(dom, unit);
  if (!p) return std::nullopt;
  const auto ppr = dom.element(*p, W::p_pr());
  if (!ppr) return std::nullopt;
  return dom.element(*ppr, W::num_pr());
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}
}  // namespace

std::optional<std::uint32_t> unit_para_ilvl(const Dom& dom, const ComparisonUnit& unit) {
  const auto num = para_num_pr(dom, unit);
  if (!num) return std::nullopt;
  const auto ilvl = dom.element(*num, W::name("ilvl"));
  if (!ilvl) return 0;
  const auto val = dom.attribute(*ilvl, W::val());
  if (!val) return std::nullopt;
  return parse_u32(*val);
}

bool unit_para_has_numpr(const Dom& dom, const ComparisonUnit& unit) { return para_num_pr(dom, unit).has_value(); }

std::optional<bool> last_atom_overall_is_ppr(const Dom& dom, UnitSpan units) {
  // The last unit holding an atom answers: the list is read from its end.
  for (auto it = units.rbegin(); it != units.rend(); ++it)
    if (const auto* a = it->last_atom()) return atom_is_ppr(dom, *a);
  return std::nullopt;
}

Units group_contents(const ComparisonUnit& unit) { return unit.is_group() ? unit.group().contents : Units{}; }

Units group_contents(UnitSpan units) {
  Units out;
  for (const auto& u : units)
    if (u.is_group()) out.insert(out.end(), u.group().contents.begin(), u.group().contents.end());
  return out;
}

Units source_group_contents(const ComparisonUnit& unit) {
  return unit.is_group() ? unit.group().contents : Units{unit};
}

Units source_group_contents(UnitSpan units) {
  Units out;
  for (const auto& u : units) {
    if (u.is_group())
      out.insert(out.end(), u.group().contents.begin(), u.group().contents.end());
    else
      out.push_back(u);
  }
  return out;
}

namespace {
// Words of one text share one digest, computed the first time the text is
// met: inside a unit cache scope over the document, the first time in the
// scope.
class TextRehash {
 public:
  explicit TextRehash(const Dom& dom)
      : dom_(dom), seen_(active_cache && active_cache->dom == &dom ? active_cache->rehashed : own_) {}
  void operator()(Units& units) {
    for (auto& u : units) {
      if (!u.is_word()) continue;
      auto text = unit_text(dom_, u);
      if (text.empty()) continue;
      auto& w = u.word();
      const auto [number, fresh] = seen_.texts.add(text, atoms::fnv1a64(text));
      if (fresh) {
        w.set_hash(util::sha1::sha1_hex_bytes(text));
        seen_.hashes.emplace_back(w.hash, w.hash_fnv64);
      } else {
        w.hash = seen_.hashes[number].first;
        w.hash_fnv64 = seen_.hashes[number].second;
      }
    }
  }

 private:
  using Seen = decltype(UnitCache::rehashed);
  const Dom& dom_;
  Seen own_;
  Seen& seen_;
};
}  // namespace

void rehash_words_by_text_content(const Dom& dom, Units& units) {
  TextRehash rehash(dom);
  rehash(units);
}

void rehash_words_by_text_content(const Dom& dom, Units& a, Units& b) {
  TextRehash rehash(dom);
  rehash(a);
  rehash(b);
}

namespace {
bool is_closing_unit(const Dom& dom, const ComparisonUnit& u) {
  return ((u.is_word() && last_atom_is_mark(dom, u)) || is_group_of(u, ComparisonUnitGroupType::Paragraph)) &&
         closing(dom, u);
}
}  // namespace

std::optional<std::pair<Units, Units>> peel_story_final_groups(const Dom& dom, std::vector<LabelledRun>& left,
                                                               std::vector<LabelledRun>& right) {
  if (left.empty() || right.empty()) return std::nullopt;
  auto lone_closing = [&](const ComparisonUnit& u) { return is_closing_unit(dom, u) && is_lone_mark_word(dom, u); };
  if (right.size() == 1 && left.size() >= 2) {
    auto& r = right[0].units;
    if (r.size() < 2) return std::nullopt;
    if (std::count_if(r.begin(), r.end(), [&](const auto& u) { return is_lone_mark_word(dom, u); }) != 1)
      return std::nullopt;
    if (!lone_closing(r.back())) return std::nullopt;
    auto& l = left.back().units;
    if (l.empty() || !lone_closing(l.back())) return std::nullopt;
    Units lw{std::move(l.back())};
    l.pop_back();
    if (l.empty()) left.pop_back();
    Units rw{std::move(r.back())};
    r.pop_back();
    return std::pair{std::move(lw), std::move(rw)};
  }
  if (left.size() == 1 && right.size() >= 2) {
    auto& rl = right.back().units;
    if (rl.size() != 1 || !lone_closing(rl[0])) return std::nullopt;
    auto& l = left[0].units;
    if (l.size() < 2 || !lone_closing(l.back())) return std::nullopt;
    for (std::size_t k = 0; k + 1 < right.size(); ++k)
      if (right[k].label == left[0].label) return std::nullopt;
    Units lw{std::move(l.back())};
    l.pop_back();
    Units rw = std::move(rl);
    right.pop_back();
    return std::pair{std::move(lw), std::move(rw)};
  }
  if (left.size() >= 2 && right.size() >= 2 && left.size() != right.size()) {
    auto& l = left.back();
    auto& r = right.back();
    if (l.label != r.label || l.units.empty() || r.units.empty()) return std::nullopt;
    if (!is_closing_unit(dom, l.units.back()) || !is_closing_unit(dom, r.units.back())) return std::nullopt;
    auto all_textless = [&](const Units& us) {
      return std::all_of(us.begin(), us.end(), [&](const auto& u) { return unit_is_textless(dom, u); });
    };
    if (!all_textless(l.units) && !all_textless(r.units)) return std::nullopt;
    Units lu = std::move(l.units);
    Units ru = std::move(r.units);
    left.pop_back();
    right.pop_back();
    return std::pair{std::move(lu), std::move(ru)};
  }
  return std::nullopt;
}

// ---- Closing paragraph marks and textless units ----

bool atom_is_ppr(const Dom& dom, const ComparisonUnitAtom& atom) { return is_w(dom, atom.content, "pPr"); }

bool ends_with_mark(const Dom& dom, UnitSpan units) {
  if (units.empty()) return false;
  const auto& u = units.back();
  if (is_lone_mark_word(dom, u)) return true;
  return is_group_of(u, ComparisonUnitGroupType::Paragraph) && !u.group().contents.empty() &&
         is_lone_mark_word(dom, u.group().contents.back());
}

std::optional<NodeId> story_closing_paragraph(const Dom& dom, const ComparisonUnit& unit) {
  const auto* a = unit.last_atom();
  if (!a || !a->ancestors) return std::nullopt;
  std::optional<NodeId> p;
  for (auto it = a->ancestors->rbegin(); it != a->ancestors->rend(); ++it) {
    if (is_w(dom, *it, "p")) {
      p = *it;
      break;
    }
  }
  if (!p) return std::nullopt;
  const auto parent = dom.parent(*p);
  if (!parent || !(is_w(dom, *parent, "body") || is_w(dom, *parent, "tc") || is_w(dom, *parent, "txbxContent")))
    return std::nullopt;
  // Read from the end: the paragraph closes the story when no element
  // after it holds content of its own (range ends of bookmarks, comments
  // and permissions, and the section properties after the last paragraph
  // hold none).
  const auto kids = dom.children(*parent);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    if (*it == *p) return p;
    if (dom.is_element(*it) && !tables::ELEMENTS_TO_THROW_AWAY().contains(dom.name_ref(*it))) return std::nullopt;
  }
  return std::nullopt;
}

bool unit_is_textless(const Dom& dom, const ComparisonUnit& unit) {
  return unit.try_for_each_atom([&](const ComparisonUnitAtom& a) {
    const auto id = a.content;
    if (!dom.is_element(id)) return atoms::Visit::Continue;
    const auto& n = dom.name_ref(id);
    if (n.ns() == namespaces::M::URI) return atoms::Visit::Stop;
    if (n.ns() != W::URI) return atoms::Visit::Continue;
    const auto l = n.local();
    if (l == "drawing" || l == "pict" || l == "object" || l == "sym") return atoms::Visit::Stop;
    if (l == "t" && !trim_ws(dom.value_str(id).view()).empty()) return atoms::Visit::Stop;
    return atoms::Visit::Continue;
  });
}

bool unit_is_textless_paragraph_matter(const Dom& dom, const ComparisonUnit& unit) {
  return (is_group_of(unit, ComparisonUnitGroupType::Paragraph) || (unit.is_word() && last_atom_is_mark(dom, unit))) &&
         unit_is_textless(dom, unit);
}

std::vector<ClosingParagraph> closing_paragraphs(const Dom& dom, UnitSpan units) {
  std::vector<ClosingParagraph> out;
  std::size_t end = units.size();
  while (end > 0) {
    const auto& u = units[end - 1];
    std::size_t start;
    if (is_group_of(u, ComparisonUnitGroupType::Paragraph)) {
      start = end - 1;
    } else if (u.is_group()) {
      break;
    } else if (!last_atom_is_mark(dom, u)) {
      break;
    } else {
      start = end - 1;
      while (start > 0) {
        const auto& v = units[start - 1];
        if (v.is_group() || last_atom_is_mark(dom, v)) break;
        --start;
      }
    }
    bool blank = true;
    for (std::size_t k = start; k < end && blank; ++k) blank = unit_is_textless(dom, units[k]);
    out.push_back({start, blank});
    end = start;
  }
  return out;
}

bool interior_blank_chain_holds(const Dom& dom, UnitSpan b, UnitSpan a) {
  const auto lb = closing_paragraphs(dom, b);
  const auto la = closing_paragraphs(dom, a);
  std::size_t bstart = b.size();
  std::size_t astart = a.size();
  bool mismatch = false;
  auto count_ends = [&](UnitSpan s, std::size_t upto) {
    std::size_t c = 0;
    for (std::size_t k = 0; k < upto; ++k) c += is_paragraph_end(dom, s[k]) ? 1 : 0;
    return c;
  };
  for (std::size_t i = 0; i < std::min(lb.size(), la.size()); ++i) {
    if (lb[i].blank) {
      bstart = lb[i].start;
      astart = la[i].start;
      if (!la[i].blank) mismatch = true;
      continue;
    }
    if (la[i].blank) return false;
    if (count_ends(b, bstart) != count_ends(a, astart)) return false;
    break;
  }
  if (!mismatch) return true;
  std::size_t f = b.size();
  for (std::size_t k = 0; k < b.size(); ++k)
    if (is_paragraph_end(dom, b[k])) {
      f = k;
      break;
    }
  if (f == b.size() || bstart == 0) return false;
  for (std::size_t k = 0; k < f; ++k)
    if (b[k].is_group()) return false;
  for (std::size_t k = 0; k <= f; ++k)
    if (!unit_is_textless(dom, b[k])) return true;
  return false;
}

std::optional<ComparisonUnit> split_final_mark(const Dom& dom, Units& units) {
  if (!ends_with_mark(dom, units)) return std::nullopt;
  if (is_lone_mark_word(dom, units.back())) {
    ComparisonUnit m = std::move(units.back());
    units.pop_back();
    return m;
  }
  ComparisonUnit g = std::move(units.back());
  units.pop_back();
  auto& c = g.group().contents;
  ComparisonUnit m = std::move(c.back());
  c.pop_back();
  for (auto& x : c) units.push_back(std::move(x));
  return m;
}

namespace {
bool is_status(const CorrelatedSequence& s, CorrelationStatus st) { return s.status == st; }
bool piece_empty(const CorrelatedSequence& s) {
  return (!s.before || s.before->empty()) && (!s.after || s.after->empty());
}
}  // namespace

namespace {
// The closing marks of an inserted run followed by a deleted tail paired as
// one Equal piece at the end; with `after_equal`, only when the run opens
// the list or follows an Equal piece that ends with a mark.
bool pair_marks_behind_inserted_run(const Dom& dom, Sequences& list, bool after_equal) {
  const std::size_t n = list.size();
  if (n < 2 || !is_status(list.back(), CorrelationStatus::Deleted)) return false;
  std::size_t d = n - 1;
  while (d > 0 && is_status(list[d - 1], CorrelationStatus::Deleted)) --d;
  if (d == 0 || !is_status(list[d - 1], CorrelationStatus::Inserted)) return false;
  std::size_t i0 = d - 1;
  while (i0 > 0 && is_status(list[i0 - 1], CorrelationStatus::Inserted)) --i0;
  if (after_equal && i0 > 0) {
    // The run follows an Equal piece that ends a paragraph, or one that
    // ends inside a paragraph the run and the deletions go on with: the
    // closing marks pair all the same, the inserted text staying in the
    // modified paragraph and the deleted text in the original one.
    const auto& e = list[i0 - 1];
    if (!is_status(e, CorrelationStatus::Equal)) return false;
    const bool inside = e.after && !e.after->empty() && e.after->back().is_word() &&
                        !last_atom_is_mark(dom, e.after->back());
    if (!inside && !ends_with_mark(dom, side(e.after))) return false;
  }
  const auto& pd = list[d];
  if (!pd.before || pd.before->empty()) return false;
  const auto& f = pd.before->front();
  if (!(f.is_word() || is_group_of(f, ComparisonUnitGroupType::Paragraph))) return false;
  auto& I = list[d - 1];
  auto& L = list.back();
  if (!ends_with_mark(dom, side(I.after)) || !ends_with_mark(dom, side(L.before))) return false;
  if (!closing(dom, I.after->back()) || !closing(dom, L.before->back())) return false;
  auto ma = split_final_mark(dom, *I.after);
  auto mb = split_final_mark(dom, *L.before);
  list.push_back(make_seq(Units{std::move(*mb)}, Units{std::move(*ma)}, CorrelationStatus::Equal));
  // L sits right before the new piece, I at d - 1.
  if (piece_empty(list[n - 1])) list.erase(list.begin() + static_cast<std::ptrdiff_t>(n - 1));
  if (piece_empty(list[d - 1])) list.erase(list.begin() + static_cast<std::ptrdiff_t>(d - 1));
  return true;
}
}  // namespace

bool pair_final_marks_behind_inserted_tail(const Dom& dom, Sequences& list) {
  return pair_marks_behind_inserted_run(dom, list, true);
}

bool pair_final_marks_behind_inserted_run(const Dom& dom, Sequences& list) {
  return pair_marks_behind_inserted_run(dom, list, false);
}

namespace {

// A list ending in `tail` pieces (one side only, `own`) right after an Equal
// piece E whose `other` side ends in the other story's closing mark, the last
// tail piece ending in this story's closing mark: E's `own` mark moves to the
// front of the first tail piece, and the two closing marks are paired as one
// Equal piece at the end.
bool pair_final_marks_past_tail(const Dom& dom, Sequences& list, CorrelationStatus tail,
                                std::optional<Units> CorrelatedSequence::*own,
                                std::optional<Units> CorrelatedSequence::*other) {
  const std::size_t n = list.size();
  if (n < 2 || !is_status(list.back(), tail)) return false;
  std::size_t d = n - 1;
  while (d > 0 && is_status(list[d - 1], tail)) --d;
  if (d == 0 || !is_status(list[d - 1], CorrelationStatus::Equal)) return false;
  auto& E = list[d - 1];
  if (!ends_with_mark(dom, side(E.before)) || !ends_with_mark(dom, side(E.after))) return false;
  if (!closing(dom, (E.*other)->back())) return false;
  auto& L = list.back();
  if (!ends_with_mark(dom, side(L.*own)) || !closing(dom, (L.*own)->back())) return false;
  auto own_mark = split_final_mark(dom, *(E.*own));
  auto other_mark = split_final_mark(dom, *(E.*other));
  auto tail_mark = split_final_mark(dom, *(L.*own));
  auto& first = list[d];
  if (!(first.*own)) (first.*own).emplace();
  (first.*own)->insert((first.*own)->begin(), std::move(*own_mark));
  CorrelatedSequence closing_pair = make_seq(std::nullopt, std::nullopt, CorrelationStatus::Equal);
  closing_pair.*own = Units{std::move(*tail_mark)};
  closing_pair.*other = Units{std::move(*other_mark)};
  list.push_back(std::move(closing_pair));
  if (piece_empty(list[n - 1])) list.erase(list.begin() + static_cast<std::ptrdiff_t>(n - 1));
  if (piece_empty(list[d - 1])) list.erase(list.begin() + static_cast<std::ptrdiff_t>(d - 1));
  return true;
}

}  // namespace

bool pair_final_marks_past_deleted_tail(const Dom& dom, Sequences& list) {
  return pair_final_marks_past_tail(dom, list, CorrelationStatus::Deleted, &CorrelatedSequence::before,
                                    &CorrelatedSequence::after);
}

bool pair_final_marks_past_deleted_tail(const Dom& dom, UnitSpan units) {
  return !units.empty() && ends_with_mark(dom, units) && closing(dom, units.back());
}

bool pair_lone_deleted_final_mark(const Dom& dom, Sequences& list) {
  const std::size_t n = list.size();
  if (n < 4) return false;
  auto& L = list.back();
  if (!is_status(L, CorrelationStatus::Deleted) || !L.before || L.before->size() != 1 ||
      !is_lone_mark_word(dom, L.before->front()))
    return false;
  std::size_t t = n - 1;
  while (t > 0 && is_status(list[t - 1], CorrelationStatus::Deleted)) --t;
  if (t > n - 2 || t < 3) return false;
  const auto& e = list[t - 3];
  if (!is_status(e, CorrelationStatus::Equal) || !e.after || e.after->empty() ||
      !is_lone_mark_word(dom, e.after->back()))
    return false;
  const auto& del = list[t - 2];
  if (!is_status(del, CorrelationStatus::Deleted) || !del.before || del.before->empty() ||
      is_lone_mark_word(dom, del.before->front()))
    return false;
  auto& ins = list[t - 1];
  if (!is_status(ins, CorrelationStatus::Inserted) || !ins.after || ins.after->size() < 2 ||
      !is_lone_mark_word(dom, ins.after->back()))
    return false;
  ComparisonUnit ma = std::move(ins.after->back());
  ins.after->pop_back();
  Units mb = std::move(*list.back().before);
  list.pop_back();
  std::swap(list[t - 2], list[t - 1]);
  list.push_back(make_seq(std::move(mb), Units{std::move(ma)}, CorrelationStatus::Equal));
  return true;
}

bool pair_final_marks_past_inserted_tail(const Dom& dom, Sequences& list) {
  return pair_final_marks_past_tail(dom, list, CorrelationStatus::Inserted, &CorrelatedSequence::after,
                                    &CorrelatedSequence::before);
}

void pair_story_final_marks(const Dom& dom, Sequences& list) {
  if (pair_final_marks_behind_inserted_tail(dom, list)) return;
  const std::size_t n = list.size();
  if (n >= 2 && is_status(list[n - 2], CorrelationStatus::Deleted) && is_status(list[n - 1], CorrelationStatus::Inserted) &&
      (n == 2 || !is_status(list[n - 3], CorrelationStatus::Inserted))) {
    std::swap(list[n - 2], list[n - 1]);
    if (pair_final_marks_behind_inserted_tail(dom, list)) return;
    std::swap(list[n - 2], list[n - 1]);
  }
  if (pair_final_marks_past_deleted_tail(dom, list)) return;
  if (pair_lone_deleted_final_mark(dom, list)) return;
  pair_final_marks_past_inserted_tail(dom, list);
}

// ---- Resolution driver ----

namespace {
// The keys of one sequence's units for hash pinning. Pinning leaves the
// units before and after the stretch it pins as pieces that are slices of
// the sequence, moved out unchanged: they read their keys here rather than
// hashing them again, and get the same stretches.
struct PinIndex {
  static constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();
  // Per unit, its correlated hash's number << 8 | its group type; NONE
  // without a hash or, in the original, without one the other side has.
  std::vector<std::uint64_t> a_key, b_key;
  // Per number, the modified positions under it, ascending.
  std::vector<std::vector<std::size_t>> positions;

  PinIndex(UnitSpan B, UnitSpan A)
      : a_key(A.size(), NONE), b_key(B.size(), NONE), b_prefix_(B.size() + 1, 0), run_(B.size(), NONE), start_max_(B.size(), NONE) {
    std::unordered_map<std::string_view, std::size_t> numbers;
    auto key = [](std::size_t number, const ComparisonUnit& u) {
      return (static_cast<std::uint64_t>(number) << 8) | static_cast<std::uint8_t>(u.group().group_type);
    };
    for (std::size_t j = 0; j < A.size(); ++j) {
      if (!has_ch(A[j])) continue;
      const auto [it, added] = numbers.try_emplace(*A[j].group().correlated_hash, positions.size());
      if (added) positions.emplace_back();
      positions[it->second].push_back(j);
      a_key[j] = key(it->second, A[j]);
    }
    if (positions.empty()) return;
    for (std::size_t i = 0; i < B.size(); ++i) {
      if (has_ch(B[i]))
        if (const auto it = numbers.find(*B[i].group().correlated_hash); it != numbers.end())
          b_key[i] = key(it->second, B[i]);
      // A unit without a key stands in no stretch and weighs nothing here.
      b_prefix_[i + 1] = b_prefix_[i] + (b_key[i] == NONE ? 0 : atom_count(B[i]));
    }
  }
  bool same(std::size_t i, std::size_t j) const { return b_key[i] != NONE && b_key[i] == a_key[j]; }
  // The atom count of the original units [i, i + k).
  std::size_t weight(std::size_t i, std::size_t k) const { return b_prefix_[i + k] - b_prefix_[i]; }
  // The length of the stretch from (i, j) to where the keys first disagree,
  // or either side ends; kept for an original unit whose key has one
  // modified position, the pair every piece holding that unit starts from.
  std::size_t stretch(std::size_t i, std::size_t j, bool keep) {
    if (keep && run_[i] != NONE) return static_cast<std::size_t>(run_[i]);
    std::size_t k = 0;
    while (i + k < b_key.size() && j + k < a_key.size() && same(i + k, j + k)) ++k;
    if (keep) run_[i] = k;
    return k;
  }
  // The longest stretch that starts at original unit i, over every modified
  // position under its key: a pair whose units before match continues a
  // stretch rather than starting one. Every stretch a slice of the sequence
  // starts at i, away from the slice's first units, is at most this long.
  std::size_t start_max(std::size_t i) {
    if (start_max_[i] != NONE) return static_cast<std::size_t>(start_max_[i]);
    const auto& at = positions[b_key[i] >> 8];
    std::size_t best = 0;
    for (const std::size_t j : at)
      if (!(i > 0 && j > 0 && same(i - 1, j - 1))) best = std::max(best, stretch(i, j, at.size() == 1));
    start_max_[i] = best;
    return best;
  }

 private:
  static bool has_ch(const ComparisonUnit& u) { return u.is_group() && u.group().correlated_hash.has_value(); }
  std::vector<std::size_t> b_prefix_;
  std::vector<std::uint64_t> run_;
  std::vector<std::uint64_t> start_max_;
};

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
}  // namespace

namespace {
// The cascade over spans whose units are copied (const) or taken.
template <typename Span>
void cascade_of(Span before, Span after, Sequences& out) {
  if (!before.empty() && !after.empty())
    out.push_back(unknown_seq(before, after));
  else if (!after.empty())
    out.push_back(inserted_seq(after));
  else if (!before.empty())
    out.push_back(deleted_seq(before));
}
}  // namespace

void cascade(UnitSpan before, UnitSpan after, Sequences& out) { cascade_of(before, after, out); }

void cascade_taking(std::span<ComparisonUnit> before, std::span<ComparisonUnit> after, Sequences& out) {
  cascade_of(before, after, out);
}

Sequences lcs(Dom& dom, Units before, Units after, const DuzAzizazuvSettings& settings) {
  Sequences list;
  list.push_back(make_seq(std::move(before), std::move(after), CorrelationStatus::Unknown));
  return resolve_correlated_sequences(dom, std::move(list), settings);
}

namespace {
bool all_rows(UnitSpan s) {
  return std::all_of(s.begin(), s.end(), [](const auto& u) { return is_group_of(u, ComparisonUnitGroupType::Row); });
}

bool all_words(UnitSpan s) {
  return std::all_of(s.begin(), s.end(), [](const auto& u) { return u.is_word(); });
}

// Whether the paragraph window may take the sequence (merge on).
bool paragraph_window_applies(const Dom& dom, const CorrelatedSequence& s, const DuzAzizazuvSettings& settings) {
  if (!s.before || !s.after || s.before->empty() || s.after->empty()) return false;
  const auto& b = *s.before;
  const auto& a = *s.after;
  if (!all_words(b) || !all_words(a)) return false;
  for (const auto* side_units : {&b, &a})
    for (std::size_t k = 0; k + 1 < side_units->size(); ++k)
      if (last_atom_is_mark(dom, (*side_units)[k])) return false;
  std::size_t product = 0;
  if (__builtin_mul_overflow(b.size(), a.size(), &product) || product >= 100'000'001) return false;
  return (last_atom_is_mark(dom, b.back()) && last_atom_is_mark(dom, a.back())) || settings.force_paragraph_window;
}
}  // namespace

namespace {
// The element names of the group types, and of the note containers, built
// once per thread (names are pooled per thread).
struct AfterUnidNames {
  std::array<xmllinq::XName, 5> group = {W::name(element_local_name(ComparisonUnitGroupType::Paragraph)),
                                         W::name(element_local_name(ComparisonUnitGroupType::Table)),
                                         W::name(element_local_name(ComparisonUnitGroupType::Row)),
                                         W::name(element_local_name(ComparisonUnitGroupType::Cell)),
                                         W::name(element_local_name(ComparisonUnitGroupType::Textbox))};
  xmllinq::XName footnotes = W::name("footnotes");
  xmllinq::XName endnotes = W::name("endnotes");
  xmllinq::XName unid = namespaces::PT::unid();
};
}  // namespace

void set_after_unids(Dom& dom, const CorrelatedSequence& s) {
  if (!s.before || !s.after || s.before->size() != 1 || s.after->size() != 1) return;
  const auto& ub = s.before->front();
  const auto& ua = s.after->front();
  if (!ub.is_group() || !ua.is_group() || ub.group().group_type != ua.group().group_type) return;
  thread_local const AfterUnidNames names;
  const auto type = static_cast<std::size_t>(ub.group().group_type);
  if (type >= names.group.size()) return;
  const xmllinq::XName& gname = names.group[type];
  const ComparisonUnitAtom* bfirst = ub.first_atom();
  if (!bfirst) return;
  const xmllinq::XName& unid_name = names.unid;
  std::vector<std::pair<NodeId, std::string>> source;
  if (bfirst->ancestors) {
    for (const auto id : *bfirst->ancestors) {
      if (const auto v = dom.attribute(id, unid_name)) source.emplace_back(id, std::string(*v));
      if (dom.name_is(id, gname)) break;
    }
  }
  // Each record names the source entry whose value it takes.
  std::vector<std::pair<NodeId, std::size_t>> records;
  // A list's records are read from its elements up to the group element
  // only: a list that agrees there with the one whose records were made
  // last would only repeat them.
  const NodeId* made = nullptr;
  std::size_t made_g = 0;
  auto record = [&](const std::vector<NodeId>& anc) {
    std::size_t g = anc.size();
    for (std::size_t k = 0; k < anc.size(); ++k)
      if (dom.name_is(anc[k], gname)) {
        g = k;
        break;
      }
    if (g == anc.size()) return;
    if (made && made_g == g && std::equal(anc.begin(), anc.begin() + static_cast<std::ptrdiff_t>(g) + 1, made)) return;
    made = anc.data();
    made_g = g;
    std::size_t src = source.size();
    for (std::size_t k = g + 1; k-- > 0 && src > 0;) {
      --src;
      const auto me = anc[k];
      const auto se = source[src].first;
      if (!dom.name_ref(me).eq(dom.name_ref(se))) break;
      if (dom.name_is(me, names.footnotes) || dom.name_is(me, names.endnotes)) continue;
      if (dom.attribute(me, unid_name)) records.emplace_back(me, src);
    }
  };
  // Neighbouring atoms mostly share one ancestor list; a list just walked
  // would only repeat the same records. The atoms are read in place, a
  // paragraph's word by word.
  const std::vector<NodeId>* last = nullptr;
  auto visit = [&](const ComparisonUnitAtom& a) {
    if (a.ancestors.get() == last || !a.ancestors) return;
    last = a.ancestors.get();
    record(*a.ancestors);
  };
  const auto& contents = ua.group().contents;
  if (std::all_of(contents.begin(), contents.end(), [](const ComparisonUnit& c) { return c.is_word(); })) {
    for (const auto& c : contents) {
      const auto& word_atoms = c.word().atoms;
      for (const ComparisonUnitAtom *a = word_atoms.begin(), *end = word_atoms.end(); a != end; ++a)
        if (a->ancestors.get() != last) visit(*a);
    }
  } else {
    for_each_unit_atom(ua, visit);
  }
  for (const auto& [e, from] : records) dom.set_attribute_value(e, unid_name, source[from].second);
}

Sequences resolve_correlated_sequences(Dom& dom, Sequences list, const DuzAzizazuvSettings& settings) {
  // Pieces are handled in document order: a stack holds what is still to
  // come (next piece on top), so each replacement is spliced in place of the
  // piece it resolves without moving the resolved pieces.
  const UnitCacheScope cache_scope(dom, settings);
  Sequences out;
  out.reserve(list.size());
  Sequences pending;
  pending.reserve(list.size());
  // Beside each pending piece, the slice it is when pinning cut it.
  std::vector<PinSlice> slices;
  for (auto it = list.rbegin(); it != list.rend(); ++it) pending.push_back(std::move(*it));
  slices.resize(pending.size());
  list.clear();
  auto push_all = [&](Sequences&& pieces) {
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) pending.push_back(std::move(*it));
    slices.resize(pending.size());
  };
  while (!pending.empty()) {
    CorrelatedSequence s = std::move(pending.back());
    pending.pop_back();
    const PinSlice slice = std::move(slices.back());
    slices.pop_back();
    if (s.status != CorrelationStatus::Unknown) {
      out.push_back(std::move(s));
      continue;
    }
    if (s.before && s.after && all_rows(*s.before) && all_rows(*s.after)) {
      auto rows = lcs_table::rows_preserving_horizontal_partitions_with_word_context(
          dom, *s.before, *s.after, settings.merge_replaced_paragraphs);
      if (rows) {
        std::vector<std::pair<NodeId, std::optional<std::string>>> kept;
        for (const auto& u : *s.after) {
          if (const auto row = lcs_table::row_container(dom, u)) {
            const auto v = dom.attribute(*row, namespaces::PT::unid());
            kept.emplace_back(*row, v ? std::optional<std::string>(std::string(*v)) : std::nullopt);
          }
        }
        set_after_unids(dom, s);
        for (const auto& [e, v] : kept)
          dom.set_attribute_value(e, namespaces::PT::unid(),
                                  v ? std::optional<std::string_view>(*v) : std::nullopt);
        push_all(std::move(*rows));
        continue;
      }
    }
    set_after_unids(dom, s);
    if (settings.merge_replaced_paragraphs && paragraph_window_applies(dom, s, settings)) {
      if (auto r = resolve_paragraph_window(dom, s, settings)) {
        push_all(std::move(*r));
        continue;
      }
    }
    if (auto r = pin_hashes(dom, s, settings.merge_replaced_paragraphs, slice)) {
      for (std::size_t k = r->pieces.size(); k-- > 0;) {
        pending.push_back(std::move(r->pieces[k]));
        slices.push_back(std::move(r->slices[k]));
      }
      continue;
    }
    if (auto r = common_ends(dom, s, settings.detail_threshold, settings.merge_replaced_paragraphs)) {
      push_all(std::move(*r));
      continue;
    }
    push_all(do_lcs_algorithm(dom, std::move(s), settings));
  }
  return out;
}

// ---- Hash pinning and common ends ----

std::vector<Units> split_at_paragraph_mark(const Dom& dom, UnitSpan units) {
  for (std::size_t k = 0; k < units.size(); ++k)
    if (first_atom_is_mark(dom, units[k])) {
      if (k == 0) return {copy_units(units)};
      return {copy_units(units.first(k)), copy_units(units.subspan(k))};
    }
  return {copy_units(units)};
}

namespace {
// How many modified units a key is held by before pinning bounds the
// stretches starting under it (fewer are weighed one by one).
constexpr std::size_t PRUNE_FROM = 4;

std::optional<Pinned> pin_hashes(const Dom& dom, CorrelatedSequence& s, bool merge, const PinSlice& slice) {
  const auto B = mside(s.before);
  const auto A = mside(s.after);
  if (std::min(B.size(), A.size()) < 3) return std::nullopt;
  auto pinnable = [](const ComparisonUnit& u) {
    if (!u.is_group()) return false;
    const auto t = u.group().group_type;
    return t == ComparisonUnitGroupType::Paragraph || t == ComparisonUnitGroupType::Table ||
           t == ComparisonUnitGroupType::Row;
  };
  if (!pinnable(B.front()) || !pinnable(A.front())) return std::nullopt;
  // The units' keys, read from the index of the sequence this piece was cut
  // from, else indexed here for the pieces to come.
  std::shared_ptr<PinIndex> index = slice.index;
  std::size_t i0 = slice.i0, j0 = slice.j0;
  if (!index) {
    index = std::make_shared<PinIndex>(B, A);
    i0 = 0;
    j0 = 0;
  }
  PinIndex& x = *index;
  constexpr std::uint64_t NONE = PinIndex::NONE;
  // A unit of another type under the same hash extends no stretch.
  auto same = [&](std::size_t i, std::size_t j) { return x.same(i, j); };
  const std::size_t i_end = i0 + B.size(), j_end = j0 + A.size();
  std::size_t bi = 0, bj = 0, L = 0, best_w = 0;
  // The stretch from (i, j), cut at the ends of the units pinned here, taken
  // when it weighs more than every one before it.
  auto consider = [&](std::size_t i, std::size_t j, bool unique) {
    const std::size_t k = std::min({x.stretch(i, j, unique), i_end - i, j_end - j});
    const std::size_t w = x.weight(i, k);
    if (w > best_w) {
      best_w = w;
      bi = i - i0;
      bj = j - j0;
      L = k;
    }
  };
  // Stretches are cut at the piece's ends, so none from (i, j) weighs more
  // than the original units from i to the end, nor more than those from i
  // over as many units as the modified side has from j: past the first
  // pair these bounds cannot beat, no later one can (both only shrink as i
  // or j grows), and the search ends there.
  for (std::size_t i = i0; i < i_end; ++i) {
    if (x.weight(i, i_end - i) <= best_w) break;
    if (x.b_key[i] == NONE) continue;
    const auto& at = x.positions[x.b_key[i] >> 8];
    auto p = std::lower_bound(at.begin(), at.end(), j0);
    // A key held by many modified units (blank paragraphs, repeated lines)
    // pairs with each: past the first original unit pinned here, when no
    // stretch starting at i could outweigh the best so far, only the pair at
    // the first modified unit (which may continue a stretch from before it)
    // is weighed.
    if (i > i0 && at.size() > PRUNE_FROM && x.weight(i, std::min(x.start_max(i), i_end - i)) <= best_w) {
      if (p != at.end() && *p == j0 && j0 < j_end) consider(i, j0, false);
      continue;
    }
    for (; p != at.end() && *p < j_end; ++p) {
      const std::size_t j = *p;
      if (x.weight(i, std::min(i_end - i, j_end - j)) <= best_w) break;
      // A stretch whose units before also match is the tail of one met
      // earlier, which weighs at least as much: it cannot be the best.
      if (i > i0 && j > j0 && same(i - 1, j - 1)) continue;
      // The piece's stretch is the whole's, cut at the piece's ends.
      consider(i, j, at.size() == 1);
    }
  }
  if (L == 0) return std::nullopt;
  auto sum = [](UnitSpan x) {
    std::size_t t = 0;
    for (const auto& u : x) t += atom_count(u);
    return t;
  };
  if (L == 1) {
    if (!(atom_count(B[bi]) > 16 && atom_count(A[bj]) > 16)) return std::nullopt;
  } else if (L <= 3) {
    if (!(sum(B.subspan(bi, L)) > 32 && sum(A.subspan(bj, L)) > 32)) return std::nullopt;
  }
  if (merge) {
    const auto& ub = B[bi + L - 1];
    const auto& ua = A[bj + L - 1];
    if (closing(dom, ua) && !closing(dom, ub) && unit_is_textless_paragraph_matter(dom, ub) && closing(dom, B.back())) {
      --L;
      if (L == 0) return std::nullopt;
    }
  }
  Pinned out;
  auto cut = [&](MutSpan b, MutSpan a, std::size_t bi0, std::size_t aj0) {
    const std::size_t before = out.pieces.size();
    cascade_taking(b, a, out.pieces);
    out.slices.resize(out.pieces.size());
    if (out.pieces.size() > before && out.pieces.back().status == CorrelationStatus::Unknown)
      out.slices.back() = PinSlice{index, bi0, aj0};
  };
  cut(B.first(bi), A.first(bj), i0, j0);
  for (std::size_t t = 0; t < L; ++t) out.pieces.push_back(unknown_seq(B.subspan(bi + t, 1), A.subspan(bj + t, 1)));
  cut(B.subspan(bi + L), A.subspan(bj + L), i0 + bi + L, j0 + bj + L);
  out.slices.resize(out.pieces.size());
  return out;
}
}  // namespace

std::optional<Sequences> process_correlated_hashes_in_story(const Dom& dom, const CorrelatedSequence& s, bool merge) {
  CorrelatedSequence copy = s;
  auto r = pin_hashes(dom, copy, merge, PinSlice{});
  if (!r) return std::nullopt;
  return std::move(r->pieces);
}

namespace {
std::optional<Sequences> common_suffix(const Dom& dom, MutSpan B, MutSpan A, double t, bool merge) {
  const std::size_t m = std::min(B.size(), A.size());
  if (m == 0) return std::nullopt;
  std::size_t s = 0;
  while (s < m && B[B.size() - 1 - s].hash() == A[A.size() - 1 - s].hash()) ++s;
  while (s >= 2 && is_lone_mark_word(dom, B[B.size() - s])) --s;
  if ((s == 1 || s == 2) && is_lone_mark_word(dom, B.back())) return std::nullopt;
  if (s > 0 && t > static_cast<double>(s) / static_cast<double>(m)) return std::nullopt;
  if (merge && s > 0 && s < std::max(B.size(), A.size())) {
    std::size_t q = 0;
    while (q < s && unit_is_textless_paragraph_matter(dom, B[B.size() - s + q])) ++q;
    if (q > 0) {
      const bool keep = q == s && closing(dom, B.back());
      if (!keep && !interior_blank_chain_holds(dom, B.first(B.size() - s), A.first(A.size() - s))) s -= q;
    }
  }
  if (s == 0) return std::nullopt;
  std::size_t r1 = 0, r2 = 0;
  bool suffix_has_mark_word = false;
  for (std::size_t k = B.size() - s; k < B.size(); ++k)
    if (is_mark_word(dom, B[k])) suffix_has_mark_word = true;
  if (B[B.size() - s].is_word() && suffix_has_mark_word) {
    auto count = [&](UnitSpan head) {
      std::size_t r = 0;
      while (r < head.size()) {
        const auto& u = head[head.size() - 1 - r];
        if (u.is_group() || is_mark_word(dom, u)) break;
        ++r;
      }
      return r;
    };
    r1 = count(B.first(B.size() - s));
    r2 = count(A.first(A.size() - s));
  }
  Sequences out;
  cascade_taking(B.first(B.size() - s - r1), A.first(A.size() - s - r2), out);
  cascade_taking(B.subspan(B.size() - s - r1, r1), A.subspan(A.size() - s - r2, r2), out);
  out.push_back(equal_seq(B.subspan(B.size() - s), A.subspan(A.size() - s)));
  return out;
}

std::optional<Sequences> common_ends(const Dom& dom, CorrelatedSequence& seq, double t, bool merge) {
  const auto B = mside(seq.before);
  const auto A = mside(seq.after);
  const std::size_t m = std::min(B.size(), A.size());
  std::size_t p = 0;
  while (p < m && B[p].hash() == A[p].hash()) ++p;
  if (!(p > 0 && static_cast<double>(p) / static_cast<double>(m) >= t)) return common_suffix(dom, B, A, t, merge);
  if (merge && p < B.size()) {
    const auto& ua = A[p - 1];
    const auto& ub = B[p - 1];
    if (closing(dom, ua) && !closing(dom, ub) && unit_is_textless_paragraph_matter(dom, ub) && closing(dom, B.back())) {
      --p;
      if (p == 0) return common_suffix(dom, B, A, t, merge);
    }
  }
  const auto* fb = B[p - 1].first_atom();
  const auto* fa = A[p - 1].first_atom();
  const bool inside = B[0].is_word() && A[0].is_word() && fb && fa && !atom_is_ppr(dom, *fb) && !atom_is_ppr(dom, *fa);
  Sequences out;
  out.push_back(equal_seq(B.first(p), A.first(p)));
  if (p == B.size() && p == A.size()) return out;
  if (p == B.size()) {
    out.push_back(inserted_seq(A.subspan(p)));
    return out;
  }
  if (p == A.size()) {
    out.push_back(deleted_seq(B.subspan(p)));
    return out;
  }
  if (inside) {
    auto r1 = split_at_paragraph_mark(dom, B.subspan(p));
    auto r2 = split_at_paragraph_mark(dom, A.subspan(p));
    auto only_marks = [&](const Units& piece) {
      return !piece.empty() &&
             std::all_of(piece.begin(), piece.end(), [&](const auto& u) { return is_lone_mark_word(dom, u); });
    };
    if (r1.size() == 1 && r2.size() == 1) {
      out.push_back(make_seq(std::move(r1[0]), std::move(r2[0]), CorrelationStatus::Unknown));
      return out;
    }
    if (r1.size() == 2 && r2.size() == 2 && only_marks(r1[1]) == only_marks(r2[1])) {
      out.push_back(make_seq(std::move(r1[0]), std::move(r2[0]), CorrelationStatus::Unknown));
      out.push_back(make_seq(std::move(r1[1]), std::move(r2[1]), CorrelationStatus::Unknown));
      return out;
    }
  }
  out.push_back(unknown_seq(B.subspan(p), A.subspan(p)));
  return out;
}
}  // namespace

std::optional<Sequences> find_common_at_beginning_and_end(const Dom& dom, const CorrelatedSequence& seq, double t,
                                                          bool merge) {
  CorrelatedSequence copy = seq;
  return common_ends(dom, copy, t, merge);
}

// ---- Common-run search ----

std::size_t unit_non_separator_text_len(const Dom& dom, const ComparisonUnit& unit, const DuzAzizazuvSettings& settings) {
  // The ASCII separators as bits; an ASCII text is counted a byte at a time
  // (its white space is blank and TAB to CR).
  std::uint64_t ascii_separator[2] = {0, 0};
  for (const char32_t c : settings.word_separators)
    if (c < 128) ascii_separator[c >> 6] |= std::uint64_t{1} << (c & 63);
  std::size_t n = 0;
  for_each_atom_text(dom, unit, [&](std::string_view text) {
    std::size_t k = 0;
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (c >= 0x80) {
        for_each_char(text, [&](char32_t x) {
          if (!is_separator(x, settings) && !is_white_space(x)) ++n;
        });
        return;
      }
      if (!((ascii_separator[c >> 6] >> (c & 63)) & 1) && c != ' ' && !(c >= 0x09 && c <= 0x0D)) ++k;
    }
    n += k;
  });
  return n;
}

namespace {
// The k-th unit of a list held in place or by pointers.
const ComparisonUnit& unit_at(UnitSpan s, std::size_t k) { return s[k]; }
const ComparisonUnit& unit_at(UnitView s, std::size_t k) { return *s[k]; }

template <typename List>
bool within_one_paragraph_in(const Dom& dom, const List& units) {
  if (units.empty()) return true;
  for (std::size_t k = 0; k < units.size(); ++k)
    if (unit_at(units, k).is_group()) return false;
  if (units.size() == 1) return true;
  for (std::size_t k = 0; k + 1 < units.size(); ++k)
    for (const auto& a : unit_at(units, k).word().atoms)
      if (atom_is_ppr(dom, a)) return false;
  return true;
}

std::uint64_t fnv64_of(const ComparisonUnit& u) { return u.is_word() ? u.word().hash_fnv64 : u.group().hash_fnv64; }
unsigned __int128 fnv128_of(const ComparisonUnit& u) {
  return u.is_word() ? u.word().hash_fnv128() : u.group().hash_fnv128;
}
struct IdentityHash {
  std::size_t operator()(std::uint64_t v) const noexcept { return static_cast<std::size_t>(v); }
};

struct Key128Hash {
  std::size_t operator()(unsigned __int128 v) const noexcept {
    const auto lo = static_cast<std::uint64_t>(v), hi = static_cast<std::uint64_t>(v >> 64);
    return static_cast<std::size_t>(lo ^ (hi * 0x9E3779B97F4A7C15ull));
  }
};

// For each unit of B, the length of the longest run starting there that
// also stands somewhere in A (units equal by their 128-bit digests): B is
// read backwards through a suffix automaton of A reversed, in time linear
// in the lengths, however often units repeat.
template <typename List>
std::vector<std::size_t> longest_runs_from(const List& B, const List& A) {
  const std::size_t n1 = B.size(), n2 = A.size();
  std::unordered_map<unsigned __int128, std::uint32_t, Key128Hash> ids;
  ids.reserve(n2);
  std::vector<std::size_t> len{0};
  std::vector<std::int64_t> link{-1};
  std::vector<std::vector<std::uint32_t>> symbols(1);
  std::unordered_map<std::uint64_t, std::uint32_t, IdentityHash> next;  // state << 32 | symbol
  next.reserve(3 * n2);
  auto edge = [](std::size_t state, std::uint32_t c) { return (static_cast<std::uint64_t>(state) << 32) | c; };
  auto find = [&](std::size_t state, std::uint32_t c) -> std::int64_t {
    const auto it = next.find(edge(state, c));
    return it == next.end() ? -1 : static_cast<std::int64_t>(it->second);
  };
  auto set = [&](std::size_t state, std::uint32_t c, std::size_t to) {
    const auto [it, added] = next.insert_or_assign(edge(state, c), static_cast<std::uint32_t>(to));
    if (added) symbols[state].push_back(c);
  };
  auto add_state = [&](std::size_t l, std::int64_t lk) {
    len.push_back(l);
    link.push_back(lk);
    symbols.emplace_back();
    return len.size() - 1;
  };
  std::size_t last = 0;
  for (std::size_t k = n2; k-- > 0;) {
    const auto [it, fresh] = ids.try_emplace(fnv128_of(unit_at(A, k)), static_cast<std::uint32_t>(ids.size()));
    const std::uint32_t c = it->second;
    const std::size_t cur = add_state(len[last] + 1, 0);
    std::int64_t p = static_cast<std::int64_t>(last);
    while (p != -1 && find(static_cast<std::size_t>(p), c) == -1) {
      set(static_cast<std::size_t>(p), c, cur);
      p = link[static_cast<std::size_t>(p)];
    }
    if (p != -1) {
      const auto q = static_cast<std::size_t>(find(static_cast<std::size_t>(p), c));
      if (len[static_cast<std::size_t>(p)] + 1 == len[q]) {
        link[cur] = static_cast<std::int64_t>(q);
      } else {
        const std::size_t clone = add_state(len[static_cast<std::size_t>(p)] + 1, link[q]);
        const auto copied = symbols[q];
        for (const std::uint32_t s : copied) set(clone, s, static_cast<std::size_t>(find(q, s)));
        while (p != -1 && find(static_cast<std::size_t>(p), c) == static_cast<std::int64_t>(q)) {
          set(static_cast<std::size_t>(p), c, clone);
          p = link[static_cast<std::size_t>(p)];
        }
        link[q] = static_cast<std::int64_t>(clone);
        link[cur] = static_cast<std::int64_t>(clone);
      }
    }
    last = cur;
  }
  std::vector<std::size_t> out(n1, 0);
  std::size_t v = 0, l = 0;
  for (std::size_t p = n1; p-- > 0;) {
    const auto it = ids.find(fnv128_of(unit_at(B, p)));
    if (it == ids.end()) {
      v = 0;
      l = 0;
      continue;
    }
    const std::uint32_t c = it->second;
    while (v != 0 && find(v, c) == -1) {
      v = static_cast<std::size_t>(link[v]);
      l = len[v];
    }
    const auto t = find(v, c);
    if (t != -1) {
      v = static_cast<std::size_t>(t);
      ++l;
    } else {
      v = 0;
      l = 0;
    }
    out[p] = l;
  }
  return out;
}

// Sides from this many units on are searched through the automaton (the
// unrelated verdict's search over whole opened documents).
constexpr std::size_t AUTOMATON_FROM = 2048;

template <typename List>
CommonRun longest_common_run_in(const Dom* dom, const List& B, const List& A, const DuzAzizazuvSettings* settings,
                                bool automaton) {
  const bool weighted = dom && settings;
  const std::size_t n1 = B.size();
  const std::size_t n2 = A.size();
  // Weights are summed over runs only, so a unit that can stand in no run
  // (counted: whether it can) weighs nothing here.
  std::vector<std::size_t> prefix;
  auto weigh = [&](auto&& counted) {
    prefix.assign(n1 + 1, 0);
    UnitCache* cache =
        active_cache && active_cache->dom == dom && active_cache->separators == settings->word_separators
            ? active_cache
            : nullptr;
    for (std::size_t k = 0; k < n1; ++k) {
      std::size_t w = 0;
      if (counted(k)) {
        const auto key = cache ? unit_key(unit_at(B, k)) : std::nullopt;
        if (key) {
          auto it = cache->weight.find(*key);
          if (it == cache->weight.end())
            it = cache->weight.emplace(*key, unit_non_separator_text_len(*dom, unit_at(B, k), *settings)).first;
          w = it->second;
        } else {
          w = unit_non_separator_text_len(*dom, unit_at(B, k), *settings);
        }
      }
      prefix[k + 1] = prefix[k] + w;
    }
  };
  const bool diagonal = weighted && settings->merge_replaced_paragraphs && within_one_paragraph_in(*dom, B) &&
                        within_one_paragraph_in(*dom, A);
  if (automaton && !diagonal && n1 >= AUTOMATON_FROM && n2 >= AUTOMATON_FROM) {
    if (weighted) weigh([](std::size_t) { return true; });
    // The pair search below answers the first start in B, then the first
    // start in A, whose run is heaviest, then longest. The heaviest run
    // from a start in B is its longest, so the automaton's lengths give
    // that start; its first start in A is then looked for directly. A run
    // whose units before it are equal as well is never the answer (the run
    // one unit earlier is longer and no lighter), so the search's skipping
    // of such pairs changes nothing.
    const auto runs = longest_runs_from(B, A);
    bool have = false;
    std::size_t bp = 0, bl = 0, bw = 0;
    for (std::size_t p = 0; p < n1; ++p) {
      const std::size_t l = runs[p];
      if (l == 0) continue;
      const std::size_t w = weighted ? prefix[p + l] - prefix[p] : l;
      if (!have || w > bw || (w == bw && l > bl)) {
        have = true;
        bp = p;
        bl = l;
        bw = w;
      }
    }
    if (!have) return {};
    for (std::size_t q = 0; q + bl <= n2; ++q) {
      if (fnv64_of(unit_at(A, q)) != fnv64_of(unit_at(B, bp))) continue;
      if (bp > 0 && q > 0 && fnv128_of(unit_at(B, bp - 1)) == fnv128_of(unit_at(A, q - 1))) continue;
      std::size_t l = 0;
      while (l < bl && fnv128_of(unit_at(B, bp + l)) == fnv128_of(unit_at(A, q + l))) ++l;
      if (l == bl) return {bp, q, bl};
    }
    // Only digests that agree where their 64-bit keys do not end here: the
    // pair search decides.
    return longest_common_run_in(dom, B, A, settings, false);
  }
  if (n2 == 0) return {};
  // The units as numbers: A's digests sorted apart, a unit numbered by its
  // digest's place there; a unit of B found nowhere in A, and the end of
  // each side, take numbers no unit of A has, so comparing numbers is
  // comparing digests and a run read forward stops at either end unasked.
  constexpr std::size_t ABSENT = std::numeric_limits<std::size_t>::max();
  constexpr std::size_t A_END = ABSENT - 1;
  constexpr std::size_t NO_PRED = ABSENT - 2;
  // A's positions by digest: one stretch per digest, each in increasing
  // position, side by side in one list.
  std::vector<std::pair<unsigned __int128, std::size_t>> keyed(n2);
  for (std::size_t q = 0; q < n2; ++q) keyed[q] = {fnv128_of(unit_at(A, q)), q};
  std::sort(keyed.begin(), keyed.end());
  std::vector<unsigned __int128> digests;  // the distinct digests, ascending
  std::vector<std::size_t> stretch;        // where each digest's stretch starts (and the end)
  std::vector<std::size_t> pos(n2), ia(n2 + 1), ib(n1 + 1);
  for (std::size_t t = 0; t < n2; ++t) {
    if (t == 0 || keyed[t].first != keyed[t - 1].first) {
      digests.push_back(keyed[t].first);
      stretch.push_back(t);
    }
    pos[t] = keyed[t].second;
    ia[keyed[t].second] = digests.size() - 1;
  }
  stretch.push_back(n2);
  ia[n2] = A_END;
  for (std::size_t p = 0; p < n1; ++p) {
    const auto d = fnv128_of(unit_at(B, p));
    const auto it = std::lower_bound(digests.begin(), digests.end(), d);
    ib[p] = it != digests.end() && *it == d ? static_cast<std::size_t>(it - digests.begin()) : ABSENT;
  }
  ib[n1] = ABSENT;
  // Every unit of a run has its digest on both sides.
  if (weighted) weigh([&](std::size_t k) { return ib[k] != ABSENT; });
  // Per stretch position, the next position whose predecessor differs from
  // this one's: a run of equal predecessors (a stretch of repeated units,
  // such as blank paragraphs) is stepped over at once when it cannot start
  // a run, so repeated units do not cost a pass per pair.
  std::vector<std::size_t> nx(n2);
  auto pred_of = [&](std::size_t q) { return q == 0 ? NO_PRED : ia[q - 1]; };
  for (std::size_t t = n2; t-- > 0;) {
    const bool last = t + 1 == n2 || ia[pos[t + 1]] != ia[pos[t]];
    nx[t] = last ? t + 1 : pred_of(pos[t + 1]) == pred_of(pos[t]) ? nx[t + 1] : t + 1;
  }
  bool have = false;
  std::size_t bp = 0, bq = 0, bl = 0, bw = 0;
  auto dist = [](std::size_t p, std::size_t q) { return p > q ? p - q : q - p; };
  // The fewest units a run from p needs to be taken: it must outweigh the
  // best, or weigh as much and be longer (as long, on the diagonal, where
  // the nearer run wins), and a run's weight grows with its length; so a
  // pair whose units that far along differ is passed over unread. None when
  // no run from p can be taken.
  auto needed = [&](std::size_t p) -> std::size_t {
    if (!have) return 1;
    const std::size_t room = n1 - p;
    if (!weighted) return bl + 1 <= room ? bl + 1 : 0;
    const auto from = prefix.begin() + static_cast<std::ptrdiff_t>(p);
    const std::size_t heavier = static_cast<std::size_t>(std::upper_bound(from, prefix.end(), prefix[p] + bw) - from);
    const std::size_t as_heavy = static_cast<std::size_t>(std::lower_bound(from, prefix.end(), prefix[p] + bw) - from);
    const std::size_t need = std::min(heavier, std::max(as_heavy, diagonal ? bl : bl + 1));
    return need <= room ? std::max<std::size_t>(need, 1) : 0;
  };
  for (std::size_t p = 0; p < n1; ++p) {
    const std::size_t id = ib[p];
    if (id == ABSENT) continue;
    std::size_t need = needed(p);
    if (need == 0) continue;
    const std::size_t end = stretch[id + 1];
    for (std::size_t k = stretch[id]; k < end;) {
      const std::size_t q = pos[k];
      if (q + need > n2) break;  // later starts in A are later still
      // Most pairs differ as far along as a winning run needs: that test
      // comes first.
      if (ib[p + need - 1] != ia[q + need - 1]) {
        ++k;
        continue;
      }
      if (p > 0 && q > 0 && ib[p - 1] == ia[q - 1]) {
        k = nx[k];  // every position up to there has this same predecessor
        continue;
      }
      ++k;
      std::size_t l = 1;
      while (ib[p + l] == ia[q + l]) ++l;
      const std::size_t w = weighted ? prefix[p + l] - prefix[p] : l;
      if (!have || w > bw || (w == bw && l > bl) || (w == bw && l == bl && diagonal && dist(p, q) < dist(bp, bq))) {
        have = true;
        bp = p;
        bq = q;
        bl = l;
        bw = w;
        need = needed(p);
        if (need == 0) break;
      }
    }
  }
  if (!have) return {};
  return {bp, bq, bl};
}
}  // namespace

bool within_one_paragraph(const Dom& dom, UnitSpan units) { return within_one_paragraph_in(dom, units); }

CommonRun longest_common_run_with_dom(const Dom* dom, UnitSpan B, UnitSpan A, const DuzAzizazuvSettings* settings) {
  return longest_common_run_in(dom, B, A, settings, false);
}

CommonRun longest_common_run_with_dom(const Dom* dom, UnitView B, UnitView A, const DuzAzizazuvSettings* settings) {
  return longest_common_run_in(dom, B, A, settings, true);
}

// ---- Paragraph-stream order test ----


bool word_sets_pair_in_order(std::size_t left_n, std::size_t right_n,
                             const std::function<const TokenSet&(bool right, std::size_t i)>& set) {
  return sets_pair_in_order(left_n, right_n, set, [](const TokenSet& small, const TokenSet& large) {
    std::size_t inter = 0;
    for (const auto& t : small)
      if (large.contains(t)) ++inter;
    return inter;
  });
}

bool word_id_sets_pair_in_order(std::size_t left_n, std::size_t right_n,
                                const std::function<const TokenIds&(bool right, std::size_t i)>& set) {
  return sets_pair_in_order(left_n, right_n, set, shared_token_count);
}

bool word_sets_pair_in_order(const std::vector<TokenSet>& left, const std::vector<TokenSet>& right) {
  return word_sets_pair_in_order(left.size(), right.size(), [&](bool r, std::size_t i) -> const TokenSet& {
    return r ? right[i] : left[i];
  });
}

namespace {
// The token sets of each paragraph of units (cut after each lone paragraph
// mark), leaving out empty ones; read(span) gives one paragraph's set.
template <typename Set, typename Read>
std::vector<Set> paragraph_sets(const Dom& dom, UnitSpan units, Read read) {
  std::vector<Set> out;
  std::size_t start = 0;
  auto flush = [&](std::size_t end) {
    if (end > start) {
      auto set = read(units.subspan(start, end - start));
      if (!set.empty()) out.push_back(std::move(set));
    }
    start = end;
  };
  for (std::size_t k = 0; k < units.size(); ++k)
    if (is_lone_mark_word(dom, units[k])) flush(k + 1);
  flush(units.size());
  return out;
}

std::vector<TokenSet> paragraph_token_sets(const Dom& dom, UnitSpan units) {
  return paragraph_sets<TokenSet>(dom, units, [&](UnitSpan p) { return para_text_tokens_from_units(dom, p); });
}

// paragraph_token_sets as numbers, inside a unit cache scope.
std::vector<TokenIds> paragraph_token_ids(const Dom& dom, UnitSpan units) {
  return paragraph_sets<TokenIds>(dom, units, [&](UnitSpan p) { return *para_token_ids_from_units(dom, p); });
}
}  // namespace

bool stream_paragraphs_pair_in_order(const Dom& dom, UnitSpan before, UnitSpan after) {
  // Each side has at most as many sets as paragraphs, and a side of three
  // or fewer never pairs: its sets need not be made.
  auto paragraphs = [&](UnitSpan units) {
    std::size_t n = 0, start = 0;
    for (std::size_t k = 0; k < units.size(); ++k)
      if (is_lone_mark_word(dom, units[k])) {
        ++n;
        start = k + 1;
      }
    return n + (units.size() > start ? 1 : 0);
  };
  if (paragraphs(before) <= 3 || paragraphs(after) <= 3) return false;
  if (active_cache && active_cache->dom == &dom) {
    const auto left = paragraph_token_ids(dom, before);
    const auto right = paragraph_token_ids(dom, after);
    return word_id_sets_pair_in_order(left.size(), right.size(), [&](bool r, std::size_t i) -> const TokenIds& {
      return r ? right[i] : left[i];
    });
  }
  return word_sets_pair_in_order(paragraph_token_sets(dom, before), paragraph_token_sets(dom, after));
}

// ---- Whole-span replacement gate ----

namespace {
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::size_t alnum_count(std::string_view s) {
  std::size_t n = 0;
  for_each_char(s, [&](char32_t c) { n += is_alphanumeric(c) ? 1 : 0; });
  return n;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Paragraphs of a list: units up to and including each lone mark word.
std::vector<Units> cut_paragraphs(const Dom& dom, UnitSpan units) {
  std::vector<Units> out;
  Units cur;
  for (const auto& u : units) {
    cur.push_back(u);
    if (is_lone_mark_word(dom, u)) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

bool body_top(const Dom& dom, UnitSpan units) {
  const auto* a = units.front().first_atom();
  if (!a || !a->ancestors) return false;
  for (const auto id : *a->ancestors) {
    if (!is_w(dom, id, "p")) continue;
    const auto parent = dom.parent(id);
    if (!parent || !is_w(dom, *parent, "body")) continue;
    for (const auto c : dom.children(*parent))
      if (is_w(dom, c, "p") || is_w(dom, c, "tbl")) return c == id;
    return false;
  }
  return false;
}

bool body_bottom(const Dom& dom, UnitSpan units) {
  const auto* a = units.back().last_atom();
  if (!a || !a->ancestors) return false;
  for (const auto id : *a->ancestors) {
    const auto parent = dom.parent(id);
    if (!parent || !is_w(dom, *parent, "body")) continue;
    bool after = false;
    for (const auto c : dom.children(*parent)) {
      if (c == id) {
        after = true;
        continue;
      }
      if (!after || !dom.is_element(c) || is_w(dom, c, "sectPr")) continue;
      if (!is_w(dom, c, "p")) return false;
      for (const auto t : dom.descendants(c, W::t()))
        if (!trim_ws(dom.value_str(t).view()).empty()) return false;
    }
    return true;
  }
  return false;
}

struct WordEntry {
  std::string hash;
  std::size_t alnum = 0;
};

std::vector<WordEntry> word_entries(const Dom& dom, UnitSpan units) {
  std::vector<WordEntry> out;
  for (const auto& u : units) {
    if (is_lone_mark_word(dom, u)) continue;
    const auto n = alnum_count(unit_text(dom, u));
    if (n > 0) out.push_back({u.hash(), n});
  }
  return out;
}

std::unordered_set<std::string> lowercase_words(const Dom& dom, UnitSpan units) {
  std::unordered_set<std::string> out;
  for (const auto& u : units) {
    if (is_lone_mark_word(dom, u)) continue;
    auto t = ascii_lower(trim_ws(unit_text(dom, u)));
    if (alnum_count(t) > 0) out.insert(std::move(t));
  }
  return out;
}
}  // namespace

bool mostly_list_paras(const Dom& dom, const std::vector<Units>& paragraphs) {
  std::size_t total = 0, numbered = 0;
  for (const auto& p : paragraphs) {
    if (std::all_of(p.begin(), p.end(), [&](const auto& u) { return is_lone_mark_word(dom, u); })) continue;
    ++total;
    if (std::any_of(p.begin(), p.end(), [&](const auto& u) { return unit_para_has_numpr(dom, u); })) ++numbered;
  }
  return total > 0 && 2 * numbered >= total;
}

bool short_item_list_paras(const Dom& dom, const std::vector<Units>& paragraphs) {
  bool any = false;
  for (const auto& p : paragraphs) {
    const auto words =
        static_cast<std::size_t>(std::count_if(p.begin(), p.end(), [&](const auto& u) { return !is_lone_mark_word(dom, u); }));
    if (words == 0) continue;
    any = true;
    if (words >= 13) return false;
  }
  return any;
}

std::optional<std::pair<std::size_t, std::size_t>> paragraph_final_anchor(const Dom& dom, UnitSpan before,
                                                                          UnitSpan after) {
  auto candidates = [&](UnitSpan s) {
    std::vector<std::pair<std::size_t, std::string>> out;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
      if (!is_lone_mark_word(dom, s[i + 1]) || !s[i].is_word() || s[i].word().atoms.empty()) continue;
      const auto& at = s[i].word().atoms;
      if (!std::all_of(at.begin(), at.end(), [&](const auto& a) { return is_text_atom(dom, a); })) continue;
      auto text = unit_text(dom, s[i]);
      const auto chars = char_count(text);
      if (chars >= 4 && alnum_count(text) == chars) out.emplace_back(i, std::move(text));
    }
    return out;
  };
  const auto cb = candidates(before);
  const auto ca = candidates(after);
  for (const auto& [i, key] : cb)
    for (const auto& [j, k2] : ca)
      if (k2 == key) return std::pair{i, j};
  return std::nullopt;
}

void seam_region(const Dom& dom, UnitSpan A, UnitSpan B, Sequences& out) {
  if (A.empty() || B.empty()) {
    cascade(A, B, out);
    return;
  }
  const bool fB = is_lone_mark_word(dom, B.back());
  const std::size_t limit = fB ? B.size() - 1 : B.size();
  std::size_t k = 0;
  for (std::size_t x = limit; x-- > 0;)
    if (is_lone_mark_word(dom, B[x])) {
      k = x + 1;
      break;
    }
  if (k > 0) out.push_back(inserted_seq(B.first(k)));
  if (limit > k) out.push_back(inserted_seq(B.subspan(k, limit - k)));
  std::size_t h = A.size();
  for (std::size_t x = 0; x < A.size(); ++x)
    if (is_lone_mark_word(dom, A[x])) {
      h = x;
      break;
    }
  if (h > 0) out.push_back(deleted_seq(A.first(h)));
  if (h < A.size()) {
    if (fB && h == A.size() - 1) {
      out.push_back(equal_seq(A.subspan(h), B.last(1)));
    } else if (fB && is_lone_mark_word(dom, A.back())) {
      // B's closing mark pairs with A's last mark, as when A holds one mark.
      out.push_back(deleted_seq(A.subspan(h, A.size() - 1 - h)));
      out.push_back(equal_seq(A.last(1), B.last(1)));
    } else {
      out.push_back(deleted_seq(A.subspan(h)));
      if (fB) out.push_back(inserted_seq(B.last(1)));
    }
  }
  if (h == A.size() && fB) out.push_back(inserted_seq(B.last(1)));
}

std::optional<Sequences> whole_span_replacement_gate(const Dom& dom, UnitSpan B, UnitSpan A) {
  const std::size_t n1 = B.size();
  const std::size_t n2 = A.size();
  auto lone_count = [&](UnitSpan s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [&](const auto& u) { return is_lone_mark_word(dom, u); }));
  };
  const std::size_t pil1 = lone_count(B);
  const std::size_t pil2 = lone_count(A);
  const bool x_or = (pil1 == 1) != (pil2 == 1);
  const bool multi = pil1 >= 2 && pil2 >= 2 && pil1 != pil2;
  const bool end1 = !B.empty() && is_lone_mark_word(dom, B.back());
  const bool end2 = !A.empty() && is_lone_mark_word(dom, A.back());
  if (const char* env = std::getenv("QRV_TRACE"); env && valid_utf8(env)) {
    std::fprintf(stderr, "[gate2] n1=%zu n2=%zu pil1=%zu pil2=%zu xor=%s multi=%s end1=%s end2=%s\n", n1, n2, pil1,
                 pil2, x_or ? "true" : "false", multi ? "true" : "false", end1 ? "true" : "false",
                 end2 ? "true" : "false");
  }
  if (pil1 < 1 || pil2 < 1) return std::nullopt;
  if (!x_or && !multi) return std::nullopt;
  if (!end1 || !end2) return std::nullopt;
  if (!body_top(dom, B) || !body_top(dom, A)) return std::nullopt;
  if (!body_bottom(dom, B)) return std::nullopt;
  const auto w1 = word_entries(dom, B);
  const auto w2 = word_entries(dom, A);
  std::unordered_set<std::string> h2;
  for (const auto& e : w2) h2.insert(e.hash);
  std::size_t shared = 0;
  bool long_shared = false;
  for (const auto& e : w1)
    if (h2.contains(e.hash)) {
      ++shared;
      long_shared = long_shared || e.alnum > 4;
    }
  const std::size_t uni = w1.size() + w2.size() - shared;
  if (!(uni == 0 || static_cast<double>(shared) / static_cast<double>(uni) < 0.2)) return std::nullopt;
  if (multi) {
    const auto t1 = lowercase_words(dom, B);
    const auto t2 = lowercase_words(dom, A);
    std::size_t s = 0;
    for (const auto& t : t1) s += t2.contains(t) ? 1 : 0;
    const std::size_t u = t1.size() + t2.size() - s;
    if (u > 0 && static_cast<double>(s) / static_cast<double>(u) >= 0.2) return std::nullopt;
  }
  if (!body_bottom(dom, A)) return std::nullopt;
  if (long_shared && !(w1.size() >= 17 || w2.size() >= 17)) return std::nullopt;

  const auto P1 = cut_paragraphs(dom, B);
  const auto P2 = cut_paragraphs(dom, A);
  Sequences out;
  if (shared == 0 && multi && mostly_list_paras(dom, P1) && short_item_list_paras(dom, P1) &&
      mostly_list_paras(dom, P2) && short_item_list_paras(dom, P2)) {
    out.push_back(inserted_seq(A));
    out.push_back(deleted_seq(B));
    return out;
  }
  if (const auto anchor = paragraph_final_anchor(dom, B, A)) {
    const auto [i, j] = *anchor;
    seam_region(dom, B.first(i), A.first(j), out);
    out.push_back(equal_seq(B.subspan(i, 2), A.subspan(j, 2)));
    seam_region(dom, B.subspan(i + 2), A.subspan(j + 2), out);
    return out;
  }
  const std::size_t m1 = P1.size();
  const Units& L = P2.back();
  const Units& F = P1.front();
  const std::size_t lead = A.size() - L.size();
  if (lead > 0) out.push_back(inserted_seq(A.first(lead)));
  if (L.size() == 1 && m1 != 1) {
    out.push_back(deleted_seq(B.first(B.size() - 1)));
    out.push_back(equal_seq(B.last(1), UnitSpan(L)));
    return out;
  }
  if (L.size() > 1) out.push_back(inserted_seq(UnitSpan(L).first(L.size() - 1)));
  if (F.size() > 1) out.push_back(deleted_seq(UnitSpan(F).first(F.size() - 1)));
  if (m1 == 1) {
    out.push_back(equal_seq(UnitSpan(F).last(1), UnitSpan(L).last(1)));
    return out;
  }
  out.push_back(deleted_seq(UnitSpan(F).last(1)));
  // The rest of the original, its closing mark paired with the closing mark
  // of the last modified paragraph so that no unit is left out.
  const UnitSpan rest = B.subspan(F.size());
  if (rest.size() > 1) out.push_back(deleted_seq(rest.first(rest.size() - 1)));
  out.push_back(equal_seq(rest.last(1), UnitSpan(L).last(1)));
  return out;
}

// ---- Longest-common-run matching ----

namespace {
constexpr std::array<std::string_view, 20> RUN_STOP_WORDS = {
    "a", "an", "as", "at", "be", "by", "in", "is", "it", "of",
    "on", "or", "to", "and", "are", "for", "the", "from", "with", "text"};

bool cjk_or_separator_start(const Dom& dom, const ComparisonUnitAtom& a, const DuzAzizazuvSettings& s) {
  const auto text = dom.value_str(a.content);
  bool hit = false;
  bool first = true;
  for_each_char(text.view(), [&](char32_t c) {
    if (!first) return;
    first = false;
    hit = (c >= 0x4E00 && c <= 0x9FFF) || is_separator(c, s);
  });
  return hit;
}

bool all_text_atoms(const Dom& dom, const ComparisonUnit& u) {
  const auto at = atoms_of(u);
  return std::all_of(at.begin(), at.end(), [&](const auto* a) { return is_text_atom(dom, *a); });
}

bool only_separators(std::string_view text, const DuzAzizazuvSettings& s) {
  bool ok = true;
  for_each_char(text, [&](char32_t c) { ok = ok && is_separator(c, s); });
  return ok;
}

bool separator_only_unit(const Dom& dom, const ComparisonUnit& u, const DuzAzizazuvSettings& s) {
  const auto at = atoms_of(u);
  if (at.empty()) return false;
  for (const auto* a : at) {
    if (!is_text_atom(dom, *a)) return false;
    const auto t = dom.value_str(a->content);
    if (t.empty() || !only_separators(t.view(), s)) return false;
  }
  return true;
}

// Whether the run's letters (ASCII, lowered) spell a stop word.
bool stop_word_run(const Dom& dom, UnitSpan run, bool strict) {
  std::string letters;
  for (const auto& u : run)
    for (const char c : unit_text(dom, u)) {
      if (c >= 'A' && c <= 'Z') letters.push_back(static_cast<char>(c - 'A' + 'a'));
      else if (c >= 'a' && c <= 'z') letters.push_back(c);
    }
  if (strict && letters.empty()) return true;
  return std::find(RUN_STOP_WORDS.begin(), RUN_STOP_WORDS.end(), letters) != RUN_STOP_WORDS.end();
}

bool has_mark_atom(const Dom& dom, const ComparisonUnit& u) {
  const auto at = atoms_of(u);
  return std::any_of(at.begin(), at.end(), [&](const auto* a) { return atom_is_ppr(dom, *a); });
}

// The repeated-paragraph test: the run's paragraph text recurs elsewhere.
bool run_paragraph_repeats(const Dom& dom, UnitSpan B, std::size_t i) {
  std::vector<std::string> texts(1);
  std::size_t run_para = 0;
  for (std::size_t k = 0; k < B.size(); ++k) {
    const auto& u = B[k];
    if (k == i) run_para = texts.size() - 1;
    const auto at = atoms_of(u);
    const bool all_marks =
        !at.empty() && std::all_of(at.begin(), at.end(), [&](const auto* a) { return atom_is_ppr(dom, *a); });
    if (all_marks) {
      texts.emplace_back();
    } else if (u.is_word() || !has_mark_atom(dom, u)) {
      texts.back() += unit_text(dom, u);
    } else {
      texts.push_back(unit_text(dom, u));
      if (k == i) run_para = texts.size() - 1;
      texts.emplace_back();
    }
  }
  const auto trimmed = trim_ws(texts[run_para]);
  if (trimmed.empty()) return false;
  for (std::size_t k = 0; k < texts.size(); ++k)
    if (k != run_para && texts[k] == trimmed) return true;
  return false;
}
}  // namespace

Sequences do_lcs_algorithm(Dom& dom, CorrelatedSequence sequence, const DuzAzizazuvSettings& settings) {
  Units empty_b;
  Units empty_a;
  Units& Bv = sequence.before ? *sequence.before : empty_b;
  Units& Av = sequence.after ? *sequence.after : empty_a;
  // Mutable views: the emission below moves the units out (each once).
  const MutSpan B(Bv);
  const MutSpan A(Av);
  const std::size_t n1 = B.size();
  const std::size_t n2 = A.size();
  const bool merge = settings.merge_replaced_paragraphs;
  Sequences out;
  if (n1 == 0 && n2 == 0) return out;
  if (n1 == 0) {
    out.push_back(inserted_seq(A));
    return out;
  }
  if (n2 == 0) {
    out.push_back(deleted_seq(B));
    return out;
  }
  if (past_exact_match_limit(n1, n2, settings)) return coarse_match(Bv, Av, settings);
  if (merge && all_words(B) && all_words(A)) {
    if (auto r = whole_span_replacement_gate(dom, B, A)) return std::move(*r);
  }
  auto run = merge ? longest_common_run_with_dom(&dom, B, A, &settings)
                   : longest_common_run_with_dom(nullptr, B, A, nullptr);
  std::size_t i = run.i, j = run.j, len = run.len;
  bool mark_bounded = false;
  if (len >= 2) {
    mark_bounded = is_lone_mark_word(dom, B[i]) || is_lone_mark_word(dom, B[i + len - 1]);
    while (len > 1 && is_lone_mark_word(dom, B[i])) {
      ++i;
      ++j;
      --len;
    }
  }
  const bool single_mark = len == 1 && is_lone_mark_word(dom, B[i]);
  // A lone mark that is a whole empty paragraph on one side pairs with an
  // empty paragraph of the other side where there is one, not with the
  // mark that ends a paragraph of text there: the empty paragraph then
  // stays unchanged and the text paragraph reads as one insertion or
  // deletion.
  if (single_mark && merge) {
    const bool empty_b = is_empty_paragraph_mark(dom, B[i]);
    if (empty_b != is_empty_paragraph_mark(dom, A[j])) {
      const UnitSpan other = empty_b ? A : B;
      const ComparisonUnit& mark = empty_b ? B[i] : A[j];
      for (std::size_t k = 0; k < other.size(); ++k)
        if (other[k].hash() == mark.hash() && is_lone_mark_word(dom, other[k]) &&
            is_empty_paragraph_mark(dom, other[k])) {
          (empty_b ? j : i) = k;
          break;
        }
    }
  }
  auto run_units = [&] { return B.subspan(i, len); };
  auto run_all_words = [&] { return all_words(run_units()); };
  bool paired_closing = false;

  // 1. Script test.
  if (len >= 1 && len <= 3 && run_all_words()) {
    // A run without any atom is not made of script characters.
    bool reject = false;
    bool keep = false;
    for (const auto& u : run_units())
      for (const auto* a : atoms_of(u)) {
        reject = true;
        if (!is_text_atom(dom, *a) || !cjk_or_separator_start(dom, *a, settings)) keep = true;
      }
    if (reject && !keep) len = 0;
  }
  if (len > 0 && !single_mark) {
    // 3. Detail threshold.
    bool lone_word = false;
    if (mark_bounded) {
      std::size_t text_words = 0;
      std::string word;
      for (const auto& u : run_units()) {
        if (!all_text_atoms(dom, u)) continue;
        auto t = unit_text(dom, u);
        if (only_separators(t, settings)) continue;
        ++text_words;
        word = std::move(t);
      }
      lone_word = text_words == 1 && char_count(word) >= 4 && alnum_count(word) == char_count(word);
    }
    const auto ru = run_units();
    const bool any_group = std::any_of(ru.begin(), ru.end(), [](const auto& u) { return u.is_group(); });
    if (!any_group && !lone_word) {
      std::size_t measure = len;
      if (merge)
        measure = static_cast<std::size_t>(
            std::count_if(ru.begin(), ru.end(), [&](const auto& u) { return !separator_only_unit(dom, u, settings); }));
      const double ratio = static_cast<double>(measure) / static_cast<double>(std::max(n1, n2));
      if (!(ratio >= settings.detail_threshold)) {
        if (!merge || !stream_paragraphs_pair_in_order(dom, B, A)) len = 0;
      }
    }
  }
  // 4. Short-run token test.
  if (merge && !single_mark && len >= 1 && len <= 3 && run_all_words()) {
    auto word_or_row = [](const ComparisonUnit& u) { return u.is_word() || is_group_of(u, ComparisonUnitGroupType::Row); };
    if (std::all_of(B.begin(), B.end(), word_or_row) && std::all_of(A.begin(), A.end(), word_or_row)) {
      auto pm = [&](UnitSpan s) {
        return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [&](const auto& u) { return last_atom_is_mark(dom, u); }));
      };
      const std::size_t pm1 = pm(B);
      const std::size_t pm2 = pm(A);
      if ((pm1 >= 2 || pm2 >= 2) && !settings.no_paragraph_token_pairing) {
        const auto s1 = significant_tokens(para_text_tokens_from_units(dom, B));
        const auto s2 = significant_tokens(para_text_tokens_from_units(dom, A));
        if (!s1.empty() && !s2.empty()) {
          std::size_t inter = 0;
          for (const auto& t : s1) inter += s2.contains(t) ? 1 : 0;
          const double ov = static_cast<double>(inter) / static_cast<double>(std::min(s1.size(), s2.size()));
          if (ov + 1e-12 < 0.08 && stop_word_run(dom, run_units(), true)) len = 0;
        }
      } else if (all_words(B) && all_words(A) && pm1 == 1 && pm2 == 1 && !settings.force_paragraph_window) {
        if (stop_word_run(dom, run_units(), false)) len = 0;
      }
    }
  }
  // 5. Repeated-paragraph test.
  if (merge && !single_mark && len > 0 && run_all_words() && run_paragraph_repeats(dom, B, i)) len = 0;
  // 6. Table neighbourhood test.
  if (merge && len > 0) {
    auto tabular = [](const ComparisonUnit& u) {
      return is_group_of(u, ComparisonUnitGroupType::Table) || is_group_of(u, ComparisonUnitGroupType::Row);
    };
    if (std::any_of(B.begin(), B.end(), tabular) || std::any_of(A.begin(), A.end(), tabular)) {
      bool visible = false;
      for (const auto& u : run_units())
        for (const auto* a : atoms_of(u))
          if (is_text_atom(dom, *a) && !trim_ws(dom.value_str(a->content).view()).empty()) visible = true;
      if (!visible) len = 0;
    }
  }
  // 7. Blank-paragraph runs.
  if (merge && len > 0 && !(i == 0 && j == 0)) {
    std::size_t t = 0;
    while (t < len && unit_is_textless_paragraph_matter(dom, B[i + t])) ++t;
    bool exempt = false;
    if (i > 0 && j + len == n2 && closing(dom, A.back()) && closing(dom, B.back())) {
      exempt = true;
      for (std::size_t k = 0; k < i; ++k)
        if (is_paragraph_end(dom, B[k])) exempt = false;
    }
    if (t == len && !exempt) {
      bool accepted = false;
      if (i + len == n1 && j + len == n2)
        accepted = closing(dom, B[i + len - 1]) || interior_blank_chain_holds(dom, B.first(i), A.first(j));
      if (!accepted) {
        if (B.back().hash() == A.back().hash() && unit_is_textless_paragraph_matter(dom, B.back()) &&
            closing(dom, B.back()) && closing(dom, A.back())) {
          i = n1 - 1;
          j = n2 - 1;
          len = 1;
          paired_closing = true;
        } else {
          len = 0;
        }
      }
    } else if (!paired_closing && t > 0 && t < len && !interior_blank_chain_holds(dom, B.first(i), A.first(j))) {
      i += t;
      j += t;
      len -= t;
    }
  }
  if (len == 0) return step_h(dom, std::move(Bv), std::move(Av), settings);

  // Emission.
  std::size_t hb = 0, ha = 0;
  {
    const auto ru = run_units();
    if (B[i].is_word() && std::any_of(ru.begin(), ru.end(), [&](const auto& u) { return first_atom_is_mark(dom, u); })) {
      auto count = [&](UnitSpan s, std::size_t at) {
        std::size_t r = 0;
        while (r < at) {
          const auto& u = s[at - 1 - r];
          if (u.is_group() || first_atom_is_mark(dom, u)) break;
          ++r;
        }
        return r;
      };
      hb = count(B, i);
      ha = count(A, j);
    }
  }
  const auto& last = B[i + len - 1];
  const bool ends_inside = last.is_word() && !last.word().atoms.empty() && !atom_is_ppr(dom, last.word().atoms.back());
  cascade_taking(B.first(i - hb), A.first(j - ha), out);
  cascade_taking(B.subspan(i - hb, hb), A.subspan(j - ha, ha), out);
  out.push_back(equal_seq(B.subspan(i, len), A.subspan(j, len)));
  const MutSpan T1 = B.subspan(i + len);
  const MutSpan T2 = A.subspan(j + len);
  if (ends_inside) {
    auto first_end = [&](UnitSpan s) {
      for (std::size_t k = 0; k < s.size(); ++k)
        if (last_atom_is_mark(dom, s[k])) return k;
      return s.size();
    };
    const std::size_t k1 = first_end(T1);
    const std::size_t k2 = first_end(T2);
    out.push_back(unknown_seq(T1.first(k1), T2.first(k2)));
    out.push_back(unknown_seq(T1.subspan(k1), T2.subspan(k2)));
  } else {
    out.push_back(unknown_seq(T1, T2));
  }
  return out;
}

// ---- Paragraph window ----

namespace {
// The positions of b's keys (key 0, which never matches, left out) by key
// then position: the positions of one key are one stretch, in order.
using KeyIndex = std::vector<std::pair<std::uint32_t, std::size_t>>;

void index_keys(std::span<const std::uint32_t> b, KeyIndex& index) {
  index.clear();
  for (std::size_t j = 0; j < b.size(); ++j)
    if (b[j] != 0) index.emplace_back(b[j], j);
  std::sort(index.begin(), index.end());
}

// Steps row (|b| + 1 totals) to the next row of the weighted LCS table, for
// a unit of weight whose key b holds at the positions of at (in order, or
// in reverse order for a b read back to front), in place. Entry j + 1 of the
// new row is entry j of the old one plus weight where b[j] is the key, else
// the larger of the new entry j and the old entry j + 1. Rows never decrease
// (weights are never negative), so the entries from one key position to the
// next are each the larger of the value carried from that position and
// their own: those below it (a stretch at its start, found by halving) take
// it, the rest stay.
template <bool Reversed>
void step_row(std::vector<std::uint64_t>& row, std::span<const KeyIndex::value_type> at, std::uint32_t weight) {
  const std::size_t m = row.size() - 1;
  std::uint64_t* r = row.data();
  std::size_t from = 1;           // the first entry not yet settled
  std::uint64_t carry = 0;        // the value written at the last key position
  std::uint64_t carried_old = 0;  // the old value of that entry
  auto settle = [&](std::size_t end) {
    std::uint64_t* const first = r + from;
    std::fill(first, std::lower_bound(first, r + end, carry), carry);
  };
  for (std::size_t x = 0; x < at.size(); ++x) {
    const std::size_t k = (Reversed ? m - 1 - at[at.size() - 1 - x].second : at[x].second) + 1;
    // Entry k - 1 of the old row: overwritten only when it was the key
    // position just written.
    const std::uint64_t before = x > 0 && k == from ? carried_old : r[k - 1];
    if (x > 0) settle(k);
    carried_old = r[k];
    carry = before + weight;
    r[k] = carry;
    from = k + 1;
  }
  if (!at.empty()) settle(m + 1);
}

// The last row of the weighted LCS table of a against b into row (|b| + 1
// totals), reading a, b and w back to front when Reversed; index holds b's
// key positions (index_keys).
template <bool Reversed>
void weighted_lcs_row_into(std::span<const std::uint32_t> a, std::size_t m, const KeyIndex& index,
                           std::span<const std::uint32_t> w, std::vector<std::uint64_t>& row) {
  const std::size_t n = a.size();
  row.assign(m + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t ai = Reversed ? a[n - 1 - i] : a[i];
    // A unit that matches nothing leaves the row as it was.
    if (ai == 0) continue;
    const auto lo = std::lower_bound(index.begin(), index.end(), KeyIndex::value_type{ai, 0});
    auto hi = lo;
    while (hi != index.end() && hi->first == ai) ++hi;
    if (lo == hi) continue;
    step_row<Reversed>(row, std::span<const KeyIndex::value_type>(lo, hi), Reversed ? w[n - 1 - i] : w[i]);
  }
}
}  // namespace

std::vector<std::uint64_t> weighted_lcs_row(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b,
                                            std::span<const std::uint32_t> w) {
  std::vector<std::uint64_t> row;
  KeyIndex index;
  index_keys(b, index);
  weighted_lcs_row_into<false>(a, b.size(), index, w, row);
  return row;
}

namespace weighted_lcs_pairs {
void go(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::span<const std::uint32_t> w,
        std::size_t a_offset, std::size_t b_offset, std::vector<std::pair<std::size_t, std::size_t>>& out) {
  if (a.empty() || b.empty()) return;
  if (a.size() == 1) {
    if (a[0] == 0) return;
    for (std::size_t j = 0; j < b.size(); ++j)
      if (b[j] == a[0]) {
        out.emplace_back(a_offset, b_offset + j);
        return;
      }
    return;
  }
  const std::size_t mid = a.size() / 2;
  // The two rows are read before the halves are searched, so every level
  // of the search shares these.
  thread_local std::vector<std::uint64_t> l1, l2;
  thread_local KeyIndex index;
  index_keys(b, index);
  weighted_lcs_row_into<false>(a.first(mid), b.size(), index, w.first(mid), l1);
  weighted_lcs_row_into<true>(a.subspan(mid), b.size(), index, w.subspan(mid), l2);
  std::size_t best_k = 0;
  std::uint64_t best = 0;
  for (std::size_t k = 0; k <= b.size(); ++k) {
    const std::uint64_t v = l1[k] + l2[b.size() - k];
    if (k == 0 || v > best) {
      best = v;
      best_k = k;
    }
  }
  go(a.first(mid), b.first(best_k), w.first(mid), a_offset, b_offset, out);
  go(a.subspan(mid), b.subspan(best_k), w.subspan(mid), a_offset + mid, b_offset + best_k, out);
}
}  // namespace weighted_lcs_pairs

namespace {
struct WordFeature {
  std::uint32_t chars = 0;
  std::uint32_t sig = 0;
  bool empty = true;
  bool sep_only = false;
  std::uint32_t id = 0;
};

std::uint32_t sat_inc(std::uint32_t v) { return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1; }

bool trace_paragraph_on() {
  static std::once_flag once;
  static bool on = false;
  std::call_once(once, [] { on = std::getenv("QUORVEL_TRACE_PARAGRAPH") != nullptr; });
  return on;
}

// Nesting depth of paragraph windows on this thread; deeper windows decline
// so that adversarial input cannot exhaust the stack.
thread_local std::size_t window_depth = 0;
constexpr std::size_t MAX_WINDOW_DEPTH = 48;

struct DepthGuard {
  DepthGuard() { ++window_depth; }
  ~DepthGuard() { --window_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

// Fenwick tree of the best (weight, pair number) over a prefix of positions.
class BestTree {
 public:
  using Entry = std::pair<std::uint64_t, std::ptrdiff_t>;
  explicit BestTree(std::size_t n) : t_(n + 1, Entry{0, -1}) {}
  // Best over positions [0, j).
  Entry query(std::size_t j) const {
    Entry best{0, -1};
    for (std::size_t x = j; x > 0; x -= x & (~x + 1)) best = std::max(best, t_[x]);
    return best;
  }
  void update(std::size_t j, Entry e) {
    for (std::size_t x = j + 1; x < t_.size(); x += x & (~x + 1)) t_[x] = std::max(t_[x], e);
  }

 private:
  std::vector<Entry> t_;
};
}  // namespace

std::optional<Sequences> resolve_paragraph_window(Dom& dom, const CorrelatedSequence& seq,
                                                  const DuzAzizazuvSettings& settings) {
  if (window_depth >= MAX_WINDOW_DEPTH) return std::nullopt;
  DepthGuard guard;
  const auto B = side(seq.before);
  const auto A = side(seq.after);
  if (B.empty() || A.empty()) return std::nullopt;
  const bool b_mark = last_atom_is_mark(dom, B.back());
  const bool a_mark = last_atom_is_mark(dom, A.back());
  const bool both_end = b_mark && a_mark;
  const std::size_t wb = both_end ? B.size() - 1 : B.size();
  const std::size_t wa = both_end ? A.size() - 1 : A.size();

  // Units are numbered by their hashes' 128-bit digests (equal for equal
  // hashes), in order of first appearance.
  std::unordered_map<unsigned __int128, std::uint32_t, Key128Hash> ids;
  ids.reserve(wb + wa);
  // The ASCII separators as bits: ASCII text is measured a byte at a time
  // (its white space is blank and TAB to CR).
  std::uint64_t ascii_separator[2] = {0, 0};
  for (const char32_t c : settings.word_separators)
    if (c < 128) ascii_separator[c >> 6] |= std::uint64_t{1} << (c & 63);
  const auto& instr_text = W::instr_text();
  const auto& t_name = W::t();
  std::string text;
  auto features = [&](UnitSpan s, std::size_t n, std::uint64_t& total) {
    std::vector<WordFeature> out(n);
    total = 0;
    for (std::size_t k = 0; k < n; ++k) {
      auto& f = out[k];
      text.clear();
      for_each_unit_atom(s[k], [&](const ComparisonUnitAtom& a) __attribute__((always_inline)) {
        if (!dom.name_is(a.content, t_name) && !dom.name_is(a.content, instr_text)) return;
        // An atom's text is mostly its one text child, read in place.
        const auto kids = dom.children(a.content);
        if (kids.size() == 1) {
          if (const xmllinq::NodeData& only = dom.node(kids.front()); only.is_text()) {
            const std::string_view t = only.text();
            if (t.size() == 1)
              text.push_back(t.front());
            else
              text.append(t);
            return;
          }
        }
        text.append(dom.value_str(a.content).view());
      });
      const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      if (ascii) {
        for (const char ch : text) {
          const auto c = static_cast<unsigned char>(ch);
          f.chars = sat_inc(f.chars);
          ++total;
          if (!((ascii_separator[c >> 6] >> (c & 63)) & 1) && c != ' ' && !(c >= 0x09 && c <= 0x0D))
            f.sig = sat_inc(f.sig);
        }
      } else {
        for_each_char(text, [&](char32_t c) {
          f.chars = sat_inc(f.chars);
          ++total;
          if (!is_separator(c, settings) && !is_white_space(c)) f.sig = sat_inc(f.sig);
        });
      }
      f.empty = text.empty();
      f.sep_only = !f.empty && f.sig == 0;
      const auto [it, fresh] = ids.try_emplace(fnv128_of(s[k]), static_cast<std::uint32_t>(ids.size() + 1));
      (void)fresh;
      f.id = it->second;
    }
    return out;
  };
  std::uint64_t total_b = 0, total_a = 0;
  const auto fb = features(B, wb, total_b);
  const auto fa = features(A, wa, total_a);
  if (total_b == 0 || total_a == 0) return std::nullopt;
  auto has_alnum = [&](UnitSpan s, const std::vector<WordFeature>& f) {
    for (std::size_t k = 0; k < f.size(); ++k) {
      if (f[k].sig == 0) continue;
      for (const auto* a : atoms_of(s[k]))
        if (is_text_atom(dom, *a) && alnum_count(dom.value_str(a->content).view()) > 0) return true;
    }
    return false;
  };
  if (!has_alnum(B, fb) || !has_alnum(A, fa)) return std::nullopt;

  std::vector<std::uint32_t> kb(wb), ka(wa), wsig(wb);
  for (std::size_t k = 0; k < wb; ++k) {
    kb[k] = fb[k].sep_only ? 0 : fb[k].id;
    wsig[k] = fb[k].sig;
  }
  for (std::size_t k = 0; k < wa; ++k) ka[k] = fa[k].sep_only ? 0 : fa[k].id;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  weighted_lcs_pairs::go(kb, ka, wsig, 0, 0, pairs);

  std::uint64_t kept = 0;
  for (std::size_t r = 0; r < pairs.size();) {
    std::size_t e = r;
    while (e + 1 < pairs.size()) {
      const auto [i, j] = pairs[e];
      const auto [i2, j2] = pairs[e + 1];
      if (i2 - i != j2 - j) break;
      bool seps = true;
      for (std::size_t x = i + 1; x < i2 && seps; ++x) seps = fb[x].sep_only;
      for (std::size_t x = j + 1; x < j2 && seps; ++x) seps = fa[x].sep_only;
      if (!seps) break;
      ++e;
    }
    const auto [i0, j0] = pairs[r];
    const auto [ie, je] = pairs[e];
    for (std::size_t x = r; x <= e; ++x) kept += fb[pairs[x].first].sig;
    for (std::size_t x = i0; x <= ie; ++x)
      if (fb[x].sep_only) kept += fb[x].chars;
    if (i0 > 0 && j0 > 0 && fb[i0 - 1].sep_only && fa[j0 - 1].sep_only) kept += fb[i0 - 1].chars;
    if (ie + 1 < wb && je + 1 < wa && fb[ie + 1].sep_only && fa[je + 1].sep_only) kept += fb[ie + 1].chars;
    r = e + 1;
  }
  if (both_end) ++kept;
  const double ratio =
      static_cast<double>(kept) / (static_cast<double>(std::max(total_b, total_a)) + (both_end ? 1.0 : 0.0));
  if (trace_paragraph_on()) {
    std::fprintf(stderr, "[paragraph] %zux%zu units, chars %llu/%llu, kept %llu = %.3f, marks %s/%s\n", wb, wa,
                 static_cast<unsigned long long>(total_b), static_cast<unsigned long long>(total_a),
                 static_cast<unsigned long long>(kept), ratio, b_mark ? "true" : "false", a_mark ? "true" : "false");
  }
  DuzAzizazuvSettings priv = settings;
  priv.detail_threshold = 0.0;
  priv.force_paragraph_window = true;
  const UnitSpan WB = B.first(wb);
  const UnitSpan WA = A.first(wa);
  Sequences out;
  if (ratio < 0.15) {
    const std::size_t mn = std::min(wb, wa);
    std::size_t p = 0;
    while (p < mn && fb[p].empty && fa[p].empty && fb[p].id == fa[p].id) ++p;
    std::size_t s = 0;
    while (s < mn - p && fb[wb - 1 - s].empty && fa[wa - 1 - s].empty && fb[wb - 1 - s].id == fa[wa - 1 - s].id) ++s;
    if (p > 0) out.push_back(equal_seq(WB.first(p), WA.first(p)));
    out.push_back(deleted_seq(WB.subspan(p, wb - s - p)));
    out.push_back(inserted_seq(WA.subspan(p, wa - s - p)));
    if (s > 0) out.push_back(equal_seq(WB.subspan(wb - s), WA.subspan(wa - s)));
    if (both_end) out.push_back(equal_seq(B.last(1), A.last(1)));
    return out;
  }
  // Unique anchors.
  std::unordered_map<std::uint32_t, std::pair<std::size_t, std::size_t>> cb, ca;  // id -> (count, first)
  for (std::size_t k = 0; k < wb; ++k) {
    auto [it, fresh] = cb.try_emplace(fb[k].id, std::pair<std::size_t, std::size_t>{0, k});
    (void)fresh;
    ++it->second.first;
  }
  for (std::size_t k = 0; k < wa; ++k) {
    auto [it, fresh] = ca.try_emplace(fa[k].id, std::pair<std::size_t, std::size_t>{0, k});
    (void)fresh;
    ++it->second.first;
  }
  constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  std::vector<std::size_t> match_b(wb, NONE), match_a(wa, NONE);
  std::vector<std::size_t> anchors;
  for (std::size_t i = 0; i < wb; ++i) {
    const auto& c1 = cb[fb[i].id];
    if (c1.first != 1) continue;
    const auto it = ca.find(fb[i].id);
    if (it == ca.end() || it->second.first != 1) continue;
    match_b[i] = it->second.second;
    match_a[it->second.second] = i;
    anchors.push_back(i);
  }
  for (const auto i : anchors) {
    const std::size_t j = match_b[i];
    for (std::size_t d = 1; i + d < wb && j + d < wa; ++d) {
      if (match_b[i + d] != NONE || match_a[j + d] != NONE || fb[i + d].id != fa[j + d].id) break;
      match_b[i + d] = j + d;
      match_a[j + d] = i + d;
    }
  }
  for (auto it = anchors.rbegin(); it != anchors.rend(); ++it) {
    const std::size_t i = *it;
    const std::size_t j = match_b[i];
    for (std::size_t d = 1; d <= std::min(i, j); ++d) {
      if (match_b[i - d] != NONE || match_a[j - d] != NONE || fb[i - d].id != fa[j - d].id) break;
      match_b[i - d] = j - d;
      match_a[j - d] = i - d;
    }
  }
  std::vector<std::pair<std::size_t, std::size_t>> M;
  for (std::size_t i = 0; i < wb; ++i)
    if (match_b[i] != NONE) M.emplace_back(i, match_b[i]);
  std::vector<std::pair<std::size_t, std::size_t>> chain;
  if (!M.empty()) {
    BestTree tree(wa);
    std::vector<std::uint64_t> cw(M.size());
    std::vector<std::ptrdiff_t> pred(M.size());
    std::ptrdiff_t end = -1;
    std::uint64_t end_w = 0;
    for (std::size_t k = 0; k < M.size(); ++k) {
      const auto best = tree.query(M[k].second);
      cw[k] = best.first + fb[M[k].first].sig;
      pred[k] = best.second;
      tree.update(M[k].second, {cw[k], static_cast<std::ptrdiff_t>(k)});
      if (end < 0 || cw[k] >= end_w) {
        end = static_cast<std::ptrdiff_t>(k);
        end_w = cw[k];
      }
    }
    for (auto k = end; k >= 0; k = pred[static_cast<std::size_t>(k)]) chain.push_back(M[static_cast<std::size_t>(k)]);
    std::reverse(chain.begin(), chain.end());
  }
  if (chain.empty()) {
    if (settings.force_paragraph_window) return std::nullopt;
    Sequences whole;
    whole.push_back(make_seq(copy_units(B), copy_units(A), CorrelationStatus::Unknown));
    return resolve_correlated_sequences(dom, std::move(whole), priv);
  }
  auto gap = [&](UnitSpan gb, UnitSpan ga) {
    if (gb.empty() || ga.empty()) {
      cascade(gb, ga, out);
      return;
    }
    Sequences one;
    one.push_back(unknown_seq(gb, ga));
    for (auto& s : resolve_correlated_sequences(dom, std::move(one), priv)) out.push_back(std::move(s));
  };
  std::size_t pb = 0, pa = 0;
  for (std::size_t r = 0; r < chain.size();) {
    std::size_t e = r;
    while (e + 1 < chain.size() && chain[e + 1].first == chain[e].first + 1 && chain[e + 1].second == chain[e].second + 1)
      ++e;
    const auto [i0, j0] = chain[r];
    const std::size_t len = e - r + 1;
    gap(WB.subspan(pb, i0 - pb), WA.subspan(pa, j0 - pa));
    out.push_back(equal_seq(WB.subspan(i0, len), WA.subspan(j0, len)));
    pb = i0 + len;
    pa = j0 + len;
    r = e + 1;
  }
  gap(WB.subspan(pb), WA.subspan(pa));
  if (both_end) out.push_back(equal_seq(B.last(1), A.last(1)));
  return out;
}

}  // namespace comparer::lcs
