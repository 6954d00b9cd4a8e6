#include "convert/layout/bidi.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "convert/text.h"

namespace convert {
namespace {

enum Cls : std::uint8_t { R, L, EN, AN, N };

bool rtl_range(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

bool letter(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

char32_t mirror(char32_t c) {
  switch (c) {
    case '(': return ')';
    case ')': return '(';
    case '<': return '>';
    case '>': return '<';
    case '[': return ']';
    case ']': return '[';
    case '{': return '}';
    case '}': return '{';
    case 0xAB: return 0xBB;
    case 0xBB: return 0xAB;
    default: return c;
  }
}

}  // namespace

std::vector<TextRun> bidi_line_order(const std::vector<TextRun>& runs) {
  struct Entry {
    char32_t c;
    std::size_t run;
  };
  std::vector<Entry> e;
  for (std::size_t r = 0; r < runs.size(); ++r)
    for (std::size_t i = 0; i < runs[r].text.size();) e.push_back({next_char(runs[r].text, i), r});
  while (!e.empty() && is_unicode_space(e.back().c) && e.back().c != 0xA0 && e.back().c != 0x2007 &&
         e.back().c != 0x202F)
    e.pop_back();
  if (e.empty()) return {};
  const std::size_t n = e.size();
  std::vector<Cls> cls(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = e[i].c;
    if ((c >= '0' && c <= '9') || (c >= 0x06F0 && c <= 0x06F9)) cls[i] = runs[e[i].run].style.rtl ? AN : EN;
    else if (c >= 0x0660 && c <= 0x0669) cls[i] = AN;
    else if (letter(c)) cls[i] = rtl_range(c) ? R : L;
    else cls[i] = N;
  }
  for (std::size_t i = 1; i + 1 < n; ++i) {
    if (cls[i] != N || cls[i - 1] != cls[i + 1]) continue;
    const char32_t c = e[i].c;
    if (cls[i - 1] == EN && std::u32string_view(U"+,-./:").find(c) != std::u32string_view::npos) cls[i] = EN;
    else if (cls[i - 1] == AN && std::u32string_view(U",./:").find(c) != std::u32string_view::npos) cls[i] = AN;
  }
  std::vector<bool> neutral(n);
  for (std::size_t i = 0; i < n; ++i) neutral[i] = cls[i] == N;
  for (std::size_t i = 0; i < n;) {
    if (cls[i] != N) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && cls[j] == N) ++j;
    const bool l = i > 0 && cls[i - 1] == L && j < n && cls[j] == L;
    for (std::size_t k = i; k < j; ++k) cls[k] = l ? L : R;
    i = j;
  }
  std::vector<std::uint8_t> level(n);
  for (std::size_t i = 0; i < n; ++i) level[i] = cls[i] == R ? 1 : 2;
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  for (std::size_t i = 0; i < n;) {
    if (level[order[i]] != 2) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && level[order[j]] == 2) ++j;
    std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j));
    i = j;
  }
  std::reverse(order.begin(), order.end());
  std::vector<TextRun> out;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    const auto key = [&](std::size_t k) {
      const std::size_t x = order[k];
      return std::tuple(e[x].run, level[x], is_unicode_space(e[x].c));
    };
    while (j < n && key(j) == key(i)) ++j;
    std::vector<std::size_t> visual(order.begin() + static_cast<std::ptrdiff_t>(i),
                                    order.begin() + static_cast<std::ptrdiff_t>(j));
    std::string text;
    if (level[visual.front()] == 2) {
      for (std::size_t x : visual) append_utf8(text, e[x].c);
    } else {
      std::vector<std::size_t> logical(visual.rbegin(), visual.rend());
      bool rtl_first = false;
      for (std::size_t x : logical)
        if (letter(e[x].c)) {
          rtl_first = rtl_range(e[x].c);
          break;
        }
      for (std::size_t x : rtl_first ? logical : visual) append_utf8(text, neutral[x] ? mirror(e[x].c) : e[x].c);
    }
    out.push_back(runs[e[visual.front()].run].with_text(text));
    i = j;
  }
  return out;
}

}  // namespace convert
