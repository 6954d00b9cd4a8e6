/*
 * Applies one numbering level to a parsed paragraph and checks both results: the run style
 * returned for the label and the paragraph style changed in place. Every case starts from the same
 * preset indent, tab stop and font, so a preset value left in the result shows that the level did
 * not override it. The cases turn on whether the list id sits on the paragraph or comes from its
 * style.
 */
#include "convert/list_level.h"

#include <gtest/gtest.h>

#include <string>

#include "namespaces.h"
#include "xmllinq/parse.h"

namespace convert {
namespace {

constexpr std::string_view NS =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// Child gets its left indent only through Indented, which tests the based-on chain, while Hanging
// sets just a first line indent.
const StyleSheet STYLES = parse_styles_xml(
    "<w:styles " + std::string(NS) + ">"
    "<w:style w:type=\"paragraph\" w:styleId=\"Indented\"><w:pPr>"
    "<w:ind w:left=\"1440\"/></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Child\"><w:basedOn w:val=\"Indented\"/>"
    "<w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Hanging\"><w:pPr>"
    "<w:ind w:firstLine=\"0\"/></w:pPr></w:style>"
    "<w:style w:type=\"character\" w:styleId=\"Loud\"><w:rPr><w:b/>"
    "<w:color w:val=\"FF0000\"/></w:rPr></w:style>"
    "</w:styles>");

struct Result {
  RunStyle label;
  ParaStyle para;
};

// Applies `level` to a paragraph with the given w:pPr content, starting from
// a paragraph style with left indent 5, first line 0 and a stop at 72 pt.
Result run_level(std::string_view ppr, const NumLevel* level) {
  xmllinq::Dom dom;
  std::string xml = "<w:p " + std::string(NS) + "><w:pPr>" + std::string(ppr) +
                    "</w:pPr></w:p>";
  auto doc = xmllinq::parse::parse_xdocument(dom, xml);
  Result r;
  r.para.indent_left = 5;
  r.para.tabs.push_back(TabStop{72, TabKind::left, TabLeader::none});
  RunStyle base;
  base.family = "Body";
  // Only the level is applied here; the indents and alignment in the XML are not resolved into
  // r.para. That is why a paragraph with its own left indent still expects the preset 5.
  r.label = apply_list_level(dom, *dom.root(doc), STYLES, level, r.para, base);
  return r;
}

constexpr std::string_view DIRECT = "<w:numPr><w:numId w:val=\"1\"/></w:numPr>";

// A positive hanging value ends up as a negative first line indent, so 18 gives -18.
NumLevel level(float left, float hanging) {
  NumLevel l;
  l.indent_left = left;
  l.hanging = hanging;
  return l;
}

TEST(ApplyListLevel, WithoutLevelOnlyTheMarkProperties) {
  Result r = run_level("<w:rPr><w:rStyle w:val=\"Loud\"/><w:i/></w:rPr>", nullptr);
  EXPECT_EQ(r.label.family, "Body");
  EXPECT_TRUE(r.label.bold);
  EXPECT_TRUE(r.label.italic);
  EXPECT_EQ(r.label.color, Rgb::from_hex(0xFF0000));
  EXPECT_FLOAT_EQ(r.para.indent_left, 5);
  EXPECT_EQ(r.para.tabs.size(), 1u);
}

// Left and first line indents are decided separately, each yielding to a value set by the
// paragraph or, for numbering through a style, by that style. A level indent of 0 leaves the
// preset 5, but -10 is applied; a negative hanging value gives 0.
TEST(ApplyListLevel, IndentsTable) {
  struct Row {
    std::string ppr;
    NumLevel level;
    float left, first_line;
  };
  const Row rows[] = {
      // The paragraph's own left indent stays; the hanging one is applied.
      {std::string(DIRECT) + "<w:ind w:left=\"200\"/>", level(36, 18), 5, -18},
      {std::string(DIRECT), level(36, 18), 36, -18},
      {std::string(DIRECT), level(0, 18), 5, -18},
      {std::string(DIRECT), level(-10, 0), -10, 0},
      {std::string(DIRECT), level(36, -4), 36, 0},
      {std::string(DIRECT) + "<w:ind w:start=\"0\" w:hanging=\"0\"/>", level(36, 18), 5, 0},
      // Numbered through a style whose based-on style sets a left indent.
      {"<w:pStyle w:val=\"Child\"/>", level(36, 18), 5, -18},
      // A direct w:numId: the style's indents do not count.
      {"<w:pStyle w:val=\"Child\"/>" + std::string(DIRECT), level(36, 18), 36, -18},
      {"<w:pStyle w:val=\"Hanging\"/>", level(36, 18), 36, 0},
      {"<w:pStyle w:val=\"Missing\"/>", level(36, 18), 36, -18},
  };
  for (const Row& row : rows) {
    Result r = run_level(row.ppr, &row.level);
    EXPECT_FLOAT_EQ(r.para.indent_left, row.left) << row.ppr;
    EXPECT_FLOAT_EQ(r.para.first_line, row.first_line) << row.ppr;
  }
}

TEST(ApplyListLevel, AlignmentOnlyForDirectNumbering) {
  NumLevel l;
  l.para_jc = Align::center;
  l.label_right = true;
  Result direct = run_level(DIRECT, &l);
  EXPECT_EQ(direct.para.align, Align::center);
  EXPECT_TRUE(direct.para.label_right);
  Result own = run_level(std::string(DIRECT) + "<w:jc w:val=\"right\"/>", &l);
  // The paragraph's own w:jc blocks the level's centring, and the preset start remains because the
  // helper does not apply w:jc itself.
  EXPECT_EQ(own.para.align, Align::start);
  Result styled = run_level("<w:pStyle w:val=\"Child\"/>", &l);
  EXPECT_EQ(styled.para.align, Align::start);
  EXPECT_TRUE(styled.para.label_right);
}

// Stops a fraction of a point apart count as one, and the earlier one wins: 36.3 is dropped for
// 36, and 72.4 for the preset 72, which keeps its left kind.
TEST(ApplyListLevel, TabStopsMerge) {
  NumLevel l;
  l.tabs = {TabStop{36, TabKind::left, TabLeader::none},
            TabStop{36.3f, TabKind::left, TabLeader::none},
            TabStop{72.4f, TabKind::right, TabLeader::dot}};
  Result r = run_level(DIRECT, &l);
  ASSERT_EQ(r.para.tabs.size(), 2u);
  EXPECT_FLOAT_EQ(r.para.tabs[0].pos, 36);
  EXPECT_FLOAT_EQ(r.para.tabs[1].pos, 72);
  EXPECT_EQ(r.para.tabs[1].kind, TabKind::left);
}

TEST(ApplyListLevel, LabelFormattingOnlyAdds) {
  NumLevel bold;
  bold.bold = true;
  bold.font = "Symbol";
  bold.size = 9;
  Result r = run_level(std::string(DIRECT) + "<w:rPr><w:i/></w:rPr>", &bold);
  EXPECT_TRUE(r.label.bold);
  EXPECT_TRUE(r.label.italic);
  EXPECT_EQ(r.label.family, "Symbol");
  EXPECT_FLOAT_EQ(r.label.size_pt, 9);
  // A level that sets nothing must not clear the mark's bold or replace the base font.
  NumLevel plain;
  Result kept = run_level(std::string(DIRECT) + "<w:rPr><w:b/></w:rPr>", &plain);
  EXPECT_TRUE(kept.label.bold);
  EXPECT_EQ(kept.label.family, "Body");
}

}  // namespace
}  // namespace convert
