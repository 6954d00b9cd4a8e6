// Tokens and similarity of the matching engine: tokenizing unit texts, the
// token lists, sets and numbers kept by the unit cache, and the measures
// the strategies compare them by.
#include "comparer/lcs/lcs_internal.h"
#include "util/ascii.h"

namespace comparer::lcs {

using namespace detail;

// ---- Tokens and similarity ----

const std::array<std::string_view, 30> RESIDUAL_STOP_WORDS = {
    "this",   "that",      "with",  "from",   "have",       "been",   "will",   "used",
    "text",   "both",      "document", "documents", "demonstrates", "demonstrate", "showing", "shows",
    "style",  "styles",    "formatting", "format", "demo",   "demos",  "bold",   "italic",
    "underline", "color",  "font",  "size",   "line",       "spacing"};

namespace {
bool is_stop_word(std::string_view t) {
  return std::any_of(RESIDUAL_STOP_WORDS.begin(), RESIDUAL_STOP_WORDS.end(),
                     [&](std::string_view w) { return util::ascii::iequals(w, t); });
}
}  // namespace

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  const auto uc = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(uc, UCHAR_ALPHABETIC)) return true;
  const auto t = u_charType(uc);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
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
  return !t.empty() && util::ascii::iequals(t.front(), "this");
}

bool first_paras_share_last_sig(const Dom& dom, UnitSpan a, UnitSpan b) {
  if (a.empty() || b.empty()) return false;
  std::vector<std::string> scratch;
  const auto la = last_significant_token(para_text_token_list(dom, a.front(), scratch));
  const auto lb = last_significant_token(para_text_token_list(dom, b.front(), scratch));
  return la && lb && util::ascii::iequals(*la, *lb);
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
  while (k < sa.size() && k < sb.size() && util::ascii::iequals(sa[k], sb[k])) ++k;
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

}  // namespace comparer::lcs
