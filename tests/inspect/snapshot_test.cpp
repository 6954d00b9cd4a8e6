/*
 * Checks the JSON snapshot of a DOCX package from input bytes to final text. The first tests build
 * a package, run inspect_json and compare the whole string, so key order, escaping, nulls and the
 * lack of whitespace are all part of what is fixed. Others look at single points: how the track
 * changes setting is read, how a missing related part stops the result, and which control keys are
 * optional. The digest in the output covers the package bytes, so a test must hash the very string
 * it inspected.
 */
#include "inspect/snapshot.h"

#include <gtest/gtest.h>

#include "inspect/source_sha256.h"
#include "inspect/test_docx.h"

namespace {

using testdocx::Package;

// Adds the short ending, such as "header+xml", to the shared content type prefix.
std::string ct(std::string_view kind) { return std::string(testdocx::CT_PREFIX) + std::string(kind); }

TEST(InspectSnapshot, MinimalDocumentExactly) {
  Package p;
  p.document = testdocx::document_xml("<w:p><w:r><w:t>Hi \"you\"\\</w:t></w:r></w:p><w:sectPr/>");
  // Kept in a variable because both the snapshot and the expected digest need exactly these bytes.
  const std::string bytes = p.build();
  auto json = inspect::inspect_json(bytes);
  ASSERT_TRUE(json) << json.error().display();
  const std::string expected =
      "{\"schema_version\":1,\"source_sha256\":\"" + inspect::source_sha256(bytes) +
      "\",\"summary\":{\"paragraphs\":1,\"tables\":0,\"fields\":0,\"sections\":1,\"comments\":0,\"revisions\":0,"
      "\"footnotes\":0,\"endnotes\":0,\"headers\":0,\"footers\":0,\"images\":0,\"list_numbering\":false,"
      "\"track_changes\":false},\"paragraphs\":[{\"index\":0,\"id\":\"body:p:0\",\"text\":\"Hi \\\"you\\\"\\\\\","
      "\"style\":null,\"numbered\":false,\"in_table\":false,\"page_break\":false,\"runs\":[{\"start\":0,\"end\":9,"
      "\"bold\":false,\"italic\":false,\"underline\":false,\"highlight\":null}],\"limitations\":[]}],"
      "\"stories\":[],\"tables\":[],\"controls\":[]}";
  EXPECT_EQ(*json, expected);
}

// One document that touches nearly all summary fields, so the numbers come from several parts at
// once. When a count changes, check the fixture below for what feeds it before editing the
// expected text.
TEST(InspectSnapshot, FullDocumentKeysAndValues) {
  Package p;
  // This gives four paragraphs: title, table cell, control content and section break. There are
  // two fields, since the begin and end pair counts once and w:fldSimple once. There are two
  // sections: the w:sectPr inside w:pPrChange records old properties and is not counted.
  p.document = testdocx::document_xml(
      "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t>caf\u00e9 </w:t></w:r>"
      "<w:r><w:rPr><w:b/><w:highlight w:val=\"yellow\"/></w:rPr><w:t>bold</w:t></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
      "<w:fldSimple w:instr=\"X\"/></w:p>"
      "<w:tbl><w:tblGrid><w:gridCol w:w=\"100\"/></w:tblGrid><w:tr><w:tc><w:p><w:r><w:t>c\td</w:t></w:r></w:p>"
      "</w:tc></w:tr></w:tbl>"
      "<w:sdt><w:sdtPr><w:tag w:val=\"t\"/><w:dropDownList><w:listItem w:value=\"a\"/></w:dropDownList>"
      "</w:sdtPr><w:sdtContent><w:p/></w:sdtContent></w:sdt>"
      "<w:p><w:pPr><w:sectPr/><w:pPrChange><w:pPr><w:sectPr/></w:pPr></w:pPrChange></w:pPr></w:p><w:sectPr/>");
  // The w:ins here is the second revision in the summary, next to the body's w:pPrChange, so the
  // count reaches beyond the main part.
  p.parts.emplace_back("word/header1.xml", testdocx::part_xml("w:hdr", "<w:p><w:ins><w:r><w:t>H</w:t></w:r></w:ins></w:p>"));
  // The separator note is left out twice: the summary says one footnote, and the story starts its
  // numbering at the real note's paragraph.
  p.parts.emplace_back("word/footnotes.xml",
                       testdocx::part_xml("w:footnotes", "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p/>"
                                                         "</w:footnote><w:footnote w:id=\"1\"><w:p/></w:footnote>"));
  p.parts.emplace_back("word/settings.xml", testdocx::part_xml("w:settings", "<w:trackRevisions/>"));
  // No body paragraph has numbering, so list_numbering becomes true because of the styles alone.
  p.parts.emplace_back("word/styles.xml",
                       testdocx::part_xml("w:styles", "<w:style w:type=\"character\"><w:pPr><w:numPr/></w:pPr></w:style>"
                                                      "<w:style w:type=\"paragraph\"><w:pPr><w:numPr/></w:pPr></w:style>"));
  // Counted as an image although its content is not a real picture and no relationship points to
  // it.
  p.parts.emplace_back("word/media/thumb.png", "PNG");
  p.overrides = {{"word/header1.xml", ct("header+xml")},
                 {"word/footnotes.xml", ct("footnotes+xml")},
                 {"word/settings.xml", ct("settings+xml")},
                 {"word/styles.xml", ct("styles+xml")}};
  // header1.xml is related twice but is one part, giving one header and one story.
  p.rels = {{"header", "header1.xml", ""}, {"header", "header1.xml", ""}, {"footnotes", "footnotes.xml", ""},
            {"settings", "settings.xml", ""}, {"styles", "styles.xml", ""}};
  const std::string bytes = p.build();
  auto json = inspect::inspect_json(bytes);
  ASSERT_TRUE(json) << json.error().display();
  // Run offsets count characters: "café " is five, though six bytes in UTF-8, so bold runs from 5
  // to 9. The tab in the cell is one character, written as \t in the JSON. The control has tag and
  // choices but no checked key, as it is a drop-down.
  const std::string expected =
      "{\"schema_version\":1,\"source_sha256\":\"" + inspect::source_sha256(bytes) +
      "\",\"summary\":{\"paragraphs\":4,\"tables\":1,\"fields\":2,\"sections\":2,\"comments\":0,\"revisions\":2,"
      "\"footnotes\":1,\"endnotes\":0,\"headers\":1,\"footers\":0,\"images\":1,\"list_numbering\":true,"
      "\"track_changes\":true},"
      "\"paragraphs\":["
      "{\"index\":0,\"id\":\"body:p:0\",\"text\":\"caf\u00e9 bold\",\"style\":\"Title\",\"numbered\":false,"
      "\"in_table\":false,\"page_break\":false,\"runs\":[{\"start\":0,\"end\":5,\"bold\":false,\"italic\":false,"
      "\"underline\":false,\"highlight\":null},{\"start\":5,\"end\":9,\"bold\":true,\"italic\":false,"
      "\"underline\":false,\"highlight\":\"yellow\"}],\"limitations\":[\"field\"]},"
      "{\"index\":1,\"id\":\"body:p:1\",\"text\":\"c\\td\",\"style\":null,\"numbered\":false,\"in_table\":true,"
      "\"page_break\":false,\"runs\":[{\"start\":0,\"end\":3,\"bold\":false,\"italic\":false,\"underline\":false,"
      "\"highlight\":null}],\"limitations\":[]},"
      "{\"index\":2,\"id\":\"body:p:2\",\"text\":\"\",\"style\":null,\"numbered\":false,\"in_table\":false,"
      "\"page_break\":false,\"runs\":[],\"limitations\":[]},"
      "{\"index\":3,\"id\":\"body:p:3\",\"text\":\"\",\"style\":null,\"numbered\":false,\"in_table\":false,"
      "\"page_break\":false,\"runs\":[],\"limitations\":[]}],"
      "\"stories\":[{\"id\":\"header1\",\"kind\":\"header\",\"part\":\"word/header1.xml\",\"paragraphs\":["
      "{\"index\":0,\"id\":\"header1:p:0\",\"text\":\"H\",\"style\":null,\"numbered\":false,\"in_table\":false,"
      "\"page_break\":false,\"runs\":[{\"start\":0,\"end\":1,\"bold\":false,\"italic\":false,\"underline\":false,"
      "\"highlight\":null}],\"limitations\":[\"revision\"]}]},"
      "{\"id\":\"footnotes\",\"kind\":\"footnotes\",\"part\":\"word/footnotes.xml\",\"paragraphs\":["
      "{\"index\":0,\"id\":\"footnotes:p:0\",\"text\":\"\",\"style\":null,\"numbered\":false,\"in_table\":false,"
      "\"page_break\":false,\"runs\":[],\"limitations\":[]}]}],"
      "\"tables\":[{\"index\":0,\"rows\":[[{\"paragraph_ids\":[\"body:p:1\"],\"text\":\"c\\td\"}]],"
      "\"header_rows\":0,\"widths_dxa\":[100]}],"
      "\"controls\":[{\"id\":\"body:sdt:0\",\"tag\":\"t\",\"kind\":\"drop_down\",\"text\":\"\",\"paragraph_ids\":"
      "[\"body:p:2\"],\"locked\":false,\"choices\":[\"a\"],\"placeholder\":false}]}";
  EXPECT_EQ(*json, expected);
}

// A missing w:val means on, while an empty one is an error, as is "yes". With two elements the
// first decides, so "0" followed by a bare element is off. No element at all is off.
TEST(InspectSnapshot, TrackRevisionsValues) {
  struct Case {
    const char* settings;
    bool ok;
    // Read only when ok is true; in the failing rows its value has no meaning.
    bool track;
  };
  const Case cases[] = {
      {"<w:trackRevisions/>", true, true},
      {"<w:trackRevisions w:val=\"on\"/>", true, true},
      {"<w:trackRevisions w:val=\"false\"/>", true, false},
      {"<w:trackRevisions w:val=\"0\"/><w:trackRevisions/>", true, false},
      {"", true, false},
      {"<w:trackRevisions w:val=\"yes\"/>", false, false},
      {"<w:trackRevisions w:val=\"\"/>", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    Package p;
    p.document = testdocx::document_xml("<w:p/>");
    p.parts.emplace_back("word/settings.xml", testdocx::part_xml("w:settings", c.settings));
    p.rels = {{"settings", "settings.xml", ""}};
    auto opened = inspect::Opened::open(p.build());
    ASSERT_TRUE(opened);
    auto summary = opened->summary();
    // Must stop the test on a mismatch, because the branches below read the value or the error on
    // the strength of c.ok.
    ASSERT_EQ(summary.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(summary->track_changes, c.track);
    } else {
      EXPECT_TRUE(summary.error().display().starts_with(
          "invalid DOCX content: word/settings.xml: invalid trackRevisions value "));
    }
  }
}

// The relationship names comments.xml but no such part is added. The whole snapshot fails instead
// of reporting zero comments.
TEST(InspectSnapshot, SummaryFailsOnMissingRelatedPart) {
  Package p;
  p.document = testdocx::document_xml("<w:p/>");
  p.rels = {{"comments", "comments.xml", ""}};
  auto json = inspect::inspect_json(p.build());
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().display(), "invalid DOCX content: INVALID_PACKAGE: missing related part word/comments.xml");
}

// Built by hand, without a package, so that only the JSON writer is under test. The tag and
// choices were never set and their keys are absent, while checked was set to false and is written.
// Having a value decides, not whether it is true.
TEST(InspectSnapshot, ControlKeysAreLeftOutWhenAbsent) {
  inspect::Snapshot snap;
  inspect::ContentControl c;
  c.id = "body:sdt:0";
  c.kind = "checkbox";
  c.checked = false;
  snap.controls.push_back(c);
  const std::string json = inspect::snapshot_json(snap);
  // Searches for the controls array only, so changes to the rest of the default snapshot do not
  // affect this test.
  EXPECT_NE(json.find("\"controls\":[{\"id\":\"body:sdt:0\",\"kind\":\"checkbox\",\"text\":\"\",\"paragraph_ids\":[],"
                      "\"locked\":false,\"checked\":false,\"placeholder\":false}]"),
            std::string::npos)
      << json;
}

}  // namespace
