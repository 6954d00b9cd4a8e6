/*
 * Checks which new results are computed for sequence, reference and page fields, and which fields
 * are left without one. Each case is a body of XML that is parsed, scanned for fields and passed
 * to the computation with bookmark names and layout facts. A dash means the field gets no new
 * result, which differs from an error text or an empty string. Fields in one body are computed
 * together, so earlier sequence fields affect later ones.
 */
#include "fields/compute.h"

#include <gtest/gtest.h>

#include "fields/field_test_util.h"

namespace {

using testfields::field;
using xmllinq::Dom;

// The new results of a body's fields in list order ("-" for none).
std::vector<std::string> results(const std::string& body, bool is_body = true,
                                 std::set<std::string, std::less<>> bookmarks = {},
                                 convert::LayoutFacts facts = {}) {
  Dom dom;
  const auto b = testdocx::parse_body(dom, body);
  const auto list = fields::collect_fields(dom, b);
  const auto map = fields::compute_results(dom, b, is_body, list, bookmarks, facts);
  std::vector<std::string> out;
  for (std::size_t k = 0; k < list.size(); ++k) {
    auto it = map.find(k);
    // The map is keyed by list position and lacks fields without a result. An empty string is a
    // real result, as for a hidden sequence field, so it must not be turned into a dash.
    out.push_back(it == map.end() ? "-" : it->second);
  }
  return out;
}

// Every field starts with the stale result "old", so an expected number can only come from the
// computation.
std::string paragraph_of(const std::vector<std::string>& instrs) {
  std::string s = "<w:p>";
  for (const auto& i : instrs) s += field(i, "<w:r><w:t>old</w:t></w:r>");
  return s + "</w:p>";
}

using Seq = std::vector<std::string>;

// Each identifier has its own case-sensitive counter. In the first row the count goes 1, 2, stays
// 2 for \c, jumps to 10 for \r 10 and goes on to 11. A hidden field still counts. A switch or
// argument that can't be handled breaks its identifier from there on, while others continue: Table
// still gets 1 after Figure breaks. A SEQ without an identifier breaks nothing.
TEST(FieldsSeq, SequencesCountPerIdentifier) {
  const struct {
    Seq instrs;
    Seq want;
  } cases[] = {
      {{"SEQ Figure", "SEQ Figure", "SEQ Figure \\c", "SEQ Figure \\r 10", "SEQ Figure"}, {"1", "2", "2", "10", "11"}},
      {{"SEQ Figure", "SEQ Table", "SEQ Figure", "SEQ Table \\c", "SEQ figure"}, {"1", "1", "2", "1", "1"}},
      {{"SEQ Figure", "SEQ Figure", "SEQ Figure \\* ROMAN"}, {"1", "2", "III"}},
      {{"SEQ Figure \\h", "SEQ Figure"}, {"", "2"}},
      {{"SEQ Figure", "SEQ Figure \\s 1", "SEQ Figure", "SEQ Table"}, {"1", "-", "-", "1"}},
      {{"SEQ Figure \\r", "SEQ Figure"}, {"-", "-"}},
      {{"SEQ Figure \\r x", "SEQ Figure"}, {"-", "-"}},
      {{"SEQ Figure extra", "SEQ Figure"}, {"-", "-"}},
      {{"SEQ Figure \\# 0", "SEQ Figure"}, {"-", "-"}},
      {{"SEQ Figure \\* foo", "SEQ Figure"}, {"-", "-"}},
      {{"SEQ", "SEQ Figure"}, {"-", "1"}},
      {{"SEQ Figure \\n", "SEQ Figure \\r +3 \\c"}, {"1", "3"}},
      {{"SEQ Figure \\c"}, {"0"}},
      // Checked arithmetic: the counter breaks at the top of its range
      // instead of wrapping to 0.
      {{"SEQ Figure \\r 4294967295", "SEQ Figure", "SEQ Figure \\c"}, {"4294967295", "-", "-"}},
      {{"SEQ Figure \\r 4294967296"}, {"-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instrs.front());
    EXPECT_EQ(results(paragraph_of(c.instrs)), c.want);
  }
  // Only the main story numbers.
  EXPECT_EQ(results(paragraph_of({"SEQ Figure"}), false), Seq{"-"});
}

TEST(FieldsRef, BookmarkedTextWithinOneParagraph) {
  // Only the text between the two marks counts, with the tab kept and the deleted run left out,
  // which gives "Chapter", a tab and "1".
  const std::string mark =
      "<w:p><w:r><w:t xml:space=\"preserve\">See </w:t></w:r><w:bookmarkStart w:id=\"4\" w:name=\"ch\"/>"
      "<w:r><w:t>Chapter</w:t><w:tab/><w:t>1</w:t></w:r><w:del w:id=\"9\" w:author=\"a\"><w:r><w:t>gone</w:t></w:r>"
      "</w:del><w:bookmarkEnd w:id=\"4\"/></w:p>";
  // The range takes in text from a second paragraph, so no result is computed.
  const std::string long_mark =
      "<w:p><w:bookmarkStart w:id=\"5\" w:name=\"two\"/><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r>"
      "<w:bookmarkEnd w:id=\"5\"/></w:p>";
  // The end mark opens the next paragraph before any of its text, so the range still counts as
  // lying within one paragraph.
  const std::string end_next =
      "<w:p><w:bookmarkStart w:id=\"6\" w:name=\"nx\"/><w:r><w:t>only</w:t></w:r></w:p><w:p><w:bookmarkEnd w:id=\"6\"/>"
      "<w:r><w:t>after</w:t></w:r></w:p>";
  // Start and end are paired by id, so a start without one has no range to read.
  const std::string no_id = "<w:p><w:bookmarkStart w:name=\"noid\"/><w:r><w:t>x</w:t></w:r></w:p>";
  // The name "elsewhere" is known but has no mark in this body. That gives no result, whereas a
  // name outside this set gives the error text.
  const std::set<std::string, std::less<>> names = {"ch", "nx", "two", "noid", "elsewhere"};
  const struct {
    const char* instr;
    const char* want;
  } cases[] = {
      {"REF ch", "Chapter\t1"},
      {"REF ch \\h \\* MERGEFORMAT", "Chapter\t1"},
      {"REF ch \\p", "-"},
      {"REF ch \\d x", "-"},
      {"REF ch extra", "-"},
      {"REF two", "-"},
      {"REF nx", "only"},
      {"REF noid", "-"},
      {"REF elsewhere", "-"},
      {"REF nowhere", "Error! Reference source not found."},
      {"REF CH", "Error! Reference source not found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instr);
    // The tested field is put last in the body, so the last result belongs to it.
    EXPECT_EQ(results(mark + long_mark + end_next + no_id + paragraph_of({c.instr}), true, names).back(), c.want);
  }
  EXPECT_EQ(results(paragraph_of({"REF ch"})).back(), "Error! Reference source not found.");
}

TEST(FieldsPageRef, PageLabelsAndFormats) {
  const std::string marks = "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"iv\"/><w:bookmarkStart w:id=\"2\" w:name=\"five\"/>"
                            "<w:bookmarkStart w:id=\"3\" w:name=\"unplaced\"/></w:p>";
  convert::LayoutFacts facts;
  facts.page_count = 4;
  // Page labels are text. Without a deciding format a label passes through unchanged, but roman or
  // alphabetic output needs a decimal number: "5" becomes "e" or "V", while "iv" and a number
  // beyond 32 bits give no result.
  facts.bookmark_pages = {{"iv", "iv"}, {"five", "5"}, {"big", "4294967296"}};
  // The name "unplaced" is known but has no page above, so it yields no result and not the error
  // text.
  const std::set<std::string, std::less<>> names = {"iv", "five", "unplaced", "big"};
  const struct {
    const char* instr;
    const char* want;
  } cases[] = {
      {"PAGEREF iv \\h", "iv"},
      {"PAGEREF iv \\* arabic", "iv"},
      {"PAGEREF iv \\* roman", "-"},
      {"PAGEREF five \\* alphabetic", "e"},
      {"PAGEREF five \\* ROMAN", "V"},
      {"PAGEREF big \\* roman", "-"},
      {"PAGEREF five \\p", "-"},
      {"PAGEREF five \\* foo", "-"},
      {"PAGEREF unplaced", "-"},
      {"PAGEREF missing \\h", "Error! Bookmark not defined."},
      {"NUMPAGES", "4"},
      {"NUMPAGES \\* roman", "iv"},
      {"NUMPAGES \\# 0", "-"},
      {"NUMPAGES x", "-"},
      {"PAGE", "-"},
      {"DATE \\@ \"d\"", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instr);
    // These run with the main-story flag off, which stops sequence fields but not page references
    // or page counts.
    EXPECT_EQ(results(marks + paragraph_of({c.instr}), false, names, facts).back(), c.want);
  }
}

}  // namespace
