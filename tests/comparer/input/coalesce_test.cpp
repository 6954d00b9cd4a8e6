/*
 * Parses small bodies, merges neighbouring runs and tracked deletions in them, and compares what
 * is left in the tree. One table of paragraphs drives two tests: each entry alone, and then all
 * entries joined into two stories, where neither the way of calling nor the thread setting may
 * change the result. Two tests compare node ids before and after, to tell a paragraph left or
 * edited where it stands from one that is rebuilt. Two sweeps write attribute values straight into
 * the tree and take the serialiser's output as the measure of whether two sets of properties are
 * equal.
 */
#include "comparer/input/coalesce.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "comparer/body.h"
#include "comparer/produce/markup_support.h"
#include "namespaces.h"
#include "xmllinq/serialize.h"

namespace {

using markup_test::xml;
using xmllinq::Dom;
using xmllinq::NodeId;
namespace input = comparer::input;

// One paragraph and the markup it must become. The entries are also strung together into longer
// stories, so each paragraph has to be a complete w:p whose result does not depend on the
// paragraphs around it.
struct Case {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char* name;
  std::string paragraph;
  // Compared as a string, so the order of attributes counts as well as their values.
  std::string expected;
};

// gtest finds this function through the type of its argument and prints the name in failure
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Coalesce : public ::testing::TestWithParam<Case> {};

TEST_P(Coalesce, MergesWhatMayMerge) {
  const Case& c = GetParam();
  Dom dom;
  const NodeId body = comparer_test::parse_body(dom, c.paragraph);
  // The id is taken before coalescing and used after it. The test thus relies on the paragraph
  // element itself staying in the tree, even when its children are rebuilt.
  const NodeId p = dom.elements(body).front();
  // In DeletedWrappers, two w:del with the same author and date but ids 1 and 2 become one that
  // keeps id 1 and holds xy. The two w:ins after them stay apart although they differ only in id
  // and text, so insertions do not follow the rule for deletions.
  input::coalesce_all_paragraphs(dom, body);
  EXPECT_EQ(xml(dom, p), c.expected);
}

// Has to be defined above PARAGRAPHS, which is built from it: both are initialised at run time, in
// the order in which they are written in this file.
const std::string B = "<w:rPr><w:b/></w:rPr>";

// In a merge the first run or deletion keeps its attributes and the later ones give their text:
// Hel, lo and " world" become one w:t in the run with rsidR 7. The result has xml:space only if it
// begins or ends with a blank, and tab, U+00A0 and U+3000 count as blanks. Lone runs are brought
// to the same shape, with w:rPr first and pt:Unid gone from the text. Literals are split after an
// escape such as \xA0 when an a follows, since the escape would take that letter as another hex
// digit.
const std::vector<Case> PARAGRAPHS = {
        Case{"EqualRuns",
             "<w:p pt:Unid=\"1\"><w:r w:rsidR=\"7\">" + B + "<w:t>Hel</w:t></w:r><w:r>" + B + "<w:t>lo</w:t></w:r><w:r>" + B +
                 "<w:t xml:space=\"preserve\"> world</w:t></w:r></w:p>",
             "<w:p pt:Unid=\"1\"><w:r w:rsidR=\"7\">" + B + "<w:t>Hello world</w:t></w:r></w:p>"},
        Case{"TrailingBlankPreserved", "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t xml:space=\"preserve\">b </w:t></w:r></w:p>",
             "<w:p><w:r><w:t xml:space=\"preserve\">ab </w:t></w:r></w:p>"},
        Case{"LoneRunsTakeTheMergedShape",
             "<w:p><w:r><w:t xml:space=\"preserve\" pt:Unid=\"5\">a</w:t></w:r><w:bookmarkStart/><w:r><w:t>b</w:t>" + B +
                 "</w:r><w:bookmarkStart/><w:r><!--c--><w:t>c </w:t></w:r><w:bookmarkStart/><w:r>" + B + B +
                 "<w:t>d</w:t></w:r><w:r><w:t pt:Unid=\"6\">e </w:t></w:r></w:p>",
             "<w:p><w:r><w:t>a</w:t></w:r><w:bookmarkStart/><w:r>" + B +
                 "<w:t>b</w:t></w:r><w:bookmarkStart/><w:r><w:t xml:space=\"preserve\">c </w:t></w:r><w:bookmarkStart/><w:r>" + B +
                 "<w:t>d</w:t></w:r><w:r><w:t xml:space=\"preserve\">e </w:t></w:r></w:p>"},
        Case{"AttributeOrderKeepsApart",
             "<w:p><w:r><w:rPr><w:u w:val=\"single\" w:color=\"red\"/></w:rPr><w:t>a</w:t></w:r>"
             "<w:r><w:rPr><w:u w:color=\"red\" w:val=\"single\"/></w:rPr><w:t>b</w:t></w:r></w:p>",
             "<w:p><w:r><w:rPr><w:u w:val=\"single\" w:color=\"red\"/></w:rPr><w:t>a</w:t></w:r>"
             "<w:r><w:rPr><w:u w:color=\"red\" w:val=\"single\"/></w:rPr><w:t>b</w:t></w:r></w:p>"},
        Case{"StampsKeepApart", "<w:p><w:r pt:PreDelete=\"orig\"><w:t>a</w:t></w:r><w:r pt:PreDelete=\"rev\"><w:t>b</w:t></w:r></w:p>",
             "<w:p><w:r pt:PreDelete=\"orig\"><w:t>a</w:t></w:r><w:r pt:PreDelete=\"rev\"><w:t>b</w:t></w:r></w:p>"},
        Case{"TwoContentElementsStay", "<w:p><w:r><w:t>a</w:t><w:tab/></w:r><w:r><w:t>b</w:t></w:r></w:p>",
             "<w:p><w:r><w:t>a</w:t><w:tab/></w:r><w:r><w:t>b</w:t></w:r></w:p>"},
        Case{"InstructionRuns",
             "<w:p><w:r><w:instrText>A</w:instrText></w:r><w:r><w:instrText>B</w:instrText></w:r><w:r><w:t>c</w:t></w:r></w:p>",
             "<w:p><w:r><w:instrText>AB</w:instrText></w:r><w:r><w:t>c</w:t></w:r></w:p>"},
        Case{"DeletedWrappers",
             "<w:p><w:del w:id=\"1\" w:author=\"a\" w:date=\"d\"><w:r><w:delText>x</w:delText></w:r></w:del>"
             "<w:del w:id=\"2\" w:author=\"a\" w:date=\"d\"><w:r><w:delText>y</w:delText></w:r></w:del>"
             "<w:ins w:id=\"3\"><w:r><w:t>i</w:t></w:r></w:ins><w:ins w:id=\"4\"><w:r><w:t>j</w:t></w:r></w:ins></w:p>",
             "<w:p><w:del w:id=\"1\" w:author=\"a\" w:date=\"d\"><w:r><w:delText>xy</w:delText></w:r></w:del>"
             "<w:ins w:id=\"3\"><w:r><w:t>i</w:t></w:r></w:ins><w:ins w:id=\"4\"><w:r><w:t>j</w:t></w:r></w:ins></w:p>"},
        // Deletions merge when their keys are equal, told apart by what
        // their runs' properties write.
        Case{"DeletionsWithLikePropertiesMerge",
             "<w:p><w:del w:id=\"1\" w:author=\"a\" w:date=\"d\"><w:r>" + B + "<w:delText>x</w:delText></w:r></w:del>"
             "<w:del w:id=\"2\" w:author=\"a\" w:date=\"d\"><w:r>" + B + "<w:delText>y</w:delText></w:r></w:del></w:p>",
             "<w:p><w:del w:id=\"1\" w:author=\"a\" w:date=\"d\"><w:r>" + B + "<w:delText>xy</w:delText></w:r></w:del></w:p>"},
        Case{"DeletionsWithOtherPropertiesStay",
             "<w:p><w:del w:id=\"1\" w:author=\"a\"><w:r>" + B + "<w:delText>x</w:delText></w:r></w:del>"
             "<w:del w:id=\"2\" w:author=\"a\"><w:r><w:rPr><w:i/></w:rPr><w:delText>y</w:delText></w:r></w:del></w:p>",
             "<w:p><w:del w:id=\"1\" w:author=\"a\"><w:r>" + B + "<w:delText>x</w:delText></w:r></w:del>"
             "<w:del w:id=\"2\" w:author=\"a\"><w:r><w:rPr><w:i/></w:rPr><w:delText>y</w:delText></w:r></w:del></w:p>"},
        Case{"DeletionWithPropertiesOnOneSideStays",
             "<w:p><w:del w:id=\"1\"><w:r><w:delText>x</w:delText></w:r></w:del>"
             "<w:del w:id=\"2\"><w:r>" + B + "<w:delText>y</w:delText></w:r></w:del></w:p>",
             "<w:p><w:del w:id=\"1\"><w:r><w:delText>x</w:delText></w:r></w:del>"
             "<w:del w:id=\"2\"><w:r>" + B + "<w:delText>y</w:delText></w:r></w:del></w:p>"},
        Case{"DeletionsOfTwoAuthorsStay",
             "<w:p><w:del w:id=\"1\" w:author=\"a\"><w:r><w:delText>x</w:delText></w:r></w:del>"
             "<w:del w:id=\"2\" w:author=\"b\"><w:r><w:delText>y</w:delText></w:r></w:del></w:p>",
             "<w:p><w:del w:id=\"1\" w:author=\"a\"><w:r><w:delText>x</w:delText></w:r></w:del>"
             "<w:del w:id=\"2\" w:author=\"b\"><w:r><w:delText>y</w:delText></w:r></w:del></w:p>"},
        Case{"DeletionsWithOtherStampsStay",
             "<w:p><w:del w:id=\"1\"><w:r pt:PreDelete=\"orig\"><w:delText>x</w:delText></w:r></w:del>"
             "<w:del w:id=\"2\"><w:r pt:PreDelete=\"rev\"><w:delText>y</w:delText></w:r></w:del></w:p>",
             "<w:p><w:del w:id=\"1\"><w:r pt:PreDelete=\"orig\"><w:delText>x</w:delText></w:r></w:del>"
             "<w:del w:id=\"2\"><w:r pt:PreDelete=\"rev\"><w:delText>y</w:delText></w:r></w:del></w:p>"},
        Case{"DeletionsWithPropertiesWrittenApartStay",
             "<w:p><w:del w:id=\"1\"><w:r><w:rPr><w:rFonts w:ascii=\"\xC3\xA9\"/></w:rPr><w:delText>x</w:delText></w:r></w:del>"
             "<w:del w:id=\"2\"><w:r><w:rPr><w:rFonts w:ascii=\"e\"/></w:rPr><w:delText>y</w:delText></w:r></w:del>"
             "<w:del w:id=\"3\"><w:r><w:rPr><w:rFonts w:ascii=\"e\"/></w:rPr><w:delText>z</w:delText></w:r></w:del></w:p>",
             "<w:p><w:del w:id=\"1\"><w:r><w:rPr><w:rFonts w:ascii=\"\xC3\xA9\"/></w:rPr><w:delText>x</w:delText></w:r></w:del>"
             "<w:del w:id=\"2\"><w:r><w:rPr><w:rFonts w:ascii=\"e\"/></w:rPr><w:delText>yz</w:delText></w:r></w:del></w:p>"},
        Case{"DeletionHoldingABookmarkStays",
             "<w:p><w:del w:id=\"1\"><w:r><w:delText>x</w:delText></w:r><w:bookmarkStart w:id=\"9\"/></w:del>"
             "<w:del w:id=\"2\"><w:r><w:delText>y</w:delText></w:r></w:del></w:p>",
             "<w:p><w:del w:id=\"1\"><w:r><w:delText>x</w:delText></w:r><w:bookmarkStart w:id=\"9\"/></w:del>"
             "<w:del w:id=\"2\"><w:r><w:delText>y</w:delText></w:r></w:del></w:p>"},
        Case{"BookmarkKeepsApart", "<w:p><w:r><w:t>a</w:t></w:r><w:bookmarkStart/><w:bookmarkEnd/><w:r><w:t>b</w:t></w:r></w:p>",
             "<w:p><w:r><w:t>a</w:t></w:r><w:bookmarkStart/><w:bookmarkEnd/><w:r><w:t>b</w:t></w:r></w:p>"},
        Case{"AnnotationsWithoutStampMerge",
             "<w:p><w:r pt:Unid=\"1\"><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>",
             "<w:p><w:r pt:Unid=\"1\"><w:t>ab</w:t></w:r></w:p>"},
        Case{"StrayTextDroppedWhereNothingMerges", "<w:p><w:r><w:t>a</w:t></w:r>x<w:bookmarkStart/></w:p>",
             "<w:p><w:r><w:t>a</w:t></w:r><w:bookmarkStart/></w:p>"},
        Case{"PropertiesHoldingTextGiveItToTheRun",
             "<w:p><w:r><w:rPr><w:t>x</w:t></w:rPr><w:t>a </w:t></w:r></w:p>",
             "<w:p><w:r><w:rPr><w:t>x</w:t></w:rPr><w:t xml:space=\"preserve\">xa </w:t></w:r></w:p>"},
        Case{"RebuiltParagraphSettlesLoneRuns",
             "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r><w:bookmarkStart/><w:r><w:t xml:space=\"preserve\">c</w:t>"
             "</w:r><w:bookmarkStart/><w:r>" + B + "<w:t> d</w:t></w:r><w:bookmarkStart/><w:r><w:t>e</w:t></w:r></w:p>",
             "<w:p><w:r><w:t>ab</w:t></w:r><w:bookmarkStart/><w:r><w:t>c</w:t></w:r><w:bookmarkStart/><w:r>" + B +
                 "<w:t xml:space=\"preserve\"> d</w:t></w:r><w:bookmarkStart/><w:r><w:t>e</w:t></w:r></w:p>"},
        Case{"RebuiltParagraphGathersTextOfProperties",
             "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r><w:bookmarkStart/><w:r><w:rPr><w:t>x</w:t></w:rPr>"
             "<w:t>c</w:t></w:r><w:r><w:rPr><w:t>x</w:t></w:rPr><w:t>d</w:t></w:r></w:p>",
             "<w:p><w:r><w:t>ab</w:t></w:r><w:bookmarkStart/><w:r><w:rPr><w:t>x</w:t></w:rPr><w:t>xcxd</w:t></w:r></w:p>"},
        Case{"SpaceMarkerFollowsLeadingAndTrailingBlanks",
             "<w:p><w:r><w:t>\ta</w:t></w:r><w:bookmarkStart/><w:r><w:t xml:space=\"preserve\">a\xC3\xA9</w:t></w:r>"
             "<w:bookmarkStart/><w:r><w:t>\xC2\xA0" "a</w:t></w:r><w:bookmarkStart/><w:r><w:t>a\xE3\x80\x80</w:t></w:r>"
             "<w:bookmarkStart/><w:r><w:t xml:space=\"preserve\">\xC3\xA9" "a</w:t></w:r></w:p>",
             "<w:p><w:r><w:t xml:space=\"preserve\">\ta</w:t></w:r><w:bookmarkStart/><w:r><w:t>a\xC3\xA9</w:t></w:r>"
             "<w:bookmarkStart/><w:r><w:t xml:space=\"preserve\">\xC2\xA0" "a</w:t></w:r><w:bookmarkStart/><w:r>"
             "<w:t xml:space=\"preserve\">a\xE3\x80\x80</w:t></w:r><w:bookmarkStart/><w:r><w:t>\xC3\xA9" "a</w:t></w:r></w:p>"},
        Case{"TextBoxParagraphsUntouched",
             "<w:p><w:r><w:drawing><w:txbxContent><w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p></w:txbxContent></w:drawing></w:r></w:p>",
             "<w:p><w:r><w:drawing><w:txbxContent><w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p></w:txbxContent></w:drawing></w:r></w:p>"},
        // The runs around a text box merge: the paragraph is rebuilt and
        // the run holding the box copied, the box's paragraph as it was.
        Case{"RunsAroundATextBoxMerge",
             "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r><w:r><w:drawing><w:txbxContent><w:p><w:r><w:t>c</w:t></w:r>"
             "<w:r><w:t>d</w:t></w:r></w:p></w:txbxContent></w:drawing></w:r></w:p>",
             "<w:p><w:r><w:t>ab</w:t></w:r><w:r><w:drawing><w:txbxContent><w:p><w:r><w:t>c</w:t></w:r>"
             "<w:r><w:t>d</w:t></w:r></w:p></w:txbxContent></w:drawing></w:r></w:p>"}};

// ValuesIn copies the table, so the parameter a test gets is a copy of its entry and not a
// reference into PARAGRAPHS.
INSTANTIATE_TEST_SUITE_P(Paragraphs, Coalesce, ::testing::ValuesIn(PARAGRAPHS),
                         [](const auto& info) { return std::string(info.param.name); });

// Two stories coalesced together give what coalescing one and then the
// other gives, whether what they read is read first on a core each or not:
// every paragraph of the table in one story, and in the other in the
// opposite order.
TEST(Coalesce, BothStoriesAsOneAfterTheOther) {
  // The two stories hold the same paragraphs in a different order, so text that ended up in the
  // wrong story would show in the comparison.
  std::string forward, backward;
  for (const Case& c : PARAGRAPHS) forward += c.paragraph;
  for (auto it = PARAGRAPHS.rbegin(); it != PARAGRAPHS.rend(); ++it) backward += it->paragraph;
  // Way 0 coalesces the stories one after the other and gives the reference; ways 1 and 2 use the
  // joint call with its last argument false and true. Coalescing changes the tree, so each way
  // parses afresh into a Dom of its own, which holds both bodies.
  const auto coalesced = [&](int way) {
    Dom dom;
    const NodeId first = comparer_test::parse_body(dom, forward);
    const NodeId second = comparer_test::parse_body(dom, backward);
    if (way == 0) {
      input::coalesce_all_paragraphs(dom, first);
      input::coalesce_all_paragraphs(dom, second);
    } else {
      input::coalesce_all_paragraphs_of_both(dom, first, second, way == 2);
    }
    // The bar does not occur in the markup of the table, so the first one found below is the
    // border between the stories.
    return xml(dom, first) + "|" + xml(dom, second);
  };
  const char* was = std::getenv("QRV_THREADS");
  // The pointer from getenv may no longer be valid once setenv has changed the variable, so the
  // value is copied first. An empty optional records that the variable was not set at all, which
  // is not the same as set to nothing.
  const std::optional<std::string> kept = was ? std::optional<std::string>(was) : std::nullopt;
  setenv("QRV_THREADS", "2", 1);
  const std::string one_then_other = coalesced(0);
  EXPECT_EQ(coalesced(1), one_then_other);
  EXPECT_EQ(coalesced(2), one_then_other);
  // The reference is still the one made with the setting at 2, so this compares the joint call
  // across settings as well as with the separate calls.
  setenv("QRV_THREADS", "1", 1);
  EXPECT_EQ(coalesced(2), one_then_other);
  // Leaves the environment as it was found for tests that run later in the same process. The
  // checks above are EXPECT and not ASSERT, so a mismatch does not return from the test before
  // this point.
  if (kept) setenv("QRV_THREADS", kept->c_str(), 1);
  else unsetenv("QRV_THREADS");
  // Each story reads as its paragraphs coalesced one by one.
  std::string expected;
  // Only the first story can be held against this text, because its paragraphs stand in the order
  // of the table.
  for (const Case& c : PARAGRAPHS) expected += c.expected;
  Dom dom;
  // The expected paragraphs are parsed and serialised too, so that the body element around them is
  // written the same way on both sides.
  EXPECT_EQ(one_then_other.substr(0, one_then_other.find('|')), xml(dom, comparer_test::parse_body(dom, expected)));
}

TEST(Coalesce, ParagraphWithNothingToMergeKeepsItsChildren) {
  Dom dom;
  // The bookmark keeps the runs apart, and each text already has the right marker: none for a, and
  // preserve for "b " with its trailing blank. That leaves nothing to merge and nothing to settle.
  const NodeId body = comparer_test::parse_body(
      dom, "<w:p><w:r>" + B + "<w:t>a</w:t></w:r><w:bookmarkStart/><w:r><w:t xml:space=\"preserve\">b </w:t></w:r></w:p>");
  const NodeId p = dom.elements(body).front();
  const auto before = dom.elements(p);
  // Read after the parse, so that only coalescing can account for a difference. Comparing it also
  // catches a write that changes the version while leaving the children and the markup as they
  // were.
  const auto version = dom.version();
  input::coalesce_all_paragraphs(dom, body);
  EXPECT_EQ(dom.elements(p), before);
  EXPECT_EQ(dom.version(), version);
}

// Lone runs whose text elements only need their attributes or text set
// are settled where they stand: the paragraph keeps its child nodes.
TEST(Coalesce, LoneRunsSettledInPlaceKeepTheirNodes) {
  Dom dom;
  const NodeId body = comparer_test::parse_body(
      dom, "<w:p><w:r><w:t xml:space=\"preserve\" pt:Unid=\"5\">a</w:t></w:r><w:bookmarkStart/><w:r>" + B +
               "<w:t>b </w:t></w:r></w:p>");
  const NodeId p = dom.elements(body).front();
  // The first text loses its xml:space and pt:Unid, and the second gains xml:space for its
  // trailing blank. These are real edits, so the version is not compared here; only the ids of the
  // paragraph's children must stay.
  const auto before = dom.elements(p);
  input::coalesce_all_paragraphs(dom, body);
  EXPECT_EQ(dom.elements(p), before);
  EXPECT_EQ(xml(dom, p), "<w:p><w:r><w:t>a</w:t></w:r><w:bookmarkStart/><w:r>" + B +
                             "<w:t xml:space=\"preserve\">b </w:t></w:r></w:p>");
}

// Neighbouring runs whose properties differ in shape merge exactly when the
// properties write the same text, whatever bytes their attribute values
// hold and wherever they stand in values of any length.
TEST(Coalesce, PropertiesOfAnotherShapeMergeWhenWrittenAlike) {
  const xmllinq::XName ascii = namespaces::W::name("ascii");
  // Counts the pairs that were written alike. If it stayed at zero, the loops would have shown
  // only that different properties keep runs apart, and nothing about merging.
  std::size_t merged = 0;
  // Lengths 1 to 20 with the odd character at each position make 210 placements. With seven
  // characters and three other values for each, that is 4410 small documents, and the values are
  // both shorter and longer than 8 and 16 bytes.
  for (std::size_t n = 1; n <= 20; ++n) {
    for (std::size_t at = 0; at < n; ++at) {
      // The first two are control characters that XML 1.0 does not allow. \xc3 opens a two-byte
      // UTF-8 sequence, but here an a or the end of the value follows it, so it is not valid
      // UTF-8. The last three are plain ASCII, with blank and tilde at the two ends of the
      // printable range.
      for (const char odd : {'\x01', '\x1f', '\x7f', '\xc3', ' ', '~', 'b'}) {
        std::string value(n, 'a');
        value[at] = odd;
        // The other value: plain, without the odd byte, or with U+FFFD for it.
        std::string others[] = {std::string(n, 'a'), std::string(n - 1, 'a'), value};
        // For n = 3 and at = 1 the others are aaa, aa, and an a on each side of U+FFFD. That
        // character takes three bytes in UTF-8, so the last value is five bytes long where the
        // first is three. For n = 1 the second is empty.
        others[2].replace(at, 1, "\xEF\xBF\xBD");
        for (const std::string& other : others) {
          Dom dom;
          // Both runs are parsed with a plain value and get their real ones through the tree
          // afterwards, since bytes such as \x01 cannot stand in well-formed XML.
          const NodeId body = comparer_test::parse_body(
              dom, "<w:p><w:r><w:rPr><w:rFonts w:ascii=\"a\"/></w:rPr><w:t>x</w:t></w:r>"
                   "<w:r><w:rPr><w:rFonts w:ascii=\"a\"/></w:rPr><w:t>y</w:t></w:r></w:p>");
          const NodeId p = dom.elements(body).front();
          const auto runs = dom.elements(p);
          // Walks from the run to its first child, w:rPr, and from there to w:rFonts, which holds
          // the attribute.
          dom.set_attribute_value(dom.elements(dom.elements(runs[0]).front()).front(), ascii, value);
          dom.set_attribute_value(dom.elements(dom.elements(runs[1]).front()).front(), ascii, other);
          // Has to be worked out before coalescing, because a merge may leave the second run, and
          // the properties read through it, outside the paragraph.
          const bool written_alike = xmllinq::serialize::serialize_element(dom, dom.elements(runs[0]).front()) ==
                                     xmllinq::serialize::serialize_element(dom, dom.elements(runs[1]).front());
          input::coalesce_all_paragraphs(dom, body);
          // The odd character is shown as a number because some of them cannot be printed. Where
          // char is signed, \xc3 appears as -61.
          SCOPED_TRACE(testing::Message() << n << " " << at << " " << static_cast<int>(odd) << " " << other);
          // One element left means that the runs merged. With n = 1 and b as the odd character, b
          // against a is written differently, so two runs must remain.
          EXPECT_EQ(dom.elements(p).size(), written_alike ? 1u : 2u);
          merged += written_alike;
        }
      }
    }
  }
  EXPECT_GT(merged, 0u);
}

// Properties holding a namespace declaration of their own: neighbours
// merge exactly when their properties are written alike, runs and
// deletions alike, whatever the values of their other attributes.
TEST(Coalesce, PropertiesWithADeclarationMergeWhenWrittenAlike) {
  const xmllinq::XName ascii = namespaces::W::name("ascii");
  // The name of the attribute xmlns:w. Setting it on w:rPr places a declaration on the properties
  // themselves, which the parsed markup does not have there.
  const xmllinq::XName declaration = xmllinq::XName::get("w", xmllinq::XMLNS_NS);
  const std::string rpr = "<w:rPr><w:rFonts w:ascii=\"a\"/></w:rPr>";
  const std::string runs = "<w:p><w:r>" + rpr + "<w:t>x</w:t></w:r><w:r>" + rpr + "<w:t>y</w:t></w:r></w:p>";
  const std::string deletions = "<w:p><w:del w:id=\"1\"><w:r>" + rpr + "<w:delText>x</w:delText></w:r></w:del>"
                                "<w:del w:id=\"2\"><w:r>" + rpr + "<w:delText>y</w:delText></w:r></w:del></w:p>";
  // Next to plain letters there are a value that begins another (a and ab), characters that are
  // escaped in attributes, bytes that are not valid in XML or UTF-8, and U+FFFD itself. Each value
  // meets each, itself included and in both orders: 100 pairs, and 400 documents over the two
  // paragraph shapes and the two settings of declared.
  const std::string values[] = {"a", "b", "ab", "a&b", "a\"", "\x01", "\x7f", "\xc3", "\xEF\xBF\xBD", ""};
  std::size_t merged = 0;
  // Looping over pointers lets the body tell the two shapes apart by address, without a separate
  // flag.
  for (const std::string* paragraph : {&runs, &deletions}) {
    for (const std::string& first : values) {
      for (const std::string& second : values) {
        for (const bool declared : {false, true}) {
          Dom dom;
          const NodeId body = comparer_test::parse_body(dom, *paragraph);
          const NodeId p = dom.elements(body).front();
          std::vector<NodeId> props;
          for (const NodeId c : dom.elements(p)) {
            // In the paragraph of deletions the run is one level deeper, inside its w:del.
            const NodeId run = paragraph == &runs ? c : dom.elements(c).front();
            props.push_back(dom.elements(run).front());
          }
          for (std::size_t k = 0; k < 2; ++k) {
            // Both sides get the declaration or neither does, so it cannot make the pair differ by
            // itself. The pair a and a must merge with it and without it.
            if (declared) dom.set_attribute_value(props[k], declaration, namespaces::W::URI);
            dom.set_attribute_value(dom.elements(props[k]).front(), ascii, k ? second : first);
          }
          const bool written_alike = xmllinq::serialize::serialize_element(dom, props[0]) ==
                                     xmllinq::serialize::serialize_element(dom, props[1]);
          input::coalesce_all_paragraphs(dom, body);
          SCOPED_TRACE(testing::Message() << (paragraph == &runs ? "runs " : "deletions ") << first << " " << second
                                          << " " << declared);
          // Counts runs in one shape and w:del wrappers in the other; in both, a merged pair
          // leaves one child in the paragraph.
          EXPECT_EQ(dom.elements(p).size(), written_alike ? 1u : 2u);
          merged += written_alike;
        }
      }
    }
  }
  EXPECT_GT(merged, 0u);
}

TEST(CoalesceKey, AbstractNumIdNeverMerges) {
  Dom dom;
  const NodeId body = comparer_test::parse_body(dom, "<w:r pt:AbstractNumId=\"1\"><w:t>a</w:t></w:r>");
  // The key is a fixed marker and not one made from the content of the run. Two such runs would
  // have equal keys, so equal keys alone cannot decide a merge: code that groups by key has to
  // leave this marker out.
  EXPECT_EQ(input::coalesce_key(dom, dom.elements(body).front()), "DontConsolidate");
}

}  // namespace
