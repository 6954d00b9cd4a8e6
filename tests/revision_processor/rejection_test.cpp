/*
 * Checks rejection on a bare document element, without a package: each table row pairs body markup
 * holding tracked changes with the body markup expected once they are rejected. reject_body()
 * wraps the row's body in a document root, parses it, calls reject_revisions_document on it and
 * strips the wrapper from the serialized result. The parameterized test compares whole strings, so
 * a leftover attribute or empty property element fails the row.
 */
#include "revision_processor/rejection.h"

#include <gtest/gtest.h>

#include <string>

#include "xmllinq/dom.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace {

const std::string W = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";

std::string reject_body(const std::string& body) {
  xmllinq::Dom dom;
  const auto doc = xmllinq::parse::parse_xdocument(dom, "<w:document " + W + "><w:body>" + body + "</w:body></w:document>");
  const auto root = *dom.root(doc);
  const auto out = revision_processor::reject_revisions_document(dom, root);
  std::string text = xmllinq::serialize::serialize_element(dom, out);
  const std::string open = "<w:document " + W + "><w:body>";
  // The wrapper is cut only where it matches exactly. If the root comes out changed, it stays in
  // the text and shows up in the failed comparison.
  if (text.rfind(open, 0) == 0) text = text.substr(open.size());
  const std::string close = "</w:body></w:document>";
  // The size check comes first because the subtraction is unsigned: for a shorter text it would
  // wrap round and substr would throw.
  if (text.size() >= close.size() && text.substr(text.size() - close.size()) == close) text.resize(text.size() - close.size());
  // Empty elements are written "<x />"; compare in the compact form.
  for (std::size_t at; (at = text.find(" />")) != std::string::npos;) text.erase(at, 1);
  return text;
}

// name becomes part of the test's name, so it has to be unique among the rows and made of letters,
// digits and underscores.
struct RejectCase {
  const char* name;
  std::string body;
  std::string expected;
};

class RejectStory : public testing::TestWithParam<RejectCase> {};

TEST_P(RejectStory, RestoresThePreRevisionMarkup) { EXPECT_EQ(reject_body(GetParam().body), GetParam().expected); }

// Rejecting keeps the source of a move and drops its destination, turns w:delText and
// w:delInstrText back into w:t and w:instrText, and puts recorded properties in place of the
// current ones: bold with a recorded italic gives italic alone. The rsid attributes go even where
// nothing was tracked. An inserted row or cell goes as a whole, including a paragraph that carries
// no mark of its own.
const RejectCase REJECT_CASES[] = {
    {"clean_loses_only_rsids", R"(<w:p w:rsidR="00A1"><w:r w:rsidRPr="00B2"><w:t>a</w:t></w:r></w:p>)",
     R"(<w:p><w:r><w:t>a</w:t></w:r></w:p>)"},
    {"insertion_gone_deletion_back",
     R"(<w:p><w:ins w:id="1"><w:r><w:t>new</w:t></w:r></w:ins><w:del w:id="2"><w:r><w:delText>old</w:delText></w:r></w:del></w:p>)",
     R"(<w:p><w:r><w:t>old</w:t></w:r></w:p>)"},
    {"moved_text_stays_at_source",
     R"(<w:p><w:moveFrom w:id="1"><w:r><w:t>m</w:t></w:r></w:moveFrom><w:r><w:t>x</w:t></w:r><w:moveTo w:id="2"><w:r><w:t>m</w:t></w:r></w:moveTo></w:p>)",
     R"(<w:p><w:r><w:t>m</w:t></w:r><w:r><w:t>x</w:t></w:r></w:p>)"},
    {"run_properties_restored",
     R"(<w:p><w:r><w:rPr><w:b/><w:rPrChange w:id="1"><w:rPr><w:i/></w:rPr></w:rPrChange></w:rPr><w:t>a</w:t></w:r></w:p>)",
     R"(<w:p><w:r><w:rPr><w:i/></w:rPr><w:t>a</w:t></w:r></w:p>)"},
    // The section break of a paragraph survives the restore of its old
    // paragraph properties.
    {"paragraph_property_change_keeps_section_break",
     R"(<w:p><w:pPr><w:jc w:val="center"/><w:sectPr><w:pgSz w:w="1"/></w:sectPr><w:pPrChange w:id="1"><w:pPr/></w:pPrChange></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>)",
     R"(<w:p><w:pPr><w:sectPr><w:pgSz w:w="1"/></w:sectPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>)"},
    // An inserted row that also carries a row property change still goes.
    {"inserted_row_with_property_change_removed",
     R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>keep</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:trPr><w:jc w:val="center"/><w:ins w:id="1"/><w:trPrChange w:id="2"><w:trPr/></w:trPrChange></w:trPr><w:tc><w:p><w:ins w:id="3"><w:r><w:t>new</w:t></w:r></w:ins></w:p></w:tc></w:tr></w:tbl>)",
     R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>keep</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"},
    // An inserted paragraph mark that also carries a formatting change is
    // still joined with the next paragraph.
    {"inserted_mark_with_format_change_joined",
     R"(<w:p><w:pPr><w:rPr><w:b/><w:ins w:id="1"/><w:rPrChange w:id="2"><w:rPr/></w:rPrChange></w:rPr></w:pPr><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p>)",
     R"(<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>)"},
    {"inserted_cell_dropped",
     R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc><w:tc><w:tcPr><w:cellIns w:id="1"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>)",
     R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"},
    {"deleted_field_instruction_back",
     R"(<w:p><w:del w:id="1"><w:r><w:delInstrText>PAGE</w:delInstrText></w:r></w:del></w:p>)",
     R"(<w:p><w:r><w:instrText>PAGE</w:instrText></w:r></w:p>)"},
};

// Each row runs under its own name, as in
// Stories/RejectStory.RestoresThePreRevisionMarkup/inserted_cell_dropped, so one row can be picked
// with --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Stories, RejectStory, testing::ValuesIn(REJECT_CASES),
                         [](const testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.name); });

}  // namespace
