// Peak resident memory of this process, for the benchmarks' reports.
#pragma once

#include <sys/resource.h>

namespace bench {

// The largest resident set this process has had, in KiB.
inline long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace bench
