#include "convert/layout/bidi.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "convert/font/level_runs.h"
#include "convert/text.h"

namespace convert {
namespace {

bool rtl_range(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

bool letter(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

}  // namespace

char32_t mirror_bracket(char32_t c) {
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

std::vector<TextRun> bidi_line_order(const std::vector<TextRun>& runs, std::vector<std::size_t>* logical_starts) {
  if (logical_starts) logical_starts->clear();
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
  // Levels by the bidirectional algorithm at a right-to-left paragraph
  // level. A digit of a right-to-left run counts as an Arabic number.
  std::u32string chars(n, U' ');
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = e[i].c;
    chars[i] = c >= '0' && c <= '9' && runs[e[i].run].style.rtl ? c - '0' + 0x0660 : c;
  }
  const std::vector<std::uint8_t> level = font::char_levels(chars, font::BaseDirection::rtl);
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // From the highest level down to the lowest odd one, every stretch at
  // that level or above is reversed.
  const std::uint8_t high = *std::max_element(level.begin(), level.end());
  const std::uint8_t low_odd = static_cast<std::uint8_t>(*std::min_element(level.begin(), level.end()) | 1);
  for (int lv = high; lv >= low_odd; --lv)
    for (std::size_t i = 0; i < n;) {
      if (level[order[i]] < lv) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < n && level[order[j]] >= lv) ++j;
      std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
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
    if ((level[visual.front()] & 1) == 0) {
      for (std::size_t x : visual) append_utf8(text, e[x].c);
    } else {
      std::vector<std::size_t> logical(visual.rbegin(), visual.rend());
      bool rtl_first = false;
      for (std::size_t x : logical)
        if (letter(e[x].c)) {
          rtl_first = rtl_range(e[x].c);
          break;
        }
      // Text with a right-to-left letter goes to the shaper in logical
      // order, which sets it right to left and mirrors its brackets; other
      // text is given in visual order, its brackets mirrored here.
      if (rtl_first) {
        for (std::size_t x : logical) append_utf8(text, e[x].c);
      } else {
        for (std::size_t x : visual) append_utf8(text, mirror_bracket(e[x].c));
      }
    }
    out.push_back(runs[e[visual.front()].run].with_text(text));
    if (logical_starts) logical_starts->push_back(*std::min_element(visual.begin(), visual.end()));
    i = j;
  }
  return out;
}

}  // namespace convert
