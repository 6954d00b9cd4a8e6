// util group_adjacent: cutting a sequence into runs of equal keys.
#pragma once

#include <utility>
#include <vector>

namespace util::group_adjacent {

// Cuts items into maximal runs of consecutive items with equal keys, in
// order, each run with its key.
template <typename K, typename T, typename F>
std::vector<std::pair<K, std::vector<T>>> group_adjacent(const std::vector<T>& items, F key) {
  std::vector<std::pair<K, std::vector<T>>> out;
  for (const T& item : items) {
    K k = key(item);
    if (out.empty() || !(out.back().first == k)) out.emplace_back(std::move(k), std::vector<T>{});
    out.back().second.push_back(item);
  }
  return out;
}

}  // namespace util::group_adjacent
