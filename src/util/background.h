// Work taken off the caller's thread: the freeing of large structures whose
// contents nobody reads any more.
#pragma once

#include <functional>
#include <utility>

namespace util::background {

// Runs work on a detached thread and answers true; answers false, work
// left as it was and not run, when a few such threads are running already
// or none can be started. work must touch nothing that other threads use without a lock
// or an atomic count.
bool try_detach(std::move_only_function<void()>& work) noexcept;

// Destroys value on another thread, or here when try_detach declines. The
// value must own what it holds, apart from counts shared atomically.
template <typename T>
void drop(T&& value) {
  std::move_only_function<void()> work = [held = std::forward<T>(value)]() mutable { auto gone = std::move(held); };
  if (!try_detach(work)) work();
}

}  // namespace util::background
