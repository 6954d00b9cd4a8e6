/*
 * Writes UTF-8 text as a double-quoted string, decoding one code point at a time. Quote,
 * backslash, tab and newline get short escapes, carriage return and NUL only when the style asks.
 * Other well-formed code points go through escaped, which joins the style's own predicate with the
 * class picked by style.shown, and come out as a hex escape or as their original bytes.
 */
#include "util/quote.h"

#include <algorithm>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace util::quote {
namespace {

bool is_control(UChar32 cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool not_printable(UChar32 cp) {
  // The plain space is itself a space separator, so it is let through before the class test; a
  // no-break space still counts as not printable.
  if (cp == ' ') return false;
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

bool escaped(UChar32 cp, const Style& style) {
  if (style.also && style.also(static_cast<char32_t>(cp))) return true;
  switch (style.shown) {
    case Shown::controls: return is_control(cp);
    case Shown::unprintable: return not_printable(cp);
    case Shown::unprintable_and_marks: return u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND) || not_printable(cp);
  }
  return false;
}

void append_hex(std::string& out, std::uint32_t v) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += "\\u{";
  bool started = false;
  for (int shift = 28; shift >= 0; shift -= 4) {
    const std::uint32_t d = (v >> shift) & 0xF;
    if (d != 0 || started || shift == 0) {
      out += HEX[d];
      started = true;
    }
  }
  out += '}';
}

}  // namespace

std::string quoted(std::string_view text, const Style& style) {
  std::string out = "\"";
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 cp = 0;
    // Moves i past one code point, or past an ill-formed sequence, for which cp comes back
    // negative.
    U8_NEXT(s, i, length, cp);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r':
        if (!style.short_cr_and_nul) break;
        out += "\\r";
        continue;
      case 0:
        if (!style.short_cr_and_nul) break;
        out += "\\0";
        continue;
      default: break;
    }
    const std::string_view bytes = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    if (cp < 0) {
      if (style.invalid == Invalid::escaped) append_hex(out, 0xFFFD);
      else if (style.invalid == Invalid::replaced) out += "\xEF\xBF\xBD";
      else out += bytes;
      continue;
    }
    if (escaped(cp, style)) append_hex(out, static_cast<std::uint32_t>(cp));
    else out += bytes;
  }
  out += '"';
  return out;
}

}  // namespace util::quote
