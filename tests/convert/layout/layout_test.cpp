/*
 * Lays out small documents built in code and checks where things are drawn. Most tests build
 * paragraphs, pass them through `lay` and read the drawn text back with `shows`, while two drive a
 * Layout object directly. Coordinates are in points with y growing upwards, so a lower line has a
 * smaller y. The default page is 612 x 792 with margins of 72, which leaves a text column 468
 * wide. Expected positions come from the measurements of the font itself, so they are not tied to
 * one font file.
 */
#include "convert/layout/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "convert/raster.h"

namespace convert {
namespace {

// One text operation: its text, the x where it starts and the y of its baseline. A line may
// consist of several.
struct Shown {
  std::string text;
  float x, y;
};

// A page without text still gets an empty list, so indexes here match those of out.pages.
std::vector<std::vector<Shown>> shows(const LaidOut& out) {
  std::vector<std::vector<Shown>> pages;
  for (const pdf::Page& p : out.pages) {
    pages.emplace_back();
    for (const pdf::Op& op : p.ops)
      if (const auto* t = std::get_if<pdf::Text>(&op)) pages.back().push_back({t->text, t->x, t->y});
  }
  return pages;
}

// Each string becomes a run of its own, which lets a test split a word or a line between runs.
ParagraphBlock paragraph(std::vector<std::string> texts, ParaStyle style = {}) {
  ParagraphBlock p;
  p.style = style;
  for (auto& t : texts) {
    TextRun r;
    r.text = t;
    p.runs.push_back(r);
  }
  return p;
}

LaidOut lay(std::vector<Block> blocks, SectionGeom geom = {}, std::uint8_t compat = 15) {
  // Loaded once and shared by all calls, since each test lays out several documents.
  static const auto fonts = font::Fonts::for_document({});
  return layout_with_facts(*fonts, geom, blocks, compat);
}

TEST(Layout, AlignmentAndTabs) {
  struct Row {
    const char* name;
    ParaStyle style;
    std::vector<std::string> runs;
    std::vector<float> xs;  // x of each text show, in order
  };
  ParaStyle center, end, hanging, stops, right_stop;
  center.align = Align::center;
  end.align = Align::end;
  // The label starts at 72 + 36 - 18 = 90, and the tab after it goes to the left indent at 108.
  hanging.indent_left = 36;
  hanging.first_line = -18;
  stops.tabs = {{100, TabKind::left, TabLeader::none}};
  right_stop.tabs = {{300, TabKind::right, TabLeader::none}};
  const font::Face& face = font::Fonts::for_document({})->get_slot(0);
  const float ab = face.advance_pt('A', 11) + face.advance_pt('B', 11);
  // Stops are measured from the left margin: 100 falls at 172, and default stops every 36 pt fall
  // at 108 and 144. The right stop at 300 falls at 372, where AB must end, so AB starts its own
  // width before it.
  const Row rows[] = {
      {"start", {}, {"AB"}, {72}},
      {"center", center, {"AB"}, {72 + (468 - ab) / 2}},
      {"end", end, {"AB"}, {72 + 468 - ab}},
      {"hanging label tab", hanging, {"1.\tAB"}, {90, 108}},
      {"explicit stop", stops, {"A\tB"}, {72, 172}},
      {"default stops", {}, {"A\tB\tC"}, {72, 108, 144}},
      {"right stop", right_stop, {"x\tAB"}, {72, 372 - ab}},
  };
  for (const Row& r : rows) {
    auto pages = shows(lay({{paragraph(r.runs, r.style)}}));
    ASSERT_EQ(pages.size(), 1u) << r.name;
    std::vector<float> xs;
    for (const Shown& s : pages[0]) xs.push_back(s.x);
    ASSERT_EQ(xs.size(), r.xs.size()) << r.name;
    for (std::size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(xs[i], r.xs[i], 0.05) << r.name << " show " << i;
  }
}

TEST(Layout, JustifiedLinesReachTheRightMargin) {
  ParaStyle just;
  just.align = Align::justified;
  std::string text;
  for (int i = 0; i < 60; ++i) text += "word ";
  LaidOut out = lay({{paragraph({text}, just)}});
  const font::Face& face = font::Fonts::for_document({})->get_slot(0);
  auto pages = shows(out);
  ASSERT_GE(pages[0].size(), 3u);
  // The first line's last word ends at the right margin; the last line is
  // not stretched.
  float first_y = pages[0][0].y, last_x = 0;
  // A stretched line is drawn in separate pieces, so the last one at this height is the final
  // word. Adding the width of "word" must give the right margin, 612 - 72 = 540.
  for (const Shown& s : pages[0])
    if (s.y == first_y) last_x = s.x;
  EXPECT_NEAR(last_x + face.advance_pt('w', 11) + face.advance_pt('o', 11) + face.advance_pt('r', 11) +
                  face.advance_pt('d', 11),
              540, 0.1);
  EXPECT_EQ(pages[0].back().text.rfind("word word ", 0), 0u);  // one show: not stretched
}

TEST(Layout, BreaksAndPageNumbers) {
  SectionGeom a5;
  a5.page_width = 420;
  a5.page_height = 595;
  SectionGeom roman = a5;
  roman.page_number_format = "upperRoman";
  roman.page_number_start = 9;
  TextRun page;
  page.field = FieldKind::page;
  TextRun count;
  count.field = FieldKind::num_pages;
  ParagraphBlock fields;
  fields.runs = {page, count};
  // A is on page 1 and the first break opens page 2, where the fields print 2 and 3. The section
  // break opens page 3, where numbering restarts at 9 in Roman numerals and gives IX. The page
  // count is the total of the document, so it is 3 on page 2 as well, before page 3 has been laid
  // out.
  LaidOut out = lay({{paragraph({"A"})}, {PageBreakBlock{}}, {PageBreakBlock{}}, {fields},
                     {PageBreakBlock{std::nullopt, roman, false}}, {fields}});
  ASSERT_EQ(out.pages.size(), 3u);  // a break on an empty page is ignored
  EXPECT_EQ(out.facts.page_count, 3u);
  auto pages = shows(out);
  EXPECT_EQ(pages[1][0].text + pages[1][1].text, "23");
  EXPECT_EQ(pages[2][0].text + pages[2][1].text, "IX3");
  EXPECT_EQ(out.pages[2].width, 420);
  // The number stored on the page is its position in the document, not the IX that is printed.
  EXPECT_EQ(out.pages[2].number, 3u);
}

TEST(Layout, EmptyBlockListGivesOnePage) {
  LaidOut out = lay({});
  ASSERT_EQ(out.pages.size(), 1u);
  // The page is not left without text: it carries a single space.
  EXPECT_EQ(shows(out)[0][0].text, " ");
}

TEST(Layout, WavyUnderlineStaysOnThePage) {
  static const auto fonts = font::Fonts::for_document({});
  // When driven directly, the layout needs its fonts and a first page before anything can be
  // painted.
  Layout L;
  L.fonts = fonts.get();
  L.new_page();
  RunStyle wavy;
  wavy.underline_wavy = true;
  L.decorate_run(wavy, 11, 100, 500, 3);
  ASSERT_EQ(L.pages[0].ops.size(), 3u);  // points at 100, 101.25, 102.5 and 103
  // The wave advances in steps of 1.25 pt, but the last step is cut so that the line ends at 100 +
  // 3 and not at 103.75.
  EXPECT_NEAR(std::get<pdf::Line>(L.pages[0].ops[2]).x2, 103, 1e-4);
  L.pages[0].ops.clear();
  // An absurd width must not give an endless number of segments. The limit is what fits on the
  // page: 612 / 1.25 + 1, so at most 490.
  L.decorate_run(wavy, 11, 0, 500, 1e30f);
  EXPECT_LE(L.pages[0].ops.size(), 612 / 1.25 + 1);
}

TEST(Layout, LeadersStopAtThePage) {
  ParaStyle dots;
  // The stop lies far beyond the page's width of 612 pt, so a leader that filled the whole gap
  // would run off the paper.
  dots.tabs = {{1584, TabKind::right, TabLeader::dot}};
  auto pages = shows(lay({{paragraph({"Clause\t7"}, dots)}}));
  ASSERT_EQ(pages[0].size(), 3u);  // text, leader, page number
  // Allows one dot for every 2 pt of page width, 306 in all.
  EXPECT_LE(pages[0][1].text.size(), 612u / 2);
  EXPECT_EQ(pages[0][1].text.find_first_not_of('.'), std::string::npos);
}

TEST(Layout, ChangeBarsMerge) {
  static const auto fonts = font::Fonts::for_document({});
  Layout L;
  L.fonts = fonts.get();
  L.new_page();
  L.paint_rev_bar(700, 696.1f);  // under 4 pt: nothing
  EXPECT_TRUE(L.pages[0].ops.empty());
  // Arguments are the top and bottom of a bar. The gap from 690 to 674 is 16 pt, so the second
  // call extends the first rectangle instead of adding one. The gap from 660 to 643 is 17 pt and
  // starts a new rectangle.
  L.paint_rev_bar(700, 690);
  L.paint_rev_bar(674, 660);  // 16 pt below: one bar
  L.paint_rev_bar(643, 630);  // 17 pt below: a second bar
  ASSERT_EQ(L.pages[0].ops.size(), 2u);
  const auto& bar = std::get<pdf::FillRect>(L.pages[0].ops[0]);
  EXPECT_EQ(bar.x, 36);
  // The merged bar reaches from 700 down to 660, which gives y 660 and height 40.
  EXPECT_EQ(bar.y, 660);
  EXPECT_EQ(bar.h, 40);
  EXPECT_TRUE(L.pages[0].has_revision);
}

// Width of the text shaped as one piece with kerning at 11 pt, the size of unstyled runs. Summing
// single letters could differ by the kerning.
float text_width(std::string_view text) {
  const font::Face& face = font::Fonts::for_document({})->get_slot(0);
  float w = 0;
  for (const auto& g : face.shape_kern(text, false, 11)) w += g.advance;
  return w;
}

TEST(Layout, LineBreaksAtHyphensNotInsideWords) {
  struct Row {
    const char* name;
    std::vector<std::string> runs;
    float width;                                  // the text column's width
    std::vector<std::vector<std::string>> lines;  // the shows of each line
  };
  // The widths are chosen so that a wrong break would fit. "aaaa -kn" has room for part of the
  // last word, yet the word moves whole because its hyphen follows a space. "xx foob" has room for
  // the run "foo", but runs without a space or hyphen between them form one word and stay
  // together.
  const Row rows[] = {
      {"after a hyphen", {"aaaa well-known"}, text_width("aaaa well-") + 2, {{"aaaa well-"}, {"known"}}},
      {"no letter before the hyphen", {"aaaa -known"}, text_width("aaaa -kn"), {{"aaaa "}, {"-known"}}},
      {"a digit before it", {"aa 1-2"}, text_width("aa 1-") + 1, {{"aa 1-"}, {"2"}}},
      {"a word of two runs moves whole", {"xx foo", "bar"}, text_width("xx foob"), {{"xx "}, {"foo", "bar"}}},
      {"two runs joined by a hyphen", {"xx foo-", "bar"}, text_width("xx foo-b"), {{"xx foo-"}, {"bar"}}},
  };
  for (const Row& r : rows) {
    ParaStyle narrow;
    // The right indent takes what is left of the 468 pt column, so the text gets exactly the row's
    // width.
    narrow.indent_right = 468 - r.width;
    auto pages = shows(lay({{paragraph(r.runs, narrow)}}));
    ASSERT_EQ(pages.size(), 1u) << r.name;
    std::vector<std::vector<std::string>> lines;
    // Starts above any page, so that the first show opens the first line.
    float y = 1e9f;
    for (const Shown& s : pages[0]) {
      // A drop in y starts a new line. This relies on shows coming in drawing order, from the top
      // line down.
      if (s.y < y - 0.1f) lines.emplace_back();
      y = s.y;
      lines.back().push_back(s.text);
    }
    EXPECT_EQ(lines, r.lines) << r.name;
  }
}

TEST(Layout, AlignedTabStops) {
  // A stop at 216 pt (x 288 on the page); each row gives the text after
  // the tab and where on it the stop must fall (0 its start, 1 its end).
  struct Row {
    const char* name;
    TabKind kind;
    std::string after;
    float stop_at;  // the width of the text before the stop
  };
  // With "12.50" the stop falls after "12", so the text starts that width before it. Without a
  // point, the whole text ends at the stop, as with a right stop.
  const Row rows[] = {
      {"decimal point on the stop", TabKind::decimal, "12.50", text_width("12")},
      {"decimal without a point ends there", TabKind::decimal, "1250", text_width("1250")},
      {"a comma is no decimal point", TabKind::decimal, "1,25", text_width("1,25")},
      {"right stop over several words", TabKind::right, "Page 1 of 14", text_width("Page 1 of 14")},
      {"centre stop", TabKind::center, "ab cd", text_width("ab cd") / 2},
  };
  for (const Row& r : rows) {
    ParaStyle st;
    st.tabs = {{216, r.kind, TabLeader::none}};
    auto pages = shows(lay({{paragraph({"x\t" + r.after}, st)}}));
    ASSERT_EQ(pages.size(), 1u) << r.name;
    ASSERT_EQ(pages[0].size(), 2u) << r.name;  // one line: "x" and the text after the tab
    EXPECT_EQ(pages[0][1].text, r.after) << r.name;
    EXPECT_NEAR(pages[0][1].y, pages[0][0].y, 0.01) << r.name;
    // Start plus the width before the stop gives the stop's place on the page, 72 + 216 = 288.
    EXPECT_NEAR(pages[0][1].x + r.stop_at, 288, 0.05) << r.name;
  }
}

TEST(Layout, ParagraphsOfOneFrameShareABox) {
  ParaBorder rule;
  rule.width = 1;
  ParaStyle boxed;
  boxed.border_top = boxed.border_bottom = boxed.border_left = boxed.border_right = rule;
  boxed.shading = Rgb{0.9f, 0.9f, 0.9f};
  ParaStyle other = boxed;
  other.indent_left = 20;
  struct Row {
    const char* name;
    ParaStyle second;
    std::size_t rules;  // full-width horizontal rules drawn
  };
  const Row rows[] = {{"same frame", boxed, 2}, {"other indent", other, 4}};
  for (const Row& r : rows) {
    // Paragraphs with the same frame share one box: a rule above the first and one below the
    // second. A different indent gives each its own box, so four rules.
    LaidOut out = lay({{paragraph({"one"}, boxed)}, {paragraph({"two"}, r.second)}});
    std::size_t rules = 0;
    float shade_top = -1e9f, shade_bottom = 1e9f;
    for (const pdf::Op& op : out.pages[0].ops)
      if (const auto* f = std::get_if<pdf::FillRect>(&op)) {
        // The width test leaves out the side borders, which are narrow and tall. The height allows
        // for rounding of the 1 pt rule.
        if (f->h > 0 && f->h <= 1.01f && f->w > 100) ++rules;
        // Red above 0.5 picks out the 0.9 grey of the shading. Its highest and lowest edges are
        // collected over all rectangles, since the shading may be drawn in pieces.
        if (f->color.r > 0.5f) shade_top = std::max(shade_top, f->y + f->h), shade_bottom = std::min(shade_bottom, f->y);
      }
    EXPECT_EQ(rules, r.rules) << r.name;
    if (r.rules == 2) {
      // The shading runs unbroken from the first paragraph's top to the
      // second's bottom: every height between is covered.
      for (float y = shade_bottom + 0.5f; y < shade_top - 0.5f; y += 0.5f) {
        // Checked at half-point steps, because a gap between two rectangles would not show in the
        // outer edges alone.
        bool covered = false;
        for (const pdf::Op& op : out.pages[0].ops)
          if (const auto* f = std::get_if<pdf::FillRect>(&op); f && f->color.r > 0.5f && f->y <= y && f->y + f->h >= y)
            covered = true;
        EXPECT_TRUE(covered) << y;
      }
    }
  }
}

TEST(Layout, SqueezedLines) {
  // Ten words of "ab " and a last "ab": the paragraph is 1 pt (or 30 pt)
  // wider than its column.
  std::string text;
  for (int k = 0; k < 10; ++k) text += "ab ";
  text += "ab";
  struct Row {
    const char* name;
    Align align;
    float over;
    bool condense, narrow_latin;
    std::string family;
    std::uint8_t compat;
    std::size_t lines;
  };
  // The text has ten spaces to shrink. Being 1 pt too wide takes 0.1 pt from each and is accepted
  // for justified text at level 15, while 8 pt would take 0.8 pt from each and wraps. At level 14
  // squeezing needs one of the two section settings, and the one for Latin spaces works for Times
  // New Roman but not for Calibri.
  const Row rows[] = {
      {"justified, newer document", Align::justified, 1, false, false, "Calibri", 15, 1},
      {"justified, older document", Align::justified, 1, false, false, "Calibri", 14, 2},
      {"justified, past the share of its spaces", Align::justified, 8, false, false, "Calibri", 15, 2},
      {"left-aligned", Align::start, 1, false, false, "Calibri", 15, 2},
      {"condensed justified lines", Align::justified, 4, true, false, "Calibri", 14, 1},
      {"condensed past 4 %", Align::justified, 30, true, false, "Calibri", 14, 2},
      {"narrowed Latin spaces", Align::start, 1, false, true, "Times New Roman", 14, 1},
      {"narrowed spaces of other faces", Align::start, 1, false, true, "Calibri", 14, 2},
  };
  for (const Row& r : rows) {
    RunStyle style;
    style.family = r.family;
    const font::Fonts& fonts = *font::Fonts::for_document({});
    // Measures with the face the family name resolves to, so the width stays right where another
    // font stands in for the named one.
    const font::Face& face = fonts.get(fonts.resolve(r.family, false, false));
    float full = 0;
    for (const auto& g : face.shape_kern(text, false, 11)) full += g.advance;
    ParaStyle st;
    st.align = r.align;
    // Makes the column narrower than the text by exactly r.over points.
    st.indent_right = 468 - (full - r.over);
    ParagraphBlock p = paragraph({text}, st);
    p.runs[0].style = style;
    SectionGeom geom;
    geom.condense_justified = r.condense;
    geom.narrow_latin_spaces = r.narrow_latin;
    auto pages = shows(lay({{p}}, geom, r.compat));
    // Shows on one line share the same y, so the number of different values is the number of
    // lines.
    std::set<float> ys;
    for (const Shown& s : pages[0]) ys.insert(s.y);
    EXPECT_EQ(ys.size(), r.lines) << r.name;
    if (r.lines == 1 && r.align == Align::justified) {
      // The squeezed line ends at the column's edge.
      const Shown& last = pages[0].back();
      float w = 0;
      for (const auto& g : face.shape_kern(last.text, false, 11)) w += g.advance;
      EXPECT_NEAR(last.x + w, 72 + full - r.over, 0.05) << r.name;
    }
  }
}

}  // namespace
}  // namespace convert

namespace convert {
namespace {

// The baselines of the first show on each line of the page's paragraphs.
std::vector<float> baselines(const LaidOut& out, std::size_t page = 0) {
  std::vector<float> ys;
  // Kept in a variable because the loop below walks a reference into it.
  const auto pages = shows(out);
  // Neighbouring shows at the same height count as one line. A page that does not exist makes `at`
  // throw.
  for (const Shown& s : pages.at(page))
    if (ys.empty() || std::fabs(ys.back() - s.y) > 0.01f) ys.push_back(s.y);
  return ys;
}

TEST(Layout, LinesSnapToTheDocumentGrid) {
  struct Row {
    const char* name;
    float pitch;
    float multiple;
    std::optional<float> exact, at_least;
    bool snap;
    float advance;  // from one line's baseline to the next (0: the natural height)
  };
  const font::Face& face = font::Fonts::for_document({})->get_slot(0);
  const float natural = 11 * face.line_height / face.units_per_em;
  // Lines take whole pitches. Natural height exceeds 12, so a pitch of 12 needs two, 24. At least
  // 20 on a pitch of 18 is rounded up to 36. A multiple is applied to the pitch, 1.15 x 18 = 20.7,
  // and is not rounded up again.
  const Row rows[] = {
      {"one pitch", 18, 1, {}, {}, true, 18},
      {"multiple of one pitch", 18, 1.15f, {}, {}, true, 1.15f * 18},
      {"taller than a pitch takes two", 12, 1, {}, {}, true, 24},
      {"at least snaps up", 18, 1, {}, 20, true, 36},
      {"exact never snaps", 18, 1, 12, {}, true, 12},
      {"snapping off", 18, 1, {}, {}, false, 0},
      {"no grid", 0, 1, {}, {}, true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ParaStyle style;
    style.line_multiple = r.multiple;
    style.line_exact = r.exact;
    style.line_at_least = r.at_least;
    style.snap_to_grid = r.snap;
    // Without paragraph spacing the distance between the two baselines is the line height alone.
    style.space_after = 0;
    SectionGeom geom;
    geom.line_pitch = r.pitch;
    const auto ys = baselines(lay({{paragraph({"one"}, style)}, {paragraph({"two"}, style)}}, geom));
    ASSERT_EQ(ys.size(), 2u);
    EXPECT_NEAR(ys[0] - ys[1], r.advance > 0 ? r.advance : natural, 0.01);
  }
  // The text sits halfway down the room the grid adds to its line.
  ParaStyle style;
  style.line_multiple = 1;
  SectionGeom grid, plain;
  grid.line_pitch = 18;
  // The baseline on the grid is the lower one and so has the smaller y, hence plain minus grid.
  EXPECT_NEAR(baselines(lay({{paragraph({"one"}, style)}}, plain))[0] -
                  baselines(lay({{paragraph({"one"}, style)}}, grid))[0],
              (18 - natural) / 2, 0.01);
}

TEST(Layout, MirrorMarginsAndVerticalAlignment) {
  SectionGeom mirrored;
  mirrored.margin_left = 100;
  mirrored.margin_right = 50;
  mirrored.mirror_margins = true;
  LaidOut out = lay({{paragraph({"A"})}, {PageBreakBlock{}}, {paragraph({"B"})}, {PageBreakBlock{}}, {paragraph({"C"})}},
                    mirrored);
  auto pages = shows(out);
  ASSERT_EQ(pages.size(), 3u);
  // Odd pages keep the section's margins, even pages swap them; lines
  // start off the margin rounded to 0.24 pt.
  EXPECT_NEAR(pages[0][0].x, 100.08, 0.01);
  // The even page starts at the right margin's 50, rounded to 208 x 0.24 = 49.92. On odd pages 100
  // becomes 417 x 0.24 = 100.08.
  EXPECT_NEAR(pages[1][0].x, 49.92, 0.01);
  EXPECT_NEAR(pages[2][0].x, 100.08, 0.01);

  ParaStyle style;
  style.line_multiple = 1;
  style.space_after = 0;
  // Baseline of the same line when aligned to the top, from which the shifts below are measured.
  const float top = baselines(lay({{paragraph({"A"}, style)}}))[0];
  const font::Face& face = font::Fonts::for_document({})->get_slot(0);
  const float line = 11 * face.line_height / face.units_per_em;
  // Free height of a page holding one line: 792 less both margins of 72 and the line itself.
  // Centring moves the text down by half of it, bottom alignment by all of it.
  const float room = 792 - 72 - 72 - line;
  struct Row {
    const char* name;
    bool center, bottom;
    float shift;
  };
  const Row rows[] = {{"centre", true, false, room / 2}, {"bottom", false, true, room}, {"top", false, false, 0}};
  for (const Row& r : rows) {
    SectionGeom geom;
    geom.v_center = r.center;
    geom.v_bottom = r.bottom;
    // Every page of the section is aligned, a full one has nothing to move.
    std::vector<Block> blocks{{paragraph({"A"}, style)}, {PageBreakBlock{}}, {paragraph({"B"}, style)}};
    const LaidOut laid = lay(blocks, geom);
    EXPECT_NEAR(top - baselines(laid, 0)[0], r.shift, 0.05) << r.name;
    EXPECT_NEAR(top - baselines(laid, 1)[0], r.shift, 0.05) << r.name;
  }
}

TEST(Layout, LineNumbersInTheMargin) {
  struct Row {
    const char* name;
    std::uint32_t count_by, start;
    std::uint8_t restart;
    float distance;
    std::vector<std::vector<std::string>> numbers;  // per page
  };
  const Row rows[] = {
      {"every line", 1, 1, 0, 0, {{"1", "2", "3"}, {"1", "2"}}},
      {"every second, per page", 2, 1, 0, 0, {{"2"}, {"2"}}},
      {"from 4, continuous", 2, 4, 2, 36, {{"4", "6"}, {"8"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SectionGeom geom;
    geom.line_num_count_by = r.count_by;
    geom.line_num_start = r.start;
    geom.line_num_restart = r.restart;
    geom.line_num_distance = r.distance;
    LaidOut out = lay({{paragraph({"a"})}, {paragraph({"b"})}, {paragraph({"c"})}, {PageBreakBlock{}},
                       {paragraph({"d"})}, {paragraph({"e"})}},
                      geom);
    auto pages = shows(out);
    ASSERT_EQ(pages.size(), r.numbers.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      std::vector<std::string> numbers;
      for (const Shown& s : pages[i])
        if (s.x < 72) {
          numbers.push_back(s.text);
          // Text left of the margin is a line number. A distance of 0 means the default of 18 pt,
          // and a further 4 pt leaves room for the digit, so numbers must start left of 72 - 18 -
          // 4 = 50.
          EXPECT_LT(s.x, 72 - (r.distance > 0 ? r.distance : 18) - 4);
        }
      EXPECT_EQ(numbers, r.numbers[i]) << "page " << i;
    }
  }
}

TEST(Layout, ChapterPageNumbers) {
  TextRun page;
  page.field = FieldKind::page;
  ParagraphBlock field;
  field.runs = {page};
  auto heading = [](std::string chapter) {
    ParagraphBlock h = paragraph({"Heading"});
    // Outline levels count from 0 and chapter levels from 1, so this heading sets the chapter for
    // level 1.
    h.style.outline_level = 0;
    h.chapter_text = std::move(chapter);
    return h;
  };
  struct Row {
    const char* name;
    std::optional<std::uint32_t> level;
    std::string separator;
    std::vector<std::string> labels;  // the PAGE result on each page
  };
  // Page 5 comes before any heading and has no chapter. On page 6 the field stands above the
  // heading and still gets chapter 2, so the label depends on the whole page. Page 7 has no
  // heading and keeps the last chapter. When the section asks for level 2, this heading does not
  // count and the plain number is printed.
  const Row rows[] = {
      {"colon", 1, ":", {"5", "2:6", "2:7"}},
      {"default separator", 1, "-", {"5", "2-6", "2-7"}},
      {"another level", 2, "-", {"5", "6", "7"}},
      {"no chapter numbers", std::nullopt, "-", {"5", "6", "7"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SectionGeom geom;
    geom.page_number_start = 5;
    geom.chapter_level = r.level;
    geom.chapter_separator = r.separator;
    // A page number before the first heading, one before the heading of its
    // page, and one on a page without a heading.
    LaidOut out = lay({{field}, {PageBreakBlock{}}, {field}, {heading("2")}, {PageBreakBlock{}}, {field}}, geom);
    auto pages = shows(out);
    ASSERT_EQ(pages.size(), 3u);
    // The field comes before any heading on its page, so its label is the first show.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(pages[i][0].text, r.labels[i]) << "page " << i;
  }
}

}  // namespace
}  // namespace convert
