// util::ascii: the ASCII-only text pieces many modules share: case folding of
// the letters A-Z, case-insensitive equality, and reading an unsigned 32-bit
// decimal number. Bytes outside A-Z (other ASCII, UTF-8 sequences) pass
// through unchanged and compare as themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace util::ascii {

// `c` with A-Z mapped to a-z; every other byte unchanged.
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A copy of `s` with A-Z mapped to a-z.
inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Equal length and equal bytes once A-Z are folded to a-z.
constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// An optional '+' and then one or more digits 0-9, nothing else, whose value
// fits 32 bits; otherwise nothing (empty text, a lone '+', a sign '-', white
// space, overflow). With `max_digits`, also nothing for more digits than
// that, leading zeros counted.
constexpr std::optional<std::uint32_t> parse_u32(std::string_view text,
                                                 std::size_t max_digits = static_cast<std::size_t>(-1)) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace util::ascii
