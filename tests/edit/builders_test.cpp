/*
 * Exercises editing from single changes in a paragraph's DOM up to whole transactions. The DOM
 * tests parse a fragment into a Tree, call an edit function on it and mostly compare the exact
 * XML, which makes the order of children in w:pPr and w:rPr part of the check. The Apply tests
 * build a package and a JSON plan, then run apply_plan or drive a Transaction through start,
 * resolve and apply in that order. Offsets count characters of the paragraph's projected text,
 * with a tab as one.
 */
#include "edit/builders.h"

#include <gtest/gtest.h>

#include <string>

#include "edit/apply_plan.h"
#include "edit/plan.h"
#include "edit/transaction.h"
#include "edit/whole.h"
#include "namespaces.h"
#include "support/xml_tree.h"
#include "support/zip_builder.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

struct Tree : testxml::Tree {
  using testxml::Tree::Tree;
  // Projects the paragraph afresh on each call, so the segments match the tree as it stands at
  // that moment. Ask again after an edit instead of keeping an old list.
  std::vector<inspect::Segment> segments() const { return inspect::project_paragraph(dom, root).segments; }
};

TEST(TextEdits, InsertionsReplacementsAndBreaks) {
  struct Case {
    const char* paragraph;
    // A half-open range: equal values insert without removing anything, and 1, 3 over "ab" and
    // "cd" replaces "bc".
    std::size_t start, end;
    const char* text;
    // Chooses the run for an insertion on a run boundary. At offset 2 between bold "ab" and plain
    // "cd", true extends the run before to "abX" and false the run after to "Xcd".
    bool join;
    const char* expected;
  };
  // Replaced text lands in the run where the range starts: "ZZ" over 1 to 3 gives bold "aZZ" and
  // leaves "d" plain. In the last case the comment reference lies inside the deleted range and its
  // run goes too.
  const Case cases[] = {
      {"<w:r><w:t>xy</w:t></w:r>", 2, 2, "a\tb", true, "<w:p><w:r><w:t>xya</w:t><w:tab/><w:t>b</w:t></w:r></w:p>"},
      {"<w:r><w:t>abc</w:t></w:r>", 0, 0, "\tz", false, "<w:p><w:r><w:tab/><w:t>zabc</w:t></w:r></w:p>"},
      {"<w:r><w:rPr><w:b/></w:rPr><w:t>ab</w:t></w:r><w:r><w:t>cd</w:t></w:r>", 2, 2, "X", true,
       "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>abX</w:t></w:r><w:r><w:t>cd</w:t></w:r></w:p>"},
      {"<w:r><w:rPr><w:b/></w:rPr><w:t>ab</w:t></w:r><w:r><w:t>cd</w:t></w:r>", 2, 2, "X", false,
       "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>ab</w:t></w:r><w:r><w:t>Xcd</w:t></w:r></w:p>"},
      {"<w:r><w:rPr><w:b/></w:rPr><w:t>ab</w:t></w:r><w:r><w:t>cd</w:t></w:r>", 1, 3, "ZZ", true,
       "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>aZZ</w:t></w:r><w:r><w:t>d</w:t></w:r></w:p>"},
      {"<w:r><w:tab/><w:t>x</w:t></w:r>", 0, 1, "T", true, "<w:p><w:r><w:t>T</w:t><w:t>x</w:t></w:r></w:p>"},
      {"<w:r><w:tab/><w:t>x</w:t></w:r>", 0, 1, "", true, "<w:p><w:r><w:t>x</w:t></w:r></w:p>"},
      {"<w:r><w:t>ab</w:t></w:r><w:r><w:commentReference w:id=\"1\"/></w:r><w:r><w:t>cd</w:t></w:r>", 1, 3, "", true,
       "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>d</w:t></w:r></w:p>"},
  };
  for (const auto& c : cases) {
    Tree t(c.paragraph);
    edit::apply_text_edit(t.dom, t.segments(), c.start, c.end, c.text, c.join);
    EXPECT_EQ(t.xml(), c.expected) << c.paragraph;
  }
}

TEST(TextEdits, SplitAndFormatRanges) {
  Tree t("<w:r><w:rPr><w:i/></w:rPr><w:t>ab</w:t><w:tab/><w:t>cd</w:t></w:r>");
  const auto segs = t.segments();
  // The offset belongs to the paragraph, not the segment: "ab" covers 0 to 2, the tab 2 to 3 and
  // "cd" 3 to 5, so 4 falls between "c" and "d". The new run gets a copy of the italic property.
  edit::split_run_at(t.dom, segs[2], 4);
  EXPECT_EQ(t.xml(),
            "<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>ab</w:t><w:tab/><w:t>c</w:t></w:r>"
            "<w:r><w:rPr><w:i/></w:rPr><w:t>d</w:t></w:r></w:p>");
  Tree f("<w:r><w:t>plain text</w:t></w:r>");
  edit::RunFormat off;
  // False differs from unset: it writes an explicit w:val="0" for w:b and w:bCs.
  off.bold = false;
  edit::format_range(f.dom, f.root, 6, 10, off);
  EXPECT_EQ(f.xml(), "<w:p><w:r><w:t>plain </w:t></w:r><w:r><w:rPr><w:b w:val=\"0\"/><w:bCs w:val=\"0\"/></w:rPr>"
                     "<w:t>text</w:t></w:r></w:p>");
  // A format with nothing set must not leave an empty w:rPr behind.
  edit::format_range(f.dom, f.root, 0, 6, edit::RunFormat{});
  EXPECT_EQ(f.xml().find("<w:rPr></w:rPr>"), std::string::npos);
  // The new size elements have to land between w:color and w:u, with w:rPrChange still last, so
  // the run already holds neighbours on both sides.
  Tree r("<w:r><w:rPr><w:rFonts w:ascii=\"A\"/><w:b/><w:color w:val=\"auto\"/><w:u w:val=\"single\"/>"
         "<w:rPrChange w:id=\"1\"/></w:rPr><w:t>x</w:t></w:r>");
  edit::RunFormat size;
  // The value is in half-points, so 24 means 12 pt and is written to w:sz and w:szCs as it is.
  size.size_pt = edit::HalfPoints{24};
  // With no highlight present, "none" adds no element.
  size.highlight = "none";
  const NodeId rpr = *r.dom.element(*r.dom.element(r.root, namespaces::W::r()), namespaces::W::r_pr());
  edit::apply_run_format(r.dom, rpr, size);
  EXPECT_EQ(r.xml(rpr),
            "<w:rPr><w:rFonts w:ascii=\"A\"/><w:b/><w:color w:val=\"auto\"/><w:sz w:val=\"24\"/>"
            "<w:szCs w:val=\"24\"/><w:u w:val=\"single\"/><w:rPrChange w:id=\"1\"/></w:rPr>");
}

TEST(CommentMarkers, AnchorsRepliesAndRemoval) {
  Tree t("<w:r><w:t>one two three</w:t></w:r>");
  // Offsets 4 to 7 cover "two" and 5 is the comment id. The run is split at both ends so that the
  // range markers can stand between runs, and the reference gets its own run after the range end.
  edit::anchor_comment(t.dom, t.root, 4, 7, 5);
  EXPECT_EQ(t.xml(),
            "<w:p><w:r><w:t>one </w:t></w:r><w:commentRangeStart w:id=\"5\"/><w:r><w:t>two</w:t></w:r>"
            "<w:commentRangeEnd w:id=\"5\"/><w:r><w:commentReference w:id=\"5\"/></w:r><w:r><w:t> three</w:t></w:r>"
            "</w:p>");
  // Each marker of reply 6 goes directly behind its counterpart for comment 5, so both comments
  // span the same text.
  edit::place_reply_markers(t.dom, {t.root}, 5, 6);
  EXPECT_EQ(t.xml(),
            "<w:p><w:r><w:t>one </w:t></w:r><w:commentRangeStart w:id=\"5\"/><w:commentRangeStart w:id=\"6\"/>"
            "<w:r><w:t>two</w:t></w:r><w:commentRangeEnd w:id=\"5\"/><w:commentRangeEnd w:id=\"6\"/>"
            "<w:r><w:commentReference w:id=\"5\"/></w:r><w:r><w:commentReference w:id=\"6\"/></w:r>"
            "<w:r><w:t> three</w:t></w:r></w:p>");
  // Runs that held only a reference disappear with it, but the text runs split earlier are not
  // merged again.
  edit::remove_comment_markers(t.dom, {t.root}, {"5", "6"});
  EXPECT_EQ(t.xml(), "<w:p><w:r><w:t>one </w:t></w:r><w:r><w:t>two</w:t></w:r><w:r><w:t> three</w:t></w:r></w:p>");
  // Without runs the markers still have to follow w:pPr, which must stay the first child of the
  // paragraph.
  Tree empty("<w:pPr><w:jc w:val=\"left\"/></w:pPr>");
  edit::anchor_span(empty.dom, empty.root, empty.root, 2);
  EXPECT_EQ(empty.xml(),
            "<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr><w:commentRangeStart w:id=\"2\"/><w:commentRangeEnd w:id=\"2\"/>"
            "<w:r><w:commentReference w:id=\"2\"/></w:r></w:p>");
}

TEST(Builders, ParagraphFormattingNumberingAndTables) {
  Tree model("<w:pPr><w:pStyle w:val=\"Heading1\"/><w:numPr/><w:rPr><w:b/></w:rPr><w:sectPr/></w:pPr>"
             "<w:r><w:rPr><w:b/></w:rPr><w:t>ab</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>abcd</w:t></w:r>");
  edit::RunSpec plain, empty, bold;
  plain.text = "new";
  bold.text = "x";
  bold.bold = true;
  // The new paragraph takes the model's style and numbering but not its w:sectPr, which would
  // start another section, nor the paragraph mark's w:rPr. The empty spec produces no run. Both
  // others take the italic of the model's second run, and the bold one adds w:b and w:bCs in front
  // of it.
  const NodeId p = edit::build_paragraph(model.dom, model.root, {plain, empty, bold}, std::nullopt);
  EXPECT_EQ(model.xml(p),
            "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:numPr/></w:pPr><w:r><w:rPr><w:i/></w:rPr><w:t>new</w:t>"
            "</w:r><w:r><w:rPr><w:b/><w:bCs/><w:i/></w:rPr><w:t>x</w:t></w:r></w:p>");
  Tree f("<w:pPr><w:pStyle w:val=\"A\"/><w:ind/><w:rPr/></w:pPr>");
  // With lineRule auto the line value counts 240ths of a line, so 360 is one and a half lines. The
  // nullopt arguments leave their properties alone, and the new elements are slotted in around
  // w:ind.
  edit::format_paragraph(f.dom, f.root, std::nullopt, edit::Alignment::Justify, 360, 240, std::nullopt);
  EXPECT_EQ(f.xml(), "<w:p><w:pPr><w:pStyle w:val=\"A\"/><w:spacing w:line=\"360\" w:lineRule=\"auto\" "
                     "w:before=\"240\"/><w:ind/><w:jc w:val=\"both\"/><w:rPr/></w:pPr></w:p>");
  Tree n("<w:pPr><w:pStyle w:val=\"H\"/><w:jc w:val=\"left\"/><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr>");
  // The paragraph already has style H, so "ListParagraph" is not applied. The old w:numPr is
  // replaced, and the new one stands before w:jc although the old one came after it.
  EXPECT_FALSE(edit::structural::number_paragraph(n.dom, n.root, 2, "7", "ListParagraph"));
  EXPECT_EQ(n.xml(), "<w:p><w:pPr><w:pStyle w:val=\"H\"/><w:numPr><w:ilvl w:val=\"2\"/><w:numId w:val=\"7\"/>"
                     "</w:numPr><w:jc w:val=\"left\"/></w:pPr></w:p>");
  Tree body("<w:p/><w:tbl/><w:bookmarkEnd w:id=\"0\"/>", "w:body");
  const NodeId table = *body.dom.element(body.root, namespaces::W::tbl());
  // What follows the table is a bookmark end and no paragraph, so an empty paragraph is put
  // directly after the table.
  edit::structural::separate(body.dom, table);
  EXPECT_EQ(body.xml(), "<w:body><w:p/><w:tbl/><w:p/><w:bookmarkEnd w:id=\"0\"/></w:body>");
  // The title keeps its outer blanks, and the depth 9 becomes the range 1-9 in the field
  // instruction of the second paragraph.
  const auto toc = edit::toc_paragraphs(body.dom, std::string(" Contents "), 9);
  ASSERT_EQ(toc.size(), 2u);
  EXPECT_NE(body.xml(toc[1]).find("TOC \\o \"1-9\" \\h \\z \\u "), std::string::npos);
  EXPECT_EQ(body.xml(toc[0]),
            "<w:p><w:pPr><w:pStyle w:val=\"TOCHeading\"/></w:pPr><w:r><w:t> Contents </w:t></w:r></w:p>");
}

TEST(WholeMarks, StripTakesEmptyRevisionContainersAlong) {
  // A bookmark end has no name, so it must be matched to its start by w:id: id 3 loses both
  // halves, and the w:ins emptied by that goes as well. The bookmark named keep stays.
  Tree t("<w:ins><w:bookmarkStart w:id=\"3\" w:name=\"_quorvel_whole_0\"/></w:ins><w:r><w:t>x</w:t></w:r>"
         "<w:bookmarkEnd w:id=\"3\"/><w:bookmarkStart w:id=\"4\" w:name=\"keep\"/>");
  edit::whole::strip(t.dom, t.root);
  EXPECT_EQ(t.xml(), "<w:p><w:r><w:t>x</w:t></w:r><w:bookmarkStart w:id=\"4\" w:name=\"keep\"/></w:p>");
}

std::string docx(const std::string& body) { return testzip::docx_with_body(body); }

// Takes the text of a JSON array and wraps it with a fixed author and date, so the plan does not
// depend on the clock.
edit::EditPlan plan_of(const std::string& ops) {
  auto plan = edit::EditPlan::from_json(R"({"schema_version":1,"author":"T","date":"2026-01-01T00:00:00Z",)"
                                        R"("operations":)" + ops + "}");
  EXPECT_TRUE(plan.has_value());
  return *plan;
}

TEST(Apply, ReservedIdsAreTakenBeforeTheCounterLastPushedFirst) {
  const std::string doc = docx("<w:p><w:r><w:t>one two</w:t></w:r></w:p><w:p><w:r><w:t>three</w:t></w:r></w:p>");
  const auto plan = plan_of(R"([{"kind":"comment","paragraph":{"index":0},"text":"a"},)"
                            R"({"kind":"comment","paragraph":{"index":1},"text":"b"},)"
                            R"({"kind":"comment","paragraph":{"index":1},"find":"three","text":"c"}])");
  auto t = edit::Transaction::start(doc, plan);
  ASSERT_TRUE(t.has_value());
  // Ids are taken from the back: the first comment gets 9, the second 12, and the third, with none
  // left, gets 0 from the counter.
  t->reserved_ids = {12, 9};
  ASSERT_TRUE(t->resolve().has_value());
  ASSERT_TRUE(t->apply().has_value());
  std::vector<std::uint32_t> ids;
  // 99 marks an outcome without an id, which then shows up in the comparison below.
  for (const auto& o : t->outcomes) ids.push_back(o.comment_id.value_or(99));
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{9, 12, 0}));
  EXPECT_EQ(t->comments_added, 3u);
}

TEST(Apply, UnreadableDocumentsFailTheRedactionCheck) {
  const std::string doc = docx("<w:p><w:r><w:t>a secret</w:t></w:r></w:p>");
  const auto plan = plan_of(R"([{"kind":"redact","paragraph":{"index":0},"find":"secret"}])");
  auto result = edit::apply_plan(doc, plan);
  ASSERT_TRUE(result.has_value()) << result.error().serialize();
  // A second transaction is resolved but not applied, so the check can be called directly with
  // chosen outputs. The real outputs pass first, which ties the later refusal to the replaced
  // bytes.
  auto t = edit::Transaction::start(doc, plan);
  ASSERT_TRUE(t.has_value() && t->resolve().has_value());
  EXPECT_TRUE(t->check_redactions(result->clean, result->redline).has_value());
  const auto refused = t->check_redactions("not a package", result->redline);
  ASSERT_FALSE(refused.has_value());
  // Output that cannot be read is reported like a leak, because nothing shows that the text is
  // gone.
  EXPECT_EQ(refused.error().code, "REDACTION_LEAK");
  EXPECT_EQ(refused.error().outcomes.at(0).status, "failed");
}

TEST(Apply, NoDrawingIdIsLeftAboveTheLargestInUse) {
  // 4294967295 is the largest 32-bit unsigned value, so no larger id exists for the new picture
  // and the plan must fail.
  const std::string doc = docx(
      "<w:p><w:r><w:drawing><wp:inline xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/"
      "wordprocessingDrawing\"><wp:docPr id=\"4294967295\" name=\"x\"/></wp:inline></w:drawing></w:r></w:p>"
      "<w:p><w:r><w:t>text</w:t></w:r></w:p>");
  const auto plan = plan_of(
      R"([{"kind":"insert_image","paragraph":{"index":1},"image_base64":"iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=="}])");
  auto result = edit::apply_plan(doc, plan);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "INVALID_DOCUMENT");
}

}  // namespace
