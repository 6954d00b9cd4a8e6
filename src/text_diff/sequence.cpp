#include "text_diff/sequence.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>

#include "util/stop.h"

namespace text_diff::sequence {

namespace {

using Index = std::ptrdiff_t;
using View = std::span<const std::uint32_t>;

constexpr Index kUnreached = std::numeric_limits<Index>::min() / 4;
constexpr Index kUnreachedBack = std::numeric_limits<Index>::max() / 4;

// One box of the edit graph still to be diffed.
struct Box {
  Index xoff, xlim, yoff, ylim;
};

// The furthest-reaching diagonals of both searches, indexed by diagonal
// (x - y) over the whole problem's range with one spare slot at each end.
struct Diagonals {
  std::vector<Index> forward;
  std::vector<Index> backward;
  Index offset = 0;

  Diagonals(std::size_t n, std::size_t m)
      : forward(n + m + 3), backward(n + m + 3), offset(static_cast<Index>(m) + 1) {}
  Index& f(Index d) { return forward[static_cast<std::size_t>(d + offset)]; }
  Index& b(Index d) { return backward[static_cast<std::size_t>(d + offset)]; }
};

struct Point {
  Index x, y;
};

// A point on a shortest edit path through the box, found by running the
// forward and the backward search one edit step at a time until they meet.
// The box has no common first or last item and neither side is empty, so
// the point is neither corner.
Point middle_snake(View a, View b, const Box& box, Diagonals& v) {
  const Index dmin = box.xoff - box.ylim;
  const Index dmax = box.xlim - box.yoff;
  const Index fmid = box.xoff - box.yoff;
  const Index bmid = box.xlim - box.ylim;
  Index fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
  const bool odd = ((fmid - bmid) & 1) != 0;
  v.f(fmid) = box.xoff;
  v.b(bmid) = box.xlim;
  for (;;) {
    if (fmin > dmin) {
      v.f(--fmin - 1) = kUnreached;
    } else {
      ++fmin;
    }
    if (fmax < dmax) {
      v.f(++fmax + 1) = kUnreached;
    } else {
      --fmax;
    }
    for (Index d = fmax; d >= fmin; d -= 2) {
      const Index lo = v.f(d - 1);
      const Index hi = v.f(d + 1);
      // A step right from diagonal d - 1 or down from diagonal d + 1, each
      // only when it stays inside the box.
      const Index right = (lo != kUnreached && lo < box.xlim) ? lo + 1 : kUnreached;
      const Index down = (hi != kUnreached && hi - (d + 1) < box.ylim) ? hi : kUnreached;
      Index x = std::max(right, down);
      if (x == kUnreached) {
        v.f(d) = kUnreached;
        continue;
      }
      Index y = x - d;
      while (x < box.xlim && y < box.ylim && a[static_cast<std::size_t>(x)] == b[static_cast<std::size_t>(y)]) {
        ++x;
        ++y;
      }
      v.f(d) = x;
      if (odd && bmin <= d && d <= bmax && v.b(d) != kUnreachedBack && v.b(d) <= x) {
        return {x, y};
      }
    }
    if (bmin > dmin) {
      v.b(--bmin - 1) = kUnreachedBack;
    } else {
      ++bmin;
    }
    if (bmax < dmax) {
      v.b(++bmax + 1) = kUnreachedBack;
    } else {
      --bmax;
    }
    for (Index d = bmax; d >= bmin; d -= 2) {
      const Index lo = v.b(d - 1);
      const Index hi = v.b(d + 1);
      // A step up from diagonal d - 1 or left from diagonal d + 1.
      const Index up = (lo != kUnreachedBack && lo - (d - 1) > box.yoff) ? lo : kUnreachedBack;
      const Index left = (hi != kUnreachedBack && hi > box.xoff) ? hi - 1 : kUnreachedBack;
      Index x = std::min(up, left);
      if (x == kUnreachedBack) {
        v.b(d) = kUnreachedBack;
        continue;
      }
      Index y = x - d;
      while (x > box.xoff && y > box.yoff &&
             a[static_cast<std::size_t>(x - 1)] == b[static_cast<std::size_t>(y - 1)]) {
        --x;
        --y;
      }
      v.b(d) = x;
      if (!odd && fmin <= d && d <= fmax && v.f(d) != kUnreached && x <= v.f(d)) {
        return {x, y};
      }
    }
  }
}

// Myers over the box, flagging into the marks; boxes wait on an explicit
// stack, so depth costs no call stack.
void myers_box(View a, View b, Box whole, std::uint8_t* old_changed,
               std::uint8_t* new_changed, Diagonals& v) {
  std::vector<Box> stack{whole};
  while (!stack.empty()) {
    Box box = stack.back();
    stack.pop_back();
    while (box.xoff < box.xlim && box.yoff < box.ylim &&
           a[static_cast<std::size_t>(box.xoff)] == b[static_cast<std::size_t>(box.yoff)]) {
      ++box.xoff;
      ++box.yoff;
    }
    while (box.xoff < box.xlim && box.yoff < box.ylim &&
           a[static_cast<std::size_t>(box.xlim - 1)] == b[static_cast<std::size_t>(box.ylim - 1)]) {
      --box.xlim;
      --box.ylim;
    }
    if (box.xoff == box.xlim) {
      for (Index y = box.yoff; y < box.ylim; ++y) new_changed[y] = 1;
      continue;
    }
    if (box.yoff == box.ylim) {
      for (Index x = box.xoff; x < box.xlim; ++x) old_changed[x] = 1;
      continue;
    }
    const Point mid = middle_snake(a, b, box, v);
    if (mid.x <= box.xoff && mid.y <= box.yoff) util::stop::fail("text_diff: middle snake at the box start");
    if (mid.x >= box.xlim && mid.y >= box.ylim) util::stop::fail("text_diff: middle snake at the box end");
    stack.push_back({mid.x, box.xlim, mid.y, box.ylim});
    stack.push_back({box.xoff, mid.x, box.yoff, mid.y});
  }
}

// Myers over two id views, writing the flags of their items. Items that do
// not occur on the other side at all are changes in every edit script; they
// are flagged at once and left out of the search, which keeps unrelated
// inputs cheap without changing the script's length.
void myers_into(View a, View b, std::uint8_t* old_changed, std::uint8_t* new_changed) {
  if (a.empty() || b.empty()) {
    for (std::size_t i = 0; i < a.size(); ++i) old_changed[i] = 1;
    for (std::size_t j = 0; j < b.size(); ++j) new_changed[j] = 1;
    return;
  }
  std::uint32_t top = 0;
  for (auto id : a) top = std::max(top, id);
  for (auto id : b) top = std::max(top, id);
  // Whether an id occurs on the other side: a dense table when the ids are
  // few for the inputs, sorted lists otherwise (a short stretch of a long
  // diff must not cost a table of every id).
  std::function<bool(std::uint32_t)> in_a, in_b;
  std::vector<std::uint8_t> seen;
  std::vector<std::uint32_t> sa, sb;
  if (static_cast<std::size_t>(top) <= 4 * (a.size() + b.size())) {
    seen.assign(static_cast<std::size_t>(top) + 1, 0);
    for (auto id : a) seen[id] |= 1;
    for (auto id : b) seen[id] |= 2;
    in_a = [&](std::uint32_t id) { return (seen[id] & 1) != 0; };
    in_b = [&](std::uint32_t id) { return (seen[id] & 2) != 0; };
  } else {
    sa.assign(a.begin(), a.end());
    sb.assign(b.begin(), b.end());
    std::sort(sa.begin(), sa.end());
    std::sort(sb.begin(), sb.end());
    in_a = [&](std::uint32_t id) { return std::binary_search(sa.begin(), sa.end(), id); };
    in_b = [&](std::uint32_t id) { return std::binary_search(sb.begin(), sb.end(), id); };
  }
  std::vector<std::uint32_t> ra, rb;
  std::vector<std::size_t> ia, ib;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (in_b(a[i])) {
      ra.push_back(a[i]);
      ia.push_back(i);
    } else {
      old_changed[i] = 1;
    }
  }
  for (std::size_t j = 0; j < b.size(); ++j) {
    if (in_a(b[j])) {
      rb.push_back(b[j]);
      ib.push_back(j);
    } else {
      new_changed[j] = 1;
    }
  }
  std::vector<std::uint8_t> rca(ra.size(), 0), rcb(rb.size(), 0);
  if (!ra.empty() || !rb.empty()) {
    Diagonals v(ra.size(), rb.size());
    myers_box(ra, rb, {0, static_cast<Index>(ra.size()), 0, static_cast<Index>(rb.size())},
              rca.data(), rcb.data(), v);
  }
  for (std::size_t k = 0; k < ra.size(); ++k) {
    if (rca[k]) old_changed[ia[k]] = 1;
  }
  for (std::size_t k = 0; k < rb.size(); ++k) {
    if (rcb[k]) new_changed[ib[k]] = 1;
  }
}

// Patience over one stretch: the pairs of items unique on both sides, their
// longest run increasing on both sides, and the stretches between them.
struct Stretch {
  std::size_t a0, a1, b0, b1;
};

void patience_into(View a, View b, Marks& marks) {
  std::uint32_t top = 0;
  for (auto id : a) top = std::max(top, id);
  for (auto id : b) top = std::max(top, id);
  const std::size_t ids = (a.empty() && b.empty()) ? 0 : static_cast<std::size_t>(top) + 1;
  std::vector<std::uint32_t> count_a(ids, 0), count_b(ids, 0);
  std::vector<std::size_t> pos_b(ids, 0);
  std::vector<Stretch> stack{{0, a.size(), 0, b.size()}};
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<std::size_t> tails, back;
  while (!stack.empty()) {
    Stretch s = stack.back();
    stack.pop_back();
    while (s.a0 < s.a1 && s.b0 < s.b1 && a[s.a0] == b[s.b0]) {
      ++s.a0;
      ++s.b0;
    }
    while (s.a0 < s.a1 && s.b0 < s.b1 && a[s.a1 - 1] == b[s.b1 - 1]) {
      --s.a1;
      --s.b1;
    }
    if (s.a0 == s.a1 || s.b0 == s.b1) {
      for (std::size_t i = s.a0; i < s.a1; ++i) marks.old_changed[i] = 1;
      for (std::size_t j = s.b0; j < s.b1; ++j) marks.new_changed[j] = 1;
      continue;
    }
    for (std::size_t i = s.a0; i < s.a1; ++i) ++count_a[a[i]];
    for (std::size_t j = s.b0; j < s.b1; ++j) {
      ++count_b[b[j]];
      pos_b[b[j]] = j;
    }
    pairs.clear();
    for (std::size_t i = s.a0; i < s.a1; ++i) {
      const auto id = a[i];
      if (count_a[id] == 1 && count_b[id] == 1) pairs.emplace_back(i, pos_b[id]);
    }
    for (std::size_t i = s.a0; i < s.a1; ++i) count_a[a[i]] = 0;
    for (std::size_t j = s.b0; j < s.b1; ++j) count_b[b[j]] = 0;
    if (pairs.empty()) {
      myers_into(a.subspan(s.a0, s.a1 - s.a0), b.subspan(s.b0, s.b1 - s.b0),
                 marks.old_changed.data() + s.a0, marks.new_changed.data() + s.b0);
      continue;
    }
    // Longest increasing run of new positions, by patience sorting: tails
    // holds the pair index ending the best run of each length.
    tails.clear();
    back.assign(pairs.size(), SIZE_MAX);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      const std::size_t pb = pairs[k].second;
      auto it = std::lower_bound(tails.begin(), tails.end(), pb,
                                 [&](std::size_t t, std::size_t v) { return pairs[t].second < v; });
      if (it != tails.begin()) back[k] = *(it - 1);
      if (it == tails.end()) {
        tails.push_back(k);
      } else {
        *it = k;
      }
    }
    std::vector<std::pair<std::size_t, std::size_t>> anchors;
    for (std::size_t k = tails.back(); k != SIZE_MAX; k = back[k]) anchors.push_back(pairs[k]);
    std::reverse(anchors.begin(), anchors.end());
    // Stretches between anchors, pushed so that they are handled in order.
    std::size_t pa = s.a1, pb = s.b1;
    for (auto it = anchors.rbegin(); it != anchors.rend(); ++it) {
      stack.push_back({it->first + 1, pa, it->second + 1, pb});
      pa = it->first;
      pb = it->second;
    }
    stack.push_back({s.a0, pa, s.b0, pb});
  }
}

// A change run of one side between unchanged items; start == end for the
// empty run that sits between two consecutive unchanged items. flags has a
// zero sentinel before the first and after the last item.
struct Run {
  Index start = 0, end = 0;
};

struct Side {
  std::vector<std::uint8_t> flags;  // flags[i + 1] is item i
  View ids;
  Index n = 0;
  bool changed(Index i) const { return flags[static_cast<std::size_t>(i + 1)] != 0; }
  void set(Index i, std::uint8_t v) { flags[static_cast<std::size_t>(i + 1)] = v; }
};

Run first_run(const Side& s) {
  Run r;
  while (s.changed(r.end)) ++r.end;
  return r;
}

bool next_run(const Side& s, Run& r) {
  if (r.end == s.n) return false;
  r.start = r.end + 1;
  r.end = r.start;
  while (s.changed(r.end)) ++r.end;
  return true;
}

bool previous_run(const Side& s, Run& r) {
  if (r.start == 0) return false;
  r.end = r.start - 1;
  r.start = r.end;
  while (s.changed(r.start - 1)) --r.start;
  return true;
}

bool slide_down(Side& s, Run& r) {
  if (r.end < s.n && s.ids[static_cast<std::size_t>(r.start)] == s.ids[static_cast<std::size_t>(r.end)]) {
    s.set(r.start++, 0);
    s.set(r.end++, 1);
    while (s.changed(r.end)) ++r.end;
    return true;
  }
  return false;
}

bool slide_up(Side& s, Run& r) {
  if (r.start > 0 && s.ids[static_cast<std::size_t>(r.start - 1)] == s.ids[static_cast<std::size_t>(r.end - 1)]) {
    s.set(--r.start, 1);
    s.set(--r.end, 0);
    while (s.changed(r.start - 1)) --r.start;
    return true;
  }
  return false;
}

// Compacts the runs of one side against the other: each run slides up and
// down as far as it goes (merging with the runs it meets), then settles at
// the lowest place where it faces a run of the other side, or else at the
// lowest place.
void compact_side(Side& s, Side& o) {
  Run g = first_run(s);
  Run go = first_run(o);
  for (;;) {
    if (g.end != g.start) {
      Index size = 0;
      Index earliest_end = 0;
      Index end_matching_other = -1;
      do {
        size = g.end - g.start;
        end_matching_other = -1;
        while (slide_up(s, g)) {
          if (!previous_run(o, go)) util::stop::fail("text_diff: runs out of step while compacting");
        }
        earliest_end = g.end;
        if (go.end > go.start) end_matching_other = g.end;
        while (slide_down(s, g)) {
          if (!next_run(o, go)) util::stop::fail("text_diff: runs out of step while compacting");
          if (go.end > go.start) end_matching_other = g.end;
        }
      } while (size != g.end - g.start);
      if (g.end != earliest_end && end_matching_other != -1) {
        while (go.end == go.start) {
          if (!slide_up(s, g)) util::stop::fail("text_diff: run lost while compacting");
          if (!previous_run(o, go)) util::stop::fail("text_diff: runs out of step while compacting");
        }
      }
    }
    if (!next_run(s, g)) break;
    if (!next_run(o, go)) util::stop::fail("text_diff: runs out of step while compacting");
  }
}

Side make_side(const std::vector<std::uint8_t>& changed, View ids) {
  Side s;
  s.n = static_cast<Index>(ids.size());
  s.ids = ids;
  s.flags.assign(ids.size() + 2, 0);
  std::copy(changed.begin(), changed.end(), s.flags.begin() + 1);
  return s;
}

}  // namespace

Interned intern(std::span<const std::string_view> old_items,
                std::span<const std::string_view> new_items) {
  Interned out;
  std::unordered_map<std::string_view, std::uint32_t> table;
  table.reserve(old_items.size() + new_items.size());
  auto id_of = [&](std::string_view item) {
    auto [it, fresh] = table.try_emplace(item, static_cast<std::uint32_t>(table.size()));
    return it->second;
  };
  out.old_ids.reserve(old_items.size());
  out.new_ids.reserve(new_items.size());
  for (auto item : old_items) out.old_ids.push_back(id_of(item));
  for (auto item : new_items) out.new_ids.push_back(id_of(item));
  out.distinct = table.size();
  return out;
}

Marks myers_marks(std::span<const std::uint32_t> old_ids, std::span<const std::uint32_t> new_ids) {
  Marks marks;
  marks.old_changed.assign(old_ids.size(), 0);
  marks.new_changed.assign(new_ids.size(), 0);
  myers_into(old_ids, new_ids, marks.old_changed.data(), marks.new_changed.data());
  return marks;
}

Marks patience_marks(std::span<const std::uint32_t> old_ids, std::span<const std::uint32_t> new_ids) {
  Marks marks;
  marks.old_changed.assign(old_ids.size(), 0);
  marks.new_changed.assign(new_ids.size(), 0);
  patience_into(old_ids, new_ids, marks);
  return marks;
}

void compact(Marks& marks, std::span<const std::uint32_t> old_ids,
             std::span<const std::uint32_t> new_ids) {
  if (marks.old_changed.size() != old_ids.size() || marks.new_changed.size() != new_ids.size()) {
    util::stop::fail("text_diff: marks do not fit the sequences");
  }
  Side a = make_side(marks.old_changed, old_ids);
  Side b = make_side(marks.new_changed, new_ids);
  compact_side(a, b);
  compact_side(b, a);
  std::copy(a.flags.begin() + 1, a.flags.end() - 1, marks.old_changed.begin());
  std::copy(b.flags.begin() + 1, b.flags.end() - 1, marks.new_changed.begin());
}

std::vector<Op> operations(const Marks& marks) {
  std::vector<Op> ops;
  const std::size_t n = marks.old_changed.size();
  const std::size_t m = marks.new_changed.size();
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    const std::size_t i0 = i, j0 = j;
    while (i < n && j < m && !marks.old_changed[i] && !marks.new_changed[j]) {
      ++i;
      ++j;
    }
    if (i > i0) ops.push_back({Tag::Equal, i0, i - i0, j0, j - j0});
    const std::size_t di = i, dj = j;
    while (i < n && marks.old_changed[i]) ++i;
    while (j < m && marks.new_changed[j]) ++j;
    if (i == di && j == dj) {
      if (i < n || j < m) util::stop::fail("text_diff: unpaired unchanged items");
      break;
    }
    const Tag tag = (i > di && j > dj) ? Tag::Replace : (i > di ? Tag::Delete : Tag::Insert);
    ops.push_back({tag, di, i - di, dj, j - dj});
  }
  return ops;
}

std::vector<Op> diff(std::span<const std::uint32_t> old_ids, std::span<const std::uint32_t> new_ids,
                     Algorithm algorithm) {
  Marks marks = algorithm == Algorithm::Patience ? patience_marks(old_ids, new_ids)
                                                 : myers_marks(old_ids, new_ids);
  compact(marks, old_ids, new_ids);
  return operations(marks);
}

std::vector<Op> diff_items(std::span<const std::string_view> old_items,
                           std::span<const std::string_view> new_items, Algorithm algorithm) {
  const Interned in = intern(old_items, new_items);
  return diff(in.old_ids, in.new_ids, algorithm);
}

std::size_t matched(std::span<const Op> ops) {
  std::size_t total = 0;
  for (const auto& op : ops) {
    if (op.tag == Tag::Equal) total += op.old_len;
  }
  return total;
}

std::vector<std::vector<Op>> group(std::span<const Op> ops, std::size_t radius) {
  std::vector<std::vector<Op>> hunks;
  if (ops.empty()) return hunks;
  std::vector<Op> list(ops.begin(), ops.end());
  if (list.front().tag == Tag::Equal) {
    Op& op = list.front();
    const std::size_t keep = std::min(op.old_len, radius);
    op.old_index = op.old_end() - keep;
    op.new_index = op.new_end() - keep;
    op.old_len = op.new_len = keep;
  }
  if (list.back().tag == Tag::Equal) {
    Op& op = list.back();
    const std::size_t keep = std::min(op.old_len, radius);
    op.old_len = op.new_len = keep;
  }
  std::vector<Op> current;
  auto push_piece = [&](const Op& op) {
    if (op.tag == Tag::Equal && op.old_len == 0) return;
    current.push_back(op);
  };
  const std::size_t twice = radius > SIZE_MAX / 2 ? SIZE_MAX : radius * 2;
  for (const Op& op : list) {
    if (op.tag == Tag::Equal && op.old_len > twice) {
      push_piece({Tag::Equal, op.old_index, radius, op.new_index, radius});
      bool has_change = false;
      for (const auto& c : current) has_change = has_change || c.tag != Tag::Equal;
      if (has_change) hunks.push_back(std::move(current));
      current.clear();
      push_piece({Tag::Equal, op.old_end() - radius, radius, op.new_end() - radius, radius});
      continue;
    }
    push_piece(op);
  }
  bool has_change = false;
  for (const auto& c : current) has_change = has_change || c.tag != Tag::Equal;
  if (has_change) hunks.push_back(std::move(current));
  return hunks;
}

}  // namespace text_diff::sequence
