// Work run at the same time on separate cores, where the process has them,
// with the same results as running it in order: independent jobs over data
// of their own (each input's package, each part's bytes).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

namespace util::parallel {

// The cores this process may run on at once: the fewer of the machine's and
// of its CPU affinity, at most the whole number QRV_THREADS names when it is
// set to one from 1 up; at least 1.
unsigned usable_cores() noexcept;

// Runs first here and second on a helper thread at the same time when two
// cores are usable and a thread starts, else first then second here. Both
// run in full either way; an exception of first is raised, else one of
// second, as running them in order would raise it. Neither may touch what
// the other touches.
template <class First, class Second>
void both(First&& first, Second&& second) {
  std::exception_ptr second_error;
  std::thread helper;
  const auto run_second = [&]() noexcept {
    try {
      second();
    } catch (...) {
      second_error = std::current_exception();
    }
  };
  if (usable_cores() > 1) {
    try {
      helper = std::thread(run_second);
    } catch (...) {
      // No thread: second runs here after first.
    }
  }
  std::exception_ptr first_error;
  try {
    first();
  } catch (...) {
    first_error = std::current_exception();
  }
  if (helper.joinable()) helper.join();
  else run_second();
  if (first_error) std::rethrow_exception(first_error);
  if (second_error) std::rethrow_exception(second_error);
}

// both(first, second) where at_once holds; otherwise first then second
// here, for work too small to be worth a thread.
template <class First, class Second>
void both_if(bool at_once, First&& first, Second&& second) {
  if (at_once) {
    both(first, second);
    return;
  }
  first();
  second();
}

// Hands the memory the heaps hold free back to the system where the
// allocator can (glibc's malloc_trim; nothing elsewhere): a helper thread
// allocates from a heap of its own, whose freed pages would otherwise stay
// resident beside what this thread allocates next.
void hand_back_free_memory() noexcept;

// Calls work(i) for every i below count, on as many threads as cores are
// usable (the caller one of them, at most count), each taking the next i
// left; the caller takes 0 first. An exception is raised as the first failing i's, once all have run.
// Calls for different i may touch nothing in common.
void for_each_index(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace util::parallel
