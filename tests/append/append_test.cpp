/*
 * Builds small .docx packages in memory, appends package B to package A and checks the markup of
 * the parts that come out. The helpers wrap a body and its extra parts into a zip, run the append,
 * then reopen the resulting bytes to read one part or the body. A keeps its own ids and names, and
 * what comes from B is renumbered, renamed or matched to fit. Expected strings are in the
 * serializer's form, so `<w:br/>` in an input is looked for as `<w:br />`. Some tests call the id,
 * name and namespace helpers directly, without a full append.
 */
#include "append/append.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/notes/parts.h"
#include "markdown/package.h"
#include "support/zip_builder.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

constexpr std::string_view W_NS = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
constexpr std::string_view R_NS = R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
// A std::string, so that it can start a chain of + with literals; the two views above must first
// be wrapped in std::string.
const std::string RELS_HEAD = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
// Ends in a slash, so that a short name such as `image` completes the relationship type.
const std::string TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Binds w: and r: on the root, so a body can use both freely. Other prefixes, such as those of
// charts and drawings, must be declared inside the body markup.
std::string document(std::string_view body) {
  return "<w:document " + std::string(W_NS) + " " + std::string(R_NS) + "><w:body>" + std::string(body) +
         "</w:body></w:document>";
}

// A package with the given body and extra parts, each (name, content, relationship type or "").
std::string package(std::string_view body, std::vector<std::tuple<std::string, std::string, std::string>> parts = {}) {
  auto entries = testzip::minimal_docx();
  // Relies on the builder's order of entries: index 2 is the main document part. Tests that edit
  // the entries by hand rely on it too.
  entries[2].data = document(body);
  std::string rels = RELS_HEAD;
  // Counts only parts that have a relationship, so the first of those is rId1 even if unrelated
  // parts come before it.
  int n = 1;
  for (auto& [name, content, type] : parts) {
    // An empty type stores the part with nothing pointing to it, which lets a test occupy a name.
    // For the others the target is relative to the main part's folder: substr(5) cuts `word/`, so
    // `word/footnotes.xml` becomes `footnotes.xml`. Names of related parts must therefore begin
    // with `word/`.
    if (!type.empty())
      rels += "<Relationship Id=\"rId" + std::to_string(n++) + "\" Type=\"" + TYPE + type + "\" Target=\"" +
              name.substr(5) + "\"/>";
    entries.emplace_back(name, content);
  }
  // Written after the loop, once the relationships are collected. With no parts it is still
  // stored, as an empty list.
  entries.emplace_back("word/_rels/document.xml.rels", rels + "</Relationships>");
  return testzip::build(entries);
}

// A package that does not open marks the test as failed but does not stop it; the result is then
// empty, as it is for a missing part.
std::string part_of(const std::string& bytes, std::string_view name) {
  auto p = opc::PartFs::open(bytes);
  EXPECT_TRUE(p);
  return p ? p->part_string(name).value_or("") : "";
}

std::string body_of(const std::string& bytes) {
  const std::string d = part_of(bytes, "word/document.xml");
  // The 8 below is the length of `<w:body>`. If either tag is missing the whole part is returned,
  // so a failing comparison prints what was really there.
  const std::size_t a = d.find("<w:body>"), b = d.find("</w:body>");
  return a == std::string::npos || b == std::string::npos ? d : d.substr(a + 8, b - a - 8);
}

std::string para(std::string_view text) { return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>"; }

// For inputs that must succeed. ASSERT_TRUE cannot be used in a function that returns a value, so
// a failure is recorded with its message and an empty result goes back to the caller. Tests of
// refusals call append_documents themselves.
append::Appended joined(const std::string& a, const std::string& b, append::AppendOptions options = {}) {
  auto r = append::append_documents(a, b, options);
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  return r ? *r : append::Appended{};
}

// In the object form a missing name takes its default and an unknown name is ignored. The array
// form gives the values by position, in the order section break, keep sections, comments.
TEST(AppendOptions, ObjectAndArrayForms) {
  const auto d = append::options_from_json("{}");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->section_break, append::SectionBreak::NextPage);
  EXPECT_FALSE(d->keep_sections);
  EXPECT_EQ(d->comments, append::AppendComments::Drop);
  const auto skip = append::options_from_json(R"({"section_break": "continuous", "extra": [1, 2]})");
  ASSERT_TRUE(skip);
  EXPECT_EQ(skip->section_break, append::SectionBreak::Continuous);
  const auto array = append::options_from_json(R"(["none", true, "carry"])");
  ASSERT_TRUE(array);
  EXPECT_TRUE(array->keep_sections);
  EXPECT_EQ(array->comments, append::AppendComments::Carry);
  // Refused in turn: two unknown choice words, a number in place of a boolean, a fourth array
  // element, a repeated key, and a top level that is neither object nor array.
  for (const char* bad : {R"({"comments": "keep"})", R"({"section_break": "page"})", R"({"keep_sections": 1})",
                          R"(["none", true, "carry", 4])", R"({"comments":"drop","comments":"carry"})", "3"})
    EXPECT_FALSE(append::options_from_json(bad)) << bad;
}

// The place of the document's name depends on where the refusal arises: admission errors read
// `document A: CODE: ...`, while the missing body reads `CODE: document B: ...`.
TEST(AppendInputs, Errors) {
  const std::string good = package(para("x"));
  EXPECT_TRUE(append::append_documents("not a zip", good, {}).error().display().starts_with("document A: INVALID_PACKAGE: "));
  auto raw = testzip::minimal_docx();
  // package() always writes a w:body, so the main part is replaced by hand. This one is
  // well-formed and passes admission, which leaves the missing body as the reason for the refusal.
  raw[2].data = "<w:document " + std::string(W_NS) + "/>";
  EXPECT_EQ(append::append_documents(good, testzip::build(raw), {}).error().display(),
            "INVALID_DOCUMENT: document B: the main part has no w:body");
  raw[2].data = "<w:document " + std::string(W_NS) + "><w:body><w:p></w:body></w:document>";
  // Admission refuses a part that is not well-formed before anything is parsed.
  EXPECT_TRUE(append::append_documents(good, testzip::build(raw), {}).error().display().starts_with(
      "document B: INVALID_XML: word/document.xml: "));
}

TEST(AppendHelpers, FreeNamesAndIds) {
  // The footnotes part has no relationship here; its name alone is enough to count as taken.
  auto p = *opc::PartFs::open(package(para("x"), {{"word/footnotes.xml", "<x/>", ""}}));
  // The new part is placed beside the given one, and a number goes before the extension if the
  // name is in use. For a main part at the root, `footnotes.xml` is free, because the one under
  // `word/` is a different name.
  EXPECT_EQ(append::free_sibling(p, "word/document.xml", "footnotes.xml"), "word/footnotes2.xml");
  EXPECT_EQ(append::free_sibling(p, "document.xml", "footnotes.xml"), "footnotes.xml");
  // The answer is 6: -3 is smaller, the 9 in single quotes is not read, and 12 belongs to an
  // element with another prefix.
  EXPECT_EQ(markdown::package::max_attribute(R"(<w:num w:numId="6"/><w:num w:numId="-3"/><w:num w:numId='9'/><x:num x:numId="12"/>)",
                                             "w:num", "w:numId"),
            6);
  // A numbering part is never made over an unrelated part of the same name.
  EXPECT_EQ(markdown::package::numbering_part(p, "word/document.xml"), "word/numbering.xml");
  // Nothing links this part to the main document as its numbering, so only its name is in the way.
  auto q = *opc::PartFs::open(package(para("x"), {{"word/numbering.xml", "<keep/>", ""}}));
  EXPECT_EQ(markdown::package::numbering_part(q, "word/document.xml"), "word/numbering2.xml");
  EXPECT_EQ(q.part_string("word/numbering.xml"), "<keep/>");

  xmllinq::Dom dom;
  // Both trees are parsed into the same Dom, because the function takes one Dom and an element
  // from each document.
  const auto a = *dom.root(xmllinq::parse::parse_xdocument(
      dom, document(R"(<w:bookmarkStart w:id="0"/><w:bookmarkEnd w:id="7"/><w:del w:id="12"/>)")));
  const auto b = *dom.root(xmllinq::parse::parse_xdocument(
      dom, document(R"(<w:ins w:id="0"/><w:ins w:id="-1"/><w:ins w:id="x"/><w:footnoteReference w:id="2"/>)")));
  // The greatest id in A is 12, so B's ids move up by 13 and 0 becomes 13. Negative ids and ids
  // that are not numbers stay. The id of a footnote reference names a note and not an annotation,
  // so it must not move with the others.
  append::offset_annotation_ids(dom, a, b);
  const std::string out = xmllinq::serialize::serialize_element(dom, b);
  EXPECT_NE(out.find(R"(<w:ins w:id="13")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(w:id="-1")"), std::string::npos);
  EXPECT_NE(out.find(R"(w:id="x")"), std::string::npos);
  EXPECT_NE(out.find(R"(<w:footnoteReference w:id="2")"), std::string::npos);
  // An offset that would leave the 64-bit range is not used.
  const auto big = *dom.root(xmllinq::parse::parse_xdocument(dom, document(R"(<w:ins w:id="9223372036854775000"/>)")));
  // The offset would be 9223372036854775001, and adding 900 gives 9223372036854775901, above the
  // signed maximum of 9223372036854775807. The id therefore stays 900.
  const auto small = *dom.root(xmllinq::parse::parse_xdocument(dom, document(R"(<w:ins w:id="900"/>)")));
  append::offset_annotation_ids(dom, big, small);
  EXPECT_NE(xmllinq::serialize::serialize_element(dom, small).find(R"(w:id="900")"), std::string::npos);
}

TEST(AppendHelpers, NamespacesMerge) {
  xmllinq::Dom dom;
  const auto a = *dom.root(xmllinq::parse::parse_xdocument(
      dom, R"(<w:document xmlns:w="urn:w" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" xmlns:w14="urn:w14" mc:Ignorable="w14   x"/>)"));
  const auto b = *dom.root(xmllinq::parse::parse_xdocument(
      dom, R"(<w:document xmlns:w="urn:w" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" xmlns:w14="urn:w14" xmlns:w15="urn:w15" xmlns:x="urn:other" mc:Ignorable="w14 w15"/>)"));
  // Changes A in place. A prefix listed in mc:Ignorable has to be declared, so w15 needs both its
  // declaration and its list entry. The lists are joined with A's prefixes first, w14 is not
  // repeated, and the run of blanks in A's list becomes one.
  append::merge_namespace_declarations(dom, a, b);
  const std::string out = xmllinq::serialize::serialize_element(dom, a);
  EXPECT_NE(out.find(R"(xmlns:w15="urn:w15")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"(mc:Ignorable="w14 x w15")"), std::string::npos) << out;
}

TEST(AppendJoin, SectionsAndBreaks) {
  const std::string a = package(para("A") + R"(<w:sectPr><w:pgSz w:w="100"/></w:sectPr>)");
  const std::string b = package(para("B") + R"(<w:sectPr><w:footerReference w:type="default" r:id="rId9"/><w:type w:val="evenPage"/><w:pgSz w:w="200"/></w:sectPr>)");
  // With the defaults a paragraph holding a page break stands between the two bodies. A's section
  // properties close the result and B's are dropped, so the page width is 100 and not 200.
  EXPECT_EQ(body_of(joined(a, b).bytes),
            para("A") + R"(<w:p><w:r><w:br w:type="page" /></w:r></w:p>)" + para("B") + R"(<w:sectPr><w:pgSz w:w="100" /></w:sectPr>)")
      << body_of(joined(a, b).bytes);
  // When sections are kept, A's properties can no longer be last in the body. They move into the
  // properties of an added empty paragraph, which ends A's section, and B's properties close the
  // document.
  append::AppendOptions keep{append::SectionBreak::None, true, append::AppendComments::Drop};
  const std::string kept = body_of(joined(a, b, keep).bytes);
  EXPECT_NE(kept.find(R"(<w:p><w:pPr><w:sectPr><w:pgSz w:w="100" /></w:sectPr></w:pPr></w:p>)"), std::string::npos) << kept;
  // The kept section's dangling footer reference is gone: its relationship does not exist in B.
  EXPECT_NE(kept.find(R"(<w:type w:val="continuous" /><w:pgSz w:w="200" /></w:sectPr>)"), std::string::npos) << kept;
  // B's own evenPage start gives way to the option: with no section break asked for, its section
  // starts as continuous.
  EXPECT_EQ(kept.find("evenPage"), std::string::npos);
  // Continuous without kept sections puts nothing between the bodies, and A's section properties
  // again apply to the whole.
  append::AppendOptions continuous{append::SectionBreak::Continuous, false, append::AppendComments::Drop};
  EXPECT_EQ(body_of(joined(a, b, continuous).bytes), para("A") + para("B") + R"(<w:sectPr><w:pgSz w:w="100" /></w:sectPr>)");
}

TEST(AppendNotes, CarriedAndRenumbered) {
  const std::string notes_b = "<w:footnotes " + std::string(W_NS) +
                              R"(><w:footnote w:id="3"><w:p><w:r><w:t>three</w:t></w:r></w:p></w:footnote><w:footnote w:id="5"><w:p><w:r><w:t>five</w:t></w:r></w:p></w:footnote></w:footnotes>)";
  // The references name 5, 3, 5 and 9, while the part stores 3 before 5. New ids follow the first
  // reference in the body, so 5 comes before 3, and the second reference to 5 takes the id already
  // given.
  const std::string b = package(R"(<w:p><w:r><w:footnoteReference w:id="5"/></w:r><w:r><w:footnoteReference w:id="3"/></w:r><w:r><w:footnoteReference w:id="5"/></w:r><w:r><w:footnoteReference w:id="9"/></w:r></w:p>)",
                                {{"word/footnotes.xml", notes_b, "footnotes"}});
  // A without notes gets a footnotes part with the separators and B's notes from 1.
  const auto out = joined(package(para("A")), b).bytes;
  const std::string notes = part_of(out, "word/footnotes.xml");
  EXPECT_NE(notes.find(R"(w:type="separator" w:id="-1")"), std::string::npos) << notes;
  EXPECT_NE(notes.find(R"(<w:footnote w:id="1"><w:p><w:r><w:t>five)"), std::string::npos) << notes;
  EXPECT_NE(notes.find(R"(<w:footnote w:id="2"><w:p><w:r><w:t>three)"), std::string::npos) << notes;
  const std::string body = body_of(out);
  EXPECT_EQ(body.find("w:id=\"9\""), std::string::npos);  // names no note of B
  // A with notes -1 to 2: B's 5 becomes 3, B's 3 becomes 4.
  const std::string notes_a = "<w:footnotes " + std::string(W_NS) +
                              R"(><w:footnote w:type="separator" w:id="-1"/><w:footnote w:type="continuationSeparator" w:id="0"/><w:footnote w:id="1"/><w:footnote w:id="2"/></w:footnotes>)";
  const auto out2 = joined(package(para("A"), {{"word/footnotes.xml", notes_a, "footnotes"}}), b).bytes;
  const std::string body2 = body_of(out2);
  // Looks for the three references in a row, to show that the repeated one gets 3 again and not a
  // new id.
  EXPECT_NE(body2.find(R"(<w:footnoteReference w:id="3" /></w:r><w:r><w:footnoteReference w:id="4" /></w:r><w:r><w:footnoteReference w:id="3" />)"),
            std::string::npos) << body2;
}

TEST(AppendComments, DroppedAndCounted) {
  const std::string comments = "<w:comments " + std::string(W_NS) +
                               R"(><w:comment w:id="4" w:author="B"><w:p><w:r><w:t>note</w:t></w:r></w:p></w:comment></w:comments>)";
  // The comment is anchored by three marks: a range start, a range end and a reference in a run of
  // its own. Dropping the comment has to remove each of them, or the body would point to a comment
  // that is not there.
  const std::string b = package(R"(<w:p><w:commentRangeStart w:id="4"/><w:r><w:t>x</w:t></w:r><w:commentRangeEnd w:id="4"/><w:r><w:rPr/><w:commentReference w:id="4"/></w:r></w:p>)",
                                {{"word/comments.xml", comments, "comments"}});
  const auto dropped = joined(package(para("A")), b);
  EXPECT_EQ(dropped.warnings, (std::vector<std::string>{"COMMENTS_DROPPED: 1 comment of B was not carried"}));
  // The names of the three marks contain the word `comment`, so one search covers them.
  EXPECT_EQ(body_of(dropped.bytes).find("comment"), std::string::npos);
  append::AppendOptions carry{append::SectionBreak::Continuous, false, append::AppendComments::Carry};
  const auto carried = joined(package(para("A")), b, carry);
  EXPECT_TRUE(carried.warnings.empty());
  // A has no comments, so B's comment 4 becomes 0. Unlike footnotes, comments have no separator
  // entries below the first real id, so they can start at 0. The reference in the body must change
  // with it.
  EXPECT_NE(part_of(carried.bytes, "word/comments.xml").find("w:id=\"0\""), std::string::npos);
  EXPECT_NE(body_of(carried.bytes).find(R"(<w:commentReference w:id="0" />)"), std::string::npos);
  // Dropping is the default, but the warning appears only when B had comments to lose.
  EXPECT_TRUE(joined(package(para("A")), package(para("B"))).warnings.empty());
}

TEST(AppendStyles, MatchedCopiedAndRenamed) {
  const std::string a_styles = "<w:styles " + std::string(W_NS) +
                               R"(><w:style w:type="paragraph" w:styleId="Titre1"><w:name w:val="Heading 1"/></w:style><w:style w:type="paragraph" w:styleId="Quote"><w:name w:val="Quote"/></w:style></w:styles>)";
  // One style shares its name with a style of A under another id, and the other shares its id with
  // a style of A under another name. Between them they show which of the two decides a match.
  const std::string b_styles = "<w:styles " + std::string(W_NS) +
                               R"(><w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/></w:style><w:style w:type="paragraph" w:default="1" w:styleId="Quote"><w:name w:val="Quote Box"/><w:basedOn w:val="Heading1"/></w:style></w:styles>)";
  const std::string a = package(para("A"), {{"word/styles.xml", a_styles, "styles"}});
  const std::string b = package(R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr></w:p><w:p><w:pPr><w:pStyle w:val="Quote"/></w:pPr></w:p><w:p><w:pPr><w:pStyle w:val="Missing"/></w:pPr></w:p>)",
                                {{"word/styles.xml", b_styles, "styles"}});
  const auto out = joined(a, b).bytes;
  const std::string body = body_of(out);
  // Styles match by name without regard to case, so `heading 1` finds A's `Heading 1` and the
  // paragraph takes its id, Titre1.
  EXPECT_NE(body.find(R"(<w:pStyle w:val="Titre1" />)"), std::string::npos) << body;
  // No style in A is named `Quote Box`, so B's style is copied, but the id Quote is taken and the
  // copy becomes QuoteB.
  EXPECT_NE(body.find(R"(<w:pStyle w:val="QuoteB" />)"), std::string::npos) << body;
  // This id names no style in B, so there is nothing to map and the reference stays as written.
  EXPECT_NE(body.find(R"(<w:pStyle w:val="Missing" />)"), std::string::npos);
  const std::string styles = part_of(out, "word/styles.xml");
  // References inside a copied style follow the same mapping as the body: its base was Heading1 in
  // B and is Titre1 here.
  EXPECT_NE(styles.find(R"(w:styleId="QuoteB"><w:name w:val="Quote Box" /><w:basedOn w:val="Titre1" />)"), std::string::npos) << styles;
  // A copied style loses its default mark; with it, the style would apply to paragraphs of A that
  // name no style.
  EXPECT_EQ(styles.find("w:default"), std::string::npos);
  // A matched style is only mapped, never copied as well.
  EXPECT_EQ(styles.find("w:styleId=\"Heading1\""), std::string::npos);
}

TEST(AppendLists, CarriedWithFreshIds) {
  const std::string b_numbering = "<w:numbering " + std::string(W_NS) +
                                  R"(><w:abstractNum w:abstractNumId="0"><w:nsid w:val="ABCDEF01"/><w:lvl w:ilvl="0"><w:lvlPicBulletId w:val="0"/></w:lvl></w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num><w:num w:numId="2"><w:abstractNumId w:val="0"/></w:num></w:numbering>)";
  // Uses both list instances, and in the third paragraph numId 0, which means no list and names no
  // instance.
  const std::string b = package(R"(<w:p><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr></w:p><w:p><w:pPr><w:numPr><w:numId w:val="2"/></w:numPr></w:pPr></w:p><w:p><w:pPr><w:numPr><w:numId w:val="0"/></w:numPr></w:pPr></w:p>)",
                                {{"word/numbering.xml", b_numbering, "numbering"}});
  // A without numbering.
  const auto fresh = joined(package(para("A")), b).bytes;
  const std::string n1 = part_of(fresh, "word/numbering.xml");
  // With nothing to clash with, the nsid stays as it was, and the abstract list gets id 1.
  EXPECT_NE(n1.find(R"( w:abstractNumId="1"><w:nsid w:val="ABCDEF01" />)"), std::string::npos) << n1;
  // The level's picture bullet reference has to go, since neither document defines the bullet it
  // names.
  EXPECT_EQ(n1.find("lvlPicBulletId"), std::string::npos);
  // A with abstract 0 to 4, instances 1 to 6, and the same nsid in lower case.
  std::string a_numbering = "<w:numbering " + std::string(W_NS) + ">";
  // Only abstract list 0 carries an nsid, so the clash with B comes from that one alone.
  for (int i = 0; i <= 4; ++i)
    a_numbering += "<w:abstractNum w:abstractNumId=\"" + std::to_string(i) + "\">" +
                   (i == 0 ? "<w:nsid w:val=\"abcdef01\"/>" : "") + "</w:abstractNum>";
  for (int i = 1; i <= 6; ++i) a_numbering += "<w:num w:numId=\"" + std::to_string(i) + "\"><w:abstractNumId w:val=\"0\"/></w:num>";
  a_numbering += "<w:numIdMacAtCleanup w:val=\"1\"/></w:numbering>";
  const auto out = joined(package(para("A"), {{"word/numbering.xml", a_numbering, "numbering"}}), b).bytes;
  const std::string n2 = part_of(out, "word/numbering.xml");
  // A's greatest abstract id is 4, so B's list becomes 5. Its nsid equals A's when case is
  // ignored, and two lists with one nsid could be taken for the same list, so it goes up by one
  // from ABCDEF01 to ABCDEF02.
  EXPECT_NE(n2.find(R"( w:abstractNumId="5"><w:nsid w:val="ABCDEF02" />)"), std::string::npos) << n2;
  // A's instances end at 6, so B's 1 and 2 become 7 and 8, and the abstract id inside is rewritten
  // to match.
  EXPECT_NE(n2.find(R"( w:numId="7"><w:abstractNumId w:val="5" />)"), std::string::npos) << n2;
  // The schema puts w:numIdMacAtCleanup last, so new instances must go in before it and not at the
  // end. If instance 8 were missing, find would give npos, the largest size, and this would fail
  // too.
  EXPECT_LT(n2.find(R"(w:numId="8")"), n2.find("numIdMacAtCleanup"));
  const std::string body = body_of(out);
  EXPECT_NE(body.find(R"(<w:numId w:val="7" />)"), std::string::npos);
  EXPECT_NE(body.find(R"(<w:numId w:val="8" />)"), std::string::npos);
  // Zero is not an instance id, so it is not shifted; otherwise the paragraph would join a list.
  EXPECT_NE(body.find(R"(<w:numId w:val="0" />)"), std::string::npos);
}

TEST(AppendRelationships, Utf16PartsComeOverAsUtf8) {
  // A chart part written in UTF-16 comes over, as UTF-8 under a matching
  // declaration, with a picture relationship of its own.
  std::string chart_utf8 = R"(<?xml version="1.0" encoding="UTF-16"?><c:chartSpace xmlns:c="urn:c" )" + std::string(R_NS) +
                           R"(><c:x r:id="rId1"/><c:t>h&#233;</c:t></c:chartSpace>)";
  // Starts with the little-endian byte order mark. The loop then adds a zero high byte to each
  // character, which is correct only for ASCII, so the accented letter is written as `&#233;` in
  // the source.
  std::string chart = "\xFF\xFE";
  for (const unsigned char ch : chart_utf8) {
    chart += static_cast<char>(ch);
    chart += '\0';
  }
  auto entries = testzip::minimal_docx();
  entries[2].data = document(R"(<w:p><w:r><w:drawing><c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" r:id="rId7"/></w:drawing></w:r></w:p>)");
  // Written by hand to choose the id: package() would have called this relationship rId1.
  entries.emplace_back("word/_rels/document.xml.rels",
                       RELS_HEAD + "<Relationship Id=\"rId7\" Type=\"" + TYPE + "chart\" Target=\"charts/chart1.xml\"/></Relationships>");
  entries.emplace_back("word/charts/chart1.xml", chart);
  // The target is relative to the chart's own folder, so it means `word/media/i.png`. This rId1
  // belongs to the chart's list and has no link with the ids of the main document.
  entries.emplace_back("word/charts/_rels/chart1.xml.rels",
                       RELS_HEAD + "<Relationship Id=\"rId1\" Type=\"" + TYPE + "image\" Target=\"../media/i.png\"/></Relationships>");
  entries.emplace_back("word/media/i.png", "PNG");
  const auto out = joined(package(para("A")), testzip::build(entries)).bytes;
  auto p = *opc::PartFs::open(out);
  std::string carried;
  // The chart may have a new name in the result, so it is found by search. Asking for the ending
  // `.xml` leaves out its relationships part, which ends in `.rels`.
  for (const auto& name : p.parts())
    if (name.find("chart") != std::string::npos && name.ends_with(".xml")) carried = std::string(*p.part_bytes(name));
  EXPECT_TRUE(carried.starts_with(R"(<?xml version="1.0" encoding="UTF-8"?>)")) << carried;
  // The character reference comes out as the letter itself, whose UTF-8 bytes are C3 A9.
  EXPECT_NE(carried.find("h\xC3\xA9"), std::string::npos) << carried;
}

}  // namespace

namespace {

// A package whose body shows one picture of the given bytes under rId1.
std::string with_picture(std::string_view bytes) {
  auto entries = testzip::minimal_docx();
  // Entry 0 is the content types part. A package must give a type for each part, so the png
  // extension is declared before the picture is added.
  entries[0].data.insert(entries[0].data.find("</Types>"), R"(<Default Extension="png" ContentType="image/png"/>)");
  entries[2].data = document(R"(<w:p><w:r><w:drawing><a:blip xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" r:embed="rId1"/></w:drawing></w:r></w:p>)");
  entries.emplace_back("word/_rels/document.xml.rels",
                       RELS_HEAD + "<Relationship Id=\"rId1\" Type=\"" + TYPE + "image\" Target=\"media/image1.png\"/></Relationships>");
  entries.emplace_back("word/media/image1.png", std::string(bytes));
  return testzip::build(entries);
}

TEST(AppendRelationships, EqualPictureReusedOtherCopied) {
  // Both packages use the same part name and the same relationship id, so only the bytes of the
  // picture tell the two cases apart.
  const auto same = joined(with_picture("PNGDATA"), with_picture("PNGDATA")).bytes;
  auto p = *opc::PartFs::open(same);
  std::size_t media = 0;
  // Adds 1 for each name that matches, as the bool converts to a number.
  for (const auto& n : p.parts()) media += n.starts_with("word/media/");
  EXPECT_EQ(media, 1u);  // B's equal picture uses A's relationship
  EXPECT_EQ(p.read_rels_for("word/document.xml")->rels.size(), 1u);
  // With different bytes under an equal name, B's picture needs a free part name and a
  // relationship of its own, so both counts become 2.
  const auto other = joined(with_picture("PNGDATA"), with_picture("OTHER")).bytes;
  auto q = *opc::PartFs::open(other);
  media = 0;
  for (const auto& n : q.parts()) media += n.starts_with("word/media/");
  EXPECT_EQ(media, 2u);
  EXPECT_EQ(q.read_rels_for("word/document.xml")->rels.size(), 2u);
}

}  // namespace
