/*
 * Pins how groups of command-line flags, given as JSON, become the text of an edit plan. Most
 * tests are tables run by check, which calls ops for each case and compares one string holding the
 * operations and notes or the usage message. The tables follow the target and the verb: edits on
 * paragraphs, on anchored text and on comments, then additions. The last test looks at the whole
 * plan text, the choice for existing revisions and the order of refusals, and reads a generated
 * plan back through EditPlan to show that both sides agree.
 */
#include "edit/flags.h"

#include <gtest/gtest.h>

#include <string>

#include "edit/plan_writer.h"

namespace {

// The operations array and notes of the plan from the groups (given as JSON),
// or "!" and the usage message.
std::string ops(const std::string& verb, const std::string& groups) {
  // Author, date and revision choice are fixed, so the cases differ only in verb and groups. The
  // empty document does no harm here, because the revision choice is named outright instead of
  // auto.
  auto plan = edit::flags::plan_from_flags_json(verb, groups, "A", std::nullopt, "refuse", "");
  if (!plan) return "!" + plan.error();
  const std::string& text = plan->plan_json;
  const std::size_t at = text.find("\"operations\":");
  // The cut relies on operations being the last key. Its name with quotes and colon takes 13
  // characters, and the 14 subtracted from the length also drop the plan's closing brace, so a
  // plan ending in "operations":[]} leaves [].
  std::string out = text.substr(at + 13, text.size() - at - 14);
  for (const std::string& note : plan->notes) out += " | " + note;
  return out;
}

// groups is the inside of a JSON array without its brackets, so a case can hold several groups
// separated by commas, or none.
struct Case {
  std::string groups;
  std::string expected;
};

void check(const std::string& verb, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(ops(verb, "[" + c.groups + "]"), c.expected) << verb << " " << c.groups;
}

TEST(EditFlags, FramesAndCommonRules) {
  // The location is trimmed first, so " p1 " is reported as p1 and blanks alone count as no
  // location. A style with an equals sign must have a known key that takes a value, which is why
  // bold=yes is refused as a key. Size 0 is refused just like -2 and big. In the last case the
  // first group is fine, yet the call gives only the message for the second and no partial plan.
  check("edit", {
      {"", "!no operation: give -p WHERE with its flags, or --plan"},
      {R"({"at":"  "})", "!-p needs a location"},
      {R"({"at":" p1 ","delete":true,"content":"x"})", "!-p p1: --delete excludes --content and --resolve"},
      {R"({"at":"c1","delete":true,"resolve":true})", "!-p c1: --delete excludes --content and --resolve"},
      {R"({"at":"c1","resolve":true,"styles":["bold"]})", "!-p c1: --resolve takes no --anchor, --content or --style"},
      {R"({"at":"p1","before":true,"anchor":"a"})", "!-p p1: --before is for a new paragraph, not a comment"},
      {R"({"at":"p1","anchor":"a","styles":[""]})", "!-p p1: --style needs a value"},
      {R"({"at":"p1","anchor":"a","styles":["bold=yes"]})", "!-p p1: --style bold=yes: unknown key"},
      {R"({"at":"p1","anchor":"a","styles":["weight=700"]})", "!-p p1: --style weight=700: unknown key"},
      {R"({"at":"p1","anchor":"a","styles":["size=0"]})", "!-p p1: --style size=0: points between 0 and 1638"},
      {R"({"at":"p1","anchor":"a","styles":["size=-2"]})", "!-p p1: --style size=-2: points between 0 and 1638"},
      {R"({"at":"p1","anchor":"a","styles":["size=big"]})", "!-p p1: --style size=big: points between 0 and 1638"},
      {R"({"at":"p1","styles":["Title","Heading1"]})", "!-p p1: --style: one paragraph style per operation"},
      // The first refused group ends the call.
      {R"({"at":"p1","delete":true},{"at":"p2"})", "!-p p2: edit needs --content, --delete, --resolve or --style"},
  });
}

TEST(EditFlags, EditOnAParagraph) {
  // Without an anchor the whole paragraph is the target, so run formatting such as bold is refused
  // and a paragraph style is accepted. A bare word that names no run format, such as weight, is
  // taken as a style name. Sizes are rounded to half points: 10.25 is 20.5 half points, which
  // becomes 21, or 10.5. The format members come out in a fixed order, whatever the order of the
  // flags. The id 4294967296 is one more than 32 bits can hold.
  check("edit", {
      {R"({"at":"p5","resolve":true})", "!-p p5: --resolve is for a comment (-p c5)"},
      {R"({"at":"p5","comment":true})", "!-p p5: --before and --comment belong to add"},
      {R"({"at":"p3","content":"New"})", R"([{"kind":"rewrite","paragraph":"p3","text":"New"}])"},
      {R"({"at":"p3","content":"New","styles":["Title"]})",
       "!-p p3: a rewrite takes no --style: format with --anchor, or set the paragraph style in a second -p"},
      {R"({"at":"p3","delete":true})", R"([{"kind":"delete_paragraph","paragraph":"p3"}])"},
      {R"({"at":"p3","delete":true,"styles":["bold"]})", "!-p p3: --delete takes no --style"},
      {R"({"at":"p3","styles":["bold"]})", "!-p p3: run formatting needs --anchor (the text to format)"},
      {R"({"at":"p3","styles":["Title"]})", R"([{"kind":"format_paragraph","paragraph":"p3","style":"Title"}])"},
      {R"({"at":"p3","styles":["weight"]})", R"([{"kind":"format_paragraph","paragraph":"p3","style":"weight"}])"},
      {R"({"at":"p3"})", "!-p p3: edit needs --content, --delete, --resolve or --style"},
      {R"({"at":"p3","anchor":"cat","content":"cats"})",
       R"([{"kind":"insert","paragraph":"p3","after":"cat","text":"s"}])"},
      {R"({"at":"p3","anchor":"cat","content":"x","styles":["Title"]})", "!-p p3: a paragraph style takes no --anchor"},
      {R"({"at":"p3","anchor":"cat","delete":true})", R"([{"kind":"delete","paragraph":"p3","find":"cat"}])"},
      {R"({"at":"p3","anchor":"cat","delete":true,"styles":["Title"]})", "!-p p3: --delete takes no --style"},
      {R"({"at":"p3","anchor":"cat","styles":["bold","size=14"]})",
       R"([{"kind":"format_run","paragraph":"p3","find":"cat","format":{"bold":true,"size_pt":14.0}}])"},
      {R"({"at":"p3","anchor":"cat","styles":["size=10.25","font=Arial","color=FF0000","highlight=yellow","strike","caps","italic","underline"]})",
       R"([{"kind":"format_run","paragraph":"p3","find":"cat","format":{"italic":true,"underline":true,"highlight":"yellow","font":"Arial","size_pt":10.5,"color":"FF0000","strike":true,"caps":true}}])"},
      {R"({"at":"p3","anchor":"cat"})", "!-p p3: --anchor needs --content, --delete or --style"},
      {R"({"at":"p3","anchor":"cat","styles":["Title","bold"]})", "!-p p3: a paragraph style takes no --anchor"},
      // c with too many digits is a paragraph target.
      {R"({"at":"c4294967296","resolve":true})", "!-p c4294967296: --resolve is for a comment (-p c5)"},
  });
}

TEST(EditFlags, InlineEdit) {
  // The smallest operation is chosen by comparing the content with the anchor without its Markdown
  // marks. Content that starts with the anchor becomes an insert after it (cat to cats adds s),
  // content that ends with it an insert before it (black cat adds "black "), and other content a
  // replace. Equal content is refused unless a style is given, which makes it a format_run. The
  // anchor keeps its marks in the operation. Notes name the operation by its position from 1, so
  // the second group gives op-2.
  check("edit", {
      {R"({"at":"p3","anchor":"cat","content":"cat"})", "!-p p3: --content equals the anchor; nothing to change"},
      {R"({"at":"p3","anchor":"**cat**","content":"cat"})", "!-p p3: --content equals the anchor; nothing to change"},
      {R"({"at":"p3","anchor":"cat","content":"cat","styles":["bold"]})",
       R"([{"kind":"format_run","paragraph":"p3","find":"cat","format":{"bold":true}}])"},
      {R"({"at":"p3","anchor":"cat","content":"black cat"})",
       R"([{"kind":"insert","paragraph":"p3","before":"cat","text":"black "}])"},
      {R"({"at":"p3","anchor":"**cat**","content":"cats"})",
       R"([{"kind":"insert","paragraph":"p3","after":"**cat**","text":"s"}])"},
      {R"({"at":"p3","anchor":"**cat**","content":"a cat"})",
       R"([{"kind":"insert","paragraph":"p3","before":"**cat**","text":"a "}])"},
      {R"({"at":"p3","anchor":"cat","content":"dog","styles":["italic"]})",
       R"([{"kind":"replace","paragraph":"p3","find":"cat","replacement":"dog","format":{"italic":true}}])"},
      {R"({"at":"p3","anchor":"cat","content":"dog"})",
       R"([{"kind":"replace","paragraph":"p3","find":"cat","replacement":"dog"}])"},
      // Escapes are dropped from the content; marks kept as text earn a note.
      {R"({"at":"p1","content":"a \\*b\\* c"})", R"([{"kind":"rewrite","paragraph":"p1","text":"a *b* c"}])"},
      {R"({"at":"p1","content":"a *b* c"})",
       R"([{"kind":"rewrite","paragraph":"p1","text":"a *b* c"}] | op-1: content keeps its Markdown marks as text; use --style for formatting)"},
      {R"({"at":"p1","delete":true},{"at":"p2","content":"**x**"})",
       R"([{"kind":"delete_paragraph","paragraph":"p1"},{"kind":"rewrite","paragraph":"p2","text":"**x**"}] | op-2: content keeps its Markdown marks as text; use --style for formatting)"},
  });
}

TEST(EditFlags, EditOnAComment) {
  // A c followed by digits selects a comment by number, and leading zeros do not matter: c007
  // gives 7. Anchor and style are refused even when content is present, but before is ignored on a
  // comment edit.
  check("edit", {
      {R"({"at":"c5","anchor":"a","content":"x"})", "!-p c5: a comment takes no --anchor"},
      {R"({"at":"c5","styles":["bold"],"content":"x"})", "!-p c5: a comment takes no --style"},
      {R"({"at":"c5","content":"x","before":true})", R"([{"kind":"edit_comment","comment_id":5,"text":"x"}])"},
      {R"({"at":"c5","delete":true})", R"([{"kind":"delete_comment","comment_id":5}])"},
      {R"({"at":"c5","resolve":true})", R"([{"kind":"resolve_comment","comment_id":5,"done":true}])"},
      {R"({"at":"c007","resolve":true})", R"([{"kind":"resolve_comment","comment_id":7,"done":true}])"},
      {R"({"at":"c5"})", "!-p c5: a comment takes --content, --delete or --resolve"},
  });
}

TEST(EditFlags, Add) {
  // On a comment, add makes a reply. On a paragraph, an anchor or the comment flag makes a
  // comment, and otherwise a new paragraph is inserted, after the target unless before is set.
  // Styles for a new paragraph are divided: bold and highlight go on its run, and Heading2 becomes
  // the paragraph's style. Since such a run has no field for caps, that style is refused.
  check("add", {
      {R"({"at":"p3","delete":true})", "!-p p3: add takes no --delete or --resolve"},
      {R"({"at":"c3","resolve":true})", "!-p c3: add takes no --delete or --resolve"},
      {R"({"at":"c3","anchor":"a","content":"x"})", "!-p c3: a comment takes no --anchor"},
      {R"({"at":"c3","styles":["bold"],"content":"x"})", "!-p c3: a comment takes no --style"},
      {R"({"at":"c3"})", "!-p c3: a reply takes --content only"},
      {R"({"at":"c3","content":"x","comment":true})", "!-p c3: a reply takes --content only"},
      {R"({"at":"c3","content":"x"})", R"([{"kind":"reply_comment","comment_id":3,"text":"x"}])"},
      {R"({"at":"p3"})", "!-p p3: add needs --content"},
      {R"({"at":"p3","comment":true,"content":"x","styles":["bold"]})", "!-p p3: a comment takes no --style"},
      {R"({"at":"p3","comment":true,"content":"note"})",
       R"([{"kind":"comment","paragraph":"p3","text":"note"}])"},
      {R"({"at":"p3","anchor":"cat","content":"note"})",
       R"([{"kind":"comment","paragraph":"p3","find":"cat","text":"note"}])"},
      {R"({"at":"p3","content":"Hello","styles":["caps"]})",
       "!-p p3: a new paragraph takes --style bold, italic, underline, highlight=COLOR or a paragraph style"},
      {R"({"at":"p3","content":"Hello"})",
       R"([{"kind":"insert_paragraph","paragraph":"p3","position":"after","runs":[{"text":"Hello"}]}])"},
      {R"({"at":"p3","content":"Hello","before":true})",
       R"([{"kind":"insert_paragraph","paragraph":"p3","position":"before","runs":[{"text":"Hello"}]}])"},
      {R"({"at":"p3","content":"Hello","styles":["Heading2","bold","highlight=yellow"]})",
       R"([{"kind":"insert_paragraph","paragraph":"p3","position":"after","runs":[{"text":"Hello","bold":true,"highlight":"yellow"}],"style":"Heading2"}])"},
  });
}

TEST(EditFlags, PlanTextAndReading) {
  // The date goes into the plan as given; a bare 2024 is not refused at this stage.
  auto plan = edit::flags::plan_from_flags_json("edit", R"([{"at":"p3","content":"x"}])", "A", "2024", "keep", "");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->plan_json,
            R"({"schema_version":1,"author":"A","date":"2024","existing_revisions":"keep","operations":[{"kind":"rewrite","paragraph":"p3","text":"x"}]})");
  // Auto: a document that cannot be listed has no tracked changes to keep.
  plan = edit::flags::plan_from_flags_json("add", R"([["p1",null,"x",false,false,false,false,[]]])", "A", std::nullopt,
                                           "auto", "not a package");
  ASSERT_TRUE(plan);
  // The plan text holds the settled choice, not the word auto. The group was given as an array,
  // with its values found by position: the location first and the content third.
  EXPECT_NE(plan->plan_json.find(R"("existing_revisions":"refuse")"), std::string::npos);
  const std::pair<const char*, const char*> faults[] = {
      {"Edit", "unknown verb \"Edit\": edit or add"},
      {"edit", "operations: invalid type: map, expected a sequence at line 1 column 1"},
  };
  EXPECT_EQ(edit::flags::plan_from_flags_json(faults[0].first, "[]", "A", std::nullopt, "auto", "").error(), faults[0].second);
  // Both the groups and the revision choice are bad here, and the groups are reported because they
  // are read first. The next call has good groups and so gets as far as the choice.
  EXPECT_EQ(edit::flags::plan_from_flags_json("edit", "{}", "A", std::nullopt, "Keep", "").error(), faults[1].second);
  EXPECT_EQ(edit::flags::plan_from_flags_json("edit", "[]", "A", std::nullopt, "Keep", "").error(),
            "existing revisions \"Keep\": auto, keep, accept, reject or refuse");
  // Every plan the flags give reads back as the same plan.
  auto again = edit::flags::plan_from_flags_json(
      "edit", R"([{"at":"p3","anchor":"cat","styles":["bold","size=10.25"]},{"at":"c2","resolve":true}])", "A",
      std::nullopt, "accept", "");
  ASSERT_TRUE(again);
  auto read = edit::EditPlan::from_json(again->plan_json);
  ASSERT_TRUE(read) << read.error().serialize();
  // The comparison is textual, so keys and numbers must be written the same way on both sides. The
  // size went in as 10.25 and stands in the plan as 10.5, a whole number of half points that reads
  // back unchanged.
  EXPECT_EQ(edit::plan_json(*read), again->plan_json);
}

}  // namespace
