/*
 * Exercises the helpers that turn parsed JSON into a typed record, using a small sample reader as
 * the model. run parses text, passes the root to read_sample and flattens either the record or the
 * error into one string, so a table row can check values, message and position together.
 * read_fields resolves keys to indexes and calls back with the value, and the callback picks the
 * matching reader; an error from a reader is handed back through it to the caller. Further tests
 * cover the wording helpers and the 32-bit range.
 */
#include "json/record.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace {

// A small record exercising every helper: what later readers do.
struct Sample {
  std::string name;
  // Empty both when the key is absent and when its value is null; the record does not tell the two
  // apart.
  std::optional<std::uint64_t> count;
  std::vector<std::string> tags;
  bool flag = false;
  // Index into MODES, so the default 0 means "all".
  std::size_t mode = 0;
};

// The order matters twice: a key's index selects the case in read_sample, and in the array form of
// a record it is the position of the value. Moving a name means moving its case too.
constexpr std::array<std::string_view, 5> SAMPLE_KEYS = {"name", "count", "tags", "flag", "mode"};
constexpr std::array<std::string_view, 3> MODES = {"all", "accept", "reject"};

std::expected<Sample, json::Error> read_sample(const json::Document& doc, json::NodeId id,
                                               json::UnknownKeys unknown) {
  Sample s;
  // Needed because an empty string could be a given name, so s.name alone cannot show whether the
  // key was present.
  bool has_name = false;
  // read_fields takes an object or an array and reports unknown and repeated keys itself, so the
  // callback deals only with an index into SAMPLE_KEYS and a value.
  auto r = json::read_fields(
      doc, id, json::Fields{"Sample", SAMPLE_KEYS, unknown},
      [&](std::size_t key, json::NodeId v) -> std::expected<void, json::Error> {
        switch (key) {
          case 0: {
            auto t = json::read_string(doc, v);
            if (!t) return std::unexpected(t.error());
            s.name = *t;
            has_name = true;
            return {};
          }
          case 1: {
            // read_optional wraps read_u64 so that null gives an empty optional, while a wrong
            // type is still an error.
            auto c = json::read_optional(doc, v, json::read_u64);
            if (!c) return std::unexpected(c.error());
            s.count = *c;
            return {};
          }
          case 2: {
            auto t = json::read_array(doc, v, json::read_string);
            if (!t) return std::unexpected(t.error());
            s.tags = *t;
            return {};
          }
          case 3: {
            auto b = json::read_bool(doc, v);
            if (!b) return std::unexpected(b.error());
            s.flag = *b;
            return {};
          }
          // Index 4, "mode". The last argument is the wording used when the value is not a string,
          // as in "expected enum Mode"; an unlisted string is answered with the names in MODES
          // instead.
          default: {
            auto m = json::read_variant(doc, v, MODES, "enum Mode");
            if (!m) return std::unexpected(m.error());
            s.mode = *m;
            return {};
          }
        }
      });
  if (!r) return std::unexpected(r.error());
  // Checked after the field errors, so a bad value is reported ahead of a missing name. The
  // position comes from the record's own node: {"count":1} reports column 11, its closing brace.
  if (!has_name) return std::unexpected(json::missing_field(doc, id, "name"));
  return s;
}

std::string run(std::string_view text, json::UnknownKeys unknown = json::UnknownKeys::Refuse) {
  auto s = json::read_text(text, [&](const json::Document& d, json::NodeId id) {
    return read_sample(d, id, unknown);
  });
  if (!s) return "!" + s.error().display();
  // A dash stands for no count. A tag carries a trailing comma, so two tags print as "x,y," and an
  // empty list prints nothing.
  std::string out = s->name + "|" + (s->count ? std::to_string(*s->count) : "-") + "|";
  for (const auto& t : s->tags) out += t + ",";
  out += std::string("|") + (s->flag ? "T" : "F") + "|" + std::string(MODES[s->mode]);
  return out;
}

// Columns depend on the fault. Unknown and repeated keys are reported at the end of the key,
// scalar values at their last character and containers at their opening bracket: "tags":"x" fails
// at column 22, where the string ends, but "tags":{} at column 20, where the map starts. A
// negative integer for count is an invalid value, while another kind is an invalid type.
TEST(JsonRecord, Table) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({"name":"a"})", "a|-||F|all"},
      {R"({"name":"a","count":null,"tags":[],"flag":true,"mode":"reject"})", "a|-||T|reject"},
      {R"({"mode":"accept","tags":["x","y"],"count":7,"name":"b"})", "b|7|x,y,|F|accept"},
      // The positional form: values in key order, possibly fewer.
      {R"(["c", 3])", "c|3||F|all"},
      {R"(["c", null, ["t"], true, "accept"])", "c|-|t,|T|accept"},
      {R"(["c", 1, [], false, "all", 6])",
       "!invalid length 6, expected fewer elements in array at line 1 column 29"},
      // Unknown, repeated and missing keys.
      {R"({"name":"a","colour":1})",
       "!unknown field `colour`, expected one of `name`, `count`, `tags`, `flag`, `mode` at line 1 column 20"},
      {R"({"name":"a","name":"b"})", "!duplicate field `name` at line 1 column 18"},
      {R"({"count":1})", "!missing field `name` at line 1 column 11"},
      {R"({})", "!missing field `name` at line 1 column 2"},
      // Types.
      {R"({"name":1})", "!invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"name":"a","count":-1})", "!invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {R"({"name":"a","count":1.5})", "!invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
      {R"({"name":"a","count":"7"})", "!invalid type: string \"7\", expected u64 at line 1 column 23"},
      {R"({"name":"a","flag":1})", "!invalid type: integer `1`, expected a boolean at line 1 column 20"},
      {R"({"name":"a","flag":null})", "!invalid type: null, expected a boolean at line 1 column 23"},
      {R"({"name":"a","tags":"x"})", "!invalid type: string \"x\", expected a sequence at line 1 column 22"},
      {R"({"name":"a","tags":[1]})", "!invalid type: integer `1`, expected a string at line 1 column 21"},
      {R"({"name":"a","tags":{}})", "!invalid type: map, expected a sequence at line 1 column 20"},
      {R"({"name":"a","mode":"All"})",
       "!unknown variant `All`, expected one of `all`, `accept`, `reject` at line 1 column 24"},
      {R"({"name":"a","mode":true})", "!invalid type: boolean `true`, expected enum Mode at line 1 column 23"},
      {R"("x")", "!invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {R"([[]])", "!invalid type: sequence, expected a string at line 1 column 2"},
      // Syntax faults come from the parser.
      {R"({"name":"a"} x)", "!trailing characters at line 1 column 14"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.input), c.expected) << "input: " << c.input;
}

// Skipping covers unknown names only, even when they repeat. The second flag is still refused, at
// column 30, where that key ends.
TEST(JsonRecord, SkippedUnknownKeysStillRefuseRepeatedKnownOnes) {
  EXPECT_EQ(run(R"({"name":"a","colour":1,"colour":2})", json::UnknownKeys::Skip), "a|-||F|all");
  EXPECT_EQ(run(R"({"flag":true,"name":"a","flag":false})", json::UnknownKeys::Skip),
            "!duplicate field `flag` at line 1 column 30");
}

TEST(JsonRecord, ExpectedNames) {
  constexpr std::array<std::string_view, 3> three = {"a", "b", "c"};
  // Names is built here from a pointer and a length, so one array serves for zero, one and two
  // names, each with its own wording.
  EXPECT_EQ(json::expected_names(json::Names(three.data(), 0)), "there are no fields");
  EXPECT_EQ(json::expected_names(json::Names(three.data(), 1)), "`a`");
  EXPECT_EQ(json::expected_names(json::Names(three.data(), 2)), "`a` or `b`");
  EXPECT_EQ(json::expected_names(three), "one of `a`, `b`, `c`");
}

// Numbers are described from their parsed value, not their source text, so 1e3 reads as 1000.0.
// Strings are escaped again for display.
TEST(JsonRecord, Describe) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"null", "null"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"1.5", "floating point `1.5`"},
      {"1e3", "floating point `1000.0`"},
      {R"("a\"b\n")", R"(string "a\"b\n")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    auto doc = json::parse(c.input);
    ASSERT_TRUE(doc) << c.input;
    EXPECT_EQ(json::describe(*doc, doc->root()), c.expected) << c.input;
  }
}

TEST(JsonRecord, U32) {
  auto doc = json::parse("[4294967295, 4294967296]");
  ASSERT_TRUE(doc);
  const auto items = doc->items(doc->root());
  EXPECT_EQ(json::read_u32(*doc, items[0]).value(), 4294967295u);
  // Only message is compared, which leaves out the position that display() would append.
  EXPECT_EQ(json::read_u32(*doc, items[1]).error().message,
            "invalid value: integer `4294967296`, expected u32");
}

}  // namespace
