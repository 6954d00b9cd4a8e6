/*
 * Builds small word-processing packages in memory, accepts or rejects their tracked changes
 * through document_comparer, and checks that comments, people entries, footnotes and endnotes that
 * lost their last reference are removed too. rel() and docx() assemble the input zip, the resolved
 * bytes are reopened with opc::PartFs, and the checks look for substrings in the part text. The
 * expected strings therefore depend on how the serializer writes attributes and empty elements.
 */
#include "revision_processor/comments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document_comparer/whole_document.h"
#include "support/zip_builder.h"

namespace {

const std::string W = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
const std::string REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Overwrites the third entry of minimal_docx(), so that entry has to be the main document part.
// The extra parts are only added to the zip; what ties them to the document is their entry in
// rels.
std::string docx(const std::string& body, const std::string& rels, const std::vector<testzip::RawEntry>& extra) {
  auto entries = testzip::minimal_docx();
  entries[2].data = "<w:document " + W + "><w:body>" + body + "</w:body></w:document>";
  entries.push_back({"word/_rels/document.xml.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + rels +
                         "</Relationships>"});
  for (const auto& e : extra) entries.push_back(e);
  return testzip::build(entries);
}

// The values are pasted in unescaped, so they must be valid inside an XML attribute. Targets are
// relative to the folder of the document part: c/comments1.xml means word/c/comments1.xml.
std::string rel(const std::string& id, const std::string& type, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"/>";
}

// Accepting removes the deleted run and with it the only reference to comment 1, so that comment
// and its author X go. Comment 2 is still referenced and keeps Y in the people part. The comments
// part sits at an unusual path, so it has to be found through its relationship.
TEST(PruneComments, CommentInAcceptedDeletionGoesKeptOneRepaired) {
  // Comment 1 is anchored in deleted text; comment 2 lost its range end.
  const std::string body =
      R"(<w:p><w:del w:id="9"><w:r><w:commentReference w:id="1"/></w:r></w:del><w:commentRangeStart w:id="2"/><w:r><w:t>a</w:t></w:r><w:r><w:commentReference w:id="2"/></w:r></w:p>)";
  const std::string comments = "<w:comments " + W +
                               R"(><w:comment w:id="1" w:author="X"><w:p/></w:comment><w:comment w:id="2" w:author="Y"><w:p/></w:comment></w:comments>)";
  const std::string people =
      R"(<w15:people xmlns:w15="http://schemas.microsoft.com/office/word/2012/wordml"><w15:person w15:author="X"/><w15:person w15:author="Y"/></w15:people>)";
  auto out = document_comparer::accept_revisions(
      docx(body, rel("r1", REL + "comments", "c/comments1.xml") + rel("r2", "http://schemas.microsoft.com/office/2011/relationships/people", "people.xml"),
           {{"word/c/comments1.xml", comments}, {"word/people.xml", people}}));
  ASSERT_TRUE(out.has_value());
  auto pkg = opc::PartFs::open(*out);
  const std::string c = *pkg->part_string("word/c/comments1.xml");
  EXPECT_EQ(c.find("w:author=\"X\""), std::string::npos) << c;
  EXPECT_NE(c.find("w:author=\"Y\""), std::string::npos) << c;
  const std::string main = *pkg->part_string("word/document.xml");
  // The kept comment (renumbered to 0) has its range closed before its reference run.
  EXPECT_NE(main.find(R"(<w:commentRangeEnd w:id="0" /><w:r><w:commentReference w:id="0" />)"), std::string::npos) << main;
  const std::string p = *pkg->part_string("word/people.xml");
  EXPECT_EQ(p.find("\"X\""), std::string::npos) << p;
  EXPECT_NE(p.find("\"Y\""), std::string::npos) << p;
}

// Rejecting drops the inserted run that holds the sole reference to comment 1. With no comment to
// keep, the whole part goes instead of staying behind as an empty w:comments element.
TEST(PruneComments, NoCommentLeftRemovesTheParts) {
  const std::string body = R"(<w:p><w:ins w:id="9"><w:r><w:commentReference w:id="1"/></w:r></w:ins></w:p>)";
  const std::string comments = "<w:comments " + W + R"(><w:comment w:id="1"><w:p/></w:comment></w:comments>)";
  auto out = document_comparer::reject_revisions(
      docx(body, rel("r1", REL + "comments", "comments.xml"), {{"word/comments.xml", comments}}));
  ASSERT_TRUE(out.has_value());
  auto pkg = opc::PartFs::open(*out);
  // The relationship must go along with the part, or it would point at nothing. Two outcomes are
  // accepted for the relationships part itself: absent, or present without entries.
  EXPECT_FALSE(pkg->part_bytes("word/comments.xml").has_value());
  EXPECT_TRUE(pkg->read_rels_for("word/document.xml") == nullptr || pkg->read_rels_for("word/document.xml")->rels.empty());
}

// Separator notes are not referenced from the text, so a missing reference must not remove them;
// w:type marks them. Footnote 1 is referenced by untracked text and keeps its id. Footnote 2 loses
// its reference with the rejected insertion, and the note with neither id nor type goes as well.
TEST(PruneNotes, FootnoteOfRejectedInsertionGoesSeparatorsStay) {
  const std::string body =
      R"(<w:p><w:r><w:footnoteReference w:id="1"/></w:r><w:ins w:id="9"><w:r><w:footnoteReference w:id="2"/></w:r></w:ins></w:p>)";
  const std::string notes = "<w:footnotes " + W +
                            R"(><w:footnote w:type="separator" w:id="-1"/><w:footnote w:id="1"/><w:footnote w:id="2"/><w:footnote/></w:footnotes>)";
  auto out = document_comparer::reject_revisions(
      docx(body, rel("r1", REL + "footnotes", "footnotes.xml"), {{"word/footnotes.xml", notes}}));
  ASSERT_TRUE(out.has_value());
  auto pkg = opc::PartFs::open(*out);
  const std::string n = *pkg->part_string("word/footnotes.xml");
  EXPECT_NE(n.find(R"(w:type="separator")"), std::string::npos) << n;
  EXPECT_NE(n.find(R"(<w:footnote w:id="1")"), std::string::npos) << n;
  EXPECT_EQ(n.find(R"(<w:footnote w:id="2")"), std::string::npos) << n;
  EXPECT_EQ(n.find("<w:footnote />"), std::string::npos) << n;
}

// The order of pruning matters: as long as footnote 2 exists, its text still holds a reference to
// endnote 7, so endnote references can be counted only after the footnotes have been pruned.
TEST(PruneNotes, EndnoteReferencedOnlyFromAPrunedFootnoteGoes) {
  // Footnote 2 goes with its rejected reference; endnote 7, referenced only
  // from it, goes after it; endnotes 5 (main text) and 6 (kept footnote) stay.
  const std::string body =
      R"(<w:p><w:r><w:footnoteReference w:id="1"/></w:r><w:r><w:endnoteReference w:id="5"/></w:r><w:ins w:id="9"><w:r><w:footnoteReference w:id="2"/></w:r></w:ins></w:p>)";
  const std::string footnotes = "<w:footnotes " + W +
                                R"(><w:footnote w:id="1"><w:p><w:r><w:endnoteReference w:id="6"/></w:r></w:p></w:footnote>)"
                                R"(<w:footnote w:id="2"><w:p><w:r><w:endnoteReference w:id="7"/></w:r></w:p></w:footnote></w:footnotes>)";
  const std::string endnotes = "<w:endnotes " + W +
                               R"(><w:endnote w:id="5"/><w:endnote w:id="6"/><w:endnote w:id="7"/></w:endnotes>)";
  auto out = document_comparer::reject_revisions(
      docx(body, rel("r1", REL + "footnotes", "footnotes.xml") + rel("r2", REL + "endnotes", "endnotes.xml"),
           {{"word/footnotes.xml", footnotes}, {"word/endnotes.xml", endnotes}}));
  ASSERT_TRUE(out.has_value());
  auto pkg = opc::PartFs::open(*out);
  const std::string f = *pkg->part_string("word/footnotes.xml");
  EXPECT_EQ(f.find(R"(<w:footnote w:id="2")"), std::string::npos) << f;
  const std::string e = *pkg->part_string("word/endnotes.xml");
  EXPECT_NE(e.find(R"(<w:endnote w:id="5")"), std::string::npos) << e;
  EXPECT_NE(e.find(R"(<w:endnote w:id="6")"), std::string::npos) << e;
  EXPECT_EQ(e.find(R"(<w:endnote w:id="7")"), std::string::npos) << e;
}

}  // namespace
