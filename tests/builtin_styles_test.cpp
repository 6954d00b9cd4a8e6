/*
 * Pins the table of built-in style names and the lookup over it. The first test fixes the table's
 * size, order, ends and lower-case spelling, so an accidental edit shows up. The second checks
 * that a lookup ignores ASCII case but otherwise wants the exact name.
 */
#include "builtin_styles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

TEST(BuiltinStyles, TableIsPinned) {
  const auto& t = builtin_styles::BUILT_IN_STYLE_NAMES;
  EXPECT_EQ(t.size(), 376u);
  EXPECT_TRUE(std::is_sorted(t.begin(), t.end()));
  // is_sorted lets equal neighbours pass, so the set is what proves that no name occurs twice.
  EXPECT_EQ(std::set<std::string_view>(t.begin(), t.end()).size(), 376u);
  EXPECT_EQ(t.front(), "annotation reference");
  EXPECT_EQ(t.back(), "unresolved mention");
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](std::string_view n) { return n.find(" accent ") != n.npos; }), 168);
  for (std::string_view n : t) {
    EXPECT_TRUE(std::none_of(n.begin(), n.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << n;
  }
}

TEST(BuiltinStyles, Lookups) {
  struct Row {
    std::string_view name;
    bool built_in;
  };
  // Blanks and punctuation count: heading1, a leading blank and normal web all miss. Numbered
  // names match only where listed, so table grid 8 is found and 9 is not.
  for (const Row& r : std::vector<Row>{{"heading 1", true},
                                       {"HeAdInG 1", true},
                                       {"heading1", false},
                                       {" heading 1", false},
                                       {"heading 10", false},
                                       {"Normal (Web)", true},
                                       {"normal web", false},
                                       {"table grid", true},
                                       {"Table Grid 8", true},
                                       {"table grid 9", false},
                                       {"list", true},
                                       {"list 1", false},
                                       {"body text 1", false},
                                       {"Medium Shading 2 Accent 6", true},
                                       {"\xC3\x89mphasis", false},
                                       {"", false}}) {
    EXPECT_EQ(builtin_styles::is_built_in(r.name), r.built_in) << r.name;
  }
}
