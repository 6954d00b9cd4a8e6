// Text signals, document-kind detectors, two-sided tests and cut points of
// the unrelated-source verdict.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "comparer/cross_para/cross_para.h"
#include "comparer/lcs/lcs_internal.h"
#include "comparer/lcs/unrelated/unrelated.h"
#include "namespaces.h"
#include "util/ascii.h"

namespace comparer::lcs {

using comparer::ComparisonUnitGroupType;
using namespaces::W;
using detail::atoms_of;
using detail::below;
using detail::char_count;
using detail::for_each_char;
using detail::has_table;
using detail::is_group_of;
using detail::is_text_atom;
using detail::is_w;
using detail::join_tokens;
using detail::table_count;

// Measures unit lists and answers yes or no questions about them: how much text they hold, what
// kind of document they look like, how alike two sides are, and where a side may be cut. The
// lowest layer walks atoms and stops early where it can; the detectors above it work mostly on
// token lists and the first group with real text, and the two-sided tests combine those detectors
// with count bounds and word overlap. Cheap bounds tend to come before token work. Apart from
// ParagraphWordIds and the token cell, which keep results between calls, the functions hold no
// state.
bool is_text_paragraph(const Dom& dom, const ComparisonUnit& u) { return u.is_group() && unit_holds_text_token(dom, u); }

namespace {

// The ASCII branch takes the space and the five controls from tab to carriage return. Other
// characters are looked up by their Unicode property, so a no-break space is white too.
bool is_white(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// Characters of the text without white space at both ends.
std::size_t trimmed_len(std::string_view s) {
  // Positions count characters, not bytes, and inner white space is kept: two spaces, "ab c" and a
  // space give first 2 and last 5, hence 4.
  std::size_t n = 0;
  std::optional<std::size_t> first, last;
  for_each_char(s, [&](char32_t c) {
    if (!is_white(c)) {
      if (!first) first = n;
      last = n;
    }
    ++n;
  });
  return first ? *last - *first + 1 : 0;
}

// Compares the token sets of the two whole sides, so a word that is repeated on one side weighs no
// more than one used once.
double whole_jaccard(const Dom& dom, UnitSpan a, UnitSpan b) {
  return token_jaccard(para_text_tokens_from_units(dom, a), para_text_tokens_from_units(dom, b));
}

// The first token of the first text group, or none (also when empty).
std::optional<std::string> first_title_token(const Dom& dom, UnitSpan units) {
  const auto i = first_contentful_group_index(dom, units);
  if (!i) return std::nullopt;
  // The group was chosen for having a character that is not white, which need not make a token. If
  // it has none the answer is none; later groups are not tried.
  auto t = para_text_token_list(dom, units[*i]);
  if (t.empty()) return std::nullopt;
  return t.front();
}

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), s) != words.end();
}

// Calls f with each atom under the group, in document order, until it
// answers false; false when stopped. Walked with a stack of its own.
template <typename F>
[[gnu::noinline]] bool for_each_group_atom(const ComparisonUnit& g, F& f) {
  struct Frame {
    const std::vector<ComparisonUnit>* list;
    std::size_t next;
  };
  // Each frame is a parent list and the place to go on in it, so deep nesting grows this vector
  // and not the call stack.
  std::vector<Frame> stack;
  const std::vector<ComparisonUnit>* list = &g.group().contents;
  std::size_t next = 0;
  for (;;) {
    if (next == list->size()) {
      if (stack.empty()) return true;
      list = stack.back().list;
      next = stack.back().next;
      stack.pop_back();
      continue;
    }
    const ComparisonUnit& c = (*list)[next++];
    if (c.is_word()) {
      for (const auto& a : c.word().atoms)
        if (!f(a)) return false;
    } else {
      // next was already moved past this group, so the walk resumes with the following sibling
      // when the frame is popped.
      stack.push_back({list, next});
      list = &c.group().contents;
      next = 0;
    }
  }
}

// The same for any unit, for walks that read every atom: the words of a
// group of words (a paragraph) are read in line, the atoms of a group
// within it gathered first (f, inlined, never leaves the walk).
template <typename F>
bool for_each_atom_of(const ComparisonUnit& u, F&& f) {
  if (u.is_word()) {
    for (const auto& a : u.word().atoms)
      if (!f(a)) return false;
    return true;
  }
  // One buffer serves every nested group and is cleared before each, which avoids an allocation
  // per group.
  std::vector<const ComparisonUnitAtom*> list;
  for (const auto& c : u.group().contents) {
    if (c.is_word()) {
      for (const auto& a : c.word().atoms)
        if (!f(a)) return false;
      continue;
    }
    list.clear();
    c.collect_atoms(list);
    for (const auto* a : list)
      if (!f(*a)) return false;
  }
  return true;
}

}  // namespace

// ---- Text signals ----

std::size_t run_real_text_len(const Dom& dom, UnitSpan units) {
  // Each text atom is trimmed by itself, so the sum depends on how the text is split: one atom "a
  // b" counts 3, while the atoms "a", " " and "b" count 2. The result suits a test against zero
  // better than a length in characters.
  std::size_t n = 0;
  for (const auto& u : units)
    for (const auto* a : atoms_of(u))
      if (is_text_atom(dom, *a)) n += trimmed_len(dom.value_str(a->content).view());
  return n;
}

namespace {
// Whether the unit's real text length is above zero (stops at the first
// character that is not white space).
bool has_real_text(const Dom& dom, const ComparisonUnit& u) {
  const auto& t = W::t();
  // visit answers true to go on, so in both branches below a stopped walk is the yes answer. Atoms
  // other than text are passed over.
  auto visit = [&](const ComparisonUnitAtom& a) {
    if (!dom.name_is(a.content, t)) return true;
    bool found = false;
    for_each_char(dom.value_str(a.content).view(), [&](char32_t c) { found = found || !is_white(c); });
    return !found;
  };
  if (u.is_word()) {
    for (const auto& a : u.word().atoms)
      if (!visit(a)) return true;
    return false;
  }
  return !for_each_group_atom(u, visit);
}
}  // namespace

bool unit_has_real_text(const Dom& dom, const ComparisonUnit& unit) { return has_real_text(dom, unit); }

// Cheaper than building a token list when only "at least n" matters. count and in_token live
// outside the visit, so a word split over atoms counts once: with "He" and "llo w" and n = 2, the
// first atom gives 1 and the w in the second gives 2, which ends the walk.
bool unit_has_text_tokens(const Dom& dom, const ComparisonUnit& unit, std::size_t n) {
  if (n == 0) return true;
  const auto& t = W::t();
  std::size_t count = 0;
  bool in_token = false;
  // False once the n-th token starts.
  auto visit = [&](const ComparisonUnitAtom& a) {
    // An atom that is not text leaves in_token as it was, so a token may continue behind it.
    if (!dom.name_is(a.content, t)) return true;
    for_each_char(dom.value_str(a.content).view(), [&](char32_t c) {
      const bool an = is_alphanumeric(c);
      if (an && !in_token) ++count;
      in_token = an;
    });
    return count < n;
  };
  if (unit.is_word()) {
    for (const auto& a : unit.word().atoms)
      if (!visit(a)) return true;
    return false;
  }
  return !for_each_group_atom(unit, visit);
}

// Stricter than has_real_text, as it asks for a letter or digit and not just for something that is
// not white. A paragraph of dashes has real text but holds no token.
bool unit_holds_text_token(const Dom& dom, const ComparisonUnit& unit) {
  const auto& t = W::t();
  auto visit = [&](const ComparisonUnitAtom& a) {
    if (!dom.name_is(a.content, t)) return true;
    bool found = false;
    for_each_char(dom.value_str(a.content).view(), [&](char32_t c) { found = found || is_alphanumeric(c); });
    return !found;
  };
  if (unit.is_word()) {
    for (const auto& a : unit.word().atoms)
      if (!visit(a)) return true;
    return false;
  }
  return !for_each_group_atom(unit, visit);
}

// The index counts all units, also the lone words that are skipped, so it can be used directly on
// the same list.
std::optional<std::size_t> first_contentful_group_index(const Dom& dom, UnitSpan units) {
  for (std::size_t i = 0; i < units.size(); ++i)
    if (units[i].is_group() && has_real_text(dom, units[i])) return i;
  return std::nullopt;
}

std::optional<std::string> first_contentful_para_text(const Dom& dom, UnitSpan units) {
  const auto i = first_contentful_group_index(dom, units);
  if (!i) return std::nullopt;
  return unit_text(dom, units[*i]);
}

bool group_has_drawing_or_pict(const Dom& dom, const ComparisonUnit& unit) {
  return !unit.try_for_each_atom([&](const ComparisonUnitAtom& a) {
    if (!dom.is_element(a.content)) return atoms::Visit::Continue;
    const auto& n = dom.name_ref(a.content);
    const auto l = n.local();
    // An object element counts only in the W namespace, while the next test takes pict, drawing
    // and AlternateContent by local name in any namespace.
    if (n.ns() == W::URI && (l == "drawing" || l == "pict" || l == "object")) return atoms::Visit::Stop;
    if (l == "pict" || l == "drawing" || l == "AlternateContent") return atoms::Visit::Stop;
    return atoms::Visit::Continue;
  });
}

bool unit_has_math(const Dom& dom, const ComparisonUnit& unit) {
  auto is_math = [&](NodeId id) {
    if (!dom.is_element(id)) return false;
    const auto l = dom.name_ref(id).local();
    return l == "oMath" || l == "oMathPara";
  };
  return !unit.try_for_each_atom([&](const ComparisonUnitAtom& a) {
    if (is_math(a.content)) return atoms::Visit::Stop;
    // A text atom inside a formula is no math element itself, so its ancestors are searched too.
    // The list may be absent and must be tested first.
    if (a.ancestors())
      for (const auto id : *a.ancestors())
        if (is_math(id)) return atoms::Visit::Stop;
    return atoms::Visit::Continue;
  });
}

// Owning copies of contentful_group_hashes, in the same order and with duplicates kept, for
// callers that outlive the units.
std::vector<std::string> contentful_group_sha1s(const Dom& dom, UnitSpan units) {
  const auto hashes = contentful_group_hashes(dom, units);
  return std::vector<std::string>(hashes.begin(), hashes.end());
}

// The views do not own their bytes: keep the units alive and unchanged while the result is in use.
// Groups that fail the test leave no gap, so positions here are not unit indices.
std::vector<std::string_view> contentful_group_hashes(const Dom& dom, UnitSpan units) {
  std::vector<std::string_view> out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto& u = units[i];
    if (!u.is_group()) continue;
    // Real text, else one walk for a drawing or picture
    // (group_has_drawing_or_pict) or math.
    auto plain = [&](const ComparisonUnitAtom& a) {
      if (!dom.is_element(a.content)) return true;
      const auto& n = dom.name_ref(a.content);
      const auto l = n.local();
      if (n.ns() == W::URI && (l == "drawing" || l == "pict" || l == "object")) return false;
      if (l == "pict" || l == "drawing" || l == "AlternateContent") return false;
      // Math counts here only when the atom itself is such an element in the math namespace;
      // unit_has_math also searches ancestors and ignores the namespace. The two can therefore
      // disagree on one unit.
      return !(n.ns() == namespaces::M::URI && (l == "oMath" || l == "oMathPara"));
    };
    const bool yes = has_real_text(dom, u) || !for_each_group_atom(u, plain);
    if (yes) out.push_back(u.hash());
  }
  return out;
}

// Accepts a single letter, the words one to ten, small roman numerals up to ix, and numbers of up
// to three digits. Lengths 4 and 5 return straight from the switch, so "12" is a label but "2024"
// is not.
bool is_alpha_list_label_token(std::string_view token) {
  const std::string t = util::ascii::lower(token);
  switch (t.size()) {
    case 1:
      if (t[0] >= 'a' && t[0] <= 'z') return true;
      break;
    case 2:
      if (is_one_of(t, {"ii", "iv", "vi", "ix"})) return true;
      break;
    case 3:
      if (is_one_of(t, {"one", "two", "six", "ten", "iii", "vii"})) return true;
      break;
    case 4:
      return is_one_of(t, {"four", "five", "nine", "viii"});
    case 5:
      return is_one_of(t, {"three", "seven", "eight"});
    default:
      return false;
  }
  // Reached only with one to three characters that matched no word above.
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Collects the capital letters of paragraphs that open like "A) Scope". Lower case or a dot in
// place of the bracket does not count, and a letter used twice is kept once.
std::set<char> section_letter_labels(const Dom& dom, UnitSpan units) {
  std::set<char> out;
  for (const auto& u : units) {
    if (!is_text_paragraph(dom, u)) continue;
    // The text of the first atoms, to past its eighth byte.
    std::string buf;
    for_each_unit_text(dom, UnitSpan(&u, 1), [&](std::string_view t) {
      // The test comes before the append, so the buffer takes whole atoms and may run well past
      // eight bytes.
      if (buf.size() > 7) return false;
      buf.append(t);
      return true;
    });
    std::size_t b = 0;
    while (b < buf.size() && (buf[b] == ' ' || buf[b] == '\t' || buf[b] == '\n' || buf[b] == '\r' ||
                              buf[b] == '\f' || buf[b] == '\v'))
      ++b;
    // b is at most buf.size(), so the difference cannot wrap; asking for two bytes makes the look
    // at b + 1 valid.
    if (buf.size() - b >= 2 && buf[b] >= 'A' && buf[b] <= 'Z' && buf[b + 1] == ')') out.insert(buf[b]);
  }
  return out;
}

namespace {
// Entry j of the result is the hash of keys[j] to keys[j + k - 1]. The caller must ensure that k
// is at least 1 and at most keys.size(), or the reserve size wraps, and that p is M to the power k
// - 1. Arithmetic wraps modulo 2 to the 64, which the sliding step relies on.
std::vector<std::uint64_t> window_hashes(std::span<const std::uint64_t> keys, std::size_t k, std::uint64_t p) {
  constexpr std::uint64_t M = 1099511628211ULL;
  std::vector<std::uint64_t> out;
  out.reserve(keys.size() - k + 1);
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < k; ++i) h = h * M + keys[i];
  out.push_back(h);
  for (std::size_t j = 1; j + k <= keys.size(); ++j) {
    // Drops the oldest key, shifts, and adds the new one. With k = 2 and keys x, y, z, h starts as
    // xM + y; taking off Mx, multiplying by M and adding z gives yM + z.
    h = (h - p * keys[j - 1]) * M + keys[j + k - 1];
    out.push_back(h);
  }
  return out;
}
}  // namespace

// Two lists share a run of at least k keys exactly when they share one of length k, so comparing
// windows of that length is enough. A match is decided by the window hashes alone. k = 0 and lists
// shorter than k answer false, which also protects window_hashes.
bool has_common_key_run_ge(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b, std::size_t k) {
  if (k == 0 || a.size() < k || b.size() < k) return false;
  constexpr std::uint64_t M = 1099511628211ULL;
  std::uint64_t p = 1;
  // k - 1 multiplications give the weight of the oldest key in a window. M must be the same
  // constant as in window_hashes.
  for (std::size_t i = 1; i < k; ++i) p *= M;
  const auto hb = window_hashes(b, k, p);
  const std::unordered_set<std::uint64_t> set(hb.begin(), hb.end());
  for (const auto h : window_hashes(a, k, p))
    if (set.contains(h)) return true;
  return false;
}

bool has_common_run_ge(UnitSpan a, UnitSpan b, std::size_t k) {
  // Repeats the bounds of has_common_key_run_ge so that no keys are built for lists too short to
  // match.
  if (k == 0 || a.size() < k || b.size() < k) return false;
  std::vector<std::uint64_t> ka, kb;
  ka.reserve(a.size());
  kb.reserve(b.size());
  for (const auto& u : a) ka.push_back(unit_run_key(u));
  for (const auto& u : b) kb.push_back(unit_run_key(u));
  return has_common_key_run_ge(ka, kb, k);
}

// The set is computed on the first call and later calls ignore units, so a cell must stay with one
// unit list. The reference points into the cell and is valid only as long as the cell keeps its
// set.
const TokenSet& tokens_once(TokenCell& cell, const Dom& dom, UnitSpan units) {
  if (!cell.set) cell.set = para_text_tokens_from_units(dom, units);
  return *cell.set;
}

namespace {
// Start value and multiplier of 64-bit FNV-1a. Both ways of reading tokens in ParagraphWordIds use
// them, because a token must reach number() with the same hash on either way.
constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3ull;

// The file-name test's bytes: the last five read as one number, the latest
// lowest (zeros before the first), as units_name_a_file keeps them.
constexpr std::uint64_t packed(std::string_view p) {
  std::uint64_t v = 0;
  for (const char c : p) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}
constexpr std::uint64_t FILE_ = packed("file_"), DOC = packed(".doc"), LAST_FIVE = 0xFF'FFFF'FFFFull;
// "file_" fills all five bytes kept, while ".doc" has four and is compared with the low 32 bits
// only. A name ending in ".docx" is caught at its c.
constexpr bool ends_a_file_name(std::uint64_t last) { return last == FILE_ || (last & 0xFFFF'FFFFull) == DOC; }

// Whether the unit's first (Front) or last word was built from a story and
// the way there meets no empty group: the unit cache names only such units.
template <bool Front>
bool edge_word_built(const ComparisonUnit& unit) {
  const ComparisonUnit* u = &unit;
  while (u->is_group()) {
    const auto& contents = u->group().contents;
    // Also keeps front() and back() below from being called on an empty list.
    if (contents.empty()) return false;
    u = Front ? &contents.front() : &contents.back();
  }
  return u->word().serial != 0;
}

}  // namespace

// Looks for "file_" or ".doc" in any letter case, anywhere in the text. The bytes kept in last run
// on over atoms and units, so a pattern split between atoms is still found, and so is one that
// only arises where one paragraph's text meets the next.
bool side_names_a_file(const Dom& dom, UnitSpan units) {
  struct Slot {
    NodeId node{UINT32_MAX};
    std::int16_t byte = -1;  // the text's only byte, lowered, when it is one byte
    bool is_t = false;
  };
  std::vector<Slot> slots(1024);
  Slot* const table = slots.data();
  // A table with one slot per low ten bits of the node index. The size must be a power of two for
  // the mask to work; two nodes that share a slot just replace each other.
  const std::size_t mask = slots.size() - 1;
  std::uint64_t last = 0;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // False once the bytes read end in either pattern.
  const auto read = [&](unsigned char c) __attribute__((always_inline)) {
    // Shifting by eight and masking to 40 bits pushes out the oldest of the five bytes.
    last = ((last << 8) | c) & LAST_FIVE;
    return !ends_a_file_name(last);
  };
  for (const auto& u : units) {
    const bool go_on = for_each_atom_of(u, [&](const ComparisonUnitAtom& a) __attribute__((always_inline)) {
      Slot& slot = table[a.content.index & mask];
      if (slot.node != a.content) [[unlikely]] {
        slot.node = a.content;
        slot.is_t = dom.name_is(a.content, W::t());
        // Reset for every new node, or the byte of the node that held the slot before would be
        // read as this one's text. As a signed 16-bit value, -1 stays apart from all byte values.
        slot.byte = -1;
        if (slot.is_t) {
          const auto v = dom.value_str(a.content);
          if (v.size() == 1) slot.byte = static_cast<unsigned char>(lower(v.view()[0]));
        }
      }
      if (!slot.is_t) return true;
      if (slot.byte >= 0) return read(static_cast<unsigned char>(slot.byte));
      const auto v = dom.value_str(a.content);
      for (const char c : v.view())
        if (!read(static_cast<unsigned char>(lower(c)))) return false;
      return true;
    });
    if (!go_on) return true;
  }
  return false;
}

// Adds the token's id to found_ once per paragraph. found_in_ remembers the last paragraph in
// which each id was met, so nothing has to be wiped between paragraphs.
void ParagraphWordIds::number(std::string_view token, std::uint64_t h) {
  const std::uint32_t id = numbers_.add(token, h).first;
  // Grows to at least double, with id + 64 as the floor, so the first id 0 gives 64 entries. New
  // entries are 0, so 0 must not be the number of a live paragraph, or a new id would look already
  // found.
  if (id >= found_in_.size()) found_in_.resize(std::max<std::size_t>(2 * found_in_.size(), id + 64), 0);
  if (found_in_[id] == paragraph_) return;
  found_in_[id] = paragraph_;
  found_.push_back(id);
}

// Tokenizes a paragraph straight from its atoms and answers false at the first byte outside ASCII.
// Ids numbered up to that point are left in found_, and the caller has to discard them. The token
// and its hash live outside the walk, so a word split over atoms stays one token.
bool ParagraphWordIds::ascii_ids(const ComparisonUnit& paragraph) {
  // The slots are kept from one paragraph to the next, so the text of a node already read must not
  // change during this object's life.
  if (slots_.empty()) slots_.resize(1024);
  Slot* const table = slots_.data();
  const std::size_t mask = slots_.size() - 1;
  std::uint64_t h = FNV_OFFSET;
  // The token being read, in a buffer kept from paragraph to paragraph.
  if (token_.empty()) token_.resize(256);
  char* t = token_.data();
  std::size_t n = 0;
  // One byte of the paragraph's text: letters and digits make tokens (A-Z
  // lowered), anything else ends one.
  const auto put = [&](unsigned char c) __attribute__((always_inline)) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (n == token_.size()) [[unlikely]] {
        token_.resize(2 * token_.size());
        // resize may move the buffer, so the pointer has to be fetched again before the write
        // below.
        t = token_.data();
      }
      t[n++] = static_cast<char>(c);
      // The hash takes the lowered byte, the same one that is stored, so words that differ only in
      // case get one id.
      h = (h ^ c) * FNV_PRIME;
    } else if (n != 0) {
      number(std::string_view(t, n), h);
      n = 0;
      h = FNV_OFFSET;
    }
  };
  const bool ascii = for_each_atom_of(paragraph, [&](const ComparisonUnitAtom& a) __attribute__((always_inline)) {
    Slot& slot = table[a.content.index & mask];
    if (slot.node != a.content) [[unlikely]] {
      slot.node = a.content;
      slot.is_t = dom_.name_is(a.content, W::t());
      slot.byte = -1;
      if (slot.is_t) {
        const auto v = dom_.value_str(a.content);
        // A single byte above ASCII is not cached; it falls through to the loop below, which gives
        // the paragraph up.
        if (v.size() == 1 && static_cast<unsigned char>(v.view()[0]) < 0x80)
          slot.byte = static_cast<unsigned char>(v.view()[0]);
      }
    }
    if (!slot.is_t) return true;
    if (slot.byte >= 0) {
      put(static_cast<unsigned char>(slot.byte));
      return true;
    }
    const auto v = dom_.value_str(a.content);
    for (const char ch : v.view()) {
      if (static_cast<unsigned char>(ch) >= 0x80) return false;
      put(static_cast<unsigned char>(ch));
    }
    return true;
  });
  if (!ascii) return false;
  // A token that runs to the end of the text has no later byte to close it.
  if (n != 0) number(std::string_view(t, n), h);
  return true;
}

// Gives the distinct word ids of a paragraph in ascending order, so two results can be compared by
// a merge. An empty result also stands for a paragraph whose first or last word was not built from
// a story, not just for one without words.
TokenIds ParagraphWordIds::operator()(const ComparisonUnit& paragraph) {
  if (!edge_word_built<true>(paragraph) || !edge_word_built<false>(paragraph)) return {};
  ++paragraph_;
  found_.clear();
  if (!ascii_ids(paragraph)) {
    // A new paragraph number is needed for the second reading. With the old one, number() would
    // take the ids met before the ASCII pass gave up as already found and leave them out of the
    // cleared list.
    ++paragraph_;
    found_.clear();
    std::vector<std::string> scratch;
    for (const auto& t : para_text_token_list(dom_, paragraph, scratch)) {
      std::uint64_t h = FNV_OFFSET;
      // Must match the hashing in ascii_ids byte for byte, or a token seen on both ways would come
      // with two hashes.
      for (const char c : t) h = (h ^ static_cast<unsigned char>(c)) * FNV_PRIME;
      number(t, h);
    }
  }
  TokenIds out(found_.begin(), found_.end());
  // found_ holds no duplicates but is in reading order.
  std::sort(out.begin(), out.end());
  return out;
}

// ---- One-sided detectors ----

bool looks_like_memo_doc(const Dom& dom, UnitSpan units) {
  // Looks at the first 12 units, counting those without tokens. A paragraph opening with
  // "memorandum" is enough; otherwise both a "from" and a "to" paragraph are needed, in either
  // order.
  bool memo = false, from = false, to = false;
  for (std::size_t i = 0; i < units.size() && i < 12; ++i) {
    const auto t = para_text_token_list(dom, units[i]);
    if (t.empty()) continue;
    const auto j = join_tokens(t);
    if (j.size() >= 10 && j.starts_with("memorandum")) memo = true;
    if (t.front() == "from") from = true;
    if (t.front() == "to") to = true;
  }
  return memo || (from && to);
}

// Searches the first 30 units. The three separate words must meet in one paragraph, but may stand
// in any order within it.
bool looks_like_math_borderbox_doc(const Dom& dom, UnitSpan units) {
  for (std::size_t i = 0; i < units.size() && i < 30; ++i) {
    const auto t = para_text_token_list(dom, units[i]);
    if (t.empty()) continue;
    const auto j = join_tokens(t);
    if (j.find("borderbox") != j.npos) return true;
    if (j.find("border") != j.npos && j.find("box") != j.npos && j.find("math") != j.npos) return true;
  }
  return false;
}

// Accepts one to four paragraphs with tokens, each of at most two tokens of up to eight
// characters, when at least half contain a label. With three paragraphs two labelled ones pass (4
// against 3) and one does not (2 against 3).
bool looks_like_short_alpha_list(const Dom& dom, UnitSpan units) {
  std::size_t b = 0, labelled = 0;
  for (const auto& u : units) {
    const auto t = para_text_token_list(dom, u);
    if (t.empty()) continue;
    // A fifth paragraph with tokens settles the answer, so long documents are left early.
    if (b == 4) return false;
    if (t.size() >= 3) return false;
    bool lab = false;
    for (const auto& x : t) {
      if (char_count(x) > 8) return false;
      lab = lab || is_alpha_list_label_token(x);
    }
    ++b;
    if (lab) ++labelled;
  }
  return b >= 1 && b <= 4 && 2 * labelled >= b;
}

// The same idea for 5 to 20 paragraphs, so its range does not overlap with
// looks_like_short_alpha_list. Tokens may have up to 12 characters, but half the paragraphs must
// also be a single token of under six.
bool looks_like_short_alpha_list_cluster(const Dom& dom, UnitSpan units) {
  std::size_t b = 0, singles = 0, labelled = 0;
  for (const auto& u : units) {
    const auto t = para_text_token_list(dom, u);
    if (t.empty()) continue;
    if (b == 20) return false;
    if (t.size() >= 3) return false;
    bool lab = false;
    for (const auto& x : t) {
      if (char_count(x) > 12) return false;
      lab = lab || is_alpha_list_label_token(x);
    }
    ++b;
    if (t.size() == 1 && char_count(t[0]) < 6) ++singles;
    if (lab) ++labelled;
  }
  return b >= 5 && b <= 20 && 2 * singles >= b && 2 * labelled >= b;
}

// Unlike the two list tests above, a long paragraph does not reject the side here; it just fails
// to count as a stub. At least half of the 4 to 12 paragraphs with tokens must be stubs.
bool looks_like_short_label_stubs(const Dom& dom, UnitSpan units) {
  std::size_t b = 0, stubs = 0;
  for (const auto& u : units) {
    const auto t = para_text_token_list(dom, u);
    if (t.empty()) continue;
    if (b == 12) return false;
    ++b;
    if (t.size() <= 2 && std::all_of(t.begin(), t.end(), [](const std::string& x) { return char_count(x) < 6; }))
      ++stubs;
  }
  return b >= 4 && b <= 12 && 2 * stubs >= b;
}

// Searched as plain substrings of lowered text, so entries must be lower case, and "w:b" also
// matches longer names that begin with it.
const std::array<std::string_view, 12> PROPERTY_DEMO_MARKERS = {
    "ooxml", "tester", "st_onoff", "w:b", "w:i", "w:sz", "w:color", "w:strike", "w:highlight", "w:rfonts",
    "rfonts", "half-point"};

bool short_ooxml_property_demo(const Dom& dom, UnitSpan units) {
  if (units.empty() || units.size() > 50) return false;
  // The raw text is searched and not the tokens, because several markers contain a colon, hyphen
  // or underscore. Only the first group with real text is read.
  const auto text = first_contentful_para_text(dom, units);
  if (!text) return false;
  const auto l = util::ascii::lower(*text);
  return std::any_of(PROPERTY_DEMO_MARKERS.begin(), PROPERTY_DEMO_MARKERS.end(),
                     [&](std::string_view m) { return l.find(m) != l.npos; });
}

bool short_table_title_demo(const Dom& dom, UnitSpan units) {
  if (units.empty() || !has_table(units)) return false;
  std::size_t n = 0;
  for (const auto& u : units)
    if (is_text_paragraph(dom, u)) ++n;
  if (n < 1 || n > 8) return false;
  const auto text = first_contentful_para_text(dom, units);
  if (!text) return false;
  const auto l = util::ascii::lower(*text);
  return l.find("table") != l.npos || l.find("rtl") != l.npos;
}

bool residual_title_ends_demo(const Dom& dom, const ComparisonUnit& unit) {
  const auto last = last_significant_token(para_text_token_list(dom, unit));
  return last && *last == "demo";
}

bool first_title_ends_demo(const Dom& dom, UnitSpan units) {
  const auto i = first_contentful_group_index(dom, units);
  return i && residual_title_ends_demo(dom, units[*i]);
}

// Takes a side as a list when at least half of its text paragraphs carry numbering. Failing that,
// it looks for paragraphs that begin with an ordinal and also contain "item".
bool looks_like_demo_list(const Dom& dom, UnitSpan units) {
  std::vector<const ComparisonUnit*> g;
  for (const auto& u : units)
    if (is_text_paragraph(dom, u)) g.push_back(&u);
  if (g.size() < 2) return false;
  std::size_t numbered = 0;
  for (const auto* u : g)
    if (unit_para_has_numpr(dom, *u)) ++numbered;
  if (2 * numbered >= g.size()) return true;
  std::size_t ordinal = 0;
  for (const auto* u : g) {
    const auto t = para_text_token_list(dom, *u);
    if (t.empty() || !is_one_of(t.front(), {"first", "second", "third", "fourth"})) continue;
    if (std::find(t.begin(), t.end(), "item") != t.end()) ++ordinal;
  }
  // Two paragraphs are left out of the base, so they need not be items. With six text paragraphs
  // the base is 4 and two ordinals suffice; with seven it is 5 and three are needed.
  const std::size_t rest = g.size() > 2 ? g.size() - 2 : 0;
  return ordinal >= 2 && 2 * ordinal >= rest;
}

// Measured against all units, including those without text: two with a colon out of four pass, two
// out of five do not.
bool residual_looks_like_colon_list(const Dom& dom, UnitSpan units) {
  if (units.empty()) return false;
  std::size_t n = 0;
  for (const auto& u : units)
    if (unit_text(dom, u).find(':') != std::string::npos) ++n;
  return 2 * n >= units.size();
}

// ---- Two-sided tests ----

bool ooxml_x_short_table_demo(const Dom& dom, UnitSpan a, UnitSpan b) {
  return (short_ooxml_property_demo(dom, a) && short_table_title_demo(dom, b)) ||
         (short_ooxml_property_demo(dom, b) && short_table_title_demo(dom, a));
}

bool ooxml_x_short_prose_demo(const Dom& dom, UnitSpan a, UnitSpan b, std::size_t n_a, std::size_t n_b) {
  const bool pa = short_ooxml_property_demo(dom, a);
  const bool pb = short_ooxml_property_demo(dom, b);
  // Equal answers mean both sides or neither are property demos; exactly one must be. From here p
  // is the other side and c its count.
  if (pa == pb) return false;
  const UnitSpan p = pa ? b : a;
  const std::size_t c = pa ? n_b : n_a;
  if (p.empty() || has_table(p)) return false;
  if (c < 1 || c > 4) return false;
  const auto tp = text_paragraphs(dom, p);
  if (tp.empty() || tp.size() > 2) return false;
  const auto t = para_text_token_list(dom, tp.front());
  if (std::any_of(t.begin(), t.end(), [](const std::string& x) { return x == "tester" || x == "demo"; }))
    return false;
  const auto j = join_tokens(t);
  return j.find("demonstrates") == j.npos && j.find("document shows") == j.npos;
}

namespace {
// The frame of the first two table tests after the count bounds.
bool tables_titles_differ(const Dom& dom, UnitSpan a, UnitSpan b) {
  const auto ia = first_contentful_group_index(dom, a);
  const auto ib = first_contentful_group_index(dom, b);
  if (!ia || !ib) return false;
  const auto ta = first_title_token(dom, a);
  const auto tb = first_title_token(dom, b);
  // A missing first token on either side counts as a difference, whereas a side without any text
  // group has already been refused.
  return !(ta && tb && util::ascii::iequals(*ta, *tb));
}
}  // namespace

bool both_tables_unrelated_free_mesh(const Dom& dom, UnitSpan a, UnitSpan b, std::size_t n_a, std::size_t n_b) {
  // The counts must differ and both lie between 10 and 40. Going by the counts first keeps the
  // token work for pairs that can still pass.
  if (n_a == n_b || n_a < 10 || n_a > 40 || n_b < 10 || n_b > 40) return false;
  const auto ca = table_count(a), cb = table_count(b);
  if (ca == 0 || cb == 0 || std::max(ca, cb) < 4) return false;
  if (!tables_titles_differ(dom, a, b)) return false;
  return below(whole_jaccard(dom, a, b), 0.08);
}

// Covers a side of 30 to 300 against one of 2 to 60, where the longer side has at least four
// tables and the shorter at least one.
bool long_multitable_x_short_table_free_mesh(const Dom& dom, UnitSpan a, UnitSpan b, std::size_t n_a,
                                             std::size_t n_b) {
  const auto hi = std::max(n_a, n_b), lo = std::min(n_a, n_b);
  if (hi < 30 || hi > 300 || lo < 2 || lo > 60) return false;
  const auto ca = table_count(a), cb = table_count(b);
  if (ca == 0 || cb == 0) return false;
  // The tables are counted on the side with the higher n; on a tie that is a.
  if ((n_a >= n_b ? ca : cb) < 4) return false;
  if (!tables_titles_differ(dom, a, b)) return false;
  return below(whole_jaccard(dom, a, b), 0.1);
}

bool short_cell_table_x_long_table_doc(const Dom& dom, UnitSpan a, UnitSpan b, std::size_t n_a, std::size_t n_b) {
  const auto hi = std::max(n_a, n_b), lo = std::min(n_a, n_b);
  if (lo < 1 || lo > 4 || hi < 15 || hi > 80) return false;
  if (!has_table(a) || !has_table(b)) return false;
  // s is the side with the lower count, and a on a tie. The paragraph and token checks below apply
  // to this side alone.
  const UnitSpan s = n_a <= n_b ? a : b;
  bool table = false;
  std::size_t shorts = 0;
  for (const auto& u : s) {
    if (!u.is_group()) continue;
    if (is_group_of(u, ComparisonUnitGroupType::Table)) {
      table = true;
      continue;
    }
    const auto t = para_text_token_list(dom, u);
    if (t.empty()) continue;
    if (t.size() > 2) return false;
    // These openings mark a demo or a table title, which would make the short side something other
    // than a bare table.
    if (t[0].starts_with("sd") || t[0].find("demo") != std::string::npos || t[0] == "table") return false;
    ++shorts;
  }
  // The short side must have its table among its top-level groups and at most one short paragraph
  // beside it.
  if (!table || shorts >= 2) return false;
  const auto set = para_text_tokens_from_units(dom, s);
  // Between 4 and 40 distinct tokens over the whole short side, table cells included.
  if (set.size() < 4 || set.size() > 40) return false;
  if (std::any_of(set.begin(), set.end(), [](const std::string& x) { return char_count(x) >= 25; })) return false;
  return below(whole_jaccard(dom, a, b), 0.12);
}

// Needs three letters in common, not just three on each side: A, B, C against A, B, D share two
// and fail. The second side is not read when the first already falls short.
bool parallel_sectioned_demos(const Dom& dom, UnitSpan a, UnitSpan b) {
  const auto la = section_letter_labels(dom, a);
  if (la.size() < 3) return false;
  const auto lb = section_letter_labels(dom, b);
  if (lb.size() < 3) return false;
  std::size_t shared = 0;
  for (const char c : la)
    if (lb.contains(c)) ++shared;
  return shared >= 3;
}

// Both titles must end in the same significant token, ignoring case, and that token must be one of
// three generic words; a shared specific word does not count.
bool titles_share_last_sig(const Dom& dom, UnitSpan a, UnitSpan b) {
  const auto ia = first_contentful_group_index(dom, a);
  const auto ib = first_contentful_group_index(dom, b);
  if (!ia || !ib) return false;
  const auto la = last_significant_token(para_text_token_list(dom, a[*ia]));
  const auto lb = last_significant_token(para_text_token_list(dom, b[*ib]));
  if (!la || !lb || !util::ascii::iequals(*la, *lb)) return false;
  return is_one_of(util::ascii::lower(*la), {"test", "tester", "document"});
}

// Lower case, because the shared title token is lowered before it is looked up here.
const std::array<std::string_view, 10> COMMON_TITLE_WORDS = {"one",   "font",  "left",   "this",   "track",
                                                             "green", "right", "title", "center", "project"};

bool short_demos_share_first_title_token(const Dom& dom, UnitSpan a, UnitSpan b, std::size_t n_a,
                                         std::size_t n_b) {
  // Equal counts are refused as well as sizes outside 3 to 15.
  if (n_a < 3 || n_a > 15 || n_b < 3 || n_b > 15 || n_a == n_b) return false;
  if (has_table(a) || has_table(b)) return false;
  const auto ta = first_title_token(dom, a);
  const auto tb = first_title_token(dom, b);
  if (!ta || !tb || !util::ascii::iequals(*ta, *tb)) return false;
  if (char_count(*ta) < 3) return false;
  const auto l = util::ascii::lower(*ta);
  if (std::find(COMMON_TITLE_WORDS.begin(), COMMON_TITLE_WORDS.end(), l) != COMMON_TITLE_WORDS.end()) return false;
  return below(whole_jaccard(dom, a, b), 0.45);
}

// ---- Cut points ----

std::optional<std::size_t> memo_header_cut(const Dom& dom, UnitSpan units) {
  if (units.empty()) return std::nullopt;
  bool seen = false;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto t = para_text_token_list(dom, units[i]);
    if (t.empty()) continue;
    const auto& f = t.front();
    if (is_one_of(f, {"re", "to", "memorandum", "date", "from"})) seen = true;
    // The greeting stays with the header, hence i + 1, and it counts even if no header word came
    // before it.
    if (f == "dear") return i + 1;
    // After a header word, the first paragraph of at least eight tokens that does not open with a
    // field label is taken as body, so the cut falls before it.
    if (seen && t.size() >= 8 && !is_one_of(f, {"to", "date", "from", "re"})) return i;
  }
  // Header words but no clear start of the body: the header is capped at 12 units, so 30 units
  // give 12 and 5 units give 5.
  if (seen) return std::min<std::size_t>(units.size(), 12);
  return std::nullopt;
}

namespace {
// The heading level of the paragraph's style, or none.
std::optional<std::uint32_t> heading_level(const Dom& dom, const ComparisonUnit& unit) {
  const xmllinq::XName pstyle = W::name("pStyle");
  // Each atom's first w:p ancestor is tried in turn until a style yields a level. An atom without
  // a paragraph, a style or a known style name just passes the question on to the next.
  for (const auto* a : atoms_of(unit)) {
    if (!a->ancestors()) continue;
    std::optional<NodeId> p;
    for (const auto id : *a->ancestors())
      if (is_w(dom, id, "p")) {
        p = id;
        break;
      }
    if (!p) continue;
    const auto ppr = dom.element(*p, W::p_pr());
    if (!ppr) continue;
    const auto st = dom.element(*ppr, pstyle);
    if (!st) continue;
    const auto val = dom.attribute(*st, W::val());
    if (!val || val->empty()) continue;
    const auto v = util::ascii::lower(*val);
    if (v.size() >= 7 && v.starts_with("heading")) {
      // "Heading2" gives 2, a bare "heading" gives 1, and anything after it that is not a plain
      // number, such as "Heading 2" with its space, also gives 1.
      std::string_view rest = std::string_view(v).substr(7);
      if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
      if (rest.empty()) return 1;
      std::uint64_t n = 0;
      for (const char c : rest) {
        if (c < '0' || c > '9') return 1;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Tested after every digit, so n is still below 2 to the 32 when it is multiplied and the
        // 64-bit value cannot wrap.
        if (n > std::numeric_limits<std::uint32_t>::max()) return 1;
      }
      return static_cast<std::uint32_t>(n);
    }
    // A title ranks above heading 1, so it stays below the level 2 that legal_mid_splice_cut asks
    // for.
    if (v == "title") return 0;
  }
  return std::nullopt;
}
}  // namespace

// Cuts just behind the third section start: with starts at units 0, 4 and 9 the answer is 10.
// Fewer than three starts give no cut.
std::optional<std::size_t> legal_mid_splice_cut(const Dom& dom, UnitSpan units) {
  if (units.empty()) return std::nullopt;
  std::size_t count = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto& u = units[i];
    if (!u.is_group()) continue;
    const auto t = para_text_token_list(dom, u);
    if (t.empty()) continue;
    const auto level = heading_level(dom, u);
    const bool numbered =
        std::all_of(t.front().begin(), t.front().end(), [](char c) { return c >= '0' && c <= '9'; });
    // A start is a heading of level 2 or deeper, or a paragraph of at most ten tokens that opens
    // with a number. Titles and level 1 headings do not count unless they pass the number test.
    const bool start = (level && *level >= 2) || (numbered && t.size() <= 10);
    if (!start) continue;
    if (count == 2) return i + 1;
    ++count;
  }
  return std::nullopt;
}

// ---- Residual measures ----

const std::array<std::string_view, 21> LAST_TOKEN_NOISE_WORDS = {
    "this",  "that",   "with",       "from",   "have", "been",     "will",      "used",
    "both",  "document", "documents", "demonstrates", "demonstrate", "showing", "shows", "style",
    "styles", "formatting", "format", "demo",   "demos"};

// Leaves out tokens under three characters and the two file extensions, so that overlap is not
// made of short words or file names.
TokenSet significant_body_tokens(const Dom& dom, UnitSpan units) {
  TokenSet out;
  for (const auto& t : para_text_tokens_from_units(dom, units))
    if (char_count(t) >= 3 && t != "doc" && t != "docx") out.insert(t);
  return out;
}

WordRecord same_slot_words(const Dom& dom, const ComparisonUnit& unit) {
  WordRecord r;
  const auto text = unit_text(dom, unit);
  std::string cur;
  bool alpha = false;
  auto flush = [&] {
    if (cur.empty()) return;
    ++r.count;
    // count takes every word, but content only those with a letter that are no stop words. "2024"
    // therefore raises count and stays out of content.
    if (alpha && !cross_para::is_stop_word(cur)) r.content.insert(cur);
    cur.clear();
    alpha = false;
  };
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  // The ICU macro works with 32-bit offsets, so the length is capped and bytes beyond that limit
  // are not read.
  const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t s = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // Ill-formed UTF-8 gives a negative c, which ends the current word just as a space does.
    if (c >= 0 && is_alphanumeric(static_cast<char32_t>(c))) {
      cur.append(text, static_cast<std::size_t>(s), static_cast<std::size_t>(i - s));
      if (u_isalpha(c)) alpha = true;
    } else {
      flush();
    }
  }
  // Stores a word that runs up to the end of the text.
  flush();
  return r;
}

// Compares unit k of one side with unit k of the other. Scores of 0.9, 0.2 and 0.4 give min 0.2,
// mean 0.5 and rest_max 0.4, as the first pair is kept out of the last. Sides of different size,
// or empty ones, return the default record.
DiagonalStats m123_diagonal_stats(const Dom& dom, UnitSpan a, UnitSpan b) {
  DiagonalStats s;
  if (a.size() != b.size() || a.empty()) return s;
  double sum = 0;
  // Set after the early return, so the infinity cannot reach a caller: at least one pair follows
  // and lowers it.
  s.min = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < a.size(); ++k) {
    const double g = token_jaccard(para_text_tokens_from_units(dom, a.subspan(k, 1)),
                                   para_text_tokens_from_units(dom, b.subspan(k, 1)));
    s.min = std::min(s.min, g);
    sum += g;
    if (k >= 1) s.rest_max = std::max(s.rest_max, g);
  }
  s.mean = sum / static_cast<double>(a.size());
  return s;
}

// Starts at the second pair, so a shared title is no evidence, and a side with fewer than two
// units answers false. Only tokens of five or more characters at the same position count.
bool long_token_zip(const Dom& dom, UnitSpan a, UnitSpan b) {
  for (std::size_t k = 1; k < std::min(a.size(), b.size()); ++k) {
    const auto sa = para_text_tokens_joined(dom, a[k]);
    const auto sb = para_text_tokens_joined(dom, b[k]);
    for (const auto& t : sa)
      if (char_count(t) >= 5 && sb.contains(t)) return true;
  }
  return false;
}

bool last_token_in_only(const TokenSet& x, const TokenSet& y, std::string_view t, bool exclude_style) {
  const auto l = util::ascii::lower(t);
  if (exclude_style && is_one_of(l, {"style", "format", "styles", "options", "formatting"})) return false;
  if (x.empty()) return false;
  auto has = [&](const TokenSet& s) {
    // A scan and not a set lookup, because the comparison ignores case and the lookup would not.
    return std::any_of(s.begin(), s.end(), [&](const std::string& m) { return util::ascii::iequals(m, l); });
  };
  return has(x) && !has(y);
}

TokenSet para_text_tokens_joined(const Dom& dom, const ComparisonUnit& unit) {
  auto t = para_text_token_list(dom, unit);
  return TokenSet(std::make_move_iterator(t.begin()), std::make_move_iterator(t.end()));
}

std::size_t residual_shared_sig_count(const Dom& dom, UnitSpan a, UnitSpan b) {
  TokenSet ua, ub;
  for (const auto& u : a)
    for (auto& t : para_text_token_list(dom, u)) ua.insert(std::move(t));
  for (const auto& u : b)
    for (auto& t : para_text_token_list(dom, u)) ub.insert(std::move(t));
  std::size_t n = 0;
  // Counts distinct tokens and not occurrences, since both sides were gathered into sets. A token
  // needs four characters, a place on both sides, and must not be a noise word.
  for (const auto& t : significant_tokens(ua)) {
    if (char_count(t) < 4 || !ub.contains(t)) continue;
    if (std::any_of(RESIDUAL_NOISE_WORDS.begin(), RESIDUAL_NOISE_WORDS.end(),
                    [&](std::string_view w) { return util::ascii::iequals(w, t); }))
      continue;
    ++n;
  }
  return n;
}

bool residual_has_this_body_after_non_this(const Dom& dom, UnitSpan units) {
  // Unit 0 is left out of the question: unit 1 must not start with "this", and some later unit
  // must. That takes at least three units.
  if (units.size() < 3 || residual_para_starts_this(dom, units[1])) return false;
  for (std::size_t i = 2; i < units.size(); ++i)
    if (residual_para_starts_this(dom, units[i])) return true;
  return false;
}

bool residual_bodies_this_cousins(const Dom& dom, UnitSpan a, UnitSpan b) {
  if (a.size() < 2 || b.size() < 2) return false;
  auto body = [&](UnitSpan s, TokenSet& set, std::vector<std::string>& first) {
    for (std::size_t i = 1; i < s.size(); ++i) {
      auto t = para_text_token_list(dom, s[i]);
      // Keeps the tokens of the first body paragraph that has some; later paragraphs only add to
      // the set.
      if (first.empty() && !t.empty()) first = t;
      set.insert(t.begin(), t.end());
    }
  };
  TokenSet sa, sb;
  std::vector<std::string> fa, fb;
  body(a, sa, fa);
  body(b, sb, fb);
  if (sa.empty() || sb.empty()) return false;
  // Two bodies that both open with "this" are cousins whatever else they contain, so the overlap
  // is not looked at.
  if (!fa.empty() && !fb.empty() && util::ascii::iequals(fa.front(), "this") && util::ascii::iequals(fb.front(), "this")) return true;
  // The small addend lets an overlap of exactly 0.05, such as 1 shared token out of 20, pass
  // despite rounding. Even then one shared token must have four characters or more.
  if (token_jaccard(sa, sb) + 1e-12 < 0.05) return false;
  for (const auto& t : sa)
    if (char_count(t) >= 4 && sb.contains(t)) return true;
  return false;
}

}  // namespace comparer::lcs
