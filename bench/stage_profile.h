// The stage profile of one comparison: the seconds and the peak resident
// memory of each stage the comparison marks (util/stages.h), in the order
// they first ran; a stage met again adds to its first figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/stages.h"

namespace bench {

struct StageFigure {
  std::string name;
  double seconds = 0;
  long peak_kib = 0;  // the largest resident set while the stage ran
};

namespace stage_detail {

// The largest resident set since the last reset, in KiB (0 when unknown).
inline long resident_peak_kib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atol(line + 6);
  std::fclose(f);
  return kib;
}

// Starts the peak again from the present resident set.
inline void reset_resident_peak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

inline std::vector<StageFigure> figures;
inline std::string current;
inline std::chrono::steady_clock::time_point started;

inline void close_current() {
  if (current.empty()) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long peak = resident_peak_kib();
  auto it = std::find_if(figures.begin(), figures.end(), [](const StageFigure& f) { return f.name == current; });
  if (it == figures.end()) it = figures.insert(figures.end(), StageFigure{current});
  it->seconds += seconds;
  it->peak_kib = std::max(it->peak_kib, peak);
}

inline void on_stage(std::string_view stage) {
  close_current();
  current = std::string(stage);
  reset_resident_peak();
  started = std::chrono::steady_clock::now();
}

}  // namespace stage_detail

// The stages of one call of f, timed through the comparison's marks.
template <class F>
std::vector<StageFigure> stage_profile(F&& f) {
  namespace d = stage_detail;
  d::figures.clear();
  d::current.clear();
  util::stages::listener = &d::on_stage;
  f();
  d::close_current();
  util::stages::listener = nullptr;
  return d::figures;
}

}  // namespace bench
