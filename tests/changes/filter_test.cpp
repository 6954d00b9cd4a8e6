/*
 * Checks how JSON text is read into a change filter, including the exact wording and position of
 * each refusal in the table. Every row goes through run, which flattens the filter or the error
 * into one string, so that good and bad inputs share a table. A second test ties the enum values
 * to the name arrays that run relies on.
 */
#include "changes/filter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// "ids|authors|kinds", each "-" when absent or the elements joined by ",".
std::string run(std::string_view text) {
  auto f = changes::change_filter_from_json(text);
  // The leading "!" keeps a refusal apart from a filter, whose text starts with "-" or "[".
  if (!f) return "!" + f.error().display();
  auto texts = [](const std::optional<std::vector<std::string>>& v) {
    if (!v) return std::string("-");
    std::string out = "[";
    // The comma follows every element, so an empty list gives "[]" while a list holding one empty
    // string gives "[,]".
    for (const auto& t : *v) out += t + ",";
    return out + "]";
  };
  std::string out = texts(f->ids) + "|" + texts(f->authors) + "|";
  if (!f->kinds) return out + "-";
  out += "[";
  // The enum value is the index into the name array, so the order of the two must agree.
  for (auto k : *f->kinds) out += std::string(changes::CHANGE_KIND_NAMES[static_cast<int>(k)]) + ",";
  return out + "]";
}

// Columns count from 1 and point at the last character read. In {"kinds":["insert"]} the word's
// closing quote is character 18, and in {"ids":[1]} the digit is character 9. Empty input reports
// column 0. An absent list and a null one both read as "-", while [] stays an empty list.
TEST(ChangesFilter, Table) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"{}", "-|-|-"},
      {" { } \n", "-|-|-"},
      {R"({"ids":[]})", "[]|-|-"},
      {R"({"ids":["body:rev:1","header1:rev:4"]})", "[body:rev:1,header1:rev:4,]|-|-"},
      {R"({"authors":["Ann"],"kinds":["insertion","move"]})", "-|[Ann,]|[insertion,move,]"},
      {R"({"ids":null,"authors":null,"kinds":null})", "-|-|-"},
      {R"({"kinds":["insertion","deletion","move","formatting"]})",
       "-|-|[insertion,deletion,move,formatting,]"},
      // A kind as a one-member object whose value is null.
      {R"({"kinds":[{"move":null},"formatting"]})", "-|-|[move,formatting,]"},
      {R"({"kinds":[{"moves":null}]})",
       "!unknown variant `moves`, expected one of `insertion`, `deletion`, `move`, `formatting` at line 1 column 18"},
      {R"({"kinds":[{"move":1}]})", "!invalid type: map, expected enum ChangeKind at line 1 column 11"},
      // The positional form: ids, authors, kinds.
      {R"([["body:rev:1"]])", "[body:rev:1,]|-|-"},
      {R"([null, ["Bo"], ["deletion"]])", "-|[Bo,]|[deletion,]"},
      {"[]", "-|-|-"},
      {R"([[],[],[],[]])", "!invalid length 4, expected fewer elements in array at line 1 column 13"},
      // Refusals.
      {R"({"id":[]})", "!unknown field `id`, expected one of `ids`, `authors`, `kinds` at line 1 column 5"},
      {R"({"ids":[],"ids":[]})", "!duplicate field `ids` at line 1 column 15"},
      {R"({"kinds":["insert"]})",
       "!unknown variant `insert`, expected one of `insertion`, `deletion`, `move`, `formatting` at line 1 column 18"},
      {R"({"kinds":["Insertion"]})",
       "!unknown variant `Insertion`, expected one of `insertion`, `deletion`, `move`, `formatting` at line 1 column 21"},
      {R"({"ids":[1]})", "!invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"ids":"body:rev:1"})", "!invalid type: string \"body:rev:1\", expected a sequence at line 1 column 19"},
      {R"({"kinds":[0]})", "!invalid type: integer `0`, expected enum ChangeKind at line 1 column 11"},
      {"\"ids\"", "!invalid type: string \"ids\", expected struct ChangeFilter at line 1 column 5"},
      {"{} []", "!trailing characters at line 1 column 4"},
      {"", "!EOF while parsing a value at line 1 column 0"},
      {"{", "!EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.input), c.expected) << "input: " << c.input;
}

TEST(ChangesFilter, KindNames) {
  // The size is asserted first because the lines below index into the array.
  ASSERT_EQ(changes::CHANGE_KIND_NAMES.size(), 4u);
  EXPECT_EQ(changes::CHANGE_KIND_NAMES[static_cast<int>(changes::ChangeKind::Insertion)], "insertion");
  EXPECT_EQ(changes::CHANGE_KIND_NAMES[static_cast<int>(changes::ChangeKind::Formatting)], "formatting");
  EXPECT_EQ(changes::CHANGE_FILTER_KEYS[0], "ids");
  EXPECT_EQ(changes::CHANGE_FILTER_KEYS[2], "kinds");
}

}  // namespace
