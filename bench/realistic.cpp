// compare_documents on one realistic pair (see bench/realistic.py, which
// makes the pairs, runs this once per pair in its own process and times
// LibreOffice beside it): best of three runs, the first run's peak memory, and the accept
// and reject of the resulting redline.
//
//   bench_realistic ORIGINAL MODIFIED [--out REDLINE] [--once]
//   bench_realistic --resolve REDLINE [--once]
//
// prints one line of key=value figures, then a line "stage NAME SECONDS
// PEAK_MIB" for each stage of the first run (--once: one comparison and nothing
// else, for profilers; --resolve: the accept and reject of a redline
// alone; --once under callgrind also dumps the counts at each stage's
// start, named for the stage that ended, so the dumps give instructions by
// stage: `valgrind --tool=callgrind --collect-atstart=no ... --once`). Without arguments it only says how
// it is run, so scripts/run-benchmarks passes over it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <valgrind/callgrind.h>

#include "document_comparer/compare.h"
#include "document_comparer/whole_document.h"
#include "peak_rss.h"
#include "stage_profile.h"

namespace {

// Under callgrind: the counts since the last dump go out named for the
// stage that was running, and collection starts with the first stage.
std::string callgrind_stage;
void callgrind_on_stage(std::string_view stage) {
  if (callgrind_stage.empty()) {
    CALLGRIND_ZERO_STATS;
    CALLGRIND_START_INSTRUMENTATION;
    CALLGRIND_TOGGLE_COLLECT;
  } else {
    CALLGRIND_DUMP_STATS_AT(callgrind_stage.c_str());
  }
  callgrind_stage = std::string(stage);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <class F>
double best_of_three(F&& f) {
  double best = 1e300;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("bench_realistic ORIGINAL MODIFIED [--out REDLINE] [--once] | --resolve REDLINE [--once]: run through bench/realistic.py\n");
    return 0;
  }
  if (std::string(argv[1]) == "--resolve") {
    const std::string redline = read_file(argv[2]);
    if (argc > 3 && std::string(argv[3]) == "--once") {
      (void)document_comparer::accept_revisions(redline);
      (void)document_comparer::reject_revisions(redline);
      return 0;
    }
    const double accept = best_of_three([&] { (void)document_comparer::accept_revisions(redline); });
    const double reject = best_of_three([&] { (void)document_comparer::reject_revisions(redline); });
    std::printf("accept=%.3f reject=%.3f peak_mib=%ld\n", accept, reject, bench::peak_rss_kib() / 1024);
    return 0;
  }
  const std::string original = read_file(argv[1]);
  const std::string modified = read_file(argv[2]);
  std::string out;
  bool once = false;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) out = argv[++i];
    if (arg == "--once") once = true;
  }
  std::string redline;
  if (once) {
    if (RUNNING_ON_VALGRIND) util::stages::listener = &callgrind_on_stage;
    auto r = document_comparer::compare_documents_impl(original, modified, comparer::DuzAzizazuvSettings{});
    if (!callgrind_stage.empty()) {
      CALLGRIND_DUMP_STATS_AT(callgrind_stage.c_str());
      util::stages::listener = nullptr;
    }
    std::printf("redline_bytes=%zu\n", r ? r->size() : 0);
    return r ? 0 : 1;
  }
  bool failed = false;
  // The peak is that of the first call, as a process comparing one pair
  // sees it; later runs reuse heap the allocator kept from the first.
  long compare_peak = 0;
  // The first run is also taken stage by stage (the marks cost a few
  // reads of /proc, once a stage).
  std::vector<bench::StageFigure> stages;
  const double compare = best_of_three([&] {
    std::expected<std::string, opc::PackageError> r;
    const auto run = [&] {
      r = document_comparer::compare_documents_impl(original, modified, comparer::DuzAzizazuvSettings{});
    };
    if (compare_peak == 0) {
      stages = bench::stage_profile(run);
    } else {
      run();
    }
    if (!r) {
      std::printf("failed: %s\n", r.error().display().c_str());
      failed = true;
      return;
    }
    redline = std::move(*r);
    // Taking the stages resets the process's peak at each: the first run's
    // peak is that of its largest stage.
    if (compare_peak == 0)
      for (const bench::StageFigure& stage : stages) compare_peak = std::max(compare_peak, stage.peak_kib);
  });
  if (failed) return 1;
  const double accept = best_of_three([&] { (void)document_comparer::accept_revisions(redline); });
  const double reject = best_of_three([&] { (void)document_comparer::reject_revisions(redline); });
  std::printf("compare=%.3f peak_mib=%ld accept=%.3f reject=%.3f redline_bytes=%zu\n", compare,
              compare_peak / 1024, accept, reject, redline.size());
  for (const bench::StageFigure& stage : stages)
    std::printf("stage %s %.4f %ld\n", stage.name.c_str(), stage.seconds, stage.peak_kib / 1024);
  if (!out.empty()) {
    std::ofstream(out, std::ios::binary).write(redline.data(), static_cast<std::streamsize>(redline.size()));
  }
  return 0;
}
