#include "comparer/text_numbers.h"

#include <gtest/gtest.h>

#include <string>

#include "comparer/atoms.h"

namespace {

using comparer::text_numbers::Numbering;

// Texts are numbered by first appearance and found again after the table
// has grown many times, also when every text has the same digest.
TEST(TextNumbers, NumbersByFirstAppearance) {
  for (const bool colliding : {false, true}) {
    SCOPED_TRACE(colliding);
    Numbering numbers;
    const auto digest = [&](const std::string& t) { return colliding ? 42u : comparer::atoms::fnv1a64(t); };
    constexpr int count = 500;
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < count; ++i) {
        const std::string text = "word" + std::to_string(i);
        const auto [number, fresh] = numbers.add(text, digest(text));
        EXPECT_EQ(number, static_cast<std::uint32_t>(i));
        EXPECT_EQ(fresh, round == 0);
      }
    }
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(numbers.find("word7", digest("word7")), 7u);
    EXPECT_FALSE(numbers.find("absent", digest("absent")));
    EXPECT_FALSE(Numbering().find("word7", digest("word7")));
  }
}

}  // namespace
