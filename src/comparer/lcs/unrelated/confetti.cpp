// The confetti gate and replacement: titles aligned, kept paragraph pairs
// matched word by word, everything else whole insertions and deletions.
#include <algorithm>
#include <set>

#include "comparer/lcs/lcs_internal.h"
#include "comparer/lcs/unrelated/unrelated.h"
#include "namespaces.h"
#include "util/ascii.h"

namespace comparer::lcs {

using comparer::ComparisonUnitGroupType;
using comparer::CorrelationStatus;
using detail::append;
using detail::code_points;
using detail::make_seq;

namespace {

// Bounds are clamped, so callers need not check them: on three units, 2 to 9 gives the last unit
// and 5 to 9 gives an empty list.
Units slice(UnitSpan s, std::size_t from, std::size_t to) {
  from = std::min(from, s.size());
  to = std::min(std::max(from, to), s.size());
  return Units(s.begin() + static_cast<std::ptrdiff_t>(from), s.begin() + static_cast<std::ptrdiff_t>(to));
}

// An empty list adds no sequence, which lets callers pass slices and pending lists without testing
// them; delete_block does the same.
void insert_block(Sequences& r, Units u) {
  if (!u.empty()) r.push_back(make_seq(std::nullopt, std::move(u), CorrelationStatus::Inserted));
}
void delete_block(Sequences& r, Units u) {
  if (!u.empty()) r.push_back(make_seq(std::move(u), std::nullopt, CorrelationStatus::Deleted));
}

// Hands the pair to the resolver as a single Unknown sequence, so the result may be any mix of
// equal, inserted and deleted sequences.
Sequences resolve_pair(Dom& dom, Units a, Units b, const DuzAzizazuvSettings& s) {
  Sequences one;
  one.push_back(make_seq(std::move(a), std::move(b), CorrelationStatus::Unknown));
  return resolve_correlated_sequences(dom, std::move(one), s);
}

// Works on a copy, so the changed threshold holds for one match and does not leak into the
// caller's settings.
DuzAzizazuvSettings with_threshold(const DuzAzizazuvSettings& s, double t) {
  DuzAzizazuvSettings c = s;
  c.detail_threshold = t;
  return c;
}

// Each unit by its direct contents, words rehashed by text, then matched.
// A word unit at the top of a list stands for itself (dropped, its text
// would be missing from both readings).
void flattened(Dom& dom, UnitSpan x, UnitSpan y, const DuzAzizazuvSettings& work, double threshold, Sequences& r) {
  Units fx = source_group_contents(x);
  Units fy = source_group_contents(y);
  rehash_words_by_text_content(dom, fx, fy);
  append(r, lcs(dom, std::move(fx), std::move(fy), with_threshold(work, threshold)));
}

// Two pairs cross when their order differs between the sides: (1, 3) and (2, 2) do. The
// comparisons are strict, so pairs that share an index do not count as crossing.
bool pairs_cross(const ResidualPair& p, const ResidualPair& q) {
  return (p.first < q.first && p.second > q.second) || (p.first > q.first && p.second < q.second);
}

bool crosses_any(const ResidualPair& p, const std::vector<ResidualPair>& taken) {
  return std::any_of(taken.begin(), taken.end(), [&](const ResidualPair& q) { return pairs_cross(p, q); });
}

// Puts the pairs in the order of the modified side. As long as none cross and no index repeats,
// the original indexes then rise as well.
void sort_by_modified(std::vector<ResidualPair>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const ResidualPair& x, const ResidualPair& y) { return x.second < y.second; });
}

// Tokens longer than 15 bytes are never noise; shorter ones are looked up ignoring ASCII case.
bool is_noise_last(std::string_view t) {
  if (t.size() > 15) return false;
  return std::any_of(LAST_TOKEN_NOISE_WORDS.begin(), LAST_TOKEN_NOISE_WORDS.end(),
                     [&](std::string_view w) { return util::ascii::iequals(w, t); });
}

}  // namespace

// ---- Residual pairs ----

std::vector<ResidualPair> same_slot_pairs(const Dom& dom, UnitSpan a, UnitSpan b) {
  // Slots count Paragraph groups only, so a word or another kind of group between two paragraphs
  // does not shift them. The pairs returned hold positions in a and b, not slot numbers.
  std::vector<std::size_t> pa, pb;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].is_group() && a[i].group().group_type == ComparisonUnitGroupType::Paragraph) pa.push_back(i);
  for (std::size_t i = 0; i < b.size(); ++i)
    if (b[i].is_group() && b[i].group().group_type == ComparisonUnitGroupType::Paragraph) pb.push_back(i);
  const std::size_t m = std::min(pa.size(), pb.size());
  std::vector<ResidualPair> out;
  // Gives up when one side has more than three times the paragraphs of the other: 2 against 6 goes
  // on, 2 against 7 does not.
  if (m == 0 || 3 * m < std::max(pa.size(), pb.size())) return out;
  std::vector<WordRecord> wa, wb;
  for (std::size_t k = 0; k < m; ++k) {
    wa.push_back(same_slot_words(dom, a[pa[k]]));
    wb.push_back(same_slot_words(dom, b[pb[k]]));
  }
  auto overlap = [](const WordRecord& x, const WordRecord& y) {
    std::size_t n = 0;
    for (const auto& w : x.content)
      if (y.content.contains(w)) ++n;
    return n;
  };
  std::vector<bool> used_a(m, false), used_b(m, false);
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t s = overlap(wa[k], wb[k]);
    if (s == 0) continue;
    const std::size_t lo = std::min(wa[k].count, wb[k].count), hi = std::max(wa[k].count, wb[k].count);
    // One shared word is not enough when the word counts are more than threefold apart: 4 and 12
    // pass, 4 and 13 fail.
    if (s == 1 && 3 * lo < hi) continue;
    // A slot loses its pair if either paragraph shares strictly more words with a paragraph of
    // another slot that is still unused. Ties keep the slot, and slots already accepted no longer
    // compete.
    bool beaten = false;
    for (std::size_t x = 0; x < m && !beaten; ++x)
      if (x != k && !used_a[x] && overlap(wa[x], wb[k]) > s) beaten = true;
    for (std::size_t y = 0; y < m && !beaten; ++y)
      if (y != k && !used_b[y] && overlap(wa[k], wb[y]) > s) beaten = true;
    if (beaten) continue;
    used_a[k] = used_b[k] = true;
    out.emplace_back(pa[k], pb[k]);
  }
  return out;
}

std::vector<ResidualPair> stamp_residual_pairs(const Dom& dom, UnitSpan a, UnitSpan b) {
  struct Candidate {
    unsigned tier;
    double score;
    std::size_t i;
    std::size_t j;
  };
  // The tokens of b are prepared once, since the loop below goes over b again for each unit of a.
  std::vector<std::vector<std::string>> lb(b.size());
  std::vector<TokenSet> sb(b.size());
  std::vector<std::optional<std::string>> lastb(b.size());
  for (std::size_t j = 0; j < b.size(); ++j) {
    lb[j] = para_text_token_list(dom, b[j]);
    sb[j] = TokenSet(lb[j].begin(), lb[j].end());
    lastb[j] = last_significant_token(lb[j]);
  }
  std::vector<Candidate> cands;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto la = para_text_token_list(dom, a[i]);
    const TokenSet sa(la.begin(), la.end());
    if (sa.empty()) continue;
    const auto sig_a = significant_tokens(sa);
    const auto last_a = last_significant_token(la);
    for (std::size_t j = 0; j < b.size(); ++j) {
      const auto& setb = sb[j];
      if (setb.empty()) continue;
      std::size_t shared = 0;
      for (const auto& t : sig_a)
        if (setb.contains(t)) ++shared;
      // Short means that both sides have at most 8 distinct tokens; the flag changes the shared
      // count and the score asked for below.
      bool is_short = false;
      bool last_allowed = true;
      if (sa.size() <= 8)
        is_short = setb.size() <= 8;
      else if (sa.size() > 16)
        last_allowed = false;
      const bool same_last = last_allowed && last_a && sa.size() <= 16 && setb.size() <= 16 && lastb[j] &&
                             *last_a == *lastb[j];
      bool function_word = false;
      // Only the first unit of a gets this chance: a short pair that shares no significant token
      // may still qualify through a common "the", "and" or "for".
      if (shared == 0 && i == 0 && is_short) {
        for (const auto& t : sa) {
          if (t.size() != 3 || !(util::ascii::iequals(t, "the") || util::ascii::iequals(t, "and") || util::ascii::iequals(t, "for"))) continue;
          if (std::any_of(setb.begin(), setb.end(), [&](const std::string& u) { return util::ascii::iequals(u, t); })) {
            function_word = true;
            break;
          }
        }
      }
      const bool prefix = b.size() <= 20 && ordered_shared_prefix_sig(la, lb[j]) >= 2;
      // Looks for the last significant token of a anywhere in the other unit. It applies only when
      // both lists have fewer than five units, past the first unit of a, and when the partner sits
      // at a later position.
      const bool last_in_other =
          last_a && !is_noise_last(*last_a) &&
          std::any_of(lb[j].begin(), lb[j].end(), [&](const std::string& u) { return util::ascii::iequals(u, *last_a); }) &&
          i > 0 && j > i && a.size() < 5 && b.size() < 5 && sa.size() <= 16 && setb.size() <= 16;
      const std::size_t need = (last_in_other || prefix || function_word || same_last) ? 1 : (is_short ? 2 : 3);
      // A prefix or function word match passes even with no shared significant token. The two
      // last-token signals only lower the need to one. Without a signal, a short pair needs two
      // and a longer one three.
      if (!(shared >= need || prefix || function_word)) continue;
      std::size_t common = 0;
      for (const auto& t : sa)
        if (setb.contains(t)) ++common;
      // The score is shared tokens over the union: sets of 4 and 6 with 2 in common give 2 / 8 =
      // 0.25, which just meets the default threshold.
      const std::size_t uni = sa.size() + setb.size() - common;
      const double score = uni == 0 ? 0.0 : static_cast<double>(common) / static_cast<double>(uni);
      double threshold = 0.25;
      if (same_last)
        threshold = is_short ? 0.1 : 0.05;
      else if (last_in_other)
        threshold = 0.05;
      else if (function_word || prefix)
        threshold = 0.1;
      // The small addend keeps a score equal to its threshold from failing through rounding.
      if (score + 1e-12 < threshold) continue;
      // The tier outweighs the score: a pair with the same last token and a score of 0.06 is taken
      // before a tier 1 pair with 0.9.
      cands.push_back({same_last ? 3u : (last_in_other ? 2u : 1u), score, i, j});
    }
  }
  // Ties in tier and score go to the earlier unit of b, then of a. The greedy choice below depends
  // on this order, so changing it changes which pairs survive.
  std::stable_sort(cands.begin(), cands.end(), [](const Candidate& x, const Candidate& y) {
    if (x.tier != y.tier) return x.tier > y.tier;
    if (x.score > y.score) return true;
    if (x.score < y.score) return false;
    if (x.j != y.j) return x.j < y.j;
    return x.i < y.i;
  });
  std::vector<bool> taken_a(a.size(), false), taken_b(b.size(), false);
  std::vector<ResidualPair> pairs;
  for (const auto& c : cands) {
    if (taken_a[c.i] || taken_b[c.j]) continue;
    // A pair crossing one already taken would reorder the original's
    // paragraphs in the rejected reading.
    if (crosses_any({c.i, c.j}, pairs)) continue;
    taken_a[c.i] = taken_b[c.j] = true;
    pairs.emplace_back(c.i, c.j);
  }
  sort_by_modified(pairs);
  return pairs;
}

// Slot pairs are used only if they cover both lists completely; a partial set is thrown away and
// the scored pairs are tried instead. With more than six units in a, the result is then empty.
std::vector<ResidualPair> choose_residual_pairs(const Dom& dom, UnitSpan a, UnitSpan b) {
  auto slots = same_slot_pairs(dom, a, b);
  if (a.size() == b.size() && !slots.empty() && slots.size() == b.size()) return slots;
  if (a.size() >= 1 && a.size() <= 6 && !b.empty()) return stamp_residual_pairs(dom, a, b);
  return {};
}

// Adds at most one pair, made of the last unpaired unit on each side. The loops overwrite la and
// lb as they go, so the last hit remains.
void extend_with_trailing_pair(const Dom& dom, UnitSpan a, UnitSpan b, std::vector<ResidualPair>& pairs) {
  std::optional<std::size_t> la, lb;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::none_of(pairs.begin(), pairs.end(), [&](const ResidualPair& p) { return p.first == i; })) la = i;
  for (std::size_t j = 0; j < b.size(); ++j)
    if (std::none_of(pairs.begin(), pairs.end(), [&](const ResidualPair& p) { return p.second == j; })) lb = j;
  if (!la || !lb) return;
  const auto ta = para_text_tokens_from_units(dom, a.subspan(*la, 1));
  const auto tb = para_text_tokens_from_units(dom, b.subspan(*lb, 1));
  // Both units must have fewer than five tokens and, by the next check, share none of four or more
  // code points.
  if (ta.size() >= 5 || tb.size() >= 5) return;
  for (const auto& t : ta)
    if (code_points(t) >= 4 && tb.contains(t)) return;
  if (crosses_any({*la, *lb}, pairs)) return;
  pairs.emplace_back(*la, *lb);
  // The new pair was appended at the end and may belong earlier, so the order by modified index is
  // restored.
  sort_by_modified(pairs);
}

// ---- The gate and the replacement ----

bool should_stamp_confetti(const Dom& dom, UnitSpan a, UnitSpan b) {
  // Replacement is chosen when either side has fewer than 40 significant tokens, or when the
  // shared part of the smaller set is below 0.55. With 40 and 100 tokens, 21 shared give 0.525 and
  // true, 22 give 0.55 and false.
  const auto sa = significant_body_tokens(dom, a);
  const auto sb = significant_body_tokens(dom, b);
  const std::size_t lo = std::min(sa.size(), sb.size());
  if (lo < 40) return true;
  std::size_t common = 0;
  for (const auto& t : sa.size() <= sb.size() ? sa : sb)
    if ((sa.size() <= sb.size() ? sb : sa).contains(t)) ++common;
  return static_cast<double>(common) / static_cast<double>(lo) + 1e-12 < 0.55;
}

namespace {

// The title is the first group with real text; words at the top level are passed over even if they
// have text.
std::optional<std::size_t> title_index(const Dom& dom, UnitSpan s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i].is_group() && run_real_text_len(dom, s.subspan(i, 1)) > 0) return i;
  return std::nullopt;
}

// Walks b in order and emits each unit of a and b once. With three units on each side and the pair
// (1, 2), it inserts b0 and b1, deletes a0, resolves a1 against b2 and deletes a2. The pairs must
// not cross, or units of a would come out in the wrong order.
void emit_paired(Dom& dom, const Units& a, const Units& b, const std::vector<ResidualPair>& pairs,
                 const DuzAzizazuvSettings& work, Sequences& r) {
  std::vector<bool> emitted(a.size(), false), paired(a.size(), false);
  for (const auto& p : pairs) paired[p.first] = true;
  // Neighbouring unpaired units of b gather here and come out as one insertion.
  Units pending;
  for (std::size_t j = 0; j < b.size(); ++j) {
    const auto it = std::find_if(pairs.begin(), pairs.end(), [&](const ResidualPair& p) { return p.second == j; });
    if (it == pairs.end()) {
      pending.push_back(b[j]);
      continue;
    }
    insert_block(r, std::move(pending));
    pending.clear();
    Units d;
    // Paired units of a are skipped, since each is emitted at its own partner's turn; deleting one
    // here would output it twice.
    for (std::size_t k = 0; k < it->first; ++k)
      if (!emitted[k] && !paired[k]) {
        emitted[k] = true;
        d.push_back(a[k]);
      }
    delete_block(r, std::move(d));
    emitted[it->first] = true;
    append(r, resolve_pair(dom, Units{a[it->first]}, Units{b[j]}, work));
  }
  insert_block(r, std::move(pending));
  Units rest;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (!emitted[k]) rest.push_back(a[k]);
  delete_block(r, std::move(rest));
}

// Chooses a treatment from the sizes of the two lists and from shared tokens. Each path must
// account for every unit of a and b, as a match, an insertion or a deletion; a missed one would
// vanish from the result. Sizes that fit no branch end in rung_s.
void unpaired_ladder(Dom& dom, const Units& a, const Units& b, const DuzAzizazuvSettings& work, Sequences& r) {
  const std::size_t n = a.size(), m = b.size();
  // Assumes that the caller has already emitted the first two units of both sides.
  auto tail = [&] {
    if (m > 2) insert_block(r, slice(b, 2, m));
    if (n > 2) delete_block(r, slice(a, 2, n));
  };
  auto set_of = [&](const ComparisonUnit& u) { return para_text_tokens_joined(dom, u); };
  auto rung_s = [&] {
    if (n >= 3 && n <= 6 && m >= 3 && m <= 6 && residual_title_ends_demo(dom, b[0]) &&
        residual_has_this_body_after_non_this(dom, b) && residual_para_starts_this(dom, a[1])) {
      // The units of b before its first match are inserted and the first unit of a is deleted;
      // what remains on both sides is matched with threshold 0.
      std::size_t k = 1;
      while (k < m && !residual_para_starts_this(dom, b[k])) ++k;
      insert_block(r, slice(b, 0, k));
      delete_block(r, slice(a, 0, 1));
      flattened(dom, UnitSpan(a).subspan(1), UnitSpan(b).subspan(k), work, 0.0, r);
      return;
    }
    if (n >= 2 && n <= 6 && m >= 2 && m <= 6) {
      if (residual_sets_weakly_related(dom, a, b)) {
        flattened(dom, a, b, work, 0.005, r);
        return;
      }
      if (residual_title_ends_demo(dom, b[0]) && residual_bodies_this_cousins(dom, a, b)) {
        insert_block(r, slice(b, 0, 1));
        delete_block(r, slice(a, 0, 1));
        flattened(dom, UnitSpan(a).subspan(1), UnitSpan(b).subspan(1), work, 0.005, r);
        return;
      }
    }
    // The last resort, also reached when a side has fewer than two or more than six units: all of
    // b inserted, then all of a deleted. Empty sides add nothing.
    insert_block(r, b);
    delete_block(r, a);
  };
  // A short original against a long modified side. The first unit of b is inserted in every path
  // here, so the matches below start at its second.
  if (n >= 2 && n <= 6 && m >= 8) {
    insert_block(r, slice(b, 0, 1));
    const auto t = last_significant_token(para_text_token_list(dom, b[1]));
    // The last significant token of b[1] must occur in a[1] but not in a[0], which ties b[1] to
    // the second unit rather than the first.
    if (t && set_of(a[1]).contains(*t) && !set_of(a[0]).contains(*t)) {
      if (residual_shared_sig_count(dom, a, b) == 0) {
        append(r, lcs(dom, slice(a, 0, 2), slice(b, 1, 2), work));
        tail();
      } else {
        flattened(dom, a, UnitSpan(b).subspan(1), work, 0.005, r);
      }
      return;
    }
    const auto s0 = set_of(a[0]);
    const auto s1 = set_of(b[1]);
    const double j = token_jaccard(s0, s1);
    std::size_t s = 0;
    for (const auto& x : s0)
      if (code_points(x) >= 4 && s1.contains(x)) ++s;
    // With a Jaccard score under 0.08 and no shared token of four or more code points, a[0] and
    // b[1] are not matched. The insertion starts at 1 because b[0] is already out.
    if (j + 1e-12 < 0.08 && s == 0) {
      insert_block(r, slice(b, 1, m));
      delete_block(r, a);
      return;
    }
    append(r, lcs(dom, slice(a, 0, 1), slice(b, 1, 2), work));
    if (n > 1) delete_block(r, slice(a, 1, 2));
    tail();
    return;
  }
  if (n >= 8 && m >= 2 && m <= 6) {
    const auto t = last_significant_token(para_text_token_list(dom, a[1]));
    if (t && last_token_in_only(set_of(b[1]), set_of(a[0]), *t, true)) {
      insert_block(r, slice(b, 0, 1));
      append(r, lcs(dom, slice(a, 0, 2), slice(b, 1, 2), work));
      tail();
      return;
    }
    // Only a head of a, one unit longer than b, takes part in the match: with m = 4, five units
    // are matched and the rest of a is deleted.
    const std::size_t k = std::min(n, m + 1);
    const std::size_t s = residual_shared_sig_count(dom, a, b);
    const bool d = residual_title_ends_demo(dom, b[0]);
    // The longer a is, the more evidence is asked for: up to 40 units one shared token will do,
    // from 41 to 80 the title test must hold too, and beyond that five shared tokens and a Jaccard
    // score of 0.12 are needed. That last route is also open from 41 units on.
    bool head = (n <= 40 && s >= 1) || (n >= 41 && s >= 1 && d && n <= 80);
    if (!head && n >= 41 && s >= 5)
      head = token_jaccard(para_text_tokens_from_units(dom, a), para_text_tokens_from_units(dom, b)) + 1e-12 >= 0.12;
    if (head) {
      flattened(dom, UnitSpan(a).subspan(0, k), b, work, 0.005, r);
      if (k < n) delete_block(r, slice(a, k, n));
      return;
    }
  }
  rung_s();
}

}  // namespace

// Returns an empty result, with nothing built, when either side has no title. Otherwise the titles
// are resolved against each other, and the units after them go to the first treatment that fits:
// colon lists, position by position, chosen pairs, then the ladder.
std::optional<Sequences> stamp_confetti_then_replace(Dom& dom, UnitSpan a, UnitSpan b,
                                                     const DuzAzizazuvSettings& settings) {
  DuzAzizazuvSettings work = settings;
  // Set on a copy that is passed to every match below, so the caller's settings stay as they are.
  work.no_paragraph_token_pairing = true;
  const auto ta = title_index(dom, a);
  if (!ta) return std::nullopt;
  const auto tb = title_index(dom, b);
  if (!tb) return std::nullopt;
  // Units before the titles (blank paragraphs, pictures) come first as
  // whole blocks, so that every reading keeps the order of its paragraphs.
  Sequences r;
  insert_block(r, slice(b, 0, *tb));
  delete_block(r, slice(a, 0, *ta));
  append(r, resolve_pair(dom, Units{a[*ta]}, Units{b[*tb]}, work));
  const Units ra = slice(a, *ta + 1, a.size());
  const Units rb = slice(b, *tb + 1, b.size());
  if (ra.size() >= 3 && ra.size() <= 10 && rb.size() >= 3 && rb.size() <= 10 &&
      residual_looks_like_colon_list(dom, ra) && residual_looks_like_colon_list(dom, rb)) {
    flattened(dom, ra, rb, work, 0.005, r);
    return r;
  }
  auto pairs = choose_residual_pairs(dom, ra, rb);
  // Position by position matching needs equal lists of 2 to 6 units and no chosen pair off the
  // diagonal. An empty pair list meets that condition too.
  if (ra.size() == rb.size() && ra.size() >= 2 && ra.size() <= 6 &&
      std::all_of(pairs.begin(), pairs.end(), [](const ResidualPair& p) { return p.first == p.second; }) &&
      para_zip_diagonal_dominant(dom, ra, rb)) {
    const auto st = m123_diagonal_stats(dom, ra, rb);
    const bool long_shared = long_token_zip(dom, ra, rb);
    const bool strong = st.min + 1e-12 >= 0.14 && st.mean + 1e-12 >= 0.16;
    const bool only_first =
        std::none_of(pairs.begin(), pairs.end(), [](const ResidualPair& p) { return p.first != 0; });
    // When no pair lies beyond the first unit and long tokens are shared, a rest_max of 0.09 can
    // stand in for the strong test. A min of 0.05 and a rest_max of 0.10 are then accepted, but
    // refused otherwise.
    const bool accept = (only_first && long_shared) ? (strong || st.rest_max + 1e-12 >= 0.09) : strong;
    if (accept) {
      for (std::size_t k = 0; k < ra.size(); ++k) append(r, resolve_pair(dom, Units{ra[k]}, Units{rb[k]}, work));
      return r;
    }
  }
  if (!pairs.empty()) {
    // Extended only after the emptiness test, so a trailing pair joins other pairs but never keeps
    // the ladder from running by itself.
    extend_with_trailing_pair(dom, ra, rb, pairs);
    emit_paired(dom, ra, rb, pairs, work, r);
    return r;
  }
  unpaired_ladder(dom, ra, rb, work, r);
  return r;
}

}  // namespace comparer::lcs
