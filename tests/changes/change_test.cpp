/*
 * Checks the filter writer, the move-partner lookup and the error text of the changes module
 * against small tables of expected results. Filters that are written are also read back and
 * written again, which holds writer and reader to one JSON form. The move rows run different
 * selections against one fixed list of changes.
 */
#include "changes/change.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ChangeFilterJson, WritesOnlyTheListsGiven) {
  using changes::ChangeKind;
  struct Case {
    std::optional<changes::ChangeFilter> filter;
    const char* json;
  } cases[] = {
      {std::nullopt, "null"},
      {changes::ChangeFilter{}, "{}"},
      {changes::ChangeFilter{std::nullopt, std::nullopt, std::vector{ChangeKind::Move, ChangeKind::Formatting}},
       R"({"kinds":["move","formatting"]})"},
      {changes::ChangeFilter{std::vector<std::string>{}, std::vector<std::string>{"A \"q\""}, std::vector<ChangeKind>{}},
       R"({"ids":[],"authors":["A \"q\""],"kinds":[]})"},
      {changes::ChangeFilter{std::vector<std::string>{"body:rev:1"}, std::nullopt, std::vector{ChangeKind::Insertion}},
       R"({"ids":["body:rev:1"],"kinds":["insertion"]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(changes::change_filter_json(c.filter), c.json);
    // The nullopt row is checked as written text alone; an empty filter is a different value,
    // written as {} and read back.
    if (c.filter) {
      // What is written reads back as the same selection.
      auto back = changes::change_filter_from_json(c.json);
      ASSERT_TRUE(back.has_value()) << c.json;
      EXPECT_EQ(changes::change_filter_json(*back), c.json);
    }
  }
}

// Only the id and the move name are set; the other fields keep their defaults.
changes::Change change(std::string id, std::optional<std::string> move_name = std::nullopt) {
  changes::Change c;
  c.id = std::move(id);
  c.move_name = std::move(move_name);
  return c;
}

// Partners are found by move_name and come out in listed order, not in the order selected. In the
// last row the selected id is not listed, yet its name "other" still brings in body:rev:5.
TEST(MovePartners, SelectingOneHalfTakesTheWholeMove) {
  const std::vector<changes::Change> listed = {change("body:rev:1"),        change("body:rev:2", "mv"),
                                               change("body:rev:3"),        change("body:rev:4", "mv"),
                                               change("body:rev:5", "other"), change("body:rev:1")};
  struct Case {
    std::vector<changes::Change> selected;
    std::vector<std::string> ids;
  } cases[] = {
      {{}, {}},
      {{change("body:rev:4", "mv")}, {"body:rev:2", "body:rev:4"}},
      // A repeated id is listed once per listed change that carries it.
      {{change("body:rev:1"), change("body:rev:1")}, {"body:rev:1", "body:rev:1"}},
      {{change("body:rev:3"), change("body:rev:2", "mv"), change("body:rev:4", "mv")},
       {"body:rev:2", "body:rev:3", "body:rev:4"}},
      {{change("header1:rev:9", "other")}, {"body:rev:5"}},
  };
  for (const auto& c : cases) EXPECT_EQ(changes::move_partners(listed, c.selected), c.ids);
}

TEST(ChangeErrorText, BothCases) {
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((changes::ChangeError{changes::ChangeError::Kind::UnknownChange, "body:rev:7"}.display()),
            "no tracked change body:rev:7");
  EXPECT_EQ((changes::ChangeError{changes::ChangeError::Kind::InvalidPackage, "bad"}.display()), "invalid package: bad");
}

}  // namespace
