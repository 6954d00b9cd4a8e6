#include "markdown/xml.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using markdown::xml::escape;

TEST(MarkdownXml, Escape) {
  struct Case {
    std::string text, escaped;
  } cases[] = {
      {"", ""},
      {"plain 'text'", "plain 'text'"},
      {"a<b & \"c\" > d", "a&lt;b &amp; &quot;c&quot; &gt; d"},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {"form\ffeed\x01", "formfeed"},
      {"non\xEF\xBF\xBE" "char\xEF\xBF\xBF", "nonchar"},
      {"bom \xEF\xBB\xBF and \xEF\xBF\xBD kept", "bom \xEF\xBB\xBF and \xEF\xBF\xBD kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape(c.text), c.escaped) << c.text;
}

TEST(MarkdownXml, DrawingCarriesExtentIdsAndEscapedAlt) {
  markdown::xml::Picture picture;
  picture.alt = "a \"b\"";
  picture.cx = 952500;
  picture.cy = 476250;
  std::string out = "<w:r>";
  markdown::xml::drawing_xml(picture, "rId7", 3, out);
  EXPECT_TRUE(out.starts_with("<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent "
                              "cx=\"952500\" cy=\"476250\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:docPr "
                              "id=\"3\" name=\"Picture 3\" descr=\"a &quot;b&quot;\"/>"));
  EXPECT_NE(out.find("<pic:cNvPr id=\"0\" name=\"Picture 3\" descr=\"a &quot;b&quot;\"/>"), std::string::npos);
  EXPECT_NE(out.find("<a:blip r:embed=\"rId7\"/>"), std::string::npos);
  EXPECT_NE(out.find("<a:ext cx=\"952500\" cy=\"476250\"/>"), std::string::npos);
  EXPECT_TRUE(out.ends_with("</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>"));
}

}  // namespace
