#include "edit/origin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using edit::origin::Fate;
using K = Fate::Kind;

std::vector<edit::Location> body(std::size_t n) {
  std::vector<edit::Location> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({0, i});
  return out;
}

TEST(OriginFates, MarksThenTextsOfLostParagraphs) {
  const std::vector<std::string> ids = {"body"};
  // Unsettled: A, x, y, B; settled: A, "xy joined", B. x and y lost their
  // marks and stand, in order, in the unmarked settled paragraph.
  const std::vector<std::string> old_texts = {"A", "x", "y", "B"};
  const std::vector<std::string> new_texts = {"A", "x y", "B"};
  const auto old_locations = body(4), new_locations = body(3);
  const std::vector<std::optional<std::size_t>> marks = {0, std::nullopt, 3};
  const auto fates = edit::origin::fates(marks, {ids, old_locations, old_texts}, {ids, new_locations, new_texts});
  EXPECT_EQ(fates, (std::vector<Fate>{{K::Kept, 0}, {K::Merged, 1}, {K::Merged, 1}, {K::Kept, 2}}));
}

TEST(OriginFates, EmptyTextsStayGoneAndOneIdenticalMergeIsKept) {
  const std::vector<std::string> ids = {"body"};
  const std::vector<std::string> old_texts = {"", "same"};
  const std::vector<std::string> new_texts = {"same", "other"};
  const auto locations = body(2);
  const std::vector<std::optional<std::size_t>> marks = {std::nullopt, std::nullopt};
  const auto fates = edit::origin::fates(marks, {ids, locations, old_texts}, {ids, locations, new_texts});
  EXPECT_EQ(fates, (std::vector<Fate>{{K::Gone, 0}, {K::Kept, 0}}));
  // The first settled paragraph carrying a mark keeps it; the second is
  // marked and never a merge target.
  const std::vector<std::optional<std::size_t>> twice = {1, 1};
  const auto again = edit::origin::fates(twice, {ids, locations, {"x", "same"}}, {ids, locations, {"same", "x"}});
  EXPECT_EQ(again, (std::vector<Fate>{{K::Gone, 0}, {K::Kept, 0}}));
}

}  // namespace
