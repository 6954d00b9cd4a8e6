// compare_documents on a data appendix: a document holding one table of N
// rows (two cells a row) compared with a short document, and with a copy
// of itself in which a few rows differ (one row in 2,000 has a cell
// changed, one is deleted and one inserted). Prints the seconds and peak
// memory of each comparison and, over the sizes run, the exponent of the
// growth (log of the time ratio over log of the size ratio; 1 is linear).
//
//   bench_table_rows [ROWS ...] [--write DIR] [--once SHAPE ROWS]
//
// ROWS default to 6250 12500 25000. --write DIR also writes each pair to
// DIR as original-SHAPE-<rows>.docx and modified-SHAPE-<rows>.docx (for
// bench/write_redlines.py); --once runs one comparison of SHAPE ("short" or
// "rows") for a profiler.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "document_comparer/compare.h"
#include "generated.h"
#include "peak_rss.h"

namespace {

using bench::docx_of_body;
using bench::words_of;

std::string cell(const std::string& text) {
  return "<w:tc><w:p><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p></w:tc>";
}

std::string row(int r, bool changed) {
  return "<w:tr>" + cell((changed ? "Entry " : "Item ") + std::to_string(r)) +
         cell(std::to_string((r * 7919) % 100000)) + "</w:tr>";
}

const char* const TABLE_HEAD =
    "<w:tbl><w:tblPr><w:tblW w:w=\"6000\" w:type=\"dxa\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"3000\"/>"
    "<w:gridCol w:w=\"3000\"/></w:tblGrid>";

std::string title() { return bench::plain_paragraph("Appendix A. Measurements"); }

// The appendix of rows rows; with edit, of every 2,000 rows one has a cell
// changed, one is left out and one new row follows another.
std::string table_docx(int rows, bool edit) {
  std::string body = title() + TABLE_HEAD;
  for (int r = 0; r < rows; ++r) {
    if (edit && r % 2000 == 1500) continue;
    body += row(r, edit && r % 2000 == 700);
    if (edit && r % 2000 == 1900) body += row(1000000 + r, false);
  }
  body += "</w:tbl>" + bench::plain_paragraph("End of the appendix.");
  return docx_of_body(body);
}

std::string short_docx() {
  return docx_of_body(title() + bench::plain_paragraph("The measurements are kept apart. " + words_of(3, 12)));
}

double seconds_of_compare(const std::string& a, const std::string& b, std::size_t& bytes) {
  const auto start = std::chrono::steady_clock::now();
  auto redline = document_comparer::compare_documents_impl(a, b, comparer::DuzAzizazuvSettings{});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!redline) {
    std::printf("failed: %s\n", redline.error().display().c_str());
    std::exit(1);
  }
  bytes = redline->size();
  return seconds;
}

void write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  std::string out_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--write" && i + 1 < argc) {
      out_dir = argv[++i];
    } else if (arg == "--once" && i + 2 < argc) {
      const std::string shape = argv[i + 1];
      const int rows = std::atoi(argv[i + 2]);
      const std::string original = table_docx(rows, false);
      const std::string modified = shape == "short" ? short_docx() : table_docx(rows, true);
      std::size_t bytes = 0;
      std::printf("%s %d rows: %.3f s\n", shape.c_str(), rows, seconds_of_compare(original, modified, bytes));
      return 0;
    } else {
      sizes.push_back(std::atoi(arg.c_str()));
    }
  }
  if (sizes.empty()) sizes = {6250, 12500, 25000};
  const std::string short_doc = short_docx();
  std::vector<double> against_short, against_rows;
  std::printf("   rows   short s  peak MiB    rows s  peak MiB\n");
  for (const int rows : sizes) {
    const std::string original = table_docx(rows, false);
    const std::string modified = table_docx(rows, true);
    if (!out_dir.empty()) {
      const std::string n = std::to_string(rows) + ".docx";
      write(out_dir + "/original-short-" + n, original);
      write(out_dir + "/modified-short-" + n, short_doc);
      write(out_dir + "/original-rows-" + n, original);
      write(out_dir + "/modified-rows-" + n, modified);
    }
    std::size_t bytes = 0;
    against_short.push_back(seconds_of_compare(original, short_doc, bytes));
    const long peak_short = bench::peak_rss_kib() / 1024;
    against_rows.push_back(seconds_of_compare(original, modified, bytes));
    std::printf("%7d %9.3f %9ld %9.3f %9ld\n", rows, against_short.back(), peak_short, against_rows.back(),
                bench::peak_rss_kib() / 1024);
  }
  if (sizes.size() >= 2 && sizes.back() != sizes.front()) {
    const double n = std::log(static_cast<double>(sizes.back()) / sizes.front());
    std::printf("exponent: short %.2f, rows %.2f (1.00 is linear)\n",
                std::log(against_short.back() / against_short.front()) / n,
                std::log(against_rows.back() / against_rows.front()) / n);
  }
  return 0;
}
