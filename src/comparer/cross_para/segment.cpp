// comparer cross_para: matching units, the weighted unit LCS and the
// segmentation of a region into stretches between paragraph closings.
#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "comparer/cross_para/cross_para.h"
#include "comparer/input/text_numbers.h"

namespace comparer::cross_para {

namespace {

constexpr std::size_t PAIR_CAP = 1'000'000;

bool text_has_non_white(const std::string& text) {
  // Most separators are one ASCII byte, its own scalar.
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80) return !is_white(static_cast<unsigned char>(text[0]));
  return any_scalar(text, [](char32_t c) { return !is_white(c); });
}

bool is_start(const std::vector<std::size_t>& starts, std::size_t t) {
  return std::binary_search(starts.begin(), starts.end(), t);
}

}  // namespace

std::vector<std::size_t> paragraph_starts(const Tokens& tokens) {
  std::vector<std::size_t> starts{0};
  for (const auto& p : tokens) starts.push_back(starts.back() + p.size());
  return starts;
}

std::vector<Unit> build_units(const std::vector<const Tok*>& flat, const std::vector<std::size_t>& starts,
                              std::size_t from, std::size_t to) {
  std::vector<Unit> units;
  to = std::min(to, flat.size());
  if (to > from) units.reserve(std::min<std::size_t>(to - from, 64));
  std::size_t i = from;
  while (i < to) {
    const Tok& t = *flat[i];
    if (t.sep) {
      ++i;
      continue;
    }
    Unit u{t.text, t.text, t.text, i, 0, t.chars};
    std::size_t e = i + 1;
    while (e + 1 < to) {
      const Tok& s = *flat[e];
      const Tok& w = *flat[e + 1];
      if (!s.sep || !text_has_non_white(s.text) || w.sep || is_start(starts, e) || is_start(starts, e + 1)) break;
      u.key += s.text;
      u.key += w.text;
      u.last = w.text;
      u.weight += s.chars + w.chars;
      e += 2;
    }
    u.count = e - i;
    units.push_back(std::move(u));
    i = e;
  }
  return units;
}

namespace {

// Tables of at least this many cells per unit compare numbers given once
// a text; smaller ones compare the texts, as numbering them would cost more.
constexpr std::size_t NUMBERED_CELLS_PER_UNIT = 8;

// The weighted LCS of n units against m by weight(i, j) (0: no match),
// its pairs appended to out, each index past skip.
// Every cell above the last row and left of the last column is written
// before it is read, so only those two edges start at zero.
template <typename Weight>
void weighted_lcs(std::size_t n, std::size_t m, const Weight& weight, std::size_t skip, std::vector<Match>& out) {
  const std::size_t w = m + 1;
  const std::unique_ptr<std::uint64_t[]> d(new std::uint64_t[(n + 1) * w]);
  for (std::size_t j = 0; j <= m; ++j) d[n * w + j] = 0;
  for (std::size_t i = 0; i < n; ++i) d[i * w + m] = 0;
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      std::uint64_t best = std::max(d[(i + 1) * w + j], d[i * w + j + 1]);
      if (const std::uint64_t x = weight(i, j); x > 0) best = std::max(best, x + d[(i + 1) * w + j + 1]);
      d[i * w + j] = best;
    }
  }
  std::size_t i = 0, j = 0;
  while (i < n && j < m) {
    const std::uint64_t x = weight(i, j);
    if (x > 0 && d[i * w + j] == x + d[(i + 1) * w + j + 1]) {
      out.emplace_back(skip + i, skip + j);
      ++i;
      ++j;
    } else if (d[(i + 1) * w + j] < d[i * w + j + 1]) {
      ++j;
    } else {
      ++i;
    }
  }
}

}  // namespace

std::vector<Match> unit_lcs(const std::vector<Unit>& a_all, const std::vector<Unit>& b_all, bool partial,
                            const std::function<bool(std::size_t, std::size_t)>& forbid) {
  if (a_all.empty() || b_all.empty()) return {};
  // A common head of units of equal key and weight, lone tokens where
  // partial matches count, is matched pair by pair: neither unit of the
  // first such pair weighs more with any other unit than with its twin, so
  // some heaviest list of matches holds the pair, and the walk from the
  // table's corner takes it. The table covers only what follows the head.
  std::vector<Match> out;
  std::size_t head = 0;
  for (; head < a_all.size() && head < b_all.size(); ++head) {
    const Unit& u = a_all[head];
    const Unit& v = b_all[head];
    if (u.key != v.key || u.weight != v.weight || (partial && (u.count != 1 || v.count != 1)) ||
        (forbid && forbid(head, head)))
      break;
    out.emplace_back(head, head);
  }
  const std::span<const Unit> a(a_all.data() + head, a_all.size() - head), b(b_all.data() + head, b_all.size() - head);
  const std::size_t n = a.size(), m = b.size();
  if (n == 0 || m == 0) return out;
  // A cell's weight, from the units' texts or from their numbers: a whole
  // match weighs the lighter unit; a partial one, a lone unit that is the
  // first or last text of a joined one.
  const auto weigh = [partial](const auto& u, const auto& v) -> std::uint64_t {
    if (u.key == v.key) return std::max<std::size_t>(1, std::min(u.weight, v.weight));
    if (!partial) return 0;
    if (u.count >= 2 && v.count == 1 && (v.key == u.first || v.key == u.last)) return std::max<std::size_t>(1, v.weight);
    if (u.count == 1 && v.count >= 2 && (u.key == v.first || u.key == v.last)) return std::max<std::size_t>(1, u.weight);
    return 0;
  };
  if (n * m < NUMBERED_CELLS_PER_UNIT * (n + m)) {
    weighted_lcs(
        n, m,
        [&](std::size_t i, std::size_t j) -> std::uint64_t {
          if (forbid && forbid(head + i, head + j)) return 0;
          return weigh(a[i], b[j]);
        },
        head, out);
    return out;
  }
  // A larger table numbers the keys, first and last texts once, one number
  // per distinct text, so each cell compares numbers; a unit's counts are
  // kept beside them.
  text_numbers::Numbering numbering;
  const auto number = [&](std::string_view t) { return numbering.add(t, atoms::fnv1a64(t)).first; };
  struct Facts {
    std::uint32_t key, first, last;
    std::size_t count, weight;
  };
  const auto facts_of = [&](std::span<const Unit> units) {
    std::vector<Facts> facts(units.size());
    for (std::size_t k = 0; k < units.size(); ++k) {
      const Unit& u = units[k];
      // A lone token's first and last texts are its key: numbered once.
      const std::uint32_t key = number(u.key);
      const std::uint32_t first = !partial ? 0 : u.first == u.key ? key : number(u.first);
      const std::uint32_t last = !partial ? 0 : u.last == u.first ? first : u.last == u.key ? key : number(u.last);
      facts[k] = {key, first, last, u.count, u.weight};
    }
    return facts;
  };
  const std::vector<Facts> fa = facts_of(a);
  const std::size_t of_a = numbering.size();
  const std::vector<Facts> fb = facts_of(b);
  // a's texts are numbered first: a cell can weigh only where b holds one
  // of them, so a table whose b texts are all new pairs nothing.
  if (std::all_of(fb.begin(), fb.end(), [&](const Facts& f) {
        return f.key >= of_a && (!partial || (f.first >= of_a && f.last >= of_a));
      }))
    return out;
  weighted_lcs(
      n, m,
      [&](std::size_t i, std::size_t j) -> std::uint64_t {
        if (forbid && forbid(head + i, head + j)) return 0;
        return weigh(fa[i], fb[j]);
      },
      head, out);
  return out;
}

void unit_match_tokens(const Unit& u, const Unit& v, std::vector<Match>& matches) {
  if (u.key == v.key && u.count == v.count) {
    for (std::size_t k = 0; k < u.count; ++k) matches.emplace_back(u.start + k, v.start + k);
  } else if (u.count >= 2 && v.count == 1) {
    matches.emplace_back(v.key == u.first ? u.start : u.start + u.count - 1, v.start);
  } else if (u.count == 1 && v.count >= 2) {
    matches.emplace_back(u.start, u.key == v.first ? v.start : v.start + v.count - 1);
  } else {
    matches.emplace_back(u.start, v.start);
  }
}

std::size_t para_of(const std::vector<std::size_t>& starts, std::size_t count, std::size_t t) {
  for (std::size_t p = 0; p < count; ++p)
    if (t < starts[p + 1]) return p;
  return count == 0 ? 0 : count - 1;
}

namespace {

// Binary-search form of para_of for long regions (same answer).
std::size_t para_at(const std::vector<std::size_t>& starts, std::size_t count, std::size_t t) {
  if (count == 0) return 0;
  const auto it = std::upper_bound(starts.begin() + 1, starts.begin() + static_cast<std::ptrdiff_t>(count) + 1, t);
  const auto p = static_cast<std::size_t>(it - (starts.begin() + 1));
  return std::min(p, count - 1);
}

enum class Ev : std::uint8_t { Match, PairClose, ModClose, OrigClose, OrigOnly, ModOnly };
struct Event {
  Ev kind;
  std::size_t a = 0;
  std::size_t b = 0;
};

class Segmenter {
 public:
  using Lists = std::vector<const std::vector<Tok>*>;

  Segmenter(const Tokens& original, const Tokens& modified,
            const std::vector<std::pair<std::size_t, std::size_t>>& anchors, bool reaches_end)
      : orig_(lists(original)), mod_(lists(modified)), anchors_(anchors), reaches_end_(reaches_end) {}
  // The anchored pair matches are kept in the stream, keyed by its paragraphs.
  Segmenter(Lists original, Lists modified, const Stream& stream, const Region& region)
      : orig_(std::move(original)), mod_(std::move(modified)), anchors_(region.anchors),
        reaches_end_(region.reaches_end), stream_(&stream), region_(&region) {}

  static Lists lists(const Tokens& tokens) {
    Lists out;
    out.reserve(tokens.size());
    for (const auto& p : tokens) out.push_back(&p);
    return out;
  }

  std::optional<std::vector<Segment>> run() {
    n_ = orig_.size();
    m_ = mod_.size();
    if (n_ == 0 || m_ == 0) return std::nullopt;
    rank_a_.assign(n_, NONE);
    rank_b_.assign(m_, NONE);
    for (std::size_t k = 0; k < anchors_.size(); ++k) {
      const auto [a, b] = anchors_[k];
      if (a >= n_ || b >= m_) return std::nullopt;
      if (k > 0 && (a <= anchors_[k - 1].first || b <= anchors_[k - 1].second)) return std::nullopt;
      rank_a_[a] = k;
      rank_b_[b] = k;
    }
    fully_ = anchors_.size() >= n_ && anchors_.size() >= m_;
    has_last_ = !anchors_.empty();
    if (has_last_) {
      la_ = anchors_.back().first;
      lb_ = anchors_.back().second;
    }
    pinned_ = reaches_end_ || (has_last_ && la_ == n_ - 1 && lb_ == m_ - 1);
    if (known_whole()) return std::nullopt;
    if (stream_) {
      const auto follow = [](const std::vector<std::size_t>& ps) {
        for (std::size_t k = 1; k < ps.size(); ++k)
          if (ps[k] != ps[k - 1] + 1) return false;
        return true;
      };
      contiguous_ = region_->original.size() == n_ && region_->modified.size() == m_ && follow(region_->original) &&
                    follow(region_->modified);
    }
    sa_ = starts_of(orig_);
    sb_ = starts_of(mod_);
    pa_of_ = paragraph_of_tokens(sa_);
    pb_of_ = paragraph_of_tokens(sb_);
    fa_.reserve(sa_.back());
    fb_.reserve(sb_.back());
    for (const auto* p : orig_)
      for (const auto& t : *p) fa_.push_back(&t);
    for (const auto* p : mod_)
      for (const auto& t : *p) fb_.push_back(&t);

    std::vector<Match> anchored;
    if (!anchored_matches(anchored)) return std::nullopt;
    gap_matching(anchored);
    if (failed_ || probe_) return std::nullopt;
    // Every paragraph of a fully anchored region is a pair, and no match
    // ties a paragraph to an earlier one of the other side (those are left
    // out above): the region splits a pair's paragraphs only where a match
    // ties one to a later one. The white-space flanks stay in their match's
    // paragraphs, so without such a match every pair keeps its paragraphs
    // and the region is refused, as acceptable() would refuse it.
    if (fully_ && std::none_of(m_list_.begin(), m_list_.end(), [&](const Match& x) { return pa(x.first) != pb(x.second); }))
      return std::nullopt;
    flank_white_space();
    paragraph_pairs();
    if (!acceptable()) return std::nullopt;
    return segments(events());
  }

 private:
  Lists orig_;
  Lists mod_;

  // paragraph_starts over the lists.
  static std::vector<std::size_t> starts_of(const Lists& lists) {
    std::vector<std::size_t> starts{0};
    starts.reserve(lists.size() + 1);
    for (const auto* p : lists) starts.push_back(starts.back() + p->size());
    return starts;
  }
  const std::vector<std::pair<std::size_t, std::size_t>>& anchors_;
  bool reaches_end_;
  const Stream* stream_ = nullptr;
  const Region* region_ = nullptr;
  std::size_t n_ = 0, m_ = 0;
  std::vector<std::size_t> rank_a_, rank_b_;
  bool fully_ = false, has_last_ = false, pinned_ = false;
  std::size_t la_ = 0, lb_ = 0;
  std::vector<std::size_t> sa_, sb_;
  std::vector<const Tok*> fa_, fb_;
  std::size_t gaps_ = 0;
  std::optional<bool> first_stop_;  // whether the first gap match is a stop word
  bool contiguous_ = false;  // the region's paragraphs follow each other in the stream
  bool failed_ = false;
  std::vector<Match> m_list_;
  std::vector<bool> paired_a_, paired_b_;
  std::vector<std::pair<std::size_t, std::size_t>> pairs_;
  bool cut_found_ = false;
  // Run for its junctions only: known_whole() looks them up without
  // learning any, and run() stops after the gap matching.
  bool probe_ = false;

  // Per token, its paragraph: para_at read from a table.
  std::vector<std::size_t> pa_of_, pb_of_;
  static std::vector<std::size_t> paragraph_of_tokens(const std::vector<std::size_t>& starts) {
    std::vector<std::size_t> out(starts.back());
    for (std::size_t p = 0; p + 1 < starts.size(); ++p)
      for (std::size_t t = starts[p]; t < starts[p + 1]; ++t) out[t] = p;
    return out;
  }
  std::size_t pa(std::size_t t) const { return t < pa_of_.size() ? pa_of_[t] : para_at(sa_, n_, t); }
  std::size_t pb(std::size_t t) const { return t < pb_of_.size() ? pb_of_[t] : para_at(sb_, m_, t); }

  // The token matches of anchor pair (a, b) as offsets inside its two
  // paragraphs; none past the pair cap.
  std::optional<std::vector<Match>> anchor_pair_matches(std::size_t a, std::size_t b) const {
    std::vector<Match> out;
    const auto ua = build_units(fa_, sa_, sa_[a], sa_[a + 1]);
    const auto ub = build_units(fb_, sb_, sb_[b], sb_[b + 1]);
    if (ua.empty() || ub.empty()) return out;
    if (ua.size() > PAIR_CAP / ub.size()) return std::nullopt;
    for (const auto& [i, j] : unit_lcs(ua, ub, false)) unit_match_tokens(ua[i], ub[j], out);
    for (auto& [x, y] : out) {
      x -= sa_[a];
      y -= sb_[b];
    }
    return out;
  }

  bool anchored_matches(std::vector<Match>& out) {
    for (std::size_t k = 0; k < anchors_.size(); ++k) {
      const auto [a, b] = anchors_[k];
      if (stream_ && !(k + 1 == anchors_.size() && reaches_end_ && fully_)) {
        const std::pair<std::size_t, std::size_t> key{region_->original.at(a), region_->modified.at(b)};
        auto it = stream_->anchor_matches.find(key);
        if (it == stream_->anchor_matches.end()) it = stream_->anchor_matches.emplace(key, anchor_pair_matches(a, b)).first;
        if (!it->second) return false;
        for (const auto& [x, y] : *it->second) out.emplace_back(x + sa_[a], y + sb_[b]);
        continue;
      }
      const auto ua = build_units(fa_, sa_, sa_[a], sa_[a + 1]);
      const auto ub = build_units(fb_, sb_, sb_[b], sb_[b + 1]);
      if (k + 1 == anchors_.size() && reaches_end_ && fully_) {
        for (std::size_t i = 0; i < ua.size() && i < ub.size() && ua[i].key == ub[i].key; ++i)
          unit_match_tokens(ua[i], ub[i], out);
      } else if (!ua.empty() && !ub.empty()) {
        if (ua.size() > PAIR_CAP / ub.size()) return false;
        for (const auto& [i, j] : unit_lcs(ua, ub, false)) unit_match_tokens(ua[i], ub[j], out);
      }
    }
    return true;
  }

  // The unit pairs of the stretch [a0, a1) x [b0, b1), before the filters
  // that depend on the region; last_rule: the region's last pair is weighed
  // apart, as the stretch reaches into it.
  Stream::GapResult gap_units(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, bool last_rule) const {
    Stream::GapResult out;
    const auto ua = build_units(fa_, sa_, a0, a1);
    const auto ub = build_units(fb_, sb_, b0, b1);
    if (ua.empty() || ub.empty()) return out;
    if (ua.size() > PAIR_CAP / ub.size()) {
      out.capped = true;
      return out;
    }
    auto p = unit_lcs(ua, ub, true);
    if (last_rule) {
      const auto in_last = [&](std::size_t i, std::size_t j) { return pa(ua[i].start) == la_ && pb(ub[j].start) == lb_; };
      bool some = false, consecutive = false;
      for (std::size_t k = 0; k < p.size(); ++k) {
        if (!in_last(p[k].first, p[k].second)) continue;
        some = true;
        if (k + 1 < p.size() && p[k + 1].first == p[k].first + 1 && p[k + 1].second == p[k].second + 1 &&
            in_last(p[k + 1].first, p[k + 1].second))
          consecutive = true;
      }
      if (some && !consecutive) p = unit_lcs(ua, ub, true, in_last);
    }
    std::vector<Match> tokens;
    for (const auto& [i, j] : p) {
      Stream::GapHit hit{ua[i].start - a0, ub[j].start - b0, is_stop_word(ua[i].key), out.tokens.size(), 0};
      tokens.clear();
      unit_match_tokens(ua[i], ub[j], tokens);
      for (const auto& [x, y] : tokens) out.tokens.emplace_back(x - a0, y - b0);
      hit.last = out.tokens.size();
      out.hits.push_back(hit);
    }
    return out;
  }

  // interior: the stretch lies between two anchored matches. Only those are
  // kept in the stream: they do not overlap, so what is kept stays within the
  // stream's size, while the stretches at a window's ends differ per window.
  void match_gap(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, bool interior) {
    if (a1 <= a0 || b1 <= b0 || failed_) return;
    const bool last_rule = has_last_ && reaches_end_ && fully_ && a1 > sa_[la_] && b1 > sb_[lb_];
    Stream::GapResult fresh;
    const Stream::GapResult* gap = &fresh;
    if (interior && !last_rule && contiguous_) {
      // Keyed by the stream's own paragraphs: the same stretch of another
      // window of the same stream has the same units.
      const std::size_t p = pa(a0), q = pb(b0);
      const std::array<std::size_t, 6> key{region_->original[p], a0 - sa_[p], a1 - a0,
                                           region_->modified[q], b0 - sb_[q], b1 - b0};
      auto it = stream_->gap_matches.find(key);
      if (it == stream_->gap_matches.end()) it = stream_->gap_matches.emplace(key, gap_units(a0, a1, b0, b1, false)).first;
      gap = &it->second;
    } else {
      fresh = gap_units(a0, a1, b0, b1, last_rule);
    }
    if (gap->capped) {
      failed_ = true;
      return;
    }
    std::vector<const Stream::GapHit*> kept;
    kept.reserve(gap->hits.size());
    for (const auto& hit : gap->hits) {
      if (has_last_) {
        const std::size_t x = pa(a0 + hit.a), y = pb(b0 + hit.b);
        if (x > y) continue;
        if (rank_a_[x] == NONE && rank_b_[y] == NONE && x > la_ && y > lb_) continue;
      }
      kept.push_back(&hit);
    }
    if (has_last_ && !kept.empty() && std::all_of(kept.begin(), kept.end(), [](const auto* h) { return h->stop; }))
      kept.clear();
    for (const auto* hit : kept) {
      ++gaps_;
      if (!first_stop_) first_stop_ = hit->stop;
      for (std::size_t t = hit->first; t < hit->last; ++t)
        m_list_.emplace_back(gap->tokens[t].first + a0, gap->tokens[t].second + b0);
    }
  }

  // Whether the stretches are remembered per pair junction: a fully
  // anchored region of the stream that does not reach the end.
  bool junctions_kept() const { return stream_ && fully_ && !reaches_end_; }
  std::array<std::size_t, 4> junction_key(std::size_t j) const {
    return {region_->original.at(j), region_->modified.at(j), region_->original.at(j + 1), region_->modified.at(j + 1)};
  }

  // A fully anchored region not reaching the end whose every junction is
  // known to keep no tying match is refused without reading its tokens:
  // each of its pairs then has matches (a junction is only remembered
  // between two that do), so the stretches before the first match and after
  // the last lie in one pair, as do all others but the junctions', and
  // run() would refuse it after the gap matching.
  // A junction not yet known is learnt from the region of its two pairs
  // alone, whose gap matching makes the same stretch.
  bool known_whole() const {
    if (!junctions_kept() || n_ < 2) return false;
    for (std::size_t j = 0; j + 1 < n_; ++j) {
      const auto key = junction_key(j);
      auto it = stream_->junction_crossing.find(key);
      if (it == stream_->junction_crossing.end() && !probe_) {
        Region two;
        two.original = {key[0], key[2]};
        two.modified = {key[1], key[3]};
        two.anchors = {{0, 0}, {1, 1}};
        Segmenter sub({orig_[j], orig_[j + 1]}, {mod_[j], mod_[j + 1]}, *stream_, two);
        sub.probe_ = true;
        sub.run();
        it = stream_->junction_crossing.find(key);
      }
      if (it == stream_->junction_crossing.end() || it->second) return false;
    }
    return true;
  }

  void gap_matching(const std::vector<Match>& anchored) {
    std::size_t ca = 0, cb = 0;
    for (std::size_t k = 0; k < anchored.size(); ++k) {
      const auto [ia, ib] = anchored[k];
      const std::size_t before = m_list_.size();
      match_gap(ca, ia, cb, ib, k > 0);
      if (k > 0 && junctions_kept() && !failed_) {
        // The stretch between the last match of pair j and the first of
        // pair j + 1 is that junction's.
        const auto [pa_prev, pb_prev] = anchored[k - 1];
        const std::size_t j = pa(pa_prev);
        if (pb(pb_prev) == j && pa(ia) == j + 1 && pb(ib) == j + 1) {
          const bool crossing = std::any_of(m_list_.begin() + static_cast<std::ptrdiff_t>(before), m_list_.end(),
                                            [&](const Match& x) { return pa(x.first) != pb(x.second); });
          stream_->junction_crossing.emplace(junction_key(j), crossing);
        }
      }
      m_list_.emplace_back(ia, ib);
      ca = ia + 1;
      cb = ib + 1;
    }
    match_gap(ca, fa_.size(), cb, fb_.size(), false);
  }

  void flank_white_space() {
    if (m_list_.empty()) return;
    std::vector<bool> ma(fa_.size(), false), mb(fb_.size(), false);
    for (const auto& [a, b] : m_list_) {
      if (a < ma.size()) ma[a] = true;
      if (b < mb.size()) mb[b] = true;
    }
    std::vector<Match> out;
    out.reserve(m_list_.size());
    const auto qualifies = [&](std::size_t x, std::size_t y, std::size_t ia, std::size_t ib) {
      if (x >= fa_.size() || y >= fb_.size() || ma[x] || mb[y]) return false;
      if (!fa_[x]->connective() || !fb_[y]->connective() || fa_[x]->text != fb_[y]->text) return false;
      return pa(x) == pa(ia) && pb(y) == pb(ib);
    };
    for (const auto& [ia, ib] : m_list_) {
      if (ia > 0 && ib > 0 && qualifies(ia - 1, ib - 1, ia, ib)) {
        out.emplace_back(ia - 1, ib - 1);
        ma[ia - 1] = true;
        mb[ib - 1] = true;
      }
      out.emplace_back(ia, ib);
      if (qualifies(ia + 1, ib + 1, ia, ib)) {
        out.emplace_back(ia + 1, ib + 1);
        ma[ia + 1] = true;
        mb[ib + 1] = true;
      }
    }
    m_list_ = std::move(out);
  }

  // Matches with an original (modified) index below limit; the list is ordered on both sides.
  std::size_t below_a(std::size_t limit) const {
    return static_cast<std::size_t>(std::lower_bound(m_list_.begin(), m_list_.end(), limit,
                                                     [](const Match& x, std::size_t l) { return x.first < l; }) -
                                    m_list_.begin());
  }
  std::size_t below_b(std::size_t limit) const {
    return static_cast<std::size_t>(std::lower_bound(m_list_.begin(), m_list_.end(), limit,
                                                     [](const Match& x, std::size_t l) { return x.second < l; }) -
                                    m_list_.begin());
  }

  void paragraph_pairs() {
    paired_a_.assign(n_, false);
    paired_b_.assign(m_, false);
    if (!anchors_.empty()) {
      for (const auto& [a, b] : anchors_) {
        if (pinned_ && (a == n_ - 1 || b == m_ - 1)) continue;
        if (!m_list_.empty() && below_a(sa_[a + 1]) != below_b(sb_[b + 1])) continue;
        paired_a_[a] = paired_b_[b] = true;
        pairs_.emplace_back(a, b);
      }
    } else {
      std::vector<std::size_t> values;
      const auto open_a = [&](std::size_t p) { return !paired_a_[p] && !(pinned_ && p == n_ - 1); };
      const auto open_b = [&](std::size_t q) { return !paired_b_[q] && !(pinned_ && q == m_ - 1); };
      for (std::size_t p = 0; p < n_; ++p)
        if (open_a(p))
          if (const std::size_t c = below_a(sa_[p + 1]); c > 0) values.push_back(c);
      std::sort(values.begin(), values.end());
      values.erase(std::unique(values.begin(), values.end()), values.end());
      for (const std::size_t c : values) {
        std::optional<std::size_t> p, q;
        for (std::size_t x = 0; x < n_ && !p; ++x)
          if (open_a(x) && below_a(sa_[x + 1]) == c) p = x;
        for (std::size_t y = 0; y < m_ && !q; ++y)
          if (open_b(y) && below_b(sb_[y + 1]) == c) q = y;
        if (!p || !q) continue;
        if (gaps_ == 1 && first_stop_ && *first_stop_) continue;
        paired_a_[*p] = paired_b_[*q] = true;
        pairs_.emplace_back(*p, *q);
        const std::size_t ea = sa_[*p + 1], eb = sb_[*q + 1];
        std::erase_if(m_list_, [&](const Match& x) { return x.first >= ea || x.second >= eb; });
        cut_found_ = true;
        break;
      }
    }
    if (pinned_) {
      paired_a_[n_ - 1] = paired_b_[m_ - 1] = true;
      pairs_.emplace_back(n_ - 1, m_ - 1);
    }
    std::sort(pairs_.begin(), pairs_.end());
  }

  bool acceptable() const {
    if (anchors_.empty()) {
      bool unpaired = false;
      for (std::size_t p = 0; p + 1 < n_ && !unpaired; ++p) unpaired = !paired_a_[p];
      for (std::size_t q = 0; q + 1 < m_ && !unpaired; ++q) unpaired = !paired_b_[q];
      return unpaired && ((reaches_end_ && gaps_ >= 2) || cut_found_);
    }
    if (fully_) {
      for (std::size_t p = 0; p + 1 < n_; ++p)
        if (!paired_a_[p]) return true;
      return false;
    }
    for (const auto& [a, b] : m_list_) {
      const std::size_t ra = rank_a_[pa(a)], rb = rank_b_[pb(b)];
      if (ra == NONE || rb == NONE || ra != rb) return true;
    }
    return !reaches_end_ && !m_list_.empty();
  }

  std::vector<Event> events() const {
    std::vector<std::size_t> open_a, open_b;
    for (std::size_t p = 0; p < n_; ++p)
      if (!paired_a_[p]) open_a.push_back(p);
    for (std::size_t q = 0; q < m_; ++q)
      if (!paired_b_[q]) open_b.push_back(q);
    std::size_t ia_ptr = 0, ib_ptr = 0;
    std::size_t ca = 0, cb = 0;
    std::vector<Event> out;
    // Before a modified paragraph closes alone, the original tokens up to the
    // target that stay in the current original paragraph join its segment,
    // so the separator in front of the new mark can pair with its twin.
    const auto flush_original = [&](std::size_t xa) {
      if (ca >= fa_.size() || ca >= xa) return;
      if (ia_ptr < open_a.size() && sa_[open_a[ia_ptr] + 1] <= ca) return;
      const std::size_t end = std::min(xa, sa_[pa(ca) + 1]);
      while (ca < end) out.push_back({Ev::OrigOnly, ca++, 0});
    };
    const auto advance = [&](std::size_t xa, std::size_t xb) {
      for (;;) {
        while (ib_ptr < open_b.size() && sb_[open_b[ib_ptr] + 1] <= std::min(cb, xb)) {
          flush_original(xa);
          out.push_back({Ev::ModClose, 0, open_b[ib_ptr++]});
        }
        if (cb >= xb) break;
        out.push_back({Ev::ModOnly, 0, cb++});
      }
      for (;;) {
        while (ia_ptr < open_a.size() && sa_[open_a[ia_ptr] + 1] <= std::min(ca, xa))
          out.push_back({Ev::OrigClose, open_a[ia_ptr++], 0});
        if (ca >= xa) break;
        out.push_back({Ev::OrigOnly, ca++, 0});
      }
    };
    std::size_t next = 0;
    const auto match = [&](const Match& x) {
      advance(x.first, x.second);
      out.push_back({Ev::Match, x.first, x.second});
      ca = x.first + 1;
      cb = x.second + 1;
    };
    for (const auto& [a, b] : pairs_) {
      while (next < m_list_.size() && m_list_[next].first < sa_[a + 1]) match(m_list_[next++]);
      advance(sa_[a + 1], sb_[b + 1]);
      out.push_back({Ev::PairClose, a, b});
    }
    while (next < m_list_.size()) match(m_list_[next++]);
    advance(fa_.size(), fb_.size());
    return out;
  }

  std::optional<std::vector<Segment>> segments(const std::vector<Event>& events) const {
    std::vector<Segment> out;
    std::optional<Run> ra, rb;
    const auto extend = [&](std::optional<Run>& run, std::size_t t, bool original) {
      const std::size_t p = original ? pa(t) : pb(t);
      const std::size_t o = t - (original ? sa_[p] : sb_[p]);
      if (run) {
        if (run->para != p || run->start + run->count != o) return false;
        ++run->count;
        return true;
      }
      run = Run{p, o, 1};
      return true;
    };
    for (const Event& ev : events) {
      switch (ev.kind) {
        case Ev::Match:
          if (!extend(ra, ev.a, true) || !extend(rb, ev.b, false)) return std::nullopt;
          break;
        case Ev::OrigOnly:
          if (!extend(ra, ev.a, true)) return std::nullopt;
          break;
        case Ev::ModOnly:
          if (!extend(rb, ev.b, false)) return std::nullopt;
          break;
        case Ev::PairClose:
          if ((ra && ra->para != ev.a) || (rb && rb->para != ev.b)) return std::nullopt;
          out.push_back({ra, rb, ev.a, ev.b, Segment::Kind::Both});
          ra.reset();
          rb.reset();
          break;
        case Ev::ModClose:
          if (rb && rb->para != ev.b) return std::nullopt;
          out.push_back({ra, rb, std::nullopt, ev.b, Segment::Kind::ModifiedOnly});
          ra.reset();
          rb.reset();
          break;
        case Ev::OrigClose:
          if (ra && ra->para != ev.a) return std::nullopt;
          out.push_back({ra, rb, ev.a, std::nullopt, Segment::Kind::OriginalOnly});
          ra.reset();
          rb.reset();
          break;
      }
    }
    if (ra || rb || out.empty()) return std::nullopt;
    const Segment& last = out.back();
    if (pinned_ && last.kind != Segment::Kind::Both) return std::nullopt;
    if (!pinned_ && ((last.kind == Segment::Kind::ModifiedOnly && last.original) ||
                     (last.kind == Segment::Kind::OriginalOnly && last.modified)))
      return std::nullopt;
    return out;
  }
};

}  // namespace

std::optional<std::vector<Segment>> segment_region(const Tokens& original, const Tokens& modified,
                                                   const std::vector<std::pair<std::size_t, std::size_t>>& anchors,
                                                   bool reaches_end) {
  return Segmenter(original, modified, anchors, reaches_end).run();
}

std::optional<std::vector<Segment>> segment_tokens(const Stream& stream, const Region& region, const Tokens& original,
                                                   const Tokens& modified) {
  return Segmenter(Segmenter::lists(original), Segmenter::lists(modified), stream, region).run();
}

std::optional<std::vector<Segment>> segment(const Stream& stream, const Region& region) {
  // The stream's own token lists, read in place.
  Segmenter::Lists original, modified;
  for (const std::size_t p : region.original) original.push_back(&paragraph_tokens(stream, true, p));
  for (const std::size_t p : region.modified) modified.push_back(&paragraph_tokens(stream, false, p));
  return Segmenter(std::move(original), std::move(modified), stream, region).run();
}

}  // namespace comparer::cross_para
