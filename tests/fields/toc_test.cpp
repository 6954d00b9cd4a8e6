/*
 * Checks how a table of contents is rebuilt: which paragraphs count as headings, which bookmark
 * names and ids are free, how wide the text column is, and how the entries are written between the
 * field's separate and end characters. Each of these steps is tested alone on a small parsed body.
 * The `rebuild_tocs` test then runs the whole path, from the field's switches to bookmarked
 * headings and PAGEREF fields. Expected XML is put together from the small string helpers at the
 * top.
 */
#include "fields/toc.h"

#include <gtest/gtest.h>

#include "fields/field_test_util.h"
#include "inspect/project.h"

namespace {

using testfields::field;
using testfields::inner_of;
using testfields::spaced;
using xmllinq::Dom;

// Each field character sits in a run of its own, the shape in which `write_toc` accepts a field;
// the cases with two of them in one run are refused.
const std::string B = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>";
const std::string S = "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>";
const std::string E = "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
std::string I(std::string_view t) { return "<w:r><w:instrText xml:space=\"preserve\">" + std::string(t) + "</w:instrText></w:r>"; }

// The written entry paragraph properties and runs for (text, level, anchor).
std::string ppr(int level, std::string_view rest = "") {
  // The `rest` goes after the tabs because the children of a pPr have a fixed order, in which jc
  // and spacing come later than tabs.
  return "<w:pPr><w:pStyle w:val=\"TOC" + std::to_string(level) +
         "\"/><w:tabs><w:tab w:val=\"right\" w:leader=\"dot\" w:pos=\"9350\"/></w:tabs>" + std::string(rest) + "</w:pPr>";
}
std::string runs(std::string_view text, std::string_view anchor, bool link) {
  // The PAGEREF has nothing between separate and end: an entry is written before its page number
  // is known.
  std::string r = "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r><w:r><w:tab/></w:r>" + B +
                  "<w:r><w:instrText xml:space=\"preserve\"> PAGEREF " + std::string(anchor) + " \\h </w:instrText></w:r>" + S + E;
  // The link encloses the whole entry, including the tab and the page reference.
  if (link) r = "<w:hyperlink w:anchor=\"" + std::string(anchor) + "\" w:history=\"1\">" + r + "</w:hyperlink>";
  return r;
}

// When `written` is false, `after` is not used and the body has to stay as it was.
struct TocCase {
  const char* name;
  std::string body;
  std::vector<fields::TocEntry> entries;
  bool links;
  bool written;
  std::string after;
};

TEST(FieldsWriteToc, Shapes) {
  const std::vector<fields::TocEntry> one = {{"Intro", 1, "_Toc1"}};
  const std::vector<fields::TocEntry> three = {{"Intro", 1, "_Toc1"}, {"Scope", 2, "_Toc2"}, {"End", 1, "_Toc3"}};
  const std::string old = "<w:r><w:t>old</w:t></w:r>";
  // The first entry joins the begin paragraph after the separate character, and the last one
  // shares a paragraph with the end character, so text before and after the field survives. With
  // three entries in one paragraph, two new paragraphs appear. With no entries over three
  // paragraphs, the middle one goes and a message takes the place of the old result. With one
  // entry over two paragraphs, the second keeps its own properties and just the end character. A
  // field with no separate character gains one.
  const std::vector<TocCase> cases = {
      {"one paragraph, three entries",
       "<w:p><w:r><w:t>pre</w:t></w:r>" + B + I("TOC \\o \"1-3\"") + S + old + E + "<w:r><w:t>post</w:t></w:r></w:p>",
       three, false, true,
       "<w:p>" + ppr(1) + "<w:r><w:t>pre</w:t></w:r>" + B + I("TOC \\o \"1-3\"") + S + runs("Intro", "_Toc1", false) +
           "</w:p><w:p>" + ppr(2) + runs("Scope", "_Toc2", false) + "</w:p><w:p>" + ppr(1) + runs("End", "_Toc3", false) +
           E + "<w:r><w:t>post</w:t></w:r></w:p>"},
      {"three paragraphs, hyperlinks, no separate",
       "<w:p>" + B + I("TOC ") + I("\\h ") + I("\\o") + "</w:p><w:p><w:pPr><w:pStyle w:val=\"TOC1\"/></w:pPr>" + old +
           "</w:p><w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr>" + old + E + "<w:r><w:t>tail</w:t></w:r></w:p>",
       three, true, true,
       "<w:p>" + ppr(1) + B + I("TOC ") + I("\\h ") + I("\\o") + S + runs("Intro", "_Toc1", true) + "</w:p><w:p>" +
           ppr(2) + runs("Scope", "_Toc2", true) + "</w:p><w:p>" + ppr(1, "<w:jc w:val=\"left\"/>") +
           runs("End", "_Toc3", true) + E + "<w:r><w:t>tail</w:t></w:r></w:p>"},
      {"no entries over three paragraphs",
       "<w:p>" + B + I("TOC") + S + old + "</w:p><w:p>" + old + "</w:p><w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr>" + old +
           E + "<w:r><w:t>t</w:t></w:r></w:p>",
       {}, false, true,
       "<w:p>" + B + I("TOC") + S + "<w:r><w:t xml:space=\"preserve\">No table of contents entries found.</w:t></w:r>" +
           "</w:p><w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr>" + E + "<w:r><w:t>t</w:t></w:r></w:p>"},
      {"one entry over two paragraphs",
       "<w:p>" + B + I("TOC") + S + old + "</w:p><w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr>" + old + E + "</w:p>", one,
       false, true,
       "<w:p>" + ppr(1) + B + I("TOC") + S + runs("Intro", "_Toc1", false) +
           "</w:p><w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr>" + E + "</w:p>"},
      {"own style kept, tabs replaced, tab after keepNext",
       "<w:p><w:pPr><w:pStyle w:val=\"Contents\"/><w:keepNext/><w:tabs><w:tab w:val=\"left\" w:pos=\"5\"/></w:tabs>"
       "<w:spacing w:after=\"0\"/></w:pPr>" + B + I("TOC") + S + old + E + "</w:p>",
       one, false, true,
       "<w:p><w:pPr><w:pStyle w:val=\"Contents\"/><w:keepNext/><w:tabs><w:tab w:val=\"right\" w:leader=\"dot\" "
       "w:pos=\"9350\"/></w:tabs><w:spacing w:after=\"0\"/></w:pPr>" + B + I("TOC") + S + runs("Intro", "_Toc1", false) + E +
           "</w:p>"},
      {"in a table cell", "<w:tbl><w:tr><w:tc><w:p>" + B + I("TOC") + S + "</w:p><w:p>" + old + "</w:p><w:p>" + E +
                              "</w:p></w:tc></w:tr></w:tbl>",
       one, false, true,
       "<w:tbl><w:tr><w:tc><w:p>" + ppr(1) + B + I("TOC") + S + runs("Intro", "_Toc1", false) + "</w:p><w:p>" + E +
           "</w:p></w:tc></w:tr></w:tbl>"},
      {"separate and end in one run",
       "<w:p>" + B + I("TOC") + "<w:r><w:fldChar w:fldCharType=\"separate\"/><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
       one, false, false, ""},
      {"begin and end in one run",
       "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/><w:instrText>TOC</w:instrText><w:fldChar w:fldCharType=\"end\"/>"
       "</w:r></w:p>",
       one, false, false, ""},
      {"end paragraph inside a table after the begin paragraph",
       "<w:p>" + B + I("TOC") + S + "</w:p><w:tbl><w:tr><w:tc><w:p>" + old + E + "</w:p></w:tc></w:tr></w:tbl>", one,
       false, false, ""},
      {"separate in another paragraph",
       "<w:p>" + B + I("TOC") + "</w:p><w:p>" + S + old + E + "</w:p>", one, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dom dom;
    const auto b = testdocx::parse_body(dom, c.body);
    const auto list = fields::collect_fields(dom, b);
    ASSERT_EQ(list.size(), 1u);
    // Taken before the call, so that a refused field is shown to leave no half-made edit behind.
    const std::string before = inner_of(dom, b);
    // 9350 is the position of the right tab that `ppr` expects in every entry.
    EXPECT_EQ(fields::write_toc(dom, list.front(), c.entries, c.links, 9350), c.written);
    // Serialized empty elements have a space before the slash, so the expected text is passed
    // through `spaced` before the comparison.
    EXPECT_EQ(inner_of(dom, b), c.written ? spaced(c.after) : before);
  }
}

TEST(FieldsHeadings, StyleAndOutlineLevels) {
  Dom dom;
  // The paragraphs mix the sources of a level: a style id, a style name, an outline level, and an
  // outline level that competes with a style. The blank heading, the one with Heading10 and
  // outline level 9, and the plain one must not be listed in any of the reads below.
  const auto b = testdocx::parse_body(
      dom,
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>One</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/><w:outlineLvl w:val=\"0\"/></w:pPr><w:r><w:t>Two</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"MyHead\"/></w:pPr><w:r><w:t xml:space=\"preserve\"> Three\t3 </w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Heading4\"/></w:pPr><w:r><w:t>Four</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t xml:space=\"preserve\"> \t </w:t></w:r></w:p>"
      "<w:p><w:pPr><w:outlineLvl w:val=\"2\"/></w:pPr><w:r><w:t>Outlined</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Heading10\"/><w:outlineLvl w:val=\"9\"/></w:pPr><w:r><w:t>No</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Plain</w:t></w:r></w:p>");
  // Maps style ids to style names. MyHead gets level 3 from its name "heading 3", while Heading4
  // keeps level 4 from its id although its name says nothing about a level.
  const std::map<std::string, std::string, std::less<>> names = {{"MyHead", "heading 3"}, {"Heading4", "x"}};
  const auto paragraphs = inspect::body_paragraph_nodes(dom, b);
  // Flattens the result into "text/level;" items, so that one string comparison covers the choice,
  // the order and the levels.
  const auto read = [&](bool outline, std::uint8_t lo, std::uint8_t hi) {
    std::string out;
    for (const auto& h : fields::headings(dom, paragraphs, names, outline, lo, hi))
      out += h.text + "/" + std::to_string(h.level) + ";";
    return out;
  };
  // The text is trimmed and its tab becomes one space: " Three\t3 " is read as "Three 3".
  EXPECT_EQ(read(false, 1, 9), "One/1;Two/2;Three 3/3;Four/4;");
  // Outline levels count from 0, so value 2 gives level 3. With outlines on, they also win over
  // the style: "Two" has Heading2 but outline level 0, and moves from level 2 to level 1.
  EXPECT_EQ(read(true, 1, 9), "One/1;Two/1;Three 3/3;Four/4;Outlined/3;");
  // The range is applied to the final level, and both ends belong to it.
  EXPECT_EQ(read(true, 1, 3), "One/1;Two/1;Three 3/3;Outlined/3;");
  EXPECT_EQ(read(false, 2, 2), "Two/2;");
}

TEST(FieldsBookmarkNamer, IdsAndNamesAvoidThoseInUse) {
  Dom dom;
  const auto b = testdocx::parse_body(
      dom,
      "<w:p><w:bookmarkStart w:id=\"3\" w:name=\"_Toc100000001\"/><w:bookmarkStart w:id=\"7\" w:name=\"a\"/>"
      "<w:bookmarkStart w:id=\"x\" w:name=\"_Toc100000003\"/><w:bookmarkStart w:id=\"+2\"/></w:p>");
  auto namer = fields::BookmarkNamer::make(dom, b);
  // One more than the highest numeric id, 7; the id "x" is not a number and is passed over.
  EXPECT_EQ(namer.next_id, 8u);
  // 100000001 is taken in the body, so the search goes on to 2. The next call must skip both this
  // new name, which is not in the body yet, and the taken 3, and so gives 4.
  EXPECT_EQ(namer.new_name(), "_Toc100000002");
  EXPECT_EQ(namer.new_name(), "_Toc100000004");
  Dom empty;
  const auto e = testdocx::parse_body(empty, "<w:p/>");
  auto fresh = fields::BookmarkNamer::make(empty, e);
  // With no bookmarks, ids start at 0 and names at 100000001.
  EXPECT_EQ(fresh.next_id, 0u);
  EXPECT_EQ(fresh.new_name(), "_Toc100000001");
}

TEST(FieldsTextWidth, FinalSectionColumn) {
  // The width is the page width less the left and right margins and the gutter: 12240 - 1440 -
  // 1440 - 720 = 8640. Missing values fall back to a 12240 page with margins of 1440, and so does
  // the page width with a fraction. 2000 - 2880 would be negative, so the result is held at 720.
  // The last case exceeds 64 bits and must stop at the maximum instead of wrapping round.
  const struct {
    const char* sect;
    std::int64_t want;
  } cases[] = {
      {"", 9360},
      {"<w:sectPr><w:pgSz w:w=\"12240\"/><w:pgMar w:left=\"1440\" w:right=\"1440\"/></w:sectPr>", 9360},
      {"<w:sectPr><w:pgSz w:w=\"12240\"/><w:pgMar w:left=\"1440\" w:right=\"1440\" w:gutter=\"720\"/></w:sectPr>", 8640},
      {"<w:sectPr><w:pgSz w:w=\"1440.5\"/><w:pgMar w:left=\"1in\"/></w:sectPr>", 9360},
      {"<w:sectPr><w:pgSz w:w=\"2000\"/></w:sectPr>", 720},
      {"<w:sectPr><w:pgSz w:w=\"9223372036854775807\"/><w:pgMar w:left=\"-9223372036854775808\"/></w:sectPr>",
       INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sect);
    Dom dom;
    const auto b = testdocx::parse_body(dom, std::string("<w:p/>") + c.sect);
    EXPECT_EQ(fields::text_width(dom, b), c.want);
  }
}

// Rebuilds the body's tables; gives the report of each and the body after.
TEST(FieldsRebuildTocs, SelectsSwitchesAndBookmarksHeadings) {
  // One heading has no bookmark, one already carries a _Toc bookmark, and the last paragraph is no
  // heading.
  const std::string headings =
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>One</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/></w:pPr><w:bookmarkStart w:id=\"4\" w:name=\"_Toc482\"/>"
      "<w:r><w:t>Two</w:t></w:r><w:bookmarkEnd w:id=\"4\"/></w:p>"
      "<w:p><w:r><w:t>Three</w:t></w:r></w:p>";
  // A level range may be one number and may hold spaces or a plus sign, but it must run upwards
  // within 1 to 9. Plain text after TOC, the \t switch and a \* format other than MERGEFORMAT
  // leave the table alone, so that a request which cannot be met does not replace the old result.
  const struct {
    const char* instr;
    bool rebuilt;
  } cases[] = {
      {"TOC \\o \"1-3\" \\h \\z \\u", true}, {"TOC", true},           {"TOC \\o \"2\"", true},
      {"TOC \\o \" 1 - +3 \"", true},        {"TOC \\o \"3-1\"", false}, {"TOC \\o \"0-3\"", false},
      {"TOC \\o \"1-10\"", false},           {"TOC \\o \"1-3\" \\t \"Title,1\"", false},
      {"TOC text", false},                   {"TOC \\* roman", false},  {"TOC \\w \\x \\* MERGEFORMAT", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instr);
    Dom dom;
    const auto b = testdocx::parse_body(dom, "<w:p>" + field(c.instr, "<w:r><w:t>old</w:t></w:r>") + "</w:p>" + headings);
    const auto tocs = fields::rebuild_tocs(dom, b, fields::collect_fields(dom, b), {});
    // There is one entry for each rebuilt table, holding its text from before the rebuild; a table
    // that is left alone has none.
    EXPECT_EQ(tocs.old_texts.size(), c.rebuilt ? 1u : 0u);
    if (c.rebuilt) {
      EXPECT_EQ(tocs.old_texts.begin()->second, "old");
    }
  }
  // Two tables: the second reuses the first one's bookmarks; the existing
  // _Toc bookmark is kept; new ids follow the highest.
  Dom dom;
  const auto b = testdocx::parse_body(dom, "<w:p>" + field("TOC \\o \"1-1\"") + "</w:p><w:p>" +
                                               field("TOC \\o \"1-2\" \\h") + "</w:p>" + headings);
  const auto tocs = fields::rebuild_tocs(dom, b, fields::collect_fields(dom, b), {});
  EXPECT_EQ(tocs.old_texts.size(), 2u);
  // The deeper of the two tables decides: levels 1 and 2 give 2.
  EXPECT_EQ(tocs.max_level, std::optional<std::uint8_t>(2));
  const auto names = fields::bookmark_names(dom, b);
  // "One" is listed by both tables yet has one bookmark, and "Two" has kept its own.
  EXPECT_EQ(names, (std::vector<std::string>{"_Toc100000001", "_Toc482"}));
  const std::string after = inner_of(dom, b);
  // The id is 4 + 1 = 5. The start mark has to follow the pPr, which must stay the paragraph's
  // first child, and the end mark comes after the last run.
  EXPECT_NE(after.find("<w:pStyle w:val=\"Heading1\" /></w:pPr><w:bookmarkStart w:id=\"5\" w:name=\"_Toc100000001\" />"
                       "<w:r><w:t>One</w:t></w:r><w:bookmarkEnd w:id=\"5\" /></w:p>"),
            std::string::npos);
  EXPECT_NE(after.find(" PAGEREF _Toc482 \\h "), std::string::npos);
}

}  // namespace
