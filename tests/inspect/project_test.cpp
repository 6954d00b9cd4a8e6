/*
 * Checks how a w:p element is flattened into plain text with enough bookkeeping to map that text
 * back to the document. project_paragraph walks a paragraph and returns the text, segments that
 * tie text ranges to elements and runs, format spans, field marks, a page break flag and a set of
 * limitations naming what the text does not fully show. A table of short paragraphs covers the
 * walk, and separate tests cover offsets, nesting and span merging. The later tests go one level
 * up: choosing which paragraphs belong to a body or story, and building numbered records from
 * them. Segment offsets count bytes while span offsets count characters, so the two must not be
 * mixed.
 */
#include "inspect/project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "inspect/test_docx.h"
#include "namespaces.h"

namespace {

using inspect::SegmentKind;
using xmllinq::Dom;
using xmllinq::NodeId;

// The set iterates in sorted order, so expected strings must list their kinds sorted too, as in
// "drawing,text_box_omitted".
std::string joined(const std::set<std::string>& kinds) {
  std::string out;
  for (const auto& k : kinds) {
    if (!out.empty()) out += ",";
    out += k;
  }
  return out;
}

// The body must hold at least one w:p, because front() on an empty list is undefined. Descendants
// come in document order, so an outer paragraph is returned ahead of one inside its text box. The
// id is meaningful only together with the dom it came from.
NodeId first_paragraph(Dom& dom, std::string_view body) {
  const NodeId b = testdocx::parse_body(dom, body);
  return dom.descendants(b, namespaces::W::p()).front();
}

struct ProjectionCase {
  const char* name;
  const char* paragraph;  // one w:p
  const char* text;
  // Compared with the output of joined(): sorted, separated by commas without spaces, and empty
  // when nothing was flagged.
  const char* limitations;
  bool page_break;
};

// A page break sets the flag and adds no text, a column break adds only a limitation, and a
// wrapping break or w:cr adds a newline. Deleted and moved-away text is dropped, while inserted
// and moved-in text stays; both sides are flagged as one "revision". A w:sym becomes U+FFFC
// because its glyph depends on the font. Alternate content between runs yields its Choice, but
// inside a run the Choice text is not used: the row without a Fallback gives nothing, and the
// symEx row gives its Fallback emoji.
const ProjectionCase PROJECTION_CASES[] = {
    {"empty", "<w:p/>", "", "", false},
    {"text_tab_text", "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>", "a\tb", "", false},
    {"page_break", "<w:p><w:r><w:t>x</w:t><w:br w:type=\"page\"/></w:r></w:p>", "x", "", true},
    {"column_break", "<w:p><w:r><w:br w:type=\"column\"/></w:r></w:p>", "", "column_break", false},
    {"wrapping_break", "<w:p><w:r><w:br w:type=\"textWrapping\"/><w:cr/></w:r></w:p>", "\n\n", "", false},
    {"hyphens_symbol",
     "<w:p><w:r><w:noBreakHyphen/><w:softHyphen/><w:sym w:font=\"Symbol\" w:char=\"F020\"/><w:ptab/></w:r></w:p>",
     "\u2011\u00AD\uFFFC\t", "sym", false},
    {"del_and_ins",
     "<w:p><w:del w:id=\"1\"><w:r><w:delText>gone</w:delText><w:t>hidden</w:t></w:r></w:del>"
     "<w:ins w:id=\"2\"><w:r><w:t>new</w:t></w:r></w:ins></w:p>",
     "new", "revision", false},
    {"move_from_to",
     "<w:p><w:moveFrom><w:r><w:t>old</w:t></w:r></w:moveFrom><w:moveTo><w:r><w:t>here</w:t></w:r></w:moveTo></w:p>",
     "here", "revision", false},
    {"hyperlink", "<w:p><w:hyperlink r:id=\"rId9\"><w:r><w:t>link</w:t></w:r></w:hyperlink></w:p>", "link",
     "hyperlink", false},
    {"simple_field", "<w:p><w:fldSimple w:instr=\"PAGE\"><w:r><w:t>3</w:t></w:r></w:fldSimple></w:p>", "3", "field",
     false},
    {"smart_tag_props",
     "<w:p><w:smartTag><w:smartTagPr/><w:r><w:t>st</w:t></w:r></w:smartTag><w:customXml><w:r><w:t>cx</w:t></w:r>"
     "</w:customXml></w:p>",
     "stcx", "unknown:smartTagPr", false},
    {"inline_control",
     "<w:p><w:sdt><w:sdtPr><w:r><w:t>no</w:t></w:r></w:sdtPr><w:sdtContent><w:r><w:t>in</w:t></w:r></w:sdtContent>"
     "</w:sdt></w:p>",
     "in", "content_control", false},
    {"alternate_content",
     "<w:p><mc:AlternateContent><mc:Choice Requires=\"w14\"><w:r><w:t>c</w:t></w:r></mc:Choice>"
     "<mc:Fallback><w:r><w:t>f</w:t></w:r></mc:Fallback></mc:AlternateContent></w:p>",
     "c", "alternate_content", false},
    {"alternate_content_in_run",
     "<w:p><w:r><mc:AlternateContent><mc:Choice><w:t>c</w:t></mc:Choice></mc:AlternateContent></w:r></w:p>", "",
     "alternate_content", false},
    {"symbol_extension_in_run",
     "<w:p><w:r><mc:AlternateContent xmlns:w16se=\"http://schemas.microsoft.com/office/word/2015/wordml/symex\">"
     "<mc:Choice Requires=\"w16se\"><w16se:symEx w16se:font=\"Segoe UI Emoji\" w16se:char=\"1F431\"/></mc:Choice>"
     "<mc:Fallback><w:t>\xF0\x9F\x90\xB1</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>",
     "\xF0\x9F\x90\xB1", "alternate_content", false},
    {"math_and_unknown", "<w:p><m:oMath/><w:r><w:t>x</w:t><w:foo/></w:r><w:bar/></w:p>", "x",
     "unknown:bar,unknown:foo,unknown:oMath", false},
    {"drawing_text_box",
     "<w:p><w:r><w:drawing><w:txbxContent><w:p><w:r><w:t>inside</w:t></w:r></w:p></w:txbxContent></w:drawing>"
     "<w:pict/></w:r></w:p>",
     "", "drawing,text_box_omitted", false},
    {"note_reference", "<w:p><w:r><w:footnoteReference w:id=\"1\"/></w:r><w:r><w:endnoteReference w:id=\"1\"/></w:r></w:p>",
     "", "note_reference", false},
    {"complex_field",
     "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>"
     "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>5</w:t></w:r>"
     "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
     "5", "field", false},
    {"ignored_marks",
     "<w:p><w:pPr><w:pStyle w:val=\"X\"/></w:pPr><w:proofErr/><w:bookmarkStart w:id=\"0\"/><w:commentRangeStart "
     "w:id=\"1\"/><w:r><w:rPr><w:b/></w:rPr><w:lastRenderedPageBreak/><w:commentReference w:id=\"1\"/>"
     "<w:t>ok</w:t></w:r><w:bookmarkEnd w:id=\"0\"/><w:permStart/><w:permEnd/></w:p>",
     "ok", "", false},
    {"text_not_in_text_box_paragraph", "<w:p><w:r><w:t xml:space=\"preserve\"> a </w:t></w:r></w:p>", " a ", "", false},
};

// Each row gets a fresh Dom, so no nodes carry over between cases.
TEST(InspectProject, ProjectsTheWalkTables) {
  for (const auto& c : PROJECTION_CASES) {
    SCOPED_TRACE(c.name);
    Dom dom;
    const NodeId p = first_paragraph(dom, c.paragraph);
    const auto proj = inspect::project_paragraph(dom, p);
    EXPECT_EQ(proj.text, c.text);
    EXPECT_EQ(joined(proj.limitations), c.limitations);
    EXPECT_EQ(proj.page_break, c.page_break);
    // Segments cover the text exactly once, in order.
    std::size_t pos = 0;
    for (const auto& s : proj.segments) {
      EXPECT_EQ(s.start, pos);
      // Equal bounds are allowed, because an empty w:t produces a segment of zero length.
      EXPECT_LE(s.start, s.end);
      pos = s.end;
    }
    // Closes the coverage check: without it, text after the last segment would go unnoticed. For
    // an empty paragraph there are no segments and both sides are 0.
    EXPECT_EQ(pos, proj.text.size());
  }
}

// Each child of the run yields one segment here, so the child list and the segment list can be
// compared index by index.
TEST(InspectProject, SegmentsMapBackToRunsAndElements) {
  Dom dom;
  const NodeId p = first_paragraph(dom, "<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:t/></w:r></w:p>");
  const NodeId run = dom.elements(p).front();
  const auto kids = dom.elements(run);
  const auto proj = inspect::project_paragraph(dom, p);
  ASSERT_EQ(proj.segments.size(), 4u);
  // The text is "a\tb". The tab takes 1 to 2 and is Synthetic, since its character stands for an
  // element and is not read from a w:t. The empty w:t lands at 3 to 3.
  const std::pair<std::size_t, std::size_t> ranges[] = {{0, 1}, {1, 2}, {2, 3}, {3, 3}};
  const SegmentKind kinds[] = {SegmentKind::Text, SegmentKind::Synthetic, SegmentKind::Text, SegmentKind::Text};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(proj.segments[i].start, ranges[i].first);
    EXPECT_EQ(proj.segments[i].end, ranges[i].second);
    EXPECT_EQ(proj.segments[i].kind, kinds[i]);
    EXPECT_EQ(proj.segments[i].node, kids[i]);
    EXPECT_EQ(proj.segments[i].run, run);
    EXPECT_TRUE(proj.segments[i].top_level);
  }
  // The empty w:t gives a segment but adds no format stretch beyond the text.
  ASSERT_EQ(proj.spans.size(), 1u);
  EXPECT_EQ(proj.spans[0].end, 3u);
}

// A segment is top level when its run is not wrapped in a container and no complex field is open
// at that point.
TEST(InspectProject, TopLevelIsClearedByContainersAndOpenFields) {
  Dom dom;
  // Field depth through this paragraph: begin raises it to 1, separate leaves it there so "5" is
  // inside the field, the first end returns it to 0, and the second end has nothing to close. If
  // the depth went to -1, "d" could be misjudged, and so could a later field.
  const NodeId p = first_paragraph(
      dom,
      "<w:p><w:r><w:t>a</w:t></w:r><w:ins><w:r><w:t>b</w:t></w:r></w:ins>"
      "<w:hyperlink><w:r><w:t>c</w:t></w:r></w:hyperlink>"
      "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>X</w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/><w:t>5</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"end\"/><w:t>d</w:t></w:r></w:p>");
  const auto proj = inspect::project_paragraph(dom, p);
  EXPECT_EQ(proj.text, "abc5d");
  ASSERT_EQ(proj.segments.size(), 5u);
  EXPECT_TRUE(proj.segments[0].top_level);
  EXPECT_FALSE(proj.segments[1].top_level);  // inside w:ins
  EXPECT_FALSE(proj.segments[2].top_level);  // inside w:hyperlink
  EXPECT_FALSE(proj.segments[3].top_level);  // the field result
  EXPECT_TRUE(proj.segments[4].top_level);   // a stray end never drops below zero
  // One mark for each w:fldChar, holding the text offset reached at that moment: begin and
  // separate both at 3, after "abc", and both ends at 4, after "5". The instruction text "X" adds
  // nothing to the text, so it does not shift them.
  EXPECT_EQ(proj.field_marks, (std::vector<std::size_t>{3, 3, 4, 4}));
}

// The five runs hold one character each, and four spans are expected because x and y have the same
// effective format. The merge works on the resolved values, so a bare w:b equals one with
// w:val="true".
TEST(InspectProject, SpansCountCharactersAndMergeEqualNeighbours) {
  Dom dom;
  const NodeId p = first_paragraph(
      dom,
      "<w:p><w:r><w:t>\u00e9</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>x</w:t></w:r>"
      "<w:r><w:rPr><w:b w:val=\"true\"/></w:rPr><w:t>y</w:t></w:r>"
      "<w:r><w:rPr><w:b w:val=\"false\"/><w:u w:val=\"none\"/><w:highlight w:val=\"none\"/></w:rPr><w:t>z</w:t></w:r>"
      "<w:r><w:rPr><w:i w:val=\"0\"/><w:u/><w:highlight w:val=\"yellow\"/></w:rPr><w:t>w</w:t></w:r></w:p>");
  const auto proj = inspect::project_paragraph(dom, p);
  // é takes two bytes in UTF-8, so the segment ends at 2, while the first span below ends at 1.
  EXPECT_EQ(proj.segments[0].end, 2u);  // bytes
  ASSERT_EQ(proj.spans.size(), 4u);
  EXPECT_EQ(proj.spans[0], (inspect::Span{0, 1, false, false, false, std::nullopt}));
  EXPECT_EQ(proj.spans[1], (inspect::Span{1, 3, true, false, false, std::nullopt}));
  // For z, the values "false" and "none" switch a property off, giving the same format as é. The
  // two stay separate because x and y lie between them.
  EXPECT_EQ(proj.spans[2], (inspect::Span{3, 4, false, false, false, std::nullopt}));
  // Italic "0" reads as off, while w:u with no value counts as underlined.
  EXPECT_EQ(proj.spans[3], (inspect::Span{4, 5, false, false, true, std::string("yellow")}));
}

// All three entries have the same format. The first two meet at 1 and become 0 to 2; the third
// starts at 3, so the gap at "c" keeps it apart.
TEST(InspectProject, FormatEntriesMergeOnlyWhenTheyTouch) {
  std::vector<inspect::FormatEntry> entries = {{0, 1, {}}, {1, 2, {}}, {3, 4, {}}};
  const auto spans = inspect::merge_spans("abcd", entries);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].end, 2u);
  EXPECT_EQ(spans[1].start, 3u);
}

TEST(InspectProject, WalkTablesAreSortedAndComplete) {
  // adjacent_find looks for a neighbouring pair that is not strictly ascending, and reaching the
  // end means there is none. Equal names count as a failure, so this rules out duplicates as well
  // as disorder.
  auto sorted = [](const auto& table) {
    return std::adjacent_find(std::begin(table), std::end(table),
                              [](const auto& a, const auto& b) { return !(a.local < b.local); }) == std::end(table);
  };
  EXPECT_TRUE(sorted(inspect::CONTAINER_RULES));
  EXPECT_TRUE(sorted(inspect::RUN_RULES));
  // The sizes are pinned so that a rule cannot be lost unnoticed. Adding or removing one on
  // purpose means changing the number here too.
  EXPECT_EQ(std::size(inspect::CONTAINER_RULES), 13u);
  EXPECT_EQ(util::range_markers::count(inspect::IGNORED_MARKERS), 11u);
  EXPECT_EQ(std::size(inspect::RUN_RULES), 32u);
}

// The body holds four w:p elements and three are selected: table cells and block content controls
// are entered, the text box is not.
TEST(InspectProject, ParagraphSelectionLeavesOutTextBoxesAndSeparatorNotes) {
  Dom dom;
  const NodeId body = testdocx::parse_body(
      dom,
      "<w:p><w:r><w:t>one</w:t><w:drawing><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p></w:txbxContent>"
      "</w:drawing></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:sdt><w:sdtContent><w:p><w:r><w:t>ctl</w:t></w:r></w:p></w:sdtContent></w:sdt>");
  const auto nodes = inspect::body_paragraph_nodes(dom, body);
  ASSERT_EQ(nodes.size(), 3u);
  const auto paras = inspect::paragraphs_of(dom, nodes, "body");
  EXPECT_EQ(paras[0].text, "one");
  EXPECT_EQ(paras[1].text, "cell");
  EXPECT_TRUE(paras[1].in_table);
  // Numbers are given after selection. The text box paragraph takes none, so the paragraph in the
  // control is 2 and not 3.
  EXPECT_EQ(paras[2].id, "body:p:2");
  EXPECT_EQ(paras[2].index, 2u);
  // The omitted box is still reported on the paragraph that contains it, so a reader can tell that
  // text is missing.
  EXPECT_EQ(paras[0].limitations, (std::vector<std::string>{"drawing", "text_box_omitted"}));

  Dom notes;
  const auto doc = xmllinq::parse::parse_xdocument(
      notes, testdocx::part_xml("w:footnotes",
                                "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p/></w:footnote>"
                                "<w:footnote w:type=\"continuationSeparator\" w:id=\"0\"><w:p/></w:footnote>"
                                "<w:footnote w:type=\"continuationNotice\" w:id=\"1\"><w:p/></w:footnote>"
                                "<w:footnote w:id=\"2\"><w:p><w:r><w:t>n</w:t></w:r></w:p></w:footnote>"
                                "<w:footnote w:type=\"normal\" w:id=\"3\"><w:p/></w:footnote>"));
  const NodeId root = *notes.root(doc);
  // Same root, two selections: the body version takes the paragraph of every note, while the story
  // version skips the three separator and continuation types. The untyped note and the one typed
  // "normal" remain.
  EXPECT_EQ(inspect::body_paragraph_nodes(notes, root).size(), 5u);
  EXPECT_EQ(inspect::story_paragraph_nodes(notes, root).size(), 2u);
}

// A w:numPr is enough to set numbered; a w:numId of 0 does not turn it off. A w:pStyle without
// w:val gives no style at all, not an empty name.
TEST(InspectProject, ParagraphRecordsReadStyleAndNumbering) {
  Dom dom;
  const NodeId body = testdocx::parse_body(
      dom,
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:numPr><w:numId w:val=\"0\"/></w:numPr></w:pPr></w:p>"
      "<w:p><w:pPr><w:pStyle/></w:pPr></w:p><w:p/>");
  // The prefix is only a label from the caller, so a body paragraph can carry a header1 id here.
  const auto paras = inspect::paragraphs_of(dom, inspect::body_paragraph_nodes(dom, body), "header1");
  ASSERT_EQ(paras.size(), 3u);
  EXPECT_EQ(paras[0].style, std::optional<std::string>("Heading1"));
  EXPECT_TRUE(paras[0].numbered);
  EXPECT_EQ(paras[1].style, std::nullopt);
  EXPECT_FALSE(paras[1].numbered);
  EXPECT_EQ(paras[2].id, "header1:p:2");
}

// A walk that used one call frame per nested w:ins could exhaust the stack at this depth. The same
// input goes through the parser and the descendant search first, so they must cope with it as
// well.
TEST(InspectProject, DeepNestingDoesNotRecurse) {
  std::string body = "<w:p>";
  for (int i = 0; i < 5000; ++i) body += "<w:ins>";
  body += "<w:r><w:t>deep</w:t></w:r>";
  for (int i = 0; i < 5000; ++i) body += "</w:ins>";
  body += "</w:p>";
  Dom dom;
  const NodeId p = first_paragraph(dom, body);
  EXPECT_EQ(inspect::project_paragraph(dom, p).text, "deep");
}

}  // namespace
