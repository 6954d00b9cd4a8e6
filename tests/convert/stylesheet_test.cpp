/*
 * Checks how style definitions and document settings turn into resolved styles. sheet() wraps a
 * body in w:styles and builds a StyleSheet, whose base run and paragraph come from the document
 * defaults and the default paragraph style. Tests then look up paragraph and character styles with
 * named() and table styles in table_styles, and apply character styles to runs that already carry
 * formatting. Several tests turn on whether a style states a property, as opposed to the value it
 * ends up with. The last ones cover settings that replace the Normal style and the readers for
 * single settings.
 */
#include "convert/stylesheet.h"

#include <gtest/gtest.h>

#include <tuple>

#include "convert/settings.h"

namespace convert {
namespace {

// A std::string rather than a character array, so that it can be joined to the literals around it
// with +.
const std::string W = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// A missing body and an empty one are different inputs: nullopt stands for a document without
// styles text, while an empty string gives a w:styles element with nothing in it. The theme is
// empty, so fonts have to be named literally.
StyleSheet sheet(const std::optional<std::string>& body, const std::optional<std::string>& settings = {}) {
  std::optional<std::string> text;
  if (body) text = "<w:styles " + W + ">" + *body + "</w:styles>";
  return stylesheet_from_xml(text, settings, ThemeFonts{});
}

// Builds a paragraph style without a w:name, and leaves out w:basedOn when based is empty. The
// property elements are written even when they have no content.
std::string para_style(const std::string& id, const std::string& based, const std::string& ppr,
                       const std::string& rpr = "") {
  return "<w:style w:type=\"paragraph\" w:styleId=\"" + id + "\">" +
         (based.empty() ? "" : "<w:basedOn w:val=\"" + based + "\"/>") + "<w:pPr>" + ppr + "</w:pPr><w:rPr>" + rpr +
         "</w:rPr></w:style>";
}

TEST(StyleSheet, Defaults) {
  // Three sources of defaults: no styles text at all, defaults that are present but empty, and a
  // w:styles element that has no w:docDefaults. They lead to different fonts, sizes and spacing,
  // so the cases must not be merged; the last multiple, 278 / 240, is about 1.158.
  struct Row {
    std::optional<std::string> body;
    std::string family;
    float size, after, multiple;
  } rows[] = {
      {std::nullopt, "Calibri", 11, 10, 1.15f},
      {"<w:docDefaults><w:rPrDefault><w:rPr/></w:rPrDefault><w:pPrDefault><w:pPr/></w:pPrDefault></w:docDefaults>",
       "Times New Roman", 10, 0, 1.0f},
      {"", "Aptos", 12, 8, 278.0f / 240},
  };
  for (const Row& r : rows) {
    StyleSheet s = sheet(r.body);
    EXPECT_EQ(s.base_run.family, r.family);
    EXPECT_EQ(s.base_run.size_pt, r.size);
    EXPECT_EQ(s.base_para.space_after, r.after);
    EXPECT_FLOAT_EQ(s.base_para.line_multiple, r.multiple);
    // The flag is set for the missing styles text alone; neither of the bodies that are given
    // contains latent styles.
    EXPECT_EQ(s.has_latent_styles, !r.body.has_value());
  }
  EXPECT_EQ(sheet("").base_run.kern, 2);
}

TEST(StyleSheet, Chains) {
  // A chain of 20 styles: only the nearest 13 are applied; S0 sets the
  // justification and indent, S19 is the style looked up.
  std::string body = "<w:docDefaults><w:rPrDefault/><w:pPrDefault/></w:docDefaults>" +
                     para_style("S0", "", "<w:jc w:val=\"center\"/>", "<w:sz w:val=\"40\"/>");
  // Style number i sets i * 20 twentieths, that is i points, before the paragraph, so the space
  // found on a style tells which link of the chain was applied last.
  for (int i = 1; i < 20; ++i)
    body += para_style("S" + std::to_string(i), "S" + std::to_string(i - 1),
                       "<w:spacing w:before=\"" + std::to_string(i * 20) + "\"/>");
  // Branches off at S6, so it is the eighth style of its chain and well within the limit.
  body += para_style("S7b", "S6", "<w:ind w:left=\"720\"/>");
  body += para_style("Self", "Self", "", "<w:spacing w:val=\"20\"/>");
  body += para_style("Orphan", "Missing", "<w:jc w:val=\"right\"/>");
  body += para_style("Dup", "", "<w:jc w:val=\"right\"/>") + para_style("Dup", "", "<w:jc w:val=\"both\"/>");
  StyleSheet s = sheet(body);
  // S19 takes S7 to S19, which makes 13 styles and leaves S0's centring out. S12 takes S0 to S12,
  // also 13, and so still gets the centring and the 20 pt size.
  EXPECT_EQ(s.named("S19")->para.align, Align::start);  // S0 is 19 steps away
  EXPECT_EQ(s.named("S19")->para.space_before, 19);
  EXPECT_EQ(s.named("S12")->para.align, Align::center);
  EXPECT_EQ(s.named("S12")->run.size_pt, 20);
  // The flag looks one style less far than the formatting does. S11 down to S0 are 12 styles and
  // S0 is found; from S12 it would be the 13th, so the flag stays off although the centring itself
  // is applied.
  EXPECT_TRUE(s.named("S11")->sets_justification);   // S0 within 12 styles
  EXPECT_FALSE(s.named("S12")->sets_justification);  // 13 styles away
  EXPECT_TRUE(s.named("S7b")->sets_left_indent);
  EXPECT_EQ(s.named("S7b")->para.indent_left, 36);
  // A style based on itself has its own properties applied 13 times.
  EXPECT_FLOAT_EQ(s.named("Self")->run.spacing_pt, 1);
  // A base that does not exist ends the chain, and the style keeps its own properties.
  EXPECT_EQ(s.named("Orphan")->para.align, Align::end);
  EXPECT_EQ(s.named("Dup")->para.align, Align::justified);
  EXPECT_EQ(s.named("S3")->para.style_id, "S3");
  // With no w:name in the definition, the id serves as the name.
  EXPECT_EQ(s.named("S3")->para.style_name, "S3");
}

TEST(StyleSheet, DefaultParagraphStyleBecomesTheBase) {
  // The character style comes first: a later definition of an id wins.
  const std::string body = "<w:docDefaults><w:rPrDefault/><w:pPrDefault/></w:docDefaults>"
                           "<w:style w:type=\"character\" w:styleId=\"Body\"/>"
                           "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Body\"><w:name w:val=\"Body Text\"/>"
                           "<w:pPr><w:spacing w:after=\"120\"/></w:pPr><w:rPr><w:sz w:val=\"28\"/></w:rPr></w:style>";
  StyleSheet s = sheet(body);
  // Size 28 in half-points and spacing 120 in twentieths come from the second definition, the
  // paragraph style, and end up in the base run and paragraph.
  EXPECT_EQ(s.base_run.size_pt, 14);
  EXPECT_EQ(s.base_para.space_after, 6);
  EXPECT_EQ(s.base_para.style_name, "Body Text");
  // The size flag sees the w:sz of the second definition. The flag for space after and the
  // character-style flag go by the first one, which has no properties and is a character style, so
  // the answers for one id come from two definitions.
  EXPECT_TRUE(s.normal_sets_size);
  EXPECT_FALSE(s.normal_sets_space_after);  // read from the first w:style of the id
  EXPECT_TRUE(s.named("Body")->is_character_or_numbering);
}

TEST(StyleSheet, CharacterStylesApplyAsCharacterStyles) {
  StyleSheet s = sheet("<w:docDefaults><w:rPrDefault/><w:pPrDefault/></w:docDefaults>"
                       "<w:style w:type=\"character\" w:styleId=\"Strong\"><w:rPr><w:b/><w:color w:val=\"000000\"/>"
                       "<w:u w:val=\"single\"/></w:rPr></w:style>"
                       "<w:style w:type=\"character\" w:styleId=\"Big\"><w:rPr><w:sz w:val=\"40\"/>"
                       "<w:rFonts w:ascii=\"Arial\"/><w:color w:val=\"FF0000\"/></w:rPr></w:style>");
  // Starts bold and at 13 pt to tell apart three outcomes: bold is switched off by the style's own
  // bold, underline is added, and the size stays because nothing in the chain states one.
  RunStyle bold;
  bold.bold = true;
  bold.size_pt = 13;
  apply_named_char_style(bold, *s.named("Strong"));
  EXPECT_FALSE(bold.bold);  // a toggle
  EXPECT_TRUE(bold.underline);
  EXPECT_FALSE(bold.color_auto);  // black the style states is its colour
  EXPECT_EQ(bold.color, (Rgb{0, 0, 0}));
  EXPECT_EQ(bold.size_pt, 13);   // the chain states no size
  RunStyle plain;
  apply_named_char_style(plain, *s.named("Strong"));
  EXPECT_TRUE(plain.bold);
  // Applied on top of Strong, so this also shows character styles stacking: size, face and colour
  // come from Big.
  apply_named_char_style(plain, *s.named("Big"));
  EXPECT_EQ(plain.size_pt, 20);
  EXPECT_EQ(plain.family, "Arial");
  EXPECT_FALSE(plain.color_auto);
  EXPECT_FALSE(s.named("strong"));  // ids are exact
  // A red run under a style that states black, or automatic, turns; one
  // under a style that states no colour keeps its red.
  StyleSheet colours = sheet("<w:style w:type=\"character\" w:styleId=\"Black\"><w:rPr><w:color w:val=\"000000\"/>"
                             "</w:rPr></w:style><w:style w:type=\"character\" w:styleId=\"Auto\"><w:rPr>"
                             "<w:color w:val=\"auto\"/></w:rPr></w:style><w:style w:type=\"character\" "
                             "w:styleId=\"Wide\"><w:rPr><w:u w:val=\"single\"/></w:rPr></w:style>");
  // std::tuple deduces the names as const char*, so the three entries have one type although the
  // strings differ in length, which the braced list in a range-based for requires.
  for (const auto& [id, colour, automatic] : {std::tuple{"Black", Rgb{0, 0, 0}, false},
                                              std::tuple{"Auto", Rgb{0, 0, 0}, true},
                                              std::tuple{"Wide", Rgb{1, 0, 0}, false}}) {
    // Starts from a colour that is set and not automatic, so the result tells a style that states
    // black or auto from one that says nothing.
    RunStyle red;
    red.color = Rgb{1, 0, 0};
    red.color_auto = false;
    apply_named_char_style(red, *colours.named(id));
    EXPECT_EQ(red.color, colour) << id;
    EXPECT_EQ(red.color_auto, automatic) << id;
  }
  // Underline, character spacing and width the style states are the run's.
  StyleSheet looks = sheet("<w:style w:type=\"character\" w:styleId=\"Plain\"><w:rPr><w:u w:val=\"none\"/>"
                           "<w:spacing w:val=\"0\"/><w:w w:val=\"100\"/></w:rPr></w:style>"
                           "<w:style w:type=\"character\" w:styleId=\"Wide\"><w:rPr><w:spacing w:val=\"40\"/>"
                           "<w:w w:val=\"150\"/></w:rPr></w:style>");
  // The style Plain states the values a run has anyway: no underline, spacing 0, width 100. They
  // must still override this run, so a check against the defaults could not stand in for knowing
  // that the style states them.
  RunStyle fancy;
  fancy.underline = fancy.underline_double = true;
  fancy.spacing_pt = 3;
  fancy.scale = 0.8f;
  // Copied before either style is applied, so that both start from the same run.
  RunStyle plain_look = fancy;
  apply_named_char_style(plain_look, *looks.named("Plain"));
  EXPECT_FALSE(plain_look.underline);
  EXPECT_FALSE(plain_look.underline_double);
  EXPECT_EQ(plain_look.spacing_pt, 0);
  EXPECT_EQ(plain_look.scale, 1);
  apply_named_char_style(fancy, *looks.named("Wide"));
  EXPECT_TRUE(fancy.underline);  // the style states no underline
  // 40 twentieths are 2 pt and 150 percent is a scale of 1.5; both replace the run's values and
  // are not combined with 3 pt and 0.8.
  EXPECT_EQ(fancy.spacing_pt, 2);
  EXPECT_EQ(fancy.scale, 1.5f);
  // Highlight, shading and position come along; a shading stays under a
  // highlight the run has.
  StyleSheet marks = sheet("<w:style w:type=\"character\" w:styleId=\"Lit\"><w:rPr><w:highlight w:val=\"yellow\"/>"
                           "</w:rPr></w:style><w:style w:type=\"character\" w:styleId=\"Fill\"><w:rPr>"
                           "<w:shd w:val=\"clear\" w:fill=\"FF0000\"/><w:position w:val=\"6\"/></w:rPr></w:style>");
  RunStyle lit;
  apply_named_char_style(lit, *marks.named("Lit"));
  EXPECT_EQ(lit.background, (Rgb{1, 1, 0}));
  EXPECT_TRUE(lit.background_is_highlight);
  // The same run again, now highlighted: the red shading gives way, but the position from the same
  // style, 6 half-points or 3 pt, still arrives.
  apply_named_char_style(lit, *marks.named("Fill"));
  EXPECT_EQ(lit.background, (Rgb{1, 1, 0}));
  EXPECT_EQ(lit.position_pt, 3);
  // A run without a highlight takes the same style's shading, which must not be marked as a
  // highlight, or later shading could not replace it.
  RunStyle filled;
  apply_named_char_style(filled, *marks.named("Fill"));
  EXPECT_EQ(filled.background, (Rgb{1, 0, 0}));
  EXPECT_FALSE(filled.background_is_highlight);
  // East Asian and complex-script faces, kerning and direction the chain
  // states come along (through its base too); a style stating none leaves
  // the run's.
  StyleSheet scripts = sheet("<w:style w:type=\"character\" w:styleId=\"Asian\"><w:rPr>"
                             "<w:rFonts w:eastAsia=\"MS Mincho\" w:cs=\"Arial\"/><w:kern w:val=\"28\"/><w:rtl/>"
                             "</w:rPr></w:style><w:style w:type=\"character\" w:styleId=\"Under\"><w:basedOn "
                             "w:val=\"Asian\"/><w:rPr><w:u w:val=\"single\"/></w:rPr></w:style>"
                             "<w:style w:type=\"character\" w:styleId=\"Ltr\"><w:rPr><w:rtl w:val=\"0\"/></w:rPr>"
                             "</w:style><w:style w:type=\"character\" w:styleId=\"Latin\"><w:rPr>"
                             "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\"/></w:rPr></w:style>");
  // Under states just an underline itself, so the faces, kerning and direction checked here reach
  // the run through its base Asian.
  for (const char* id : {"Asian", "Under"}) {
    RunStyle run;
    run.east_asia_family = "SimSun";
    run.cs_family = "Times New Roman";
    apply_named_char_style(run, *scripts.named(id));
    EXPECT_EQ(run.east_asia_family, "MS Mincho") << id;
    EXPECT_EQ(run.cs_family, "Arial") << id;
    EXPECT_EQ(run.kern, 28) << id;
    EXPECT_TRUE(run.rtl) << id;
  }
  // One run goes through both styles in turn. Ltr changes the direction and nothing else; Latin
  // then touches the Latin faces alone.
  RunStyle keeps;
  keeps.east_asia_family = "SimSun";
  keeps.rtl = true;
  keeps.kern = 16;
  keeps.hansi_family = "Courier New";
  apply_named_char_style(keeps, *scripts.named("Ltr"));
  EXPECT_FALSE(keeps.rtl);  // a direction switched off is the run's
  EXPECT_EQ(keeps.east_asia_family, "SimSun");
  EXPECT_EQ(keeps.kern, 16);
  apply_named_char_style(keeps, *scripts.named("Latin"));
  EXPECT_EQ(keeps.family, "Arial");
  // The style names Arial for both ranges, so no separate second face is needed, and the run's
  // Courier New has to go or part of the text would still use it.
  EXPECT_FALSE(keeps.hansi_family);  // the style's Latin faces replace both
}

TEST(StyleSheet, LinkedTemplateNormal) {
  const std::string settings_head = "<w:settings " + W + ">";
  // Normal states 22 half-points, 11 pt, so an override of it shows up in the size.
  const std::string styles = "<w:styles " + W + "><w:docDefaults><w:rPrDefault/><w:pPrDefault/></w:docDefaults>"
                             "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:rPr>"
                             "<w:sz w:val=\"22\"/></w:rPr></w:style></w:styles>";
  struct Row {
    std::string settings;
    bool applies;
  } rows[] = {
      {settings_head + "<w:linkStyles/></w:settings>", true},
      {settings_head + "<w:linkStyles/><w:attachedTemplate r:id=\"x\"/></w:settings>", false},
      {settings_head + "<w:linkStyles w:val=\"0\"/><w:linkStyles/></w:settings>", true},
      {settings_head + "<w:linkStyles w:val=\"off\"/></w:settings>", false},
  };
  for (const Row& r : rows) {
    auto [text, applied] = linked_normal_override(r.settings, styles);
    EXPECT_EQ(applied, r.applies) << r.settings;
    // Runs the same settings through the whole stylesheet reader, to see that the override takes
    // effect there. With it the base size is 12 and Normal no longer counts as setting a size;
    // without it the 11 pt from the w:sz remains.
    StyleSheet s = stylesheet_from_xml(styles, r.settings, ThemeFonts{});
    EXPECT_EQ(s.base_run.size_pt, r.applies ? 12 : 11) << r.settings;
    EXPECT_EQ(s.normal_sets_size, !r.applies);
  }
  // Without a default paragraph style a Normal style is appended.
  auto [appended, applied] = linked_normal_override(settings_head + "<w:linkStyles/></w:settings>",
                                                    "<w:styles " + W + "></w:styles>");
  EXPECT_TRUE(applied);
  // Matches the literal text, so the id has to be the last attribute and w:name the first child of
  // the appended style.
  EXPECT_NE(appended.find("w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"), std::string::npos);
}

TEST(StyleSheet, TableStyles) {
  // Grid is based on a style that is not defined, has both w:left and w:start cell margins, and
  // leaves out paragraph spacing. Plain states just the space after and an automatic colour
  // written in capitals.
  const std::string body =
      "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault><w:pPrDefault/></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:pPr><w:spacing w:before=\"120\" "
      "w:after=\"240\"/></w:pPr></w:style>"
      "<w:style w:type=\"table\" w:styleId=\"Grid\"><w:basedOn w:val=\"Other\"/><w:rPr><w:sz w:val=\"18\"/>"
      "<w:rFonts w:ascii=\"Arial\"/></w:rPr>"
      "<w:tblPr><w:tblCellMar><w:left w:w=\"100\" w:type=\"dxa\"/><w:start w:w=\"200\" w:type=\"dxa\"/>"
      "<w:top w:w=\"40\"/></w:tblCellMar><w:tblBorders><w:top w:val=\"double\" w:sz=\"4\"/>"
      "<w:insideH w:val=\"nil\"/></w:tblBorders></w:tblPr>"
      "<w:tblStylePr w:type=\"firstRow\"><w:rPr><w:b/><w:color w:val=\"FFFFFF\"/></w:rPr><w:tcPr><w:shd w:val=\"clear\" "
      "w:fill=\"0000FF\"/><w:tcBorders><w:start w:val=\"single\" w:sz=\"16\"/></w:tcBorders></w:tcPr></w:tblStylePr>"
      "<w:tblStylePr w:type=\"band1Horz\"><w:tcPr><w:shd w:val=\"clear\" w:fill=\"EEEEEE\"/></w:tcPr></w:tblStylePr>"
      "<w:tblStylePr w:type=\"wholeTable\"><w:tcPr><w:shd w:val=\"clear\" w:fill=\"FF0000\"/></w:tcPr></w:tblStylePr>"
      "</w:style>"
      "<w:style w:type=\"table\" w:styleId=\"Plain\"><w:pPr><w:spacing w:after=\"0\"/></w:pPr>"
      "<w:tblStylePr w:type=\"firstRow\"><w:rPr><w:color w:val=\"AUTO\"/></w:rPr></w:tblStylePr></w:style>";
  StyleSheet s = sheet(body);
  ASSERT_EQ(s.table_styles.size(), 2u);
  // Table styles are kept in a map of their own, and named() does not find them.
  EXPECT_FALSE(s.named("Grid"));
  const TblStyle& g = s.table_styles.at("Grid");
  EXPECT_EQ(g.font, "Arial");
  EXPECT_EQ(g.declared_size, 9.0f);
  EXPECT_TRUE(g.apply_size);
  // w:left gives 100 / 20 = 5 and w:start 200 / 20 = 10; they mean the same side here. The top
  // margin, which has no w:type, is still read as twentieths, 40 / 20 = 2.
  EXPECT_EQ(g.cell_margin_left, 10.0f);  // w:start wins
  EXPECT_EQ(g.cell_margin_top, 2.0f);
  // ASSERT ends the test here if the border is absent, since the next lines dereference it.
  ASSERT_TRUE(g.borders && g.borders->top);
  // Border sizes are in eighths of a point, and a double border is three times as wide as its
  // line: 4 / 8 * 3 = 1.5. The single border of the first row, at size 16, is 2.
  EXPECT_EQ(g.borders->top->width, 1.5f);
  // A border written as nil is stored as no border.
  EXPECT_FALSE(g.borders->inside_h);
  EXPECT_EQ(g.first_row_shading, Rgb::from_hex(0x0000FF));
  EXPECT_EQ(g.first_row_color, Rgb::from_hex(0xFFFFFF));
  EXPECT_TRUE(g.first_row_bold);
  ASSERT_TRUE(g.first_row_borders && g.first_row_borders->left);
  EXPECT_EQ(g.first_row_borders->left->width, 2.0f);
  EXPECT_TRUE(g.band1_horz_shading);
  // Grid states no spacing, so the 120 and 240 twentieths of the Normal style show through as 6
  // and 12.
  EXPECT_EQ(g.para.space_before, 6);  // open spacing comes from the final base
  EXPECT_EQ(g.para.space_after, 12);
  // Every conditional format is kept by its kind, the whole table's too.
  const auto& whole = g.cond[static_cast<std::size_t>(TblCond::whole_table)];
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->shading, Rgb::from_hex(0xFF0000));
  const auto& head = g.cond[static_cast<std::size_t>(TblCond::first_row)];
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->bold);
  EXPECT_EQ(head->color, Rgb::from_hex(0xFFFFFF));
  // named records which edges the format mentions, apart from the borders themselves. Index 2 is
  // the left edge; index 0 was not written and stays false.
  EXPECT_TRUE(head->named[2] && head->borders.left);  // w:start names the left edge
  EXPECT_FALSE(head->named[0]);
  EXPECT_FALSE(g.cond[static_cast<std::size_t>(TblCond::band1_vert)]);
  const TblStyle& p = s.table_styles.at("Plain");
  // Stating just the space after is enough to cut the style off from Normal's spacing, so the
  // space before is 0 here and not 6.
  EXPECT_EQ(p.para.space_before, 0);  // the style sets spacing
  // The automatic colour counts as no colour, whatever the case of its letters.
  EXPECT_FALSE(p.first_row_color);
  EXPECT_TRUE(p.apply_size);  // the document default, 11 pt, is not 10
  EXPECT_EQ(p.size, 11);
}

// A table style based on another takes what it leaves out from its base.
TEST(StyleSheet, TableStylesBasedOnTableStyles) {
  // The base supplies spacing, a left cell margin, a top border and a first-row format, none of
  // which Mine states.
  const std::string grid =
      "<w:style w:type=\"table\" w:styleId=\"Grid\"><w:pPr><w:spacing w:after=\"0\" w:line=\"240\"/></w:pPr>"
      "<w:tblPr><w:tblCellMar><w:left w:w=\"100\" w:type=\"dxa\"/></w:tblCellMar><w:tblBorders>"
      "<w:top w:val=\"single\" w:sz=\"8\"/></w:tblBorders></w:tblPr>"
      "<w:tblStylePr w:type=\"firstRow\"><w:rPr><w:b/></w:rPr><w:tcPr><w:shd w:val=\"clear\" w:fill=\"0000FF\"/>"
      "</w:tcPr></w:tblStylePr></w:style>";
  // Red is two steps away from Grid and replaces the top border alone. A and B are based on each
  // other, so following their bases without a limit would never finish.
  const std::string mine =
      "<w:style w:type=\"table\" w:styleId=\"Mine\"><w:basedOn w:val=\"Grid\"/><w:rPr><w:sz w:val=\"18\"/></w:rPr>"
      "<w:tblStylePr w:type=\"band1Horz\"><w:tcPr><w:shd w:val=\"clear\" w:fill=\"EEEEEE\"/></w:tcPr>"
      "</w:tblStylePr></w:style>"
      "<w:style w:type=\"table\" w:styleId=\"Red\"><w:basedOn w:val=\"Mine\"/><w:tblPr><w:tblBorders>"
      "<w:top w:val=\"single\" w:sz=\"16\" w:color=\"FF0000\"/></w:tblBorders></w:tblPr></w:style>"
      "<w:style w:type=\"table\" w:styleId=\"A\"><w:basedOn w:val=\"B\"/></w:style>"
      "<w:style w:type=\"table\" w:styleId=\"B\"><w:basedOn w:val=\"A\"/></w:style>";
  // The base may stand before or after the style based on it.
  for (const std::string& body : {grid + mine, mine + grid}) {
    StyleSheet s = sheet(body);
    const TblStyle& m = s.table_styles.at("Mine");
    ASSERT_TRUE(m.borders && m.borders->top);
    // Inherited from Grid: border size 8 is 1 pt, and the margin of 100 twentieths is 5 pt. The
    // size of 9 pt is Mine's own.
    EXPECT_EQ(m.borders->top->width, 1.0f);
    EXPECT_EQ(m.cell_margin_left, 5.0f);
    EXPECT_EQ(m.first_row_shading, Rgb::from_hex(0x0000FF));
    EXPECT_TRUE(m.first_row_bold);
    EXPECT_EQ(m.band1_horz_shading, Rgb::from_hex(0xEEEEEE));
    EXPECT_EQ(m.declared_size, 9.0f);
    // The flag comes down with the spacing, so the 0 after the paragraph stands as a stated value
    // and is not filled from the base paragraph.
    EXPECT_TRUE(m.sets_spacing);
    EXPECT_EQ(m.para.space_after, 0);
    const TblStyle& r = s.table_styles.at("Red");  // two steps down; its own border wins
    ASSERT_TRUE(r.borders && r.borders->top);
    // 16 / 8 = 2 is Red's own border, where Mine and Grid have 1 pt.
    EXPECT_EQ(r.borders->top->width, 2.0f);
    EXPECT_EQ(r.first_row_shading, Rgb::from_hex(0x0000FF));
    EXPECT_EQ(r.declared_size, 9.0f);
    EXPECT_TRUE(r.cond[static_cast<std::size_t>(TblCond::first_row)]);  // the formats come down the chain
    EXPECT_TRUE(r.cond[static_cast<std::size_t>(TblCond::band1_horz)]);
    EXPECT_FALSE(s.table_styles.at("Grid").band1_horz_shading);  // a base takes nothing from what is based on it
    EXPECT_FALSE(s.table_styles.at("Grid").cond[static_cast<std::size_t>(TblCond::band1_horz)]);
    EXPECT_TRUE(s.table_styles.contains("A"));                     // a loop ends
  }
}

TEST(Settings, Readers) {
  const std::string head = "<w:settings " + W + ">";
  const std::string uri = "http://schemas.microsoft.com/office/word";
  // Without a compatibility setting the mode is 12.
  EXPECT_EQ(settings_compat_mode_xml(head + "</w:settings>"), 12);
  // The value 300 is not accepted, and reading goes on to the next entry of that name, so a bad
  // entry does not hide a good one.
  EXPECT_EQ(settings_compat_mode_xml(head + "<w:compat><w:compatSetting w:name=\"compatibilityMode\" w:uri=\"" + uri +
                                     "\" w:val=\"300\"/><w:compatSetting w:name=\"compatibilityMode\" w:uri=\"" + uri +
                                     "\" w:val=\"15\"/></w:compat></w:settings>"),
            15);
  // An entry with another w:uri, standing outside w:compat, is not taken, and the mode stays at
  // 12.
  EXPECT_EQ(settings_compat_mode_xml(head + "<w:compatSetting w:name=\"compatibilityMode\" w:uri=\"urn:other\" "
                                            "w:val=\"15\"/></w:settings>"),
            12);
  // A flag that is present without a value is on, and 0 switches it off. The third check finds the
  // flag inside w:compat too, so it need not be a direct child of w:settings.
  EXPECT_TRUE(settings_flag_xml(head + "<w:gutterAtTop/></w:settings>", "gutterAtTop"));
  EXPECT_FALSE(settings_flag_xml(head + "<w:gutterAtTop w:val=\"0\"/></w:settings>", "gutterAtTop"));
  EXPECT_TRUE(settings_flag_xml(head + "<w:compat><w:gutterAtTop w:val=\"on\"/></w:compat></w:settings>",
                                "gutterAtTop"));
  // doNotCompress reads as 0 and compressPunctuation as 1.
  EXPECT_EQ(settings_character_spacing_xml(head + "<w:characterSpacingControl w:val=\"doNotCompress\"/></w:settings>"), 0);
  EXPECT_EQ(settings_character_spacing_xml(head + "<w:characterSpacingControl w:val=\"compressPunctuation\"/></w:settings>"), 1);
  // Text that is not XML gives an empty pointer, so a caller has to test the result before using
  // it.
  EXPECT_FALSE(settings_dom_xml("no xml"));
  // The thread's cache hands out the same tree for the same text.
  const std::string text = head + "<w:mirrorMargins/></w:settings>";
  // Compares addresses. Both returned pointers live until the end of the statement, so two
  // separate trees could not share one address, and equality means the tree was reused.
  EXPECT_EQ(settings_dom_xml(text).get(), settings_dom_xml(text).get());
}

}  // namespace
}  // namespace convert
