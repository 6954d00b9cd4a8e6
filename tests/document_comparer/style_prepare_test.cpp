// The style pre-passes: built-in paragraph defaults, styles by name, document
// defaults and latent styles, the factory scaffold and the default line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/settings.h"
#include "document_comparer/styles.h"
#include "styles_support.h"

namespace {

using document_comparer::StyleRenameMap;
using styles_support::inner_markup;
using styles_support::markup;
using styles_support::parse_styles;
using styles_support::style_by_id;

// The defaults are written out only where w:docDefaults exists and has no w:pPrDefault. An empty
// w:pPrDefault is already a statement that nothing is set, so it is left empty, and a part without
// w:docDefaults does not get one.
TEST(MaterializeBuiltinParagraphDefaults, OnlyWhereDocDefaultsLackThem) {
  struct Case {
    std::string inner, expected;
  };
  const std::vector<Case> cases = {
      {"<w:docDefaults><w:rPrDefault/></w:docDefaults>",
       "<w:docDefaults><w:rPrDefault/><w:pPrDefault><w:pPr><w:spacing w:after=\"160\" w:line=\"278\" "
       "w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>"},
      {"<w:style w:styleId=\"A\"/>", "<w:style w:styleId=\"A\"/>"},
      {"<w:docDefaults><w:pPrDefault/></w:docDefaults>", "<w:docDefaults><w:pPrDefault/></w:docDefaults>"},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto root = parse_styles(dom, c.inner);
    document_comparer::materialize_builtin_paragraph_defaults(dom, root);
    // The whole content is compared, so the check also covers the place of the new element, after
    // w:rPrDefault, and that nothing else moved.
    EXPECT_EQ(inner_markup(dom, root), c.expected) << c.inner;
  }
}

// A revised style is paired with one of the original by type and by name without regard to case,
// not by id. "Heading 1" under Heading1 thus meets "heading 1" under Kop1, and the map sends the
// revised id to the original's.
TEST(CopyMissingStylesByName, MatchesByTypeAndName) {
  xmllinq::Dom dom;
  const auto original = parse_styles(
      dom, "<w:style w:type=\"paragraph\" w:styleId=\"Kop1\"><w:name w:val=\"heading 1\"/></w:style>"
           "<w:style w:type=\"paragraph\" w:styleId=\"Taken\"><w:name w:val=\"Mine\"/></w:style>");
  // Four outcomes in one part: a style paired by name, one whose id is in use under another name,
  // one that is new, and one whose name matches but whose type does not.
  const auto revised = parse_styles(
      dom, "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"Heading 1\"/></w:style>"
           "<w:style w:type=\"paragraph\" w:styleId=\"Taken\"><w:name w:val=\"Theirs\"/></w:style>"
           "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"New\"><w:name w:val=\"New one\"/></w:style>"
           "<w:style w:type=\"character\" w:styleId=\"Kop1Char\"><w:name w:val=\"heading 1\"/></w:style>");
  // The original's tree is changed in place, while the map tells which references from the revised
  // side need another id. A style copied under its own id has no entry.
  const StyleRenameMap renames = document_comparer::copy_missing_styles_by_name(dom, original, revised);
  EXPECT_EQ(renames, (StyleRenameMap{{"Heading1", "Kop1"}}));
  // The revised style of a new name whose id the original uses is not
  // brought in; the new one arrives without w:default; the character style
  // of the same name is another style.
  EXPECT_EQ(inner_markup(dom, original),
            "<w:style w:type=\"paragraph\" w:styleId=\"Kop1\"><w:name w:val=\"heading 1\"/></w:style>"
            "<w:style w:type=\"paragraph\" w:styleId=\"Taken\"><w:name w:val=\"Mine\"/></w:style>"
            "<w:style w:type=\"paragraph\" w:styleId=\"New\"><w:name w:val=\"New one\"/></w:style>"
            "<w:style w:type=\"character\" w:styleId=\"Kop1Char\"><w:name w:val=\"heading 1\"/></w:style>");
}

// Pairing is one to one. Both revised styles have the key "normal", but once the first has been
// paired with the original's Normal, the second finds no partner and counts as missing. Mapping
// both to Normal would merge two styles that may be formatted differently.
TEST(CopyMissingStylesByName, ALaterStyleOfOneKeyIsAnotherStyle) {
  xmllinq::Dom dom;
  const auto original =
      parse_styles(dom, "<w:style w:type=\"paragraph\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>");
  // A custom "normal" beside the modified's Normal: only the first stands
  // for the original's Normal; the second is copied under its own id.
  const auto revised = parse_styles(
      dom, "<w:style w:type=\"paragraph\" w:styleId=\"a\"><w:name w:val=\"Normal\"/></w:style>"
           "<w:style w:type=\"paragraph\" w:customStyle=\"1\" w:styleId=\"normal0\"><w:name w:val=\"normal\"/>"
           "</w:style>");
  // The absence of normal0 from the map matters as much as the entry for "a": its references must
  // go on naming the copied style.
  EXPECT_EQ(document_comparer::copy_missing_styles_by_name(dom, original, revised), (StyleRenameMap{{"a", "Normal"}}));
  EXPECT_EQ(inner_markup(dom, original),
            "<w:style w:type=\"paragraph\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
            "<w:style w:type=\"paragraph\" w:customStyle=\"1\" w:styleId=\"normal0\"><w:name w:val=\"normal\"/>"
            "</w:style>");
}

// The children of w:styles have a fixed order: w:docDefaults, then w:latentStyles, then the
// styles. What the original lacks is therefore put in at its place, not added at the end. An
// element the original has, even an empty one, is kept and not filled from the revised part.
TEST(AdoptMissingStylesStructure, SchemaPlaces) {
  struct Case {
    std::string original, revised, expected;
  };
  const std::string dd = "<w:docDefaults><w:rPrDefault/></w:docDefaults>";
  const std::string ls = "<w:latentStyles w:count=\"1\"/>";
  const std::string s = "<w:style w:styleId=\"A\"/>";
  // In the second row both elements are missing from a part that already holds a style, so they
  // must go in ahead of it and in the right order between themselves. In the fourth,
  // w:latentStyles must follow the w:docDefaults already there.
  const std::vector<Case> cases = {
      {dd + s, dd + ls + s, dd + ls + s},
      {s, "<w:docDefaults/>" + ls, "<w:docDefaults/>" + ls + s},
      {"", dd + ls, dd + ls},
      {"<w:docDefaults/>", ls, "<w:docDefaults/>" + ls},
      {"<w:docDefaults/>" + s, dd + s, "<w:docDefaults/>" + s},  // the original's stays as it is
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto original = parse_styles(dom, c.original);
    const auto revised = parse_styles(dom, c.revised);
    document_comparer::adopt_missing_styles_structure(dom, original, revised);
    // Both inputs go into the message because rows share the same building blocks and the expected
    // text alone would not tell them apart.
    EXPECT_EQ(inner_markup(dom, original), c.expected) << c.original << " | " << c.revised;
  }
}

// The line value is sought in the default paragraph style, then up its w:basedOn chain, then in
// the document defaults, and "240" is the answer when none has it. The function takes the part as
// text, so the cases are complete w:styles elements with the namespace declared, and empty text is
// valid input.
TEST(DefaultParagraphLine, DefaultStyleChainThenDocDefaults) {
  const std::string ns = "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
  const std::string dd = "<w:docDefaults><w:pPrDefault><w:pPr><w:spacing w:line=\"259\"/></w:pPr></w:pPrDefault>"
                         "</w:docDefaults>";
  auto chain = [](int n, bool cycle) {
    std::string out = "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"S0\"><w:basedOn w:val=\"S1\"/></w:style>";
    for (int i = 1; i < n; ++i) {
      out += "<w:style w:type=\"paragraph\" w:styleId=\"S" + std::to_string(i) + "\"><w:basedOn w:val=\"S" +
             std::to_string(cycle ? 0 : i + 1) + "\"/>";
      if (i == n - 1 && !cycle) out += "<w:pPr><w:spacing w:line=\"480\"/></w:pPr>";
      out += "</w:style>";
    }
    return out;
  };
  struct Case {
    const char* what;
    std::string text, line;
  };
  // The two long chains fix the limit from both sides. chain(12) puts 480 in S11, the eleventh
  // ancestor, which is still read; chain(13) puts it in S12, which is not, so the answer is 259
  // from the defaults. A cycle ends the same way. For w:default, "1" and "true" mark the default
  // style and "on" does not.
  const std::vector<Case> cases = {
      {"no element", "", "240"},
      {"nothing declared", ns + "</w:styles>", "240"},
      {"docDefaults", ns + dd + "</w:styles>", "259"},
      {"default style wins",
       ns + dd + "<w:style w:type=\"paragraph\" w:default=\"true\"><w:pPr><w:spacing w:line=\"360\"/></w:pPr></w:style>"
                 "</w:styles>",
       "360"},
      {"w:default on does not count",
       ns + dd + "<w:style w:type=\"paragraph\" w:default=\"on\"><w:pPr><w:spacing w:line=\"360\"/></w:pPr></w:style>"
                 "</w:styles>",
       "259"},
      {"ancestor eleven", ns + dd + chain(12, false) + "</w:styles>", "480"},
      {"ancestor twelve is not read", ns + dd + chain(13, false) + "</w:styles>", "259"},
      {"cycle falls back", ns + dd + chain(3, true) + "</w:styles>", "259"},
  };
  for (const auto& c : cases) EXPECT_EQ(document_comparer::default_paragraph_line(c.text), c.line) << c.what;
}

// A fixed author and date, so the change records can be compared as literal text.
comparer::DuzAzizazuvSettings record_settings() {
  comparer::DuzAzizazuvSettings s;
  s.author = "Ann";
  s.date = "2024-01-02T03:04:05Z";
  return s;
}

// Returns the one style asked for, or the whole content when the id is empty. The whole is needed
// where a row is about the defaults or about styles that must stay untouched.
std::string scaffold(const std::string& inner, const std::string& id) {
  xmllinq::Dom dom;
  const auto root = parse_styles(dom, inner);
  document_comparer::factory_scaffold_bake_b_styles(dom, root, record_settings());
  return id.empty() ? inner_markup(dom, root) : markup(dom, style_by_id(dom, root, id));
}

// The defaults expected after the replacement. The text also serves as input further down, where a
// part that already has these defaults must give no record.
const std::string FACTORY_DEFAULTS =
    "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme=\"minorHAnsi\" w:eastAsiaTheme=\"minorEastAsia\" "
    "w:hAnsiTheme=\"minorHAnsi\" w:cstheme=\"minorBidi\"/><w:kern w:val=\"2\"/><w:sz w:val=\"24\"/>"
    "<w:szCs w:val=\"24\"/><w:lang w:val=\"en-US\" w:eastAsia=\"en-US\" w:bidi=\"ar-SA\"/>"
    "<w14:ligatures w14:val=\"standardContextual\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>"
    "<w:spacing w:after=\"160\" w:line=\"278\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>";

// Wraps paragraph and run settings as document defaults. The w:extra at the end belongs to
// neither, and its survival shows that the two default blocks are replaced and not the whole of
// w:docDefaults.
std::string defaults(const std::string& ppr, const std::string& rpr) {
  return "<w:docDefaults><w:rPrDefault><w:rPr>" + rpr + "</w:rPr></w:rPrDefault><w:pPrDefault><w:pPr>" + ppr +
         "</w:pPr></w:pPrDefault><w:extra/></w:docDefaults>";
}

// Swapping in the factory's defaults would change how the styles look, so a value that differed is
// written into the styles that relied on it. Where the old and new values agree, or the style has
// or inherits its own, nothing is written.
TEST(FactoryScaffold, DefaultsReplacedAndStylesBaked) {
  // Leaves out the w:lang that the factory's defaults have. The first check still expects the
  // style unchanged, so a difference in language alone is not written into styles here; nor is the
  // extra w:jc it passes.
  const std::string factory_rpr =
      "<w:rFonts w:asciiTheme=\"minorHAnsi\" w:eastAsiaTheme=\"minorEastAsia\" w:hAnsiTheme=\"minorHAnsi\" "
      "w:cstheme=\"minorBidi\"/><w:kern w:val=\"2\"/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/>"
      "<w14:ligatures w14:val=\"standardContextual\"/>";
  const std::string plain = "<w:style w:type=\"paragraph\" w:styleId=\"P\"><w:name w:val=\"p\"/></w:style>";
  // Revised defaults equal to the factory's: only the defaults are replaced.
  EXPECT_EQ(scaffold(defaults("<w:spacing w:after=\"160\" w:line=\"278\"/><w:jc w:val=\"left\"/>", factory_rpr) + plain,
                     ""),
            FACTORY_DEFAULTS.substr(0, FACTORY_DEFAULTS.size() - std::string("</w:docDefaults>").size()) +
                "<w:extra/></w:docDefaults>" + plain);
  struct Case {
    const char* what;
    std::string inner, id, expected;
  };
  // The record's inner w:pPr is empty because the style had no paragraph properties before. Ids
  // are numbered in order, with 1 for the paragraph record and 2 for the run record that follows
  // it.
  const std::string records =
      "<w:pPrChange w:id=\"1\" w:author=\"Ann\" w:date=\"2024-01-02T03:04:05Z\"><w:pPr/></w:pPrChange>";
  const std::vector<Case> cases = {
      {"spacing baked, both records",
       defaults("<w:spacing w:after=\"200\" w:line=\"276\" w:lineRule=\"auto\"/>", factory_rpr) + plain, "P",
       "<w:style w:type=\"paragraph\" w:styleId=\"P\"><w:name w:val=\"p\"/><w:pPr><w:spacing w:after=\"200\" "
       "w:line=\"276\" w:lineRule=\"auto\"/>" + records + "</w:pPr><w:rPr><w:rPrChange w:id=\"2\" w:author=\"Ann\" "
       "w:date=\"2024-01-02T03:04:05Z\"><w:rPr/></w:rPrChange></w:rPr></w:style>"},
      {"run sizes baked over missing values",
       defaults("<w:spacing w:after=\"160\" w:line=\"278\"/>", "<w:sz w:val=\"22\"/>") +
           "<w:style w:type=\"character\" w:styleId=\"C\"><w:rPr><w:b/></w:rPr></w:style>",
       "C",
       "<w:style w:type=\"character\" w:styleId=\"C\"><w:rPr><w:b/><w:kern w:val=\"0\"/><w:sz w:val=\"22\"/>"
       "<w:szCs w:val=\"20\"/></w:rPr></w:style>"},
      {"inherited values stand; the walk reads twelve styles",
       defaults("<w:spacing w:after=\"200\" w:line=\"278\"/>", factory_rpr) +
           "<w:style w:type=\"paragraph\" w:styleId=\"Base\"><w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:style>"
           "<w:style w:type=\"paragraph\" w:styleId=\"Child\"><w:basedOn w:val=\"Base\"/></w:style>",
       "Child", "<w:style w:type=\"paragraph\" w:styleId=\"Child\"><w:basedOn w:val=\"Base\"/></w:style>"},
      {"lineRule kept; existing record means no new one",
       defaults("<w:spacing w:line=\"276\" w:lineRule=\"exact\"/>", factory_rpr) +
           "<w:style w:type=\"paragraph\" w:styleId=\"P\"><w:pPr><w:spacing w:after=\"0\" w:lineRule=\"atLeast\"/>"
           "</w:pPr><w:rPr><w:rPrChange w:id=\"9\"><w:rPr/></w:rPrChange></w:rPr></w:style>",
       "P",
       "<w:style w:type=\"paragraph\" w:styleId=\"P\"><w:pPr><w:spacing w:after=\"0\" w:lineRule=\"atLeast\" "
       "w:line=\"276\"/></w:pPr><w:rPr><w:rPrChange w:id=\"9\"><w:rPr/></w:rPrChange></w:rPr></w:style>"},
      {"fonts and ligatures",
       defaults("<w:spacing w:after=\"160\" w:line=\"278\"/>",
                "<w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/><w:kern w:val=\"2\"/><w:sz w:val=\"24\"/>"
                "<w:szCs w:val=\"24\"/>") +
           "<w:style w:type=\"paragraph\" w:styleId=\"Q\"><w:qFormat/><w:pPr><w:jc w:val=\"center\"/></w:pPr></w:style>",
       "Q",
       "<w:style w:type=\"paragraph\" w:styleId=\"Q\"><w:qFormat/><w:pPr><w:jc w:val=\"center\"/><w:pPrChange "
       "w:id=\"1\" w:author=\"Ann\" w:date=\"2024-01-02T03:04:05Z\"><w:pPr><w:jc w:val=\"center\"/></w:pPr>"
       "</w:pPrChange></w:pPr><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/><w14:ligatures "
       "w14:val=\"none\"/><w:rPrChange w:id=\"2\" w:author=\"Ann\" w:date=\"2024-01-02T03:04:05Z\"><w:rPr/>"
       "</w:rPrChange></w:rPr></w:style>"},
      {"Normal, table styles and untyped styles untouched",
       defaults("<w:spacing w:after=\"200\"/>", "") +
           "<w:style w:type=\"paragraph\" w:styleId=\"Normal\"/><w:style w:type=\"table\" w:styleId=\"T\"/>"
           "<w:style w:styleId=\"U\"/>",
       "",
       FACTORY_DEFAULTS.substr(0, FACTORY_DEFAULTS.size() - std::string("</w:docDefaults>").size()) +
           "<w:extra/></w:docDefaults><w:style w:type=\"paragraph\" w:styleId=\"Normal\"/><w:style w:type=\"table\" "
           "w:styleId=\"T\"/><w:style w:styleId=\"U\"/>"},
      {"no docDefaults: none made, styles baked as if all absent",
       "<w:style w:type=\"paragraph\" w:styleId=\"P\"/>", "",
       "<w:style w:type=\"paragraph\" w:styleId=\"P\"><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" "
       "w:lineRule=\"auto\"/>" + records + "</w:pPr><w:rPr><w:kern w:val=\"0\"/><w:sz w:val=\"20\"/><w:szCs "
       "w:val=\"20\"/><w:rPrChange w:id=\"2\" w:author=\"Ann\" w:date=\"2024-01-02T03:04:05Z\"><w:rPr/></w:rPrChange>"
       "</w:rPr></w:style>"},
  };
  // A fresh part is parsed for each row, so record ids start again at 1 and rows do not depend on
  // their order.
  for (const auto& c : cases) EXPECT_EQ(scaffold(c.inner, c.id), c.expected) << c.what;
}

// The record of a style after the original's defaults gave way to the
// factory's, for a modified without a styles part; empty where it has none.
std::string kept_record(const std::string& inner, const std::string& id, const std::string& record) {
  // The returned text starts at the record's opening tag and stops just before its closing tag, so
  // properties in force outside the record cannot satisfy a check by mistake.
  xmllinq::Dom dom;
  const auto root = parse_styles(dom, inner);
  document_comparer::factory_scaffold_bake_a_styles(dom, root, record_settings());
  const std::string all = inner_markup(dom, root);
  // Checked on each call, since a missing record would also be the result if the defaults had not
  // been replaced. It holds for a part without w:docDefaults too, so here, unlike in the scaffold
  // of the revised styles, the defaults are made.
  EXPECT_NE(all.find("<w:spacing w:after=\"160\" w:line=\"278\""), std::string::npos) << "factory defaults: " << all;
  const std::string style = markup(dom, style_by_id(dom, root, id));
  // Finding no opening tag is an expected outcome, not an error: rows that want no record rely on
  // getting the empty string.
  const auto open = style.find("<w:" + record);
  return open == std::string::npos ? std::string() : style.substr(open, style.find("</w:" + record) - open);
}

// Here the old values go into the change record of a style, so that it tells how the original
// looked before the factory's defaults came in. It is enough to do so in styles with no base: one
// based on Normal, such as H, gets no run record of its own.
TEST(FactoryScaffoldOfTheOriginal, RootStylesRecordTheOriginalsDefaults) {
  const std::string normal = "<w:style w:type=\"paragraph\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>";
  const std::string based =
      "<w:style w:type=\"paragraph\" w:styleId=\"H\"><w:basedOn w:val=\"Normal\"/><w:rPr><w:sz w:val=\"28\"/></w:rPr></w:style>";
  const std::string own = "<w:style w:type=\"paragraph\" w:styleId=\"P\"><w:rPr><w:sz w:val=\"30\"/></w:rPr></w:style>";
  // Sets values apart from the factory's in spacing, size and language, plus a w:jc the factory's
  // defaults do not have, so that a recorded value can be traced to this text.
  const std::string theirs = defaults("<w:spacing w:after=\"200\" w:line=\"276\" w:lineRule=\"auto\"/><w:jc w:val=\"both\"/>",
                                      "<w:sz w:val=\"22\"/><w:lang w:val=\"de-DE\"/>");
  struct Case {
    const char* what;
    std::string inner, id, record;
    // Pieces of text the record must and must not contain. The rows check pieces because the point
    // is which values are recorded, not their order. Listing "w:" as not held asks for no record
    // at all, since the opening tag itself would contain it.
    std::vector<std::string> held, not_held;
  };
  // The record holds the full effective values: before 0, szCs 20 and kern 0 appear although the
  // defaults did not state them. A style's own value wins, so P records size 30 and not 22. Fonts
  // and languages are merged by attribute: P's own minorEastAsia replaces the default for that
  // slot, while w:asciiTheme and w:cs still come from the original's defaults.
  const std::vector<Case> cases = {
      {"spacing and settings of the defaults", theirs + normal + based, "Normal", "pPrChange",
       {"w:after=\"200\"", "w:line=\"276\"", "w:before=\"0\"", "<w:jc w:val=\"both\"/>"}, {}},
      {"run settings, and what absent kerning and ligatures read as", theirs + normal, "Normal", "rPrChange",
       {"<w:sz w:val=\"22\"/>", "<w:szCs w:val=\"20\"/>", "<w:kern w:val=\"0\"/>", "w:val=\"de-DE\"",
        "w14:val=\"none\""},
       {}},
      {"a style resting on another records nothing", theirs + normal + based, "H", "rPrChange", {}, {"w:"}},
      {"a style's own size stands", theirs + own, "P", "rPrChange", {"<w:sz w:val=\"30\"/>"}, {"w:val=\"22\""}},
      // Fonts and languages are read slot by slot: the slots the style
      // leaves to the defaults are recorded as the original's defaults gave
      // them, its own slots stand.
      {"font and language slots the style leaves to the defaults",
       defaults("", "<w:rFonts w:asciiTheme=\"minorHAnsi\" w:eastAsiaTheme=\"minorHAnsi\" w:cs=\"Arial\"/>"
                    "<w:lang w:val=\"de-DE\" w:bidi=\"ar-SA\"/>") +
           "<w:style w:type=\"paragraph\" w:styleId=\"P\"><w:rPr><w:rFonts w:eastAsiaTheme=\"minorEastAsia\"/>"
           "<w:lang w:val=\"en-AU\"/></w:rPr></w:style>",
       "P", "rPrChange",
       {"w:eastAsiaTheme=\"minorEastAsia\"", "w:asciiTheme=\"minorHAnsi\"", "w:cs=\"Arial\"", "w:val=\"en-AU\"",
        "w:bidi=\"ar-SA\""},
       {"w:eastAsiaTheme=\"minorHAnsi\"", "de-DE"}},
      {"no defaults: the built-in values", normal, "Normal", "rPrChange", {"<w:sz w:val=\"20\"/>"}, {}},
      {"the factory's own defaults: nothing to record", FACTORY_DEFAULTS + normal, "Normal", "rPrChange", {}, {"w:"}},
  };
  for (const auto& c : cases) {
    // One record serves both loops below, and it is printed on failure, because a missing piece
    // says little without the text it was sought in.
    const std::string record = kept_record(c.inner, c.id, c.record);
    for (const std::string& held : c.held) EXPECT_NE(record.find(held), std::string::npos) << c.what << ": " << record;
    for (const std::string& absent : c.not_held) EXPECT_EQ(record.find(absent), std::string::npos) << c.what << ": " << record;
  }
}

}  // namespace
