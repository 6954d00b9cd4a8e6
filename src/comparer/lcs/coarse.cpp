// The coarse road of the matching engine: a region too large for the exact
// longest-common-run search (the product of its sides past the settings'
// exact_match_limit) is cut into pieces the exact search can take in bounded
// time. Units that occur once on each side anchor the cut (the longest
// increasing chain of them, each grown over its equal neighbours, becomes an
// Equal run); what lies between anchors stays Unknown, and a stretch still
// past the limit is cut into proportional slices. Every unit lands in exactly
// one piece, in order, so both readings of the redline are kept.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "comparer/lcs/lcs.h"

namespace comparer::lcs {

namespace {

using MutSpan = std::span<ComparisonUnit>;
using Hash = unsigned __int128;

Hash hash_of(const ComparisonUnit& u) { return u.is_word() ? u.word().hash_fnv128() : u.group().hash_fnv128; }

struct HashOf {
  std::size_t operator()(Hash h) const noexcept {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(h) ^ static_cast<std::uint64_t>(h >> 64));
  }
};

Units take(MutSpan s) { return Units(std::make_move_iterator(s.begin()), std::make_move_iterator(s.end())); }

void emit(MutSpan b, MutSpan a, CorrelationStatus status, Sequences& out) {
  CorrelatedSequence s;
  s.status = status;
  if (status != CorrelationStatus::Inserted) s.before = take(b);
  if (status != CorrelationStatus::Deleted) s.after = take(a);
  out.push_back(std::move(s));
}

void gap(MutSpan b, MutSpan a, Sequences& out) {
  if (!b.empty() && !a.empty())
    emit(b, a, CorrelationStatus::Unknown, out);
  else if (!a.empty())
    emit(b, a, CorrelationStatus::Inserted, out);
  else if (!b.empty())
    emit(b, a, CorrelationStatus::Deleted, out);
}

bool over(std::size_t n1, std::size_t n2, std::uint64_t limit) {
  return n1 != 0 && n2 > limit / n1;
}

// A stretch between anchors: whole when the exact search can take it, else
// in slices of proportional length whose products stay within the limit.
void slice(MutSpan b, MutSpan a, std::uint64_t limit, Sequences& out) {
  if (!over(b.size(), a.size(), limit)) {
    gap(b, a, out);
    return;
  }
  const double product = static_cast<double>(b.size()) * static_cast<double>(a.size());
  std::size_t k = static_cast<std::size_t>(std::ceil(std::sqrt(product / static_cast<double>(std::max<std::uint64_t>(limit, 1)))));
  k = std::clamp<std::size_t>(k + 1, 2, std::max(b.size(), a.size()));
  for (std::size_t t = 0; t < k; ++t) {
    const std::size_t b0 = b.size() * t / k, b1 = b.size() * (t + 1) / k;
    const std::size_t a0 = a.size() * t / k, a1 = a.size() * (t + 1) / k;
    gap(b.subspan(b0, b1 - b0), a.subspan(a0, a1 - a0), out);
  }
}

}  // namespace

bool past_exact_match_limit(std::size_t before, std::size_t after, const DuzAzizazuvSettings& settings) {
  return over(before, after, settings.exact_match_limit);
}

Sequences coarse_match(Units& before, Units& after, const DuzAzizazuvSettings& settings) {
  const MutSpan B(before), A(after);
  const std::uint64_t limit = settings.exact_match_limit;
  // Occurrences per hash on each side, with the position of the last one.
  struct Seen {
    std::size_t in_b = 0, in_a = 0, at_b = 0, at_a = 0;
  };
  std::unordered_map<Hash, Seen, HashOf> seen;
  seen.reserve(B.size() + A.size());
  for (std::size_t p = 0; p < B.size(); ++p) {
    auto& s = seen[hash_of(B[p])];
    ++s.in_b;
    s.at_b = p;
  }
  for (std::size_t q = 0; q < A.size(); ++q) {
    const auto it = seen.find(hash_of(A[q]));
    if (it == seen.end()) continue;
    ++it->second.in_a;
    it->second.at_a = q;
  }
  // Anchors in before order; the longest chain increasing in after order
  // (patience sorting, ties to the earliest).
  std::vector<std::pair<std::size_t, std::size_t>> anchors;
  for (std::size_t p = 0; p < B.size(); ++p) {
    const auto& s = seen.find(hash_of(B[p]))->second;
    if (s.in_b == 1 && s.in_a == 1) anchors.emplace_back(p, s.at_a);
  }
  std::vector<std::size_t> tails;  // index into anchors of the least tail per chain length
  std::vector<std::size_t> prev(anchors.size(), static_cast<std::size_t>(-1));
  for (std::size_t k = 0; k < anchors.size(); ++k) {
    const auto pos = std::lower_bound(tails.begin(), tails.end(), anchors[k].second,
                                      [&](std::size_t t, std::size_t q) { return anchors[t].second < q; });
    if (pos != tails.begin()) prev[k] = *(pos - 1);
    if (pos == tails.end())
      tails.push_back(k);
    else
      *pos = k;
  }
  std::vector<std::pair<std::size_t, std::size_t>> chain;
  for (std::size_t k = tails.empty() ? static_cast<std::size_t>(-1) : tails.back(); k != static_cast<std::size_t>(-1);
       k = prev[k])
    chain.push_back(anchors[k]);
  std::reverse(chain.begin(), chain.end());

  Sequences out;
  std::size_t cb = 0, ca = 0;
  for (const auto& [p, q] : chain) {
    if (p < cb || q < ca) continue;  // inside the run grown from the anchor before
    std::size_t sb = p, sa = q;
    while (sb > cb && sa > ca && hash_of(B[sb - 1]) == hash_of(A[sa - 1])) --sb, --sa;
    std::size_t eb = p + 1, ea = q + 1;
    while (eb < B.size() && ea < A.size() && hash_of(B[eb]) == hash_of(A[ea])) ++eb, ++ea;
    slice(B.subspan(cb, sb - cb), A.subspan(ca, sa - ca), limit, out);
    emit(B.subspan(sb, eb - sb), A.subspan(sa, ea - sa), CorrelationStatus::Equal, out);
    cb = eb;
    ca = ea;
  }
  slice(B.subspan(cb), A.subspan(ca), limit, out);
  return out;
}

}  // namespace comparer::lcs
