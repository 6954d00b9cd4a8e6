/*
 * Checks the conversion of HTML chunks to WordprocessingML by comparing strings. The HtmlCases
 * rows run through html_to_wml and then shape, which reduces the long XML to a short notation that
 * keeps structure and text but drops widths. The table and style tests instead search the raw
 * output for exact attributes. The last test covers taking the HTML out of a MIME message and
 * decoding it.
 */
#include "convert/altchunk.h"

#include <gtest/gtest.h>


namespace convert::altchunk {
namespace {

// The runs of the output as text: paragraphs separated by "|", runs by
// "/", with b, i, u marks; tables as "[" rows "]".
std::string shape(const std::string& wml) {
  std::string out;
  // A tag is looked for at every byte, so marks come out in document order and tags not named here
  // vanish. Bold prints * and italic _ ahead of the run's text, and a line break prints ^.
  for (std::size_t i = 0; i < wml.size();) {
    auto at = [&](std::string_view s) { return wml.compare(i, s.size(), s) == 0; };
    if (at("<w:p>") || at("<w:p/>")) out += "|";
    if (at("<w:tbl>")) out += "[";
    if (at("</w:tbl>")) out += "]";
    if (at("<w:b/>")) out += "*";
    if (at("<w:i/>")) out += "_";
    if (at("<w:br/>")) out += "^";
    if (at("<w:t xml:space=\"preserve\">")) {
      const std::size_t s = i + std::string_view("<w:t xml:space=\"preserve\">").size(), e = wml.find("</w:t>", s);
      out += "'" + wml.substr(s, e - s) + "'";
      // Resumes at the closing tag, so the text itself is not scanned for marks.
      i = e;
      continue;
    }
    ++i;
  }
  return out;
}

TEST(AltChunk, HtmlCases) {
  // A reference to the surrogate D800 stays literal text, hence its escaped ampersand, while +65
  // is read as 65. The title's text survives only in the row that has no body tag.
  const std::pair<const char*, const char*> rows[] = {
      {"plain  text\n here", "|'plain text here'"},
      {"<html><head><title>T</title></head><body><p>x</p></body></html>", "|'x'"},
      {"<html><head><title>T</title></head><p>x</p></html>", "|'T'|'x'"},
      {"<p>a<b>b<i>c</b>d</p>", "|'a'*'b'*_'c''d'"},
      {"<p>&lt;b&gt; &copy; &#65;&#x41;&#xD800;&#+65;</p>", "|'&lt;b&gt; \u00a9 AA&amp;#xD800;A'"},
      {"<p>&nbsp;</p>", "|"},
      {"<p>a<br/>b</p>", "|'a'^'b'"},
      {"<script>x<p>y</p></script><p>z</p>", "|'z'"},
      {"<![if !supportLists]><?xml version=\"1.0\"?><p>k</p>", "|'k'"},
      {"<h2 style='font-weight:normal'>H</h2><h1>G</h1>", "|'H'|*'G'"},
      {"<table><tr><td>a</td><td>b</td></tr></table>", "[|'a'|'b']"},
      // A cell outside a table keeps its content and what follows it.
      {"<td>lost?</td><p>after</p>", "|'lost?'|'after'"},
      {"<p>one</p><th>two<p>three</p>", "|'one'|*'two'|*'three'"},
      {"<!-- never closed <p>x</p>", ""},
  };
  for (auto [html, expected] : rows) EXPECT_EQ(shape(html_to_wml(html)), expected) << html;
}

TEST(AltChunk, Tables) {
  const std::string two_three = html_to_wml("<table><tr><td>a<td>b<tr><td>c<td>d<td>e</table>");
  // The longest row sets the grid: three columns share 9360 as 3120 each.
  EXPECT_NE(two_three.find("<w:gridCol w:w=\"3120\"/><w:gridCol w:w=\"3120\"/><w:gridCol w:w=\"3120\"/></w:tblGrid>"),
            std::string::npos);
  const std::string span = html_to_wml("<table><tr><td colspan=' 2 '>a<td>b<td>c</table>");
  // The span takes two of four columns: 9360 / 4 = 2340, doubled to 4680.
  EXPECT_NE(span.find("<w:tcW w:w=\"4680\" w:type=\"dxa\"/><w:gridSpan w:val=\"2\"/>"), std::string::npos);
  // A span is bounded, so one cell cannot ask for a huge grid.
  const std::string huge = html_to_wml("<table><tr><td colspan=99999999999>a</table>");
  EXPECT_NE(huge.find("<w:gridSpan w:val=\"64\"/>"), std::string::npos);
  EXPECT_NE(html_to_wml("<table></table>").find("<w:gridCol w:w=\"9360\"/></w:tblGrid></w:tbl>"), std::string::npos);
  EXPECT_EQ(html_to_wml("<table border=0><tr><td>x</table>").find("tblBorders"), std::string::npos);
  EXPECT_NE(html_to_wml("<table border=1><tr><td>x</table>").find("tblBorders"), std::string::npos);
}

TEST(AltChunk, CssAndAttributes) {
  const std::pair<const char*, std::optional<float>> lengths[] = {
      {"12px", 9.0f}, {"1in", 72.0f}, {"2.54cm", 72.0f}, {"1em", 12.0f}, {"10,5pt", 10.5f},
      {"150%", 150.0f}, {"12 pt", 12.0f}, {"bold", std::nullopt}};
  for (auto [v, pt] : lengths) {
    // A percentage comes back as its bare number, so the result alone cannot tell 150% from 150
    // pt.
    auto got = css_pt(v);
    ASSERT_EQ(got.has_value(), pt.has_value()) << v;
    if (pt) {
      EXPECT_NEAR(*got, *pt, 1e-4) << v;
    }
  }
  EXPECT_EQ(attr("<w:altChunk r:id=\"rId9\"/>", "id"), "rId9");
  EXPECT_EQ(attr("<p class=x>", "class"), "x");
  EXPECT_FALSE(attr("<P CLASS=x>", "class"));
  // The class matches its selector despite the different case. 150% of 240 gives 360, and 10.25 pt
  // is 20.5 half-points, rounded up to 21.
  const std::string styled = html_to_wml("<style>p.MsoNormal{margin-bottom:0;line-height:150%}</style>"
                                         "<p class=msonormal style='text-align:center;font-size:10.25pt'>x</p>");
  EXPECT_NE(styled.find("w:after=\"0\" w:line=\"360\""), std::string::npos) << styled;
  EXPECT_NE(styled.find("<w:jc w:val=\"center\"/>"), std::string::npos);
  EXPECT_NE(styled.find("<w:sz w:val=\"21\"/>"), std::string::npos);
}

TEST(AltChunk, MimeParts) {
  // An equals sign at a line end joins the lines; one without two hex digits after it stays as
  // written.
  EXPECT_EQ(quoted_printable("a=3Db=\nc=C3=A9=G1"), "a=bc\xC3\xA9=G1");
  EXPECT_EQ(base64("aGVs bG8=ignored"), "hello");
  const std::string mht =
      "MIME-Version: 1.0\r\n\r\n------=_B\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: "
      "quoted-printable\r\n\r\n<p>x=3Dy</p>\r\n------=_B--";
  // Only the line feed before the boundary is cut, so the carriage return stays.
  EXPECT_EQ(chunk_html(mht), "<p>x=y</p>\r");
  EXPECT_FALSE(chunk_html("MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nhi"));
  EXPECT_EQ(chunk_html("<p>plain</p>"), "<p>plain</p>");
}

}  // namespace
}  // namespace convert::altchunk
