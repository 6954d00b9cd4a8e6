/*
 * Checks raw entry names for well-formed UTF-8 and turns them into text fit for messages. Both
 * public functions walk the bytes with one decoder, which answers the length to step by, or 0 for
 * a bad byte. No state is kept between calls.
 */
#include "zip/names.h"

#include <cstdint>

namespace zip {
namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t sequence_length(std::string_view s, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t c = b(at);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  // These bounds hold for the second byte only and narrow for four lead bytes: ED A0 80, a
  // surrogate, answers 0 because A0 is above 9F.
  std::uint8_t low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - at < n) return 0;
  if (b(at + 1) < low || b(at + 1) > high) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if (b(at + i) < 0x80 || b(at + i) > 0xBF) return 0;
  return n;
}

bool control(std::uint8_t c) { return c < 0x20 || c == 0x7F; }

}  // namespace

bool utf8_name(std::string_view name) {
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t n = sequence_length(name, at);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

std::string display_name(std::string_view name) {
  bool plain = utf8_name(name);
  for (char c : name) plain = plain && !control(static_cast<std::uint8_t>(c));
  if (plain) return std::string(name);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  // A malformed sequence costs one byte, so decoding resumes right after it: 61 FF 5C becomes
  // a\xff\\.
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t n = sequence_length(name, at);
    const auto c = static_cast<std::uint8_t>(name[at]);
    if (n > 1) {
      out.append(name.substr(at, n));
      at += n;
      continue;
    }
    if (n == 1 && !control(c)) {
      if (c == '\\') out += '\\';
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
    ++at;
  }
  return out;
}

}  // namespace zip
