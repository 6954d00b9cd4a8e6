// debug: the analysis driver, the one entry point of the debug checks. It
// parses the package's XML parts once, runs the requested checks in a fixed
// order and returns the findings, the text box lines and two tallies.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/values.h"
#include "debug/package.h"

namespace debug {

// What to run. Only membership of `checks` counts; limit and context travel
// with the options for the caller that prints or compares reports.
struct Options {
  std::vector<cli::DebugCheck> checks;
  std::optional<std::string> part_filter;  // per-part checks on names holding it
  std::optional<std::string> text_filter;  // text box lines holding it
  std::uint64_t limit = 5;
  std::uint64_t context = 0;
};

struct Analysis {
  std::vector<std::string> lines;                              // text box story lines
  Findings findings;
  std::map<std::string, std::size_t, std::less<>> elements;    // local name -> count
  std::map<std::string, std::size_t, std::less<>> chains;      // bookmark context -> count
};

// Runs the checks over the package's entries; never fails (everything it
// notices is a finding). Package and style checks see every part even with
// a part filter.
Analysis analyze(const std::vector<Entry>& entries, const Options& options);

}  // namespace debug
