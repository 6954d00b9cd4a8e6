// Tests of the body driver's own finishing passes and of the reshaping and
// re-meshing helpers they call.
#include "comparer/finalize/reshape/steps.h"

#include <gtest/gtest.h>

#include <string>

#include "comparer/body.h"
#include "comparer/finalize/predicates.h"
#include "comparer/finalize/remesh/remesh.h"
#include "comparer/finalize/reshape/reshape.h"
#include "comparer/finalize/finish.h"
#include "comparer/state.h"
#include "namespaces.h"
#include "xmllinq/serialize.h"

namespace {

using namespace comparer::finalize;
using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

// Parses a w:document around the body content; returns the document root.
NodeId story(Dom& dom, std::string_view inner) {
  // parse_body yields the w:body node, so its parent is the root that both the passes and body_xml
  // take. One Dom can hold several such stories side by side, which tests with more than one
  // source document rely on.
  const NodeId body = comparer_test::parse_body(dom, inner);
  return *dom.parent(body);
}

// Serialises the children of w:body one after another, so the result has no w:body wrapper and can
// be compared with a literal. The root must have a w:body child, because the lookup is
// dereferenced unchecked.
std::string body_xml(const Dom& dom, NodeId root) {
  std::string out;
  for (NodeId c : dom.elements(*dom.element(root, W::body())))
    out += xmllinq::serialize::serialize_element(dom, c);
  // Drop the namespace declarations the serialiser repeats per element.
  std::string clean;
  // The loop header has no increment: the body either jumps past a declaration or copies one
  // character, and each path must advance i itself.
  for (std::size_t i = 0; i < out.size();) {
    // The seven characters include the leading space and the colon. Taking the space along keeps
    // the remaining attributes single-spaced, and needing the colon means a default xmlns="..."
    // declaration would stay in the output.
    if (out.compare(i, 7, " xmlns:") == 0) {
      const auto q1 = out.find('"', i);
      const auto q2 = out.find('"', q1 + 1);
      // Resuming just past the closing quote leaves the next attribute's own space in place: <w:p
      // xmlns:w="u" w:id="1"> becomes <w:p w:id="1">. This depends on the serialiser quoting
      // values with double quotes.
      i = q2 + 1;
      continue;
    }
    clean += out[i++];
  }
  return clean;
}

// Only the run is revised in this paragraph and in DEL_P; neither has a w:ins or w:del under
// w:pPr/w:rPr, so the paragraph mark itself counts as unrevised. Tests that need a revised mark
// build their own markup.
const std::string INS_P = "<w:p><w:ins w:id=\"9\"><w:r><w:t>new</w:t></w:r></w:ins></w:p>";
const std::string DEL_P = "<w:p><w:del w:id=\"9\"><w:r><w:delText>old</w:delText></w:r></w:del></w:p>";

// Three rows separate the conditions. In the first, both cells have inserted paragraph marks, one
// with inserted text and one empty, so the row gets w:ins. The second already carries a w:del row
// mark. The third pairs a deleted paragraph mark with inserted content, so it belongs to neither
// side. The counter moving by exactly one shows that the last two rows used no id.
TEST(ReshapeSteps, FullyRevisedRowsGetOneMark) {
  const std::string ins_mark = "<w:pPr><w:rPr><w:ins w:id=\"8\"/></w:rPr></w:pPr>";
  const std::string ins_p = "<w:p>" + ins_mark + "<w:ins w:id=\"9\"><w:r><w:t>new</w:t></w:r></w:ins></w:p>";
  Dom dom;
  const NodeId root = story(dom,
                            "<w:tbl><w:tr><w:tc>" + ins_p + "</w:tc><w:tc><w:p>" + ins_mark + "</w:p></w:tc></w:tr>"
                            "<w:tr><w:trPr><w:del w:id=\"3\"/></w:trPr><w:tc>" + DEL_P + "</w:tc></w:tr>"
                            "<w:tr><w:tc><w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:ins><w:r><w:t>x</w:t></w:r>"
                            "</w:ins></w:p></w:tc></w:tr></w:tbl>");
  comparer::DuzAzizazuvSettings settings;
  std::uint32_t counter = 40;
  mark_fully_revised_rows(dom, root, settings, counter);
  const std::string xml = body_xml(dom, root);
  // Author and date come from default-constructed settings, and the id is the counter's value
  // before it is advanced. Attribute order is part of the match: this mark is written author, id,
  // date, while add_revision_text_run writes author, date, id.
  EXPECT_NE(xml.find("<w:trPr><w:ins w:author=\"quorvel\" w:id=\"40\" w:date=\"1970-01-01T00:00:00Z\" /></w:trPr>"),
            std::string::npos)
      << xml;
  EXPECT_EQ(counter, 41u);
}

// Each row has revised text but at least one paragraph mark without a revision. The second row
// shows that a single cell holding nothing but inserted text is still not enough, since INS_P
// leaves its mark alone.
TEST(ReshapeSteps, RowsWithAnUnrevisedParagraphMarkStayUnmarked) {
  // Text typed into (or cleared from) a cell the two documents share: the
  // row is in both, so neither reading may lose it.
  for (const std::string& row : {"<w:tr><w:tc>" + INS_P + "</w:tc><w:tc><w:p/></w:tc></w:tr>",
                                 "<w:tr><w:tc>" + INS_P + "</w:tc></w:tr>",
                                 "<w:tr><w:tc>" + DEL_P + "</w:tc><w:tc><w:p/></w:tc></w:tr>"}) {
    SCOPED_TRACE(row);
    Dom dom;
    const NodeId root = story(dom, "<w:tbl>" + row + "</w:tbl>");
    comparer::DuzAzizazuvSettings settings;
    std::uint32_t counter = 40;
    mark_fully_revised_rows(dom, root, settings, counter);
    const std::string xml = body_xml(dom, root);
    // The searched prefix stops before the element name, so it rules out an inserted and a deleted
    // row mark alike. The unchanged counter below adds that no revision id was consumed for a row
    // left alone.
    EXPECT_EQ(xml.find("<w:trPr><w:"), std::string::npos) << xml;
    EXPECT_EQ(counter, 40u);
  }
}

// Runs the same bordered table with and without the default-table-style flag on the second source
// story. The indent and cell margins of 10 are added only without the flag, while the section with
// its page size is added in both runs, although the fixture has no w:sectPr.
TEST(ReshapeSteps, BorderedTablesAndPageSize) {
  const std::string table = "<w:tbl><w:tblPr><w:tblW w:w=\"0\"/><w:tblBorders/></w:tblPr><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>";
  for (bool default_style : {false, true}) {
    SCOPED_TRACE(default_style);
    Dom dom;
    const NodeId a = story(dom, "<w:p/>");
    const NodeId b = story(dom, "<w:p/>");
    // The flag is an attribute on the document root, not on a table or the body, and it is set
    // only on b; a stays unflagged in both runs.
    if (default_style) dom.set_attribute_value(b, namespaces::PT::has_default_table_style(), "1");
    const NodeId root = story(dom, table);
    synthesize_table_cell_margins(dom, root, a, b);
    const std::string xml = body_xml(dom, root);
    // Comparing "was it found" with !default_style checks both directions in one line: the element
    // must be there when the flag is off and must be absent when it is on.
    EXPECT_EQ(xml.find("<w:tblInd w:w=\"10\" w:type=\"dxa\" />") != std::string::npos, !default_style) << xml;
    EXPECT_EQ(xml.find("<w:tblCellMar><w:left w:w=\"10\" w:type=\"dxa\" /><w:right w:w=\"10\" w:type=\"dxa\" />") !=
                  std::string::npos,
              !default_style)
        << xml;
    EXPECT_NE(xml.find("<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\" /></w:sectPr>"), std::string::npos) << xml;
  }
}

TEST(ReshapeSteps, InsertedTablesGoBeforeTheDeletedOnes) {
  // Tables are classed by their row marks.
  const std::string del_tbl = "<w:tbl><w:tr><w:trPr><w:del w:id=\"5\"/></w:trPr><w:tc>" + DEL_P + "</w:tc></w:tr></w:tbl>";
  const std::string ins_tbl = "<w:tbl><w:tr><w:trPr><w:ins w:id=\"6\"/></w:trPr><w:tc>" + INS_P + "</w:tc></w:tr></w:tbl>";
  Dom dom;
  const NodeId root = story(dom, del_tbl + ins_tbl);
  reorder_replaced_blocks(dom, root);
  const std::string xml = body_xml(dom, root);
  EXPECT_LT(xml.find("<w:t>new</w:t>"), xml.find("<w:delText>old</w:delText>")) << xml;
  // The counterpart without tables: a deleted paragraph followed by an inserted one keeps its
  // order, so the swap must not spread to plain paragraphs.
  Dom d2;
  const NodeId paragraphs = story(d2, DEL_P + INS_P);
  reorder_replaced_blocks(d2, paragraphs);
  const std::string p_xml = body_xml(d2, paragraphs);
  EXPECT_LT(p_xml.find("old"), p_xml.find("new")) << p_xml;
}

TEST(ReshapeSteps, LastDeletedParagraphTakesTheMixedSpacing) {
  const std::string mixed =
      "<w:p><w:pPr><w:spacing w:before=\"240\" w:after=\"120\"/><w:rPr><w:del w:id=\"1\"/></w:rPr></w:pPr>"
      "<w:r><w:t>a</w:t></w:r>"
      "<w:ins><w:r><w:t>b</w:t></w:r></w:ins><w:del><w:r><w:delText>c</w:delText></w:r></w:del></w:p>";
  struct Case {
    std::string spacing;
    int deleted;
    bool acts;
    // When true, the deleted paragraph mark is cut from the mixed paragraph, leaving its mark
    // live. The default lets the other cases leave the field out.
    bool live_mark = false;
  };
  const std::vector<Case> cases = {{"w:before=\"240\" w:after=\"120\"", 3, true},
                                   {"w:before=\"199\" w:after=\"120\"", 3, false},
                                   {"w:before=\"240\"", 3, false},
                                   {"w:before=\"+\" w:after=\"120\"", 3, false},
                                   {"w:before=\"240\" w:after=\"120\"", 11, false},
                                   {"w:before=\"240\" w:after=\"120\"", 1, false},
                                   {"w:before=\"240\" w:after=\"120\"", 10, true},
                                   // A live mark would have to be deleted, joining the mixed
                                   // paragraph to the next one when accepted.
                                   {"w:before=\"240\" w:after=\"120\"", 3, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spacing + " x" + std::to_string(c.deleted));
    std::string m = mixed;
    // 28 is the exact length of the spacing text being replaced, and 32 below is that of the w:rPr
    // block. Changing the wording of the mixed fixture means recounting both, or the replacement
    // will leave or eat characters of the markup.
    m.replace(m.find("w:before=\"240\" w:after=\"120\""), 28, c.spacing);
    if (c.live_mark) m.replace(m.find("<w:rPr><w:del w:id=\"1\"/></w:rPr>"), 32, "");
    std::string body = m;
    for (int i = 0; i < c.deleted; ++i) body += DEL_P;
    Dom dom;
    const NodeId root = story(dom, body);
    comparer::DuzAzizazuvSettings settings;
    std::uint32_t counter = 7;
    delete_mixed_mark_into_short_deleted_run(dom, root, settings, counter);
    const std::string xml = body_xml(dom, root);
    // A recorded property change serves as the sign that the pass acted, since the mixed fixture
    // and DEL_P contain no w:pPrChange of their own.
    const bool moved = xml.find("<w:pPrChange") != std::string::npos;
    EXPECT_EQ(moved, c.acts) << xml;
    // The mark is left as it stood.
    if (c.acts) {
      // The serialiser puts a space before the closing slash, so the fixture's <w:del w:id="1"/>
      // has to be searched for in this form.
      EXPECT_NE(xml.find("<w:del w:id=\"1\" />"), std::string::npos) << xml;
    }
    if (c.live_mark) {
      EXPECT_EQ(xml.find("<w:del w:id=\"8\""), std::string::npos) << xml;
    }
  }
}

TEST(ReshapeSteps, StripParagraphRevisionMarks) {
  Dom dom;
  const NodeId root = story(dom,
                            "<w:p><w:pPr><w:rPr><w:ins/></w:rPr></w:pPr><w:ins><w:r><w:t>a</w:t></w:r>"
                            "<w:del><w:r><w:delText>b</w:delText></w:r></w:del></w:ins></w:p>");
  // Takes the paragraph itself, not the document root. The inserted mark goes together with the
  // w:rPr that held it, but the emptied w:pPr stays. Both levels of the nested insertion and
  // deletion are unwrapped, and the deleted run keeps w:delText instead of turning into w:t.
  strip_para_revision_marks(dom, *dom.element(*dom.element(root, W::body()), W::p()));
  EXPECT_EQ(body_xml(dom, root),
            "<w:p><w:pPr /><w:r><w:t>a</w:t></w:r><w:r><w:delText>b</w:delText></w:r></w:p>");
}

TEST(ReshapeSteps, RepeatingPassesEndOnLongBodies) {
  // Many adjacent deleted / mixed pairs: each fold is a round of the pass,
  // and every round is bounded.
  std::string body;
  for (int i = 0; i < 300; ++i)
    body += "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:del><w:r><w:delText>alpha" + std::to_string(i) + "</w:delText></w:r></w:del></w:p>"
            "<w:p><w:ins><w:r><w:t>zeta" + std::to_string(i) + "</w:t></w:r></w:ins><w:del><w:r><w:delText>q</w:delText>"
            "</w:r></w:del></w:p>";
  Dom dom;
  // Each of the 300 pairs is a deleted paragraph "alphaN" followed by one with inserted "zetaN"
  // and a deleted "q". The five passes then run on the same tree, so each sees what the earlier
  // ones left. In the input alpha0 precedes zeta0, so the final check holds only if the order
  // really changed.
  const NodeId root = story(dom, body);
  fold_leading_ins_from_mix_into_preceding_pure_del(dom, root);
  lift_short_pure_del_above_pure_ins_after_mix(dom, root);
  rotate_ins_mark_del_only_paragraph(dom, root);
  del_only_paragraph_adopts_next_bare_del_mark(dom, root);
  std::uint32_t counter = 1;
  fold_empty_pure_del_into_preceding_numbered_pure_ins(dom, root, comparer::DuzAzizazuvSettings::default_settings(),
                                                       counter);
  const std::string xml = body_xml(dom, root);
  // The first deleted paragraph took its neighbour's leading insertion.
  EXPECT_LT(xml.find("zeta0"), xml.find("alpha0")) << xml.substr(0, 400);
}

TEST(ReshapeSteps, RevisionTextRunsCarryTheTemplate) {
  Dom dom;
  const NodeId root = story(dom, "<w:p/><w:p><w:r><w:rPr><w:b/></w:rPr></w:r></w:p>");
  const auto ps = dom.elements(*dom.element(root, W::body()), W::p());
  // The template carries run properties, author and date. Its properties come from the second
  // paragraph while the runs are added to the first, so finding w:b beside "new words" shows that
  // they were carried across.
  RevisionRunTemplate tmpl{dom.element(*dom.element(ps[1], W::r()), W::r_pr()), "Ann", "D"};
  std::uint32_t counter = 7;
  add_revision_text_run(dom, ps[0], W::ins(), "new words", false, tmpl, counter);
  // An empty template falls back to the author "Redline" and the 1970 date and writes no w:rPr.
  // Passing W::del() makes the text element w:delText, and the run lands after the insertion
  // already in the paragraph. The two calls use ids 7 and 8, leaving the counter at 9.
  add_revision_text_run(dom, ps[0], W::del(), "old words ", true, RevisionRunTemplate{}, counter);
  EXPECT_EQ(counter, 9u);
  const std::string xml = body_xml(dom, root);
  EXPECT_NE(xml.find("<w:ins w:author=\"Ann\" w:date=\"D\" w:id=\"7\"><w:r><w:rPr><w:b /></w:rPr><w:t>new words</w:t>"
                     "</w:r></w:ins><w:del w:author=\"Redline\" w:date=\"1970-01-01T00:00:00Z\" w:id=\"8\"><w:r>"
                     "<w:delText xml:space=\"preserve\">old words </w:delText></w:r></w:del>"),
            std::string::npos)
      << xml;
}

TEST(ReshapeSteps, WholeWordSplit) {
  struct Case {
    std::string text, word;
    // Holds the text before and after the matched word, without the word itself; nullopt means
    // that no whole word matched. An empty second part is still a match, as when the word ends the
    // text.
    std::optional<std::pair<std::string, std::string>> split;
  };
  // "prise" fails because it sits inside "Reprise". "WORD" matches "Word" regardless of case,
  // takes the first of two candidates and treats the hyphen as a word boundary. "Éclat" is passed
  // over in favour of the later "éclat", so the accented capital is not folded the way plain
  // letters are.
  const std::vector<Case> cases = {
      {"Reprise du texte", "texte", std::make_pair(std::string("Reprise du "), std::string())},
      {"Reprise du texte", "prise", std::nullopt},
      {"Éclat, éclat", "éclat", std::make_pair(std::string("Éclat, "), std::string())},
      {"the Word-word", "WORD", std::make_pair(std::string("the "), std::string("-word"))},
      {"", "x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.word);
    EXPECT_EQ(split_around_whole_word(c.text, c.word), c.split);
  }
}

TEST(ReshapeSteps, AdjacentRevisionsOfOneAuthorAndDateJoin) {
  Dom dom;
  const NodeId root = story(dom,
                            "<w:p><w:ins w:id=\"1\" w:author=\"A\" w:date=\"d\"><w:r><w:t>a</w:t></w:r></w:ins>"
                            "<w:ins w:id=\"2\" w:author=\"A\" w:date=\"d\"><w:r><w:t>b</w:t></w:r></w:ins>"
                            "<w:ins w:id=\"3\" w:author=\"A\" w:date=\"e\"><w:r><w:t>c</w:t></w:r></w:ins>"
                            "<w:r><w:t>x</w:t></w:r>"
                            "<w:del w:id=\"4\" w:author=\"A\" w:date=\"e\"><w:r><w:delText>y</w:delText></w:r></w:del>"
                            "<w:del w:id=\"5\" w:author=\"A\" w:date=\"e\"><w:r><w:delText>z</w:delText></w:r></w:del></w:p>");
  // Joining needs the same kind, author and date with nothing in between. Insertions 1 and 2 merge
  // under the first one's id, 3 stays apart because its date is "e", and the plain run "x" stays
  // between it and the deletions. Deletions 4 and 5 merge under id 4. Runs are moved whole, not
  // merged with each other.
  coalesce_adjacent_revisions(dom, root);
  EXPECT_EQ(body_xml(dom, root),
            "<w:p><w:ins w:id=\"1\" w:author=\"A\" w:date=\"d\"><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:ins>"
            "<w:ins w:id=\"3\" w:author=\"A\" w:date=\"e\"><w:r><w:t>c</w:t></w:r></w:ins><w:r><w:t>x</w:t></w:r>"
            "<w:del w:id=\"4\" w:author=\"A\" w:date=\"e\"><w:r><w:delText>y</w:delText></w:r><w:r><w:delText>z"
            "</w:delText></w:r></w:del></w:p>");
}

TEST(ReshapeSteps, LastParagraphMarkPasses) {
  struct Case {
    const char* name;
    std::string last;
    // The signature fits passes that need neither settings nor a revision counter, so a pass that
    // creates new marks cannot be added to this table as it stands.
    void (*pass)(Dom&, NodeId);
    bool changes;
  };
  const std::vector<Case> cases = {
      {"bare deleted mark on a deleted paragraph",
       "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:del><w:r><w:delText>x</w:delText></w:r></w:del></w:p>",
       strip_last_pure_del_mark_only_ppr, true},
      {"deleted mark beside a style", "<w:p><w:pPr><w:jc/><w:rPr><w:del/></w:rPr></w:pPr><w:del><w:r><w:delText>x"
                                      "</w:delText></w:r></w:del></w:p>",
       strip_last_pure_del_mark_only_ppr, false},
      {"recorded change", "<w:p><w:pPr><w:rPr><w:del/></w:rPr><w:pPrChange><w:pPr/></w:pPrChange></w:pPr><w:del><w:r>"
                          "<w:delText>x</w:delText></w:r></w:del></w:p>",
       strip_last_pure_del_mark_when_pprchange, true},
      {"no recorded change", "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:del><w:r><w:delText>x</w:delText></w:r>"
                             "</w:del></w:p>",
       strip_last_pure_del_mark_when_pprchange, false},
      // The empty paragraph closes both readings after the kept one.
      {"empty inserted paragraph", "<w:p><w:pPr><w:rPr><w:ins/></w:rPr></w:pPr></w:p>", strip_trailing_empty_pure_ins,
       false},
      {"inserted paragraph with text", INS_P, strip_trailing_empty_pure_ins, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dom dom;
    // The tested paragraph is the last w:p but not the last child of the body, because a w:sectPr
    // follows it. The passes therefore have to find it past the section properties, and the lead
    // paragraph keeps it from being the only one.
    const NodeId root = story(dom, "<w:p><w:r><w:t>lead</w:t></w:r></w:p>" + c.last + "<w:sectPr/>");
    const std::string before = body_xml(dom, root);
    c.pass(dom, root);
    EXPECT_EQ(body_xml(dom, root) != before, c.changes) << body_xml(dom, root);
  }
}

TEST(ReshapeSteps, TextBoxesInsideDeletionsAreDeletedWhole) {
  Dom dom;
  const NodeId root = story(dom,
                            "<w:p><w:del w:id=\"1\" w:author=\"Ann\" w:date=\"D\"><w:r><w:pict><v:shape><v:textbox>"
                            "<w:txbxContent><w:p><w:r><w:t>one</w:t></w:r><w:r><w:t>two</w:t></w:r></w:p></w:txbxContent>"
                            "</v:textbox></v:shape></w:pict></w:r></w:del></w:p>");
  comparer::DuzAzizazuvSettings settings;
  std::uint32_t counter = 10;
  // Both runs in the box end up in a single w:del, with another on the paragraph mark. Author and
  // date are taken from the enclosing deletion, "Ann" and "D", not from the settings. The content
  // wrapper takes id 10 before the mark takes 11, although the mark comes first in the output.
  EXPECT_TRUE(delete_stories_of_deleted_text_boxes(dom, root, settings, counter));
  const std::string xml = body_xml(dom, root);
  EXPECT_NE(xml.find("<w:txbxContent><w:p><w:pPr><w:rPr><w:del w:author=\"Ann\" w:id=\"11\" w:date=\"D\" />"
                     "</w:rPr></w:pPr><w:del w:author=\"Ann\" w:id=\"10\" w:date=\"D\"><w:r><w:t>one</w:t></w:r>"
                     "<w:r><w:t>two</w:t></w:r></w:del></w:p></w:txbxContent>"),
            std::string::npos)
      << xml;
  EXPECT_EQ(xml.find("TxbxDel"), std::string::npos);
}

TEST(ReshapeSteps, TitleOverATableGetsItsTwoBlankParagraphsBack) {
  Dom dom;
  const NodeId root = story(dom,
                            "<w:p><w:ins w:id=\"1\"><w:r><w:t>Prices</w:t></w:r></w:ins></w:p>"
                            "<w:p><w:del w:id=\"2\"><w:r><w:delText>Old prices</w:delText></w:r></w:del></w:p>"
                            "<w:p/><w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>");
  // Parsed into the same Dom because the title table stores bare node ids. The paraId is there to
  // be lost: the blank paragraphs put into the body must not repeat the identifier of the one they
  // are modelled on.
  const NodeId blank = comparer_test::parse_body(dom, "<w:p w14:paraId=\"01\"/>");
  TableTitles titles;
  titles.emplace("Prices", std::make_pair(*dom.element(blank, W::p()), *dom.element(blank, W::p())));
  comparer::DuzAzizazuvSettings settings;
  std::uint32_t counter = 20;
  ensure_empty_pure_i_before_short_title_del(dom, root, titles, settings, counter);
  const std::string xml = body_xml(dom, root);
  // The prefix stops after the first digit of the id so that it matches both 20 and 21. The
  // fixture's own insertion has id 1 and wraps a run, so it cannot be mistaken for an added blank.
  // Id 22 goes to a deleted paragraph mark, which accounts for the final counter of 23.
  const std::string empty_ins = "<w:p><w:pPr><w:rPr><w:ins w:id=\"2";
  const auto first = xml.find(empty_ins);
  ASSERT_NE(first, std::string::npos) << xml;
  EXPECT_NE(xml.find(empty_ins, first + 1), std::string::npos) << xml;
  EXPECT_LT(first, xml.find("Old prices"));
  EXPECT_NE(xml.find("<w:p><w:pPr><w:rPr><w:del w:id=\"22\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("paraId"), std::string::npos) << xml;
  EXPECT_EQ(counter, 23u);
}

TEST(ReshapeSteps, BookendedReplacementIsMeshedAroundItsSharedWord) {
  Dom dom;
  const NodeId root = story(
      dom,
      "<w:p><w:r><w:t xml:space=\"preserve\">The </w:t></w:r>"
      "<w:del w:id=\"1\" w:author=\"A\" w:date=\"D\"><w:r><w:delText>old contract terms apply today</w:delText></w:r></w:del>"
      "<w:ins w:id=\"2\" w:author=\"A\" w:date=\"D\"><w:r><w:t>new contract rules apply now</w:t></w:r></w:ins>"
      "<w:r><w:t xml:space=\"preserve\"> here.</w:t></w:r></w:p>");
  // Both readings are taken before the pass because it rewrites the tree in place. Comparing them
  // afterwards shows that splitting the replacement changed neither what accepting all revisions
  // gives nor what rejecting them gives.
  const auto accepted = comparer::finalize::story_reading(dom, root, true);
  const auto rejected = comparer::finalize::story_reading(dom, root, false);
  free_mesh_bookended_ins_del(dom, root);
  const std::string xml = body_xml(dom, root);
  // "contract" stands in both the deleted and the inserted text, so it becomes a live run and
  // takes the spaces on both sides with it, hence xml:space. The words before it are left as a
  // smaller replacement, with "new" ahead of "old".
  EXPECT_NE(xml.find("<w:r><w:t xml:space=\"preserve\"> contract </w:t></w:r>"), std::string::npos) << xml;
  EXPECT_LT(xml.find(">new<"), xml.find(">old<"));
  EXPECT_EQ(comparer::finalize::story_reading(dom, root, true), accepted);
  EXPECT_EQ(comparer::finalize::story_reading(dom, root, false), rejected);
}

TEST(ReshapeSteps, ListClusterAlternatesOldAndNewItems) {
  const auto ins = [](std::string_view text) {
    return "<w:p><w:pPr><w:rPr><w:ins w:id=\"1\"/></w:rPr></w:pPr><w:ins w:id=\"2\"><w:r><w:t>" + std::string(text) +
           "</w:t></w:r></w:ins></w:p>";
  };
  // Only the deleted items are numbered, with the list level as a parameter; the items built by
  // ins have no w:numPr. In both, the paragraph mark is revised along with the text.
  const auto del = [](std::string_view text, int level) {
    return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(level) +
           "\"/></w:numPr><w:rPr><w:del w:id=\"3\"/></w:rPr></w:pPr><w:del w:id=\"4\"><w:r><w:delText>" +
           std::string(text) + "</w:delText></w:r></w:del></w:p>";
  };
  Dom dom;
  const NodeId root = story(dom, ins("I1 first heading") + ins("I2") + ins("I3 x") + del("D1", 0) + del("D2", 1) +
                                     del("D3", 1) + del("D4", 0) + del("D5", 0) + "<w:p/><w:sectPr/>");
  const auto accepted = comparer::finalize::story_reading(dom, root, true);
  const auto rejected = comparer::finalize::story_reading(dom, root, false);
  // D1 at level 0 moves up behind the first new item and brings its level 1 children D2 and D3
  // along; I2 and I3 follow, then D4 and D5. New items keep their order among themselves, as do
  // old ones, which is why both readings survive the move.
  interleave_list_cluster_after_coalesce(dom, root);
  std::string order;
  for (NodeId p : dom.elements(*dom.element(root, W::body()))) {
    const auto leaves = text_leaves_of(dom, p);
    // An element without text is listed by its local name, so the blank paragraph and the section
    // properties show up as "p" and "sectPr" and their place at the end is checked too.
    order += leaves.empty() ? std::string(dom.name_ref(p).local_name()) : dom.value_str(leaves.front()).str();
    order += ",";
  }
  EXPECT_EQ(order, "I1 first heading,D1,D2,D3,I2,I3 x,D4,D5,p,sectPr,");
  EXPECT_EQ(comparer::finalize::story_reading(dom, root, true), accepted);
  EXPECT_EQ(comparer::finalize::story_reading(dom, root, false), rejected);
}

TEST(ReshapeSteps, DeletedDemoTitleFoldsIntoTheNumberedHeading) {
  const std::string plain = "<w:p><w:r><w:t>Body text stays.</w:t></w:r></w:p>";
  const std::string heading =
      "<w:p><w:pPr><w:rPr><w:ins w:id=\"1\"/></w:rPr></w:pPr><w:ins w:id=\"2\"><w:r><w:t>1. Introduction text</w:t>"
      "</w:r></w:ins></w:p>";
  const std::string title =
      "<w:p><w:pPr><w:jc w:val=\"center\"/><w:rPr><w:del w:id=\"3\"/></w:rPr></w:pPr><w:del w:id=\"4\"><w:r>"
      "<w:delText>Product Demo</w:delText></w:r></w:del></w:p>";
  Dom dom;
  const NodeId root = story(dom, plain + plain + heading + title + plain + plain + plain + plain);
  const auto accepted = comparer::finalize::story_reading(dom, root, true);
  const auto rejected = comparer::finalize::story_reading(dom, root, false);
  comparer::DuzAzizazuvSettings settings;
  std::uint32_t counter = 30;
  // The deleted title's content moves into the heading paragraph behind the insertion and keeps
  // its id 4, while the property change recorded there takes the first new id, 30. The title's own
  // paragraph disappears, so eight paragraphs become seven, yet both readings must come out as
  // before.
  fold_midstream_demo_title_into_numbered_heading_with_source_properties(dom, root, settings, counter, {});
  const std::string xml = body_xml(dom, root);
  EXPECT_NE(xml.find("1. Introduction text</w:t></w:r></w:ins><w:del w:id=\"4\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<w:pPrChange w:author=\"quorvel\" w:id=\"30\""), std::string::npos) << xml;
  EXPECT_EQ(dom.elements(*dom.element(root, W::body()), W::p()).size(), 7u);
  EXPECT_EQ(comparer::finalize::story_reading(dom, root, true), accepted);
  EXPECT_EQ(comparer::finalize::story_reading(dom, root, false), rejected);
}

}  // namespace
