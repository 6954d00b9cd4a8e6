#include "markdown/patch/patch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace markdown::patch;

TEST(EnumeratorLen, Table) {
  const std::pair<std::string, std::optional<std::size_t>> cases[] = {
      {"1. Scope", 3},   {"(a) Scope", 4},   {"iv. Scope", 4},     {"1.2 Scope", 4},  {"1.2. Scope", 5},
      {"A) Scope", 3},   {"2024. Scope", 6}, {"1 Scope", {}},      {"I am", {}},      {"(1. Scope", {}},
      {"Chapter 1", {}}, {"1.", {}},         {"1. ", {}},          {"1.2.3.4.5.6 X", 12},
      {"1.2.3.4.5.6.7 X", {}},
  };
  for (const auto& [text, len] : cases) EXPECT_EQ(enumerator_len(text), len) << text;
}

TEST(Key, Table) {
  EXPECT_EQ(key("3. Results"), "Results");
  EXPECT_EQ(key("  a \t b\xEF\xBF\xBC c "), "a b c");
  EXPECT_EQ(key("(b) x"), "x");
  EXPECT_EQ(key("Plain"), "Plain");
}

Paragraph para(std::string text, Kind kind = Kind::Plain) { return Paragraph{std::move(text), 0, kind, 0}; }
Block block(std::string text, Kind kind = Kind::Plain) {
  Block b;
  edit::RunSpec r;
  r.text = std::move(text);
  b.runs.push_back(r);
  b.kind = kind;
  return b;
}

std::string steps_text(const std::vector<Step>& steps) {
  std::string out;
  for (const Step& s : steps) {
    if (s.type == Step::Type::Pair) out += "P" + std::to_string(s.paragraph) + std::to_string(s.block) + " ";
    if (s.type == Step::Type::Delete) out += "D" + std::to_string(s.paragraph) + " ";
    if (s.type == Step::Type::Insert) out += "I" + (s.after ? std::to_string(*s.after) : std::string("-")) + std::to_string(s.block) + " ";
  }
  return out;
}

TEST(Align, Table) {
  EXPECT_EQ(steps_text(align({para("a"), para("b")}, {block("a"), block("b")})), "P00 P11 ");
  EXPECT_EQ(steps_text(align({para("3. Results")}, {block("Results")})), "P00 ");
  EXPECT_EQ(steps_text(align({para("a"), para("b")}, {})), "D0 D1 ");
  EXPECT_EQ(steps_text(align({}, {block("a"), block("b")})), "I-0 I-1 ");
  EXPECT_EQ(steps_text(align({para("one"), para("two"), para("three")},
                             {block("one"), block("two"), block("new"), block("three")})),
            "P00 P11 I12 P23 ");
  // Unlike changed items of compatible kinds pair by position.
  EXPECT_EQ(steps_text(align({para("k"), para("alpha"), para("beta"), para("z")},
                             {block("k"), block("gamma"), block("delta"), block("z")})),
            "P00 P11 P22 P33 ");
  // Old 1 matches new 2 well; new 1 is inserted after the pair before it.
  EXPECT_EQ(steps_text(align({para("k"), para("the quick brown fox jumps"), para("z")},
                             {block("k"), block("unrelated words"), block("the quick brown fox leaps"), block("z")})),
            "P00 I01 P12 P23 ");
  // A table cell never pairs with a non-table block.
  EXPECT_EQ(steps_text(align({para("k"), para("cell", Kind::TableCell), para("z")},
                             {block("k"), block("text"), block("z")})),
            "P00 D1 I01 P22 ");
}

TEST(Blocks, Reader) {
  const auto [b1, f1] = blocks("**Bold** and *it*\n");
  ASSERT_EQ(b1.size(), 1u);
  ASSERT_EQ(b1[0].runs.size(), 3u);
  EXPECT_EQ(b1[0].runs[0].bold, std::optional<bool>(true));
  EXPECT_EQ(b1[0].runs[1].text, " and ");
  EXPECT_EQ(b1[0].runs[2].italic, std::optional<bool>(true));
  EXPECT_FALSE(f1);
  const auto [b2, f2] = blocks("---\ntitle: x\n---\n# Head\n\nline one\nline two<BR/>x\n\n```\na\n\t\nb\n```\n\n"
                               "| a | b |\n|---|---|\n| c |  |\n\n- item\n  - nested\n\n> quote\n\n![alt](p.png)\n\n"
                               "Text[^1]\n\n[^1]: note text\n");
  std::string listing;
  for (const auto& b : b2) listing += std::to_string(static_cast<int>(b.kind)) + ":" + b.text() + "|";
  EXPECT_EQ(listing, "0:Head|3:line one line two x|3:a|3:b|2:a|2:b|2:c|1:item|1:nested|3:quote|3:Text|");
  EXPECT_TRUE(f2);
}

}  // namespace
