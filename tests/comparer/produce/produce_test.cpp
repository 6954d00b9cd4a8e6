/*
 * Tests the stage that turns matched pieces of two WordprocessingML stories into one body with
 * tracked changes. Most tests parse both sides into one Dom, cut them into comparison units, put
 * those into correlated sequences and flatten the sequences into a list of atoms, each with a
 * status and, where equal, a partner from the other side. Some check that list through a string of
 * one sign per atom; others run it on to markup and compare the XML. Whole redlines are checked by
 * a round trip: accepting the revisions must give the modified text, rejecting them the original
 * text. Units, atoms and results hold node ids, so they can be read only with the Dom they came
 * from.
 */
#include "comparer/produce/produce.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "comparer/body.h"
#include "comparer/input/atomize.h"
#include "comparer/input/preprocess.h"
#include "comparer/input/units.h"
#include "comparer/lcs/lcs.h"
#include "comparer/lcs/lcs_table.h"
#include "comparer/produce/cleanup.h"
#include "comparer/input/coalesce.h"
#include "comparer/lcs/formatchg.h"
#include "comparer/produce/moves.h"
#include "comparer/finalize/rev_el.h"
#include "comparer/produce/status_transform.h"
#include "namespaces.h"
#include "revision_processor/pipeline.h"
#include "revision_processor/rejection.h"
#include "util/stop.h"
#include "xmllinq/serialize.h"

namespace {

using comparer::CorrelationStatus;
using comparer::DuzAzizazuvSettings;
using comparer::atoms::ComparisonUnit;
using comparer::atoms::ComparisonUnitAtom;
using comparer::atoms::CorrelatedSequence;
using comparer_test::parse_body;
using namespaces::PT;
using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
namespace produce = comparer::produce;
namespace finalize = comparer::finalize;

// The serialised element without namespace declarations.
std::string xml(const Dom& dom, NodeId e) {
  // The declaration pattern takes its leading space with it, so no gap is left in the tag.
  // Prefixes of the form ns plus digits are then read as pt, and the space before a self-closing
  // end goes last. For example `<w:p xmlns:w="u" ns0:Unid="1" />` becomes `<w:p pt:Unid="1"/>`.
  // Expected strings in the tests have to be written in this shortened form.
  static const std::regex decl(R"( xmlns(:\w+)?="[^"]*")");
  static const std::regex empty(R"( />)");
  static const std::regex pt(R"(\bns\d+:)");
  return std::regex_replace(std::regex_replace(std::regex_replace(xmllinq::serialize::serialize_element(dom, e), decl, ""), pt, "pt:"), empty,
                            "/>");
}

// Paragraph texts of a story (w:t only), one line per top-level or nested
// paragraph in document order.
std::string story_text(const Dom& dom, NodeId root) {
  // Text is credited to its nearest paragraph, so a story with a text box is not counted twice
  // even though the outer loop visits the inner paragraph as well. Since w:t alone is read, text
  // in w:delText does not show up here.
  std::string out;
  for (const NodeId p : dom.descendants(root, W::p())) {
    std::string line;
    for (const NodeId t : dom.descendants(p, W::t())) {
      // Text of nested paragraphs (text boxes) belongs to them.
      bool own = true;
      // Climbs from the text towards the paragraph being read. Meeting another w:p on the way
      // means that one owns the text, and it gets its own turn in the outer loop.
      for (auto a = dom.parent(t); a && *a != p; a = dom.parent(*a))
        if (dom.name_is(*a, W::p())) own = false;
      if (own) line += dom.value(t);
    }
    out += line;
    // Written for a paragraph without text too, so comparing two results also compares the number
    // and position of empty paragraphs: an empty one between "A" and "B" gives "A", a blank line,
    // then "B".
    out += '\n';
  }
  return out;
}

// The order is fixed: block hashes are added to the tree, then atoms are made from it, then the
// atoms are grouped into units. The same settings go to all three steps, so that both sides of a
// comparison are hashed and grouped alike when a caller passes the same settings for each.
std::vector<ComparisonUnit> units_of(Dom& dom, NodeId root, const DuzAzizazuvSettings& s) {
  comparer::preprocess::add_sha1_hash_to_block_level_content(dom, root, s);
  auto atoms = comparer::atomize::create_comparison_unit_atom_list(dom, root, s);
  EXPECT_TRUE(atoms.has_value());
  return comparer::units::get_comparison_unit_list(dom, *atoms, s);
}

// The markup production of resolved sequences: flatten, format changes,
// unids, reconstruction, status transform, coalescing and clean-up; the
// result body without annotations.
NodeId produced(Dom& dom, const std::vector<CorrelatedSequence>& sequences, const DuzAzizazuvSettings& s) {
  // One counter is handed to the row marking, the markup production and the content transform, so
  // they draw revision ids from a common start of 1. The Centred case relies on that start: its
  // property change is expected with w:id="1".
  std::uint32_t id = 1;
  comparer::lcs_table::mark_rows_as_deleted_or_inserted(dom, s, sequences, id);
  // The result is kept in a local for the whole function, because paired atoms point into its
  // partner list. Taking the atoms out of a temporary would leave those pointers without their
  // targets.
  auto flat = produce::flatten_to_comparison_unit_atom_list(dom, sequences);
  auto& atoms = flat.atoms;
  if (s.move_detection) comparer::moves::detect_moves_memoized(dom, atoms, s);
  comparer::formatchg::detect_format_changes_in_atom_list(dom, atoms, s.track_format_changes);
  // Has to come before the markup is produced: reconstruction gathers atoms into the same
  // paragraph or run by these ids, not by their being neighbours.
  produce::assemble_ancestor_unids(dom, atoms);
  const NodeId body = dom.new_element(W::body());
  for (const NodeId n : produce::produce_new_wml_markup_from_correlated_sequence(dom, atoms, s, id))
    dom.add(body, n);
  // The transform hands back a list of nodes; a body goes in, and the first node of the list is
  // taken as the new body. From here on the steps work on this result and not on the body built
  // above.
  NodeId marked = produce::mark_content_transform(dom, body, s, id).front();
  comparer::input::coalesce_all_paragraphs(dom, marked);
  // This step returns a new root, so the variable is assigned again. The coalescing before it and
  // the two ordering steps after it are called for their effect on the tree they are given.
  marked = produce::conjoin_transform(dom, marked, s.author, s.date);
  produce::move_paragraph_properties_first(dom, marked);
  produce::fix_paragraph_mark_revision_order(dom, marked);
  // Comes last, as the pt attributes such as pt:Status are written during production and must not
  // reach the result. ProduceRedline checks that no pt: prefix is left in the output.
  return finalize::drop_pt_bookkeeping(dom, marked);
}

// The body is a node of the Dom passed to redline, so a Redline must not be used after that Dom is
// gone. The two texts are plain strings and stand on their own.
struct Redline {
  NodeId body;
  std::string original_text;
  std::string modified_text;
};

// The redline of one story: its units matched, then produced as above.
Redline redline(Dom& dom, std::string_view original, std::string_view modified,
                const DuzAzizazuvSettings& s = {}) {
  const NodeId o = parse_body(dom, original);
  const NodeId m = parse_body(dom, modified);
  Redline r{};
  // Both texts are read straight after parsing, before hashing and production work on the same
  // Dom. They are therefore the texts of the input itself, which is what the round trip has to
  // give back.
  r.original_text = story_text(dom, o);
  r.modified_text = story_text(dom, m);
  auto before = units_of(dom, o, s);
  auto after = units_of(dom, m, s);
  r.body = produced(dom, comparer::lcs::lcs(dom, std::move(before), std::move(after), s), s);
  return r;
}

// Wraps a clone and leaves the given body where it is. That lets a test accept and then reject the
// same redline, with neither run seeing the other's edits.
NodeId in_document(Dom& dom, NodeId body) {
  const NodeId doc = dom.new_element(W::document());
  dom.add(doc, dom.clone_subtree(body));
  return doc;
}

// Accepting reads the redline as the modified document, so deleted text and paragraphs must be
// gone from the returned lines. Its counterpart below does the same for the original by rejecting.
std::string accepted(Dom& dom, NodeId body) {
  const NodeId root = revision_processor::accept_revisions_for_part_content(dom, in_document(dom, body));
  return story_text(dom, root);
}

std::string rejected(Dom& dom, NodeId body) {
  const NodeId root = revision_processor::reject_revisions_document(dom, in_document(dom, body));
  return story_text(dom, root);
}

// Properties are left out altogether when their string is empty, rather than written as an empty
// element, since an empty w:rPr would be a different input. The space attribute keeps leading and
// trailing spaces of the text. The strings go in unescaped, so callers have to pass text that is
// already valid XML content.
std::string para(std::string_view text, std::string_view rpr = "", std::string_view ppr = "") {
  std::string out = "<w:p>";
  if (!ppr.empty()) out += "<w:pPr>" + std::string(ppr) + "</w:pPr>";
  out += "<w:r>";
  if (!rpr.empty()) out += "<w:rPr>" + std::string(rpr) + "</w:rPr>";
  out += "<w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
  return out;
}

// The cell gets one paragraph around its text, and w:tcPr is written before it when given. Callers
// that need a nested table build the w:tc by hand instead.
std::string cell(std::string_view text, std::string_view tcpr = "") {
  std::string out = "<w:tc>";
  if (!tcpr.empty()) out += "<w:tcPr>" + std::string(tcpr) + "</w:tcPr>";
  return out + para(text) + "</w:tc>";
}

// Builds a table of a single row. The default grid has one column however many cells are passed,
// so table({left, right}) starts with fewer grid columns than cells; tests that care about the
// grid write their own.
std::string table(const std::vector<std::string>& cells, std::string_view grid = "<w:gridCol w:w=\"3000\"/>") {
  std::string out = "<w:tbl><w:tblPr><w:tblStyle w:val=\"T\"/></w:tblPr><w:tblGrid>" + std::string(grid) +
                    "</w:tblGrid><w:tr>";
  for (const auto& c : cells) out += c;
  return out + "</w:tr></w:tbl>";
}

// One correlated pair of stories and what its redline must show.
struct Case {
  const char* name;
  std::string original;
  std::string modified;
  std::vector<std::string> present;  // fragments of the redline XML
  // Fragments are matched as plain substrings, so their ending matters. `<w:del ` with its space
  // finds a deletion mark but not w:delText, while `<w:del` finds both, and `<w:ins` would also
  // find w:instrText.
  std::vector<std::string> absent;
};

// googletest finds this by argument lookup and prints the case name in its messages; without it a
// failing parameter would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own. It ties both TEST_P bodies to one table, so a case added to that
// table is run with the default settings and again with the three altered ones.
class ProduceRedline : public ::testing::TestWithParam<Case> {};

// The fragments check how the change is shown, the round trip checks that nothing was lost. For
// WordReplaced, "quick" must stand in w:delText and "slow" in w:t; accepting must then read "The
// slow brown fox jumps." and rejecting "The quick brown fox jumps."
TEST_P(ProduceRedline, ShowsTheChangesAndKeepsBothTexts) {
  const Case& c = GetParam();
  Dom dom;
  const Redline r = redline(dom, c.original, c.modified);
  const std::string out = xml(dom, r.body);
  for (const auto& f : c.present) EXPECT_NE(out.find(f), std::string::npos) << f << "\n" << out;
  for (const auto& f : c.absent) EXPECT_EQ(out.find(f), std::string::npos) << f << "\n" << out;
  EXPECT_EQ(accepted(dom, r.body), r.modified_text) << out;
  EXPECT_EQ(rejected(dom, r.body), r.original_text) << out;
  EXPECT_EQ(out.find("pt:"), std::string::npos) << out;
  // Setting this variable prints the redline of passing cases as well, which helps when writing
  // the expected fragments of a new case. It has no effect on the outcome.
  if (std::getenv("QRV_SHOW_REDLINE")) std::cerr << c.name << ": " << out << "\n";
}

// The texts hold whatever the switches say.
TEST_P(ProduceRedline, KeepsBothTextsUnderOtherSettings) {
  const Case& c = GetParam();
  // One switch is off in each round: format tracking in round 0, merging of replaced paragraphs in
  // round 1, move detection in round 2. The fragments are not checked here, since the markup may
  // rightly differ with the settings; the two texts may not.
  for (int variant = 0; variant < 3; ++variant) {
    DuzAzizazuvSettings s;
    s.track_format_changes = variant != 0;
    s.merge_replaced_paragraphs = variant != 1;
    s.move_detection = variant != 2;
    s.author = "Reviewer";
    Dom dom;
    const Redline r = redline(dom, c.original, c.modified, s);
    const std::string out = xml(dom, r.body);
    EXPECT_EQ(accepted(dom, r.body), r.modified_text) << variant << out;
    EXPECT_EQ(rejected(dom, r.body), r.original_text) << variant << out;
    // The settings name another author, so the default one must not turn up in any author
    // attribute. Finding it would mean that some step wrote its revisions without looking at the
    // settings.
    EXPECT_EQ(out.find("quorvel\""), std::string::npos) << out;
  }
}

// The name of a case becomes part of the test name, so it must be unique in the table and hold
// nothing but letters, digits and underscores. The cases run from no change at all, through words,
// formatting, tables, content controls, moves and fields, to a side given as an empty string.
INSTANTIATE_TEST_SUITE_P(
    Stories, ProduceRedline,
    ::testing::Values(
        Case{"Unchanged", para("Same text here.") + para("Second one."), para("Same text here.") + para("Second one."),
             {"<w:t>Same text here.</w:t>"}, {"<w:ins", "<w:del"}},
        Case{"WordReplaced", para("The quick brown fox jumps."), para("The slow brown fox jumps."),
             {"<w:delText>quick</w:delText>", "<w:t>slow</w:t>", "w:author=\"quorvel\" w:id="}, {}},
        Case{"ParagraphInserted", para("Alpha paragraph.") + para("Omega paragraph."),
             para("Alpha paragraph.") + para("Inserted middle paragraph.") + para("Omega paragraph."),
             {"<w:ins w:author=\"quorvel\""}, {"<w:delText"}},
        Case{"ParagraphDeleted", para("Alpha paragraph.") + para("Deleted middle paragraph.") + para("Omega paragraph."),
             para("Alpha paragraph.") + para("Omega paragraph."),
             {"<w:delText>Deleted middle paragraph.</w:delText>", "<w:rPr><w:del "}, {}},
        Case{"BoldAdded", para("Plain words here."), para("Plain words here.", "<w:b/>"),
             {"<w:rPrChange w:author=\"quorvel\"", "<w:rPr><w:b/><w:rPrChange"}, {"<w:ins", "<w:del "}},
        Case{"Centred", para("Some heading text."), para("Some heading text.", "", "<w:jc w:val=\"center\"/>"),
             {"<w:pPrChange w:author=\"quorvel\" w:id=\"1\" w:date=\"1970-01-01T00:00:00Z\"><w:pPr/>", "<w:jc w:val=\"center\"/>"},
             {"<w:ins", "<w:del "}},
        Case{"TableCellEdited", table({cell("Left cell."), cell("Right cell old.")}),
             table({cell("Left cell."), cell("Right cell new.")}),
             {"<w:tbl>", "<w:delText>old</w:delText>", "<w:t>new</w:t>"}, {"w:tcPrChange", "w:tblPrChange", "w:tblGridChange"}},
        Case{"CellShading", table({cell("Shaded cell.")}), table({cell("Shaded cell.", "<w:shd w:val=\"clear\" w:fill=\"FF0000\"/>")}),
             {"<w:tcPrChange w:id=", "<w:tcPr/></w:tcPrChange>"}, {"<w:ins", "<w:del "}},
        Case{"NewContentControlAroundUnchangedText", para("Keep me.") + para("Wrapped text stays."),
             para("Keep me.") + "<w:sdt><w:sdtPr><w:tag w:val=\"x\"/></w:sdtPr><w:sdtContent>" +
                 para("Wrapped text stays.") + "</w:sdtContent></w:sdt>",
             {"<w:sdt><w:sdtPr><w:tag w:val=\"x\"/></w:sdtPr><w:sdtContent><w:p>"}, {"<w:del "}},
        Case{"OuterContentControlAdded",
             "<w:sdt><w:sdtPr><w:tag w:val=\"b\"/><w:id w:val=\"2\"/></w:sdtPr><w:sdtContent>" + para("Inner words stay.") +
                 "</w:sdtContent></w:sdt>",
             "<w:sdt><w:sdtPr><w:tag w:val=\"a\"/></w:sdtPr><w:sdtContent><w:sdt><w:sdtPr><w:tag w:val=\"b\"/><w:id w:val=\"2\"/>"
             "</w:sdtPr><w:sdtContent>" + para("Inner words stay.") + "</w:sdtContent></w:sdt></w:sdtContent></w:sdt>",
             {"<w:sdt><w:sdtPr><w:tag w:val=\"a\"/></w:sdtPr><w:sdtContent><w:sdt><w:sdtPr><w:tag w:val=\"b\"/>"}, {"<w:del "}},
        Case{"ContentControlRemovedAroundUnchangedText",
             "<w:sdt><w:sdtPr><w:tag w:val=\"x\"/></w:sdtPr><w:sdtContent>" + para("Wrapped text stays.") +
                 "</w:sdtContent></w:sdt>" + para("Keep me."),
             para("Wrapped text stays.") + para("Keep me."), {}, {"<w:sdt>", "<w:del "}},
        Case{"ControlParagraphPairedIntoAnotherControl",
             "<w:sdt><w:sdtPr><w:tag w:val=\"one\"/></w:sdtPr><w:sdtContent>" + para("Alpha first words") +
                 para("Beta stays.") + "</w:sdtContent></w:sdt>",
             "<w:sdt><w:sdtPr><w:tag w:val=\"two\"/></w:sdtPr><w:sdtContent>" + para("Alpha second words") +
                 "</w:sdtContent></w:sdt>" + para("Beta stays."),
             {"<w:delText>first</w:delText>"}, {}},
        Case{"ParagraphReplaced", para("First line stays.") + para("An entirely different sentence.") + para("Last."),
             para("First line stays.") + para("Nothing alike whatsoever here.") + para("Last."), {"<w:ins ", "<w:del "}, {}},
        Case{"RowInserted",
             "<w:tbl><w:tblGrid><w:gridCol w:w=\"3000\"/></w:tblGrid><w:tr>" + cell("Row one.") + "</w:tr></w:tbl>" + para("After."),
             "<w:tbl><w:tblGrid><w:gridCol w:w=\"3000\"/></w:tblGrid><w:tr>" + cell("Row one.") + "</w:tr><w:tr>" +
                 cell("Row two is new.") + "</w:tr></w:tbl>" + para("After."),
             {"<w:trPr><w:ins w:author=", "<w:t>Row two is new.</w:t>"}, {"<w:delText"}},
        Case{"MovedParagraph",
             para("The first paragraph has several words in it.") + para("Middle text that stays where it is.") +
                 para("Another paragraph here."),
             para("Middle text that stays where it is.") + para("Another paragraph here.") +
                 para("The first paragraph has several words in it."),
             {"<w:moveFrom w:author=", "<w:moveToRangeStart w:id=", "w:name=\"move1\""}, {}},
        Case{"FieldInserted", para("Page"), "<w:p><w:r><w:t xml:space=\"preserve\">Page</w:t></w:r><w:fldSimple w:instr=\" PAGE \"/></w:p>",
             {"<w:instrText xml:space=\"preserve\"> PAGE </w:instrText>"}, {}},
        Case{"HyperlinkTextChanged",
             "<w:p><w:hyperlink r:id=\"rId1\"><w:r><w:t>old link words</w:t></w:r></w:hyperlink></w:p>",
             "<w:p><w:hyperlink r:id=\"rId1\"><w:r><w:t>new link words</w:t></w:r></w:hyperlink></w:p>",
             {"<w:hyperlink r:id=\"rId1\">"}, {}},
        Case{"FormatAndTextChange", para("Hello world again"),
             "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Hello </w:t></w:r><w:r><w:t>there again</w:t></w:r></w:p>",
             {"<w:rPrChange ", "<w:delText>world</w:delText>"}, {}},
        Case{"TableDeleted", para("Before.") + table({cell("Gone cell one."), cell("Gone cell two.")}) + para("After."),
             para("Before.") + para("After."), {"<w:trPr><w:del ", "<w:delText>Gone cell one.</w:delText>"}, {}},
        Case{"NestedTableCell",
             table({"<w:tc>" + table({cell("Inner old text.")}) + para("") + "</w:tc>"}),
             table({"<w:tc>" + table({cell("Inner new text.")}) + para("") + "</w:tc>"}),
             {"<w:delText>old</w:delText>"}, {}},
        Case{"ParagraphSplit", para("One two three. Four five six."), para("One two three.") + para("Four five six."),
             {"<w:ins "}, {}},
        Case{"ParagraphsJoined", para("One two three.") + para("Four five six."), para("One two three. Four five six."),
             {"<w:del "}, {}},
        Case{"EmptyOriginal", "", para("All new text."), {"<w:ins "}, {"<w:del "}},
        Case{"EverythingDeleted", para("All old text.") + para("More old."), "", {"<w:del "}, {"<w:ins "}},
        Case{"TwoChangesInOneParagraph", para("one two three four five six"), para("one 2 three four 5 six"),
             {"<w:delText>two</w:delText>", "<w:t>5</w:t>"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Building blocks of flattening tests: the units of one body.
struct Units {
  // Kept together with the units because both lists refer to its nodes. The two sides share one
  // Dom, as flattening takes a single Dom for both. The constructor uses default settings, so
  // other settings in a test affect the later steps and not the hashes made here.
  Dom dom;
  std::vector<ComparisonUnit> a;
  std::vector<ComparisonUnit> b;
  Units(std::string_view x, std::string_view y) {
    DuzAzizazuvSettings s;
    a = units_of(dom, parse_body(dom, x), s);
    b = units_of(dom, parse_body(dom, y), s);
  }
};

// The two bodies flattened as one equal sequence, every atom paired.
produce::FlatAtoms flatten_as_equal(const Units& u) {
  // Copies the units into the sequence, so a test can still flatten u.a and u.b afterwards to get
  // the atoms it expects. The Equal status is set by hand: the pairing is forced even where the
  // texts differ.
  std::vector<CorrelatedSequence> seqs(1);
  seqs[0].status = CorrelationStatus::Equal;
  seqs[0].before = u.a;
  seqs[0].after = u.b;
  return produce::flatten_to_comparison_unit_atom_list(u.dom, seqs);
}

// Gives one sign per atom, so an expected list can be read at a glance. A paragraph mark is
// written as a bar before its status is looked at, so the string does not tell whether the mark
// was inserted, deleted or kept; a test that cares must read the status itself. An inserted "ab"
// gives "++|".
std::string statuses(const Dom& dom, const std::vector<ComparisonUnitAtom>& atoms) {
  std::string out;
  for (const auto& a : atoms) {
    if (comparer::lcs::atom_is_ppr(dom, a)) {
      out += '|';
      continue;
    }
    switch (a.status) {
      case CorrelationStatus::Equal: out += '='; break;
      case CorrelationStatus::Inserted: out += '+'; break;
      case CorrelationStatus::Deleted: out += '-'; break;
      default: out += '?';
    }
  }
  return out;
}

TEST(ProduceFlatten, KeepsEveryAtomOfAnEqualSequence) {
  Units u(para("abc"), para("abcde"));
  std::vector<CorrelatedSequence> seqs(1);
  seqs[0].status = CorrelationStatus::Equal;
  seqs[0].before = u.a;
  seqs[0].after = u.b;
  // abc¶ against abcde¶: four pairs, the modified side's surplus kept as
  // inserted (its last two atoms: "e" and the mark).
  const auto flat = produce::flatten_to_comparison_unit_atom_list(u.dom, seqs);
  const auto& atoms = flat.atoms;
  ASSERT_EQ(atoms.size(), 6u);
  EXPECT_EQ(atoms[0].status, CorrelationStatus::Equal);
  // Position 3 sets the modified "d" against the original's paragraph mark: pairing goes by
  // position, and this pair counts as equal although its contents have nothing in common.
  EXPECT_EQ(atoms[3].status, CorrelationStatus::Equal);
  EXPECT_EQ(atoms[4].status, CorrelationStatus::Inserted);
  EXPECT_EQ(atoms[5].status, CorrelationStatus::Inserted);
  ASSERT_TRUE(atoms[0].paired());
  EXPECT_EQ(atoms[0].paired_content(), atoms[0].paired()->content);

  // An empty original side: everything the modified side holds is inserted.
  seqs[0].before.reset();
  EXPECT_EQ(statuses(u.dom, produce::flatten_to_comparison_unit_atom_list(u.dom, seqs).atoms), "+++++|");
  // A surplus on the original side comes out deleted (pairs by position:
  // the shorter side's mark stands opposite "d").
  seqs[0].before = u.b;
  seqs[0].after = u.a;
  // The atom shown for a pair is the modified side's, hence the bar in fourth place, where its
  // mark stands against "d". The leftover "e" and the original's own mark follow as deleted.
  EXPECT_EQ(statuses(u.dom, produce::flatten_to_comparison_unit_atom_list(u.dom, seqs).atoms), "===|-|");
}

// An Equal sequence pairs its sides atom by atom whatever their words: each
// paired atom is the original atom at its position, and the surplus of the
// longer side follows from the first unpaired atom on. The paired atoms are
// copies the flattening holds, read after the units and their atom lists
// are gone; alike characters of one run share a copy (copies, when given).
TEST(ProduceFlatten, PairsByPositionAcrossWords) {
  // A copies value of 0 means the number of partner copies is not checked exactly. As a trace,
  // "alpha beta gamma" has 17 atoms with its mark and "alp" has 4: four pairs give "===|", and the
  // remaining 12 characters and the mark are deleted.
  struct Case {
    const char* before;
    const char* after;
    const char* statuses;
    std::size_t copies = 0;
  };
  // In the last row the four alike characters share one partner copy and the mark needs another,
  // which makes the 2.
  for (const Case c : {Case{"ab cd efg", "abc d efg", "=========|"},
                       Case{"one two", "o ne two three", "========++++++|"},
                       Case{"alpha beta gamma", "alp", "===|------------|"},
                       Case{"x", "x", "=|"},
                       Case{"a bb c dd e ff", "a bb c dd e ff g", "===============+|"},
                       Case{"aaaa", "aaaa", "====|", 2}}) {
    SCOPED_TRACE(std::string(c.before) + " / " + c.after);
    Units u(para(c.before), para(c.after));
    // Taken before the units are moved away, since these lists are what the flattened atoms are
    // measured against.
    const auto original = produce::flatten_atoms(u.a);
    const auto modified = produce::flatten_atoms(u.b);
    std::vector<CorrelatedSequence> seqs(1);
    seqs[0].status = CorrelationStatus::Equal;
    seqs[0].before = std::move(u.a);
    seqs[0].after = std::move(u.b);
    // With the sequences given up as well, nothing outside the flattening holds the units any
    // longer. A partner pointer into their atom lists would now be dangling, which the address
    // check below is there to notice.
    u.a.clear();
    u.b.clear();
    const auto flat = produce::flatten_to_comparison_unit_atom_list(u.dom, std::move(seqs));
    const auto& atoms = flat.atoms;
    EXPECT_EQ(statuses(u.dom, atoms), c.statuses);
    const std::size_t common = std::min(original.size(), modified.size());
    // Pairs are counted once, so the size is that of the longer side: for "one two" against "o ne
    // two three" it is 8 + 15 - 8 = 15.
    ASSERT_EQ(atoms.size(), original.size() + modified.size() - common);
    EXPECT_LE(flat.partners.size(), common);
    if (c.copies) {
      EXPECT_EQ(flat.partners.size(), c.copies);
    }
    const ComparisonUnitAtom* copies = flat.partners.data();
    for (std::size_t k = 0; k < common; ++k) {
      EXPECT_EQ(atoms[k].content, modified[k].content) << k;
      ASSERT_TRUE(atoms[k].paired()) << k;
      // The partner must lie inside the flattening's own array. Comparing contents alone would not
      // show this, because an atom still held by the units would have the same content.
      EXPECT_TRUE(atoms[k].paired() >= copies && atoms[k].paired() < copies + flat.partners.size()) << k;
      EXPECT_EQ(atoms[k].paired()->content, original[k].content) << k;
      EXPECT_EQ(atoms[k].paired()->ancestors(), original[k].ancestors()) << k;
      EXPECT_EQ(atoms[k].paired()->predeleted, original[k].predeleted) << k;
    }
    const auto& longer = original.size() > modified.size() ? original : modified;
    for (std::size_t k = common; k < atoms.size(); ++k) {
      EXPECT_EQ(atoms[k].content, longer[k].content) << k;
      EXPECT_FALSE(atoms[k].paired()) << k;
    }
  }
}

TEST(ProduceFlatten, InsertedDeletedAndStampedDeletions) {
  // The second side carries a run stamped as already deleted in the original document, which
  // changes how an Equal sequence holding it is flattened.
  Units u(para("ab"), "<w:p><w:r pt:PreDelete=\"orig\"><w:t>ab</w:t></w:r></w:p>");
  std::vector<CorrelatedSequence> seqs(3);
  seqs[0].status = CorrelationStatus::Inserted;  // after absent: nothing
  seqs[1].status = CorrelationStatus::Deleted;
  seqs[1].before = u.a;
  seqs[2].status = CorrelationStatus::Equal;
  // Such atoms are not paired: the stamped ones come out deleted and the other side's inserted.
  // Together with the Deleted sequence before it and the Inserted one that has no units, this
  // gives "--|" and then "--|++|".
  seqs[2].before = u.b;  // stamped original deletion
  seqs[2].after = u.a;
  EXPECT_EQ(statuses(u.dom, produce::flatten_to_comparison_unit_atom_list(u.dom, seqs).atoms), "--|--|++|");
  // Another stamp value does not count.
  Units v(para("ab"), "<w:p><w:r pt:PreDelete=\"Orig\"><w:t>ab</w:t></w:r></w:p>");
  std::vector<CorrelatedSequence> eq(1);
  eq[0].status = CorrelationStatus::Equal;
  eq[0].before = v.b;
  eq[0].after = v.a;
  // The stamp is compared with its case. "Orig" is taken as an ordinary attribute, so the sequence
  // pairs up in the usual way.
  EXPECT_EQ(statuses(v.dom, produce::flatten_to_comparison_unit_atom_list(v.dom, eq).atoms), "==|");
}

TEST(ProduceFlatten, UnresolvedSequenceStops) {
  Units u(para("a"), para("b"));
  std::vector<CorrelatedSequence> seqs(1);
  // The status is left at its default, Unknown. Flattening must refuse it with an exception that
  // names the status, rather than drop the units or treat them as unchanged text.
  seqs[0].before = u.a;
  try {
    produce::flatten_to_comparison_unit_atom_list(u.dom, seqs);
    FAIL();
  } catch (const util::stop::InternalStop& e) {
    EXPECT_STREQ(e.what(), "Internal error: unexpected status in flatten: Unknown");
  }
}

TEST(ProduceUnids, ContentControlMatchStrength) {
  Dom dom;
  // Parses a content control in a body of its own and returns the control element. Controls of
  // different calls therefore share nothing but the Dom, and the strength has to come from their
  // properties.
  auto sdt = [&](std::string_view props) {
    const NodeId body = parse_body(dom, "<w:sdt><w:sdtPr>" + std::string(props) + "</w:sdtPr></w:sdt>");
    return dom.elements(body).front();
  };
  struct Row {
    const char* a;
    const char* b;
    int strength;
  };
  // An equal id counts most and gives 2, with or without a tag. An equal tag alone gives 1, even
  // if the ids differ. Different tags give 0 although the alias agrees, so an alias does not make
  // a match, and neither do ids that differ with no tag to support them.
  const Row rows[] = {
      {"<w:tag w:val=\"t1\"/><w:alias w:val=\"A\"/>", "<w:tag w:val=\"t2\"/><w:alias w:val=\"A\"/>", 0},
      {"<w:tag w:val=\"t\"/><w:id w:val=\"5\"/>", "<w:tag w:val=\"t\"/><w:id w:val=\"5\"/>", 2},
      {"<w:tag w:val=\"t\"/><w:id w:val=\"5\"/>", "<w:tag w:val=\"t\"/><w:id w:val=\"6\"/>", 1},
      {"<w:tag w:val=\"t\"/>", "<w:tag w:val=\"t\"/>", 1},
      {"<w:id w:val=\"7\"/>", "<w:id w:val=\"7\"/>", 2},
      {"<w:id w:val=\"7\"/>", "<w:id w:val=\"8\"/>", 0},
      {"<w:alias w:val=\"A\"/>", "<w:tag w:val=\"t\"/>", 0},
  };
  for (const auto& r : rows)
    EXPECT_EQ(produce::authored_control_match_strength(dom, sdt(r.a), sdt(r.b)), r.strength) << r.a << " / " << r.b;
}

TEST(ProduceUnids, DeletedRunJoinsTheParagraphOfItsMark) {
  Dom dom;
  // If the deleted run did not join the paragraph whose mark was kept, the body would hold a
  // second w:p for it, and rejecting would read one paragraph too many.
  const Redline r = redline(dom, para("one two three"), para("one three"));
  // One paragraph holds both the unchanged and the deleted text.
  EXPECT_EQ(dom.elements(r.body, W::p()).size(), 1u);
  EXPECT_NE(xml(dom, r.body).find("<w:delText xml:space=\"preserve\">two </w:delText>"), std::string::npos) << xml(dom, r.body);
}

// A paragraph in a block content control whose opening is inserted before
// deleted paragraphs and a table, its next words paired with the last
// deleted paragraph's and its mark inserted after them: the opening runs on
// into the paired words in one paragraph, and each reading reads its own
// document's paragraphs.
TEST(ProduceUnids, ControlParagraphRunsOnPastDeletedBlocksIntoItsPairedWords) {
  Dom dom;
  const std::string original = "<w:p/>" + table({cell("cell")}) + para("Other great tail");
  const std::string modified =
      "<w:sdt><w:sdtPr><w:alias w:val=\"Tip\"/></w:sdtPr><w:sdtContent>" + para("Getting great more") +
      "</w:sdtContent></w:sdt>";
  const NodeId o = parse_body(dom, original);
  const NodeId m = parse_body(dom, modified);
  const std::string original_text = story_text(dom, o);
  const std::string modified_text = story_text(dom, m);
  const DuzAzizazuvSettings s;
  // The units with each paragraph opened into its words.
  auto words = [&](NodeId root) {
    std::vector<ComparisonUnit> out;
    for (auto& u : units_of(dom, root, s)) {
      if (u.is_group() && u.group().group_type == comparer::ComparisonUnitGroupType::Paragraph)
        for (auto& w : u.group().contents) out.push_back(std::move(w));
      else
        out.push_back(std::move(u));
    }
    return out;
  };
  auto b = words(o);
  auto a = words(m);
  // The index ranges below depend on these exact counts. If units were cut differently, the test
  // stops here instead of building sequences from the wrong words.
  ASSERT_EQ(b.size(), 8u);  // mark, table, Other, " ", great, " ", tail, mark
  ASSERT_EQ(a.size(), 6u);  // Getting, " ", great, " ", more, mark
  // Moves the units out of the half-open range from begin to end, so no unit may be asked for
  // twice. The calls below take 0-4, 4-5 and 5-8 from the original and 0-2, 2-3 and 3-6 from the
  // modified side, which uses up both without overlap.
  auto piece = [](std::vector<ComparisonUnit>& from, std::size_t begin, std::size_t end) {
    return std::vector<ComparisonUnit>(std::make_move_iterator(from.begin() + static_cast<std::ptrdiff_t>(begin)),
                                       std::make_move_iterator(from.begin() + static_cast<std::ptrdiff_t>(end)));
  };
  // Written by hand instead of taken from the matcher, so this exact order is what gets tested:
  // insert "Getting ", delete the empty paragraph, the table and "Other ", keep "great", delete "
  // tail" and its mark, insert " more" and its mark.
  std::vector<CorrelatedSequence> sequences(5);
  sequences[0].status = CorrelationStatus::Inserted;
  sequences[0].after = piece(a, 0, 2);
  sequences[1].status = CorrelationStatus::Deleted;
  sequences[1].before = piece(b, 0, 4);
  sequences[2].status = CorrelationStatus::Equal;
  sequences[2].before = piece(b, 4, 5);
  sequences[2].after = piece(a, 2, 3);
  sequences[3].status = CorrelationStatus::Deleted;
  sequences[3].before = piece(b, 5, 8);
  sequences[4].status = CorrelationStatus::Inserted;
  sequences[4].after = piece(a, 3, 6);
  const NodeId body = produced(dom, sequences, s);
  EXPECT_EQ(accepted(dom, body), modified_text) << xml(dom, body);
  EXPECT_EQ(rejected(dom, body), original_text) << xml(dom, body);
}

TEST(ProduceReconstruct, TextSplitsByStatusWithSpacePreserved) {
  Dom dom;
  const Redline r = redline(dom, para("ab x"), para("ab y"));
  const std::string out = xml(dom, r.body);
  // The two sides part after the space, so the kept piece is "ab " and gets a w:t of its own. As
  // it ends in a space it needs the preserve attribute, without which a reader may drop that
  // space.
  EXPECT_NE(out.find("<w:t xml:space=\"preserve\">ab </w:t>"), std::string::npos) << out;
}

TEST(ProduceReconstruct, InsertedMathIsWrappedWhole) {
  Dom dom;
  const std::string math = "<w:p><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></w:p>";
  const Redline r = redline(dom, para("Before."), para("Before.") + math);
  const std::string out = xml(dom, r.body);
  EXPECT_NE(out.find("<w:ins w:author=\"quorvel\" w:id="), std::string::npos) << out;
  // The formula must appear as one m:oMath directly after another tag and without attributes of
  // its own, rather than be cut up by the atoms inside it.
  EXPECT_NE(out.find("><m:oMath>"), std::string::npos) << out;
}

// Grid repair: spans that Word's 63-column grid cannot hold are clamped, so
// a crafted span never sizes an allocation.
TEST(ProduceContainers, GridRepair) {
  // The sect string is appended after the table and may supply a page size. An empty entry in
  // spans means a cell without w:gridSpan, and expected is either the exact columns or the short
  // form "63x10".
  struct Row {
    const char* name;
    std::string sect;
    std::vector<std::string> spans;
    std::string grid;
    std::string expected;
  };
  const std::string page = "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"12240\"/><w:pgMar w:left=\"1440\" w:right=\"1440\"/></w:sectPr></w:pPr></w:p>";
  // PageWidth shares out the text width: 12240 - 1440 - 1440 = 9360, or 3120 for each of three
  // cells. With no page given, the existing widths are shared out: 100 over three gives 33, 33 and
  // 34, the last taking the remainder. The huge spans end at 63 columns, 630 / 63 = 10 each. Two
  // columns for two cells are enough and stay as they are.
  const std::vector<Row> rows = {
      {"PageWidth", page, {"", "", ""}, "<w:gridCol w:w=\"5000\"/>",
       "<w:gridCol w:w=\"3120\"/><w:gridCol w:w=\"3120\"/><w:gridCol w:w=\"3120\"/>"},
      {"ExistingWidths", "", {"", "", ""}, "<w:gridCol w:w=\"100\"/>",
       "<w:gridCol w:w=\"33\"/><w:gridCol w:w=\"33\"/><w:gridCol w:w=\"34\"/>"},
      {"HugeSpanClamped", "", {"99999999999999999999999", "4000000000"}, "<w:gridCol w:w=\"630\"/>", "63x10"},
      {"EnoughColumns", "", {"", ""}, "<w:gridCol w:w=\"1\"/><w:gridCol w:w=\"2\"/>",
       "<w:gridCol w:w=\"1\"/><w:gridCol w:w=\"2\"/>"},
  };
  for (const auto& row : rows) {
    Dom dom;
    std::string cells;
    for (const auto& span : row.spans)
      cells += cell("c", span.empty() ? "" : "<w:gridSpan w:val=\"" + span + "\"/>");
    const std::string tbl = "<w:tbl><w:tblPr><w:tblStyle w:val=\"T\"/><w:jc w:val=\"left\"/></w:tblPr><w:tblGrid>" +
                            row.grid + "</w:tblGrid><w:tr>" + cells + "</w:tr></w:tbl>";
    // Both sides are the same, so a changed grid comes from the repair and not from an edit.
    const Redline r = redline(dom, tbl + row.sect, tbl + row.sect);
    const NodeId built = *dom.element(r.body, W::tbl());
    const NodeId grid = *dom.element(built, W::name("tblGrid"));
    std::string got;
    const auto cols = dom.elements(grid, W::name("gridCol"));
    for (const NodeId c : cols) got += xml(dom, c);
    if (row.expected == "63x10") {
      ASSERT_EQ(cols.size(), 63u) << row.name;
      EXPECT_EQ(xml(dom, cols.front()), "<w:gridCol w:w=\"10\"/>");
    } else {
      EXPECT_EQ(got, row.expected) << row.name;
    }
    // Where the grid was rebuilt, the table must also have gained an automatic width, placed
    // between the style and the justification already there.
    if (row.expected != row.grid) {
      EXPECT_NE(xml(dom, built).find("<w:tblStyle w:val=\"T\"/><w:tblW w:w=\"0\" w:type=\"auto\"/><w:jc"),
                std::string::npos)
          << row.name << xml(dom, built);
    }
  }
}

TEST(ProduceContainers, PropsSignatureAndPlacement) {
  Dom dom;
  const NodeId body = parse_body(
      dom, "<w:trHeight w:hRule=\"exact\" w:val=\"300\" w:rsidR=\"00AA\" pt:Unid=\"1\"/>"
           "<w:tr><w:tblPrEx/><w:tc/></w:tr>"
           "<w:tblPr><w:tblStyle w:val=\"x\"/><w:bidiVisual/><w:jc w:val=\"center\"/></w:tblPr>");
  const auto kids = dom.elements(body);
  // The signature is built from local names and leaves out the rsid attribute and the pt
  // bookkeeping. Elements that differ in nothing else therefore compare as equal and cause no
  // property change.
  EXPECT_EQ(produce::props_signature(dom, kids[0]), "<trHeighthRule=exact val=300></>");
  const NodeId tr_pr = dom.new_element(W::tr_pr());
  // Row properties belong after w:tblPrEx and before the first cell, so neither the front nor the
  // end of the row would be a right place for them.
  produce::place_row_cell_props(dom, kids[1], tr_pr);
  EXPECT_EQ(xml(dom, kids[1]), "<w:tr><w:tblPrEx/><w:trPr/><w:tc/></w:tr>");
  // The new width goes before w:jc and after w:bidiVisual, not simply at the end: children of
  // w:tblPr have a fixed order in the schema.
  produce::add_tblpr_child_in_order(dom, kids[2], dom.new_element(W::name("tblW")));
  EXPECT_EQ(xml(dom, kids[2]),
            "<w:tblPr><w:tblStyle w:val=\"x\"/><w:bidiVisual/><w:tblW/><w:jc w:val=\"center\"/></w:tblPr>");
}

TEST(ProduceMath, OuterWrappersMoveInsideTheMath) {
  Dom dom;
  // The bookmark's 41 is the largest id in this body, and the new revisions go on from it with 42,
  // 43 and 44.
  const NodeId body = parse_body(
      dom,
      "<w:bookmarkStart w:id=\"41\"/>"
      "<w:p><w:ins w:id=\"3\" w:author=\"a\" w:date=\"d\"><m:oMath><m:r><m:rPr/><m:t>x</m:t></m:r>"
      "<m:r><w:del w:id=\"2\"/></m:r><m:ctrlPr><w:rPr><w:b/></w:rPr></m:ctrlPr></m:oMath></w:ins></w:p>"
      "<w:p><w:del w:id=\"007\"><m:oMath><m:r><w:rPr><w:i/></w:rPr><m:t>y</m:t></m:r></m:oMath></w:del></w:p>"
      "<w:p><w:ins w:id=\"+5\"><m:oMath/><w:r/></w:ins></w:p>");
  DuzAzizazuvSettings s;
  produce::convert_outer_math_wraps_to_internal(dom, body, s);
  const auto ps = dom.elements(body, W::p());
  // The outer wrapper is gone and its mark now stands inside the run and inside the control
  // properties, with author and date taken from the settings instead of the old wrapper. The first
  // run had no w:rPr and gets one with the math font. The second run already holds a w:del and is
  // left alone.
  EXPECT_EQ(xml(dom, ps[0]),
            "<w:p><m:oMath><m:r><w:ins w:id=\"42\" w:author=\"quorvel\" w:date=\"1970-01-01T00:00:00Z\"><m:rPr/>"
            "<w:rPr><w:rFonts w:ascii=\"Cambria Math\" w:hAnsi=\"Cambria Math\"/></w:rPr><m:t>x</m:t></w:ins></m:r>"
            "<m:r><w:del w:id=\"2\"/></m:r><m:ctrlPr><w:ins w:id=\"43\" w:author=\"quorvel\" "
            "w:date=\"1970-01-01T00:00:00Z\"><w:rPr><w:b/></w:rPr></w:ins></m:ctrlPr></m:oMath></w:p>");
  // This run brings its own w:rPr, which is kept as it is, so no math font is added.
  EXPECT_EQ(xml(dom, ps[1]),
            "<w:p><m:oMath><m:r><w:del w:id=\"44\" w:author=\"quorvel\" w:date=\"1970-01-01T00:00:00Z\"><w:rPr><w:i/>"
            "</w:rPr><m:t>y</m:t></w:del></m:r></m:oMath></w:p>");
  // A wrapper that holds an ordinary run beside the math stays in place, id included.
  EXPECT_EQ(xml(dom, ps[2]), "<w:p><w:ins w:id=\"+5\"><m:oMath/><w:r/></w:ins></w:p>");
}

}  // namespace

namespace {

// Atoms of one paragraph, as atomization gives them (no unids assembled).
std::vector<ComparisonUnitAtom> raw_atoms(Dom& dom, std::string_view body) {
  DuzAzizazuvSettings s;
  const NodeId root = parse_body(dom, body);
  return *comparer::atomize::create_comparison_unit_atom_list(dom, root, s);
}

TEST(ProduceReconstruct, AtomsWithoutUnidsAreRebuiltNotDropped) {
  Dom dom;
  auto atoms = raw_atoms(dom, para("ab") + para("cd"));
  // Takes the ids away from all atoms, so the rebuilding cannot rely on assemble_ancestor_unids
  // having run. The text must still come out complete and in its two paragraphs.
  for (auto& a : atoms) a.set_ancestor_unids({});
  atoms[1].status = CorrelationStatus::Inserted;
  std::uint32_t id = 1;
  std::string out;
  for (const NodeId n : produce::produce_new_wml_markup_from_correlated_sequence(dom, atoms, DuzAzizazuvSettings{}, id))
    out += xml(dom, n);
  // Ids made up during rebuilding are cut out before the comparison, as the test does not depend
  // on their values. What remains shows that "b" stands in a run apart from "a" because its status
  // differs, while "c" and "d" share one.
  static const std::regex unid(R"( pt:Unid="[0-9a-f]+")");
  EXPECT_EQ(std::regex_replace(out, unid, ""),
            "<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t pt:Status=\"Inserted\">b</w:t></w:r><w:pPr/></w:p>"
            "<w:p><w:r><w:t>cd</w:t></w:r><w:pPr/></w:p>");
}

TEST(ProduceReconstruct, GroupsByUnidNotAdjacencyAndSplitsFormatChanges) {
  Dom dom;
  auto atoms = raw_atoms(dom, para("abc", "<w:b/>"));
  produce::assemble_ancestor_unids(dom, atoms);
  // "a" and "c" changed formatting from different original properties.
  const NodeId old_i = comparer_test::parse_root(dom, std::string("<w:rPr xmlns:w=\"") + std::string(W::URI) + "\"><w:i/></w:rPr>");
  const NodeId old_u = comparer_test::parse_root(dom, std::string("<w:rPr xmlns:w=\"") + std::string(W::URI) + "\"><w:u/></w:rPr>");
  // Atoms 0 and 1, the letters "a" and "b", now have the same status but different old properties,
  // while atom 2 keeps its status. Status alone would put the first two into one run; the
  // differing old properties must keep them apart.
  atoms[0].status = CorrelationStatus::FormatChanged;
  atoms[0].set_format_change(comparer::atoms::FormatChangeInfo{{"italic"}, old_i, std::nullopt, std::nullopt});
  atoms[1].status = CorrelationStatus::FormatChanged;
  atoms[1].set_format_change(comparer::atoms::FormatChangeInfo{{"underline"}, old_u, std::nullopt, std::nullopt});
  // The mark first: a group stands where its first atom stands.
  std::rotate(atoms.begin(), atoms.end() - 1, atoms.end());
  std::uint32_t id = 1;
  const auto out = produce::produce_new_wml_markup_from_correlated_sequence(dom, atoms, DuzAzizazuvSettings{}, id);
  ASSERT_EQ(out.size(), 1u);
  const auto kids = dom.elements(out.front());
  ASSERT_EQ(kids.size(), 4u) << xml(dom, out.front());
  EXPECT_TRUE(dom.name_is(kids[0], W::p_pr()));
  EXPECT_NE(xml(dom, kids[1]).find("pt:Status=\"FormatChanged\" pt:OldRPr="), std::string::npos);
  // The old properties are kept as escaped XML text in an attribute. The helper shortens literal
  // self-closing tags only, so the space before the escaped end is still there.
  EXPECT_NE(xml(dom, kids[1]).find("&lt;w:i /&gt;"), std::string::npos) << xml(dom, kids[1]);
  EXPECT_NE(xml(dom, kids[2]).find("&lt;w:u /&gt;"), std::string::npos) << xml(dom, kids[2]);
  EXPECT_EQ(xml(dom, kids[3]).find("pt:Status"), std::string::npos);
}

// A run's text joins its atoms' texts whatever their lengths: one-byte
// texts met before, longer ones and empty ones among them.
TEST(ProduceReconstruct, RunTextJoinsTextsOfEveryLength) {
  Dom dom;
  auto atoms = raw_atoms(dom, para("abcdab"));
  // A character is one content element however often it stands: "b" is
  // written twice.
  dom.set_text_value(dom.children(atoms[1].content).front(), "XYZ");
  dom.set_text_value(dom.children(atoms[3].content).front(), "");
  produce::assemble_ancestor_unids(dom, atoms);
  std::uint32_t id = 1;
  const auto out = produce::produce_new_wml_markup_from_correlated_sequence(dom, atoms, DuzAzizazuvSettings{}, id);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(dom.value(out.front()), "aXYZcaXYZ");
}

TEST(ProduceReconstruct, AtomOutsideTheLevelStops) {
  Dom dom;
  auto atoms = raw_atoms(dom, para("a"));
  // An atom without ancestors belongs to no paragraph or run, so it has no place in the output. It
  // must stop the rebuilding instead of silently losing its text.
  atoms[0].set_ancestors(comparer::atoms::AncestorList(std::vector<NodeId>{}));
  std::uint32_t id = 1;
  try {
    produce::produce_new_wml_markup_from_correlated_sequence(dom, atoms, DuzAzizazuvSettings{}, id);
    FAIL();
  } catch (const util::stop::InternalStop& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Internal error")) << e.what();
  }
}

}  // namespace

namespace {

// Rebuilding keeps no stack frame per nesting level: a story nested far
// deeper than any admitted document comes back whole.
TEST(ProduceReconstruct, DeepNestingIsRebuilt) {
  Dom dom;
  std::string body;
  for (int k = 0; k < 3000; ++k) body += "<w:sdt><w:sdtContent>";
  body += para("deep");
  for (int k = 0; k < 3000; ++k) body += "</w:sdtContent></w:sdt>";
  auto atoms = raw_atoms(dom, body);
  produce::assemble_ancestor_unids(dom, atoms);
  std::uint32_t id = 1;
  const auto out = produce::produce_new_wml_markup_from_correlated_sequence(dom, atoms, DuzAzizazuvSettings{}, id);
  ASSERT_EQ(out.size(), 1u);
  // The returned node is the outermost of the 3000 controls, and descendants does not count the
  // node it starts from, which leaves 2999.
  EXPECT_EQ(dom.descendants(out.front(), W::sdt()).size(), 2999u);
  EXPECT_EQ(dom.value(out.front()), "deep");
}

}  // namespace

TEST(ProduceFlatten, GivenUpSequencesFlattenAsCopiedOnes) {
  Units u(para("abc") + para("gone") + "<w:p><w:r pt:PreDelete=\"orig\"><w:t>st</w:t></w:r></w:p>",
          para("abcde") + para("new") + para("st"));
  // Each paragraph must be a unit of its own, because the sequences below pick paragraphs by
  // index.
  ASSERT_EQ(u.a.size(), 3u);
  ASSERT_EQ(u.b.size(), 3u);
  // A side that is not given stays an empty optional, as it would be for a real deletion or
  // insertion.
  auto one = [](std::optional<ComparisonUnit> before, std::optional<ComparisonUnit> after, CorrelationStatus s) {
    CorrelatedSequence seq;
    if (before) seq.before = std::vector<ComparisonUnit>{*before};
    if (after) seq.after = std::vector<ComparisonUnit>{*after};
    seq.status = s;
    return seq;
  };
  std::vector<CorrelatedSequence> seqs;
  seqs.push_back(one(u.b[0], u.a[0], CorrelationStatus::Equal));  // surplus before atoms
  seqs.push_back(one(u.a[1], std::nullopt, CorrelationStatus::Deleted));
  seqs.push_back(one(std::nullopt, u.b[1], CorrelationStatus::Inserted));
  seqs.push_back(one(u.a[2], u.b[2], CorrelationStatus::Equal));  // stamped
  seqs.push_back(one(u.a[0], u.b[0], CorrelationStatus::Equal));  // surplus after atoms
  const auto copied_flat = produce::flatten_to_comparison_unit_atom_list(u.dom, seqs);
  // The sequences are copied first, so the flattening that may use up its input starts from the
  // same content as the one that only reads it.
  auto given = seqs;
  const auto moved_flat = produce::flatten_to_comparison_unit_atom_list(u.dom, std::move(given));
  const auto& copied = copied_flat.atoms;
  const auto& moved = moved_flat.atoms;
  // Piece by piece: "===|-|" for the longer original, "----|" for "gone", "+++|" for "new",
  // "--|++|" for the stamped pair, and "====+|" where the modified "d" stands against the
  // original's mark.
  EXPECT_EQ(statuses(u.dom, copied), "===|-|----|+++|--|++|====+|");
  ASSERT_EQ(moved.size(), copied.size());
  for (std::size_t i = 0; i < copied.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(moved[i].content, copied[i].content);
    EXPECT_EQ(moved[i].status, copied[i].status);
    EXPECT_EQ(moved[i].predeleted, copied[i].predeleted);
    EXPECT_EQ(moved[i].ancestors(), copied[i].ancestors());
    EXPECT_EQ(moved[i].paired_content(), copied[i].paired_content());
    // Must hold before the partners are read, since the next lines follow both pointers.
    ASSERT_EQ(moved[i].paired() != nullptr, copied[i].paired() != nullptr);
    if (copied[i].paired()) {
      EXPECT_EQ(moved[i].paired()->content, copied[i].paired()->content);
      EXPECT_EQ(moved[i].paired()->predeleted, copied[i].paired()->predeleted);
      EXPECT_EQ(moved[i].paired()->ancestors(), copied[i].paired()->ancestors());
    }
  }
}

namespace {

// Flattening makes most atoms from their fields: every field of the source
// atom comes through, extras (copied deeply) included, whatever the step.
// A pair of text atoms whose characters differ (a space against a no-break
// space, which hash alike) comes apart as the original's atom deleted and
// the modified's inserted; neighbouring such pairs as one deletion and one
// insertion; every other atom keeps its pair.
TEST(ProduceFlatten, PairsOfOtherTextComeApart) {
  struct Case {
    const char* before;
    const char* after;
    const char* statuses;  // after the split
  };
  // The no-break space is one atom although UTF-8 writes it in two bytes. Two such spaces side by
  // side give "--++", one deletion and one insertion, while spaces with a letter between them are
  // split separately as "-+=-+".
  for (const Case c : {Case{"a b", "a\u00a0b", "=-+=|"},
                       Case{"a\u00a0b", "a b", "=-+=|"},
                       Case{"a  b", "a\u00a0\u00a0b", "=--++=|"},
                       Case{"a b c", "a\u00a0b\u00a0c", "=-+=-+=|"},
                       Case{"a b", "a b", "===|"},
                       Case{"x\u00a0y", "x\u00a0y", "===|"}}) {
    SCOPED_TRACE(std::string(c.before) + " / " + c.after);
    Units u(para(c.before), para(c.after));
    auto flat = flatten_as_equal(u);
    // Makes sure the signs seen afterwards come from the split and were not already there after
    // flattening.
    ASSERT_EQ(statuses(u.dom, flat.atoms).find_first_of("+-"), std::string::npos);
    const bool split = std::string_view(c.statuses).find('-') != std::string_view::npos;
    EXPECT_EQ(produce::split_pairs_of_other_text(u.dom, flat.atoms, DuzAzizazuvSettings{}), split);
    EXPECT_EQ(statuses(u.dom, flat.atoms), c.statuses);
    // Each side's atoms stand in order: deleted ones are the original's,
    // the others the modified's, paired only where still equal.
    const auto original = produce::flatten_atoms(u.a);
    const auto modified = produce::flatten_atoms(u.b);
    // Two cursors walk the source lists: a deleted atom uses one original atom, an inserted one a
    // modified atom, and an equal one takes one of each. Both must end at the full length, so no
    // atom was lost or repeated.
    std::size_t o = 0, m = 0;
    for (const ComparisonUnitAtom& atom : flat.atoms) {
      if (atom.status == CorrelationStatus::Deleted) {
        EXPECT_EQ(atom.content, original[o++].content);
        EXPECT_FALSE(atom.paired());
        continue;
      }
      EXPECT_EQ(atom.content, modified[m].content);
      if (atom.status == CorrelationStatus::Inserted) {
        EXPECT_FALSE(atom.paired());
      } else {
        ASSERT_TRUE(atom.paired());
        EXPECT_EQ(atom.paired()->content, original[o++].content);
      }
      ++m;
    }
    EXPECT_EQ(o, original.size());
    EXPECT_EQ(m, modified.size());
  }
}

// A split widens the list where it stands when the list has room for the
// partners it adds, else writes a new one: both give the same atoms, with
// stretches at either end, many stretches, and more partners than the room
// a flattening leaves.
TEST(ProduceFlatten, PairSplitsGiveTheSameAtomsWithOrWithoutRoom) {
  const auto repeated = [](std::string_view word, std::string_view space, int n) {
    std::string out(word);
    for (int k = 0; k < n; ++k) out += std::string(space) + std::string(word);
    return out;
  };
  // For n = 1 this gives "=-+=|", a word on either side of one split space. It matches the
  // repeated helper, which writes n spaces between n + 1 words.
  const auto pattern = [](int n) {
    std::string out = "=";
    for (int k = 0; k < n; ++k) out += "-+=";
    return out + "|";
  };
  struct Case {
    std::string before;
    std::string after;
    std::string statuses;
  };
  for (const Case& c : {Case{" ab", "\u00a0ab", "-+==|"}, Case{"ab ", "ab\u00a0", "==-+|"},
                        Case{"a  b c", "a\u00a0\u00a0b\u00a0c", "=--++=-+=|"},
                        Case{repeated("a", " ", 40), repeated("a", "\u00a0", 40), pattern(40)},
                        Case{repeated("a", " ", 300), repeated("a", "\u00a0", 300), pattern(300)}}) {
    SCOPED_TRACE(c.before.size());
    Units u(para(c.before), para(c.after));
    auto roomy = flatten_as_equal(u);
    // The same atoms in a list of no room.
    std::vector<ComparisonUnitAtom> tight;
    // Reserving the exact size leaves no spare capacity, which the assertion confirms. A split
    // adds one atom for each pair it parts, so this list has to grow; the last case needs 300 more
    // places.
    tight.reserve(roomy.atoms.size());
    for (const ComparisonUnitAtom& atom : roomy.atoms) tight.push_back(atom);
    ASSERT_EQ(tight.capacity(), tight.size());
    EXPECT_TRUE(produce::split_pairs_of_other_text(u.dom, roomy.atoms, DuzAzizazuvSettings{}));
    EXPECT_TRUE(produce::split_pairs_of_other_text(u.dom, tight, DuzAzizazuvSettings{}));
    EXPECT_EQ(statuses(u.dom, roomy.atoms), c.statuses);
    ASSERT_EQ(tight.size(), roomy.atoms.size());
    for (std::size_t i = 0; i < tight.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(tight[i].content, roomy.atoms[i].content);
      EXPECT_EQ(tight[i].status, roomy.atoms[i].status);
      EXPECT_EQ(tight[i].ancestors(), roomy.atoms[i].ancestors());
      EXPECT_EQ(tight[i].paired_content(), roomy.atoms[i].paired_content());
    }
  }
}

// The text and link splits made in one pass give what the text split and
// then the link split give: a stretch of other text next to a stretch of
// other links stays two splits, and each split alone is made where the
// other finds nothing or the settings fold nothing.
TEST(ProduceFlatten, TextAndLinkSplitsInOnePassGiveWhatTheyGiveInTurn) {
  const auto link = [](std::string_view anchor, std::string_view text) {
    return "<w:hyperlink w:anchor=\"" + std::string(anchor) + "\"><w:r><w:t xml:space=\"preserve\">" +
           std::string(text) + "</w:t></w:r></w:hyperlink>";
  };
  const auto run = [](std::string_view text) {
    return "<w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r>";
  };
  const auto p = [](const std::string& content) { return "<w:p>" + content + "</w:p>"; };
  struct Case {
    std::string before;
    std::string after;
    bool conflate_spaces;
    const char* statuses;
  };
  // In the first case the space is split by its text and the letters by their link, giving "-+"
  // then "--++" rather than one stretch "---+++". With spaces not folded, the differing space
  // stays a pair and the link split is left alone to act, as in "==--++|".
  for (const Case& c : {
           Case{p(run("x ") + link("one", "ab")), p(run("x\u00a0") + link("two", "ab")), true, "=-+--++|"},
           Case{p(link("one", "ab") + run(" x")), p(link("two", "ab") + run("\u00a0x")), true, "--++-+=|"},
           Case{p(link("one", "a b")), p(link("two", "a\u00a0b")), true, "-+-+-+|"},
           Case{p(link("one", "a b")), p(link("one", "a\u00a0b")), true, "=-+=|"},
           Case{p(run("x ") + link("one", "ab")), p(run("x\u00a0") + link("two", "ab")), false, "==--++|"},
           Case{p(run("x y")), p(run("x\u00a0y")), false, "===|"},
       }) {
    SCOPED_TRACE(c.before + " / " + c.after);
    Units u(c.before, c.after);
    DuzAzizazuvSettings s;
    s.conflate_spaces = c.conflate_spaces;
    auto once = flatten_as_equal(u);
    auto turns = flatten_as_equal(u);
    const bool split = std::string_view(c.statuses).find('-') != std::string_view::npos;
    EXPECT_EQ(produce::split_pairs_of_other_text_or_links(u.dom, once.atoms, s), split);
    const bool text = produce::split_pairs_of_other_text(u.dom, turns.atoms, s);
    const bool links = produce::split_pairs_in_other_links(u.dom, turns.atoms);
    // Both splits were stored before this line, so a hit by the text split cannot keep the link
    // split from running.
    EXPECT_EQ(text || links, split);
    EXPECT_EQ(statuses(u.dom, once.atoms), c.statuses);
    ASSERT_EQ(once.atoms.size(), turns.atoms.size());
    for (std::size_t i = 0; i < once.atoms.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(once.atoms[i].content, turns.atoms[i].content);
      EXPECT_EQ(once.atoms[i].status, turns.atoms[i].status);
      EXPECT_EQ(once.atoms[i].paired_content(), turns.atoms[i].paired_content());
    }
  }
}

// A long list's picks are read in two halves at once where two cores are
// usable: the splits are the same as one thread makes, and each paragraph's
// as it makes alone, with stretches of other spaces and of other links in
// either half and across the middle.
TEST(ProduceFlatten, PairSplitsTheSameWhateverTheThreads) {
  // Revised paragraphs get other spaces at multiples of 97 and another link at multiples of 89.
  // Numbers 440 to 459, around the middle of the 900, get both, so changed stretches also lie
  // where the list would be halved.
  const auto paragraph = [](int k, bool revised) {
    const bool middle = k >= 440 && k < 460;
    const bool spaced = revised && (k % 97 == 0 || middle);
    const bool relinked = revised && (k % 89 == 0 || middle);
    std::string text;
    for (const char c : "Paragraph " + std::to_string(k) + " of a long list of words, each a character atom of its own.")
      text += c == ' ' && spaced ? std::string("\u00a0") : std::string(1, c);
    return "<w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r><w:hyperlink w:anchor=\"" +
           (relinked ? "two" : "one") + "\"><w:r><w:t>see</w:t></w:r></w:hyperlink></w:p>";
  };
  std::string before, after;
  for (int k = 0; k < 900; ++k) {
    before += paragraph(k, false);
    after += paragraph(k, true);
  }
  Units u(before, after);
  DuzAzizazuvSettings s;
  s.conflate_spaces = true;
  const char* was = std::getenv("QRV_THREADS");
  // The value is copied into a string, because the pointer from getenv may no longer be good once
  // setenv has changed the variable.
  const std::optional<std::string> kept = was ? std::optional<std::string>(was) : std::nullopt;
  std::vector<produce::FlatAtoms> flats;
  for (const char* cap : {"1", "2"}) {
    setenv("QRV_THREADS", cap, 1);
    flats.push_back(flatten_as_equal(u));
    // Keeps the input at no less than 65,536 atoms, so that the test still covers a long list.
    // With about 76 atoms a paragraph there are some 68,000; shorter text or fewer paragraphs
    // would fail here.
    ASSERT_GE(flats.back().atoms.size(), std::size_t{1} << 16);
    EXPECT_TRUE(produce::split_pairs_of_other_text_or_links(u.dom, flats.back().atoms, s));
  }
  // The environment belongs to the whole process, so tests that run later would otherwise work
  // with this test's thread cap.
  if (kept) setenv("QRV_THREADS", kept->c_str(), 1);
  else unsetenv("QRV_THREADS");
  const auto& one = flats[0].atoms;
  const auto& two = flats[1].atoms;
  EXPECT_EQ(statuses(u.dom, two), statuses(u.dom, one));
  // Each paragraph splits as it splits alone.
  std::string alone;
  // Splitting the paragraphs one at a time gives a result in which no stretch can run over a
  // paragraph's end. The long list must agree with it, whatever is read together.
  for (int k = 0; k < 900; ++k) {
    Units v(paragraph(k, false), paragraph(k, true));
    auto flat = flatten_as_equal(v);
    produce::split_pairs_of_other_text_or_links(v.dom, flat.atoms, s);
    alone += statuses(v.dom, flat.atoms);
  }
  EXPECT_EQ(statuses(u.dom, one), alone);
  ASSERT_EQ(two.size(), one.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(two[i].content, one[i].content);
    EXPECT_EQ(two[i].status, one[i].status);
    EXPECT_EQ(two[i].paired_content(), one[i].paired_content());
  }
}

// A long story's sequences are planned in two runs at once where two cores
// are usable: the flattening is the same as one thread makes, whatever the
// statuses of the sequences beside the seam (Equal sequences of neighbouring
// atoms join across it), from the sequences kept or given up.
TEST(ProduceFlatten, FlatteningTheSameWhateverTheThreads) {
  struct Case {
    // The statuses of the sequences in turn, repeated: = Equal, - Deleted,
    // + Inserted, < Equal with one more paragraph before, > one more after.
    const char* pattern;
    int paragraphs;  // of each side of a sequence
  };
  // The patterns place different statuses beside one another and the counts vary the length of the
  // sequences. The last row makes a few huge ones: 2500, 2500 and 200 deleted paragraphs, then the
  // same sizes inserted.
  for (const Case c : {Case{"=", 1}, Case{"=-+", 3}, Case{"+=-=", 40}, Case{"<=>", 5}, Case{"-", 2500}}) {
    SCOPED_TRACE(std::string(c.pattern) + " " + std::to_string(c.paragraphs));
    const auto paragraph = [](int k, bool revised) {
      return para("Paragraph " + std::to_string(k) + (revised && k % 7 == 0 ? " as revised" : " as written") + ".");
    };
    std::string before, after;
    for (int k = 0; k < 5200; ++k) {
      before += paragraph(k, false);
      after += paragraph(k, true);
    }
    Units u(before, after);
    // Deals both sides out in pattern order and builds a fresh set on each call, since one of the
    // flattenings gives its sequences up.
    const auto sequences = [&] {
      std::vector<CorrelatedSequence> seqs;
      std::size_t a = 0, b = 0, turn = 0;
      // Takes no more than what is left and moves the position on. A side that has run out gives
      // an empty list, so an Equal sequence near the end may have units on one side only, and
      // these come out as surplus.
      const auto take = [](const std::vector<ComparisonUnit>& units, std::size_t& at, std::size_t count) {
        count = std::min(count, units.size() - at);
        std::vector<ComparisonUnit> out(units.begin() + static_cast<std::ptrdiff_t>(at),
                                        units.begin() + static_cast<std::ptrdiff_t>(at + count));
        at += count;
        return out;
      };
      const auto n = static_cast<std::size_t>(c.paragraphs);
      while (a < u.a.size() || b < u.b.size()) {
        char kind = c.pattern[turn++ % std::string_view(c.pattern).size()];
        // A side taken in full: the other's units are still taken.
        if (kind == '-' && a == u.a.size()) kind = '+';
        // The two swaps cannot undo each other, because the loop condition leaves at least one
        // side with units. Each turn therefore takes something, and the loop ends.
        if (kind == '+' && b == u.b.size()) kind = '-';
        CorrelatedSequence seq;
        if (kind == '-') {
          seq.status = CorrelationStatus::Deleted;
          seq.before = take(u.a, a, n);
        } else if (kind == '+') {
          seq.status = CorrelationStatus::Inserted;
          seq.after = take(u.b, b, n);
        } else {
          seq.status = CorrelationStatus::Equal;
          // The comparison adds 1 when true, so `<` with 5 paragraphs takes 6 from the original
          // and 5 from the modified side.
          seq.before = take(u.a, a, n + (kind == '<'));
          seq.after = take(u.b, b, n + (kind == '>'));
        }
        seqs.push_back(std::move(seq));
      }
      return seqs;
    };
    const char* was = std::getenv("QRV_THREADS");
    const std::optional<std::string> kept = was ? std::optional<std::string>(was) : std::nullopt;
    std::vector<produce::FlatAtoms> flats;
    for (const char* cap : {"1", "2"}) {
      setenv("QRV_THREADS", cap, 1);
      const auto seqs = sequences();
      // Leaves four results in this order: one thread with the sequences kept, one thread with
      // them given up, then the same two with a cap of two. The first serves as the measure for
      // the other three.
      flats.push_back(produce::flatten_to_comparison_unit_atom_list(u.dom, seqs));
      flats.push_back(produce::flatten_to_comparison_unit_atom_list(u.dom, sequences()));
    }
    if (kept) setenv("QRV_THREADS", kept->c_str(), 1);
    else unsetenv("QRV_THREADS");
    const auto& one = flats[0].atoms;
    ASSERT_GE(one.size(), std::size_t{1} << 16);
    for (std::size_t f = 1; f < flats.size(); ++f) {
      SCOPED_TRACE(f);
      const auto& other = flats[f].atoms;
      EXPECT_EQ(statuses(u.dom, other), statuses(u.dom, one));
      ASSERT_EQ(other.size(), one.size());
      for (std::size_t i = 0; i < one.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(other[i].content, one[i].content);
        EXPECT_EQ(other[i].status, one[i].status);
        EXPECT_EQ(other[i].paired_content(), one[i].paired_content());
        if (one[i].paired()) {
          ASSERT_NE(other[i].paired(), nullptr);
          EXPECT_EQ(other[i].paired()->status, one[i].paired()->status);
          EXPECT_EQ(other[i].paired()->ancestors(), one[i].paired()->ancestors());
        }
      }
    }
  }
}

// A sequence of a status the flattening does not take stops it, whichever
// run of a long story's sequences meets it: the first such sequence's
// status is told, however many threads plan them.
TEST(ProduceFlatten, UnresolvedSequenceStopsWhateverTheThreads) {
  std::string body;
  for (int k = 0; k < 5000; ++k) body += para("Paragraph " + std::to_string(k) + ".");
  Units u(body, body);
  struct Case {
    std::optional<std::size_t> unknown_at;  // a sequence left Unknown
    std::optional<std::size_t> moved_at;    // a sequence marked MovedSource
    const char* told;
  };
  const char* was = std::getenv("QRV_THREADS");
  const std::optional<std::string> kept = was ? std::optional<std::string>(was) : std::nullopt;
  // Positions 10 and 4000 of 5000 lie far apart, in different halves. In the third row the
  // MovedSource at 10 comes first and must be the one told, even if another thread has already met
  // the Unknown at 4000.
  for (const Case c : {Case{10, std::nullopt, "Unknown"}, Case{std::nullopt, 4000, "MovedSource"},
                       Case{4000, 10, "MovedSource"}, Case{10, 4000, "Unknown"}}) {
    for (const char* cap : {"1", "2"}) {
      SCOPED_TRACE(std::string(c.told) + " threads " + cap);
      setenv("QRV_THREADS", cap, 1);
      std::vector<CorrelatedSequence> seqs(u.a.size());
      for (std::size_t k = 0; k < seqs.size(); ++k) {
        // An empty optional compares unequal to every index, so a row without a position for a
        // status simply marks no sequence with it.
        seqs[k].status = k == c.unknown_at   ? CorrelationStatus::Unknown
                         : k == c.moved_at ? CorrelationStatus::MovedSource
                                           : CorrelationStatus::Equal;
        seqs[k].before = std::vector<ComparisonUnit>{u.a[k]};
        seqs[k].after = std::vector<ComparisonUnit>{u.b[k]};
      }
      try {
        produce::flatten_to_comparison_unit_atom_list(u.dom, std::move(seqs));
        // Records the failure without leaving the function, as FAIL would, so the remaining rows
        // still run and the thread variable is restored at the end.
        ADD_FAILURE() << "flattened";
      } catch (const util::stop::InternalStop& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Internal error: unexpected status in flatten: ") + c.told);
      }
    }
  }
  if (kept) setenv("QRV_THREADS", kept->c_str(), 1);
  else unsetenv("QRV_THREADS");
}

// A field instruction is one atom whose hash folds its spaces as text's
// does: one whose spaces differ only in form comes apart as the original's
// deleted and the modified's inserted; the field's other atoms, and an
// instruction that reads the same, keep their pairs.
TEST(ProduceFlatten, InstructionsOfOtherSpacesComeApart) {
  // Gives six atoms: begin, instruction, separate, the letter x, end and the paragraph mark.
  // Splitting the second one turns "=====|" into "=-+===|".
  const auto field = [](std::string_view instruction) {
    return "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">" +
           std::string(instruction) +
           "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>x</w:t></w:r>"
           "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
  };
  struct Case {
    const char* before;
    const char* after;
    const char* statuses;
  };
  for (const Case c : {Case{" REF a b ", " REF a\u00a0b ", "=-+===|"}, Case{" REF a\u00a0b ", " REF a b ", "=-+===|"},
                       Case{" REF a b ", " REF a b ", "=====|"}}) {
    SCOPED_TRACE(std::string(c.before) + " / " + c.after);
    Units u(field(c.before), field(c.after));
    std::vector<CorrelatedSequence> seqs(1);
    seqs[0].status = CorrelationStatus::Equal;
    seqs[0].before = u.a;
    seqs[0].after = u.b;
    auto flat = produce::flatten_to_comparison_unit_atom_list(u.dom, seqs);
    ASSERT_EQ(statuses(u.dom, flat.atoms).find_first_of("+-"), std::string::npos);
    const bool split = std::string_view(c.statuses).find('-') != std::string_view::npos;
    EXPECT_EQ(produce::split_pairs_of_other_text(u.dom, flat.atoms, DuzAzizazuvSettings{}), split);
    EXPECT_EQ(statuses(u.dom, flat.atoms), c.statuses);
    for (const ComparisonUnitAtom& atom : flat.atoms) {
      if (atom.status == CorrelationStatus::Deleted) {
        // The whole instruction moves as one atom, so the deleted one must read as the complete
        // original text and not just as its spaces.
        EXPECT_EQ(u.dom.value(atom.content), c.before);
      }
    }
  }
}

// What the settings fold is all that is read: letters of another case come
// apart only where case is folded, and nothing where nothing is.
TEST(ProduceFlatten, PairsOfOtherTextAreReadAsTheSettingsFold) {
  struct Case {
    const char* before;
    const char* after;
    bool conflate_spaces;
    bool case_insensitive;
    const char* statuses;
  };
  // In the first row the case differs but is not folded, so the pair is left as it is; the second
  // row folds case and splits it. The last row has a no-break space with neither setting on, and
  // again nothing is split.
  for (const Case c : {Case{"Ab", "ab", true, false, "==|"}, Case{"Ab", "ab", true, true, "-+=|"},
                       Case{"Ab", "ab", false, true, "-+=|"}, Case{"a b", "a\u00a0b", false, true, "=-+=|"},
                       Case{"a b", "a\u00a0b", false, false, "===|"}}) {
    SCOPED_TRACE(std::string(c.before) + " / " + c.after);
    Units u(para(c.before), para(c.after));
    auto flat = flatten_as_equal(u);
    DuzAzizazuvSettings s;
    s.conflate_spaces = c.conflate_spaces;
    s.case_insensitive = c.case_insensitive;
    produce::split_pairs_of_other_text(u.dom, flat.atoms, s);
    EXPECT_EQ(statuses(u.dom, flat.atoms), c.statuses);
  }
}

TEST(ProduceFlatten, FlattenedAtomsKeepEveryField) {
  Units u(para("abcd"), para("wxyz"));
  // Sets the optional fields on different atoms, so that a mix-up between them would show. Of the
  // five atoms, number 3 gets no extras. The salt keeps the sides apart: the move groups are 100
  // and 104 before, 200 and 204 after.
  auto marked = [&](const std::vector<ComparisonUnit>& units, std::uint32_t salt) {
    std::vector<ComparisonUnitAtom> atoms = produce::flatten_atoms(units);
    for (std::size_t k = 0; k < atoms.size(); ++k) {
      // Some atoms are left with no extras at all, which are made from
      // their fields alone.
      if (k % 4 == 0) atoms[k].set_move_group(salt + static_cast<std::uint32_t>(k));
      if (k % 4 == 1) atoms[k].set_revision_element(atoms[k].content);
      atoms[k].predeleted = k % 3 == 0;
      if (k == 1) atoms[k].set_move_name("move" + std::to_string(salt));
      if (k == 2) atoms[k].set_format_change(comparer::atoms::FormatChangeInfo{{"bold"}, atoms[0].content, std::nullopt, std::nullopt});
    }
    std::vector<ComparisonUnit> words(1);
    comparer::atoms::ComparisonUnitWord word;
    // All atoms go into a single word, so each side of a sequence is one unit and flattening must
    // bring them out in this order.
    word.atoms = comparer::atoms::WordAtoms(atoms);
    words[0] = ComparisonUnit(std::move(word));
    // The plain list is returned as well, to serve as the expected values when the flattened atoms
    // are compared field by field.
    return std::pair{atoms, words};
  };
  const auto [before, before_words] = marked(u.a, 100);
  const auto [after, after_words] = marked(u.b, 200);
  std::vector<CorrelatedSequence> seqs(3);
  seqs[0].status = CorrelationStatus::Inserted;
  seqs[0].after = after_words;
  seqs[1].status = CorrelationStatus::Deleted;
  seqs[1].before = before_words;
  seqs[2].status = CorrelationStatus::Equal;
  seqs[2].before = before_words;
  seqs[2].after = after_words;
  auto given = seqs;
  for (const auto& flattened : {produce::flatten_to_comparison_unit_atom_list(u.dom, seqs),
                                produce::flatten_to_comparison_unit_atom_list(u.dom, std::move(given))}) {
    const auto& flat = flattened.atoms;
    const std::size_t n = before.size();
    ASSERT_EQ(after.size(), n);
    ASSERT_EQ(flat.size(), 3 * n);
    for (std::size_t i = 0; i < flat.size(); ++i) {
      SCOPED_TRACE(i);
      const ComparisonUnitAtom& got = flat[i];
      // With n atoms to a sequence, i / n tells which one an atom came from. Index 7 of 15 lies in
      // the second, the deletion, and must match atom 2 of the original side; the inserted and the
      // equal sequence both show the modified side's atoms.
      const ComparisonUnitAtom& want = i / n == 1 ? before[i % n] : after[i % n];
      EXPECT_EQ(got.content, want.content);
      EXPECT_EQ(got.revision_element(), want.revision_element());
      EXPECT_EQ(got.move_group(), want.move_group());
      EXPECT_EQ(got.predeleted, want.predeleted);
      EXPECT_EQ(got.ancestors(), want.ancestors());
      EXPECT_EQ(got.ancestor_unids(), want.ancestor_unids());
      EXPECT_EQ(got.has_extras(), want.has_extras());
      EXPECT_EQ(got.status, i / n == 0   ? CorrelationStatus::Inserted
                            : i / n == 1 ? CorrelationStatus::Deleted
                                         : CorrelationStatus::Equal);
      ASSERT_EQ(got.move_name() != nullptr, want.move_name() != nullptr);
      if (want.move_name()) {
        EXPECT_EQ(*got.move_name(), *want.move_name());
        // The same text at the same address would mean that two atoms share one string. The
        // pointers must differ, so that neither depends on the other's lifetime.
        EXPECT_NE(got.move_name(), want.move_name());  // a copy of its own
      }
      ASSERT_EQ(got.format_change() != nullptr, want.format_change() != nullptr);
      if (want.format_change()) {
        EXPECT_EQ(got.format_change()->changed_properties, want.format_change()->changed_properties);
        EXPECT_EQ(got.format_change()->old_r_pr, want.format_change()->old_r_pr);
      }
      if (i / n == 2) {
        ASSERT_TRUE(got.paired());
        // The pair shows the modified atom, so the original's fields can be reached only through
        // the partner; its move group must be the one marked with the original side's salt.
        EXPECT_EQ(got.paired()->content, before[i % n].content);
        EXPECT_EQ(got.paired()->move_group(), before[i % n].move_group());
      } else {
        EXPECT_FALSE(got.paired());
      }
    }
  }
}

}  // namespace
