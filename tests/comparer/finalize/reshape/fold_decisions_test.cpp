// Tests of the fold decisions, gap tests and paired replacement checks of
// the replaced-paragraph merge.
#include "comparer/finalize/reshape/fold_decisions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/body.h"
#include "namespaces.h"
#include "xmllinq/serialize.h"

namespace {

using namespace comparer::finalize;
using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

// Has to equal the default author in rev(), because the ownership checks compare the revisions
// with this name.
constexpr std::string_view AUTHOR = "quorvel";

// Starts with a space so that it can follow an element name directly. An empty author or date
// leaves the attribute out, which is how the cases without an author or a date are made.
std::string rev(std::string_view author = "quorvel", std::string_view date = "2020-01-01T00:00:00Z") {
  std::string out = " w:id=\"1\"";
  if (!author.empty()) out += " w:author=\"" + std::string(author) + "\"";
  if (!date.empty()) out += " w:date=\"" + std::string(date) + "\"";
  return out;
}

// Revises both the paragraph mark and the run, so the paragraph is inserted as a whole. The given
// properties land before w:rPr inside w:pPr, and xml:space keeps blank text from being lost.
std::string ins_p(std::string_view text, std::string_view props = "") {
  return "<w:p><w:pPr>" + std::string(props) + "<w:rPr><w:ins" + rev() + "/></w:rPr></w:pPr><w:ins" + rev() +
         "><w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:ins></w:p>";
}

// The deleted counterpart of ins_p: the text sits in w:delText, as deleted runs require, and the
// mark carries w:del.
std::string del_p(std::string_view text, std::string_view props = "") {
  return "<w:p><w:pPr>" + std::string(props) + "<w:rPr><w:del" + rev() + "/></w:rPr></w:pPr><w:del" + rev() +
         "><w:r><w:delText xml:space=\"preserve\">" + std::string(text) + "</w:delText></w:r></w:del></w:p>";
}

std::string plain_p(std::string_view text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}

// Parses the snippet into a body of its own within the given Dom and returns the body's child
// elements in document order. The ids are valid for that Dom alone, so callers keep it alive while
// they use them.
std::vector<NodeId> children(Dom& dom, std::string_view xml) {
  return dom.elements(comparer_test::parse_body(dom, xml));
}

TEST(FoldDecisions, PairTest) {
  struct Case {
    const char* ins;
    const char* del;
    bool fold;
  };
  // Blank deleted text folds with any insertion here. Otherwise shared tokens decide: "Annual
  // report 2021" and "Annual report 2020" have two of three in common and fold, while "a x" shares
  // only "a" with the eight letters and does not.
  const std::vector<Case> cases = {
      {"anything at all", "   ", true},
      {"!!", "?", true},  // no tokens on either side
      {"Annual report 2021", "Annual report 2020", true},
      {"a b c d e f g h", "a x", false},
      // One shared token out of nine.
      {"Annual report", "Annual figures were sent to all the shareholders today", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ins) + " / " + c.del);
    Dom dom;
    // The inserted paragraph is written first, so kids[0] and kids[1] match the parameter order,
    // inserted then deleted.
    const auto kids = children(dom, ins_p(c.ins) + del_p(c.del));
    EXPECT_EQ(should_fold_ins_del_pair(dom, kids[0], kids[1]), c.fold);
  }
}

TEST(FoldDecisions, ShortTitleTokensAndStopWords) {
  // The size and the two ends notice a word added, dropped or put at either end without the whole
  // list being repeated here.
  EXPECT_EQ(SHORT_TITLE_STOP_WORDS.size(), 26u);
  EXPECT_EQ(SHORT_TITLE_STOP_WORDS.front(), "which");
  EXPECT_EQ(SHORT_TITLE_STOP_WORDS.back(), "such");
  // The match ignores case, as "Annual" meets "annual". In the next pair the common word is
  // "this", which does not count as significant.
  EXPECT_TRUE(short_title_shares_sig_token("Annual Report", "the annual budget"));
  EXPECT_FALSE(short_title_shares_sig_token("This Year", "this week"));
  EXPECT_FALSE(short_title_shares_sig_token("The cat sat", "the cat ran"));  // three letters never count
  EXPECT_FALSE(short_title_shares_sig_token("", ""));
}

TEST(FoldDecisions, GapTests) {
  Dom dom;
  const std::string sect = "<w:sectPr/>";
  // Each call adds another body to the one shared Dom, so tails from earlier checks stay valid.
  const auto tail_of = [&](std::string_view xml) { return children(dom, xml); };
  // gap_ends_story
  EXPECT_TRUE(gap_ends_story(dom, {}));
  // Section properties alone still mean the end of the story, while a paragraph before them, even
  // an empty one, means that it goes on.
  EXPECT_TRUE(gap_ends_story(dom, tail_of(sect)));
  EXPECT_FALSE(gap_ends_story(dom, tail_of("<w:p/>" + sect)));

  // gap_has_live_blank_cell_tail
  const NodeId tc = comparer_test::parse_root(dom, "<w:tc xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>");
  // A container that is not a cell: the same kind of blank paragraph that passes in the cell has
  // to fail here.
  const NodeId body = comparer_test::parse_body(dom, "");
  EXPECT_FALSE(gap_has_live_blank_cell_tail(dom, tc, {}));
  // A run with an empty w:t still counts as blank. In the next check a single space does not, and
  // an empty gap fails too, since there is no blank paragraph in it.
  EXPECT_TRUE(gap_has_live_blank_cell_tail(dom, tc, tail_of("<w:p/><w:p><w:r><w:t></w:t></w:r></w:p>")));
  EXPECT_FALSE(gap_has_live_blank_cell_tail(dom, tc, tail_of("<w:p/>" + plain_p(" "))));
  EXPECT_FALSE(gap_has_live_blank_cell_tail(dom, body, tail_of("<w:p/>")));

  // gap_precedes_live_story_tail
  struct Case {
    std::string tail;
    // One entry for each element of the tail, in the same order: the rows use 0 for deleted
    // paragraphs, 1 for inserted ones and 2 for everything else, including tables and section
    // properties.
    std::vector<std::uint8_t> classes;
    // Without scope the answer is false even for a tail that otherwise passes, as the two rows
    // with an empty paragraph and the section properties show.
    bool scope, expected;
  };
  // Both tables get class 2, so the class cannot tell them apart and their cell contents must. The
  // deleted one is passed over, the live one ends the search with false.
  const std::string deleted_table = "<w:tbl><w:tr><w:tc>" + del_p("cell") + "</w:tc></w:tr></w:tbl>";
  const std::string live_table = "<w:tbl><w:tr><w:tc>" + plain_p("cell") + "</w:tc></w:tr></w:tbl>";
  // The tail passes when deleted content is followed by a live empty paragraph. The "gone" row
  // passes without a separate one: its text is deleted but its mark is not, so accepting leaves an
  // empty paragraph. An insertion or live text in the tail makes it fail.
  const std::vector<Case> cases = {
      {sect, {2}, true, false},
      {"<w:p/>" + sect, {2, 2}, false, false},
      {"<w:p/>" + sect, {2, 2}, true, true},
      {del_p("x") + "<w:p/>" + sect, {0, 2, 2}, true, true},
      {del_p("x") + ins_p("y") + "<w:p/>" + sect, {0, 1, 2, 2}, true, false},
      {deleted_table + "<w:p/>" + sect, {2, 2, 2}, true, true},
      {live_table + "<w:p/>" + sect, {2, 2, 2}, true, false},
      {"<w:p><w:del" + rev() + "><w:r><w:delText>gone</w:delText></w:r></w:del></w:p>" + sect, {0, 2}, true, true},
      {"<w:p><w:pPr><w:rPr><w:ins" + rev() + "/></w:rPr></w:pPr></w:p>" + sect, {1, 2}, true, false},
      {plain_p("text") + sect, {2, 2}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    const auto tail = tail_of(c.tail);
    // Stops the test at once, because the tail and its classes are read as parallel lists and must
    // line up before they are passed on.
    ASSERT_EQ(tail.size(), c.classes.size());
    EXPECT_EQ(gap_precedes_live_story_tail(dom, tail, c.classes, c.scope), c.expected);
  }
}

TEST(FoldDecisions, FieldCrossing) {
  const std::string begin = "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>";
  const std::string end = "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  const std::string field_p = "<w:p>" + end + "</w:p>";
  struct Case {
    std::string deleted;
    bool later_field;   // a field character in a run paragraph after the partner
    bool partner_last;  // the partner ends the run
    bool expected;
  };
  // What matters is whether the deleted paragraph leaves a field open, so order counts and not
  // just number. End then begin leaves one open and crosses; begin then end closes it and does
  // not. An open field is still no crossing unless a later paragraph of the run holds a field
  // character.
  const std::vector<Case> cases = {
      {"<w:p>" + begin + "</w:p>", true, false, true},
      {"<w:p>" + end + begin + "</w:p>", true, false, true},
      {"<w:p>" + begin + end + "</w:p>", true, false, false},
      {"<w:p>" + begin + "</w:p>", false, false, false},
      {"<w:p>" + begin + "</w:p>", true, true, false},
      {"<w:p/>", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deleted);
    Dom dom;
    std::string run = plain_p("partner");
    // When the partner ends the run nothing is added and later_field has no effect. Otherwise the
    // run has two paragraphs, and only the second one's content varies.
    if (!c.partner_last) run += c.later_field ? field_p : plain_p("after");
    const auto kids = children(dom, c.deleted + run);
    // The first child is the deleted paragraph and all the others form the run, with the partner
    // at its front.
    const std::vector<NodeId> ins_run(kids.begin() + 1, kids.end());
    EXPECT_EQ(fold_crosses_a_field(dom, kids[0], ins_run.front(), ins_run), c.expected);
  }
}

TEST(FoldDecisions, FuseStoryTailIntoDeleted) {
  Dom dom;
  // Four paragraphs: inserted "new", deleted "old", an empty one with a deleted mark, and a live
  // one that holds only its properties. The three calls below build on each other, so their order
  // matters.
  const auto kids = children(dom, ins_p("new") + del_p("old") + "<w:p><w:pPr><w:rPr><w:del" + rev() +
                                      "/></w:rPr></w:pPr></w:p><w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr></w:p>");
  fuse_story_tail_into_deleted(dom, kids[0], kids[1]);
  // The source paragraph is detached once its content has moved, so its id must not be used as a
  // place in the story afterwards.
  EXPECT_FALSE(dom.parent(kids[0]).has_value());
  const std::string fused = xmllinq::serialize::serialize_element(dom, kids[1]);
  // The moved content goes behind the target's w:pPr, which has to stay the first child of w:p,
  // and ahead of the deleted text.
  EXPECT_LT(fused.find("<w:pPr>"), fused.find(">new<"));
  EXPECT_LT(fused.find(">new<"), fused.find(">old<"));
  // A self-closing w:ins is the revision of a paragraph mark, while the one around the run has
  // content and does not match. Its absence shows that the source's mark was not carried over.
  EXPECT_EQ(fused.find("<w:ins w:id=\"1\" w:author=\"quorvel\" w:date=\"2020-01-01T00:00:00Z\" />"), std::string::npos);
  // Into a paragraph holding only its properties; from one holding only its
  // properties.
  fuse_story_tail_into_deleted(dom, kids[1], kids[2]);
  const std::string into_empty = xmllinq::serialize::serialize_element(dom, kids[2]);
  EXPECT_LT(into_empty.find("</w:pPr>"), into_empty.find(">new<"));
  // The source has no content besides its properties, so nothing moves: the target stays
  // identical, the w:jc is dropped with the source, and the source is still detached.
  fuse_story_tail_into_deleted(dom, kids[3], kids[2]);
  EXPECT_FALSE(dom.parent(kids[3]).has_value());
  EXPECT_EQ(xmllinq::serialize::serialize_element(dom, kids[2]), into_empty);
}

TEST(FoldDecisions, PairedReplacementChecks) {
  struct Case {
    const char* name;
    std::string deleted, inserted;
    // Two independent answers: whether the revisions are the comparer's own, and whether the
    // paragraph properties agree. The rows show that either can be false while the other holds.
    bool ours, identical;
  };
  const std::string d = del_p("old", "<w:pStyle w:val=\"Body\"/><w:jc w:val=\"both\"/>");
  const std::string i = ins_p("new", "<w:pStyle w:val=\"Body\"/><w:jc w:val=\"both\"/>");
  // Ownership needs a lone deletion on the mark, the given author, and deleted content whose date
  // agrees with the mark's: 2021 under a 2020 mark fails, as does a missing date or a paragraph
  // without content. The property comparison skips the ins or del revision and the pt:Unid
  // annotation but respects order. A section break or property change record makes it false even
  // when both sides hold the same one.
  const std::vector<Case> cases = {
      {"same style and justification", d, i, true, true},
      {"marks holding only their revision", del_p("old"), ins_p("new"), true, true},
      {"both revisions in the deleted mark",
       "<w:p><w:pPr><w:rPr><w:del" + rev() + "/><w:ins" + rev() + "/></w:rPr></w:pPr><w:del" + rev() +
           "><w:r><w:delText>x</w:delText></w:r></w:del></w:p>",
       ins_p("new"), false, true},
      {"mark by another author",
       "<w:p><w:pPr><w:rPr><w:del" + rev("Ann") + "/></w:rPr></w:pPr><w:del" + rev() +
           "><w:r><w:delText>x</w:delText></w:r></w:del></w:p>",
       ins_p("new"), false, true},
      {"mark without an author",
       "<w:p><w:pPr><w:rPr><w:del" + rev("") + "/></w:rPr></w:pPr><w:del" + rev() +
           "><w:r><w:delText>x</w:delText></w:r></w:del></w:p>",
       ins_p("new"), false, true},
      {"empty deleted paragraph", "<w:p><w:pPr><w:rPr><w:del" + rev() + "/></w:rPr></w:pPr></w:p>", ins_p("new"),
       false, true},
      {"content dated differently",
       "<w:p><w:pPr><w:rPr><w:del" + rev() + "/></w:rPr></w:pPr><w:del" + rev("quorvel", "2021-01-01T00:00:00Z") +
           "><w:r><w:delText>x</w:delText></w:r></w:del></w:p>",
       ins_p("new"), false, true},
      {"content without a date",
       "<w:p><w:pPr><w:rPr><w:del" + rev() + "/></w:rPr></w:pPr><w:del" + rev("quorvel", "") +
           "><w:r><w:delText>x</w:delText></w:r></w:del></w:p>",
       ins_p("new"), false, true},
      {"property change record", del_p("old", "<w:pPrChange w:id=\"3\"><w:pPr/></w:pPrChange>"),
       ins_p("new", "<w:pPrChange w:id=\"3\"><w:pPr/></w:pPrChange>"), true, false},
      {"section break", del_p("old", "<w:sectPr/>"), ins_p("new", "<w:sectPr/>"), true, false},
      {"properties in another order", del_p("old", "<w:jc w:val=\"both\"/><w:pStyle w:val=\"Body\"/>"), i, true,
       false},
      {"annotations ignored", "<w:p><w:pPr pt:Unid=\"7\"><w:jc w:val=\"both\"/><w:rPr><w:del" + rev() +
                                  "/></w:rPr></w:pPr><w:del" + rev() + "><w:r><w:delText>x</w:delText></w:r></w:del></w:p>",
       ins_p("new", "<w:jc w:val=\"both\"/>"), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dom dom;
    // Here the deleted paragraph comes first, the reverse of PairTest, to suit the parameter order
    // of both checks.
    const auto kids = children(dom, c.deleted + c.inserted);
    EXPECT_EQ(paired_replacement_marks_belong_to_comparer(dom, kids[0], kids[1], AUTHOR), c.ours);
    EXPECT_EQ(paired_replacement_has_identical_properties(dom, kids[0], kids[1]), c.identical);
  }
  // A recorded mark change never compares equal, not even to its twin.
  Dom dom;
  const std::string change = "<w:pPr><w:rPr><w:rPrChange w:id=\"4\"><w:rPr/></w:rPrChange>";
  const auto kids = children(dom, "<w:p>" + change + "<w:del" + rev() + "/></w:rPr></w:pPr></w:p><w:p>" + change +
                                      "<w:ins" + rev() + "/></w:rPr></w:pPr></w:p>");
  EXPECT_FALSE(paired_replacement_has_identical_properties(dom, kids[0], kids[1]));
}

TEST(FoldDecisions, StoryTailPairedBoundary) {
  Dom dom;
  const auto kids = children(dom, del_p("old one") + del_p("old two") + ins_p("new") + "<w:p/><w:p/>");
  const std::vector<NodeId> deleted(kids.begin(), kids.begin() + 2);
  // Views into kids, which must therefore neither grow nor go away while they are used. Both start
  // at the first empty paragraph, index 3, behind two deleted paragraphs and the inserted one.
  const std::span<const NodeId> one(kids.data() + 3, 1), two(kids.data() + 3, 2);
  // The same deleted and inserted paragraphs pass with one closing paragraph and fail with two, or
  // when the revisions belong to a different author than the one given.
  EXPECT_TRUE(story_tail_has_paired_original_boundary(dom, deleted, kids[2], one, AUTHOR));
  EXPECT_FALSE(story_tail_has_paired_original_boundary(dom, deleted, kids[2], two, AUTHOR));
  EXPECT_FALSE(story_tail_has_paired_original_boundary(dom, deleted, kids[2], one, "someone else"));
}

// Builds the runs of a block and asks the multi-paragraph decision about its
// first deleted paragraph and the given inserted one.
struct MultiCase {
  const char* name;
  std::vector<std::string> inserted, deleted;
  // Index into inserted of the paragraph that the first deleted one would fold into.
  std::size_t partner;
  // Placed after the block, so it enlarges the container without joining either run.
  std::string extra;  // further paragraphs of the container
  bool expected;
};

TEST(FoldDecisions, MultiParagraphDeletions) {
  const std::string num = "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>";
  const auto I = [](std::string t, std::string props = "") { return ins_p(t, props); };
  const auto D = [](std::string t, std::string props = "") { return del_p(t, props); };
  std::string big;
  // Adds 20 paragraphs of 11 words, 220 in all. The rule 15 block has 38 inserted and 3 deleted
  // words, so it falls from the whole container to 41 of 261 words, under a sixth.
  for (int k = 0; k < 20; ++k) big += plain_p("filler words that make the container much larger than the block");
  // Some rows come in pairs that pin a limit from both sides. Two-word list items against
  // three-word deletions stay apart, while three-word items against one-word deletions fold. The
  // two rule 15 rows hold the same block and differ only in the text around it.
  const std::vector<MultiCase> cases = {
      {"rule 1: related texts", {I("Annual report 2021"), I("x"), I("y")}, {D("Annual report 2020"), D("b"), D("c")}, 0, "",
       true},
      {"rule 2: a list paragraph over a short heading",
       {I("Item one here", "<w:pStyle w:val=\"ListParagraph\"/>"), I("x"), I("y")},
       {D("Four words of heading", "<w:pStyle w:val=\"Heading1\"/>"), D("b"), D("c")}, 0, "", true},
      {"rule 3: repeated one-word answers", {I("Yes", num), I("yes"), I("YES")}, {D("Maybe", num), D("b"), D("c")}, 0, "",
       true},
      {"rule 5: two list items against a list", {I("alpha one", num), I("beta two", num)},
       {D("gamma three four", num), D("delta five six", num), D("epsilon seven eight", num)}, 0, "", false},
      {"rule 5 spared: three short items", {I("alpha one two", num), I("beta two three", num)},
       {D("gamma", num), D("delta", num), D("epsilon", num)}, 0, "", true},
      {"rule 6: a cover page", {I("Prepared by the team"), I("x"), I("y"), I("z")},
       {D("Completely unrelated deleted words here")}, 0, "", false},
      {"rule 7: a run of short labels", {I("Name"), I("Date"), I("Place"), I("Sign")},
       {D("Old label"), D("b"), D("c"), D("d")}, 0, "", false},
      {"rule 10: small runs fold", {I("Zulu yankee"), I("xray")}, {D("Alpha beta gamma"), D("delta")}, 0, "", true},
      {"rule 11: sample phrasing", {I("Zulu"), I("x"), I("y")},
       {D("This paragraph demonstrates some odd things"), D("b"), D("c")}, 0, "", true},
      {"rule 15: unbalanced block making up the container",
       {I("one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen "
          "seventeen eighteen nineteen twenty twentyone twentytwo twentythree twentyfour twentyfive twentysix "
          "twentyseven twentyeight twentynine thirty thirtyone thirtytwo thirtythree thirtyfour thirtyfive"),
        I("more words"), I("again")},
       {D("zulu"), D("yankee"), D("xray")}, 0, "", false},
      {"rule 15: the same block in a larger container",
       {I("one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen "
          "seventeen eighteen nineteen twenty twentyone twentytwo twentythree twentyfour twentyfive twentysix "
          "twentyseven twentyeight twentynine thirty thirtyone thirtytwo thirtythree thirtyfour thirtyfive"),
        I("more words"), I("again")},
       {D("zulu"), D("yankee"), D("xray")}, 0, big, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dom dom;
    std::string xml;
    // Inserted, then deleted, then extra: the two spans below are cut by count and depend on this
    // order.
    for (const auto& x : c.inserted) xml += x;
    for (const auto& x : c.deleted) xml += x;
    xml += c.extra;
    const NodeId body = comparer_test::parse_body(dom, xml);
    const auto kids = dom.elements(body);
    const std::span<const NodeId> ins_run(kids.data(), c.inserted.size());
    // Starts where the inserted run ends: with two inserted and three deleted paragraphs it covers
    // children 2 to 4 and leaves the extra ones out.
    const std::span<const NodeId> del_run(kids.data() + c.inserted.size(), c.deleted.size());
    EXPECT_EQ(should_fold_multi_del_at_document_scale(dom, body, ins_run[c.partner], del_run.front(), ins_run,
                                                      del_run),
              c.expected);
  }
}

}  // namespace
