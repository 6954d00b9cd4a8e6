// Tests of the passes that fold, move or drop blank and closing paragraphs
// around replaced text: each firing case keeps both readings of the story
// (every change accepted, every change rejected), each refusing case leaves
// the story byte-identical; the whole driver reads a redline back as both
// inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/finalize/reshape/reshape.h"
#include "comparer/finalize/reshape/reshape_support.h"
#include "comparer/finalize/reshape/steps.h"

namespace {

using namespace reshape_test;


constexpr std::string_view REV = " w:author=\"quorvel\" w:id=\"9\" w:date=\"1970-01-01T00:00:00Z\"";
std::string mark_ppr(std::string_view kind, std::string_view props = "") {
  return "<w:pPr>" + std::string(props) + "<w:rPr><w:" + std::string(kind) + std::string(REV) + "/></w:rPr></w:pPr>";
}
// A wholly inserted paragraph.
std::string ins(std::string_view text, std::string_view props = "") {
  return "<w:p>" + mark_ppr("ins", props) + "<w:ins" + std::string(REV) + "><w:r><w:t xml:space=\"preserve\">" +
         std::string(text) + "</w:t></w:r></w:ins></w:p>";
}
// A wholly deleted paragraph.
std::string del(std::string_view text, std::string_view props = "") {
  return "<w:p>" + mark_ppr("del", props) + "<w:del" + std::string(REV) + "><w:r><w:delText xml:space=\"preserve\">" +
         std::string(text) + "</w:delText></w:r></w:del></w:p>";
}
// An empty paragraph whose mark is inserted.
std::string empty_ins() { return "<w:p>" + mark_ppr("ins") + "</w:p>"; }
// An empty paragraph whose mark was inserted, then deleted: no reading
// holds it.
std::string leftover() {
  return "<w:p><w:pPr><w:rPr><w:ins" + std::string(REV) + "/><w:del" + std::string(REV) + "/></w:rPr></w:pPr></w:p>";
}
const std::string TEN_WORDS = "one two three four five six seven eight nine ten";

using redline::readings_of;

using Pass = void (*)(Dom&, NodeId);

struct PassCase {
  const char* name;
  Pass pass;
  std::string body;
  bool acts;
  std::string expected = "";  // a fragment of the changed story
};

// Runs each case's pass on its story: a firing case changes the story and
// keeps both readings, a refusing case leaves it byte-identical.
void check_pass_cases(const std::vector<PassCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dom dom;
    const NodeId root = parse_document(dom, c.body + "<w:sectPr/>");
    const std::string before = xmllinq::serialize::serialize_element(dom, root);
    c.pass(dom, root);
    const std::string after = xmllinq::serialize::serialize_element(dom, root);
    if (!c.acts) {
      EXPECT_EQ(after, before);
      continue;
    }
    EXPECT_NE(after, before);
    EXPECT_EQ(readings_of(after), readings_of(before)) << after;
    if (!c.expected.empty()) {
      EXPECT_NE(after.find(c.expected), std::string::npos) << after;
    }
  }
}

void fold_ws(Dom& d, NodeId r) {
  const comparer::DuzAzizazuvSettings settings = comparer::DuzAzizazuvSettings::default_settings();
  std::uint32_t counter = 1;
  comparer::finalize::fold_whitespace_pure_ins_into_following_pure_del(d, r, settings, counter);
}

TEST(FoldWhitespaceInsertion, FoldsOnlyWhereBothReadingsStay) {
  const std::string a = p("Intro stays the same here."), z = p("Closing words.");
  const std::string heading = "<w:pStyle w:val=\"Heading1\"/>";
  const std::string field_residue =
      "<w:p>" + mark_ppr("ins") + "<w:ins" + std::string(REV) +
      "><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r></w:ins></w:p>";
  const std::string no_t = "<w:p>" + mark_ppr("ins") + "<w:ins" + std::string(REV) + "><w:r><w:tab/></w:r></w:ins></w:p>";
  const std::vector<PassCase> cases = {
      // The folded paragraph holds the inserted blank, then the deleted
      // runs, under a live mark.
      {"ten-word deletion", fold_ws, a + ins("  ") + del(TEN_WORDS) + z, true,
       "<w:t xml:space=\"preserve\">  </w:t></w:r></w:ins><w:del"},
      {"deletion closing the story", fold_ws, a + ins(" ") + del(TEN_WORDS), true},
      // Accepting shows the folded mark's properties: the blank's stand, the
      // deletion's are recorded.
      {"deletion with structural properties records them", fold_ws,
       a + ins(" ") + del(TEN_WORDS, "<w:jc w:val=\"center\"/>") + z, true,
       "<w:pPr><w:jc w:val=\"center\" /></w:pPr></w:pPrChange></w:pPr><w:ins"},
      {"deletion with the blank's own properties takes them as they are", fold_ws,
       a + ins(" ", "<w:jc w:val=\"center\"/>") + del(TEN_WORDS, "<w:jc w:val=\"center\"/>") + z, true,
       "<w:pPr><w:jc w:val=\"center\" /></w:pPr><w:ins"},
      {"field residue keeps its own before a heading, the heading recorded", fold_ws,
       a + field_residue + del(TEN_WORDS, heading) + z, true, "<w:pStyle w:val=\"Heading1\" /></w:pPr></w:pPrChange>"},

      {"textless insertion before a long deletion, no later insertion", fold_ws, a + no_t + del(TEN_WORDS) + z, true},
      {"break", fold_ws,
       a + "<w:p>" + mark_ppr("ins") + "<w:ins" + std::string(REV) + "><w:r><w:br/></w:r></w:ins></w:p>" +
           del(TEN_WORDS) + z,
       false},
      {"thirteen word atoms", fold_ws, a + ins(" ") + del(TEN_WORDS + " eleven twelve thirteen") + z, false},
      {"textless insertion before a two-word title", fold_ws, a + no_t + del("Short title") + z, false},
      {"textless insertion with a later insertion", fold_ws, a + no_t + del(TEN_WORDS) + z + ins("Later."), false},
      {"whitespace deletion", fold_ws, a + ins(" ") + del("  ") + z, false},
      {"three blank insertions and no text insertion", fold_ws,
       a + ins(" ") + ins(" ") + ins(" ") + del(TEN_WORDS) + z, false},
      {"structured blank at the head of three deletions, no text inserted before", fold_ws,
       a + ins(" ", "<w:jc w:val=\"right\"/>") + del(TEN_WORDS) + del(TEN_WORDS) + del(TEN_WORDS) + z, false},
      {"structured blank at the head of three deletions after inserted text", fold_ws,
       a + ins("New text.") + ins(" ", "<w:jc w:val=\"right\"/>") + del(TEN_WORDS) + del(TEN_WORDS) + del(TEN_WORDS) +
           z,
       true, "<w:jc w:val=\"right\" />"},
      // Marks that stay in a reading: folding would take a paragraph from it.
      {"blank whose mark is live", fold_ws,
       a + "<w:p><w:ins" + std::string(REV) + "><w:r><w:t xml:space=\"preserve\"> </w:t></w:r></w:ins></w:p>" +
           del(TEN_WORDS) + z,
       false},
      {"deletion whose mark is live", fold_ws,
       a + ins(" ") + "<w:p><w:del" + std::string(REV) + "><w:r><w:delText>" + TEN_WORDS +
           "</w:delText></w:r></w:del></w:p>" + z,
       false},
  };
  check_pass_cases(cases);
}

void strip_before_dels(Dom& d, NodeId r) { comparer::finalize::strip_empty_pure_ins_before_trailing_pure_dels(d, r); }
void strip_closing(Dom& d, NodeId r) { comparer::finalize::strip_closing_empty_para_after_pure_del(d, r); }
void fold_label(Dom& d, NodeId r) {
  std::uint32_t counter = 100;
  comparer::finalize::fold_empty_pure_del_into_preceding_numbered_pure_ins(
      d, r, comparer::DuzAzizazuvSettings::default_settings(), counter);
}
void relocate(Dom& d, NodeId r) { comparer::finalize::relocate_title_page_last_empty_after_pure_dels(d, r); }

TEST(BlankParagraphPasses, DropOrJoinOnlyWhatNoReadingHolds) {
  const std::string a = p("Intro stays the same here.");
  std::string heavy;
  for (int i = 0; i < 10; ++i) heavy += ins("Inserted paragraph " + std::to_string(i) + ".");
  const std::string spaced_closing = "<w:p><w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:p>";
  const std::string numbered = "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"3\"/></w:numPr>";
  const std::string empty_del = "<w:p>" + mark_ppr("del") + "</w:p>";
  std::string title_page = ins("Prepared March 2031");
  for (int i = 0; i < 6; ++i) title_page += ins(" ");
  const std::vector<PassCase> cases = {
      // Before the trailing deletions: an empty insertion stands in the
      // accepted reading and stays; a leftover goes.
      {"empty insertion before trailing deletions", strip_before_dels, a + empty_ins() + del(TEN_WORDS) + del(TEN_WORDS),
       false},
      {"leftover before trailing deletions", strip_before_dels, a + leftover() + del(TEN_WORDS) + del(TEN_WORDS), true},
      {"leftover kept before a title", strip_before_dels, a + leftover() + del("Short title") + del(TEN_WORDS), false},
      {"story of deletions only", strip_before_dels, del(TEN_WORDS) + del(TEN_WORDS), false},
      // The closing paragraph of a rewritten story stands in both readings.
      {"closing empty paragraph after a rewritten body", strip_closing, heavy + del(TEN_WORDS) + spaced_closing, false},
      // A short inserted label takes the empty deleted paragraph with a live
      // mark; a deleted one would join it to the next paragraph.
      {"label takes the empty deleted paragraph", fold_label,
       a + ins("Section 2", numbered) + empty_del + p("Kept text here.") + del(TEN_WORDS), true,
       "Section 2</w:t></w:r></w:ins></w:p>"},
      {"no later deletion", fold_label, a + del(TEN_WORDS) + ins("Section 2", numbered) + empty_del + p("Kept."),
       false},
      {"three-word label", fold_label, a + ins("Section two here", numbered) + empty_del + del(TEN_WORDS), false},
      // The title page's last blank moves behind the deletions with its mark.
      {"title page blank moves with its mark", relocate,
       a + title_page + del(TEN_WORDS) + del(TEN_WORDS) + p("After the old part."), true},
      {"title page before deletions closing the story", relocate,
       a + title_page + del(TEN_WORDS) + del(TEN_WORDS), false},
  };
  check_pass_cases(cases);
}

void fold_title(Dom& d, NodeId r) {
  comparer::DuzAzizazuvSettings settings = comparer::DuzAzizazuvSettings::default_settings();
  std::uint32_t counter = 100;
  comparer::finalize::fold_midstream_demo_title_into_numbered_heading_with_source_properties(d, r, settings, counter,
                                                                                             {});
}

TEST(DemoTitleFold, FoldsOnlyAcrossInsertedParagraphs) {
  const std::string a = p("Intro stays the same here.");
  std::string tail;
  for (int i = 0; i < 5; ++i) tail += p("Body text paragraph " + std::to_string(i) + " stays.");
  const std::string heading = ins("1. Introduction to it");
  const std::string title = del("Product Demo");
  const std::vector<PassCase> cases = {
      {"heading right before the title", fold_title, a + heading + title + tail, true},
      {"inserted paragraph between", fold_title, a + heading + ins("New words here.") + title + tail, true},
      // The rejected reading would move the title above the kept paragraph.
      {"unchanged paragraph between", fold_title, a + heading + p("Kept between.") + title + tail, false},
      {"deleted paragraph between", fold_title, a + heading + del("Old words gone.") + title + tail, false},
  };
  check_pass_cases(cases);
}

TEST(BlankParagraphPasses, DriverRedlinesReadAsBothInputs) {
  const std::string intro = p("Intro stays the same here.");
  const std::string old_clause = p("The old clause about rain and the coast stays no more.");
  const std::vector<DriverRow> cases = {
      // A blank line replacing a clause, the closing paragraph rewritten:
      // one paragraph, the blank then the deleted clause, its mark live.
      {"blank line replacing a clause", intro + old_clause + p("Old tail sentence here."),
       intro + p("  ") + p("Fresh tail sentence now."),
       {"<w:p><w:ins ", "<w:t xml:space=\"preserve\">  </w:t></w:r></w:ins><w:del ", "The old clause", "</w:p>",
        "Fresh"}},
      {"blank line after new text", intro + old_clause + p("Old tail sentence here."),
       intro + p("New words.") + p("  ") + p("Fresh tail sentence now."), {"New words.", "Fresh"}},
      // Empty paragraphs closing the new story stay in the accepted reading.
      {"empty lines before trailing deletions", intro + p("Old one here now.") + p("Old two is here.") +
                                                      p("Old three is here."),
       intro + p("Something new.") + "<w:p/><w:p/>", {"Something new.", "Old three is here."}},
      {"one empty line replacing two", intro + p("Old one here now.") + p("Old two is here."), intro + "<w:p/>",
       {"Old one here now.", "Old two is here."}},
  };
  check_driver_rows(cases);
}

}  // namespace
