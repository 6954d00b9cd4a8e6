// Hash pinning and common ends of the matching engine: pieces cut at the
// heaviest stretch of units with equal correlated hashes, and at the
// common prefix or suffix.
#include "comparer/lcs/lcs_internal.h"

namespace comparer::lcs {

using namespace detail;

// ---- Hash pinning and common ends ----

std::vector<Units> split_at_paragraph_mark(const Dom& dom, UnitSpan units) {
  for (std::size_t k = 0; k < units.size(); ++k)
    if (first_atom_is_mark(dom, units[k])) {
      if (k == 0) return {copy_units(units)};
      return {copy_units(units.first(k)), copy_units(units.subspan(k))};
    }
  return {copy_units(units)};
}

namespace detail {
// The keys of one sequence's units for hash pinning. Pinning leaves the
// units before and after the stretch it pins as pieces that are slices of
// the sequence, moved out unchanged: they read their keys here rather than
// hashing them again, and get the same stretches.
struct PinIndex {
  static constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();
  // Per unit, its correlated hash's number << 8 | its group type; NONE
  // without a hash or, in the original, without one the other side has.
  std::vector<std::uint64_t> a_key, b_key;
  // The modified positions under a number, ascending.
  std::span<const std::size_t> positions_of(std::size_t number) const {
    return std::span<const std::size_t>(positions_).subspan(position_at_[number],
                                                            position_at_[number + 1] - position_at_[number]);
  }

  PinIndex(UnitSpan B, UnitSpan A)
      : a_key(A.size(), NONE), b_key(B.size(), NONE), b_prefix_(B.size() + 1, 0), run_(B.size(), NONE), start_max_(B.size(), NONE) {
    std::unordered_map<std::string_view, std::size_t> numbers;
    auto key = [](std::size_t number, const ComparisonUnit& u) {
      return (static_cast<std::uint64_t>(number) << 8) | static_cast<std::uint8_t>(u.group().group_type);
    };
    // The hashes are numbered in order of first appearance and each
    // number's positions counted, then the positions are laid out number
    // after number, each number's ascending.
    position_at_.push_back(0);
    for (std::size_t j = 0; j < A.size(); ++j) {
      if (!has_ch(A[j])) continue;
      const auto [it, added] = numbers.try_emplace(*A[j].group().correlated_hash, position_at_.size() - 1);
      if (added) position_at_.push_back(0);
      ++position_at_[it->second + 1];
      a_key[j] = key(it->second, A[j]);
    }
    if (numbers.empty()) return;
    for (std::size_t k = 1; k < position_at_.size(); ++k) position_at_[k] += position_at_[k - 1];
    positions_.resize(position_at_.back());
    {
      std::vector<std::size_t> next(position_at_.begin(), position_at_.end() - 1);
      for (std::size_t j = 0; j < A.size(); ++j)
        if (a_key[j] != NONE) positions_[next[a_key[j] >> 8]++] = j;
    }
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
    const auto at = positions_of(b_key[i] >> 8);
    std::size_t best = 0;
    for (const std::size_t j : at)
      if (!(i > 0 && j > 0 && same(i - 1, j - 1))) best = std::max(best, stretch(i, j, at.size() == 1));
    start_max_[i] = best;
    return best;
  }

 private:
  static bool has_ch(const ComparisonUnit& u) { return u.is_group() && u.group().correlated_hash.has_value(); }
  // Where each number's positions start in positions_ (one entry more than
  // there are numbers, the last their end).
  std::vector<std::size_t> position_at_;
  std::vector<std::size_t> positions_;
  std::vector<std::size_t> b_prefix_;
  std::vector<std::uint64_t> run_;
  std::vector<std::uint64_t> start_max_;
};
}  // namespace detail

namespace detail {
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
  // when it weighs more than every one before it, or as much and stands
  // nearer the diagonal: of repeated paragraphs ("Hello" after each page
  // break) the stretch at its own place is pinned, not the first that reads
  // the same, which would delete and insert the paragraphs between.
  auto off_diagonal = [](std::size_t p, std::size_t q) { return p > q ? p - q : q - p; };
  auto consider = [&](std::size_t i, std::size_t j, bool unique) {
    const std::size_t k = std::min({x.stretch(i, j, unique), i_end - i, j_end - j});
    const std::size_t w = x.weight(i, k);
    if (w > best_w || (w == best_w && k > 0 && L > 0 && off_diagonal(i - i0, j - j0) < off_diagonal(bi, bj))) {
      best_w = w;
      bi = i - i0;
      bj = j - j0;
      L = k;
    }
  };
  // Stretches are cut at the piece's ends, so none from (i, j) weighs more
  // than the original units from i to the end, nor more than those from i
  // over as many units as the modified side has from j: past the first
  // pair these bounds cannot reach, no later one can (both only shrink as i
  // or j grows), and the search ends there.
  for (std::size_t i = i0; i < i_end; ++i) {
    if (x.weight(i, i_end - i) < best_w) break;
    if (x.b_key[i] == NONE) continue;
    const auto at = x.positions_of(x.b_key[i] >> 8);
    auto p = std::lower_bound(at.begin(), at.end(), j0);
    // A key held by many modified units (blank paragraphs, repeated lines)
    // pairs with each: past the first original unit pinned here, when no
    // stretch starting at i could weigh as much as the best so far, only the pair at
    // the first modified unit (which may continue a stretch from before it)
    // is weighed.
    if (i > i0 && at.size() > PRUNE_FROM && x.weight(i, std::min(x.start_max(i), i_end - i)) < best_w) {
      if (p != at.end() && *p == j0 && j0 < j_end) consider(i, j0, false);
      continue;
    }
    for (; p != at.end() && *p < j_end; ++p) {
      const std::size_t j = *p;
      if (x.weight(i, std::min(i_end - i, j_end - j)) < best_w) break;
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
}  // namespace detail

std::optional<Sequences> process_correlated_hashes_in_story(const Dom& dom, const CorrelatedSequence& s, bool merge) {
  CorrelatedSequence copy = s;
  auto r = pin_hashes(dom, copy, merge, PinSlice{});
  if (!r) return std::nullopt;
  return std::move(r->pieces);
}

namespace detail {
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
}  // namespace detail

std::optional<Sequences> find_common_at_beginning_and_end(const Dom& dom, const CorrelatedSequence& seq, double t,
                                                          bool merge) {
  CorrelatedSequence copy = seq;
  return common_ends(dom, copy, t, merge);
}

}  // namespace comparer::lcs
