/*
 * Decodes, trims, compares and reshapes UTF-8 text. The loops that work by character step through
 * next_char, which moves the caller's position, so a character's bytes are the span between the
 * old position and the new one. collapse_spaces works on single bytes instead, which is sound
 * because the bytes it looks for are ASCII and do not occur inside a longer UTF-8 sequence.
 * Functions returning a string_view own nothing: the result is valid only while the text passed in
 * lives.
 */
#include "convert/text.h"

#include "util/ascii.h"
#include "util/utf8.h"
#include "xmllinq/text.h"

namespace convert {
char32_t next_char(std::string_view s, std::size_t& pos) { return util::utf8::next(s, pos); }

void append_utf8(std::string& out, char32_t cp) { xmllinq::text::append_utf8(out, cp); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t start = pos;
    char32_t cp = next_char(bytes, pos);
    // A decoded U+FFFD marks an invalid byte unless it took the three bytes EF BF BD, in which
    // case the character stood in the input and is copied like any other.
    if (cp == 0xFFFD && !(pos - start == 3 &&
                          bytes.substr(start, 3) == "\xEF\xBF\xBD")) {
      append_utf8(out, 0xFFFD);
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) { return util::utf8::is_space(c); }

std::string_view trim_unicode_space(std::string_view text) { return util::utf8::trim_white(text); }

std::string_view first_word(std::string_view text) {
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t here = pos;
    bool space = is_unicode_space(next_char(text, pos));
    if (start == std::string_view::npos) {
      // For "  ab c" start becomes 2; the space at 4 then ends the word, giving substr(2, 2),
      // "ab".
      if (!space) start = here;
    } else if (space) {
      return text.substr(start, here - start);
    }
  }
  if (start == std::string_view::npos) return {};
  return text.substr(start);
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) { return util::ascii::iequals(a, b); }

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
    // One carriage return, vertical tab or form feed in the stretch clears plain, and the stretch
    // can then no longer be kept at its full length.
    for (; i < text.size() && collapsible(text[i]); ++i) plain = plain && text[i] == ' ';
    const SpaceContext prev = start == 0 ? before : kind(text[start - 1]);
    const SpaceContext next = i == text.size() ? after : kind(text[i]);
    using enum SpaceContext;
    // The order of the tests matters: a line feed before the stretch drops it whatever follows. "a
    // b" keeps both spaces, "a \r b" gets one, and "a  \t" loses them.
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
  // Unicode leaves U+1D455, where the offset below would put "h", unassigned; the letter is
  // U+210E.
  if (c == 'h') return 0x210E;
  if (c >= 'a' && c <= 'z') return 0x1D44E + (c - 'a');
  if (c >= 'A' && c <= 'Z') return 0x1D434 + (c - 'A');
  if (c >= 0x03B1 && c <= 0x03C9) return 0x1D6FC + (c - 0x03B1);
  return c;
}

}  // namespace convert
