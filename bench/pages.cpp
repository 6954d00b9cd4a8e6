// Fonts and page writers: shaping a generated 500-page text with cold
// caches, writing a 500-page text display list as PDF, and rasterizing a
// dense text page at 96 dpi beside pdftoppm on our PDF of the same page.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "convert/font/fonts.h"
#include "convert/pdf/writer.h"
#include "convert/raster.h"

namespace {

using Clock = std::chrono::steady_clock;
using convert::font::Face;
using convert::font::Fonts;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// At 14 units a line, 46 lines run from y = 720 down to y = 90.
constexpr int LINES = 46;
constexpr int WORDS_PER_LINE = 12;

// Returns 46 * 12 = 552 words a page, so 276,000 for 500 pages. About one in seven gets a number
// from 0 to 999 appended, which adds many distinct strings to the 24 vocabulary entries.
std::vector<std::string> words(std::size_t pages, std::mt19937& rng) {
  static const char* VOCAB[] = {"the",    "contract", "party",  "shall", "notice", "within",  "days",    "of",
                                "agreement", "terms", "payment", "and",  "or",     "any",     "section", "clause",
                                "Licensee", "hereby", "warrants", "that", "such",  "obligations", "remain", "binding"};
  std::vector<std::string> out;
  out.reserve(pages * LINES * WORDS_PER_LINE);
  for (std::size_t i = 0; i < pages * LINES * WORDS_PER_LINE; ++i) {
    std::string w = VOCAB[rng() % 24];
    if (rng() % 7 == 0) w += std::to_string(rng() % 1000);
    out.push_back(std::move(w));
  }
  return out;
}

// Lays the words out as one text operation each, twelve to a line whatever their width; nothing
// wraps. The index k runs on across lines and pages, and once ws is used up the remaining lines
// stay empty.
std::vector<convert::pdf::Page> text_pages(const Fonts& fonts, const std::vector<std::string>& ws, std::size_t pages) {
  const auto ref = fonts.resolve("Calibri", false, false);
  const Face& face = fonts.get(ref);
  std::vector<convert::pdf::Page> out(pages);
  std::size_t k = 0;
  for (auto& page : out) {
    for (int line = 0; line < LINES; ++line) {
      float x = 72;
      const float y = 720 - line * 14.0f;
      for (int w = 0; w < WORDS_PER_LINE && k < ws.size(); ++w, ++k) {
        convert::pdf::Text t;
        t.face = ref;
        // The space is shaped with the word, so its advance is part of width and leaves the gap
        // before the next word.
        t.text = ws[k] + " ";
        float width = 0;
        for (const auto& g : face.shape_kern(t.text, false, 11)) {
          t.glyphs.push_back(g.glyph);
          width += g.advance;
        }
        t.size = 11;
        t.x = x;
        t.y = y;
        x += width;
        page.ops.push_back(std::move(t));
      }
    }
  }
  return out;
}

// Shaping and PDF writing are timed apart; building the fonts and the display list falls between
// the two clocks and counts in neither.
void run(std::size_t pages) {
  std::mt19937 rng(42);
  const auto ws = words(pages, rng);
  // Shaping with cold caches: a fresh face each run.
  auto face = Face::from_bytes(0, convert::font::slot_builtin_data(0), "Carlito");
  auto t0 = Clock::now();
  std::size_t glyphs = 0;
  // The words are shaped here without the trailing space that text_pages adds, so the glyph count
  // is lower than that of the PDF.
  for (const auto& w : ws) glyphs += face->shape_kern(w, false, 11).size();
  const double shape_ms = ms_since(t0);

  auto fonts = Fonts::for_document({});
  const auto list = text_pages(*fonts, ws, pages);
  t0 = Clock::now();
  const std::string pdf = convert::pdf::emit(*fonts, list, true, 0);
  const double pdf_ms = ms_since(t0);
  std::printf("pages %4zu: shape %zu words (%zu glyphs) %.1f ms; PDF %.1f ms (%zu KiB)\n", pages, ws.size(), glyphs,
              shape_ms, pdf_ms, pdf.size() / 1024);
}

// Both sides render the same display list, ours directly and pdftoppm through our PDF of it. Its
// time also includes starting a shell and the process, parsing the PDF and writing the PNG file,
// while ours stays in memory.
void raster_vs_pdftoppm() {
  std::mt19937 rng(7);
  const auto ws = words(1, rng);
  auto fonts = Fonts::for_document({});
  const auto list = text_pages(*fonts, ws, 1);
  auto t0 = Clock::now();
  const auto png = convert::raster::rasterize_page(list[0], 96, 1, *fonts);
  const double ours = ms_since(t0);
  const std::string pdf = convert::pdf::emit(*fonts, list, true, 0);
  const std::string path = "/tmp/qrv-bench-page.pdf";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before pdftoppm opens it.
  std::ofstream(path, std::ios::binary) << pdf;
  t0 = Clock::now();
  const int rc = std::system(("pdftoppm -r 96 -png " + path + " /tmp/qrv-bench-page >/dev/null 2>&1").c_str());
  const double theirs = ms_since(t0);
  // A ratio below 1 means ours was faster; when pdftoppm is marked as failed, its time and the
  // ratio say nothing about rendering.
  std::printf("dense page at 96 dpi: ours %.1f ms (%zu KiB PNG), pdftoppm %.1f ms%s, ratio %.2f\n", ours,
              png ? png->size() / 1024 : 0, theirs, rc == 0 ? "" : " (failed)", ours / theirs);
}

}  // namespace

int main() {
  // Each size doubles the one before, so linear growth shows as times that roughly double from
  // line to line.
  for (std::size_t pages : {125, 250, 500}) run(pages);
  raster_vs_pdftoppm();
}
