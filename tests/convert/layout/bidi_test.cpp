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
      {{{"abc 123", false}}, {"123", " ", "abc"}},
      {{{"1,5", false}}, {"1,5"}},
      {{{"\u05d0 (\u05d1)", true}}, {")\u05d1(", " ", "\u05d0"}},  // neutrals mirrored in a right-to-left piece
      {{{"abc  ", false}}, {"abc"}},
      {{{"abc\u00a0", false}}, {"\u00a0", "abc"}},
      {{{"  ", false}}, {}},
  };
  for (const auto& r : rows) EXPECT_EQ(order(r.runs), r.visual) << r.runs[0].first;
}

}  // namespace
}  // namespace convert
