/*
 * Converts text between UTF-8, UTF-16 and code points, cuts and trims it at white space, and reads
 * decimal integers. The UTF-8 readers loop over next, which returns one code point and moves the
 * caller's offset by at least one byte, so the loops end on broken input too. Code points go back
 * to UTF-8 through append. The split and trim results are views into the caller's text, which must
 * outlive them.
 */
#include "util/utf8.h"

#include <algorithm>
#include <limits>

namespace util::utf8 {

// The lead byte sets the length, the first payload bits and the smallest value that length may
// carry: E2 82 AC starts with 2 and ends as 0x20AC. A failure moves one byte only, so a valid
// character right after a broken lead byte is still read.
char32_t next(std::string_view s, std::size_t& pos) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c0 = b(pos);
  if (c0 < 0x80) {
    ++pos;
    return c0;
  }
  int len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((c0 & 0xE0) == 0xC0) {
    len = 2, cp = c0 & 0x1F, min = 0x80;
  } else if ((c0 & 0xF0) == 0xE0) {
    len = 3, cp = c0 & 0x0F, min = 0x800;
  } else if ((c0 & 0xF8) == 0xF0) {
    len = 4, cp = c0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  // Must come before the loop below, which reads the following bytes without a bounds check of its
  // own.
  if (pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i < len; ++i) {
    const unsigned char ci = b(pos + i);
    if ((ci & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (ci & 0x3F);
  }
  // Well-formed bits can still give a value that is not allowed: C0 80 yields 0, below the minimum
  // 0x80, and so reads as two U+FFFD, one per byte.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) out += next(s, pos);
  return out;
}

std::vector<Char> chars(std::string_view s) {
  std::vector<Char> out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto at = static_cast<std::uint32_t>(pos);
    out.push_back({next(s, pos), at});
  }
  return out;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

void append(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<std::string> from_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  const auto unit = [&](std::size_t k) -> std::uint32_t {
    const auto a = static_cast<std::uint8_t>(bytes[2 * k]);
    const auto b = static_cast<std::uint8_t>(bytes[2 * k + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  for (std::size_t k = 0; k < units; ++k) {
    const std::uint32_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (k + 1 >= units) return std::nullopt;
      const std::uint32_t v = unit(k + 1);
      if (v < 0xDC00 || v > 0xDFFF) return std::nullopt;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      append(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
      ++k;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      append(out, u);
    }
  }
  return out;
}

std::string to_utf16(std::string_view text, bool big_endian) {
  std::string out;
  out.reserve(text.size() * 2);
  const auto unit = [&](std::uint32_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  };
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next(text, i);
    if (c >= 0x10000) {
      unit(0xD800 + ((static_cast<std::uint32_t>(c) - 0x10000) >> 10));
      unit(0xDC00 + ((static_cast<std::uint32_t>(c) - 0x10000) & 0x3FF));
    } else {
      unit(static_cast<std::uint32_t>(c));
    }
  }
  return out;
}

std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, piece = 0;
  while (i < s.size()) {
    const std::size_t here = i;
    if (is_space(next(s, i))) {
      // From the second space of a run on, `here` equals `piece`, so no empty piece is pushed.
      if (here > piece) out.push_back(s.substr(piece, here - piece));
      piece = i;
    }
  }
  if (s.size() > piece) out.push_back(s.substr(piece));
  return out;
}

std::string_view trim_white(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t p = begin;
    if (!is_space(next(s, p))) break;
    begin = p;
  }
  // Scans forward because next cannot step back. The end moves past each non-space character, so
  // inner spaces stay and an all-space text gives an empty view.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < s.size();)
    if (!is_space(next(s, pos))) end = pos;
  return s.substr(begin, end - begin);
}

std::optional<std::uint64_t> parse_u64(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since the product would wrap. With n at 1844674407370955161 a
    // further digit 5 still fits and 6 does not.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<std::int64_t> parse_i64(std::string_view v) {
  bool negative = false;
  if (v.starts_with('+') || v.starts_with('-')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  // parse_u64 accepts a plus of its own, so without this test "-+5" would read as -5.
  if (v.empty() || v.starts_with('+')) return std::nullopt;
  const auto parsed = parse_u64(v);
  if (!parsed) return std::nullopt;
  const std::uint64_t n = *parsed;
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (n > limit + (negative ? 1 : 0)) return std::nullopt;
  // Negating while unsigned lets the magnitude 2^63 become the smallest int64, which a signed
  // negation could not reach without overflow.
  return negative ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
}

}  // namespace util::utf8
