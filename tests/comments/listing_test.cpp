/*
 * Covers the listing of comments as JSON, from package bytes down to its separate steps. Most of
 * the early tests call list_comments_json on a fixture or a built package and compare the text,
 * which takes in loading, anchor scanning, selection and output at once. Later tests feed
 * hand-made records and anchors to select_comments, fill_anchor and comments_json, where ties,
 * cycles and fallbacks are easier to set up. Failures come back as error values with a display
 * text, whereas an empty result is the valid list "[]".
 */
#include "comments/listing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "inspect/test_docx.h"

namespace {

using comments::CommentRecord;
using testdocx::Package;

const std::string EXT_REL = "http://schemas.microsoft.com/office/2011/relationships/commentsExtended";

// Opened in binary mode because a docx is a zip archive, whose bytes must not go through newline
// translation. A file that cannot be opened gives an empty string, which then fails in the
// caller's check of the listing.
std::string read_fixture(const char* name) {
  std::ifstream f(std::string(QRV_FIXTURE_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string run(const char* text) { return std::string("<w:r><w:t xml:space=\"preserve\">") + text + "</w:t></w:r>"; }

TEST(CommentListing, PandocReviewFixture) {
  auto json = comments::list_comments_json(read_fixture("comments/review.docx"));
  ASSERT_TRUE(json) << json.error().display();
  EXPECT_EQ(*json,
            "[{\"id\":0,\"author\":\"Alice Reviewer\",\"date\":\"2024-03-01T10:00:00Z\",\"text\":\"Please confirm "
            "with the project office.\",\"done\":false,\"paragraph\":\"body:p:3\",\"anchor_text\":\"all twelve "
            "milestones\",\"before\":\"The supplier delivered \",\"after\":\" on time, and the quality  of the work "
            "met the standard set in the contract.\"}]");
  // A filter that matches no author is not an error; it gives an empty list.
  auto alice = comments::list_comments_json(read_fixture("comments/review.docx"), "Nobody");
  ASSERT_TRUE(alice);
  EXPECT_EQ(*alice, "[]");
}

// Each comment has its own kind of anchor: 1 lies within a paragraph, 2 spans three, 3 has its end
// mark before its start, 4 sits in a footnote and 6 has no marks. The id -5 cannot be listed.
// Comments 2 and 3 both reply to 1, and 3 is the older reply although it comes later in the part.
Package threaded_package() {
  Package p;
  p.document = testdocx::document_xml(
      "<w:p>" + run("Intro ") + "<w:commentRangeStart w:id=\"1\"/>" + run("first") +
      "<w:commentRangeEnd w:id=\"1\"/><w:r><w:commentReference w:id=\"1\"/></w:r>" + run(" tail") + "</w:p>" +
      "<w:p><w:commentRangeStart w:id=\"2\"/>" + run("A") + "</w:p><w:p>" + run("B") + "</w:p><w:p>" + run("C") +
      "<w:commentRangeEnd w:id=\"2\"/>" + run("D") + "</w:p>" +
      "<w:p><w:commentRangeEnd w:id=\"3\"/>" + run("x") + "<w:commentRangeStart w:id=\"3\"/>" +
      "<w:r><w:commentReference w:id=\"3\"/></w:r></w:p>" +
      "<w:p>" + run("note ref") + "<w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>");
  p.parts.emplace_back(
      "word/footnotes.xml",
      testdocx::part_xml("w:footnotes",
                         "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p/></w:footnote>"
                         "<w:footnote w:id=\"1\"><w:p>" + std::string(run("In the ")) +
                             "<w:commentRangeStart w:id=\"4\"/>" + run("note") +
                             "<w:commentRangeEnd w:id=\"4\"/></w:p></w:footnote>"));
  p.parts.emplace_back(
      "word/comments.xml",
      testdocx::part_xml(
          "w:comments",
          "<w:comment w:id=\"1\" w:author=\"Ann\" w:initials=\"A\" w:date=\"2024-01-01T00:00:00Z\">"
          "<w:p w14:paraId=\"00000001\">" + std::string(run("Root")) + "</w:p></w:comment>"
          "<w:comment w:id=\"2\" w:author=\"Bob\" w:date=\"2024-01-03T00:00:00Z\"><w:p w14:paraId=\"00000002\">" +
              run("Reply") + "</w:p></w:comment>"
              "<w:comment w:id=\"3\" w:author=\"Ann\" w:date=\"2024-01-02T00:00:00Z\"><w:p w14:paraId=\"00000003\">" +
              run("Second reply") + "</w:p></w:comment>"
              "<w:comment w:id=\"4\" w:author=\"Cy\"><w:p w14:paraId=\"00000004\">" + run("On a note") +
              "</w:p></w:comment>"
              "<w:comment w:id=\"-5\" w:author=\"Neg\"><w:p/></w:comment>"
              "<w:comment w:id=\"6\" w:author=\"Dee\"><w:p w14:paraId=\"00000006\">" + run("Unanchored") +
              "</w:p></w:comment>"));
  p.parts.emplace_back("word/commentsExtended.xml",
                       testdocx::part_xml("w15:commentsEx",
                                          "<w15:commentEx w15:paraId=\"00000001\" w15:done=\"1\"/>"
                                          "<w15:commentEx w15:paraId=\"00000002\" w15:paraIdParent=\"00000001\"/>"
                                          "<w15:commentEx w15:paraId=\"00000003\" w15:paraIdParent=\"00000001\"/>"));
  p.rels = {{"comments", "comments.xml", ""}, {EXT_REL, "commentsExtended.xml", ""}, {"footnotes", "footnotes.xml", ""}};
  return p;
}

TEST(CommentListing, ThreadsRepliesNotesAndUnreadableIds) {
  const std::string bytes = threaded_package().build();
  auto json = comments::list_comments_json(bytes);
  ASSERT_TRUE(json) << json.error().display();
  // The lines of comment 2 are joined with a newline. Comment 3 has a reversed range, so its
  // reference supplies the paragraph and its texts are empty. The footnote is p:0 because the
  // separator note's paragraph is not counted. Comment 6 has no paragraph key, since it was never
  // placed.
  EXPECT_EQ(*json,
            "["
            "{\"id\":1,\"author\":\"Ann\",\"initials\":\"A\",\"date\":\"2024-01-01T00:00:00Z\",\"text\":\"Root\","
            "\"done\":true,\"paragraph\":\"body:p:0\",\"anchor_text\":\"first\",\"before\":\"Intro \",\"after\":"
            "\" tail\"},"
            "{\"id\":2,\"author\":\"Bob\",\"date\":\"2024-01-03T00:00:00Z\",\"text\":\"Reply\",\"parent\":1,"
            "\"done\":false,\"paragraph\":\"body:p:1\",\"anchor_text\":\"A\\nB\\nC\",\"before\":\"\",\"after\":"
            "\"D\"},"
            "{\"id\":3,\"author\":\"Ann\",\"date\":\"2024-01-02T00:00:00Z\",\"text\":\"Second reply\",\"parent\":1,"
            "\"done\":false,\"paragraph\":\"body:p:4\",\"anchor_text\":\"\",\"before\":\"\",\"after\":\"\"},"
            "{\"id\":4,\"author\":\"Cy\",\"text\":\"On a note\",\"done\":false,\"paragraph\":\"footnotes:p:0\","
            "\"anchor_text\":\"note\",\"before\":\"In the \",\"after\":\"\"},"
            "{\"id\":6,\"author\":\"Dee\",\"text\":\"Unanchored\",\"done\":false,\"anchor_text\":\"\",\"before\":"
            "\"\",\"after\":\"\"}"
            "]");

  auto ann = comments::list_comments_json(bytes, "Ann");
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->find("\"id\":2"), std::string::npos);
  EXPECT_NE(ann->find("\"id\":3"), std::string::npos);

  // Newest of each thread, at the place of the thread's first comment.
  auto latest = comments::list_comments_json(bytes, std::nullopt, true);
  ASSERT_TRUE(latest);
  // Reply 2 is dated a day after reply 3 and two days after the root, so it stands for the thread.
  // It takes the place of comment 1, ahead of 4.
  EXPECT_TRUE(latest->starts_with("[{\"id\":2,")) << *latest;
  EXPECT_NE(latest->find("},{\"id\":4,"), std::string::npos);
  EXPECT_EQ(latest->find("\"id\":1,"), std::string::npos);
  EXPECT_EQ(latest->find("\"id\":3,"), std::string::npos);

  // The thread map covers every comment: Ann's reply 3 is grouped under 1.
  auto ann_latest = comments::list_comments_json(bytes, "Ann", true);
  ASSERT_TRUE(ann_latest);
  // Among Ann's own comments in the thread, 3 is newer than 1. Bob's newer reply is filtered out
  // before the newest is chosen; otherwise the thread would yield nothing for Ann.
  EXPECT_TRUE(ann_latest->starts_with("[{\"id\":3,")) << *ann_latest;
}

// A package without a comments part and one whose part is empty give the same result.
TEST(CommentListing, NoCommentsGiveAnEmptyList) {
  Package p;
  p.document = testdocx::document_xml("<w:p/>");
  auto none = comments::list_comments_json(p.build());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "[]");
  p.parts.emplace_back("word/comments.xml", testdocx::part_xml("w:comments", ""));
  p.rels = {{"comments", "comments.xml", ""}};
  auto empty = comments::list_comments_json(p.build());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "[]");
}

TEST(CommentListing, Failures) {
  // An admission refusal keeps its code first.
  auto refused = comments::list_comments_json("not a package");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, comments::CommentError::Kind::Refused);
  EXPECT_TRUE(refused.error().display().starts_with("INVALID_PACKAGE: ")) << refused.error().display();

  // A story part that cannot be read.
  Package p = threaded_package();
  p.rels.push_back({"header", "header9.xml", ""});
  auto story = comments::list_comments_json(p.build());
  ASSERT_FALSE(story);
  EXPECT_EQ(story.error().display(), "invalid package: invalid DOCX content: INVALID_PACKAGE: missing related part word/header9.xml");
}

// Leaves the text and anchor fields at their defaults, as selection is tested on id, author, date
// and parent.
CommentRecord rec(std::uint32_t id, const char* author, std::optional<std::string> date,
                  std::optional<std::uint32_t> parent = std::nullopt) {
  CommentRecord r;
  r.id = id;
  r.author = author;
  r.date = std::move(date);
  r.parent = parent;
  return r;
}

// Keeps the list order, so comparisons check where a chosen comment stands as well as which one it
// is.
std::vector<std::uint32_t> ids_of(const std::vector<CommentRecord>& list) {
  std::vector<std::uint32_t> out;
  for (const auto& r : list) out.push_back(r.id);
  return out;
}

TEST(CommentListing, LatestSelection) {
  struct Case {
    const char* name;
    std::vector<CommentRecord> records;
    std::optional<std::string_view> author;
    std::vector<std::uint32_t> expected;
  };
  // Dates are compared as text, so short values such as "d" and "e" are enough to order them, and
  // ISO dates in one format sort by time. A missing date ranks below a present one. Replies to the
  // unlisted comment 99 form one thread, which is why 3 beats 2. In the cycle, following parents
  // from 1 comes back to 1 and from 2 back to 2, so each is its own thread.
  const std::vector<Case> cases = {
      {"later reply wins", {rec(1, "a", "2024-01-01"), rec(2, "b", "2024-01-03", 1), rec(3, "b", "2024-01-02", 1)},
       std::nullopt, {2}},
      {"equal dates: later in order", {rec(1, "a", "d"), rec(2, "a", "d", 1)}, std::nullopt, {2}},
      {"undated root loses to a dated reply", {rec(1, "a", std::nullopt), rec(2, "a", "d", 1)}, std::nullopt, {2}},
      {"undated reply never displaces", {rec(1, "a", "d"), rec(2, "a", std::nullopt, 1)}, std::nullopt, {1}},
      {"author filter after threading", {rec(1, "a", "d1"), rec(5, "x", "d0"), rec(2, "b", "d2", 1)}, "b", {2}},
      {"unlisted parent is a root", {rec(2, "a", "d", 99), rec(3, "a", "e", 99)}, std::nullopt, {3}},
      {"cycle stops at the first id met twice",
       {rec(1, "a", "d1", 2), rec(2, "a", "d2", 1), rec(3, "a", "d3")},
       std::nullopt,
       {1, 2, 3}},
      {"empty author matches missing", {rec(1, "", "d"), rec(2, "z", "d")}, "", {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_of(comments::select_comments(c.records, c.author, true)), c.expected);
  }
  // Without the latest option the author filter works alone, and an empty name still counts as a
  // filter, unlike nullopt.
  EXPECT_EQ(ids_of(comments::select_comments({rec(1, "", "d"), rec(2, "z", "d")}, "", false)),
            (std::vector<std::uint32_t>{1}));
}

TEST(CommentListing, AnchorWindowsAndFallbacks) {
  comments::Anchors a;
  const std::string hundred(100, 'x');
  // Sets up a range from offset 100 of the first paragraph to offset 3 of the third, just ahead of
  // a two-byte character that must come through whole in the text after it.
  a.stories.push_back({"body", {hundred + "range", "mid", "end\u00e9after"}});
  a.stories.push_back({"header1", {"h"}});
  a.starts["1"] = {0, 0, 100};
  a.ends["1"] = {0, 2, 3};
  a.starts["2"] = {0, 1, 2};
  a.ends["2"] = {0, 1, 1};  // end before start: the reference counts
  a.references["2"] = {1, 0};
  a.starts["3"] = {0, 0, 0};
  a.ends["3"] = {1, 0, 1};  // another story and no reference
  a.starts["7"] = {0, 1, 0};
  a.ends["7"] = {0, 1, 3};

  CommentRecord r1;
  r1.id = 1;
  comments::fill_anchor(r1, a);
  EXPECT_EQ(r1.paragraph, std::optional<std::string>("body:p:0"));
  EXPECT_EQ(r1.anchor_text, "range\nmid\nend");
  // 100 characters stand before the range, but the context is cut to the 80 nearest to it.
  EXPECT_EQ(r1.before, std::string(80, 'x'));
  EXPECT_EQ(r1.after, "\u00e9after");

  CommentRecord r2;
  r2.id = 2;
  comments::fill_anchor(r2, a);
  EXPECT_EQ(r2.paragraph, std::optional<std::string>("header1:p:0"));
  // Only the reference's paragraph is used, so no text is quoted, not even the "h" found there.
  EXPECT_EQ(r2.anchor_text, "");

  CommentRecord r3;
  r3.id = 3;
  comments::fill_anchor(r3, a);
  // The two marks lie in different stories and so span no text, and without a reference nothing is
  // left to place the comment by.
  EXPECT_FALSE(r3.paragraph);

  // Marks written "007" do not match comment 7; "7" does.
  a.starts["007"] = {0, 0, 0};
  CommentRecord r7;
  r7.id = 7;
  comments::fill_anchor(r7, a);
  EXPECT_EQ(r7.anchor_text, "mid");
  // Context stops at the paragraph's edges: the range covers all of "mid", so both sides are empty
  // although the neighbouring paragraphs have text.
  EXPECT_EQ(r7.before, "");
  EXPECT_EQ(r7.after, "");
}

// Quotes, backslashes and control characters are escaped, with lower-case hex where no short form
// is used; the slash and non-ASCII text pass through as they are. Initials, date, parent and
// paragraph vanish when absent, while done and the three anchor texts are written even when false
// or empty. The id is the largest unsigned 32-bit value and must not turn negative.
TEST(CommentListing, JsonEscapesAndLeavesOutAbsentKeys) {
  CommentRecord r;
  r.id = 4294967295u;
  r.author = "A \"q\" \\ /";
  r.text = "line\nnext\ttab\x01\x1f\u00e9";
  EXPECT_EQ(comments::comments_json({r}),
            "[{\"id\":4294967295,\"author\":\"A \\\"q\\\" \\\\ /\",\"text\":\"line\\nnext\\ttab\\u0001\\u001f\u00e9\","
            "\"done\":false,\"anchor_text\":\"\",\"before\":\"\",\"after\":\"\"}]");
  EXPECT_EQ(comments::comments_json({}), "[]");
}

}  // namespace
