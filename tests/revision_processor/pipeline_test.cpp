// Acceptance of one story: a table of (story XML -> accepted XML) cases per
// step and gate, the invariants every accepted story keeps, and the tracked
// fixture documents against the text of their modified versions.
#include "revision_processor/pipeline.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "revision_processor/names.h"
#include "revision_processor/tracked.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

using revision_processor::accept_revisions_for_part_content;
using xmllinq::Dom;
using xmllinq::NodeId;

// Body start tag put in front of each case fragment, so that the fragments can use the prefixes w,
// m, f and x without declaring them. A prefix missing here must be declared inside the case, as
// the paragraph with w14:paraId does. The f prefix is bound to another namespace than w, which
// makes f:ins share only its local name with w:ins; one case relies on that to show that the
// namespace counts when a revision is recognised.
constexpr const char* OPEN =
    "<w:body xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
    "xmlns:f=\"urn:quorvel:frozen-revision\" xmlns:x=\"urn:example:ext\">";
// Must close exactly the element that OPEN starts. The shared body element is what lets a fragment
// hold several top-level siblings, such as a paragraph followed by a table, and still parse as one
// document with one root.
constexpr const char* CLOSE = "</w:body>";

// Parses text into the caller's dom and returns the root element, not the document node. The id
// means something only together with that dom, so the dom has to outlive every use of the id.
// Several documents may be parsed into one dom, as the fixture test does with its tracked and
// modified trees.
NodeId parse_root(Dom& dom, const std::string& text) {
  NodeId doc = xmllinq::parse::parse_xdocument(dom, text);
  auto root = dom.root(doc);
  EXPECT_TRUE(root.has_value());
  return *root;
}

// Sends the expected fragment through the same parser and serializer as the actual result, but
// never through acceptance. Differences of spelling alone, such as an empty element written with a
// start and an end tag or as a single tag, therefore cannot fail a case, while element order,
// attributes and text still count.
std::string normalized(const std::string& inner) {
  // A Dom of its own keeps the expected tree apart from the tree under test; only the serialized
  // string leaves this function.
  Dom dom;
  return xmllinq::serialize::serialize_element(dom, parse_root(dom, std::string(OPEN) + inner + CLOSE));
}

// Tells whether an element at or below root carries one of the two attributes pt_unique_id and
// pt_run_ids. The table test demands that an accepted story has neither, so a step that leaves one
// behind fails even if the visible content is right.
bool has_annotation(const Dom& dom, NodeId root) {
  // The walk includes root itself, because an attribute left on the story's own element counts as
  // much as one further down.
  for (NodeId e : dom.descendants_and_self(root)) {
    // One of the two is enough, and the first hit ends the search; false is returned only after
    // every element has been looked at.
    if (dom.attribute(e, revision_processor::names::pt_unique_id()) ||
        dom.attribute(e, revision_processor::names::pt_run_ids())) {
      return true;
    }
  }
  return false;
}

// One row of the table. Rows also fix rules that are easy to miss. In
// three_deleted_marks_join_four_paragraphs the runs 1, 2, 3 and 4 end up in one paragraph, and its
// properties are those of the fourth, the indent of 5, since that is the paragraph whose mark
// survives. Before a table there is nothing to join with, so a paragraph with a deleted mark
// vanishes if its content is all deleted and otherwise stays, losing only the mark.
struct Case {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores. The row named frozen_carrier_is_not_a_revision is also looked
  // up by this text in the test body, so renaming it means changing both places.
  const char* name;
  // Children of the body before acceptance, without OPEN and CLOSE. Wrappers such as w:ins may
  // stand without a w:id, as many rows do, but range markers need matching ids to form a pair: a
  // move range whose end is absent removes nothing.
  const char* input;
  // Children of the body after acceptance, in exact order. For deleted cells the expected
  // w:gridSpan grows by one per deleted cell, whatever span that cell had: a cell without a span
  // followed by two deleted ones gives 1 + 2 = 3, although the first deleted cell has a span of 3
  // itself. In the nested table a span of 2 and one deleted cell give 2 + 1 = 3, and the outer
  // cell keeps its properties.
  const char* expected;
};

// clang-format off
const Case CASES[] = {
    // Gates: a story without revisions.
    {"no_revisions_gets_clean_up_only",
     "<w:p w:rsidR=\"00AB\" w:rsidRDefault=\"00AB\"><w:pPr><w:numPr> </w:numPr></w:pPr><w:bookmarkStart w:id=\"9\" w:name=\"b\"/><w:r w:rsidRPr=\"01\"><w:t>a</w:t></w:r></w:p>"
     "<w:tbl><w:tr><w:tc><w:tcPr/></w:tc><w:tc> </w:tc></w:tr></w:tbl>",
     "<w:p><w:pPr/><w:bookmarkStart w:id=\"9\" w:name=\"b\"/><w:r><w:t>a</w:t></w:r></w:p>"
     "<w:tbl><w:tr><w:tc><w:tcPr/><w:p/></w:tc><w:tc> <w:p/></w:tc></w:tr></w:tbl>"},
    {"frozen_carrier_is_not_a_revision",
     "<w:p><f:ins w:id=\"1\"><w:r><w:t>a</w:t></w:r></f:ins></w:p>",
     "<w:p><f:ins w:id=\"1\"><w:r><w:t>a</w:t></w:r></f:ins></w:p>"},
    {"unpaired_bookmark_end_goes_when_revisions_exist",
     "<w:p><w:bookmarkEnd w:id=\"4\"/><w:bookmarkEnd/><w:ins><w:r><w:t>a</w:t></w:r></w:ins></w:p>",
     "<w:p><w:bookmarkEnd/><w:r><w:t>a</w:t></w:r></w:p>"},
    // All other revisions.
    {"insertions_kept_deletions_dropped",
     "<w:p><w:ins w:id=\"1\"><w:r><w:t>a</w:t></w:r></w:ins><w:del w:id=\"2\"><w:r><w:delText>b</w:delText></w:r></w:del><w:r><w:t>c</w:t></w:r></w:p>",
     "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>c</w:t></w:r></w:p>"},
    {"nested_insertions_unwrapped_in_order",
     "<w:p><w:ins><w:r><w:t>a</w:t></w:r><w:ins><w:r><w:t>b</w:t></w:r></w:ins></w:ins></w:p>",
     "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>"},
    {"deletion_keeps_comment_markers",
     "<w:p><w:del><w:commentRangeStart w:id=\"0\"/><w:r><w:delText>x</w:delText></w:r></w:del><w:r><w:t>y</w:t></w:r><w:commentRangeEnd w:id=\"0\"/></w:p>",
     "<w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:t>y</w:t></w:r><w:commentRangeEnd w:id=\"0\"/></w:p>"},
    {"property_change_records_go",
     "<w:p><w:pPr><w:jc w:val=\"center\"/><w:pPrChange w:id=\"3\"><w:pPr/></w:pPrChange></w:pPr><w:r><w:rPr><w:b/><w:rPrChange w:id=\"1\"><w:rPr/></w:rPrChange></w:rPr><w:t>a</w:t></w:r></w:p>",
     "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>a</w:t></w:r></w:p>"},
    {"deleted_row_and_inserted_row",
     "<w:tbl><w:tr><w:trPr><w:del w:id=\"1\"/></w:trPr><w:tc><w:p><w:r><w:t>old</w:t></w:r></w:p></w:tc></w:tr>"
     "<w:tr><w:trPr><w:ins w:id=\"2\"/></w:trPr><w:tc><w:p><w:r><w:t>new</w:t></w:r></w:p></w:tc></w:tr></w:tbl>",
     "<w:tbl><w:tr><w:trPr/><w:tc><w:p><w:r><w:t>new</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"},
    {"table_of_deleted_rows_goes",
     "<w:tbl><w:tr><w:trPr><w:del/></w:trPr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p/>",
     "<w:p/>"},
    {"cell_merge_becomes_vertical_merge",
     "<w:tbl><w:tr><w:tc><w:tcPr><w:cellMerge w:id=\"1\" w:vMerge=\"rest\"/></w:tcPr><w:p/></w:tc><w:tc><w:tcPr><w:cellMerge w:vMerge=\"cont\"/><w:cellIns/></w:tcPr><w:p/></w:tc><w:tc><w:tcPr><w:cellMerge w:vMerge=\"odd\"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>",
     "<w:tbl><w:tr><w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr><w:p/></w:tc><w:tc><w:tcPr><w:vMerge w:val=\"continue\"/></w:tcPr><w:p/></w:tc><w:tc><w:tcPr/><w:p/></w:tc></w:tr></w:tbl>"},
    {"hyperlink_left_empty_goes_markers_stay",
     "<w:p><w:hyperlink w:anchor=\"a\"><w:commentRangeStart w:id=\"1\"/><w:del><w:r><w:delText>a</w:delText></w:r></w:del><w:commentRangeEnd w:id=\"1\"/></w:hyperlink><w:hyperlink w:anchor=\"b\"/></w:p>",
     "<w:p><w:commentRangeStart w:id=\"1\"/><w:commentRangeEnd w:id=\"1\"/><w:hyperlink w:anchor=\"b\"/></w:p>"},
    {"deleted_fraction_and_equation",
     "<w:p><m:oMath><m:f><m:fPr><m:ctrlPr><w:del><w:r/></w:del></m:ctrlPr></m:fPr><m:num/></m:f><m:r><m:t>x</m:t></m:r></m:oMath>"
     "<m:oMath><m:r><w:del><w:r><w:delText>y</w:delText></w:r></w:del></m:r></m:oMath></w:p>",
     "<w:p><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></w:p>"},
    {"left_over_move_wrappers_settled",
     "<w:p><w:pPr><w:rPr><w:moveFrom w:id=\"1\"/></w:rPr></w:pPr><w:r><w:t>stay</w:t></w:r></w:p>",
     "<w:p><w:pPr><w:rPr/></w:pPr><w:r><w:t>stay</w:t></w:r></w:p>"},
    {"stray_cell_marks_go",
     "<w:p><w:pPr><w:cellDel/></w:pPr></w:p><w:tbl><w:tr><w:tc><w:tcPr><w:cellMerge/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>",
     "<w:p><w:pPr/></w:p><w:tbl><w:tr><w:tc><w:tcPr/><w:p/></w:tc></w:tr></w:tbl>"},
    // Field codes.
    {"deleted_field_takes_its_instructions",
     "<w:p><w:del><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r></w:del><w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:instrText> \\* MERGEFORMAT</w:instrText></w:r>"
     "<w:del><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r></w:del><w:r><w:t>1</w:t></w:r><w:del><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:del></w:p>",
     "<w:p><w:r><w:t>1</w:t></w:r></w:p>"},
    {"inserted_field_keeps_its_instructions",
     "<w:p><w:ins><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r></w:ins><w:r><w:instrText>PAGE</w:instrText></w:r><w:ins><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:ins></w:p>",
     "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>"},
    {"instructions_between_mixed_wrappers_stay",
     "<w:p><w:del><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r></w:del><w:r><w:instrText>PAGE</w:instrText></w:r><w:ins><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:ins></w:p>",
     "<w:p><w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>"},
    // Moves.
    {"move_destination_kept",
     "<w:p><w:moveToRangeStart w:id=\"1\" w:name=\"m\"/><w:moveTo w:id=\"2\"><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:moveTo><w:moveToRangeEnd w:id=\"1\"/></w:p>",
     "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>"},
    {"move_source_dropped_markers_kept",
     "<w:p><w:moveFrom w:id=\"2\"><w:r><w:t>a</w:t></w:r><w:commentRangeEnd w:id=\"7\"/></w:moveFrom><w:r><w:t>b</w:t></w:r></w:p>",
     "<w:p><w:commentRangeEnd w:id=\"7\"/><w:r><w:t>b</w:t></w:r></w:p>"},
    {"moved_paragraphs_join_and_range_content_goes",
     "<w:p><w:pPr><w:rPr><w:moveFrom w:id=\"2\"/></w:rPr></w:pPr><w:moveFromRangeStart w:id=\"1\" w:name=\"m\"/><w:moveFrom w:id=\"3\"><w:r><w:t>moved</w:t></w:r></w:moveFrom></w:p>"
     "<w:p><w:pPr><w:rPr><w:moveFrom w:id=\"4\"/></w:rPr></w:pPr><w:r><w:t>unwrapped</w:t></w:r></w:p>"
     "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:moveFromRangeEnd w:id=\"1\"/><w:r><w:t>after</w:t></w:r></w:p>",
     "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:t>after</w:t></w:r></w:p>"},
    // A paragraph whose mark is not moved stays in the range; its content goes.
    {"paragraph_with_an_unmoved_mark_stays_in_a_move_range",
     "<w:p><w:moveFromRangeStart w:id=\"1\" w:name=\"m\"/><w:moveFrom w:id=\"3\"><w:r><w:t>moved</w:t></w:r></w:moveFrom></w:p>"
     "<w:p><w:r><w:t>unwrapped</w:t></w:r></w:p><w:p/>"
     "<w:p><w:moveFromRangeEnd w:id=\"1\"/><w:r><w:t>after</w:t></w:r></w:p>",
     "<w:p/><w:p/><w:p/><w:p><w:r><w:t>after</w:t></w:r></w:p>"},
    {"unclosed_move_range_removes_nothing",
     "<w:p><w:moveFromRangeStart w:id=\"1\"/><w:r><w:t>a</w:t></w:r></w:p>",
     "<w:p><w:r><w:t>a</w:t></w:r></w:p>"},
    // Bookmarks.
    {"bookmark_around_deleted_text_goes",
     "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"b\"/><w:del><w:r><w:delText>abc</w:delText></w:r></w:del><w:bookmarkEnd w:id=\"1\"/><w:r><w:t>z</w:t></w:r></w:p>",
     "<w:p><w:r><w:t>z</w:t></w:r></w:p>"},
    {"bookmark_around_deleted_and_inserted_text_stays",
     "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"b\"/><w:del><w:r><w:delText>abc</w:delText></w:r></w:del><w:ins><w:r><w:t>d</w:t></w:r></w:ins><w:bookmarkEnd w:id=\"1\"/></w:p>",
     "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"b\"/><w:r><w:t>d</w:t></w:r><w:bookmarkEnd w:id=\"1\"/></w:p>"},
    {"collapsed_bookmark_stays",
     "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"b\"/><w:bookmarkEnd w:id=\"1\"/><w:del><w:r><w:delText>x</w:delText></w:r></w:del></w:p>",
     "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"b\"/><w:bookmarkEnd w:id=\"1\"/></w:p>"},
    {"bookmark_in_deleted_row_goes",
     "<w:tbl><w:tr><w:trPr><w:del/></w:trPr><w:tc><w:p><w:bookmarkStart w:id=\"1\"/><w:r><w:t>a</w:t></w:r><w:bookmarkEnd w:id=\"1\"/></w:p></w:tc></w:tr><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>",
     "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"},
    // Paragraph marks with owners.
    {"deleted_mark_joins_with_next_paragraph",
     "<w:p w14:paraId=\"1\" xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\"><w:pPr><w:jc w:val=\"left\"/><w:rPr><w:del w:id=\"1\"/></w:rPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p>"
     "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t>b</w:t></w:r></w:p>",
     "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>"},
    {"three_deleted_marks_join_four_paragraphs",
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:r><w:t>1</w:t></w:r></w:p><w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:r><w:t>2</w:t></w:r></w:p>"
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:r><w:t>3</w:t></w:r></w:p><w:p><w:pPr><w:ind w:left=\"5\"/></w:pPr><w:r><w:t>4</w:t></w:r></w:p>",
     "<w:p><w:pPr><w:ind w:left=\"5\"/></w:pPr><w:r><w:t>1</w:t></w:r><w:r><w:t>2</w:t></w:r><w:r><w:t>3</w:t></w:r><w:r><w:t>4</w:t></w:r></w:p>"},
    {"wholly_deleted_paragraph_before_table_vanishes",
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:bookmarkStart w:id=\"3\"/><w:commentRangeStart w:id=\"4\"/><w:del><w:r><w:delText>x</w:delText></w:r></w:del><w:proofErr/><w:commentRangeEnd w:id=\"4\"/><w:bookmarkEnd w:id=\"3\"/></w:p>"
     "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>",
     "<w:commentRangeStart w:id=\"4\"/><w:commentRangeEnd w:id=\"4\"/><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"},
    // A simple field or smart tags (nested too) holding deleted runs alone.
    {"paragraph_of_a_deleted_field_result_before_table_vanishes",
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:fldSimple w:instr=\" FILENAME \"><w:del><w:r><w:delText>x</w:delText></w:r></w:del></w:fldSimple></w:p>"
     "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>",
     "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"},
    {"paragraph_of_deleted_nested_smart_tags_before_table_vanishes",
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:smartTag w:element=\"place\"><w:smartTag w:element=\"City\"><w:del><w:r><w:delText>x</w:delText></w:r></w:del></w:smartTag></w:smartTag></w:p>"
     "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>",
     "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"},
    {"paragraph_of_a_live_field_result_before_table_stays",
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:fldSimple w:instr=\" FILENAME \"><w:r><w:t>x</w:t></w:r></w:fldSimple></w:p>"
     "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>",
     "<w:p><w:pPr><w:rPr/></w:pPr><w:fldSimple w:instr=\" FILENAME \"><w:r><w:t>x</w:t></w:r></w:fldSimple></w:p><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"},
    {"paragraph_with_an_empty_run_is_not_wholly_deleted",
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:r><w:t></w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>",
     "<w:p><w:pPr><w:rPr/></w:pPr><w:r><w:t></w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"},
    {"live_paragraph_with_deleted_mark_before_table_stays",
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:r><w:t>x</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>",
     "<w:p><w:pPr><w:rPr/></w:pPr><w:r><w:t>x</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"},
    {"deleted_table_inside_a_join_is_dropped",
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:tbl><w:tr><w:trPr><w:del/></w:trPr><w:tc><w:p/></w:tc></w:tr></w:tbl>"
     "<w:p><w:r><w:t>b</w:t></w:r></w:p>",
     "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>"},
    // Several deleted tables side by side go with the join as one did.
    {"deleted_tables_side_by_side_inside_a_join_are_dropped",
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:tbl><w:tr><w:trPr><w:del/></w:trPr><w:tc><w:p/></w:tc></w:tr></w:tbl>"
     "<w:tbl><w:tr><w:trPr><w:del/></w:trPr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p><w:r><w:t>b</w:t></w:r></w:p>",
     "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>"},
    // A kept table after them ends the join before the deleted ones.
    {"deleted_tables_before_a_kept_table_end_the_join",
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:tbl><w:tr><w:trPr><w:del/></w:trPr><w:tc><w:p/></w:tc></w:tr></w:tbl>"
     "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p><w:r><w:t>b</w:t></w:r></w:p>",
     "<w:p><w:pPr><w:rPr/></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl><w:p><w:r><w:t>b</w:t></w:r></w:p>"},
    {"deleted_mark_last_in_cell_vanishes_cell_keeps_props",
     "<w:tbl><w:tr><w:tc><w:tcPr><w:tcW w:w=\"5\"/></w:tcPr><w:p><w:r><w:t>k</w:t></w:r></w:p><w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:del><w:r><w:delText>g</w:delText></w:r></w:del></w:p></w:tc></w:tr></w:tbl>",
     "<w:tbl><w:tr><w:tc><w:tcPr><w:tcW w:w=\"5\"/></w:tcPr><w:p><w:r><w:t>k</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"},
    {"section_properties_stay_last",
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:sectPr><w:pgSz w:w=\"1\"/></w:sectPr><w:permStart w:id=\"1\"/><w:p><w:r><w:t>b</w:t></w:r></w:p>",
     "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p><w:permStart w:id=\"1\"/><w:sectPr><w:pgSz w:w=\"1\"/></w:sectPr>"},
    {"unrelated_container_children_are_carried",
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:altChunk w:id=\"c\"/><x:ext/><w:p><w:r><w:t>b</w:t></w:r></w:p>",
     "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p><w:altChunk w:id=\"c\"/><x:ext/>"},
    {"wrappers_in_a_deleted_mark_paragraph_count_as_content",
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:customXml w:element=\"e\"><w:r><w:t>c</w:t></w:r></w:customXml><w:ins><w:ins><w:r><w:t>i</w:t></w:r></w:ins><w:sdt><w:sdtContent><w:r><w:t>s</w:t></w:r></w:sdtContent></w:sdt></w:ins></w:p>"
     "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>",
     "<w:p><w:pPr><w:rPr/></w:pPr><w:customXml w:element=\"e\"><w:r><w:t>c</w:t></w:r></w:customXml><w:r><w:t>i</w:t></w:r><w:sdt><w:sdtContent><w:r><w:t>s</w:t></w:r></w:sdtContent></w:sdt></w:p>"
     "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"},
    {"deleted_only_wrappers_let_the_paragraph_vanish",
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:customXml w:element=\"e\"><w:del><w:r><w:delText>c</w:delText></w:r></w:del></w:customXml></w:p>",
     ""},
    {"hyperlink_of_deleted_runs_lets_the_paragraph_vanish_before_a_table",
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:del><w:r><w:delText>a </w:delText></w:r></w:del><w:hyperlink w:anchor=\"h\"><w:del><w:r><w:delText>link</w:delText></w:r></w:del></w:hyperlink></w:p>"
     "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>",
     "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"},
    {"hyperlink_with_a_live_run_keeps_the_paragraph_before_a_table",
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:hyperlink w:anchor=\"h\"><w:del><w:r><w:delText>a</w:delText></w:r></w:del><w:r><w:t>b</w:t></w:r></w:hyperlink></w:p>"
     "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>",
     "<w:p><w:pPr><w:rPr/></w:pPr><w:hyperlink w:anchor=\"h\"><w:r><w:t>b</w:t></w:r></w:hyperlink></w:p>"
     "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"},
    // Content controls with owners.
    {"run_level_control_comes_back_in_joined_paragraph",
     "<w:sdt><w:sdtPr><w:alias w:val=\"A\"/></w:sdtPr><w:sdtContent><w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p></w:sdtContent></w:sdt>"
     "<w:p><w:r><w:t>b</w:t></w:r></w:p>",
     "<w:p><w:sdt><w:sdtPr><w:alias w:val=\"A\"/></w:sdtPr><w:sdtContent><w:r><w:t>a</w:t></w:r></w:sdtContent></w:sdt><w:r><w:t>b</w:t></w:r></w:p>"},
    {"block_control_comes_back_around_its_joined_paragraph",
     "<w:sdt><w:sdtPr><w:tag w:val=\"T\"/></w:sdtPr><w:sdtContent><w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p></w:sdtContent></w:sdt>"
     "<w:p><w:r><w:t>c</w:t></w:r></w:p>",
     "<w:sdt><w:sdtPr><w:tag w:val=\"T\"/></w:sdtPr><w:sdtContent><w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p></w:sdtContent></w:sdt>"
     "<w:p><w:r><w:t>c</w:t></w:r></w:p>"},
    {"control_of_wholly_moved_paragraphs_is_not_put_back",
     "<w:sdt><w:sdtPr/><w:sdtContent><w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:del><w:r><w:delText>a</w:delText></w:r></w:del></w:p></w:sdtContent></w:sdt>"
     "<w:p><w:r><w:t>b</w:t></w:r></w:p>",
     "<w:p><w:r><w:t>b</w:t></w:r></w:p>"},
    // Custom XML ranges.
    {"control_in_custom_xml_deletion_is_unwrapped",
     "<w:customXmlDelRangeStart w:id=\"1\"/><w:sdt><w:sdtPr/><w:sdtContent><w:p><w:r><w:t>k</w:t></w:r></w:p></w:sdtContent></w:sdt><w:customXmlDelRangeEnd w:id=\"1\"/>",
     "<w:p><w:r><w:t>k</w:t></w:r></w:p>"},
    {"content_in_custom_xml_move_source_goes",
     "<w:customXmlMoveFromRangeStart w:id=\"2\"/><w:p><w:r><w:t>gone</w:t></w:r></w:p><w:customXmlMoveFromRangeEnd w:id=\"2\"/><w:p/>",
     "<w:p/>"},
    // Rows emptied by moves.
    {"row_emptied_by_move_goes",
     "<w:tbl><w:tr><w:tc><w:tcPr/><w:moveFromRangeStart w:id=\"1\"/><w:p><w:pPr><w:rPr><w:moveFrom/></w:rPr></w:pPr><w:moveFrom><w:r><w:t>x</w:t></w:r></w:moveFrom></w:p><w:moveFromRangeEnd w:id=\"1\"/></w:tc></w:tr>"
     "<w:tr><w:tc><w:customXml w:element=\"e\"><w:p><w:r><w:t>z</w:t></w:r></w:p></w:customXml></w:tc></w:tr>"
     "<w:tr><w:tc><w:p><w:r><w:t>y</w:t></w:r></w:p></w:tc></w:tr></w:tbl>",
     "<w:tbl><w:tr><w:tc><w:customXml w:element=\"e\"><w:p><w:r><w:t>z</w:t></w:r></w:p></w:customXml></w:tc></w:tr>"
     "<w:tr><w:tc><w:p><w:r><w:t>y</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"},
    {"table_emptied_by_move_goes",
     "<w:moveFromRangeStart w:id=\"1\"/><w:tbl><w:tblPr/><w:tr><w:tc><w:p><w:moveFrom><w:r><w:t>x</w:t></w:r></w:moveFrom></w:p></w:tc></w:tr></w:tbl><w:moveFromRangeEnd w:id=\"1\"/><w:p/>",
     "<w:p/>"},
    // A cell keeps a paragraph after its last one's deleted mark goes.
    {"cell_ending_in_a_nested_table_keeps_a_paragraph",
     "<w:tbl><w:tr><w:tc><w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:del><w:r><w:delText>a</w:delText></w:r></w:del></w:p>"
     "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>inner</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:del><w:r/></w:del></w:p></w:tc></w:tr></w:tbl>",
     "<w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc><w:p><w:r><w:t>inner</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/></w:tc></w:tr></w:tbl>"},
    // Deleted cells.
    {"deleted_cell_widens_the_cell_before",
     "<w:tbl><w:tr><w:tc><w:p/></w:tc><w:tc><w:tcPr><w:tcW w:w=\"1\"/><w:vMerge/></w:tcPr><w:p/></w:tc><w:tc><w:tcPr><w:cellDel/></w:tcPr><w:p><w:r><w:t>gone</w:t></w:r></w:p></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>",
     "<w:tbl><w:tr><w:tc><w:p/></w:tc><w:tc><w:tcPr><w:tcW w:w=\"1\"/><w:gridSpan w:val=\"2\"/><w:vMerge/></w:tcPr><w:p/></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>"},
    {"anchor_without_cell_properties_gets_them",
     "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc><w:tc><w:tcPr><w:gridSpan w:val=\"3\"/><w:cellDel/></w:tcPr><w:p/></w:tc><w:tc><w:tcPr><w:cellDel/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>",
     "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"3\"/></w:tcPr><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"},
    {"first_deleted_cell_just_goes",
     "<w:tbl><w:tr><w:tc><w:tcPr><w:cellDel/></w:tcPr><w:p/></w:tc><w:tc><w:tcPr><w:gridSpan w:val=\"abc\"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>",
     "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"abc\"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>"},
    {"nested_deleted_cell_leaves_outer_cell_alone",
     "<w:tbl><w:tr><w:tc><w:tcPr><w:tcW w:w=\"9\"/></w:tcPr><w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr><w:p/></w:tc><w:tc><w:tcPr><w:cellDel/></w:tcPr><w:p/></w:tc></w:tr></w:tbl><w:p/></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>",
     "<w:tbl><w:tr><w:tc><w:tcPr><w:tcW w:w=\"9\"/></w:tcPr><w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"3\"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl><w:p/></w:tc><w:tc><w:p/></w:tc></w:tr></w:tbl>"},
};
// clang-format on

class AcceptCase : public ::testing::TestWithParam<Case> {};

// Runs for each row of CASES: wraps and parses the input, accepts it, then checks the exact XML
// and two invariants that hold whatever the row is about. The checks are EXPECTs, so one failing
// row reports all that is wrong with it in a single run.
TEST_P(AcceptCase, AcceptsToExpectedXml) {
  const Case& c = GetParam();
  Dom dom;
  // The conversion to std::string is needed because two C strings cannot be joined with the plus
  // operator; from there on each further part is appended to a string.
  NodeId root = parse_root(dom, std::string(OPEN) + c.input + CLOSE);
  // All checks below use out and not root. Only a story without revisions is held by a test to
  // return the same node, so the old id must not be taken for the result elsewhere.
  NodeId out = accept_revisions_for_part_content(dom, root);
  // Both sides start at the body element and carry the declarations from OPEN, so they differ only
  // where the content differs.
  EXPECT_EQ(xmllinq::serialize::serialize_element(dom, out), normalized(c.expected));
  // Fails if a tracked revision is left in the result. The one exempt row keeps its f:ins on
  // purpose; for it the expression is false whatever the walk returns, and its XML comparison
  // alone shows that the element was left untouched. The name is made a std::string so that the
  // text is compared and not the pointers.
  EXPECT_FALSE(revision_processor::element_has_tracked_revisions::walk(dom, out) &&
               std::string(c.name) != "frozen_carrier_is_not_a_revision");
  EXPECT_FALSE(has_annotation(dom, out));
}

// Creates one test per row, so adding a row to CASES is enough to have it run. The last argument
// replaces the running index in the test name with the row's name, which keeps filters and failure
// reports stable when rows are inserted in the middle.
INSTANTIATE_TEST_SUITE_P(Steps, AcceptCase, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Guards the list of local names that count as tracked revisions. A new name has to go in at its
// sorted place and the count here has to be raised with it; the checks on the two ends change only
// if the name sorts before cellDel or after trPrChange.
TEST(AcceptRevisions, SetIsSortedAndComplete) {
  EXPECT_EQ(revision_processor::TRACKED_REVISION_LOCAL_SET.size(), 30u);
  // Order is that of the character codes, so a capital letter sorts before every small one. Equal
  // neighbours pass this check, which is why the size is compared separately.
  EXPECT_TRUE(std::is_sorted(revision_processor::TRACKED_REVISION_LOCAL_SET.begin(),
                             revision_processor::TRACKED_REVISION_LOCAL_SET.end()));
  EXPECT_EQ(revision_processor::TRACKED_REVISION_LOCAL_SET.front(), "cellDel");
  EXPECT_EQ(revision_processor::TRACKED_REVISION_LOCAL_SET.back(), "trPrChange");
}

// Compares node ids and not XML: without revisions the caller gets back the very root it passed
// in. The clean-up still applies to such a story, as the first row of the table shows with its
// dropped rsid attributes and added cell paragraphs, so the same id does not mean an unchanged
// tree.
TEST(AcceptRevisions, StoryWithoutRevisionsKeepsItsRoot) {
  Dom dom;
  NodeId root = parse_root(dom, std::string(OPEN) + "<w:p><w:r><w:t>a</w:t></w:r></w:p>" + CLOSE);
  EXPECT_EQ(accept_revisions_for_part_content(dom, root), root);
}

// Sends two kinds of very deep nesting through every stage: parsing, acceptance, text collection
// and the search for revisions. Any of them that called itself once per level could run out of
// stack here, so code reached from this test has to walk the tree with a loop or a stack of its
// own.
TEST(AcceptRevisions, DeepNestingDoesNotExhaustTheStack) {
  // Large enough to show recursion: at 500 bytes a frame, 20000 levels would need about 10 MB,
  // more than the 8 MB main stack common on Linux. Each opening loop below has a closing loop with
  // the same count, or the text would not be well formed.
  constexpr int DEPTH = 20000;
  std::string text = std::string(OPEN) + "<w:p>";
  // Nested insertions have to be unwrapped at every level, with the one run at the bottom kept.
  for (int i = 0; i < DEPTH; ++i) text += "<w:ins>";
  text += "<w:r><w:t>deep</w:t></w:r>";
  for (int i = 0; i < DEPTH; ++i) text += "</w:ins>";
  // The second paragraph has a deleted mark, so acceptance must look into its content and join it
  // with what follows. The first paragraph's mark is live, which keeps the two apart.
  text += "</w:p><w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr>";
  // Smart tags are not revisions themselves, but the table shows that they are looked through when
  // deciding whether a paragraph holds only deleted runs. The single live run lies under all the
  // levels, so it is found only by going the whole way down.
  for (int i = 0; i < DEPTH; ++i) text += "<w:smartTag>";
  text += "<w:r><w:t>x</w:t></w:r>";
  for (int i = 0; i < DEPTH; ++i) text += "</w:smartTag>";
  // The empty paragraph gives the deleted mark before it a paragraph to join with; without it the
  // deep paragraph would be the last in the body and take another path.
  text += "</w:p><w:p/>";
  text += CLOSE;
  Dom dom;
  NodeId out = accept_revisions_for_part_content(dom, parse_root(dom, text));
  std::string all;
  dom.collect_text(out, all);
  // The texts of the two runs, deep and x, follow each other in document order with nothing
  // between them, because paragraphs add no separator here. The check shows that no run was lost
  // or doubled; it does not look at the structure left around them.
  EXPECT_EQ(all, "deepx");
  EXPECT_FALSE(revision_processor::element_has_tracked_revisions::walk(dom, out));
}

// ---- Tracked fixtures against their modified documents ----

std::string read_file(const std::string& path) {
  // Binary mode hands the bytes to the parser as they are stored, without line-end translation on
  // platforms that do it. A file that cannot be opened raises no exception here: nothing is copied
  // and the result is an empty string, which the caller has to check for.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The text of every paragraph below root, in document order.
std::vector<std::string> paragraph_texts(const Dom& dom, NodeId root) {
  namespace n = revision_processor::names;
  // Gets one entry for each paragraph, empty ones included, so a paragraph that was lost, added or
  // wrongly joined shows up in the comparison even if the text as a whole is the same.
  std::vector<std::string> out;
  // Paragraphs inside other paragraphs are visited too and get entries of their own, after the
  // entry of the paragraph around them.
  for (NodeId p : dom.descendants(root, n::p())) {
    std::string text;
    for (NodeId e : dom.descendants(p)) {
      // Text of nested paragraphs (text boxes) belongs to them.
      bool nested = false;
      // Climbs from e towards p; a different paragraph met on the way owns e. For a text t in
      // paragraph B, itself inside a text box in paragraph A, the climb towards A meets B and
      // skips t, while the climb towards B ends at B and counts it. Without this the text would
      // appear under both.
      for (auto a = dom.parent(e); a && *a != p; a = dom.parent(*a)) {
        if (dom.name_ref(*a) == n::p()) nested = true;
      }
      if (nested) continue;
      // Only w:t counts as text. Deleted text in w:delText and field instructions in w:instrText
      // add nothing, so leftovers of those kinds are for the revision check to find and not for
      // this function.
      if (dom.name_ref(e) == n::t()) text += dom.value(e);
      // The parent must be a run, since w:tab is also the name of a tab stop definition within
      // paragraph properties, which is formatting and not a character in the text.
      if (dom.name_ref(e) == n::tab() && dom.parent(e) && dom.name_ref(*dom.parent(e)) == n::r()) text += '\t';
    }
    out.push_back(text);
  }
  return out;
}

// The parameter is a document name and a part name joined by a dot, from which the test builds the
// paths of both files.
class TrackedFixture : public ::testing::TestWithParam<const char*> {};

// Accepts a whole tracked part and compares its paragraphs with those of the modified document.
// Only text and paragraph boundaries are compared, so formatting and table structure may differ
// without failing here; the exact XML is the business of the table above.
TEST_P(TrackedFixture, AcceptsToTheModifiedText) {
  const std::string dir = std::string(QRV_FIXTURE_DIR) + "/revision_processor/";
  const std::string stem = GetParam();
  // Splits at the first dot and keeps the dot in this half. From notes.footnotes come the name
  // notes and the rest .footnotes, and so the files notes.tracked.footnotes.xml and
  // notes.modified.footnotes.xml. A parameter without a dot would make substr throw, so each value
  // needs one.
  const std::string dot = stem.substr(stem.find('.'));
  const std::string name = stem.substr(0, stem.find('.'));
  const std::string tracked = read_file(dir + name + ".tracked" + dot + ".xml");
  const std::string modified = read_file(dir + name + ".modified" + dot + ".xml");
  // Stops the test before parsing if a file is missing or empty, since read_file reports both as
  // an empty string.
  ASSERT_FALSE(tracked.empty());
  ASSERT_FALSE(modified.empty());
  Dom dom;
  NodeId t = parse_root(dom, tracked);
  // Parsed into the same dom but as a separate document, and never passed to acceptance: it is the
  // reference as it stands.
  NodeId m = parse_root(dom, modified);
  NodeId out = accept_revisions_for_part_content(dom, t);
  EXPECT_FALSE(revision_processor::element_has_tracked_revisions::walk(dom, out));
  EXPECT_EQ(paragraph_texts(dom, out), paragraph_texts(dom, m));
}

// A new fixture needs a tracked and a modified file in the fixture folder and its stem in this
// list. Each part of a document, such as its footnotes or a header, is listed by itself because
// acceptance works on one story at a time.
INSTANTIATE_TEST_SUITE_P(Fixtures, TrackedFixture,
                         ::testing::Values("contract.document", "table.document", "notes.document",
                                           "notes.footnotes", "notes.endnotes", "header-lists.document",
                                           "header-lists.header1", "header-lists.footer1"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names may hold only letters, digits and underscores, so dots and
                           // hyphens are replaced: header-lists.header1 becomes
                           // header_lists_header1. Two stems that differ only in those characters
                           // would get the same name, which the test library rejects.
                           std::string s = info.param;
                           for (char& ch : s) {
                             if (ch == '.' || ch == '-') ch = '_';
                           }
                           return s;
                         });

}  // namespace
