/*
 * Tests the text views of a difference: the Git-style patch, the other output formats, and the
 * helpers that clip lines, number ranges and pair replaced lines. Most cases are table rows that
 * give two texts and the exact output expected, so a change of a single space or line ending fails
 * them. The last test goes the other way and reads marked-up text back as its accepted side.
 */
#include "text_diff/view.h"

#include <gtest/gtest.h>

#include <string>

#include "text_diff/unified.h"

namespace {

using text_diff::TextOptions;
using text_diff::UnifiedOptions;
using text_diff::ViewFormat;

const std::string HEAD = "diff --git a/old.docx b/new.docx\n--- a/old.docx\n+++ b/new.docx\n";

struct PatchCase {
  const char* old_text;
  const char* new_text;
  std::size_t context;
  std::string expected;
};

TEST(DiffText, Cases) {
  // An empty side is numbered 0,0 and a count of 1 is left out, so an empty text gaining one line
  // reads -0,0 +1. A change of line ending alone counts as a change here, unlike in the
  // render_view cases below.
  const PatchCase cases[] = {
      {"same\n", "same\n", 3, ""},
      {"", "a", 3, HEAD + "@@ -0,0 +1 @@\n+a\n\\ No newline at end of file\n"},
      {"a", "a\n", 3, HEAD + "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n"},
      {"x\r\n", "x\n", 3, HEAD + "@@ -1 +1 @@\n-x\r\n+x\n"},
      {"a\nb\nc\n", "", 3, HEAD + "@@ -1,3 +0,0 @@\n-a\n-b\n-c\n"},
      // Context 0: two changes one line apart form two hunks.
      {"a\nb\nc\n", "A\nb\nC\n", 0, HEAD + "@@ -1 +1 @@\n-a\n+A\n@@ -3 +3 @@\n-c\n+C\n"},
      // A huge context spans both texts in one hunk.
      {"a\nb\nc\nd\ne\nf\ng\nh\n", "a\nb\nc\nd\ne\nf\ng\nH\n", 4294967295u,
       HEAD + "@@ -1,8 +1,8 @@\n a\n b\n c\n d\n e\n f\n g\n-h\n+H\n"},
      // 2r unchanged lines keep one hunk, 2r + 1 split it.
      {"x\na\nb\ny\n", "X\na\nb\nY\n", 1, HEAD + "@@ -1,4 +1,4 @@\n-x\n+X\n a\n b\n-y\n+Y\n"},
      {"x\na\nb\nc\ny\n", "X\na\nb\nc\nY\n", 1,
       HEAD + "@@ -1,2 +1,2 @@\n-x\n+X\n a\n@@ -4,2 +4,2 @@\n c\n-y\n+Y\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_diff::diff_text(c.old_text, c.new_text, UnifiedOptions{"old.docx", "new.docx", c.context}),
              c.expected)
        << c.old_text << " -> " << c.new_text;
  }
}

TEST(DiffText, GitPaths) {
  // A space, control character, quote or backslash puts the whole path in quotes. Non-ASCII bytes
  // turn octal only inside quotes: C3 A9 stays as it is in the first accented name and becomes
  // \303\251 in the second. C2 85 encodes a control character, so it is quoted too.
  const std::pair<std::string, std::string> cases[] = {
      {"new.docx", "a/new.docx"},
      {"my file.docx", "\"a/my file.docx\""},
      {"\xC3\xA9.docx", "a/\xC3\xA9.docx"},
      {"\xC3\xA9 x.docx", "\"a/\\303\\251 x.docx\""},
      {"x\ty", "\"a/x\\ty\""},
      {"\x01", "\"a/\\001\""},
      {"\x7F", "\"a/\\177\""},
      {"q\"b\\", "\"a/q\\\"b\\\\\""},
      {"\xC2\x85", "\"a/\\302\\205\""},
  };
  for (const auto& [name, path] : cases) EXPECT_EQ(text_diff::git_path("a", name), path) << name;
  const std::string patch = text_diff::diff_text("a\n", "b\n", UnifiedOptions{"my file.docx", "n", 3});
  EXPECT_TRUE(patch.starts_with("diff --git \"a/my file.docx\" b/n\n--- \"a/my file.docx\"\n+++ b/n\n"));
}

struct ViewCase {
  std::string old_text;
  std::string new_text;
  ViewFormat format;
  bool whole_lines;
  std::string expected;
};

std::string repeat_letters(std::size_t n, char first) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
  return s;
}

TEST(RenderView, Cases) {
  const std::string long_old = repeat_letters(200, 'a');
  std::string long_new = long_old;
  // The expected window starts 35 characters before the change, 150 - 35 = 115, and spans 70, so
  // both ends need an ellipsis.
  long_new[150] = '#';
  const std::string l71 = repeat_letters(71, 'a');
  const std::string e = "\xE2\x80\xA6";
  std::string words;
  // Each word and its space take 5 characters, so index 150 is the start of word 30, counted from
  // 0. In the expected line, 35 characters before, both 4-letter words and 27 after add up to 70;
  // the markers are not counted.
  for (int i = 0; i < 40; ++i) words += i == 0 ? "abcd" : " abcd";
  words += "     ";
  std::string changed_words = words;
  changed_words.replace(150, 4, "WXYZ");
  const ViewCase cases[] = {
      {"a\r\nb\r\n", "a\nb\n", ViewFormat::Github, false, ""},
      {"a\r\nb\r\n", "a\nb\n", ViewFormat::Normal, false, ""},
      {"a\nb", "a\nb\n", ViewFormat::Word, false, ""},
      {"a\nb", "a\nb\n", ViewFormat::SideBySide, false, ""},
      {"a\nb\n", "a\nc\n", ViewFormat::Github, false, HEAD + "@@ -1,2 +1,2 @@\n a\n-b\n+c\n"},
      // A lone carriage return ends the windowed line with a line feed.
      {"a\r", "b\r", ViewFormat::Github, false, HEAD + "@@ -1 +1 @@\n-a\n+b\n"},
      {"a\r", "b\r", ViewFormat::Github, true, HEAD + "@@ -1 +1 @@\n-a\r+b\r"},
      {(long_old + "\n"), (long_new + "\n"), ViewFormat::Github, false,
       HEAD + "@@ -1 +1 @@\n-" + e + long_old.substr(115, 70) + e + "\n+" + e + long_new.substr(115, 70) + e + "\n"},
      {(long_old + "\nx\n"), (long_old + "\ny\n"), ViewFormat::Github, false,
       HEAD + "@@ -1,2 +1,2 @@\n " + long_old.substr(0, 70) + e + "\n-x\n+y\n"},
      {(l71 + "\n"), "\n", ViewFormat::Github, false, HEAD + "@@ -1 +1 @@\n-" + l71.substr(0, 70) + e + "\n+\n"},
      {"a\nb\n", "a\n", ViewFormat::Normal, false, "2d1\n< b\n"},
      {"a\n", "a\nb\nc\n", ViewFormat::Normal, false, "1a2,3\n> b\n> c\n"},
      {"x", "y", ViewFormat::Normal, false,
       "1c1\n< x\n\\ No newline at end of file\n---\n> y\n\\ No newline at end of file\n"},
      {"", "a\n", ViewFormat::Context, false, "*** old.docx\n--- new.docx\n***************\n*** 0 ****\n--- 1 ----\n+ a\n"},
      {"a\nb\n", "a\nx\nb\n", ViewFormat::Context, false,
       "*** old.docx\n--- new.docx\n***************\n*** 1,2 ****\n  a\n  b\n--- 1,3 ----\n  a\n+ x\n  b\n"},
      {"a\nb\n", "a\nc\n", ViewFormat::Context, false,
       "*** old.docx\n--- new.docx\n***************\n*** 1,2 ****\n  a\n! b\n--- 1,2 ----\n  a\n! c\n"},
      {"The cat sat.\n", "The dog sat.\n", ViewFormat::Word, false, "The {~~cat~>dog~~} sat.\n"},
      {"a\nb\nc\n", "a\nc\n", ViewFormat::Word, false, "{--b--}\n"},
      {"a\n", "a\n\n", ViewFormat::Word, false, "{++++}\n"},
      {"a\n\n", "a\n", ViewFormat::Word, false, "{----}\n"},
      {"x {++ y\n", "x {++ z\n", ViewFormat::Word, false, "x \\{++ {~~y~>z~~}\n"},
      {(words + "\n"), (changed_words + "\n"), ViewFormat::Word, false,
       e + words.substr(115, 35) + "{~~abcd~>WXYZ~~}" + words.substr(154, 27) + e + "\n"},
      {"a\nb\n", "a\nc\n", ViewFormat::SideBySide, false, "a   a\nb | c\n"},
      {"a\n", "a\nx\n", ViewFormat::SideBySide, false, "a   a\n  > x\n"},
      {"a\nx\n", "a\n", ViewFormat::SideBySide, false, "a   a\nx <\n"},
  };
  for (const auto& c : cases) {
    TextOptions o = TextOptions::defaults();
    o.format = c.format;
    // Without a window, lines are neither clipped nor given another ending, so a lone carriage
    // return stays in the output.
    if (c.whole_lines) o.window.reset();
    EXPECT_EQ(text_diff::render_view(c.old_text, c.new_text, o), c.expected)
        << static_cast<int>(c.format) << ": " << c.old_text << " -> " << c.new_text;
  }
}

TEST(RenderView, WindowAndAddresses) {
  const std::string e = "\xE2\x80\xA6";
  // A start too near the end is pulled back to fill the width: 6 - 4 = 2, so the cut begins at c.
  EXPECT_EQ(text_diff::clip("abcdef", 4, 4), e + "cdef");
  EXPECT_EQ(text_diff::clip("abcdef", 0, 4), "abcd" + e);
  EXPECT_EQ(text_diff::clip("abcdef", 0, std::nullopt), "abcdef");
  // Width counts characters, not bytes: two of them keep four bytes.
  EXPECT_EQ(text_diff::clip("\xC3\xA9\xC3\xA9\xC3\xA9", 0, 2), "\xC3\xA9\xC3\xA9" + e);
  // The arguments act as a zero-based start and an exclusive end, so 4 and 6 print as 5,6. An
  // empty range prints the number of the line before it, as 3 and 3 show.
  EXPECT_EQ(text_diff::address(3, 3), "3");
  EXPECT_EQ(text_diff::address(2, 3), "3");
  EXPECT_EQ(text_diff::address(4, 6), "5,6");
  EXPECT_EQ(text_diff::context_name("new.docx"), "new.docx");
  EXPECT_EQ(text_diff::context_name("my file.docx"), "\"my file.docx\"");
  EXPECT_EQ(text_diff::line_endings("a\r\nb", false), "a\nb");
  EXPECT_EQ(text_diff::line_endings("a", true), "a\n");
  // Empty text gets no final newline, and a lone carriage return does not count as one.
  EXPECT_EQ(text_diff::line_endings("", true), "");
  EXPECT_EQ(text_diff::line_endings("a\r", true), "a\r\n");
}

TEST(RenderView, ReplacementRows) {
  using R = text_diff::ReplacementRow;
  // Old 0 is like new 0 (0.5) but old 1 is more like it (0.8).
  const std::vector<std::string_view> old_lines = {"alpha beta gamma delta", "alpha beta gamma delta eps"};
  const std::vector<std::string_view> new_lines = {"alpha beta gamma delta eps zeta", "omega"};
  const auto rows = text_diff::replacement_rows(old_lines, new_lines);
  // Rows keep the order of both sides, so once old 1 takes new 0, old 0 stays alone ahead of the
  // pair and new 1 follows it.
  const std::vector<R> expected = {{R::Old{0}}, {R::Pair{1, 0}}, {R::New{1}}};
  EXPECT_EQ(rows, expected);
  // Unlike lines of equal counts pair by position.
  const auto plain = text_diff::replacement_rows({"one", "two"}, {"three", "four"});
  EXPECT_EQ(plain, (std::vector<R>{{R::Pair{0, 0}}, {R::Pair{1, 1}}}));
  // 21 x 20 couples are paired by position.
  std::vector<std::string_view> many_old(21, "x"), many_new(20, "y");
  const auto big = text_diff::replacement_rows(many_old, many_new);
  ASSERT_EQ(big.size(), 21u);
  EXPECT_EQ(big[19], (R{R::Pair{19, 19}}));
  EXPECT_EQ(big[20], (R{R::Old{20}}));
}

TEST(ViewSnapshot, MarkdownSides) {
  auto accepted = [](std::string_view text) {
    return *text_diff::view_snapshot({false, text}, true, true);
  };
  EXPECT_EQ(accepted("a {++b++} c"), "a b c");
  EXPECT_EQ(accepted("a {--b--} c"), "a  c");
  // A line holding nothing but a deletion disappears with its line break, so no blank line is left
  // between the others.
  EXPECT_EQ(accepted("keep{++ new++}{-- old--}\n{-- all gone--}\nend"), "keep new\nend");
  // Accepting takes the new half of a substitution, keeps highlighted text and drops the note.
  EXPECT_EQ(accepted("{~~x~>y~~} {==h==}{>>note<<}"), "y h");
  EXPECT_EQ(accepted("\\{++x++}"), "\\{++x++}");
  EXPECT_EQ(accepted("{--gone--}"), "");
  // With the first flag false the marks stay in the text as they are.
  EXPECT_EQ(*text_diff::view_snapshot({false, "a {++b++}"}, false, true), "a {++b++}");
}

}  // namespace
