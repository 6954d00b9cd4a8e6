// Searches in byte strings, and hex digits of bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace util::bytes {

// Whether needle occurs in text. memmem skips ahead far quicker than a
// search led by the needle's first byte, which is common in XML.
inline bool contains(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  return memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
}

// The same, stopping only where the needle's byte at lead stands: quicker
// than either where that byte is rare in the text and the first is not.
inline bool contains_led_by(std::string_view text, std::string_view needle, std::size_t lead) {
  if (needle.empty()) return true;
  if (needle.size() > text.size() || lead >= needle.size()) return false;
  const std::size_t last = text.size() - needle.size() + lead;  // the last place the lead byte can match
  for (std::size_t from = lead; from <= last;) {
    const void* hit = std::memchr(text.data() + from, static_cast<unsigned char>(needle[lead]), last - from + 1);
    if (!hit) return false;
    const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (std::memcmp(text.data() + at - lead, needle.data(), needle.size()) == 0) return true;
    from = at + 1;
  }
  return false;
}

// The two lower-case hex digits of each byte value b, at 2 * b.
inline constexpr std::array<char, 512> HEX_PAIRS = [] {
  constexpr char HEX[] = "0123456789abcdef";
  std::array<char, 512> t{};
  for (std::size_t b = 0; b < 256; ++b) {
    t[2 * b] = HEX[b >> 4];
    t[2 * b + 1] = HEX[b & 0xF];
  }
  return t;
}();

}  // namespace util::bytes
