/*
 * Works on UTF-8 text by code point: classifying, trimming and splitting, case mapping, replacing,
 * reading numbers and filling templates. decode is the base, since the trims step through the text
 * with it, and all_ws and split_ws are built on the trims. The trims, split_ws and local_name
 * return views into the caller's text, which must outlive them, while case mapping, replacing and
 * filling build new strings. Nothing is kept between calls.
 */
#include "markdown/from_docx/text.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <limits>

#include "util/utf8.h"

namespace markdown::from_docx::text {

bool is_alnum(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_punct(char32_t c) {
  if (c < 0x80) return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
                       (c >= 0x7B && c <= 0x7E);
  return u_ispunct(static_cast<UChar32>(c)) != 0;
}

namespace {
std::string mapped(std::string_view s, bool up) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
  if (up) u.toUpper(icu::Locale::getRoot());
  else u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}
}  // namespace

std::string upper(std::string_view s) { return mapped(s, true); }
std::string lower(std::string_view s) { return mapped(s, false); }

char32_t decode(std::string_view s, std::size_t at, std::size_t& length) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // The lead byte is read without a bounds check, so `at` must be less than the size of the text.
  const unsigned char c = b(at);
  // Set before any early return, so that a bad sequence takes one byte, a loop that adds length
  // moves on, and the bytes after it are decoded by themselves.
  length = 1;
  if (c < 0x80) return c;
  std::size_t need = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) { need = 1; cp = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { need = 2; cp = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { need = 3; cp = c & 0x07; min = 0x10000; }
  else return 0xFFFD;
  for (std::size_t i = 1; i <= need; ++i) {
    if (at + i >= s.size()) return 0xFFFD;
    const unsigned char n = b(at + i);
    if ((n & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (n & 0x3F);
  }
  // min rejects overlong forms: C0 AF gives 0x2F, below 0x80, so it reads as U+FFFD. Surrogates
  // and values past U+10FFFF are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  length = need + 1;
  return cp;
}

void append_utf8(std::string& out, char32_t c) { util::utf8::append(out, c); }

bool is_ws(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

bool all_ws(std::string_view s) { return trim_start(s).empty(); }

std::string_view trim_start(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t len = 0;
    if (!is_ws(decode(s, at, len))) break;
    at += len;
  }
  return s.substr(at);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Steps back over continuation bytes to a possible lead byte, four bytes at most. For 61 E3 80
    // 80, start goes from 3 to 1, decode takes 3 bytes and meets end, so U+3000 is trimmed.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t len = 0;
    const char32_t c = decode(s, start, len);
    if (start + len != end) {
      // An invalid tail byte counts as one non-white character.
      break;
    }
    if (!is_ws(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

Split split_ws(std::string_view s) {
  const std::string_view rest = trim_start(s);
  const std::string_view lead = s.substr(0, s.size() - rest.size());
  const std::string_view core = trim_end(rest);
  // trim_end keeps the start of rest, so the trail begins at core.size() and the three views
  // joined give back the text.
  return {lead, core, rest.substr(core.size())};
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  // An empty `from` would be found at each position without moving on, and the loop would not end.
  if (from.empty()) return std::string(s);
  out.reserve(s.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t hit = s.find(from, at);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(at, hit - at));
    out.append(to);
    at = hit + from.size();
  }
  out.append(s.substr(at));
  return out;
}

bool read_unsigned(std::string_view s, unsigned long long& value) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  unsigned long long v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so v * 10 + d can't wrap. The caller's value is written only on
    // success.
    if (v > (std::numeric_limits<unsigned long long>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  value = v;
  return true;
}

std::string_view local_name(std::string_view qname) {
  const std::size_t colon = qname.rfind(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string fill_parts(std::string_view tmpl, const std::string* args, std::size_t count) {
  std::string out;
  std::size_t used = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t hit = tmpl.find("{}", at);
    // With the arguments used up, any further "{}" stays as written. Inserted text isn't searched
    // again, so a "{}" inside an argument survives.
    if (hit == std::string_view::npos || used == count) break;
    out.append(tmpl.substr(at, hit - at));
    out.append(args[used++]);
    at = hit + 2;
  }
  out.append(tmpl.substr(at));
  return out;
}

}  // namespace markdown::from_docx::text
