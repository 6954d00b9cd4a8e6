/*
 * Tests the JSON parser through a compact text form of its tree. run parses a string and returns
 * either dump's rendering or the error text, which lets one table cover values, number kinds,
 * escapes and faults with their positions. Nodes are reached by id through the Document, so the
 * document must stay alive while its ids are in use. Other tests check start and end positions,
 * the nesting cap, lookup of repeated keys and the display of errors.
 */
#include "json/value.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A compact rendering of the tree, for comparing parse results.
std::string dump(const json::Document& doc, json::NodeId id) {
  const json::Node& n = doc.node(id);
  switch (n.kind) {
    case json::Kind::Null: return "null";
    case json::Kind::Bool: return n.boolean ? "true" : "false";
    case json::Kind::Number:
      switch (n.number_kind) {
        // The letter prefix records which number kind the parser chose, so an integer 1 and a
        // float 1 give different dumps, u1 and f1.
        case json::NumberKind::Unsigned: return "u" + std::to_string(doc.unsigned_value(id));
        case json::NumberKind::Negative: return "i" + std::to_string(doc.signed_value(id));
        case json::NumberKind::Float: {
          char buf[64];
          // %g keeps six significant digits, so 18446744073709551616 shows as f1.84467e+19 and
          // smaller differences go unnoticed by the table. The longest results are well under 64
          // characters.
          std::snprintf(buf, sizeof buf, "f%g", doc.float_value(id));
          return buf;
        }
      }
      // Reached only if number_kind holds none of the three values above.
      return "?";
    // Prints the decoded text without escaping it again, so the expected strings hold real control
    // characters.
    case json::Kind::String: return "'" + std::string(doc.text(id)) + "'";
    case json::Kind::Array: {
      std::string out = "[";
      bool first = true;
      for (json::NodeId child : doc.items(id)) {
        if (!first) out += ",";
        first = false;
        // Recurses once per nesting level, so the depth is bounded by the cap that json::parse
        // puts on its input.
        out += dump(doc, child);
      }
      return out + "]";
    }
    case json::Kind::Object: {
      std::string out = "{";
      bool first = true;
      // Members are printed as stored, repeats included, so the dump also checks their order and
      // that no duplicate was merged.
      for (const json::Member& m : doc.fields(id)) {
        if (!first) out += ",";
        first = false;
        out += std::string(doc.key(m)) + ":" + dump(doc, m.value);
      }
      return out + "}";
    }
  }
  return "?";
}

struct Case {
  std::string input;
  std::string expected;  // the dump, or "!" and the error's display text
};

std::string run(const std::string& input) {
  auto doc = json::parse(input);
  if (!doc) return "!" + doc.error().display();
  return dump(*doc, doc->root());
}

TEST(JsonParse, Table) {
  // Integers change kind at the 64-bit limits: 18446744073709551615 is still unsigned and one more
  // becomes a float, while -9223372036854775808 is still signed and one less becomes a float.
  // 1e-400 underflows to 0, but 1e999 is an error. Columns count from 1 and restart after a
  // newline; empty input reports column 0 because nothing was read.
  const Case cases[] = {
      {"null", "null"},
      {" \t\r\n true \n", "true"},
      {"false", "false"},
      {"0", "u0"},
      {"18446744073709551615", "u18446744073709551615"},
      {"18446744073709551616", "f1.84467e+19"},
      {"-1", "i-1"},
      {"-9223372036854775808", "i-9223372036854775808"},
      {"-9223372036854775809", "f-9.22337e+18"},
      {"1.5", "f1.5"},
      {"1e3", "f1000"},
      {"-0.25E-2", "f-0.0025"},
      {"1e-400", "f0"},
      {"\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"", "'a\"b\\c/d\b\f\n\r\t'"},
      {"\"\\u00e9\\u20ac\\ud83d\\ude00\"", "'\u00e9\u20ac\U0001F600'"},
      {"\"\xc3\xa9\"", "'\u00e9'"},
      {"[]", "[]"},
      {"[1, [2, []], {}]", "[u1,[u2,[]],{}]"},
      {"{\"b\":1,\"a\":{\"c\":null}}", "{b:u1,a:{c:null}}"},
      // Repeated keys are all kept, in order.
      {"{\"k\":1,\"k\":2}", "{k:u1,k:u2}"},
      // Faults, with the position where reading stopped.
      {"", "!EOF while parsing a value at line 1 column 0"},
      {"   ", "!EOF while parsing a value at line 1 column 3"},
      {"nul", "!EOF while parsing a value at line 1 column 3"},
      {"nulx", "!expected ident at line 1 column 4"},
      {"x", "!expected value at line 1 column 1"},
      {"{} x", "!trailing characters at line 1 column 4"},
      {"1 2", "!trailing characters at line 1 column 3"},
      {"01", "!trailing characters at line 1 column 2"},
      {"[1,]", "!trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "!trailing comma at line 1 column 8"},
      {"[1 2]", "!expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "!expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "!expected `:` at line 1 column 6"},
      {"{1:2}", "!key must be a string at line 1 column 2"},
      {"[", "!EOF while parsing a list at line 1 column 1"},
      {"{", "!EOF while parsing an object at line 1 column 1"},
      {"{\"a\":", "!EOF while parsing a value at line 1 column 5"},
      {"\"abc", "!EOF while parsing a string at line 1 column 4"},
      {"\"a\nb\"", "!control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
      {"\"\\x\"", "!invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "!invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "!lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "!unexpected end of hex escape at line 1 column 8"},
      {"\"\xff\"", "!invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "!invalid unicode code point at line 1 column 2"},
      {"-", "!EOF while parsing a value at line 1 column 1"},
      {"-a", "!invalid number at line 1 column 2"},
      {"1.", "!EOF while parsing a value at line 1 column 2"},
      {"1.e5", "!invalid number at line 1 column 3"},
      {"1e", "!EOF while parsing a value at line 1 column 2"},
      {"1e999", "!number out of range at line 1 column 5"},
      {"[\n  1,\n  x]", "!expected value at line 3 column 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.input), c.expected) << "input: " << c.input;
}

TEST(JsonParse, Positions) {
  auto doc = json::parse("{\"ab\": [1, \"x\"],\n \"c\": true}");
  ASSERT_TRUE(doc);
  const json::NodeId root = doc->root();
  const auto fields = doc->fields(root);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(doc->start(root), (json::Position{1, 1}));
  EXPECT_EQ(doc->end(root), (json::Position{2, 11}));
  EXPECT_EQ(doc->key_end(fields[0]), (json::Position{1, 5}));
  EXPECT_EQ(doc->key_end(fields[1]), (json::Position{2, 4}));
  const json::NodeId arr = fields[0].value;
  EXPECT_EQ(doc->start(arr), (json::Position{1, 8}));
  EXPECT_EQ(doc->end(arr), (json::Position{1, 15}));
  ASSERT_EQ(doc->items(arr).size(), 2u);
  EXPECT_EQ(doc->end(doc->items(arr)[1]), (json::Position{1, 14}));
  EXPECT_EQ(doc->end(fields[1].value), (json::Position{2, 10}));
  // Accessors of the wrong kind give empty results.
  EXPECT_TRUE(doc->items(root).empty());
  EXPECT_TRUE(doc->fields(arr).empty());
  EXPECT_TRUE(doc->text(arr).empty());
}

TEST(JsonParse, DepthIsCappedWithoutRecursion) {
  // 127 levels pass, 128 are refused at the bracket that opens the 128th.
  EXPECT_TRUE(json::parse(std::string(127, '[') + std::string(127, ']')));
  // Column 128 is the last of the opening brackets, so the refusal comes before any closing one is
  // read.
  auto deep = json::parse(std::string(128, '[') + std::string(128, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().display(), "recursion limit exceeded at line 1 column 128");
  // A very deep text fails fast instead of exhausting the stack.
  auto huge = json::parse(std::string(1'000'000, '['));
  ASSERT_FALSE(huge);
  // The text has no closing brackets, yet the depth error is reported and not an end of input:
  // parsing stops at the cap.
  EXPECT_EQ(huge.error().message, "recursion limit exceeded");
  // The cap is a parameter.
  EXPECT_FALSE(json::parse("[[[]]]", 3));
  // A cap of 3 allows two levels and refuses the third, in line with the default, where 127 pass
  // and 128 fail.
  EXPECT_TRUE(json::parse("[[]]", 3));
}

TEST(JsonParse, MemberFindsTheLastOfRepeatedKeys) {
  auto doc = json::parse("{\"kind\":\"delete\",\"x\":1,\"kind\":\"replace\"}");
  ASSERT_TRUE(doc);
  auto kind = json::member(*doc, doc->root(), "kind");
  ASSERT_TRUE(kind);
  // The later value wins in a lookup by key, although fields() still lists both entries.
  EXPECT_EQ(doc->text(*kind), "replace");
  EXPECT_FALSE(json::member(*doc, doc->root(), "missing"));
  // Entry 1 is x, whose value is the number 1; looking up a key in something other than an object
  // finds nothing.
  EXPECT_FALSE(json::member(*doc, doc->fields(doc->root())[1].value, "x"));
}

TEST(JsonError, Display) {
  EXPECT_EQ((json::Error{"m", json::Position{2, 7}}).display(), "m at line 2 column 7");
  // Without a position the "at line" part is omitted altogether.
  EXPECT_EQ((json::Error{"m", std::nullopt}).display(), "m");
}

}  // namespace
