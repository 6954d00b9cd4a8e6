#include "util/background.h"

#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace util::background {

bool Slots::take() noexcept {
  if (running_.fetch_add(1, std::memory_order_relaxed) < most_) return true;
  give_back();
  return false;
}

bool try_detach(std::move_only_function<void()>& work, Slots& slots) noexcept {
  if (!slots.take()) return false;
  // The work is shared with the thread, so that it is still here should
  // no thread start.
  std::shared_ptr<std::move_only_function<void()>> job;
  try {
    job = std::make_shared<std::move_only_function<void()>>(std::move(work));
  } catch (const std::bad_alloc&) {
    slots.give_back();
    return false;
  }
  try {
    std::thread([job, &slots] {
      (*job)();
      *job = nullptr;
      slots.give_back();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    work = std::move(*job);
    slots.give_back();
    return false;
  }
}

Slots& freeing() noexcept {
  static Slots slots(2);
  return slots;
}

}  // namespace util::background
