/*
 * Pins down how marked-up Markdown, or an old and a new text, becomes a patch of hunks and how
 * that patch is printed. build_with reads CriticMarkup and patch_markdown compares two texts; both
 * give the Patch that render and hunks_json turn into text. The later tests cover the helpers:
 * where a line may break, what needs escaping, which lines hold visible text, and a search that
 * keeps its place between calls.
 */
#include "markdown/unified/unified.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace markdown::unified;

// The name and date come back in comments without an attribution of their own: Looks good is
// printed as Me (2024-01-01T00:00:00Z): Looks good.
const PatchOptions OPTS{"old.md", "new.md", "Me", "2024-01-01T00:00:00Z"};

// Puts a whole patch into one string for a single comparison; a patch without hunks gives an empty
// string.
std::string hunk_texts(const Patch& p) {
  std::string out;
  for (const Hunk& h : p.hunks) out += "[" + h.locator.display() + (h.removed ? " removed" : "") + "] " + h.text + "\n";
  return out;
}

TEST(BuildWith, Cases) {
  const std::pair<std::string, std::string> cases[] = {
      {"Plain text\n\nMore text\n", ""},
      {"Intro{++\n\nNew paragraph.++}\n", "[line:3] {+New paragraph.+}\n"},
      {"Keep\n\n{--Gone paragraph.--}\n\nEnd\n", "[line:3 removed] [-Gone paragraph.-]\n"},
      {"{--old--}{>>Editor (2024-05-01T10:00:00Z)<<}", "[line:1 removed] [-old-]{>>Editor (2024-05-01T10:00:00Z)<<}\n"},
      {"a {++b++}{>>Looks good<<}", "[line:1] a {+b+}{>>Me (2024-01-01T00:00:00Z): Looks good<<}\n"},
      {"a [-b-] {++c++}", "[line:1] a \\[-b-\\] {+c+}\n"},
      {"a {++unterminated", ""},
      {"One\ntwo {++three++}\n", "[line:1] One\ntwo {+three+}\n"},
  };
  for (const auto& [marked, expected] : cases) {
    EXPECT_EQ(hunk_texts(build_with(marked, OPTS, std::nullopt).first), expected) << marked;
  }
}

TEST(BuildWith, ChangesCommentsAndKnownNotes) {
  auto [patch, list] = build_with("x {++b++}{>>Looks good<<} y {==term==}{>>Why?<<}", OPTS, std::nullopt);
  ASSERT_EQ(patch.hunks.size(), 1u);
  const Hunk& h = patch.hunks[0];
  ASSERT_EQ(h.changes.size(), 1u);
  ASSERT_TRUE(h.changes[0].comment);
  EXPECT_EQ(h.changes[0].comment->text, "Looks good");
  ASSERT_EQ(h.comments.size(), 1u);
  EXPECT_EQ(h.comments[0].quote, std::optional<std::string>("term"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].changed);
  // A comment the old side already had is no change.
  const std::set<std::string> known = {"Old note"};
  EXPECT_TRUE(build_with("text{>>Old note<<}", OPTS, known).first.hunks.empty());
  EXPECT_EQ(build_with("text{>>New note<<}", OPTS, known).first.hunks.size(), 1u);
}

TEST(PatchMarkdown, LocatesByLine) {
  const Patch added = patch_markdown("a\n\nb\n", "a\n\nnew\n\nb\n", OPTS);
  ASSERT_EQ(added.hunks.size(), 1u);
  EXPECT_EQ(added.hunks[0].locator.display(), "line:3");
  const Patch removed = patch_markdown("a\n\ngone\n\nb\n", "a\n\nb\n", OPTS);
  ASSERT_EQ(removed.hunks.size(), 1u);
  EXPECT_TRUE(removed.hunks[0].removed);
  EXPECT_EQ(removed.hunks[0].locator.display(), "line:3");
  EXPECT_TRUE(patch_markdown("same\n", "same\n", OPTS).hunks.empty());
  // Both paragraphs change in the same way, so the locator has to come from position and not from
  // the text.
  const Patch twice = patch_markdown("x\n\nx\n", "x y\n\nx y\n", OPTS);
  ASSERT_EQ(twice.hunks.size(), 2u);
  EXPECT_EQ(twice.hunks[0].locator.display(), "line:1");
  EXPECT_EQ(twice.hunks[1].locator.display(), "line:3");
}

TEST(Render, HeaderHunksAndWrapping) {
  Patch p{"./docs/a.md", "/tmp/b.md", "Me", "D", {}};
  EXPECT_EQ(render(p, 72), "");
  Hunk h1;
  h1.text = "one two three four five six seven eight nine ten eleven";
  h1.locator.at = Locator::Paragraph{"body", 3};
  h1.removed = true;
  Hunk h2;
  h2.text = "# a very long heading that is never wrapped at all\n| a | b | c | d | e |";
  h2.locator.at = Locator::Line{7};
  p.hunks = {h1, h2};
  // At width 20 the first line stops at 18 characters because five would make it 23, while the
  // second is exactly 20 long. The heading and the table row are longer but stay whole.
  EXPECT_EQ(render(p, 20),
            "--- a/docs/a.md\n+++ b/tmp/b.md\tMe\tD\n@@ -[body:p:3] @@\none two three four\nfive six seven eight\n"
            "nine ten eleven\n\n@@ [line:7] @@\n# a very long heading that is never wrapped at all\n| a | b | c | d | e |\n");
  EXPECT_EQ(render(p, 0).find("one two three four five six seven eight nine ten eleven") != std::string::npos, true);
  EXPECT_EQ(*hunks_json(p),
            "[{\"at\":\"body:p:3\",\"removed\":true,\"text\":\"one two three four five six seven eight nine ten "
            "eleven\"},{\"at\":\"line:7\",\"removed\":false,\"text\":\"# a very long heading that is never wrapped at "
            "all\\n| a | b | c | d | e |\"}]");
}

TEST(BreakLine, Rules) {
  // Lists the offsets of the spaces where a break is allowed. In "do it 2. done" offset 5 is left
  // out, because a line starting with 2. would read as a list item.
  auto at = [](std::string_view line) {
    std::string out;
    for (std::size_t p : break_line(line)) out += std::to_string(p) + ",";
    return out;
  };
  EXPECT_EQ(at("a b"), "1,");
  EXPECT_EQ(at("a {+ b +} c"), "1,9,");
  EXPECT_EQ(at("do it 2. done"), "2,8,");
  EXPECT_EQ(at("x - item"), "3,");
  EXPECT_EQ(at("see `a b c` and"), "3,11,");
  EXPECT_EQ(at("[t](a b c) x"), "10,");
  EXPECT_EQ(at("<http://a b> x"), "12,");
  EXPECT_EQ(at("a  b"), "");
  EXPECT_TRUE(starts_block("# x"));
  EXPECT_TRUE(starts_block("=== x"));
  EXPECT_TRUE(starts_block("** x"));
  EXPECT_FALSE(starts_block("*x"));
  EXPECT_FALSE(starts_block("plain"));
}

TEST(Escape, PatchMarks) {
  EXPECT_EQ(escape("a [-b-] {+c+}"), "a \\[-b-\\] \\{+c+\\}");
  // A mark that is already escaped gets no second backslash.
  EXPECT_EQ(escape("\\[-x"), "\\[-x");
  EXPECT_TRUE(visible("| x |"));
  EXPECT_FALSE(visible("| --- | :-: |"));
  EXPECT_FALSE(visible("- "));
  EXPECT_TRUE(visible("- a"));
}

TEST(Search, ForwardMatches) {
  // The second Alpha gives paragraph 2 because the search goes on from its last hit. Text without
  // a match returns that last position, and a line with nothing visible returns none.
  Search s{{{"Alpha", "body", 0}, {"Beta", "body", 1}, {"Alpha", "body", 2}, {"Note", "footnotes", 0}}};
  EXPECT_EQ(s.next("Alpha"), (std::pair<std::string, std::size_t>{"body", 0}));
  EXPECT_EQ(s.next("Alpha"), (std::pair<std::string, std::size_t>{"body", 2}));
  EXPECT_EQ(s.next("Nothing here"), (std::pair<std::string, std::size_t>{"body", 2}));
  EXPECT_EQ(s.next("[Note](http://x) here"), (std::pair<std::string, std::size_t>{"footnotes", 0}));
  EXPECT_EQ(s.next("| --- |"), std::nullopt);
  EXPECT_EQ(letters("a-1, b\xC3\xA9!"), "a1b\xC3\xA9");
}

}  // namespace
