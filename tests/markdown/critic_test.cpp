/*
 * Tests the conversion of CriticMarkup into text with sentinel characters and back. encode_spans
 * replaces the delimiters of complete spans with sentinels and escapes sentinels already in the
 * text, pieces splits encoded text into tokens and plain runs, and decode removes the sentinels
 * and undoes the escapes. resolve_with_policy is tested separately and gives the text after
 * accepting or rejecting changes.
 */
#include "markdown/critic.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace markdown::critic;

// The test texts write sentinels as ASCII stand-ins: ‹ › insertion,
// « » deletion, [ | ] substitution, < > highlight, ( ) comment, ^ escape.
std::string show(std::string_view encoded) {
  struct Sub {
    std::string_view from, to;
  } subs[] = {
      {"\xE2\xB8\x8E", "\xE2\x80\xB9"}, {"\xE2\xB8\x8F", "\xE2\x80\xBA"}, {"\xE2\xB8\x90", "\xC2\xAB"},
      {"\xE2\xB8\x91", "\xC2\xBB"},     {"\xE2\xB8\x92", "["},            {"\xE2\xB8\x93", "|"},
      {"\xE2\xB8\x94", "]"},            {"\xE2\xB8\x95", "<"},            {"\xE2\xB8\x96", ">"},
      {"\xE2\xB8\x98", "("},            {"\xE2\xB8\x99", ")"},            {ESCAPE, "^"},
  };
  std::string out;
  // i advances inside the body, by a sentinel's length or by one byte, so characters that are not
  // listed pass through intact.
  for (std::size_t i = 0; i < encoded.size();) {
    bool hit = false;
    for (const Sub& s : subs)
      if (encoded.substr(i, s.from.size()) == s.from) {
        out += s.to;
        i += s.from.size();
        hit = true;
        break;
      }
    if (!hit) out += encoded[i++];
  }
  return out;
}

TEST(MarkdownCritic, Encode) {
  // With lift set, a footnote label such as [^n]: that opens a span at the start of a line moves
  // in front of it, so the definition still begins the line. Some literals are split in two
  // because a hex escape takes in any hex digits that follow: \xB9 directly before b would be read
  // as one escape.
  struct Case {
    std::string text;
    bool lift;
    std::string shown;
  } cases[] = {
      {"a {++b++} c", false, "a \xE2\x80\xB9" "b\xE2\x80\xBA c"},
      {"{~~x~>y~~}", false, "[x|y]"},
      {"{~~x y~~}", false, "{~~x y~~}"},
      {"\\{++x++}", false, "\\{++x++}"},
      {"\\\\{++x++}", false, "\\\\\xE2\x80\xB9x\xE2\x80\xBA"},
      {"{++a \\++} b++}", false, "\xE2\x80\xB9" "a \\++} b\xE2\x80\xBA"},
      {"{++a {++b++} d++}", false, "\xE2\x80\xB9" "a {++b\xE2\x80\xBA d++}"},
      {"{==a {>>note<<} b==}", false, "<a (note) b>"},
      {"{>>a {++b++}<<}", false, "(a {++b++})"},
      {"{++x", false, "{++x"},
      {"{--[^n]: text--}", true, "[^n]: \xC2\xAB" "text\xC2\xBB"},
      {"{--[^n]: text--}", false, "\xC2\xAB[^n]: text\xC2\xBB"},
      {"{--x [^n]: text--}", true, "\xC2\xAB" "x [^n]: text\xC2\xBB"},
      {"a\n{++[^3]:\tNew note.++}", true, "a\n[^3]:\t\xE2\x80\xB9New note.\xE2\x80\xBA"},
      {"a {++[^3]: x++}", true, "a \xE2\x80\xB9[^3]: x\xE2\x80\xBA"},
      {"{++[^a b]: x++}", true, "\xE2\x80\xB9[^a b]: x\xE2\x80\xBA"},
      {"{~~[^1]: a~>b~~}", true, "[^1]: [a|b]"},
      {"{>>[^1]: a<<}", true, "([^1]: a)"},
      {"lit \xE2\xB8\x8F and \xF3\xB0\x80\x80", false, "lit ^\xE2\x80\xBA and ^^"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(encode_spans(c.text, c.lift)), c.shown) << c.text;
}

TEST(MarkdownCritic, DecodeUndoesEncoding) {
  for (std::string text : {"a {++b++} c", "lit \xE2\xB8\x8F and \xF3\xB0\x80\x80", "{~~x~>y~~}{>>c<<}"}) {
    std::string expected = text;
    // Deletes the delimiters, since decode drops sentinels without restoring the markup:
    // {~~x~>y~~} comes back as xy. The loop needs no step because erase shortens the string until
    // find fails.
    for (std::string_view d : {"{++", "++}", "{~~", "~>", "~~}", "{>>", "<<}"})
      for (std::size_t at; (at = expected.find(d)) != std::string::npos;) expected.erase(at, d.size());
    EXPECT_EQ(decode(encode_spans(text, false)), expected) << text;
  }
  // An escape with nothing after it disappears.
  EXPECT_EQ(decode("end\xF3\xB0\x80\x80"), "end");
}

TEST(MarkdownCritic, PiecesCarryTheEscape) {
  // Carries state between calls. The first chunk ends in ESCAPE, so the flag comes back true and
  // the closing sentinel that starts the next chunk is read as plain text, in one piece with "c".
  bool escape = false;
  const std::string first = "a" + std::string(sentinel(Token::InsertOpen)) + "b" + std::string(ESCAPE);
  auto p = pieces(first, escape);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].text, "a");
  EXPECT_EQ(p[1].token, Token::InsertOpen);
  EXPECT_EQ(p[2].text, "b");
  EXPECT_TRUE(escape);
  p = pieces(std::string(sentinel(Token::InsertClose)) + "c", escape);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].text, std::string(sentinel(Token::InsertClose)) + "c");
  EXPECT_FALSE(escape);
}

TEST(MarkdownCritic, Resolve) {
  struct Case {
    std::string text;
    // accept chooses the new or the old side of changes. drop removes lines that resolving leaves
    // blank, and with them a doubled blank line around; a line with other text, such as "tail ",
    // stays.
    bool accept, drop;
    std::string resolved;
  } cases[] = {
      {"keep{++ new++}{-- old--}\n{-- all gone--}\nend", true, true, "keep new\nend"},
      {"Hello {--old --}world", true, true, "Hello world"},
      {"a{++b++}{--c--}{~~d~>e~~}{>>f<<}", true, false, "abe"},
      {"a{++b++}{--c--}{~~d~>e~~}{>>f<<}", false, false, "acd"},
      {"{==lit==}", true, false, "lit"},
      {"p\n\n{--gone--}\n\nq", true, true, "p\n\nq"},
      {"{--gone--}\n", true, true, ""},
      {"tail {++x++}", false, true, "tail "},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_with_policy(c.text, c.accept, c.drop), c.resolved) << c.text;
}

}  // namespace
