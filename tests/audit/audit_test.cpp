/*
 * Runs the document audit on small docx packages built in memory and compares what it reports.
 * Body markup passes through the helpers into a zipped package, the audit runs with a chosen rule
 * list and a layout step, and the findings are flattened to strings and compared whole. The fake
 * layout step returns a fixed page count and font list, so rules that depend on layout do not vary
 * with the machine, and its counter shows how often layout ran. The last test calls the model
 * functions directly, without a report.
 */
#include "audit/audit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/zip_builder.h"

namespace {

// The package root declares this prefix and wp, so body fragments can use both without declaring
// them.
constexpr std::string_view W_NS = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
constexpr std::string_view WP_NS = R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing")";

// Only the w prefix is declared here; inner markup that uses another must declare it itself.
std::string styles_part(std::string_view inner) {
  return "<w:styles " + std::string(W_NS) + ">" + std::string(inner) + "</w:styles>";
}

// A package with the given body and, when given, a styles part.
std::string package(std::string_view body, std::string_view styles = "") {
  auto entries = testzip::minimal_docx();
  // Entry 2 is taken to be the main document part and its data is replaced whole. This depends on
  // the order in which minimal_docx() lists its entries.
  entries[2].data = "<w:document " + std::string(W_NS) + " " + std::string(WP_NS) + "><w:body>" + std::string(body) +
                    "</w:body></w:document>";
  if (!styles.empty()) {
    entries.emplace_back("word/styles.xml", styles_part(styles));
    // The part alone is not enough: this relationship ties it to the main document, and its target
    // is relative to the word folder.
    entries.emplace_back("word/_rels/document.xml.rels",
                         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)");
  }
  return testzip::build(entries);
}

// Both arguments are inserted as raw markup, so text must not hold a bare & or <. Without ppr the
// w:pPr element is left out altogether.
std::string para(std::string_view text, std::string_view ppr = "") {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + std::string(ppr) + "</w:pPr>") + "<w:r><w:t xml:space=\"preserve\">" +
         std::string(text) + "</w:t></w:r></w:p>";
}

// The level is not checked, so heading(10) gives the style id Heading10, which a test below needs.
std::string heading(int level) { return para("Title", "<w:pStyle w:val=\"Heading" + std::to_string(level) + "\"/>"); }

// The step ignores its input and always succeeds. It captures by copy and so keeps its own fonts,
// but calls stays a plain pointer, so the counter must outlive the step.
audit::LayoutStep pages(std::uint64_t n, std::vector<audit::FontUse> fonts = {}, int* calls = nullptr) {
  return [=](std::string_view) -> std::expected<audit::LayoutRecord, audit::AuditError> {
    if (calls) ++*calls;
    return audit::LayoutRecord{n, fonts};
  };
}

// "CODE|location|message" of each finding of the selected rules.
std::vector<std::string> rows(const std::string& docx, std::vector<std::string> rules,
                              const audit::LayoutStep& layout = pages(1)) {
  const auto r = audit::audit_report_with(docx, rules, layout);
  // error() may only be read when r holds no value, hence the condition. A failed audit is
  // recorded here and then gives an empty list, so a test that expects no findings still fails.
  EXPECT_TRUE(r) << (r ? "" : r.error().display());
  std::vector<std::string> out;
  if (r)
    for (const auto& f : r->findings) out.push_back(f.code + "|" + f.location + "|" + f.message);
  return out;
}

TEST(Audit, Selection) {
  const std::string doc = package(para("x"));
  // Blanks around a name are ignored and the group name style widens to its rules. LITERAL_BULLET
  // is asked for second but comes first in the result, and it appears once.
  auto r = audit::audit_report_with(doc, {" style ", "LITERAL_BULLET"}, pages(1));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rules, (std::vector<std::string>{"LITERAL_BULLET", "EMPTY_SPACER_PARAGRAPH", "DIRECT_FORMATTING_OVERRIDES_STYLE"}));
  // None of these three rules needs pages or fonts, so no layout is made.
  EXPECT_FALSE(r->layout);
  // An empty list selects all nine rules, whereas a list holding one empty name is refused, as
  // checked below.
  r = audit::audit_report_with(doc, {}, pages(1));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->rules.size(), 9u);
  EXPECT_TRUE(r->layout);  // FONT_SUBSTITUTED lays out
  // The input is no zip, yet the error is about the rule name, so the selection is checked before
  // the package is opened. A11Y fails where a11y is accepted: names are case-sensitive.
  const auto bad = audit::audit_report_with("not even a zip", {"HEADING_SKIP", "A11Y"}, pages(1));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().display().starts_with("INVALID_ARGUMENT: unknown audit rule A11Y; expected one of a11y, style, structure or HEADING_SKIP, "));
  // The 39 characters reach just past the semicolon and its blank, so the empty name shows as
  // nothing before the semicolon.
  EXPECT_EQ(audit::audit_report_with(doc, {""}, pages(1)).error().display().substr(0, 39), "INVALID_ARGUMENT: unknown audit rule ; ");
  // The renderer lays the document out once for every rule that needs it.
  const auto laid = audit::audit_report(doc, {});
  ASSERT_TRUE(laid) << laid.error().display();
  EXPECT_TRUE(laid->layout);
  EXPECT_EQ(laid->rules.size(), 9u);
}

TEST(Audit, Rules) {
  struct Case {
    const char* name;
    std::string docx;
    std::vector<std::string> rules;
    // The complete findings in report order; an empty list means the rule must stay silent.
    std::vector<std::string> expected;
  };
  // The first description holds only blanks and counts as missing; the second has text and must
  // give no finding.
  const std::string drawing = R"(<w:p><w:r><w:drawing><wp:inline><wp:docPr id="1" name="Chart 1" descr="  "/></wp:inline></w:drawing></w:r></w:p>)"
                              R"(<w:p><w:r><w:drawing><wp:inline><wp:docPr id="2" name="Logo" descr="The logo"/></wp:inline></w:drawing></w:r></w:p>)";
  const std::string two_rows = "<w:tr><w:tc>" + para("a") + "</w:tc></w:tr><w:tr><w:tc>" + para("b") + "</w:tc></w:tr>";
  // Locations count paragraphs from zero. In the first row 3 after 1 and 4 after 2 are skips,
  // while 2 after 3 only goes back up and passes. A typed bullet counts when a blank follows it
  // and the paragraph has no numbering of its own. Among the spacers, paragraphs 1 and 2 make one
  // finding together, the single empty paragraph 4 is tolerated, and empty paragraphs leading up
  // to a section break are not reported.
  const std::vector<Case> cases = {
      {"headings 1, 3, 2, 4", package(heading(1) + heading(3) + heading(2) + heading(4)), {"HEADING_SKIP"},
       {"HEADING_SKIP|body:p:1|a level 3 heading follows a level 1 heading",
        "HEADING_SKIP|body:p:3|a level 4 heading follows a level 2 heading"}},
      {"first heading level 2", package(heading(2) + heading(3)), {"HEADING_SKIP"},
       {"HEADING_SKIP|body:p:0|the first heading is level 2, not level 1"}},
      {"Heading10 is no heading", package(heading(10)), {"HEADING_SKIP"}, {}},
      {"blank description", package(drawing), {"IMAGE_NO_DESCR"},
       {"IMAGE_NO_DESCR|body:p:0|drawing \"Chart 1\" has no alternative text and is not marked decorative"}},
      {"table without header row", package("<w:tbl>" + two_rows + "</w:tbl>"), {"TABLE_NO_HEADER_ROW"},
       {"TABLE_NO_HEADER_ROW|body:p:0|a 2-row table does not mark its first row as a header row"}},
      {"header row marked", package("<w:tbl><w:tr><w:trPr><w:tblHeader/></w:trPr><w:tc>" + para("a") + "</w:tc></w:tr><w:tr><w:tc>" + para("b") + "</w:tc></w:tr></w:tbl>"),
       {"TABLE_NO_HEADER_ROW"}, {}},
      {"no language", package(para("x"), R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>)"),
       {"MISSING_LANG"},
       {"MISSING_LANG|word/styles.xml|no document language is set (docDefaults, the default paragraph style and themeFontLang carry no w:lang)"}},
      {"language in defaults", package(para("x"), R"(<w:docDefaults><w:rPrDefault><w:rPr><w:lang w:val="en-GB"/></w:rPr></w:rPrDefault></w:docDefaults>)"),
       {"MISSING_LANG"}, {}},
      {"typed bullet", package(para("\xE2\x80\xA2 item") + para("\xE2\x80\xA2" "x") + para("- numbered", "<w:numPr><w:numId w:val=\"3\"/></w:numPr>")),
       {"LITERAL_BULLET"},
       {"LITERAL_BULLET|body:p:0|the paragraph starts with a typed \"\xE2\x80\xA2\" instead of list numbering"}},
      {"spacers", package(para("a") + "<w:p/><w:p/>" + para("b") + "<w:p/>" + para("c")), {"EMPTY_SPACER_PARAGRAPH"},
       {"EMPTY_SPACER_PARAGRAPH|body:p:1|2 consecutive empty paragraphs (body:p:1 to body:p:2) are used as vertical space"}},
      {"spacers before a section break", package(para("a") + "<w:p/><w:p/><w:p><w:pPr><w:sectPr/></w:pPr></w:p>"),
       {"EMPTY_SPACER_PARAGRAPH"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(rows(c.docx, c.rules), c.expected) << c.name;
}

TEST(Audit, DirectFormattingThreshold) {
  // Builds ten paragraphs of one run each, the first few of which set their own font.
  const auto runs = [](int overriding) {
    std::string body;
    for (int i = 0; i < 10; ++i)
      body += i < overriding ? "<w:p><w:r><w:rPr><w:rFonts w:ascii=\"Comic\"/></w:rPr><w:t>x</w:t></w:r></w:p>"
                             : "<w:p><w:r><w:t>x</w:t></w:r></w:p>";
    return package(body);
  };
  // Three overriding runs of ten are tolerated and four are reported, so the limit lies between
  // those two shares.
  EXPECT_TRUE(rows(runs(3), {"DIRECT_FORMATTING_OVERRIDES_STYLE"}).empty());
  EXPECT_EQ(rows(runs(4), {"DIRECT_FORMATTING_OVERRIDES_STYLE"}),
            (std::vector<std::string>{"DIRECT_FORMATTING_OVERRIDES_STYLE|word/document.xml|4 of 10 runs in default-style paragraphs set a font or size that differs from the style"}));
}

TEST(Audit, FieldsAndFonts) {
  // A complex field in its required order: begin, instruction, separate, cached result, end. The
  // lower-case name, leading blank and switch check that the instruction is parsed and not
  // compared as a whole.
  const auto numpages = [](std::string_view cached) {
    return package(std::string("<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> numpages \\* Arabic</w:instrText></w:r>"
                               "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>") +
                   std::string(cached) + "</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>");
  };
  int calls = 0;
  // The cached 3 equals the laid-out 3, so nothing is reported, but finding that out takes one
  // layout.
  EXPECT_TRUE(rows(numpages("3"), {"STALE_FIELD_CACHE"}, pages(3, {}, &calls)).empty());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(rows(numpages("5"), {"STALE_FIELD_CACHE"}, pages(3)),
            (std::vector<std::string>{"STALE_FIELD_CACHE|body:p:0|the NUMPAGES field caches 5 pages but the document lays out to 3"}));
  calls = 0;
  EXPECT_EQ(rows(numpages(" "), {"STALE_FIELD_CACHE"}, pages(3, {}, &calls)),
            (std::vector<std::string>{"STALE_FIELD_CACHE|body:p:0|the NUMPAGES field has no cached page count; update fields"}));
  EXPECT_EQ(calls, 0);  // nothing caches a number: no layout
  EXPECT_EQ(rows(package(R"(<w:p><w:fldSimple w:instr="TOC \o"/></w:p>)"), {"STALE_FIELD_CACHE"}),
            (std::vector<std::string>{"STALE_FIELD_CACHE|body:p:0|the table of contents has no cached entries; update fields"}));
  // The repeated Aptos entry must give a single finding, and Calibri drawn as itself must give
  // none.
  const std::vector<audit::FontUse> fonts = {{"Aptos", "Carlito", "open_fallback", true},
                                             {"Aptos", "Carlito", "open_fallback", true},
                                             {"Calibri", "Calibri", "explicit", false}};
  EXPECT_EQ(rows(package(para("x")), {"FONT_SUBSTITUTED"}, pages(1, fonts)),
            (std::vector<std::string>{"FONT_SUBSTITUTED|word/document.xml|font \"Aptos\" is not installed here and is drawn with Carlito (open_fallback)"}));
}

TEST(Audit, ModelHelpers) {
  // The prefix matches in any case, and the rest must be a number from 1 to 9 once blanks and a
  // plus sign are passed over. So 0, 10 and the s of headings give no level.
  EXPECT_EQ(audit::level_after("Heading 3", "heading"), 3u);
  EXPECT_EQ(audit::level_after("Heading +2", "heading"), 2u);
  EXPECT_FALSE(audit::level_after("headings", "heading"));
  EXPECT_FALSE(audit::level_after("Heading0", "heading"));
  EXPECT_FALSE(audit::level_after("Heading10", "heading"));
  EXPECT_EQ(audit::level_after("heading 1", "heading "), 1u);
  audit::Field f;
  f.separated = true;
  for (const auto& [result, number] : std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
           {"12", 12}, {" +12 ", 12}, {"-12", std::nullopt}, {"1 2", std::nullopt}, {"", std::nullopt}}) {
    f.result = result;
    EXPECT_EQ(f.number(), number) << result;
  }
  // Without a separator the field has no cached result, so even a clean 12 is not read as a
  // number.
  f.separated = false;
  f.result = "12";
  EXPECT_FALSE(f.number());
  // Style chains end at a basedOn cycle; the default paragraph style is found by name.
  const std::string styles = R"(<w:style w:type="paragraph" w:styleId="A"><w:basedOn w:val="B"/></w:style>)"
                             R"(<w:style w:type="paragraph" w:styleId="B"><w:basedOn w:val="A"/></w:style>)"
                             R"(<w:style w:type="paragraph" w:styleId="Standard"><w:name w:val="NORMAL"/></w:style>)";
  // read() is handed the opened package by move, so opened must not be used after it.
  auto opened = inspect::Opened::open(package(para("x"), styles));
  ASSERT_TRUE(opened);
  auto pkg = audit::Package::read(std::move(*opened));
  ASSERT_TRUE(pkg);
  // The value is the style id, although the match was made on the name, in any case.
  EXPECT_EQ(pkg->default_style, "Standard");
  // A leads to B and B back to A; the walk stops at the repeat with two styles.
  EXPECT_EQ(pkg->style_chain("A").size(), 2u);
}

}  // namespace
