// The text diffs on generated inputs, each beside `git diff --no-index` on
// the same texts in the same run: the Git patch of two Markdown texts with
// 2% of the lines changed (at a quarter and at full size, about 14.5 MB),
// of two unrelated texts (12,500 against 22,500 lines), of two 500-page Word
// documents (their text views), and the paragraph patch of that pair beside
// the package comparison it starts from. Prints time, peak memory and the
// ratio to the peer.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "debug/text_view.h"
#include "document_comparer/compare.h"
#include "document_comparer/whole_document.h"
#include "generated.h"
#include "markdown/unified/unified.h"
#include "peak_rss.h"
#include "text_diff/unified.h"

// POSIX leaves this declaration to the program; it hands the child this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A linear congruential step modulo 2^32, with the state kept by the caller, so equal seeds give
// equal texts. The low eight bits are dropped because they repeat with short periods: seed 0
// becomes 12345 and returns 48.
std::uint32_t next_random(std::uint32_t& seed) {
  seed = seed * 1103515245u + 12345u;
  return (seed >> 8) & 0xFFFFFF;
}

// Markdown-like lines: headings, list items and prose of about 50 bytes.
std::string markdown_text(std::size_t bytes, std::uint32_t seed, std::uint32_t changed_percent, std::uint32_t salt) {
  static const char* WORDS[] = {"contract", "party", "term", "notice", "payment", "clause", "schedule", "service",
                                "liability", "renewal", "invoice", "days", "written", "agreement", "effective"};
  std::string out;
  // Words and changes draw from separate streams. A changed line takes one more draw, which in a
  // shared stream would alter all later words; as it is, two texts of one seed agree line by line
  // except for the suffixes.
  std::uint32_t s = seed, c = seed ^ 0x9E3779B9u ^ salt;
  std::size_t line = 0;
  // The size is tested before each line, so the last one may overshoot. A text with changes has
  // longer lines and stops at a lower line number, leaving the other with extra lines at its end.
  while (out.size() < bytes) {
    std::string text;
    const std::uint32_t kind = line % 40;
    if (kind == 0) text = "## Section " + std::to_string(line / 40);
    else if (kind % 7 == 3) text = "- item " + std::to_string(line);
    for (int w = 0; w < 7; ++w) {
      if (!text.empty()) text += ' ';
      text += WORDS[next_random(s) % 15];
    }
    // The line number makes every line unique within its text.
    text += " " + std::to_string(line) + ".";
    if (next_random(c) % 100 < changed_percent) text += " changed " + std::to_string(next_random(c));
    out += text;
    out += '\n';
    ++line;
  }
  return out;
}

void write_file(const std::string& path, const std::string& data) {
  // The temporary stream closes at the end of this statement, so the file is complete before git
  // reads it.
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Runs git diff --no-index on the two files: seconds and the child's peak RSS.
std::pair<double, long> git_diff(const std::string& a, const std::string& b) {
  const char* argv[] = {"git", "diff", "--no-index", "--no-color", a.c_str(), b.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The patch git prints is discarded, but git still has to produce it.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  // The clock is already running, so git's time includes process start and file reading. A failed
  // spawn returns -1 seconds, which the caller prints with ratio 0.00.
  if (posix_spawnp(&pid, "git", &actions, nullptr, const_cast<char**>(argv), environ) != 0) return {-1, 0};
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, which getrusage would mix with earlier children.
  // The exit status goes unused, as git diff --no-index exits with 1 when the files merely differ.
  wait4(pid, &status, 0, &usage);
  posix_spawn_file_actions_destroy(&actions);
  return {since(start), usage.ru_maxrss};
}

void pair_line(const char* what, const std::string& a, const std::string& b) {
  // The process id keeps runs at the same time out of each other's files.
  const std::string dir = "/tmp/qrv_bench_text_diff_" + std::to_string(getpid());
  std::system(("mkdir -p " + dir).c_str());
  const std::string fa = dir + "/old.md", fb = dir + "/new.md";
  write_file(fa, a);
  write_file(fb, b);
  const auto start = Clock::now();
  // This diff works on strings in memory; the files serve git alone.
  const std::string patch = text_diff::diff_text(a, b, text_diff::UnifiedOptions{});
  const double ours = since(start);
  const auto [theirs, git_kib] = git_diff(fa, fb);
  std::printf("%-34s %8.3f s (%6.1f MB in), patch %zu bytes, peak RSS %ld MiB | git %8.3f s, %ld MiB | ratio %.2f\n",
              what, ours, static_cast<double>(a.size() + b.size()) / 1e6, patch.size(), bench::peak_rss_kib() / 1024,
              theirs, git_kib / 1024, theirs > 0 ? ours / theirs : 0.0);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace

int main() {
  // The sizes are per text, so the MB column shows about twice as much.
  for (const std::size_t size : {3'625'000u, 14'500'000u}) {
    const std::string a = markdown_text(size, 7, 0, 0);
    // The same seed with 2% changes: about one line in fifty differs from the first text.
    const std::string b = markdown_text(size, 7, 2, 1);
    pair_line(size > 4'000'000 ? "Markdown 14.5 MB, 2% changed" : "Markdown 3.6 MB, 2% changed", a, b);
  }
  {
    std::string a, b;
    std::uint32_t s = 11;
    // The prefixes "old line" and "new" mean that no line occurs in both texts.
    for (int i = 0; i < 12'500; ++i) a += "old line " + std::to_string(next_random(s)) + " of the first text, some words\n";
    for (int i = 0; i < 22'500; ++i) b += "new " + std::to_string(next_random(s)) + " entirely other words here\n";
    pair_line("unrelated 12,500 vs 22,500 lines", a, b);
    // The same sizes drawn from one small set of lines in random orders.
    a.clear();
    b.clear();
    // With 300 possible lines, each occurs about 42 times in the first text and 75 in the second,
    // so a line has many equal candidates to match.
    for (int i = 0; i < 12'500; ++i) a += "shared line " + std::to_string(next_random(s) % 300) + " of some words\n";
    for (int i = 0; i < 22'500; ++i) b += "shared line " + std::to_string(next_random(s) % 300) + " of some words\n";
    pair_line("shuffled 12,500 vs 22,500 lines", a, b);
  }
  const std::string original = bench::make_docx(500, false);
  const std::string modified = bench::make_docx(500, true);
  {
    const auto start = Clock::now();
    const auto va = debug::document_text_view(original, false, false);
    const auto vb = debug::document_text_view(modified, false, false);
    // Extracting the text is timed apart from the diff, as git has no counterpart to it.
    const double views = since(start);
    if (!va || !vb) {
      std::printf("Word 500 pages: text view failed\n");
      return 1;
    }
    const auto t = Clock::now();
    const std::string patch = text_diff::diff_text(*va, *vb, text_diff::UnifiedOptions{});
    std::printf("Word 500 pages diff_unified          %8.3f s (text views %.3f s, diff %.3f s), patch %zu bytes\n",
                views + since(t), views, since(t), patch.size());
    // The same views again without the extraction, which makes the figures comparable with git's.
    pair_line("  the same text views", *va, *vb);
  }
  {
    comparer::DuzAzizazuvSettings settings;
    const auto start = Clock::now();
    const auto redline = document_comparer::compare_documents_impl(original, modified, settings);
    const double compare = since(start);
    if (!redline) {
      std::printf("compare failed\n");
      return 1;
    }
    const auto t = Clock::now();
    const markdown::unified::PatchOptions po{"a.docx", "b.docx", "quorvel", ""};
    // The patch is built from the finished redline, so its full cost includes the comparison.
    const auto patch = markdown::unified::patch_word(*redline, original, modified, std::set<std::string>{}, po);
    const double patching = since(t);
    // The ratio is the total over the comparison alone: 4 s and 1 s of patching give 1.25. A
    // failed patch shows as 0 hunks.
    std::printf("Word 500 pages diff_json             %8.3f s (compare %.3f s, patch %.3f s), %zu hunks | "
                "compare_documents %.3f s | ratio %.2f\n",
                compare + patching, compare, patching, patch ? patch->hunks.size() : 0, compare,
                (compare + patching) / compare);
  }
  std::printf("redline_documents of a Word side and its Markdown: the plan run is not in this build\n");
  return 0;
}
