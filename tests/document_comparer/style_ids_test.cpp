/*
 * Checks how a style's id is derived from its name and how sets of id renames are worked out and
 * applied. Small WordprocessingML fragments are built as strings, parsed under a styles root by
 * parse_styles, passed to the function under test and compared with expected values. Renames come
 * back as maps, keyed by id alone or by style type and id together. Some tests read the tree again
 * as well, since a right map does not prove that the markup followed it. The cases stand in
 * tables, and the loops that parse markup make a new Dom for each row, so no tree carries over to
 * the next.
 */
#include "document_comparer/style_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "document_comparer/styles.h"
#include "styles_support.h"

namespace {

using document_comparer::StyleRenameMap;
using styles_support::parse_styles;

// The rows tell the two ways to an id apart. A name found in the table, whatever its case and
// outer white space, takes the id stored there: "HEADING 6 CHAR" gives Heading6Char. A name not
// found goes through the word rule, which raises the first letter of a word, leaves the other
// letters alone and drops what separates words. So "HEADING 7 CHAR" keeps its capitals as
// HEADING7CHAR, and "my fancy-Style 2" becomes MyFancyStyle2. A name with no letter or digit gives
// an empty id.
TEST(WordCanonicalStyleId, TableThenWordRule) {
  struct Case {
    std::string name, id;
  };
  const std::vector<Case> cases = {
      {"heading 1", "Heading1"},
      {" Heading 1 ", "Heading1"},
      {"HEADING 1", "Heading1"},
      {"heading  1", "Heading1"},  // not a key; the word rule gives the same
      {"HEADING 6 CHAR", "Heading6Char"},
      {"HEADING 7 CHAR", "HEADING7CHAR"},
      {"Normal Table", "TableNormal"},
      {"annotation text", "CommentText"},
      {"toc 3", "TOC3"},
      {"macro", "MacroText"},
      {"Text Body", "Textbody"},
      {"Body Text", "BodyText"},
      {"table of figures", "TableofFigures"},
      {"my fancy-Style 2", "MyFancyStyle2"},
      {"\u00DFtil", "SStil"},              // full upper-casing: ß gives SS
      {"\u00E9l\u00E8ve fort", "\u00C9l\u00E8veFort"},
      {"\u3000heading 2\u00A0", "Heading2"},  // Unicode white space trimmed
      {"\u0661\u0662 x", "\u0661\u0662X"},      // Arabic-Indic digits are numeric
      {"---", ""},
      {"", ""},
  };
  // The name is streamed into the message because the assertion alone would show the two ids but
  // not which row gave them.
  for (const auto& c : cases) EXPECT_EQ(document_comparer::word_canonical_style_id(c.name), c.id) << c.name;
}

// Guards the table's size, order and both ends, so a dropped, added or misplaced entry shows up
// here. Entries compare as pairs, by name first, so an addition has to go in at its sorted place
// and the count has to be raised with it.
TEST(WordCanonicalStyleId, TableIsSortedAndComplete) {
  const auto& table = document_comparer::CANONICAL_STYLE_IDS;
  EXPECT_EQ(table.size(), 61U);
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
  EXPECT_EQ(table.front().first, "annotation reference");
  EXPECT_EQ(table.back().first, "toc heading");
}

// An empty id or name leaves the attribute or element out altogether instead of writing an empty
// value. That is how the cases get a style with no w:name. The arguments are pasted in unescaped,
// so they must already be valid inside an attribute.
std::string style(const std::string& id, const std::string& name, const std::string& more = "") {
  std::string s = "<w:style w:type=\"paragraph\"";
  if (!id.empty()) s += " w:styleId=\"" + id + "\"";
  s += ">";
  if (!name.empty()) s += "<w:name w:val=\"" + name + "\"/>";
  return s + more + "</w:style>";
}

// What one run leaves behind: the returned map beside the ids read again from the changed tree, so
// that the two can be checked against each other.
struct Outcome {
  StyleRenameMap renames;
  std::vector<std::string> ids;  // styleIds after, in document order
  std::vector<std::string> based_on;  // w:basedOn values after
};

// Runs the renaming on a fresh part and gathers the result. The values are copied into strings
// because the Dom is local and is gone once the function returns.
Outcome canonicalize(const std::string& inner, const std::set<std::string>& keeping = {}) {
  xmllinq::Dom dom;
  const auto root = parse_styles(dom, inner);
  Outcome out;
  out.renames = document_comparer::canonicalize_style_ids(dom, root, keeping);
  // A style without the attribute adds "-" instead of being skipped, so positions in the list
  // still match the order of the styles.
  for (const auto s : dom.elements(root, namespaces::W::name("style"))) {
    out.ids.emplace_back(dom.attribute(s, namespaces::W::name("styleId")).value_or("-"));
  }
  // w:basedOn sits inside a style, a level below the root's own children, so the search goes
  // through the descendants.
  for (const auto b : dom.descendants(root, namespaces::W::name("basedOn"))) {
    out.based_on.emplace_back(dom.attribute(b, namespaces::W::val()).value_or("-"));
  }
  return out;
}

// A rename takes place only if its target is free once the whole set is settled. With Foo named
// "bar" and Bar named "baz", Foo may become Bar because Bar moves on to Baz. When a holder has to
// stay, the rename onto its id is withdrawn, and that can in turn block the one before it.
TEST(CanonicalizeStyleIds, RenamesAsOneConsistentSet) {
  struct Case {
    const char* what;
    std::string inner;
    StyleRenameMap renames;
    std::vector<std::string> ids, based_on;
    // Ids that must stay as they are even where the name gives another. The default lets most rows
    // end at based_on.
    std::set<std::string> keeping = {};
  };
  // The withdrawal row runs so: Z and Y both want T, and Z comes first and gets it. Y therefore
  // keeps its id, so X cannot become Y, and W in turn cannot become X. The row where the map is
  // applied once guards against chained lookups: a base of Foo must end as Bar, not go on to Baz
  // by way of the second entry.
  const std::vector<Case> cases = {
      {"renamed with every pointer",
       style("Kop1", "heading 1") +
           style("X", "x", "<w:basedOn w:val=\"Kop1\"/><w:next w:val=\"Kop1\"/><w:link w:val=\"Kop1\"/>"),
       {{"Kop1", "Heading1"}},
       {"Heading1", "X"},
       {"Heading1"}},
      {"already canonical; no name; punctuation only", style("Heading1", "heading 1") + style("Q", "") + style("P", "---"),
       {},
       {"Heading1", "Q", "P"},
       {}},
      {"two names giving one id: the first wins", style("H1a", "heading 1") + style("H1b", "Heading 1"),
       {{"H1a", "Heading1"}},
       {"Heading1", "H1b"},
       {}},
      {"blocked by a style that keeps the id", style("X", "Heading 1") + style("Heading1", ""),
       {},
       {"X", "Heading1"},
       {}},
      {"ids that trade places", style("Foo", "bar") + style("Bar", "baz"),
       {{"Foo", "Bar"}, {"Bar", "Baz"}},
       {"Bar", "Baz"},
       {}},
      {"the map is applied once",
       style("Foo", "bar") + style("Bar", "baz") + style("C", "c", "<w:basedOn w:val=\"Foo\"/>") +
           style("D", "d", "<w:basedOn w:val=\"Bar\"/>"),
       {{"Foo", "Bar"}, {"Bar", "Baz"}},
       {"Bar", "Baz", "C", "D"},
       {"Bar", "Baz"}},
      {"exact id comparison", style("heading1", "heading 1"), {{"heading1", "Heading1"}}, {"Heading1"}, {}},
      // The holder of the wanted id is a candidate that loses its own rename
      // to an earlier style: the rename onto its id is withdrawn.
      {"withdrawn when the blocking candidate stays",
       style("Z", "t") + style("W", "x") + style("X", "y") + style("Y", "t"),
       {{"Z", "T"}},
       {"T", "W", "X", "Y"},
       {}},
      // Word's own id of a built-in table style holds a hyphen its name
      // does not: it stays, and one whose letters differ is still renamed.
      {"Word's hyphenated id kept",
       style("LightShading-Accent1", "Light Shading Accent 1", "<w:basedOn w:val=\"LightShading-Accent1\"/>") +
           style("Light-Grid", "Medium Grid 1"),
       {{"Light-Grid", "MediumGrid1"}},
       {"LightShading-Accent1", "MediumGrid1"},
       {"LightShading-Accent1"}},
      {"withdrawals cascade", style("A", "b") + style("B", "c") + style("C", "d") + style("D", "x") + style("X", ""),
       {},
       {"A", "B", "C", "D", "X"},
       {}},
      // An id both documents give styles of other names stays.
      {"a kept id stays", style("a4", "page number") + style("Kop1", "heading 1"),
       {{"Kop1", "Heading1"}},
       {"a4", "Heading1"},
       {},
       {"a4"}},
      {"a kept id blocks a rename onto it", style("Heading1", "title") + style("X", "heading 1"),
       {},
       {"Heading1", "X"},
       {},
       {"Heading1"}},
  };
  for (const auto& c : cases) {
    const Outcome out = canonicalize(c.inner, c.keeping);
    EXPECT_EQ(out.renames, c.renames) << c.what;
    EXPECT_EQ(out.ids, c.ids) << c.what;
    EXPECT_EQ(out.based_on, c.based_on) << c.what;
    // Whatever a row expects, ids must stay distinct: a set drops duplicates, so a smaller size
    // means that two styles ended up with one id.
    const std::set<std::string> unique(out.ids.begin(), out.ids.end());
    EXPECT_EQ(unique.size(), out.ids.size()) << c.what << ": no two styles share an id";
  }
}

// Renaming follows w:basedOn, but a w:pStyle within a numbering style's paragraph properties is
// left alone. It still says Kop1 after the style itself has become Heading1, so whoever calls this
// must not take the part's own w:pStyle values as updated.
TEST(CanonicalizeStyleIds, StyleReferencesInsideThePartStay) {
  xmllinq::Dom dom;
  const auto root = parse_styles(dom, style("Kop1", "heading 1") +
                                          "<w:style w:type=\"numbering\" w:styleId=\"N\"><w:pPr><w:pStyle "
                                          "w:val=\"Kop1\"/></w:pPr></w:style>");
  // The outer parentheses keep the commas of the braced map from being read as separators of macro
  // arguments.
  EXPECT_EQ(document_comparer::canonicalize_style_ids(dom, root), (StyleRenameMap{{"Kop1", "Heading1"}}));
  EXPECT_EQ(dom.attribute(dom.descendants(root, namespaces::W::name("pStyle")).front(), namespaces::W::val()), "Kop1");
}

// Unlike style(), this writes the type, the id and the name in every case, because the tests below
// look styles up by type and id together.
std::string typed(const std::string& type, const std::string& id, const std::string& name,
                  const std::string& more = "") {
  return "<w:style w:type=\"" + type + "\" w:styleId=\"" + id + "\"><w:name w:val=\"" + name + "\"/>" + more +
         "</w:style>";
}

// A clash needs one id in both documents for styles that really differ. Names equal but for case
// are one style, and so are two of one type that are defined alike under different names. That is
// why the "footnote text" and "Quote Box" rows carry formatting: without it they would pass for a
// mere change of name.
TEST(ClashingStyleIds, OnlyIdsTheOriginalGivesAnotherStyle) {
  using document_comparer::TypedStyleRenames;
  struct Case {
    const char* what;
    std::string original, modified;
    // Keyed by type and id, as one id may stand for a paragraph style in one document and a
    // character style in the other. The entries rename the modified's styles; the original's keep
    // their ids.
    TypedStyleRenames renames;
  };
  // A new id starts from the one the name gives and is numbered until it is free.
  // FootnoteReference and FootnoteReference1 are taken, so the clash gets FootnoteReference2. A
  // name that gives nothing falls back on the old id, and a5 becomes a51. Ids handed out in the
  // same run count as taken too, hence QuoteBox and then QuoteBox1.
  const std::vector<Case> cases = {
      {"a character style under the id of a paragraph style", typed("paragraph", "a5", "Balloon Text"),
       typed("character", "a5", "footnote reference"), {{{"character", "a5"}, "FootnoteReference"}}},
      {"another name of one type", typed("paragraph", "a3", "Normal (Web)"),
       typed("paragraph", "a3", "footnote text", "<w:rPr><w:sz w:val=\"20\"/></w:rPr>"),
       {{{"paragraph", "a3"}, "FootnoteText"}}},
      {"the same style", typed("paragraph", "a3", "footnote text"), typed("paragraph", "a3", "Footnote Text"), {}},
      {"a style renamed, defined alike", typed("character", "InternetLink", "Internet Link", "<w:rPr><w:u/></w:rPr>"),
       typed("character", "InternetLink", "Hyperlink", "<w:rPr><w:u/></w:rPr>"), {}},
      {"an id the original lacks", typed("paragraph", "a3", "Balloon Text"), typed("character", "a4", "x"), {}},
      // The id Word derives from the name is taken in either document:
      // it is numbered on past every id either uses.
      {"the derived id taken",
       typed("paragraph", "a5", "Balloon Text") + typed("paragraph", "FootnoteReference", "mine") +
           typed("paragraph", "FootnoteReference1", "mine too"),
       typed("character", "a5", "footnote reference"), {{{"character", "a5"}, "FootnoteReference2"}}},
      {"a name giving no id", typed("paragraph", "a5", "Balloon Text"), typed("character", "a5", "---"),
       {{{"character", "a5"}, "a51"}}},
      {"two clashes deriving one id", typed("paragraph", "s1", "a") + typed("paragraph", "s2", "b"),
       typed("paragraph", "s1", "Quote Box", "<w:pPr><w:jc w:val=\"center\"/></w:pPr>") +
           typed("character", "s2", "quote box"),
       {{{"paragraph", "s1"}, "QuoteBox"}, {{"character", "s2"}, "QuoteBox1"}}},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    // Both parts are parsed into one Dom, since the function takes a single Dom with two roots.
    const auto original = parse_styles(dom, c.original);
    const auto modified = parse_styles(dom, c.modified);
    EXPECT_EQ(document_comparer::clashing_style_ids(dom, original, modified), c.renames) << c.what;
  }
}

// Covers ids that the modified's texts refer to but its own styles do not define for that type.
// Such a reference would pick up the original's style of that id once the two sets of styles meet,
// so it is given an id of its own. An id no text names, or one the original has no claim to, needs
// no rename.
TEST(UndefinedStyleIds, OnlyIdsTheOtherDefinesAndATextNames) {
  using document_comparer::TypedStyleRenames;
  struct Case {
    const char* what;
    std::string original, modified;
    // Views, not copies: the strings they point into must outlive the table, which is why the two
    // shared paragraphs are declared ahead of it.
    std::vector<std::string_view> texts;
    // Further ids a new one must avoid, beside those the two style parts use. With a51 defined and
    // a52 listed here, a5 becomes a53.
    std::set<std::string> taken;
    TypedStyleRenames renames;
    // When set, the id a style's name gives counts as present as well. A style Titre7 named
    // "heading 7" then claims Heading7, and a dangling reference to Heading7 must move; when
    // unset, the same input needs no rename.
    bool canonical_ids = false;
    // Renames already settled for the other document. A match here is reused even though its new
    // id is listed as taken, so both documents' references stay equal: Heading71 comes back, not
    // Heading72.
    TypedStyleRenames shared = {};
  };
  const std::string paragraph_a5 = "<w:p><w:pPr><w:pStyle w:val=\"a5\"/></w:pPr></w:p>";
  const std::string heading_7 = "<w:p><w:pPr><w:pStyle w:val=\"Heading7\"/></w:pPr></w:p>";
  // References are found in raw text by local name and whole value. The row with prefix x and
  // single quotes must match a5's kind of reference just as well, while "xa5" must not count as
  // a5.
  const std::vector<Case> cases = {
      {"a paragraph style the modified names and lacks", typed("paragraph", "a5", "Balloon Text"), "",
       {paragraph_a5}, {}, {{{"paragraph", "a5"}, "a51"}}},
      {"a table style named by another prefix", typed("table", "Boxed", "Boxed"), typed("table", "Plain", "Plain"),
       {"<x:tblStyle x:val='Boxed'/>"}, {}, {{{"table", "Boxed"}, "Boxed1"}}},
      {"named nowhere", typed("paragraph", "a5", "Balloon Text"), "", {"<w:p/>"}, {}, {}},
      {"a value that only ends in the id", typed("paragraph", "a5", "Balloon Text"), "",
       {"<w:p><w:pPr><w:pStyle w:val=\"xa5\"/></w:pPr></w:p>"}, {}, {}},
      {"the modified defines it", typed("paragraph", "a5", "Balloon Text"), typed("paragraph", "a5", "Other"),
       {paragraph_a5}, {}, {}},
      // A style of another type under the id is no definition for this one.
      {"the modified defines it for another type", typed("paragraph", "a5", "Balloon Text"),
       typed("character", "a5", "footnote reference"), {paragraph_a5}, {}, {{{"paragraph", "a5"}, "a51"}}},
      {"the new id numbered past taken ones", typed("paragraph", "a5", "Balloon Text") + typed("paragraph", "a51", "x"),
       "", {paragraph_a5}, {"a52"}, {{{"paragraph", "a5"}, "a53"}}},
      // Heading7 named and left undefined, heading 7 under another id: the
      // redline's styles give it Heading7 where they take Word's ids.
      {"the id the other's style name gives", typed("paragraph", "Titre7", "heading 7"), "", {heading_7}, {},
       {{{"paragraph", "Heading7"}, "Heading71"}}, true},
      {"the id the other's style name gives, ids kept", typed("paragraph", "Titre7", "heading 7"), "", {heading_7},
       {}, {}},
      {"the id its own style's name gives", "", typed("paragraph", "Titre7", "heading 7"), {heading_7}, {},
       {{{"paragraph", "Heading7"}, "Heading71"}}, true},
      {"the id a name gives, defined itself", typed("paragraph", "Titre7", "heading 7"),
       typed("paragraph", "Heading7", "heading 7"), {heading_7}, {}, {}, true},
      // A new id is none a name gives either.
      {"the new id numbered past one a name gives",
       typed("paragraph", "Titre7", "heading 7") + typed("paragraph", "x", "Heading71"), "", {heading_7}, {},
       {{{"paragraph", "Heading7"}, "Heading72"}}, true},
      // The other document's reference to the id it leaves undefined took
      // a new one already: this one takes the same.
      {"the other's rename of the same reference", typed("paragraph", "Titre7", "heading 7"),
       typed("paragraph", "Titre7", "heading 7"), {heading_7}, {"Heading71"},
       {{{"paragraph", "Heading7"}, "Heading71"}}, true, {{{"paragraph", "Heading7"}, "Heading71"}}},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto original = parse_styles(dom, c.original);
    const auto modified = parse_styles(dom, c.modified);
    // The last argument carries a pointer to the row's shared map. The row outlives the call, so
    // the pointer holds for as long as it is needed here.
    EXPECT_EQ(document_comparer::undefined_style_ids(dom, original, modified, c.texts, c.taken,
                                                     {c.canonical_ids, &c.shared}),
              c.renames)
        << c.what;
  }
}

// One id can mean different things by type, so the element that holds a reference decides which
// entry applies. w:pStyle and w:next look among paragraph styles, w:rStyle among character styles,
// and w:basedOn takes the type of the style it is in. w:link crosses over: in a character style it
// names a paragraph style, and the other way round.
TEST(RenameStylesByType, EachReferenceByTheTypeItNames) {
  // The two ids have different types on purpose: a paragraph reference to a5 or a run reference to
  // a3 has the right id but the wrong type, and must stay.
  const document_comparer::TypedStyleRenames renames = {{{"character", "a5"}, "Ref"}, {{"paragraph", "a3"}, "Text"}};
  struct Case {
    const char* what;
    std::string inner, expected;
  };
  const std::vector<Case> cases = {
      {"a run's style and a paragraph's", "<w:p><w:pPr><w:pStyle w:val=\"a3\"/></w:pPr><w:r><w:rPr><w:rStyle "
                                          "w:val=\"a5\"/></w:rPr></w:r></w:p>",
       "<w:p><w:pPr><w:pStyle w:val=\"Text\"/></w:pPr><w:r><w:rPr><w:rStyle w:val=\"Ref\"/></w:rPr></w:r></w:p>"},
      {"references naming another type stay", "<w:p><w:pPr><w:pStyle w:val=\"a5\"/></w:pPr><w:r><w:rPr><w:rStyle "
                                               "w:val=\"a3\"/></w:rPr></w:r></w:p>",
       "<w:p><w:pPr><w:pStyle w:val=\"a5\"/></w:pPr><w:r><w:rPr><w:rStyle w:val=\"a3\"/></w:rPr></w:r></w:p>"},
      {"a style's id, its base and its link",
       typed("character", "a5", "r", "<w:basedOn w:val=\"a5\"/><w:link w:val=\"a3\"/>") +
           typed("paragraph", "a5", "p", "<w:next w:val=\"a3\"/><w:link w:val=\"a5\"/>"),
       "<w:style w:type=\"character\" w:styleId=\"Ref\"><w:name w:val=\"r\"/><w:basedOn w:val=\"Ref\"/><w:link "
       "w:val=\"Text\"/></w:style><w:style w:type=\"paragraph\" w:styleId=\"a5\"><w:name w:val=\"p\"/><w:next "
       "w:val=\"Text\"/><w:link w:val=\"Ref\"/></w:style>"},
      {"a table style and list links", "<w:tblStyle w:val=\"a5\"/><w:numStyleLink w:val=\"a3\"/>",
       "<w:tblStyle w:val=\"a5\"/><w:numStyleLink w:val=\"a3\"/>"},
  };
  for (const auto& c : cases) {
    xmllinq::Dom dom;
    const auto root = parse_styles(dom, c.inner);
    // The returned flag must tell whether anything changed, so it is compared with whether the
    // expected markup differs from the input. Rows where nothing applies thus also check for a
    // false result.
    EXPECT_EQ(document_comparer::rename_styles_by_type(dom, root, renames), c.inner != c.expected) << c.what;
    EXPECT_EQ(styles_support::inner_markup(dom, root), c.expected) << c.what;
  }
}

}  // namespace
