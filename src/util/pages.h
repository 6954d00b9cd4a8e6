// Memory page hints for the engine's few large buffers (node chunks, arena
// blocks, atom lists, serialised parts). A comparison of a long document
// touches hundreds of megabytes of fresh memory once; backing the large
// buffers with huge pages spares most of the page faults that would
// otherwise cost a quarter of its time; having the pages of such a buffer
// made ready on other threads takes the clearing of them off the
// comparison's own. Hints only: nothing here changes what a buffer holds,
// and a system without huge pages ignores them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

namespace util::pages {

// Buffers shorter than this are left to the ordinary pages.
inline constexpr std::size_t HUGE_FROM = std::size_t{4} << 20;

// Asks that the whole huge pages inside [data, data + bytes) be backed by
// huge pages when first touched. Does nothing under HUGE_FROM bytes, where
// the system has no such pages, or when it refuses.
void advise_huge(const void* data, std::size_t bytes) noexcept;

// Has the pages of [data, data + bytes) made ready for writing on another
// thread while the caller goes on, so that the kernel's clearing of fresh
// pages leaves the caller's path. Nothing is read or written: the buffer's
// contents are as they were, and one freed meanwhile is at worst given
// pages that are never used. Does nothing under HUGE_FROM bytes, where the
// system cannot, or when a few such fills are running already.
void populate_async(const void* data, std::size_t bytes) noexcept;

// Gives the whole pages inside [data, data + bytes) back to the system
// while the buffer stays allocated: what they held is lost, and they come
// again, cleared, when next touched. For a large buffer that will serve
// again later, which freeing and allocating anew would have the allocator
// keep in its heap. Does nothing under HUGE_FROM bytes or where the system
// cannot.
void give_back(void* data, std::size_t bytes) noexcept;

// A fresh large buffer about to be written: advise_huge, then
// populate_async.
inline void prepare_fresh(const void* data, std::size_t bytes) noexcept {
  advise_huge(data, bytes);
  populate_async(data, bytes);
}

// How the pages of a block of HUGE_FROM bytes or more come: made ready on
// other threads as soon as it is made (AHEAD, for a buffer about to be
// written whole), or each as it is first touched (ON_TOUCH, for one filled a
// piece at a time that may never be filled whole: its untouched rest then
// takes no memory).
enum class Fill : unsigned char { AHEAD, ON_TOUCH };

// Raw memory of a fixed size, uninitialised, aligned for any scalar; one of
// HUGE_FROM bytes or more starts on a huge page and is advised, and its
// pages come as fill says.
class Block {
 public:
  Block() = default;
  explicit Block(std::size_t bytes, Fill fill = Fill::AHEAD);
  ~Block();
  Block(Block&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  Block& operator=(Block&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  std::byte* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  void release() noexcept;
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
};

// Gives a std::string or std::vector room for at least `want` elements,
// moving what it holds into new storage that is advised before anything is
// written to it (a plain reserve would write the old elements first).
template <typename Container>
void reserve_huge(Container& c, std::size_t want) {
  if (want <= c.capacity()) return;
  if (want * sizeof(*c.data()) < HUGE_FROM) {
    c.reserve(want);
    return;
  }
  Container bigger;
  bigger.reserve(want);
  advise_huge(bigger.data(), bigger.capacity() * sizeof(*bigger.data()));
  // Plain elements go over in one copy; a move iterator would have a
  // string take them one at a time.
  if constexpr (std::is_trivially_copyable_v<std::remove_reference_t<decltype(*c.data())>>)
    bigger.insert(bigger.end(), c.begin(), c.end());
  else
    bigger.insert(bigger.end(), std::make_move_iterator(c.begin()), std::make_move_iterator(c.end()));
  c.swap(bigger);
}

}  // namespace util::pages
