/*
 * Checks how framed paragraphs leave the text flow and become text boxes carried by a neighbouring
 * paragraph. The first test covers the key that decides whether a set of frame attributes makes a
 * frame and which paragraphs share one. The others parse a small body, collect its blocks and look
 * at the boxes hanging on the paragraphs that remain.
 */
#include "convert/walk/frames.h"

#include <gtest/gtest.h>

#include "convert/stylesheet.h"
#include "convert/text.h"
#include "convert/walk/blocks.h"
#include "opc/package.h"
#include "support/zip_builder.h"
#include "xmllinq/parse.h"

namespace convert {
namespace {

TEST(TextFrames, Keys) {
  struct Case {
    FrameAttrs attrs;
    bool framed;
  } cases[] = {
      {{{"x", "1440"}, {"y", "720"}, {"hAnchor", "page"}, {"vAnchor", "page"}}, true},
      {{{"x", "1440"}, {"y", "720"}, {"hAnchor", "margin"}, {"vAnchor", "text"}, {"wrap", "around"}}, true},
      {{{"x", "1440"}, {"y", "720"}, {"hAnchor", "margin"}, {"vAnchor", "text"}}, false},  // no wrap around
      {{{"yAlign", "center"}, {"hAnchor", "page"}}, true},
      {{{"dropCap", "drop"}, {"lines", "3"}, {"hAnchor", "text"}, {"vAnchor", "text"}}, false},
      {{}, false},
  };
  // Only the presence of a key is compared. The second and third rows differ just in the wrap
  // attribute, which is what turns a text-anchored position into a frame.
  for (const Case& c : cases) EXPECT_EQ(frame_key(c.attrs).has_value(), c.framed);
  const FrameAttrs a{{"x", "1"}, {"y", "2"}, {"hAnchor", "page"}, {"vAnchor", "page"}};
  FrameAttrs b = a;
  b.emplace_back("w", "3");
  // An extra width changes the key, so two paragraphs at the same spot but with different widths
  // don't merge into one box.
  EXPECT_NE(frame_key(a), frame_key(b));
}

struct Walked {
  xmllinq::Dom dom;
  StyleSheet styles = stylesheet_from_xml(std::nullopt, std::nullopt, ThemeFonts{});
  std::vector<Block> blocks;
};

// Fills a Walked from body markup; the package is only a minimal one to satisfy collect_blocks.
// The ASSERT leaves this function alone, so a caller goes on with no blocks and must check the
// paragraph count before indexing.
void walk(Walked& w, const std::string& body) {
  const std::string doc = "<w:body xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" + body +
                          "</w:body>";
  const auto d = xmllinq::parse::parse_xdocument(w.dom, doc);
  auto fs = opc::PartFs::open(testzip::build(testzip::minimal_docx()));
  ASSERT_TRUE(fs);
  w.blocks = collect_blocks(*fs, w.dom, *w.dom.root(d), w.styles);
}

// The pointers lead into w.blocks, so they hold only while w lives and its blocks are not
// replaced.
std::vector<const ParagraphBlock*> paragraphs(const Walked& w) {
  std::vector<const ParagraphBlock*> out;
  for (const Block& b : w.blocks)
    if (const auto* p = std::get_if<ParagraphBlock>(&b.v)) out.push_back(p);
  return out;
}

std::string text(const ParagraphBlock& p) {
  std::string t;
  for (const TextRun& r : p.runs) t += r.text;
  return t;
}

TEST(TextFrames, GroupsRideOnTheNextParagraph) {
  const std::string frame = "<w:pPr><w:framePr w:x=\"2880\" w:y=\"720\" w:hAnchor=\"page\" w:vAnchor=\"page\"/></w:pPr>";
  Walked w;
  walk(w, "<w:p>" + frame + "<w:r><w:t>One</w:t></w:r></w:p><w:p>" + frame +
              "<w:r><w:t>Two</w:t></w:r></w:p><w:p><w:r><w:t>Flow</w:t></w:r></w:p>");
  const auto ps = paragraphs(w);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(text(*ps[0]), "Flow");
  ASSERT_EQ(ps[0]->text_boxes.size(), 1u);
  const LaidTextBox& box = *ps[0]->text_boxes[0];
  EXPECT_TRUE(box.text_frame);
  // Two neighbouring paragraphs with equal frame attributes share one box, in document order.
  ASSERT_EQ(box.paragraphs.size(), 2u);
  // Frame positions are in twentieths of a point: 2880 / 20 = 144 across, and 720 / 20 = 36 down.
  EXPECT_FLOAT_EQ(*box.slot->page_x, 144);
  EXPECT_FLOAT_EQ(*box.slot->page_y, 36);
  EXPECT_FLOAT_EQ(box.width, 144);  // no w: the default width
  EXPECT_TRUE(box.fit_width);
}

TEST(TextFrames, FramesAreNeverLost) {
  // The last paragraphs of the body are framed: they ride on the paragraph
  // before them.
  Walked last;
  walk(last, "<w:p><w:r><w:t>Body</w:t></w:r></w:p><w:p><w:pPr><w:framePr w:x=\"500\" w:y=\"500\" "
             "w:hAnchor=\"page\" w:vAnchor=\"page\"/></w:pPr><w:r><w:t>Framed last</w:t></w:r></w:p>");
  auto ps = paragraphs(last);
  ASSERT_EQ(ps.size(), 1u);
  ASSERT_EQ(ps[0]->text_boxes.size(), 1u);
  EXPECT_EQ(text(ps[0]->text_boxes[0]->paragraphs[0]), "Framed last");
  // Alone in the body, and with a y that cannot be read: an empty carrier
  // paragraph holds the frame, which stands at y 0.
  Walked alone;
  walk(alone, "<w:p><w:pPr><w:framePr w:x=\"500\" w:y=\"abc\" w:hAnchor=\"page\" w:vAnchor=\"page\"/></w:pPr>"
              "<w:r><w:t>Framed alone</w:t></w:r></w:p>");
  ps = paragraphs(alone);
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_TRUE(ps[0]->runs.empty());
  ASSERT_EQ(ps[0]->text_boxes.size(), 1u);
  EXPECT_FLOAT_EQ(*ps[0]->text_boxes[0]->slot->page_y, 0);
}

}  // namespace
}  // namespace convert
