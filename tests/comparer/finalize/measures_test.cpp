/*
 * Checks the rewriting of measures with a unit, such as "0.5in", into plain twips, the twentieths
 * of a point that the integer attributes hold. One test covers the conversion of a single value,
 * the other the pass that walks a document and decides which attributes to convert.
 */
#include "comparer/finalize/measures.h"

#include <gtest/gtest.h>

#include "comparer/finalize/norm_support.h"

namespace {

using namespace comparer::finalize;
using norm_test::Case;

TEST(FinalizeMeasures, ConvertsValues) {
  struct Row {
    const char* in;
    std::optional<std::string> out;
  };
  // An inch is 1440 twips and a point 20, so 10.25pt gives 205. Halves round away from zero:
  // 0.025pt is 0.5 twip and gives 1, its negative -1. An empty result means there is nothing to
  // rewrite, as for whole numbers, percentages and units in capitals. Not-a-number gives 0, and
  // values too large stop at the limits of a signed 64-bit integer.
  const Row rows[] = {
      {"0.5in", "720"},   {"8.5in", "12240"},  {"2.54cm", "1440"}, {"25.4mm", "1440"},
      {"1pc", "240"},     {"1pi", "240"},      {"10.25pt", "205"}, {"1.5pt", "30"},
      {"12 pt", "240"},   {" 12pt ", "240"},   {"0.025pt", "1"},   {"-0.025pt", "-1"},
      {"276", {}},        {" 276 ", {}},       {"276.4", "276"},   {"276.5", "277"},
      {"50%", {}},        {"12.5%", {}},       {"12PT", {}},       {"pt", {}},
      {"", {}},           {"nanpt", "0"},      {"infpt", "9223372036854775807"},
      {"-infpt", "-9223372036854775808"},      {"+3pt", "60"},     {"1e400pt", "9223372036854775807"},
  };
  for (const auto& row : rows) EXPECT_EQ(convert_measure(row.in), row.out) << row.in;
}

// Conversion depends on element and attribute together. The w:w of a cell margin's w:top changes
// (0.1in is 144), but the w:sz of a border's w:top does not, and both the attribute and its
// element must be in the w namespace.
const Case CASES[] = {
    {"listed attributes", "<w:ind w:left=\"0.5in\" w:right=\"1pt\"/><w:pgSz w:w=\"8.5in\" w:h=\"11in\"/>",
     "<w:ind w:left=\"720\" w:right=\"20\"/><w:pgSz w:w=\"12240\" w:h=\"15840\"/>"},
    {"run spacing val and border sides stay",
     "<w:rPr><w:spacing w:val=\"1.5pt\"/></w:rPr><w:pBdr><w:top w:val=\"single\" w:sz=\"1.5pt\"/></w:pBdr>",
     "<w:rPr><w:spacing w:val=\"1.5pt\"/></w:rPr><w:pBdr><w:top w:val=\"single\" w:sz=\"1.5pt\"/></w:pBdr>"},
    {"cell margin side", "<w:tblCellMar><w:top w:w=\"0.1in\" w:type=\"dxa\"/></w:tblCellMar>",
     "<w:tblCellMar><w:top w:w=\"144\" w:type=\"dxa\"/></w:tblCellMar>"},
    {"other namespace and unqualified attribute stay",
     "<a:ind w:left=\"1pt\"/><w:tblW w=\"1pt\"/>", "<a:ind w:left=\"1pt\"/><w:tblW w=\"1pt\"/>"},
};

TEST(FinalizeMeasures, RewritesMeasureAttributes) {
  for (const auto& c : CASES) {
    EXPECT_EQ(norm_test::after(c.input, normalize_universal_measures), norm_test::canon(c.expected)) << c.name;
  }
}

}  // namespace
