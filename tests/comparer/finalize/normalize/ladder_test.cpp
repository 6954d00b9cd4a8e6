/*
 * Feeds a redline, together with the original and revised documents it stems from, to
 * align_remaining_ladder_rungs and checks how the tree was edited in place. The table covers
 * splitting insertions, marking paragraph ends as deleted, and taking over numbering or spacing
 * from the revised document. The inputs can be given as ready texts or as functions that make them
 * on demand, and both ways must give the same tree. Further tests cover inputs without text or
 * root, and check that splitting off a commented deletion leaves the accepted and the rejected
 * reading alone.
 */
#include "comparer/finalize/normalize/ladder.h"

#include <gtest/gtest.h>

#include "comparer/finalize/norm_support.h"
#include "comparer/finalize/normalize/norm_check.h"

namespace {

using namespace comparer::finalize;

// Declares the namespace itself because the original and revised texts are handed over as complete
// documents, unlike the redline bodies, which go through norm_test::load.
#define DOC(body) "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" body "</w:body></w:document>"
#define P(x) "<w:p><w:r><w:t>" x "</w:t></w:r></w:p>"

// Holds plain pointers, which is fine for the string literals used below as they live as long as
// the program.
struct Row {
  const char* name;
  // The original and the revised text are whole documents made with DOC, not bodies.
  const char* original;
  const char* revised;
  const char* redline;  // body of the redline
  // Body expected after the call, wrapped in w:body by the test just like the redline.
  const char* expected;
};

// Author and date must match the settings in AlignsRemainingRungs, since they mark the revisions
// that the call itself adds. A change there has to be made here and in CHG as well.
#define ME(id) "w:author=\"me\" w:id=\"" id "\" w:date=\"today\""
// Property change as the call records it, with empty earlier properties.
#define CHG(id) "<w:pPrChange w:author=\"me\" w:id=\"" id "\" w:date=\"today\"><w:pPr/></w:pPrChange>"
#define NUM "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"3\"/></w:numPr>"
// The comment range start inside the w:del is what makes this a commented deletion; the rows with
// it expect the deletion to be split off into its own paragraph if another paragraph follows.
#define COMMENTED_DEL "<w:del><w:commentRangeStart w:id=\"0\"/><w:r><w:delText>old</w:delText></w:r></w:del>"

// In the first row the revised text puts 9 characters, "Hello big", before its insertion, so the
// redline insertion is cut there and the rest takes author R and date RD. If the revised insertion
// has no date, the old one stays. In the straddling row "Hello " fills 6 of the 9, so "big world"
// is cut after 3. New revisions take ids above those present, but 4294967295, the largest 32-bit
// unsigned value, is reused since nothing fits above it. A mark deletion that spoils the accepted
// reading is taken back.
const Row ROWS[] = {
    {"trailing insertion takes the revised author and date", DOC(P("x")),
     DOC("<w:p><w:r><w:t>Hello big</w:t></w:r><w:ins w:author=\"R\" w:date=\"RD\"><w:r><w:t xml:space=\"preserve\"> world</w:t>"
         "</w:r></w:ins></w:p>"),
     "<w:p><w:ins w:author=\"me\" w:id=\"1\" w:date=\"today\"><w:r><w:rPr><w:b/></w:rPr><w:t>Hello big world</w:t></w:r>"
     "</w:ins></w:p>",
     "<w:p><w:ins w:author=\"me\" w:id=\"1\" w:date=\"today\"><w:r><w:rPr><w:b/></w:rPr><w:t>Hello big</w:t></w:r></w:ins>"
     "<w:ins w:author=\"R\" w:id=\"2\" w:date=\"RD\"><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\"> world</w:t>"
     "</w:r></w:ins></w:p>"},
    {"cut between text elements moves whole runs", DOC(P("x")),
     DOC("<w:p><w:r><w:t>ab</w:t></w:r><w:ins w:author=\"R\"><w:r><w:t>cd</w:t></w:r></w:ins></w:p>"),
     "<w:p><w:ins w:author=\"me\" w:id=\"1\" w:date=\"today\"><w:r><w:t>ab</w:t></w:r><w:r><w:t>cd</w:t></w:r></w:ins></w:p>",
     "<w:p><w:ins w:author=\"me\" w:id=\"1\" w:date=\"today\"><w:r><w:t>ab</w:t></w:r></w:ins>"
     "<w:ins w:author=\"R\" w:id=\"2\" w:date=\"today\"><w:r><w:t>cd</w:t></w:r></w:ins></w:p>"},
    {"run straddling the cut becomes two runs with the same properties", DOC(P("x")),
     DOC("<w:p><w:r><w:t>Hello big</w:t></w:r><w:ins w:author=\"R\"><w:r><w:t xml:space=\"preserve\"> world</w:t></w:r>"
         "</w:ins></w:p>"),
     "<w:p><w:ins w:id=\"1\"><w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\">Hello </w:t><w:t>big world</w:t></w:r>"
     "</w:ins></w:p>",
     "<w:p><w:ins w:id=\"1\"><w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\">Hello </w:t><w:t>big</w:t></w:r></w:ins>"
     "<w:ins w:id=\"2\" w:author=\"R\"><w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\"> world</w:t></w:r></w:ins></w:p>"},
    {"paragraph with an inserted mark records nothing", DOC(P("x")),
     DOC("<w:p><w:pPr><w:rPr><w:ins/></w:rPr></w:pPr><w:r><w:t>ab</w:t></w:r><w:ins w:author=\"R\"><w:r><w:t>cd</w:t></w:r>"
         "</w:ins></w:p>"),
     "<w:p><w:ins w:author=\"me\" w:id=\"1\"><w:r><w:t>abcd</w:t></w:r></w:ins></w:p>",
     "<w:p><w:ins w:author=\"me\" w:id=\"1\"><w:r><w:t>abcd</w:t></w:r></w:ins></w:p>"},
    {"whole original paragraph deleted in a mixed paragraph, revised joined", DOC(P("Old") P("Next")),
     DOC("<w:p><w:r><w:t>New</w:t><w:tab/><w:t>Next</w:t></w:r></w:p>"),
     "<w:p><w:ins><w:r><w:t>New</w:t></w:r></w:ins><w:r><w:tab/></w:r><w:del><w:r><w:delText>Old</w:delText></w:r></w:del></w:p>"
     P("Next"),
     "<w:p><w:pPr><w:rPr><w:del " ME("1") "/></w:rPr></w:pPr><w:ins><w:r><w:t>New</w:t></w:r></w:ins><w:r><w:tab/></w:r>"
     "<w:del><w:r><w:delText>Old</w:delText></w:r></w:del></w:p>" P("Next")},
    // A paragraph closing the body or a cell has no paragraph after it to
    // join: its mark stays, as both documents have it.
    {"the body's closing paragraph keeps its mark", DOC("<w:p><w:r><w:t>Old</w:t><w:tab/><w:t>b</w:t></w:r></w:p>"),
     DOC(P("New")),
     "<w:p><w:ins><w:r><w:t>New</w:t></w:r></w:ins><w:del><w:r><w:delText>Old</w:delText><w:tab/><w:delText>b</w:delText>"
     "</w:r></w:del></w:p><w:sectPr/>",
     "<w:p><w:ins><w:r><w:t>New</w:t></w:r></w:ins><w:del><w:r><w:delText>Old</w:delText><w:tab/><w:delText>b</w:delText>"
     "</w:r></w:del></w:p><w:sectPr/>"},
    {"a cell's closing paragraph keeps its mark", DOC(P("Old")),
     DOC("<w:tbl><w:tr><w:tc><w:p><w:r><w:t>New</w:t><w:tab/></w:r></w:p></w:tc></w:tr></w:tbl>" P("end")),
     "<w:tbl><w:tr><w:tc><w:p><w:ins><w:r><w:t>New</w:t></w:r></w:ins><w:r><w:tab/></w:r>"
     "<w:del><w:r><w:delText>Old</w:delText></w:r></w:del></w:p></w:tc></w:tr></w:tbl>" P("end"),
     "<w:tbl><w:tr><w:tc><w:p><w:ins><w:r><w:t>New</w:t></w:r></w:ins><w:r><w:tab/></w:r>"
     "<w:del><w:r><w:delText>Old</w:delText></w:r></w:del></w:p></w:tc></w:tr></w:tbl>" P("end")},
    {"mark deletion undone when it breaks the accepted reading", DOC(P("Old") P("Next")),
     DOC("<w:p><w:r><w:t>New</w:t><w:tab/></w:r></w:p>" P("Next")),
     "<w:p><w:ins><w:r><w:t>New</w:t></w:r></w:ins><w:r><w:tab/></w:r><w:del><w:r><w:delText>Old</w:delText></w:r></w:del></w:p>"
     P("Next"),
     "<w:p><w:ins><w:r><w:t>New</w:t></w:r></w:ins><w:r><w:tab/></w:r><w:del><w:r><w:delText>Old</w:delText></w:r></w:del></w:p>"
     P("Next")},
    {"commented deletion in a list item split off with a deleted mark", DOC(P("old") P("z")), DOC(P("new") P("z")),
     "<w:p><w:pPr>" NUM "<w:pPrChange><w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:pPrChange></w:pPr>"
     "<w:ins><w:r><w:t>new</w:t></w:r></w:ins>" COMMENTED_DEL "</w:p>" P("z"),
     "<w:p><w:pPr>" NUM "<w:spacing w:after=\"0\"/><w:rPr><w:ins " ME("1") "/></w:rPr></w:pPr>"
     "<w:ins><w:r><w:t>new</w:t></w:r></w:ins></w:p>"
     "<w:p><w:pPr><w:spacing w:after=\"0\"/><w:rPr><w:del " ME("3") "/></w:rPr>" CHG("2") "</w:pPr>" COMMENTED_DEL
     "</w:p>" P("z")},
    {"commented deletion without a following paragraph stays", DOC(P("old")), DOC(P("new")),
     "<w:p><w:pPr>" NUM "<w:pPrChange><w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:pPrChange></w:pPr>"
     "<w:ins><w:r><w:t>new</w:t></w:r></w:ins>" COMMENTED_DEL "</w:p>",
     "<w:p><w:pPr>" NUM "<w:pPrChange><w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:pPrChange></w:pPr>"
     "<w:ins><w:r><w:t>new</w:t></w:r></w:ins>" COMMENTED_DEL "</w:p>"},
    {"style change of a repeated deletion dropped", DOC(P("x")), DOC(P("x")),
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:del><w:r><w:delText>Gone</w:delText></w:r></w:del></w:p>"
     "<w:p><w:pPr><w:pPrChange><w:pPr/></w:pPrChange><w:pStyle w:val=\"H\"/></w:pPr><w:del><w:r><w:delText> Gone</w:delText>"
     "</w:r></w:del></w:p>",
     "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:del><w:r><w:delText>Gone</w:delText></w:r></w:del></w:p>"
     "<w:p><w:del><w:r><w:delText> Gone</w:delText></w:r></w:del></w:p>"},
    {"deleted paragraph after a replacement takes the revised spacing", DOC(P("x")),
     DOC("<w:p><w:pPr><w:spacing w:before=\"120\" w:line=\"240\"/></w:pPr><w:r><w:t>New</w:t></w:r></w:p>"),
     "<w:p><w:ins><w:r><w:t>New</w:t></w:r></w:ins><w:del><w:r><w:delText>Old</w:delText></w:r></w:del></w:p>"
     "<w:p><w:del><w:r><w:delText>Gone</w:delText></w:r></w:del></w:p>",
     "<w:p><w:ins><w:r><w:t>New</w:t></w:r></w:ins><w:del><w:r><w:delText>Old</w:delText></w:r></w:del></w:p>"
     "<w:p><w:pPr><w:spacing w:before=\"120\" w:line=\"240\" w:lineRule=\"auto\"/>" CHG("1") "</w:pPr>"
     "<w:del><w:r><w:delText>Gone</w:delText></w:r></w:del></w:p>"},
    {"trailing empty paragraph takes the revised numbering", DOC(P("x")),
     DOC("<w:p><w:pPr>" NUM "</w:pPr><w:r><w:t>a</w:t></w:r></w:p>" P("end")),
     P("a") "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr></w:p>",
     P("a") "<w:p><w:pPr>" NUM CHG("1") "</w:pPr></w:p>"},
    {"trailing numbering needs revised text at the end", DOC(P("x")),
     DOC("<w:p><w:pPr>" NUM "</w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:p/>"),
     P("a") "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr></w:p>",
     P("a") "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr></w:p>"},
    {"the last paragraph is the last one met, in a table cell or a text box", DOC(P("x")),
     "<!DOCTYPE d>" DOC("<w:p><w:pPr>" NUM "</w:pPr><w:r><w:t>a</w:t></w:r></w:p>" P("end")),
     P("a") "<w:tbl><w:tr><w:tc><w:p><w:r><w:txbxContent><w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr></w:p>"
     "</w:txbxContent></w:r></w:p></w:tc></w:tr></w:tbl><w:sectPr/>",
     P("a") "<w:tbl><w:tr><w:tc><w:p><w:r><w:txbxContent><w:p><w:pPr>" NUM CHG("1") "</w:pPr></w:p>"
     "</w:txbxContent></w:r></w:p></w:tc></w:tr></w:tbl><w:sectPr/>"},
    {"last id reused at the top of the range", DOC(P("x")),
     DOC("<w:p><w:pPr>" NUM "</w:pPr><w:r><w:t>a</w:t></w:r></w:p>" P("end")),
     "<w:p><w:ins w:id=\"4294967295\"/></w:p><w:p><w:pPr><w:pStyle w:val=\"style0\"/></w:pPr></w:p>",
     "<w:p><w:ins w:id=\"4294967295\"/></w:p><w:p><w:pPr>" NUM
     "<w:pPrChange w:author=\"me\" w:id=\"4294967295\" w:date=\"today\"><w:pPr/></w:pPrChange></w:pPr></w:p>"},
};

TEST(FinalizeLadder, AlignsRemainingRungs) {
  // These values reappear in the expected XML through ME and CHG.
  comparer::DuzAzizazuvSettings settings;
  settings.author = "me";
  settings.date = "today";
  for (const auto& row : ROWS) {
    // Loaded anew for each row, because the call changes the tree it gets.
    auto d = norm_test::load(std::string("<w:body>") + row.redline + "</w:body>");
    align_remaining_ladder_rungs(d.dom, d.root, LadderInputs{row.original, row.revised, settings});
    EXPECT_EQ(norm_test::text(d), norm_test::canon(std::string("<w:body>") + row.expected + "</w:body>")) << row.name;
    // The same with the texts made when a step first reads them, each once.
    int made[2] = {0, 0};
    auto e = norm_test::load(std::string("<w:body>") + row.redline + "</w:body>");
    // The two text members stay empty here and the functions deliver the texts instead; the comma
    // operator counts the call before the string is returned. The last member is worked out from
    // the revised text beforehand.
    align_remaining_ladder_rungs(
        e.dom, e.root,
        LadderInputs{{}, {}, settings,
                     [&]() -> std::optional<std::string> { return ++made[0], std::string(row.original); },
                     [&]() -> std::optional<std::string> { return ++made[1], std::string(row.revised); },
                     may_name_insertion(row.revised)});
    // Compared with the first result rather than with the expected text, so this checks that both
    // ways agree even in a row where the first check fails.
    EXPECT_EQ(norm_test::text(e), norm_test::text(d)) << row.name;
    // At most one and not exactly one: a text that no step asks for need not be made.
    EXPECT_LE(made[0], 1) << row.name;
    EXPECT_LE(made[1], 1) << row.name;
  }
}

// A text made on first use that gives nothing, or holds no root after all,
// reads as an empty document: nothing fails.
TEST(FinalizeLadder, MadeInputWithoutTextReadsAsEmpty) {
  comparer::DuzAzizazuvSettings settings;
  for (const auto& row : ROWS) {
    // Tries both ways of having nothing: no string at all, and a string that is empty.
    for (const std::optional<std::string>& text : {std::optional<std::string>(), std::optional<std::string>("")}) {
      auto d = norm_test::load(std::string("<w:body>") + row.redline + "</w:body>");
      // Serves as both the original and the revised source. Capturing by reference is enough, as
      // the call ends before the loop moves on to the next text.
      const auto none = [&]() { return text; };
      // The flag is set by hand, since there is no revised text to derive it from.
      align_remaining_ladder_rungs(d.dom, d.root, LadderInputs{{}, {}, settings, none, none, true});
      // Asks merely that the call returns and leaves a tree that can be written out; what the
      // edits were is not checked.
      EXPECT_FALSE(norm_test::text(d).empty()) << row.name;
    }
  }
}

// The split of a commented deletion changes neither reading of the story.
TEST(FinalizeLadder, CommentedDeletionSplitKeepsBothReadings) {
  // Default settings do, because the readings are compared with each other and no expected author
  // or date is involved.
  comparer::DuzAzizazuvSettings settings;
  // The same redline as in the table row for a commented deletion in a list item. The closing
  // paragraph z matters, because without a following paragraph no split takes place.
  const std::string body = "<w:body><w:p><w:pPr>" NUM "<w:pPrChange><w:pPr><w:spacing w:after=\"0\"/></w:pPr></w:pPrChange>"
                           "</w:pPr><w:ins><w:r><w:t>new</w:t></w:r></w:ins>" COMMENTED_DEL "</w:p>" P("z") "</w:body>";
  auto d = norm_test::load(body);
  // Both readings are taken before the call, which alters the tree; true asks for the accepted
  // one, false for the rejected one.
  const auto accepted = paragraph_reading(d.dom, d.root, true);
  const auto rejected = paragraph_reading(d.dom, d.root, false);
  align_remaining_ladder_rungs(d.dom, d.root, LadderInputs{DOC(P("old") P("z")), DOC(P("new") P("z")), settings});
  // Without this the comparisons below would pass trivially if nothing had been split, so the test
  // stops here in that case.
  ASSERT_NE(norm_test::text(d), norm_test::canon(body));
  // Accepting drops the split-off paragraph with its deleted mark and leaves new and z, as before
  // the split.
  EXPECT_EQ(paragraph_reading(d.dom, d.root, true), accepted);
  // Rejecting drops the inserted mark together with new, so that old joins up and is again
  // followed by z.
  EXPECT_EQ(paragraph_reading(d.dom, d.root, false), rejected);
}

// An input the parser finds no root in leaves the redline as it is; a root
// behind a prolog is found.
TEST(FinalizeLadder, InputWithoutRootLeavesRedline) {
  comparer::DuzAzizazuvSettings settings;
  // A lone paragraph of style Normal, which the trailing numbering step changes once both inputs
  // can be read. That makes any change a sign that a root was found.
  const char* body = "<w:body><w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr></w:p></w:body>";
  const std::string revised = DOC("<w:p><w:pPr>" NUM "</w:pPr><w:r><w:t>a</w:t></w:r></w:p>" P("end"));
  // The flag says whether a root is found. Text ahead of the root or a comment left open hides it,
  // whereas a byte order mark, declaration, comment and processing instruction do not. In the last
  // entry the entity value holds a closing angle bracket, so the DOCTYPE must not be taken to end
  // at the first one.
  const std::pair<std::string, bool> originals[] = {
      {"", false},
      {" \r\n", false},
      {"<!-- none -->", false},
      {"<?xml version=\"1.0\"?>", false},
      {"text" + std::string(DOC(P("x"))), false},
      {"<!-- open" + std::string(DOC(P("x"))), false},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!-- c --><?pi x?>\t" + std::string(DOC(P("x"))), true},
      {"<!DOCTYPE d [<!ENTITY e \">\">]>" + std::string(DOC(P("x"))), true},
  };
  for (const auto& [original, rooted] : originals) {
    auto d = norm_test::load(body);
    align_remaining_ladder_rungs(d.dom, d.root, LadderInputs{original, revised, settings});
    // Covers both directions at once: the redline must change for a rooted original and stay as it
    // is for the others.
    EXPECT_EQ(norm_test::text(d) != norm_test::canon(body), rooted) << original;
    auto e = norm_test::load(body);
    // Now the roles are swapped. Even the rooted texts leave the redline alone here, as their
    // single paragraph x has no numbering to hand over.
    align_remaining_ladder_rungs(e.dom, e.root, LadderInputs{revised, original, settings});
    EXPECT_EQ(norm_test::text(e), norm_test::canon(body)) << original;
  }
}

}  // namespace
