/*
 * Works out where edits and comments of one text lie once all the edits are applied. Offsets start
 * as places in the old text, and each edit that lies before a place shifts it by the bytes that
 * edit adds or removes. comment_ranges builds on the two moving functions and returns its ranges
 * sorted.
 */
#include "edit/schedule.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

namespace edit {
namespace {

// Signed, because a deletion shrinks the text: [3, 5) replaced by "x" gives -1.
std::int64_t net(const ScheduledEdit& e) {
  return static_cast<std::int64_t>(e.edit->text.size()) - static_cast<std::int64_t>(e.edit->end - e.edit->start);
}

std::size_t clamp0(std::int64_t v) { return v < 0 ? 0 : static_cast<std::size_t>(v); }

}  // namespace

void sort_schedule(std::vector<ScheduledEdit>& edits) {
  // An insertion sorts before a range that starts at the same place, since its end is smaller; op
  // settles equal ranges.
  std::stable_sort(edits.begin(), edits.end(), [](const ScheduledEdit& a, const ScheduledEdit& b) {
    return std::tie(a.edit->start, a.edit->end, a.op) < std::tie(b.edit->start, b.edit->end, b.op);
  });
}

std::size_t moved_new_start(const std::vector<ScheduledEdit>& edits, const ScheduledEdit& x) {
  std::int64_t s = static_cast<std::int64_t>(x.edit->start);
  const bool x_range = x.edit->start != x.edit->end;
  for (const auto& e : edits) {
    if (e.op == x.op) continue;
    const bool range = e.edit->start != e.edit->end;
    // An insertion at x's own start comes before x if x is a range or has the higher op. With "ab"
    // inserted at 0 and [3, 5) replaced by "x", an insertion at 5 moves to 6.
    if ((range && x.edit->start >= e.edit->end) || (!range && e.edit->start < x.edit->start) ||
        (!range && e.edit->start == x.edit->start && (x_range || e.op < x.op))) {
      s += net(e);
    }
  }
  return clamp0(s);
}

std::pair<std::size_t, std::size_t> moved_stretch(const std::vector<ScheduledEdit>& edits, std::size_t s,
                                                  std::size_t t) {
  std::int64_t a = static_cast<std::int64_t>(s);
  std::int64_t b = static_cast<std::int64_t>(t);
  for (const auto& e : edits) {
    const bool range = e.edit->start != e.edit->end;
    // Text inserted exactly at s pushes the start along, while text inserted exactly at t does not
    // move the end, so neither joins the stretch.
    if ((range && s >= e.edit->end) || (!range && s >= e.edit->start)) a += net(e);
    if ((range && t >= e.edit->end) || (!range && e.edit->start < t)) b += net(e);
  }
  return {clamp0(a), clamp0(b)};
}

std::vector<CommentRange> comment_ranges(const std::vector<ScheduledEdit>& edits,
                                         const std::vector<CommentRange>& comments) {
  std::vector<CommentRange> out;
  for (const auto& e : edits) {
    if (!e.edit->comment) continue;
    const std::size_t s = moved_new_start(edits, e);
    // The comment covers the edit's new text, so for a deletion the range is empty.
    out.push_back(CommentRange{s, s + e.edit->text.size(), e.op});
  }
  for (const auto& c : comments) {
    const auto [s, t] = moved_stretch(edits, c.start, c.end);
    out.push_back(CommentRange{s, t, c.op});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const CommentRange& a, const CommentRange& b) { return std::tie(a.start, a.op) < std::tie(b.start, b.op); });
  return out;
}

}  // namespace edit
