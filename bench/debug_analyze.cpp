// The debug analysis over generated documents of 10, 100 and 500 pages: with
// validation's five checks and with all ten checks the analysis acts on.
// Beside it, when LibreOffice is installed, its headless conversion of the
// same file to text, and the ratio ours / LibreOffice.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "debug/analyze.h"
#include "generated.h"
#include "peak_rss.h"

namespace {

double seconds_of(auto&& fn) {
  const auto t = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// LibreOffice's docx -> txt conversion of the file, or a negative time.
double office_seconds(const std::string& docx) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) return -1;
  const auto dir = std::filesystem::temp_directory_path() / "qrv-bench-debug";
  std::filesystem::create_directories(dir);
  const auto in = dir / "doc.docx";
  std::ofstream(in, std::ios::binary) << docx;
  const std::string cmd = "soffice --headless --convert-to txt --outdir " + dir.string() + " " + in.string() +
                          " >/dev/null 2>&1";
  double s = -1;
  const double t = seconds_of([&] { s = std::system(cmd.c_str()); });
  return s == 0 ? t : -1;
}

}  // namespace

int main() {
  using cli::DebugCheck;
  debug::Options validation;
  validation.checks = {DebugCheck::Orphans, DebugCheck::Fields, DebugCheck::Bookmarks, DebugCheck::Package,
                       DebugCheck::Structure};
  debug::Options all = validation;
  all.checks.insert(all.checks.end(), {DebugCheck::Ids, DebugCheck::Styles, DebugCheck::Chains, DebugCheck::Elements,
                                       DebugCheck::Textbox});
  for (const int pages : {10, 100, 500}) {
    const std::string docx = bench::make_docx(pages, true);
    const auto pkg = debug::Package::open(docx);
    if (!pkg) {
      std::printf("%4d pages: %s\n", pages, pkg.error().c_str());
      return 1;
    }
    std::size_t findings = 0;
    const double five = seconds_of([&] { findings = debug::analyze(pkg->entries, validation).findings.by_code.size(); });
    const double ten = seconds_of([&] { (void)debug::analyze(pkg->entries, all); });
    const double office = pages == 500 ? office_seconds(docx) : -1;
    std::printf("%4d pages: five checks %.3f s, ten checks %.3f s, %zu codes, peak RSS %ld MiB", pages, five, ten,
                findings, bench::peak_rss_kib() / 1024);
    if (office > 0) std::printf("; LibreOffice to text %.2f s, ratio %.3f", office, five / office);
    std::printf("\n");
  }
}
