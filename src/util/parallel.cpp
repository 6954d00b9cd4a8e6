/*
 * Spreads independent jobs over the cores the process may use. for_each_index sizes its set of
 * helper threads by usable_cores, then caller and helpers draw indexes from one shared atomic
 * counter until it reaches count. Failures are stored per index and raised only after the helpers
 * are joined.
 */
#include "util/parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace util::parallel {

unsigned usable_cores() noexcept {
  unsigned cores = std::max(1U, std::thread::hardware_concurrency());
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int allowed = CPU_COUNT(&set);
    if (allowed > 0) cores = std::min(cores, static_cast<unsigned>(allowed));
  }
#endif
  // The variable can only lower the count: with 8 cores, "3" gives 3 and "20" leaves 8, while "0"
  // or "4x" is ignored.
  if (const char* cap = std::getenv("QRV_THREADS"); cap && *cap) {
    char* end = nullptr;
    const unsigned long most = std::strtoul(cap, &end, 10);
    if (end && *end == '\0' && most >= 1) cores = static_cast<unsigned>(std::min<unsigned long>(cores, most));
  }
  return cores;
}

void hand_back_free_memory() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors(count);
  const auto one = [&](std::size_t i) noexcept {
    try {
      work(i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  const auto run = [&]() noexcept {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) one(i);
  };
  // The caller takes the first index before any helper starts: the first
  // job does not wait for a thread to start.
  const std::size_t first = next.fetch_add(1, std::memory_order_relaxed);
  std::vector<std::thread> helpers;
  // Both operands of min are at least 1, so the subtraction cannot wrap; 3 jobs on 8 cores want 2
  // helpers.
  const std::size_t wanted = std::min<std::size_t>(count, usable_cores()) - 1;
  try {
    helpers.reserve(wanted);
    for (std::size_t h = 0; h < wanted; ++h) helpers.emplace_back(run);
  } catch (...) {
    // Fewer threads: the caller takes what they leave.
  }
  one(first);
  run();
  // Helpers refer to this call's locals, so they must finish before errors is read or the function
  // returns.
  for (std::thread& t : helpers) t.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace util::parallel
