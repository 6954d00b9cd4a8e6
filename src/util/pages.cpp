#include "util/pages.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "util/background.h"

namespace util::pages {

namespace {

// The huge page size of x86-64 and of most arm64 kernels; on a kernel with
// other sizes the hints cover fewer pages, never other memory.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

}  // namespace

void advise_huge(const void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (data == nullptr || bytes < HUGE_FROM) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~std::uintptr_t{HUGE_PAGE - 1};
  const std::uintptr_t last = (begin + bytes) & ~std::uintptr_t{HUGE_PAGE - 1};
  if (last <= first) return;
  // Failure (no huge pages configured, an old kernel) leaves the pages as
  // they were, which is all a hint may do.
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void give_back(void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_DONTNEED)
  if (data == nullptr || bytes < HUGE_FROM) return;
  constexpr std::uintptr_t PAGE = 4096;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + PAGE - 1) & ~(PAGE - 1);
  const std::uintptr_t last = (begin + bytes) & ~(PAGE - 1);
  if (last <= first) return;
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
#else
  (void)data;
  (void)bytes;
#endif
}

void populate_async(const void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  // Threads that may fill at once; past them the caller faults pages in
  // itself, as it would without this.
  static background::Slots filling(6);
  constexpr int LANES = 3;
  if (data == nullptr || bytes < HUGE_FROM) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  constexpr std::uintptr_t PAGE = 4096;
  const std::uintptr_t first = (begin + PAGE - 1) & ~(PAGE - 1);
  const std::uintptr_t last = (begin + bytes) & ~(PAGE - 1);
  if (last <= first) return;
  const int lanes = std::max(1, std::min<int>(LANES, static_cast<int>(std::thread::hardware_concurrency()) - 1));
  for (int lane = 0; lane < lanes; ++lane) {
    std::move_only_function<void()> fill = [first, last, lane, lanes] {
      // Huge page k of the range goes to lane k mod lanes, so the lanes
      // fill the front first, where the caller writes first. A failure (an
      // old kernel, a range unmapped meanwhile) ends the lane; the caller's
      // own writes fault in what is left.
      std::uintptr_t at = first;
      for (int k = 0; at < last; ++k) {
        const std::uintptr_t next = std::min(last, (at + HUGE_PAGE) & ~std::uintptr_t{HUGE_PAGE - 1});
        if (k % lanes == lane && madvise(reinterpret_cast<void*>(at), next - at, MADV_POPULATE_WRITE) != 0) break;
        at = next;
      }
    };
    if (!background::try_detach(fill, filling)) return;
  }
#else
  (void)data;
  (void)bytes;
#endif
}

Block::Block(std::size_t bytes, Fill fill) : size_(bytes) {
  if (bytes >= HUGE_FROM) {
    data_ = static_cast<std::byte*>(::operator new(bytes, std::align_val_t{HUGE_PAGE}));
    if (fill == Fill::AHEAD)
      prepare_fresh(data_, bytes);
    else
      advise_huge(data_, bytes);
  } else if (bytes > 0) {
    data_ = static_cast<std::byte*>(::operator new(bytes));
  }
}

Block::~Block() { release(); }

void Block::release() noexcept {
  if (!data_) return;
  if (size_ >= HUGE_FROM) {
    ::operator delete(data_, std::align_val_t{HUGE_PAGE});
  } else {
    ::operator delete(data_);
  }
  data_ = nullptr;
  size_ = 0;
}

}  // namespace util::pages
