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
// stage: `valgrind --tool=callgrind --collect-atstart=no ... --once`; under
// massif with QRV_MASSIF_STAGES=DIR, a detailed snapshot of the heap at each
// stage's start goes to DIR; with QRV_RSS_TRACE=FILE, the resident set by
// stage, sampled every millisecond, goes to FILE). Without arguments it only says how
// it is run, so scripts/run-benchmarks passes over it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <valgrind/callgrind.h>
#include <valgrind/valgrind.h>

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

// Under massif (QRV_MASSIF_STAGES=DIR): a detailed snapshot of the heap at
// each stage's start, DIR/NN.NAME, so the heap's contents can be read stage
// by stage beside massif's own peak.
const char* massif_dir = nullptr;
int massif_count = 0;
void massif_on_stage(std::string_view stage) {
  char command[512];
  std::snprintf(command, sizeof command, "detailed_snapshot %s/%02d.%.*s", massif_dir, massif_count++,
                static_cast<int>(stage.size()), stage.data());
  VALGRIND_MONITOR_COMMAND(command);
}

// With QRV_RSS_TRACE=FILE, --once samples the resident set every
// millisecond on a thread of its own and writes "MILLISECONDS MIB STAGE"
// lines to FILE: the resident timeline, stage by stage.
std::atomic<const char*> traced_stage{"start"};
std::deque<std::string> traced_names;  // its names never move
void trace_on_stage(std::string_view stage) {
  traced_names.emplace_back(stage);
  traced_stage.store(traced_names.back().c_str());
}
long resident_kib() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  long pages = 0, resident = 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * 4;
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
    massif_dir = std::getenv("QRV_MASSIF_STAGES");
    const char* trace = std::getenv("QRV_RSS_TRACE");
    std::atomic<bool> tracing{trace != nullptr};
    std::thread sampler;
    if (trace) {
      util::stages::listener = &trace_on_stage;
      sampler = std::thread([&] {
        std::FILE* out = std::fopen(trace, "w");
        const auto start = std::chrono::steady_clock::now();
        while (out && tracing.load()) {
          const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
          std::fprintf(out, "%.1f %.1f %s\n", ms, resident_kib() / 1024.0, traced_stage.load());
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (out) std::fclose(out);
      });
    }
    if (RUNNING_ON_VALGRIND) util::stages::listener = massif_dir ? &massif_on_stage : &callgrind_on_stage;
    auto r = document_comparer::compare_documents_impl(original, modified, comparer::DuzAzizazuvSettings{});
    if (!callgrind_stage.empty()) {
      CALLGRIND_DUMP_STATS_AT(callgrind_stage.c_str());
      util::stages::listener = nullptr;
    }
    if (trace) {
      tracing = false;
      sampler.join();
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
