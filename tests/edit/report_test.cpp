/*
 * Checks the JSON forms of an edit report and an edit error against exact strings. A report is
 * serialized as one object with fixed key order, read back with from_json, and also flattened by
 * to_jsonl into a load line, one line per operation and a summary line. Two helpers build the
 * inputs: one makes a short outcome, the other a report with nearly every part filled, which the
 * round-trip and JSON-lines tests share. Changing a value in that shared report means changing the
 * expected text in both.
 */
#include "edit/report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Sets just the four values that are written for every outcome. The optional members keep their
// defaults, so their keys are absent from the output.
edit::EditOutcome outcome(std::string id, std::string kind, std::string status, std::uint64_t matches) {
  edit::EditOutcome o;
  o.id = std::move(id);
  o.kind = std::move(kind);
  o.status = std::move(status);
  o.matches = matches;
  return o;
}

edit::EditReport full_report() {
  edit::EditReport r;
  r.source_sha256 = "aa";
  r.base_sha256 = "bb";
  r.guarded = true;
  r.author = "Ann \"A\"";
  r.date = "2026-01-01T00:00:00Z";
  r.existing_revisions = edit::ExistingRevisions::Accept;
  r.resolved_revisions.accepted = {"body:rev:1"};
  // The second pair has no target, and this is written as "to":null. The key isn't left out the
  // way an outcome's unset optional members are.
  r.paragraph_ids = {{"p3", "p2"}, {"p4", std::nullopt}};
  r.paragraphs = {5, 3};
  // Aggregate initialization goes by position, so the eleven values must follow the member order
  // of EditOutcome: id, kind, status, at, matches, ctx, comment_id, anchor_given, anchor_read_as,
  // code, message.
  edit::EditOutcome first{"op-1", "replace", "ok", "body:p:1", 1, "a{old\xE2\x86\x92new}b", std::nullopt,
                          "**x**", "x", std::nullopt, std::nullopt};
  edit::EditOutcome second{"c", "reply_comment", "failed", std::nullopt, 0, std::nullopt, 7u,
                           std::nullopt, std::nullopt, "UNKNOWN_COMMENT", "no comment 7\ttab"};
  // The capital in "Ok" is deliberate input for the summary, which matches status text exactly:
  // this outcome counts as neither ok nor failed, giving one of each for three operations.
  edit::EditOutcome third = outcome("x", "delete", "Ok", 2);
  r.operations = {first, second, third};
  r.comments_added = 2;
  // Order is inserted, deleted, moved, format_changed, total. The values all differ, so two
  // swapped members would change the expected text.
  r.revisions = {1, 2, 3, 4, 10};
  r.fields = {{"PAGE", " PAGE ", "body:p:0", "1", "2"}};
  return r;
}

TEST(EditReport, WritesItsKeysInOrderAndOmitsEmptyOnes) {
  edit::EditReport r;
  r.source_sha256 = "aa";
  r.base_sha256 = "aa";
  r.author = "A";
  r.date = "D";
  r.operations = {outcome("op-1", "delete", "ok", 0)};
  EXPECT_EQ(r.serialize(),
            R"({"schema_version":1,"ok":true,"source_sha256":"aa","base_sha256":"aa","guarded":false,"author":"A","date":"D","existing_revisions":"refuse","paragraphs":{"from":0,"to":0},"operations":[{"id":"op-1","kind":"delete","status":"ok","matches":0}],"comments_added":0,"revisions":{"inserted":0,"deleted":0,"moved":0,"format_changed":0,"total":0}})");
  // With only rejected filled, the accepted key is omitted inside the object too. Zero counts, by
  // contrast, are written in the full text above.
  r.resolved_revisions.rejected = {"body:rev:2"};
  EXPECT_NE(r.serialize().find(R"("resolved_revisions":{"rejected":["body:rev:2"]},"paragraphs")"), std::string::npos);
}

TEST(EditReport, RoundTrips) {
  const edit::EditReport r = full_report();
  const std::string text = r.serialize();
  EXPECT_NE(text.find(R"("paragraph_ids":[{"from":"p3","to":"p2"},{"from":"p4","to":null}])"), std::string::npos);
  EXPECT_NE(text.find(R"("message":"no comment 7\ttab")"), std::string::npos);
  auto back = edit::EditReport::from_json(text);
  ASSERT_TRUE(back) << back.error().display();
  // Comparing the structs as well as the text catches a member that serialize never writes: the
  // text alone would still match after such a loss.
  EXPECT_EQ(*back, r);
  EXPECT_EQ(back->serialize(), text);
}

TEST(EditReport, Reading) {
  // Holds just the keys a report can't do without. Rows below use substr(1) to drop its opening
  // brace and put another key in front.
  const std::string minimal =
      R"({"schema_version":1,"ok":true,"source_sha256":"a","base_sha256":"b","guarded":false,"author":"A","date":"D","existing_revisions":"keep","paragraphs":{"from":1,"to":1},"operations":[],"comments_added":0,"revisions":{"inserted":0,"deleted":0,"moved":0,"format_changed":0,"total":0}})";
  // Error positions are part of the contract. In the duplicate row the new prefix takes 12
  // characters and the schema_version pair with its comma 19, so the second "ok" ends at column
  // 35. A missing key is reported at the closing brace of its object, the first absent one in
  // declared order. Three positional values give "invalid length 4" since the optional fourth may
  // be absent and matches, at index 4, is the first required one lacking.
  struct Case {
    std::string text;
    std::string expected;  // "ok" or the error display
  } cases[] = {
      {minimal, "ok"},
      {minimal + "  \n", "ok"},
      {minimal + " x", "trailing characters at line 1 column 282"},
      // Unknown keys are skipped at every level.
      {R"({"zz":{"deep":[1]},)" + minimal.substr(1), "ok"},
      {R"({"ok":false,)" + minimal.substr(1), "duplicate field `ok` at line 1 column 35"},
      {R"({"schema_version":1})", "missing field `ok` at line 1 column 20"},
      {R"({"schema_version":1,"ok":true,"source_sha256":"a","base_sha256":"b","guarded":false,"author":"A","date":"D","existing_revisions":"keep","paragraphs":{"from":1,"to":1},"comments_added":0,"revisions":{"inserted":0,"deleted":0,"moved":0,"format_changed":0,"total":0}})",
       "missing field `operations` at line 1 column 264"},
      {R"({"existing_revisions":"Keep"})",
       "unknown variant `Keep`, expected one of `refuse`, `accept`, `reject`, `keep` at line 1 column 28"},
      {R"({"comments_added":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 20"},
      {R"({"comments_added":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 21"},
      {R"({"operations":[{"id":"a","kind":"k","status":"ok"}]})", "missing field `matches` at line 1 column 50"},
      // An outcome given positionally reads; the report then lacks its first key.
      {R"({"operations":[["a","k","ok",null,3]]})", "missing field `schema_version` at line 1 column 38"},
      {R"({"operations":[["a","k","ok"]]})", "invalid length 4, expected struct EditOutcome with 11 elements at line 1 column 29"},
      {R"({"paragraph_ids":[{"to":"p1"}]})", "missing field `from` at line 1 column 29"},
      {"[]", "invalid length 0, expected struct EditReport with 15 elements at line 1 column 2"},
  };
  for (const Case& c : cases) {
    auto r = edit::EditReport::from_json(c.text);
    EXPECT_EQ(r ? std::string("ok") : r.error().display(), c.expected) << c.text;
  }
}

TEST(EditReport, JsonLines) {
  // Keys are sorted alphabetically here, unlike in serialize, and i counts operations from 1. The
  // paragraph change d is to minus from, 3 - 5 = -2, so it has to be signed. Every line ends in a
  // newline, the last included.
  EXPECT_EQ(full_report().to_jsonl(),
            R"({"author":"Ann \"A\"","base_sha256":"bb","date":"2026-01-01T00:00:00Z","ev":"load","existing_revisions":"accept","guarded":true,"paragraph_ids":[{"from":"p3","to":"p2"},{"from":"p4","to":null}],"paras":5,"resolved_revisions":{"accepted":["body:rev:1"]},"sha256":"aa"}
{"anchor_given":"**x**","anchor_read_as":"x","at":"body:p:1","ctx":"a{old→new}b","ev":"op","i":1,"id":"op-1","matches":1,"op":"replace","status":"ok"}
{"code":"UNKNOWN_COMMENT","comment_id":7,"ev":"op","i":2,"id":"c","matches":0,"message":"no comment 7\ttab","op":"reply_comment","status":"failed"}
{"ev":"op","i":3,"id":"x","matches":2,"op":"delete","status":"Ok"}
{"comments":{"added":2},"ev":"summary","ops":{"failed":1,"ok":1},"paras":{"d":-2,"from":5,"to":3},"revs":{"deleted":2,"format_changed":4,"inserted":1,"moved":3,"total":10},"status":"ok"}
)");
  edit::EditReport empty;
  // The summary status follows this flag and not the operation counts: here it is "failed" with no
  // operations, while the full report says "ok" despite one failed operation.
  empty.ok = false;
  empty.paragraphs = {2, 4};
  EXPECT_EQ(empty.to_jsonl(),
            R"({"author":"","base_sha256":"","date":"","ev":"load","existing_revisions":"refuse","guarded":false,"paras":2,"sha256":""}
{"comments":{"added":0},"ev":"summary","ops":{"failed":0,"ok":0},"paras":{"d":2,"from":2,"to":4},"revs":{"deleted":0,"format_changed":0,"inserted":0,"moved":0,"total":0},"status":"failed"}
)");
}

TEST(EditError, Serialize) {
  auto e = edit::err("OVERLAPPING_EDITS", "op-2", "two edits\n");
  // An error keeps its outcomes key even when the list is empty.
  EXPECT_EQ(e.serialize(), R"({"code":"OVERLAPPING_EDITS","operation":"op-2","message":"two edits\n","outcomes":[]})");
  e.outcomes.push_back(edit::EditOutcome{"op-2", "insert", "failed", std::nullopt, 0, std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, "OVERLAPPING_EDITS", "two edits\x01"});
  EXPECT_EQ(e.serialize(),
            R"({"code":"OVERLAPPING_EDITS","operation":"op-2","message":"two edits\n","outcomes":[{"id":"op-2","kind":"insert","status":"failed","matches":0,"code":"OVERLAPPING_EDITS","message":"two edits\u0001"}]})");
}

}  // namespace
