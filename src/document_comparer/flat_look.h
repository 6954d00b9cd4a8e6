// A look (resolved properties, one entry per property slot by a key of its
// own) held as its entries side by side, in the order of their keys: the
// entries, their order and what each operation leaves are those of a
// std::map<std::string, std::string, std::less<>> given the same
// operations. A table cell's look, read for each of many cells and of a
// few entries each, is built and settled so without a node per entry.
// An entry's place holds until the look changes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace document_comparer {

class FlatLook {
 public:
  using value_type = std::pair<std::string, std::string>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  FlatLook() = default;
  explicit FlatLook(const std::map<std::string, std::string, std::less<>>& look) {
    entries_.reserve(look.size() + ROOM);
    entries_.assign(look.begin(), look.end());
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  iterator find(std::string_view key) {
    const auto it = lower(key);
    return it != entries_.end() && it->first == key ? it : entries_.end();
  }
  const_iterator find(std::string_view key) const { return const_cast<FlatLook&>(*this).find(key); }
  bool contains(std::string_view key) const { return find(key) != end(); }

  // The entry of key, made with value where there is none (an entry there
  // keeps its value); true when made.
  std::pair<iterator, bool> emplace(std::string_view key, std::string_view value) {
    const auto it = lower(key);
    if (it != entries_.end() && it->first == key) return {it, false};
    // Both texts are copied before the entries move: value may be one of them.
    value_type entry{std::string(key), std::string(value)};
    return {entries_.insert(it, std::move(entry)), true};
  }
  // The value of key, made empty where there is none.
  std::string& operator[](std::string_view key) { return emplace(key, std::string_view()).first->second; }

  iterator erase(iterator it) { return entries_.erase(it); }
  std::size_t erase(std::string_view key) {
    const auto it = find(key);
    if (it == entries_.end()) return 0;
    entries_.erase(it);
    return 1;
  }
  // Takes out the entries pred holds for, as std::erase_if does.
  template <typename Pred>
  friend std::size_t erase_if(FlatLook& look, Pred pred) {
    return std::erase_if(look.entries_, pred);
  }

 private:
  // A cell's look grows by its borders and margins past what its style
  // gives it: room for them at once.
  static constexpr std::size_t ROOM = 12;
  iterator lower(std::string_view key) {
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const value_type& e, std::string_view k) { return std::string_view(e.first) < k; });
  }
  std::vector<value_type> entries_;
};

}  // namespace document_comparer
