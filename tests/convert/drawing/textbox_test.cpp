/*
 * Runs small WordprocessingML fragments through the parser and checks the text box geometry read
 * from them. A holder element goes to textbox_frame, which returns one frame in points, while
 * paragraph_textboxes and paragraph_shapes start from a paragraph and find the holders themselves.
 * Node ids belong to the Dom that parsed them, so a test keeps the two together and uses a fresh
 * Dom for each document.
 */
#include "convert/drawing/textbox.h"

#include <gtest/gtest.h>

#include <string>

#include "xmllinq/parse.h"

namespace convert {
namespace {

using xmllinq::NodeId;

// Spliced into the root tag of each fragment, so the prefixes used further in are bound. The value
// has no trailing space or bracket; the caller adds the ">" itself.
constexpr const char* NS =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" xmlns:v=\"urn:schemas-microsoft-com:vml\"";

// DrawingML lengths are in EMU, 12700 to the point: an extent of 1270000 by 635000 gives 100 by
// 50, and a line of 25400 gives 2. In the first row tIns 12700 is 1 pt, and half the line adds 1
// more, hence 2. The VML row also has a 2 pt stroke, yet keeps the default insets of 7.2 and 3.6.
TEST(TextBoxFrame, MarkupToFrames) {
  struct Case {
    const char* name;
    std::string holder;  // a w:drawing or w:pict
    float width, height, inset_left, inset_top;
    // No value means the frame must carry no fill at all, which differs from a black or white one.
    std::optional<std::array<float, 3>> fill;
    std::optional<float> outline_width;
    // Floating is expected for wp:anchor and for a VML style with position:absolute; wp:inline and
    // a VML shape without a position stay in the line.
    bool floating, oval;
  } cases[] = {
      {"drawing with fill, line and insets",
       "<w:drawing><wp:inline><wp:extent cx=\"1270000\" cy=\"635000\"/><wps:wsp><wps:spPr><a:prstGeom prst=\"rect\"/>"
       "<a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill><a:ln w=\"25400\"><a:solidFill><a:srgbClr "
       "val=\"000000\"/></a:solidFill></a:ln></wps:spPr><wps:bodyPr lIns=\"0\" tIns=\"12700\"/></wps:wsp>"
       "</wp:inline></w:drawing>",
       100, 50, 1, 2, std::array<float, 3>{1, 0, 0}, 2, false, false},  // insets widened by half the 2 pt line
      {"drawing without fill or line, default insets, ellipse, anchored",
       "<w:drawing><wp:anchor><wp:extent cx=\"12700\" cy=\"25400\"/><wps:wsp><wps:spPr><a:prstGeom prst=\"ellipse\"/>"
       "<a:noFill/><a:ln><a:noFill/></a:ln></wps:spPr></wps:wsp></wp:anchor></w:drawing>",
       1, 2, 7.2f, 3.6f, std::nullopt, std::nullopt, true, true},
      {"VML rectangle", "<w:pict><v:rect style=\"position:absolute;margin-left:10pt;width:1in;height:36pt\" "
                        "fillcolor=\"#00FF00\" strokeweight=\"2pt\"><v:textbox/></v:rect></w:pict>",
       72, 36, 7.2f, 3.6f, std::array<float, 3>{0, 1, 0}, 2, true, false},
      {"VML without fill or stroke", "<w:pict><v:oval style=\"width:20pt;height:10pt\" filled=\"f\" stroked=\"f\"/>"
                                     "</w:pict>",
       20, 10, 7.2f, 3.6f, std::nullopt, std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xmllinq::Dom dom;
    const NodeId doc =
        xmllinq::parse::parse_xdocument(dom, std::string("<w:r ") + NS + ">" + c.holder + "</w:r>");
    // The root is the w:r wrapper that carries the namespaces, so its first child is the holder
    // under test.
    const LaidTextBox box = textbox_frame(dom, dom.children(*dom.root(doc))[0]);
    EXPECT_FLOAT_EQ(box.width, c.width);
    EXPECT_FLOAT_EQ(box.height, c.height);
    EXPECT_FLOAT_EQ(box.inset_left, c.inset_left);
    EXPECT_FLOAT_EQ(box.inset_top, c.inset_top);
    EXPECT_EQ(box.fill, c.fill);
    // The outline is an optional pair with the width second. Mapping it to an optional width lets
    // a missing outline compare equal to nullopt instead of being dereferenced.
    EXPECT_EQ(box.outline ? std::optional<float>(box.outline->second) : std::nullopt, c.outline_width);
    EXPECT_EQ(box.slot.has_value(), c.floating);
    EXPECT_EQ(box.oval, c.oval);
  }
}

// Both markups share one numbering for the vertical anchor: "ctr" gives 1 and the VML "bottom"
// gives 2. The VML inset values have no unit and count as EMU, so 12700,25400 becomes 1 and 2 pt;
// the right inset is not listed and keeps 7.2.
TEST(TextBoxFrame, TextAnchorAndVmlInsets) {
  xmllinq::Dom dom;
  const NodeId a = xmllinq::parse::parse_xdocument(
      dom, std::string("<w:r ") + NS + "><w:drawing><wp:inline><wp:extent cx=\"12700\" cy=\"12700\"/><wps:wsp>"
                                       "<wps:bodyPr anchor=\"ctr\"/></wps:wsp></wp:inline></w:drawing></w:r>");
  EXPECT_EQ(textbox_frame(dom, dom.children(*dom.root(a))[0]).text_anchor, 1);
  xmllinq::Dom vml;
  const NodeId b = xmllinq::parse::parse_xdocument(
      vml, std::string("<w:r ") + NS + "><w:pict><v:rect style=\"width:10pt;height:10pt;v-text-anchor:bottom\">"
                                       "<v:textbox inset=\"12700,25400\"/></v:rect></w:pict></w:r>");
  const LaidTextBox box = textbox_frame(vml, vml.children(*vml.root(b))[0]);
  EXPECT_EQ(box.text_anchor, 2);
  EXPECT_FLOAT_EQ(box.inset_left, 1);
  EXPECT_FLOAT_EQ(box.inset_top, 2);
  EXPECT_FLOAT_EQ(box.inset_right, 7.2f);
}

// The paragraph holds four w:txbxContent elements. The one nested in the first box and the one in
// mc:Fallback must not be listed, which leaves the outer drawing and the pict of the second run,
// in document order.
TEST(TextBoxFrame, BoxesOfAParagraphSkipFallbacksAndNestedBoxes) {
  xmllinq::Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(
      dom, std::string("<w:p ") + NS +
               "><w:r><mc:AlternateContent><mc:Choice><w:drawing><w:txbxContent><w:p><w:r><w:drawing>"
               "<w:txbxContent/></w:drawing></w:r></w:p></w:txbxContent></w:drawing></mc:Choice><mc:Fallback>"
               "<w:pict><v:textbox><w:txbxContent/></v:textbox></w:pict></mc:Fallback></mc:AlternateContent></w:r>"
               "<w:r><w:pict><v:shape><v:textbox><w:txbxContent/></v:textbox></v:shape></w:pict></w:r></w:p>");
  const NodeId p = *dom.root(doc);
  const auto boxes = paragraph_textboxes(dom, p);
  // Stops the test on a wrong count, since both entries are indexed next.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(dom.name_ref(boxes[0].second).local(), "drawing");
  EXPECT_EQ(dom.name_ref(boxes[1].second).local(), "pict");
}

TEST(ShapeCollection, BlankInlineDrawingsAndRunRaise) {
  // The place name fills both the opening and the closing tag, so "inline" and "anchor" give
  // well-formed markup. The extent of 914400 EMU is 72 pt, the width checked for each box found.
  const auto shape = [](const std::string& place, const std::string& fill, const std::string& rpr) {
    return "<w:r>" + rpr + "<w:drawing><wp:" + place + "><wp:extent cx=\"914400\" cy=\"457200\"/><a:graphic>"
           "<a:graphicData uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\"><wps:wsp>"
           "<wps:spPr>" + fill + "</wps:spPr></wps:wsp></a:graphicData></a:graphic></wp:" + place +
           "></w:drawing></w:r>";
  };
  const std::string red = "<a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill>";
  const std::string none = "<a:noFill/><a:ln><a:noFill/></a:ln>";
  struct Case {
    const char* name;
    std::string body;
    std::size_t count;
    bool blank;
    // In points, while w:position counts half-points: 12 raises by 6 and -5 lowers by 2.5.
    float raise;
  } cases[] = {
      {"a filled inline shape", shape("inline", red, ""), 1, false, 0},
      {"an empty inline shape keeps its place", shape("inline", none, ""), 1, true, 0},
      {"an empty floating shape is nothing", shape("anchor", none, ""), 0, false, 0},
      {"a raised run", shape("inline", red, "<w:rPr><w:position w:val=\"12\"/></w:rPr>"), 1, false, 6},
      {"a lowered run", shape("inline", red, "<w:rPr><w:position w:val=\"-5\"/></w:rPr>"), 1, false, -2.5f},
      {"a raise only through a style counts nothing", shape("inline", red, "<w:rPr><w:rStyle w:val=\"Up\"/></w:rPr>"), 1,
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xmllinq::Dom dom;
    const NodeId doc = xmllinq::parse::parse_xdocument(dom, std::string("<w:p ") + NS + ">" + c.body + "</w:p>");
    const auto boxes = paragraph_shapes(nullptr, "word/document.xml", dom, *dom.root(doc), nullptr);
    ASSERT_EQ(boxes.size(), c.count);
    // The empty floating shape expects no boxes, so there is no first entry to look at.
    if (boxes.empty()) continue;
    EXPECT_EQ(boxes[0]->blank, c.blank);
    EXPECT_FLOAT_EQ(boxes[0]->run_raise, c.raise);
    EXPECT_FLOAT_EQ(boxes[0]->width, 72);
  }
}

}  // namespace
}  // namespace convert
