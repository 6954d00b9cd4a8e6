/*
 * Builds small numbering, style and document XML strings, parses them, and checks the list label
 * each paragraph gets, the label it had before tracked changes, and how a revised label is drawn.
 * The numbering object carries running counters, so check() visits paragraphs in document order
 * and a label depends on those before it. Later tests call the prior-list and label-revision
 * lookups directly, then restyle hand-made runs with a shared author colour table.
 */
#include "convert/list_label.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "namespaces.h"
#include "xmllinq/parse.h"

namespace convert {
namespace {

constexpr std::string_view NS =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

std::string numbering_part(std::string_view body) {
  return "<w:numbering " + std::string(NS) + ">" + std::string(body) +
         "</w:numbering>";
}

std::string styles_part(std::string_view body) {
  return "<w:styles " + std::string(NS) + ">" + std::string(body) + "</w:styles>";
}

// A paragraph with the given w:pPr content (none when empty).
std::string para(std::string_view ppr) {
  if (ppr.empty()) return "<w:p><w:r><w:t>x</w:t></w:r></w:p>";
  return "<w:p><w:pPr>" + std::string(ppr) + "</w:pPr><w:r><w:t>x</w:t></w:r></w:p>";
}

// The extra XML lands after w:numPr but still inside w:pPr, which is where a paragraph mark's
// w:rPr or a w:pPrChange belongs.
std::string numbered(int num_id, int ilvl = 0, std::string_view extra = "") {
  return "<w:numPr><w:ilvl w:val=\"" + std::to_string(ilvl) +
         "\"/><w:numId w:val=\"" + std::to_string(num_id) + "\"/></w:numPr>" +
         std::string(extra);
}

// Inside the paragraph's own w:rPr, w:ins marks the paragraph mark as inserted, not the text of
// its runs.
constexpr std::string_view INS_MARK =
    "<w:rPr><w:ins w:id=\"1\" w:author=\"Ann\"/></w:rPr>";
constexpr std::string_view DEL_MARK =
    "<w:rPr><w:del w:id=\"2\" w:author=\"Bob\"/></w:rPr>";

// Old numbering in a w:pPrChange by Cy.
std::string changed_from(std::string_view old_ppr) {
  return "<w:pPrChange w:id=\"9\" w:author=\"Cy\"><w:pPr>" +
         std::string(old_ppr) + "</w:pPr></w:pPrChange>";
}

// The node ids mean something only together with the DOM they were found in, so both travel as one
// value.
struct Doc {
  xmllinq::Dom dom;
  std::vector<xmllinq::NodeId> paras;
};

Doc body(const std::vector<std::string>& paragraphs) {
  Doc d;
  std::string xml = "<w:document " + std::string(NS) + "><w:body>";
  for (const auto& p : paragraphs) xml += p;
  xml += "</w:body></w:document>";
  auto doc = xmllinq::parse::parse_xdocument(d.dom, xml);
  // Ids come in document order, so paras[i] is the paragraph built from paragraphs[i].
  d.paras = d.dom.descendants(*d.dom.root(doc), namespaces::W::p());
  return d;
}

// Lists 1 and 2 point at the same abstract definition and so share counters. List 3 has its own,
// whose level 0 is linked to Heading1 and names no number format; the tests expect plain digits
// there.
const std::string DECIMAL_LIST = numbering_part(
    "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\">"
    "<w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/></w:lvl>"
    "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"lowerLetter\"/>"
    "<w:lvlText w:val=\"%2)\"/></w:lvl></w:abstractNum>"
    "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\">"
    "<w:pStyle w:val=\"Heading1\"/><w:lvlText w:val=\"Ch %1\"/></w:lvl>"
    "</w:abstractNum>"
    "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
    "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"0\"/></w:num>"
    "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"1\"/></w:num>");

// Other names list 3 itself, although that list's level is linked to Heading1. This sets up the
// case where a style uses a level that belongs to another style.
const StyleSheet STYLES = parse_styles_xml(styles_part(
    "<w:style w:type=\"paragraph\" w:styleId=\"ListPara\"><w:pPr>"
    "<w:numPr><w:numId w:val=\"2\"/></w:numPr><w:ind w:left=\"720\"/></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:pPr>"
    "<w:numPr><w:numId w:val=\"3\"/></w:numPr></w:pPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Other\"><w:basedOn w:val=\"Heading1\"/>"
    "<w:pPr><w:numPr><w:numId w:val=\"3\"/></w:numPr></w:pPr></w:style>"));

// prior is expected only where a paragraph kept its list and level but its number shifted; an
// inserted, deleted or relisted paragraph expects none.
struct Want {
  std::string label;
  std::string num_id;
  std::uint32_t ilvl;
  std::optional<std::string> prior;
};

void check(const std::string& numbering_xml, const std::vector<std::string>& ps,
           const std::vector<Want>& want) {
  Numbering n = parse_numbering_xml(numbering_xml, {});
  Doc d = body(ps);
  // Stops here on a mismatch, since the loop indexes d.paras by the size of want.
  ASSERT_EQ(d.paras.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    // Call this once per paragraph and in order: it advances the counters in n and sets
    // n.prior_label, which must be read before the next call.
    ListMarker m = list_marker(d.dom, d.paras[i], STYLES, n);
    EXPECT_EQ(m.label, want[i].label) << "paragraph " << i;
    EXPECT_EQ(m.num_id, want[i].num_id) << "paragraph " << i;
    EXPECT_EQ(m.ilvl, want[i].ilvl) << "paragraph " << i;
    EXPECT_EQ(n.prior_label, want[i].prior) << "paragraph " << i;
  }
}

TEST(ListMarker, DirectAndStyleNumbering) {
  // Level 0 counts 1, 2, 3, 4 over the first, fourth, fifth and sixth paragraphs; the level 1
  // paragraph between them neither advances nor resets it.
  check(DECIMAL_LIST,
        {para(numbered(1)), para(""), para(numbered(1, 1)),
         para("<w:pStyle w:val=\"ListPara\"/>"),
         para("<w:pStyle w:val=\"ListPara\"/><w:numPr><w:ilvl w:val=\"1\"/></w:numPr>"),
         para(numbered(1)), para(numbered(7))},
        {{"1.\t", "1", 0, {}},
         {"", "", 0, {}},
         {"a)\t", "1", 1, {}},
         // Lists 1 and 2 share their definition and count on together.
         {"2.\t", "2", 0, {}},
         // A level without a list id on the paragraph is not used.
         {"3.\t", "2", 0, {}},
         {"4.\t", "1", 0, {}},
         // A list no w:num defines: empty label, no counter.
         {"", "7", 0, {}}});
}

TEST(ListMarker, DirectListZeroWinsOverTheStyle) {
  Numbering n = parse_numbering_xml(DECIMAL_LIST, {});
  Doc d = body({para("<w:pStyle w:val=\"ListPara\"/><w:numPr><w:numId w:val=\"0\"/></w:numPr>"),
                para("<w:pStyle w:val=\"ListPara\"/>")});
  EXPECT_EQ(list_marker(d.dom, d.paras[0], STYLES, n), (ListMarker{"", "0", 0}));
  // Still number 1, so the paragraph with list 0 did not count in the style's list 2.
  EXPECT_EQ(list_marker(d.dom, d.paras[1], STYLES, n), (ListMarker{"1.\t", "2", 0}));
  EXPECT_EQ(n.next_number("0", 0), 0u);
}

// Other reports list 3 but gets no label and leaves the counter alone; otherwise the two headings
// would read Ch 2 and Ch 4.
TEST(ListMarker, LevelLinkedToAnotherStyleCountsNothing) {
  check(DECIMAL_LIST,
        {para("<w:pStyle w:val=\"Other\"/>"), para("<w:pStyle w:val=\"Heading1\"/>"),
         para("<w:pStyle w:val=\"Other\"/>"), para("<w:pStyle w:val=\"Heading1\"/>")},
        {{"", "3", 0, {}}, {"Ch 1\t", "3", 0, {}}, {"", "3", 0, {}},
         {"Ch 2\t", "3", 0, {}}});
}

// Two counts run side by side. The current one gives 1, 2, 3, 4; the one before the changes skips
// the inserted paragraph and gives 2 and 3 to the last two.
TEST(ListMarker, InsertedParagraphRenumbersTheRest) {
  check(DECIMAL_LIST,
        {para(numbered(1)), para(numbered(1, 0, INS_MARK)), para(numbered(1)),
         para(numbered(1))},
        {{"1.\t", "1", 0, {}},
         {"2.\t", "1", 0, {}},
         {"3.\t", "1", 0, "2.\t"},
         {"4.\t", "1", 0, "3.\t"}});
}

// The deleted paragraph shows 2 without using it up in the current count, so the next one is also
// 2, while before the deletion it was 3.
TEST(ListMarker, DeletedParagraphCountsOnlyBefore) {
  check(DECIMAL_LIST,
        {para(numbered(1)), para(numbered(1, 0, DEL_MARK)), para(numbered(1))},
        {{"1.\t", "1", 0, {}}, {"2.\t", "1", 0, {}}, {"2.\t", "1", 0, "3.\t"}});
}

// The middle paragraph counts only in the old numbering, so the last one moves from 3 to 2.
TEST(ListMarker, NumberingRemovedByAPropertyChange) {
  check(DECIMAL_LIST,
        {para(numbered(1)), para(changed_from(numbered(1))), para(numbered(1))},
        {{"1.\t", "1", 0, {}}, {"", "", 0, {}}, {"2.\t", "1", 0, "3.\t"}});
}

// The old count is 1, 2, 3, 4 for the first four paragraphs, as the second was then at level 0 and
// the fourth was in list 2 through its style. The current count gives the second a) instead, so
// the third and fourth drop to 2 and 3. The last has no old number to report.
TEST(ListMarker, ListOrLevelChangedByAPropertyChange) {
  check(DECIMAL_LIST,
        {para(numbered(1)),
         para(numbered(1, 1, changed_from(numbered(1)))),
         para(numbered(1)),
         // numbered before through its style, unchanged now
         para(numbered(2, 0, changed_from("<w:pStyle w:val=\"ListPara\"/>"))),
         // was not numbered before
         para(numbered(1, 0, changed_from("<w:jc w:val=\"center\"/>")))},
        {{"1.\t", "1", 0, {}},
         {"a)\t", "1", 1, {}},
         {"2.\t", "1", 0, "3.\t"},
         {"3.\t", "2", 0, "4.\t"},
         {"4.\t", "1", 0, {}}});
}

// No w:pPrChange at all differs from one that records no list: an empty old w:pPr or list id 0
// gives not_numbered. An old style alone is enough to give its list.
TEST(ListMarker, PriorList) {
  Doc d = body({para(numbered(1)), para(changed_from(numbered(4, 2))),
                para(changed_from("<w:numPr><w:numId w:val=\"0\"/></w:numPr>")),
                para(changed_from("<w:pStyle w:val=\"Heading1\"/>")),
                para(changed_from(""))});
  PriorList a = prior_list(d.dom, d.paras[0], STYLES);
  EXPECT_EQ(a.state, PriorList::State::none_recorded);
  PriorList b = prior_list(d.dom, d.paras[1], STYLES);
  EXPECT_EQ(b.state, PriorList::State::numbered);
  EXPECT_EQ(b.num_id, "4");
  EXPECT_EQ(b.ilvl, 2u);
  EXPECT_EQ(prior_list(d.dom, d.paras[2], STYLES).state,
            PriorList::State::not_numbered);
  PriorList s = prior_list(d.dom, d.paras[3], STYLES);
  EXPECT_EQ(s.state, PriorList::State::numbered);
  EXPECT_EQ(s.num_id, "3");
  EXPECT_EQ(prior_list(d.dom, d.paras[4], STYLES).state,
            PriorList::State::not_numbered);
}

// The last two arguments are the paragraph's current list and level. The label counts as inserted
// when the paragraph mark is, or when the recorded old list or level differs; a change that kept
// both gives nothing. A missing author becomes an empty string.
TEST(ListMarker, LabelRevision) {
  Doc d = body({para(numbered(1, 0, INS_MARK)),
                para(numbered(1, 1, changed_from(numbered(1)))),
                para(numbered(1, 0, changed_from(numbered(1)))), para(numbered(1)),
                para(numbered(1, 0, "<w:pPrChange><w:pPr/></w:pPrChange>"))});
  EXPECT_EQ(label_rev(d.dom, d.paras[0], STYLES, "1", 0),
            (Revision{RevKind::inserted, "Ann"}));
  EXPECT_EQ(label_rev(d.dom, d.paras[1], STYLES, "1", 1),
            (Revision{RevKind::inserted, "Cy"}));
  EXPECT_EQ(label_rev(d.dom, d.paras[2], STYLES, "1", 0), std::nullopt);
  EXPECT_EQ(label_rev(d.dom, d.paras[3], STYLES, "1", 0), std::nullopt);
  EXPECT_EQ(label_rev(d.dom, d.paras[4], STYLES, "1", 0),
            (Revision{RevKind::inserted, ""}));
}

std::vector<TextRun> label_runs() {
  TextRun label;
  label.text = "3.\t";
  label.is_list_label = true;
  TextRun body;
  body.text = "text";
  return {label, body};
}

TEST(ReviseListLabel, RevisionLookOrOldLabel) {
  // Shared by the blocks below, so their order matters: Bob takes the first palette colour, and
  // the later label without a revision of its own takes the second.
  AuthorColors colors;
  {
    auto runs = label_runs();
    revise_list_label(runs, Revision{RevKind::deleted, "Bob"}, "9.", colors);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[0].revised);
    EXPECT_TRUE(runs[0].style.strike);
    // The conventional marks: a deleted label is red, as its text.
    EXPECT_EQ(runs[0].style.color, Rgb::from_hex(0xFF0000));
  }
  {
    // The style applies while this object lives, so it must be created before the call; the later
    // block without one sees the conventional style again.
    RevisionStyleScope word(RevisionStyle{RevisionStyle::Kind::word, {}});
    auto runs = label_runs();
    revise_list_label(runs, Revision{RevKind::deleted, "Bob"}, "9.", colors);
    EXPECT_TRUE(runs[0].style.strike);
    EXPECT_EQ(runs[0].style.color, Rgb::from_hex(AuthorColors::PALETTE[0]));
  }
  {
    RevisionStyleScope word(RevisionStyle{RevisionStyle::Kind::word, {}});
    auto runs = label_runs();
    // The old label becomes a separate unmarked run in front, with its trailing space and tab
    // trimmed so that the new label's tab alone sets the gap.
    revise_list_label(runs, std::nullopt, std::string("2. \t"), colors);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].text, "2.");
    EXPECT_FALSE(runs[0].revised);
    EXPECT_FALSE(runs[0].style.underline);
    EXPECT_EQ(runs[1].text, "3.\t");
    EXPECT_TRUE(runs[1].revised);
    EXPECT_TRUE(runs[1].style.underline);
    EXPECT_EQ(runs[1].style.color, Rgb::from_hex(AuthorColors::PALETTE[1]));
  }
  {
    auto runs = label_runs();  // conventional style: old labels not shown
    revise_list_label(runs, std::nullopt, std::string("2."), colors);
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_FALSE(runs[0].revised);
  }
  {
    auto runs = label_runs();
    // Without the flag the first run is ordinary text and must stay untouched, even with a
    // revision given; an empty run list is accepted too.
    runs[0].is_list_label = false;
    revise_list_label(runs, Revision{RevKind::inserted, "Ann"}, std::nullopt, colors);
    EXPECT_FALSE(runs[0].revised);
    std::vector<TextRun> none;
    revise_list_label(none, Revision{RevKind::inserted, "Ann"}, std::nullopt, colors);
    EXPECT_TRUE(none.empty());
  }
}

TEST(AuthorColorsTest, NumberedInOrderOfAppearanceAndCycling) {
  AuthorColors c;
  EXPECT_EQ(c.color("b"), Rgb::from_hex(AuthorColors::PALETTE[0]));
  EXPECT_EQ(c.color("a"), Rgb::from_hex(AuthorColors::PALETTE[1]));
  EXPECT_EQ(c.color("b"), Rgb::from_hex(AuthorColors::PALETTE[0]));
  // Adds 18 authors to the two above, making 20. The next one wraps to the first colour, which
  // holds only while the palette size divides 20.
  for (int i = 2; i < 20; ++i) c.color("author" + std::to_string(i));
  EXPECT_EQ(c.color("twenty-first"), Rgb::from_hex(AuthorColors::PALETTE[0]));
}

}  // namespace
}  // namespace convert
