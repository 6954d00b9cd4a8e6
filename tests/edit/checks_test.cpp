/*
 * Checks the validators for text, comments and run formats. They return an optional message, so
 * EXPECT_FALSE means the value is accepted and EXPECT_TRUE that it is refused.
 */
#include "edit/checks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ValueChecks, PlainAndRunText) {
  for (const char* t : {"\t", "\n", "\r", "\u0085"}) EXPECT_TRUE(edit::check_text(t)) << t;
  EXPECT_FALSE(edit::check_text(""));
  // Run text may hold the tab and line feed that check_text refuses.
  EXPECT_FALSE(edit::check_run_text("a\tb\nc"));
  EXPECT_EQ(edit::check_run_text("\u0085").value_or(""),
            "text holds U+0085, which a run cannot carry; write a tab as \\t and a line break as \\n");
  // These bytes are U+FFFE in UTF-8, a character XML 1.0 does not allow.
  EXPECT_EQ(edit::check_run_text("\xEF\xBF\xBE").value_or(""),
            "text holds U+FFFE, which a run cannot carry; write a tab as \\t and a line break as \\n");
}

TEST(ValueChecks, Comments) {
  EXPECT_FALSE(edit::check_comment("one\ntwo"));
  // Blanks and line breaks alone count as empty.
  EXPECT_EQ(edit::check_comment(" \n ").value_or(""), "comment text must be nonempty");
  EXPECT_EQ(edit::check_comment("a\tb").value_or(""), std::string(edit::NOT_PLAIN));
}

TEST(ValueChecks, Formats) {
  edit::RunFormat f;
  f.highlight = "darkYellow";
  EXPECT_FALSE(edit::check_format(f, 1));
  f.highlight = "none";
  EXPECT_FALSE(edit::check_format(f, 1));
  edit::RunFormat c;
  for (const char* ok : {"ff00aa", "auto"}) {
    c.color = ok;
    EXPECT_FALSE(edit::check_format(c, 1)) << ok;
  }
  // A leading # is refused, and auto must be lower case.
  for (const char* bad : {"#FF0000", "AUTO"}) {
    c.color = bad;
    EXPECT_TRUE(edit::check_format(c, 1)) << bad;
  }
  edit::RunFormat font;
  font.font = std::string(31, 'F');
  EXPECT_FALSE(edit::check_format(font, 1));
  edit::RunFormat size;
  // In half-points these are 1 pt and 1638 pt, the two ends of the accepted range.
  for (const std::uint32_t half : {2u, 3276u}) {
    size.size_pt = edit::HalfPoints{half};
    EXPECT_FALSE(edit::check_format(size, 1));
  }
  size.size_pt = edit::HalfPoints{0};
  EXPECT_EQ(edit::check_format(size, 1).value_or(""), "size_pt 0 is outside 1..=1638");
  edit::RunFormat bold;
  // Switching bold off still counts as a format, so it needs text, while a format with nothing set
  // passes with 0.
  bold.bold = false;
  EXPECT_EQ(edit::check_format(bold, 0).value_or(""), "format needs nonempty text");
  EXPECT_FALSE(edit::check_format(edit::RunFormat{}, 0));
}

}  // namespace
