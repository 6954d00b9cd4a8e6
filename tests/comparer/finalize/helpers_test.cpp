/*
 * Checks the small helpers that the finalize passes build on: reading ids, collecting paragraph
 * text, inspecting paragraph marks and spacing, measuring text and moving or creating elements.
 * Most tests parse a snippet through norm_test::load, address elements by their position under the
 * root, call one helper and compare a value. Tests of helpers that change the tree compare the
 * whole serialized document instead, with the expected snippet put through the same parser and
 * serializer by norm_test::canon, so only real differences in content show.
 */
#include "comparer/finalize/helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/finalize/norm_support.h"
#include "namespaces.h"
#include "util/ascii.h"

namespace {

using namespace comparer::finalize;
using namespaces::W;
using xmllinq::NodeId;

TEST(FinalizeHelpers, NumericIds) {
  struct Row {
    const char* inner;
    std::uint32_t max;
  };
  // The result is the largest w:id that reads as a decimal 32-bit number. A plus sign and leading
  // zeros are accepted, so "+7" and "0009" give 9. A negative, partly numeric or empty value is
  // skipped, as is 4294967296, one past the range, which leaves 0. Attributes of other namespaces,
  // such as w14:paraId and r:id, do not count.
  const Row rows[] = {
      {"<w:ins w:id=\"+7\"/><w:del w:id=\"0009\"/>", 9},
      {"<w:ins w:id=\"-3\"/><w:del w:id=\"4a\"/><w:del w:id=\"\"/><w:del w:id=\"4294967296\"/>", 0},
      {"<w:ins w:id=\"4294967295\"/>", 4294967295u},
      {"<w:p w14:paraId=\"99\" r:id=\"98\"/>", 0},
  };
  for (const auto& row : rows) {
    auto d = norm_test::load(row.inner);
    EXPECT_EQ(max_numeric_id(d.dom, d.root), row.max) << row.inner;
  }
  // The element passed in is not counted itself, only what lies below it: the root has id 50, yet
  // the answer is the 2 of its child.
  auto d = norm_test::load_full(
      "<w:ins xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" w:id=\"50\"><w:del w:id=\"2\"/></w:ins>");
  EXPECT_EQ(max_numeric_id(d.dom, d.root), 2u);
  // A sign needs at least one digit after it, and leading white space is not skipped.
  EXPECT_EQ(util::ascii::parse_u32("+"), std::nullopt);
  EXPECT_EQ(util::ascii::parse_u32(" 1"), std::nullopt);
}

TEST(FinalizeHelpers, TextsAndRuns) {
  auto d = norm_test::load(
      "<w:p><w:ins><w:r><w:t>ab</w:t><w:tab/><w:delText>cd</w:delText></w:r></w:ins></w:p>"
      "<w:p><w:r><w:t xml:space=\"preserve\"> \t</w:t><w:br/></w:r></w:p><w:t>x</w:t>");
  // The three children are a paragraph whose run sits inside an insertion, a paragraph with white
  // space only, and a bare w:t.
  const auto kids = d.dom.elements(d.root);
  EXPECT_EQ(markup_text(d.dom, kids[0]), "abcd");
  // markup_text includes the element it is given, while text_leaves looks only below it, so the
  // same bare w:t yields "x" here and no leaves in the next check.
  EXPECT_EQ(markup_text(d.dom, kids[2]), "x");
  EXPECT_TRUE(text_leaves(d.dom, kids[2]).empty());
  EXPECT_EQ(text_leaves(d.dom, kids[0]).size(), 2u);
  EXPECT_FALSE(has_no_markup_text(d.dom, kids[0]));
  // A space, a tab character and a break together still count as no text.
  EXPECT_TRUE(has_no_markup_text(d.dom, kids[1]));
  EXPECT_EQ(body_paragraphs(d.dom, d.root).size(), 2u);
  const auto ins = d.dom.elements(kids[0]).front();
  const auto run = d.dom.elements(ins).front();
  const auto t = d.dom.elements(run).front();
  // The search climbs from the node towards the limit given last and stops before it. With the
  // insertion as limit the run is found; with the run itself as limit, or when starting at the
  // limit, there is none.
  EXPECT_EQ(run_holding(d.dom, t, ins), run);
  EXPECT_EQ(run_holding(d.dom, t, run), std::nullopt);
  EXPECT_EQ(run_holding(d.dom, ins, ins), std::nullopt);
}

TEST(FinalizeHelpers, MarksAndSpacing) {
  auto d = norm_test::load(
      "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr></w:p>"
      "<w:p><w:pPr><w:rPr/><w:rPr><w:del/></w:rPr></w:pPr></w:p>"
      "<w:p><w:pPr><w:rPr><w:ins/></w:rPr><w:spacing w:line=\"240\" w:after=\"0\" w:before=\"120\"/></w:pPr></w:p>"
      "<w:p><w:pPr><w:spacing/></w:pPr></w:p>");
  // The second paragraph has two w:rPr and the deletion sits in the later one, so its false result
  // pins that only the first w:rPr is read.
  const auto p = d.dom.elements(d.root);
  EXPECT_TRUE(has_deleted_mark(d.dom, p[0]));
  EXPECT_FALSE(has_deleted_mark(d.dom, p[1]));
  EXPECT_FALSE(has_deleted_mark(d.dom, p[2]));
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The pairs come back sorted by local name, whatever order the attributes were written in. A
  // w:spacing without attributes gives the same nullopt as no w:spacing.
  EXPECT_EQ(spacing_signature(d.dom, p[2]), (Pairs{{"after", "0"}, {"before", "120"}, {"line", "240"}}));
  EXPECT_EQ(spacing_signature(d.dom, p[3]), std::nullopt);
  EXPECT_EQ(spacing_signature(d.dom, p[0]), std::nullopt);
}

TEST(FinalizeHelpers, EmptyPropertyChange) {
  comparer::DuzAzizazuvSettings settings;
  settings.author = "me";
  settings.date = "today";
  std::uint32_t next = 4;
  auto d = norm_test::load("<w:pPr><w:jc/></w:pPr>");
  // The change takes the current value of next as its id and then advances it, so the caller can
  // hand the same counter to the following change. It goes after the existing properties.
  append_empty_ppr_change(d.dom, d.dom.elements(d.root).front(), settings, next);
  EXPECT_EQ(next, 5u);
  EXPECT_EQ(norm_test::text(d),
            norm_test::canon("<w:pPr><w:jc/><w:pPrChange w:author=\"me\" w:id=\"4\" w:date=\"today\"><w:pPr/></w:pPrChange></w:pPr>"));
}

TEST(FinalizeHelpers, TextMeasures) {
  EXPECT_EQ(trim_ws("\u00a0 a b\u3000 "), "a b");
  EXPECT_EQ(trim_ws("   "), "");
  // Characters are code points, not bytes: the three here take 1, 2 and 3 bytes in UTF-8.
  EXPECT_EQ(count_chars("a\u00e9\u4e2d"), 3u);
  EXPECT_EQ(count_words("  one\u00a0two  three "), 3u);
  EXPECT_EQ(count_words(""), 0u);
}

TEST(FinalizeHelpers, WhiteSpacePieces) {
  struct Row {
    std::string_view text;
    std::vector<std::string> pieces;
  };
  // Pieces split at Unicode white space as well as ASCII, and runs of white space at either end or
  // in between give no empty pieces.
  const Row rows[] = {
      {"", {}},
      {" \t\n ", {}},
      {"  one\u00a0two  three ", {"one", "two", "three"}},
      {"a\u3000b\u2028c\u205fd", {"a", "b", "c", "d"}},
      // Bytes that decode to nothing are characters of a piece.
      {"x\xE2\x80y \xC2", {"x\xE2\x80y", "\xC2"}},
      // A zero-width space and a word joiner are not white space.
      {"a\u200bb\u2060c", {"a\u200bb\u2060c"}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(white_space_pieces(row.text), row.pieces) << row.text;
    // Ties the two helpers together: the word count has to equal the number of pieces for the same
    // text, including malformed UTF-8.
    EXPECT_EQ(count_words(row.text), row.pieces.size()) << row.text;
  }
}

TEST(FinalizeHelpers, ContentMovesToTheContentStart) {
  struct Row {
    const char* target;
    const char* moved;
  };
  // The moved children land after the target's w:pPr and before its old content, in their original
  // order. Without a w:pPr they come first.
  const Row rows[] = {
      {"<w:p><w:pPr><w:jc/></w:pPr><w:r><w:t>b</w:t></w:r></w:p>",
       "<w:p><w:pPr><w:jc/></w:pPr><w:r><w:t>a</w:t></w:r><w:ins/><w:r><w:t>b</w:t></w:r></w:p>"},
      {"<w:p><w:pPr><w:jc/></w:pPr></w:p>", "<w:p><w:pPr><w:jc/></w:pPr><w:r><w:t>a</w:t></w:r><w:ins/></w:p>"},
      {"<w:p/>", "<w:p><w:r><w:t>a</w:t></w:r><w:ins/></w:p>"},
  };
  for (const auto& row : rows) {
    auto d = norm_test::load(std::string("<w:p><w:pPr><w:ind/></w:pPr><w:r><w:t>a</w:t></w:r><w:ins/></w:p>") + row.target);
    const auto paras = d.dom.elements(d.root);
    // The source keeps its own w:pPr, so it stays behind as an empty paragraph with its
    // properties.
    move_content_to_content_start(d.dom, paras[0], paras[1]);
    EXPECT_EQ(norm_test::text(d), norm_test::canon(std::string("<w:p><w:pPr><w:ind/></w:pPr></w:p>") + row.moved))
        << row.target;
  }
}

TEST(FinalizeHelpers, ChildOrNew) {
  auto d = norm_test::load("<w:p><w:r/></w:p><w:p><w:pPr><w:jc/></w:pPr></w:p>");
  const auto paras = d.dom.elements(d.root);
  // The first call creates w:pPr ahead of the existing run; the second must find that same node
  // rather than add another.
  const NodeId made = child_or_new_first(d.dom, paras[0], W::p_pr());
  EXPECT_EQ(child_or_new_first(d.dom, paras[0], W::p_pr()), made);
  // Here w:pPr already exists and is returned as it is, and the w:rPr made inside it goes after
  // w:jc.
  const NodeId kept = child_or_new_last(d.dom, paras[1], W::p_pr());
  child_or_new_last(d.dom, kept, W::r_pr());
  EXPECT_EQ(norm_test::text(d), norm_test::canon("<w:p><w:pPr/><w:r/></w:p><w:p><w:pPr><w:jc/><w:rPr/></w:pPr></w:p>"));
}

}  // namespace
