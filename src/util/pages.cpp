#include "util/pages.h"

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

Block::Block(std::size_t bytes) : size_(bytes) {
  if (bytes >= HUGE_FROM) {
    data_ = static_cast<std::byte*>(::operator new(bytes, std::align_val_t{HUGE_PAGE}));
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
