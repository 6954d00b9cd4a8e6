#include "xmllinq/text.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xmllinq::text {

std::size_t ws_len_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0xC2) return 0;
  std::size_t left = s.size() - pos;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  if (c == 0xC2) return left >= 2 && (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
  if (left < 3) return 0;
  if (c == 0xE1) return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
  if (c == 0xE2) {
    if (b(1) == 0x80) {
      unsigned char d = b(2);
      return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF ? 3 : 0;
    }
    return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0;
  }
  if (c == 0xE3) return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
  return 0;
}

std::size_t decode_utf8(std::string_view s, std::size_t pos, char32_t& cp) {
  std::size_t left = s.size() - pos;
  if (left == 0) return 0;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  auto cont = [&](std::size_t i) { return (b(i) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (left < 2 || !cont(1)) return 0;
    cp = (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    cp = (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) >= 0x90) return 0;
    cp = (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    return 4;
  }
  return 0;
}

std::size_t char_len_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  if (static_cast<unsigned char>(s[pos]) < 0x80) return 1;
  char32_t cp;
  std::size_t n = decode_utf8(s, pos, cp);
  return n ? n : 1;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool decode_char_ref(std::string_view name, char32_t& cp) {
  if (name.size() < 2 || name[0] != '#') return false;
  std::string_view digits = name.substr(1);
  unsigned base = 10;
  if (digits[0] == 'x' || digits[0] == 'X') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return false;
  std::uint64_t v = 0;
  for (char ch : digits) {
    unsigned d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (base == 16 && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (base == 16 && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else return false;
    v = v * base + d;
    if (v > 0xFFFFFFFFull) return false;
  }
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
  cp = static_cast<char32_t>(v);
  return true;
}

namespace {

// Bytes that need a closer look when checking: controls (other than tab,
// line feed, carriage return), "&" and every byte of a multi-byte sequence.
struct Table {
  bool special[256];
  constexpr Table() : special() {
    for (int i = 0; i < 0x20; ++i) special[i] = !(i == 0x09 || i == 0x0A || i == 0x0D);
    for (int i = 0x80; i < 0x100; ++i) special[i] = true;
  }
};
constexpr Table TABLE;

// Appends one character taken from s at pos (cleaned), returns its length.
std::size_t append_clean_char(std::string& out, std::string_view s, std::size_t pos) {
  char32_t cp;
  std::size_t n = decode_utf8(s, pos, cp);
  if (!n) {
    out += "\xEF\xBF\xBD";
    return 1;
  }
  if (!is_forbidden(cp)) out.append(s.data() + pos, n);
  return n;
}

}  // namespace

namespace {

// Bytes that need a closer look when checking, a word at a time: below
// 0x20, not ASCII, and "&" when amp_matters.
inline std::uint64_t check_mask(std::uint64_t w, bool amp_matters) {
  std::uint64_t m = swar::below_or_high(w, 0x20);
  if (amp_matters) m |= swar::eq(w, '&');
  return m;
}

// Position of the first byte at or after i that needs a closer look
// (n when none); words are read only inside s.
inline std::size_t next_special(const char* p, std::size_t i, std::size_t n, bool amp_matters) {
#if defined(__SSE2__)
  // Sixteen bytes at a time while they last: below 0x20, or not ASCII (a
  // negative byte to the signed compare), and "&" when it matters.
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    if (amp_matters) m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
    if (const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(m)))
      return i + static_cast<std::size_t>(std::countr_zero(bits));
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    std::uint64_t m = check_mask(swar::load(p + i), amp_matters);
    if (m) return i + swar::first_flagged(m);
    i += 8;
  }
  if (i < n && n >= 8) {
    // The last word, overlapping what was already read: only its bytes
    // from i on count.
    std::size_t base = n - 8;
    std::uint64_t m = check_mask(swar::load(p + base), amp_matters);
    std::size_t skip = i - base;
    if constexpr (std::endian::native == std::endian::little)
      m &= ~std::uint64_t{0} << (8 * skip);
    else
      m &= ~std::uint64_t{0} >> (8 * skip);
    return m ? base + swar::first_flagged(m) : n;
  }
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c >= 0x80 || (amp_matters && c == '&')) return i;
    ++i;
  }
  return n;
}

}  // namespace

bool is_clean(std::string_view s, bool amp_matters) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (true) {
    i = next_special(p, i, n, amp_matters);
    if (i >= n) return true;
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '&') return false;  // only flagged when amp_matters
    if (c < 0x80) {
      if (TABLE.special[c]) return false;
      ++i;  // tab, line feed, carriage return
      continue;
    }
    char32_t cp;
    std::size_t len = decode_utf8(s, i, cp);
    if (!len || is_forbidden(cp)) return false;
    i += len;
  }
}

void append_clean(std::string& out, std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    std::size_t start = i;
    while (i < n && !TABLE.special[static_cast<unsigned char>(s[i])]) ++i;
    out.append(s.data() + start, i - start);
    if (i >= n) break;
    i += append_clean_char(out, s, i);
  }
}

void unescape_into(std::string& out, std::string_view s, bool drop_forbidden) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  std::size_t next_semi = 0;  // cached position of the next ";" at or after i
  bool semi_known = false;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '&') {
      if (!semi_known || next_semi < i) {
        std::size_t f = s.find(';', i + 1);
        next_semi = f == std::string_view::npos ? n : f;
        semi_known = true;
      }
      if (next_semi >= n) {
        // No ";" anywhere after: the rest has no reference.
        out += '&';
        ++i;
        continue;
      }
      std::string_view name = s.substr(i + 1, next_semi - i - 1);
      char32_t cp = 0;
      const char* named = nullptr;
      if (name == "lt") named = "<";
      else if (name == "gt") named = ">";
      else if (name == "amp") named = "&";
      else if (name == "quot") named = "\"";
      else if (name == "apos") named = "'";
      if (named) {
        out += named;
        i = next_semi + 1;
        continue;
      }
      if (decode_char_ref(name, cp)) {
        if (!drop_forbidden || !is_forbidden(cp)) append_utf8(out, cp);
        i = next_semi + 1;
        continue;
      }
      out += '&';
      ++i;
      continue;
    }
    if (drop_forbidden && TABLE.special[c]) {
      i += append_clean_char(out, s, i);
      continue;
    }
    std::size_t start = i;
    ++i;
    if (drop_forbidden) {
      // Runs of plain ASCII a word at a time; a flagged byte that needs no
      // cleaning (tab, line feed, carriage return, or well-formed UTF-8 of
      // an allowed character) is taken too.
      while (true) {
        i = next_special(s.data(), i, n, true);
        if (i >= n || s[i] == '&') break;
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
          if (TABLE.special[b]) break;
          ++i;
          continue;
        }
        char32_t cp;
        std::size_t len = decode_utf8(s, i, cp);
        if (!len || is_forbidden(cp)) break;
        i += len;
      }
    } else {
      const void* amp = std::memchr(s.data() + i, '&', n - i);
      i = amp ? static_cast<std::size_t>(static_cast<const char*>(amp) - s.data()) : n;
    }
    out.append(s.data() + start, i - start);
  }
}

}  // namespace xmllinq::text
