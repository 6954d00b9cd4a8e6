// The loaded records of every real-writer fixture: style sheet, sections,
// footnotes and the body's blocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "convert/footnotes.h"
#include "convert/section.h"
#include "convert/stylesheet.h"
#include "convert/text.h"
#include "convert/walk/blocks.h"
#include "namespaces.h"
#include "opc/package.h"
#include "xmllinq/parse.h"

namespace convert {
namespace {

// The fields are filled in dependency order by load(); blocks and notes are both read against
// styles. A failed load leaves them at their defaults, with texts empty.
struct Loaded {
  StyleSheet styles;
  SectionGeom section;
  std::vector<Block> blocks;
  FootnoteCatalogue notes;
  std::vector<std::string> texts;  // paragraph texts, in order
};

// Opens the fixture in memory and runs the loaders on it. It returns a value, so it can't use
// ASSERT macros, which need a void function; it records the failure and hands back an empty record
// instead.
Loaded load(const std::string& name) {
  std::ifstream in(std::filesystem::path(QRV_FIXTURE_DIR) / "render" / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  auto fs = opc::PartFs::open(bytes);
  EXPECT_TRUE(fs) << name;
  Loaded out;
  if (!fs) return out;
  out.styles = load_stylesheet(*fs);
  const std::string text = utf8_lossy(*fs->part_bytes(*fs->main_document_part()));
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(dom, text);
  const auto body = dom.descendants(dom.children(doc)[0], namespaces::W::body())[0];
  auto sects = live_sect_prs(dom, body);
  // The last live section's properties are laid over the style sheet's default section, which
  // stands alone when the body has none.
  out.section = sects.empty() ? out.styles.default_section : apply_sect_pr(dom, sects.back(), out.styles.default_section);
  out.blocks = collect_blocks(*fs, dom, body, out.styles);
  out.notes = load_footnotes(*fs, out.styles);
  // Only blocks that are paragraphs themselves add a text, so an index into texts skips tables and
  // isn't an index into blocks.
  for (const Block& b : out.blocks)
    if (const auto* p = std::get_if<ParagraphBlock>(&b.v)) {
      std::string t;
      for (const TextRun& r : p->runs) t += r.text;
      out.texts.push_back(t);
    }
  return out;
}

TEST(RenderFixtures, LoadedRecords) {
  for (const char* name : {"contract.docx", "contract.tracked.docx", "table.docx", "notes.docx", "header-lists.docx",
                           "review.docx"}) {
    Loaded l = load(name);
    EXPECT_FALSE(l.styles.styles.empty()) << name;
    EXPECT_FALSE(l.blocks.empty()) << name;
    // The tolerance is just wide enough for both sizes: Letter is 612 pt wide, which is 16.8 from
    // 595.2.
    EXPECT_NEAR(l.section.page_width, 595.2f, 17) << name;  // A4 or Letter
  }
  Loaded contract = load("contract.docx");
  // Stops the test here if the load failed, since the next lines index texts.
  ASSERT_GE(contract.texts.size(), 3u);
  EXPECT_EQ(contract.texts[0], "Services Agreement");
  EXPECT_EQ(contract.texts[2], "1. Definitions");
  const NamedStyle* heading = contract.styles.named("Heading1");
  ASSERT_TRUE(heading);
  EXPECT_TRUE(heading->para.keep_next);
  EXPECT_GT(heading->run.size_pt, contract.styles.base_run.size_pt);

  Loaded tracked = load("contract.tracked.docx");
  bool inserted = false, deleted = false;
  for (const Block& b : tracked.blocks)
    if (const auto* p = std::get_if<ParagraphBlock>(&b.v))
      for (const TextRun& r : p->runs) {
        inserted = inserted || r.rev == RevKind::inserted;
        deleted = deleted || r.rev == RevKind::deleted;
      }
  EXPECT_TRUE(inserted && deleted);

  Loaded notes = load("notes.docx");
  EXPECT_EQ(notes.notes.notes.size(), 1u);
  EXPECT_FALSE(notes.notes.separator.empty());
  // The note's text starts with its label, a lower-case Roman one.
  EXPECT_EQ(notes.texts.back().substr(0, 1), "i");  // the endnote after the body

  Loaded lists = load("header-lists.docx");
  int labels = 0;
  // The flag adds 0 or 1, so this counts label runs over the whole body.
  for (const Block& b : lists.blocks)
    if (const auto* p = std::get_if<ParagraphBlock>(&b.v))
      for (const TextRun& r : p->runs) labels += r.is_list_label;
  EXPECT_GE(labels, 4);

  Loaded review = load("review.docx");
  EXPECT_EQ(review.texts[0], "Supplier Review");
}

}  // namespace
}  // namespace convert
