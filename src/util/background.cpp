#include "util/background.h"

#include <atomic>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace util::background {

bool try_detach(std::move_only_function<void()>& work) noexcept {
  // Past this many, the caller does the work itself: a caller that makes
  // garbage faster than it is freed waits for it rather than piling up
  // threads.
  constexpr int MAX_RUNNING = 2;
  static std::atomic<int> running{0};
  if (running.fetch_add(1, std::memory_order_relaxed) >= MAX_RUNNING) {
    running.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  // The work is shared with the thread, so that it is still here should
  // no thread start.
  std::shared_ptr<std::move_only_function<void()>> job;
  try {
    job = std::make_shared<std::move_only_function<void()>>(std::move(work));
  } catch (const std::bad_alloc&) {
    running.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  try {
    std::thread([job] {
      (*job)();
      *job = nullptr;
      running.fetch_sub(1, std::memory_order_relaxed);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    work = std::move(*job);
    running.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
}

}  // namespace util::background
