/*
 * Exercises the scan that turns comment range marks and references in WordprocessingML into
 * positions made of a story index, a paragraph index and, for range marks, a byte offset. Small
 * builders assemble body XML, scan_body parses it and runs one scan, and the anchor tests compare
 * the resulting maps, keyed by the w:id text, with expected points. Several scans can feed one
 * Anchors object, and their order fixes the story indexes. The last test covers how inspection
 * errors become comment errors.
 */
#include "comments/anchors.h"

#include <gtest/gtest.h>

#include "comments/error.h"
#include "inspect/test_docx.h"
#include "xmllinq/serialize.h"

namespace {

using comments::AnchorPoint;
using comments::Anchors;
using comments::ReferencePoint;
using xmllinq::Dom;

std::string start(const char* id) { return std::string("<w:commentRangeStart w:id=\"") + id + "\"/>"; }
std::string end(const char* id) { return std::string("<w:commentRangeEnd w:id=\"") + id + "\"/>"; }
std::string ref(const char* id) {
  return std::string("<w:r><w:commentReference w:id=\"") + id + "\"/></w:r>";
}
// xml:space="preserve" marks edge spaces as text, such as the one in "one ", which the expected
// offsets count.
std::string run(const char* text) { return std::string("<w:r><w:t xml:space=\"preserve\">") + text + "</w:t></w:r>"; }

// Compares the serialized body before and after the scan, so each test that goes through here also
// proves the tree is untouched. The Dom is local, so what the tests read from the returned Anchors
// must not depend on it.
Anchors scan_body(std::string_view body) {
  Dom dom;
  const auto b = testdocx::parse_body(dom, body);
  Anchors a;
  const std::string before = xmllinq::serialize::serialize_element(dom, b);
  a.scan("body", dom, b, true);
  EXPECT_EQ(xmllinq::serialize::serialize_element(dom, b), before) << "the scan leaves the tree as it was";
  return a;
}

TEST(CommentAnchors, OffsetsAreBytesOfTheProjectedText) {
  const auto a = scan_body("<w:p>" + run("one ") + start("1") + run("two") + end("1") + run(" three") + ref("1") +
                           "</w:p><w:p>" + run("\u00e9") + start("2") + run("x") + end("2") + "</w:p>");
  ASSERT_EQ(a.stories.size(), 1u);
  EXPECT_EQ(a.stories[0].second, (std::vector<std::string>{"one two three", "\u00e9x"}));
  // "one " takes 4 bytes, so the start is at 4; "two" adds 3, which puts the end at 7.
  EXPECT_EQ(a.starts.at("1"), (AnchorPoint{0, 0, 4}));
  EXPECT_EQ(a.ends.at("1"), (AnchorPoint{0, 0, 7}));
  EXPECT_EQ(a.references.at("1"), (ReferencePoint{0, 0}));
  // The accented letter is one character but two UTF-8 bytes, hence 2 and not 1.
  EXPECT_EQ(a.starts.at("2"), (AnchorPoint{0, 1, 2}));
  EXPECT_EQ(a.ends.at("2"), (AnchorPoint{0, 1, 3}));
}

TEST(CommentAnchors, BoundaryPlacementAndFirstOccurrence) {
  const auto a = scan_body(start("1") + "<w:p>" + run("abc") + "</w:p>" + "<w:tbl><w:tr><w:tc><w:p>" + run("cell") +
                           "</w:p>" + end("1") + "</w:tc></w:tr></w:tbl>" + "<w:p>" + start("2") + run("x") +
                           start("2") + run("y") + end("2") + "</w:p>" + start("3") + "<w:p>" + start("3") +
                           run("z") + "</w:p>" + end("4"));
  // A start mark between blocks moves forward to offset 0 of the next paragraph, while an end mark
  // moves back to the end of the paragraph before it.
  EXPECT_EQ(a.starts.at("1"), (AnchorPoint{0, 0, 0}));
  EXPECT_EQ(a.ends.at("1"), (AnchorPoint{0, 1, 4}));  // end of the cell's paragraph
  // Id 2 starts twice, before "x" and before "y"; the first wins, so the offset is 0 and not 1.
  EXPECT_EQ(a.starts.at("2"), (AnchorPoint{0, 2, 0}));
  // A mark inside a paragraph beats the boundary placement of the same id.
  EXPECT_EQ(a.starts.at("3"), (AnchorPoint{0, 3, 0}));
  EXPECT_EQ(a.ends.at("4"), (AnchorPoint{0, 3, 1}));
}

TEST(CommentAnchors, MarksTheProjectionDoesNotShowLeaveNoAnchor) {
  const auto a = scan_body("<w:p><w:del>" + start("1") + run("gone") + "</w:del>" + run("kept") + end("1") +
                           "<w:r>" + start("5") + "<w:t>in run</w:t></w:r>" +
                           "<w:r><w:drawing><w:txbxContent><w:p>" + start("6") + run("box") + ref("6") +
                           "</w:p></w:txbxContent></w:drawing></w:r>" + "<w:ins>" + start("7") + run("new") +
                           "</w:ins>" + "<w:commentRangeStart/></w:p>");
  EXPECT_FALSE(a.starts.contains("1"));
  EXPECT_EQ(a.ends.at("1"), (AnchorPoint{0, 0, 4}));
  EXPECT_FALSE(a.starts.contains("5"));
  EXPECT_FALSE(a.starts.contains("6"));
  // A reference in a text box finds the paragraph holding the drawing.
  EXPECT_EQ(a.references.at("6"), (ReferencePoint{0, 0}));
  // "kept" and "in run" give 4 + 6 = 10 bytes. Inserted text is part of the projection, so a mark
  // inside w:ins gets an anchor, unlike the one inside w:del.
  EXPECT_EQ(a.starts.at("7"), (AnchorPoint{0, 0, 10}));
  EXPECT_EQ(a.stories[0].second[0], "keptin runnew");
}

TEST(CommentAnchors, SupplementaryCharactersAreText) {
  // Characters at U+100000 and above are ordinary document text.
  const auto a = scan_body("<w:p>" + run("\U00100000\U00100001") + start("1") + run("\U0010FFFD") + end("1") +
                           "</w:p>");
  EXPECT_EQ(a.stories[0].second[0], "\U00100000\U00100001\U0010FFFD");
  // Each of these characters takes four UTF-8 bytes, so two of them put the start at 8 and the
  // third puts the end at 12.
  EXPECT_EQ(a.starts.at("1"), (AnchorPoint{0, 0, 8}));
  EXPECT_EQ(a.ends.at("1"), (AnchorPoint{0, 0, 12}));
}

TEST(CommentAnchors, StoriesAreIndexedInScanOrder) {
  Dom dom;
  const auto body = testdocx::parse_body(dom, "<w:p/>");
  const auto hdoc = xmllinq::parse::parse_xdocument(
      dom, testdocx::part_xml("w:hdr", "<w:p/><w:p>" + ref("9") + "</w:p>"));
  const auto ndoc = xmllinq::parse::parse_xdocument(
      dom, testdocx::part_xml("w:footnotes", "<w:footnote w:type=\"separator\"><w:p>" + start("8") + end("8") +
                                                 "</w:p></w:footnote><w:footnote><w:p>" + run("n") +
                                                 "</w:p></w:footnote>"));
  const auto edoc = xmllinq::parse::parse_xdocument(dom, testdocx::part_xml("w:endnotes", ""));
  Anchors a;
  a.scan("body", dom, body, true);
  a.scan("header1", dom, *dom.root(hdoc), false);
  a.scan("footnotes", dom, *dom.root(ndoc), false);
  a.scan("endnotes", dom, *dom.root(edoc), false);
  // The header was scanned second, giving story 1, and its empty first paragraph still counts,
  // giving paragraph 1.
  EXPECT_EQ(a.references.at("9"), (ReferencePoint{1, 1}));
  // Marks in a separator note fall back to the selected paragraphs.
  EXPECT_EQ(a.starts.at("8"), (AnchorPoint{2, 0, 0}));
  // No selected paragraph comes before this end mark, so it has nothing to fall back to, while the
  // start could move forward to the paragraph with "n".
  EXPECT_FALSE(a.ends.contains("8"));
  ASSERT_EQ(a.stories.size(), 4u);
  EXPECT_EQ(a.stories[3].first, "endnotes");
  // A story without paragraphs keeps its entry; dropping it would shift the index of stories
  // scanned later.
  EXPECT_TRUE(a.stories[3].second.empty());
}

// A refusal keeps its kind and its admission error, and its code leads the displayed text; another
// inspection error is reduced to a plain message.
TEST(CommentAnchors, ErrorConversion) {
  admission::AdmissionError refusal{admission::AdmissionKind::LegacyDocument, "legacy"};
  const auto refused = comments::CommentError::from(inspect::InspectError::refused(refusal));
  EXPECT_EQ(refused.kind, comments::CommentError::Kind::Refused);
  EXPECT_EQ(refused.refusal, refusal);
  EXPECT_EQ(refused.display(), "LEGACY_DOC: legacy");
  const auto missing = comments::CommentError::from(inspect::InspectError::no_main_part());
  EXPECT_EQ(missing.kind, comments::CommentError::Kind::Message);
  EXPECT_EQ(missing.display(), "DOCX has no main document part or body");
}

}  // namespace
