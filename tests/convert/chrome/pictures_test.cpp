#include "convert/chrome/pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace convert {
namespace {

const font::Fonts& fonts() {
  static const auto f = font::Fonts::for_document({});
  return *f;
}

LaidImage pic(float w, float h) {
  LaidImage im;
  im.width = w;
  im.height = h;
  return im;
}

// A floating picture square-wrapped at a paragraph-relative offset.
LaidImage float_pic(float w, float h, float para_y) {
  LaidImage im = pic(w, h);
  im.slot = DrawingSlot{};
  im.slot->para_y = para_y;
  im.slot->wrap_around = true;
  return im;
}

struct Para {
  Para(std::vector<LaidImage> images = {}, std::string text = {}, float before = 0, float after = 0,
       float multiple = 1, Align align = Align::start, bool auto_before = false)
      : images(std::move(images)), text(std::move(text)), before(before), after(after), multiple(multiple),
        align(align), auto_before(auto_before) {}
  std::vector<LaidImage> images;
  std::string text;
  float before, after, multiple;
  Align align;
  bool auto_before;
};

TextRun text_run(std::string text) {
  TextRun r;
  r.text = std::move(text);
  return r;
}

std::vector<Block> blocks_of(const std::vector<Para>& paras, bool table_first = false) {
  std::vector<Block> out;
  if (table_first) {
    TableBlock t;
    TableCell cell;
    ParagraphBlock cp;
    cp.runs.push_back(text_run("cell"));
    cell.blocks.push_back({std::move(cp)});
    t.rows.push_back({cell, cell});
    out.push_back({std::move(t)});
  }
  for (const Para& p : paras) {
    ParagraphBlock b;
    if (!p.text.empty()) b.runs.push_back(text_run(p.text));
    b.images = p.images;
    b.style.space_before = p.before;
    b.style.space_after = p.after;
    b.style.line_multiple = p.multiple;
    b.style.align = p.align;
    b.style.before_autospacing = p.auto_before;
    out.push_back({std::move(b)});
  }
  return out;
}

// The hints of small header and footer parts (text width 500).
TEST(HfPictures, Hints) {
  struct Expect {
    std::size_t block;
    float row_y;
    bool leading, gap_only, row_style;
    float hf_y = 0;
    std::uint32_t para = 0;
  };
  struct Row {
    const char* name;
    std::vector<Para> paras;
    bool header = true;
    bool table_first = false;
    std::vector<Expect> pictures;
    std::vector<bool> placed;
  };
  const std::vector<Row> rows = {
      // Three pictures each 45 % of the width: the third starts a second
      // row whose offset is the first row's height.
      {"three in a row", {{{pic(225, 40), pic(225, 30), pic(225, 20)}}}, true, false,
       {{0, 0, true, true, false, 0, 1}, {0, 0, true, true, false, 0, 1}, {0, 40, true, true, true, 0, 1}},
       {true}},
      // The first paragraph's spacing before lowers its pictures, unless
      // it is automatic.
      {"spacing before", {{{pic(100, 40)}, "", 6}, {{}, "HEAD"}}, true, false, {{0, 6, true, false, false, 0, 1}},
       {true, false}},
      {"automatic spacing before", {{{pic(100, 40)}, "", 6, 0, 1, Align::start, true}, {{}, "HEAD"}}, true, false,
       {{0, 0, true, false, false, 0, 1}}, {true, false}},
      // After the text: the gap above the paragraph, below the text.
      {"trailing", {{{}, "HEAD", 0, 4}, {{pic(100, 40)}, "", 10}}, true, false, {{1, 0, false, true, false, 6, 2}},
       {false, true}},
      // Between text paragraphs, or followed by an empty paragraph, a
      // picture line keeps its place in the flow.
      {"between text", {{{}, "A"}, {{pic(100, 40)}}, {{}, "B"}}, true, false, {}, {false, false, false}},
      {"before an empty line", {{{}, "A"}, {{pic(100, 40)}}, {}}, true, false, {}, {false, false, false}},
      // A table's paragraphs count before the picture's.
      {"after a table", {{{pic(100, 40)}}}, true, true, {{1, 0, true, true, false, 0, 3}}, {false, true}},
      // A picture too wide to stand beside a float of its paragraph moves
      // below it; a narrow one stays beside it.
      {"wide beside a float", {{{float_pic(200, 50, 0), pic(400, 30)}}}, true, false,
       {{0, 50, true, true, false, 0, 1}}, {true}},
      {"narrow beside a float", {{{float_pic(200, 50, 0), pic(250, 30)}}}, true, false,
       {{0, 0, true, true, false, 0, 1}}, {true}},
      // Footers know no gap-only lines; floats do not move footer pictures.
      {"footer trailing", {{{}, "FOOT"}, {{pic(100, 40)}, "", 10}}, false, false,
       {{1, 0, false, false, false, 0, 2}}, {false, true}},
      {"footer float", {{{float_pic(200, 50, 0), pic(400, 30)}}}, false, false, {{0, 0, true, false, false, 0, 1}},
       {true}},
  };
  for (const Row& row : rows) {
    const std::vector<Block> blocks = blocks_of(row.paras, row.table_first);
    const HfPictures hp = hf_pictures(fonts(), blocks, 500, row.header);
    ASSERT_EQ(hp.pictures.size(), row.pictures.size()) << row.name;
    EXPECT_EQ(hp.placed, row.placed) << row.name;
    for (std::size_t i = 0; i < row.pictures.size(); ++i) {
      const HfPicture& got = hp.pictures[i];
      const Expect& want = row.pictures[i];
      EXPECT_EQ(got.block, want.block) << row.name << " " << i;
      EXPECT_FLOAT_EQ(got.hf_row_y, want.row_y) << row.name << " " << i;
      EXPECT_EQ(got.hf_leading, want.leading) << row.name << " " << i;
      EXPECT_EQ(got.hf_gap_only, want.gap_only) << row.name << " " << i;
      EXPECT_EQ(got.hf_row_style.has_value(), want.row_style) << row.name << " " << i;
      EXPECT_FLOAT_EQ(got.hf_y, want.hf_y) << row.name << " " << i;
      EXPECT_EQ(got.hf_para, want.para) << row.name << " " << i;
      EXPECT_EQ(got.hf_after_table, row.table_first) << row.name << " " << i;
    }
  }
}

TEST(HfPictures, LineHeights) {
  // One picture alone: its height, and the part's last paragraph's spacing after.
  HfPictures hp = hf_pictures(fonts(), blocks_of({{{pic(100, 40)}, "", 0, 8}}), 500, true);
  ASSERT_EQ(hp.pictures.size(), 1u);
  EXPECT_FLOAT_EQ(hp.pictures[0].hf_last_after, 8);
  EXPECT_FLOAT_EQ(hp.lead_line, 48);
  EXPECT_FLOAT_EQ(hp.rest_line, 0);
  // A wrapped row adds the mark's text height to the rows above it.
  hp = hf_pictures(fonts(), blocks_of({{{pic(300, 40), pic(300, 30)}}}), 500, true);
  ASSERT_EQ(hp.pictures.size(), 2u);
  const float wrapped = chrome_pic_line(fonts(), hp.pictures[1]);
  EXPECT_GT(wrapped, 40 + 30 + 10);
  EXPECT_LT(wrapped, 40 + 30 + 16);
  EXPECT_FLOAT_EQ(hp.lead_line, wrapped);
  // Line spacing above single adds its share of the mark's line.
  hp = hf_pictures(fonts(), blocks_of({{{pic(100, 40)}, "", 0, 0, 1.5f}}), 500, true);
  ASSERT_TRUE(hp.pictures[0].hf_line_spacing);
  EXPECT_FLOAT_EQ(hp.pictures[0].hf_line_spacing->first, 0.5f);
  EXPECT_GT(hp.lead_line, 40 + 5);
  EXPECT_LT(hp.lead_line, 40 + 8);
  // A full-width picture after a tab takes the mark's line below it.
  std::vector<Block> wide = blocks_of({{{pic(500, 40)}}});
  std::get<ParagraphBlock>(wide[0].v).runs.push_back(text_run("\t"));
  hp = hf_pictures(fonts(), wide, 500, true);
  ASSERT_TRUE(hp.pictures[0].hf_wide_style);
  EXPECT_GT(hp.lead_line, 40 + 20);
  // A trailing header line counts its gap below the text.
  hp = hf_pictures(fonts(), blocks_of({{{}, "HEAD"}, {{pic(100, 40)}, "", 10}}), 500, true);
  EXPECT_FLOAT_EQ(hp.lead_line, 0);
  EXPECT_FLOAT_EQ(hp.rest_line, 50);
}

TEST(HfPictures, Geometry) {
  // Header, three 45 % pictures from a flow top at 700 (left margin 72).
  std::vector<Block> blocks = blocks_of({{{pic(225, 40), pic(225, 30), pic(225, 20)}}});
  HfPictures hp = hf_pictures(fonts(), blocks, 500, true);
  HfFlowMarks marks;
  marks.lead_origin = 700;
  marks.at = {{700, 700}};
  auto xy = hf_picture_xy(fonts(), hp, marks, true, 72, 500, 36);
  ASSERT_EQ(xy.size(), 3u);
  EXPECT_FLOAT_EQ(xy[0].first, 72);
  EXPECT_FLOAT_EQ(xy[0].second, 660);
  EXPECT_FLOAT_EQ(xy[1].first, 297);
  EXPECT_FLOAT_EQ(xy[1].second, 670);  // rows stand from their top
  EXPECT_FLOAT_EQ(xy[2].first, 72);    // the second row starts at the left
  EXPECT_LT(xy[2].second, 700 - 40 - 20 - 10);
  EXPECT_GT(xy[2].second, 700 - 40 - 20 - 16);

  // Centred: the room the pictures leave is split.
  hp = hf_pictures(fonts(), blocks_of({{{pic(100, 40)}, "", 0, 0, 1, Align::center}}), 500, true);
  xy = hf_picture_xy(fonts(), hp, marks, true, 72, 500, 36);
  EXPECT_FLOAT_EQ(xy[0].first, 72 + 200);
  hp = hf_pictures(fonts(), blocks_of({{{pic(100, 40)}, "", 0, 0, 1, Align::end}}), 500, true);
  xy = hf_picture_xy(fonts(), hp, marks, true, 72, 500, 36);
  EXPECT_FLOAT_EQ(xy[0].first, 72 + 400);

  // Beside a float at the left of its paragraph a picture starts right of
  // it; one moved below it starts at the left.
  hp = hf_pictures(fonts(), blocks_of({{{float_pic(200, 50, 0), pic(250, 30)}}}), 500, true);
  xy = hf_picture_xy(fonts(), hp, marks, true, 72, 500, 36);
  EXPECT_FLOAT_EQ(xy[0].first, 72 + 200);
  EXPECT_FLOAT_EQ(xy[0].second, 700 - 30);
  hp = hf_pictures(fonts(), blocks_of({{{float_pic(200, 50, 0), pic(400, 30)}}}), 500, true);
  xy = hf_picture_xy(fonts(), hp, marks, true, 72, 500, 36);
  EXPECT_FLOAT_EQ(xy[0].first, 72);
  EXPECT_FLOAT_EQ(xy[0].second, 700 - 50 - 30);

  // Header trailing: below the text (with its spacing after) and the gap.
  hp = hf_pictures(fonts(), blocks_of({{{}, "HEAD", 0, 4}, {{pic(100, 40)}, "", 10}}), 500, true);
  marks = {};
  marks.at = {{0, 0}, {690, 686}};
  xy = hf_picture_xy(fonts(), hp, marks, true, 72, 500, 36);
  EXPECT_FLOAT_EQ(xy[0].second, 686 - 6 - 40);

  // Footer trailing: at the foot, lifted by the last spacing after.
  hp = hf_pictures(fonts(), blocks_of({{{}, "FOOT"}, {{pic(100, 40), pic(100, 20)}, "", 0, 8}}), 500, false);
  marks = {};
  marks.at = {{0, 0}, {100, 100}};
  xy = hf_picture_xy(fonts(), hp, marks, false, 72, 500, 36);
  ASSERT_EQ(xy.size(), 2u);
  EXPECT_FLOAT_EQ(xy[0].second, 36 + 8);
  EXPECT_FLOAT_EQ(xy[1].second, 36 + 8 + 20);  // top-aligned with the taller one

  // Footer leading: above the text, in the room the flow made.
  hp = hf_pictures(fonts(), blocks_of({{{pic(100, 40)}}, {{}, "FOOT"}}), 500, false);
  marks = {};
  marks.lead_origin = 120;
  marks.at = {{120, 120}};
  xy = hf_picture_xy(fonts(), hp, marks, false, 72, 500, 36);
  EXPECT_FLOAT_EQ(xy[0].second, 120 - 40);
}

// Many pictures in one line neither hang nor blow up.
TEST(HfPictures, ManyPictures) {
  std::vector<LaidImage> many(20000, pic(50, 10));
  const HfPictures hp = hf_pictures(fonts(), blocks_of({{many}}), 500, false);
  ASSERT_EQ(hp.pictures.size(), many.size());
  EXPECT_FLOAT_EQ(hp.pictures.back().hf_row_y, 10 * (20000 / 10 - 1));
  HfFlowMarks marks;
  marks.at = {{0, 0}};
  EXPECT_EQ(hf_picture_xy(fonts(), hp, marks, false, 72, 500, 36).size(), many.size());
}

}  // namespace
}  // namespace convert
