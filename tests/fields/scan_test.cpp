#include "fields/scan.h"

#include <gtest/gtest.h>

#include <array>

#include "fields/field_test_util.h"

namespace {

using testfields::field;
using xmllinq::Dom;

struct Shape {
  std::string kind;
  std::string code;
  int parent;  // -1: none
  bool separate;
  bool simple;
};

std::vector<Shape> shapes(std::string_view body) {
  Dom dom;
  const auto b = testdocx::parse_body(dom, body);
  std::vector<Shape> out;
  for (const auto& f : fields::collect_fields(dom, b))
    out.push_back({f.kind, f.code, f.parent ? static_cast<int>(*f.parent) : -1, f.separate.has_value(), f.simple});
  return out;
}

void expect_shapes(std::string_view body, const std::vector<Shape>& want) {
  SCOPED_TRACE(std::string(body));
  const auto got = shapes(body);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].kind, want[k].kind) << k;
    EXPECT_EQ(got[k].code, want[k].code) << k;
    EXPECT_EQ(got[k].parent, want[k].parent) << k;
    EXPECT_EQ(got[k].separate, want[k].separate) << k;
    EXPECT_EQ(got[k].simple, want[k].simple) << k;
  }
}

const std::string B = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>";
const std::string S = "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>";
const std::string E = "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
std::string I(std::string_view t) { return "<w:r><w:instrText xml:space=\"preserve\">" + std::string(t) + "</w:instrText></w:r>"; }

TEST(FieldsCollect, FindsComplexAndSimpleFieldsWithTheirNesting) {
  expect_shapes("<w:p>" + field(" PAGE ", "<w:r><w:t>1</w:t></w:r>") + "</w:p>", {{"PAGE", " PAGE ", -1, true, false}});
  expect_shapes("<w:p><w:fldSimple w:instr=\" NUMPAGES \"><w:r><w:t>3</w:t></w:r></w:fldSimple></w:p>",
                {{"NUMPAGES", " NUMPAGES ", -1, true, true}});
  // A simple field without w:instr: empty code and kind.
  expect_shapes("<w:p><w:fldSimple/></w:p>", {{"", "", -1, true, true}});
  // Instruction split over runs; lower-case kind word.
  expect_shapes("<w:p>" + B + I("toc ") + I("\\o \"1-3\"") + E + "</w:p>", {{"TOC", "toc \\o \"1-3\"", -1, false, false}});
  // Nested in the result: parent set; nested in the instruction: none, and
  // the outer code holds neither the inner instruction nor its result.
  expect_shapes("<w:p>" + B + I("REF a") + S + field("PAGEREF x") + E + "</w:p>",
                {{"REF", "REF a", -1, true, false}, {"PAGEREF", "PAGEREF x", 0, true, false}});
  expect_shapes("<w:p>" + B + I("IF ") + field("PAGE", "<w:r><w:t>2</w:t></w:r>") + I(" = 2") + S + E + "</w:p>",
                {{"IF", "IF  = 2", -1, true, false}, {"PAGE", "PAGE", -1, true, false}});
  // Begin and end in different paragraphs.
  expect_shapes("<w:p>" + B + I("TOC") + S + "</w:p><w:p><w:r><w:t>x</w:t></w:r></w:p><w:p>" + E + "</w:p>",
                {{"TOC", "TOC", -1, true, false}});
}

TEST(FieldsCollect, UnbalancedAndHiddenMarkup) {
  // A begin without end is dropped; a field closed inside it keeps parent none.
  expect_shapes("<w:p>" + B + I("REF a") + S + field("PAGE") + "</w:p>", {{"PAGE", "PAGE", -1, true, false}});
  // Stray end, separate and instruction text are ignored.
  expect_shapes("<w:p>" + E + S + I("junk") + field("SEQ x") + "</w:p>", {{"SEQ", "SEQ x", -1, true, false}});
  // Instruction text after the separate adds to no code.
  expect_shapes("<w:p>" + B + I("REF a") + S + I("more") + E + "</w:p>", {{"REF", "REF a", -1, true, false}});
  // A second separate replaces the first (still one field).
  expect_shapes("<w:p>" + B + I("REF a") + S + S + E + "</w:p>", {{"REF", "REF a", -1, true, false}});
  // Deleted begin: ignored; its end outside closes nothing.
  expect_shapes("<w:p><w:del w:id=\"1\" w:author=\"a\">" + B + "</w:del>" + I("PAGE") + E + "</w:p>", {});
  // mc:Fallback content does not exist for field update; mc:Choice does.
  expect_shapes("<w:p><mc:AlternateContent><mc:Choice Requires=\"w14\">" + field("PAGE") +
                    "</mc:Choice><mc:Fallback>" + field("NUMPAGES") + "</mc:Fallback></mc:AlternateContent></w:p>",
                {{"PAGE", "PAGE", -1, true, false}});
  // Unknown or missing fldCharType values are ignored.
  expect_shapes("<w:p>" + B + I("PAGE") + "<w:r><w:fldChar w:fldCharType=\"End\"/><w:fldChar/></w:r>" + E + "</w:p>",
                {{"PAGE", "PAGE", -1, false, false}});
}

TEST(FieldsCollect, TextBoxesKeepTheirOwnStack) {
  // A field in a text box inside another field's result has parent none,
  // and the outer field's characters do not pair with the box's.
  const std::string box = "<w:r><w:pict><v:textbox xmlns:v=\"urn:schemas-microsoft-com:vml\"><w:txbxContent><w:p>" +
                          field("SEQ Figure") + E + "</w:p></w:txbxContent></v:textbox></w:pict></w:r>";
  expect_shapes("<w:p>" + B + I("REF a") + S + box + E + "</w:p>",
                {{"REF", "REF a", -1, true, false}, {"SEQ", "SEQ Figure", -1, true, false}});
}

TEST(FieldsKind, FirstWordUpperCased) {
  EXPECT_EQ(fields::field_kind("  page \\* MERGEFORMAT"), "PAGE");
  EXPECT_EQ(fields::field_kind("\xC2\xA0toc\xE2\x80\x83\\o"), "TOC");
  EXPECT_EQ(fields::field_kind(" \t\n"), "");
  EXPECT_EQ(fields::field_kind(""), "");
  EXPECT_EQ(fields::field_kind("r\xC3\xA9\x66"), "R\xC3\xA9\x46");
}

struct CodeCase {
  const char* instr;
  std::vector<std::string_view> values;
  fields::Code want;
};

TEST(FieldsParseCode, TokensArgumentsAndSwitches) {
  using V = std::optional<std::string>;
  const std::vector<CodeCase> cases = {
      {"TOC \\o \"1-3\" \\h \\z \\u", {"o"}, {{}, {{"o", V("1-3")}, {"h", {}}, {"z", {}}, {"u", {}}}}},
      {"PAGEREF _Toc5 \\h", {}, {{"_Toc5"}, {{"h", {}}}}},
      {"SEQ Figure \\* ARABIC", {}, {{"Figure"}, {{"*", V("ARABIC")}}}},
      {"REF bm \\* \\h", {"d"}, {{"bm"}, {{"*", {}}, {"h", {}}}}},
      {"REF \"My Mark\" \\h", {}, {{"My Mark"}, {{"h", {}}}}},
      {"REF \"abc", {}, {{"abc"}, {}}},
      {"REF \"a\"b c\"d", {}, {{"a", "b", "c\"d"}, {}}},
      {"SEQ x \\* \"\" \\r", {"r"}, {{"x"}, {{"*", V("")}, {"r", {}}}}},
      {"X \\O 2 \\#", {"o"}, {{}, {{"o", V("2")}, {"#", {}}}}},
      {"X \\@ \"d MMM\" \\ y", {}, {{"y"}, {{"@", V("d MMM")}, {"", {}}}}},
      {"X \"\" \\o", {"o"}, {{""}, {{"o", {}}}}},
      {"X \\t \\o", {"t", "o"}, {{}, {{"t", {}}, {"o", {}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instr);
    EXPECT_EQ(fields::parse_code(c.instr, c.values), c.want);
  }
}

TEST(FieldsOnlySwitches, StarNeedsAPlainFormat) {
  using V = std::optional<std::string>;
  const std::array<std::string_view, 1> h = {"h"};
  EXPECT_TRUE(fields::only_switches({}, h));
  EXPECT_TRUE(fields::only_switches({{"*", V("MERGEFORMAT")}}, {}));
  EXPECT_TRUE(fields::only_switches({{"*", V("Arabic")}, {"h", {}}}, h));
  EXPECT_FALSE(fields::only_switches({{"*", {}}}, h));
  EXPECT_FALSE(fields::only_switches({{"*", V("roman")}}, h));
  EXPECT_FALSE(fields::only_switches({{"p", {}}}, h));
}

TEST(FieldsTextPiece, VisibleTextOnly) {
  Dom dom;
  const auto b = testdocx::parse_body(
      dom,
      "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"1\"/></w:tabs></w:pPr>"
      "<w:r><w:t>a</w:t><w:tab/><w:br/><w:instrText>I</w:instrText><w:t/></w:r>"
      "<w:del w:id=\"1\" w:author=\"x\"><w:r><w:t>gone</w:t><w:delText>d</w:delText></w:r></w:del></w:p>");
  std::string all;
  int empty = 0;
  for (auto n : dom.descendants(b))
    if (auto t = fields::text_piece(dom, n)) {
      all += *t;
      empty += t->empty();
    }
  EXPECT_EQ(all, "a\t");
  EXPECT_EQ(empty, 1);
}

TEST(FieldsTrim, UnicodeWhiteSpace) {
  EXPECT_EQ(fields::trim("\xE3\x80\x80 PAGE \xC2\x85\t"), "PAGE");
  EXPECT_EQ(fields::trim(" \xE2\x80\xAF "), "");
  EXPECT_EQ(fields::trim("a\xC3\xA0"), "a\xC3\xA0");
}

}  // namespace
