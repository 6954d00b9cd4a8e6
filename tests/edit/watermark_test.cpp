/*
 * Pins the helpers that turn a watermark text into header markup: escaping, point formatting,
 * reading page measures, sizing the shape and writing the final XML. The sizing test feeds page
 * and margin elements parsed from a small section into the size calculation, while the markup test
 * passes its sizes in directly. Tests that need a tree build their own, so no state passes between
 * them.
 */
#include "edit/watermark.h"

#include <gtest/gtest.h>

#include <string>

#include "xmllinq/parse.h"

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

TEST(WatermarkText, EscapeAndPoints) {
  // The apostrophe stays as it is, while the double quote must be escaped because the text ends up
  // inside a double-quoted attribute.
  EXPECT_EQ(edit::watermark::escape("R&D <draft> \"q\" it's"), "R&amp;D &lt;draft&gt; &quot;q&quot; it's");
  // Text that already looks escaped is escaped again, so a typed entity shows up literally.
  EXPECT_EQ(edit::watermark::escape("&lt;"), "&amp;lt;");
  // At most two decimals are kept and trailing zeros are dropped, so 0.001 becomes a plain 0. The
  // value 131.125 is exact in binary and lies midway between two results; it goes to the even
  // digit, 131.12, not up.
  const std::pair<double, const char*> cases[] = {{527.85, "527.85"}, {131.9625, "131.96"}, {36, "36"},
                                                  {527.5, "527.5"},   {131.125, "131.12"}, {0.001, "0"},
                                                  {101.5425, "101.54"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(edit::watermark::points(v), text) << v;
}

// A number must be readable for a value to come back: exponent form counts (1.5e1 is 15), while
// letters, an absent attribute or an absent element each give none.
TEST(WatermarkText, TwipsReadsNumbersOnly) {
  Dom dom;
  const NodeId root = *dom.root(xmllinq::parse::parse_xdocument(
      dom, R"(<w:pgSz xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" w:w="12240" w:h="abc" )"
           R"(w:code="1.5e1"/>)"));
  EXPECT_EQ(edit::watermark::twips(dom, root, "w"), 12240.0);
  EXPECT_EQ(edit::watermark::twips(dom, root, "code"), 15.0);
  EXPECT_FALSE(edit::watermark::twips(dom, root, "h"));
  EXPECT_FALSE(edit::watermark::twips(dom, root, "orient"));
  EXPECT_FALSE(edit::watermark::twips(dom, std::nullopt, "w"));
}

TEST(WatermarkText, ShapeSizeFollowsThePage) {
  struct Case {
    const char* page;
    const char* margins;
    double width;
    double height;
  };
  // Sizes are in points, at 20 twips each. The second row leaves 11906 - 2880 = 9026 twips, or
  // 451.3 pt; nine tenths is 406.17, and a quarter of that is the height. Missing margins count as
  // 1440 each. A 12240 by 15840 page gets a fixed size whatever its margins, and the narrow 3000
  // page stops at the 36 by 9 minimum.
  const Case cases[] = {
      {R"(w:w="12240" w:h="15840")", R"(w:left="3000" w:right="3000")", 527.85, 131.95},
      {R"(w:w="11906" w:h="16838")", R"(w:left="1440" w:right="1440")", 406.17, 101.5425},
      {R"(w:w="15840" w:h="12240")", "", 583.2, 145.8},
      {R"(w:w="12240" w:h="20000")", R"(w:left="1800" w:right="1800")", 388.8, 97.2},
      {R"(w:w="3000")", "", 36, 9},
      {R"(w:h="15840")", "", 527.85, 131.95},
  };
  for (const auto& c : cases) {
    Dom dom;
    const NodeId root = *dom.root(xmllinq::parse::parse_xdocument(
        dom, std::string(R"(<w:sectPr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:pgSz )") +
                 c.page + "/><w:pgMar " + c.margins + "/></w:sectPr>"));
    const auto kids = dom.elements(root);
    // The indexes rely on the page size being written before the margins in the markup above.
    const auto [w, h] = edit::watermark::shape_size(dom, kids.at(0), kids.at(1));
    EXPECT_DOUBLE_EQ(w, c.width) << c.page;
    EXPECT_DOUBLE_EQ(h, c.height) << c.page;
  }
}

TEST(WatermarkMarkup, PinnedForOneShape) {
  // Diagonal is left unset here, so the rotation in the expected markup comes from the default.
  edit::watermark::Spec spec;
  spec.text = "R&D <draft>";
  spec.font = "A&B";
  EXPECT_EQ(
      edit::watermark::markup(spec, 1, 527.85, 131.96),
      R"(<w:sdt><w:sdtPr><w:id w:val="2049"/><w:docPartObj><w:docPartGallery w:val="Watermarks"/><w:docPartUnique/>)"
      R"(</w:docPartObj></w:sdtPr><w:sdtContent><w:p><w:pPr><w:pStyle w:val="Header"/></w:pPr><w:r><w:rPr>)"
      R"(<w:noProof/></w:rPr><w:pict><v:shapetype id="_x0000_t136" coordsize="21600,21600" o:spt="136" adj="10800" )"
      R"(path="m@7,l@8,m@5,21600l@6,21600e"><v:formulas><v:f eqn="sum #0 0 10800"/><v:f eqn="prod #0 2 1"/>)"
      R"(<v:f eqn="sum 21600 0 @1"/><v:f eqn="sum 0 0 @2"/><v:f eqn="sum 21600 0 @3"/><v:f eqn="if @0 @3 0"/>)"
      R"(<v:f eqn="if @0 21600 @1"/><v:f eqn="if @0 0 @2"/><v:f eqn="if @0 @4 21600"/><v:f eqn="mid @5 @6"/>)"
      R"(<v:f eqn="mid @8 @5"/><v:f eqn="mid @7 @8"/><v:f eqn="mid @6 @7"/><v:f eqn="sum @6 0 @5"/></v:formulas>)"
      R"(<v:path textpathok="t" o:connecttype="custom" o:connectlocs="@9,0;@10,10800;@11,21600;@12,10800" )"
      R"(o:connectangles="270,180,90,0"/><v:textpath on="t" fitshape="t"/><v:handles><v:h position="#0,bottomRight" )"
      R"(xrange="6629,14971"/></v:handles><o:lock v:ext="edit" text="t" shapetype="t"/></v:shapetype>)"
      R"(<v:shape id="PowerPlusWaterMarkObject1" o:spid="_x0000_s2049" type="#_x0000_t136" )"
      R"(style="position:absolute;margin-left:0;margin-top:0;width:527.85pt;height:131.96pt;rotation:315;)"
      R"(z-index:-251656192;mso-position-horizontal:center;mso-position-horizontal-relative:margin;)"
      R"(mso-position-vertical:center;mso-position-vertical-relative:margin" o:allowincell="f" fillcolor="#C0C0C0" )"
      R"(stroked="f"><v:fill opacity=".5"/><v:textpath style="font-family:&quot;A&amp;B&quot;;font-size:1pt" )"
      R"(string="R&amp;D &lt;draft&gt;"/><w10:wrap anchorx="margin" anchory="margin"/></v:shape></w:pict></w:r>)"
      R"(</w:p></w:sdtContent></w:sdt>)");
  // Index 3 must move both numbers to 2048 + 3 = 2051, while the object name carries the bare
  // index.
  spec.diagonal = false;
  const std::string flat = edit::watermark::markup(spec, 3, 36, 9);
  EXPECT_NE(flat.find(R"(<w:id w:val="2051"/>)"), std::string::npos);
  EXPECT_NE(flat.find(R"(id="PowerPlusWaterMarkObject3" o:spid="_x0000_s2051")"), std::string::npos);
  // With z-index directly after the height, no rotation can have been written between them.
  EXPECT_NE(flat.find("width:36pt;height:9pt;z-index:"), std::string::npos);
}

}  // namespace
