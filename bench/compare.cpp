// The package comparison end to end on generated pairs of 10, 100 and 500
// pages with about 2% of the paragraphs changed and a few paragraphs moved:
// time and peak memory of compare_documents_impl, to show how cost grows
// with length. Arguments: page counts to run (default 10 100 500); with
// --out DIR each redline is also written to DIR/redline-<pages>.docx so two
// builds can be compared byte for byte.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "document_comparer/compare.h"
#include "generated.h"
#include "peak_rss.h"

using bench::make_docx;

int main(int argc, char** argv) {
  std::vector<int> page_counts;
  std::string out_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      out_dir = argv[++i];
    } else {
      page_counts.push_back(std::atoi(arg.c_str()));
    }
  }
  if (page_counts.empty()) page_counts = {10, 100, 500};
  for (const int pages : page_counts) {
    const std::string original = make_docx(pages, false);
    const std::string modified = make_docx(pages, true);
    const auto start = std::chrono::steady_clock::now();
    auto redline = document_comparer::compare_documents_impl(original, modified, comparer::DuzAzizazuvSettings{});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!redline) {
      std::printf("%4d pages: failed: %s\n", pages, redline.error().display().c_str());
      continue;
    }
    std::printf("%4d pages: %8.3f s, redline %zu bytes, peak RSS %ld MiB\n", pages, seconds, redline->size(),
                bench::peak_rss_kib() / 1024);
    if (!out_dir.empty()) {
      const std::string path = out_dir + "/redline-" + std::to_string(pages) + ".docx";
      if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(redline->data(), 1, redline->size(), f);
        std::fclose(f);
      }
    }
  }
  return 0;
}
