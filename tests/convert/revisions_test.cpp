#include "convert/revisions.h"

#include <gtest/gtest.h>

namespace convert {
namespace {

struct PaletteCase {
  const char* text;
  const char* error;  // nullptr when the palette parses
};

TEST(RevisionPalette, Grammar) {
  const PaletteCase cases[] = {
      {"", nullptr},
      {" , ,, ", nullptr},
      {"del=##ff0000", nullptr},
      {"deleted=#AA0000:double-strike,inserted=0000FF:underline:strike", nullptr},
      {"del=#ff000", "'#ff000': colour must be #RRGGBB"},
      {"del=#ff0000x:strike", "'#ff0000x:strike': colour must be #RRGGBB"},
      {"ins=#0000FF:", "unknown line style ''"},
      {"ins=#0000FF:strike+underline", "unknown line style 'strike+underline'"},
      {"Deleted=#FF0000", "unknown revision kind 'Deleted'"},
      {"inserted #0000FF", "'inserted #0000FF': expected kind=#RRGGBB[:lines]"},
      {"ins=#0000FF, bogus", "'bogus': expected kind=#RRGGBB[:lines]"},
  };
  for (const PaletteCase& c : cases) {
    auto p = RevisionPalette::parse(c.text);
    if (c.error) {
      ASSERT_FALSE(p) << c.text;
      EXPECT_EQ(p.error(), c.error) << c.text;
    } else {
      EXPECT_TRUE(p) << c.text << ": " << (p ? "" : p.error());
    }
  }
}

TEST(RevisionPalette, Values) {
  EXPECT_EQ(*RevisionPalette::parse(" ,, "), RevisionPalette{});
  auto keep = *RevisionPalette::parse("inserted=00AA00");
  EXPECT_EQ(keep.inserted, (KindStyle{0x00, 0xAA, 0x00, LineKind::none, LineKind::single}));
  auto plain = *RevisionPalette::parse("inserted=#00AA00:plain");
  EXPECT_EQ(plain.inserted, (KindStyle{0x00, 0xAA, 0x00, LineKind::none, LineKind::none}));
  auto both = *RevisionPalette::parse("deleted=#AA0000:double-strike,inserted=0000FF:underline:strike,del=#aa0001:double-strike");
  EXPECT_EQ(both.deleted, (KindStyle{0xAA, 0x00, 0x01, LineKind::dbl, LineKind::none}));
  EXPECT_EQ(both.inserted, (KindStyle{0x00, 0x00, 0xFF, LineKind::single, LineKind::single}));
  EXPECT_EQ(both.moved_to, RevisionPalette{}.moved_to);
}

TEST(RevisionStyle, Choice) {
  struct Case {
    const char* choice;
    std::optional<std::string> palette;
    const char* error;
    RevisionStyle::Kind kind;
  };
  const Case cases[] = {
      {"conventional", std::nullopt, nullptr, RevisionStyle::Kind::conventional},
      {"word", std::nullopt, nullptr, RevisionStyle::Kind::word},
      {"custom", "del=#00ff00", nullptr, RevisionStyle::Kind::custom},
      {"custom", std::nullopt, "revisions \"custom\" needs a revision palette", {}},
      {"word", "del=#00ff00", "a revision palette needs revisions \"custom\"", {}},
      {"Word", "garbage", "a revision palette needs revisions \"custom\"", {}},
      {"Word", std::nullopt, "unknown revisions \"Word\" (conventional, word, custom)", {}},
      {"custom", "del=#ff000", "'#ff000': colour must be #RRGGBB", {}},
  };
  for (const Case& c : cases) {
    auto s = RevisionStyle::from_choice(c.choice, c.palette);
    if (c.error) {
      ASSERT_FALSE(s) << c.choice;
      EXPECT_EQ(s.error(), c.error);
    } else {
      ASSERT_TRUE(s) << c.choice;
      EXPECT_EQ(s->kind, c.kind);
    }
  }
  EXPECT_EQ(RevisionStyle::from_choice("custom", "del=#00ff00")->palette.deleted.green, 0xFF);
}

TEST(RevisionStyle, CustomPaletteAndScopeRestoredOnThrow) {
  RunStyle run;
  {
    RevisionStyleScope scope(*RevisionStyle::from_choice("custom", "ins=#102030:double-underline"));
    apply_rev(run, RevKind::inserted, Rgb{});
  }
  EXPECT_EQ(run.color, Rgb::from_hex(0x102030));
  EXPECT_TRUE(run.underline_double);
  EXPECT_EQ(current_revision_style().kind, RevisionStyle::Kind::conventional);
  try {
    RevisionStyleScope scope(RevisionStyle{RevisionStyle::Kind::word, {}});
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(current_revision_style().kind, RevisionStyle::Kind::conventional);
}

TEST(AuthorColors, EmptyNamesShareAColourAndTheTableCycles) {
  AuthorColors c;
  EXPECT_EQ(c.color(""), Rgb::from_hex(0xD13438));
  EXPECT_EQ(c.color("a"), Rgb::from_hex(0x0078D4));
  EXPECT_EQ(c.color(""), Rgb::from_hex(0xD13438));
}

}  // namespace
}  // namespace convert
