// Texts numbered in the order they are first met, found through an open
// table of their 64-bit digests kept at most half full: the word tables of
// move detection and of the restream's gap pairing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace comparer::text_numbers {

class Numbering {
 public:
  // The number of text (digest h), or nothing when it was never added.
  std::optional<std::uint32_t> find(std::string_view text, std::uint64_t h) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = start(h, mask);; at = (at + 1) & mask) {
      const Slot& s = slots_[at];
      if (s.number == 0) return std::nullopt;
      if (s.hash == h && same(texts_[s.number - 1], text)) return s.number - 1;
    }
  }
  // The number of text (digest h), numbering it next when it is new; second
  // says whether it was.
  std::pair<std::uint32_t, bool> add(std::string_view text, std::uint64_t h) {
    if (slots_.empty()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = start(h, mask);
    for (; slots_[at].number != 0; at = (at + 1) & mask) {
      const Slot& s = slots_[at];
      if (s.hash == h && same(texts_[s.number - 1], text)) return {s.number - 1, false};
    }
    const auto number = static_cast<std::uint32_t>(texts_.size());
    texts_.emplace_back(text);
    slots_[at] = {h, number + 1};
    if (2 * texts_.size() > slots_.size()) grow();
    return {number, true};
  }
  std::size_t size() const noexcept { return texts_.size(); }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t number = 0;  // the text's number + 1; 0: empty
  };
  static std::size_t start(std::uint64_t h, std::size_t mask) { return static_cast<std::size_t>(h ^ (h >> 32)) & mask; }
  // Whether a held text equals text: the lengths, then the bytes.
  static bool same(const std::string& held, std::string_view text) {
    return held.size() == text.size() && (text.empty() || std::memcmp(held.data(), text.data(), text.size()) == 0);
  }
  void place(const Slot& s) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = start(s.hash, mask);
    while (slots_[at].number != 0) at = (at + 1) & mask;
    slots_[at] = s;
  }
  void grow() {
    std::vector<Slot> old(std::max<std::size_t>(64, slots_.size() * 2));
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.number != 0) place(s);
  }
  std::vector<Slot> slots_;
  std::vector<std::string> texts_;
};

}  // namespace comparer::text_numbers
