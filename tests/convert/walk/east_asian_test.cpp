/*
 * Checks two passes over text runs: one that gives an opening or closing bracket a fixed advance
 * where brackets meet, and one that does so for certain spaces. Both split runs in place, so each
 * table row compares the whole list of pieces and shows where the cuts fall as well as which piece
 * was narrowed.
 */
#include "convert/walk/east_asian.h"

#include <gtest/gtest.h>

namespace convert {
namespace {

std::vector<TextRun> runs_of(std::vector<std::string> texts) {
  std::vector<TextRun> out;
  for (auto& t : texts) {
    TextRun r;
    r.text = t;
    // The size matters to the expected numbers: fixed advances are worked out from it.
    r.style.size_pt = 10;
    out.push_back(r);
  }
  return out;
}

// Each piece as text, with "*" after a piece that got a fixed advance.
std::string pieces(const std::vector<TextRun>& runs) {
  std::string out;
  for (const TextRun& r : runs) out += "[" + r.text + (r.style.fixed_advance_pt > 0 ? "*" : "") + "]";
  return out;
}

TEST(EastAsian, BracketSqueezing) {
  const std::pair<std::vector<std::string>, const char*> rows[] = {
      {{"「」「"}, "[「][」*][「]"},
      {{"「「"}, "[「*][「]"},
      {{"「」"}, "[「」]"},
      {{"a」", "」b"}, "[a][」*][」b]"},  // a pair split across runs
  };
  for (const auto& [texts, expected] : rows) {
    auto runs = runs_of(texts);
    squeeze_bracket_pairs(runs);
    EXPECT_EQ(pieces(runs), expected);
  }
  // With vert_align at 1 the advance shrinks further: half of 10 pt would be 5, and 0.65 of that
  // is 3.25.
  auto sup = runs_of({"」」"});
  sup[0].style.vert_align = 1;
  squeeze_bracket_pairs(sup);
  EXPECT_FLOAT_EQ(sup[0].style.fixed_advance_pt, 3.25f);
  auto field = runs_of({"」」"});
  field[0].field = FieldKind::page;
  squeeze_bracket_pairs(field);
  EXPECT_EQ(pieces(field), "[」」]");  // a field result is not respaced
}

TEST(EastAsian, SpaceBalancing) {
  static const auto fonts = font::Fonts::for_document({});
  const std::pair<std::vector<std::string>, const char*> rows[] = {
      {{"a  b"}, "[a][  *][b]"},
      {{"a b"}, "[a b]"},
      {{"中 文"}, "[中][ *][文]"},
      {{"a "}, "[a ]"},
  };
  for (const auto& [texts, expected] : rows) {
    std::vector<Block> blocks{{ParagraphBlock{runs_of(texts), {}, {}, false, {}}}};
    balance_spaces(blocks, *fonts);
    EXPECT_EQ(pieces(std::get<ParagraphBlock>(blocks[0].v).runs), expected);
  }
}

}  // namespace
}  // namespace convert
