// Validation, repair, scrub and audit on generated documents of 10, 100 and
// 500 pages. Every tenth paragraph carries a repairable fault (text under a
// deletion, a repeated revision id), every paragraph an rsid. Beside them,
// when LibreOffice is installed, its headless conversion of the 500-page
// file to text, and the ratio ours / LibreOffice.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "audit/audit.h"
#include "generated.h"
#include "peak_rss.h"
#include "scrub/scrub.h"
#include "validate/validate.h"

namespace {

// Takes any callable and drops its return value, so callers pass results out through captured
// variables.
double seconds_of(auto&& fn) {
  const auto t = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Builds on bench::paragraph by inserting into its finished XML, so it depends on that exact
// markup: the text must start with "<w:p" and contain a plain "<w:r>".
std::string faulty_docx(int pages) {
  std::string body;
  for (int p = 0; p < pages * 10; ++p) {
    std::string par = bench::paragraph(p, false);
    par.insert(4, " w:rsidR=\"00A1B2C3\"");  // after "<w:p"
    // Hits paragraphs 3, 13, 23 and so on, one a page: 10 pages give 10 deletions, all sharing the
    // id 7.
    if (p % 10 == 3) {
      // The position is searched after the rsid insertion, which has already shifted the first
      // run.
      par.insert(par.find("<w:r>"), "<w:del w:id=\"7\" w:author=\"A\"><w:r><w:t>gone</w:t></w:r></w:del>");
    }
    body += par;
  }
  return bench::docx_of_body(body);
}

// Returns -1 both when soffice is not installed and when the conversion fails, so callers must
// test for a positive value before dividing by it. The time covers the whole soffice process, its
// startup included.
double office_seconds(const std::string& docx) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) return -1;
  const auto dir = std::filesystem::temp_directory_path() / "qrv-bench-quality";
  std::filesystem::create_directories(dir);
  const auto in = dir / "doc.docx";
  // Written and closed before the clock starts, so the time leaves out creating the input file.
  std::ofstream(in, std::ios::binary) << docx;
  const std::string cmd = "soffice --headless --convert-to txt --outdir " + dir.string() + " " + in.string() + " >/dev/null 2>&1";
  int status = -1;
  const double t = seconds_of([&] { status = std::system(cmd.c_str()); });
  return status == 0 ? t : -1;
}

}  // namespace

int main() {
  // The sizes must stay in ascending order for the memory figure: a process's peak never falls, so
  // after a large document a smaller one would report the larger one's peak.
  for (const int pages : {10, 100, 500}) {
    const std::string docx = faulty_docx(pages);
    std::size_t findings = 0, repaired = 0;
    // The count stays 0 when the call fails, so a printed 0 does not by itself prove a document
    // without findings.
    const double validate = seconds_of([&] { if (auto f = validate::validate(docx)) findings = f->size(); });
    const double repair = seconds_of([&] {
      if (auto r = validate::repair(docx)) repaired = r->repaired.size();
    });
    const scrub::ScrubOptions all{std::string("Author"), true, true, true};
    bool scrubbed = false;
    const double scrub_s = seconds_of([&] { scrubbed = scrub::scrub(docx, all).has_value(); });
    const double audit_s = seconds_of([&] { (void)audit::audit_report(docx, {"a11y", "style"}); });
    // The peak covers all four steps together and this process alone; LibreOffice runs later as a
    // child and is not in it.
    std::printf("%4d pages: validate %.3f s (%zu findings), repair %.3f s (%zu repaired), scrub %.3f s%s, audit %.3f s, peak RSS %ld MiB",
                pages, validate, findings, repair, repaired, scrub_s, scrubbed ? "" : " (refused)", audit_s,
                bench::peak_rss_kib() / 1024);
    // The ratios are shares of LibreOffice's time: a validate of 0.1 s against 4 s prints 0.025.
    // Without a usable time the line simply ends.
    if (pages == 500)
      if (const double office = office_seconds(docx); office > 0)
        std::printf("; LibreOffice to text %.2f s: validate %.3f, repair %.3f, scrub %.3f of it", office, validate / office,
                    repair / office, scrub_s / office);
    std::printf("\n");
  }
}
