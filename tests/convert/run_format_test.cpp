/*
 * Checks how run properties, theme data, lengths and section properties are read from
 * WordprocessingML and DrawingML text into plain structs. The helpers applied() and section() wrap
 * a fragment in its root element, parse it into a fresh DOM and apply it on top of a base struct,
 * so a test can layer formatting by passing one result as the base of the next call. Expected
 * values are in points, while the XML writes most lengths in twentieths of a point and font sizes
 * in half-points. Default-constructed bases matter too: several checks expect a default to survive
 * input that cannot be read.
 */
#include "convert/run_format.h"

#include <gtest/gtest.h>

#include <cmath>

#include "convert/section.h"
#include "convert/theme.h"
#include "convert/units.h"
#include "xmllinq/parse.h"

namespace convert {
namespace {

// The w prefix has to be declared on the root of a fragment, since the elements inside it use the
// prefix without declaring it themselves.
constexpr const char* W = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// Holds the edge cases the tests lean on: accent2 has five hex digits instead of six, the major
// Latin face starts with a space, the major East Asian and complex-script faces are empty, the
// second fill is a gradient, and the line widths run from 0 to 76200. Changing a value here also
// changes what the colour and font checks on runs expect.
const char* THEME =
    "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements>"
    "<a:clrScheme><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
    "<a:lt1><a:srgbClr val=\"FFFFFF\"/></a:lt1><a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1>"
    "<a:accent2><a:srgbClr val=\"12345\"/></a:accent2></a:clrScheme>"
    "<a:fontScheme><a:majorFont><a:latin typeface=\" Calibri Light\"/><a:ea typeface=\"\"/><a:cs typeface=\"\"/>"
    "<a:font script=\"Arab\" typeface=\"Times New Roman\"/></a:majorFont>"
    "<a:minorFont><a:latin typeface=\"Calibri\"/><a:ea typeface=\"MinorEA\"/>"
    "<a:font script=\"Hant\" typeface=\"PMingLiU\"/></a:minorFont></a:fontScheme>"
    "<a:fmtScheme><a:fillStyleLst><a:solidFill><a:schemeClr val=\"accent1\"/></a:solidFill><a:gradFill/></a:fillStyleLst>"
    "<a:lnStyleLst><a:ln w=\"0\"/><a:ln w=\"76200\"/><a:ln w=\"9525\"><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill></a:ln>"
    "</a:lnStyleLst></a:fmtScheme></a:themeElements></a:theme>";

// Takes base by value, applies the fragment to that copy and returns it, so the caller's style
// stays as it was and can be reused as the base of several checks.
RunStyle applied(const std::string& r_pr, RunStyle base = {}) {
  xmllinq::Dom dom;
  auto doc = xmllinq::parse::parse_xdocument(dom, "<w:rPr " + std::string(W) + ">" + r_pr + "</w:rPr>");
  // Parsed on the first call and shared by the later ones; it is const, so one check cannot alter
  // the theme another one sees.
  static const ThemeFonts theme = parse_theme_xml(THEME);
  apply_rpr(dom, dom.children(doc)[0], base, theme);
  return base;
}

TEST(Theme, Loads) {
  ThemeFonts t = parse_theme_xml(THEME);
  // dk1 is a system colour, so its value comes from lastClr, not from val, which holds a name.
  EXPECT_EQ(t.colors.at("dk1"), Rgb::from_hex(0));
  EXPECT_FALSE(t.colors.contains("accent2"));
  EXPECT_EQ(t.major_latin, " Calibri Light");
  // An empty typeface attribute reads as no face at all, which is what lets a lookup go on to the
  // per-script entries.
  EXPECT_FALSE(t.major_east_asia);
  EXPECT_EQ(t.minor_east_asia, "MinorEA");
  EXPECT_EQ(t.fill_styles[0], Rgb::from_hex(0x4472C4));
  // The gradient gives no plain colour but still takes up its slot, so indexes into the fill list
  // keep matching the order in the XML.
  EXPECT_FALSE(t.fill_styles[1]);
  // Widths are written in units of 12700 to the point and are held between limits: 0 comes out as
  // 0.4, 76200 would be 6 pt but comes out as 4, and 9525 lies between them and gives 0.75.
  EXPECT_FLOAT_EQ(*t.line_widths_pt[0], 0.4f);
  EXPECT_FLOAT_EQ(*t.line_widths_pt[1], 4.0f);
  EXPECT_FLOAT_EQ(*t.line_widths_pt[2], 0.75f);
  EXPECT_EQ(t.line_colors[2], Rgb::from_hex(0xFF0000));
  // The major complex-script face is empty, so the answer comes from the entry for script Arab.
  // The next check finds the minor East Asian face directly and shows that the reference name is
  // matched without regard to case.
  EXPECT_EQ(theme_script_face(t, "majorBidi"), "Times New Roman");
  EXPECT_EQ(theme_script_face(t, "MINOReastASIA"), "MinorEA");
  // A Latin reference gets no answer here although the theme has a major Latin face; that one is
  // read from major_latin.
  EXPECT_FALSE(theme_script_face(t, "majorHAnsi"));
  // Text that does not parse yields an empty theme rather than an error.
  EXPECT_EQ(parse_theme_xml("not xml").colors.size(), 0u);
}

TEST(ApplyRpr, Properties) {
  RunStyle struck;
  struck.strike = true;
  RunStyle r = applied("<w:u w:val=\"single\"/>", struck);
  EXPECT_TRUE(r.underline);
  EXPECT_TRUE(r.strike);  // a formatting without w:strike keeps the style's strike
  EXPECT_FALSE(applied("<w:strike w:val=\"0\"/>", struck).strike);
  // w:dstrike drives both flags: switched on it sets strike along with double_strike, and switched
  // off it clears strike as well.
  RunStyle doubled = applied("<w:dstrike/>", struck);
  EXPECT_TRUE(doubled.strike && doubled.double_strike);
  EXPECT_FALSE(applied("<w:dstrike w:val=\"false\"/>", doubled).strike);

  // With val auto the theme colour decides; two checks further on, an explicit hex value wins over
  // the same theme colour.
  EXPECT_EQ(applied("<w:color w:val=\"auto\" w:themeColor=\"accent1\"/>").color, Rgb::from_hex(0x4472C4));
  EXPECT_TRUE(applied("<w:color w:val=\"auto\"/>").color_auto);
  EXPECT_EQ(applied("<w:color w:val=\"FF0000\" w:themeColor=\"accent1\"/>").color, Rgb::from_hex(0xFF0000));
  // background1 resolves to lt1, which is white, and the shade scales it by BF, 191 of 255. In the
  // next check text1 resolves to dk1, black, and tint 99 is 153 of 255, or 0.6, which leaves 0.4
  // of the way to white.
  EXPECT_NEAR(applied("<w:color w:themeColor=\"background1\" w:themeShade=\"BF\"/>").color.r, 191.0f / 255, 1e-6);
  EXPECT_NEAR(applied("<w:color w:themeColor=\"text1\" w:themeTint=\"99\"/>").color.g, 0.4f, 1e-6);

  RunStyle lit = applied("<w:highlight w:val=\"yellow\"/>");
  EXPECT_TRUE(lit.background_is_highlight);
  // White is treated like none: both take off the inherited highlight instead of painting a white
  // background.
  EXPECT_FALSE(applied("<w:highlight w:val=\"white\"/>", lit).background);
  EXPECT_FALSE(applied("<w:highlight w:val=\"none\"/>", lit).background);
  EXPECT_EQ(applied("<w:shd w:val=\"clear\" w:fill=\"00FF00\"/>", lit).background, (Rgb{1, 1, 0}));
  // A 25 percent pattern mixes the two colours: a quarter of black and three quarters of white
  // give 0.75 in each channel.
  RunStyle pct = applied("<w:shd w:val=\"pct25\" w:color=\"000000\" w:fill=\"FFFFFF\"/>");
  EXPECT_NEAR(pct.background->r, 0.75f, 1e-6);
  EXPECT_FALSE(pct.background_is_highlight);
  // A run's own shading replaces the shading it inherits, and one that
  // paints nothing takes it off; a highlight stays over both.
  RunStyle shaded = applied("<w:shd w:val=\"clear\" w:fill=\"C0C0C0\"/>");
  EXPECT_EQ(applied("<w:shd w:val=\"clear\" w:fill=\"FF0000\"/>", shaded).background, (Rgb{1, 0, 0}));
  EXPECT_FALSE(applied("<w:shd w:val=\"clear\" w:fill=\"auto\"/>", shaded).background);
  EXPECT_FALSE(applied("<w:shd w:val=\"nil\"/>", shaded).background);
  EXPECT_EQ(applied("<w:shd w:val=\"nil\"/>", lit).background, (Rgb{1, 1, 0}));
  // The shading is written after the highlight in the same w:rPr, so the result does not come down
  // to the last element winning.
  EXPECT_EQ(applied("<w:highlight w:val=\"yellow\"/><w:shd w:val=\"clear\" w:fill=\"FF0000\"/>").background,
            (Rgb{1, 1, 0}));

  // The theme reference replaces the literal name Aptos Display but, in the next check, not Arial.
  // The leading space of the theme's face is kept as it is.
  EXPECT_EQ(applied("<w:rFonts w:ascii=\"Aptos Display\" w:asciiTheme=\"majorHAnsi\"/>").family, " Calibri Light");
  EXPECT_EQ(applied("<w:rFonts w:ascii=\"Arial\" w:asciiTheme=\"majorHAnsi\"/>").family, "Arial");
  // A second Latin face is stored only when it differs from the first, and names that differ just
  // in case count as the same.
  EXPECT_FALSE(applied("<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"ARIAL\"/>").hansi_family);
  EXPECT_EQ(applied("<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Cambria\"/>").hansi_family, "Cambria");
  // The language picks the script: zh-TW finds the Hant entry of the minor font, while ja-JP has
  // no matching entry in the fixture and gets the theme's plain East Asian face.
  EXPECT_EQ(applied("<w:lang w:eastAsia=\"zh-TW\"/><w:rFonts w:eastAsiaTheme=\"minorEastAsia\"/>").east_asia_family,
            "PMingLiU");
  EXPECT_EQ(applied("<w:lang w:eastAsia=\"ja-JP\"/><w:rFonts w:eastAsiaTheme=\"minorEastAsia\"/>").east_asia_family,
            "MinorEA");

  EXPECT_FLOAT_EQ(applied("<w:w w:val=\"150%\"/>").scale, 1.5f);
  // A width of zero would make the text vanish, so the scale stays at 1.
  EXPECT_FLOAT_EQ(applied("<w:w w:val=\"0\"/>").scale, 1.0f);
  // Values outside the accepted range, here -2 and 70000, leave kerning at 0. A valid one is kept
  // in the units of the file, so 28 stays 28 and is not turned into 14 pt.
  EXPECT_EQ(applied("<w:kern w:val=\"-2\"/>").kern, 0);
  EXPECT_EQ(applied("<w:kern w:val=\"70000\"/>").kern, 0);
  EXPECT_EQ(applied("<w:kern w:val=\"28\"/>").kern, 28);

  RunStyle caps;
  caps.caps = caps.small_caps = true;
  RunStyle off = applied("<w:smallCaps w:val=\"0\"/><w:caps w:val=\"0\"/>", caps);
  EXPECT_FALSE(off.small_caps);
  EXPECT_FALSE(off.caps);

  // w:rPrChange holds the formatting from before a tracked change. Its nested w:b must not reach
  // the run, nor may it mark bold as having been stated.
  RunStyle changed = applied("<w:rPrChange><w:rPr><w:b/></w:rPr></w:rPrChange>");
  EXPECT_FALSE(changed.bold);
  EXPECT_FALSE(changed.bold_set);
  RunStyle both = applied("<w:dstrike/><w:sz w:val=\"25\"/><w:vertAlign w:val=\"superscript\"/>");
  EXPECT_TRUE(both.strike && both.double_strike);
  EXPECT_FLOAT_EQ(both.size_pt, 12.5f);
  EXPECT_EQ(both.vert_align, 1);
  // An unreadable size keeps the base's 11 pt. For spacing, a huge value is cut to MAX_LEN_PT, -40
  // twentieths give -2, and a value that is not a number leaves 0.
  EXPECT_FLOAT_EQ(applied("<w:sz w:val=\"inf\"/>").size_pt, 11);
  EXPECT_FLOAT_EQ(applied("<w:spacing w:val=\"99999999\"/>").spacing_pt, MAX_LEN_PT);
  EXPECT_FLOAT_EQ(applied("<w:spacing w:val=\"-40\"/>").spacing_pt, -2);
  EXPECT_FLOAT_EQ(applied("<w:spacing w:val=\"nan\"/>").spacing_pt, 0);
}

TEST(Units, LengthsAreFiniteAndSaturate) {
  // 3e38 fits in a float, but at 72 points to the inch the product does not, so the length is
  // refused instead of becoming infinite.
  EXPECT_FALSE(parse_len("3e38in"));
  EXPECT_FALSE(parse_len("inf"));
  EXPECT_FALSE(parse_len("NaNpt"));
  // A bare number counts as twentieths of a point, and exponents are accepted: 1000 / 20 = 50.
  EXPECT_FLOAT_EQ(*parse_len("1e3"), 50);
  // Converting a float outside the range of the integer type is undefined behaviour in C++, so the
  // ends of the range and the NaN case need explicit results.
  EXPECT_EQ(saturating_i64(1e30f), INT64_MAX);
  EXPECT_EQ(saturating_i64(-1e30f), INT64_MIN);
  EXPECT_EQ(saturating_i64(std::nanf("")), 0);
}

// The counterpart of applied() for w:sectPr: base stands for the section before, and the geometry
// that results is returned.
SectionGeom section(const std::string& inner, SectionGeom base = {}) {
  xmllinq::Dom dom;
  auto doc = xmllinq::parse::parse_xdocument(dom, "<w:sectPr " + std::string(W) + ">" + inner + "</w:sectPr>");
  return apply_sect_pr(dom, dom.children(doc)[0], base);
}

TEST(ApplySectPr, Geometry) {
  SectionGeom a4 = section("<w:pgSz w:w=\"16838\" w:h=\"11906\"/><w:pgMar w:top=\"-1440\" w:left=\"-720\" w:gutter=\"360\"/>");
  // 16838 and 11906 twentieths are 841.9 and 595.3 pt, but the expected sizes are the nearest
  // multiples of 0.48 pt: 1754 and 1240 steps.
  EXPECT_FLOAT_EQ(a4.page_width, 841.92f);
  EXPECT_FLOAT_EQ(a4.page_height, 595.2f);
  // A negative top margin gives its absolute value and sets top_fixed. The left margin keeps its
  // sign and takes the gutter: -36 + 18 = -18.
  EXPECT_FLOAT_EQ(a4.margin_top, 72);
  EXPECT_TRUE(a4.top_fixed);
  EXPECT_FLOAT_EQ(a4.margin_left, -18);
  SectionGeom top;
  top.gutter_at_top = true;
  // The 18 pt gutter is added to one side, on top of the default 72: the top when gutter_at_top is
  // set, the right with w:rtlGutter. That element stands after w:pgMar here, so its place in the
  // text does not matter.
  EXPECT_FLOAT_EQ(section("<w:pgMar w:gutter=\"360\"/>", top).margin_top, 90);
  EXPECT_FLOAT_EQ(section("<w:pgMar w:gutter=\"360\"/><w:rtlGutter/>").margin_right, 90);
  SectionGeom huge = section("<w:pgSz w:w=\"9e30\" w:h=\"abc\"/><w:pgMar w:right=\"-9e30\"/><w:vAlign w:val=\"both\"/>");
  EXPECT_FLOAT_EQ(huge.page_width, MAX_LEN_PT);
  // A height that is not a number keeps the base's 792, while numbers that are too large are cut
  // to the limit with their sign kept.
  EXPECT_FLOAT_EQ(huge.page_height, 792);
  EXPECT_FLOAT_EQ(huge.margin_right, -MAX_LEN_PT);
  EXPECT_TRUE(huge.v_center);
  xmllinq::Dom dom;
  auto doc = xmllinq::parse::parse_xdocument(
      dom, "<w:body " + std::string(W) +
               "><w:p><w:pPr><w:sectPr/><w:sectPrChange><w:sectPr/></w:sectPrChange></w:pPr></w:p><w:sectPr/></w:body>");
  // Of the three w:sectPr elements, the one inside w:sectPrChange records an earlier state and is
  // not counted.
  EXPECT_EQ(live_sect_prs(dom, dom.children(doc)[0]).size(), 2u);
}

// Columns of their own widths and the page side a section starts on.
TEST(ApplySectPr, ColumnsAndStartSide) {
  // Each pair in widths is a column's width and the space after it, in points. The parity is 1 for
  // a section starting on an odd page, 2 for an even page and 0 for either.
  struct Row {
    const char* inner;
    std::uint8_t columns;
    std::vector<std::pair<float, float>> widths;
    std::uint8_t parity;
  };
  // The third row is used again by index after the loop, so a row added above it means changing
  // that index. Where neither a column nor w:cols gives a space, 36 pt applies; a count of 255
  // still fits the field but is cut to 45.
  const Row rows[] = {
      {"<w:cols w:num=\"2\"/>", 2, {}, 0},
      // Widths are read only when the columns are not of equal width.
      {"<w:cols w:num=\"2\"><w:col w:w=\"2000\"/><w:col w:w=\"4000\"/></w:cols>", 2, {}, 0},
      // A column without a space of its own takes the section's.
      {"<w:cols w:num=\"2\" w:space=\"400\" w:equalWidth=\"0\"><w:col w:w=\"2000\" w:space=\"200\"/>"
       "<w:col w:w=\"4000\"/></w:cols>",
       2, {{100, 10}, {200, 20}}, 0},
      // The columns written count, whatever w:num says; negative widths are 0.
      {"<w:cols w:equalWidth=\"false\"><w:col w:w=\"-20\"/><w:col w:w=\"20\"/><w:col/></w:cols>", 3,
       {{0, 36}, {1, 36}, {0, 36}}, 0},
      {"<w:cols w:num=\"2\" w:equalWidth=\"0\" w:space=\"0\"><w:col w:w=\"2000\"/><w:col w:w=\"2000\"/>"
       "<w:col w:w=\"2000\"/></w:cols>",
       3, {{100, 0}, {100, 0}, {100, 0}}, 0},
      // Counts: none, zero and one past what a count can be give one column.
      {"<w:cols w:num=\"0\"/>", 1, {}, 0},
      {"<w:cols w:num=\"300\"/>", 1, {}, 0},
      {"<w:cols w:num=\"255\"/>", 45, {}, 0},
      // One column keeps no widths.
      {"<w:cols w:num=\"1\" w:equalWidth=\"0\"><w:col w:w=\"2000\"/></w:cols>", 1, {}, 0},
      {"<w:type w:val=\"oddPage\"/>", 1, {}, 1},
      {"<w:type w:val=\"evenPage\"/>", 1, {}, 2},
      {"<w:type w:val=\"nextPage\"/>", 1, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.inner);
    const SectionGeom g = section(row.inner);
    EXPECT_EQ(g.columns, row.columns);
    EXPECT_EQ(g.column_widths, row.widths);
    EXPECT_EQ(g.start_parity, row.parity);
  }
  // A section read on top of another does not keep its widths or side.
  SectionGeom base = section(rows[2].inner);
  // Set by hand because the reused row has no w:type; the empty section below then has both widths
  // and a side to drop.
  base.start_parity = 1;
  const SectionGeom next = section("", base);
  EXPECT_TRUE(next.column_widths.empty());
  EXPECT_EQ(next.start_parity, 0);
}

TEST(ApplySectPr, VerticalTextTurnsThePage) {
  const std::string page =
      "<w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:left=\"200\" w:right=\"400\" w:top=\"600\" w:bottom=\"800\"/>";
  for (const char* dir : {"tbRl", "tbRlV"}) {
    SCOPED_TRACE(dir);
    const SectionGeom g = section(page + "<w:textDirection w:val=\"" + dir + "\"/>");
    EXPECT_TRUE(g.rotated);
    EXPECT_FLOAT_EQ(g.page_width, 792);
    EXPECT_FLOAT_EQ(g.page_height, 612);
    // The margins turn with the page: left takes the top's 600 twentieths (30 pt), right the
    // bottom's 40, top the right's 20 and bottom the left's 10.
    EXPECT_FLOAT_EQ(g.margin_left, 30);
    EXPECT_FLOAT_EQ(g.margin_right, 40);
    EXPECT_FLOAT_EQ(g.margin_top, 20);
    EXPECT_FLOAT_EQ(g.margin_bottom, 10);
    // A section read on top of a turned one starts from the unturned page.
    const SectionGeom next = section("<w:pgMar w:left=\"1440\"/>", g);
    // Just the left margin is written, so the other values show the turn being undone: width 612,
    // right 20 and top 30, as on the upright page. Without that, stacked vertical sections would
    // swap their sides again and again.
    EXPECT_FALSE(next.rotated);
    EXPECT_FLOAT_EQ(next.page_width, 612);
    EXPECT_FLOAT_EQ(next.margin_left, 72);
    EXPECT_FLOAT_EQ(next.margin_right, 20);
    EXPECT_FLOAT_EQ(next.margin_top, 30);
  }
  EXPECT_FALSE(section(page + "<w:textDirection w:val=\"btLr\"/>").rotated);
  EXPECT_FALSE(section(page + "<w:textDirection w:val=\"lrTb\"/>").rotated);
}

TEST(ApplySectPr, GridLineNumbersChaptersAndAlignment) {
  // A count_by of 0 means that lines are not numbered. The restart codes seen here are 0 by
  // default, 1 for newSection and 2 for continuous.
  struct Row {
    const char* inner;
    float pitch;
    std::uint32_t count_by, start;
    float distance;
    std::uint8_t restart;
    std::optional<std::uint32_t> chapter;
    const char* separator;
    bool center, bottom;
  };
  // The grid pitch counts just for the types lines and linesAndChars, as 360 / 20 = 18 pt. A
  // w:lnNumType without a readable w:countBy numbers each line. Chapter level 0 reads as none,
  // though its separator is still taken, and an unknown separator name falls back to a hyphen.
  const Row rows[] = {
      {"", 0, 0, 1, 0, 0, std::nullopt, "-", false, false},
      {"<w:docGrid w:type=\"lines\" w:linePitch=\"360\"/>", 18, 0, 1, 0, 0, std::nullopt, "-", false, false},
      {"<w:docGrid w:type=\"linesAndChars\" w:linePitch=\"312\" w:charSpace=\"4096\"/>", 15.6f, 0, 1, 0, 0,
       std::nullopt, "-", false, false},
      {"<w:docGrid w:type=\"snapToChars\" w:linePitch=\"360\"/>", 0, 0, 1, 0, 0, std::nullopt, "-", false, false},
      {"<w:docGrid w:linePitch=\"360\"/>", 0, 0, 1, 0, 0, std::nullopt, "-", false, false},
      {"<w:lnNumType/>", 0, 1, 1, 0, 0, std::nullopt, "-", false, false},
      {"<w:lnNumType w:countBy=\"5\" w:start=\"3\" w:distance=\"720\" w:restart=\"newSection\"/>", 0, 5, 3, 36, 1,
       std::nullopt, "-", false, false},
      {"<w:lnNumType w:countBy=\"x\" w:restart=\"continuous\"/>", 0, 1, 1, 0, 2, std::nullopt, "-", false, false},
      {"<w:pgNumType w:chapStyle=\"1\" w:chapSep=\"colon\"/>", 0, 0, 1, 0, 0, 1, ":", false, false},
      {"<w:pgNumType w:chapStyle=\"0\" w:chapSep=\"emDash\"/>", 0, 0, 1, 0, 0, std::nullopt, "\u2014", false, false},
      {"<w:pgNumType w:chapStyle=\"2\" w:chapSep=\"bogus\"/>", 0, 0, 1, 0, 0, 2, "-", false, false},
      {"<w:vAlign w:val=\"center\"/>", 0, 0, 1, 0, 0, std::nullopt, "-", true, false},
      {"<w:vAlign w:val=\"bottom\"/>", 0, 0, 1, 0, 0, std::nullopt, "-", false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.inner);
    const SectionGeom g = section(r.inner);
    EXPECT_NEAR(g.line_pitch, r.pitch, 0.001);
    EXPECT_EQ(g.line_num_count_by, r.count_by);
    EXPECT_EQ(g.line_num_start, r.start);
    EXPECT_NEAR(g.line_num_distance, r.distance, 0.001);
    EXPECT_EQ(g.line_num_restart, r.restart);
    EXPECT_EQ(g.chapter_level, r.chapter);
    EXPECT_EQ(g.chapter_separator, r.separator);
    EXPECT_EQ(g.v_center, r.center);
    EXPECT_EQ(g.v_bottom, r.bottom);
  }
}

}  // namespace
}  // namespace convert
