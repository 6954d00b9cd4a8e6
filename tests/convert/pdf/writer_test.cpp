/*
 * Builds pages out of drawing operations, has emit turn them into PDF bytes with the built-in
 * fonts, and checks those bytes directly and, where qpdf and poppler are installed, through them.
 * The page helpers look up glyphs in the same Fonts object that is later given to emit. Further
 * tests take the parts one at a time: the string and number helpers, the object list, the scaling
 * that makes room for the comment pane, and the font subsetter, whose output is read back table by
 * table.
 */
#include "convert/pdf/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <regex>

#include "convert/font/sfnt.h"
#include "convert/pdf/subset.h"
#include "convert/raster.h"
#include "support/render_tools.h"

namespace convert::pdf {
namespace {

using font::FaceRef;

// The built-in families, one per catalogue group.
constexpr std::string_view FAMILIES[] = {"Calibri", "Arial",   "Times New Roman", "Courier New", "Aptos",
                                         "Aptos Display", "Calibri Light", "Verdana", "Cambria", "Consolas",
                                         "Georgia", "Book Antiqua", "Symbol"};

// The glyphs must be looked up before the string is moved into the operation, since the move
// leaves nothing dependable to look up.
Text text_op(const font::Fonts& fonts, std::string_view family, std::string text, float x, float y, float size = 12) {
  const FaceRef ref = fonts.resolve(family, false, false);
  Text t;
  t.face = ref;
  t.glyphs = fonts.get(ref).glyphs(text);
  t.text = std::move(text);
  t.size = size;
  t.x = x;
  t.y = y;
  return t;
}

// The page of the finishing test: every built-in family, rules, paths, a
// JPEG, a raster with alpha, a watermark and a comment.
Page full_page(const font::Fonts& fonts) {
  Page page;
  // Thirteen families 20 points apart run from 740 down to 500, which puts the mixed line below at
  // 480, just above the rule at 460. Another family would push text into the shapes.
  float y = 740;
  for (auto family : FAMILIES) {
    page.ops.push_back(text_op(fonts, family, std::string(family) + " line", 72, y));
    y -= 20;
  }
  // Greek lies outside WinAnsi, so this one line needs both a simple font and a Type0 font of the
  // same face.
  page.ops.push_back(text_op(fonts, "Calibri", "Gr\u00FC\u00DFe \u03B1\u03B2\u03B3 \u2013 done", 72, y));
  page.ops.push_back(Line{72, 460, 540, 460, 0.5f, {0, 0, 0}});
  page.ops.push_back(StrokeRect{70, 450, 200, 30, 1, {0.2f, 0.2f, 0.8f}});
  page.ops.push_back(FillRect{300, 450, 40, 20, {0.9f, 0.1f, 0.1f}});
  page.ops.push_back(FillPolygon{{{400, 400}, {450, 400}, {425, 440}}, {0, 0.5f, 0}});
  // Both squares run the same way round, so a nonzero winding rule would fill the inner one too.
  // The last value asks for the even-odd rule, which leaves it as a hole.
  page.ops.push_back(FillPath{{{{100, 300}, {200, 300}, {200, 400}, {100, 400}}, {{125, 325}, {175, 325}, {175, 375}, {125, 375}}},
                              {0.3f, 0.3f, 0.3f},
                              true});
  page.ops.push_back(StrokePath{{{{{220, 300}, {260, 340}, {300, 300}}, false}}, 2, {0, 0, 1}});
  page.ops.push_back(StrokeCurve{{{{320, 340}, {360, 260}, {400, 300}}}, {320, 300}, 1.5f, {0.5f, 0, 0.5f}});
  Jpeg jpeg;
  jpeg.data = testrender::make_jpeg(32, 16);
  jpeg.px_width = 32, jpeg.px_height = 16;
  jpeg.x = 72, jpeg.y = 150, jpeg.w = 128, jpeg.h = 64;
  page.ops.push_back(jpeg);
  Raster raster;
  raster.px_width = 4, raster.px_height = 4;
  std::string rgb;
  // Sixteen pixels of three bytes each: red climbs from 0 to 240 while green falls from 255 to 15.
  // The alpha string below holds one byte a pixel, 128 being about half.
  for (int i = 0; i < 16; ++i) rgb += std::string{char(i * 16), char(255 - i * 16), char(64)};
  raster.rgb = rgb;
  raster.alpha = std::string(16, char(128));
  raster.x = 250, raster.y = 150, raster.w = 64, raster.h = 64;
  page.ops.push_back(raster);
  const FaceRef wm = fonts.resolve("Arial", true, false);
  // The point 306, 396 is the middle of the default 612 by 792 page.
  page.ops.push_back(Watermark{fonts.get(wm).glyphs("DRAFT"), "DRAFT", wm, 60, 306, 396, {0.8f, 0.8f, 0.8f}, 45});
  page.comments.push_back(PdfComment{"1", "Check this", "Ann Author", "AA", "1", 72, 740, 14, 12, 752, 737, {1, 0, 0}, false});
  return page;
}

// qpdf finds no error and poppler reads the file's pages, fonts and text.
void readers_accept(const std::string& pdf, bool has_pages = true) {
  if (!testrender::have_tool("qpdf") || !testrender::have_tool("pdfinfo")) return;
  const std::string path = testrender::write_temp(pdf, ".pdf");
  // Errors are folded into the output so that a failure message can show what qpdf said.
  const auto check = testrender::run("qpdf --check " + path + " 2>&1");
  ASSERT_TRUE(check.has_value());
  EXPECT_NE(check->find("No syntax or stream encoding errors"), std::string::npos) << *check;
  if (!has_pages) {  // poppler refuses documents without pages
    std::remove(path.c_str());
    return;
  }
  EXPECT_TRUE(testrender::run("pdfinfo " + path + " >/dev/null 2>&1"));
  EXPECT_TRUE(testrender::run("pdffonts " + path + " >/dev/null 2>&1"));
  EXPECT_TRUE(testrender::run("pdftotext " + path + " /dev/null 2>&1"));
  std::remove(path.c_str());
}

// Adds up the sizes of four source fonts as a yardstick: the full page must stay below a quarter
// of it, although it embeds more faces than four.
std::uint64_t file_size_sum() {
  std::uint64_t sum = 0;
  for (font::FaceId s : {0, 4, 8, 12}) sum += font::slot_builtin_data(s).size();
  return sum;
}

TEST(PdfDocument, FullPageReadsBackWithPoppler) {
  auto fonts = font::Fonts::for_document({});
  const std::vector<Page> pages{full_page(*fonts)};
  const std::string pdf = emit(*fonts, pages, true, 0);
  // The second header line holds four bytes above 127, the customary sign to other programs that
  // the file is binary.
  ASSERT_TRUE(pdf.starts_with("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"));
  // Subsets: every embedded font file is far smaller than its source.
  std::regex len1("/Length1 (\\d+)");
  std::size_t fonts_seen = 0;
  // Length1 is the size of a font program before compression, and it stands in the dictionary, so
  // it can be read without inflating the stream.
  for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), len1); it != std::sregex_iterator(); ++it) {
    ++fonts_seen;
    EXPECT_LT(std::stoull((*it)[1]), 200000u);
  }
  EXPECT_GE(fonts_seen, 4u);
  EXPECT_LT(pdf.size(), file_size_sum() / 4);

  // The checks on raw bytes come first because the skip leaves the test here: all that follows,
  // the PNG checks included, runs only with both tools present.
  if (!testrender::have_tool("pdftotext") || !testrender::have_tool("qpdf")) GTEST_SKIP() << "poppler or qpdf missing";
  const std::string path = testrender::write_temp(pdf, ".pdf");
  const auto check = testrender::run("qpdf --check " + path + " 2>&1");
  ASSERT_TRUE(check.has_value());
  EXPECT_NE(check->find("No syntax or stream encoding errors"), std::string::npos) << *check;
  const auto info = testrender::run("pdfinfo " + path);
  ASSERT_TRUE(info);
  EXPECT_NE(info->find("Pages:           1"), std::string::npos) << *info;
  EXPECT_NE(info->find("612 x 792 pts"), std::string::npos);
  const auto text = testrender::run("pdftotext -layout " + path + " -");
  ASSERT_TRUE(text);
  // Each search starts at the match before it, so the families must come out in the order they
  // were painted.
  std::size_t at = 0;
  for (auto family : FAMILIES) {
    if (family == "Symbol") continue;  // painted with Symbol's own codes
    const auto found = text->find(std::string(family) + " line", at);
    ASSERT_NE(found, std::string::npos) << family << "\n" << *text;
    at = found;
  }
  EXPECT_NE(text->find("Gr\u00FC\u00DFe \u03B1\u03B2\u03B3 \u2013 done"), std::string::npos) << *text;
  const auto raw = testrender::run("pdftotext -raw " + path + " -");
  ASSERT_TRUE(raw);
  std::string joined = *raw;  // the turned watermark comes out a letter a line
  std::erase(joined, '\n');
  EXPECT_NE(joined.find("DRAFT"), std::string::npos) << *raw;
  const auto fonts_list = testrender::run("pdffonts " + path);
  ASSERT_TRUE(fonts_list);
  // Some families are embedded under the name of the font that stands in for them, as Carlito does
  // for Calibri. A plain substring search also passes over the prefix a subset name may carry.
  for (auto name : {"Carlito", "LiberationSans", "LiberationSerif", "LiberationMono", "Aptos", "Verdana", "Cambria"})
    EXPECT_NE(fonts_list->find(name), std::string::npos) << name << "\n" << *fonts_list;
  std::size_t embedded = 0;
  std::size_t line_start = 0;
  for (int line_no = 0; line_start < fonts_list->size(); ++line_no) {
    const std::size_t end = fonts_list->find('\n', line_start);
    const std::string line = fonts_list->substr(line_start, end - line_start);
    line_start = end == std::string::npos ? fonts_list->size() : end + 1;
    // The first two lines of the listing are the headings and the dashes under them.
    if (line_no < 2 || line.empty()) continue;
    // Names and types may contain spaces, so columns cannot be counted from the left. The encoding
    // is found by its name instead; the next word after it is the embedded column, which must say
    // yes.
    std::size_t enc = line.find("WinAnsi");
    if (enc == std::string::npos) enc = line.find("Identity-H");
    ASSERT_NE(enc, std::string::npos) << line;
    EXPECT_EQ(line.substr(line.find_first_not_of(' ', line.find(' ', enc)), 3), "yes") << line;
    ++embedded;
  }
  // The thirteen families and the second form of Calibri for the Greek line account for 14, before
  // the watermark's face is counted.
  EXPECT_GE(embedded, 14u) << *fonts_list;
  const auto annots = testrender::run("qpdf --show-npages " + path);
  ASSERT_TRUE(annots);
  EXPECT_EQ(*annots, "1\n");
  std::remove(path.c_str());

  // The PNG has the page's pixel size and reads back.
  const auto png = raster::rasterize_page(pages[0], 96, 1, *fonts);
  ASSERT_TRUE(png.has_value());
  // With this variable set, the picture and the PDF are left behind for viewing. The directory
  // must exist already, as a stream does not create it.
  if (const char* dir = std::getenv("QRV_DUMP_DIR")) {
    std::ofstream(std::string(dir) + "/full_page.png", std::ios::binary) << *png;
    std::ofstream(std::string(dir) + "/full_page.pdf", std::ios::binary) << pdf;
  }
  const auto img = raster::decode_png(*png);
  ASSERT_TRUE(img.has_value());
  // Points become pixels at 96 to the inch: 612 * 96 / 72 = 816 and 792 * 96 / 72 = 1056.
  EXPECT_EQ(img->width, 816u);
  EXPECT_EQ(img->height, 1056u);
}

TEST(PdfDocument, EmptyDocumentStillEmbedsTheDefaultFace) {
  auto fonts = font::Fonts::for_document({});
  // The false leaves the streams uncompressed, so their text can be searched below.
  const std::string pdf = emit(*fonts, {}, false, 0);
  EXPECT_NE(pdf.find("<< /Type /Pages /Kids [] /Count 0 >>"), std::string::npos);
  EXPECT_NE(pdf.find("/Subtype /CIDFontType2 /BaseFont /Carlito"), std::string::npos);
  // Widths are in thousandths of an em of 2048 units, and the integer division cuts the fraction
  // off: an advance of 569 would give 277, not 278.
  EXPECT_NE(pdf.find("/W [0 [" + std::to_string(int(font::catalogue_get(0).advances[0]) * 1000 / 2048) + "]]"), std::string::npos);
  // ToUnicode with header and trailer only.
  EXPECT_NE(pdf.find("endcodespacerange\nendcmap"), std::string::npos);
  EXPECT_TRUE(pdf.ends_with("%%EOF\n"));
  readers_accept(pdf, false);
}

TEST(PdfDocument, PinnedBytesOfAHandBuiltPage) {
  auto fonts = font::Fonts::for_document({});
  Page page;
  page.ops.push_back(Line{10, 20, 30, 40, 0, {1, 0, 0}});
  page.ops.push_back(text_op(*fonts, "Arial", "Hi", 72, 700));
  // On the same baseline as the text before it, so it stays in that text object and moves by the
  // difference alone, 0.5 across and 0 up.
  page.ops.push_back(text_op(*fonts, "Arial", "there", 72.5f, 700));
  // This size is written on a grid of 300 to the inch, 0.24 points a step: 11.04 / 0.24 = 46, and
  // 680 lands on step 2833, which is 679.92.
  page.ops.push_back(text_op(*fonts, "Arial", "x", 72, 680, 11.04f));
  Text scaled = text_op(*fonts, "Arial", "s", 72, 660);
  // A horizontal scale needs a matrix of its own, so the text gets its own saved state and moves
  // no neighbour.
  scaled.h_scale = 0.9f;
  page.ops.push_back(scaled);
  page.ops.push_back(FillPath{{{{0, 0}, {1, 0}, {1, 1}}}, {0, 0, 0}, true});
  // A path of a single point has nothing to stroke and leaves no bytes in the expected content.
  page.ops.push_back(StrokePath{{{{{5, 5}}, false}}, 1, {0, 0, 0}});
  page.ops.push_back(FillRect{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1, 2, {0, 0, 0}});
  const std::string pdf = emit(*fonts, {page}, false, 0);
  // The content as written, with the NaN and infinity written 0.
  const auto start = pdf.find("0.00 w 1.000");
  ASSERT_NE(start, std::string::npos);
  const std::string got = pdf.substr(start, pdf.find("\nendstream", start) - start);
  // The whole content is compared, so a change in the number of decimals, the order of operators
  // or the grouping of text shows up here.
  EXPECT_EQ(got, "0.00 w 1.000 0.000 0.000 RG 10.00 20.00 m 30.00 40.00 l S\n"
                 "BT /LiberationSans 12.00 Tf 0.000 0.000 0.000 rg 72.00 700.00 Td (Hi) Tj\n"
                 "0.5 0 Td (there) Tj\n"
                 "ET\n"
                 "q 0.24 0 0 0.24 72.00 679.92 cm BT /LiberationSans 46 Tf 0.000 0.000 0.000 rg -0.0015 Tc 0 0 Td (x) Tj ET Q\n"
                 "q 0.9000 0 0 1 72.00 660.00 cm BT /LiberationSans 12.00 Tf 0.000 0.000 0.000 rg 0 0 Td (s) Tj ET Q\n"
                 "0.000 0.000 0.000 rg 0.00 0.00 m 1.00 0.00 l 1.00 1.00 l h f*\n"
                 "0.000 0.000 0.000 rg 0.00 0.00 1.00 2.00 re f\n");
  EXPECT_NE(pdf.find("/Resources << /Font << /LiberationSans "), std::string::npos);
  EXPECT_NE(pdf.find("/Subtype /TrueType /BaseFont /LiberationSans /FirstChar 32 /LastChar 255 /Widths [277 277 354"),
            std::string::npos);
  EXPECT_NE(pdf.find("trailer\n<< /Size "), std::string::npos);
  readers_accept(pdf);
}

TEST(PdfFonts, SimpleAndType0Names) {
  auto fonts = font::Fonts::for_document({});
  Page page;
  // Text within WinAnsi goes to the simple font and the Greek to the CID one, so one face appears
  // under two names. The nonbreaking hyphen is still simple text, since it is written as an
  // ordinary hyphen.
  page.ops.push_back(text_op(*fonts, "Calibri", "plain", 72, 700));
  page.ops.push_back(text_op(*fonts, "Calibri", "\u03B1\u03B2", 72, 680));
  page.ops.push_back(text_op(*fonts, "Calibri", "tab\there", 72, 660));
  page.ops.push_back(text_op(*fonts, "Calibri", "a\u2011b", 72, 640));
  const std::string pdf = emit(*fonts, {page}, false, 0);
  EXPECT_NE(pdf.find("/Font << /Carlito "), std::string::npos);
  EXPECT_NE(pdf.find("/CarlitoCID "), std::string::npos);
  EXPECT_NE(pdf.find("(a-b) Tj"), std::string::npos);
  readers_accept(pdf);
}

TEST(PdfDocument, PicturesPanesAndVerticalPages) {
  auto fonts = font::Fonts::for_document({});
  Page a;
  a.width = 595.2f, a.height = 841.92f, a.right_margin = 72, a.comment_pane = true;
  Raster r;
  r.px_width = 1, r.px_height = 1, r.rgb = "abc", r.x = 10, r.y = 10, r.w = 5, r.h = 5;
  a.ops.push_back(r);
  Raster rotated = r;
  // Turning, clipping and cropping belong to the placement and not to the pixels, so this copy can
  // share the first picture's object.
  rotated.rotation = 90, rotated.oval = true, rotated.crop = ImageCrop{0.1f, 0, 0.1f, 0};
  a.ops.push_back(rotated);
  a.comments.push_back(PdfComment{"1", "note \u00E9", "A", "A", "1", 100, 700, 5, 5, 0, 0, {1, 0, 0}, false});
  // Copied after the pictures and the comment are in place, so the two pages draw the same pixels
  // four times between them.
  Page b = a;
  b.vertical = true;
  b.comment_pane = false;
  b.ops.push_back(text_op(*fonts, "Calibri", "\u4E00a", 100, 500));
  const std::string pdf = emit(*fonts, {a, b}, true, 0);
  // One picture object for the same pixels on both pages.
  std::size_t images = 0;
  // Stepping one past a match keeps it from being counted again.
  for (std::size_t p = 0; (p = pdf.find("/Subtype /Image", p)) != std::string::npos; ++p) ++images;
  EXPECT_EQ(images, 1u);
  // The vertical page has its sides swapped: 595.2 by 841.92 is written with the longer side as
  // the width.
  EXPECT_NE(pdf.find("/MediaBox [0 0 841.92 595.20]"), std::string::npos);
  EXPECT_NE(pdf.find("/Annots ["), std::string::npos);
  // The same page with its comment gets no annotations at all in this mode.
  EXPECT_EQ(emit(*fonts, {a}, true, REVISIONS_WORD).find("/Annots"), std::string::npos);
  readers_accept(pdf);
}

TEST(PdfHelpers, StringsAndNumbers) {
  EXPECT_EQ(pdf_text_string("abc"), "(abc)");
  // Text beyond ASCII is written in hex as UTF-16, high byte first, after the mark FEFF. U+1D400
  // needs a surrogate pair: less 0x10000 it is 0xD400, whose upper ten bits 0x35 give D835 and
  // whose lower ten bits 0 give DC00.
  EXPECT_EQ(pdf_text_string("\u00E9"), "<FEFF00E9>");
  EXPECT_EQ(pdf_text_string("\U0001D400"), "<FEFFD835DC00>");
  EXPECT_EQ(pdf_text_string(""), "()");
  // Escapes have three octal digits, so a digit that follows cannot be read as part of one: 0xE9
  // is 351.
  EXPECT_EQ(pdf_literal("a(b)\\\t\n\xE9"), "(a\\(b\\)\\\\\\011\\012\\351)");
  // 0.125 is exact in binary, so 12.5 is a true tie and goes to the even 12. Values that are not
  // finite become 0, as PDF has no way to write them.
  EXPECT_EQ(hundredths(0.125f), 12);
  EXPECT_EQ(hundredths(0.135f), 14);
  EXPECT_EQ(hundredths(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(hundredths(std::numeric_limits<float>::infinity()), 0);
  struct Row {
    std::int64_t n;
    std::string_view want;
  };
  // Trailing zeros go, and the point with them when nothing is left behind it. The -5 guards the
  // sign, which would be lost if it were taken from the whole part, since -5 / 100 is 0.
  for (const Row& r : {Row{150, "1.5"}, Row{105, "1.05"}, Row{100, "1"}, Row{-5, "-0.05"}, Row{0, "0"}}) {
    std::string s;
    push_hundredths(s, r.n);
    EXPECT_EQ(s, r.want);
  }
  EXPECT_EQ(fixed(-0.0f, 2), "-0.00");
  EXPECT_EQ(fixed(std::numeric_limits<float>::infinity(), 3), "0.000");
  // PDF numbers have no exponent form, so a large float is written out in full, with the digits of
  // the nearest value a float can hold.
  EXPECT_EQ(fixed(1e20f, 2), "100000002004087734272.00");
  EXPECT_EQ(winansi_byte(0x20AC), 0x80);
  EXPECT_EQ(winansi_byte(0x2011), 0x2D);
  EXPECT_EQ(winansi_byte(0x7F), std::nullopt);
  std::vector<std::string> used;
  // Each name handed out is remembered in the list, so the result depends on the order of the
  // calls.
  EXPECT_EQ(uniquify("F", used), "F");
  EXPECT_EQ(uniquify("F", used), "F-2");
  EXPECT_EQ(uniquify("F", used), "F-3");
}

TEST(PdfObjects, InternAndDeflate) {
  ObjectList list;
  // Numbers start at 1, because object 0 is reserved in a PDF. An equal body gets the number it
  // was first given instead of a new object.
  EXPECT_EQ(list.intern_object("a"), 1u);
  EXPECT_EQ(list.intern_object("b"), 2u);
  EXPECT_EQ(list.intern_object("a"), 1u);
  // The second value is the dictionary entry that must go with the data; it is empty when the
  // bytes are left plain.
  EXPECT_EQ(deflate("xyz", false), (std::pair<std::string, std::string>{"xyz", ""}));
  EXPECT_EQ(deflate("xyz", true).second, " /Filter /FlateDecode");
}

TEST(PanePlacement, TableAndFormula) {
  const auto a4 = markup_chrome(595.2f, 841.92f, 72);
  ASSERT_TRUE(a4);
  EXPECT_FLOAT_EQ(a4->scale, 223.0f / 300.0f);
  // PDF measures upwards from the bottom, so the shrunken page's lower edge is the full height
  // less a gap of 452 steps of 0.24 points at the top, less the scaled height.
  EXPECT_FLOAT_EQ(a4->offset_y, 841.92f - 0.24f * 452 - 841.92f * (223.0f / 300.0f));
  EXPECT_FLOAT_EQ(a4->pane_w, 257.3f * (223.0f / 300.0f));
  const auto letter = markup_chrome(612, 792, 54);
  ASSERT_TRUE(letter);
  EXPECT_FLOAT_EQ(letter->scale, 219.0f / 300.0f);
  const auto other = markup_chrome(500, 700, 50);
  ASSERT_TRUE(other);
  // For a size outside the table the scale is worked out and cut down to whole 300ths: 500 - 8.64
  // = 491.36 over 500 - 50 + 265.68 = 715.68 is 205.97 of them, so 205.
  EXPECT_FLOAT_EQ(other->scale, std::floor(300.0f * (491.36f / 715.68f)) / 300.0f);
  // A margin of 400 on a page 100 wide makes the divisor negative, and no placement is returned.
  EXPECT_FALSE(markup_chrome(100, 700, 400));
}

TEST(Subset, KeepsGlyphIdsAndComponents) {
  const std::string_view src = font::slot_builtin_data(4);
  const auto face = font::Face::from_bytes(0, src, "S");
  const std::uint16_t a = face->glyph_of('a');
  const std::uint16_t aacute = face->glyph_of(0xE1);  // composite in Liberation Sans
  const std::string sub = subset_keep_gids(src, {0, aacute});
  ASSERT_LT(sub.size(), src.size() / 4);
  const auto parsed = font::sfnt::open(sub);
  ASSERT_TRUE(parsed);
  // Glyphs that are not kept still hold their places, so the count is that of the source and text
  // already encoded by glyph id stays valid.
  EXPECT_EQ(font::sfnt::glyph_count(*parsed), font::sfnt::glyph_count(*font::sfnt::open(src)));
  auto sub_face = font::Face::from_bytes(0, sub, "S");
  ASSERT_TRUE(sub_face);
  EXPECT_EQ(sub_face->glyph_of(0xE1), aacute);  // the rebuilt cmap keeps ids
  // The character is no longer in the cmap and falls to glyph 0. The z below keeps its id but has
  // its advance cleared.
  EXPECT_EQ(sub_face->glyph_of('b'), 0);
  EXPECT_EQ(sub_face->advances[aacute], face->advances[aacute]);
  EXPECT_EQ(sub_face->advances[face->glyph_of('z')], 0);
  // Components of the composite are kept: 'a' is one of them.
  EXPECT_GT(sub_face->advances[a], 0);
  // Not a TrueType font: returned unchanged.
  EXPECT_EQ(subset_keep_gids("OTTOxxxx", {0}), "OTTOxxxx");
  const auto tables = std::vector<std::pair<std::uint32_t, std::string_view>>{};
  // With no tables only the sfnt header is left: a version of four bytes and four numbers of two.
  EXPECT_EQ(write_sfnt(0x00010000, tables).size(), 12u);
}

TEST(Subset, WritesLongLocaAFormatFourCmapAndOnlyItsThirteenTables) {
  const std::string_view src = font::slot_builtin_data(4);
  const auto face = font::Face::from_bytes(0, src, "S");
  ASSERT_TRUE(face);
  const std::uint16_t space = face->glyph_of(' '), a = face->glyph_of('A'), b = face->glyph_of('B'),
                      c = face->glyph_of('C');
  // A to C must have neighbouring glyph ids in the source, or they could not share one cmap
  // segment with a single delta as checked further down.
  ASSERT_EQ(b, a + 1);
  ASSERT_EQ(c, a + 2);
  const std::string sub = subset_keep_gids(src, {0, space, a, b, c});
  const auto parsed = font::sfnt::open(sub);
  ASSERT_TRUE(parsed);
  const std::uint32_t count = font::sfnt::glyph_count(*parsed);
  // Long offsets, one a glyph and one more; the head says so.
  const auto head = parsed->table(font::sfnt::tag("head"));
  const auto loca = parsed->table(font::sfnt::tag("loca"));
  ASSERT_TRUE(head && loca);
  // Offset 50 of the head table is the loca format, where 1 means offsets of four bytes.
  EXPECT_EQ(font::sfnt::u16(*head, 50), 1u);
  EXPECT_EQ(loca->size(), 4u * (count + 1));
  // An unused glyph is empty: its two loca entries are equal.
  const std::uint16_t z = face->glyph_of('z');
  EXPECT_EQ(font::sfnt::u32(*loca, 4 * z), font::sfnt::u32(*loca, 4 * z + 4));
  // Tables outside the thirteen go; the rest stand sorted by tag.
  std::vector<std::uint32_t> tags;
  for (const auto& t : parsed->tables) tags.push_back(t.tag);
  EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
  for (const std::uint32_t gone : {font::sfnt::tag("GSUB"), font::sfnt::tag("GPOS"), font::sfnt::tag("kern"),
                                   font::sfnt::tag("DSIG"), font::sfnt::tag("GDEF")})
    EXPECT_FALSE(parsed->table(gone)) << gone;
  EXPECT_LE(tags.size(), 13u);
  // One format 4 subtable (3, 1): the kept characters in runs of one delta,
  // then the closing segment.
  const auto cmap = parsed->table(font::sfnt::tag("cmap"));
  ASSERT_TRUE(cmap);
  EXPECT_EQ(font::sfnt::u16(*cmap, 2), 1u);
  EXPECT_EQ(font::sfnt::u16(*cmap, 4), 3u);
  EXPECT_EQ(font::sfnt::u16(*cmap, 6), 1u);
  // The subtable begins after a header of 4 bytes and a single record of 8.
  const std::string_view f4 = cmap->substr(12);
  EXPECT_EQ(font::sfnt::u16(f4, 0), 4u);
  const std::uint32_t segs = font::sfnt::u16(f4, 6) / 2;
  // The fixed fields take 14 bytes and the padding 2, then four arrays hold two bytes for each
  // segment. The length is exact, so there is no glyph id array behind them.
  EXPECT_EQ(font::sfnt::u16(f4, 2), 16 + 8 * segs);
  // Finds the largest power of two not above the segment count, on which the search fields rest.
  // With 3 segments p is 2 and log is 1, so the range is 4 and the shift 6 - 4 = 2.
  std::uint32_t p = 1, log = 0;
  while (p * 2 <= segs) p *= 2, ++log;
  EXPECT_EQ(font::sfnt::u16(f4, 8), 2 * p);
  EXPECT_EQ(font::sfnt::u16(f4, 10), log);
  EXPECT_EQ(font::sfnt::u16(f4, 12), 2 * segs - 2 * p);
  // Every code point the source maps to a kept glyph: the space (with any
  // other blank sharing its glyph) and A to C in one segment of delta a - 'A'.
  bool abc = false;
  for (std::uint32_t k = 0; k < segs; ++k) {
    // The end codes start at 14; the padding puts the start codes two bytes after them, and the
    // deltas follow.
    const std::uint32_t end = font::sfnt::u16(f4, 14 + 2 * k), start = font::sfnt::u16(f4, 16 + 2 * segs + 2 * k),
                        delta = font::sfnt::u16(f4, 16 + 4 * segs + 2 * k);
    // Deltas are stored modulo 65536, hence the mask: a glyph id of 36 for A, which is 65, gives
    // -29, stored as 65507.
    if (start == 'A') abc = end == 'C' && delta == ((a - 'A') & 0xFFFF);
    // Format 4 must close with a segment for 0xFFFF; its delta of 1 wraps round to glyph 0.
    if (k + 1 == segs) {
      EXPECT_TRUE(start == 0xFFFF && end == 0xFFFF && delta == 1);
    }
  }
  EXPECT_TRUE(abc);
  auto sub_face = font::Face::from_bytes(0, sub, "S");
  ASSERT_TRUE(sub_face);
  EXPECT_EQ(sub_face->glyph_of(' '), space);
  EXPECT_EQ(sub_face->glyph_of('B'), b);
}

TEST(PanePlacement, PixelSizesRoundHalfAwayFromZero) {
  // 594.96 pt is 2479 pixels: that row is only for a margin of 302 pixels.
  const auto row = markup_chrome(594.96f, 841.92f, 72.48f);
  ASSERT_TRUE(row);
  EXPECT_FLOAT_EQ(row->scale, 223.0f / 300.0f);
  const auto formula = markup_chrome(594.96f, 841.92f, 72);
  ASSERT_TRUE(formula);
  // The margin of 72 points is 300 pixels, so the scale follows the formula: 586.32 / 788.64 is
  // 223.04 of 300 steps, cut to 223.
  const float e = (594.96f - 8.64f) / (594.96f - 72 + 265.68f);
  EXPECT_FLOAT_EQ(formula->scale, std::floor(300.0f * e) / 300.0f);
}

}  // namespace
}  // namespace convert::pdf
