/*
 * Checks what is drawn or chosen around the body text of a page: the header and footer kind, page
 * borders, watermarks and comment balloons. The border tests call the drawing functions directly
 * and read the resulting rectangles. The watermark test parses small header fragments, while the
 * balloon tests build whole packages in memory, since the comments and their reply links live in
 * parts of their own. The choice of balloons also depends on the revision style in force, which a
 * scope object sets for part of one test.
 */
#include "convert/chrome/chrome.h"

#include <gtest/gtest.h>

#include "convert/revisions.h"
#include "support/zip_builder.h"
#include "xmllinq/parse.h"

namespace convert {
namespace {

TEST(Chrome, PageKind) {
  struct Row {
    bool title, first, even_odd;
    std::uint32_t page;
    HfKind kind;
  };
  // The first-page kind needs both title and first, and then wins over even, as the row for page 2
  // with all three flags shows. The page number matters only for even_odd: without that flag page
  // 2 is odd. Whether a page is first is passed in, not derived from its number.
  const Row rows[] = {
      {true, true, false, 1, HfKind::first},  {true, false, false, 2, HfKind::odd},
      {false, true, false, 1, HfKind::odd},   {false, false, true, 2, HfKind::even},
      {false, false, true, 3, HfKind::odd},   {true, true, true, 2, HfKind::first},
      {false, true, true, 4, HfKind::even},
  };
  for (const Row& r : rows) EXPECT_EQ(page_kind(r.title, r.first, r.even_odd, r.page), r.kind) << r.page;
}

// Every edge style stays on the page, however far its ends reach.
TEST(Chrome, BorderEdgesStopAtThePage) {
  for (EdgeStyle style : {EdgeStyle::single, EdgeStyle::dbl, EdgeStyle::dotted, EdgeStyle::dashed, EdgeStyle::thin_thick}) {
    PageEdge e;
    e.style = style;
    e.edge.width = 1;
    // The ends lie far outside the 612 by 792 page, and the vertical edge runs from high to low,
    // so clipping has to work in either direction.
    const auto h = border_edge(e, -1e9f, 700, 1e9f, 700, 612, 792);
    const auto v = border_edge(e, 30, 1e9f, 30, -1e9f, 612, 792);
    ASSERT_FALSE(h.empty());
    ASSERT_FALSE(v.empty());
    // Guards against clipping too late. Dots of 1 pt with equal gaps need about 612 / 2 = 306
    // rectangles across the page, whereas stepping along the unclipped length would make about a
    // billion.
    EXPECT_LT(h.size(), 1000u);
    for (const auto& op : h) {
      const auto& r = std::get<pdf::FillRect>(op);
      EXPECT_GE(r.x, 0);
      // The hundredth of a point allows for float rounding when position and width are added.
      EXPECT_LE(r.x + r.w, 612.01f);
    }
    for (const auto& op : v) {
      const auto& r = std::get<pdf::FillRect>(op);
      EXPECT_GE(r.y, 0);
      EXPECT_LE(r.y + r.h, 792.01f);
    }
  }
  PageEdge dotted;
  dotted.style = EdgeStyle::dotted;
  dotted.edge.width = 2;
  // Dots of 2 pt with gaps of 2 pt over 10 pt: 0-2, 4-6, 8-10.
  EXPECT_EQ(border_edge(dotted, 0, 10, 10, 10, 612, 792).size(), 3u);
}

TEST(Chrome, PageBorderPlacement) {
  PageBorders b;
  PageEdge e;
  e.space = 24;
  b.top = b.left = b.bottom = b.right = e;
  SectionGeom g;
  const auto from_text = page_border_ops(b, g, true);
  ASSERT_EQ(from_text.size(), 4u);
  // The edges come back with the top one first. Its middle is compared below, because the line's
  // thickness is centred on the border position.
  const auto& top = std::get<pdf::FillRect>(from_text[0]);
  EXPECT_NEAR(top.x, 48, 0.01);            // left margin 72 less the space
  EXPECT_NEAR(top.y + top.h / 2, 744, 0.01);  // 792 - 72 + 24
  // Display 1 keeps the border to pages where the last argument is true, and 2 to pages where it
  // is false. Each value is tried with the flag that must suppress the border.
  b.display = 1;
  EXPECT_TRUE(page_border_ops(b, g, false).empty());
  b.display = 2;
  EXPECT_TRUE(page_border_ops(b, g, true).empty());
}

TEST(Chrome, BalloonText) {
  CommentRec c{"Reviewer", "RV", "Check", "1", false};
  // The label is built from the initials and the number; the full name, Reviewer, does not appear
  // in it.
  EXPECT_EQ(balloon_text(c), "Commented [RV1]: Check");
}

// The fragments below use these prefixes without declaring them, so the declarations go on the
// root element wrapped around them. A fragment with a further prefix needs its namespace added
// here.
constexpr const char* NS =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" xmlns:v=\"urn:schemas-microsoft-com:vml\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";

TEST(Chrome, WatermarkOfAPart) {
  struct Row {
    const char* name;
    std::string xml;
    std::optional<Watermark> want;
  };
  // Ordinary text placed ahead of the watermark, so a search that simply took the first text of
  // the part would fail.
  const std::string head = "<w:p><w:r><w:t>Header text</w:t></w:r></w:p>";
  const std::string vml = "<w:p><w:r><w:pict><v:shape id=\"PowerPlusWaterMarkObject1\" style=\"width:468pt;rotation:-45\">"
                          "<v:textpath string=\"DRAFT\"/></v:shape></w:pict></w:r></w:p>";
  const std::string gallery =
      "<w:sdt><w:sdtPr><w:docPartObj><w:docPartGallery w:val=\"Watermarks\"/></w:docPartObj></w:sdtPr><w:sdtContent>"
      "<w:p><w:r><w:rPr><w:sz w:val=\"72\"/><w:color w:val=\"FF0000\"/></w:rPr><w:t>SECRET</w:t></w:r></w:p>"
      "</w:sdtContent></w:sdt>";
  const std::string drawing = "<w:p><w:r><w:drawing><wp:anchor><wp:docPr id=\"1\" name=\"WaterMark 1\"/>"
                              "<a:graphic><a:xfrm rot=\"2700000\"/></a:graphic><w:txbxContent><w:p><w:r>"
                              "<w:t>COPY</w:t></w:r></w:p></w:txbxContent></wp:anchor></w:drawing></w:r></w:p>";
  // A shape or drawing counts only if its id or name marks it as a watermark, and a blank string
  // yields none. Where no colour is given, grey 192 / 255 = 0.7529 is expected. The gallery run's
  // size of 72 half-points is 36 pt, and the DrawingML rotation is in 60000ths of a degree:
  // 2700000 / 60000 = 45. Angles are not normalised, so -45 and 315 both occur.
  const Row rows[] = {
      {"VML shape: text path string and rotation", head + vml, Watermark{"DRAFT", 36, {0.7529f, 0.7529f, 0.7529f}, -45}},
      {"gallery control: its run's size and colour", head + gallery, Watermark{"SECRET", 36, {1, 0, 0}, 315}},
      {"named drawing: DrawingML rotation", head + drawing, Watermark{"COPY", 36, {0.7529f, 0.7529f, 0.7529f}, 45}},
      {"a shape not named as a watermark", head + "<w:p><w:r><w:pict><v:shape id=\"s1\"><v:textpath string=\"X\"/>"
                                                  "</v:shape></w:pict></w:r></w:p>", std::nullopt},
      {"a marked shape without text", "<w:p><w:r><w:pict><v:shape id=\"PowerPlusWaterMarkObject2\">"
                                      "<v:textpath string=\"  \"/></v:shape></w:pict></w:r></w:p>", std::nullopt},
  };
  for (const Row& r : rows) {
    xmllinq::Dom dom;
    const auto doc = xmllinq::parse::parse_xdocument(dom, std::string("<w:hdr ") + NS + ">" + r.xml + "</w:hdr>");
    const auto got = part_watermark(dom, dom.children(doc)[0]);
    // Stops the test on a mismatch, because got and want are both dereferenced below. Rows that
    // expect no watermark leave at the next line.
    ASSERT_EQ(got.has_value(), r.want.has_value()) << r.name;
    if (!got) continue;
    EXPECT_EQ(got->text, r.want->text) << r.name;
    EXPECT_FLOAT_EQ(got->size_pt, r.want->size_pt) << r.name;
    EXPECT_NEAR(got->color.r, r.want->color.r, 1e-3) << r.name;
    EXPECT_NEAR(got->color.g, r.want->color.g, 1e-3) << r.name;
    EXPECT_FLOAT_EQ(got->rotation_deg, r.want->rotation_deg) << r.name;
  }
}

TEST(Chrome, BalloonCommentSelection) {
  const std::string body =
      // 1: an ordinary range; 2: ends at the start of the next paragraph; 3: answers 2;
      // 4: ends between paragraphs; 5: a point comment; 6: a reference without range marks;
      // 7: ends after a tab only; 8: ends after an empty text and another comment's start.
      "<w:p><w:commentRangeStart w:id=\"1\"/><w:r><w:t>one</w:t></w:r><w:commentRangeEnd w:id=\"1\"/>"
      "<w:r><w:commentReference w:id=\"1\"/></w:r><w:commentRangeStart w:id=\"2\"/><w:r><w:t>two</w:t></w:r></w:p>"
      "<w:p><w:commentRangeEnd w:id=\"2\"/><w:r><w:commentReference w:id=\"2\"/></w:r>"
      "<w:r><w:commentReference w:id=\"3\"/></w:r></w:p><w:commentRangeEnd w:id=\"4\"/>"
      "<w:p><w:r><w:commentReference w:id=\"4\"/></w:r><w:commentRangeStart w:id=\"5\"/><w:commentRangeEnd w:id=\"5\"/>"
      "<w:r><w:commentReference w:id=\"5\"/></w:r><w:r><w:commentReference w:id=\"6\"/></w:r></w:p>"
      "<w:p><w:r><w:tab/></w:r><w:commentRangeEnd w:id=\"7\"/><w:r><w:commentReference w:id=\"7\"/></w:r></w:p>"
      "<w:p><w:r><w:t></w:t></w:r><w:commentRangeStart w:id=\"9\"/><w:commentRangeEnd w:id=\"8\"/>"
      "<w:r><w:commentReference w:id=\"8\"/></w:r></w:p>";
  auto entries = testzip::minimal_docx();
  // The paragraph id is seven zeros and the number, which gives the usual eight digits only for
  // one-digit ids. The reply links in commentsExtended.xml refer to comments by this id, not by
  // w:id.
  auto comment = [](int id) {
    return "<w:comment w:id=\"" + std::to_string(id) + "\"><w:p w14:paraId=\"0000000" + std::to_string(id) +
           "\"><w:r><w:t>c</w:t></w:r></w:p></w:comment>";
  };
  std::string comments = "<w:comments xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                         "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\">";
  for (int i = 1; i <= 8; ++i) comments += comment(i);
  entries.emplace_back("word/comments.xml", comments + "</w:comments>");
  // Makes comment 3 a reply to comment 2 by naming that comment's paragraph id as its parent.
  entries.emplace_back("word/commentsExtended.xml",
                       "<w15:commentsEx xmlns:w15=\"http://schemas.microsoft.com/office/word/2012/wordml\">"
                       "<w15:commentEx w15:paraId=\"00000002\"/><w15:commentEx w15:paraId=\"00000003\" "
                       "w15:paraIdParent=\"00000002\"/></w15:commentsEx>");
  const opc::PartFs fs = *opc::PartFs::open(testzip::build(entries));
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(dom, std::string("<w:body ") + NS + ">" + body + "</w:body>");
  const auto root = dom.children(doc)[0];
  EXPECT_FALSE(word_balloon_comments(fs, dom, root));  // conventional marks: no restriction
  // The same tree is queried again, so only the style can change the answer. The unrestricted
  // query has to come before the scope is created, and the scope must stay alive until the second
  // one is done.
  RevisionStyle word;
  word.kind = RevisionStyle::Kind::word;
  const RevisionStyleScope scope(word);
  const auto shown = word_balloon_comments(fs, dom, root);
  ASSERT_TRUE(shown);
  // Comments 2 and 4 drop out because nothing precedes the range end in a paragraph of its own,
  // and 3 because it is a reply. A tab counts as content before the end, which keeps 7; an empty
  // text or another comment's start does not, which drops 8.
  EXPECT_EQ(*shown, (std::set<std::string>{"1", "5", "6", "7"}));
}

TEST(Chrome, DocumentHasBalloons) {
  struct Row {
    const char* body;
    std::optional<std::set<std::string>> set;
    bool want;
  };
  // Without a set, a reference in the body is enough, even one lacking an id, but a longer element
  // name that merely begins the same is not. With a set, the set decides: an empty one silences
  // the reference and a filled one suffices without any. A deleted table cell needs a balloon
  // whatever the set holds.
  const Row rows[] = {
      {"<w:r><w:commentReference w:id=\"1\"/></w:r>", std::nullopt, true},
      {"<w:r><w:commentReference/></w:r>", std::nullopt, true},
      {"<w:r><w:commentReferences/></w:r>", std::nullopt, false},
      {"<w:r><w:commentReference w:id=\"1\"/></w:r>", std::set<std::string>{}, false},
      {"<w:p/>", std::set<std::string>{"1"}, true},
      {"<w:tc><w:tcPr><w:cellDel/></w:tcPr></w:tc>", std::set<std::string>{}, true},
      {"<w:p/>", std::nullopt, false},
  };
  for (const Row& r : rows) {
    auto entries = testzip::minimal_docx();
    // Entries are taken by reference so that the document text is replaced in the package itself
    // and not in a copy.
    for (auto& e : entries)
      if (e.name == "word/document.xml")
        e.data = std::string("<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                             "<w:body>") + r.body + "</w:body></w:document>";
    const opc::PartFs fs = *opc::PartFs::open(testzip::build(entries));
    EXPECT_EQ(document_has_balloons(fs, "word/document.xml", r.set), r.want) << r.body;
  }
}

}  // namespace
}  // namespace convert
