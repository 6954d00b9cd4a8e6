#include "util/utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

namespace util::utf8 {

namespace {

// The code point at i (negative for an invalid sequence) and its length.
std::pair<UChar32, std::size_t> at(std::string_view s, std::size_t i) {
  std::int32_t j = 0;
  UChar32 c;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()) + i, j,
          static_cast<std::int32_t>(std::min<std::size_t>(s.size() - i, 4)), c);
  return {c, static_cast<std::size_t>(j)};
}

bool space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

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
    auto [c, len] = at(text, i);
    i += len;
    if (c < 0) c = 0xFFFD;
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
    const auto [c, len] = at(s, i);
    if (space(c)) {
      if (i > piece) out.push_back(s.substr(piece, i - piece));
      piece = i + len;
    }
    i += len;
  }
  if (s.size() > piece) out.push_back(s.substr(piece));
  return out;
}

std::string_view trim_white(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    const auto [c, len] = at(s, start);
    if (!space(c)) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    std::int32_t j = static_cast<std::int32_t>(end);
    UChar32 c;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(s.data()), static_cast<std::int32_t>(start), j, c);
    if (!space(c)) break;
    end = static_cast<std::size_t>(j);
  }
  return s.substr(start, end - start);
}

std::optional<std::uint64_t> parse_u64(std::string_view v) {
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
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
  if (v.empty() || v.starts_with('+')) return std::nullopt;
  const auto parsed = parse_u64(v);
  if (!parsed) return std::nullopt;
  const std::uint64_t n = *parsed;
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (n > limit + (negative ? 1 : 0)) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - n) : static_cast<std::int64_t>(n);
}

}  // namespace util::utf8
