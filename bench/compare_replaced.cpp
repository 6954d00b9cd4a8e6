// The package comparison on generated pairs of 10, 100 and 500 pages in
// which about a tenth of the paragraphs are replaced by unrelated ones in
// blocks of one to five (some inside table cells and text boxes): the case
// the replaced-paragraph merge reshapes. Prints time and peak memory per
// size. With --out DIR the inputs are written to DIR/original-<pages>.docx
// and DIR/modified-<pages>.docx; with --lo DIR as well, LibreOffice compares
// each pair headless (bench/lo_compare.py) in the same run and the ratio of
// the two times is printed. With --repeat N (and --lo) both comparisons run
// N times, alternating, ours each time in a fresh process as on a first
// call; every pair of times is printed, then the middle of each side
// and their ratio, which the machine's swings move less than a single run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "document_comparer/compare.h"
#include "generated.h"
#include "peak_rss.h"

namespace {

const char* const WORDS[] = {"agreement", "party", "shall", "deliver", "the", "services", "within", "thirty",
                             "days", "of", "notice", "payment", "term", "clause"};
const char* const OTHER[] = {"river", "mountain", "orange", "window", "silver", "garden", "planet", "violin",
                             "harbour", "meadow", "lantern", "copper", "falcon"};

std::string run(const std::string& text) {
  return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

std::string sentence(int seed, bool replacement) {
  std::string s = replacement ? "Rewritten " : "Section ";
  s += std::to_string(seed) + " ";
  for (int w = 0; w < 24; ++w) {
    s += replacement ? OTHER[(seed * 7 + w) % 13] : WORDS[(seed * 5 + w) % 14];
    s += w + 1 < 24 ? " " : ".";
  }
  return s;
}

std::string paragraph(int seed, bool replacement) { return "<w:p>" + run(sentence(seed, replacement)) + "</w:p>"; }

std::string cell_table(int seed, bool edit) {
  std::string cell;
  for (int k = 0; k < 3; ++k) cell += paragraph(seed * 10 + k, edit && k == 1);
  if (edit) cell += paragraph(seed * 10 + 7, true);
  return "<w:tbl><w:tr><w:tc>" + cell + "</w:tc><w:tc>" + paragraph(seed * 10 + 5, false) + "</w:tc></w:tr></w:tbl>";
}

std::string text_box(int seed, bool edit) {
  std::string content;
  for (int k = 0; k < 3; ++k) content += paragraph(seed * 10 + k, edit && k == 2);
  return "<w:p>" + run("Box " + std::to_string(seed)) +
         "<w:r><w:pict><v:shape style=\"width:200pt;height:80pt\"><v:textbox><w:txbxContent>" + content +
         "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>";
}

// Ten paragraphs a page. With edit, paragraphs 3 to 3+k of every block of
// 20 are replaced by k' unrelated ones (k and k' between one and five); a
// table with a replaced cell paragraph every two pages and a text box with a
// replaced paragraph every five pages.
std::string make_docx(int pages, bool edit) {
  std::string body;
  const int n = pages * 10;
  for (int p = 0; p < n; ++p) {
    const int block = p / 20, at = p % 20;
    const int k = 1 + block % 5, k_new = 1 + (block + 2) % 5;
    if (edit && at == 3) {
      for (int j = 0; j < k_new; ++j) body += paragraph(block * 100 + j, true);
    }
    if (!(edit && at >= 3 && at < 3 + k)) body += paragraph(p, false);
    if (p % 20 == 10) body += cell_table(p, edit);
    if (p % 50 == 25) body += text_box(p, edit);
  }
  body += "<w:p/>";
  return bench::docx_of_body(body, " xmlns:v=\"urn:schemas-microsoft-com:vml\"");
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The number a command prints first, or a negative number.
double seconds_printed_by(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  double seconds = -1;
  if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
  ::pclose(pipe);
  return seconds;
}

// Seconds LibreOffice takes to compare the pair, or a negative number.
double libreoffice_seconds(const std::string& original, const std::string& modified) {
  return seconds_printed_by("/usr/bin/python3 " QRV_BENCH_DIR "/lo_compare.py '" + original + "' '" + modified + "'");
}

// Our seconds for the pages' pair, compared by a fresh run of this program
// (--once), so that each run starts with the memory of a new process as the
// first one did; negative when it failed.
double fresh_seconds(int pages) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = '\0';
  return seconds_printed_by("'" + std::string(self) + "' --once " + std::to_string(pages));
}

// One timed comparison of the pair: the redline and its seconds.
auto timed_compare(const std::string& original, const std::string& modified) {
  const auto start = std::chrono::steady_clock::now();
  auto redline = document_comparer::compare_documents_impl(original, modified, comparer::DuzAzizazuvSettings{});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return std::pair{std::move(redline), seconds};
}

double middle(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> page_counts;
  std::string out_dir;
  bool lo = false;
  int repeat = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--once" && i + 1 < argc) {
      // One timed comparison of the pages' pair; only its seconds are
      // printed (fresh_seconds).
      const int pages = std::atoi(argv[++i]);
      const auto [redline, seconds] = timed_compare(make_docx(pages, false), make_docx(pages, true));
      std::printf("%.6f\n", redline ? seconds : -1.0);
      return redline ? 0 : 1;
    } else if ((arg == "--out" || arg == "--lo") && i + 1 < argc) {
      out_dir = argv[++i];
      lo = arg == "--lo";
    } else {
      page_counts.push_back(std::atoi(arg.c_str()));
    }
  }
  if (page_counts.empty()) page_counts = {10, 100, 500};
  for (const int pages : page_counts) {
    const std::string original = make_docx(pages, false);
    const std::string modified = make_docx(pages, true);
    auto [redline, seconds] = timed_compare(original, modified);
    if (!redline) {
      std::printf("%4d pages: failed: %s\n", pages, redline.error().display().c_str());
      continue;
    }
    std::printf("%4d pages: %8.3f s, redline %zu bytes, peak RSS %ld MiB", pages, seconds, redline->size(),
                bench::peak_rss_kib() / 1024);
    if (!out_dir.empty()) {
      const std::string a = out_dir + "/original-" + std::to_string(pages) + ".docx";
      const std::string b = out_dir + "/modified-" + std::to_string(pages) + ".docx";
      if (write_file(a, original) && write_file(b, modified) &&
          write_file(out_dir + "/redline-" + std::to_string(pages) + ".docx", *redline) && lo) {
        const double peer = libreoffice_seconds(a, b);
        if (peer > 0)
          std::printf(", LibreOffice %8.3f s, ratio %.2f", peer, seconds / peer);
        else
          std::printf(", LibreOffice comparison failed");
        if (repeat > 1 && peer > 0) {
          std::vector<double> ours{seconds}, theirs{peer};
          for (int r = 1; r < repeat; ++r) {
            const double o = fresh_seconds(pages);
            const double t = libreoffice_seconds(a, b);
            if (o <= 0 || t <= 0) continue;
            ours.push_back(o);
            theirs.push_back(t);
          }
          std::printf("\n");
          for (std::size_t r = 0; r < ours.size(); ++r)
            std::printf("      run %zu: %8.3f s, LibreOffice %8.3f s, ratio %.2f\n", r + 1, ours[r], theirs[r],
                        ours[r] / theirs[r]);
          std::printf("      middle of %zu runs: %8.3f s, LibreOffice %8.3f s, ratio %.2f", ours.size(), middle(ours),
                      middle(theirs), middle(ours) / middle(theirs));
        }
      }
    }
    std::printf("\n");
  }
  return 0;
}
