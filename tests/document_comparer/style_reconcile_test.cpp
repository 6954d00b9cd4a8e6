// The style reconciliation passes, each as a table of (redline, modified[,
// original]) styles -> the redline's styles afterwards, and their sequence.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comparer/settings.h"
#include "document_comparer/style_steps.h"
#include "document_comparer/styles.h"
#include "styles_support.h"

namespace {

using namespace document_comparer;
using styles_support::inner_markup;
using styles_support::parse_styles;

// Fixed author and date, so that a record written by a pass has the very text rec() builds. "Ann"
// and "D" stand in both functions and must be changed together, or rows expecting a new record
// stop matching.
comparer::DuzAzizazuvSettings settings() {
  comparer::DuzAzizazuvSettings s;
  s.author = "Ann";
  s.date = "D";
  return s;
}

// Gives the opening tag of a change record and nothing more: the caller appends the old properties
// and the closing tag. rec("rPrChange", 1) opens a w:rPrChange with w:id 1, author Ann and date D.
// The comparison is by text, so the order of the three attributes counts too.
std::string rec(const char* kind, int id) {
  return std::string("<w:") + kind + " w:id=\"" + std::to_string(id) + "\" w:author=\"Ann\" w:date=\"D\">";
}

// One pass over (redline, modified, original): the redline's children and
// the pass's result.
using Pass = std::function<bool(xmllinq::Dom&, NodeId r, NodeId b, NodeId o)>;

// A row is filled by position, in the order the fields are declared, so a new field belongs at the
// end or all the tables shift. Each of the four strings is the inner markup of a styles root,
// without the root itself.
struct Case {
  const char* what;
  // An empty string still parses to a root, one without styles. Rows for a pass that ignores the
  // modified or the original leave these empty.
  std::string redline, modified, original;
  // Since empty stands for "as before", a row cannot ask for a redline that ends up without
  // content.
  std::string expected;  // empty: the redline as it was
  // The pass's own answer, checked apart from the markup: a pass that edits and returns false
  // fails here, and so does one that returns true over an untouched redline.
  bool changed;
};

// Runs one row after another, each in a Dom of its own, so that nodes and record ids of one row
// cannot reach the next. Within a row the three trees share the Dom, as the passes take one Dom
// and three node ids. The checks are EXPECTs, so a failing row is named by its text and the later
// rows still run.
void run_table(const std::vector<Case>& cases, const Pass& pass) {
  for (const Case& c : cases) {
    xmllinq::Dom dom;
    const NodeId r = parse_styles(dom, c.redline);
    const NodeId b = parse_styles(dom, c.modified);
    const NodeId o = parse_styles(dom, c.original);
    // Taken ahead of the call because the pass edits the redline in place. It is the serialized
    // form and not c.redline, so an unchanged row does not depend on how its input was spelled; a
    // row with an expected text does have to match the serializer's spelling.
    const std::string before = inner_markup(dom, r);
    const bool changed = pass(dom, r, b, o);
    EXPECT_EQ(changed, c.changed) << c.what;
    // Both sides are whole texts, so a change of child order, of attribute order or of a record's
    // id fails the row just as a wrong value does.
    EXPECT_EQ(inner_markup(dom, r), c.expected.empty() ? before : c.expected) << c.what;
  }
}

// Left open after the name: each use appends the style's further children and the closing tag
// itself. The same goes for NORMAL.
const std::string H1 = "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>";
// Carries the default mark, which N0 further down leaves out.
const std::string NORMAL = "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>";

// Where a pair of styles reads differently, the redline's live properties become the modified's
// and its former ones move into a record inside them. In the first row bold at 36 against italic
// at 44 leaves italic and 44 live, with bold and 36 in record 1. Differences in order or in
// spelling alone, where both sides read the same, must leave the redline untouched and the result
// false.
TEST(MergeRevisedStyleDefinitions, PairedStylesCarryTheModifiedWithTheOriginalAsRecord) {
  // Ids start at 1 in a redline that has none and otherwise follow the highest one found: record 7
  // in a row makes the next one 8. The last row shows the order of the work, as its run record
  // gets 1 and its paragraph record 2 although w:pPr stands first in the markup. A theme font or
  // theme colour decides over the plain value beside it, so 365F91 against 366091 under the same
  // accent and shade is no change.
  const std::vector<Case> cases = {
      {"changed size: modified's w:rPr, old one recorded",
       H1 + "<w:rPr><w:b/><w:sz w:val=\"36\"/></w:rPr></w:style>",
       H1 + "<w:rPr><w:i/><w:sz w:val=\"44\"/></w:rPr></w:style>", "",
       H1 + "<w:rPr><w:i/><w:sz w:val=\"44\"/>" + rec("rPrChange", 1) +
           "<w:rPr><w:b/><w:sz w:val=\"36\"/></w:rPr></w:rPrChange></w:rPr></w:style>",
       true},
      {"same children in another order: no record",
       H1 + "<w:rPr><w:b/><w:sz w:val=\"36\"/></w:rPr></w:style>",
       H1 + "<w:rPr><w:sz w:val=\"36\"/><w:b/></w:rPr></w:style>", "", "", false},
      {"declared differently, effective alike: no record",
       "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault></w:docDefaults>" + H1 +
           "<w:rPr><w:sz w:val=\"24\"/></w:rPr></w:style>",
       "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault></w:docDefaults>" + H1 +
           "</w:style>",
       "", "", false},
      {"stated off against not stated (no kerning, not bold, no hyphenation suppressed): no record",
       H1 + "<w:pPr><w:suppressAutoHyphens w:val=\"false\"/></w:pPr><w:rPr><w:b w:val=\"0\"/><w:kern w:val=\"0\"/><w:sz w:val=\"36\"/></w:rPr></w:style>",
       H1 + "<w:pPr/><w:rPr><w:sz w:val=\"36\"/></w:rPr></w:style>", "", "", false},
      {"no kerning and no ligatures stated against neither stated: no record",
       H1 + "<w:rPr><w:kern w:val=\"0\"/><w14:ligatures w14:val=\"none\"/><w:sz w:val=\"36\"/></w:rPr></w:style>",
       H1 + "<w:rPr><w:sz w:val=\"36\"/></w:rPr></w:style>", "", "", false},
      {"ligatures stated against none stated: recorded",
       H1 + "<w:rPr><w14:ligatures w14:val=\"standardContextual\"/><w:sz w:val=\"36\"/></w:rPr></w:style>",
       H1 + "<w:rPr><w:sz w:val=\"36\"/></w:rPr></w:style>", "",
       H1 + "<w:rPr><w:sz w:val=\"36\"/>" + rec("rPrChange", 1) +
           "<w:rPr><w14:ligatures w14:val=\"standardContextual\"/><w:sz w:val=\"36\"/></w:rPr></w:rPrChange></w:rPr></w:style>",
       true},
      {"a font its theme font hides beside it: no record",
       H1 + "<w:rPr><w:rFonts w:eastAsiaTheme=\"minorHAnsi\"/><w:b/></w:rPr></w:style>",
       H1 + "<w:rPr><w:rFonts w:eastAsia=\"Cambria\" w:eastAsiaTheme=\"minorHAnsi\"/><w:b/></w:rPr></w:style>", "", "", false},
      {"another value beside the same shaded theme colour: no record",
       H1 + "<w:rPr><w:color w:val=\"365F91\" w:themeColor=\"accent1\" w:themeShade=\"BF\"/></w:rPr></w:style>",
       H1 + "<w:rPr><w:color w:val=\"366091\" w:themeColor=\"accent1\" w:themeShade=\"BF\"/></w:rPr></w:style>", "", "", false},
      {"another shade of the theme colour: recorded",
       H1 + "<w:rPr><w:color w:val=\"365F91\" w:themeColor=\"accent1\" w:themeShade=\"BF\"/></w:rPr></w:style>",
       H1 + "<w:rPr><w:color w:val=\"365F91\" w:themeColor=\"accent1\" w:themeShade=\"80\"/></w:rPr></w:style>", "",
       H1 + "<w:rPr><w:color w:val=\"365F91\" w:themeColor=\"accent1\" w:themeShade=\"80\"/>" + rec("rPrChange", 1) +
           "<w:rPr><w:color w:val=\"365F91\" w:themeColor=\"accent1\" w:themeShade=\"BF\"/></w:rPr></w:rPrChange></w:rPr></w:style>",
       true},
      {"another theme font beside it: recorded",
       H1 + "<w:rPr><w:rFonts w:eastAsiaTheme=\"minorHAnsi\"/></w:rPr></w:style>",
       H1 + "<w:rPr><w:rFonts w:eastAsia=\"Cambria\" w:eastAsiaTheme=\"majorHAnsi\"/></w:rPr></w:style>", "",
       H1 + "<w:rPr><w:rFonts w:eastAsia=\"Cambria\" w:eastAsiaTheme=\"majorHAnsi\"/>" + rec("rPrChange", 1) +
           "<w:rPr><w:rFonts w:eastAsiaTheme=\"minorHAnsi\"/></w:rPr></w:rPrChange></w:rPr></w:style>",
       true},
      {"stated on against not stated: recorded",
       H1 + "<w:rPr><w:kern w:val=\"2\"/><w:sz w:val=\"36\"/></w:rPr></w:style>",
       H1 + "<w:rPr><w:sz w:val=\"36\"/></w:rPr></w:style>", "",
       H1 + "<w:rPr><w:sz w:val=\"36\"/>" + rec("rPrChange", 1) +
           "<w:rPr><w:kern w:val=\"2\"/><w:sz w:val=\"36\"/></w:rPr></w:rPrChange></w:rPr></w:style>",
       true},
      {"redline without w:rPr: one inserted after w:pPr, empty old properties",
       H1 + "<w:pPr><w:jc w:val=\"left\"/></w:pPr><w:tblPr/></w:style>",
       H1 + "<w:pPr><w:jc w:val=\"left\"/></w:pPr><w:rPr><w:b/></w:rPr></w:style>", "",
       H1 + "<w:pPr><w:jc w:val=\"left\"/></w:pPr><w:rPr><w:b/>" + rec("rPrChange", 1) +
           "<w:rPr/></w:rPrChange></w:rPr><w:tblPr/></w:style>",
       true},
      {"modified without w:pPr: kept names stay, old w:pPr recorded",
       H1 + "<w:pPr><w:rsid w:val=\"1\"/><w:jc w:val=\"center\"/></w:pPr></w:style>", H1 + "</w:style>", "",
       H1 + "<w:pPr><w:rsid w:val=\"1\"/>" + rec("pPrChange", 1) +
           "<w:pPr><w:rsid w:val=\"1\"/><w:jc w:val=\"center\"/></w:pPr></w:pPrChange></w:pPr></w:style>",
       true},
      {"an existing record is not stacked; the other kind is still merged",
       H1 + "<w:pPr><w:jc w:val=\"center\"/></w:pPr><w:rPr><w:b/><w:rPrChange w:id=\"7\"><w:rPr/></w:rPrChange></w:rPr></w:style>",
       H1 + "<w:pPr><w:jc w:val=\"right\"/></w:pPr><w:rPr><w:i/></w:rPr></w:style>", "",
       H1 + "<w:pPr><w:jc w:val=\"right\"/>" + rec("pPrChange", 8) +
           "<w:pPr><w:jc w:val=\"center\"/></w:pPr></w:pPrChange></w:pPr><w:rPr><w:b/><w:rPrChange w:id=\"7\"><w:rPr/></w:rPrChange></w:rPr></w:style>",
       true},
      {"Normal styles are left to their own passes",
       NORMAL + "<w:rPr><w:sz w:val=\"22\"/></w:rPr></w:style>", NORMAL + "<w:rPr><w:sz w:val=\"24\"/></w:rPr></w:style>",
       "", "", false},
      {"two changed styles: consecutive ids",
       H1 + "<w:rPr><w:b/></w:rPr></w:style><w:style w:styleId=\"X\"><w:rPr><w:b/></w:rPr></w:style>",
       H1 + "<w:rPr><w:i/></w:rPr></w:style><w:style w:styleId=\"X\"><w:rPr><w:i/></w:rPr></w:style>", "",
       H1 + "<w:rPr><w:i/>" + rec("rPrChange", 1) + "<w:rPr><w:b/></w:rPr></w:rPrChange></w:rPr></w:style>" +
           "<w:style w:styleId=\"X\"><w:rPr><w:i/>" + rec("rPrChange", 2) +
           "<w:rPr><w:b/></w:rPr></w:rPrChange></w:rPr></w:style>",
       true},
      {"a style taken from the modified keeps the modified's defaults",
       "<w:docDefaults><w:pPrDefault><w:pPr/></w:pPrDefault></w:docDefaults><w:style w:type=\"paragraph\" w:styleId=\"New\"/>",
       "<w:docDefaults><w:pPrDefault><w:pPr><w:spacing w:after=\"160\" w:line=\"259\" w:lineRule=\"auto\"/></w:pPr>"
       "</w:pPrDefault></w:docDefaults><w:style w:type=\"paragraph\" w:styleId=\"New\"/>",
       "<w:style w:type=\"paragraph\" w:styleId=\"Other\"/>",
       "<w:docDefaults><w:pPrDefault><w:pPr/></w:pPrDefault></w:docDefaults><w:style w:type=\"paragraph\" "
       "w:styleId=\"New\"><w:pPr><w:spacing w:after=\"160\" w:line=\"259\" w:lineRule=\"auto\"/>" +
           rec("pPrChange", 2) +
           "<w:pPr><w:spacing w:after=\"160\" w:line=\"259\" w:lineRule=\"auto\"/></w:pPr></w:pPrChange></w:pPr><w:rPr>" +
           rec("rPrChange", 1) + "<w:rPr/></w:rPrChange></w:rPr></w:style>",
       true},
  };
  run_table(cases, [](xmllinq::Dom& dom, NodeId r, NodeId b, NodeId o) {
    // The match keys of the original's styles, by which the pass can tell a paired style from one
    // taken over from the modified. The last row alone gives an original, and its one style is
    // Other: New is therefore not in the set, and gets the modified's default spacing of 160/259
    // written out, both live and in its record.
    std::set<StyleMatchKey> keys;
    // The key is read without a check, so a row's original may hold just styles that have one;
    // here that is a style with a type and an id.
    for (const NodeId s : dom.elements(o, namespaces::W::name("style"))) keys.insert(*style_match_key(dom, s));
    // The empty last argument names no inherited-only changes, so no pair is set apart on that
    // ground; AnInheritedDifferenceLeavesNoRecord passes a filled set.
    return merge_revised_style_definitions(dom, r, b, settings(), keys, {});
  });
}

// The two functions work as a bracket around the passes: the list is taken before they run, and
// the restore afterwards puts the listed styles back as they were then. The modified side is an
// empty root in most blocks, which makes each style of the redline a lacking one.
TEST(RestoreStyles, StylesTheModifiedLacksComeBackAsTheyWere) {
  // Each of these texts is both the input and the expected output, so a restore that leaves a
  // trace of the edit shows up as a difference.
  const std::string only = "<w:style w:styleId=\"Only\"><w:rPr><w:b/></w:rPr></w:style>";
  const std::string twin = "<w:style w:styleId=\"Twin\"><w:rPr><w:i/></w:rPr></w:style>";
  using namespaces::W;
  // Stands for a pass that edits styles: it appends w:caps to the w:rPr of each style under the
  // root. The w:rPr is read without a check, so a style handed to it must have one, as Twin does.
  auto caps_everywhere = [](xmllinq::Dom& dom, NodeId r) {
    for (const NodeId s : dom.elements(r, W::name("style"))) dom.add(*dom.element(s, W::r_pr()), dom.new_element(W::name("caps")));
  };
  {
    // Two styles with one key, both changed: each gets its own copy back.
    xmllinq::Dom dom;
    // The same style twice, hence two styles with one key. A list kept by key alone would hold one
    // entry and could restore just one of them.
    const NodeId r = parse_styles(dom, twin + twin);
    // Has to come before the edit: a list taken afterwards would hold the styles with w:caps in
    // them, and the restore would find nothing to undo.
    auto lacking = styles_the_revision_lacks(dom, r, parse_styles(dom, ""));
    // An ASSERT, as the steps below mean nothing when a twin is missing from the list.
    ASSERT_EQ(lacking.size(), 2U);
    caps_everywhere(dom, r);
    EXPECT_TRUE(restore_styles(dom, r, std::move(lacking)));
    EXPECT_EQ(inner_markup(dom, r), twin + twin);
  }
  {
    // Untouched: no change reported; a style the modified has is never listed.
    xmllinq::Dom dom;
    const NodeId r = parse_styles(dom, only + twin);
    // The modified has Twin, so of the two styles Only is the single one listed.
    auto lacking = styles_the_revision_lacks(dom, r, parse_styles(dom, twin));
    ASSERT_EQ(lacking.size(), 1U);
    // The listed style still reads as it did when it was listed, so nothing is written and the
    // result is false. Without this the sequence would report a change for a redline it left
    // alone.
    EXPECT_FALSE(restore_styles(dom, r, std::move(lacking)));
    EXPECT_EQ(inner_markup(dom, r), only + twin);
  }
  // A changed Only style, and a lacking style a pass removed.
  xmllinq::Dom dom;
  const NodeId r = parse_styles(dom, only);
  const NodeId b = parse_styles(dom, "");
  auto lacking = styles_the_revision_lacks(dom, r, b);
  // The root holds a single style, so the first element is Only, and the edit gives it a w:caps
  // that the list taken above does not have.
  dom.add(*dom.element(dom.elements(r).front(), namespaces::W::r_pr()), dom.new_element(namespaces::W::name("caps")));
  EXPECT_TRUE(restore_styles(dom, r, lacking));
  EXPECT_EQ(inner_markup(dom, r), only);
  // Empties the redline, as a pass would that drops a style on purpose.
  dom.remove(dom.elements(r).front());
  // The list has to come from a separate parse, as the redline no longer holds the style.
  // Restoring mends styles that are still there and does not insert: the result is false and the
  // redline stays empty.
  EXPECT_FALSE(restore_styles(dom, r, styles_the_revision_lacks(dom, parse_styles(dom, only), b)));  // removed: not put back
  EXPECT_EQ(inner_markup(dom, r), "");
}

// Runs the three functions in the order they need: find the inherited-only changes, merge, then
// take the records off the styles in the set. The same set goes into the merge and into the
// removal.
TEST(InheritedOnlyStyleRecords, AnInheritedDifferenceLeavesNoRecord) {
  // Heading2 repeats Heading1's old size in the original and declares none
  // in the modified; only Heading1 really changed.
  const std::string h1 = "<w:style w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/><w:rPr><w:sz w:val=\"";
  const std::string h2 = "<w:style w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/><w:basedOn w:val=\"Heading1\"/>";
  // Heading2 states 32 itself here while the modified's states nothing and reads 40 from Heading1.
  // Its size goes from 32 to 40, yet wholly through its parent.
  const std::string original = h1 + "32\"/></w:rPr></w:style>" + h2 + "<w:rPr><w:sz w:val=\"32\"/></w:rPr></w:style>";
  const std::string modified = h1 + "40\"/></w:rPr></w:style>" + h2 + "</w:style>";
  // One Dom holds the three trees, and the later call with an empty redline adds a fourth to it.
  xmllinq::Dom dom;
  // Parsed from the same text as the original below but a tree of its own: the merge rewrites this
  // one in place, and the original has to stay readable beside it.
  const NodeId r = parse_styles(dom, original);
  const NodeId b = parse_styles(dom, modified);
  const NodeId o = parse_styles(dom, original);
  // Computed while the redline still holds the original's definitions. After the merge its
  // Heading2 would state what the modified's does, and the difference would be gone.
  const InheritedOnly set = inherited_only_style_changes(dom, o, r, b);
  // Guards the next line, which reads the first element and needs the set to have one.
  ASSERT_EQ(set.size(), 1U);
  // The second half of an entry names the kind of properties concerned, here the run properties.
  EXPECT_EQ(set.begin()->second, "rPr");
  // True because Heading1 did change, from 32 to 40.
  EXPECT_TRUE(merge_revised_style_definitions(dom, r, b, settings(), {}, set));
  // True means that something was taken out, and it is Heading2's record: the text below shows
  // Heading1's record still in place with id 1.
  EXPECT_TRUE(remove_inherited_only_style_records(dom, set));
  // Heading2 reads the modified's declarations (none) and no record; both
  // readings inherit Heading1's size.
  EXPECT_EQ(inner_markup(dom, r), h1 + "40\"/>" + rec("rPrChange", 1) + "<w:rPr><w:sz w:val=\"32\"/></w:rPr></w:rPrChange></w:rPr></w:style>" + h2 +
                                      "<w:rPr/></w:style>");
  // With no style in the redline there is nothing to pair with the modified's, and the set is
  // empty.
  EXPECT_TRUE(inherited_only_style_changes(dom, o, parse_styles(dom, ""), b).empty());
}

// A record that states less than the style used to read would let rejected text fall back on the
// present chain. The two passes fill that gap: one for styles at the root of a chain, from the
// document defaults, and one for styles based on another, from the original's chain.
TEST(CompleteStyleChangeRecords, OldPropertiesGetWhatTheyInherited) {
  // The w:rsid is there to be left behind: the expected records take over the size of 22 but not
  // the w:rsid. The spacing has two values, so that a record can lack one half of it.
  const std::string defaults =
      "<w:docDefaults><w:rPrDefault><w:rPr><w:rsid w:val=\"1\"/><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault>"
      "<w:pPrDefault><w:pPr><w:spacing w:before=\"10\" w:after=\"160\"/></w:pPr></w:pPrDefault></w:docDefaults>";
  // Values are filled in where the record has none, and a style with one kind of record gets the
  // other kind as well, with the next id: 3 is followed by 4. For spacing the test is by family: a
  // record with w:beforeLines already speaks for the space before, so the defaults' 10 is left out
  // and just the 160 after is added.
  const std::vector<Case> cases = {
      {"root style: defaults into the record, a paragraph record created", defaults + H1 +
           "<w:rPr><w:b/><w:rPrChange w:id=\"3\"><w:rPr><w:i/></w:rPr></w:rPrChange></w:rPr></w:style>",
       "", "",
       defaults + H1 + "<w:pPr>" + rec("pPrChange", 4) +
           "<w:pPr><w:spacing w:before=\"10\" w:after=\"160\"/></w:pPr></w:pPrChange></w:pPr><w:rPr><w:b/>"
           "<w:rPrChange w:id=\"3\"><w:rPr><w:i/><w:sz w:val=\"22\"/></w:rPr></w:rPrChange></w:rPr></w:style>",
       true},
      {"spacing merged by family", defaults + H1 +
           "<w:pPr><w:pPrChange w:id=\"3\"><w:pPr><w:spacing w:beforeLines=\"1\"/></w:pPr></w:pPrChange></w:pPr></w:style>",
       "", "",
       defaults + H1 +
           "<w:pPr><w:pPrChange w:id=\"3\"><w:pPr><w:spacing w:beforeLines=\"1\" w:after=\"160\"/></w:pPr></w:pPrChange>"
           "</w:pPr><w:rPr>" + rec("rPrChange", 4) + "<w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrChange></w:rPr></w:style>",
       true},
      {"character styles and unchanged styles are left alone",
       defaults + "<w:style w:type=\"character\" w:styleId=\"C\"><w:rPr><w:rPrChange w:id=\"3\"><w:rPr/></w:rPrChange></w:rPr></w:style>" +
           H1 + "<w:rPr><w:b/></w:rPr></w:style>",
       "", "", "", false},
  };
  // The pass reads the defaults from the redline itself, so the modified and the original are
  // empty in this table. The settings are needed for the author and date of the records it
  // creates.
  run_table(cases, [](xmllinq::Dom& dom, NodeId r, NodeId, NodeId) {
    return complete_root_style_change_records(dom, r, settings());
  });

  // H2 on H1, both left open so that a row can put properties and records into either.
  const std::string based = "<w:style w:styleId=\"H2\"><w:name w:val=\"H2\"/><w:basedOn w:val=\"H1\"/>";
  const std::string parent = "<w:style w:styleId=\"H1\"><w:name w:val=\"H1\"/>";
  // In the first row the original's H1 gives bold, italic stated off and a red colour; the record
  // takes over the bold and the red, while the italic at 0 is what no statement reads as. In the
  // second H1 has a record of its own, and the bold it used to give is not repeated in H2's
  // record, so nothing changes.
  const std::vector<Case> based_cases = {
      {"the original chain's values the record lacks; built-in values left out",
       parent + "</w:style>" + based + "<w:rPr><w:sz w:val=\"30\"/><w:rPrChange w:id=\"1\"><w:rPr/></w:rPrChange></w:rPr></w:style>",
       "", parent + "<w:rPr><w:b/><w:i w:val=\"0\"/><w:color w:val=\"FF0000\"/></w:rPr></w:style>" + based + "</w:style>",
       parent + "</w:style>" + based +
           "<w:rPr><w:sz w:val=\"30\"/><w:rPrChange w:id=\"1\"><w:rPr><w:b/><w:color w:val=\"FF0000\"/></w:rPr>"
           "</w:rPrChange></w:rPr></w:style>",
       true},
      {"a toggle from a changed ancestor is not written",
       parent + "<w:rPr><w:rPrChange w:id=\"2\"><w:rPr/></w:rPrChange></w:rPr></w:style>" + based +
           "<w:rPr><w:rPrChange w:id=\"1\"><w:rPr/></w:rPrChange></w:rPr></w:style>",
       "", parent + "<w:rPr><w:b/></w:rPr></w:style>" + based + "</w:style>", "", false},
  };
  // Takes the original, since the old values are to be read from the chain as it was and not from
  // the redline's. There are no settings to pass: in these rows existing records are filled in and
  // none is created.
  run_table(based_cases, [](xmllinq::Dom& dom, NodeId r, NodeId, NodeId o) {
    return complete_based_style_change_records(dom, r, o);
  });
}

// A colour bound to the theme also carries a plain hex value, and the two have to agree with the
// redline's theme. The pass works the hex out anew from the theme's slot and rewrites it when it
// is off by more than a small rounding difference.
TEST(ReresolveThemeColorHexes, ValuesFollowTheRedlinesTheme) {
  // Handed over as text and not parsed into the Dom. accent1 is in lower case while rewritten
  // values are expected in upper case; text1 is looked up in dk1, where the system colour's
  // lastClr counts; accent3 has two digits instead of six and so gives no colour.
  const std::string theme =
      "<a:clrScheme><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
      "<a:accent1><a:srgbClr val=\"4f81bd\"/></a:accent1><a:accent2><a:srgbClr val=\"808080\"/></a:accent2>"
      "<a:accent3><a:srgbClr val=\"12\"/></a:accent3></a:clrScheme>";
  // Wraps a w:color with the given attributes in a minimal style, so that a row shows just the
  // attributes that matter to it.
  auto color = [](const std::string& attrs) { return "<w:style><w:rPr><w:color " + attrs + "/></w:rPr></w:style>"; };
  // The tolerance: BF against BD in the last channel is 2 apart and stays, C0 is 3 apart and is
  // rewritten. The shade works on lightness, not channel by channel: BF is 191 of 255, which would
  // turn 4F (79) into 3B, while the expected value is 36. The middle between the highest and the
  // lowest channel goes from 134 to about 100 instead. For the grey, 128 times 128/255 is 64, or
  // 40 in hex.
  const std::vector<Case> cases = {
      {"equal: unchanged", color("w:val=\"4F81BD\" w:themeColor=\"accent1\""), "", "", "", false},
      {"within 2: unchanged", color("w:val=\"4F81BF\" w:themeColor=\"accent1\""), "", "", "", false},
      {"off by 3: rewritten", color("w:val=\"4F81C0\" w:themeColor=\"accent1\""), "", "",
       color("w:val=\"4F81BD\" w:themeColor=\"accent1\""), true},
      {"auto stays", color("w:val=\"auto\" w:themeColor=\"text1\""), "", "", "", false},
      {"system colour's lastClr", color("w:val=\"FFFFFF\" w:themeColor=\"text1\""), "", "",
       color("w:val=\"000000\" w:themeColor=\"text1\""), true},
      {"shade BF", color("w:val=\"000000\" w:themeColor=\"accent1\" w:themeShade=\"BF\""), "", "",
       color("w:val=\"366091\" w:themeColor=\"accent1\" w:themeShade=\"BF\""), true},
      {"Word's own shade of it is within 2", color("w:val=\"365F91\" w:themeColor=\"accent1\" w:themeShade=\"BF\""), "", "",
       "", false},
      {"grey with a shade stays grey", color("w:val=\"000000\" w:themeColor=\"accent2\" w:themeShade=\"80\""), "", "",
       color("w:val=\"404040\" w:themeColor=\"accent2\" w:themeShade=\"80\""), true},
      {"no slot, short slot value: left alone",
       color("w:val=\"000000\" w:themeColor=\"dark1\"") + color("w:val=\"000000\" w:themeColor=\"accent3\""), "", "", "",
       false},
      {"fill and pattern colour of a w:shd, and inside a record",
       "<w:style><w:pPr><w:shd w:fill=\"000000\" w:themeFill=\"accent2\" w:color=\"000000\" w:themeColor=\"accent1\"/>"
       "<w:pPrChange><w:pPr><w:shd w:fill=\"000000\" w:themeFill=\"accent2\"/></w:pPr></w:pPrChange></w:pPr></w:style>",
       "", "",
       "<w:style><w:pPr><w:shd w:fill=\"808080\" w:themeFill=\"accent2\" w:color=\"4F81BD\" w:themeColor=\"accent1\"/>"
       "<w:pPrChange><w:pPr><w:shd w:fill=\"808080\" w:themeFill=\"accent2\"/></w:pPr></w:pPrChange></w:pPr></w:style>",
       true},
  };
  // The lambda takes the theme by reference, which holds as run_table calls it before the test
  // returns.
  run_table(cases, [&](xmllinq::Dom& dom, NodeId r, NodeId, NodeId) { return reresolve_theme_color_hexes(dom, r, theme); });
}

// Checks the whole sequence at both ends: three equal sets of styles must come out as no change at
// all, and one changed size must come out as one record with an id that does not clash with those
// already in the redline.
TEST(StyleReconciliationSequence, EqualStylesChangeNothingAndIdsAreCountedInTheStylesPart) {
  const std::string styles =
      "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault></w:docDefaults>" + NORMAL +
      "<w:rPr><w:rFonts w:ascii=\"Calibri\"/></w:rPr></w:style>" + H1 +
      "<w:basedOn w:val=\"Normal\"/><w:rPr><w:sz w:val=\"32\"/></w:rPr></w:style>";
  xmllinq::Dom dom;
  // The roots are given as redline, modified, original. Three separate parses, since the sequence
  // edits the redline and would otherwise change the trees it compares against.
  const StyleRoots same{parse_styles(dom, styles), parse_styles(dom, styles), parse_styles(dom, styles)};
  // A theme is given, but none of these styles names a theme colour, so it must not lead to a
  // change either.
  EXPECT_FALSE(run_style_reconciliation(dom, same, {}, std::string_view("<a:accent1><a:srgbClr val=\"000000\"/>"),
                                        settings()));
  std::string changed = styles;
  // Replaces the four characters "32" with their quotes by "40". The quotes keep the search on a
  // whole attribute value, and Heading1's size is the one place that has it.
  changed.replace(changed.find("\"32\""), 4, "\"40\"");
  // The redline alone has the extra style Z, whose record already uses id 41. It is there for its
  // id: new ids have to continue at 42 and not start again at 1.
  const StyleRoots diff{parse_styles(dom, styles + "<w:style w:styleId=\"Z\"><w:pPr><w:pPrChange w:id=\"41\"/></w:pPr></w:style>"),
                        parse_styles(dom, changed), parse_styles(dom, styles)};
  // std::nullopt stands for a package without a theme to follow.
  EXPECT_TRUE(run_style_reconciliation(dom, diff, {}, std::nullopt, settings()));
  const std::string out = inner_markup(dom, diff.redline);
  // The new size and the opening of the record are searched for as one text, so the record must
  // follow the size directly and carry 42.
  EXPECT_NE(out.find("<w:sz w:val=\"40\"/>" + rec("rPrChange", 42)), std::string::npos) << out;
  // The live size is 40 by now, so a 32 found in the output is the old value kept in the record.
  EXPECT_NE(out.find("<w:sz w:val=\"32\"/>"), std::string::npos) << out;
}

// A style the original does not have has no former state to return to, so a record of this
// comparison on it would offer a change that means nothing. A record that came with the document
// under another author is not this comparison's to remove.
TEST(StyleReconciliationSequence, StylesTheOriginalLacksKeepNoRecordsOfThisComparison) {
  // Added and Theirs are styles only the modified defines; Heading1 is the
  // original's too. Only this comparison's record on Added goes.
  const auto style = [](const char* id, const char* size, const std::string& record) {
    // Builds a style resting on Normal with one size and, inside its w:rPr after the size, the
    // record given; an empty text gives the style without one.
    return std::string("<w:style w:type=\"paragraph\" w:styleId=\"") + id + "\"><w:name w:val=\"" + id +
           "\"/><w:basedOn w:val=\"Normal\"/><w:rPr><w:sz w:val=\"" + size + "\"/>" + record + "</w:rPr></w:style>";
  };
  // Has the author and date of settings(), which is what tells it from Bob's record in the next
  // line.
  const std::string ours = rec("rPrChange", 5) + "<w:rPr/></w:rPrChange>";
  const std::string theirs = "<w:rPrChange w:id=\"6\" w:author=\"Bob\" w:date=\"E\"><w:rPr/></w:rPrChange>";
  // The control: Heading1 exists in the original, so its record by Ann has to survive with the old
  // size of 32.
  const std::string h1 = H1 + "<w:basedOn w:val=\"Normal\"/><w:rPr><w:sz w:val=\"40\"/>" + rec("rPrChange", 7) +
                         "<w:rPr><w:sz w:val=\"32\"/></w:rPr></w:rPrChange></w:rPr></w:style>";
  xmllinq::Dom dom;
  // The redline already stands as after a merge, with records in it. Added and Theirs are in the
  // first two roots and missing from the third.
  const StyleRoots roots{
      parse_styles(dom, NORMAL + "</w:style>" + style("Added", "28", ours) + style("Theirs", "28", theirs) + h1),
      parse_styles(dom, NORMAL + "</w:style>" + style("Added", "28", "") + style("Theirs", "28", "") + H1 +
                            "<w:basedOn w:val=\"Normal\"/><w:rPr><w:sz w:val=\"40\"/></w:rPr></w:style>"),
      parse_styles(dom, NORMAL + "</w:style>" + H1 + "<w:basedOn w:val=\"Normal\"/><w:rPr><w:sz w:val=\"32\"/></w:rPr></w:style>")};
  EXPECT_TRUE(run_style_reconciliation(dom, roots, {}, std::nullopt, settings()));
  const std::string out = inner_markup(dom, roots.redline);
  // Cuts one style out of the output, from its id attribute to its closing tag, so that a record
  // on a neighbouring style cannot satisfy a check. An id that is not found gives an empty text.
  const auto block = [&](const char* id) {
    const std::size_t at = out.find(std::string("w:styleId=\"") + id + "\"");
    return at == std::string::npos ? std::string() : out.substr(at, out.find("</w:style>", at) - at);
  };
  // This holds for an empty block too, so the next line is needed with it: finding the size 28
  // proves that the style itself is still there.
  EXPECT_EQ(block("Added").find("rPrChange"), std::string::npos) << out;
  EXPECT_NE(block("Added").find("<w:sz w:val=\"28\"/>"), std::string::npos) << out;
  EXPECT_NE(block("Theirs").find("w:author=\"Bob\""), std::string::npos) << out;
  // The live size is 40, so 32 can come just from the record.
  EXPECT_NE(block("Heading1").find("<w:sz w:val=\"32\"/>"), std::string::npos) << out;
}

// A record is worth keeping when rejecting it would change how the style reads. Same records the
// bold it still has. Alike records a size of 22 and no bold, which is what it reads from the
// defaults anyway. Other records no italic against a live italic, and is the one that stays.
TEST(StyleReconciliationSequence, RecordsThatSayNothingAreDropped) {
  // Records whose old properties are the style's own, or read as them over
  // the same chain, go; one that says something stays.
  const auto style = [](const std::string& id, const std::string& rpr) {
    // The whole content of w:rPr comes from the caller, so a row can leave it empty or put a
    // record in it without live properties, as Alike does.
    return "<w:style w:type=\"paragraph\" w:styleId=\"" + id + "\"><w:name w:val=\"" + id +
           "\"/><w:basedOn w:val=\"Normal\"/><w:rPr>" + rpr + "</w:rPr></w:style>";
  };
  // The size of 22 here is what makes Alike's recorded 22 say nothing; with another default that
  // record would have to stay.
  const std::string dd = "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault></w:docDefaults>";
  const std::string head = dd + NORMAL + "</w:style>";
  const std::string modified = head + style("Same", "<w:b/>") + style("Alike", "") + style("Other", "<w:i/>");
  const std::string recorded =
      head + style("Same", "<w:b/>" + rec("rPrChange", 1) + "<w:rPr><w:b/></w:rPr></w:rPrChange>") +
      style("Alike", rec("rPrChange", 2) + "<w:rPr><w:sz w:val=\"22\"/><w:b w:val=\"0\"/></w:rPr></w:rPrChange>") +
      style("Other", "<w:i/>" + rec("rPrChange", 3) + "<w:rPr/></w:rPrChange>");
  xmllinq::Dom dom;
  // No original at all: the dropping of empty records must work without one.
  const StyleRoots roots{parse_styles(dom, recorded), parse_styles(dom, modified), std::nullopt};
  EXPECT_TRUE(run_style_reconciliation(dom, roots, {}, std::nullopt, settings()));
  const std::string out = inner_markup(dom, roots.redline);
  // The ids are searched for with their quotes, so that "1" cannot match the start of a longer id.
  // Both the record equal in text and the one equal in reading must be gone.
  for (const char* id : {"\"1\"", "\"2\""}) EXPECT_EQ(out.find(std::string("w:id=") + id), std::string::npos) << out;
  // Guards against dropping too much: the checks above would also pass with the records removed
  // wholesale.
  EXPECT_NE(out.find("w:id=\"3\""), std::string::npos) << out;
}

}  // namespace

namespace {

// Normal without the default mark, left open like NORMAL. The passes on Normal still find it, as
// the changed rows below show.
const std::string N0 = "<w:style w:type=\"paragraph\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>";
// No space after and single line spacing: the same as the reading of a document without
// w:docDefaults, so rows can set stated defaults against absent ones.
const std::string DD_0_240 =
    "<w:docDefaults><w:pPrDefault><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr>"
    "</w:pPrDefault></w:docDefaults>";
// Spacing that differs from the built-in reading in both values, for the rows where the two sides
// must come out as different.
const std::string DD_200_276 =
    "<w:docDefaults><w:pPrDefault><w:pPr><w:spacing w:after=\"200\" w:line=\"276\" w:lineRule=\"auto\"/></w:pPr>"
    "</w:pPrDefault></w:docDefaults>";

// What is compared is Normal's effective spacing, its own values over its document's defaults. The
// redline keeps its own defaults, so where the modified reads otherwise the difference has to be
// written into Normal itself, with Normal's former paragraph properties in a record.
TEST(MergeNormalStyleSpacing, NormalReadsTheModifiedsSpacingOverTheRedlinesDefaults) {
  // With 0/240 in the redline's defaults and 160/278 in the modified's, Normal gets 160/278 and a
  // record of empty properties. Just what differs is written: a modified Normal with 200 after
  // adds the 200 and no line value. Something the redline's defaults switch on can't be unset, so
  // their centring is answered by an explicit left alignment. A value stated at what its absence
  // reads as counts as no difference.
  const std::vector<Case> cases = {
      {"no Normal style", "<w:style w:styleId=\"X\"/>", N0 + "</w:style>", "", "", false},
      {"nothing declared on either Normal, the defaults reading otherwise", DD_0_240 + N0 + "</w:style>",
       "<w:docDefaults><w:pPrDefault><w:pPr><w:spacing w:after=\"160\" w:line=\"278\" w:lineRule=\"auto\"/></w:pPr>"
       "</w:pPrDefault></w:docDefaults>" + N0 + "</w:style>", "",
       DD_0_240 + N0 + "<w:pPr><w:spacing w:after=\"160\" w:line=\"278\" w:lineRule=\"auto\"/>" + rec("pPrChange", 1) +
           "<w:pPr/></w:pPrChange></w:pPr></w:style>",
       true},
      {"nothing declared on either Normal, the defaults reading alike", DD_0_240 + N0 + "</w:style>",
       "<w:docDefaults><w:pPrDefault><w:pPr><w:spacing w:line=\"240\"/></w:pPr></w:pPrDefault></w:docDefaults>" + N0 +
           "</w:style>",
       "", "", false},
      {"an on/off property stated off against none", DD_0_240 + N0 + "<w:pPr><w:suppressAutoHyphens w:val=\"0\"/><w:bidi w:val=\"0\"/></w:pPr></w:style>",
       DD_0_240 + N0 + "<w:pPr/></w:style>", "", "", false},
      {"an on/off property stated on against none", DD_0_240 + N0 + "<w:pPr><w:suppressAutoHyphens/></w:pPr></w:style>",
       DD_0_240 + N0 + "<w:pPr/></w:style>", "",
       DD_0_240 + N0 + "<w:pPr>" + rec("pPrChange", 1) + "<w:pPr><w:suppressAutoHyphens/></w:pPr></w:pPrChange></w:pPr></w:style>",
       true},
      // A modified without docDefaults reads the built-in 0/240, as the
      // redline's side does: alike against 0/240, marked against 200/276.
      {"modified without docDefaults against the built-in spacing",
       DD_0_240 + N0 + "<w:pPr><w:jc w:val=\"left\"/></w:pPr></w:style>", N0 + "<w:pPr><w:jc w:val=\"left\"/></w:pPr></w:style>", "",
       "", false},
      {"modified without docDefaults against other spacing",
       DD_200_276 + N0 + "<w:pPr><w:jc w:val=\"left\"/></w:pPr></w:style>", N0 + "<w:pPr><w:jc w:val=\"left\"/></w:pPr></w:style>", "",
       DD_200_276 + N0 + "<w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/><w:jc w:val=\"left\"/>" +
           rec("pPrChange", 1) + "<w:pPr><w:jc w:val=\"left\"/></w:pPr></w:pPrChange></w:pPr></w:style>",
       true},
      // No border, clear shading, a zero indent and left alignment say what
      // none does; a border that shows is marked.
      {"explicit forms of nothing against none",
       DD_0_240 + N0 + "<w:pPr><w:pBdr><w:top w:val=\"nil\"/><w:left w:val=\"none\"/></w:pBdr><w:shd w:val=\"clear\" "
           "w:fill=\"auto\"/><w:ind w:left=\"0\" w:firstLine=\"0\"/><w:jc w:val=\"left\"/></w:pPr></w:style>",
       DD_0_240 + N0 + "</w:style>", "", "", false},
      {"a border that shows against none",
       DD_0_240 + N0 + "<w:pPr><w:pBdr><w:top w:val=\"single\"/></w:pBdr></w:pPr></w:style>", DD_0_240 + N0 + "</w:style>", "",
       DD_0_240 + N0 + "<w:pPr>" + rec("pPrChange", 1) + "<w:pPr><w:pBdr><w:top w:val=\"single\"/></w:pBdr></w:pPr>"
           "</w:pPrChange></w:pPr></w:style>",
       true},
      // Automatic spacing not stated is off, in any of the forms of off.
      {"automatic spacing stated off against none",
       DD_0_240 + N0 + "<w:pPr><w:spacing w:after=\"0\" w:beforeAutospacing=\"false\" w:afterAutospacing=\"0\"/></w:pPr></w:style>",
       DD_0_240 + N0 + "<w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:style>", "", "", false},
      {"automatic spacing stated on against none",
       DD_0_240 + N0 + "<w:pPr><w:spacing w:after=\"0\" w:afterAutospacing=\"1\"/></w:pPr></w:style>",
       DD_0_240 + N0 + "<w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:style>", "",
       DD_0_240 + N0 + "<w:pPr>" + rec("pPrChange", 1) +
           "<w:pPr><w:spacing w:after=\"0\" w:afterAutospacing=\"1\"/></w:pPr></w:pPrChange></w:pPr></w:style>",
       true},
      {"after only differs", DD_0_240 + N0 + "<w:pPr/></w:style>",
       DD_0_240 + N0 + "<w:pPr><w:spacing w:after=\"200\"/></w:pPr></w:style>", "",
       DD_0_240 + N0 + "<w:pPr><w:spacing w:after=\"200\"/>" + rec("pPrChange", 1) + "<w:pPr/></w:pPrChange></w:pPr></w:style>",
       true},
      {"own spacing equal to the target", DD_0_240 + N0 + "<w:pPr><w:spacing w:after=\"200\"/></w:pPr></w:style>",
       DD_0_240 + N0 + "<w:pPr><w:spacing w:after=\"200\"/></w:pPr></w:style>", "", "", false},
      {"own spacing repeating the defaults, both sides alike",
       DD_0_240 + N0 + "<w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:style>",
       DD_0_240 + N0 + "<w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:style>", "", "", false},
      {"the defaults' centring switched off", "<w:docDefaults><w:pPrDefault><w:pPr><w:jc w:val=\"center\"/></w:pPr></w:pPrDefault></w:docDefaults>" +
           N0 + "<w:rPr/></w:style>",
       "<w:docDefaults><w:pPrDefault><w:pPr/></w:pPrDefault></w:docDefaults>" + N0 + "<w:rPr/></w:style>", "",
       "<w:docDefaults><w:pPrDefault><w:pPr><w:jc w:val=\"center\"/></w:pPr></w:pPrDefault></w:docDefaults>" + N0 +
           "<w:pPr><w:jc w:val=\"left\"/>" + rec("pPrChange", 1) + "<w:pPr/></w:pPrChange></w:pPr><w:rPr/></w:style>",
       true},
  };
  // The original is not handed on: the old values for the record come from the redline's Normal as
  // it stands before the merge.
  run_table(cases, [](xmllinq::Dom& dom, NodeId r, NodeId b, NodeId) { return merge_normal_style_spacing(dom, r, b, settings()); });
}

// The counterpart for run properties: the redline's Normal is made to read as the modified's does
// over the redline's defaults. The second table covers the pass that takes values repeating the
// defaults out of Normal again.
TEST(MergeNormalStyleRpr, NormalReadsTheModifiedsFontsAndSizes) {
  // The size of 22 is Normal's reading in the rows where Normal states none; it reappears as a
  // live 22 whenever a record is written.
  const std::string dd = "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault></w:docDefaults>";
  // The same with kerning from 2 half-points switched on, which a Normal resting on it can end
  // just by stating 0.
  const std::string dd_kern =
      "<w:docDefaults><w:rPrDefault><w:rPr><w:kern w:val=\"2\"/><w:sz w:val=\"22\"/></w:rPr></w:rPrDefault></w:docDefaults>";
  // Defaults with a Latin and an East Asian language, so that a row can change one of them and
  // hold the other.
  const auto dd_lang = [](const char* latin, const char* east_asian) {
    return std::string("<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/><w:lang w:val=\"") + latin +
           "\" w:eastAsia=\"" + east_asian + "\"/></w:rPr></w:rPrDefault></w:docDefaults>";
  };
  // A rewritten Normal states its fonts and size outright, even an empty w:rFonts, and even where
  // just the italic or the language changed. The record holds the former w:rPr word for word, so a
  // Normal with bold alone records bold and no size. A Normal that had no w:rPr at all records the
  // size its defaults gave: 22 against the new 24.
  const std::vector<Case> cases = {
      {"fonts, sizes and other run properties alike", dd + N0 + "<w:rPr><w:b/></w:rPr></w:style>",
       dd + N0 + "<w:rPr><w:b/></w:rPr></w:style>", "", "", false},
      // Normal's own run properties are its look as much as its fonts are:
      // accepting reads the modified's, rejecting the original's.
      {"fonts and sizes alike, another run property", dd + N0 + "<w:rPr><w:b/></w:rPr></w:style>",
       dd + N0 + "<w:rPr><w:i/></w:rPr></w:style>", "",
       dd + N0 + "<w:rPr><w:rFonts/><w:i/><w:sz w:val=\"22\"/>" + rec("rPrChange", 1) +
           "<w:rPr><w:b/></w:rPr></w:rPrChange></w:rPr></w:style>",
       true},
      {"a run property stated at what none reads", dd + N0 + "<w:rPr><w:b w:val=\"0\"/><w:u w:val=\"none\"/></w:rPr></w:style>",
       dd + N0 + "<w:rPr/></w:style>", "", "", false},
      {"another language", dd + N0 + "<w:rPr><w:lang w:val=\"en-AU\"/></w:rPr></w:style>", dd + N0 + "<w:rPr/></w:style>",
       "", dd + N0 + "<w:rPr><w:rFonts/><w:sz w:val=\"22\"/>" + rec("rPrChange", 1) +
           "<w:rPr><w:lang w:val=\"en-AU\"/></w:rPr></w:rPrChange></w:rPr></w:style>",
       true},
      {"a language stated as the built-in one", dd + N0 + "<w:rPr><w:lang w:val=\"en-US\"/></w:rPr></w:style>",
       dd + N0 + "<w:rPr/></w:style>", "", "", false},
      // The defaults' East Asian language alone is left to the reading of
      // the text by the scripts it shows; their Latin one is Normal's look.
      {"the defaults' Latin language", dd_lang("en-GB", "zh-TW") + N0 + "<w:rPr/></w:style>",
       dd_lang("fr-FR", "zh-TW") + N0 + "<w:rPr/></w:style>", "",
       dd_lang("en-GB", "zh-TW") + N0 + "<w:rPr><w:rFonts/><w:sz w:val=\"22\"/><w:lang w:val=\"fr-FR\"/>" +
           rec("rPrChange", 1) + "<w:rPr/></w:rPrChange></w:rPr></w:style>",
       true},
      {"the defaults' East Asian language alone", dd_lang("en-GB", "zh-TW") + N0 + "<w:rPr/></w:style>",
       dd_lang("en-GB", "ko-KR") + N0 + "<w:rPr/></w:style>", "", "", false},
      {"font and colour follow the modified, w:b dropped", dd + N0 + "<w:rPr><w:rFonts w:ascii=\"Arial\"/><w:b/></w:rPr></w:style>",
       dd + N0 + "<w:rPr><w:rFonts w:ascii=\"Liberation Serif\"/><w:color w:val=\"FF0000\"/></w:rPr></w:style>", "",
       dd + N0 + "<w:rPr><w:rFonts w:ascii=\"Liberation Serif\"/><w:color w:val=\"FF0000\"/><w:sz w:val=\"22\"/>" +
           rec("rPrChange", 1) + "<w:rPr><w:rFonts w:ascii=\"Arial\"/><w:b/></w:rPr></w:rPrChange></w:rPr></w:style>",
       true},
      {"Normal styles without properties over other default sizes", dd + N0 + "</w:style>",
       "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault></w:docDefaults>" + N0 + "</w:style>",
       "",
       dd + N0 + "<w:rPr><w:rFonts/><w:sz w:val=\"24\"/>" + rec("rPrChange", 1) +
           "<w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrChange></w:rPr></w:style>",
       true},
      {"Normal styles without properties over equal defaults", dd + N0 + "</w:style>", dd + N0 + "</w:style>", "", "",
       false},
      {"the original Normal's kerning gives way where the modified's reads none", dd_kern + N0 + "<w:rPr><w:kern w:val=\"2\"/><w:sz w:val=\"20\"/></w:rPr></w:style>",
       dd + N0 + "<w:rPr/></w:style>", "",
       dd_kern + N0 + "<w:rPr><w:rFonts/><w:kern w:val=\"0\"/><w:sz w:val=\"22\"/>" + rec("rPrChange", 1) +
           "<w:rPr><w:kern w:val=\"2\"/><w:sz w:val=\"20\"/></w:rPr></w:rPrChange></w:rPr></w:style>",
       true},
      {"kerning alone differing", dd_kern + N0 + "<w:rPr><w:sz w:val=\"22\"/></w:rPr></w:style>",
       dd + N0 + "<w:rPr/></w:style>", "",
       dd_kern + N0 + "<w:rPr><w:rFonts/><w:kern w:val=\"0\"/><w:sz w:val=\"22\"/>" + rec("rPrChange", 1) +
           "<w:rPr><w:sz w:val=\"22\"/></w:rPr></w:rPrChange></w:rPr></w:style>",
       true},
      {"kerning stated off against none", dd + N0 + "<w:rPr><w:kern w:val=\"0\"/></w:rPr></w:style>",
       dd + N0 + "<w:rPr/></w:style>", "", "", false},
  };
  run_table(cases, [](xmllinq::Dom& dom, NodeId r, NodeId b, NodeId) { return merge_normal_style_rpr(dom, r, b, settings()); });
  // Against defaults with Calibri as w:ascii and a size of 24, those two go, and so does the
  // kerning of 0, as none is given that it would switch off. The w:hAnsi font stays because the
  // defaults do not name it, and w:szCs stays because it has no value to compare.
  const std::vector<Case> prune = {
      {"values repeating the defaults go",
       "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\"/><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault></w:docDefaults>" +
           N0 + "<w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/><w:kern w:val=\"0\"/><w:sz w:val=\"24\"/><w:szCs/></w:rPr></w:style>",
       "", "",
       "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\"/><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault></w:docDefaults>" +
           N0 + "<w:rPr><w:rFonts w:hAnsi=\"Calibri\"/><w:szCs/></w:rPr></w:style>",
       true},
  };
  // No settings and no modified: the pass compares Normal with the redline's own defaults, and
  // what it removes is not recorded, since the reading stays the same.
  run_table(prune, [](xmllinq::Dom& dom, NodeId r, NodeId, NodeId) { return prune_normal_rpr_context_equal_attrs(dom, r); });
}

// A style with a record is meant to read as the modified's once accepted, but it still rests on
// the redline's defaults. Kerning that those defaults alone switch on would show through, so the
// style states it off.
TEST(BakeNeutralizers, ChangedStylesSwitchOffWhatOnlyTheRedlinesDefaultsSwitchOn) {
  // Kerning from 16 on, given by the defaults and by no style, so a style reads it unless
  // something in its chain says otherwise.
  const std::string kern16 = "<w:docDefaults><w:rPrDefault><w:rPr><w:kern w:val=\"16\"/></w:rPr></w:rPrDefault></w:docDefaults>";
  // The record in its w:pPr is what makes the style a changed one. The w:tblPr is there for the
  // position: a new w:rPr has to go between w:pPr and w:tblPr.
  const std::string changed = "<w:style w:type=\"paragraph\" w:styleId=\"A\"><w:pPr><w:pPrChange w:id=\"1\"/></w:pPr><w:tblPr/></w:style>";
  // An empty modified has no kerning, so A gets a w:kern of 0; with 16 on both sides there is
  // nothing to switch off. A value of "+" is no number and counts as no kerning. B is changed as
  // well, yet it rests on A and reads the 0 from there, so a second one would be superfluous.
  const std::vector<Case> cases = {
      {"kerning 16 against none", kern16 + changed, "", "",
       kern16 + "<w:style w:type=\"paragraph\" w:styleId=\"A\"><w:pPr><w:pPrChange w:id=\"1\"/></w:pPr><w:rPr><w:kern w:val=\"0\"/></w:rPr><w:tblPr/></w:style>",
       true},
      {"kerning on both sides", kern16 + changed, kern16, "", "", false},
      {"not a number", "<w:docDefaults><w:rPrDefault><w:rPr><w:kern w:val=\"+\"/></w:rPr></w:rPrDefault></w:docDefaults>" + changed, "", "",
       "", false},
      {"the child of a neutralized parent gets none",
       kern16 + changed + "<w:style w:type=\"paragraph\" w:styleId=\"B\"><w:basedOn w:val=\"A\"/><w:rPr><w:rPrChange w:id=\"2\"/></w:rPr></w:style>",
       "", "",
       kern16 + "<w:style w:type=\"paragraph\" w:styleId=\"A\"><w:pPr><w:pPrChange w:id=\"1\"/></w:pPr><w:rPr><w:kern w:val=\"0\"/></w:rPr><w:tblPr/></w:style>"
                "<w:style w:type=\"paragraph\" w:styleId=\"B\"><w:basedOn w:val=\"A\"/><w:rPr><w:rPrChange w:id=\"2\"/></w:rPr></w:style>",
       true},
  };
  // No settings are passed, and the 0 is written without a record of its own.
  run_table(cases, [](xmllinq::Dom& dom, NodeId r, NodeId b, NodeId) { return bake_bothsides_dd_disabling_neutralizers(dom, r, b); });
}

// When Normal has changed, the styles based on it have changed with it. Their records must
// therefore state what they used to read from Normal, or rejecting a heading would leave it on
// Normal's new values.
TEST(CascadeNormalChange, StylesBasedOnNormalRecordNormalsOldValues) {
  // Normal after its merge: 200 after and a size of 24 are live, while 0/240, Calibri and 22 stand
  // in records 1 and 2. The ids of the records to come continue at 3.
  const std::string normal = N0 + "<w:pPr><w:spacing w:after=\"200\"/><w:pPrChange w:id=\"1\"><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" "
                                  "w:lineRule=\"auto\"/></w:pPr></w:pPrChange></w:pPr><w:rPr><w:sz w:val=\"24\"/><w:rPrChange w:id=\"2\"><w:rPr>"
                                  "<w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/><w:sz w:val=\"22\"/></w:rPr></w:rPrChange></w:rPr></w:style>";
  // Left open, and on Normal, so both kinds of properties can be taken from Normal's records.
  const std::string h = "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:basedOn w:val=\"Normal\"/>";
  // Heading1 keeps its live properties and gains two records. The paragraph one joins its own 240
  // before with the line of 240 from Normal's record; the 0 after is not copied. In the run one
  // its theme font already speaks for the w:ascii font, so of Normal's Calibri just w:hAnsi is
  // added, and its own size of 32 stands over Normal's old 22.
  const std::vector<Case> cases = {
      {"Normal without records", N0 + "</w:style>" + h + "</w:style>", "", "", "", false},
      {"spacing line taken from Normal's record; fonts completed by family",
       normal + h + "<w:pPr><w:spacing w:before=\"240\"/></w:pPr><w:rPr><w:rFonts w:asciiTheme=\"majorHAnsi\"/><w:sz w:val=\"32\"/></w:rPr></w:style>",
       "", "",
       normal + h + "<w:pPr><w:spacing w:before=\"240\"/>" + rec("pPrChange", 3) +
           "<w:pPr><w:spacing w:before=\"240\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr></w:pPrChange></w:pPr><w:rPr>"
           "<w:rFonts w:asciiTheme=\"majorHAnsi\"/><w:sz w:val=\"32\"/>" + rec("rPrChange", 4) +
           "<w:rPr><w:rFonts w:asciiTheme=\"majorHAnsi\" w:hAnsi=\"Calibri\"/><w:sz w:val=\"32\"/></w:rPr></w:rPrChange></w:rPr></w:style>",
       true},
  };
  // The settings give author and date to the new records, while the old values come from the
  // redline's own Normal, so no other tree is needed.
  run_table(cases, [](xmllinq::Dom& dom, NodeId r, NodeId, NodeId) { return cascade_normal_change_to_based_styles(dom, r, settings()); });
}

// Both passes write values of Normal into other paragraph styles without a record. That is
// permissible just where the style reads those values already, so the unchanged rows matter as
// much as the changed ones: they hold styles whose reading would shift.
TEST(ParagraphStyleLineAndFonts, MainStylesFollowNormal) {
  // Single spacing and plain Calibri, without theme fonts; one row further down builds its own
  // Normal to bring a theme font in.
  const std::string normal = N0 + "<w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:rPr><w:rFonts "
                                  "w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/></w:rPr></w:style>";
  // In the first row no defaults are given, so a Title on its own reads 0/240 as Normal does, and
  // writing that out alters nothing. A style without a type counts as a paragraph style, while the
  // character style of the same id is passed over. Heading1 gets a line value just when it has a
  // w:pPr and reads Normal's line through its chain, and then the line alone, without the space
  // after.
  const std::vector<Case> lines = {
      {"Title gains single spacing, Heading1 without w:pPr does not",
       normal + "<w:style w:styleId=\"Title\"/><w:style w:type=\"paragraph\" w:styleId=\"Heading1\"/><w:style w:type=\"character\" w:styleId=\"Title\"/>",
       "", "",
       normal + "<w:style w:styleId=\"Title\"><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr></w:style>"
                "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"/><w:style w:type=\"character\" w:styleId=\"Title\"/>",
       true},
      // Spacing the chain does not give would change the style unrecorded.
      {"a Title under defaults of other spacing keeps reading them",
       "<w:docDefaults><w:pPrDefault><w:pPr><w:spacing w:after=\"160\" w:line=\"259\" w:lineRule=\"auto\"/></w:pPr></w:pPrDefault>"
       "</w:docDefaults>" + normal + "<w:style w:styleId=\"Title\"/><w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:pPr>"
       "<w:spacing w:before=\"240\"/></w:pPr></w:style>",
       "", "", "", false},
      {"a Heading1 on Normal gains Normal's single line",
       normal + "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:basedOn w:val=\"Normal\"/><w:pPr><w:spacing w:before=\"240\"/>"
                "</w:pPr></w:style>",
       "", "",
       normal + "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:basedOn w:val=\"Normal\"/><w:pPr><w:spacing w:before=\"240\" "
                "w:line=\"240\" w:lineRule=\"auto\"/></w:pPr></w:style>",
       true},
  };
  // The return value must be false for the row with other defaults: 240 written into a Title that
  // reads 259 would be a visible change.
  run_table(lines, [](xmllinq::Dom& dom, NodeId r, NodeId, NodeId) { return normalize_word_paragraph_style_line(dom, r); });
  // ListParagraph takes over Normal's fonts when it rests on Normal, and not when it would read
  // the defaults' fonts or when Normal's theme font decides over the plain one. For Heading2 the
  // pass just clears away: w:ascii goes beside w:asciiTheme, which hides it, while w:hAnsi has no
  // theme font beside it and is still read.
  const std::vector<Case> fonts = {
      {"ListParagraph on Normal gains Normal's fonts, Heading2 keeps the Latin fonts it reads in",
       normal + "<w:style w:styleId=\"ListParagraph\"><w:basedOn w:val=\"Normal\"/><w:rPr><w:sz w:val=\"20\"/></w:rPr></w:style>"
                "<w:style w:styleId=\"Heading2\"><w:rPr><w:rFonts w:ascii=\"Cambria\" w:hAnsi=\"Cambria\" w:eastAsia=\"MS Mincho\"/>"
                "</w:rPr></w:style>",
       "", "",
       normal + "<w:style w:styleId=\"ListParagraph\"><w:basedOn w:val=\"Normal\"/><w:rPr><w:rFonts w:ascii=\"Calibri\" "
                "w:hAnsi=\"Calibri\"/><w:sz w:val=\"20\"/></w:rPr></w:style><w:style w:styleId=\"Heading2\"><w:rPr><w:rFonts "
                "w:ascii=\"Cambria\" w:hAnsi=\"Cambria\" w:eastAsia=\"MS Mincho\"/></w:rPr></w:style>",
       true},
      // Fonts it does not read through its chain would change the style unrecorded.
      {"a ListParagraph resting on no style keeps the fonts of the defaults",
       normal + "<w:style w:styleId=\"ListParagraph\"><w:rPr><w:sz w:val=\"20\"/></w:rPr></w:style>", "", "", "", false},
      {"a Title under Normal's theme font keeps reading the theme font",
       N0 + "<w:rPr><w:rFonts w:asciiTheme=\"minorHAnsi\" w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/></w:rPr></w:style>"
            "<w:style w:styleId=\"Title\"><w:basedOn w:val=\"Normal\"/><w:rPr><w:sz w:val=\"56\"/></w:rPr></w:style>",
       "", "", "", false},
      {"Heading2 loses only the Latin font its theme font hides",
       normal + "<w:style w:styleId=\"Heading2\"><w:rPr><w:rFonts w:asciiTheme=\"majorHAnsi\" w:ascii=\"Cambria\" w:hAnsi=\"Cambria\"/>"
                "</w:rPr></w:style>",
       "", "",
       normal + "<w:style w:styleId=\"Heading2\"><w:rPr><w:rFonts w:asciiTheme=\"majorHAnsi\" w:hAnsi=\"Cambria\"/></w:rPr></w:style>",
       true},
      {"a Heading2 in a font of its own alone is left as it is",
       normal + "<w:style w:styleId=\"Heading2\"><w:rPr><w:rFonts w:ascii=\"Cambria\" w:hAnsi=\"Cambria\"/></w:rPr></w:style>", "", "", "",
       false},
  };
  run_table(fonts, [](xmllinq::Dom& dom, NodeId r, NodeId, NodeId) { return align_paragraph_style_fonts_with_normal(dom, r); });
}

// After a merge a style may state what its parent now gives, or miss what the modified took from
// its defaults. For styles with a record this pass settles the size and the spacing so that the
// accepted style reads as in the modified, and it leaves a style without records alone even when
// its size differs.
TEST(ResolveRedefinedStyleMetrics, RedefinedStylesResolveAsInTheModified) {
  // Gives a size of 24, so that a child stating 24 as well repeats it.
  const std::string parent24 = "<w:style w:type=\"paragraph\" w:styleId=\"P\"><w:name w:val=\"P\"/><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:style>";
  // Rests on P but brings no P along: in the rows without one the chain ends at the child and its
  // values come from the defaults.
  const std::string child = "<w:style w:type=\"paragraph\" w:styleId=\"C\"><w:name w:val=\"C\"/><w:basedOn w:val=\"P\"/>";
  // In the first row the child's 24 is removed without a new record, as its run properties have
  // one already. In the second the redline has no defaults, so the modified's 24 is written into
  // the child; its run properties had no record, so number 2 is added with empty old properties.
  // The third removes spacing that P now gives and keeps it in a record, numbered 2 although it
  // stands before record 1.
  const std::vector<Case> cases = {
      {"a size the redline's parent already gives is removed",
       parent24 + child + "<w:rPr><w:sz w:val=\"24\"/><w:rPrChange w:id=\"1\"><w:rPr/></w:rPrChange></w:rPr></w:style>",
       parent24 + child + "</w:style>", "",
       parent24 + child + "<w:rPr><w:rPrChange w:id=\"1\"><w:rPr/></w:rPrChange></w:rPr></w:style>", true},
      // The run properties held no record: what they stated before is kept
      // in one, as rejecting must read it.
      {"a size from the modified's defaults is pinned",
       child + "<w:pPr><w:pPrChange w:id=\"1\"><w:pPr/></w:pPrChange></w:pPr></w:style>",
       "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/></w:rPr></w:rPrDefault></w:docDefaults>" + child +
           "</w:style>",
       "",
       child + "<w:pPr><w:pPrChange w:id=\"1\"><w:pPr/></w:pPrChange></w:pPr><w:rPr><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/>"
               "<w:rPrChange w:id=\"2\" w:author=\"Ann\" w:date=\"D\"><w:rPr/></w:rPrChange></w:rPr></w:style>",
       true},
      // The spacing the style states is what the modified's chain gives it
      // through its Normal: the accepted style leaves it to the parent, and
      // rejecting, over the original's parent, reads it again.
      {"spacing a parent now gives is left to it under a record",
       "<w:style w:type=\"paragraph\" w:styleId=\"P\"><w:name w:val=\"P\"/><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" "
       "w:lineRule=\"auto\"/></w:pPr></w:style>" + child +
           "<w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr><w:rPr><w:rPrChange w:id=\"1\"><w:rPr/>"
           "</w:rPrChange></w:rPr></w:style>",
       "<w:style w:type=\"paragraph\" w:styleId=\"P\"><w:name w:val=\"P\"/><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" "
       "w:lineRule=\"auto\"/></w:pPr></w:style>" + child + "</w:style>",
       "",
       "<w:style w:type=\"paragraph\" w:styleId=\"P\"><w:name w:val=\"P\"/><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" "
       "w:lineRule=\"auto\"/></w:pPr></w:style>" + child +
           "<w:pPr><w:pPrChange w:id=\"2\" w:author=\"Ann\" w:date=\"D\"><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" "
           "w:lineRule=\"auto\"/></w:pPr></w:pPrChange></w:pPr><w:rPr><w:rPrChange w:id=\"1\"><w:rPr/></w:rPrChange></w:rPr></w:style>",
       true},
      {"styles without records are left alone", child + "<w:rPr><w:sz w:val=\"30\"/></w:rPr></w:style>", child + "</w:style>", "", "", false},
  };
  // Both trees are read, since what the style has to state depends on the modified's chain and on
  // what the redline's chain already gives.
  run_table(cases, [](xmllinq::Dom& dom, NodeId r, NodeId b, NodeId) { return resolve_redefined_style_metrics(dom, r, b, settings()); });
}

}  // namespace

#include "document_comparer/compare.h"
#include "opc/package.h"
#include "support/zip_builder.h"

namespace {

// A package with one Heading1 paragraph and, when given, a styles part.
std::string styled_package(std::optional<std::string> heading_size) {
  // The entries are addressed by position: the first has to be the content types and the third the
  // main document, or the edits below go into the wrong part.
  auto entries = testzip::minimal_docx();
  // One paragraph in Heading1, with the same text in each package built here, so that two packages
  // can differ in their styles alone.
  entries[2].data =
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
      R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Scope</w:t></w:r></w:p><w:sectPr/></w:body></w:document>)";
  // A styles part takes three things that belong together: an entry in the content types, a
  // relationship from the main document, and the part itself. Without a size none of them is
  // written, and the package has no styles part.
  if (heading_size) {
    // The override goes in just ahead of the closing tag. Should that tag not be found, the
    // position would lie past the end and insert() would throw.
    entries[0].data.insert(entries[0].data.find("</Types>"),
                           R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)");
    // This adds the whole relationships part of the document, which suits a base package that has
    // none of its own.
    entries.emplace_back("word/_rels/document.xml.rels",
                         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)");
    // The part states no w:docDefaults, which the last section of the test below relies on: the
    // original's Normal then reads the built-in values.
    entries.emplace_back("word/styles.xml",
                         R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                         R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)"
                         R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/>)"
                         R"(<w:rPr><w:sz w:val=")" + *heading_size + R"("/></w:rPr></w:style></w:styles>)");
  }
  return testzip::build(entries);
}

// Returns the styles part as text, or an empty text when the package does not open or has no such
// part. A failure to open is reported but does not stop the caller, so a check that something is
// absent needs one beside it that something is present.
std::string styles_of(const std::string& redline) {
  auto p = opc::PartFs::open(redline);
  EXPECT_TRUE(p);
  return p ? p->part_string("word/styles.xml").value_or("") : "";
}

// Runs whole packages through the comparison three times: with the settings as they come, with
// merge_replaced_paragraphs off, and against a modified without a styles part.
TEST(StyleReconciliationSequence, GateAndMissingStylesLeaveTheDefinitionsAlone) {
  const std::string original = styled_package("36");
  const std::string modified = styled_package("44");
  // Used as constructed, so this also holds the gate to being on by default.
  comparer::DuzAzizazuvSettings on;
  const auto reconciled = compare_documents_impl(original, modified, on);
  ASSERT_TRUE(reconciled);
  // The record and the new size together show that the definitions were merged and not simply
  // replaced by either side's.
  EXPECT_NE(styles_of(*reconciled).find("rPrChange"), std::string::npos);
  EXPECT_NE(styles_of(*reconciled).find("<w:sz w:val=\"44\""), std::string::npos);
  // With the gate off the original's definitions stand, without change records.
  comparer::DuzAzizazuvSettings off;
  // The one setting that differs from the first run, so the missing records below are due to it.
  off.merge_replaced_paragraphs = false;
  const auto plain = compare_documents_impl(original, modified, off);
  ASSERT_TRUE(plain);
  // This would pass for an empty text as well; the search for 36 after it shows that the styles
  // part is there and is the original's.
  EXPECT_EQ(styles_of(*plain).find("rPrChange"), std::string::npos);
  EXPECT_NE(styles_of(*plain).find("<w:sz w:val=\"36\""), std::string::npos);
  // Without a modified styles part the original's definitions stand over
  // the factory's defaults: only Normal, resting on no other style, records
  // what the original's missing defaults gave it (10 points, no kerning).
  const auto bare = compare_documents_impl(original, styled_package(std::nullopt), on);
  ASSERT_TRUE(bare);
  const std::string kept = styles_of(*bare);
  // The searches that start at this position see Heading1 and what follows it, so a record on
  // Normal, which stands earlier, does not disturb them.
  const auto heading = kept.find("w:styleId=\"Heading1\"");
  ASSERT_NE(heading, std::string::npos);
  EXPECT_EQ(kept.find("rPrChange", heading), std::string::npos);
  EXPECT_NE(kept.find("<w:sz w:val=\"36\"", heading), std::string::npos);
  // The first record in the whole part. The check that follows places it ahead of Heading1, and
  // fails too when there is none, as npos is larger than a found position.
  const auto record = kept.find("rPrChange");
  ASSERT_LT(record, heading);
  // Sizes count half-points, so 20 is the 10 points that a document without defaults reads.
  EXPECT_NE(kept.find("<w:sz w:val=\"20\"", record), std::string::npos);
  // Searched from the paragraph defaults on. When those are missing the start is npos, nothing is
  // found and the check fails as it should.
  EXPECT_NE(kept.find("w:after=\"160\"", kept.find("pPrDefault")), std::string::npos);
}

// The heading rests on Normal in the redline (and the original), whose
// indent of nothing hides the one the document defaults give, and on a base
// of no indent in the modified, where its list's level indents it: the
// heading states the indent its list gives, as the modified's numbering
// defines it.
TEST(PinPropertiesOfRebasedStyles, AHeadingStatesTheIndentItsListGives) {
  // An indent the heading must not end up with: Normal's zero hides it in the redline, and the
  // modified has no defaults at all.
  const std::string defaults =
      "<w:docDefaults><w:pPrDefault><w:pPr><w:ind w:left=\"1134\" w:hanging=\"567\"/></w:pPr></w:pPrDefault>"
      "</w:docDefaults>";
  // Names the list and no level, which makes it the first one, numbered 0, as in the levels built
  // below.
  const std::string list = "<w:numPr><w:numId w:val=\"7\"/></w:numPr>";
  // Serves as the redline and as the original, so the difference in the heading's parent comes
  // from the modified alone.
  const std::string mine = defaults + NORMAL + "<w:pPr><w:ind w:left=\"0\" w:firstLine=\"0\"/></w:pPr></w:style>" +
                           H1 + "<w:basedOn w:val=\"Normal\"/><w:pPr>" + list + "</w:pPr></w:style>";
  // Here the heading rests on a style without an indent, so no value from the chain stands in the
  // way of the one its list level gives.
  const std::string theirs = NORMAL + "</w:style><w:style w:type=\"paragraph\" w:styleId=\"Default\">"
                             "<w:name w:val=\"Default\"/></w:style>" +
                             H1 + "<w:basedOn w:val=\"Default\"/><w:pPr>" + list + "</w:pPr></w:style>";
  // Makes a definition of level 0 around the given paragraph properties. It serves both inside an
  // abstract list and inside an override, since a w:lvl has the same form in either place.
  const auto level = [](const std::string& ppr) {
    return "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:pPr>" + ppr + "</w:pPr></w:lvl>";
  };
  // Leads from the list 7 of the heading to the abstract list 1. The override row spells out its
  // own w:num instead, as the override has to sit inside it.
  const std::string num7 = "<w:num w:numId=\"7\"><w:abstractNumId w:val=\"1\"/></w:num>";
  struct Row {
    const char* what;
    std::optional<std::string> numbering;  // the modified's, inner; none: not read
    // The text of the whole element, so both its values and the order of its attributes are
    // checked.
    std::string indent;                    // the heading's own w:ind afterwards; empty: none
  };
  // The rows follow the lookup. List 7 leads to abstract list 1 and its 432; a level inside an
  // override comes before that one, giving 720 and not 432; an abstract list with just a
  // w:numStyleLink is followed through the style name Outline to the abstract list that carries
  // the w:styleLink, and its 500. When the lookup ends without an indent the heading states none.
  const std::vector<Row> rows = {
      {"the abstract list's level", "<w:abstractNum w:abstractNumId=\"1\">" +
                                        level("<w:ind w:left=\"432\" w:hanging=\"432\"/>") + "</w:abstractNum>" + num7,
       "<w:ind w:left=\"432\" w:hanging=\"432\"/>"},
      {"a level override's own level",
       "<w:abstractNum w:abstractNumId=\"1\">" + level("<w:ind w:left=\"432\" w:hanging=\"432\"/>") +
           "</w:abstractNum><w:num w:numId=\"7\"><w:abstractNumId w:val=\"1\"/><w:lvlOverride w:ilvl=\"0\">" +
           level("<w:ind w:left=\"720\" w:hanging=\"360\"/>") + "</w:lvlOverride></w:num>",
       "<w:ind w:left=\"720\" w:hanging=\"360\"/>"},
      {"the list its numbering style links to",
       "<w:abstractNum w:abstractNumId=\"1\"><w:numStyleLink w:val=\"Outline\"/></w:abstractNum>"
       "<w:abstractNum w:abstractNumId=\"2\"><w:styleLink w:val=\"Outline\"/>" +
           level("<w:ind w:left=\"500\" w:hanging=\"250\"/>") + "</w:abstractNum>" + num7,
       "<w:ind w:left=\"500\" w:hanging=\"250\"/>"},
      // Nothing to state: the base's indent has no form stating it unset.
      {"a level of no indent", "<w:abstractNum w:abstractNumId=\"1\">" + level("<w:jc w:val=\"left\"/>") +
                                   "</w:abstractNum>" + num7,
       ""},
      {"a list the numbering does not define", "<w:abstractNum w:abstractNumId=\"1\"/>", ""},
      {"no numbering read", std::nullopt, ""},
  };
  for (const Row& row : rows) {
    xmllinq::Dom dom;
    // A tree apart from the original below, though the text is the same, because the pass writes
    // into this one.
    const NodeId r = parse_styles(dom, mine);
    const NodeId b = parse_styles(dom, theirs);
    const NodeId o = parse_styles(dom, mine);
    // Stays as constructed when a row has no numbering, which is how the last row tells the pass
    // that none was read.
    ListLevels levels;
    if (row.numbering) {
      // The rows give the inner markup, so the root is put around it here along with the
      // declaration of the w prefix they use. It is parsed into the same Dom as the styles, as the
      // pass gets one Dom for both.
      const auto doc = xmllinq::parse::parse_xdocument(
          dom, "<w:numbering xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" +
                   *row.numbering + "</w:numbering>");
      // A parsed document of this form has a root, so it is read without a check.
      levels.modified = *dom.root(doc);
    }
    // The result is not looked at, since what counts is the indent the heading ends up with, in
    // rows where one is written and in rows where none is.
    pin_properties_of_rebased_styles(dom, r, b, o, settings(), levels);
    const NodeId heading = styles_support::style_by_id(dom, r, "Heading1");
    // A heading without w:pPr and one whose w:pPr has no w:ind both come out as an empty text,
    // which is how a row says that no indent is expected.
    const auto ppr = dom.element(heading, namespaces::W::p_pr());
    const auto ind = ppr ? dom.element(*ppr, namespaces::W::name("ind")) : std::nullopt;
    EXPECT_EQ(ind ? styles_support::markup(dom, *ind) : std::string(), row.indent) << row.what;
  }
}

}  // namespace
