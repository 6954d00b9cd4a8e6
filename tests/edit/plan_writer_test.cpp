/*
 * Feeds JSON edit plans through edit::EditPlan::from_json and compares what edit::plan_json writes
 * with an exact string. The expected text fixes key order, filled-in defaults, dropped keys and
 * number format all at once, so a change to any of these in the reader or the writer shows up
 * here. One test varies a single operation inside a fixed plan envelope, the other checks the
 * envelope's own keys.
 */
#include "edit/plan_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Plans written in canonical form read back and are written again unchanged;
// the table holds (plan text, canonical text).
TEST(EditPlanWriter, WritesEveryKindInItsKeyOrder) {
  // Already in written form and left open after the operations bracket, so the same prefix serves
  // both input and expected text. Closing it with "]}" gives a complete plan holding one
  // operation, and any difference then comes from the operation itself.
  const std::string head = R"({"schema_version":1,"author":"A","existing_revisions":"refuse","operations":[)";
  // The rows pin down more than key order. Defaults are spelled out, such as position "after",
  // levels 3 or done true, while whole:false, a null story and an empty margins_dxa vanish. An
  // empty format stays, and so do bold:false and diagonal:false. Numbers land on a grid: size_pt
  // 10.25 lies midway between 10.0 and 10.5 and comes out as 10.5, space_after 0.025 becomes 0.05,
  // and whole values gain a decimal, 6 to 6.0. A page given as [12240,15840] is written as an
  // object with named sizes.
  struct Case {
    std::string op;        // as given
    std::string written;   // as written
  } cases[] = {
      {R"({"whole":false,"kind":"replace","paragraph":"p1","find":"a","replacement":"b"})",
       R"({"kind":"replace","paragraph":"p1","find":"a","replacement":"b"})"},
      {R"({"kind":"replace","paragraph":{"id":"p1"},"find":"a","replacement":"b","whole":true,"comment":"c","occurrence":2,"format":{}})",
       R"({"kind":"replace","paragraph":{"id":"p1"},"find":"a","replacement":"b","format":{},"comment":"c","whole":true,"occurrence":2})"},
      {R"({"kind":"insert","paragraph":{"index":3,"story":"body"},"text":"x","position":"end","id":"i"})",
       R"({"id":"i","kind":"insert","paragraph":{"index":3,"story":"body"},"position":"end","text":"x"})"},
      {R"({"kind":"comment","paragraph":{"contains":"x"},"text":"t","through":{"starts_with":"y","story":null}})",
       R"({"kind":"comment","paragraph":{"contains":"x"},"text":"t","through":{"starts_with":"y"}})"},
      {R"({"kind":"insert_paragraph","paragraph":"p1","runs":[{"text":"a","highlight":"red","bold":false}],"like":"p2"})",
       R"({"kind":"insert_paragraph","paragraph":"p1","position":"after","runs":[{"text":"a","bold":false,"highlight":"red"}],"like":"p2"})"},
      {R"({"kind":"format_paragraph","paragraph":"p1","line_spacing":1.15,"space_before":6,"space_after":0.025,"alignment":"center"})",
       R"({"kind":"format_paragraph","paragraph":"p1","alignment":"center","line_spacing":1.15,"space_before":6.0,"space_after":0.05})"},
      {R"({"kind":"format_run","paragraph":"p1","find":"a","format":{"size_pt":10.25,"caps":true,"font":"F"}})",
       R"({"kind":"format_run","paragraph":"p1","find":"a","format":{"font":"F","size_pt":10.5,"caps":true}})"},
      {R"({"kind":"format_run","paragraph":"p1","find":"a","format":{"size_pt":11}})",
       R"({"kind":"format_run","paragraph":"p1","find":"a","format":{"size_pt":11.0}})"},
      {R"({"kind":"resolve_comment","comment_id":4})", R"({"kind":"resolve_comment","comment_id":4,"done":true})"},
      {R"({"kind":"insert_table","paragraph":"p1","rows":[["a","b"],[]],"widths_dxa":[100,200],"header_row":true})",
       R"({"kind":"insert_table","paragraph":"p1","position":"after","rows":[["a","b"],[]],"header_row":true,"widths_dxa":[100,200]})"},
      {R"({"kind":"list","paragraphs":["p1",{"id":"p2"}]})",
       R"({"kind":"list","paragraphs":["p1",{"id":"p2"}],"kind_of_list":"bullet","level":0,"restart":true})"},
      {R"({"kind":"watermark","text":"D","diagonal":false})", R"({"kind":"watermark","text":"D","diagonal":false})"},
      {R"({"kind":"fill_control","control":{"alias":"x"},"checked":true})",
       R"({"kind":"fill_control","control":{"alias":"x"},"checked":true})"},
      {R"({"kind":"insert_image","paragraph":"p1","image_base64":"AA==","width_emu":914400})",
       R"({"kind":"insert_image","paragraph":"p1","position":"after","image_base64":"AA==","width_emu":914400})"},
      {R"({"kind":"page_setup","page":[12240,15840],"margins_dxa":{}})",
       R"({"kind":"page_setup","section":"last","page":{"width_dxa":12240,"height_dxa":15840}})"},
      {R"({"kind":"page_setup","section":"all","page":"a4","orientation":"landscape","margins_dxa":{"footer":1,"top":-720}})",
       R"({"kind":"page_setup","section":"all","page":"a4","orientation":"landscape","margins_dxa":{"top":-720,"footer":1}})"},
      {R"({"kind":"insert_toc","paragraph":"p1","title":"Contents"})",
       R"({"kind":"insert_toc","paragraph":"p1","position":"after","levels":3,"title":"Contents"})"},
      {R"({"kind":"redact","paragraph":"p1","find":"x"})", R"({"kind":"redact","paragraph":"p1","find":"x"})"},
      {R"({"kind":"settings","protection":{"edit":"trackedChanges","password":"p"},"track_revisions":true})",
       R"({"kind":"settings","track_revisions":true,"protection":{"edit":"trackedChanges","enforcement":true,"password":"p"}})"},
  };
  for (const Case& c : cases) {
    auto plan = edit::EditPlan::from_json(head + c.op + "]}");
    // Must be an ASSERT because the next line dereferences plan. A row that fails to parse
    // therefore ends the test and the rows after it don't run, whereas a text mismatch below lets
    // the loop go on. The error is serialized only when the check fails.
    ASSERT_TRUE(plan) << c.op << " " << plan.error().serialize();
    EXPECT_EQ(edit::plan_json(*plan), head + c.written + "]}") << c.op;
  }
}

TEST(EditPlanWriter, PlanKeys) {
  auto plan = edit::EditPlan::from_json(
      R"({"update_fields":true,"schema_version":1,"author":"A","initials":"I","source_sha256":"s","date":"d","operations":[],"resolve_revisions":{"reject":{"kinds":["move"]},"accept":{}}})");
  ASSERT_TRUE(plan);
  // The input omits existing_revisions, yet "refuse" is written, and accept comes before reject
  // although it was given second. The empty accept object and the empty operations array are both
  // kept.
  EXPECT_EQ(edit::plan_json(*plan),
            R"({"schema_version":1,"source_sha256":"s","author":"A","date":"d","initials":"I","resolve_revisions":{"accept":{},"reject":{"kinds":["move"]}},"existing_revisions":"refuse","operations":[],"update_fields":true})");
}

}  // namespace
