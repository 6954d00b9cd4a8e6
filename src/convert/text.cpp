#include "convert/text.h"

#include "xmllinq/text.h"

namespace convert {
namespace {

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

char32_t next_char(std::string_view s, std::size_t& pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (c < 0x80) {
    ++pos;
    return c;
  } else if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[pos + k]);
    if ((cc & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) { xmllinq::text::append_utf8(out, cp); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t start = pos;
    char32_t cp = next_char(bytes, pos);
    if (cp == 0xFFFD && !(pos - start == 3 &&
                          bytes.substr(start, 3) == "\xEF\xBF\xBD")) {
      append_utf8(out, 0xFFFD);
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t p = begin;
    if (!is_unicode_space(next_char(text, p))) break;
    begin = p;
  }
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    char32_t c = next_char(text, pos);
    if (!is_unicode_space(c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::string_view first_word(std::string_view text) {
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t here = pos;
    bool space = is_unicode_space(next_char(text, pos));
    if (start == std::string_view::npos) {
      if (!space) start = here;
    } else if (space) {
      return text.substr(start, here - start);
    }
  }
  if (start == std::string_view::npos) return {};
  return text.substr(start);
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string collapse_spaces(std::string_view text, SpaceContext before, SpaceContext after) {
  auto collapsible = [](char c) { return c == ' ' || c == '\r' || c == '\v' || c == '\f'; };
  auto kind = [](char c) {
    return c == '\t' ? SpaceContext::tab : c == '\n' ? SpaceContext::line_feed : SpaceContext::other;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (!collapsible(text[i])) {
      out += text[i++];
      continue;
    }
    const std::size_t start = i;
    bool plain = true;
    for (; i < text.size() && collapsible(text[i]); ++i) plain = plain && text[i] == ' ';
    const SpaceContext prev = start == 0 ? before : kind(text[start - 1]);
    const SpaceContext next = i == text.size() ? after : kind(text[i]);
    using enum SpaceContext;
    if (prev == line_feed) continue;
    if (prev == edge) {
      if (next != line_feed) out += ' ';
    } else if (prev == tab) {
      if (next != tab) out += ' ';
    } else if (next == other && plain) {
      out.append(text.substr(start, i - start));
    } else if (next != tab) {
      out += ' ';
    }
  }
  return out;
}

char32_t math_italic(char32_t c) {
  if (c == 'h') return 0x210E;
  if (c >= 'a' && c <= 'z') return 0x1D44E + (c - 'a');
  if (c >= 'A' && c <= 'Z') return 0x1D434 + (c - 'A');
  if (c >= 0x03B1 && c <= 0x03C9) return 0x1D6FC + (c - 0x03B1);
  return c;
}

}  // namespace convert
