// text_diff::sequence: the sequence diff library. Diffs two sequences of
// items (lines, word tokens, comparison keys) by Myers' O(ND) algorithm in
// linear space or by patience diffing with Myers inside the gaps, compacts
// the edit script, captures replacements and groups operations into hunks
// with a context radius.
//
// Items are compared through interned ids: equal ids mean equal items. No
// function here has a time limit; memory stays linear in the inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace text_diff::sequence {

using Ids = std::vector<std::uint32_t>;

// The interned forms of two item lists: equal items get equal ids, ids are
// dense from 0 in order of first appearance (old list first).
struct Interned {
  Ids old_ids;
  Ids new_ids;
  std::size_t distinct = 0;
};

// Interns the items of both lists, compared byte for byte.
Interned intern(std::span<const std::string_view> old_items,
                std::span<const std::string_view> new_items);

enum class Algorithm : std::uint8_t { Myers, Patience };

// Per-item change flags of an edit script: old_changed[i] is 1 when old item
// i is deleted, new_changed[j] is 1 when new item j is inserted. The items
// left unflagged on both sides pair up in order.
struct Marks {
  std::vector<std::uint8_t> old_changed;
  std::vector<std::uint8_t> new_changed;
};

// A minimal edit script by Myers' algorithm (middle snake, linear space).
Marks myers_marks(std::span<const std::uint32_t> old_ids,
                  std::span<const std::uint32_t> new_ids);

// An edit script by patience diffing: items occurring exactly once on both
// sides of a stretch anchor it (longest increasing run of such pairs); the
// stretches between anchors are diffed again, by Myers when they hold no
// unique pair.
Marks patience_marks(std::span<const std::uint32_t> old_ids,
                     std::span<const std::uint32_t> new_ids);

// Slides every change run over equal neighbours so that neighbouring runs
// join and a run faces the other side's run where it can; the script stays
// as short as it was.
void compact(Marks& marks, std::span<const std::uint32_t> old_ids,
             std::span<const std::uint32_t> new_ids);

enum class Tag : std::uint8_t { Equal, Delete, Insert, Replace };

// One diff operation over half-open index ranges. Equal has equal lengths;
// Delete has new_len 0; Insert has old_len 0.
struct Op {
  Tag tag = Tag::Equal;
  std::size_t old_index = 0;
  std::size_t old_len = 0;
  std::size_t new_index = 0;
  std::size_t new_len = 0;

  std::size_t old_end() const { return old_index + old_len; }
  std::size_t new_end() const { return new_index + new_len; }
  bool operator==(const Op&) const = default;
};

// The operations of an edit script in order; a deletion run directly
// followed by an insertion run at the same place is one Replace.
std::vector<Op> operations(const Marks& marks);

// Diff, compaction and replace capture in one call.
std::vector<Op> diff(std::span<const std::uint32_t> old_ids,
                     std::span<const std::uint32_t> new_ids,
                     Algorithm algorithm = Algorithm::Myers);

// The same over items compared byte for byte.
std::vector<Op> diff_items(std::span<const std::string_view> old_items,
                           std::span<const std::string_view> new_items,
                           Algorithm algorithm = Algorithm::Myers);

// The number of old items inside Equal operations.
std::size_t matched(std::span<const Op> ops);

// Groups operations into hunks with the context radius: a leading equal run
// keeps its last radius items, a trailing one its first radius items, an
// inner equal run longer than 2 x radius closes the hunk after its first
// radius items and opens the next with its last radius items. Equal pieces
// of length 0 are left out; an all-equal script gives no hunk.
std::vector<std::vector<Op>> group(std::span<const Op> ops, std::size_t radius);

}  // namespace text_diff::sequence
