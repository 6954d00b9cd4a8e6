/*
 * Checks how format changes are found between two versions of the same text, and the helpers that
 * decide whether properties or tables read alike. Fixtures are parsed from XML strings into a Dom,
 * cut into comparison units and put by hand into a single Equal sequence, so no matching step
 * decides the pairs. Flattening then gives the atoms of the new side, each paired with its old
 * counterpart, and detection edits that list in place, turning Equal into FormatChanged and
 * attaching the details. The remaining tests call the normal forms, signatures, name lookup and
 * table comparison directly on parsed elements.
 */
#include "comparer/lcs/formatchg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "comparer/body.h"
#include "comparer/input/atomize.h"
#include "comparer/input/preprocess.h"
#include "comparer/input/units.h"
#include "comparer/lcs/lcs.h"
#include "comparer/produce/produce.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"
#include "xmllinq/serialize.h"

namespace {

using comparer::CorrelationStatus;
using comparer::DuzAzizazuvSettings;
using comparer::atoms::ComparisonUnitAtom;
using comparer::atoms::CorrelatedSequence;
using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
namespace formatchg = comparer::formatchg;

// Takes one body from text to comparison units: parse, hash the block-level content, cut into
// atoms, group the atoms. A test calls it once per side with the same Dom, so old and new nodes
// live in one tree store and a node id from either side can be read through it.
std::vector<comparer::atoms::ComparisonUnit> units(Dom& dom, std::string_view body) {
  DuzAzizazuvSettings s;
  const NodeId root = comparer_test::parse_body(dom, body);
  comparer::preprocess::add_sha1_hash_to_block_level_content(dom, root, s);
  auto atoms = comparer::atomize::create_comparison_unit_atom_list(dom, root, s);
  return comparer::units::get_comparison_unit_list(dom, *atoms, s);
}

// The first element of a body made of xml.
NodeId dom_first_element(Dom& dom, std::string_view xml) {
  // Needs at least one element in xml, since front() on an empty list is undefined.
  return dom.elements(comparer_test::parse_body(dom, xml)).front();
}

// The atoms of one paragraph "ab" held equal against itself with other
// properties, after detection.
comparer::produce::FlatAtoms detect(Dom& dom, std::string_view rpr_old, std::string_view rpr_new,
                                       std::string_view ppr_old = "", std::string_view ppr_new = "", bool track = true) {
  // The two arguments differ in form: ppr is only the children, wrapped here in a w:pPr that is
  // there even when ppr is empty, while rpr is a whole w:rPr element or nothing. That is how a row
  // can tell a run without w:rPr from a run with an empty one.
  auto para = [](std::string_view ppr, std::string_view rpr) {
    return "<w:p><w:pPr>" + std::string(ppr) + "</w:pPr><w:r>" + std::string(rpr) + "<w:t>ab</w:t></w:r></w:p>";
  };
  // The status is set by hand, which skips the matching step. Both sides hold the same text "ab",
  // so their atoms pair off one to one: a, b and the paragraph mark, in that order. Callers rely
  // on this when they read front() as a letter and back() as the mark.
  std::vector<CorrelatedSequence> seqs(1);
  seqs[0].status = CorrelationStatus::Equal;
  seqs[0].before = units(dom, para(ppr_old, rpr_old));
  seqs[0].after = units(dom, para(ppr_new, rpr_new));
  auto flat = comparer::produce::flatten_to_comparison_unit_atom_list(dom, seqs);
  // Detection changes the flattened list itself, so the list returned carries the results. With
  // track false the atoms are expected to come back as flattened.
  formatchg::detect_format_changes_in_atom_list(dom, flat.atoms, track);
  return flat;
}

// Gives "-" for an atom without a format change, the same sign the tables use, so one comparison
// covers changed and unchanged rows. Otherwise the names are joined by commas in their recorded
// order, which makes that order part of what is tested.
std::string names_of(const ComparisonUnitAtom& a) {
  if (!a.format_change()) return "-";
  std::string out;
  for (const auto& n : a.format_change()->changed_properties) out += (out.empty() ? "" : ",") + n;
  return out;
}

TEST(Formatchg, RunProperties) {
  struct Row {
    // Both run fields hold a whole w:rPr element, or an empty string for a run that has none.
    const char* old_rpr;
    const char* new_rpr;
    const char* changed;  // "-" for none
  };
  // Order, rsid attributes and a nested w:rPrChange make no difference, and an empty w:rPr equals
  // a missing one. Values are compared as written: a bare w:b against w:val="1" counts as a change
  // of bold. The order of names matters too: w:szCs stands before w:sz, yet
  // "fontSize,fontSizeComplex" is expected, and for bold replaced by glow the new property comes
  // first. A w:rFonts with only a hint is as good as absent, but a hint added beside w:ascii is a
  // font change.
  const Row rows[] = {
      {"<w:rPr><w:b w:rsidR=\"1\"/><w:i/></w:rPr>", "<w:rPr><w:i/><w:b/><w:rPrChange/></w:rPr>", "-"},
      {"<w:rPr><w:u w:val=\"single\" w:color=\"red\"/></w:rPr>", "<w:rPr><w:u w:color=\"red\" w:val=\"single\"/></w:rPr>", "-"},
      {"", "<w:rPr/>", "-"},
      {"<w:rPr><w:b/></w:rPr>", "<w:rPr><w:b/><w:i/></w:rPr>", "italic"},
      {"<w:rPr><w:b/></w:rPr>", "<w:rPr><w:b w:val=\"0\"/></w:rPr>", "bold"},
      {"<w:rPr><w:b/></w:rPr>", "<w:rPr><w:b w:val=\"1\"/></w:rPr>", "bold"},
      {"", "<w:rPr><w:szCs w:val=\"2\"/><w:sz w:val=\"2\"/></w:rPr>", "fontSize,fontSizeComplex"},
      {"<w:rPr><w:b/></w:rPr>", "<w:rPr><w:b/><w14:glow/></w:rPr>", "glow"},
      {"<w:rPr><w:b/></w:rPr>", "<w:rPr><w14:glow/></w:rPr>", "glow,bold"},
      {"<w:rPr><w:b/><w:sz w:val=\"4\"/></w:rPr>", "<w:rPr><w:b/><w:sz w:val=\"4\"/></w:rPr>", "-"},
      {"<w:rPr><w:color w:val=\"red\" w:rsidR=\"1\"/></w:rPr>", "<w:rPr><w:color w:rsidRPr=\"2\" w:val=\"red\"/></w:rPr>", "-"},
      {"<w:rPr><w:color w:val=\"red\"/></w:rPr>", "<w:rPr><w:color w:val=\"blue\"/></w:rPr>", "color"},
      // Another program's form of the same properties: written twice, a
      // font hint alone.
      {"<w:rPr><w:b/><w:bCs/></w:rPr>", "<w:rPr><w:b/><w:b/><w:bCs/></w:rPr>", "-"},
      {"<w:rPr><w:b w:val=\"0\"/></w:rPr>", "<w:rPr><w:b/><w:b w:val=\"0\"/></w:rPr>", "-"},
      {"<w:rPr><w:b/></w:rPr>", "<w:rPr><w:rFonts w:hint=\"eastAsia\"/><w:b/></w:rPr>", "-"},
      {"<w:rPr><w:rFonts w:ascii=\"Arial\"/></w:rPr>", "<w:rPr><w:rFonts w:ascii=\"Arial\" w:hint=\"eastAsia\"/></w:rPr>",
       "font"},
  };
  for (const auto& r : rows) {
    Dom dom;
    const auto flat = detect(dom, r.old_rpr, r.new_rpr);
    // The first atom is the letter a, which carries the run's properties; the paragraph mark is at
    // the other end of the list.
    const auto& a = flat.atoms.front();
    EXPECT_EQ(names_of(a), r.changed) << r.old_rpr << " / " << r.new_rpr;
    if (std::string(r.changed) == "-") {
      EXPECT_EQ(a.status, CorrelationStatus::Equal);
      // Unchanged atoms have no format change to point at, so the reads below must not be reached
      // for them.
      continue;
    }
    EXPECT_EQ(a.status, CorrelationStatus::FormatChanged);
    // The old properties are recorded exactly when the old run had a w:rPr, so the rows that start
    // from an empty string expect none. The new ones are required in every changed row, as each of
    // those has a w:rPr on its new side.
    EXPECT_EQ(a.format_change()->old_r_pr.has_value(), std::string(r.old_rpr).size() > 0);
    ASSERT_TRUE(a.format_change()->new_r_pr);
  }
}

// Runs of alike and of changed properties in turn, over two paragraphs,
// the second with changed paragraph properties, flattened as one equal
// sequence.
comparer::produce::FlatAtoms alike_runs_atoms(Dom& dom) {
  // Both forms give the same ten atoms: a b c d e f, a mark, g h, a mark. The modified form
  // differs in three places: bold on "cd", bold on "g" and centring on the second paragraph. The
  // italic on "f" is in both forms, so it is a property that must not count as a change. Detection
  // is not run here; callers get the atoms still Equal and paired.
  auto body = [](bool modified) {
    const std::string b = modified ? "<w:rPr><w:b/></w:rPr>" : "";
    const std::string jc = modified ? "<w:jc w:val=\"center\"/>" : "";
    return "<w:p><w:r><w:t>ab</w:t></w:r><w:r>" + b + "<w:t>cd</w:t></w:r><w:r><w:t>e</w:t></w:r>"
           "<w:r><w:rPr><w:i/></w:rPr><w:t>f</w:t></w:r></w:p><w:p><w:pPr>" + jc +
           "</w:pPr><w:r>" + b + "<w:t>g</w:t></w:r><w:r><w:t>h</w:t></w:r></w:p>";
  };
  std::vector<CorrelatedSequence> seqs(1);
  seqs[0].status = CorrelationStatus::Equal;
  seqs[0].before = units(dom, body(false));
  seqs[0].after = units(dom, body(true));
  return comparer::produce::flatten_to_comparison_unit_atom_list(dom, seqs);
}

TEST(Formatchg, AlikeRunsLeaveTheirNeighboursToBeTold) {
  // Each atom is told on its own runs, whatever the run before it gave.
  Dom dom;
  auto flat = alike_runs_atoms(dom);
  auto& atoms = flat.atoms;
  formatchg::detect_format_changes_in_atom_list(dom, atoms, true);
  std::string marks;
  // One character for each atom, so position tells which atom it is: counted from 0, the changes
  // sit at 2 and 3 (c and d), 7 (g) and 9 (the second mark). The "=" at 4 and 8 shows that a
  // change does not spill over onto the run after it.
  for (const auto& a : atoms) marks += a.status == CorrelationStatus::FormatChanged ? 'F' : '=';
  // a b c d e f mark, g h mark
  EXPECT_EQ(marks, "==FF===F=F");
}

TEST(Formatchg, ParagraphProperties) {
  struct Row {
    // The paragraph fields hold the children of w:pPr, without the w:pPr itself, because the
    // fixture adds that.
    const char* old_ppr;
    const char* new_ppr;
    const char* recorded;  // the old properties recorded, "-" for no change
  };
  // Left or start alignment reads as no alignment, and child order and rsid attributes do not
  // count. Where there is a change, the record keeps the old children but leaves out w:rPr and
  // w:pPrChange: an old side with only those two gives an empty w:pPr. With list keys, ids 7 and 9
  // under "k1" are alike, while id 7 under "k1" and "k2" is a change; without keys the ids
  // themselves decide.
  const Row rows[] = {
      {"<w:jc w:val=\"left\"/>", "", "-"},
      {"<w:jc w:val=\"start\"/>", "<w:jc w:val=\"left\"/>", "-"},
      {"", "<w:jc w:val=\"center\"/>", "<w:pPr/>"},
      // Only the alignment went: the record holds what else the paragraph
      // showed too, or rejecting would drop it.
      {"<w:jc w:val=\"center\"/><w:spacing w:after=\"0\"/>", "<w:spacing w:after=\"0\"/>",
       "<w:pPr><w:jc w:val=\"center\"/><w:spacing w:after=\"0\"/></w:pPr>"},
      {"<w:rPr><w:b/></w:rPr><w:pPrChange/>", "<w:ind w:left=\"5\"/>", "<w:pPr/>"},
      {"<w:ind w:left=\"5\"/><w:rPr><w:b/></w:rPr>", "", "<w:pPr><w:ind w:left=\"5\"/></w:pPr>"},
      {"<w:ind w:left=\"5\"/>", "<w:ind w:left=\"6\"/>", "<w:pPr><w:ind w:left=\"5\"/></w:pPr>"},
      {"<w:ind w:left=\"5\"/><w:spacing w:after=\"0\"/>", "<w:ind w:left=\"5\"/><w:spacing w:after=\"0\"/>", "-"},
      {"<w:ind w:left=\"5\" w:rsidR=\"1\"/>", "<w:ind w:rsidRPr=\"2\" w:left=\"5\"/>", "-"},
      {"<w:spacing w:after=\"0\"/><w:ind w:left=\"5\"/>", "<w:ind w:left=\"5\"/><w:spacing w:after=\"0\"/>", "-"},
      {"<w:tabs><w:tab w:val=\"left\" w:pos=\"5\"/></w:tabs>", "<w:tabs><w:tab w:val=\"left\" w:pos=\"6\"/></w:tabs>",
       "<w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"5\"/></w:tabs></w:pPr>"},
      // A leader of "none" is the default; a property written twice reads
      // as its last; the default paragraph style named is no style named.
      {"<w:tabs><w:tab w:val=\"left\" w:pos=\"5\"/></w:tabs>",
       "<w:tabs><w:tab w:val=\"left\" w:pos=\"5\" w:leader=\"none\"/></w:tabs>", "-"},
      {"<w:ind w:left=\"5\"/>", "<w:ind w:left=\"6\"/><w:ind w:left=\"5\"/>", "-"},
      {"", "<w:pStyle w:val=\"Normal\" pt:DefaultStyle=\"1\"/>", "-"},
      {"", "<w:pStyle w:val=\"Normal\"/>", "<w:pPr/>"},
      // Two list ids of one list read alike; the same id of two lists does not.
      {"<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"7\" pt:ListKey=\"k1\"/></w:numPr>",
       "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"9\" pt:ListKey=\"k1\"/></w:numPr>", "-"},
      {"<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"7\" pt:ListKey=\"k1\"/></w:numPr>",
       "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"7\" pt:ListKey=\"k2\"/></w:numPr>",
       "<w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"7\"/></w:numPr></w:pPr>"},
      {"<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"7\"/></w:numPr>",
       "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"9\"/></w:numPr>",
       "<w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"7\"/></w:numPr></w:pPr>"},
  };
  for (const auto& r : rows) {
    Dom dom;
    const auto flat = detect(dom, "", "", r.old_ppr, r.new_ppr);
    // The paragraph mark comes last, after the letters, and holds the w:pPr. The assertion below
    // stops the row if that order ever changes, since the later checks would then be reading a
    // letter.
    const auto& mark = flat.atoms.back();
    ASSERT_TRUE(comparer::lcs::atom_is_ppr(dom, mark));
    if (std::string(r.recorded) == "-") {
      EXPECT_EQ(mark.status, CorrelationStatus::Equal) << r.old_ppr;
      continue;
    }
    ASSERT_EQ(mark.status, CorrelationStatus::FormatChanged) << r.old_ppr;
    EXPECT_EQ(names_of(mark), "paragraphFormatting");
    // Bookkeeping attributes are dropped before the text is compared, which is why the rows with
    // pt:ListKey expect a record without it.
    std::string got = xmllinq::serialize::serialize_element(
        dom, comparer::finalize::drop_pt_bookkeeping(dom, *mark.format_change()->old_p_pr));
    const auto decl = got.find(" xmlns:w=");
    // Cuts the namespace declaration out through its closing quote. In <w:pPr xmlns:w="u"> decl is
    // 6, the quotes are at 15 and 17, and the length is 17 + 1 - 6 = 12, which leaves <w:pPr>.
    if (decl != std::string::npos) got.erase(decl, got.find('"', got.find('"', decl) + 1) + 1 - decl);
    // The rows write empty elements without a space before the slash. Each replacement shortens
    // the text by one character, so the loop comes to an end.
    for (std::size_t p; (p = got.find(" />")) != std::string::npos;) got.replace(p, 3, "/>");
    EXPECT_EQ(got, r.recorded) << r.old_ppr;
  }
}

// Paragraph properties of one shape recur with other values and in other
// orders within one story: every mark changes exactly when the normal forms
// of its two properties differ, however often their shapes were met.
TEST(Formatchg, ParagraphChangesFollowNormalFormsOverRecurringShapes) {
  struct Row {
    const char* old_ppr;
    const char* new_ppr;
  };
  // Neighbouring rows share a shape but not an answer: w:ind with 5 and 6 changes, with 5 and 5 it
  // does not. Others swap the values of two attributes, or the order of two w:tab elements, so an
  // answer kept by shape alone would show up as wrong.
  const Row rows[] = {
      {"<w:ind w:left=\"5\"/>", "<w:ind w:left=\"6\"/>"},
      {"<w:ind w:left=\"5\"/>", "<w:ind w:left=\"5\"/>"},
      {"<w:ind w:left=\"5\" pt:Unid=\"1\"/>", "<w:ind w:rsidR=\"3\" w:left=\"5\"/>"},
      {"<w:ind w:left=\"5\">x</w:ind>", "<w:ind w:left=\"5\"/>"},
      {"<w:spacing w:before=\"1\" w:after=\"2\"/>", "<w:spacing w:after=\"2\" w:before=\"1\"/>"},
      {"<w:spacing w:before=\"1\" w:after=\"2\"/>", "<w:spacing w:after=\"1\" w:before=\"2\"/>"},
      {"<w:tabs><w:tab w:val=\"left\" w:pos=\"5\"/></w:tabs>", "<w:tabs><w:tab w:val=\"left\" w:pos=\"6\"/></w:tabs>"},
      {"<w:tabs><w:tab w:val=\"left\" w:pos=\"6\"/></w:tabs>", "<w:tabs><w:tab w:val=\"left\" w:pos=\"6\"/></w:tabs>"},
      {"<w:tabs><w:tab w:pos=\"6\"/><w:tab w:pos=\"7\"/></w:tabs>", "<w:tabs><w:tab w:pos=\"7\"/><w:tab w:pos=\"6\"/></w:tabs>"},
      {"<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>",
       "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr>"},
      {"<w:numPr><pt:x/><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr>",
       "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr>"},
      {"<w:jc w:val=\"center\"/><w:ind w:left=\"5\"/>", "<w:ind w:left=\"5\"/>"},
      {"<w:jc w:val=\"left\"/><w:ind w:left=\"5\"/>", "<w:ind w:left=\"5\"/>"},
      {"<w:jc w:val=\"center\"/><w:ind w:left=\"5\"/>", "<w:ind w:left=\"6\"/>"},
      {"<w:pStyle w:val=\"A\"/><w:rPr><w:b/></w:rPr>", "<w:pStyle w:val=\"A\"/><w:rPr><w:i/></w:rPr>"},
      {"<w:pStyle w:val=\"A\"/>", "<w:pStyle w:val=\"B\"/><w:sectPr/>"},
  };
  // Each row forwards, backwards and forwards again.
  std::vector<std::pair<std::string, std::string>> pairs;
  // The 16 rows make 48 pairs. The middle pass swaps old and new, and the last repeats the first
  // after all the shapes have been met, so an answer that depended on earlier paragraphs would
  // differ between passes.
  for (int pass = 0; pass < 3; ++pass)
    for (const Row& r : rows)
      pass == 1 ? pairs.emplace_back(r.new_ppr, r.old_ppr) : pairs.emplace_back(r.old_ppr, r.new_ppr);
  std::string old_body;
  std::string new_body;
  for (const auto& [o, n] : pairs) {
    // All pairs go into one body for each side, one paragraph per pair, so that a single detection
    // call sees every shape come back. Paragraph order is the only link from a mark to its pair.
    old_body += "<w:p><w:pPr>" + o + "</w:pPr><w:r><w:t>ab</w:t></w:r></w:p>";
    new_body += "<w:p><w:pPr>" + n + "</w:pPr><w:r><w:t>ab</w:t></w:r></w:p>";
  }
  Dom dom;
  std::vector<CorrelatedSequence> seqs(1);
  seqs[0].status = CorrelationStatus::Equal;
  seqs[0].before = units(dom, old_body);
  seqs[0].after = units(dom, new_body);
  auto flat = comparer::produce::flatten_to_comparison_unit_atom_list(dom, seqs);
  auto& atoms = flat.atoms;
  // Worked out before detection runs, one entry per paragraph mark: the paired atom holds the old
  // properties and the atom itself the new ones.
  std::vector<bool> expected;
  for (const auto& a : atoms)
    if (comparer::lcs::atom_is_ppr(dom, a))
      expected.push_back(formatchg::normalize_para_properties(dom, a.paired()->content) !=
                         formatchg::normalize_para_properties(dom, a.content));
  // k below indexes both expected and pairs, so their sizes must agree before the walk starts.
  ASSERT_EQ(expected.size(), pairs.size());
  formatchg::detect_format_changes_in_atom_list(dom, atoms, true);
  std::size_t k = 0;
  for (const auto& a : atoms) {
    if (!comparer::lcs::atom_is_ppr(dom, a)) continue;
    EXPECT_EQ(a.status == CorrelationStatus::FormatChanged, expected[k])
        << pairs[k].first << " / " << pairs[k].second;
    // Counts marks, not atoms: letters are passed over above without moving it.
    ++k;
  }
  // The rows hold both answers.
  EXPECT_NE(std::count(expected.begin(), expected.end(), true), 0);
  EXPECT_NE(std::count(expected.begin(), expected.end(), false), 0);
}

TEST(Formatchg, MarkRunPropertiesRecordedOnlyWhenTheyDiffer) {
  Dom dom;
  // Losing w:ind makes the mark change in both halves of this test. Here its run properties are
  // bold on both sides, so only the new ones are recorded; below, italic becomes bold and the old
  // ones are recorded as well.
  auto flat = detect(dom, "", "", "<w:ind w:left=\"5\"/><w:rPr><w:b/></w:rPr>", "<w:rPr><w:b/></w:rPr>");
  const auto& atoms = flat.atoms;
  ASSERT_EQ(atoms.back().status, CorrelationStatus::FormatChanged);
  EXPECT_FALSE(atoms.back().format_change()->old_r_pr);
  EXPECT_TRUE(atoms.back().format_change()->new_r_pr);
  // The reference atoms is bound to the member of flat, so after this assignment it reads the
  // second result.
  flat = detect(dom, "", "", "<w:ind w:left=\"5\"/><w:rPr><w:i/></w:rPr>", "<w:rPr><w:b/></w:rPr>");
  EXPECT_TRUE(atoms.back().format_change()->old_r_pr);
}

TEST(Formatchg, StretchesOfChangedOrUnpairedAtomsLeaveTheRestAsTold) {
  // The list of the test above with every choice of its atoms made
  // inserted, deleted or unpaired: those stay as they were, and every other
  // atom is told as when all were equal.
  Dom dom;
  const auto flat = alike_runs_atoms(dom);
  const auto& atoms = flat.atoms;
  const std::string told = "==FF===F=F";
  ASSERT_EQ(atoms.size(), told.size());
  // Equal is the third choice because it stands for the unpaired case: the loop takes the pair
  // away from atoms given that status.
  const CorrelationStatus others[] = {CorrelationStatus::Inserted, CorrelationStatus::Deleted,
                                      CorrelationStatus::Equal};
  // Each number is a set of atoms, bit k standing for atom k, so the ten atoms give 1024 sets. For
  // choice 5, bits 0 and 2 are on: atom 0 takes others[5 % 3], Equal and unpaired, and atom 2
  // takes others[7 % 3], Deleted. Atom 3 is left alone and must still come out as F.
  for (std::size_t choice = 0; choice < (std::size_t{1} << atoms.size()); ++choice) {
    // Detection edits the list it is given, so every choice starts from a new copy of the
    // untouched atoms.
    auto list = atoms;
    for (std::size_t k = 0; k < list.size(); ++k) {
      if (!(choice >> k & 1)) continue;
      list[k].status = others[(choice + k) % 3];
      if (list[k].status == CorrelationStatus::Equal) list[k].set_paired(nullptr);
    }
    formatchg::detect_format_changes_in_atom_list(dom, list, true);
    for (std::size_t k = 0; k < list.size(); ++k) {
      if (choice >> k & 1) {
        EXPECT_EQ(list[k].status, others[(choice + k) % 3]) << choice << " " << k;
        // An altered atom must gain no details either. For the unpaired ones this matters most, as
        // they still have the status Equal that detection looks at.
        EXPECT_EQ(list[k].format_change(), nullptr) << choice << " " << k;
      } else {
        EXPECT_EQ(list[k].status == CorrelationStatus::FormatChanged ? 'F' : '=', told[k]) << choice << " " << k;
      }
    }
  }
}

TEST(Formatchg, SwitchedOffOrUnpairedNothingChanges) {
  Dom dom;
  // Both the run and the paragraph properties differ here, so only the switch keeps the atoms
  // Equal. The range is a member of the returned value itself, which keeps that value alive for
  // the whole loop.
  for (const auto& a : detect(dom, "", "<w:rPr><w:b/></w:rPr>", "", "<w:jc w:val=\"center\"/>", false).atoms)
    EXPECT_EQ(a.status, CorrelationStatus::Equal);
  auto flat = detect(dom, "", "<w:rPr><w:b/></w:rPr>");
  auto& atoms = flat.atoms;
  // The first detection has already marked this atom for its added bold. Status, details and pair
  // are all put back by hand, so that the second call meets an Equal atom with nothing to compare
  // against.
  atoms.front().status = CorrelationStatus::Equal;
  atoms.front().clear_format_change();
  atoms.front().set_paired(nullptr);
  formatchg::detect_format_changes_in_atom_list(dom, atoms, true);
  EXPECT_EQ(atoms.front().status, CorrelationStatus::Equal);
}

TEST(Formatchg, FriendlyNames) {
  // Each local name must be strictly less than the next, which rules out duplicates as well as
  // disorder. A new entry has to go in at its sorted place, and the count below has to follow.
  for (std::size_t k = 1; k < formatchg::FRIENDLY_NAMES.size(); ++k)
    EXPECT_LT(formatchg::FRIENDLY_NAMES[k - 1].local, formatchg::FRIENDLY_NAMES[k].local);
  EXPECT_EQ(formatchg::FRIENDLY_NAMES.size(), 25u);
  EXPECT_EQ(formatchg::friendly_property_name("rFonts"), "font");
  EXPECT_EQ(formatchg::friendly_property_name("vanish"), "hidden");
  // A name that is not in the table comes back as it is. Case counts: "B" is not the bold property
  // "b".
  EXPECT_EQ(formatchg::friendly_property_name("B"), "B");
  EXPECT_EQ(formatchg::friendly_property_name(""), "");
}

TEST(Formatchg, NormalForms) {
  Dom dom;
  const NodeId body = comparer_test::parse_body(
      dom,
      "<w:pPr pt:Unid=\"1\"><w:spacing w:before=\"1\" w:after=\"2\"/><w:ind w:left=\"3\"/><w:rPr/><w:jc w:val=\"left\"/></w:pPr>"
      "<w:pPr><w:ind w:rsidR=\"9\" w:left=\"3\"/><w:spacing w:after=\"2\" w:before=\"1\"/></w:pPr>"
      "<w:pPr><w:rPr><w:b/></w:rPr><w:sectPr/></w:pPr>");
  const auto p = dom.elements(body);
  // The two differ in child order, attribute order, bookkeeping attributes, an empty w:rPr and a
  // left alignment, and none of these may reach the normal form. The third element has only w:rPr
  // and w:sectPr, which leaves nothing.
  EXPECT_EQ(formatchg::normalize_para_properties(dom, p[0]), formatchg::normalize_para_properties(dom, p[1]));
  EXPECT_EQ(formatchg::normalize_para_properties(dom, p[2]), "");
  const NodeId projected = formatchg::project_para_properties_for_change(dom, p[0]);
  // Of the four children only w:spacing and w:ind remain; w:rPr and the left alignment are gone.
  // Projecting must not alter the normal form, as the next check shows.
  EXPECT_EQ(dom.elements(projected).size(), 2u);
  EXPECT_EQ(formatchg::normalize_para_properties(dom, projected), formatchg::normalize_para_properties(dom, p[0]));
  // No run properties and an empty w:rPr are equal; a w:rPr holding w:b is not equal to none.
  EXPECT_TRUE(formatchg::are_run_properties_equal(dom, std::nullopt, *dom.element(p[0], W::r_pr())));
  EXPECT_FALSE(formatchg::are_run_properties_equal(dom, std::nullopt, *dom.element(p[2], W::r_pr())));
}

// Signatures are remembered between calls and trees: each row's two
// elements, read in two separate trees and in both orders, sign alike
// exactly when the row says so, and signing leaves the tree as it was.
TEST(Formatchg, PropSignatureAcrossTrees) {
  struct Row {
    std::string_view a;
    std::string_view b;
    bool same;
  };
  // Rsid attributes are left out whatever their case, and pt attributes too. The element name,
  // attribute names and full values all count, so 3 differs from 30, and an attribute with an
  // empty value differs from a missing one.
  const Row rows[] = {
      {"<w:ind w:left=\"3\" w:right=\"4\"/>", "<w:ind w:right=\"4\" w:left=\"3\"/>", true},
      {"<w:ind w:left=\"3\" w:RSIDR=\"1\"/>", "<w:ind w:left=\"3\" pt:Unid=\"7\"/>", true},
      {"<w:ind w:left=\"3\"/>", "<w:ind w:left=\"30\"/>", false},
      {"<w:ind w:left=\"3\"/>", "<w:ind w:right=\"3\"/>", false},
      {"<w:ind w:left=\"3\"/>", "<w:spacing w:left=\"3\"/>", false},
      {"<w:ind/>", "<w:ind w:left=\"\"/>", false},
  };
  for (const Row& row : rows) {
    for (const bool swap : {false, true}) {
      Dom first;
      Dom second;
      const NodeId x = dom_first_element(first, swap ? row.b : row.a);
      const NodeId y = dom_first_element(second, swap ? row.a : row.b);
      // Sizes are taken before any signing, to show afterwards that no nodes were added to either
      // tree.
      const std::size_t sizes[] = {first.size(), second.size()};
      const std::string sx = formatchg::prop_signature(first, x);
      const std::string sy = formatchg::prop_signature(second, y);
      EXPECT_EQ(sx == sy, row.same) << row.a << " / " << row.b;
      // Signing the same element again, after another tree has been signed in between, must give
      // the same text.
      EXPECT_EQ(formatchg::prop_signature(first, x), sx);
      EXPECT_EQ(first.size(), sizes[0]);
      EXPECT_EQ(second.size(), sizes[1]);
    }
  }
}

// The name test answers as name_is does over a walk that meets names again,
// text nodes and an element of the same local name in another namespace.
TEST(Formatchg, NameTestAnswersAsNameIs) {
  Dom dom;
  const NodeId body = comparer_test::parse_body(
      dom, "<w:p><w:pPr/><w:r><w:t>a</w:t></w:r><w:pPr/>x<m:pPr/><w:pPr/><w:r><w:t>b</w:t></w:r></w:p>");
  std::vector<NodeId> nodes;
  dom.walk_descendant_nodes(body, nodes);
  // One test object serves the whole walk, so whatever it keeps from one node is put to use on the
  // next.
  formatchg::NameTest test(dom, W::p_pr());
  std::size_t marks = 0;
  for (const NodeId n : nodes) {
    EXPECT_EQ(test(n), dom.name_is(n, W::p_pr())) << xmllinq::to_string(n);
    // The three w:pPr elements are counted and m:pPr is not. The total also guards against both
    // sides agreeing only because they answer false throughout.
    marks += test(n);
  }
  EXPECT_EQ(marks, 3u);
}

}  // namespace

// Tables of one look read alike by their widths in twips, within the
// rounding of each number, or else by the widths after a ';' (the parts of
// a table as wide as a share of the text width) where both give them, or a
// cell's by the width its grid gives it (after a '|') where one of them
// gives it.
TEST(Formatchg, TableWidthsInTwipsOrAsPartsOfAShare) {
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    bool alike;
  };
  // Each number may be off by one: 4679 matches 4680, but 4677 does not. In the share case 3960
  // and 4320 are far apart, yet the parts 5000,5000 and 4999,5001 are within one, so the tables
  // are alike. For cells, "4428|4315" matches "4315!" through its grid width, but not a plain
  // "4315". When both cells have a grid width, the stated widths decide: 4428 on both sides is
  // alike even with grids of 4315 and 3000.
  const Case cases[] = {
      {"the same twips", "9360,0,4680,4680", "9360,0,4680,4680", true},
      {"columns a twip apart", "9360,0,4680,4680", "9359,0,4679,4680", true},
      {"a column three twips apart", "9360,0,4680,4680", "9360,0,4677,4683", false},
      {"other twips, the same parts of the same share", "8640,0,3960,3960;pct:5000,0,5000,5000",
       "8640,0,4320,4320;pct:5000,0,4999,5001", true},
      {"other twips, other parts", "8640,0,3960,3960;pct:5000,0,5000,5000", "8640,0,2880,5760;pct:5000,0,3333,6667",
       false},
      {"the same parts of another share", "8640,0,3960,3960;pct:5000,0,5000,5000",
       "6912,0,3456,3456;pct:4000,0,5000,5000", false},
      {"parts on one side only", "8640,0,3960,3960;pct:5000,0,5000,5000", "8640,0,4320,4320", false},
      {"a measure of another kind", "pct:5000,0,3960,3960", "9360,0,3960,3960", false},
      // A cell's width after a '|': the width its table's grid gives it,
      // read against a cell of a row laid out by its stated widths ('!').
      {"a cell stating more than its grid gives it, against a fixed cell of the grid's width", "4428|4315",
       "4315!", true},
      {"a cell stating more than its grid gives it, against a cell of content of the grid's width", "4428|4315",
       "4315", false},
      {"a cell stating more than its grid gives it, against a fixed cell of another width", "4428|4315", "4000!",
       false},
      {"two cells stating other widths than their grids give them", "4428|4315", "3000|4315", false},
      {"two cells stating alike widths, their grids apart", "4428|4315", "4428|3000", true},
      {"fixed cells a twip apart", "4315!", "4316!", true},
      {"fixed cells of other widths", "4428!", "4315!", false},
  };
  for (const Case& c : cases) {
    Dom dom;
    const NodeId body = comparer_test::parse_body(dom, "<w:tbl/><w:tbl/>");
    const auto tables = dom.elements(body);
    const xmllinq::XName look = namespaces::PT::name("Look"), widths = namespaces::PT::name("Widths");
    // Both tables get the same look, so the widths alone decide the answer.
    for (const NodeId t : tables) dom.set_attribute_value(t, look, "same");
    dom.set_attribute_value(tables[0], widths, c.a);
    dom.set_attribute_value(tables[1], widths, c.b);
    EXPECT_EQ(formatchg::same_table_look(dom, tables[0], tables[1]), c.alike) << c.name;
    // Asked again with the tables swapped, as the answer must not depend on which one comes first.
    EXPECT_EQ(formatchg::same_table_look(dom, tables[1], tables[0]), c.alike) << c.name;
  }
}
