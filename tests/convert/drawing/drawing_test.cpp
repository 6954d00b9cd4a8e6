/*
 * Checks how pictures and drawings in document markup become placed boxes, from reading the XML to
 * painting in the text flow. The collection tests wrap a fragment in a paragraph, parse it and
 * resolve its pictures against a small package built in memory. The slot tests parse one anchored
 * drawing and read its offsets, stacking and wrap contour directly. The last two tests skip the
 * markup and fill layout structures by hand, to check the room left beside floats and the rows
 * that inline pictures form. Markup lengths are mostly in EMU, 12700 to the point, and page y
 * grows upward.
 */
#include "convert/drawing/drawing.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "convert/drawing/place.h"
#include "support/render_tools.h"
#include "xmllinq/parse.h"
#include "zip/writer.h"

namespace convert {
namespace {

using xmllinq::NodeId;

// Prefixes put on the root element of the parsed fragments. Markup that uses any other prefix,
// such as wps, wp14 or v, has to declare it on its own elements.
constexpr const char* NS =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// Builds a package with two image relationships: rId1 leads to a real one-pixel PNG and rId2 to
// bytes that are no picture. The document part is a stub, because the tests parse their own
// markup; its name still matters, since relationships are looked up in the matching .rels part and
// their targets are relative to word/.
opc::PartFs package() {
  zip::Writer w(6);
  const auto add = [&](std::string_view name, std::string_view data) { EXPECT_TRUE(w.add(name, data).has_value()); };
  add("[Content_Types].xml",
      "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "</Types>");
  add("word/document.xml", "<w:document/>");
  add("word/_rels/document.xml.rels",
      "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"media/p.png\"/>"
      "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"media/bad.png\"/></Relationships>");
  add("word/media/p.png", testrender::one_pixel_png());
  add("word/media/bad.png", "not a picture");
  auto bytes = w.finish();
  auto fs = opc::PartFs::open(*bytes);
  EXPECT_TRUE(fs.has_value());
  return std::move(*fs);
}

// A drawing holding one picture of the relationship, inline or anchored.
std::string drawing(const std::string& rid, const std::string& placement = "inline", const std::string& extra = "",
                    const std::string& cx = "1270000", const std::string& cy = "635000") {
  // The extra attributes follow the element name directly, so they must begin with a space. The
  // default extent is 1270000 x 635000 EMU, which is 100 x 50 pt.
  return "<w:r><w:drawing><wp:" + placement + extra + "><wp:extent cx=\"" + cx + "\" cy=\"" + cy +
         "\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
         "<pic:blipFill><a:blip r:embed=\"" + rid + "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:" +
         placement + "></w:drawing></w:r>";
}

// The package is static, so it is built once and shared by later calls, while each call parses its
// body into a fresh Dom. The part name passed on selects the relationships that r:embed ids are
// resolved against.
std::vector<LaidImage> collect(const std::string& body) {
  static const opc::PartFs fs = package();
  xmllinq::Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, std::string("<w:p ") + NS + ">" + body + "</w:p>");
  return collect_images(fs, "word/document.xml", dom, *dom.root(doc), {});
}

// Turns the active alternative into a readable name for failure messages. The names must stand in
// the order of the variant's alternatives; nothing checks this at compile time, so a change to the
// variant needs the same change here.
const char* kind_name(const ImageKind& k) {
  static const char* names[] = {"jpeg", "raster", "missing", "placeholder", "line", "frame", "shape", "metafile"};
  return names[k.v.index()];
}

// Shows which markup yields a record and what size it takes. An unknown relationship gives a 72 x
// 72 pt placeholder despite its written extent, while undecodable bytes keep the extent and become
// a missing picture. A picture inside a text box is collected only when the box holds no text, and
// then takes the box's extent; a picture that is linked, not embedded, gives nothing.
TEST(CollectImages, MarkupToRecords) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> kinds;
    float width, height;  // of the first record
    bool floating;
  };
  std::string with_effect = drawing("rId1");
  // Adds 1 pt on the left and 2 pt on the right, so the width becomes 100 + 1 + 2 = 103. The
  // negative bottom extent is not subtracted: the height stays 50.
  with_effect.insert(with_effect.find("<wp:extent"), "<wp:effectExtent l=\"12700\" t=\"0\" r=\"25400\" b=\"-12700\"/>");
  const Case cases[] = {
      {"inline picture", drawing("rId1"), {"raster"}, 100, 50, false},
      {"effect extent widens an inline box", with_effect, {"raster"}, 103, 50, false},
      {"unknown relationship", drawing("rId9"), {"placeholder"}, 72, 72, false},
      {"undecodable bytes", drawing("rId2"), {"missing"}, 100, 50, false},
      {"anchored picture", drawing("rId1", "anchor", " behindDoc=\"0\" relativeHeight=\"5\""), {"raster"}, 100, 50, true},
      {"inside a text box with text", "<w:r><w:drawing><wp:inline><wps:txbx "
                                      "xmlns:wps=\"urn:x\"><w:txbxContent><w:p><w:r><w:t>Box</w:t></w:r><a:blip r:embed=\"rId1\"/></w:p>"
                                      "</w:txbxContent></wps:txbx></wp:inline></w:drawing></w:r>",
       {}, 0, 0, false},
      {"inside a text box without text", "<w:r><w:drawing><wp:inline><wp:extent cx=\"1270000\" cy=\"1270000\"/><wps:txbx "
                                         "xmlns:wps=\"urn:x\"><w:txbxContent><w:p><a:blip r:embed=\"rId1\"/></w:p>"
                                         "</w:txbxContent></wps:txbx></wp:inline></w:drawing></w:r>",
       {"raster"}, 100, 100, false},
      {"linked picture", "<w:r><w:drawing><wp:inline><a:blip r:link=\"rId1\"/></wp:inline></w:drawing></w:r>", {}, 0, 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto images = collect(c.body);
    std::vector<std::string> kinds;
    for (const auto& im : images) kinds.emplace_back(kind_name(im.kind));
    EXPECT_EQ(kinds, c.kinds);
    // Rows that expect no record have no first picture to measure; their sizes are only fillers.
    if (images.empty()) continue;
    EXPECT_FLOAT_EQ(images[0].width, c.width);
    EXPECT_FLOAT_EQ(images[0].height, c.height);
    EXPECT_EQ(images[0].slot.has_value(), c.floating);
  }
}

// The widths of 1, 2 and 3 pt serve as labels for the three drawings. Those behind the text come
// first, by rising height (3 pt at height 2, then 1 pt at height 5). The one in front comes last
// although its height of 1 is the lowest, so behindDoc outranks relativeHeight.
TEST(CollectImages, BehindTextFirstThenByHeight) {
  const auto images = collect(drawing("rId1", "anchor", " behindDoc=\"1\" relativeHeight=\"5\"", "12700", "12700") +
                              drawing("rId1", "anchor", " behindDoc=\"0\" relativeHeight=\"1\"", "25400", "12700") +
                              drawing("rId1", "anchor", " behindDoc=\"1\" relativeHeight=\"2\"", "38100", "12700"));
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(std::vector<float>({images[0].width, images[1].width, images[2].width}), std::vector<float>({3, 1, 2}));
}

TEST(CollectImages, TextPositions) {
  // A size of 24 is in half-points, so the text is 12 pt. Each blank counts a quarter of that, 3
  // pt, and three of them make the gap of 9 expected below.
  const std::string spaces = "<w:r><w:rPr><w:sz w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">   </w:t></w:r>";
  auto two = collect(drawing("rId1") + spaces + drawing("rId1"));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_FLOAT_EQ(two[1].gap_before, 9);
  EXPECT_EQ(two[1].lead_blanks, 0u);  // after another drawing
  // Two spaces and a tab count as three leading blanks. Before the first drawing blanks are
  // reported as this count and not as a gap, so gap_before stays 0.
  auto lead = collect("<w:r><w:t xml:space=\"preserve\">  </w:t><w:tab/></w:r>" + drawing("rId1"));
  EXPECT_EQ(lead[0].lead_blanks, 3u);
  EXPECT_FLOAT_EQ(lead[0].gap_before, 0);
  auto caption = collect("<w:r><w:t>Figure</w:t></w:r>" + drawing("rId1"));
  // The largest 64-bit value marks a drawing preceded by real text, which has no count of leading
  // blanks. Zero can't serve for this, since it is a valid count.
  EXPECT_EQ(caption[0].lead_blanks, UINT64_MAX);
  EXPECT_TRUE(caption[0].trails_text);
  EXPECT_TRUE(caption[0].after_all_text);
  auto middle = collect("<w:r><w:t>Figure</w:t></w:r>" + drawing("rId1") + "<w:r><w:t>after</w:t></w:r>");
  EXPECT_FALSE(middle[0].trails_text);
  EXPECT_FALSE(middle[0].after_all_text);
}

// Reads one anchor with every reader. The offset of 254000 EMU from the page is 20 pt and fills
// page_x alone, leaving col_x unset. The left distance is 2 pt because distL and the left effect
// extent add up, 1 pt each; the unreadable distT counts as 0. A square wrap sets wrap_around but
// not wrap_tight.
TEST(DrawingSlot, AnchorReaders) {
  xmllinq::Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(
      dom, std::string("<w:drawing ") + NS +
               "><wp:anchor distL=\"12700\" distT=\"x\" behindDoc=\"1\" relativeHeight=\"7\">"
               "<wp:positionH relativeFrom=\"page\"><wp:posOffset>254000</wp:posOffset></wp:positionH>"
               "<wp:positionV relativeFrom=\"paragraph\"><wp:posOffset>-127000</wp:posOffset></wp:positionV>"
               "<wp:extent cx=\"914400\" cy=\"457200\"/><wp:effectExtent l=\"12700\"/><wp:wrapSquare/>"
               "</wp:anchor></w:drawing>");
  const NodeId d = *dom.root(doc);
  const auto slot = drawing_slot(dom, d);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->page_x, 20.0f);
  EXPECT_EQ(slot->para_y, -10.0f);
  EXPECT_FALSE(slot->col_x);
  EXPECT_FLOAT_EQ(slot->dist_left, 2);
  EXPECT_FLOAT_EQ(slot->dist_top, 0);
  EXPECT_TRUE(slot->wrap_around);
  EXPECT_FALSE(slot->wrap_tight);
  EXPECT_EQ(drawing_extent_pt(dom, d), std::make_pair(72.0f, 36.0f));
  EXPECT_EQ(drawing_z(dom, d), std::make_pair(true, 7u));
}

TEST(DrawingSlot, RelationsPercentOffsetsAndStacking) {
  struct Case {
    const char* name;
    std::string anchor_attrs, inner;
    RelFrom rel_h, rel_v;
    // Offsets are optional so that an offset of zero differs from none taken. Which one is filled
    // depends on the relation; the others must stay empty, so every row compares all of them.
    std::optional<float> page_x, col_x, page_y, para_y, margin_y, pct_x;
    bool behind;
    std::uint32_t z;
  };
  const std::string pct = "xmlns:wp14=\"http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing\"";
  // Percentages are written in the wp14 namespace, which the shared prefixes lack, so the element
  // declares it itself.
  const auto h_pct = [&](const char* v) {
    return "<wp:positionH relativeFrom=\"page\"><wp14:pctPosHOffset " + pct + ">" + v +
           "</wp14:pctPosHOffset></wp:positionH>";
  };
  const std::optional<float> none;
  // Two details the rows rely on: an offset measured from the margin lands in col_x (-635000 EMU
  // is -50 pt), and a vertical offset written with a leading space is not read, which leaves
  // para_y empty. The height 4294967296 is one more than 32 bits can hold.
  const Case cases[] = {
      // No relation written: both measured from the margins, no offset taken.
      {"no relations", "", "<wp:positionH><wp:posOffset>12700</wp:posOffset></wp:positionH>"
       "<wp:positionV><wp:posOffset>12700</wp:posOffset></wp:positionV>",
       RelFrom::margin, RelFrom::margin, none, none, none, none, none, none, false, 0},
      // An unknown relation: the column across, the paragraph down; no offset.
      {"unknown relations", "", "<wp:positionH relativeFrom=\"nowhere\"><wp:posOffset>12700</wp:posOffset></wp:positionH>"
       "<wp:positionV relativeFrom=\"nowhere\"><wp:posOffset>12700</wp:posOffset></wp:positionV>",
       RelFrom::column, RelFrom::paragraph, none, none, none, none, none, none, false, 0},
      // The top margin fills both the page and the margin offsets.
      {"top margin", "", "<wp:positionV relativeFrom=\"topMargin\"><wp:posOffset>25400</wp:posOffset></wp:positionV>",
       RelFrom::column, RelFrom::top_margin, none, none, 2.0f, none, 2.0f, none, false, 0},
      {"margin", "", "<wp:positionH relativeFrom=\"margin\"><wp:posOffset>-635000</wp:posOffset></wp:positionH>"
       "<wp:positionV relativeFrom=\"paragraph\"><wp:posOffset> 12700</wp:posOffset></wp:positionV>",
       RelFrom::margin, RelFrom::paragraph, none, -50.0f, none, none, none, none, false, 0},
      // Percentage offsets: thousandths of a percent, percent up to 100,
      // held to 0..10.
      {"pct 25000", "", h_pct("25000"), RelFrom::page, RelFrom::paragraph, none, none, none, none, none, 0.25f, false, 0},
      {"pct 50", "", h_pct("50"), RelFrom::page, RelFrom::paragraph, none, none, none, none, none, 0.5f, false, 0},
      {"pct negative", "", h_pct("-10000"), RelFrom::page, RelFrom::paragraph, none, none, none, none, none, 0.0f, false, 0},
      {"pct huge", "", h_pct("2000000"), RelFrom::page, RelFrom::paragraph, none, none, none, none, none, 10.0f, false, 0},
      // Stacking: "true" in any letter case or "1" is behind; a height with a
      // plus sign reads, a negative or too large one gives 0.
      {"behind TRUE", " behindDoc=\"TRUE\" relativeHeight=\"+1024\"", "", RelFrom::column, RelFrom::paragraph,
       none, none, none, none, none, none, true, 1024},
      {"behind on", " behindDoc=\"on\" relativeHeight=\"-5\"", "", RelFrom::column, RelFrom::paragraph,
       none, none, none, none, none, none, false, 0},
      {"behind 2", " behindDoc=\"2\" relativeHeight=\"4294967296\"", "", RelFrom::column, RelFrom::paragraph,
       none, none, none, none, none, none, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xmllinq::Dom dom;
    const NodeId doc = xmllinq::parse::parse_xdocument(
        dom, std::string("<w:drawing ") + NS + "><wp:anchor" + c.anchor_attrs + ">" + c.inner +
                 "<wp:extent cx=\"914400\" cy=\"457200\"/></wp:anchor></w:drawing>");
    const NodeId d = *dom.root(doc);
    const auto slot = drawing_slot(dom, d);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->rel_h, c.rel_h);
    EXPECT_EQ(slot->rel_v, c.rel_v);
    EXPECT_EQ(slot->page_x, c.page_x);
    EXPECT_EQ(slot->col_x, c.col_x);
    EXPECT_EQ(slot->page_y, c.page_y);
    EXPECT_EQ(slot->para_y, c.para_y);
    EXPECT_EQ(slot->margin_y, c.margin_y);
    EXPECT_EQ(slot->pct_x, c.pct_x);
    // Stacking is read by its own function, not from the slot, so rows that write neither
    // attribute also check its default of in front at height 0.
    EXPECT_EQ(drawing_z(dom, d), std::make_pair(c.behind, c.z));
  }
}

TEST(DrawingSlot, AContourReachingNowhereBelowTheTopLeavesTheWholeHeight) {
  xmllinq::Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(
      dom, std::string("<w:drawing ") + NS + "><wp:anchor><wp:extent cx=\"914400\" cy=\"457200\"/><wp:wrapTight>"
               "<wp:wrapPolygon><wp:start x=\"0\" y=\"-5\"/><wp:lineTo x=\"21600\" y=\"0\"/>"
               "<wp:lineTo x=\"10800\" y=\"-100\"/></wp:wrapPolygon></wp:wrapTight></wp:anchor></w:drawing>");
  const auto slot = drawing_slot(dom, *dom.root(doc));
  ASSERT_TRUE(slot);
  // The contour itself is kept with its three points. Its lowest reach would be 0, as no y is
  // above zero, and a float of no height would push no text aside, so the full height 1 is used.
  EXPECT_EQ(slot->wrap_polygon.size(), 3u);
  EXPECT_FLOAT_EQ(slot->wrap_polygon_height, 1);
}

// Legacy pictures take their size from the style attribute, and a group's lines take the group's
// box with their ends as fractions of it. With coordsize 2000,1000 the x values 500 and 1500
// become 0.25 and 0.75. The moved group writes no coordsize and gets 1000 x 1000, so after taking
// off its origin the end (600, 1100) becomes (0.5, 1).
TEST(CollectImages, LegacyVmlPicturesAndGroupLines) {
  const std::string v = " xmlns:v=\"urn:schemas-microsoft-com:vml\"";
  struct Case {
    const char* name;
    std::string body;
    float width, height;
    bool floating;
    std::array<float, 4> line;  // from x, y, to x, y as fractions; a picture when all -1
  } cases[] = {
      // Inline legacy pictures take the old format's grid: 100 pt is 100.2 pt.
      {"inline picture", "<w:r><w:pict" + v + "><v:shape style=\"width:100pt;height:50pt\"><v:imagedata r:id=\"rId1\"/>"
                         "</v:shape></w:pict></w:r>", 100.2f, 49.85f, false, {-1, -1, -1, -1}},
      {"floating picture", "<w:r><w:pict" + v + "><v:shape style=\"position:absolute;width:100pt;height:50pt\">"
                           "<v:imagedata r:id=\"rId1\"/></v:shape></w:pict></w:r>", 100, 50, true, {-1, -1, -1, -1}},
      {"line in a group", "<w:r><w:pict" + v + "><v:group style=\"position:absolute;width:100pt;height:50pt\" "
                          "coordsize=\"2000,1000\"><v:line from=\"500,0\" to=\"1500,1000\"/></v:group></w:pict></w:r>",
       100, 50, true, {0.25f, 0, 0.75f, 1}},
      {"line in a moved group", "<w:r><w:pict" + v + "><v:group style=\"position:absolute;width:100pt;height:50pt\" "
                                "coordorigin=\"100,100\"><v:line from=\"100,100\" to=\"600,1100\"/></v:group></w:pict></w:r>",
       100, 50, true, {0, 0, 0.5f, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto images = collect(c.body);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_NEAR(images[0].width, c.width, 0.01f);
    EXPECT_NEAR(images[0].height, c.height, 0.01f);
    EXPECT_EQ(images[0].slot.has_value(), c.floating);
    // A negative first fraction marks the rows that expect a picture, which have no line ends to
    // compare.
    if (c.line[0] < 0) continue;
    const auto* line = std::get_if<LineImage>(&images[0].kind.v);
    ASSERT_TRUE(line);
    EXPECT_EQ((std::array<float, 4>{line->from_x, line->from_y, line->to_x, line->to_y}), c.line);
  }
  // A group without a readable width gives its lines nothing to stand in.
  EXPECT_TRUE(collect("<w:r><w:pict" + v + "><v:group style=\"position:absolute\"><v:line from=\"0,0\" to=\"1,1\"/>"
                      "</v:group></w:pict></w:r>").empty());
}

TEST(DrawingSlot, WrapContours) {
  xmllinq::Dom dom;
  // Parses each wrap element inside the same 72 x 36 pt anchor, so that the slots differ only
  // through their contours.
  const auto slot_of = [&](const std::string& wrap) {
    const NodeId doc = xmllinq::parse::parse_xdocument(
        dom, std::string("<w:drawing ") + NS + "><wp:anchor><wp:extent cx=\"914400\" cy=\"457200\"/>" + wrap +
                 "</wp:anchor></w:drawing>");
    return drawing_slot(dom, *dom.root(doc));
  };
  // Contour coordinates run to 21600 across the full width and height, so 10800 reads as 0.5. The
  // deepest point lies at 10800, which makes the contour's height 0.5 of the drawing. The closing
  // point that repeats the first is kept, hence four points.
  const auto tight = slot_of("<wp:wrapTight wrapText=\"left\"><wp:wrapPolygon><wp:start x=\"0\" y=\"0\"/>"
                             "<wp:lineTo x=\"21600\" y=\"0\"/><wp:lineTo x=\"10800\" y=\"10800\"/>"
                             "<wp:lineTo x=\"0\" y=\"0\"/></wp:wrapPolygon></wp:wrapTight>");
  ASSERT_TRUE(tight);
  EXPECT_TRUE(tight->wrap_tight);
  EXPECT_EQ(tight->wrap_side, WrapSide::left);
  ASSERT_EQ(tight->wrap_polygon.size(), 4u);
  EXPECT_FLOAT_EQ(tight->wrap_polygon[2].first, 0.5f);
  EXPECT_FLOAT_EQ(tight->wrap_polygon_height, 0.5f);
  // Fewer than three points make no contour: the box is wrapped.
  const auto two = slot_of("<wp:wrapThrough><wp:wrapPolygon><wp:start x=\"0\" y=\"0\"/><wp:lineTo x=\"5\" y=\"5\"/>"
                           "</wp:wrapPolygon></wp:wrapThrough>");
  ASSERT_TRUE(two);
  EXPECT_TRUE(two->wrap_polygon.empty());
  EXPECT_FLOAT_EQ(two->wrap_polygon_height, 1);
  // A contour of very many points keeps its first ones; far-off points are held near the drawing.
  std::string many = "<wp:wrapTight><wp:wrapPolygon><wp:start x=\"0\" y=\"0\"/>";
  // With the start this writes 5001 points, which must exceed MAX_WRAP_POINTS for the cap to show.
  // Each y is millions of times the drawing's height and is held to 10, while the wrapped height
  // stays at the drawing's own 1.
  for (int i = 0; i < 5000; ++i) many += "<wp:lineTo x=\"" + std::to_string(i) + "\" y=\"99999999999\"/>";
  const auto capped = slot_of(many + "</wp:wrapPolygon></wp:wrapTight>");
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->wrap_polygon.size(), MAX_WRAP_POINTS);
  EXPECT_FLOAT_EQ(capped->wrap_polygon[1].second, 10);
  EXPECT_FLOAT_EQ(capped->wrap_polygon_height, 1);
}

// line_room gives what a line from top down to bottom loses on its left and right, or the y to
// move to when too little is left. A float over x 72 to 216 costs 216 - 72 = 144 on the left; one
// from 400 costs 540 - 400 = 140 on the right. Gaps of 8 or 10 pt are too narrow for text, so such
// a line moves to the float's foot at 600.
TEST(WrapFloats, LineRoomBesideFloats) {
  font::Fonts fonts;
  Layout L;
  L.fonts = &fonts;
  L.new_page();  // a 468 pt column from x 72
  using Side = Layout::WrapFloat::Side;
  // Builds a plain rectangular float; top is the larger y. Without a contour the whole box keeps
  // text away.
  const auto box = [](float left, float right, float top, float bottom, Side side = Side::both) {
    Layout::WrapFloat f;
    f.left = left, f.right = right, f.top = top, f.bottom = bottom, f.side = side;
    return f;
  };
  // A triangle wide at its top (x 72 to 288) narrowing to its foot at x 72, 144 pt tall.
  Layout::WrapFloat contour = box(72, 288, 700, 556);
  // The slanted edge runs from (288, 700) to (72, 556). For the line at 600 it stands at x = 72 +
  // 216 * 44 / 144 = 138, so 66 pt are lost, against 216 pt at the top. The line's upper edge
  // decides here, as the contour is wider there.
  contour.contour = {{72, 700}, {288, 700}, {72, 556}};
  struct Case {
    const char* name;
    std::vector<Layout::WrapFloat> floats;
    float top, bottom;
    float left, right;
    std::optional<float> move_to;
  } cases[] = {
      {"beside a left float", {box(72, 216, 700, 600)}, 650, 636, 144, 0, std::nullopt},
      {"beside a right float", {box(400, 540, 700, 600)}, 650, 636, 0, 140, std::nullopt},
      {"above a float", {box(72, 216, 700, 600)}, 720, 706, 0, 0, std::nullopt},
      {"below a float", {box(72, 216, 700, 600)}, 599, 585, 0, 0, std::nullopt},
      {"text only on the float's left", {box(80, 216, 700, 600, Side::left)}, 650, 636, 0, 0, 600.0f},
      {"text only on its right", {box(300, 400, 700, 600, Side::right)}, 650, 636, 328, 0, std::nullopt},
      {"no room beside", {box(80, 530, 700, 600)}, 650, 636, 0, 0, 600.0f},
      {"top and bottom", {box(72, 100, 700, 600, Side::none)}, 650, 636, 0, 0, 600.0f},
      {"two floats leave too little between them", {box(72, 300, 700, 600), box(310, 540, 700, 600)}, 650, 636, 0, 0,
       600.0f},
      {"the contour near its top", {contour}, 700, 686, 216, 0, std::nullopt},
      {"the contour lower down", {contour}, 600, 586, 66, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the floats of the previous row, so that each row is measured against its own alone.
    L.wrap_floats = c.floats;
    const LineRoom r = line_room(L, c.top, c.bottom);
    EXPECT_NEAR(r.left, c.left, 0.5f);
    EXPECT_NEAR(r.right, c.right, 0.5f);
    EXPECT_EQ(r.move_to, c.move_to);
  }
  // A contour leaving no room moves the line down by one line, not below the box.
  Layout::WrapFloat wide = box(72, 540, 700, 500);
  // This contour fills the column at its top but narrows below, so a later line may fit beside it.
  // The line is therefore moved just to its own bottom, 686, and not to the box's foot at 500.
  wide.contour = {{72, 700}, {540, 700}, {72, 500}};
  L.wrap_floats = {wide};
  EXPECT_EQ(line_room(L, 700, 686).move_to, 686.0f);
  // A band wholly above the contour's top at 700 doesn't meet it, and so has no span.
  EXPECT_EQ(contour_span(contour.contour, 800, 900), std::nullopt);
}

TEST(PicturesInFlow, RowsSizesAndPlacement) {
  font::Fonts fonts;
  Layout L;
  L.fonts = &fonts;
  L.new_page();  // Letter, one-inch margins: a 468 pt column
  // Placeholder pictures are painted as one stroked rectangle each, which lets the tests below
  // read a picture's position from a single operation.
  auto pic = [](float w, float h) {
    LaidImage im;
    im.kind = ImageKind{PlaceholderImage{}};
    im.width = w;
    im.height = h;
    return im;
  };
  // A picture without a size is still laid out as 1 x 1 pt, so no side is ever zero in this case.
  EXPECT_EQ(image_wh(L, pic(0, 0)), std::make_pair(1.0f, 1.0f));
  LaidImage rel = pic(10, 10);
  rel.kind = ImageKind{MissingImage{}};
  rel.slot = DrawingSlot{};
  // A relative width replaces the picture's own 10 pt: half of the 468 pt between the margins is
  // 234.
  rel.slot->pct_width = 0.5f;
  rel.slot->pct_width_from = SizeRelFrom::margin;
  EXPECT_FLOAT_EQ(image_wh(L, rel).first, 234);

  // Pictures share a row while their widths fit the column, with a slack of about half a point:
  // 468.4 pt stays on one row and 468.6 pt sends the last picture back to x = 72. Centred, a 200
  // pt row starts at 72 + (468 - 200) / 2 = 206.
  struct Case {
    std::vector<float> widths;
    Align align;
    std::vector<float> xs;  // left edges painted
  } cases[] = {
      {{200, 200, 200}, Align::start, {72, 272, 72}},
      {{200, 200, 68.4f}, Align::start, {72, 272, 472}},
      {{200, 200, 68.6f}, Align::start, {72, 272, 72}},
      {{100, 100}, Align::center, {206, 306}},
  };
  for (const Case& c : cases) {
    // Each row works on a copy of the fresh page, so the flow position left by one row can't move
    // the next. Clearing the operations leaves only the pictures to be read.
    Layout l = L;
    l.pages.back().ops.clear();
    ParagraphBlock para;
    para.style.align = c.align;
    std::vector<LaidImage> images;
    for (float w : c.widths) images.push_back(pic(w, 20));
    std::vector<const LaidImage*> ptrs;
    // Pointers are taken only after the vector is filled, because a growing vector moves its
    // elements and would leave earlier pointers dangling.
    for (const auto& im : images) ptrs.push_back(&im);
    emit_inline_pictures(l, ptrs, para);
    std::vector<float> xs;
    for (const auto& op : l.pages.back().ops) xs.push_back(std::get<pdf::StrokeRect>(op).x);
    EXPECT_EQ(xs, c.xs);
  }
  // Effect extents shrink the painted box.
  LaidImage framed = pic(100, 100);
  // The 5 pt on each side come off the box passed in: x is 10 + 5 = 15, y is 20 + 5 = 25, and both
  // sides shrink to 100 - 10 = 90.
  framed.inset_left = framed.inset_right = framed.inset_top = framed.inset_bottom = 5;
  Layout l = L;
  l.pages.back().ops.clear();
  push_image(l, framed, 10, 20, 100, 100);
  const auto& r = std::get<pdf::StrokeRect>(l.pages.back().ops.at(0));
  EXPECT_EQ(std::vector<float>({r.x, r.y, r.w, r.h}), std::vector<float>({15, 25, 90, 90}));
}

}  // namespace
}  // namespace convert
