// The common-run search of the matching engine: the longest (heaviest) run
// of equal units two lists share, by pair search or a suffix automaton.
#include "comparer/lcs/lcs_internal.h"

namespace comparer::lcs {

using namespace detail;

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

std::uint64_t fnv64_of(const ComparisonUnit& u) { return u.is_word() ? u.word().hash_fnv64() : u.group().hash_fnv64; }
struct IdentityHash {
  std::size_t operator()(std::uint64_t v) const noexcept { return static_cast<std::size_t>(v); }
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

}  // namespace comparer::lcs
