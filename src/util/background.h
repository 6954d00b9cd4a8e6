// Work taken off the caller's thread: filling pages ahead, freeing large
// structures whose contents nobody reads any more.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

namespace util::background {

// A bound on the detached threads of one kind that run at once.
class Slots {
 public:
  explicit Slots(int most) noexcept : most_(most) {}
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // Takes a slot; false when all are taken.
  bool take() noexcept;
  void give_back() noexcept { running_.fetch_sub(1, std::memory_order_relaxed); }

 private:
  std::atomic<int> running_{0};
  const int most_;
};

// Runs work on a detached thread in one of slots and answers true; answers
// false, work left as it was and not run, when the slots are all taken or
// no thread can be started. work must touch nothing that other threads use
// without a lock or an atomic count.
bool try_detach(std::move_only_function<void()>& work, Slots& slots) noexcept;

// The slots of drop: two.
Slots& freeing() noexcept;

// Destroys value on another thread, or here when try_detach declines (a
// caller that makes garbage faster than it is freed waits for it rather
// than piling up threads). The value must own what it holds, apart from
// counts shared atomically.
template <typename T>
void drop(T&& value) {
  std::move_only_function<void()> work = [held = std::forward<T>(value)]() mutable { auto gone = std::move(held); };
  if (!try_detach(work, freeing())) work();
}

}  // namespace util::background
