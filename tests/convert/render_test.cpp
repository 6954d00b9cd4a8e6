/*
 * Exercises the path from DOCX bytes to laid-out pages through its public entry points: render,
 * with_layout, docx_to_pdf_body and layout_facts. Small packages built in memory provoke refusals
 * at different stages, and the exact message or its prefix shows which stage answered. Fixture
 * documents cover the successful path. Rendering uses per-thread state for dates, revision style,
 * page plan and font report, so one test checks that a call leaves the caller's values as they
 * were.
 */
#include "convert/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "convert/dates.h"
#include "support/zip_builder.h"

namespace convert {
namespace {

// Reads in binary mode so that zip data is not altered by newline translation. A file that cannot
// be opened gives an empty string, and the failure then shows up in the render call.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const char* CT =
    "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
// The relationship names word/other.xml as the main document. The package built from it below
// contains only word/document.xml, so the target does not exist even though a plausible document
// part does.
const char* RELS =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "officeDocument\" Target=\"word/other.xml\"/></Relationships>";
const char* BODY =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p/>"
    "</w:body></w:document>";

// The callback does nothing, so whatever error comes back was raised before or during layout and
// not by the consumer of the pages.
std::expected<void, ConvertError> open_only(std::string_view docx) {
  return with_layout(docx, [](const font::Fonts&, const std::vector<pdf::Page>&, const LayoutFacts&) {});
}

TEST(Render, ResolutionCheckedFirst) {
  struct Case {
    float dpi;
    const char* text;
  };
  // The input is not a zip either, so getting the dpi message proves that the resolution is
  // checked before the bytes are opened. NaN needs its own row because it compares false with both
  // bounds: a test for below 1 or above 1200 would let it pass.
  const Case cases[] = {{0, "rasterizing PNG: INVALID_ARGUMENT: dpi 0 is outside 1..=1200"},
                        {1200.5f, "rasterizing PNG: INVALID_ARGUMENT: dpi 1200.5 is outside 1..=1200"},
                        {-3, "rasterizing PNG: INVALID_ARGUMENT: dpi -3 is outside 1..=1200"},
                        {std::nanf(""), "rasterizing PNG: INVALID_ARGUMENT: dpi NaN is outside 1..=1200"}};
  for (const Case& c : cases) {
    RenderRequest request;
    request.png_dpi = c.dpi;
    auto r = render("not a zip", PdfOptions{}, request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.text);
  }
  RenderRequest ok;
  // The upper bound is inclusive: with 1200 accepted, the same bytes now fail at the next stage,
  // opening the document.
  ok.png_dpi = 1200;
  auto r = render("not a zip", PdfOptions{}, ok);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("opening DOCX: ")) << r.error().message();
}

TEST(Render, LimitsTakeTheCallersOverrides) {
  struct Case {
    const char* overrides;
    std::uint64_t entries, depth, pixels;
  };
  // Each row gives the overrides and the values expected after them. Fields not named keep their
  // defaults, so the second row still has depth 256. The third also sets max_comparison_bytes,
  // which is accepted but changes none of the limits checked here.
  const Case cases[] = {{"{}", 10'000, 256, 268'435'456},
                        {R"({"max_entries":3,"max_decoded_pixels":7})", 3, 256, 7},
                        {R"({"max_xml_depth":9,"max_comparison_bytes":1})", 10'000, 9, 268'435'456}};
  for (const Case& c : cases) {
    auto overrides = admission::input_limit_overrides_from_json(c.overrides);
    ASSERT_TRUE(overrides) << c.overrides;
    const RenderLimits limits = RenderLimits{}.with(*overrides);
    EXPECT_EQ(limits.input.max_entries, c.entries) << c.overrides;
    EXPECT_EQ(limits.input.max_xml_depth, c.depth) << c.overrides;
    EXPECT_EQ(limits.max_decoded_pixels, c.pixels) << c.overrides;
    EXPECT_EQ(limits.input.max_part_bytes, admission::InputLimits::comparison().max_part_bytes) << c.overrides;
  }
  // The admission budgets bound the render's input.
  RenderLimits few;
  // The refusal relies on minimal_docx holding more than two entries. It shows that the limits
  // argument reaches admission and is not merely stored.
  few.input.max_entries = 2;
  auto refused = with_layout(testzip::build(testzip::minimal_docx()),
                             [](const font::Fonts&, const std::vector<pdf::Page>&, const LayoutFacts&) {}, few);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("INPUT_LIMIT: input document: "), std::string::npos)
      << refused.error().message();
}

TEST(Render, OpeningFailures) {
  // Admission already refuses a package whose main part is missing.
  EXPECT_TRUE(open_only(testzip::build({{"[Content_Types].xml", CT}, {"_rels/.rels", RELS}, {"word/document.xml", BODY}}))
                  .error()
                  .message()
                  .starts_with("opening DOCX: I/O error: UNSUPPORTED_PACKAGE: input document: "));
  // The unchanged package is opened first as a control, so the failure that follows can only come
  // from the replaced document part.
  auto docx = testzip::minimal_docx();
  EXPECT_TRUE(open_only(testzip::build(docx)));
  // The new part is well-formed and sits where the relationship points, but it has no w:body.
  // Admission lets it through, and the later message comes without the "opening DOCX" prefix.
  for (auto& e : docx)
    if (e.name == "word/document.xml")
      e.data = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"/>";
  EXPECT_EQ(open_only(testzip::build(docx)).error().message(), "DOCX has no main document part");
  std::vector<testzip::RawEntry> many{{"[Content_Types].xml", CT}, {"word/document.xml", BODY}};
  // Together with the two entries above this makes 10,003, over the default limit of 10,000.
  for (int i = 0; i < 10'001; ++i) many.emplace_back("f" + std::to_string(i), "", 0);
  const std::string refused = open_only(testzip::build(many)).error().message();
  EXPECT_TRUE(refused.starts_with("opening DOCX: I/O error: INPUT_LIMIT: input document: ")) << refused;
}

TEST(Render, ThreadStateRestoredAfterFailureAndSuccess) {
  // Sets dates for this thread before any render call. A render that cleared the dates on exit,
  // instead of restoring the previous ones, would lose the year 2001 checked below.
  CoreDatesScope mine(CoreDates{CivilDateTime{2001, 2, 3, 4, 5, 6}, {}, {}});
  PdfOptions options;
  options.revisions = RevisionStyle{RevisionStyle::Kind::word, {}};
  options.move_comments = true;
  // The options ask for Word's revision style and moved comments, both different from the
  // defaults. If the failing call left its settings behind, the next three checks would see them.
  EXPECT_FALSE(docx_to_pdf_body("bad", options));
  EXPECT_EQ(current_revision_style().kind, RevisionStyle::Kind::conventional);
  EXPECT_EQ(current_page_plan(), PagePlan{});
  EXPECT_FALSE(font::font_report());
  const std::string doc = read_file(std::filesystem::path(QRV_FIXTURE_DIR) / "changes" / "contract.docx");
  ASSERT_TRUE(docx_to_pdf_body(doc, options));
  EXPECT_EQ(CORE_DATES.created->year, 2001);
  EXPECT_EQ(current_revision_style().kind, RevisionStyle::Kind::conventional);
  EXPECT_FALSE(font::font_report());
  // The outer dates are still in force while this thread runs, so finding none here shows that the
  // state is per thread. The check comes after layout_facts, so dates set during that call must be
  // gone too. The lambda captures by reference, and the join keeps those locals alive long enough.
  std::thread other([&] {
    auto facts = layout_facts(doc);
    EXPECT_TRUE(facts);
    EXPECT_FALSE(CORE_DATES.created);
  });
  other.join();
}

TEST(Render, EveryFixtureLoads) {
  std::vector<std::filesystem::path> files;
  for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(QRV_FIXTURE_DIR) / "changes"))
    if (e.path().extension() == ".docx") files.push_back(e.path());
  files.push_back(std::filesystem::path(QRV_FIXTURE_DIR) / "comments" / "review.docx");
  // One file is always added by hand, so more than two means that the directory scan found at
  // least two. Without this, an almost empty fixture directory would pass unnoticed.
  ASSERT_GT(files.size(), 2u);
  for (const auto& f : files) {
    auto r = render(read_file(f), PdfOptions{}, RenderRequest{});
    ASSERT_TRUE(r) << f << ": " << r.error().message();
    EXPECT_EQ(r->page_count, r->pages.size());
  }
}

TEST(RenderReport, Json) {
  RenderReport empty;
  EXPECT_EQ(empty.to_json(), "{\"fonts\":[],\"page_count\":0,\"pages\":[]}");
  RenderReport one;
  one.page_count = 1;
  // Covers both kinds of character: the tab and newline must be escaped in the JSON, while the two
  // UTF-8 bytes of the accented letter go through unchanged.
  one.pages.push_back({0, "a\tb\xC3\xA9\n"});
  font::FontReportEntry entry;
  entry.requested = "Arial";
  entry.physical = "Liberation Sans";
  one.fonts.push_back(entry);
  const std::string json = one.to_json();
  // Keys are written in alphabetical order. The text is matched from both ends so that the value
  // of "step" stays out of the test.
  EXPECT_TRUE(json.starts_with("{\"fonts\":[{\"bold\":false,\"italic\":false,\"physical\":\"Liberation Sans\","
                               "\"requested\":\"Arial\",\"step\":"))
      << json;
  EXPECT_TRUE(json.ends_with(",\"page_count\":1,\"pages\":[{\"index\":0,\"text\":\"a\\tb\xC3\xA9\\n\"}]}")) << json;
}

}  // namespace
}  // namespace convert
