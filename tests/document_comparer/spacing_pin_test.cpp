// Effective paragraph spacing under one styles part, and the pinning of
// inserted paragraphs' spacing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docx_builder.h"
#include "document_comparer/style_steps.h"
#include "document_comparer/styles.h"
#include "opc/package.h"
#include "styles_support.h"

namespace {

using namespace document_comparer;
using styles_support::parse_styles;

// attrs follows the element name directly, so it must begin with a space.
std::string spacing_dd(const std::string& attrs) {
  return "<w:docDefaults><w:pPrDefault><w:pPr><w:spacing" + attrs + "/></w:pPr></w:pPrDefault></w:docDefaults>";
}

// Both attrs and more need a leading space. Empty attrs leaves out the whole pPr, giving a style
// that exists but says nothing about spacing. more carries w:default where a case needs a default
// style.
std::string pstyle(const std::string& id, const std::string& attrs, const std::string& more = "") {
  return "<w:style w:type=\"paragraph\"" + more + " w:styleId=\"" + id + "\">" +
         (attrs.empty() ? "" : "<w:pPr><w:spacing" + attrs + "/></w:pPr>") + "</w:style>";
}

std::string tstyle(const std::string& id, const std::string& attrs) {
  return "<w:style w:type=\"table\" w:styleId=\"" + id + "\">" +
         (attrs.empty() ? "" : "<w:pPr><w:spacing" + attrs + "/></w:pPr>") + "</w:style>";
}

TEST(EffectiveParaSpacing, SourcesAndFlags) {
  const std::string dd = spacing_dd(" w:after=\"160\" w:line=\"259\" w:lineRule=\"auto\"");
  const std::string normal = pstyle("Normal", "", " w:default=\"1\"");
  const std::string table = tstyle("Grid", " w:after=\"0\" w:line=\"240\"");
  struct Case {
    const char* what;
    std::string inner, style;
    std::optional<std::string> table;
    std::string values;  // after before line lineRule, each with + (from style or defaults) or -
  };
  // A minus covers both the table style's values and the built-in 0, 0, 240 and auto. For Normal
  // inside Grid, the table's after 0 beats the defaults' 160, while lineRule, which Grid lacks,
  // still comes from the defaults as "auto+". Heading1's own 240 beats the table. With w:default
  // "true", N's after 5 yields to the table's 0; with "on", N is no default style and its 5
  // stands. In the cycle, A still picks up before 7 from B.
  const std::vector<Case> cases = {
      {"empty styles part", "", "Normal", std::nullopt, "0- 0- 240- auto-"},
      {"Normal outside a table", dd + normal, "Normal", std::nullopt, "160+ 0- 259+ auto+"},
      {"Normal inside a table", dd + normal + table, "Normal", "Grid", "0- 0- 240- auto+"},
      {"Heading inside the table", dd + normal + table + pstyle("Heading1", " w:after=\"240\""), "Heading1", "Grid",
       "240+ 0- 240- auto+"},
      {"unknown style inside the table", dd + table, "Nope", "Grid", "0- 0- 240- auto+"},
      {"w:default true counts", dd + table + pstyle("N", " w:after=\"5\"", " w:default=\"true\""), "N", "Grid",
       "0- 0- 240- auto+"},
      {"w:default on does not", dd + table + pstyle("N", " w:after=\"5\"", " w:default=\"on\""), "N", "Grid",
       "5+ 0- 240- auto+"},
      {"a basedOn cycle ends",
       "<w:style w:styleId=\"A\"><w:basedOn w:val=\"B\"/></w:style><w:style w:styleId=\"B\"><w:basedOn "
       "w:val=\"A\"/><w:pPr><w:spacing w:before=\"7\"/></w:pPr></w:style>",
       "A", std::nullopt, "0- 7+ 240- auto-"},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto root = parse_styles(dom, c.inner);
    const StyleMap index = style_id_index(dom, root);
    // The string_view points into c.table, which lives in cases and so outlasts the call.
    const ParaSpacing s = effective_para_spacing(dom, root, index, c.style,
                                                 c.table ? std::optional<std::string_view>(*c.table) : std::nullopt);
    std::string got;
    // This order must match the order of the four fields in the expected strings.
    for (const SpacingValue* v : {&s.after, &s.before, &s.line, &s.line_rule}) {
      if (!got.empty()) got += ' ';
      got += v->value + (v->from_style ? "+" : "-");
    }
    EXPECT_EQ(got, c.values) << c.what;
  }
}

// Shared by the paragraph mark and the content, so both carry the same author and date.
const std::string INS = "w:id=\"1\" w:author=\"a\" w:date=\"d\"";

// The w:ins inside rPr marks the paragraph mark as inserted, and the outer one covers the text.
// Since this helper sets both, the case with an unmarked paragraph mark spells out its own markup.
std::string inserted_para(const std::string& ppr, const std::string& text) {
  return "<w:p><w:pPr>" + ppr + "<w:rPr><w:ins " + INS + "/></w:rPr></w:pPr><w:ins " + INS + "><w:r><w:t>" + text +
         "</w:t></w:r></w:ins></w:p>";
}

// The table's only paragraph is the one passed in, so pinned finds it as the first in the
// document.
std::string in_table(const std::string& style, const std::string& para) {
  return "<w:tbl><w:tblPr><w:tblStyle w:val=\"" + style + "\"/></w:tblPr><w:tr><w:tc>" + para +
         "</w:tc></w:tr></w:tbl>";
}

std::string styles_part(const std::string& inner) {
  return std::string("<w:styles xmlns:w=\"") + doctest_support::W_NS + "\">" + inner + "</w:styles>";
}

// The w:spacing of the first paragraph after pinning, or "-".
std::string pinned(const std::string& body, const std::optional<std::string>& redline_styles,
                   const std::string& modified_styles) {
  std::vector<doctest_support::ExtraPart> r_parts, b_parts;
  // No value means a redline package with no styles part added, which differs from an empty one.
  if (redline_styles) r_parts.push_back({"word/styles.xml", styles_part(*redline_styles), ""});
  b_parts.push_back({"word/styles.xml", styles_part(modified_styles), ""});
  auto redline = opc::PartFs::open(doctest_support::build_docx(body, "", r_parts));
  const auto modified = opc::PartFs::open(doctest_support::build_docx("<w:p/>", "", b_parts));
  // Changes the redline package in place; the modified package is const and serves only as the
  // source of the spacing to keep.
  pin_inserted_paragraph_spacing(*redline, *modified, "word/document.xml");
  // The part is read back from the package and parsed afresh, so the result reflects what was
  // stored.
  xmllinq::Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *redline->part_string("word/document.xml")));
  // Needs a body with at least one paragraph, and that paragraph must have a pPr, which is
  // dereferenced unchecked below. inserted_para writes one even for empty ppr.
  const auto p = dom.descendants(*root, namespaces::W::p()).front();
  const auto ppr = dom.element(p, namespaces::W::p_pr());
  std::string out;
  // Child names are listed in document order, so a case also checks that a new spacing lands after
  // pStyle or numPr and before rPr.
  for (const auto c : dom.elements(*ppr)) out += std::string(dom.name_ref(c).local()) + " ";
  const auto spacing = dom.element(*ppr, namespaces::W::spacing_el());
  return out + (spacing ? styles_support::markup(dom, *spacing) : "-");
}

// Spacing is written where the redline's styles would show an inserted paragraph differently from
// the modified's, unless the modified's value comes from its paragraph style or defaults, as with
// P's after 300 against 100.
TEST(PinInsertedParagraphSpacing, KeepsWhatTheModifiedShowed) {
  const std::string normal = pstyle("Normal", "", " w:default=\"1\"");
  // Most cases set these defaults against a modified part without them: 160 and 278 in the redline
  // against the built-in 0 and 240. Both sides agree on before, so it is never written.
  const std::string dd_r = spacing_dd(" w:after=\"160\" w:line=\"278\" w:lineRule=\"auto\"");
  const std::string grid0 = tstyle("Grid", " w:after=\"0\" w:line=\"240\"");
  const std::string p_normal = "<w:pStyle w:val=\"Normal\"/>";
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::string> redline_styles;
    std::string modified_styles, expected;
  };
  // line and lineRule are written as a pair: with 278 against 240 both appear, though the rule is
  // auto on both sides. Attributes already on the paragraph win, so after 7 and "exact" stay and
  // only line="240" is added, behind them. Without a pStyle the default style is used, and the
  // numbered paragraph is left alone when the redline has none. Blank text, a paragraph mark that
  // is not inserted, or a redline without styles also leave the paragraph untouched.
  const std::vector<Case> cases = {
      {"from the modified's paragraph style: untouched", inserted_para("<w:pStyle w:val=\"P\"/>", "Text"),
       dd_r + pstyle("P", " w:after=\"100\""), dd_r + pstyle("P", " w:after=\"300\""), "pStyle rPr -"},
      {"table style's after 0", in_table("Grid", inserted_para(p_normal, "Cell")), dd_r + normal + tstyle("Grid", ""),
       dd_r + normal + grid0,
       "pStyle spacing rPr <w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>"},
      {"built-in defaults kept", inserted_para(p_normal, "Text"), dd_r + normal, normal,
       "pStyle spacing rPr <w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>"},
      {"white space only: untouched", inserted_para(p_normal, " \t "), dd_r + normal, normal, "pStyle rPr -"},
      {"mark not inserted: untouched",
       "<w:p><w:pPr>" + p_normal + "</w:pPr><w:ins " + INS + "><w:r><w:t>x</w:t></w:r></w:ins></w:p>",
       dd_r + normal, normal, "pStyle -"},
      {"own values stand",
       inserted_para(p_normal + "<w:spacing w:after=\"7\" w:lineRule=\"exact\"/>", "Text"), dd_r + normal, normal,
       "pStyle spacing rPr <w:spacing w:after=\"7\" w:lineRule=\"exact\" w:line=\"240\"/>"},
      {"only line differs: line and lineRule",
       inserted_para(p_normal, "Text"), spacing_dd(" w:line=\"278\"") + normal,
       spacing_dd(" w:after=\"0\"") + normal,
       "pStyle spacing rPr <w:spacing w:line=\"240\" w:lineRule=\"auto\"/>"},
      {"numbered without pStyle: the default styles",
       inserted_para("<w:numPr><w:numId w:val=\"1\"/></w:numPr>", "Item"), dd_r + normal, normal,
       "numPr spacing rPr <w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>"},
      {"numbered, no default style in the redline",
       inserted_para("<w:numPr><w:numId w:val=\"1\"/></w:numPr>", "Item"), dd_r, normal, "numPr rPr -"},
      {"no pStyle: the default styles", inserted_para("", "Text"), dd_r + normal, normal,
       "spacing rPr <w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>"},
      {"redline without a styles part", inserted_para(p_normal, "Text"), std::nullopt,
       spacing_dd(" w:after=\"160\"") + normal, "pStyle rPr -"},
  };
  for (const auto& c : cases) EXPECT_EQ(pinned(c.body, c.redline_styles, c.modified_styles), c.expected) << c.what;
}

}  // namespace
