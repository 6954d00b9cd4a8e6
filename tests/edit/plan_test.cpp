/*
 * Pins which JSON texts are accepted as edit plans and the exact message for those that are not.
 * The tables go through check, which turns each plan into "ok" or its refusal JSON by way of
 * from_json. Together they show the stages of reading: the JSON text is parsed first, then the
 * operations of an object plan get a check of their shape, and then values are mapped to types. A
 * fault in an earlier stage hides those of later ones. The last tests look at the typed values,
 * their defaults and rounding, and the table of allowed fields.
 */
#include "edit/plan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The refusal JSON of a plan text, or "ok".
std::string refusal(const std::string& text) {
  // Both outcomes become a string, so one table can mix accepted and refused plans.
  auto plan = edit::EditPlan::from_json(text);
  if (plan) return "ok";
  return plan.error().serialize();
}

// A valid plan around one operation object.
std::string with_op(const std::string& op) {
  // op is spliced in unparsed, so it can also hold several operations separated by commas. The
  // rest of the plan is valid, which leaves the operation as the only source of a refusal.
  return R"({"schema_version":1,"author":"A","operations":[)" + op + "]}";
}

std::string invalid(const std::string& message) {
  // The message must already be a JSON string with its quotes and escapes, since it is pasted in
  // as it stands.
  return R"({"code":"INVALID_PLAN","message":)" + message + R"(,"outcomes":[]})";
}

struct Case {
  std::string plan;
  std::string expected;  // the message as a JSON string, "ok", or a whole refusal JSON starting with {
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A text that starts with a brace is compared whole. The UNSUPPORTED_SCHEMA case needs this
    // because invalid writes the code INVALID_PLAN.
    const std::string want = c.expected == "ok" || c.expected.starts_with("{") ? c.expected : invalid(c.expected);
    EXPECT_EQ(refusal(c.plan), want) << c.plan;
  }
}

TEST(EditPlan, ReadingFaultsCarryTheirPosition) {
  // Columns count from 1: in the third case the closing brace is the sixth character, where a
  // value should start. Empty input gives column 0. Nesting may go 127 levels deep, and the 128th
  // bracket is refused at its own column. The plan with 127 levels gets through the parser and
  // fails in the typed mapping, whose messages carry no position.
  check({
      {"", R"("EOF while parsing a value at line 1 column 0")"},
      {"{} x", R"("trailing characters at line 1 column 4")"},
      {"{\"a\":}", R"("expected value at line 1 column 6")"},
      // 127 levels read (the plan is then an array whose version is an array).
      {std::string(127, '[') + std::string(127, ']'), R"("invalid type: sequence, expected u32")"},
      {std::string(128, '[') + std::string(128, ']'), R"("recursion limit exceeded at line 1 column 128")"},
  });
}

// Three fields are required: schema_version, author and operations. A field that may be left out
// can still refuse null: update_fields and existing_revisions do, while resolve_revisions takes
// null as well as an empty map. Version 2 in an otherwise good plan gets an error code of its own.
TEST(EditPlan, TopLevelMapping) {
  // 4294967296 is one more than a u32 can hold. existing_revisions is either a name or a map with
  // that name as its single key and null as its value. Duplicate keys are refused during parsing,
  // at the closing quote of the repeated key: that is character 36 for the second schema_version
  // and character 70 for the second kind. Without this check the plan with versions 7 and 1 would
  // depend on which value won.
  check({
      {"{}", R"("missing field `schema_version`")"},
      {R"({"schema_version":1})", R"("missing field `author`")"},
      {R"({"schema_version":1,"author":"A"})", R"("missing field `operations`")"},
      {R"({"schema_version":1,"author":"A","operations":[]})", "ok"},
      {R"({"zzz":1})",
       R"("unknown field `zzz`, expected one of `schema_version`, `source_sha256`, `author`, `date`, `initials`, `resolve_revisions`, `existing_revisions`, `operations`, `update_fields`")"},
      // The fault on the key that sorts first wins.
      {R"({"schema_version":1,"date":5,"author":6,"operations":[]})",
       R"("invalid type: integer `6`, expected a string")"},
      {R"({"schema_version":2,"author":"A","operations":[]})",
       R"j({"code":"UNSUPPORTED_SCHEMA","message":"schema_version 2 is not supported (expected 1)","outcomes":[]})j"},
      {R"({"schema_version":-1,"author":"A","operations":[]})", R"("invalid value: integer `-1`, expected u32")"},
      {R"({"schema_version":1.5,"author":"A","operations":[]})",
       R"("invalid type: floating point `1.5`, expected u32")"},
      {R"({"schema_version":4294967296,"author":"A","operations":[]})",
       R"("invalid value: integer `4294967296`, expected u32")"},
      // Version 2 with an unknown operation key is refused by the pre-pass first.
      {R"({"schema_version":2,"author":"A","operations":[{"kind":"delete","zz":1}]})",
       R"("operations[0] (delete): unknown field \"zz\"")"},
      {R"({"schema_version":1,"author":"A","operations":{}})", R"("invalid type: map, expected a sequence")"},
      {R"({"schema_version":1,"author":"A","operations":[],"update_fields":null})",
       R"("invalid type: null, expected a boolean")"},
      {R"({"schema_version":1,"author":null,"operations":[]})", R"("invalid type: null, expected a string")"},
      {R"({"schema_version":1,"author":"A","operations":[],"existing_revisions":null})",
       R"("invalid type: null, expected string or map")"},
      {R"({"schema_version":1,"author":"A","operations":[],"existing_revisions":"Keep"})",
       R"("unknown variant `Keep`, expected one of `refuse`, `accept`, `reject`, `keep`")"},
      {R"({"schema_version":1,"author":"A","operations":[],"existing_revisions":{"keep":null}})", "ok"},
      {R"({"schema_version":1,"author":"A","operations":[],"existing_revisions":{}})",
       R"("invalid value: map, expected map with a single key")"},
      {R"({"schema_version":1,"author":"A","operations":[],"existing_revisions":{"keep":null,"accept":null}})",
       R"("invalid value: map, expected map with a single key")"},
      {R"({"schema_version":1,"author":"A","operations":[],"resolve_revisions":null})", "ok"},
      {R"({"schema_version":1,"author":"A","operations":[],"resolve_revisions":{}})", "ok"},
      {R"({"schema_version":1,"author":"A","operations":[],"resolve_revisions":{"accept":{},"reject":null}})", "ok"},
      {R"({"schema_version":1,"author":"A","operations":[],"resolve_revisions":{"both":{}}})",
       R"("unknown field `both`, expected `accept` or `reject`")"},
      {R"({"schema_version":1,"author":"A","operations":[],"resolve_revisions":5})",
       R"("invalid type: integer `5`, expected struct ResolveRevisions")"},
      {R"({"schema_version":1,"author":"A","operations":[],"resolve_revisions":{"accept":{"kinds":["nope"]}}})",
       R"("unknown variant `nope`, expected one of `insertion`, `deletion`, `move`, `formatting`")"},
      {"5", R"("invalid type: integer `5`, expected struct EditPlan")"},
      {"null", R"("invalid type: null, expected struct EditPlan")"},
      // A key given twice is refused, at every depth.
      {R"({"schema_version":7,"schema_version":1,"author":"A","operations":[]})",
       R"("duplicate field `schema_version` at line 1 column 36")"},
      {R"({"schema_version":1,"author":"A","operations":[{"kind":"delete","kind":"replace","paragraph":"p1","find":"a"}]})",
       R"("duplicate field `kind` at line 1 column 70")"},
  });
}

// An array gives the nine fields in the order of the unknown-field message above. The length in a
// refusal is the index, from 0, of the first required value that is missing, not the length of the
// array. So [1] gives 2, because source_sha256 at index 1 may be missing but author at 2 may not,
// and three values give 7, the index of operations. Eight values suffice, since update_fields
// comes last and is optional.
TEST(EditPlan, ArrayPlansArePositional) {
  // In this form a kind can also be a number, counted from 0 in the order of the variant list
  // below. So 3 is comment, which explains the paragraph and text given with it, and 24 is one
  // past settings, the last.
  check({
      {"[]", R"("invalid length 0, expected struct EditPlan with 9 elements")"},
      {"[1]", R"("invalid length 2, expected struct EditPlan with 9 elements")"},
      {R"([1,null,"A"])", R"("invalid length 7, expected struct EditPlan with 9 elements")"},
      {R"([1,null,"A",null,null,null,"refuse",[]])", "ok"},
      {R"([1,null,"A",null,null,null,"refuse",[],false,0])", R"("invalid length 10, expected fewer elements in array")"},
      // No pre-pass: the typed mapping meets kinds itself.
      {R"([1,null,"A",null,null,null,"refuse",[{"kind":3,"paragraph":"p1","text":"t"}]])", "ok"},
      {R"([1,null,"A",null,null,null,"refuse",[{"kind":24}]])",
       R"("invalid value: integer `24`, expected variant index 0 <= i < 24")"},
      {R"([1,null,"A",null,null,null,"refuse",[{"kind":"Replace"}]])",
       R"("unknown variant `Replace`, expected one of `replace`, `insert`, `delete`, `comment`, `insert_paragraph`, `delete_paragraph`, `format_paragraph`, `rewrite`, `merge_paragraphs`, `reply_comment`, `resolve_comment`, `edit_comment`, `delete_comment`, `insert_table`, `list`, `watermark`, `fill_control`, `format_run`, `insert_footnote`, `insert_image`, `page_setup`, `insert_toc`, `redact`, `settings`")"},
      {R"([1,null,"A",null,null,null,"refuse",[{}]])", R"("missing field `kind`")"},
      {R"([1,null,"A",null,null,null,"refuse",[{"kind":true}]])",
       R"("invalid type: boolean `true`, expected variant identifier")"},
      {R"([1,null,"A",null,null,null,"refuse",[5]])", R"("invalid type: integer `5`, expected struct Operation")"},
  });
}

// A kind that is missing or not a string is reported as an empty name. Unknown fields are reported
// in sorted order, so aa comes before zz although it is written later. A field known to another
// kind does not help: delete refuses replacement.
TEST(EditPlan, ShapePrePass) {
  check({
      {with_op("5"), R"("operations[0] is not an object")"},
      {with_op("{}"), R"("operations[0]: unknown kind \"\"")"},
      {with_op(R"({"kind":7})"), R"("operations[0]: unknown kind \"\"")"},
      {with_op(R"({"kind":"Replace"})"), R"("operations[0]: unknown kind \"Replace\"")"},
      {with_op(R"({"kind":"a\"b\\c\td\u0001é\u0301"})"),
       R"("operations[0]: unknown kind \"a\\\"b\\\\c\\td\\u{1}é\\u{301}\"")"},
      {with_op(R"({"kind":"delete","zz":1,"aa":2})"), R"("operations[0] (delete): unknown field \"aa\"")"},
      {with_op(R"({"kind":"delete","replacement":"x"})"),
       R"("operations[0] (delete): unknown field \"replacement\"")"},
      {with_op(R"({"kind":"list","paragraph":null,"zz":1})"),
       R"("operations[0] (list): takes paragraphs, not paragraph")"},
      {with_op(R"({"kind":"settings","paragraph":"p1"})"),
       R"("operations[0] (settings): settings take no paragraph")"},
      {with_op(R"({"kind":"watermark","paragraph":"p1"})"),
       R"("operations[0] (watermark): a watermark takes no paragraph")"},
      {with_op(R"({"kind":"page_setup","paragraph":"p1"})"),
       R"("operations[0] (page_setup): sections take no paragraph")"},
      {with_op(R"({"kind":"fill_control","paragraph":"p1"})"),
       R"("operations[0] (fill_control): selects a control, not a paragraph")"},
      // Every shape check precedes every typed reading.
      {with_op(R"({"kind":"delete"},{"kind":"nope"})"), R"("operations[1]: unknown kind \"nope\"")"},
      // id and paragraph pass on every kind; the comment kinds ignore a paragraph.
      {with_op(R"({"kind":"reply_comment","id":"x","paragraph":"p1","comment_id":1,"text":"t"})"), "ok"},
  });
}

TEST(EditPlan, Operations) {
  // Required fields are reported in a fixed order: replace without fields names paragraph first,
  // then replacement once find is given. Reading checks form and not sense, so an insert without
  // an anchor, an empty list and a table row without cells pass. Whole-number fields refuse 1.0 as
  // well as 1.5, and a number outside the type is called an invalid value, as 256 is for a u8.
  // Leaving out done is fine, but null is not. A wrong id is reported before a wrong paragraph.
  check({
      {with_op(R"({"kind":"delete","paragraph":"p1"})"), R"("missing field `find`")"},
      {with_op(R"({"kind":"replace"})"), R"("missing field `paragraph`")"},
      {with_op(R"({"kind":"replace","paragraph":"p1","find":"a"})"), R"("missing field `replacement`")"},
      {with_op(R"({"kind":"format_run","paragraph":"p1","find":"a"})"), R"("missing field `format`")"},
      {with_op(R"({"kind":"insert","paragraph":"p1","text":"t"})"), "ok"},
      {with_op(R"({"kind":"insert","paragraph":"p1","text":"t","position":"after"})"),
       R"("unknown variant `after`, expected `start` or `end`")"},
      {with_op(R"({"kind":"resolve_comment","comment_id":1})"), "ok"},
      {with_op(R"({"kind":"resolve_comment","comment_id":1,"done":null})"),
       R"("invalid type: null, expected a boolean")"},
      {with_op(R"({"kind":"list","paragraphs":[]})"), "ok"},
      {with_op(R"({"kind":"insert_toc","paragraph":"p1"})"), "ok"},
      {with_op(R"({"kind":"insert_toc","paragraph":"p1","levels":256})"),
       R"("invalid value: integer `256`, expected u8")"},
      {with_op(R"({"kind":"insert_toc","paragraph":"p1","levels":-1})"),
       R"("invalid value: integer `-1`, expected u8")"},
      {with_op(R"({"kind":"page_setup"})"), "ok"},
      {with_op(R"({"kind":"settings","protection":null})"), "ok"},
      {with_op(R"({"kind":"watermark","text":"D","diagonal":null})"), "ok"},
      {with_op(R"({"kind":"delete_comment","comment_id":-1})"), R"("invalid value: integer `-1`, expected u32")"},
      {with_op(R"({"kind":"delete_comment","comment_id":4294967296})"),
       R"("invalid value: integer `4294967296`, expected u32")"},
      {with_op(R"({"kind":"delete_comment","comment_id":1.0})"),
       R"("invalid type: floating point `1.0`, expected u32")"},
      {with_op(R"({"kind":"replace","paragraph":"p1","find":5,"whole":"yes"})"),
       R"("invalid type: integer `5`, expected a string")"},
      {with_op(R"({"kind":"delete","id":7,"paragraph":1})"), R"("invalid type: integer `7`, expected a string")"},
      {with_op(R"({"kind":"insert_table","paragraph":"p1","rows":[[]]})"), "ok"},
      {with_op(R"({"kind":"insert_table","paragraph":"p1","rows":[["a",1]]})"),
       R"("invalid type: integer `1`, expected a string")"},
      {with_op(R"({"kind":"delete","id":null,"paragraph":"p1","find":"a","occurrence":1.5})"),
       R"("invalid type: floating point `1.5`, expected usize")"},
      {with_op(R"({"kind":"insert_image","paragraph":"p1","image_base64":"","width_emu":-5})"),
       R"("invalid value: integer `-5`, expected u64")"},
      {with_op(R"({"kind":"list","paragraphs":"p1"})"), R"("invalid type: string \"p1\", expected a sequence")"},
  });
}

TEST(EditPlan, ValueForms) {
  // The selector is a raw JSON value, so strings need their own quotes.
  const auto para = [](const std::string& selector) {
    return with_op(R"({"kind":"delete","find":"a","paragraph":)" + selector + "}");
  };
  const auto fmt = [](const std::string& format) {
    return with_op(R"({"kind":"format_run","paragraph":"p1","find":"a","format":)" + format + "}");
  };
  // Unlike para and fmt, this takes members and not one value, so a case can set several fields.
  const auto para_format = [](const std::string& fields) {
    return with_op(R"({"kind":"format_paragraph","paragraph":"p1",)" + fields + "}");
  };
  const auto page = [](const std::string& fields) { return with_op(R"({"kind":"page_setup",)" + fields + "}"); };
  const std::string selector = R"("data did not match any variant of untagged enum Selector")";
  // A selector with a bad index gets this longer message. The largest value is 2 to the power 64
  // less 1, so 18446744073709551616 is the first one refused.
  const std::string index =
      R"("data did not match any variant of untagged enum Selector: the paragraph selector's `index` takes a whole )"
      R"(number from 0 to 18446744073709551615")";
  // A selector has one form at a time: index and contains together are refused, and a story goes
  // with index, starts_with or contains but not with id. Ranges include their ends: 1638, 10 and
  // 1584 pass, while 1638.1 and 1585 do not. RunFormat as an array may be short, since its nine
  // fields are optional, but ten values are too many; RunSpec and Protection need text and edit,
  // so an empty array fails. Names are matched with their case, so a4 passes and A4 does not. The
  // top margin may be negative, the left may not.
  check({
      {para(R"("p3")"), "ok"},
      {para(R"({"id":"p3"})"), "ok"},
      {para(R"({"index":2,"story":null})"), "ok"},
      {para(R"({"index":-1})"), index},
      {para(R"({"index":1.5})"), index},
      {para(R"({"index":18446744073709551616})"), index},
      {para(R"({"id":"p3","story":"body"})"), selector},
      {para(R"({"index":1,"contains":"x"})"), selector},
      {para(R"({"starts_with":"x","story":null})"), "ok"},
      {para(R"({"contains":"x","story":"header1"})"), "ok"},
      {para("3"), selector},
      {para("true"), selector},
      {para(R"(["p3"])"), selector},
      {para("null"), selector},
      {with_op(R"({"kind":"fill_control","control":"c1"})"), "ok"},
      {with_op(R"({"kind":"fill_control","control":{"tag":"t"}})"), "ok"},
      {with_op(R"({"kind":"fill_control","control":{"tag":"t","alias":"a"}})"),
       R"("data did not match any variant of untagged enum ControlSelector")"},
      {with_op(R"({"kind":"fill_control","control":{}})"),
       R"("data did not match any variant of untagged enum ControlSelector")"},
      {fmt("{}"), "ok"},
      {fmt(R"({"colour":"red"})"),
       R"("unknown field `colour`, expected one of `bold`, `italic`, `underline`, `highlight`, `font`, `size_pt`, `color`, `strike`, `caps`")"},
      {fmt(R"({"underline":"single"})"), R"("invalid type: string \"single\", expected a boolean")"},
      {fmt(R"({"size_pt":1638})"), "ok"},
      {fmt(R"({"size_pt":1638.1})"), R"("size_pt 1638.1 is outside 0..=1638")"},
      {fmt(R"({"size_pt":-1})"), R"("size_pt -1 is outside 0..=1638")"},
      {fmt(R"({"size_pt":"12"})"), R"("invalid type: string \"12\", expected f64")"},
      {fmt(R"([true,null,null,"yellow"])"), "ok"},
      {fmt("[null,null,null,null,null,null,null,null,null,null]"), R"("invalid length 10, expected fewer elements in array")"},
      {fmt("5"), R"("invalid type: integer `5`, expected struct RunFormat")"},
      {para_format(R"("line_spacing":0.25,"space_before":0)"), "ok"},
      {para_format(R"("line_spacing":10)"), "ok"},
      {para_format(R"("line_spacing":0.2)"), R"("line_spacing 0.2 is outside 0.25..=10")"},
      {para_format(R"("space_after":1584)"), "ok"},
      {para_format(R"("space_after":1585)"), R"("spacing 1585pt is outside 0..=1584")"},
      {para_format(R"("space_after":2000)"), R"("spacing 2000pt is outside 0..=1584")"},
      {para_format(R"("space_before":-3)"), R"("spacing -3pt is outside 0..=1584")"},
      {para_format(R"("alignment":"Center")"),
       R"("unknown variant `Center`, expected one of `left`, `center`, `right`, `justify`")"},
      {para_format(R"("alignment":{"center":null})"), "ok"},
      {para_format(R"("alignment":{"center":1})"), R"("invalid type: integer `1`, expected unit variant")"},
      {para_format(R"("alignment":5)"), R"("invalid type: integer `5`, expected string or map")"},
      {with_op(R"({"kind":"insert_paragraph","paragraph":"p1","runs":[],"position":"After"})"),
       R"("unknown variant `After`, expected `before` or `after`")"},
      {with_op(R"({"kind":"insert_paragraph","paragraph":"p1","runs":[{"text":""}]})"), "ok"},
      {with_op(R"({"kind":"insert_paragraph","paragraph":"p1","runs":[{"bold":true}]})"),
       R"("missing field `text`")"},
      {with_op(R"({"kind":"insert_paragraph","paragraph":"p1","runs":[[]]})"),
       R"("invalid length 0, expected struct RunSpec with 5 elements")"},
      {with_op(R"({"kind":"insert_paragraph","paragraph":"p1","runs":[{"text":"a","size":1}]})"),
       R"("unknown field `size`, expected one of `text`, `bold`, `italic`, `underline`, `highlight`")"},
      {page(R"("page":"A4")"), R"("data did not match any variant of untagged enum PageSize")"},
      {page(R"("page":"a4")"), "ok"},
      {page(R"("page":{"letter":null})"), "ok"},
      {page(R"("page":{"width_dxa":12240,"height_dxa":15840})"), "ok"},
      {page(R"("page":{"width_dxa":12240})"), R"("data did not match any variant of untagged enum PageSize")"},
      {page(R"("page":[12240,15840])"), "ok"},
      {page(R"("page":[12240])"), R"("data did not match any variant of untagged enum PageSize")"},
      {page(R"("margins_dxa":{"top":-720})"), "ok"},
      {page(R"("margins_dxa":{"left":-720})"), R"("invalid value: integer `-720`, expected u32")"},
      {page(R"("margins_dxa":{"gutter":1})"),
       R"("unknown field `gutter`, expected one of `top`, `right`, `bottom`, `left`, `header`, `footer`")"},
      {page(R"("section":"first")"), R"("unknown variant `first`, expected `last` or `all`")"},
      {with_op(R"({"kind":"settings","protection":{"edit":"readOnly"}})"), "ok"},
      {with_op(R"({"kind":"settings","protection":{"edit":"ReadOnly"}})"),
       R"("unknown variant `ReadOnly`, expected one of `none`, `readOnly`, `comments`, `trackedChanges`, `forms`")"},
      {with_op(R"({"kind":"settings","protection":{"enforcement":false}})"), R"("missing field `edit`")"},
      {with_op(R"({"kind":"settings","protection":[]})"),
       R"("invalid length 0, expected struct Protection with 3 elements")"},
      {with_op(R"({"kind":"settings","protection":{"edit":"forms","salt":"x"}})"),
       R"("unknown field `salt`, expected one of `edit`, `enforcement`, `password`")"},
  });
}

TEST(EditPlan, ReadsTypedValues) {
  auto plan = edit::EditPlan::from_json(R"({"schema_version":1,"author":"A","operations":[
    {"kind":"format_paragraph","paragraph":{"index":2},"line_spacing":1.15,"space_before":0.025,"space_after":12},
    {"kind":"format_run","id":"f","paragraph":"p1","find":"a","format":{"size_pt":10.25,"bold":true}},
    {"kind":"format_run","paragraph":"p1","find":"a","format":{"size_pt":0.75}},
    {"kind":"insert_toc","paragraph":"p1"}
  ],"existing_revisions":"keep","update_fields":true})");
  // The checks below read through plan and index its operations up to 3, so a failure here or in
  // the count must end the test.
  ASSERT_TRUE(plan) << plan.error().serialize();
  ASSERT_EQ(plan->operations.size(), 4u);
  const auto& fp = std::get<edit::FormatParagraph>(plan->operations[0].kind);
  EXPECT_EQ(fp.paragraph.form, edit::Selector::Form::Index);
  EXPECT_EQ(fp.paragraph.index, 2u);
  // Line spacing is held in 240ths of a line and paragraph spacing in twentieths of a point: 1.15
  // times 240 is 276, and 12 times 20 is 240. Halves round up, so 0.025 times 20, or 0.5, becomes
  // 1.
  EXPECT_EQ(fp.line_spacing->value, 276u);
  EXPECT_EQ(fp.space_before->value, 1u);
  EXPECT_EQ(fp.space_after->value, 240u);
  const auto& fr = std::get<edit::FormatRun>(plan->operations[1].kind);
  EXPECT_EQ(plan->operations[1].id, "f");
  // Sizes are held in half points. 10.25 gives 20.5 and rounds to 21, and 0.75 gives 1.5 and
  // rounds to 2; rounding halves to the even number would have made the first 20.
  EXPECT_EQ(fr.format.size_pt->value, 21u);
  EXPECT_EQ(std::get<edit::FormatRun>(plan->operations[2].kind).format.size_pt->value, 2u);
  const auto& toc = std::get<edit::InsertToc>(plan->operations[3].kind);
  // The plan gave neither levels nor position, so both values are defaults.
  EXPECT_EQ(toc.levels, 3);
  EXPECT_EQ(toc.position, edit::Side::After);
  EXPECT_EQ(plan->existing_revisions, edit::ExistingRevisions::Keep);
  // from_json accepts this pair of settings. The conflict is found by a separate call that returns
  // an error when both are set, so a caller that only parses the plan does not see it.
  ASSERT_TRUE(edit::keep_with_update_fields(*plan));
  EXPECT_EQ(edit::keep_with_update_fields(*plan)->serialize(),
            R"({"code":"INVALID_PLAN","message":"update_fields cannot be combined with existing_revisions \"keep\"; refresh the fields with `quorvel convert --update-fields` after accepting or rejecting the kept changes","outcomes":[]})");
}

TEST(EditPlan, RunSpecFormat) {
  // The values are text, bold, italic, underline and highlight in that order. format() carries
  // over the formatting and leaves the text behind, and the comparison with an empty RunFormat
  // shows that equality looks at the fields.
  edit::RunSpec spec{"t", true, std::nullopt, std::nullopt, "yellow"};
  edit::RunFormat want;
  want.bold = true;
  want.highlight = "yellow";
  EXPECT_EQ(spec.format(), want);
  EXPECT_NE(spec.format(), edit::RunFormat{});
  EXPECT_EQ(edit::RunFormat{}, edit::RunFormat{});
}

TEST(EditPlan, AllowedFieldsTable) {
  // The two tables run in parallel, with one list of fields for each kind at the same index. A new
  // kind must go into both at the same place.
  ASSERT_EQ(edit::ALLOWED_OPERATION_FIELDS.size(), edit::KIND_NAMES.size());
  EXPECT_EQ(edit::ALLOWED_OPERATION_FIELDS[0].size(), 6u);
  // Comparing the data pointers shows that two kinds share one list, not just equal ones. In the
  // order of the variant list above, 2 is delete and 22 redact, 9 is reply_comment and 11
  // edit_comment, and 23 is settings. Moving a kind breaks these indexes.
  EXPECT_EQ(edit::ALLOWED_OPERATION_FIELDS[2].data(), edit::ALLOWED_OPERATION_FIELDS[22].data());
  EXPECT_EQ(edit::ALLOWED_OPERATION_FIELDS[9].data(), edit::ALLOWED_OPERATION_FIELDS[11].data());
  EXPECT_EQ(edit::ALLOWED_OPERATION_FIELDS[23].back(), "protection");
}

}  // namespace
