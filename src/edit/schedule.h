// edit schedule: the text changes of one paragraph as both roads carry them
// out, and where their new text and the paragraph's comment ranges end up
// once every change is in. Positions are byte offsets into the paragraph's
// text as resolved; the changes are carried out from the last to the first.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "edit/resolved.h"

namespace edit {

// One text change scheduled on a paragraph, with its operation's index.
struct ScheduledEdit {
  const TextEdit* edit = nullptr;
  std::size_t op = 0;
};

// Stable-sorts by (start, end, operation index) ascending.
void sort_schedule(std::vector<ScheduledEdit>& edits);

// Where the new text of x starts once every edit of the paragraph is in:
// moved by every edit of another operation whose text ends up before it. An
// insertion at the start of a replaced range stands before the range's new
// text, whatever the operations' order.
std::size_t moved_new_start(const std::vector<ScheduledEdit>& edits, const ScheduledEdit& x);

// A stretch [s, t) of the resolved text, moved by the paragraph's edits; an
// insertion at either end falls outside it.
std::pair<std::size_t, std::size_t> moved_stretch(const std::vector<ScheduledEdit>& edits, std::size_t s,
                                                  std::size_t t);

// A comment range of a paragraph and the operation whose comment marks it.
struct CommentRange {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t op = 0;
};

// The comment ranges after the edits: each edit carrying a comment covers
// its new text, each comment of the paragraph (given in resolved offsets)
// is moved; stable-sorted by (start, operation index).
std::vector<CommentRange> comment_ranges(const std::vector<ScheduledEdit>& edits,
                                         const std::vector<CommentRange>& comments);

}  // namespace edit
