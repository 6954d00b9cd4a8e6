/*
 * Checks three steps on revision lists: pairing deleted and inserted texts into moves, reading run
 * properties into a name-to-value dictionary, and listing tracked format changes. detect_moves
 * rewrites the list it is given, so the cases build a fresh list for each call and then read the
 * types, group ids and source flags from it. The property case parses a small run and passes the
 * same tree to both extraction calls.
 */
#include "comparer/produce/revisions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xmllinq/dom.h"
#include "xmllinq/parse.h"

namespace {

using comparer::DuzAzizazuvRevisionType;
using comparer::atoms::DuzAzizazuvRevision;

DuzAzizazuvRevision rec(DuzAzizazuvRevisionType type, std::string text) {
  DuzAzizazuvRevision r;
  r.type = type;
  r.part = "word/document.xml";
  r.text = std::move(text);
  return r;
}

TEST(DetectMoves, PairsOnlyLongEnoughSimilarTexts) {
  const std::string seven = "one two three four five six seven";
  struct Case {
    const char* name;
    std::string deleted, inserted;
    bool moved;
  };
  // The rows bound the default word minimum: five words are too few, while a-b-c-d-e-f is paired
  // although it holds six words and no blank, so hyphens must split words too. A double space or a
  // tab between words makes no difference, but letter case does.
  const std::vector<Case> cases = {
      {"same seven words", seven, seven, true},
      {"blanks differ", seven, "one  two three four five six\tseven", true},
      {"five words", "one two three four five", "one two three four five", false},
      {"letter case", seven, "ONE TWO THREE FOUR FIVE SIX SEVEN", false},
      {"words joined by separators", "a-b-c-d-e-f", "a-b-c-d-e-f", true},
  };
  for (const auto& c : cases) {
    std::vector<DuzAzizazuvRevision> list = {rec(DuzAzizazuvRevisionType::Deleted, c.deleted),
                                             rec(DuzAzizazuvRevisionType::Inserted, c.inserted)};
    comparer::revisions::detect_moves(list, comparer::DuzAzizazuvSettings{});
    EXPECT_EQ(list[0].type == DuzAzizazuvRevisionType::Moved, c.moved) << c.name;
    if (c.moved) {
      // The list holds no earlier group id, so the first pair gets 1, and both halves share it.
      EXPECT_EQ(list[0].move_group_id, 1) << c.name;
      EXPECT_EQ(list[1].move_group_id, 1) << c.name;
      EXPECT_EQ(list[0].is_move_source, true);
      EXPECT_EQ(list[1].is_move_source, false);
    }
  }
  comparer::DuzAzizazuvSettings off;
  off.move_detection = false;
  std::vector<DuzAzizazuvRevision> list = {rec(DuzAzizazuvRevisionType::Deleted, seven),
                                           rec(DuzAzizazuvRevisionType::Inserted, seven)};
  comparer::revisions::detect_moves(list, off);
  EXPECT_EQ(list[0].type, DuzAzizazuvRevisionType::Deleted);
  comparer::DuzAzizazuvSettings ci;
  ci.case_insensitive = true;
  // The same two texts stay unpaired in the letter case row above; only the setting differs here.
  list = {rec(DuzAzizazuvRevisionType::Deleted, seven), rec(DuzAzizazuvRevisionType::Inserted, "ONE TWO THREE FOUR FIVE SIX SEVEN")};
  comparer::revisions::detect_moves(list, ci);
  EXPECT_EQ(list[0].type, DuzAzizazuvRevisionType::Moved);
}

TEST(DetectMoves, EarliestBestCandidateWinsAndIdsContinueAboveExistingOnes) {
  const std::string seven = "one two three four five six seven";
  std::vector<DuzAzizazuvRevision> list = {
      rec(DuzAzizazuvRevisionType::Moved, "x"), rec(DuzAzizazuvRevisionType::Deleted, seven),
      rec(DuzAzizazuvRevisionType::Deleted, seven), rec(DuzAzizazuvRevisionType::Inserted, seven),
      rec(DuzAzizazuvRevisionType::Inserted, seven)};
  // With 3 already taken, numbering goes on at 4. All four texts are equal, so list[1] takes the
  // earlier insertion, list[3]. That one is then used up, which leaves list[4] for list[2] under
  // id 5.
  list[0].move_group_id = 3;
  comparer::revisions::detect_moves(list, comparer::DuzAzizazuvSettings{});
  EXPECT_EQ(list[1].move_group_id, 4);
  EXPECT_EQ(list[3].move_group_id, 4);
  EXPECT_EQ(list[2].move_group_id, 5);
  EXPECT_EQ(list[4].move_group_id, 5);
}

TEST(PropertyDictionary, ValuesAndChangedNames) {
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(
      dom,
      R"(<w:r xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:rPr>)"
      R"(<w:b/><w:color w:val="FF0000" w:themeColor="accent1"/><w:rFonts w:ascii="A"/><w:caps w:val="0"/>)"
      R"(<w:rPrChange w:id="1"><w:rPr><w:color w:val="FF0000"/><w:rFonts w:ascii="B"/><w:sz w:val="20"/><w:caps/></w:rPr></w:rPrChange>)"
      R"(</w:rPr><w:t>x</w:t></w:r>)");
  const auto root = *dom.root(doc);
  const auto props = comparer::revisions::extract_property_dictionary(dom, dom.elements(root).front());
  EXPECT_EQ(props.at("bold"), "true");
  EXPECT_EQ(props.at("color"), "FF0000");
  EXPECT_EQ(props.count("rPrChange"), 0u);
  const auto list = comparer::revisions::get_format_change_revisions(dom, {{root, "word/document.xml"}});
  ASSERT_EQ(list.size(), 1u);
  // Caps is off now and on before, bold is new, the font went from A to B, and the size 20 is
  // gone. Color is missing from the names because its value is FF0000 on both sides; the added
  // themeColor does not count. The names are expected in alphabetical order.
  EXPECT_EQ(*list[0].format_change, (std::vector<std::string>{"allCaps", "bold", "font", "fontSize"}));
  EXPECT_EQ(list[0].text, "x");
  // The w:rPrChange has no w:author, which reads as an empty string.
  EXPECT_EQ(list[0].author, "");
}

}  // namespace
