// Ready alignments of the unrelated-source verdict: the positional zip of
// text paragraphs and the junction seam.
#include <algorithm>
#include <unordered_set>

#include "comparer/lcs/lcs_internal.h"
#include "comparer/lcs/unrelated/unrelated.h"
#include "namespaces.h"

namespace comparer::lcs {

using comparer::ComparisonUnitGroupType;
using comparer::CorrelationStatus;
using detail::is_group_of;
using detail::is_lone_mark_word;
using detail::make_seq;

namespace {

// Turns two unit lists into finished correlation sequences, or answers none when their shape does
// not fit. The zip pairs the k-th text paragraph of one side with the k-th of the other, hands the
// inside of each pair to resolve_correlated_sequences, and passes what lies between the pairs
// through as inserted or deleted. The seam does no matching: it puts the whole of b before the
// whole of a, and they can meet in one shared paragraph mark. The mark helper splits a paragraph's
// words from its closing mark, so that the two can get different statuses.
Units slice(UnitSpan s, std::size_t from, std::size_t to) {
  return Units(s.begin() + static_cast<std::ptrdiff_t>(from), s.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

Units text_paragraphs(const Dom& dom, UnitSpan units) {
  Units out;
  for (const auto& u : units)
    if (u.is_group() && unit_has_text_token(dom, u)) out.push_back(u);
  return out;
}

// Uses the same test as text_paragraphs, so entry k here is the position of entry k there. The zip
// indexes both lists with one counter and breaks if the tests drift apart.
std::vector<std::size_t> text_paragraph_indices(const Dom& dom, UnitSpan units) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < units.size(); ++i)
    if (units[i].is_group() && unit_has_text_token(dom, units[i])) out.push_back(i);
  return out;
}

// Takes the mark out of units and returns it, so the caller is left with the words alone. The back
// is tried first and the front only if the back is no mark; a list of one mark ends up empty.
std::optional<ComparisonUnit> take_paragraph_mark(const Dom& dom, Units& units) {
  if (units.empty()) return std::nullopt;
  if (is_lone_mark_word(dom, units.back())) {
    auto m = std::move(units.back());
    units.pop_back();
    return m;
  }
  if (is_lone_mark_word(dom, units.front())) {
    auto m = std::move(units.front());
    units.erase(units.begin());
    return m;
  }
  return std::nullopt;
}

bool units_have_visible_text(const Dom& dom, UnitSpan units) {
  return run_real_text_len(dom, units) > 0;
}

std::optional<Sequences> positional_title_token_zip(Dom& dom, UnitSpan a, UnitSpan b,
                                                    const DuzAzizazuvSettings& settings) {
  const auto pa = text_paragraphs(dom, a);
  const auto pb = text_paragraphs(dom, b);
  if (pa.empty() || pb.empty()) return std::nullopt;
  std::unordered_set<std::string> ha, hb;
  for (const auto& u : pa) ha.insert(u.hash());
  for (const auto& u : pb) hb.insert(u.hash());
  const std::size_t n = std::min(pa.size(), pb.size());
  // A position whose hashes differ is refused when either paragraph also occurs somewhere on the
  // other side, since content has then moved. With X, Y against Y, Z the first position already
  // fails: X differs from Y, and Y is in ha.
  for (std::size_t i = 0; i < n; ++i)
    if (pa[i].hash() != pb[i].hash() && (hb.contains(pa[i].hash()) || ha.contains(pb[i].hash())))
      return std::nullopt;
  const auto ia = text_paragraph_indices(dom, a);
  const auto ib = text_paragraph_indices(dom, b);
  Sequences r;
  // The next unit of each side not yet put out. Every unit before them is already in r.
  std::size_t ca = 0, cb = 0;
  for (std::size_t j = 0; j < n; ++j) {
    // Units skipped on the way to the next pair go out whole, insertions first. With cb at 0 and
    // ib[j] at 2, units 0 and 1 of b become one inserted sequence.
    if (cb < ib[j]) r.push_back(make_seq(std::nullopt, slice(b, cb, ib[j]), CorrelationStatus::Inserted));
    if (ca < ia[j]) r.push_back(make_seq(slice(a, ca, ia[j]), std::nullopt, CorrelationStatus::Deleted));
    ca = ia[j];
    cb = ib[j];
    auto ga = group_contents(pa[j]);
    auto gb = group_contents(pb[j]);
    auto ma = take_paragraph_mark(dom, ga);
    auto mb = take_paragraph_mark(dom, gb);
    // The marks are out of both lists by now, so the new hashes and the matching below deal with
    // the words only.
    rehash_words_by_text_content(dom, ga, gb);
    if (!ga.empty() && !gb.empty()) {
      Sequences one;
      // The unknown sequence holds this one pair, so no match can reach into a neighbouring
      // paragraph.
      one.push_back(make_seq(std::move(ga), std::move(gb), CorrelationStatus::Unknown));
      auto got = resolve_correlated_sequences(dom, std::move(one), settings);
      r.insert(r.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
    } else if (!ga.empty()) {
      r.push_back(make_seq(std::move(ga), std::nullopt, CorrelationStatus::Deleted));
    } else if (!gb.empty()) {
      r.push_back(make_seq(std::nullopt, std::move(gb), CorrelationStatus::Inserted));
    }
    // Two marks are paired as equal however different the words are, which keeps the pair one
    // paragraph. A mark without a partner follows its own side.
    if (ma && mb)
      r.push_back(make_seq(Units{std::move(*ma)}, Units{std::move(*mb)}, CorrelationStatus::Equal));
    else if (ma)
      r.push_back(make_seq(Units{std::move(*ma)}, std::nullopt, CorrelationStatus::Deleted));
    else if (mb)
      r.push_back(make_seq(std::nullopt, Units{std::move(*mb)}, CorrelationStatus::Inserted));
    ++ca;
    ++cb;
  }
  // The tails also hold the surplus text paragraphs of the longer side: with 3 against 5, the last
  // two of b go out as inserted here.
  if (cb < b.size()) r.push_back(make_seq(std::nullopt, slice(b, cb, b.size()), CorrelationStatus::Inserted));
  if (ca < a.size()) r.push_back(make_seq(slice(a, ca, a.size()), std::nullopt, CorrelationStatus::Deleted));
  if (r.empty()) return std::nullopt;
  return r;
}

std::optional<Sequences> junction_seam(const Dom& dom, UnitSpan a, UnitSpan b, std::size_t n_a, std::size_t n_b) {
  if (a.empty() || b.empty()) return std::nullopt;
  auto has_table = [](UnitSpan s) {
    return std::any_of(s.begin(), s.end(),
                       [](const ComparisonUnit& u) { return is_group_of(u, ComparisonUnitGroupType::Table); });
  };
  if (has_table(a) && has_table(b)) return std::nullopt;
  if (n_a == n_b) return std::nullopt;
  // An original of several paragraphs and nothing in them (empty paragraphs
  // and section breaks) was not replaced: text added to it is an
  // insertion beside the paragraphs it keeps, which the ordinary matching
  // pairs.
  if (n_a == 0 && a.size() > 1) return std::nullopt;
  if (parallel_sectioned_demos(dom, a, b)) return std::nullopt;
  if (short_ooxml_property_demo(dom, a) && short_ooxml_property_demo(dom, b)) return std::nullopt;
  if (ooxml_x_short_table_demo(dom, a, b) || (n_a <= 50 && n_b <= 50 && titles_share_last_sig(dom, a, b)))
    return std::nullopt;
  // Only a's first and b's last unit are opened below, so only these two must be paragraphs; the
  // others are moved whole.
  if (!is_group_of(a.front(), ComparisonUnitGroupType::Paragraph) ||
      !is_group_of(b.back(), ComparisonUnitGroupType::Paragraph))
    return std::nullopt;
  const Units ca = group_contents(a.front());
  const Units cb = group_contents(b.back());
  // Further down, ca.back() and cb.back() are put out as marks without another look, so both must
  // be proven marks here.
  if (ca.empty() || !is_lone_mark_word(dom, ca.back()) || cb.empty() || !is_lone_mark_word(dom, cb.back()))
    return std::nullopt;
  if (!units_have_visible_text(dom, cb)) return std::nullopt;
  Sequences r;
  if (a.size() == 1 && !marks_end_sections_alike(dom, ca.back(), cb.back())) {
    // The original's one paragraph ends a section the modified's last does
    // not (or the reverse): its mark stays its own, deleted with it before
    // the modified's paragraphs, so that each reading keeps its sections.
    r.push_back(make_seq(slice(a, 0, a.size()), std::nullopt, CorrelationStatus::Deleted));
    r.push_back(make_seq(std::nullopt, slice(b, 0, b.size()), CorrelationStatus::Inserted));
    return r;
  }
  // With a = P and b = Q, R the result is Q and R's words inserted, P's words deleted, then the
  // two marks as equal. With a = P, S it is Q, R's words and R's mark inserted, then P's words,
  // P's mark and S deleted.
  if (b.size() > 1) r.push_back(make_seq(std::nullopt, slice(b, 0, b.size() - 1), CorrelationStatus::Inserted));
  if (cb.size() > 1) r.push_back(make_seq(std::nullopt, slice(cb, 0, cb.size() - 1), CorrelationStatus::Inserted));
  if (a.size() > 1) {
    // The modified side's closing mark goes with its paragraph's words, so
    // that accepting every change keeps that paragraph.
    r.push_back(make_seq(std::nullopt, Units{cb.back()}, CorrelationStatus::Inserted));
  }
  if (ca.size() > 1) r.push_back(make_seq(slice(ca, 0, ca.size() - 1), std::nullopt, CorrelationStatus::Deleted));
  if (a.size() == 1) {
    r.push_back(make_seq(Units{ca.back()}, Units{cb.back()}, CorrelationStatus::Equal));
  } else {
    r.push_back(make_seq(Units{ca.back()}, std::nullopt, CorrelationStatus::Deleted));
    r.push_back(make_seq(slice(a, 1, a.size()), std::nullopt, CorrelationStatus::Deleted));
  }
  return r;
}

}  // namespace comparer::lcs
