/*
 * Checks the rewriting of Strict Open XML URIs into their Transitional forms, first on the two URI
 * tables and then on whole packages. A package is built in memory, passed through the translation,
 * then reopened and compared part by part. Both package tests use the same fixture, whose entry
 * order matters because some assertions pick its entries by index.
 */
#include "strict_translation.h"

#include <gtest/gtest.h>

#include <set>

#include "support/zip_builder.h"
#include "zip/reader.h"

namespace {

using testzip::RawEntry;

const std::string S = "http://purl.oclc.org/ooxml";
const std::string T = "http://schemas.openxmlformats.org";

std::map<std::string, std::string> entries_of(const std::string& bytes) {
  std::map<std::string, std::string> out;
  auto archive = zip::open(bytes);
  EXPECT_TRUE(archive);
  for (const auto& e : archive->entries) {
    std::string data;
    EXPECT_TRUE(zip::read(*archive, e, UINT64_MAX, data));
    out[e.name] = data;
  }
  return out;
}

// Entries 4, 5 and 6 are read back by index in RewritesUrisInAttributesOnly, so inserting anything
// before them means moving those indices. The lone byte E9 makes latin1.xml invalid as UTF-8, and
// the last argument 0 stores the image uncompressed.
std::vector<RawEntry> strict_package() {
  return {
      {"[Content_Types].xml", "<Types xmlns=\"" + T + "/package/2006/content-types\"/>"},
      {"_rels/", ""},
      {"_rels/.rels",
       "<Relationships xmlns=\"" + T + "/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" + S + "/officeDocument/relationships/officeDocument\" Target=\"word/document.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"" + S + "/officeDocument/relationships/metadata/thumbnail\" Target=\"t.jpeg\"/>"
       "<Relationship Id=\"rId3\" Type=\"" + S + "/officeDocument/relationships/hyperlink\" Target=\"" + S +
           "/officeDocument/relationships/hyperlink\" TargetMode=\"External\"/>"
       "</Relationships>"},
      {"word/document.xml",
       "<w:document xmlns:w=\"" + S + "/wordprocessingml/main\" xmlns:c=\"" + S +
           "/officeDocument/relationships/customXml\"><w:body><w:p><w:r><w:t>see " + S +
           "/wordprocessingml/main</w:t></w:r></w:p></w:body></w:document>"},
      {"word/UPPER.XML", "<x xmlns=\"" + S + "/wordprocessingml/main\"/>"},
      {"word/latin1.xml", "<x xmlns=\"" + S + "/wordprocessingml/main\">caf\xE9</x>"},
      {"word/media/a.png", "PNG" + S + "/drawingml/main", 0},
  };
}

TEST(StrictTables, SizesAndOrder) {
  const auto ns = strict_translation::namespace_sorted();
  const auto rel = strict_translation::relationship_sorted();
  ASSERT_EQ(ns.size(), 25u);
  ASSERT_EQ(rel.size(), 79u);
  // Neighbours may tie in length, hence GE. With longer URIs first, one that is a prefix of
  // another can only come after it.
  for (std::size_t i = 1; i < ns.size(); ++i) EXPECT_GE(ns[i - 1].first.size(), ns[i].first.size());
  for (std::size_t i = 1; i < rel.size(); ++i) EXPECT_GE(rel[i - 1].first.size(), rel[i].first.size());
  EXPECT_EQ(ns[0].first, "http://purl.oclc.org/ooxml/officeDocument/relationships/customXml");
  EXPECT_EQ(ns[0].second, "http://schemas.openxmlformats.org/officeDocument/2006/customXml");
  EXPECT_EQ(ns[24].first, "http://purl.oclc.org/ooxml/drawingml/main");
  EXPECT_EQ(rel[0].first, "http://purl.oclc.org/ooxml/officeDocument/relationships/mailMergeRecipientData");
  EXPECT_EQ(rel[78].second, "http://schemas.openxmlformats.org/officeDocument/2006/relationships/tags");
  // The set drops repeats, so a size of 79 proves that no Strict URI is listed twice.
  std::set<std::string> strict;
  for (const auto& p : rel) strict.insert(p.first);
  EXPECT_EQ(strict.size(), 79u);
}

TEST(StrictTranslation, RewritesUrisInAttributesOnly) {
  const std::string input = testzip::build(strict_package());
  const std::string out = strict_translation::strict_to_transitional_docx_within(input, 1 << 20, 1 << 24);
  // Refused input comes back unchanged, so without this stop the checks below would run on the
  // source package.
  ASSERT_NE(out, input);
  auto archive = zip::open(out);
  ASSERT_TRUE(archive);
  std::vector<std::string> names;
  for (const auto& e : archive->entries) {
    names.push_back(e.name);
    // The image went in with method 0, so finding 8 on it shows that it was compressed anew. Date
    // 0x21 is month 1, day 1 of DOS year 0, that is 1 January 1980.
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.dos_date, 0x21);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                             "word/UPPER.XML", "word/latin1.xml", "word/media/a.png"}));
  auto parts = entries_of(out);
  auto src = strict_package();
  // A missing part would yield an empty string here and fail the searches below. References into a
  // std::map stay valid while later lookups insert.
  const std::string& rels = parts["_rels/.rels"];
  EXPECT_NE(rels.find("Type=\"" + T + "/officeDocument/2006/relationships/officeDocument\""), std::string::npos);
  // This type moves to the package branch, not to officeDocument/2006 like the one above, so
  // swapping a common prefix would not be enough.
  EXPECT_NE(rels.find("Type=\"" + T + "/package/2006/relationships/metadata/thumbnail\""), std::string::npos);
  // An external target that happens to spell a Strict URI is not a type.
  EXPECT_NE(rels.find("Target=\"" + S + "/officeDocument/relationships/hyperlink\""), std::string::npos);
  const std::string& doc = parts["word/document.xml"];
  EXPECT_NE(doc.find("xmlns:w=\"" + T + "/wordprocessingml/2006/main\""), std::string::npos);
  EXPECT_NE(doc.find("xmlns:c=\"" + T + "/officeDocument/2006/customXml\""), std::string::npos);
  EXPECT_NE(doc.find("<w:t>see " + S + "/wordprocessingml/main</w:t>"), std::string::npos);
  EXPECT_EQ(parts["word/UPPER.XML"], src[4].data);
  EXPECT_EQ(parts["word/latin1.xml"], src[5].data);
  EXPECT_EQ(parts["word/media/a.png"], src[6].data);
}

TEST(StrictTranslation, UnchangedInputs) {
  const std::string transitional = testzip::build(testzip::minimal_docx());
  EXPECT_EQ(strict_translation::strict_to_transitional_docx_within(transitional, 1 << 20, 1 << 24), transitional);
  EXPECT_EQ(strict_translation::strict_to_transitional_docx_within("not a zip", 1 << 20, 1 << 24), "not a zip");
  const std::string strict = testzip::build(strict_package());
  // Each of the two limits is made too small in turn, and either one alone has the package
  // returned as it came.
  EXPECT_EQ(strict_translation::strict_to_transitional_docx_within(strict, 100, 1 << 24), strict);
  EXPECT_EQ(strict_translation::strict_to_transitional_docx_within(strict, 1 << 20, 300), strict);
  // The Strict host and path occur here only in text and without a known ending, so there is
  // nothing to rewrite.
  const std::string mention = testzip::build({{"a.xml", "<a>purl.oclc.org/ooxml/unknown</a>"}});
  EXPECT_EQ(strict_translation::strict_to_transitional_docx_within(mention, 1 << 20, 1 << 24), mention);
}

}  // namespace
