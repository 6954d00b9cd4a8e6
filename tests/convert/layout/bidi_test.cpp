#include "convert/layout/bidi.h"

#include <gtest/gtest.h>

namespace convert {
namespace {

std::vector<std::string> order(std::vector<std::pair<std::string, bool>> runs) {
  std::vector<TextRun> in;
  for (auto& [text, rtl] : runs) {
    TextRun r;
    r.text = text;
    r.style.rtl = rtl;
    in.push_back(r);
  }
  std::vector<std::string> out;
  for (const TextRun& r : bidi_line_order(in)) out.push_back(r.text);
  return out;
}

TEST(Bidi, LineOrder) {
  const struct {
    std::vector<std::pair<std::string, bool>> runs;
    std::vector<std::string> visual;
  } rows[] = {
      {{{"\u05e9\u05dc\u05d5\u05dd", true}}, {"\u05e9\u05dc\u05d5\u05dd"}},  // Hebrew stays logical
      // Latin and European digits after it form one left-to-right stretch.
      {{{"abc 123", false}}, {"abc", " ", "123"}},
      {{{"1,5", false}}, {"1,5"}},
      // The shaper mirrors the brackets of a piece with a Hebrew letter.
      {{{"\u05d0 (\u05d1)", true}}, {"(\u05d1)", " ", "\u05d0"}},
      // Brackets of a piece without one are mirrored here, its order visual.
      {{{"\u05d0 (-) \u05d1", false}}, {"\u05d1", " ", "(-)", " ", "\u05d0"}},
      // Neutrals between a Latin name and the number after it stay in it;
      // a number after an Arabic letter is an Arabic number.
      {{{"\u05d0 X_AB.0025 \u05d1", false}}, {"\u05d1", " ", "X_AB.0025", " ", "\u05d0"}},
      {{{"\u0628 02-01", false}}, {"01", "-", "02", " ", "\u0628"}},
      // Two right-to-left runs: the second stands left of the first.
      {{{"\u05d0 ", false}, {"\u05d1", false}}, {"\u05d1", " ", "\u05d0"}},
      // A digit of a right-to-left run is an Arabic number: the Latin word
      // before it is its own stretch.
      {{{"abc 12", true}}, {"12", " ", "abc"}},
      {{{"abc  ", false}}, {"abc"}},
      {{{"abc\u00a0", false}}, {"\u00a0", "abc"}},
      {{{"  ", false}}, {}},
  };
  for (const auto& r : rows) EXPECT_EQ(order(r.runs), r.visual) << r.runs[0].first;
}

TEST(Bidi, PiecesTellWhereTheyStartInTheText) {
  const struct {
    std::vector<std::pair<std::string, bool>> runs;
    std::vector<std::size_t> starts;  // of each visual piece, in characters
  } rows[] = {
      {{{"abc 123", false}}, {0, 3, 4}},
      {{{"\u05d0 (\u05d1)", true}}, {2, 1, 0}},
      {{{"\u0628 02-01", false}}, {5, 4, 2, 1, 0}},
      {{{"\u05d0 ", false}, {"\u05d1", false}}, {2, 1, 0}},
      {{{"abc 12", true}}, {4, 3, 0}},
  };
  for (const auto& r : rows) {
    std::vector<TextRun> in;
    for (auto& [text, rtl] : r.runs) {
      TextRun t;
      t.text = text;
      t.style.rtl = rtl;
      in.push_back(t);
    }
    std::vector<std::size_t> starts{99};
    const auto pieces = bidi_line_order(in, &starts);
    EXPECT_EQ(starts, r.starts) << r.runs[0].first;
    EXPECT_EQ(starts.size(), pieces.size());
  }
}

}  // namespace
}  // namespace convert
