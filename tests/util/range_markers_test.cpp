/*
 * Checks the table of range marker names, the families that select parts of it, and the
 * compile-time merge of a family with other names. The lookups and the merge are tested through
 * families passed as bit masks.
 */
#include "util/range_markers.h"

#include <gtest/gtest.h>

namespace {

namespace rm = util::range_markers;

// The table is sorted, each name once, and the families count as the
// modules that build on them expect.
TEST(RangeMarkers, TableSortedAndFamiliesCounted) {
  ASSERT_EQ(rm::MARKERS.size(), 19u);
  // Strictly less between neighbours proves both the order and that no name repeats.
  for (std::size_t i = 1; i < rm::MARKERS.size(); ++i) EXPECT_LT(rm::MARKERS[i - 1].local, rm::MARKERS[i].local);
  EXPECT_EQ(rm::MARKERS.front().local, "bookmarkEnd");
  EXPECT_EQ(rm::MARKERS.back().local, "proofErr");
  EXPECT_EQ(rm::count(rm::ALL), 19u);
  EXPECT_EQ(rm::count(rm::ANNOTATIONS), 7u);
  // The counts fit together: 7 + 12 = 19 for the whole table, and 8 + 4 = 12 for the tracked part.
  EXPECT_EQ(rm::count(rm::TRACKED), 12u);
  EXPECT_EQ(rm::count(rm::CUSTOM_XML), 8u);
  EXPECT_EQ(rm::count(rm::MOVE), 4u);
}

TEST(RangeMarkers, MembershipAndMergedTables) {
  struct Case { std::string_view local; std::uint8_t families; bool member; };
  for (const Case c : {Case{"bookmarkStart", rm::ALL, true}, Case{"bookmarkStart", rm::TRACKED, false},
                       Case{"moveToRangeEnd", rm::TRACKED, true}, Case{"moveToRangeEnd", rm::ANNOTATIONS, false},
                       Case{"proofErr", rm::ANNOTATIONS, true}, Case{"moveTo", rm::ALL, false},
                       Case{"BookmarkStart", rm::ALL, false}, Case{"", rm::ALL, false}})
    EXPECT_EQ(rm::is_marker(c.local, c.families), c.member) << c.local;
  // Three unsorted names and the four of MOVE give seven in byte order, so "moveFrom" stands
  // before the longer names it begins.
  constexpr auto merged = rm::sorted_with<rm::MOVE>(std::array<std::string_view, 3>{"tcPr", "del", "moveFrom"});
  const std::array<std::string_view, 7> expected = {"del", "moveFrom", "moveFromRangeEnd", "moveFromRangeStart",
                                                    "moveToRangeEnd", "moveToRangeStart", "tcPr"};
  EXPECT_EQ(merged, expected);
}

}  // namespace
