// util::quote: a text shown between double quotes in a message, with the
// characters a reader could not see or could not tell apart written as
// escapes. The modules that quote differ only in which characters those are,
// so each says so by its Style.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace util::quote {

// Which characters are written as \u{hex} (lower-case hex, no leading zeros).
enum class Shown : std::uint8_t {
  // The C0 controls, DEL and the C1 controls.
  controls,
  // Every character that is not printable: controls, format characters,
  // separators other than the space, private use, unassigned code points.
  unprintable,
  // Those and the combining marks.
  unprintable_and_marks,
};

// What stands for bytes that are not UTF-8.
enum class Invalid : std::uint8_t {
  as_is,     // the bytes themselves
  escaped,   // \u{fffd}
  replaced,  // U+FFFD
};

struct Style {
  Shown shown = Shown::unprintable_and_marks;
  Invalid invalid = Invalid::escaped;
  // Carriage return and NUL as \r and \0; otherwise as \u{d} and \u{0}.
  // A double quote, a backslash, tab and line feed are always \" \\ \t \n.
  bool short_cr_and_nul = true;
  // Characters written as \u{hex} besides those `shown` names, or none.
  bool (*also)(char32_t) = nullptr;
};

// `text` between double quotes, escaped as `style` says.
std::string quoted(std::string_view text, const Style& style);

}  // namespace util::quote
