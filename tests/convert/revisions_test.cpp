/*
 * Covers how tracked changes are styled, from the palette text a user supplies to the marks put on
 * a run. RevisionPalette::parse turns the text into one KindStyle per revision kind, and
 * RevisionStyle::from_choice combines it with the named choice. A RevisionStyleScope then makes
 * the style current, and apply_rev reads the current style when it changes a RunStyle. The
 * remaining tests cover how a paragraph mark's revision is read from XML and how authors get their
 * colours.
 */
#include "convert/revisions.h"

#include <gtest/gtest.h>

#include "xmllinq/parse.h"

namespace convert {
namespace {

struct PaletteCase {
  const char* text;
  const char* error;  // nullptr when the palette parses
};

TEST(RevisionPalette, Grammar) {
  // Blank items between commas are skipped, and the colour may have no leading #, one or two. Line
  // styles are separated by colons only, so "strike+underline" is looked up as one name, and a
  // trailing colon leaves an empty name, which is an error. Kind names are case-sensitive. A good
  // first item does not save a bad second one, as the last row shows.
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
      // The condition matters because error() may only be called on a result that holds no value.
      EXPECT_TRUE(p) << c.text << ": " << (p ? "" : p.error());
    }
  }
}

TEST(RevisionPalette, Values) {
  EXPECT_EQ(*RevisionPalette::parse(" ,, "), RevisionPalette{});
  // Without a line style the kind keeps its default single underline and only the colour changes.
  // Writing "plain" is what removes the lines.
  auto keep = *RevisionPalette::parse("inserted=00AA00");
  EXPECT_EQ(keep.inserted, (KindStyle{0x00, 0xAA, 0x00, LineKind::none, LineKind::single}));
  auto plain = *RevisionPalette::parse("inserted=#00AA00:plain");
  EXPECT_EQ(plain.inserted, (KindStyle{0x00, 0xAA, 0x00, LineKind::none, LineKind::none}));
  // "del" and "deleted" name the same kind and the later item wins, which is why the expected blue
  // value is 0x01 and not 0x00. Several styles on one item add up, so inserted gets both underline
  // and strike.
  auto both = *RevisionPalette::parse("deleted=#AA0000:double-strike,inserted=0000FF:underline:strike,del=#aa0001:double-strike");
  EXPECT_EQ(both.deleted, (KindStyle{0xAA, 0x00, 0x01, LineKind::dbl, LineKind::none}));
  EXPECT_EQ(both.inserted, (KindStyle{0x00, 0x00, 0xFF, LineKind::single, LineKind::single}));
  // Kinds that the text does not mention keep their default style.
  EXPECT_EQ(both.moved_to, RevisionPalette{}.moved_to);
}

TEST(RevisionStyle, Choice) {
  struct Case {
    const char* choice;
    std::optional<std::string> palette;
    const char* error;
    RevisionStyle::Kind kind;
  };
  // Rows with an error leave the kind empty because it is not compared. The "Word" with "garbage"
  // row fixes the order of checks: a palette without "custom" is reported before the unknown
  // choice, and before the palette text is parsed.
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
    // The colour passed in is the author's. A custom palette ignores it, so the run ends up with
    // 0x102030 from the palette text.
    apply_rev(run, RevKind::inserted, Rgb{});
  }
  EXPECT_EQ(run.color, Rgb::from_hex(0x102030));
  EXPECT_TRUE(run.underline_double);
  EXPECT_EQ(current_revision_style().kind, RevisionStyle::Kind::conventional);
  // Unwinding destroys the scope before the handler runs, so the check after it sees the style
  // that was current earlier.
  try {
    RevisionStyleScope scope(RevisionStyle{RevisionStyle::Kind::word, {}});
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(current_revision_style().kind, RevisionStyle::Kind::conventional);
}

// Marks of a revised run: the conventional ones replace the run's own
// lines, Word's add theirs in the author's colour.
TEST(RevisionStyle, MarksOfARevisedRun) {
  RunStyle doubled;
  doubled.underline = doubled.underline_double = true;
  RunStyle ins = doubled;
  // No scope is active yet, so the conventional style applies. It sets its own lines afresh: the
  // double underline becomes single for an insertion and disappears for a move, which gets a
  // double strike instead.
  apply_rev(ins, RevKind::inserted, Rgb{});
  EXPECT_TRUE(ins.underline);
  EXPECT_FALSE(ins.underline_double);
  EXPECT_EQ(ins.color, Rgb::from_hex(0x0000FF));
  RunStyle moved = doubled;
  apply_rev(moved, RevKind::moved_from, Rgb{});
  EXPECT_TRUE(moved.strike && moved.double_strike);
  EXPECT_FALSE(moved.underline);
  EXPECT_EQ(moved.color, Rgb::from_hex(0x008000));
  // This stays in force until the end of the test, so the conventional checks have to come before
  // it.
  RevisionStyleScope scope(RevisionStyle{RevisionStyle::Kind::word, {}});
  RunStyle del;
  del.underline = true;
  apply_rev(del, RevKind::deleted, Rgb::from_hex(0x123456));
  EXPECT_TRUE(del.underline && del.strike);
  // An automatic colour must be switched off along with setting the author's colour, as the two
  // are separate fields of the run.
  EXPECT_FALSE(del.color_auto);
  EXPECT_EQ(del.color, Rgb::from_hex(0x123456));
}

// What counts as a revision wrapper, and the paragraph mark's revision: its
// first wrapper, the author read in whichever namespace it is written.
TEST(RevisionMarks, WrappersAndTheParagraphMark) {
  const std::string w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
  struct Case {
    const char* r_pr;
    std::optional<RevKind> kind;
    const char* author;
  };
  // With two wrappers the first one decides, and other properties such as w:b are passed over. The
  // author is found with or without the prefix. The wrapper itself must be in the w namespace, so
  // x:moveFrom does not count even though its author attribute does belong to w.
  const Case cases[] = {
      {"<w:del w:author=\"A\"/><w:ins w:author=\"B\"/>", RevKind::deleted, "A"},
      {"<w:b/><w:moveTo w:author=\"C\"/>", RevKind::moved_to, "C"},
      {"<w:ins author=\"D\"/>", RevKind::inserted, "D"},
      {"<x:moveFrom xmlns:x=\"urn:example:other\" w:author=\"E\"/>", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    xmllinq::Dom dom;
    auto doc = xmllinq::parse::parse_xdocument(
        dom, "<w:p " + w + "><w:pPr><w:rPr>" + std::string(c.r_pr) + "</w:rPr></w:pPr></w:p>");
    const auto rev = para_mark_rev(dom, dom.children(doc)[0]);
    // Stops on a mismatch, so past the continue below c.kind is known to hold a value, which the
    // dereference needs.
    ASSERT_EQ(rev.has_value(), c.kind.has_value()) << c.r_pr;
    if (!rev) continue;
    EXPECT_EQ(rev->kind, *c.kind) << c.r_pr;
    EXPECT_EQ(rev->author, c.author) << c.r_pr;
  }
}

TEST(AuthorColors, EmptyNamesShareAColourAndTheTableCycles) {
  AuthorColors c;
  // An empty name takes a table slot like any other author. Colours go out in order of first
  // appearance, and asking again returns the same colour without using up another.
  EXPECT_EQ(c.color(""), Rgb::from_hex(0xD13438));
  EXPECT_EQ(c.color("a"), Rgb::from_hex(0x0078D4));
  EXPECT_EQ(c.color(""), Rgb::from_hex(0xD13438));
}

}  // namespace
}  // namespace convert
