/*
 * Checks FlatLook against std::map as the model: each script is played on both containers at once,
 * and their contents are compared after construction and after each step. The scripts are plain
 * data, so a new case usually needs just another entry in the table. A second test works through
 * iterators instead, changing and erasing entries at the place where they were found.
 */
#include "document_comparer/flat_look.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using document_comparer::FlatLook;
using Map = std::map<std::string, std::string, std::less<>>;

// One step of a script: 'e' emplaces key with value, 's' sets it through
// operator[], 'c' copies into key the value held under value (a text of
// the look's own), 'x' erases key, 'p' erases every key starting with key,
// 'f' finds key.
struct Step {
  // A new letter needs its own case in the test's switch, which has no default.
  char op;
  std::string key, value;
};

// The start map seeds both containers, and the name is traced so that a failure tells which script
// it came from.
struct Script {
  const char* name;
  Map start;
  std::vector<Step> steps;
};

// Both overloads give the same vector type, so one EXPECT_EQ compares order as well as content;
// the map's const keys would otherwise make the pair types differ.
std::vector<std::pair<std::string, std::string>> entries(const FlatLook& look) {
  return {look.begin(), look.end()};
}

std::vector<std::pair<std::string, std::string>> entries(const Map& look) { return {look.begin(), look.end()}; }

// Several scripts turn on sort order. In the prefix one, "a", "a/", "a/b", "ab", "b" is the order
// because '/' (0x2F) comes before 'b' (0x62). In the byte one, 0xC3 is 195 and sorts after 'z'
// (122); compared as signed char it would be -61 and come first. Erasing by "region/" takes two
// entries and leaves "regional", and the later empty prefix takes the four that remain.
const std::vector<Script> SCRIPTS = {
    {"builds in key order from nothing",
     {},
     {{'e', "tcBorders/top", "single|4|0|000000"},
      {'e', "tcBorders/bottom", "none"},
      {'s', "tcMar/left", "108"},
      {'e', "tcBorders/left", "x"},
      {'s', "", "empty key"},
      {'f', "tcBorders/right", ""}}},
    {"an entry there keeps its value under emplace, not under operator[]",
     {{"vAlign", "center"}, {"tcW", "2160"}},
     {{'e', "vAlign", "top"}, {'s', "tcW", "auto"}, {'f', "vAlign", ""}, {'f', "tcW", ""}}},
    {"keys that begin other keys sort before them",
     {{"ab", "2"}, {"a/b", "1"}},
     {{'e', "a", "0"}, {'e', "a/", "3"}, {'e', "b", "4"}, {'x', "a/", ""}, {'f', "a", ""}, {'f', "a/", ""}}},
    {"bytes past ASCII sort as unsigned",
     {{"z", "1"}},
     {{'e', "\xc3\xa9", "2"}, {'e', "A", "3"}, {'e', "\x01", "4"}, {'f', "\xc3\xa9", ""}}},
    {"erasing what is not there leaves the look",
     {{"jc", "start"}},
     {{'x', "jcx", ""}, {'x', "j", ""}, {'x', "jc", ""}, {'x', "jc", ""}, {'f', "jc", ""}}},
    {"a value copied from the look itself, moving the entries",
     {{"b", "a value long enough to live on the heap"}, {"d", "x"}},
     {{'c', "a", "b"}, {'c', "c", "a"}, {'c', "e", "d"}, {'c', "0", "e"}}},
    {"erasing by a prefix takes out each entry it starts",
     {{"region/insideH", "1"}, {"region/insideV", "2"}, {"regional", "3"}, {"tcBorders/top", "4"}, {"r", "5"}},
     {{'p', "region/", ""}, {'p', "zzz", ""}, {'e', "region/insideH", "6"}, {'p', "", ""}, {'e', "q", "7"}}},
};

TEST(FlatLook, GivesWhatTheMapGivesStepByStep) {
  for (const Script& script : SCRIPTS) {
    SCOPED_TRACE(script.name);
    Map map = script.start;
    FlatLook flat(script.start);
    EXPECT_EQ(entries(flat), entries(map));
    for (std::size_t k = 0; k < script.steps.size(); ++k) {
      const Step& step = script.steps[k];
      SCOPED_TRACE("step " + std::to_string(k));
      switch (step.op) {
        // For a key already there, both must report false and point at the old entry: emplacing
        // "top" over vAlign "center" still reads "center".
        case 'e': {
          const auto [m, made_m] = map.emplace(step.key, step.value);
          const auto [f, made_f] = flat.emplace(step.key, step.value);
          EXPECT_EQ(made_f, made_m);
          EXPECT_EQ(f->first, m->first);
          EXPECT_EQ(f->second, m->second);
          break;
        }
        case 's':
          map[step.key] = step.value;
          flat[step.key] = step.value;
          break;
        case 'c': {
          // The assertion comes before the dereference, since a script naming a missing source key
          // would otherwise read through end().
          const auto from = flat.find(step.value);
          ASSERT_NE(from, flat.end());
          map.emplace(step.key, map.at(step.value));
          // The argument refers to a value inside the look itself, and inserting "a" before "b"
          // may shift that very entry. Copying it to a local first would defeat the case. Since
          // the insertion may leave from stale, the check below reads the expected text from the
          // map.
          const auto [f, made] = flat.emplace(step.key, from->second);
          EXPECT_TRUE(made);
          EXPECT_EQ(f->second, map.at(step.key));
          break;
        }
        case 'x':
          EXPECT_EQ(flat.erase(step.key), map.erase(step.key));
          break;
        case 'p': {
          const auto starts = [&](const auto& e) { return std::string_view(e.first).starts_with(step.key); };
          // The unqualified call finds FlatLook's own erase_if through its argument's namespace;
          // the numbers of erased entries are compared too.
          EXPECT_EQ(erase_if(flat, starts), std::erase_if(map, starts));
          break;
        }
        case 'f': {
          const auto m = map.find(step.key);
          const auto f = flat.find(step.key);
          // Both must agree on absence before either iterator is read, so testing m alone is
          // enough below.
          ASSERT_EQ(f == flat.end(), m == map.end());
          EXPECT_EQ(flat.contains(step.key), map.contains(step.key));
          if (m != map.end()) {
            EXPECT_EQ(f->second, m->second);
          }
          break;
        }
      }
      EXPECT_EQ(entries(flat), entries(map));
      EXPECT_EQ(flat.size(), map.size());
      EXPECT_EQ(flat.empty(), map.empty());
    }
  }
}

// An entry found, changed in place and erased through its place, as the
// reading of a cell's sides does.
TEST(FlatLook, AnEntryIsReadChangedAndErasedWhereFound) {
  FlatLook look(Map{{"tcBorders/top", "none"}, {"tcW", "2160"}});
  auto w = look.find("tcW");
  ASSERT_NE(w, look.end());
  // The text is moved out before the erase, while the entry still exists; width then owns it.
  const std::string width = std::move(w->second);
  look.erase(w);
  EXPECT_EQ(width, "2160");
  const auto border = look.emplace("tcBorders/bottom", "single").first;
  EXPECT_EQ(border->second, "single");
  look.erase(border);
  // Looked up afresh, because the insertion and erasures above may have moved the entries.
  const auto top = look.find("tcBorders/top");
  ASSERT_NE(top, look.end());
  if (top->second == "none") look.erase(top);
  EXPECT_TRUE(look.empty());
}

}  // namespace
