/*
 * Checks how a package's notes parts are found, how its main part and notes are prepared for
 * comparison, and how separator notes are taken over from the modified document. The tests build a
 * small docx in memory, open it as a PartFs, make the call and read the parts back. The longer
 * ones prepare the same bytes twice, once writing the main part and once leaving it to be made
 * from the kept Dom, and hold the second to the first. Order matters there: known_of() answers
 * only until the bytes are made, so its questions come before part_bytes().
 */
#include "document_comparer/notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/carry/bookmarks.h"
#include "docx_builder.h"
#include "document_comparer/chrome.h"
#include "document_comparer/inputs.h"
#include "namespaces.h"
#include "opc/package.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

using doctest_support::build_docx;

// The target is relative to the word folder and leads to word/notes/foot.xml. The unusual path
// means that code looking only for the usual name would not find the part.
const std::string FOOTNOTE_REL =
    R"(<Relationship Id="rIdF" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes" Target="notes/foot.xml"/>)";

// The inner markup is pasted in as it stands, so a caller has to pass well-formed elements that
// use the w prefix.
std::string footnotes(const std::string& inner) {
  return std::string("<w:footnotes xmlns:w=\"") + doctest_support::W_NS + "\">" + inner + "</w:footnotes>";
}

// Only the footnotes have a relationship here. The endnotes are answered with the usual name
// although the package holds no such part, so a returned name does not prove that the part exists.
TEST(NotesPartNames, FoundThroughRelationships) {
  auto package = opc::PartFs::open(build_docx("<w:p/>", FOOTNOTE_REL, {{"word/notes/foot.xml", footnotes(""), ""}}));
  ASSERT_TRUE(package.has_value());
  EXPECT_EQ(document_comparer::notes_part_names(*package),
            (std::pair<std::string, std::string>{"word/notes/foot.xml", "word/endnotes.xml"}));
}

// The references stand in the order 2, 1 and take 1001 and 1002 in that order. Old id 2 thus
// becomes 1001 and old id 1 becomes 1002.
TEST(PreProcessMarkup, RenumbersReferencesFromTheBase) {
  const std::string body =
      R"(<w:p><w:r><w:footnoteReference w:id="2"/></w:r><w:r><w:footnoteReference w:id="1"/></w:r></w:p>)";
  auto package = opc::PartFs::open(build_docx(
      body, FOOTNOTE_REL,
      {{"word/notes/foot.xml", footnotes(R"(<w:footnote w:id="1"><w:p/></w:footnote><w:footnote w:id="2"><w:p/></w:footnote>)"),
        ""}}));
  ASSERT_TRUE(package.has_value());
  auto written = document_comparer::pre_process_markup(*package, 1001);
  ASSERT_TRUE(written.has_value()) << written.error().display();
  const std::string main = *package->part_string("word/document.xml");
  EXPECT_LT(main.find("w:id=\"1001\""), main.find("w:id=\"1002\""));
  const std::string notes = *package->part_string("word/notes/foot.xml");
  // The definitions keep their places in the part and only their ids change. The first one, old id
  // 1, now reads 1002 and comes before 1001.
  EXPECT_LT(notes.find("w:id=\"1002\""), notes.find("w:id=\"1001\""));
}

// References of both kinds take the ids that follow the base in the order
// the story holds them, whichever kinds stand around them.
TEST(PreProcessMarkup, RenumbersFootnoteAndEndnoteReferencesInStoryOrder) {
  const std::string endnote_rel =
      R"(<Relationship Id="rIdE" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/endnotes" Target="notes/end.xml"/>)";
  const std::string endnotes = std::string("<w:endnotes xmlns:w=\"") + doctest_support::W_NS +
                               R"("><w:endnote w:id="1"><w:p/></w:endnote><w:endnote w:id="2"><w:p/></w:endnote></w:endnotes>)";
  // In story order the references are footnote 2, endnote 1, footnote 1 and endnote 2, and they
  // take 1001 to 1004. One count serves both kinds, so an id given to a footnote is not given
  // again to an endnote.
  const std::string body = R"(<w:p><w:r><w:footnoteReference w:id="2"/></w:r><w:r><w:endnoteReference w:id="1"/></w:r>)"
                           R"(<w:r><w:br/></w:r></w:p><w:p><w:r><w:footnoteReference w:id="1"/></w:r></w:p>)"
                           R"(<w:p><w:r><w:endnoteReference w:id="2"/></w:r></w:p>)";
  auto package = opc::PartFs::open(build_docx(
      body, FOOTNOTE_REL + endnote_rel,
      {{"word/notes/foot.xml", footnotes(R"(<w:footnote w:id="1"><w:p/></w:footnote><w:footnote w:id="2"><w:p/></w:footnote>)"), ""},
       {"word/notes/end.xml", endnotes, ""}}));
  ASSERT_TRUE(package.has_value());
  auto written = document_comparer::pre_process_markup(*package, 1001);
  ASSERT_TRUE(written.has_value()) << written.error().display();
  const std::string main = *package->part_string("word/document.xml");
  // The closing quote is part of the search, so an id is matched whole and not as the beginning of
  // a longer one.
  const auto at = [&](const char* id) { return main.find(std::string("w:id=\"") + id + "\""); };
  // find() answers npos, the greatest size_t, for an id that is absent. The comparisons below
  // would accept that for 1004, the last in the chain, so its presence is checked by itself.
  EXPECT_NE(at("1004"), std::string::npos);
  EXPECT_LT(at("1001"), at("1002"));
  EXPECT_LT(at("1002"), at("1003"));
  EXPECT_LT(at("1003"), at("1004"));
  EXPECT_LT(main.find("footnoteReference"), main.find("endnoteReference"));
}

// Style references stand as the document holds them, those to styles it does
// not define too: the redline's styles step drops only the ones whose style
// the comparison lost.
TEST(PreProcessMarkup, KeepsReferencesToUndefinedStylesInTheMainPartAndTheNotes) {
  const std::string styles_rel =
      R"(<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)";
  const std::string styles = std::string("<w:styles xmlns:w=\"") + doctest_support::W_NS +
                             R"("><w:style w:type="paragraph" w:styleId="Kept"/></w:styles>)";
  // The two styles go straight into attribute values, so they must already be escaped. The flags
  // say whether a pStyle element is still expected in the main part and in the notes part.
  struct Case {
    std::string main_style;
    std::string note_style;
    bool main_kept;
    bool note_kept;
  };
  // Only the style Kept is defined. The last row spells it with a character reference, where
  // &#101; is the letter e, and gives the note an undefined style with an escaped ampersand;
  // neither spelling may cost a reference.
  const std::vector<Case> cases = {
      {"Kept", "Kept", true, true},
      {"Gone", "Kept", true, true},
      {"Kept", "Gone", true, true},
      {"K&#101;pt", "Gone&amp;", true, true},
  };
  for (const Case& c : cases) {
    const std::string body = R"(<w:p><w:pPr><w:pStyle w:val=")" + c.main_style +
                             R"("/></w:pPr><w:r><w:footnoteReference w:id="1"/></w:r></w:p>)";
    const std::string note = R"(<w:footnote w:id="1"><w:p><w:pPr><w:pStyle w:val=")" + c.note_style +
                             R"("/></w:pPr></w:p></w:footnote>)";
    auto package = opc::PartFs::open(build_docx(
        body, FOOTNOTE_REL + styles_rel, {{"word/notes/foot.xml", footnotes(note), ""}, {"word/styles.xml", styles, ""}}));
    ASSERT_TRUE(package.has_value());
    ASSERT_TRUE(document_comparer::pre_process_markup(*package, 1001).has_value()) << c.main_style;
    // Looks for the element's name and not its value. The styles part is not searched, so its
    // definition of Kept cannot make the check pass.
    EXPECT_EQ(package->part_string("word/document.xml")->find("pStyle") != std::string::npos, c.main_kept)
        << c.main_style;
    EXPECT_EQ(package->part_string("word/notes/foot.xml")->find("pStyle") != std::string::npos, c.note_kept)
        << c.note_style;
  }
}

// The paragraph style and the run style vary independently, and an empty style value counts as one
// more undefined style. Each body also ends with a paragraph that has a break as its direct child,
// a place where the break needs a run around it.
TEST(PreProcessMarkup, MainPartStyleReferencesAndStrayBreaks) {
  const std::string styles_rel =
      R"(<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)";
  const std::string styles = std::string("<w:styles xmlns:w=\"") + doctest_support::W_NS +
                             R"("><w:style w:type="paragraph" w:styleId="Kept"/></w:styles>)";
  struct Case {
    std::string paragraph_style;
    std::string run_style;
    bool paragraph_kept;
    bool run_kept;
  };
  const std::vector<Case> cases = {
      {"Kept", "Kept", true, true},
      {"Kept", "Gone", true, true},
      {"Gone", "Kept", true, true},
      {"", "Gone", true, true},
  };
  for (const Case& c : cases) {
    const std::string body = R"(<w:p><w:pPr><w:pStyle w:val=")" + c.paragraph_style +
                             R"("/></w:pPr><w:r><w:rPr><w:rStyle w:val=")" + c.run_style +
                             R"("/></w:rPr><w:t>x</w:t></w:r></w:p><w:p><w:br/></w:p>)";
    auto package = opc::PartFs::open(build_docx(body, styles_rel, {{"word/styles.xml", styles, ""}}));
    ASSERT_TRUE(package.has_value());
    ASSERT_TRUE(document_comparer::pre_process_markup(*package, 1001).has_value());
    const std::string main = *package->part_string("word/document.xml");
    EXPECT_EQ(main.find("pStyle") != std::string::npos, c.paragraph_kept) << c.paragraph_style << c.run_style;
    EXPECT_EQ(main.find("rStyle") != std::string::npos, c.run_kept) << c.paragraph_style << c.run_style;
    // The break standing in the paragraph is wrapped in a run of its own.
    const std::size_t br = main.find("<w:br");
    ASSERT_NE(br, std::string::npos);
    // Takes the tag that opens just before the break. The space after the name tells a run from
    // its properties, which would give "<w:rP", and asks that the run carry an attribute. A break
    // left where it was would give the paragraph's tag instead.
    EXPECT_EQ(main.substr(main.rfind('<', br - 1), 5), "<w:r ");
  }
}

// The reference asks for id 7 while the package has no notes part at all. Preparation must return
// an error that names the kind of note and its id, not go on with a reference that leads nowhere.
TEST(PreProcessMarkup, MissingDefinitionFails) {
  auto package = opc::PartFs::open(build_docx(R"(<w:p><w:r><w:footnoteReference w:id="7"/></w:r></w:p>)"));
  ASSERT_TRUE(package.has_value());
  auto written = document_comparer::pre_process_markup(*package, 1001);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().display(), "I/O error: Invalid document: footnote reference id '7' has no definition");
}

TEST(PreProcessMarkup, AKeptTreeHoldsTheIdentitiesItsMainTextLeavesOut) {
  // A text that names a Strict namespace is parsed again by the comparison,
  // so it keeps its identities; so does a text whose tree goes.
  struct Case {
    // The text is pasted into the markup unescaped. With keep_tree a Dom is passed in and filled;
    // without it a null pointer is passed and the main part's text is the only result looked at.
    std::string text;
    bool keep_tree;
    bool text_has_ids;
  };
  const std::vector<Case> cases = {
      {"a", true, false},
      {"see http://purl.oclc.org/ooxml/ here", true, true},
      {"a", false, true},
  };
  for (const Case& c : cases) {
    const std::string body = "<w:p><w:r><w:t>" + c.text + "</w:t></w:r><w:r><w:br/></w:r></w:p>";
    auto package = opc::PartFs::open(build_docx(body));
    ASSERT_TRUE(package.has_value());
    xmllinq::Dom dom;
    auto prepared = document_comparer::pre_process_markup(*package, 1001, c.keep_tree ? &dom : nullptr);
    ASSERT_TRUE(prepared.has_value());
    const std::string main = *package->part_string("word/document.xml");
    // The attribute's name followed by an equals sign stands for the identities. They may be left
    // out of the text only when the kept tree has them and the comparison will not parse the text
    // again.
    EXPECT_EQ(main.find("Unid=") != std::string::npos, c.text_has_ids) << c.text;
    // The identities are declared and marked ignorable either way.
    EXPECT_NE(main.find("xmlns:pt14="), std::string::npos) << c.text;
    const std::size_t ignorable = main.find("Ignorable=\"");
    ASSERT_NE(ignorable, std::string::npos) << c.text;
    // Skips the 11 characters of Ignorable=" so that from stands on the first character of the
    // value. The search then covers the text up to the closing quote, and a pt14 elsewhere in the
    // part does not count.
    const std::size_t from = ignorable + 11;
    EXPECT_NE(main.substr(from, main.find('"', from) - from).find("pt14"), std::string::npos) << c.text;
    if (!c.keep_tree) continue;
    ASSERT_TRUE(prepared->main_document.has_value());
    const auto root = dom.root(*prepared->main_document);
    ASSERT_TRUE(root.has_value());
    // The tree must have the identities even in the row where the text has them too, so code
    // working on the tree need not ask which case it is in.
    for (const xmllinq::NodeId el : dom.descendants(*root))
      EXPECT_TRUE(dom.attribute(el, namespaces::PT::unid()).has_value()) << c.text;
    // Without its identities the tree reads as the text does.
    xmllinq::Dom bare;
    const auto text_root = bare.root(xmllinq::parse::parse_xdocument(bare, main));
    ASSERT_TRUE(text_root.has_value());
    // Passing nullopt takes the attribute away. Both trees are stripped: the kept one has the
    // identities in each row that gets here, the parsed one only where the text kept them.
    for (const xmllinq::NodeId el : dom.descendants(*root))
      dom.set_attribute_value(el, namespaces::PT::unid(), std::nullopt);
    for (const xmllinq::NodeId el : bare.descendants(*text_root))
      bare.set_attribute_value(el, namespaces::PT::unid(), std::nullopt);
    EXPECT_EQ(xmllinq::serialize::serialize_element(dom, *root),
              xmllinq::serialize::serialize_element(bare, *text_root));
  }
}

// word/footnotes.xml exists but no relationship names it, so it is not the document's notes part.
// Its name is taken all the same, and the new footnotes part must go under another one, while the
// endnotes can have their usual name.
TEST(PreProcessMarkup, CreatesMissingNotesPartsWithoutOverwritingUnrelatedParts) {
  const std::string unrelated = "<kept/>";
  auto package = opc::PartFs::open(build_docx("<w:p/>", "", {{"word/footnotes.xml", unrelated, ""}}));
  ASSERT_TRUE(package.has_value());
  auto written = document_comparer::pre_process_markup(*package, 1001);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*package->part_bytes("word/footnotes.xml"), unrelated);
  const auto [foot, end] = document_comparer::notes_part_names(*package);
  EXPECT_EQ(foot, "word/redlineB_footnotes.xml");
  EXPECT_EQ(end, "word/endnotes.xml");
  EXPECT_TRUE(package->part_string(foot)->starts_with("<?xml"));
  // A new part needs its content type registered along with its bytes, or a reader of the package
  // could not tell what it is.
  EXPECT_EQ(package->content_type_for(end),
            std::optional<std::string>("application/vnd.openxmlformats-officedocument.wordprocessingml.endnotes+xml"));
}

// A main part prepared in a kept tree may be left to be made on first read:
// it is then made as it would have been written, and what it answers
// without being made is what its bytes give. A part holding what could read
// otherwise from the tree (or what a parsing reader looks for) is written.
TEST(PreProcessMarkup, MainPartLeftToBeMadeReadsAsWritten) {
  // The flag tells whether the main part may be left unmade. False means that it must be written
  // during preparation, even though the caller allows it to wait.
  struct Case {
    std::string label;
    std::string body;
    bool deferred;
  };
  const std::string bookmark = R"(<w:bookmarkStart w:id="0" w:name="a"/><w:bookmarkEnd w:id="0"/>)";
  // The rows come in near pairs that mark the border: a reference to an apostrophe may wait while
  // one to a letter may not, and "his hints" may wait while "hint = 1" may not. Some literals are
  // split, as in "a\x01" "b", because a hex escape takes in every hex digit that follows and b is
  // one.
  std::vector<Case> cases = {
      {"ascii", doctest_support::para("plain") + "<w:p>\n  <w:r><w:br/></w:r>\n</w:p><w:p><w:br/></w:p>", true},
      {"east asian in a text element", doctest_support::para("\xe6\xbc\xa2\xe5\xad\x97"), true},
      {"complex in deleted text",
       "<w:p><w:del w:id=\"1\" w:author=\"x\"><w:r><w:delText>\xd8\xb9\xd8\xb1\xd8\xa8</w:delText></w:r></w:del></w:p>",
       true},
      {"past ascii outside text elements",
       "<w:p><w:r><w:rPr><w:rFonts w:ascii=\"\xef\xbc\xad\xef\xbc\xb3\"/></w:rPr><w:t>x</w:t></w:r></w:p>", true},
      {"past ascii in a text element's attribute", "<w:p><w:r><w:t w:x=\"\xe6\xbc\xa2\">x</w:t></w:r></w:p>", true},
      {"bookmarks", "<w:p>" + bookmark + "<w:r><w:t>b</w:t></w:r></w:p>", true},
      {"note references",
       "<w:p><w:r><w:footnoteReference w:id=\"5\"/></w:r><w:r><w:footnoteReference w:id=\"5\"/></w:r></w:p>", true},
      {"bookmark start named in text only", doctest_support::para("bookmarkStart"), false},
      {"header reference",
       "<w:p/><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId9\"/></w:sectPr>", false},
      {"paragraph id named in text", doctest_support::para("paraId"), false},
      {"script hint", "<w:p><w:r><w:rPr><w:rFonts w:hint=\"eastAsia\"/></w:rPr><w:t>x</w:t></w:r></w:p>", false},
      {"plain character reference", doctest_support::para("it&#39;s"), true},
      {"character reference past ascii", doctest_support::para("&#x6F22;"), false},
      {"character reference to a letter", doctest_support::para("bookmarkStar&#116;"), false},
      {"hint in a bookmark name", "<w:p><w:bookmarkStart w:id=\"0\" w:name=\"hints\"/><w:bookmarkEnd w:id=\"0\"/></w:p>",
       true},
      {"comment", "<w:p><!-- \xe6\xbc\xa2 --><w:r><w:t>x</w:t></w:r></w:p>", false},
      {"text past ascii after a text element",
       "<w:p><w:r><w:t>a</w:t>\xe6\xbc\xa2</w:r></w:p>", false},
      {"dropped control", doctest_support::para("a\x01" "b"), false},
      {"carriage return reference", doctest_support::para("para&#13;Id"), false},
      {"carriage return", doctest_support::para("a\rb"), false},
      {"tab and line feed between tags", "<w:p>\t<w:r><w:t>x</w:t></w:r>\n</w:p>", true},
      {"processing instruction", "<w:p><?x y?><w:r><w:t>x</w:t></w:r></w:p>", false},
      {"character data section", "<w:p><w:r><w:t><![CDATA[x]]></w:t></w:r></w:p>", false},
      {"hint in text", doctest_support::para("his hints"), true},
      {"hint before an equals sign in text", doctest_support::para("hint = 1"), false},
      {"noncharacter", doctest_support::para("a\xef\xbf\xbe" "b"), false},
  };
  // Texts past ASCII by the hundred among one paragraph's children, read
  // however their places are found.
  std::string beside;
  // Gives one paragraph 300 empty elements, each followed by a text past ASCII. Alone they do not
  // stop the part from waiting; the second row adds one such text after a text element, and this
  // must still be noticed behind all the others.
  for (int k = 0; k < 300; ++k) beside += "<w:proofErr w:type=\"spellStart\"/>\xc3\xa9";
  cases.push_back({"texts past ascii beside elements", "<w:p>" + beside + "</w:p>", true});
  cases.push_back({"texts past ascii beside elements, then after a text element",
                   "<w:p>" + beside + "</w:p><w:p><w:r><w:t>a</w:t>\xe6\xbc\xa2</w:r></w:p>", false});
  // Each mark found wherever it stands in a block of the text.
  for (std::size_t k = 0; k <= 16; ++k) {
    // The padding grows from 0 to 16 characters and moves the mark on by one byte each time.
    // Seventeen places in a row cover every alignment within 16 bytes, wherever the text happens
    // to start.
    const std::string pad(k, 'a');
    cases.push_back({"control reference after " + std::to_string(k), doctest_support::para(pad + "&#1;"), false});
    cases.push_back({"hint named after " + std::to_string(k), doctest_support::para(pad + "hint="), false});
    // The counterpart that may wait: &#33; is an exclamation mark, and the h after it begins like
    // hint but goes no further. A scan that stops at every reference or every h would fail here.
    cases.push_back({"plain reference after " + std::to_string(k), doctest_support::para(pad + "&#33;h"), true});
  }
  // Defines the id 5 that the note references row uses twice. Without it, preparing that row would
  // fail as in MissingDefinitionFails.
  const std::string foot =
      footnotes(R"(<w:footnote w:id="5"><w:p><w:r><w:t>n</w:t></w:r></w:p></w:footnote>)");
  for (const Case& c : cases) {
    const std::string docx = build_docx(c.body, FOOTNOTE_REL, {{"word/notes/foot.xml", foot, ""}});
    auto written = opc::PartFs::open(docx);
    auto deferred = opc::PartFs::open(docx);
    ASSERT_TRUE(written && deferred) << c.label;
    // Both trees live until the end of the round, past the part_bytes() call that makes the
    // deferred part from its tree.
    xmllinq::Dom written_tree, deferred_tree;
    const auto prepared_written = document_comparer::pre_process_markup(*written, 1001, &written_tree);
    // The last argument allows the main part to be left unmade. The call above does not pass it,
    // and there the part is expected to be written whatever the body holds.
    const auto prepared_deferred = document_comparer::pre_process_markup(*deferred, 1001, &deferred_tree, true);
    ASSERT_TRUE(prepared_written && prepared_deferred) << c.label;
    EXPECT_FALSE(prepared_written->main_deferred) << c.label;
    EXPECT_EQ(prepared_deferred->main_deferred, c.deferred) << c.label;
    const std::string part = "word/document.xml";
    const std::string bytes(*written->part_bytes(part));
    // The answers given without the bytes are those the bytes give.
    if (const auto known = deferred->known_of(part, "bookmarkStart")) {
      // An answer is optional, but one that is given must be what the same question put to the
      // written bytes gives. Nothing has read the deferred part yet, so the answer cannot come
      // from bytes made earlier.
      EXPECT_EQ(*known, comparer::bookmarks::may_hold_bookmark_start(bytes)) << c.label;
    }
    for (const char* mark : {"headerReference", "footerReference"}) {
      if (const auto known = deferred->known_of(part, mark)) {
        EXPECT_EQ(*known, document_comparer::may_hold_element(bytes, mark)) << c.label;
      }
    }
    if (const auto known = deferred->known_of(part, "paraId")) {
      EXPECT_EQ(*known, document_comparer::may_hold_paragraph_ids(bytes)) << c.label;
    }
    // The same package is passed on both sides, so the result depends on it alone. This runs
    // before the deferred part is read below, so a part that waits is still unmade when it is
    // asked.
    const auto scripts_written = document_comparer::shown_scripts(*written, *written);
    const auto scripts_deferred = document_comparer::shown_scripts(*deferred, *deferred);
    EXPECT_EQ(scripts_deferred.east_asian, scripts_written.east_asian) << c.label;
    EXPECT_EQ(scripts_deferred.complex, scripts_written.complex) << c.label;
    EXPECT_EQ(scripts_deferred.document_grid, scripts_written.document_grid) << c.label;
    // Made on first read, the bytes are those written.
    EXPECT_EQ(std::string(*deferred->part_bytes(part)), bytes) << c.label;
    // Once the bytes exist there is no answer apart from them. This holds for rows written during
    // preparation as well as for those made by the read above.
    EXPECT_FALSE(deferred->known_of(part, "bookmarkStart")) << c.label;
    // The same when the text read is not held but read again from the
    // package's bytes.
    auto again = opc::PartFs::open(docx);
    ASSERT_TRUE(again) << c.label;
    xmllinq::Dom again_tree;
    const auto prepared_again =
        document_comparer::pre_process_markup(*again, 1001, &again_tree, true, nullptr, nullptr, docx);
    ASSERT_TRUE(prepared_again) << c.label;
    EXPECT_EQ(prepared_again->main_deferred, c.deferred) << c.label;
    EXPECT_EQ(std::string(*again->part_bytes(part)), bytes) << c.label;
  }
}

// Whether a main part left to be made lays a section out on a grid is told
// without its bytes where its tree tells, as the bytes tell it; where the
// tree names the grid otherwise, the bytes are made and read.
TEST(PreProcessMarkup, MainPartLeftToBeMadeTellsItsGrid) {
  const auto section = [](const std::string& inside) { return "<w:p/><w:sectPr>" + inside + "</w:sectPr>"; };
  // The grid flag is what the part's bytes say when they are read as text, which is not always
  // what the sections say: the row that names a grid only in its text expects true. The known flag
  // tells whether the tree can answer without the bytes.
  const struct {
    std::string label;
    std::string body;
    bool grid;
    bool known;
  } cases[] = {
      {"no grid", "<w:p/>", false, true},
      {"grid of no type", section(R"(<w:docGrid w:linePitch="360"/>)"), false, true},
      {"grid of lines", section(R"(<w:docGrid w:type="lines" w:linePitch="360"/>)"), true, true},
      {"grid of the default type", section(R"(<w:docGrid w:type = 'default'/>)"), false, true},
      {"type of no namespace", section(R"(<w:docGrid type="linesAndChars"/>)"), true, true},
      {"a paragraph's section on a grid",
       R"(<w:p><w:pPr><w:sectPr><w:docGrid w:type="lines"/></w:sectPr></w:pPr></w:p>)" +
           section(R"(<w:docGrid w:type="default"/>)"),
       true, true},
      {"grid named in text", doctest_support::para(R"(docGrid type="lines")") + section(""), true, false},
      {"type named in a grid's value", section(R"(<w:docGrid w:charSpace="a type='x'"/>)"), true, false},
      {"grid of another namespace", section(R"(<x:docGrid xmlns:x="urn:x" x:type="lines"/>)"), true, false},
      {"empty grid with an end tag", section(R"(<w:docGrid w:type="lines"></w:docGrid>)"), true, false},
      {"attribute named after the grid", section(R"(<w:pgSz w:docGrids="1"/><w:docGrid w:linePitch="360"/>)"), false,
       false},
      {"grid named in a namespace", section(R"(<w:docGrid xmlns:g="urn:docGrid" w:type="lines"/>)"), true, false},
  };
  for (const auto& c : cases) {
    const std::string docx = build_docx(c.body);
    auto written = opc::PartFs::open(docx);
    auto deferred = opc::PartFs::open(docx);
    ASSERT_TRUE(written && deferred) << c.label;
    xmllinq::Dom written_tree, deferred_tree;
    ASSERT_TRUE(document_comparer::pre_process_markup(*written, 1001, &written_tree)) << c.label;
    const auto prepared = document_comparer::pre_process_markup(*deferred, 1001, &deferred_tree, true);
    // Every row has to be left unmade, or the checks on what is known without the bytes would say
    // nothing.
    ASSERT_TRUE(prepared && prepared->main_deferred) << c.label;
    const std::string part = "word/document.xml";
    // Asks only whether there is an answer. Its value is checked through shown_scripts(), which
    // uses the answer if there is one and otherwise reads the part.
    EXPECT_EQ(deferred->known_of(part, document_comparer::MAIN_LAID_OUT_ON_GRID).has_value(), c.known) << c.label;
    EXPECT_EQ(document_comparer::shown_scripts(*deferred, *deferred).document_grid, c.grid) << c.label;
    EXPECT_EQ(document_comparer::shown_scripts(*written, *written).document_grid, c.grid) << c.label;
    // Told without them, the bytes are still to be made.
    EXPECT_EQ(deferred->known_of(part, "bookmarkStart").has_value(), c.known) << c.label;
  }
}

// A main part left to be made from the package's bytes is found there as
// the open found it: the last of its entries, a UTF-16 text as UTF-8.
TEST(PreProcessMarkup, MainPartMadeAgainFromThePackageReadsAsWritten) {
  const std::string plain = build_docx(doctest_support::para("again"));
  // The main part's text as build_docx writes it, written again in UTF-16.
  std::string declared(*opc::PartFs::open(plain)->part_bytes("word/document.xml"));
  // The declaration must name the encoding the bytes will have. Five characters give way to six,
  // which is done before the text is widened; if the name were not found, replace() would throw.
  declared.replace(declared.find("UTF-8"), 5, "UTF-16");
  // The byte order mark of little-endian UTF-16, so the low byte of each unit comes first in the
  // loop below.
  std::string utf16 = "\xff\xfe";
  // Widening byte by byte is right only for ASCII, where each character is one unit with a zero
  // high byte: "<" becomes 3C 00. The text built here must therefore stay within ASCII.
  for (const char c : declared) {
    utf16 += c;
    utf16 += '\0';
  }
  // The UTF-16 package is put together entry by entry and not by build_docx(), so it needs its own
  // content types, and below them the relationship that leads to the main part.
  const std::string types =
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
  const std::string rels =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)";
  // The repeated entry row has "stale" in the first word/document.xml and "again" in the second.
  // The last row names the main part as a header too, so going through the headers meets the same
  // part a second time.
  const struct {
    std::string label;
    std::string docx;
  } cases[] = {
      {"one entry", plain},
      {"repeated entry, the last kept",
       build_docx(doctest_support::para("stale"), "",
                  {{"word/document.xml", std::string(*opc::PartFs::open(plain)->part_bytes("word/document.xml")), ""}})},
      {"utf-16", testzip::build({{"[Content_Types].xml", types}, {"_rels/.rels", rels}, {"word/document.xml", utf16}})},
      // A header relationship naming the main part itself, whose text is
      // laid out with white space: the part is prepared once, as the main
      // part.
      {"header relationship naming the main part",
       build_docx("\n  " + doctest_support::para("again") + "\n  " + doctest_support::para("more") + "\n",
                  R"(<Relationship Id="rIdH" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="document.xml"/>)")},
  };
  for (const auto& c : cases) {
    auto written = opc::PartFs::open(c.docx);
    auto again = opc::PartFs::open(c.docx);
    ASSERT_TRUE(written && again) << c.label;
    xmllinq::Dom written_tree, again_tree;
    ASSERT_TRUE(document_comparer::pre_process_markup(*written, 1001, &written_tree)) << c.label;
    const auto prepared =
        document_comparer::pre_process_markup(*again, 1001, &again_tree, true, nullptr, nullptr, c.docx);
    ASSERT_TRUE(prepared) << c.label;
    // Each row must really wait; otherwise the bytes compared below would come from preparation
    // and not from the package read again.
    EXPECT_TRUE(prepared->main_deferred) << c.label;
    const std::string made(*again->part_bytes("word/document.xml"));
    EXPECT_EQ(made, std::string(*written->part_bytes("word/document.xml"))) << c.label;
    // Equality alone would hold if both ways had taken the wrong entry. All rows have "again" in
    // the text that counts, and "stale" stands only in the entry that a later one replaces.
    EXPECT_NE(made.find("again"), std::string::npos) << c.label;
    EXPECT_EQ(made.find("stale"), std::string::npos) << c.label;
  }
}

}  // namespace

namespace {

// The original has the single note 1001. The modified document has the separators -1 and 0 and the
// note 2001, and only the two separators may come across.
TEST(AdoptModifiedNotes, SeparatorsCopiedBeforeTheFirstNoteWhenTheOriginalLacksThem) {
  const std::string plain = footnotes(R"(<w:footnote w:id="1001"><w:p/></w:footnote>)");
  const std::string with_separators = footnotes(
      R"(<w:footnote w:type="separator" w:id="-1"><w:p/></w:footnote>)"
      R"(<w:footnote w:type="continuationSeparator" w:id="0"><w:p/></w:footnote><w:footnote w:id="2001"><w:p/></w:footnote>)");
  auto original = opc::PartFs::open(build_docx("<w:p/>", FOOTNOTE_REL, {{"word/notes/foot.xml", plain, ""}}));
  auto modified = opc::PartFs::open(build_docx("<w:p/>", FOOTNOTE_REL, {{"word/notes/foot.xml", with_separators, ""}}));
  ASSERT_TRUE(original && modified);
  // The redline starts as a copy of the original. The original is passed beside it as the side to
  // be judged, so the two have to be separate packages.
  opc::PartFs redline = *original;
  document_comparer::adopt_b_notes_when_a_lacks_separators(redline, *original, *modified, "word/document.xml");
  const std::string text = *redline.part_string("word/notes/foot.xml");
  // The ids are searched with both quotes, so "0" is not found inside "1001". The positions then
  // show the separators in their own order and ahead of the original's first note.
  const auto sep = text.find("w:id=\"-1\"");
  const auto cont = text.find("w:id=\"0\"");
  const auto note = text.find("w:id=\"1001\"");
  ASSERT_NE(sep, std::string::npos) << text;
  EXPECT_LT(sep, cont);
  EXPECT_LT(cont, note);
  EXPECT_EQ(text.find("2001"), std::string::npos);
  // An original that has separators keeps its notes as they are.
  opc::PartFs untouched = *modified;
  // The roles are swapped: the side that now counts as the original has separators, and the other
  // one lacks them.
  document_comparer::adopt_b_notes_when_a_lacks_separators(untouched, *modified, *original, "word/document.xml");
  // The whole text is compared, so the part must come through byte for byte and not merely with
  // the same notes.
  EXPECT_EQ(*untouched.part_string("word/notes/foot.xml"), with_separators);
}

}  // namespace
