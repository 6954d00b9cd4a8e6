/*
 * Checks the parsing of lengths into points and the lookup of one property in a VML style string.
 * Both report unusable input as an empty optional.
 */
#include "convert/units.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace convert {
namespace {

TEST(ParseLen, Table) {
  struct Row {
    std::string_view text;
    std::optional<float> want;
  };
  // A bare number counts twentieths of a point, so "720" is 36 pt. Words that a float parser might
  // accept, and values too large for a float, yield nothing.
  const Row rows[] = {
      {"720", 36.0f},      {" 720 ", 36.0f},   {"9pt", 9.0f},
      {"9 pt", 9.0f},      {"0.5in", 36.0f},   {"2.54cm", 72.0f},
      {"25.4mm", 72.0f},   {"-360", -18.0f},   {"+20", 1.0f},
      {"1e1pt", 10.0f},    {"", std::nullopt}, {"pt", std::nullopt},
      {"abc", std::nullopt}, {"12px", std::nullopt}, {"nan", std::nullopt},
      {"inf", std::nullopt}, {"1e999", std::nullopt}, {"--1", std::nullopt},
  };
  for (const Row& r : rows) {
    auto got = parse_len(r.text);
    // Stops before an empty result could be dereferenced.
    ASSERT_EQ(got.has_value(), r.want.has_value()) << r.text;
    if (got) {
      EXPECT_NEAR(*got, *r.want, 1e-4) << r.text;
    }
  }
}

TEST(VmlStyleToken, NamesIgnoreCaseValuesTrimmed) {
  EXPECT_EQ(vml_style_token("width:9pt;height:10pt", "height"), "10pt");
  EXPECT_EQ(vml_style_token(" WIDTH : 9pt ; x:1", "width"), "9pt");
  EXPECT_EQ(vml_style_token("position:absolute", "width"), std::nullopt);
  EXPECT_EQ(vml_style_token("", "width"), std::nullopt);
  EXPECT_EQ(vml_style_token("width", "width"), std::nullopt);
}

}  // namespace
}  // namespace convert
