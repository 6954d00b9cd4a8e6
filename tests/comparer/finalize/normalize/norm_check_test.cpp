/*
 * Checks how a redline reads and whether its markup holds together, first on small inline
 * fragments and then on fixture documents put through the full comparison. The inline tests load a
 * fragment and pass its root to the reading or the problem check. The fixture tests read a pair of
 * .docx files, compare them, open the result as a package and examine its parts or its main text.
 * No state passes between tests, so they can run in any order.
 */
#include "comparer/finalize/normalize/norm_check.h"

#include <gtest/gtest.h>

#include "comparer/finalize/norm_support.h"

namespace {

using namespace comparer::finalize;

// The flag picks the reading: true accepts the changes, false rejects them. The first paragraph
// gives "ab" or "ac". The second has an inserted mark and inserted text, so rejecting drops the
// whole entry rather than leaving an empty string; the third, deleted throughout, vanishes on
// accepting in the same way. A w:tab reads as a tab character.
TEST(FinalizeNormCheck, Readings) {
  auto d = norm_test::load(
      "<w:body><w:p><w:r><w:t>a</w:t></w:r><w:ins><w:r><w:t>b</w:t></w:r></w:ins><w:del><w:r><w:delText>c</w:delText>"
      "</w:r></w:del></w:p><w:p><w:pPr><w:rPr><w:ins/></w:rPr></w:pPr><w:ins><w:r><w:t>d</w:t><w:tab/></w:r></w:ins></w:p>"
      "<w:p><w:pPr><w:rPr><w:del/></w:rPr></w:pPr><w:del><w:r><w:delText>e</w:delText></w:r></w:del></w:p>"
      "<w:p><w:r><w:t>f</w:t></w:r></w:p></w:body>");
  EXPECT_EQ(paragraph_reading(d.dom, d.root, true), (std::vector<std::string>{"ab", "d\t", "f"}));
  EXPECT_EQ(paragraph_reading(d.dom, d.root, false), (std::vector<std::string>{"ac", "e", "f"}));
}

TEST(FinalizeNormCheck, RedlineProblems) {
  struct Row {
    const char* inner;
    std::size_t problems;
  };
  // The counts are exact. A range end may repeat the id of its start, and an id held by a comment
  // range counts as taken, so an insertion numbered 2 passes after a comment numbered 1 but is one
  // problem when it stands alone. One id shared by two revisions gives two problems. The last
  // three rows cover child order: w:pPr behind a run, w:jc ahead of w:pStyle, and a correct order
  // ending in w:pPrChange.
  const Row rows[] = {
      {"<w:ins w:id=\"1\"/><w:moveFromRangeStart w:id=\"2\"/><w:moveFromRangeEnd w:id=\"2\"/><w:del w:id=\"3\"/>", 0},
      {"<w:commentRangeStart w:id=\"1\"/><w:ins w:id=\"2\"/>", 0},
      {"<w:ins w:id=\"2\"/>", 1},
      {"<w:ins w:id=\"1\"/><w:del w:id=\"1\"/>", 2},
      {"<w:p><w:r/><w:pPr/></w:p>", 1},
      {"<w:pPr><w:jc/><w:pStyle/></w:pPr>", 1},
      {"<w:pPr><w:pStyle/><w:jc/><w:pPrChange/></w:pPr>", 0},
  };
  for (const auto& row : rows) {
    auto d = norm_test::load(row.inner);
    EXPECT_EQ(redline_problems(d.dom, d.root).size(), row.problems) << row.inner;
  }
  // Markup that does not parse has to come back as a problem; an empty result would look the same
  // as a valid part.
  EXPECT_FALSE(redline_part_problems("<w:document><w:p></w:document>").empty());
  EXPECT_TRUE(redline_part_problems(norm_test::wrap("<w:ins w:id=\"1\"/>")).empty());
}

}  // namespace

#include <fstream>
#include <sstream>

#include "comparer/finalize/normalize/scratch.h"
#include "comparer/settings.h"
#include "document_comparer/compare.h"
#include "opc/package.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

// Binary mode keeps the zip bytes unchanged on platforms that translate line ends. A file that
// cannot be opened gives an empty string, not an error.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(QRV_FIXTURE_DIR) + "/normalize/" + name, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// Every XML part the redline of each fixture pair holds keeps the
// invariants, and its main part reads as the modified document when
// accepted and as the original when rejected.
TEST(FinalizeNormCheck, FixtureRedlinesKeepInvariants) {
  for (const std::string name : {"contract", "table", "notes", "header-lists", "review"}) {
    const std::string original = read_fixture(name + ".docx");
    const std::string modified = read_fixture(name + ".modified.docx");
    // A fixture that cannot be read arrives as an empty string, so the test stops here with the
    // pair's name instead of failing later inside the comparison.
    ASSERT_FALSE(original.empty()) << name;
    const auto redline = document_comparer::compare_documents_impl(original, modified, comparer::DuzAzizazuvSettings{});
    ASSERT_TRUE(redline.has_value()) << name;
    const auto package = opc::PartFs::open(*redline);
    ASSERT_TRUE(package.has_value()) << name;
    for (const auto& part : package->parts()) {
      // Relationship parts end in .rels and the content type list lies outside word/, so neither
      // reaches the check.
      if (!part.ends_with(".xml") || !part.starts_with("word/")) continue;
      const auto text = package->part_string(part);
      ASSERT_TRUE(text.has_value());
      // Each problem is a failure of its own that does not stop the test, so one run lists them
      // for every pair and part it gets to.
      for (const auto& problem : comparer::finalize::redline_part_problems(*text)) {
        ADD_FAILURE() << name << " " << part << ": " << problem;
      }
      // What the package finishing loop writes once the annotation
      // namespace is stripped holds no trace of it.
      xmllinq::Dom dom;
      const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
      ASSERT_TRUE(root.has_value());
      comparer::finalize::strip_annotation_namespace(dom, *root);
      // The search is for the shared beginning of the namespace name, so a leftover attribute,
      // declaration or longer name under it fails alike.
      EXPECT_EQ(xmllinq::serialize::serialize_element(dom, *root).find("urn:quorvel:"), std::string::npos)
          << name << " " << part;
    }
  }
}

}  // namespace

namespace {

// Gives a failed step as a single marker entry, such as "<no package>", so that the comparison in
// the caller prints which step went wrong.
std::vector<std::string> main_part_reading(const std::string& docx, bool accept) {
  const auto package = opc::PartFs::open(docx);
  if (!package) return {"<no package>"};
  const auto main = package->main_document_part();
  const auto text = main ? package->part_string(*main) : std::nullopt;
  if (!text) return {"<no main part>"};
  xmllinq::Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
  if (!root) return {"<no root>"};
  return comparer::finalize::paragraph_reading(dom, *root, accept);
}

// Accepting every change of a fixture's redline reads as the modified
// document, rejecting every change as the original.
TEST(FinalizeNormCheck, FixtureRedlinesReadAsBothInputs) {
  for (const std::string name : {"contract", "table", "notes", "header-lists", "review"}) {
    const std::string original = read_fixture(name + ".docx");
    const std::string modified = read_fixture(name + ".modified.docx");
    const auto redline = document_comparer::compare_documents_impl(original, modified, comparer::DuzAzizazuvSettings{});
    ASSERT_TRUE(redline.has_value()) << name;
    EXPECT_EQ(main_part_reading(*redline, true), main_part_reading(modified, true)) << name;
    // The original is read with its own changes accepted even though the redline is rejected:
    // revisions already in an input count as accepted before the comparison, and rejecting leads
    // back to that text.
    EXPECT_EQ(main_part_reading(*redline, false), main_part_reading(original, true)) << name;
  }
}

}  // namespace
