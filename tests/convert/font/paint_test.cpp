/*
 * Checks how a run of text gets its font: which family of the run style applies, where the text is
 * split between families, and which face finally draws it when the first choice lacks a glyph. The
 * style helper builds the runs, and the face tests pair them with a Fonts object made from a map
 * of document faces. Math text is covered last, with a setting that lasts as long as its guard
 * object.
 */
#include "convert/font/paint.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace convert {
namespace {

// The basic family is fixed to Calibri, so a result of Calibri means that neither the East Asian
// nor the complex family was taken.
RunStyle style(std::optional<std::string> ea, std::optional<std::string> cs, FontHint hint = FontHint::none,
               std::optional<std::string> lang = {}) {
  RunStyle s;
  s.font = "Calibri";
  s.east_asia = std::move(ea);
  s.complex = std::move(cs);
  s.hint = hint;
  s.east_asia_lang = std::move(lang);
  return s;
}

TEST(PaintFamily, Table) {
  struct Row {
    RunStyle style;
    std::string_view text, want;
  };
  // One family is chosen for the whole text: two ideographs followed by "abc" give MS Mincho. The
  // hint moves a curly quote to the East Asian family but not a hyphen, and a complex hint decides
  // for empty text but not for digits.
  const Row rows[] = {
      {style("MS Mincho", {}), "\u4E00\u4E8Cabc", "MS Mincho"},
      {style("MS Mincho", {}, FontHint::east_asia), "\u201C", "MS Mincho"},
      {style("MS Mincho", {}, FontHint::east_asia), "-", "Calibri"},
      {style({}, "Arial"), "\u05E9\u05DC\u05D5\u05DD", "Arial"},
      {style({}, "Arial", FontHint::cs), "123", "Calibri"},
      {style({}, "Arial", FontHint::cs), "", "Arial"},
      {style({}, {}), "\u4E00", "Calibri"},
  };
  for (const auto& r : rows) EXPECT_EQ(paint_family(r.style, r.text), r.want) << r.text;
}

TEST(ScriptPieces, SplitsEastAsianAndOther) {
  const auto pieces = script_pieces(style("MS Mincho", {}), "\u4E00\u4E8Cabc");
  ASSERT_TRUE(pieces);
  EXPECT_EQ(*pieces, (std::vector<std::string_view>{"\u4E00\u4E8C", "abc"}));
  const auto quote = script_pieces(style("MS Mincho", {}), "\u4E00\u4E8C\u201D");
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->size(), 2u);
  // Under ja-JP the closing quote counts as East Asian too, so there is nothing to split and no
  // list is returned.
  EXPECT_FALSE(script_pieces(style("MS Mincho", {}, FontHint::none, "ja-JP"), "\u4E00\u4E8C\u201D"));
  EXPECT_FALSE(script_pieces(style({}, {}), "\u4E00abc"));
}

TEST(ShapesRtl, FirstLetterDecides) {
  EXPECT_TRUE(shapes_rtl("12 \u05E9\u05DC\u05D5\u05DD"));
  EXPECT_FALSE(shapes_rtl("word \u05E9\u05DC\u05D5\u05DD"));
  EXPECT_FALSE(shapes_rtl("123"));
  EXPECT_TRUE(family_is_aptos("Aptos Display"));
}

TEST(InkFace, FallsBackForMissingGlyphs) {
  auto fonts = font::Fonts::for_document({});
  RunStyle s = style({}, {});
  // Thai in Carlito: no Thai glyphs and no "@thai" face: Liberation Sans.
  EXPECT_EQ(ink_face(*fonts, s, "\u0E01\u0E02").slot_id(), 4);
  s.bold = true;
  EXPECT_EQ(ink_face(*fonts, s, "\u0E01\u0E02").slot_id(), 5);
  // Bold text the face can draw stays in slot 1; the Thai text above moved to slot 5.
  EXPECT_EQ(ink_face(*fonts, s, "plain").slot_id(), 1);
  std::ifstream in(std::string(QRV_FIXTURE_DIR) + "/fonts/typo.ttf", std::ios::binary);
  font::DocFaceMap map;
  map[{"@cjk-gothic", false, false}] =
      std::make_shared<const std::string>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto with_cjk = font::Fonts::for_document(map);
  RunStyle t = style("Times New Roman", {});
  EXPECT_TRUE(ink_face(*with_cjk, t, "\u4E00").is_document());
  // A circled digit in a face without it takes the CJK fallback.
  RunStyle mono = style({}, {});
  mono.font = "Courier New";
  // The expected result depends on whether the catalogue face has the circled digit, so the test
  // asks the face first.
  if (font::catalogue_get(12).glyph_of(0x2460) == 0) {
    EXPECT_TRUE(ink_face(*with_cjk, mono, "\u2460").is_document());
  } else {
    EXPECT_FALSE(ink_face(*with_cjk, mono, "\u2460").is_document());
  }
  EXPECT_FALSE(ink_face(*with_cjk, style("MS Mincho", {}), "\u4E00").is_document());  // no "@cjk-mincho" or "@cjk"
  EXPECT_FALSE(shaped_lacks_ink(U" \t\u00A0\u3000", {{0, 1}, {0, 1}, {0, 1}, {0, 1}}));
}

TEST(MathStyle, GuardRestores) {
  RunStyle s = style("MS Mincho", "Arial");
  s.italic = true;
  s.bold = true;
  math_text_style(s);
  EXPECT_EQ(s.font, "Cambria Math");
  EXPECT_FALSE(s.east_asia || s.complex || s.italic);
  EXPECT_TRUE(s.bold);
  EXPECT_FALSE(math_face());
  {
    // The guard needs a name: an unnamed one would be destroyed at the end of this statement and
    // undo the setting at once.
    auto guard = MathAlphanumerics::set(std::set<char32_t>{0x1D44E});
    EXPECT_TRUE(math_face());
  }
  EXPECT_FALSE(math_face());
}

}  // namespace
}  // namespace convert
