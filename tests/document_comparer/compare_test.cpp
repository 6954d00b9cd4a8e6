#include "document_comparer/compare.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "docx_builder.h"
#include "support/zip_builder.h"
#include "document_comparer/whole_document.h"
#include "namespaces.h"
#include "opc/package.h"
#include "xmllinq/parse.h"

namespace {

using doctest_support::build_docx;
using doctest_support::ExtraPart;
using doctest_support::para;

std::vector<std::string> paragraphs(const std::string& docx) {
  auto package = opc::PartFs::open(docx);
  EXPECT_TRUE(package.has_value());
  if (!package) return {};
  xmllinq::Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *package->part_string(*package->main_document_part())));
  std::vector<std::string> out;
  for (const auto p : dom.descendants(*root, namespaces::W::p())) {
    std::string s;
    for (const auto t : dom.descendants(p, namespaces::W::t())) s += dom.value(t);
    out.push_back(s);
  }
  return out;
}

// The package with its main part stored under another name.
std::string renamed_main(const std::string& body) {
  auto package = opc::PartFs::open(build_docx(body));
  const std::string text = *package->part_string("word/document.xml");
  package->remove_part("word/document.xml");
  package->set_part("word/main.xml", text);
  package->package_rels.rels.front().target = "word/main.xml";
  package->add_content_type_override(
      "/word/main.xml", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
  return *package->to_zip();
}

TEST(CompareDocuments, InvariantAcrossGatesAndMainPartNames) {
  struct Case {
    const char* name;
    std::string original, modified;
    bool gate;
  };
  const std::string a = para("alpha beta gamma") + para("second paragraph");
  const std::string b = para("alpha delta gamma") + para("a new one") + para("second paragraph");
  const std::vector<Case> cases = {
      {"gate on", build_docx(a), build_docx(b), true},
      {"gate off", build_docx(a), build_docx(b), false},
      {"main part found through its relationship", renamed_main(a), renamed_main(b), true},
  };
  for (const auto& c : cases) {
    comparer::DuzAzizazuvSettings settings;
    settings.merge_replaced_paragraphs = c.gate;
    auto redline = document_comparer::compare_documents_impl(c.original, c.modified, settings);
    ASSERT_TRUE(redline.has_value()) << c.name << ": " << redline.error().display();
    auto accepted = document_comparer::accept_revisions(*redline);
    auto rejected = document_comparer::reject_revisions(*redline);
    ASSERT_TRUE(accepted && rejected) << c.name;
    EXPECT_EQ(paragraphs(*accepted), paragraphs(c.modified)) << c.name;
    EXPECT_EQ(paragraphs(*rejected), paragraphs(c.original)) << c.name;
    auto again = document_comparer::compare_documents_impl(c.original, c.modified, settings);
    EXPECT_EQ(again.value_or(""), *redline) << c.name << ": same inputs, same bytes";
  }
}

TEST(CompareDocuments, IdenticalInputsShortCut) {
  const std::string doc = build_docx(para("same"));
  // The modified input is not even admitted when the bytes are equal.
  comparer::DuzAzizazuvSettings settings;
  auto redline = document_comparer::compare_documents_impl(doc, doc, settings);
  ASSERT_TRUE(redline.has_value()) << redline.error().display();
  auto list = document_comparer::get_revisions(*redline, settings);
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->empty());
  // Packages that differ as bytes but hold the same parts.
  auto reopened = opc::PartFs::open(doc);
  auto resaved = reopened->to_zip();
  ASSERT_NE(*resaved, doc);
  auto same = document_comparer::compare_documents_impl(doc, *resaved, settings);
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(document_comparer::get_revisions(*same, settings)->empty());
}

TEST(CompareDocuments, Errors) {
  const std::string good = build_docx(para("x"));
  struct Case {
    const char* name;
    std::string original, modified;
    std::string starts;
  };
  auto without_main = [] {
    auto package = opc::PartFs::open(build_docx(para("x")));
    package->remove_part("word/document.xml");
    return *package->to_zip();
  }();
  const std::vector<Case> cases = {
      {"modified refused", good, "not a zip", "I/O error: "},
      {"original main part missing", without_main, good, "I/O error: UNSUPPORTED_PACKAGE: original document: "},
      {"refused content", good, build_docx("<w:p/><w:altChunk/>"), "I/O error: Document contains altChunk"},
  };
  for (const auto& c : cases) {
    auto redline = document_comparer::compare_documents_impl(c.original, c.modified, comparer::DuzAzizazuvSettings{});
    ASSERT_FALSE(redline.has_value()) << c.name;
    EXPECT_TRUE(redline.error().display().starts_with(c.starts)) << c.name << ": " << redline.error().display();
  }
  auto refused = document_comparer::compare_documents_impl(good, "not a zip", comparer::DuzAzizazuvSettings{});
  EXPECT_NE(refused.error().display().find("modified document: "), std::string::npos);
}

// A main part's faults are found however the comparison reads the part:
// each pair is refused as the full admission of both inputs refuses it
// (the original's fault before anything of the modified's, an input's
// main part before its later parts and before the memory estimate), on
// every way the comparison goes: plain, identical bytes, own revisions,
// a Strict namespace, a refusal of the modified package.
TEST(CompareDocuments, MainPartFaultsRefusedInAdmissionOrder) {
  const std::string text = para("x");
  const std::string deep = [] {
    std::string nested;
    for (int i = 0; i < 300; ++i) nested += "<w:sdt>";
    for (int i = 0; i < 300; ++i) nested += "</w:sdt>";
    return nested;
  }();
  const std::vector<std::string> faults = {
      "<w:p><zz:r/></w:p>",
      para("a&nbsp;b"),
      para("a\x01" "b"),
      "<w:p w:rsidR='1' w:rsidR='2'/>",
      "<w:p>",
      deep,
  };
  const std::string own_revision =
      "<w:p><w:ins w:id='1' w:author='a' w:date='2020-01-01T00:00:00Z'><w:r><w:t>y</w:t></w:r></w:ins></w:p>";
  const ExtraPart bad_styles{"word/styles.xml", "<w:styles xmlns:w='urn:w'><w:style>", ""};
  const ExtraPart strict_part{"word/strict.xml", "<x xmlns='http://purl.oclc.org/ooxml/wordprocessingml/main'/>", ""};
  const std::string good = build_docx(text);
  struct Case {
    std::string original, modified;
    std::size_t budget;
    bool refused = true;
  };
  std::vector<Case> cases;
  for (const std::string& fault : faults) {
    const std::string bad = build_docx(fault);
    const std::string other = build_docx(para("y") + fault);
    for (const std::size_t budget : {std::size_t{0}, std::size_t{1}}) {
      cases.push_back({bad, good, budget});
      cases.push_back({good, bad, budget});
      cases.push_back({bad, other, budget});
      cases.push_back({bad, bad, budget});
      cases.push_back({bad, "not a zip", budget});
      cases.push_back({build_docx(own_revision), bad, budget});
      cases.push_back({bad, build_docx(own_revision), budget});
      cases.push_back({build_docx(fault, "", {bad_styles}), good, budget});
      cases.push_back({good, build_docx(fault, "", {bad_styles}), budget});
      cases.push_back({build_docx(fault, "", {strict_part}), good, budget});
      cases.push_back({good, build_docx(fault, "", {strict_part}), budget});
    }
  }
  // Sound main parts on the same ways are compared.
  cases.push_back({good, build_docx(para("y")), 0, false});
  cases.push_back({build_docx(own_revision), good, 0, false});
  cases.push_back({build_docx(text, "", {strict_part}), build_docx(para("y")), 0, false});
  for (const Case& c : cases) {
    comparer::DuzAzizazuvSettings settings;
    if (c.budget) settings.max_comparison_bytes = c.budget;
    const auto want = document_comparer::refusal_before_comparing(c.original, c.modified, settings);
    EXPECT_EQ(want.has_value(), c.refused);
    const auto got = document_comparer::compare_documents_impl(c.original, c.modified, settings);
    if (want) {
      ASSERT_FALSE(got.has_value()) << want->display();
      EXPECT_EQ(got.error().display(), want->display());
    } else {
      EXPECT_TRUE(got.has_value()) << got.error().display();
    }
  }
}

// The memory estimate that refuses a pair counts the elements and the text
// outside tags of both stories, however "<" and ">" stand in them.
TEST(CompareDocuments, TheRefusalEstimateCountsElementsAndText) {
  const std::vector<std::string> bodies = {
      para("plain"),
      para("a > b") + "<!-- <w:p> -->" + para("c") + "<?pi x?>",
      "<w:p><w:r><w:t><![CDATA[<<w:p>>]]></w:t></w:r></w:p><w:p/>" + para("long text, longer than a word or two"),
      // Texts and tags longer than the 64 bytes read at once.
      para(std::string(150, 'y') + " > z") + "<w:p w:rsidR=\"" + std::string(90, '0') + "\"/>" + para("/ ? !"),
  };
  // Elements: a "<" not followed by "/", "?" or "!"; text: every other byte
  // outside a tag, where a ">" ends a tag and a "<" starts one.
  auto count = [](const std::string& xml) {
    std::uint64_t elements = 0, text = 0;
    bool in_tag = false;
    for (std::size_t i = 0; i < xml.size(); ++i) {
      if (xml[i] == '<') {
        in_tag = true;
        if (i + 1 < xml.size() && xml[i + 1] != '/' && xml[i + 1] != '?' && xml[i + 1] != '!') ++elements;
      } else if (xml[i] == '>') {
        in_tag = false;
      } else if (!in_tag) {
        ++text;
      }
    }
    return elements * 2000 + text * 120;
  };
  for (const std::string& a : bodies) {
    for (const std::string& b : bodies) {
      if (a == b) continue;
      const std::string original = build_docx(a), modified = build_docx(b);
      const std::uint64_t need = count(*opc::PartFs::open(original)->part_string("word/document.xml")) +
                                 count(*opc::PartFs::open(modified)->part_string("word/document.xml"));
      comparer::DuzAzizazuvSettings settings;
      settings.max_comparison_bytes = 1;
      auto refused = document_comparer::compare_documents_impl(original, modified, settings);
      ASSERT_FALSE(refused.has_value());
      EXPECT_NE(refused.error().display().find("would need about " + std::to_string(need) + " bytes"),
                std::string::npos)
          << refused.error().display();
    }
  }
}

// The redline is the same bytes however many threads the comparison may
// use, and so is the refusal of an input: the inputs are admitted, opened
// and read at once, their looks read at once, their paragraphs hashed at
// once, their relationship content and stories read at once, each long
// main part's text and tree read at once, and the redline's parts deflated
// apart, only where several cores are free.
TEST(CompareDocuments, SameBytesWhateverTheThreads) {
  const std::string image_rel =
      R"(<Relationship Id="rIdImg" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image1.png"/>)";
  const std::vector<ExtraPart> media = {{"word/media/image1.png", testzip::noise(40000, 9), ""}};
  const std::string marked_a = "<w:p><w:bookmarkStart w:id=\"0\" w:name=\"intro\"/><w:r><w:t>Opening words here</w:t></w:r>"
                               "<w:bookmarkEnd w:id=\"0\"/></w:p>";
  const std::string marked_b = "<w:p><w:bookmarkStart w:id=\"0\" w:name=\"intro\"/><w:r><w:t>Opening lines here</w:t></w:r>"
                               "<w:bookmarkEnd w:id=\"0\"/></w:p>";
  std::string long_a, long_b;
  // Long enough inputs to be worth the threads.
  for (int i = 0; i < 1100; ++i) {
    long_a += para("Paragraph " + std::to_string(i) + " of the long document, as it was first written.");
    long_b += para("Paragraph " + std::to_string(i) + (i % 17 == 0 ? " of the revised document" : " of the long document") +
                   ", as it was first written.");
  }
  // Looks of many kinds, under styles, in long inputs whose looks are read
  // on a core each: styled and directly formatted paragraphs and runs,
  // text of other scripts, field code, paragraph marks and table cells,
  // some formatted otherwise in the modified document.
  const std::string styles_rel =
      R"(<Relationship Id="rIdStyles" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)";
  const std::vector<ExtraPart> styles = {
      {"word/styles.xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
       R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
       R"(<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val="22"/></w:rPr></w:rPrDefault></w:docDefaults>)"
       R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)"
       R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/>)"
       R"(<w:pPr><w:spacing w:before="240"/></w:pPr><w:rPr><w:b/><w:sz w:val="32"/></w:rPr></w:style>)"
       R"(<w:style w:type="character" w:styleId="Strong"><w:name w:val="Strong"/><w:rPr><w:b/></w:rPr></w:style>)"
       R"(<w:style w:type="table" w:styleId="Grid"><w:name w:val="Table Grid"/><w:rPr><w:i/></w:rPr></w:style>)"
       R"(</w:styles>)",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"}};
  const auto looks_body = [](bool revised) {
    std::string out;
    for (int i = 0; i < 500; ++i) {
      const bool changed = revised && i % 13 == 0;
      const std::string n = std::to_string(i);
      out += "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:rPr><w:sz w:val=\"" + std::string(changed ? "30" : "28") +
             "\"/></w:rPr></w:pPr><w:r><w:t>Part " + n + "</w:t></w:r></w:p>";
      out += "<w:p><w:pPr><w:jc w:val=\"" + std::string(changed ? "center" : "left") + "\"/></w:pPr>"
             "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Bold words " + n + " </w:t></w:r>"
             "<w:r><w:rPr><w:rStyle w:val=\"Strong\"/>" + std::string(changed ? "<w:i/>" : "") +
             "</w:rPr><w:t xml:space=\"preserve\">strong words </w:t></w:r>"
             "<w:r><w:rPr><w:color w:val=\"FF0000\"/></w:rPr><w:t>\u03b1\u03b2\u03b3 \u4e2d\u6587</w:t></w:r>"
             "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> PAGE </w:instrText></w:r>"
             "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r>"
             "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
      if (i % 25 == 0)
        out += "<w:tbl><w:tblPr><w:tblStyle w:val=\"Grid\"/></w:tblPr><w:tr><w:tc><w:p><w:r><w:t>Cell " + n +
               "</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:rPr>" + std::string(changed ? "<w:u w:val=\"single\"/>" : "") +
               "</w:rPr><w:t>Other</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
    }
    return out;
  };
  // Paragraphs hashed on a core each in long inputs: texts met again in
  // either document, alike but for their white space, with rsid attributes,
  // in hyperlinks and table cells, and paragraphs more than runs hold.
  const std::string link_rel =
      R"(<Relationship Id="rIdLink" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="https://example.com/" TargetMode="External"/>)";
  const auto hashed_body = [](bool revised) {
    std::string out;
    for (int i = 0; i < 1100; ++i) {
      const bool changed = revised && i % 11 == 0;
      const std::string n = std::to_string(i % 40);
      switch (i % 6) {
        case 0: out += para("Repeated words " + n); break;
        case 1: out += para(std::string(changed ? "Repeated  words " : "Repeated words ") + n); break;
        case 2:
          out += "<w:p w:rsidR=\"00A1B2C3\"><w:r w:rsidRPr=\"00D4E5F6\"><w:t>Marked " + n + "</w:t></w:r></w:p>";
          break;
        case 3:
          out += "<w:p><w:hyperlink r:id=\"rIdLink\"><w:r><w:t>" + std::string(changed ? "Linked  text " : "Linked text ") +
                 n + "</w:t></w:r></w:hyperlink></w:p>";
          break;
        case 4:
          out += "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>" + std::string(changed ? "Cell  " : "Cell ") + n +
                 "</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
          break;
        default:
          out += "<w:p><w:sdt><w:sdtPr><w:alias w:val=\"x\"/></w:sdtPr><w:sdtContent><w:r><w:t>Wrapped " + n +
                 "</w:t></w:r></w:sdtContent></w:sdt></w:p>";
      }
    }
    return out;
  };
  // Stories read on a core each: long ones ending in a block content
  // control of more elements than a walk takes before it asks the name
  // index, the controls' paragraphs listed by name.
  const auto controlled_body = [&](bool revised) {
    std::string inside;
    for (int i = 0; i < 400; ++i)
      inside += para("Controlled " + std::to_string(i) + (revised && i % 9 == 0 ? " changed" : ""));
    return (revised ? long_b : long_a) + "<w:sdt><w:sdtPr><w:alias w:val=\"end\"/></w:sdtPr><w:sdtContent>" + inside +
           "</w:sdtContent></w:sdt>";
  };
  // Relationship content stamped from both trees read at once: links and
  // a picture's relationship in long inputs, the modified's link id leading
  // elsewhere than the original's, so that it is renamed.
  const std::string other_link_rel =
      R"(<Relationship Id="rIdLink" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="https://example.org/" TargetMode="External"/>)";
  const auto related_body = [](bool revised) {
    std::string out;
    for (int i = 0; i < 600; ++i) {
      const std::string n = std::to_string(i);
      out += "<w:p><w:hyperlink r:id=\"rIdLink\"><w:r><w:t>Link " + n + (revised && i % 7 == 0 ? " moved" : "") +
             "</w:t></w:r></w:hyperlink></w:p>";
      if (i % 50 == 0) out += "<w:p><w:hyperlink r:id=\"rIdImg\"><w:r><w:t>Picture " + n + "</w:t></w:r></w:hyperlink></w:p>";
    }
    return out;
  };
  // Main parts long enough for their text and their tree to be read on a
  // core each: text past ASCII, a bookmark and a section laid out on a
  // grid.
  const auto long_body = [](bool revised) {
    std::string out = "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"top\"/><w:r><w:t>Top</w:t></w:r>"
                      "<w:bookmarkEnd w:id=\"1\"/></w:p>";
    for (int i = 0; i < 9000; ++i)
      out += para("Line " + std::to_string(i) + (revised && i % 97 == 0 ? " \u00e9dit\u00e9e" : " as it was written") +
                  " in a main part of more than a mebibyte of text, \u4e2d\u6587.");
    return out + "<w:sectPr><w:docGrid w:type=\"lines\" w:linePitch=\"360\"/></w:sectPr>";
  };
  // The modified's main part read on a core of its own while the original
  // is prepared, and taken into the shared tree: laid out with white space,
  // with comments and processing instructions, note references renumbered
  // after the original's, stray breaks wrapped, a style whose id the
  // original gives another style renamed; or, not UTF-8, read again in turn.
  const std::string notes_rel =
      R"(<Relationship Id="rIdFoot" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes" Target="footnotes.xml"/>)";
  const auto notes_part = [](int count) {
    std::string out = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                      R"(<w:footnotes xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)";
    for (int k = 1; k <= count; ++k)
      out += "<w:footnote w:id=\"" + std::to_string(k) + "\"><w:p><w:r><w:t>Note " + std::to_string(k) +
             "</w:t></w:r></w:p></w:footnote>";
    return ExtraPart{"word/footnotes.xml", out + "</w:footnotes>",
                     "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"};
  };
  const auto styles_part = [](const char* style_name) {
    return ExtraPart{"word/styles.xml",
                     std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                 R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                                 R"(<w:style w:type="paragraph" w:styleId="Big"><w:name w:val=")") +
                         style_name + R"("/><w:rPr><w:sz w:val="28"/></w:rPr></w:style></w:styles>)",
                     "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"};
  };
  const auto read_ahead_body = [](bool revised, bool broken) {
    std::string out = "\n  <!-- laid out -->\n  <?keep this?>\n";
    for (int i = 0; i < 6000; ++i) {
      const std::string n = std::to_string(i);
      out += "  <w:p>\n    <w:pPr><w:pStyle w:val=\"Big\"/></w:pPr>\n    <w:r><w:t>Item " + n +
             (revised && i % 89 == 0 ? " reworded" : " as first set down") + " in a part laid out</w:t></w:r>\n";
      if (i % 500 == 0) out += "    <w:r><w:footnoteReference w:id=\"" + std::to_string(i / 500 + 1) + "\"/></w:r>\n";
      if (i % 700 == 0) out += "    <w:br/>\n";
      out += "  </w:p>\n";
    }
    if (broken) out += "<w:p><w:r><w:t>bad \xC3 byte</w:t></w:r></w:p>";
    return out;
  };
  // (The picture makes the inputs long enough to be worth the threads.)
  const std::string read_ahead_rels = notes_rel + styles_rel + image_rel;
  struct Case {
    const char* name;
    std::string original, modified;
  };
  const std::vector<Case> cases = {
      {"main parts read at once", build_docx(long_body(false)), build_docx(long_body(true))},
      {"the modified main part read ahead",
       build_docx(read_ahead_body(false, false), read_ahead_rels, {notes_part(12), styles_part("Big"), media[0]}),
       build_docx(read_ahead_body(true, false), read_ahead_rels, {notes_part(12), styles_part("Large"), media[0]})},
      {"the modified main part read again",
       build_docx(read_ahead_body(false, false), read_ahead_rels, {notes_part(12), media[0]}),
       build_docx(read_ahead_body(true, true), read_ahead_rels, {notes_part(12), media[0]})},
      {"relationships read at once", build_docx(related_body(false), link_rel + image_rel, media),
       build_docx(related_body(true), other_link_rel + image_rel, media)},
      {"stories read at once", build_docx(controlled_body(false)), build_docx(controlled_body(true))},
      {"paragraphs hashed at once", build_docx(hashed_body(false), link_rel), build_docx(hashed_body(true), link_rel)},
      {"bookmarks and media", build_docx(marked_a + long_a, image_rel, media), build_docx(marked_b + long_b, image_rel, media)},
      {"looks of many kinds", build_docx(looks_body(false), styles_rel, styles),
       build_docx(looks_body(true), styles_rel, styles)},
      {"one side only marked", build_docx(marked_a + para("tail")), build_docx(para("Opening lines") + para("tail"))},
      {"the modified input refused", build_docx(long_a), "not a package at all"},
      {"both inputs refused", "PK\x03\x04 broken", "not a package at all"},
  };
  const char* was = std::getenv("QRV_THREADS");
  const std::optional<std::string> kept = was ? std::optional<std::string>(was) : std::nullopt;
  for (const Case& c : cases) {
    std::vector<std::string> answers;
    for (const char* cap : {"1", "2", "4"}) {
      setenv("QRV_THREADS", cap, 1);
      const auto r = document_comparer::compare_documents_impl(c.original, c.modified, comparer::DuzAzizazuvSettings{});
      answers.push_back(r ? "redline " + *r : "refused " + r.error().display());
    }
    for (std::size_t k = 1; k < answers.size(); ++k) EXPECT_EQ(answers[k], answers[0]) << c.name << " " << k;
  }
  if (kept) setenv("QRV_THREADS", kept->c_str(), 1);
  else unsetenv("QRV_THREADS");
}

}  // namespace
