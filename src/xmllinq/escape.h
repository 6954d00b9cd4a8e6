// xmllinq::escape: the one escaping of text written into XML. The writer
// escapes element text with TEXT and attribute values with ATTRIBUTE; a
// module that writes XML text of its own names what it escapes in an
// Escaping of its own, so that every difference from the writer's is a
// parameter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xmllinq/text.h"

namespace xmllinq::escape {

// The characters written as references, as a set of bits.
enum Ref : std::uint8_t {
  AMP = 1u << 0,   // & as &amp;
  LT = 1u << 1,    // < as &lt;
  GT = 1u << 2,    // > as &gt;
  QUOT = 1u << 3,  // " as &quot;
  APOS = 1u << 4,  // ' as &apos;
  TAB = 1u << 5,   // tab as &#9;
  LF = 1u << 6,    // line feed as &#10;
  CR = 1u << 7,    // carriage return as &#13;
};

// The C0 control characters other than tab, line feed and carriage return
// (those three are written as they are unless they are references).
enum class Controls : std::uint8_t {
  keep,     // as they are
  drop,     // left out
  percent,  // as "%XX" in upper-case hex (a URI's escape)
};

// The bytes from 0x80 up.
enum class Beyond : std::uint8_t {
  keep,                   // as they are
  drop_noncharacters,     // as they are, but the bytes of U+FFFE and U+FFFF left out
  checked,                // read as UTF-8: a byte of no character as U+FFFD, a character XML forbids left out
};

struct Escaping {
  std::uint8_t refs;
  Controls controls;
  Beyond beyond;
  // The bytes that may be written otherwise than as themselves.
  std::array<bool, 256> look{};

  constexpr Escaping(std::uint8_t refs_, Controls controls_, Beyond beyond_)
      : refs(refs_), controls(controls_), beyond(beyond_) {
    for (int c = 0; c < 0x20; ++c) look[c] = controls != Controls::keep;
    look['\t'] = (refs & TAB) != 0;
    look['\n'] = (refs & LF) != 0;
    look['\r'] = (refs & CR) != 0;
    look['&'] = (refs & AMP) != 0;
    look['<'] = (refs & LT) != 0;
    look['>'] = (refs & GT) != 0;
    look['"'] = (refs & QUOT) != 0;
    look['\''] = (refs & APOS) != 0;
    for (int c = 0x80; c < 0x100; ++c)
      look[c] = beyond == Beyond::checked || (beyond == Beyond::drop_noncharacters && c == 0xEF);
  }
};

// The writer's: element text and attribute values.
inline constexpr Escaping TEXT{AMP | LT | GT | CR, Controls::drop, Beyond::checked};
inline constexpr Escaping ATTRIBUTE{AMP | LT | GT | QUOT | TAB | LF | CR, Controls::drop, Beyond::checked};

// Appends `text` to `out` escaped as `e` says.
void append(std::string& out, std::string_view text, const Escaping& e);
// `text` escaped as `e` says.
std::string escaped(std::string_view text, const Escaping& e);

// The two steps every escaping takes, for the writer's own loop.
namespace step {

// At a byte `e` looks at: how many bytes from `i` on stand as they are, or 0
// when the byte at `i` is written otherwise.
[[gnu::always_inline]] inline std::size_t plain_at(std::string_view s, std::size_t i, const Escaping& e) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c >= 0x80) {
    if (e.beyond == Beyond::checked) {
      char32_t cp;
      const std::size_t len = text::decode_utf8(s, i, cp);
      return len && !text::is_forbidden(cp) ? len : 0;
    }
    if (e.beyond == Beyond::drop_noncharacters)
      return i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
                     (static_cast<unsigned char>(s[i + 2]) == 0xBE || static_cast<unsigned char>(s[i + 2]) == 0xBF)
                 ? 0
                 : 1;
    return 1;
  }
  return e.look[c] ? 0 : 1;
}

// Writes what stands for the byte at `i` (one plain_at gave 0 for) into
// `out` (anything with put(std::string_view)); returns the bytes consumed.
template <class Out>
[[gnu::always_inline]] inline std::size_t write_at(Out& out, std::string_view s, std::size_t i, const Escaping& e) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  const auto c = static_cast<unsigned char>(s[i]);
  switch (c) {
    case '&': out.put("&amp;"); return 1;
    case '<': out.put("&lt;"); return 1;
    case '>': out.put("&gt;"); return 1;
    case '"': out.put("&quot;"); return 1;
    case '\'': out.put("&apos;"); return 1;
    case '\t': out.put("&#9;"); return 1;
    case '\n': out.put("&#10;"); return 1;
    case '\r': out.put("&#13;"); return 1;
    default: break;
  }
  if (c < 0x80) {
    if (e.controls == Controls::percent) {
      const char hex[3] = {'%', HEX[c >> 4], HEX[c & 15]};
      out.put(std::string_view(hex, 3));
    }
    return 1;
  }
  if (e.beyond == Beyond::drop_noncharacters) return 3;
  char32_t cp;
  const std::size_t len = text::decode_utf8(s, i, cp);
  if (!len) {
    out.put("\xEF\xBF\xBD");
    return 1;
  }
  return len;
}

}  // namespace step
}  // namespace xmllinq::escape
