#include "convert/font/level_runs.h"

#include <gtest/gtest.h>

#include "convert/font/fonts.h"
#include "convert/font/face.h"

namespace convert::font {
namespace {

const std::string SHALOM = "\u05e9\u05dc\u05d5\u05dd";

// Each run as its text and whether it reads right to left, in the order
// given.
std::vector<std::pair<std::string, bool>> texts(std::string_view text, const std::vector<LevelRun>& runs) {
  std::vector<std::pair<std::string, bool>> out;
  for (const LevelRun& r : runs) out.emplace_back(std::string(text.substr(r.begin, r.end - r.begin)), r.rtl());
  return out;
}

TEST(LevelRuns, VisualOrderOfMixedText) {
  const struct {
    std::string text;
    BaseDirection base;
    std::vector<std::pair<std::string, bool>> visual;
  } rows[] = {
      {"plain", BaseDirection::first_strong, {{"plain", false}}},
      {"abc " + SHALOM + " def", BaseDirection::first_strong, {{"abc ", false}, {SHALOM, true}, {" def", false}}},
      // Starting in Hebrew the text reads right to left: the Latin and the
      // number after it stand on the left, in their own order.
      {SHALOM + " abc 123", BaseDirection::first_strong, {{"abc 123", false}, {SHALOM + " ", true}}},
      {SHALOM + " abc 123", BaseDirection::ltr, {{SHALOM, true}, {" abc 123", false}}},
      // Arabic-Indic digits read left to right even without a strong letter.
      {"\u0661\u0662", BaseDirection::first_strong, {{"\u0661\u0662", false}}},
      {"", BaseDirection::ltr, {}},
  };
  for (const auto& r : rows) EXPECT_EQ(texts(r.text, level_runs(r.text, r.base)), r.visual) << r.text;
}

TEST(LevelRuns, ParagraphLevelStretchesKeepLogicalOrder) {
  const std::string text = "x " + SHALOM + " 12 " + SHALOM + ", y";
  const auto stretches = paragraph_level_stretches(text, BaseDirection::ltr);
  EXPECT_EQ(texts(text, stretches),
            (std::vector<std::pair<std::string, bool>>{{"x ", false}, {SHALOM + " 12 " + SHALOM, true}, {", y", false}}));
  EXPECT_TRUE(needs_levels(SHALOM));
  EXPECT_FALSE(needs_levels(std::string_view("caf\u00e9 123")));
  // Latin text in a right-to-left paragraph sits at level 2.
  EXPECT_EQ(char_levels(U"ab", BaseDirection::rtl), (std::vector<std::uint8_t>{2, 2}));
}

TEST(LevelRuns, ShapingSetsLatinInsideHebrewLeftToRight) {
  const Face& f = catalogue_get(4);  // Liberation Sans, which has Hebrew
  const auto units = f.shaped_units(SHALOM + " ab", false);
  ASSERT_EQ(units->size(), 7u);
  // Visual order: "ab" on the left in its own order, then the space and
  // the Hebrew word from its last letter to its first.
  EXPECT_EQ((*units)[0].glyph, f.glyph_of('a'));
  EXPECT_EQ((*units)[1].glyph, f.glyph_of('b'));
  EXPECT_EQ((*units)[2].glyph, f.glyph_of(' '));
  EXPECT_EQ((*units)[3].glyph, f.glyph_of(0x05DD));
  EXPECT_EQ((*units)[6].glyph, f.glyph_of(0x05E9));
  // Clusters still point into the text.
  EXPECT_EQ((*units)[0].cluster, SHALOM.size() + 1);
  EXPECT_EQ((*units)[6].cluster, 0u);
}

}  // namespace
}  // namespace convert::font
