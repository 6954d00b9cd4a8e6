/*
 * Checks the whole field update, from package bytes to updated bytes, and the report about it.
 * `update_fields` rebuilds the tables of contents first, hands the package to a layout callback,
 * then fills in fields from the page facts that come back. `FakeLayout` stands for that callback
 * and records how often it ran and what it was given, which lets the tests check the order of
 * these steps. Smaller tests cover the splitting of runs and the JSON reader for one update.
 */
#include "fields/update.h"

#include <gtest/gtest.h>

#include "fields/field_test_util.h"
#include "json/value.h"

namespace {

using testfields::field;
using xmllinq::Dom;

// The styles part below does not define the heading styles, so the level has to come from the
// style id alone.
std::string heading(int level, std::string_view text) {
  return "<w:p><w:pPr><w:pStyle w:val=\"Heading" + std::to_string(level) + "\"/></w:pPr><w:r><w:t>" +
         std::string(text) + "</w:t></w:r></w:p>";
}

// Holds just Normal, so TOC styles found later must have been added by the update.
const std::string STYLES =
    "<?xml version=\"1.0\"?><w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:style w:type=\"paragraph\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style></w:styles>";

// Builds a package with a body and a styles part. The footer and header are added when their text
// is not empty; the part name footer1 shows up again in paragraph ids such as "footer1:p:0".
std::string package(std::string_view body, std::string_view footer = "", std::string_view header = "") {
  testdocx::Package p;
  p.document = testdocx::document_xml(body);
  p.parts.push_back({"word/styles.xml", STYLES});
  p.rels.push_back({"styles", "styles.xml", ""});
  if (!footer.empty()) {
    p.parts.push_back({"word/footer1.xml", testdocx::part_xml("w:ftr", footer)});
    p.rels.push_back({"footer", "footer1.xml", ""});
  }
  if (!header.empty()) {
    p.parts.push_back({"word/header1.xml", testdocx::part_xml("w:hdr", header)});
    p.rels.push_back({"header", "header1.xml", ""});
  }
  return p.build();
}

// A layout that places every bookmark on the page its table gives, counting
// its runs and keeping the bytes it was given.
struct FakeLayout {
  convert::LayoutFacts facts;
  int runs = 0;
  std::string seen;
  // The callback captures `this`, so the counters change on this very object, which must outlive
  // the callback.
  fields::LayoutRun run() {
    return [this](std::string_view bytes) -> std::expected<convert::LayoutFacts, convert::ConvertError> {
      ++runs;
      seen = std::string(bytes);
      return facts;
    };
  }
};

// Gives an empty string both when the package does not open and when it lacks the part.
std::string part_of(const std::string& bytes, std::string_view name) {
  auto fs = opc::PartFs::open(bytes);
  return fs ? fs->part_string(name).value_or("") : "";
}

TEST(FieldsUpdate, NoFieldsLeavesThePartsAlone) {
  const std::string in = package("<w:p><w:r><w:t>plain</w:t></w:r></w:p>");
  FakeLayout layout;
  layout.facts.page_count = 3;
  auto out = fields::update_fields(in, layout.run());
  ASSERT_TRUE(out.has_value()) << out.error().display();
  // The layout runs even without fields, since the report still needs the page count.
  EXPECT_EQ(layout.runs, 1);
  EXPECT_EQ(out->pages, 3u);
  EXPECT_TRUE(out->updates.empty());
  EXPECT_EQ(part_of(out->bytes, "word/document.xml"), part_of(in, "word/document.xml"));
  EXPECT_EQ(part_of(out->bytes, "word/styles.xml"), STYLES);
  EXPECT_EQ(fields::report_json(*out), "{\"fields\":[],\"page_count\":3}");
}

TEST(FieldsUpdate, TocBeforeItsPageRefsThenOtherFieldsThenStoryParts) {
  // The paragraph ids expected below belong to the body after the rebuild. The table grows from
  // one paragraph to three, 0 to 2; the headings then take 3 to 6, the marked paragraph 7, the REF
  // fields 8 and the SEQ field 9.
  const std::string body =
      "<w:p>" + field(" TOC \\o \"1-3\" \\h ", "<w:r><w:t>stale</w:t></w:r>") + "</w:p>" + heading(1, "One") +
      heading(2, "Two") + heading(4, "Four") + heading(3, "Three") +
      "<w:p><w:bookmarkStart w:id=\"0\" w:name=\"mark\"/><w:r><w:t>Marked</w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:p>"
      "<w:p>" + field("REF mark \\h", "<w:r><w:t>x</w:t></w:r>") +
      field("REF gone", "<w:r><w:t>y</w:t></w:r>") +
      field("REF mark", "<w:r><w:t>z</w:t></w:r>" + field("PAGEREF mark", "<w:r><w:t>9</w:t></w:r>")) + "</w:p>" +
      "<w:p>" + field("SEQ Figure", "<w:r><w:t>7</w:t></w:r>") + field("PAGE", "<w:r><w:t>1</w:t></w:r>") + "</w:p>";
  const std::string footer = "<w:p>" + field("NUMPAGES", "<w:r><w:t>1</w:t></w:r>") + "</w:p>";
  // Nothing from the header is expected in the report: neither its PAGE nor its SEQ field is
  // updated there.
  const std::string header = "<w:p>" + field("PAGE", "<w:r><w:t>1</w:t></w:r>") + field("SEQ Figure") + "</w:p>";
  FakeLayout layout;
  layout.facts.page_count = 4;
  // Page numbers are text as printed, so a roman "iv" passes through unchanged, while the page
  // count is a plain number.
  layout.facts.bookmark_pages = {
      {"_Toc100000001", "2"}, {"_Toc100000002", "3"}, {"_Toc100000003", "iv"}, {"mark", "4"}};
  auto out = fields::update_fields(package(body, footer, header), layout.run());
  ASSERT_TRUE(out.has_value()) << out.error().display();
  // One layout serves both the table's page references and the other fields.
  EXPECT_EQ(layout.runs, 1);
  // The layout saw the rebuilt table.
  EXPECT_NE(part_of(layout.seen, "word/document.xml").find("PAGEREF _Toc100000003"), std::string::npos);
  std::vector<std::vector<std::string>> got;
  for (const auto& f : out->updates) got.push_back({f.kind, f.code, f.paragraph, f.old_text, f.new_text});
  // The order is the table, its page references, the other body fields, then the footer. A table's
  // new text joins each entry and its page with a tab, and the entries with line breaks. A REF to
  // a missing bookmark gets the error text as its result. The last REF holds a nested PAGEREF: its
  // old text "z9" includes the inner result, and the inner field has no row of its own. PAGE is
  // not listed.
  const std::vector<std::vector<std::string>> want = {
      {"TOC", "TOC \\o \"1-3\" \\h", "body:p:0", "stale", "One\t2\nTwo\t3\nThree\tiv"},
      {"PAGEREF", "PAGEREF _Toc100000001 \\h", "body:p:0", "", "2"},
      {"PAGEREF", "PAGEREF _Toc100000002 \\h", "body:p:1", "", "3"},
      {"PAGEREF", "PAGEREF _Toc100000003 \\h", "body:p:2", "", "iv"},
      {"REF", "REF mark \\h", "body:p:8", "x", "Marked"},
      {"REF", "REF gone", "body:p:8", "y", "Error! Reference source not found."},
      {"REF", "REF mark", "body:p:8", "z9", "Marked"},
      {"SEQ", "SEQ Figure", "body:p:9", "7", "1"},
      {"NUMPAGES", "NUMPAGES", "footer1:p:0", "1", "4"},
  };
  EXPECT_EQ(got, want);
  const std::string styles = part_of(out->bytes, "word/styles.xml");
  for (const char* id : {"TOC1", "TOC2", "TOC3", "TOCHeading"})
    EXPECT_NE(styles.find(std::string("w:styleId=\"") + id + "\""), std::string::npos) << id;
  // The table's range ends at level 3, so the level 4 heading needs no style.
  EXPECT_EQ(styles.find("w:styleId=\"TOC4\""), std::string::npos);
  const std::string doc = part_of(out->bytes, "word/document.xml");
  EXPECT_NE(doc.find("w:name=\"_Toc100000001\""), std::string::npos);
  EXPECT_EQ(part_of(out->bytes, "word/header1.xml").find("PAGE"), part_of(package(body, footer, header), "word/header1.xml").find("PAGE"));
  // The report JSON: keys in byte order.
  const std::string json = fields::report_json(*out);
  // `rfind` with position 0 tests whether the string starts with the given text.
  EXPECT_EQ(json.rfind(
            "{\"fields\":[{\"code\":\"TOC \\\\o \\\"1-3\\\" \\\\h\",\"kind\":\"TOC\",\"new\":\"One\\t2\\nTwo\\t3\\nThree\\tiv\","
            "\"old\":\"stale\",\"paragraph\":\"body:p:0\"},",
                       0),
            0u);
  EXPECT_NE(json.find("],\"page_count\":4}"), std::string::npos);
  // Running again gives the same answer: the update is idempotent.
  auto again = fields::update_fields(out->bytes, layout.run());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->updates.size(), out->updates.size());
  // The first update is the table, whose old text must now equal the new one.
  EXPECT_EQ(again->updates.front().old_text, again->updates.front().new_text);
}

TEST(FieldsUpdate, UnwritableFieldsAreLeftAndOthersGoOn) {
  // The first REF has its separate character in one paragraph and its end in the next, so it is
  // neither written nor reported. The second REF, in the fourth paragraph, must still be handled.
  const std::string body =
      "<w:p><w:bookmarkStart w:id=\"0\" w:name=\"m\"/><w:r><w:t>M</w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:p>"
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>REF m</w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r></w:p><w:p><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>"
      "<w:p>" + field("REF m", "<w:r><w:t>M</w:t></w:r>") + "</w:p>";
  FakeLayout layout;
  auto out = fields::update_fields(package(body), layout.run());
  ASSERT_TRUE(out.has_value());
  ASSERT_EQ(out->updates.size(), 1u);
  EXPECT_EQ(out->updates[0].paragraph, "body:p:3");
  // A field whose result was already right is still reported, with equal old and new text.
  EXPECT_EQ(out->updates[0].old_text, out->updates[0].new_text);
}

TEST(FieldsUpdate, Errors) {
  FakeLayout layout;
  auto bad = fields::update_fields("not a zip", layout.run());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, fields::FieldError::Kind::Inspect);
  // Input that cannot be opened has to fail before any layout is started.
  EXPECT_EQ(layout.runs, 0);
  auto failing = fields::update_fields(package("<w:p/>"), [](std::string_view) {
    return std::expected<convert::LayoutFacts, convert::ConvertError>(
        std::unexpected(convert::ConvertError{convert::ConvertError::Kind::Open, "boom"}));
  });
  ASSERT_FALSE(failing.has_value());
  // The error from the layout keeps its own message and gains a prefix that names the failing
  // step.
  EXPECT_EQ(failing.error().display().rfind("laying out: ", 0), 0u);
  EXPECT_NE(failing.error().display().find("boom"), std::string::npos);
}

TEST(FieldsSplitRuns, EachFieldCharacterInARunOfItsOwn) {
  // Each new run repeats the attributes and the rPr of the old one, so no formatting is lost.
  // Other content is not split further: in the second case the instrText and the text stay
  // together. A run that holds just a field character, with or without an rPr, stays one run and
  // no empty run appears beside it.
  const struct {
    const char* run;
    const char* want;
  } cases[] = {
      {"<w:r w:rsidR=\"1\"><w:rPr><w:b/></w:rPr><w:t>a</w:t><w:fldChar w:fldCharType=\"begin\"/><w:instrText>PAGE</w:instrText></w:r>",
       "<w:r w:rsidR=\"1\"><w:rPr><w:b /></w:rPr><w:t>a</w:t></w:r><w:r w:rsidR=\"1\"><w:rPr><w:b /></w:rPr><w:fldChar "
       "w:fldCharType=\"begin\" /></w:r><w:r w:rsidR=\"1\"><w:rPr><w:b /></w:rPr><w:instrText>PAGE</w:instrText></w:r>"},
      {"<w:r><w:fldChar w:fldCharType=\"separate\"/><w:instrText>x</w:instrText><w:t>y</w:t></w:r>",
       "<w:r><w:fldChar w:fldCharType=\"separate\" /></w:r><w:r><w:instrText>x</w:instrText><w:t>y</w:t></w:r>"},
      {"<w:r><w:rPr/><w:fldChar w:fldCharType=\"end\"/></w:r>", "<w:r><w:rPr /><w:fldChar w:fldCharType=\"end\" /></w:r>"},
      {"<w:r><w:t>a</w:t><w:tab/></w:r>", "<w:r><w:t>a</w:t><w:tab /></w:r>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    Dom dom;
    const auto b = testdocx::parse_body(dom, std::string("<w:p>") + c.run + "</w:p>");
    fields::split_field_runs(dom, b);
    // The first element of the body is the paragraph, whose inner XML is the list of runs.
    EXPECT_EQ(testfields::inner_of(dom, *dom.elements(b).begin()), c.want);
  }
}

TEST(FieldsUpdateJson, ReaderTakesObjectsAndFiveStringArrays) {
  // In the array form the order is kind, code, paragraph, old, new. An object may carry extra
  // keys, but a missing key, a repeated key or a value that is not a string makes the reader give
  // nothing.
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"kind":"REF","code":"REF a","paragraph":"body:p:1","old":"x","new":"y","extra":1})", true},
      {R"(["REF","REF a","body:p:1","x","y"])", true},
      {R"({"kind":"REF","code":"REF a","paragraph":"body:p:1","new":"y"})", false},
      {R"({"kind":"REF","kind":"SEQ","code":"REF a","paragraph":"p","old":"x","new":"y"})", false},
      {R"(["REF","REF a","body:p:1","x"])", false},
      {R"({"kind":1,"code":"REF a","paragraph":"p","old":"x","new":"y"})", false},
      {R"("REF")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = json::parse(c.text);
    // Every text here is valid JSON, even the one with a repeated key, so each refusal comes from
    // the reader and not from the parser.
    ASSERT_TRUE(doc.has_value());
    auto f = fields::read_field_update(*doc, doc->root());
    EXPECT_EQ(f.has_value(), c.ok);
    if (f) {
      EXPECT_EQ(*f, (fields::FieldUpdate{"REF", "REF a", "body:p:1", "x", "y"}));
    }
  }
}

}  // namespace
