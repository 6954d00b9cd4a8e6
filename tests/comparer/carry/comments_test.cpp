/*
 * Checks how comments are read from one document, matched to text in another and written back with
 * their anchors. The tests climb in layers: fingerprints and ids, event and segment extraction,
 * marker placement, text location, injection, merging of comment parts, and lastly the whole
 * carry. Small helpers build XML fragments and in-memory packages, and expected results are mostly
 * exact serialized bodies, so a change in attribute order or run splitting shows up as a failure.
 * Offsets count Unicode scalars, with one more for a paragraph mark where marks are included.
 * Tests share constants and helpers but no mutable state.
 */
#include "comparer/carry/comments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

#include "document_comparer/docx_builder.h"
#include "namespaces.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

using namespace comparer::comments;
using doctest_support::build_docx;
using doctest_support::ExtraPart;

// Spliced into a start tag as an attribute, so that fragments using the w prefix parse.
constexpr const char* W = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
constexpr const char* COMMENTS_CT = "application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml";
// The target is deliberately not named comments.xml: a test using this relationship passes only if
// the part is found by following the relationship, not by guessing its name.
constexpr const char* COMMENTS_REL =
    R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments" Target="notes-of-review.xml"/>)";

// The result is dereferenced at once, so the bytes must form a package that opens.
opc::PartFs open(const std::string& bytes) { return *opc::PartFs::open(bytes); }

// Serializes the body and cuts out what lies between the first '>' and the last closing body tag,
// which drops the namespace declarations on w:body from the comparison. The body needs some
// content, because an empty element is written as a single self-closing tag with no closing tag to
// find.
std::string body_xml(const xmllinq::Dom& dom, xmllinq::NodeId root) {
  std::string out = xmllinq::serialize::serialize_element(dom, *dom.element(root, namespaces::W::body()));
  return out.substr(out.find('>') + 1, out.rfind("</w:body>") - out.find('>') - 1);
}

std::string comments_part(const std::string& comments) {
  return std::string("<w:comments ") + W + ">" + comments + "</w:comments>";
}

// The arguments go into the markup unescaped, so they must already be valid XML text and attribute
// values.
std::string comment(const std::string& id, const std::string& text, const std::string& author = "Ann") {
  return "<w:comment w:id=\"" + id + "\" w:author=\"" + author + "\"><w:p><w:r><w:t>" + text +
         "</w:t></w:r></w:p></w:comment>";
}

// The fingerprint is text, author, date and initials joined by NUL characters. A missing attribute
// leaves its field empty but keeps its separator, so an empty comment still gives three NULs.
TEST(CarryFingerprint, CollapsesWhiteSpaceAndJoinsTheFields) {
  using namespace std::string_literals;
  // The s suffix is needed because the expected values contain NULs; built from a plain pointer, a
  // string would end at the first one. White space is collapsed after the text nodes are joined,
  // so "a " and " b" give "a b", and the no-break and em spaces count as white space too.
  // Paragraphs join with nothing between them, and w:delText adds no text.
  const std::pair<const char*, std::string> cases[] = {
      {"<w:comment w:author=\"A\" w:date=\"d\" w:initials=\"i\"><w:p><w:r><w:t>a </w:t><w:t> b</w:t></w:r></w:p></w:comment>",
       "a b\0A\0d\0i"s},
      {"<w:comment w:author=\"A\" w:date=\"d\" w:initials=\"i\"><w:p><w:r><w:t>a\u00a0\u2003  b</w:t></w:r></w:p></w:comment>",
       "a b\0A\0d\0i"s},
      {"<w:comment><w:p><w:r><w:t>x</w:t></w:r></w:p><w:p><w:r><w:t>y</w:t></w:r></w:p></w:comment>", "xy\0\0\0"s},
      {"<w:comment w:author=\"A\"><w:p><w:r><w:delText>gone</w:delText></w:r></w:p></w:comment>", "\0A\0\0"s},
      {"<w:comment/>", "\0\0\0"s},
  };
  for (const auto& [xml, expected] : cases) {
    xmllinq::Dom dom;
    const auto doc = xmllinq::parse::parse_xdocument(dom, std::string("<r ") + W + ">" + xml + "</r>");
    EXPECT_EQ(comment_definition_fingerprint(dom, dom.elements(*dom.root(doc))[0]), expected) << xml;
  }
}

TEST(CarryIdentity, IdsAndFingerprintsOfRootChildrenOnly) {
  // The root is not w:comments, yet its direct w:comment children are still read, while the one
  // inside w:wrap is ignored. Id 1 appears twice to fix which definition wins.
  const auto package = open(build_docx(
      "", COMMENTS_REL,
      {{"word/notes-of-review.xml",
        "<x:other xmlns:x=\"u\" " + std::string(W) + ">" + comment("1", "old") + comment("1", "new") +
            "<w:wrap>" + comment("2", "nested") + "</w:wrap></x:other>",
        COMMENTS_CT}}));
  EXPECT_EQ(comment_ids_of(package, "word/notes-of-review.xml"), (IdSet{"1"}));
  // The later duplicate replaces the earlier one. The length 9 is given because of the embedded
  // NULs: 3 for "new", 1, 3 for "Ann", then 2.
  EXPECT_EQ(comment_id_fingerprint_of(package, "word/notes-of-review.xml").at("1"), std::string("new\0Ann\0\0", 9));
  // Found through the main part's relationship.
  EXPECT_EQ(family_part_names(package, "word/document.xml")[0], "word/notes-of-review.xml");
}

// Covers paired, repeated, missing and reversed markers in one story.
TEST(CarryEvents, OffsetsCountScalarsAndParagraphMarks) {
  const auto package = open(build_docx(
      "<w:p><w:r><w:t>é1</w:t></w:r></w:p><w:commentRangeStart w:id=\"a\"/>"
      "<w:p><w:r><w:delText>xx</w:delText><w:t>ab</w:t></w:r><w:commentRangeEnd w:id=\"a\"/>"
      "<w:commentRangeEnd w:id=\"a\"/><w:r><w:commentReference w:id=\"b\"/><w:commentReference w:id=\"b\"/></w:r>"
      "<w:commentRangeEnd w:id=\"c\"/><w:commentRangeStart w:id=\"c\"/><w:r><w:commentReference w:id=\"c\"/></w:r></w:p>"));
  const auto events = extract_events(package, "word/document.xml");
  ASSERT_TRUE(events);
  // The accented letter is two bytes in UTF-8 but one scalar, so the first paragraph takes offsets
  // 0 to 2 with its mark. The second paragraph's "ab" then covers 3 to 5, as the deleted "xx" is
  // not counted.
  EXPECT_EQ(events->text, U"é1\nab\n");
  // The second end marker for "a" gives a second range with the same start. The two references to
  // "b" give one point. Nothing comes from "c": its end stands before its start, and its reference
  // does not turn it into a point.
  ASSERT_EQ(events->ranges.size(), 3U);
  EXPECT_EQ(events->ranges[0].id, "a");
  EXPECT_EQ(events->ranges[0].start, 3U);
  EXPECT_EQ(events->ranges[0].end, 5U);
  EXPECT_EQ(events->ranges[1].start, 3U);
  EXPECT_EQ(events->ranges[2].id, "b");
  EXPECT_EQ(events->ranges[2].start, 5U);
  // A point made from a bare reference has no start marker to take an order from, so it gets the
  // largest value.
  EXPECT_EQ(events->ranges[2].order, std::numeric_limits<std::uint64_t>::max());
}

// Placing before an offset attaches the marker to the text that ends there; placing after attaches
// it to the text that begins there. The two differ where something lies between the texts, such as
// a paragraph boundary.
TEST(CarrySegments, PlacementSplitsTextAndRuns) {
  struct Case {
    const char* body;
    bool before;
    std::size_t offset;
    const char* expected;
  };
  // Splitting "aéb" at 2 gives both halves xml:space, while an offset on a run boundary leaves the
  // runs as they were. The w:tab has no length in this view, so placing after 2 passes it and the
  // split copies the run properties to the new run. Offset 2 ends the first paragraph and 3 begins
  // the second. Offset 9 lies beyond the text and falls back to the end. In the last case the
  // insertion is outside the original view, so offset 0 means just before "ab", not the start of
  // the paragraph.
  const Case cases[] = {
      {"<w:p><w:r><w:t>aéb</w:t></w:r></w:p>", false, 2,
       "<w:p><w:r><w:t xml:space=\"preserve\">aé</w:t></w:r><m /><w:r><w:t xml:space=\"preserve\">b</w:t></w:r></w:p>"},
      {"<w:p><w:r><w:t>ab</w:t></w:r><w:r><w:t>cd</w:t></w:r></w:p>", true, 2,
       "<w:p><w:r><w:t>ab</w:t></w:r><m /><w:r><w:t>cd</w:t></w:r></w:p>"},
      {"<w:p><w:r><w:t>ab</w:t></w:r><w:r><w:t>cd</w:t></w:r></w:p>", false, 2,
       "<w:p><w:r><w:t>ab</w:t></w:r><m /><w:r><w:t>cd</w:t></w:r></w:p>"},
      {"<w:p><w:r><w:rPr><w:b /></w:rPr><w:t>ab</w:t><w:tab /><w:t>cd</w:t></w:r></w:p>", false, 2,
       "<w:p><w:r><w:rPr><w:b /></w:rPr><w:t>ab</w:t><w:tab /></w:r><m /><w:r><w:rPr><w:b /></w:rPr><w:t>cd</w:t></w:r></w:p>"},
      {"<w:p><w:r><w:t>ab</w:t></w:r></w:p><w:p><w:r><w:t>cd</w:t></w:r></w:p>", true, 2,
       "<w:p><w:r><w:t>ab</w:t></w:r><m /></w:p><w:p><w:r><w:t>cd</w:t></w:r></w:p>"},
      {"<w:p><w:r><w:t>ab</w:t></w:r></w:p><w:p><w:r><w:t>cd</w:t></w:r></w:p>", false, 3,
       "<w:p><w:r><w:t>ab</w:t></w:r></w:p><w:p><m /><w:r><w:t>cd</w:t></w:r></w:p>"},
      {"<w:p><w:r><w:t>ab</w:t></w:r></w:p>", false, 9, "<w:p><w:r><w:t>ab</w:t></w:r><m /></w:p>"},
      {"<w:p><w:ins><w:r><w:t>new</w:t></w:r></w:ins><w:r><w:t>ab</w:t></w:r></w:p>", true, 0,
       "<w:p><w:ins><w:r><w:t>new</w:t></w:r></w:ins><m /><w:r><w:t>ab</w:t></w:r></w:p>"},
  };
  for (const Case& c : cases) {
    xmllinq::Dom dom;
    const auto root = *dom.root(xmllinq::parse::parse_xdocument(
        dom, std::string("<w:document ") + W + "><w:body>" + c.body + "</w:body></w:document>"));
    SideText side = collect_segments(dom, root, false, "", true);
    // The name has no namespace, so the marker serializes as a bare tag that is easy to spot in
    // the expected strings.
    const auto marker = dom.new_element(xmllinq::XName::get("m", ""));
    if (c.before) {
      place_before_offset(dom, side.segments, c.offset, marker);
    } else {
      place_after_offset(dom, side.segments, c.offset, marker);
    }
    EXPECT_EQ(body_xml(dom, root), c.expected) << c.body;
  }
}

// The original view takes text deleted by the given author and leaves out insertions; the revised
// view does the reverse. Another author's deletion appears in neither.
TEST(CarrySegments, ViewsReadTheirSideOfTheRevisions) {
  xmllinq::Dom dom;
  const auto root = *dom.root(xmllinq::parse::parse_xdocument(
      dom, std::string("<w:document ") + W +
               "><w:body><w:p><w:r><w:t>keep </w:t></w:r><w:del w:author=\"me\"><w:r><w:delText>old</w:delText></w:r>"
               "</w:del><w:del w:author=\"other\"><w:r><w:delText>theirs</w:delText></w:r></w:del><w:ins><w:r><w:t>new"
               "</w:t></w:r></w:ins></w:p><w:p><w:pPr><w:rPr><w:ins/></w:rPr></w:pPr><w:ins><w:r><w:t>added</w:t></w:r>"
               "</w:ins></w:p></w:body></w:document>"));
  // The second paragraph has an inserted mark and inserted text, so the original view gets neither
  // its text nor its line break.
  EXPECT_EQ(collect_segments(dom, root, false, "me", true).text, U"keep old\n");
  EXPECT_EQ(collect_segments(dom, root, true, "me", true).text, U"keep new\nadded\n");
  // With the last argument false, paragraph marks are left out and the texts run together.
  EXPECT_EQ(collect_segments(dom, root, true, "me", false).text, U"keep newadded");
}

TEST(CarrySegments, ViewsFollowDocumentOrderThroughNestedStoriesAndLeaves) {
  struct Case {
    const char* body;
    bool revised;
    std::u32string expected;
  };
  // In the last two cases w:moveFrom and one w:del carry no author. They still count as deletions
  // belonging to "me": the revised view drops them and the original view keeps them, unlike a
  // deletion naming another author.
  const Case cases[] = {
      // A text box's paragraph inside a paragraph gives its mark before the
      // outer paragraph's text goes on.
      {"<w:p><w:r><w:t>ab</w:t></w:r><w:r><w:pict><w:txbxContent><w:p><w:r><w:t>in</w:t></w:r></w:p></w:txbxContent>"
       "</w:pict></w:r><w:r><w:t>cd</w:t></w:r></w:p>",
       false, U"abin\ncd\n"},
      // A leaf holding a leaf reads its text in document order.
      {"<w:p><w:r><w:t>ab<w:t>cd</w:t>ef</w:t></w:r></w:p><w:p><w:r><w:t>gh</w:t></w:r></w:p>", false,
       U"abcdef\ngh\n"},
      {"<w:p><w:r><w:t>abcdefghij\u00e9\u65e5\u672cxyz\U0001F600</w:t></w:r></w:p>", false,
       U"abcdefghij\u00e9\u65e5\u672cxyz\U0001F600\n"},
      // Runs that share a container, some of them inside a revision.
      {"<w:p><w:hyperlink><w:ins><w:r><w:t>x</w:t></w:r></w:ins><w:r><w:t>y</w:t></w:r></w:hyperlink><w:ins><w:r>"
       "<w:t>z</w:t></w:r><w:r><w:t>w</w:t></w:r></w:ins></w:p>",
       false, U"y\n"},
      {"<w:p><w:hyperlink><w:ins><w:r><w:t>x</w:t></w:r></w:ins><w:r><w:t>y</w:t></w:r></w:hyperlink><w:ins><w:r>"
       "<w:t>z</w:t></w:r><w:r><w:t>w</w:t></w:r></w:ins></w:p>",
       true, U"xyzw\n"},
      {"<w:p><w:del w:author=\"me\"><w:r><w:t>x</w:t></w:r><w:r><w:t>x2</w:t></w:r></w:del><w:r><w:t>y</w:t></w:r>"
       "<w:moveFrom><w:hyperlink><w:r><w:t>z</w:t></w:r></w:hyperlink></w:moveFrom><w:del><w:t>bare</w:t></w:del></w:p>",
       true, U"y\n"},
      {"<w:p><w:del w:author=\"me\"><w:r><w:t>x</w:t></w:r><w:r><w:t>x2</w:t></w:r></w:del><w:r><w:t>y</w:t></w:r>"
       "<w:moveFrom><w:hyperlink><w:r><w:t>z</w:t></w:r></w:hyperlink></w:moveFrom><w:del><w:t>bare</w:t></w:del></w:p>",
       false, U"xx2yzbare\n"},
  };
  for (const Case& c : cases) {
    xmllinq::Dom dom;
    const auto root = *dom.root(xmllinq::parse::parse_xdocument(
        dom, std::string("<w:document ") + W + "><w:body>" + c.body + "</w:body></w:document>"));
    const SideText side = collect_segments(dom, root, c.revised, "me", true);
    EXPECT_EQ(side.text, c.expected) << c.body;
    // Segments must tile the text: each starts where the previous one ended, and the lengths add
    // up to the full size, paragraph marks included. A gap or overlap would make an offset resolve
    // to no segment or to two.
    std::size_t next = 0;
    for (const Segment& seg : side.segments) {
      EXPECT_EQ(seg.start, next) << c.body;
      next += seg.len;
    }
    EXPECT_EQ(next, side.text.size()) << c.body;
  }
}

TEST(CarrySegments, ReadingNodesMatchAWalkOverEveryNode) {
  // The nodes read from the walk over elements are those a walk over every
  // node keeps: wanted elements and the text nodes of w:t and w:delText.
  const char* bodies[] = {
      "<w:p><w:r><w:t>ab</w:t><w:t/></w:r><w:r><w:delText>cd</w:delText></w:r></w:p><w:p/>",
      "<w:p><w:r><w:t>ab<w:t>cd</w:t>ef</w:t></w:r></w:p><w:p><w:r><w:t>gh</w:t></w:r></w:p>",
      "<w:tbl><w:tr><w:tc><w:p><w:bookmarkStart w:id=\"1\"/><w:r><w:t>x</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<w:p><w:r><w:pict><w:txbxContent><w:p><w:r><w:t>in</w:t><!--c--></w:r></w:p></w:txbxContent></w:pict></w:r>"
      "<w:bookmarkEnd w:id=\"1\"/></w:p>",
      "<w:p><w:r><w:t><w:p/>y</w:t></w:r></w:p>",
  };
  // The slow reference answer: visit every node in the story and filter. A text node counts only
  // when its direct parent is w:t or w:delText, so the "y" after a w:p nested in a w:t is kept.
  // XML comments are neither text nor elements and drop out.
  const auto every_node = [](const xmllinq::Dom& dom, xmllinq::NodeId story, std::span<const xmllinq::XName> names) {
    std::vector<xmllinq::NodeId> all, kept;
    dom.walk_descendant_nodes(story, all);
    for (const xmllinq::NodeId n : all) {
      if (dom.node(n).is_text()) {
        const auto up = dom.parent(n);
        if (up && (dom.name_is(*up, namespaces::W::t()) || dom.name_is(*up, namespaces::W::del_text())))
          kept.push_back(n);
      } else if (dom.is_element(n) &&
                 std::ranges::any_of(names, [&](const xmllinq::XName& name) { return dom.name_is(n, name); })) {
        kept.push_back(n);
      }
    }
    return kept;
  };
  // The empty set asks for text nodes alone. The results are compared as vectors, so order matters
  // as well as content.
  const std::vector<xmllinq::XName> name_sets[] = {
      {},
      {namespaces::W::p()},
      {namespaces::W::p(), namespaces::W::name("bookmarkStart"), namespaces::W::name("bookmarkEnd")},
  };
  for (const char* body : bodies) {
    xmllinq::Dom dom;
    const auto root = *dom.root(xmllinq::parse::parse_xdocument(
        dom, std::string("<w:document ") + W + "><w:body>" + body + "</w:body></w:document>"));
    const xmllinq::NodeId story = *dom.element(root, namespaces::W::body());
    for (const auto& names : name_sets)
      EXPECT_EQ(reading_nodes(dom, story, names), every_node(dom, story, names)) << body << " " << names.size();
  }
}

// The estimate scales an offset by the ratio of the text lengths: 500 * 1200 / 1000 = 600. A
// source length of zero gives 0 rather than a division by zero.
TEST(CarryLocate, NearestOccurrenceAndTheEstimate) {
  EXPECT_EQ(proportional_estimate(500, 1000, 1200), 600U);
  EXPECT_EQ(proportional_estimate(5, 0, 10), 0U);
  const std::uint64_t big = std::uint64_t{1} << 62;
  EXPECT_EQ(proportional_estimate(big, big, big), big);  // the product needs 124 bits
  // Only the word survives; of its occurrences the nearest to the estimate.
  const std::u32string source = U"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz word qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq";
  // Offsets 51 to 55 are "word" in the source, after 50 letters and a space. The surrounding
  // letters do not occur here, so only the word itself can match. Its second occurrence starts at
  // 4 + 1 + 40 + 1 = 46.
  const std::u32string side = U"word ........................................ word ............................... word";
  const auto at = locate(source, side, 51, 55);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->first, 46U);
  EXPECT_EQ(at->second, 50U);
  EXPECT_FALSE(locate(source, U"nothing of it", 51, 55));
  // A point is never searched without context.
  EXPECT_FALSE(locate(U"abc", U"xyz", 1, 1));
}

TEST(CarryInject, AnUnlocatableRangeIsKeptCollapsedAtItsEstimate) {
  xmllinq::Dom dom;
  const auto root = *dom.root(xmllinq::parse::parse_xdocument(
      dom, std::string("<w:document ") + W + "><w:body><w:p><w:r><w:t>0123456789</w:t></w:r></w:p></w:body></w:document>"));
  // The source text has 32 scalars and the target has 11 with its mark, so the start is estimated
  // at 10 * 11 / 32 = 3, rounded down. The end is not scaled separately: the range collapses to 3,
  // 3.
  Events source{U"completely different words here\n", {{"7", 10, 19, 0}}};
  // A null filter lets every id through, and ids absent from the empty map are written unchanged.
  const auto placed = inject_side(dom, root, source, true, "", {}, nullptr);
  ASSERT_TRUE(placed.contains("7"));
  EXPECT_EQ(placed.at("7"), (std::pair<std::uint64_t, std::uint64_t>{3, 3}));
  EXPECT_EQ(body_xml(dom, root),
            "<w:p><w:r><w:t xml:space=\"preserve\">012</w:t></w:r><w:commentRangeStart w:id=\"7\" /><w:commentRangeEnd "
            "w:id=\"7\" /><w:r><w:rPr><w:rStyle w:val=\"CommentReference\" /></w:rPr><w:commentReference w:id=\"7\" />"
            "</w:r><w:r><w:t xml:space=\"preserve\">3456789</w:t></w:r></w:p>");
}

// Two comments that end at the same offset must each keep their reference directly behind their
// own end marker, instead of both ends coming first.
TEST(CarryInject, EndsAtOneOffsetAlternateWithTheirReferences) {
  xmllinq::Dom dom;
  const auto root = *dom.root(xmllinq::parse::parse_xdocument(
      dom, std::string("<w:document ") + W + "><w:body><w:p><w:r><w:t>alpha beta gamma</w:t></w:r></w:p></w:body></w:document>"));
  // Both ranges end at 10, after "beta"; the first starts at 0 and the second at 6.
  Events source{U"alpha beta gamma\n", {{"1", 0, 10, 0}, {"2", 6, 10, 1}}};
  // Comment 2 is mapped to 20, so its markers are looked up under the new id below.
  inject_side(dom, root, source, true, "", {{"2", "20"}}, nullptr);
  const std::string xml = body_xml(dom, root);
  const auto e1 = xml.find("<w:commentRangeEnd w:id=\"1\"");
  const auto r1 = xml.find("<w:commentReference w:id=\"1\"");
  const auto e2 = xml.find("<w:commentRangeEnd w:id=\"20\"");
  // Only this position needs a check of its own. npos is the largest value, so a missing first end
  // or reference already fails one of the comparisons, whereas a missing second end would satisfy
  // the last.
  ASSERT_NE(e2, std::string::npos);
  EXPECT_LT(e1, r1);
  EXPECT_LT(r1, e2);
  // An empty filter places nothing.
  const IdSet none;
  EXPECT_TRUE(inject_side(dom, root, source, true, "", {}, &none).empty());
}

TEST(CarryUnion, RenumbersClashesWithoutWrapping) {
  struct Case {
    // Maps the original's ids to their ids in the redline, with entries only for comments that
    // were copied.
    std::string redline, original;
    IdMap expected;
  };
  // New ids are counted up from the largest one in the redline. In the wrapping cases the count
  // restarts at 0: that is taken by "z" in the fourth case, so the comment gets 1, while in the
  // fifth it is free.
  const Case cases[] = {
      // Already held (same id and definition): not copied.
      {comment("0", "same"), comment("0", "same"), {}},
      // Same definition under another id: copied with its id.
      {comment("0", "same"), comment("4", "same"), {{"4", "4"}}},
      // 1 clashes; 2 is taken by the original, so 3.
      {comment("0", "a") + comment("1", "b"), comment("1", "other") + comment("2", "c"), {{"1", "3"}, {"2", "2"}}},
      // The counter past the largest unsigned 32-bit id starts again at the bottom, skipping ids in use.
      {comment("4294967295", "a") + comment("0", "z"), comment("4294967295", "b"), {{"4294967295", "1"}}},
      {comment("9223372036854775807", "a"), comment("9223372036854775807", "b"), {{"9223372036854775807", "0"}}},
  };
  for (const Case& c : cases) {
    auto redline = open(build_docx("", "", {{"word/comments.xml", comments_part(c.redline), COMMENTS_CT}}));
    const auto original = open(build_docx("", "", {{"word/comments.xml", comments_part(c.original), COMMENTS_CT}}));
    EXPECT_EQ(union_comments_xml(redline, "word/document.xml", original, "word/document.xml"), c.expected)
        << c.original;
  }
}

// Paragraph ids are compared by value, so 7fffffff clashes with 7FFFFFFF despite the letter case.
// One more would leave the signed 32-bit range, so the search restarts at 1, finds it used and
// settles on 2, written with eight digits.
TEST(CarryUnion, ParagraphIdsPastTheSignedRangeStartAgainAtOne) {
  const std::string w14 = R"( xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml")";
  auto redline = open(build_docx(
      "", "",
      {{"word/comments.xml",
        "<w:comments " + std::string(W) + w14 +
            "><w:comment w:id=\"0\"><w:p w14:paraId=\"7FFFFFFF\"/><w:p w14:paraId=\"00000001\"/></w:comment></w:comments>",
        COMMENTS_CT}}));
  const auto original = open(build_docx(
      "", "",
      {{"word/comments.xml",
        "<w:comments " + std::string(W) + w14 +
            "><w:comment w:id=\"5\"><w:p w14:paraId=\"7fffffff\"/></w:comment></w:comments>",
        COMMENTS_CT}}));
  union_comments_xml(redline, "word/document.xml", original, "word/document.xml");
  const std::string merged(*redline.part_bytes("word/comments.xml"));
  EXPECT_NE(merged.find("w14:paraId=\"00000002\""), std::string::npos) << merged;
}

TEST(CarryNamespaces, CopiesBringTheDeclarationsTheirPrefixListsNeed) {
  xmllinq::Dom dom;
  // The root lists both prefixes as ignorable, but the copied element uses only w15.
  const auto source = *dom.root(xmllinq::parse::parse_xdocument(
      dom, R"(<r xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" xmlns:w14="urn:w14" xmlns:w15="urn:w15" mc:Ignorable="w14 w15"><x xmlns:w15="urn:w15" w15:a="1"/></r>)"));
  // The doubled space checks that the list is split into tokens and rejoined, not just appended to
  // as a string.
  const auto target = *dom.root(xmllinq::parse::parse_xdocument(
      dom, R"(<t xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="a  b"/>)"));
  const auto copy = dom.clone_subtree(dom.elements(source)[0]);
  preserve_cloned_namespace_context(dom, source, target, copy);
  const auto decls = namespace_declarations(dom, target);
  // The copied element declares w15 itself, but a prefix named in the target root's Ignorable list
  // must be in scope on that root, so the declaration is needed there too.
  EXPECT_EQ(decls.at("w15"), "urn:w15");
  EXPECT_FALSE(decls.contains("w14"));
  EXPECT_EQ(dom.attribute(target, namespaces::MC::name("Ignorable")).value_or(""), "a b w15");
}

TEST(CarryCarry, FamilyFoundThroughRelationshipsAndOrphansRemoved) {
  const std::string main = "<w:p><w:commentRangeStart w:id=\"1\"/><w:r><w:t>kept words</w:t></w:r>"
                           "<w:commentRangeEnd w:id=\"1\"/><w:r><w:commentReference w:id=\"1\"/></w:r></w:p>";
  // Comment 2 has a definition but no marker in either body, so it is the orphan.
  const std::string parts = comments_part(comment("1", "anchored") + comment("2", "nowhere"));
  const auto original = open(build_docx(main, COMMENTS_REL, {{"word/notes-of-review.xml", parts, COMMENTS_CT}}));
  const auto modified = open(build_docx(main, COMMENTS_REL, {{"word/notes-of-review.xml", parts, COMMENTS_CT}}));
  auto redline = original;
  xmllinq::Dom dom;
  // The redline's body is parsed apart from its package. The carry puts anchors into this tree and
  // writes comment parts to the package, which is why the checks below look in both places.
  const auto root = *dom.root(xmllinq::parse::parse_xdocument(
      dom, std::string("<w:document ") + W + "><w:body><w:p><w:r><w:t>kept words</w:t></w:r></w:p></w:body></w:document>"));
  carry_comments(dom, root, {&original, "word/document.xml"}, {&modified, "word/document.xml"},
                 {&redline, "word/document.xml"}, "");
  const std::string written(*redline.part_bytes("word/notes-of-review.xml"));
  EXPECT_NE(written.find("anchored"), std::string::npos);
  EXPECT_EQ(written.find("nowhere"), std::string::npos);
  // The merged comments stay in the part the relationship names; no second part appears under the
  // usual name.
  EXPECT_FALSE(redline.part_bytes("word/comments.xml"));
  EXPECT_NE(body_xml(dom, root).find("<w:commentReference w:id=\"1\" />"), std::string::npos);
}

TEST(CarryCarry, ARelationshipAtARemovedPartGoesWithIt) {
  // The only comment has no anchor, so nothing in the part survives.
  const auto original = open(build_docx(
      "<w:p><w:r><w:t>gone</w:t></w:r></w:p>", COMMENTS_REL,
      {{"word/notes-of-review.xml", comments_part(comment("1", "unanchored")), COMMENTS_CT}}));
  const auto modified = original;
  auto redline = original;
  xmllinq::Dom dom;
  const auto root = *dom.root(xmllinq::parse::parse_xdocument(
      dom, std::string("<w:document ") + W + "><w:body><w:p><w:r><w:t>gone</w:t></w:r></w:p></w:body></w:document>"));
  carry_comments(dom, root, {&original, "word/document.xml"}, {&modified, "word/document.xml"},
                 {&redline, "word/document.xml"}, "");
  EXPECT_FALSE(redline.part_bytes("word/notes-of-review.xml"));
  const auto* rels = redline.read_rels_for("word/document.xml");
  // Either no relationship list or an empty one is accepted, since both leave no link to the
  // removed part.
  EXPECT_TRUE(!rels || rels->rels.empty());
  // Only the comments type is ruled out; another answer, such as a default for the xml extension,
  // would pass.
  EXPECT_FALSE(redline.content_type_for("word/notes-of-review.xml") == std::optional<std::string>(COMMENTS_CT));
}

}  // namespace

namespace {

// Markers at the boundary of a w:ins go beside it, so they do not become part of the tracked
// change. A position strictly inside a revision has no such choice and splits the run there.
TEST(CarryInject, MarkersAtTheEdgesOfARevisionStandOutsideIt) {
  struct Case {
    const char* body;
    Range range;
    const char* expected;
  };
  const Case cases[] = {
      // A range over inserted text: start before, end and reference after the w:ins.
      {"<w:p><w:r><w:t>ab </w:t></w:r><w:ins><w:r><w:t>new</w:t></w:r></w:ins></w:p>", {"1", 3, 6, 0},
       "<w:p><w:r><w:t>ab </w:t></w:r><w:commentRangeStart w:id=\"1\" /><w:ins><w:r><w:t>new</w:t></w:r></w:ins>"
       "<w:commentRangeEnd w:id=\"1\" /><w:r><w:rPr><w:rStyle w:val=\"CommentReference\" /></w:rPr>"
       "<w:commentReference w:id=\"1\" /></w:r></w:p>"},
      // A point inside deleted text stays there.
      {"<w:p><w:del><w:r><w:delText>abcdef</w:delText></w:r></w:del></w:p>", {"2", 3, 3, 0},
       "<w:p><w:del><w:r><w:delText xml:space=\"preserve\">abc</w:delText></w:r><w:commentRangeStart w:id=\"2\" />"
       "<w:commentRangeEnd w:id=\"2\" /><w:r><w:rPr><w:rStyle w:val=\"CommentReference\" /></w:rPr>"
       "<w:commentReference w:id=\"2\" /></w:r><w:r><w:delText xml:space=\"preserve\">def</w:delText></w:r></w:del></w:p>"},
  };
  for (const Case& c : cases) {
    xmllinq::Dom dom;
    const auto root = *dom.root(xmllinq::parse::parse_xdocument(
        dom, std::string("<w:document ") + W + "><w:body>" + c.body + "</w:body></w:document>"));
    // Inserted text exists only in the revised view and deleted text only in the original one, so
    // the view follows from the kind of revision in the body.
    const bool revised = std::string_view(c.body).find("w:ins") != std::string_view::npos;
    // Identical to the text of the chosen view, mark included, so ranges land at their own offsets
    // and only the placement is tested.
    const std::u32string text = revised ? U"ab new\n" : U"abcdef\n";
    inject_side(dom, root, Events{text, {c.range}}, revised, "", {}, nullptr);
    EXPECT_EQ(body_xml(dom, root), c.expected) << c.body;
  }
}

}  // namespace

namespace {

TEST(CarryLocate, SearchesStayLinearAndKeepTheNearestRule) {
  // The two b's stand at 3000 and 6001. The needle has 2000 letters before its b, so its matches
  // start at 1000 and 4001.
  const std::u32string hay = std::u32string(3000, U'a') + U"b" + std::u32string(3000, U'a') + U"b";
  const std::u32string needle = std::u32string(2000, U'a') + U"b";
  // Past the outward budget the linear scan answers with the same rule.
  EXPECT_EQ(nearest_occurrence(hay, needle, 0), std::optional<std::size_t>(1000));
  EXPECT_EQ(nearest_occurrence(hay, needle, 4000), std::optional<std::size_t>(4001));
  EXPECT_EQ(nearest_occurrence(hay, needle, 2500), std::optional<std::size_t>(1000));  // 1500 vs 1501
  // There is no match, and each of the 10000 possible starts agrees for 10000 letters before
  // failing, so a naive search would make about 100 million comparisons.
  EXPECT_EQ(nearest_occurrence(std::u32string(20000, U'a'), std::u32string(10000, U'a') + U"b", 5000), std::nullopt);
  // Starting one past the first match skips it.
  EXPECT_EQ(first_occurrence(hay, needle, 1001), std::optional<std::size_t>(4001));
  // A target beyond the end of the text is allowed and gives the last match.
  EXPECT_EQ(nearest_occurrence(U"xx ab xx ab", U"ab", 99), std::optional<std::size_t>(9));
}

}  // namespace
