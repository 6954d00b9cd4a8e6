// Appending: a generated 500-page B after a 500-page A, and 100 one-page
// documents joined one after another. Beside them, when LibreOffice is
// installed, its headless load and save of the joined 1000-page document as
// DOCX, and the ratio ours / LibreOffice.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "append/append.h"
#include "generated.h"
#include "peak_rss.h"

namespace {

// Runs fn once and returns the elapsed time. Whatever fn returns is dropped, so callers hand
// results out through captured variables. The steady clock keeps system time changes out of the
// figure.
double seconds_of(auto&& fn) {
  const auto t = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

double office_seconds(const std::string& docx) {
  // Every path without a measurement returns -1, which main filters out by printing only times
  // above zero.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) return -1;
  const auto dir = std::filesystem::temp_directory_path() / "qrv-bench-append";
  // soffice names its output after the input, so a separate out directory keeps it from writing
  // over joined.docx.
  std::filesystem::create_directories(dir / "out");
  const auto in = dir / "joined.docx";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before soffice opens it.
  std::ofstream(in, std::ios::binary) << docx;
  const std::string cmd = "soffice --headless --convert-to docx --outdir " + (dir / "out").string() + " " + in.string() +
                          " >/dev/null 2>&1";
  int status = -1;
  const double t = seconds_of([&] { status = std::system(cmd.c_str()); });
  return status == 0 ? t : -1;
}

}  // namespace

int main() {
  const append::AppendOptions options{append::SectionBreak::NextPage, true, append::AppendComments::Carry};
  for (const int pages : {50, 250, 500}) {
    const std::string a = bench::make_docx(pages, false);
    const std::string b = bench::make_docx(pages, true);
    std::string joined;
    const double t = seconds_of([&] {
      if (auto r = append::append_documents(a, b, options)) joined = std::move(r->bytes);
    });
    std::printf("%4d + %4d pages: %.3f s, peak RSS %ld MiB", pages, pages, t, bench::peak_rss_kib() / 1024);
    if (pages == 500)
      if (const double office = office_seconds(joined); office > 0)
        std::printf("; LibreOffice load and save %.2f s, ratio %.3f", office, t / office);
    std::printf("\n");
  }
  const std::string one = bench::make_docx(1, false);
  std::string acc = one;
  const double t = seconds_of([&] {
    // acc already holds one document, so 99 appends make 100. Each result is the next call's first
    // input, so the last call joins one page to 99.
    for (int i = 1; i < 100; ++i)
      if (auto r = append::append_documents(acc, one, options)) acc = std::move(r->bytes);
  });
  std::printf("100 one-page documents joined in turn: %.3f s\n", t);
}
