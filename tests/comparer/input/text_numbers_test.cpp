#include "comparer/input/text_numbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comparer/input/atoms.h"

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

// Under one digest for all, texts are told apart by their bytes alone: the
// empty text, a text and its prefixes, and texts of one length that differ
// in one byte anywhere, embedded zero bytes too.
TEST(TextNumbers, TextsOfOneDigestToldApartByTheirBytes) {
  const std::vector<std::string> texts = {"", "a", "ab", "abc", "abd", "bbc", "abcdefghijklmnopq", "abcdefghijklmnopr",
                                          std::string("a\0c", 3), std::string("a\0d", 3)};
  Numbering numbers;
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(numbers.add(texts[i], 7).first, i) << i;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(numbers.find(texts[i], 7), i) << i;
    EXPECT_FALSE(numbers.add(texts[i], 7).second) << i;
  }
  EXPECT_FALSE(numbers.find("abce", 7));
  EXPECT_FALSE(numbers.find(std::string("a\0e", 3), 7));
}

}  // namespace
