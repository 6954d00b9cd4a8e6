// comparer cross_para: rendering a segmented region back into correlated
// sequences, with the list of which marks close together.
#include <algorithm>
#include <cstring>

#include "comparer/cross_para/cross_para.h"

namespace comparer::cross_para {

// Covers the gap between two paired tokens, original [fa, ta) against modified [fb, tb), by
// appending steps of kind 0 (pair), 1 (original only) or 2 (modified only). Equal blanks are
// paired inward from both ends; whatever lies between goes out as all originals, then all
// modified. For blank, x against blank, y the steps are the blank pair, x alone, y alone. An empty
// range on one side leaves the other side wholly unpaired.
void emit_segment(const std::vector<const Tok*>& original, const std::vector<const Tok*>& modified,
                  std::size_t fa, std::size_t ta, std::size_t fb, std::size_t tb, std::vector<Step>& steps) {
  const std::size_t la = ta > fa ? ta - fa : 0, lb = tb > fb ? tb - fb : 0;
  const std::size_t k = std::min(la, lb);
  const auto same_blank = [&](std::size_t a, std::size_t b) {
    return original[a]->text == modified[b]->text && original[a]->connective();
  };
  std::size_t lead = 0;
  while (lead < k && same_blank(fa + lead, fb + lead)) ++lead;
  std::size_t trail = 0;
  // The trailing run may only use what the leading run left of the shorter side, or a token would
  // be emitted twice. With one blank against two, lead is 1 and k is 1, so trail stays 0 and the
  // second blank becomes a kind 2 step.
  if (lead < k)
    while (trail < k - lead && same_blank(ta - 1 - trail, tb - 1 - trail)) ++trail;
  for (std::size_t x = 0; x < lead; ++x) steps.push_back({fa + x, 0, fb + x});
  for (std::size_t a = fa + lead; a < ta - trail; ++a) steps.push_back({a, 1, std::nullopt});
  for (std::size_t b = fb + lead; b < tb - trail; ++b) steps.push_back({std::nullopt, 2, b});
  // Counting x down keeps positions ascending: with trail 2 the pairs are ta - 2, then ta - 1.
  for (std::size_t x = trail; x-- > 0;) steps.push_back({ta - 1 - x, 0, tb - 1 - x});
}

namespace {

// A word's text as the alignment compares it: its first eight bytes read
// as one number (zeros past the end), its length, and the rest compared
// only where both agree.
struct WordText {
  std::uint64_t head = 0;
  std::size_t size = 0;
  // Points into the string it was built from, which must outlive this object unchanged.
  const char* data = nullptr;
  explicit WordText(const std::string& text) : size(text.size()), data(text.data()) {
    std::memcpy(&head, text.data(), std::min<std::size_t>(8, text.size()));
  }
  bool operator==(const WordText& o) const {
    // The size check is needed beside the head because a short text is padded with zeros, which a
    // text holding real zero bytes would match. Up to eight bytes the head has already decided, so
    // memcmp runs only on longer texts of equal size.
    return head == o.head && size == o.size && (size <= 8 || std::memcmp(data + 8, o.data + 8, size - 8) == 0);
  }
};

// The storage of align_positions, kept from segment to segment.
struct AlignScratch {
  // Positions in the segment of the tokens that are not connective; the alignment sees only these.
  std::vector<std::size_t> pa, pb;
  std::vector<WordText> ta, tb;
  // Score table in row order, w cells to a row. It only ever grows, so cells from an earlier
  // segment may remain in it.
  std::vector<std::uint64_t> d;
};

// Per-segment alignment of word positions; none past the cell cap.
std::optional<std::vector<Match>> align_positions(const std::vector<const Tok*>& a, const std::vector<const Tok*>& b,
                                                  AlignScratch& scratch) {
  // The names bind by declaration order in AlignScratch, so swapping two fields of the same type
  // there would compile and silently swap their roles here.
  auto& [pa, pb, ta, tb, d] = scratch;
  pa.clear();
  pb.clear();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!a[i]->connective()) pa.push_back(i);
  for (std::size_t j = 0; j < b.size(); ++j)
    if (!b[j]->connective()) pb.push_back(j);
  std::vector<Match> out;
  if (pa.empty() || pb.empty()) return out;
  // Dividing tests whether the product of the two sizes exceeds the cap without overflowing. The
  // test comes before the common head is taken off, so that head counts too. The nullopt makes
  // render_plan give up, whereas an empty list just means nothing was paired.
  if (pa.size() > RENDER_CELL_CAP / pb.size()) return std::nullopt;
  // A cell of equal texts takes its diagonal, so the walk below pairs the
  // words of a common head one by one: they are paired here, and the table
  // covers only what follows them.
  std::size_t head = 0;
  for (; head < pa.size() && head < pb.size() && a[pa[head]]->text == b[pb[head]]->text; ++head)
    out.emplace_back(pa[head], pb[head]);
  const std::size_t n = pa.size() - head, m = pb.size() - head;
  if (n == 0 || m == 0) return out;
  ta.clear();
  tb.clear();
  for (std::size_t i = 0; i < n; ++i) ta.emplace_back(a[pa[head + i]]->text);
  for (std::size_t j = 0; j < m; ++j) tb.emplace_back(b[pb[head + j]]->text);
  // Every cell above the last row and left of the last column is written
  // before it is read, so only those two edges start at zero.
  const std::size_t w = m + 1;
  if (d.size() < (n + 1) * w) d.resize((n + 1) * w);
  for (std::size_t j = 0; j <= m; ++j) d[n * w + j] = 0;
  for (std::size_t i = 0; i < n; ++i) d[i * w + m] = 0;
  // At least 1, so that pairing a word whose chars is zero still scores more than skipping it.
  const auto weight = [&](std::size_t i) { return std::max<std::uint64_t>(1, a[pa[head + i]]->chars); };
  // Cell (i, j) holds the score reachable from original word i and modified word j onward. It
  // reads row i + 1 and column j + 1, hence both loops run backwards.
  for (std::size_t i = n; i-- > 0;) {
    const WordText& x = ta[i];
    const std::uint64_t wx = weight(i);
    for (std::size_t j = m; j-- > 0;)
      d[i * w + j] = x == tb[j] ? wx + d[(i + 1) * w + j + 1] : std::max(d[(i + 1) * w + j], d[i * w + j + 1]);
  }
  // Walks from the start towards the higher score. With cat, a, b against a, b, cat and weights 3,
  // 1, 1, the first cell holds 3: skipping cat leaves 2, skipping the modified a leaves 3, so j
  // advances twice and cat is paired, while a and b stay unpaired.
  std::size_t i = 0, j = 0;
  while (i < n && j < m) {
    if (ta[i] == tb[j] && d[i * w + j] == weight(i) + d[(i + 1) * w + j + 1]) {
      out.emplace_back(pa[head + i], pb[head + j]);
      ++i;
      ++j;
    } else if (d[(i + 1) * w + j] < d[i * w + j + 1]) {
      ++j;
    } else {
      // On a tie the original word is skipped first, which fixes the choice among equally good
      // alignments.
      ++i;
    }
  }
  return out;
}

// Separator pairs stay only when they hang on a live pair through blanks.
std::vector<Match> keep_supported(const std::vector<const Tok*>& a, const std::vector<const Tok*>& b,
                                  const std::vector<Match>& pairs, bool both) {
  std::vector<bool> live(pairs.size());
  bool any_sep = false;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    // Pairs that are not separators need no support; separator pairs start out dead and must earn
    // it.
    live[k] = !a[pairs[k].first]->sep;
    any_sep = any_sep || !live[k];
  }
  if (any_sep) {
    std::vector<std::size_t> pair_of_a(a.size(), NONE);
    for (std::size_t k = 0; k < pairs.size(); ++k) pair_of_a[pairs[k].first] = k;
    // Both positions must belong to the same pair; two tokens paired elsewhere give no support.
    const auto live_at = [&](std::size_t x, std::size_t y) {
      const std::size_t k = pair_of_a[x];
      return k != NONE && pairs[k].second == y && live[k];
    };
    // Steps left over equal blanks on both sides in lockstep and asks whether the first other
    // tokens form a live pair. The start of the segment gives no support.
    const auto left = [&](std::size_t x0, std::size_t y0) {
      std::ptrdiff_t x = static_cast<std::ptrdiff_t>(x0) - 1, y = static_cast<std::ptrdiff_t>(y0) - 1;
      for (;;) {
        if (x < 0 || y < 0) return false;
        const Tok& s = *a[static_cast<std::size_t>(x)];
        const Tok& t = *b[static_cast<std::size_t>(y)];
        if (s.connective() && t.connective()) {
          if (s.text != t.text) return false;
          --x;
          --y;
          continue;
        }
        return live_at(static_cast<std::size_t>(x), static_cast<std::size_t>(y));
      }
    };
    const auto right = [&](std::size_t x0, std::size_t y0) {
      std::size_t x = x0 + 1, y = y0 + 1;
      for (;;) {
        const bool ea = x >= a.size(), eb = y >= b.size();
        // Running out on both sides at once counts as support only when the segment closes a
        // paragraph on both sides, since the two marks are then paired right after it.
        if (ea && eb) return both;
        if (ea || eb) return false;
        const Tok& s = *a[x];
        const Tok& t = *b[y];
        if (s.connective() && t.connective()) {
          if (s.text != t.text) return false;
          ++x;
          ++y;
          continue;
        }
        return live_at(x, y);
      }
    };
    // Repeats until nothing changes, because a revived separator can support its neighbour. For
    // two separators followed by a word, the first pass revives the second separator, the next
    // pass the first. Pairs only ever turn live, so the loop ends.
    for (bool changed = true; changed;) {
      changed = false;
      for (std::size_t k = 0; k < pairs.size(); ++k) {
        if (live[k]) continue;
        if (left(pairs[k].first, pairs[k].second) || right(pairs[k].first, pairs[k].second)) {
          live[k] = true;
          changed = true;
        }
      }
    }
  }
  std::vector<Match> kept;
  for (std::size_t k = 0; k < pairs.size(); ++k)
    if (live[k]) kept.push_back(pairs[k]);
  return kept;
}

// push_coalesced of a sequence holding a copy of o before and of m after
// (either may be absent), copied straight into the list.
void push_one(std::vector<CorrelatedSequence>& list, const ComparisonUnit* o, const ComparisonUnit* m,
              CorrelationStatus status) {
  // Only a change of status opens a new sequence, so neighbours of equal status share one.
  if (list.empty() || list.back().status != status) {
    list.emplace_back();
    list.back().status = status;
  }
  CorrelatedSequence& last = list.back();
  if (o) {
    if (!last.before) last.before.emplace();
    last.before->push_back(*o);
  }
  if (m) {
    if (!last.after) last.after.emplace();
    last.after->push_back(*m);
  }
}

// The token lists of a region's paragraphs, read in place from the stream.
using Lists = std::vector<const std::vector<Tok>*>;

// Whether the run's check of step 2 holds on one side.
bool runs_tile(const std::vector<Segment>& segs, const Lists& tokens, bool original) {
  // l is the paragraph now being filled and c the next token expected in it.
  std::size_t l = 0, c = 0;
  for (const Segment& s : segs) {
    const auto& run = original ? s.original : s.modified;
    if (run) {
      // Runs must follow on without gap or overlap. A paragraph of 5 tokens may come as start 0,
      // count 2 in a ModifiedOnly segment, then start 2, count 3 in the segment that closes it.
      if (run->para != l || run->start != c) return false;
      c += run->count;
    }
    const bool closes = original ? (s.kind != Segment::Kind::ModifiedOnly) : (s.kind != Segment::Kind::OriginalOnly);
    if (closes) {
      const auto& closed = original ? s.original_closed : s.modified_closed;
      // The bound on l is tested before tokens[l] is read, and a paragraph may close only once all
      // its tokens are used.
      if (!closed || *closed != l || l >= tokens.size() || c != tokens[l]->size()) return false;
      ++l;
      c = 0;
    }
  }
  return l == tokens.size();
}

}  // namespace

// Segments the region and renders the result; nullopt from either stage is passed on.
std::optional<std::pair<std::vector<CorrelatedSequence>, std::vector<UnitPair>>> render(
    const Stream& stream, const Region& region, std::vector<EqualPair>* equal) {
  const auto segs = segment(stream, region);
  if (!segs) return std::nullopt;
  return render_segments(stream, region, *segs, equal);
}

// Builds the rendering as pointers to units, so the stream must outlive it. Each segment is
// aligned, its unsupported separators dropped, its gaps filled by emit_segment, and its closing
// marks placed last. Gives nullopt when the runs do not tile the paragraphs, when a segment
// exceeds the cell cap, or when a region without anchors has more modified than original
// paragraphs or fails the first word test.
std::optional<Rendering> render_plan(const Stream& stream, const Region& region, const std::vector<Segment>& segments) {
  Lists ot, mt;
  ot.reserve(region.original.size());
  mt.reserve(region.modified.size());
  for (const std::size_t p : region.original) ot.push_back(&paragraph_tokens(stream, true, p));
  for (const std::size_t p : region.modified) mt.push_back(&paragraph_tokens(stream, false, p));
  const auto* segs = &segments;
  if (!runs_tile(*segs, ot, true) || !runs_tile(*segs, mt, false)) return std::nullopt;
  if (region.anchors.empty() && region.modified.size() > region.original.size()) return std::nullopt;

  Rendering out;
  enum class Test : std::uint8_t { Undecided, Passed, Failed };
  Test first_word = Test::Undecided;

  // The segment's token lists and steps, refilled per segment.
  std::vector<const Tok*> a, b;
  std::vector<Step> steps;
  AlignScratch scratch;
  for (const Segment& s : *segs) {
    a.clear();
    b.clear();
    if (s.original)
      for (std::size_t k = 0; k < s.original->count; ++k) a.push_back(&(*ot[s.original->para])[s.original->start + k]);
    if (s.modified)
      for (std::size_t k = 0; k < s.modified->count; ++k) b.push_back(&(*mt[s.modified->para])[s.modified->start + k]);
    auto pairs = align_positions(a, b, scratch);
    if (!pairs) return std::nullopt;
    const auto kept = keep_supported(a, b, *pairs, s.kind == Segment::Kind::Both);
    steps.clear();
    // First tokens on each side not yet emitted. The pairs ascend on both sides, so each gap ends
    // where the next pair begins.
    std::size_t ca = 0, cb = 0;
    for (const auto& [x, y] : kept) {
      emit_segment(a, b, ca, x, cb, y, steps);
      steps.push_back({x, 0, y});
      ca = x + 1;
      cb = y + 1;
    }
    // Emits what follows the last pair, or the whole segment when no pair was kept.
    emit_segment(a, b, ca, a.size(), cb, b.size(), steps);

    for (const Step& st : steps) {
      if (st.kind == 0) {
        const Tok& x = *a[*st.original];
        const Tok& y = *b[*st.modified];
        // Decided once, by the first paired token in the region that is not a separator; later
        // pairs do not alter it.
        if (first_word == Test::Undecided && !x.sep) {
          // Steps count from the start of the segment's run, while the test looks at the whole
          // paragraph, so the run's start is added.
          const std::size_t ox = s.original->start + *st.original, oy = s.modified->start + *st.modified;
          const auto& px = *ot[s.original->para];
          const auto& py = *mt[s.modified->para];
          const bool lead_a = std::all_of(px.begin(), px.begin() + static_cast<std::ptrdiff_t>(ox), [](const Tok& t) { return t.sep; });
          const bool lead_b = std::all_of(py.begin(), py.begin() + static_cast<std::ptrdiff_t>(oy), [](const Tok& t) { return t.sep; });
          // Passes only if nothing but separators comes before the word in its paragraph on both
          // sides.
          first_word = lead_a && lead_b ? Test::Passed : Test::Failed;
        }
        out.placed.push_back({x.unit, y.unit, CorrelationStatus::Equal});
      } else if (st.kind == 1) {
        out.placed.push_back({a[*st.original]->unit, nullptr, CorrelationStatus::Deleted});
      } else {
        out.placed.push_back({nullptr, b[*st.modified]->unit, CorrelationStatus::Inserted});
      }
    }

    // p counts paragraphs within the region; the region's list turns it into an index into the
    // stream.
    const auto mark_of = [&](bool original, std::size_t p) -> const ComparisonUnit& {
      const Para& para = original ? stream.original.at(region.original.at(p)) : stream.modified.at(region.modified.at(p));
      return unit_on(stream.entries, para.mark, original);
    };
    if (s.kind == Segment::Kind::Both) {
      const ComparisonUnit& om = mark_of(true, *s.original_closed);
      const ComparisonUnit& mm = mark_of(false, *s.modified_closed);
      // The modified mark comes first here, unlike in placed. Deleted marks get no entry in this
      // list.
      out.marks.emplace_back(&mm, &om);
      out.placed.push_back({&om, &mm, CorrelationStatus::Equal});
    } else if (s.kind == Segment::Kind::ModifiedOnly) {
      const ComparisonUnit& mm = mark_of(false, *s.modified_closed);
      out.marks.emplace_back(&mm, nullptr);
      out.placed.push_back({nullptr, &mm, CorrelationStatus::Inserted});
    } else {
      out.placed.push_back({&mark_of(true, *s.original_closed), nullptr, CorrelationStatus::Deleted});
    }
  }
  // Undecided fails as well, so a region without anchors needs at least one paired word.
  if (region.anchors.empty() && first_word != Test::Passed) return std::nullopt;
  return out;
}

// Appends to the list without clearing it, marks included when they were placed as equal.
void equal_pairs(const Rendering& rendering, std::vector<EqualPair>& equal) {
  for (const Placed& p : rendering.placed)
    if (p.status == CorrelationStatus::Equal) equal.emplace_back(p.original, p.modified);
}

// Counts atoms on the original side of the equal placements: directly for a word, over all
// descendants for other units.
std::size_t equal_original_atoms(const Rendering& rendering) {
  std::size_t total = 0;
  for (const Placed& p : rendering.placed) {
    if (p.status != CorrelationStatus::Equal) continue;
    if (p.original->is_word()) {
      total += p.original->word().atoms.size();
    } else {
      ComparisonUnit copy = *p.original;
      total += copy.descendant_content_atoms_count();
    }
  }
  return total;
}

// Turns the pointers into sequences holding copies of the units; until here the rendering only
// refers to the stream.
std::pair<std::vector<CorrelatedSequence>, std::vector<UnitPair>> materialize(const Rendering& rendering) {
  std::pair<std::vector<CorrelatedSequence>, std::vector<UnitPair>> out;
  for (const Placed& p : rendering.placed) push_one(out.first, p.original, p.modified, p.status);
  out.second.reserve(rendering.marks.size());
  for (const auto& [mm, om] : rendering.marks) {
    if (om) out.second.emplace_back(*mm, *om);
    else out.second.emplace_back(*mm, std::nullopt);
  }
  return out;
}

std::optional<std::pair<std::vector<CorrelatedSequence>, std::vector<UnitPair>>> render_segments(
    const Stream& stream, const Region& region, const std::vector<Segment>& segments, std::vector<EqualPair>* equal) {
  const auto rendering = render_plan(stream, region, segments);
  if (!rendering) return std::nullopt;
  // Reached only after a successful rendering, so a failure leaves the caller's list as it was.
  if (equal) equal_pairs(*rendering, *equal);
  return materialize(*rendering);
}

}  // namespace comparer::cross_para
