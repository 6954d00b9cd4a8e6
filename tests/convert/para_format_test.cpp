/*
 * Feeds small fragments of paragraph properties to apply_ppr and checks the ParaStyle that comes
 * out. The applied helper turns a fragment into a parsed element and lays it over a base style.
 * The table of cases starts from a default style, while the checks after it start from a prepared
 * one, to show what a paragraph's own properties keep, replace or switch off in the style below
 * them.
 */
#include "convert/para_format.h"

#include <gtest/gtest.h>

#include <functional>

#include "xmllinq/parse.h"

namespace convert {
namespace {

// The base is taken by value, so the changed copy is returned and the caller's style can serve
// again in the next check. The fragment is wrapped in a root that declares the w prefix, and the
// document's first child is that root.
ParaStyle applied(const std::string& p_pr, ParaStyle base = {}) {
  xmllinq::Dom dom;
  auto doc = xmllinq::parse::parse_xdocument(
      dom, "<w:pPr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" + p_pr + "</w:pPr>");
  apply_ppr(dom, dom.children(doc)[0], base);
  return base;
}

struct Case {
  const char* xml;
  std::function<bool(const ParaStyle&)> check;
};

TEST(ApplyPpr, Table) {
  ParaStyle exact;
  exact.line_exact = 20;
  ParaStyle autospaced = applied("<w:spacing w:afterAutospacing=\"1\"/>");
  ParaStyle grey;
  grey.shading = Rgb{0.5f, 0.5f, 0.5f};
  ParaStyle off;
  off.html_autospacing_off = true;
  // Plain numbers are twentieths of a point: 720 gives 36, and the 22 inch limit is 22 * 72 =
  // 1584. A line value without a rule counts in 240ths, so 360 gives 1.5, while 18pt is divided by
  // 11 and 6pt, at 0.55, is lifted to 0.8. Hanging wins over firstLine and becomes negative; left
  // wins over start even when it is 0.
  const Case cases[] = {
      {"<w:jc w:val=\"end\"/>", [](auto& s) { return s.align == Align::end; }},
      {"<w:jc w:val=\"start\"/>", [](auto& s) { return s.align == Align::start; }},
      {"<w:jc w:val=\"distribute\"/>", [](auto& s) { return s.align == Align::justified; }},
      {"<w:spacing w:line=\"360\"/>", [](auto& s) { return std::abs(s.line_multiple - 1.5f) < 1e-6f; }},
      {"<w:spacing w:line=\"240\" w:lineRule=\"exact\"/>",
       [](auto& s) { return s.line_exact == 12.0f && std::abs(s.line_multiple - 1.15f) < 1e-6f; }},
      {"<w:spacing w:line=\"240\" w:lineRule=\"atLeast\"/>",
       [](auto& s) { return s.line_at_least == 12.0f && s.line_multiple == 1.0f; }},
      {"<w:spacing w:line=\"18pt\"/>", [](auto& s) { return std::abs(s.line_multiple - 18.0f / 11) < 1e-6f; }},
      {"<w:spacing w:line=\"6pt\"/>", [](auto& s) { return std::abs(s.line_multiple - 0.8f) < 1e-6f; }},
      {"<w:ind w:firstLine=\"360\" w:hanging=\"720\"/>", [](auto& s) { return s.first_line == -36; }},
      {"<w:ind w:start=\"720\"/>", [](auto& s) { return s.indent_left == 36; }},
      {"<w:ind w:left=\"0\" w:start=\"720\"/>", [](auto& s) { return s.indent_left == 0; }},
      // Lengths are held to 22 inches; infinities do not read.
      {"<w:ind w:left=\"99999999\" w:right=\"-99999999\"/>",
       [](auto& s) { return s.indent_left == 1584 && s.indent_right == -1584; }},
      {"<w:ind w:left=\"1e39\"/><w:spacing w:before=\"inf\" w:after=\"nan\"/>",
       [](auto& s) { return s.indent_left == 0 && s.space_before == 0 && s.space_after == 10; }},
      {"<w:spacing w:before=\"9999999\"/>", [](auto& s) { return s.space_before == 1584; }},
      {"<w:outlineLvl w:val=\"+3\"/>", [](auto& s) { return s.outline_level == 3u; }},
      {"<w:outlineLvl w:val=\"-1\"/>", [](auto& s) { return !s.outline_level; }},
      {"<w:keepNext w:val=\"false\"/>", [](auto& s) { return !s.keep_next; }},
      {"<w:autoSpaceDE w:val=\"0\"/>", [](auto& s) { return s.no_auto_space_de; }},
      {"<w:pPrChange><w:pPr><w:jc w:val=\"center\"/></w:pPr></w:pPrChange>",
       [](auto& s) { return s.align == Align::start; }},
      {"<w:sectPr><w:bidi/></w:sectPr><w:rPr><w:shd w:fill=\"FF0000\"/></w:rPr>",
       [](auto& s) { return !s.bidi && !s.shading; }},
      {"<w:pBdr><w:top w:val=\"single\" w:sz=\"8\"/><w:between w:val=\"single\"/></w:pBdr>",
       [](auto& s) { return s.border_top && s.border_top->width == 1 && !s.border_bottom; }},
      {"<w:tabs><w:tab w:val=\"right\" w:pos=\"9000000\"/><w:tab w:val=\"left\" w:pos=\"720\"/></w:tabs>",
       [](auto& s) { return s.tabs.size() == 2 && s.tabs[0].pos == 36 && s.tabs[1].pos == 1584; }},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.check(applied(c.xml))) << c.xml;
  // A line value that cannot be read must leave both the multiple and the exact height of the base
  // as they were.
  EXPECT_FALSE(applied("<w:spacing w:line=\"abc\"/>", exact).line_multiple != 1.15f);
  EXPECT_EQ(applied("<w:spacing w:line=\"abc\"/>", exact).line_exact, 20.0f);
  // With autospacing inherited, the written 0 is kept in given_after while the space stays 14.
  EXPECT_EQ(applied("<w:spacing w:after=\"0\"/>", autospaced).space_after, 14);
  EXPECT_EQ(applied("<w:spacing w:after=\"0\"/>", autospaced).given_after, 0);
  // Switching the flag off in the same element lets the written 0 through.
  EXPECT_EQ(applied("<w:spacing w:after=\"0\" w:afterAutospacing=\"0\"/>", autospaced).space_after, 0);
  EXPECT_EQ(applied("<w:spacing w:beforeAutospacing=\"1\"/>", off).space_before, 0);
  // The paragraph's own shading replaces its style's; one that paints
  // nothing, or white, takes the style's off and paints no white.
  const std::pair<const char*, std::optional<Rgb>> shadings[] = {
      {"<w:shd w:val=\"clear\" w:fill=\"FFFFFF\"/>", std::nullopt},
      {"<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"auto\"/>", std::nullopt},
      {"<w:shd w:val=\"nil\"/>", std::nullopt},
      {"<w:shd w:val=\"clear\" w:fill=\"F0F0F0\"/>", Rgb::from_hex(0xF0F0F0)},
      {"<w:shd w:val=\"clear\" w:fill=\"auto\" w:themeFill=\"accent1\"/>", Rgb::from_hex(0x4F81BD)},
      {"<w:shd w:val=\"clear\" w:fill=\"auto\" w:themeFill=\"background1\"/>", std::nullopt},
  };
  // The grey base matters: an empty result shows that the style's shading was taken away, not that
  // there was none.
  for (const auto& [xml, shading] : shadings) EXPECT_EQ(applied(xml, grey).shading, shading) << xml;
  // The inner call makes a style that has a top border, so nil has something to remove.
  EXPECT_FALSE(applied("<w:pBdr><w:top w:val=\"nil\"/></w:pBdr>",
                       applied("<w:pBdr><w:top w:val=\"single\"/></w:pBdr>")).border_top);
}

}  // namespace
}  // namespace convert
