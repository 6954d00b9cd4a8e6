// Searches in byte strings, and hex digits of bytes.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Whether the n bytes at a and b are the same. Names are short, so those
// of up to sixteen bytes are told in line: two words of four or eight
// bytes, overlapping when n is under twice their width.
inline bool same_short(const char* a, const char* b, std::size_t n) {
  if (n < 4) {
    for (std::size_t k = 0; k < n; ++k)
      if (a[k] != b[k]) return false;
    return true;
  }
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n > 8) {
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return a0 == b0 && a1 == b1;
  }
  std::uint32_t a0, a1, b0, b1;
  std::memcpy(&a0, a, 4);
  std::memcpy(&b0, b, 4);
  std::memcpy(&a1, a + n - 4, 4);
  std::memcpy(&b1, b + n - 4, 4);
  return a0 == b0 && a1 == b1;
}

// The first c at or after from in the n bytes at p, or npos. Most values
// and texts are short: their first sixteen bytes are looked at in line
// before the library search takes the rest.
inline std::size_t find_near(const char* p, std::size_t from, std::size_t n, char c) {
  if (from >= n) return std::string_view::npos;
#if defined(__SSE2__)
  if (n - from >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
    if (const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c)))))
      return from + static_cast<std::size_t>(std::countr_zero(bits));
    from += 16;
  }
#endif
  const void* hit = std::memchr(p + from, c, n - from);
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - p) : std::string_view::npos;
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
