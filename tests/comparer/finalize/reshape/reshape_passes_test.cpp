// Tables of cases of the replaced-paragraph passes that join revisions,
// interleave lists, mark text boxes, rotate marks, reorder blocks and move
// trailing deletions: each firing row keeps both readings of the story (ours
// and the finishing guard's, so the edit stands after the guard), each
// refusing row leaves the story byte-identical.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/finalize/reshape/reshape.h"
#include "comparer/finalize/reshape/reshape_support.h"
#include "comparer/finalize/reshape/steps.h"

namespace {

using namespace reshape_test;
using namespace reshape_test::redline;
namespace fin = comparer::finalize;

// The unchanged paragraph that surrounds the revised ones. Several rows repeat its text literally
// among their expected paragraph texts, so changing the wording here means changing those rows
// too.
const std::string A = p("Intro stays the same here.");

// Puts one run into a wrapper element whose attributes are given verbatim, so a row can leave out
// the author or vary the id. The text is not escaped and sits in w:t even when the wrapper is a
// w:del.
std::string wrapper(std::string_view name, std::string_view attrs, std::string_view text) {
  return "<w:" + std::string(name) + " " + std::string(attrs) + "><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:" +
         std::string(name) + ">";
}

// Two wrappers join when they are direct neighbours under one parent, of the same kind (ins or
// del), with equal author and date. Anything between them keeps them apart, even an empty bookmark
// or comment marker. A missing author equals another missing author but not a present one. The
// parent may be a paragraph, a hyperlink, a content control or another wrapper.
TEST(CoalesceAdjacentRevisions, JoinsNeighboursOfOneAuthorAndDate) {
  // The three strings differ in w:id alone. A joined row therefore shows that ids are not
  // compared, and the expected w:id="1" shows that the first wrapper survives and takes over the
  // runs of the later ones.
  const std::string a1 = "w:id=\"1\" w:author=\"A\" w:date=\"d\"", a2 = "w:id=\"2\" w:author=\"A\" w:date=\"d\"",
                    a3 = "w:id=\"3\" w:author=\"A\" w:date=\"d\"";
  const auto para = [](const std::string& inner) { return "<w:p>" + inner + "</w:p>"; };
  // Each row gives a name, the body, whether the pass fires and, where useful, pieces of the
  // resulting markup. Further down, a fifth column lists the paragraph texts expected afterwards.
  const std::vector<PassRow> rows = {
      {"three insertions become the first one", para(wrapper("ins", a1, "a") + wrapper("ins", a2, "b") + wrapper("ins", a3, "c")),
       true,
       {"<w:ins w:id=\"1\" w:author=\"A\" w:date=\"d\"><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r><w:r><w:t>c</w:t>"
        "</w:r></w:ins></w:p>"}},
      {"a deletion breaks the run", para(wrapper("ins", a1, "a") + wrapper("del", a2, "b") + wrapper("ins", a3, "c")),
       false},
      {"dates differ", para(wrapper("del", a1, "a") + wrapper("del", "w:id=\"2\" w:author=\"A\" w:date=\"e\"", "b")),
       false},
      {"both without author", para(wrapper("ins", "w:id=\"1\" w:date=\"d\"", "a") + wrapper("ins", "w:id=\"2\" w:date=\"d\"", "b")),
       true, {"<w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:ins></w:p>"}},
      {"one without author", para(wrapper("ins", a1, "a") + wrapper("ins", "w:id=\"2\" w:date=\"d\"", "b")), false},
      {"bookmark between", para(wrapper("ins", a1, "a") + "<w:bookmarkStart w:id=\"0\" w:name=\"x\"/>" +
                                wrapper("ins", a2, "b")),
       false},
      {"run between", para(wrapper("ins", a1, "a") + plain_run("k") + wrapper("ins", a2, "b")), false},
      {"comment end between", para(wrapper("ins", a1, "a") + "<w:commentRangeEnd w:id=\"0\"/>" + wrapper("ins", a2, "b")),
       false},
      {"moves are no wrappers", para(wrapper("moveTo", a1, "a") + wrapper("moveTo", a2, "b")), false},
      {"inside a hyperlink", para("<w:hyperlink r:id=\"h\">" + wrapper("ins", a1, "a") + wrapper("ins", a2, "b") +
                                  "</w:hyperlink>"),
       true, {"<w:hyperlink", "<w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:ins></w:hyperlink>"}},
      {"inside a content control",
       para("<w:sdt><w:sdtContent>" + wrapper("ins", a1, "a") + wrapper("ins", a2, "b") + "</w:sdtContent></w:sdt>"), true,
       {"<w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:ins></w:sdtContent>"}},
      {"nested neighbours inside a wrapper",
       para("<w:ins " + a1 + ">" + wrapper("ins", "w:id=\"5\" w:author=\"B\" w:date=\"d\"", "a") +
            wrapper("ins", "w:id=\"6\" w:author=\"B\" w:date=\"d\"", "b") + "</w:ins>"),
       true, {"<w:ins w:id=\"5\" w:author=\"B\" w:date=\"d\"><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:ins></w:ins>"}},
  };
  check_rows([](Dom& d, NodeId r) { fin::coalesce_adjacent_revisions(d, r); }, rows);
}

// Fixed author and date, so that the expected markup can spell out complete revision attributes.
// The tests that pass these settings compare against exactly these two values.
Settings stamped() {
  Settings s = Settings::default_settings();
  s.author = "Cmp";
  s.date = "2030-01-01T00:00:00Z";
  return s;
}

// A run is stray when w:delText is its direct child and no deletion or move source encloses it. An
// insertion or a move destination does not exempt it, so the new w:del goes inside that wrapper.
// Neighbouring stray runs are not grouped: runs a and b get ids 5 and 6. With a text box, the
// outer run takes 5 and the inner run still gets its own wrapper with 6, although the outer one
// now encloses it.
TEST(WrapStrayDeletedTextRuns, EachStrayRunGetsItsOwnDeletion) {
  // Gives a run of deleted text with no w:del around it, unlike the del_run helper used by later
  // tests. The rows add the surrounding wrapper themselves where they need one.
  const auto run_del = [](std::string_view text) {
    return "<w:r><w:delText>" + std::string(text) + "</w:delText></w:r>";
  };
  const std::vector<PassRow> rows = {
      {"run directly in the paragraph", "<w:p>" + run_del("gone") + "</w:p>", true,
       {"<w:p><w:del w:author=\"Cmp\" w:id=\"5\" w:date=\"2030-01-01T00:00:00Z\"><w:r><w:delText>gone"}},
      {"two neighbours, two wrappers with consecutive ids", "<w:p>" + run_del("a") + run_del("b") + "</w:p>", true,
       {"w:id=\"5\"", "<w:delText>a</w:delText></w:r></w:del><w:del ", "w:id=\"6\"", "<w:delText>b"}},
      {"inside an insertion", "<w:p><w:ins" + std::string(REV) + ">" + run_del("x") + "</w:ins></w:p>", true,
       {"<w:ins ", "><w:del w:author=\"Cmp\""}},
      {"inside a move destination", "<w:p><w:moveTo" + std::string(REV) + ">" + run_del("x") + "</w:moveTo></w:p>", true,
       {"<w:moveTo ", "><w:del "}},
      {"inside a deletion", "<w:p><w:del" + std::string(REV) + ">" + run_del("x") + "</w:del></w:p>", false},
      {"inside a move source", "<w:p><w:moveFrom" + std::string(REV) + ">" + run_del("x") + "</w:moveFrom></w:p>", false},
      {"plain text run", "<w:p>" + plain_run("kept") + "</w:p>", false},
      {"deleted text deeper than a child", "<w:p><w:r><w:x><w:delText>x</w:delText></w:x></w:r></w:p>", false},
      {"a run in a text box of a stray run comes after it",
       "<w:p><w:r><w:pict><w:txbxContent><w:p>" + run_del("in") +
           "</w:p></w:txbxContent></w:pict><w:delText>out</w:delText></w:r></w:p>",
       true,
       {"<w:p><w:del w:author=\"Cmp\" w:id=\"5\"", "<w:txbxContent><w:p><w:del w:author=\"Cmp\" w:id=\"6\"",
        "<w:delText>in"}},
  };
  // Text that was outside any deletion now vanishes on accepting, so the readings before and after
  // cannot be expected to agree. Keeps::Nothing leaves that comparison out.
  check_rows(
      [](Dom& d, NodeId r) {
        // Starts afresh for every row, so the first wrapper of each row has id 5 whatever the rows
        // before it used.
        std::uint32_t counter = 5;
        fin::wrap_stray_deleted_text_runs(d, r, stamped(), counter);
      },
      rows, Keeps::Nothing);
}

// The box hangs in a bare run, so the caller decides whether its anchor is deleted, moved away or
// kept. The inner markup goes straight into w:txbxContent and must therefore be whole paragraphs,
// not runs.
std::string box(const std::string& inner) {
  return "<w:r><w:pict><v:shape><v:textbox><w:txbxContent>" + inner + "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>";
}

// When the anchor run lies in a w:del, the story in its box is marked deleted too: plain runs are
// wrapped and each paragraph mark gets a deletion, with w:pPr and w:rPr created where absent.
// Revisions already in the box stay as they are, including an inserted mark. The new w:rPr must
// come before w:pPrChange, which the schema wants last. An anchor in a move source or in kept text
// leaves the box alone.
TEST(DeleteStoriesOfDeletedTextBoxes, BoxesOfDeletedAnchorsAreDeletedWhole) {
  // Author Ann differs from the author in stamped(), so the expected "Ann" proves that new
  // deletions take the author of the anchor's wrapper. The settings only supply the date, and only
  // in the row whose anchor has none.
  const std::string outer = "<w:del w:id=\"1\" w:author=\"Ann\" w:date=\"D\">";
  const auto anchored = [&](const std::string& inner) { return "<w:p>" + outer + box(inner) + "</w:del></w:p>"; };
  const std::string two = "<w:p>" + plain_run("one") + plain_run("two") + "</w:p>";
  const std::vector<PassRow> rows = {
      {"anchor without a date: the settings' date", "<w:p><w:del w:id=\"1\" w:author=\"Ann\">" + box(two) + "</w:del></w:p>",
       true, {"<w:txbxContent><w:p><w:pPr><w:rPr><w:del w:author=\"Ann\" w:id=\"11\" w:date=\"2030-01-01T00:00:00Z\""}},
      {"inserted and deleted runs of the box stay",
       anchored("<w:p><w:ins" + std::string(REV) + "><w:r><w:t>new</w:t></w:r></w:ins><w:del" + std::string(REV) +
                "><w:r><w:delText>old</w:delText></w:r></w:del>" + plain_run("kept") + "</w:p>"),
       true, {"<w:ins ", "<w:t>new</w:t>", "<w:del ", "old", "<w:del w:author=\"Ann\"", "kept"}},
      {"a bookmark between runs parts their wrappers",
       anchored("<w:p>" + plain_run("one") + "<w:bookmarkStart w:id=\"0\" w:name=\"b\"/>" + plain_run("two") + "</w:p>"),
       true, {"one</w:t></w:r></w:del><w:bookmarkStart", "/><w:del w:author=\"Ann\"", "two"}},
      {"an inserted mark stays", anchored("<w:p>" + mark_ppr("ins") + plain_run("one") + "</w:p>"), true,
       {"<w:pPr><w:rPr><w:ins ", "<w:del w:author=\"Ann\""}},
      {"a paragraph without properties gets them", anchored("<w:p>" + plain_run("one") + "</w:p>"), true,
       {"<w:txbxContent><w:p><w:pPr><w:rPr><w:del w:author=\"Ann\""}},
      {"the mark goes before a recorded change",
       anchored("<w:p><w:pPr><w:pPrChange w:id=\"2\"><w:pPr/></w:pPrChange></w:pPr>" + plain_run("one") + "</w:p>"), true,
       {"<w:pPr><w:rPr><w:del w:author=\"Ann\"", "</w:rPr><w:pPrChange"}},
      {"nested box", anchored("<w:p>" + box("<w:p>" + plain_run("inner") + "</w:p>") + "</w:p>"), true,
       {"<w:txbxContent><w:p><w:pPr><w:rPr><w:del w:author=\"Ann\"", "<w:txbxContent><w:p><w:pPr><w:rPr><w:del w:author=\"Ann\"",
        "inner"}},
      {"anchored in a move source", "<w:p><w:moveFrom" + std::string(REV) + ">" + box(two) + "</w:moveFrom></w:p>", false},
      {"anchor run kept", "<w:p>" + box(two) + "</w:p>", false},
  };
  check_rows(
      [](Dom& d, NodeId r) {
        // The first row expects the paragraph mark's deletion with id 11, one past this start
        // value, so it also pins the order in which ids are handed out within the box.
        std::uint32_t counter = 10;
        fin::delete_stories_of_deleted_text_boxes(d, r, stamped(), counter);
      },
      rows, Keeps::OurReadings);
}

// The level is passed as text rather than as a number, so that rows can write malformed or
// oversized values such as "1x" or "4294967296" into w:ilvl.
std::string level_del(std::string_view text, std::string_view level) {
  return del(text, "<w:numPr><w:ilvl w:val=\"" + std::string(level) + "\"/><w:numId w:val=\"4\"/></w:numPr>");
}

// The result is the first insertion, the old head, the other insertions, then the rest of the old
// list. The head is the first deleted item plus what follows it, up to the next level-0 item that
// has text. With levels 0, 1, 1, 0, 0 the head is Old one to Old three and Old four starts the
// rest. An empty level-0 deletion does not end the head but travels with it.
TEST(InterleaveListCluster, FirstNewItemTakesTheOldHeadWithItsNestedItems) {
  const std::string i1 = ins("The new list opens here"), i2 = ins("Alpha"), i3 = ins("Beta gamma");
  // Four levels vary while the fifth item stays at level 0, so whatever a row does with the
  // others, the old list still ends on a top-level item.
  const auto olds = [](std::string_view l1, std::string_view l2, std::string_view l3, std::string_view l4) {
    return level_del("Old one", l1) + level_del("Old two", l2) + level_del("Old three", l3) + level_del("Old four", l4) +
           level_del("Old five", "0");
  };
  const std::string cluster = olds("0", "1", "1", "0");
  // Expected order for the levels 0, 1, 1, 0 and the fixed 0. The closing empty string is the
  // blank tail paragraph, which stays last.
  const std::vector<std::string> interleaved = {"The new list opens here", "Old one", "Old two", "Old three", "Alpha",
                                                "Beta gamma", "Old four", "Old five", ""};
  // Size is tested at the edge: two insertions and three deletions are refused, and one blank
  // paragraph more makes six entries and fires. Labels after the first must stay below four words,
  // with no-break spaces also parting words, and the insertions must not all be one word repeated
  // in any case. The level "+1" reads as 1, while "-1", "1x" and 4294967296, which is 2 to the
  // power of 32, do not make an item nested.
  const std::vector<PassRow> rows = {
      {"inserted labels, nested deleted list, blank tail", i1 + i2 + i3 + cluster + "<w:p/>", true, {}, interleaved},
      {"empty header", "<w:hdr/>", false},
      {"five entries only", i1 + i2 + level_del("Old one", "0") + level_del("Old two", "1") + level_del("Old three", "0"),
       false},
      {"five entries and a blank: a cluster",
       i1 + i2 + level_del("Old one", "0") + level_del("Old two", "1") + level_del("Old three", "0") + "<w:p/>", true, {},
       {"The new list opens here", "Old one", "Old two", "Alpha", "Old three", ""}},
      {"blank between the runs", i1 + i2 + i3 + "<w:p/>" + cluster, false},
      {"table in the body", i1 + i2 + i3 + cluster + table({p("cell")}), false},
      {"unchanged text in the body", A + i1 + i2 + i3 + cluster, false},
      {"nothing nested", i1 + i2 + i3 + olds("0", "0", "0", "0") + "<w:p/>", false},
      {"nested items end the list", i1 + i2 + i3 + level_del("Old one", "0") + level_del("Old two", "1") +
                                        level_del("Old three", "1") + "<w:p/>",
       false},
      {"split point one", i1 + i2 + i3 + olds("1", "0", "0", "0") + "<w:p/>", false},
      {"empty level-0 deletion inside the head",
       i1 + i2 + i3 + level_del("Old one", "0") + level_del("Old two", "1") + "<w:p>" +
           mark_ppr("del", "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"4\"/></w:numPr>") + "</w:p>" +
           level_del("Old four", "0") + level_del("Old five", "0"),
       true, {}, {"The new list opens here", "Old one", "Old two", "", "Alpha", "Beta gamma", "Old four", "Old five"}},
      {"level with a plus sign", i1 + i2 + i3 + olds("0", "+1", "+1", "0") + "<w:p/>", true, {}, interleaved},
      {"unreadable levels are no levels", i1 + i2 + i3 + olds("0", "-1", "1x", "0") + "<w:p/>", false},
      {"level beyond 32 bits", i1 + i2 + i3 + olds("0", "4294967296", "4294967296", "0") + "<w:p/>", false},
      {"a later label of four words", i1 + ins("Four words are here") + i3 + cluster + "<w:p/>", false},
      {"four words split by no-break spaces", i1 + ins("Four\u00a0words\u00a0are\u00a0here") + i3 + cluster + "<w:p/>",
       false},
      {"the first insertion is not limited", ins("A long first inserted paragraph of many words") + i2 + i3 + cluster, true},
      {"one repeated word in any case", ins("Item") + ins("item") + ins("ITEM") + cluster, false},
      {"one label with another word", ins("Item") + ins("item") + ins("Other") + cluster, true},
      {"header story", "<w:hdr>" + i1 + i2 + i3 + cluster + "<w:p/></w:hdr>", false},
  };
  // Both readings survive the move because insertions keep their order among themselves and
  // deletions keep theirs. Accepting still lists the new labels in sequence, and rejecting still
  // lists Old one to Old five.
  check_rows([](Dom& d, NodeId r) { fin::interleave_list_cluster_after_coalesce(d, r); }, rows);
  // Without section properties the entries are appended to the body.
  Dom dom;
  const NodeId root = parse_document(dom, i1 + i2 + i3 + cluster + "<w:p/>");
  fin::interleave_list_cluster_after_coalesce(dom, root);
  EXPECT_EQ(all_texts(dom, root), interleaved);
}

// Wrappers are dissolved in place at any nesting depth, so runs 1, 2, 3, 4 still read 1234. On the
// paragraph mark, just the ins or del element goes: bold stays, and a w:rPr left empty is removed
// while its empty w:pPr remains. Deleted text keeps its w:delText element and is not turned into
// w:t. Moves and recorded property changes are not touched.
TEST(StripParagraphRevisionMarks, UnwrapsEveryInsertionAndDeletion) {
  const std::vector<PassRow> rows = {
      {"nested insertions", "<w:p><w:ins" + std::string(REV) + "><w:ins" + std::string(REV) + ">" + plain_run("a") +
                                plain_run("b") + "</w:ins></w:ins></w:p>",
       true, {"<w:p><w:r><w:t xml:space=\"preserve\">a</w:t></w:r><w:r><w:t xml:space=\"preserve\">b</w:t></w:r></w:p>"}},
      {"runs keep their reading order",
       "<w:p>" + plain_run("1") + "<w:ins" + std::string(REV) + ">" + plain_run("2") + plain_run("3") + "</w:ins>" +
           plain_run("4") + "</w:p>",
       true, {}, {"1234", "Intro stays the same here."}},
      {"mark keeps its other formatting", "<w:p><w:pPr><w:rPr><w:ins" + std::string(REV) + "/><w:b/></w:rPr></w:pPr>" +
                                              plain_run("x") + "</w:p>",
       true, {"<w:pPr><w:rPr><w:b /></w:rPr></w:pPr>"}},
      {"mark of a deletion only", del("gone"), true, {"<w:p><w:pPr /><w:r><w:delText xml:space=\"preserve\">gone"}},
      {"moves and recorded changes stay",
       "<w:p><w:pPr><w:pPrChange w:id=\"1\"><w:pPr/></w:pPrChange></w:pPr><w:moveTo" + std::string(REV) + ">" +
           plain_run("m") + "</w:moveTo></w:p>",
       false},
      {"no properties", "<w:p>" + ins_run("x") + "</w:p>", true, {"<w:p><w:r><w:t xml:space=\"preserve\">x</w:t></w:r></w:p>"}},
  };
  // The pass takes a single paragraph rather than a story, so the first one in document order is
  // handed to it. Dissolving revisions changes what accepting or rejecting leaves, hence
  // Keeps::Nothing.
  check_rows([](Dom& d, NodeId r) { fin::strip_para_revision_marks(d, d.descendants(r, W::p()).front()); },
             [&] {
               // Appends the unchanged paragraph to each body. It has to go behind: in front it
               // would become the first paragraph, and the pass would run on it instead of on the
               // one the row is about.
               auto out = rows;
               for (auto& row : out) row.body += A;
               return out;
             }(),
             Keeps::Nothing);
}

// A paragraph whose mark is removed runs on into the next one, and that decides both readings.
// Before the pass, accepting gives I1 and I3R3, and rejecting gives D1 and D2R3. Afterwards the
// paragraphs are I1 with an inserted mark, I3D1 with a deleted mark and D2R3 with a kept one.
// Accepting still gives I1 and I3R3, and rejecting still gives D1 and D2R3.
TEST(RotateInsertedMarkOfDeleteOnlyParagraph, RegroupsThreeParagraphsKeepingBothReadings) {
  // The insertion must come before the deletion with nothing else in the paragraph. The refusing
  // rows break this by swapping the two or by putting a plain run or a bookmark between them.
  const std::string a = "<w:p>" + mark_ppr("del") + ins_run("I1") + del_run("D1") + "</w:p>";
  // An inserted mark over deleted text alone: rejecting joins D2 to the next paragraph, while
  // accepting leaves nothing here but the mark that closes I1. One kept run in this paragraph is
  // enough to refuse.
  const std::string b = "<w:p>" + mark_ppr("ins") + del_run("D2") + "</w:p>";
  // Needs inserted text first and kept text after it. I3 moves up to stand before D1, and R3 stays
  // to follow D2, so the third paragraph cannot be rebuilt if either is missing or if the order is
  // reversed.
  const std::string c = "<w:p>" + ins_run("I3") + plain_run("R3") + "</w:p>";
  const std::vector<PassRow> rows = {
      {"the three paragraphs regrouped", a + b + c, true,
       {"<w:rPr><w:ins ", "I1", "<w:rPr><w:del ", "I3", "D1", "D2", "R3"},
       {"I1", "I3D1", "D2R3"}},
      {"a deletion before the insertion",
       "<w:p>" + mark_ppr("del") + del_run("D1") + ins_run("I1") + "</w:p>" + b + c, false},
      {"a plain run in the first", "<w:p>" + mark_ppr("del") + ins_run("I1") + plain_run("k") + del_run("D1") + "</w:p>" + b + c,
       false},
      {"a bookmark in the first",
       "<w:p>" + mark_ppr("del") + ins_run("I1") + "<w:bookmarkStart w:id=\"0\" w:name=\"b\"/>" + del_run("D1") + "</w:p>" + b +
           c,
       false},
      {"the second holds a run", a + "<w:p>" + mark_ppr("ins") + del_run("D2") + plain_run("k") + "</w:p>" + c, false},
      {"the third only inserted", a + b + "<w:p>" + ins_run("I3") + "</w:p>", false},
      {"the third opens with kept text", a + b + "<w:p>" + plain_run("R3") + ins_run("I3") + "</w:p>", false},
      // Text crosses the marks: a table between would take it in a reading.
      {"a table between the second and the third", a + b + table({p("cell")}) + c, false},
      {"two windows, each in its own scan", a + b + c + a + b + c, true, {},
       {"I1", "I3D1", "D2R3", "I1", "I3D1", "D2R3"}},
  };
  check_rows([](Dom& d, NodeId r) { fin::rotate_ins_mark_del_only_paragraph(d, r); }, rows);
}

TEST(DeleteOnlyParagraphAdoptsNextBareDeletedMark, NeverDropsTheEmptyAcceptedParagraph) {
  // The deleted text's paragraph is an empty paragraph of the accepted
  // reading; taking the next paragraph's deleted mark would drop it.
  const std::string x = "<w:p>" + del_run("old words") + "</w:p>";
  // Both rows expect an untouched story. The first has four paragraphs, so it is not refused for
  // being too short, as the second one with its two paragraphs is.
  const std::vector<PassRow> rows = {
      {"bare deleted mark after", A + x + empty_del() + A, false},
      {"fewer than three paragraphs", x + empty_del(), false},
  };
  check_rows([](Dom& d, NodeId r) { fin::del_only_paragraph_adopts_next_bare_del_mark(d, r); }, rows);
}

// With both marks set, accepting joins "New words." to the empty paragraph after it, so dropping
// that paragraph loses no line. On rejecting, the text and both marks vanish anyway.
TEST(StripTrailingEmptyInsertion, OnlyWhereTheParagraphBeforeClosesBothReadings) {
  // A paragraph whose mark was inserted, then deleted: its text closes the
  // story in both readings once the empty paragraph after it goes.
  const std::string both_marks = "<w:p><w:pPr><w:rPr><w:ins" + std::string(REV) + "/><w:del" + std::string(REV) +
                                 "/></w:rPr></w:pPr>" + ins_run("New words.") + "</w:p>";
  // After a plain insertion the empty paragraph is a line of its own on accepting. After a deleted
  // paragraph it is what remains when the old text goes. Removing it in either case would lose an
  // accepted paragraph, so these rows refuse.
  const std::vector<PassRow> rows = {
      {"after a paragraph whose mark goes in both readings", A + both_marks + empty_ins(), true, {},
       {"Intro stays the same here.", "New words."}},
      // Each empty insertion is a paragraph of the accepted reading.
      {"three empty insertions", A + empty_ins() + empty_ins() + empty_ins("<w:jc w:val=\"right\"/>"), false},
      {"after a deleted paragraph", A + del("Old words.") + empty_ins(), false},
      {"after an inserted paragraph", A + ins("New words.") + empty_ins(), false},
      {"a table closes the story", A + empty_ins() + table({p("cell")}), false},
  };
  check_rows([](Dom& d, NodeId r) { fin::strip_trailing_empty_pure_ins(d, r); }, rows);
}

// Runs the title fold with default settings except for the format tracking switch, which is what
// the two tables of the next test vary. The id counter starts again at 100 on every call.
void fold_title(Dom& d, NodeId r, bool track) {
  Settings settings = Settings::default_settings();
  settings.track_format_changes = track;
  std::uint32_t counter = 100;
  fin::fold_midstream_demo_title_into_numbered_heading_with_source_properties(d, r, settings, counter, {});
}

// The deleted title moves up into the numbered, inserted heading before it, so one paragraph holds
// both texts: "1. Introduction to it" and "Product Demo" stand side by side without a separator.
// Accepting leaves the heading and rejecting leaves the title, as before.
TEST(DemoTitleFold, TitleAndHeadingLimits) {
  std::string tail;
  // Five kept paragraphs behind the title bring the basic story to eight: intro, heading, title
  // and these. The "seven blocks" row has one fewer and is refused.
  for (int i = 0; i < 5; ++i) tail += p("Body text paragraph " + std::to_string(i) + " stays.");
  const std::string heading = ins("1. Introduction to it");
  const std::string title = del("Product Demo");
  // Ten insertions put the title eleven entries after the heading, which is already too far for
  // the fold.
  std::string ten_between;
  for (int i = 0; i < 10; ++i) ten_between += ins("New line " + std::to_string(i) + " here.");
  // An inserted mark that is also bold. It serves the table without format tracking, where the
  // heading's mark then differs from the title's and the fold is refused.
  const std::string bold_mark = "<w:pPr><w:rPr><w:ins" + std::string(REV) + "/><w:b/></w:rPr></w:pPr>";
  // Heading length is tested on both sides of its limits: "1. Intro" has 8 characters and fires,
  // "1. Intr" has 7 and does not; 3 plus 77 gives 80 and fires, 3 plus 78 gives 81 and does not.
  // The number must be written like "1.", so "10." and "1)" fail, though ordinary blanks or an em
  // space may precede it. A section break on the title or a recorded change on the heading's mark
  // also prevents the fold.
  const std::vector<PassRow> rows = {
      {"seven blocks", A + heading + title + p("One.") + p("Two.") + p("Three.") + p("Four."), false},
      {"opening paragraph mixes kept, inserted and deleted text",
       "<w:p>" + plain_run("Kept ") + ins_run("new") + del_run("old") + "</w:p>" + heading + title + tail, false},
      {"title closes the text", A + p("x") + p("y") + p("z") + p("w") + heading + title + "<w:p/><w:p/>", false},
      {"title followed by a table", A + heading + title + "<w:p/>" + table({p("cell")}) + tail, true},
      {"title first", title + heading + tail + A + A, false},
      {"heading eleven entries before", A + heading + ten_between + title + tail, false},
      {"table between", A + heading + table({ins("cell")}) + title + tail, false},
      {"heading of 8 characters", A + ins("1. Intro") + title + tail, true},
      {"heading of 80 characters", A + ins("1. " + std::string(77, 'x')) + title + tail, true},
      {"heading of 7 characters", A + ins("1. Intr") + title + tail, false},
      {"heading of 81 characters", A + ins("1. " + std::string(78, 'x')) + title + tail, false},
      {"heading numbered 10", A + ins("10. Introduction") + title + tail, false},
      {"heading numbered 1)", A + ins("1) Introduction") + title + tail, false},
      {"leading blanks before the number", A + ins("  1. Introduction") + title + tail, true},
      {"an em space before the number", A + ins("\u2003" "1. Introduction") + title + tail, true},
      {"title with a section break", A + heading + del("Product Demo", "<w:sectPr/>") + tail, false},
      {"heading mark with a recorded change",
       A + "<w:p><w:pPr><w:rPr><w:ins" + std::string(REV) + "/><w:rPrChange w:id=\"1\"><w:rPr/></w:rPrChange></w:rPr></w:pPr>" +
           ins_run("1. Introduction") + "</w:p>" + title + tail,
       false},
      // The later title has a deleted paragraph (the first title) between
      // it and the heading; the first one folds.
      {"two titles after one heading", A + heading + title + ins("New line.") + del("Second Demo") + tail, true, {},
       {"Intro stays the same here.", "1. Introduction to itProduct Demo", "New line.", "Second Demo",
                  "Body text paragraph 0 stays.", "Body text paragraph 1 stays.", "Body text paragraph 2 stays.",
                  "Body text paragraph 3 stays.", "Body text paragraph 4 stays."}},
  };
  check_rows([](Dom& d, NodeId r) { fold_title(d, r, true); }, rows);
  // Without format tracking the two marks must carry equal formatting.
  const std::vector<PassRow> untracked = {
      {"equal marks", A + heading + title + tail, true},
      {"marks differ", A + "<w:p>" + bold_mark + ins_run("1. Introduction") + "</w:p>" + title + tail, false},
  };
  check_rows([](Dom& d, NodeId r) { fold_title(d, r, false); }, untracked);
}

// Where deleted blocks are directly followed by inserted ones and a table or content control is
// involved, the inserted blocks go first. Blocks of the same kind keep their order, so each
// reading shows the same sequence as before. A replacement made of paragraphs alone is left as it
// stands.
TEST(ReorderReplacedBlocks, InsertedBlocksOfATableReplacementGoFirst) {
  // The second argument puts the revision on the table's rows. It matters: the row with tables
  // built without it is refused, even though the cell paragraphs are wholly deleted or inserted.
  const std::string del_tbl = table({del("old cell")}, "del"), ins_tbl = table({ins("new cell")}, "ins");
  // The control carries no revision of its own and counts as inserted through the paragraph inside
  // it. An empty control offers no such evidence, and the row with one is refused.
  const std::string ins_sdt = "<w:sdt><w:sdtPr/><w:sdtContent>" + ins("new in control") + "</w:sdtContent></w:sdt>";
  const std::vector<PassRow> rows = {
      {"inserted table before the deleted one", A + del_tbl + ins_tbl + A, true, {"new cell", "old cell"}},
      {"two deleted paragraphs then an inserted table", A + del("Old one.") + del("Old two.") + ins_tbl + A, true,
       {"new cell", "Old one.", "Old two."}},
      {"paragraphs only", A + del("Old one.") + ins("New one.") + A, false},
      // The deleted paragraphs would close the story, one more paragraph
      // on accepting.
      {"an inserted table closing the story", A + del("Old one.") + del("Old two.") + ins_tbl, false},
      {"an insertion right before", A + ins("New one.") + del_tbl + ins_tbl + A, false},
      {"deleted table with nothing inserted after", A + del_tbl + A, false},
      {"deleted run closing the container", A + ins_tbl + del_tbl, false},
      {"rows of both kinds", A + "<w:tbl><w:tr><w:trPr><w:del" + std::string(REV) + "/></w:trPr><w:tc>" + del("a") +
                                 "</w:tc></w:tr><w:tr><w:trPr><w:ins" + std::string(REV) + "/></w:trPr><w:tc>" + ins("b") +
                                 "</w:tc></w:tr></w:tbl>" + ins_tbl + A,
       false},
      {"rows without row marks", A + table({del("old cell")}) + table({ins("new cell")}) + A, false},
      {"content control of inserted paragraphs", A + del_tbl + ins_sdt + A, true, {"new in control", "old cell"}},
      {"empty content control", A + del_tbl + "<w:sdt><w:sdtPr/><w:sdtContent/></w:sdt>" + A, false},
      {"inside a cell of a header", "<w:hdr><w:tbl><w:tr><w:tc>" + del_tbl + ins_tbl + "<w:p/></w:tc></w:tr></w:tbl></w:hdr>",
       true, {"new cell", "old cell"}},
      // Moved after the inserted paragraph, the deleted table would close
      // the cell, which takes a paragraph after it on rejecting.
      {"a deleted table closing a cell", "<w:hdr><w:tbl><w:tr><w:tc>" + del_tbl + ins("New one.") + "</w:tc></w:tr></w:tbl></w:hdr>",
       false},
  };
  check_rows([](Dom& d, NodeId r) { fin::reorder_replaced_blocks(d, r); }, rows);
}

// A long body of new text: `lead` wholly inserted paragraphs (anchor
// paragraphs replace some), then the deleted tail.
std::string long_new_body(const std::vector<std::pair<std::size_t, std::string>>& anchors, std::size_t lead = 44) {
  std::string out = A;
  // The unchanged intro is entry 0 and the loop fills 1 to lead - 1, so i is the paragraph's index
  // in the body and a tail appended afterwards begins at index lead. That is 44 by default, and 39
  // in the row that tests a tail starting before index 40.
  for (std::size_t i = 1; i < lead; ++i) {
    std::string para = ins("New paragraph number " + std::to_string(i) + ".");
    // An anchor replaces the generated paragraph instead of being added, so the indices after it
    // do not shift. The search does not stop at a match: if two anchors name the same index, the
    // later one wins. An index of 0, or one not below lead, has no effect.
    for (const auto& [at, text] : anchors)
      if (at == i) para = text;
    out += para;
  }
  return out;
}

// Short deleted paragraphs at the end move behind an anchor among the new text. A tip line wins
// even over a contents line further down, and among contents lines the later one is chosen; both
// are found in any letter case. A tip takes the whole tail, while a numbered heading takes just
// the first tail paragraph and leaves the rest at the end.
TEST(SpliceTrailingShortDeletions, TailMovesBehindItsAnchor) {
  const std::string tail = del("Old short line.") + del("Another old line here.");
  const std::string long_tail = del("Old") + del("An old paragraph that runs on for quite a while now.");
  // Sets the two tail lengths freely, because a heading anchor depends on them. With 5 and 16 the
  // second is 11 longer and the pass fires; with 5 and 15 the difference is 10 and it does not.
  // With 41 and 60 the difference is ample, but the first paragraph is too long.
  const auto heading_tail = [](std::size_t first_len, std::size_t second_len) {
    return del(std::string(first_len, 'a')) + del(std::string(second_len, 'b'));
  };
  // Everything between the anchor and the tail must be new, including each table row by its own
  // mark. The kept line, the deleted line and the table with an unmarked row therefore refuse,
  // while a table marked as inserted does not. Seven tail paragraphs are too many, nine blocks are
  // too few, and a tip found in deleted text is no anchor.
  const std::vector<PassRow> rows = {
      {"a tip anchor takes the whole tail", long_new_body({{20, ins("Tip: save often.")}}) + tail, true,
       {"Tip: save often.", "Old short line.", "Another old line here.", "New paragraph number 21."}},
      {"the tip wins over a later contents line",
       long_new_body({{10, ins("TIP: save often.")}, {30, ins("Table of Contents")}}) + tail, true,
       {"TIP: save often.", "Old short line.", "New paragraph number 11."}},
      {"the later contents line", long_new_body({{10, ins("Table of contents")}, {30, ins("The table of contents again")}}) +
                                      tail,
       true, {"contents again", "Old short line.", "New paragraph number 31."}},
      {"a heading anchor takes the first tail paragraph", long_new_body({{5, ins("1. Scope")}}) + heading_tail(5, 16), true,
       {"1. Scope", "aaaaa", "New paragraph number 6.", "bbbbbbbbbbbbbbbb"}},
      {"heading of 7 characters", long_new_body({{5, ins("1. Scop")}}) + heading_tail(5, 16), false},
      {"heading numbered 10", long_new_body({{5, ins("10. Scope")}}) + heading_tail(5, 16), false},
      {"first tail paragraph of 41 characters", long_new_body({{5, ins("1. Scope")}}) + heading_tail(41, 60), false},
      {"second tail only 10 longer", long_new_body({{5, ins("1. Scope")}}) + heading_tail(5, 15), false},
      {"nine blocks", A + ins("Tip: this.") + ins("b") + ins("c") + ins("d") + ins("e") + ins("f") + tail, false},
      {"seven tail paragraphs", long_new_body({{20, ins("Tip: save often.")}}) + tail + tail + tail + del("Seventh."), false},
      {"tail before index 40", long_new_body({{20, ins("Tip: save often.")}}, 39) + tail, false},
      {"unchanged text between the anchor and the tail",
       long_new_body({{20, ins("Tip: save often.")}, {30, p("Kept line.")}}) + tail, false},
      {"a deleted paragraph between", long_new_body({{20, ins("Tip: save often.")}, {30, del("Gone line.")}}) + tail, false},
      {"an inserted table between", long_new_body({{20, ins("Tip: save often.")}, {30, table({ins("cell")}, "ins")}}) + tail,
       true, {"Tip: save often.", "Old short line."}},
      {"a table with an unmarked row between",
       long_new_body({{20, ins("Tip: save often.")}, {30, table({ins("cell")})}}) + tail, false},
      {"tip text that was deleted", long_new_body({{20, mixed("New words.", "tip: old")}}) + tail, false},
      {"fewer than half new", [] {
         std::string out;
         // Only entry 20 is new among the 44 leading paragraphs. The anchor position and the
         // tail's start at index 44 match the firing tip row.
         for (int i = 0; i < 44; ++i) out += i == 20 ? ins("Tip: save often.") : p("Kept " + std::to_string(i) + ".");
         return out;
       }() + tail,
       false},
      {"long tail words", long_new_body({{5, ins("1. Scope")}}) + long_tail, true, {"1. Scope", ">Old<"}},
  };
  // Rejecting removes the inserted blocks that the deletions pass over, so the old text still
  // follows the same kept paragraph, and accepting removes the deletions wherever they stand. Our
  // readings must therefore stay equal.
  check_rows([](Dom& d, NodeId r) { fin::splice_trailing_short_pure_dels_midstream(d, r); }, rows, Keeps::OurReadings);
}

// A row gets its own revision mark when every paragraph in its cells is new, or every one is gone.
// An empty paragraph is judged by its mark: an inserted mark agrees with an inserted row, a plain
// one blocks it. The new mark is added after the properties already in w:trPr, and a row that is
// marked already is left unchanged.
TEST(MarkFullyRevisedRows, RowsWhoseParagraphsAreAllNewOrAllGone) {
  // Wraps the cells in a one-row table and adds an unchanged paragraph, so the table does not
  // close the story. Given row properties go before the cells, where w:trPr belongs.
  const auto row = [](const std::string& cells, std::string_view trpr = "") {
    return "<w:tbl><w:tr>" + std::string(trpr) + cells + "</w:tr></w:tbl>" + A;
  };
  const auto cell = [](const std::string& content) { return "<w:tc>" + content + "</w:tc>"; };
  const std::vector<PassRow> rows = {
      {"inserted paragraphs", A + row(cell(ins("new a")) + cell(ins("new b"))), true,
       {"<w:tr><w:trPr><w:ins w:author=\"quorvel\" w:id=\"40\""}},
      {"deleted paragraphs", A + row(cell(del("old a")) + cell(del("old b"))), true, {"<w:tr><w:trPr><w:del "}},
      {"both kinds", A + row(cell(ins("new a")) + cell(del("old b"))), false},
      {"an unchanged paragraph with text", A + row(cell(ins("new a")) + cell(p("kept"))), false},
      {"an empty cell paragraph with an inserted mark", A + row(cell(ins("new a")) + cell(empty_ins())), true,
       {"<w:trPr><w:ins "}},
      {"an empty cell paragraph with a kept mark", A + row(cell(ins("new a")) + cell("<w:p/>")), false},
      {"marked already", A + row(cell(ins("new a")), "<w:trPr><w:ins" + std::string(REV) + "/></w:trPr>"), false},
      {"properties kept, mark added last",
       A + row(cell(ins("new a")), "<w:trPr><w:cantSplit/></w:trPr>"), true,
       {"<w:trPr><w:cantSplit /><w:ins "}},
      {"a row without cells", A + "<w:tbl><w:tr/></w:tbl>" + A, false},
  };
  check_rows(
      [](Dom& d, NodeId r) {
        // The first row expects id 40, so the counter's start value is itself used. The author
        // expected there is that of the default settings, not the one from stamped().
        std::uint32_t counter = 40;
        fin::mark_fully_revised_rows(d, r, Settings::default_settings(), counter);
      },
      // Without the row mark our reject leaves each cell an empty paragraph
      // where the row should go; the guard's reading already drops it.
      rows, Keeps::GuardReadings);
}

// Each table is measured against the document it comes from: a deleted table against the original,
// the others against the revised one. If that document has no default table style, a bordered
// table gets an indent and cell margins. A body also receives a page size where it lacks one,
// placed after header references and section type and before the page margins.
TEST(SynthesizeTableCellMargins, BorderedTablesOfTheSideWithoutADefaultStyle) {
  const std::string bordered = "<w:tbl><w:tblPr><w:tblBorders/></w:tblPr><w:tr><w:tc>" + p("x") + "</w:tc></w:tr></w:tbl>";
  const std::string deleted_bordered = "<w:tbl><w:tblPr><w:tblBorders/></w:tblPr><w:tr><w:trPr><w:del" +
                                       std::string(REV) + "/></w:trPr><w:tc>" + del("x") + "</w:tc></w:tr></w:tbl>";
  // This table has an indent and a cell margin element already. The indent of 5 must survive, and
  // the empty w:tblCellMar must not be filled.
  const std::string measured = "<w:tbl><w:tblPr><w:tblInd w:w=\"5\"/><w:tblBorders/><w:tblCellMar/></w:tblPr><w:tr>"
                               "<w:tc>" + p("x") + "</w:tc></w:tr></w:tbl>";
  // A separate row type, because each case needs two flags about the source documents and a yes or
  // no on margins, which the shared row tables in this file do not carry.
  struct Row {
    const char* name;
    std::string body;
    bool original_default, revised_default;
    std::vector<std::string> expected;  // fragments, in order
    bool margins;
  };
  const std::vector<Row> rows = {
      {"revised side", bordered, false, false, {"<w:tblInd w:w=\"10\" w:type=\"dxa\" />"}, true},
      {"revised side with a default style", bordered, false, true, {}, false},
      {"a deleted table is the original's", deleted_bordered, false, true, {"<w:tblInd "}, true},
      {"a deleted table of an original with a default style", deleted_bordered, true, false, {}, false},
      {"no borders", "<w:tbl><w:tblPr/><w:tr><w:tc>" + p("x") + "</w:tc></w:tr></w:tbl>", false, false, {}, false},
      {"measured already", measured, false, false, {"<w:tblInd w:w=\"5\" />"}, false},
      {"page size after references and type",
       A + "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"h\"/><w:type w:val=\"nextPage\"/>"
           "<w:pgMar w:top=\"1\"/></w:sectPr>",
       false, false, {"<w:type w:val=\"nextPage\" /><w:pgSz w:w=\"12240\" w:h=\"15840\" /><w:pgMar "}, false},
  };
  for (const auto& c : rows) {
    SCOPED_TRACE(c.name);
    Dom dom;
    // Two placeholder documents stand for the original and the revised side. They must be separate
    // nodes, since the default style flag is set on each of them independently.
    const NodeId a = parse_document(dom, "<w:p/>"), b = parse_document(dom, "<w:p/>");
    // The flag is set just when true. Otherwise the attribute stays absent, which stands for a
    // document without a default table style.
    if (c.original_default) dom.set_attribute_value(a, namespaces::PT::has_default_table_style(), "1");
    if (c.revised_default) dom.set_attribute_value(b, namespaces::PT::has_default_table_style(), "1");
    const NodeId root = parse_document(dom, c.body);
    fin::synthesize_table_cell_margins(dom, root, a, b);
    const std::string xml = xmllinq::serialize::serialize_element(dom, root);
    // Looks for the filled left margin and not merely for w:tblCellMar, so the empty element in
    // the "measured already" row does not count as synthesized.
    EXPECT_EQ(xml.find("<w:tblCellMar><w:left w:w=\"10\"") != std::string::npos, c.margins) << xml;
    std::size_t at = 0;
    for (const auto& f : c.expected) {
      // Each search starts where the last match ended, which checks the order of the fragments and
      // not just their presence. A miss must stop the test here, as the next position would be
      // computed from npos.
      const auto found = xml.find(f, at);
      ASSERT_NE(found, std::string::npos) << f << " in " << xml;
      at = found + f.size();
    }
    // Every body ends with a page size.
    EXPECT_NE(xml.find("<w:pgSz w:w=\"12240\" w:h=\"15840\" />"), std::string::npos) << xml;
  }
  // A header story gets no page size.
  Dom dom;
  const NodeId a = parse_document(dom, "<w:p/>");
  const NodeId hdr = parse_row(dom, "<w:hdr>" + p("x") + "</w:hdr>");
  // The same node serves as original and revised, as neither flag matters for this check.
  fin::synthesize_table_cell_margins(dom, hdr, a, a);
  EXPECT_EQ(xmllinq::serialize::serialize_element(dom, hdr).find("pgSz"), std::string::npos);
}

TEST(StripListLayoutFromMidDeletions, DeletedParagraphsKeepTheLayoutRejectingShows) {
  // A wholly deleted paragraph's own properties show only once rejected,
  // where they are the original's: none of them is taken off.
  const std::string list_line = "<w:spacing w:before=\"0\" w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/>";
  // An inserted list item with the same spacing as the old line right after it. Without numbering
  // it would be no list line, as in the row "no new list line".
  const std::string new_item = ins("New item", list_line + numbering(0));
  // The extra properties go in front of the spacing because the schema puts the style and the
  // numbering before it in w:pPr. The bold next to the deleted mark lets a row show that mark
  // formatting is kept too.
  const auto old_line = [&](std::string_view extra) {
    return "<w:p><w:pPr>" + std::string(extra) + list_line + "<w:jc w:val=\"both\"/><w:rPr><w:b/><w:del" +
           std::string(REV) + "/></w:rPr></w:pPr>" + del_run("old line") + "</w:p>";
  };
  // Every row expects the story unchanged, whichever detail it varies: the new item, the position
  // at the end, the numbering, the style, the justification or the spacing. The centred case is
  // written out because old_line fixes the justification to "both".
  const std::vector<PassRow> rows = {
      {"spacing, full justification and mark formatting stay", A + new_item + old_line("") + A, false},
      {"no new list line", A + ins("New item") + old_line("") + A, false},
      {"the last block is never changed", A + new_item + old_line(""), false},
      {"a deleted list item keeps its layout", A + new_item + old_line(numbering(0)) + A, false},
      {"a list paragraph style in any case", A + new_item + old_line("<w:pStyle w:val=\"LISTPARAGRAPH\"/>") + A, false},
      {"centred keeps its justification", A + new_item +
                                              "<w:p><w:pPr>" + list_line + "<w:jc w:val=\"center\"/><w:rPr><w:del" +
                                              std::string(REV) + "/></w:rPr></w:pPr>" + del_run("old line") + "</w:p>" + A,
       false},
      {"other spacing", A + new_item + del("old line", "<w:spacing w:after=\"120\"/>") + A, false},
  };
  check_rows([](Dom& d, NodeId r) { fin::strip_list_layout_from_mid_pure_del(d, r); }, rows);
}

}  // namespace
