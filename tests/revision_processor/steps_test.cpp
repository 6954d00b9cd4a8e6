// The acceptance steps on their own: node predicates, tag sequences, range
// collections, annotations and the steps whose effect the whole pipeline
// hides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markup_simplifier.h"
#include "revision_processor/bookmarks.h"
#include "revision_processor/content_controls.h"
#include "revision_processor/custom_xml.h"
#include "revision_processor/field_codes.h"
#include "revision_processor/moves.h"
#include "revision_processor/names.h"
#include "revision_processor/nodes.h"
#include "revision_processor/paragraph_ends.h"
#include "revision_processor/paragraph_marks.h"
#include "revision_processor/pipeline_steps.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

namespace rp = revision_processor;
namespace n = revision_processor::names;
using xmllinq::Dom;
using xmllinq::NodeId;

// The text starts with a space because body puts it straight after the tag name. The o prefix
// stands for names outside WordprocessingML; with it the tests check that a match looks at the
// namespace and not at the local name alone.
constexpr const char* NS =
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:pt=\"urn:quorvel:annotations\" xmlns:o=\"urn:other\"";

// Parses "<w:body>inner</w:body>" with the namespaces declared.
NodeId body(Dom& dom, const std::string& inner) {
  return *dom.root(xmllinq::parse::parse_xdocument(dom, std::string("<w:body") + NS + ">" + inner + "</w:body>"));
}

std::string xml(const Dom& dom, NodeId e) { return xmllinq::serialize::serialize_element(dom, e); }

std::string names_of(const Dom& dom, const std::vector<NodeId>& nodes) {
  std::string s;
  for (NodeId e : nodes) s += std::string(dom.name_ref(e).local_name()) + " ";
  return s;
}

TEST(RevisionNodes, TagSequences) {
  Dom dom;
  NodeId b = body(dom, "<w:p/><w:p><w:pPr/></w:p><w:r><w:t>x</w:t></w:r><w:r><!--c--></w:r>");
  auto kids = dom.elements(b);
  // Writes a tag sequence as text: a less-than sign marks a start tag, a greater-than sign an end
  // tag and a slash the remaining kind, one tag for an element with nothing in it. Text and
  // comments get no entry.
  auto tags = [&](NodeId e) {
    std::string s;
    for (auto [id, tag] : rp::descendant_and_self_tags(dom, e)) {
      s += std::string(dom.name_ref(id).local_name()) + (tag == rp::Tag::Start ? "< " : tag == rp::Tag::End ? "> " : "/ ");
    }
    return s;
  };
  // The element asked about has a start and an end tag even when it is empty, as this w:p is. An
  // empty descendant gets one single tag instead, such as the w:pPr in the next line.
  EXPECT_EQ(tags(kids[0]), "p< p> ");
  EXPECT_EQ(tags(kids[1]), "p< pPr/ p> ");
  EXPECT_EQ(tags(kids[2]), "r< t< t> r> ");
  EXPECT_EQ(tags(kids[3]), "r< r> ");
}

// Codes per element name: asked once per distinct name, the same answers
// past the table's first names (the map takes the rest), and the walk
// visits elements in document order.
TEST(RevisionNodes, NameCodesAndElementWalk) {
  Dom dom;
  std::string inner;
  for (int i = 0; i < 300; ++i) inner += "<o:e" + std::to_string(i) + "/><o:e" + std::to_string(i) + "/>";
  const NodeId root = body(dom, "<w:p>" + inner + "</w:p>");
  int asked = 0;
  rp::NameCodes codes(dom, [&](const xmllinq::XName& name) -> std::uint8_t {
    ++asked;
    return name.local_name().ends_with('7') ? 1 : 0;
  });
  std::vector<NodeId> walked;
  rp::for_each_descendant_element(dom, root, [&](NodeId e) { walked.push_back(e); });
  EXPECT_EQ(walked, dom.descendants(root));
  ASSERT_EQ(walked.size(), 601u);
  for (int round = 0; round < 2; ++round) {
    // Index 0 is the w:p around the others. Starting at 1 leaves its name unasked; with it the
    // count at the end would be 301.
    for (std::size_t i = 1; i < walked.size(); ++i) {
      const bool seven = dom.name_ref(walked[i]).local_name().ends_with('7');
      EXPECT_EQ(codes.of(walked[i]), seven ? 1 : 0);
    }
  }
  EXPECT_EQ(asked, 300);
}

// The walk meets the elements Dom::descendants lists, in its order, on
// trees of every shape: nesting that closes several levels at once, last
// children with children, texts and comments among the elements.
TEST(RevisionNodes, ElementWalkMatchesDescendantsOnNestedTrees) {
  // The fixed seed gives the same 60 trees on each run, so a failure can be repeated. Unsigned
  // arithmetic wraps by definition, and next takes the upper 16 bits because the low bits of such
  // a generator repeat after a short period.
  std::uint32_t seed = 12345;
  const auto next = [&](std::uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % below;
  };
  for (int tree = 0; tree < 60; ++tree) {
    std::string inner;
    int depth = 0;
    for (int step = 0; step < 200; ++step) {
      const std::uint32_t pick = next(10);
      // Picks 0 to 3 open an element. At depth 12 they fall through to the next branch and close
      // one instead, which bounds the nesting. Picks 4 to 6 close one or, with nothing open, reach
      // the last branch and write a comment, so no stray end tag is produced.
      if (pick < 4 && depth < 12) {
        inner += "<w:e" + std::to_string(next(5)) + ">";
        ++depth;
      } else if (pick < 7 && depth > 0) {
        inner += "</w:e>";
        --depth;
      } else if (pick == 7) {
        inner += "<w:x/>";
      } else if (pick == 8) {
        inner += "t";
      } else {
        inner += "<!--c-->";
      }
    }
    while (depth-- > 0) inner += "</w:e>";
    // Every open tag names w:e whatever its digit: the texts are rewritten so
    // each closes the element it opened.
    std::string text;
    // The names of the elements still open, innermost last. If w:e3 and then w:e1 were opened, the
    // next two plain closings are rewritten to close w:e1 first and w:e3 second.
    std::vector<std::string> open;
    for (std::size_t i = 0; i < inner.size();) {
      if (inner.compare(i, 4, "<w:e") == 0) {
        const std::size_t end = inner.find('>', i);
        open.push_back(inner.substr(i + 1, end - i - 1));
        text += inner.substr(i, end + 1 - i);
        i = end + 1;
      } else if (inner.compare(i, 6, "</w:e>") == 0) {
        // open cannot be empty here: the loop above wrote a closing only while depth was above
        // zero and added the outstanding ones at the end.
        text += "</" + open.back() + ">";
        open.pop_back();
        i += 6;
      } else {
        text += inner[i++];
      }
    }
    Dom dom;
    const NodeId root = body(dom, text);
    std::vector<NodeId> walked;
    rp::for_each_descendant_element(dom, root, [&](NodeId e) { walked.push_back(e); });
    EXPECT_EQ(walked, dom.descendants(root)) << text;
    // A visit that takes the slot too is handed the element's own.
    std::vector<NodeId> with_slots;
    rp::for_each_descendant_element(dom, root, [&](NodeId e, const xmllinq::NodeData& slot) {
      // Addresses are compared, not contents, so a visit that was handed a copy of the node would
      // fail.
      EXPECT_EQ(&slot, &dom.node(e));
      with_slots.push_back(e);
    });
    EXPECT_EQ(with_slots, walked);
  }
}

TEST(RevisionNodes, PredicatesAndMoves) {
  Dom dom;
  NodeId b = body(dom,
                  "<w:p><w:pPr/><w:pPr><w:rPr><w:del/></w:rPr></w:pPr></w:p>"
                  "<w:p><w:pPr><w:rPr><o:moveFrom/></w:rPr></w:pPr></w:p>"
                  "<w:p><w:pPr><w:rPr><w:ins/><w:moveFrom/></w:rPr></w:pPr></w:p>"
                  "text<w:r><w:commentRangeStart w:id=\"1\"/><w:permStart/><w:bookmarkEnd w:id=\"2\"/></w:r>");
  auto kids = dom.elements(b);
  // The w:del sits in a second w:pPr behind an empty one. The answer is false because the first
  // w:pPr decides about the paragraph mark.
  EXPECT_FALSE(rp::paragraph_mark_is_deleted_or_moved_from(dom, kids[0]));
  EXPECT_FALSE(rp::paragraph_mark_is_deleted_or_moved_from(dom, kids[1]));
  EXPECT_TRUE(rp::paragraph_mark_is_deleted_or_moved_from(dom, kids[2]));
  EXPECT_TRUE(rp::element_or_desc_has_name::walk(dom, kids[2], n::move_from()));
  EXPECT_FALSE(rp::element_or_desc_has_name::walk(dom, kids[1], n::move_from()));
  EXPECT_EQ(names_of(dom, rp::content_elements_before_self(dom, kids[3])), "p p p ");
  EXPECT_TRUE(rp::content_elements_before_self(dom, kids[0]).empty());
  auto hoisted = rp::hoist_range_markers_from(dom, kids[3]);
  EXPECT_EQ(names_of(dom, hoisted), "commentRangeStart bookmarkEnd ");
  // The markers come back without a parent while the run still has its three children, so they are
  // copies and the original tree is left as it was.
  EXPECT_FALSE(dom.parent(hoisted[0]).has_value());
  EXPECT_EQ(dom.elements(kids[3]).size(), 3u);
  // Unlike the hoisting above, this changes the tree: the run itself is returned, cut from its
  // parent.
  auto taken = rp::take_subtree(dom, kids[3]);
  EXPECT_EQ(taken, std::vector<NodeId>{kids[3]});
  EXPECT_FALSE(dom.parent(kids[3]).has_value());
}

TEST(RevisionSteps, DeletedFieldInstructionsAreWrapped) {
  Dom dom;
  // A follows a deleted field character and B precedes one, but the bookmark start between them
  // ends each sequence. Only C has a deleted wrapper directly on both sides.
  NodeId b = body(dom,
                  "<w:p><w:del><w:r><w:fldChar/></w:r></w:del><w:r><w:instrText>A</w:instrText></w:r>"
                  "<w:bookmarkStart/><w:r><w:instrText>B</w:instrText></w:r><w:del><w:r><w:fldChar/></w:r></w:del>"
                  "<w:del><w:r><w:fldChar/></w:r></w:del><w:r><w:instrText>C</w:instrText></w:r><w:del><w:r><w:fldChar/></w:r></w:del></w:p>");
  NodeId out = rp::fix_up_deleted_or_inserted_field_codes_transform(dom, b);
  EXPECT_NE(out, b);
  const std::string s = xml(dom, out);
  // A and B are split by the bookmark; C sits between two deleted wrappers.
  EXPECT_NE(s.find("<w:r><w:instrText>A</w:instrText></w:r>"), std::string::npos);
  EXPECT_NE(s.find("<w:r><w:instrText>B</w:instrText></w:r>"), std::string::npos);
  EXPECT_NE(s.find("<w:del><w:r><w:delInstrText>C</w:delInstrText></w:r></w:del>"), std::string::npos);
  Dom plain;
  NodeId pb = body(plain, "<w:p><w:r><w:t>x</w:t></w:r></w:p>");
  // With nothing to fix the same id comes back, not an equal copy.
  EXPECT_EQ(rp::fix_up_deleted_or_inserted_field_codes_transform(plain, pb), pb);
}

TEST(RevisionSteps, ParagraphEndsRebuildOnlyWhereRangesStart) {
  Dom dom;
  NodeId plain = body(dom, "<w:p/>");
  EXPECT_EQ(rp::accept_paragraph_end_tags_in_move_from_transform(dom, plain), plain);
  // The range starts and ends in the same paragraph, so it reaches over no paragraph end. The
  // comment between the two paragraphs is gone from the result.
  NodeId closed = body(dom, "<w:p><w:moveFromRangeStart w:id=\"1\"/><w:moveFromRangeEnd w:id=\"1\"/></w:p><!--c--><w:p/>");
  NodeId out = rp::accept_paragraph_end_tags_in_move_from_transform(dom, closed);
  EXPECT_EQ(xml(dom, out).find("<!--"), std::string::npos);
  // This range starts in one paragraph and ends in the next. The comment between them is kept, and
  // the body still has two elements.
  NodeId open = body(dom, "<w:p><w:moveFromRangeStart w:id=\"1\"/></w:p><!--c--><w:p><w:moveFromRangeEnd w:id=\"1\"/></w:p>");
  out = rp::accept_paragraph_end_tags_in_move_from_transform(dom, open);
  EXPECT_NE(xml(dom, out).find("<!--c-->"), std::string::npos);
  EXPECT_EQ(dom.elements(out).size(), 2u);
}

TEST(RevisionSteps, CollapsingParagraphs) {
  Dom dom;
  NodeId b = body(dom, "<w:sdt><w:sdtPr/><w:sdtContent><w:p><w:pPr/><w:r/></w:p><w:p><w:bookmarkStart/></w:p></w:sdtContent></w:sdt>");
  auto out = rp::collapse_paragraph_transform(dom, *dom.root(b));
  ASSERT_EQ(out.size(), 1u);
  // Both w:p are gone, and with them the w:pPr of the first; the run and the bookmark start they
  // held follow each other in the control. The list begins at sdtPr, so out[0] is at the level of
  // the w:sdt.
  EXPECT_EQ(names_of(dom, dom.descendants(out[0])), "sdtPr sdtContent r bookmarkStart ");
}

TEST(RevisionSteps, MoveRangeCollection) {
  Dom dom;
  NodeId b = body(dom,
                  "<w:tbl><w:moveFromRangeStart w:id=\"1\"/><w:tblPr><w:jc/></w:tblPr><w:tr><w:tc><w:p/></w:tc></w:tr>"
                  "<w:moveFromRangeEnd w:id=\"1\"/><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"
                  "<w:moveFromRangeStart w:id=\"2\"/><w:p/><w:moveFromRangeStart w:id=\"2\"/><w:p><w:pPr><w:rPr><w:moveFrom/></w:rPr></w:pPr><w:commentRangeStart/></w:p><w:p/><w:moveFromRangeEnd w:id=\"2\"/>");
  auto set = rp::move_from_range_deleted_elements(dom, b);
  auto tbl = dom.elements(b)[0];
  auto rows = dom.elements(tbl, n::tr());
  EXPECT_FALSE(set.contains(tbl));
  // The table properties lie wholly inside the range but are left out, so the table, which is not
  // collected, keeps them.
  EXPECT_FALSE(set.contains(*dom.element(tbl, n::tbl_pr())));
  EXPECT_TRUE(set.contains(rows[0]));
  EXPECT_FALSE(set.contains(rows[1]));
  auto paras = dom.elements(b, n::p());
  EXPECT_FALSE(set.contains(paras[0]));  // before the second start with the same id
  // This paragraph is inside the range and has w:moveFrom on its own mark. The next one is inside
  // the same range without the mark, which shows that both are needed.
  EXPECT_TRUE(set.contains(paras[1]));
  EXPECT_FALSE(set.contains(*dom.element(paras[1], n::comment_range_start())));
  EXPECT_FALSE(set.contains(paras[2]));  // its own mark is not moved
}

TEST(RevisionSteps, MoveRangesCoverElementsByTheirTwoTags) {
  // Two ranges with a gap: an element whose start tag lies in the first and
  // end tag in the second is covered; one in the gap is not.
  Dom dom;
  NodeId b = body(dom,
                  "<w:p><w:moveFromRangeStart w:id=\"1\"/><w:hyperlink><w:r/><w:moveFromRangeEnd w:id=\"1\"/><w:r/>"
                  "<w:moveFromRangeStart w:id=\"2\"/></w:hyperlink><w:moveFromRangeEnd w:id=\"2\"/></w:p>");
  auto set = rp::move_from_range_deleted_elements(dom, b);
  NodeId link = *dom.element(dom.elements(b)[0], n::w("hyperlink"));
  auto runs = dom.elements(link, n::r());
  EXPECT_TRUE(set.contains(link));
  EXPECT_TRUE(set.contains(runs[0]));
  EXPECT_FALSE(set.contains(runs[1]));
  EXPECT_EQ(set.size(), 2u);

  // Spans merge where they overlap or touch; a range never closed covers
  // nothing.
  rp::RangeCover cover(20);
  // An open and a close cover the positions strictly between them, held as a half-open span: a
  // gives {2, 5}, b {5, 8} and c {8, 12}. Each ends where the next begins, so a single span {2,
  // 12} is left.
  cover.open("a", 1);
  cover.close("a", 5);
  cover.open("b", 4);
  cover.close("b", 8);
  cover.open("c", 7);
  cover.close("c", 12);
  // No position lies between 14 and 15, so this range leaves no span.
  cover.open("d", 14);
  cover.close("d", 15);
  cover.open("e", 16);
  cover.finish();
  using Spans = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(cover.spans(), (Spans{{2, 12}}));
  EXPECT_FALSE(cover.covered(1));
  EXPECT_TRUE(cover.covered(2));
  EXPECT_TRUE(cover.covered(11));
  EXPECT_FALSE(cover.covered(12));
  EXPECT_FALSE(cover.covered(17));
}

TEST(RevisionSteps, CustomXmlRangeCollection) {
  Dom dom;
  NodeId b = body(dom,
                  "<w:customXmlDelRangeStart w:id=\"a\"/><w:sdt><w:sdtContent><w:p/><w:customXmlDelRangeEnd w:id=\"a\"/>"
                  "<w:customXmlDelRangeStart w:id=\"b\"/></w:sdtContent></w:sdt><w:customXmlDelRangeEnd w:id=\"b\"/>"
                  "<w:customXmlMoveFromRangeStart w:id=\"m\"/><w:p><w:r/></w:p><w:customXmlMoveFromRangeEnd w:id=\"m\"/>");
  auto [d, m] = rp::deleted_and_moved_from_content_controls(dom, b);
  EXPECT_TRUE(d.contains(*dom.element(b, n::sdt())));
  // The w:p lies wholly in range a and is still not in this set: the deletion side takes the
  // content control alone, while the move side below takes an ordinary paragraph and its run. The
  // control starts in range a and ends in range b.
  EXPECT_EQ(d.size(), 1u);
  auto p = dom.elements(b, n::p())[0];
  EXPECT_TRUE(m.contains(p));
  EXPECT_TRUE(m.contains(*dom.element(p, n::r())));
}

TEST(RevisionSteps, AnnotationsAndCleanUp) {
  Dom dom;
  NodeId b = body(dom,
                  "<w:sdt><w:sdtContent><w:p><w:r/><w:r><w:pict><w:txbxContent><w:p><w:r/></w:p></w:txbxContent></w:pict></w:r></w:p></w:sdtContent></w:sdt>"
                  "<w:sdt/><w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc/></w:tr></w:tbl></w:tc></w:tr></w:tbl>");
  // This step has to come first, because the next one writes the ids of the runs into each
  // control.
  rp::annotate_runs_and_paragraphs_with_unique_ids(dom, b);
  rp::annotate_content_controls_with_run_ids(dom, b);
  auto sdts = dom.elements(b, n::sdt());
  // Three runs lie below this control but the list has two ids: the run in the text box is left
  // out.
  EXPECT_EQ(*dom.attribute(sdts[0], n::pt_run_ids()), "0,1");
  EXPECT_EQ(*dom.attribute(sdts[0], n::pt_unique_id()), "0");
  EXPECT_EQ(*dom.attribute(sdts[1], n::pt_run_ids()), "");
  EXPECT_EQ(*dom.attribute(dom.descendants(b, n::p())[1], n::pt_unique_id()), "p1");
  rp::fill_empty_table_cells(dom, b);
  EXPECT_EQ(dom.descendants(b, n::p()).size(), 3u);  // the outer cell holds a table: not empty
  rp::remove_unique_id_annotations(dom, b);
  // The declaration reads xmlns:pt followed by an equals sign, so it does not match this search;
  // only a leftover use of the prefix would.
  EXPECT_EQ(xml(dom, b).find("pt:"), std::string::npos);
}

TEST(RevisionSteps, RevisionFreeTidyingEqualsItsThreeSteps) {
  // The one-walk tidying of a story without revisions against the rsid
  // removal, the cell filling and the annotation and numbering clean-up run
  // one after another.
  const std::vector<std::string> bodies = {
      "<w:p><w:r><w:t>plain</w:t></w:r></w:p>",
      "<w:p w:rsidR=\"1\" w:rsidRDefault=\"2\" pt:UniqueId=\"p0\"><w:pPr><w:numPr/></w:pPr>"
      "<w:r w:rsidRPr=\"3\" o:x=\"1\"><w:t>a</w:t></w:r></w:p>"
      "<w:tbl><w:tr w:rsidTr=\"4\"><w:tc><w:tcPr/></w:tc><w:tc><w:p/></w:tc><w:tc/></w:tr></w:tbl>"
      "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/></w:numPr></w:pPr></w:p>",
      "<w:sdt pt:RunIds=\"0,1\" pt:UniqueId=\"0\"><w:sdtContent><w:p/></w:sdtContent></w:sdt>",
      // A w:rsid element below: a cell and a numbering left with nothing else.
      "<w:tbl><w:tr><w:tc><w:tcPr/><w:rsid w:val=\"1\"/></w:tc></w:tr></w:tbl>"
      "<w:p><w:pPr><w:numPr><w:rsid w:val=\"2\"/></w:numPr></w:pPr><w:r w:rsidR=\"5\"/></w:p>",
  };
  for (const auto& inner : bodies) {
    Dom stepped, walked;
    const NodeId a = body(stepped, inner);
    // The removal has to run before the other two. In the last body a cell holds w:tcPr and a
    // w:rsid, and a w:numPr holds only a w:rsid; they count as empty for the later steps once the
    // w:rsid is gone.
    ASSERT_TRUE(markup_simplifier::remove_rsid_transform(stepped, a));
    rp::fill_empty_table_cells(stepped, a);
    rp::remove_unique_id_annotations_and_empty_num_pr(stepped, a);
    const NodeId b = body(walked, inner);
    ASSERT_TRUE(rp::tidy_revision_free_content(walked, b));
    EXPECT_EQ(xml(walked, b), xml(stepped, a)) << inner;
  }
  Dom dom;
  const NodeId b = body(dom, "<w:rsid w:val=\"1\"/>");
  // Here the element handed in is itself a w:rsid. The walk reports false and leaves the tree as
  // it was.
  const NodeId rsid = dom.elements(b).front();
  const std::string before = xml(dom, b);
  EXPECT_FALSE(rp::tidy_revision_free_content(dom, rsid));
  EXPECT_EQ(xml(dom, b), before);
}

TEST(RevisionSteps, BookmarkCountingRestartsAndIgnoresTabStops) {
  Dom dom;
  NodeId b = body(dom,
                  "<w:p><w:pPr><w:tabs><w:tab/></w:tabs></w:pPr><w:bookmarkStart w:id=\"1\"/><w:ins><w:r><w:t>a</w:t></w:r></w:ins>"
                  "<w:bookmarkStart w:id=\"1\"/><w:del><w:r><w:delText>b</w:delText></w:r></w:del><w:bookmarkEnd w:id=\"1\"/>"
                  "<w:bookmarkStart w:id=\"2\"/><w:bookmarkEnd w:id=\"2\"/></w:p>");
  // Between the second start of "1" and its end lies only deleted text, so the pair is dropped,
  // and the first start goes too although inserted text follows it. "2" encloses nothing at all
  // and is kept.
  rp::bookmarks::drop_fully_deleted_bookmarks(dom, b);
  EXPECT_EQ(dom.descendants(b, n::bookmark_start()).size(), 1u);  // only the collapsed "2"
  EXPECT_EQ(dom.descendants(b, n::bookmark_end()).size(), 1u);
}

TEST(RevisionSteps, WholeParagraphControlReplacesItsParagraph) {
  Dom dom;
  NodeId old_root = body(dom,
                         "<w:sdt pt:UniqueId=\"0\" pt:RunIds=\"0\"><w:bookmarkStart w:id=\"5\"/><w:sdtPr><w:tag w:val=\"t\"/></w:sdtPr>"
                         "<w:sdtContent><w:p pt:UniqueId=\"p0\"><w:r pt:UniqueId=\"0\"><w:t>a</w:t></w:r></w:p></w:sdtContent></w:sdt>");
  // The run has the id that the old control lists in pt:RunIds. That id links the two trees; it is
  // written by hand here instead of by the annotation steps.
  NodeId new_root = body(dom, "<w:p><w:pPr/><w:commentRangeStart w:id=\"1\"/><w:r pt:UniqueId=\"0\"><w:t>a</w:t></w:r></w:p>");
  rp::OwnersMap owners;
  EXPECT_EQ(rp::add_content_controls_with_owners(dom, new_root, old_root, owners), new_root);
  auto kids = dom.elements(new_root);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(dom.name_ref(kids[0]), n::sdt());
  // In the old control the bookmark start comes before w:sdtPr. In the new one the children follow
  // order_sdt, which puts it behind w:sdtContent.
  EXPECT_EQ(names_of(dom, dom.elements(kids[0])), "sdtPr sdtContent bookmarkStart ");
}

TEST(RevisionSteps, RunLevelControlNeverReplacesAParagraph) {
  Dom dom;
  NodeId old_root = body(dom,
                         "<w:p pt:UniqueId=\"p0\"><w:sdt pt:UniqueId=\"0\" pt:RunIds=\"0\"><w:sdtPr/><w:sdtContent>"
                         "<w:r pt:UniqueId=\"0\"><w:t>a</w:t></w:r></w:sdtContent></w:sdt></w:p>");
  NodeId new_root = body(dom, "<w:p><w:pPr><w:jc/></w:pPr><w:r pt:UniqueId=\"0\"><w:t>a</w:t></w:r></w:p>");
  rp::OwnersMap owners;
  rp::add_content_controls_with_owners(dom, new_root, old_root, owners);
  auto kids = dom.elements(new_root);
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(dom.name_ref(kids[0]), n::p());
  // The control stands inside the paragraph where the run was, with w:pPr still first. In the old
  // tree it was inside a w:p as well, whereas the control in the test before this one held the
  // w:p.
  EXPECT_EQ(names_of(dom, dom.elements(kids[0])), "pPr sdt ");
}

TEST(RevisionSteps, OrderTables) {
  EXPECT_LT(rp::order_sdt(n::sdt_pr()), rp::order_sdt(n::sdt_end_pr()));
  EXPECT_LT(rp::order_sdt(n::sdt_content()), rp::order_sdt(n::bookmark_start()));
  EXPECT_EQ(rp::order_sdt(n::w("foo")), 999);
  EXPECT_EQ(rp::is_run_content(n::w("smartTagPr")), rp::RunContent::Content);
  EXPECT_EQ(rp::is_run_content(n::w("proofErr")), rp::RunContent::NotContent);
  // Names in n::FROZEN_NS are judged as well: a range marker there is not content, an insertion
  // is.
  EXPECT_EQ(rp::is_run_content(xmllinq::XName::get("moveFromRangeStart", n::FROZEN_NS)), rp::RunContent::NotContent);
  EXPECT_EQ(rp::is_run_content(xmllinq::XName::get("ins", n::FROZEN_NS)), rp::RunContent::Content);
  EXPECT_EQ(rp::is_run_content(n::w("customXml")), rp::RunContent::Unexpected);
}

}  // namespace
