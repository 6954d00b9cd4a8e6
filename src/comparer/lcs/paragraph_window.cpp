// The paragraph window of the matching engine: two paragraphs aligned by
// unique anchors and a heaviest chain, the gaps resolved again.
#include "comparer/lcs/lcs_internal.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace comparer::lcs {

using namespace detail;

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
namespace {
// The halving search over a and the b whose key positions index holds
// (index_keys of b, m entries long). Each half of b is indexed from its
// whole's index: the entries of positions below the cut, in their order,
// and those from it on, shifted; the same entries index_keys gives the
// half. scratch holds one index a level, the level below this one's at
// depth + 1 (a level halves a, so there are no more than its bit width).
void search(std::span<const std::uint32_t> a, std::size_t m, const KeyIndex& index, std::span<const std::uint32_t> w,
            std::size_t a_offset, std::size_t b_offset, std::vector<std::pair<std::size_t, std::size_t>>& out,
            std::vector<KeyIndex>& scratch, std::size_t depth) {
  if (a.empty() || m == 0) return;
  if (a.size() == 1) {
    // The first position of b holding a's key, if any.
    if (a[0] == 0) return;
    const auto at = std::lower_bound(index.begin(), index.end(), KeyIndex::value_type{a[0], 0});
    if (at != index.end() && at->first == a[0]) out.emplace_back(a_offset, b_offset + at->second);
    return;
  }
  const std::size_t mid = a.size() / 2;
  // The two rows are read before the halves are searched, so every level
  // of the search shares these.
  thread_local std::vector<std::uint64_t> l1, l2;
  weighted_lcs_row_into<false>(a.first(mid), m, index, w.first(mid), l1);
  weighted_lcs_row_into<true>(a.subspan(mid), m, index, w.subspan(mid), l2);
  std::size_t best_k = 0;
  std::uint64_t best = 0;
  for (std::size_t k = 0; k <= m; ++k) {
    const std::uint64_t v = l1[k] + l2[m - k];
    if (k == 0 || v > best) {
      best = v;
      best_k = k;
    }
  }
  KeyIndex& half = scratch[depth + 1];
  half.clear();
  for (const auto& [key, j] : index)
    if (j < best_k) half.emplace_back(key, j);
  search(a.first(mid), best_k, half, w.first(mid), a_offset, b_offset, out, scratch, depth + 1);
  half.clear();
  for (const auto& [key, j] : index)
    if (j >= best_k) half.emplace_back(key, j - best_k);
  search(a.subspan(mid), m - best_k, half, w.subspan(mid), a_offset + mid, b_offset + best_k, out, scratch, depth + 1);
}
}  // namespace

void go(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b, std::span<const std::uint32_t> w,
        std::size_t a_offset, std::size_t b_offset, std::vector<std::pair<std::size_t, std::size_t>>& out) {
  if (a.empty() || b.empty()) return;
  // b is indexed once; the levels of the search index their halves of it
  // from it.
  thread_local std::vector<KeyIndex> scratch;
  if (const std::size_t levels = std::bit_width(a.size()) + 1; scratch.size() < levels) scratch.resize(levels);
  index_keys(b, scratch[0]);
  search(a, b.size(), scratch[0], w, a_offset, b_offset, out, scratch, 0);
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

namespace {

// The features of a side's first n words; total counts their characters.
// Both sides number their units in the one map of ids.
class FeatureReader {
 public:
  FeatureReader(Dom& dom, const DuzAzizazuvSettings& settings, std::size_t expected) : dom(dom), settings(settings) {
    ids.reserve(expected);
    for (const char32_t c : settings.word_separators)
      if (c < 128) ascii_separator[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
  std::vector<WordFeature> read(UnitSpan s, std::size_t n, std::uint64_t& total) {
    const auto& instr_text = W::instr_text();
    const auto& t_name = W::t();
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
  }

 private:
  Dom& dom;
  const DuzAzizazuvSettings& settings;
  // Units are numbered by their hashes' 128-bit digests (equal for equal
  // hashes), in order of first appearance.
  std::unordered_map<unsigned __int128, std::uint32_t, Key128Hash> ids;
  // The ASCII separators as bits: ASCII text is measured a byte at a time
  // (its white space is blank and TAB to CR).
  std::uint64_t ascii_separator[2] = {0, 0};
  std::string text;
};

// The number of a side's words holding a letter or digit, counted up to
// limit.
std::size_t alnum_words(Dom& dom, UnitSpan s, const std::vector<WordFeature>& f, std::size_t limit) {
  std::size_t n = 0;
  for (std::size_t k = 0; k < f.size() && n < limit; ++k) {
    if (f[k].sig == 0) continue;
    for (const auto* a : atoms_of(s[k]))
      if (is_text_atom(dom, *a) && alnum_count(dom.value_str(a->content).view()) > 0) {
        ++n;
        break;
      }
  }
  return n;
}

// The characters the weighted pairs keep: their words' significant
// characters and the separators inside and around each straight stretch.
std::uint64_t kept_characters(const std::vector<WordFeature>& fb, const std::vector<WordFeature>& fa,
                              const std::vector<std::pair<std::size_t, std::size_t>>& pairs, std::size_t wb,
                              std::size_t wa) {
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
  return kept;
}

// The two paragraphs' own marks, after their words: one pair, unless one
// of them ends a section and the other does not, when each goes on its own
// side (the original's deleted, the modified one's inserted) so that each
// reading keeps its document's section break where it stood.
void push_end_marks(const Dom& dom, UnitSpan B, UnitSpan A, Sequences& out) {
  if (marks_end_sections_alike(dom, B.back(), A.back())) {
    out.push_back(equal_seq(B.last(1), A.last(1)));
    return;
  }
  out.push_back(deleted_seq(B.last(1)));
  out.push_back(inserted_seq(A.last(1)));
}

// A paragraph replaced whole: deleted and inserted between the equal words it keeps at its ends.
Sequences replaced_whole(Dom& dom, UnitSpan B, UnitSpan A, const std::vector<WordFeature>& fb,
                         const std::vector<WordFeature>& fa, std::size_t wb, std::size_t wa, bool both_end) {
  const UnitSpan WB = B.first(wb);
  const UnitSpan WA = A.first(wa);
  Sequences out;
  // A paragraph replaced whole keeps only the textless words it starts
  // and ends with. A stretch between two aligned parts of a paragraph
  // (a window inside a window) keeps every equal word at its ends: the
  // full stop after a replaced last word is no part of the change.
  // So does a paragraph of one word on each side ("Hola," against
  // "Qwerty,"): one word replaced, its punctuation unchanged.
  const bool inner = window_depth > 1 || (alnum_words(dom, B, fb, 2) == 1 && alnum_words(dom, A, fa, 2) == 1);
  auto kept_end = [&](std::size_t i, std::size_t j) {
    return fb[i].id == fa[j].id && (inner || (fb[i].empty && fa[j].empty));
  };
  const std::size_t mn = std::min(wb, wa);
  std::size_t p = 0;
  while (p < mn && kept_end(p, p)) ++p;
  std::size_t s = 0;
  while (s < mn - p && kept_end(wb - 1 - s, wa - 1 - s)) ++s;
  if (p > 0) out.push_back(equal_seq(WB.first(p), WA.first(p)));
  // Kept ends may leave one side with nothing between them.
  if (wb - s > p) out.push_back(deleted_seq(WB.subspan(p, wb - s - p)));
  if (wa - s > p) out.push_back(inserted_seq(WA.subspan(p, wa - s - p)));
  if (s > 0) out.push_back(equal_seq(WB.subspan(wb - s), WA.subspan(wa - s)));
  if (both_end) push_end_marks(dom, B, A, out);
  return out;
}

// The words that occur once on each side, paired and grown along equal
// neighbours, in order of the original side.
std::vector<std::pair<std::size_t, std::size_t>> unique_anchor_matches(const std::vector<WordFeature>& fb,
                                                                       const std::vector<WordFeature>& fa,
                                                                       std::size_t wb, std::size_t wa) {
  // Unique anchors: the words that stand once on each side. Each side's
  // (id, position) pairs are sorted, so that the ids standing once are read
  // off in order and the two sides met in one merge, without a table.
  using Placed = std::pair<std::uint32_t, std::size_t>;  // id, position
  auto standing_once = [](const std::vector<WordFeature>& f, std::size_t n) {
    std::vector<Placed> all(n);
    for (std::size_t k = 0; k < n; ++k) all[k] = {f[k].id, k};
    std::sort(all.begin(), all.end());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n;) {
      std::size_t j = i + 1;
      while (j < n && all[j].first == all[i].first) ++j;
      if (j == i + 1) all[kept++] = all[i];
      i = j;
    }
    all.resize(kept);
    return all;
  };
  const std::vector<Placed> ub = standing_once(fb, wb);
  const std::vector<Placed> ua = standing_once(fa, wa);
  constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  std::vector<std::size_t> match_b(wb, NONE), match_a(wa, NONE);
  std::vector<std::size_t> anchors;
  for (std::size_t p = 0, q = 0; p < ub.size() && q < ua.size();) {
    if (ub[p].first < ua[q].first) {
      ++p;
    } else if (ua[q].first < ub[p].first) {
      ++q;
    } else {
      match_b[ub[p].second] = ua[q].second;
      match_a[ua[q].second] = ub[p].second;
      anchors.push_back(ub[p].second);
      ++p;
      ++q;
    }
  }
  // The anchors in the order of the original's words.
  std::sort(anchors.begin(), anchors.end());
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
  return M;
}

// The heaviest increasing chain of matches, weighed by significant characters.
std::vector<std::pair<std::size_t, std::size_t>> heaviest_chain(
    const std::vector<std::pair<std::size_t, std::size_t>>& M, const std::vector<WordFeature>& fb, std::size_t wa) {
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
  return chain;
}

// The chain's stretches as equal, the gaps between them resolved again.
Sequences emit_chain(Dom& dom, UnitSpan B, UnitSpan A, const std::vector<std::pair<std::size_t, std::size_t>>& chain,
                     std::size_t wb, std::size_t wa, bool both_end, const DuzAzizazuvSettings& priv) {
  const UnitSpan WB = B.first(wb);
  const UnitSpan WA = A.first(wa);
  Sequences out;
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
  if (both_end) push_end_marks(dom, B, A, out);
  return out;
}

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

  FeatureReader features(dom, settings, wb + wa);
  std::uint64_t total_b = 0, total_a = 0;
  const auto fb = features.read(B, wb, total_b);
  const auto fa = features.read(A, wa, total_a);
  if (total_b == 0 || total_a == 0) return std::nullopt;
  if (alnum_words(dom, B, fb, 1) == 0 || alnum_words(dom, A, fa, 1) == 0) return std::nullopt;

  std::vector<std::uint32_t> kb(wb), ka(wa), wsig(wb);
  for (std::size_t k = 0; k < wb; ++k) {
    kb[k] = fb[k].sep_only ? 0 : fb[k].id;
    wsig[k] = fb[k].sig;
  }
  for (std::size_t k = 0; k < wa; ++k) ka[k] = fa[k].sep_only ? 0 : fa[k].id;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  weighted_lcs_pairs::go(kb, ka, wsig, 0, 0, pairs);

  std::uint64_t kept = kept_characters(fb, fa, pairs, wb, wa);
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
  if (ratio < 0.15) return replaced_whole(dom, B, A, fb, fa, wb, wa, both_end);
  const auto M = unique_anchor_matches(fb, fa, wb, wa);
  const auto chain = heaviest_chain(M, fb, wa);
  if (chain.empty()) {
    if (settings.force_paragraph_window) return std::nullopt;
    Sequences whole;
    whole.push_back(make_seq(copy_units(B), copy_units(A), CorrelationStatus::Unknown));
    return resolve_correlated_sequences(dom, std::move(whole), priv);
  }
  return emit_chain(dom, B, A, chain, wb, wa, both_end, priv);
}

}  // namespace comparer::lcs
