/*
 * Checks how bookmarks get from two source documents into a redline tree, step by step and then as
 * a whole. Extraction turns a part into plain text and markers holding character offsets; settling
 * renumbers the bookmarks already in the tree and yields the id counter; mapping finds an offset
 * of one text in another; injection writes markers into the tree with ids from the counter. The
 * last tests run carry_bookmarks on two packages. Trees are edited in place, so most results are
 * compared as the exact XML of the body after the call.
 */
#include "comparer/bookmarks.h"

#include <gtest/gtest.h>

#include "../document_comparer/docx_builder.h"
#include "namespaces.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

using namespace comparer::bookmarks;
using doctest_support::build_docx;

constexpr const char* W = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

struct Story {
  xmllinq::Dom dom;
  xmllinq::NodeId root;
  explicit Story(const std::string& body) {
    root = *dom.root(xmllinq::parse::parse_xdocument(
        dom, std::string("<w:document ") + W + "><w:body>" + body + "</w:body></w:document>"));
  }
  std::string body() const {
    std::string out = xmllinq::serialize::serialize_element(dom, *dom.element(root, namespaces::W::body()));
    // Cuts between the first ">" and the last closing body tag, leaving the content alone without
    // the namespace declarations of the body's start tag. The serializer writes empty elements
    // with a space before the slash, which is why expected strings have " />" where the input has
    // "/>".
    return out.substr(out.find('>') + 1, out.rfind("</w:body>") - out.find('>') - 1);
  }
};

TEST(CarryBookmarksExtract, EdgeCases) {
  const auto package = *opc::PartFs::open(build_docx(
      "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"_GoBack\"/><w:bookmarkEnd w:id=\"1\"/>"
      "<w:r><w:t>ab</w:t></w:r><w:bookmarkStart w:id=\"2\" w:name=\"twice\"/>"
      "<w:bookmarkStart w:id=\"3\" w:name=\"twice\"/><w:bookmarkEnd w:id=\"3\"/>"
      "<w:bookmarkStart w:id=\"4\" w:name=\"lost\"/><w:bookmarkStart w:id=\"4\" w:name=\"later\"/>"
      "<w:r><w:t>cd</w:t></w:r><w:bookmarkEnd w:id=\"4\"/></w:p>"
      "<w:p><w:bookmarkStart w:id=\"5\" w:name=\"cols\" w:colFirst=\"1\"/><w:bookmarkEnd w:id=\"5\"/>"
      "<w:bookmarkStart w:id=\"6\" w:name=\"last only\" w:colLast=\"2\"/><w:bookmarkEnd w:id=\"6\"/></w:p>"));
  // The go-back bookmark is left out of the markers, and the second "twice" gives none of its own,
  // so the end with id 3 closes nothing.
  const Extracted got = extract(package, "word/document.xml");
  EXPECT_EQ(got.text, U"abcd");
  std::vector<std::string> names;
  for (const Marker& m : got.markers) names.push_back(m.name);
  // "twice" never ends (its end has another id): at its start it follows
  // the ended "later", collapsed; "lost" was replaced under its id.
  EXPECT_EQ(names, (std::vector<std::string>{"later", "twice", "cols", "last only"}));
  // Offsets count characters of the extracted text: "later" starts after "ab", at 2, and ends
  // after "cd", at 4. The paragraph break adds no character.
  EXPECT_EQ(got.markers[0].start, 2U);
  EXPECT_EQ(got.markers[0].end, 4U);
  EXPECT_EQ(got.markers[1].end, 2U);
  // A first column given alone serves as the last one too; a last column given alone, as in "last
  // only", yields no columns.
  EXPECT_EQ(got.markers[2].columns, (std::pair<std::string, std::string>{"1", "1"}));
  // The flag looks at the marker's own paragraph: four characters precede "cols" in the story, but
  // none in its paragraph.
  EXPECT_TRUE(got.markers[2].at_paragraph_start);
  EXPECT_FALSE(got.markers[3].columns);
}

TEST(CarryBookmarksSettle, FreshIdsByPair) {
  struct Case {
    const char* body;
    const char* expected;
    // The counter's value after settling, from which later bookmarks would take their ids.
    std::uint64_t next;
  };
  // New ids begin above the highest id found, on bookmarks or other elements: 57 on the w:ins
  // gives 58 and 59 in order of the starts, leaving 60. An id that is no number, such as "x", does
  // not count, so numbering begins at 1. In the last case 4294967295 puts next at 4294967296, and
  // the bookmark takes 1 because the w:ins holds 0.
  const Case cases[] = {
      {"<w:p><w:ins w:id=\"57\"/><w:bookmarkStart w:id=\"0\" w:name=\"a\"/><w:bookmarkStart w:id=\"3\" w:name=\"b\"/>"
       "<w:bookmarkEnd w:id=\"3\"/><w:bookmarkEnd w:id=\"0\"/></w:p>",
       "<w:p><w:ins w:id=\"57\" /><w:bookmarkStart w:id=\"58\" w:name=\"a\" /><w:bookmarkStart w:id=\"59\" w:name=\"b\" />"
       "<w:bookmarkEnd w:id=\"59\" /><w:bookmarkEnd w:id=\"58\" /></w:p>",
       60},
      // Only the go-back pair goes; a bookmark sharing its id stays, with an id of its own.
      {"<w:p><w:bookmarkStart w:id=\"1\" w:name=\"_GoBack\"/><w:bookmarkEnd w:id=\"1\"/>"
       "<w:bookmarkStart w:id=\"1\" w:name=\"kept\"/><w:bookmarkEnd w:id=\"1\"/></w:p>",
       "<w:p><w:bookmarkStart w:id=\"2\" w:name=\"kept\" /><w:bookmarkEnd w:id=\"2\" /></w:p>", 3},
      // Two pairs sharing an old id get one id each.
      {"<w:p><w:bookmarkStart w:id=\"x\" w:name=\"a\"/><w:bookmarkEnd w:id=\"x\"/>"
       "<w:bookmarkStart w:id=\"x\" w:name=\"b\"/><w:bookmarkEnd w:id=\"x\"/></w:p>",
       "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"a\" /><w:bookmarkEnd w:id=\"1\" />"
       "<w:bookmarkStart w:id=\"2\" w:name=\"b\" /><w:bookmarkEnd w:id=\"2\" /></w:p>",
       3},
      // Past the largest 32-bit id the counter takes values nothing uses.
      {"<w:p><w:del w:id=\"4294967295\"/><w:ins w:id=\"0\"/><w:bookmarkStart w:id=\"99999999999\" w:name=\"a\"/>"
       "<w:bookmarkEnd w:id=\"99999999999\"/></w:p>",
       "<w:p><w:del w:id=\"4294967295\" /><w:ins w:id=\"0\" /><w:bookmarkStart w:id=\"1\" w:name=\"a\" />"
       "<w:bookmarkEnd w:id=\"1\" /></w:p>",
       4294967296},
  };
  for (const Case& c : cases) {
    Story s(c.body);
    const Settled settled = settle_present_bookmarks(s.dom, s.root);
    EXPECT_EQ(s.body(), c.expected);
    EXPECT_EQ(settled.ids.next, c.next) << c.body;
    // A removed go-back mark must not be listed among the names the tree still has.
    EXPECT_FALSE(settled.present.contains("_GoBack"));
  }
}

// In the last check, offset 10 is the "a" of the source. The target has that text at 0 and again
// at 22, after twenty characters and two dashes, so the candidates are 10 and 32; with an estimate
// of 30, 32 is nearer.
TEST(CarryBookmarksMap, WindowsAndTheTextStart) {
  // Offset 0 without preference: only the two-sided windows, cut at the start.
  EXPECT_EQ(map_point(U"abcdef", U"xxabcdef", 0, 0, false), std::optional<std::size_t>(2));
  // With nothing in common the result is empty; the estimate is not returned in place of a match.
  EXPECT_EQ(map_point(U"abcdef", U"zzzzzz", 3, 0, true), std::nullopt);
  // The occurrence nearest the estimate wins.
  EXPECT_EQ(map_point(U"0123456789abcdefghij", U"0123456789abcdefghij--0123456789abcdefghij", 10, 30, false),
            std::optional<std::size_t>(32));
}

TEST(CarryBookmarksInject, PlacedInTheSideViewAndKeptWhenUnfound) {
  Story s("<w:p><w:r><w:t>alpha </w:t></w:r><w:del w:author=\"me\"><w:r><w:delText>beta </w:delText></w:r></w:del>"
          "<w:r><w:t>gamma</w:t></w:r></w:p>");
  IdCounter ids;
  ids.next = 7;
  // Offsets 6 to 10 cover "beta" without the space after it, so the deleted run has to be split in
  // two at 10.
  std::vector<Marker> markers{{"on_beta", std::nullopt, 6, 10, false, false}};
  // The false selects the original side, whose text includes the deletion. Read as the revised
  // side, the story would be "alpha gamma" and have no "beta" to mark.
  inject_side(s.dom, s.root, U"alpha beta gamma", markers, false, "me", ids);
  EXPECT_EQ(s.body(),
            "<w:p><w:r><w:t>alpha </w:t></w:r><w:del w:author=\"me\"><w:bookmarkStart w:id=\"7\" w:name=\"on_beta\" />"
            "<w:r><w:delText xml:space=\"preserve\">beta</w:delText></w:r><w:bookmarkEnd w:id=\"7\" /><w:r>"
            "<w:delText xml:space=\"preserve\"> </w:delText></w:r></w:del><w:r><w:t>gamma</w:t></w:r></w:p>");
  // Rewritten beyond recognition: kept, collapsed at the proportional estimate.
  Story t("<w:p><w:r><w:t>0123456789</w:t></w:r></w:p>");
  // The source has 39 characters and the tree 10, so start 20 maps to 20 * 10 / 39, about 5: the
  // run is split after "01234", and start and end both go there.
  std::vector<Marker> lost{{"lost", std::nullopt, 20, 25, false, false}};
  // The same counter goes on from the first injection, which used 7, hence id 8 here.
  inject_side(t.dom, t.root, U"qwertyuiopasdfghjklzxcvbnm,.-qwertyuiop", lost, true, "", ids);
  EXPECT_EQ(t.body(), "<w:p><w:r><w:t xml:space=\"preserve\">01234</w:t></w:r><w:bookmarkStart w:id=\"8\" w:name=\"lost\" />"
                      "<w:bookmarkEnd w:id=\"8\" /><w:r><w:t xml:space=\"preserve\">56789</w:t></w:r></w:p>");
}

TEST(CarryBookmarksCarry, RevisedNamesWinAndGetTheLowerIds) {
  const std::string both = "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"shared\"/><w:r><w:t>one two</w:t></w:r>"
                           "<w:bookmarkEnd w:id=\"1\"/></w:p>";
  const auto original = *opc::PartFs::open(build_docx(
      both + "<w:p><w:bookmarkStart w:id=\"2\" w:name=\"old\"/><w:r><w:t>three</w:t></w:r><w:bookmarkEnd w:id=\"2\"/></w:p>"));
  const auto modified = *opc::PartFs::open(build_docx(both));
  // The tree has neither bookmarks nor ids, so numbering starts at 1 and each bookmark in the
  // result comes from one of the packages.
  Story s("<w:p><w:r><w:t>one two</w:t></w:r></w:p><w:p><w:r><w:t>three</w:t></w:r></w:p>");
  // "shared" is in both packages but is placed once, from the modified side, with id 1; "old"
  // exists only in the original and follows with 2.
  carry_bookmarks(s.dom, s.root, {&original, "word/document.xml"}, {&modified, "word/document.xml"}, "");
  EXPECT_EQ(s.body(),
            "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"shared\" /><w:r><w:t>one two</w:t></w:r><w:bookmarkEnd w:id=\"1\" />"
            "</w:p><w:p><w:bookmarkStart w:id=\"2\" w:name=\"old\" /><w:r><w:t>three</w:t></w:r><w:bookmarkEnd w:id=\"2\" />"
            "</w:p>");
}

// A side whose part cannot hold a bookmark start is not read; every start a
// read of the part finds is still carried, also one whose name a dropped
// character splits in the bytes.
TEST(CarryBookmarksCarry, EverySideStartTheReadFindsIsCarried) {
  // The last name is the case without any start: the element is then an end, and nothing may be
  // carried.
  const std::string split_names[] = {"bookmarkStart", "bookmark\x01Start", "bookmark\xEF\xBF\xBEStart",
                                     "bookmark\xEF\xBF\xBFStart", "bookmark\xC3Start", "bookmarkEnd"};
  for (const std::string& local : split_names) {
    SCOPED_TRACE(local);
    const auto marked = *opc::PartFs::open(build_docx(
        "<w:p><w:" + local + " w:id=\"1\" w:name=\"mark\"/><w:r><w:t>one</w:t></w:r><w:bookmarkEnd w:id=\"1\"/></w:p>"));
    const auto plain = *opc::PartFs::open(build_docx("<w:p><w:r><w:t>one</w:t></w:r></w:p>"));
    // The expected count is taken from the extraction itself, so the test holds carrying to
    // whatever the parser makes of each name.
    const std::size_t found = extract(marked, "word/document.xml").markers.size();
    for (const bool revised : {false, true}) {
      Story s("<w:p><w:r><w:t>one</w:t></w:r></w:p>");
      const Side m{&marked, "word/document.xml"}, p{&plain, "word/document.xml"};
      // The marked package takes each role in turn, with the plain one opposite, so a start must
      // survive from the original as well as from the revised side.
      carry_bookmarks(s.dom, s.root, revised ? p : m, revised ? m : p, "");
      EXPECT_EQ(s.dom.descendants(s.root, namespaces::W::bookmark_start()).size(), found);
    }
  }
}

}  // namespace
