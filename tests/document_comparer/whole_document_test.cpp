/*
 * Accepts or rejects the revisions of tracked .docx fixtures and compares the outcome with the
 * document each should give: the modified one after accepting, the original after rejecting.
 * paragraph_texts reduces both sides to one string per paragraph, so differences in formatting or
 * run boundaries do not count. One more test passes bytes that are no package and checks the
 * error.
 */
#include "document_comparer/whole_document.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "namespaces.h"
#include "opc/package.h"
#include "xmllinq/dom.h"
#include "xmllinq/parse.h"

namespace {

// Binary mode keeps the zip bytes unchanged on platforms that translate line ends. A path that
// cannot be opened yields an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The text of every body paragraph of the main part, in order.
std::vector<std::string> paragraph_texts(const std::string& docx) {
  auto package = opc::PartFs::open(docx);
  EXPECT_TRUE(package.has_value());
  // EXPECT_TRUE records a failure but carries on, so this return keeps the lines below from
  // dereferencing an empty result.
  if (!package) return {};
  auto text = package->part_string(*package->main_document_part());
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(dom, *text);
  std::vector<std::string> out;
  // Descendants include paragraphs inside table cells. An empty paragraph still adds an empty
  // string, so a lost or extra one changes the vector.
  for (auto p : dom.descendants(*dom.root(doc), namespaces::W::p())) {
    std::string s;
    for (auto t : dom.descendants(p, namespaces::W::name("t"))) s += dom.value(t);
    out.push_back(s);
  }
  return out;
}

class AcceptFixture : public testing::TestWithParam<const char*> {};

TEST_P(AcceptFixture, AcceptingAllGivesTheModifiedText) {
  const std::string dir = std::string(QRV_FIXTURE_DIR) + "/changes/";
  const std::string name = GetParam();
  auto accepted = document_comparer::accept_revisions(read_file(dir + name + ".tracked.docx"));
  ASSERT_TRUE(accepted.has_value()) << accepted.error().display();
  EXPECT_EQ(paragraph_texts(*accepted), paragraph_texts(read_file(dir + name + ".modified.docx")));
  // No revision markup is left in the main part.
  auto package = opc::PartFs::open(*accepted);
  const auto main = *package->part_string(*package->main_document_part());
  // The blank after the first four names keeps "<w:del " from matching w:delText and "<w:ins "
  // from matching w:insideH.
  for (const char* marker : {"<w:ins ", "<w:del ", "<w:moveFrom ", "<w:moveTo ", "w:rPrChange", "w:pPrChange"}) {
    EXPECT_EQ(main.find(marker), std::string::npos) << marker;
  }
}

INSTANTIATE_TEST_SUITE_P(WholeDocument, AcceptFixture,
                         testing::Values("contract", "header-lists", "notes", "table"));

TEST(AcceptRevisions, AdmissionRefusalIsRelabelledInput) {
  auto out = document_comparer::accept_revisions("not a zip archive at all");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, opc::PackageError::Kind::Io);
  // Only the label is searched for, so the wording around it may change freely.
  EXPECT_NE(out.error().display().find(": input document: "), std::string::npos) << out.error().display();
}

}  // namespace

namespace {

class RejectFixture : public testing::TestWithParam<const char*> {};

TEST_P(RejectFixture, RejectingAllGivesTheOriginalText) {
  const std::string dir = std::string(QRV_FIXTURE_DIR) + "/changes/";
  const std::string name = GetParam();
  auto rejected = document_comparer::reject_revisions(read_file(dir + name + ".tracked.docx"));
  ASSERT_TRUE(rejected.has_value()) << rejected.error().display();
  EXPECT_EQ(paragraph_texts(*rejected), paragraph_texts(read_file(dir + name + ".docx")));
}

INSTANTIATE_TEST_SUITE_P(WholeDocument, RejectFixture,
                         testing::Values("contract", "header-lists", "notes", "table"));

}  // namespace
