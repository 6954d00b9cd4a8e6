// Finding a needle in a side text: outward from an estimate while that stays
// cheap, else by one linear scan, so no text makes the search quadratic.
#include <algorithm>

#include "comparer/carry/comments.h"

namespace comparer::comments {

namespace {

// Every position of needle in hay from `from` on (Knuth-Morris-Pratt),
// stopping at the first when first_only.
std::vector<std::size_t> positions(std::u32string_view hay, std::u32string_view needle, std::size_t from,
                                   bool first_only) {
  std::vector<std::size_t> out;
  if (needle.empty() || needle.size() > hay.size() || from > hay.size() - needle.size()) return out;
  std::vector<std::size_t> fail(needle.size(), 0);
  for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = fail[k - 1];
    if (needle[i] == needle[k]) ++k;
    fail[i] = k;
  }
  for (std::size_t i = from, k = 0; i < hay.size(); ++i) {
    while (k > 0 && hay[i] != needle[k]) k = fail[k - 1];
    if (hay[i] == needle[k]) ++k;
    if (k == needle.size()) {
      out.push_back(i + 1 - k);
      if (first_only) break;
      k = fail[k - 1];
    }
  }
  return out;
}

}  // namespace

std::optional<std::size_t> nearest_occurrence(std::u32string_view hay, std::u32string_view needle,
                                              std::size_t target) {
  if (needle.empty() || needle.size() > hay.size()) return std::nullopt;
  const std::size_t last = hay.size() - needle.size();
  // Outward from the target, comparing at most a few passes' worth of text.
  std::size_t budget = 4 * (hay.size() + needle.size()) + 4096;
  auto matches = [&](std::size_t q, bool& spent) {
    for (std::size_t i = 0; i < needle.size(); ++i) {
      if (budget == 0) {
        spent = true;
        return false;
      }
      --budget;
      if (hay[q + i] != needle[i]) return false;
    }
    return true;
  };
  bool spent = false;
  const std::size_t t = std::min(target, last);
  const std::size_t shift = target - t;  // candidates right of t lie beyond the last position
  for (std::size_t d = 0; !spent; ++d) {
    const bool left = d <= t;
    const bool right = shift == 0 && d > 0 && t + d <= last;
    if (!left && !right) return std::nullopt;
    if (left && matches(t - d, spent)) return t - d;
    if (right && !spent && matches(t + d, spent)) return t + d;
  }
  const auto all = positions(hay, needle, 0, false);
  std::optional<std::size_t> best;
  for (std::size_t q : all) {
    const std::size_t dq = q > target ? q - target : target - q;
    if (!best || dq < (*best > target ? *best - target : target - *best)) best = q;
  }
  return best;
}

std::optional<std::size_t> first_occurrence(std::u32string_view hay, std::u32string_view needle, std::size_t from) {
  const auto found = positions(hay, needle, from, true);
  if (found.empty()) return std::nullopt;
  return found.front();
}

}  // namespace comparer::comments
