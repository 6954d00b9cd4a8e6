#include "util/pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Blocks on either side of the huge-page size hold what is written to them;
// a long one starts on a huge page, every one is aligned for any scalar.
TEST(Pages, BlocksHoldTheirBytes) {
  const std::size_t sizes[] = {0, 1, 4096, util::pages::HUGE_FROM - 1, util::pages::HUGE_FROM,
                               util::pages::HUGE_FROM + 12345};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    util::pages::Block block(size);
    EXPECT_EQ(block.size(), size);
    if (size == 0) continue;
    ASSERT_NE(block.data(), nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % alignof(std::max_align_t), 0u);
    if (size >= util::pages::HUGE_FROM) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % (2u << 20), 0u);
    }
    std::memset(block.data(), 0x5a, size);
    util::pages::Block moved(std::move(block));
    EXPECT_EQ(block.data(), nullptr);
    EXPECT_EQ(moved.data()[size - 1], std::byte{0x5a});
    block = std::move(moved);
    EXPECT_EQ(block.size(), size);
  }
}

// reserve_huge keeps the elements and their order, small and long, for
// texts and for move-only elements.
TEST(Pages, ReserveKeepsTheElements) {
  for (const std::size_t want : {std::size_t{10}, std::size_t{3} << 20, std::size_t{9} << 20}) {
    SCOPED_TRACE(want);
    std::string text = "kept text";
    util::pages::reserve_huge(text, want);
    EXPECT_EQ(text, "kept text");
    EXPECT_GE(text.capacity(), want);
    std::vector<std::unique_ptr<int>> list;
    for (int i = 0; i < 5; ++i) list.push_back(std::make_unique<int>(i));
    util::pages::reserve_huge(list, want / sizeof(int*));
    ASSERT_EQ(list.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(*list[i], i);
    EXPECT_GE(list.capacity(), want / sizeof(int*));
  }
}

// Hints over ranges that hold no whole huge page, or none at all, do nothing.
TEST(Pages, HintsOverAnyRangeAreHarmless) {
  std::vector<char> small(100, 'x');
  util::pages::advise_huge(small.data(), small.size());
  util::pages::advise_huge(nullptr, util::pages::HUGE_FROM);
  util::pages::Block block(util::pages::HUGE_FROM + 1);
  util::pages::advise_huge(block.data() + 1, util::pages::HUGE_FROM);
  EXPECT_EQ(small[99], 'x');
}

// Filling pages ahead changes no byte, whether the caller writes before,
// during or after the fill, and is harmless on short, empty and freed
// ranges.
TEST(Pages, FillingAheadKeepsTheBytes) {
  const std::size_t size = 3 * util::pages::HUGE_FROM + 777;
  util::pages::Block block(size);
  std::memset(block.data(), 0x11, size / 2);
  util::pages::populate_async(block.data(), size);
  util::pages::populate_async(block.data() + 1, size - 1);
  for (std::size_t i = size / 2; i < size; ++i) block.data()[i] = static_cast<std::byte>(i % 251);
  for (std::size_t i = 0; i < size; ++i) {
    const auto want = i < size / 2 ? std::byte{0x11} : static_cast<std::byte>(i % 251);
    if (block.data()[i] != want) FAIL() << "byte " << i;
  }
  std::vector<char> small(100, 'x');
  util::pages::populate_async(small.data(), small.size());
  util::pages::populate_async(nullptr, size);
  EXPECT_EQ(small[99], 'x');
  {
    util::pages::Block gone(size);
    util::pages::populate_async(gone.data(), size);
  }
}

}  // namespace
