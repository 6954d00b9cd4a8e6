#include "edit/controls.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ControlDates, ParseOnlyCalendarDates) {
  EXPECT_TRUE(edit::controls::parse_date("2024-02-29"));
  EXPECT_TRUE(edit::controls::parse_date("0000-01-01"));
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-05", "2024/01/05", "2024-04-31", "2024-00-10"}) {
    EXPECT_FALSE(edit::controls::parse_date(bad)) << bad;
  }
}

TEST(ControlDates, FormatByPicture) {
  struct Case {
    const char* picture;
    const char* shown;
  };
  const Case cases[] = {{"dddd d MMMM yyyy", "Tuesday 5 March 2024"}, {"dd/MM/yy", "05/03/24"},
                        {"'Week' d", "Week 5"},                      {"ddd d MMM", "Tue 5 Mar"},
                        {"''yyyy", "2024"},                          {"'open", "open"},
                        {"h:mm a", "h:mm a"}};
  for (const auto& c : cases) EXPECT_EQ(edit::controls::format_date(c.picture, 2024, 3, 5), c.shown) << c.picture;
  EXPECT_EQ(edit::controls::format_date("yyyy yy", 987, 1, 1), "0987 87");
  EXPECT_EQ(edit::controls::format_date("dddd", 2024, 1, 1), "Monday");
}

}  // namespace
