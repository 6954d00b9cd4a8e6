/*
 * Cuts text into tokens in one forward pass, deciding at each character whether it continues the
 * open token or starts the next. The decision rests on the token's class, the previous character
 * and whether a zero-width joiner has just been attached. A token is pushed only when its
 * successor opens or the text ends, so the slices leave no gaps.
 */
#include "util/words.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>

namespace util::words {
namespace {

constexpr UChar32 ZWJ = 0x200D;

bool is_alphanumeric(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_white(UChar32 c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool is_mark(UChar32 c) { return c >= 0x80 && (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

bool is_symbol(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_S_MASK) != 0; }

bool is_attaching(UChar32 c) { return is_mark(c) || c == ZWJ || (c >= 0x1F3FB && c <= 0x1F3FF); }

enum class Class { Word, Space, Run, None };

}  // namespace

std::vector<std::string_view> word_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  if (text.empty()) return tokens;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const std::size_t n = text.size();
  auto next_char = [&](std::size_t& at) {
    UChar32 c;
    if (s[at] < 0x80) return static_cast<UChar32>(s[at++]);
    const std::size_t chunk = n - at > 8 ? 8 : n - at;  // a character is at most 4 bytes
    int32_t i = 0;
    U8_NEXT(s + at, i, static_cast<int32_t>(chunk), c);
    at += static_cast<std::size_t>(i);
    return c < 0 ? static_cast<UChar32>(0xFFFD) : c;
  };

  std::size_t at = 0;
  std::size_t start = 0;
  Class cls = Class::None;
  UChar32 run = 0;
  bool joiner = false;
  UChar32 prev = 0;
  auto open = [&](UChar32 x, std::size_t pos) {
    start = pos;
    joiner = false;
    // Tested first because some combining marks also count as alphabetic and would otherwise open
    // a word.
    if (is_attaching(x)) cls = Class::None;
    else if (is_alphanumeric(x)) cls = Class::Word;
    else if (is_white(x)) cls = Class::Space;
    else {
      cls = Class::Run;
      run = x;
    }
  };
  prev = next_char(at);
  open(prev, 0);
  while (at < n) {
    const std::size_t pos = at;
    const UChar32 x = next_char(at);
    bool continues;
    if (is_attaching(x)) {
      // A mark after white space or after punctuation does not attach; it opens a token of class
      // None, which takes further attaching characters only.
      continues = cls == Class::Word || cls == Class::None || (cls == Class::Run && is_symbol(run));
    } else if (joiner) {
      continues = is_alphanumeric(x) || is_symbol(x);
    } else {
      switch (cls) {
        case Class::Word: continues = is_alphanumeric(x); break;
        case Class::Space: continues = is_white(x); break;
        // Compares with the previous character, not with `run`: a repeated emoji stops its run
        // once a skin tone has followed it.
        case Class::Run: continues = x == prev; break;
        default: continues = false;
      }
    }
    if (continues) {
      // A letter joined to a symbol by ZWJ turns the token into a word, so the letters after it
      // continue it. Alphabetic marks must not cause that change.
      if (is_alphanumeric(x) && !is_mark(x)) {
        cls = Class::Word;
        joiner = false;
      } else if (x == ZWJ) {
        joiner = cls != Class::None;
      } else {
        joiner = false;
      }
    } else {
      tokens.push_back(text.substr(start, pos - start));
      open(x, pos);
    }
    prev = x;
  }
  tokens.push_back(text.substr(start));
  return tokens;
}

}  // namespace util::words
