/*
 * Vets the text and formatting values of an edit, one rule after another, and returns at the first
 * rule that fails with a message ready to show. An empty optional means that every rule passed.
 * The text checks walk the string through text::next, which moves the byte index on by one decoded
 * character, and differ in which control characters they let through. The format check looks only
 * at fields that are present.
 */
#include "edit/checks.h"

#include <cstdio>

#include "edit/json_text.h"
#include "edit/messages.h"
#include "edit/text.h"

namespace edit {

std::optional<std::string> check_text(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    if (text::is_control(text::next(t, i))) return std::string(NOT_PLAIN);
  }
  return std::nullopt;
}

std::optional<std::string> check_run_text(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    const char32_t c = text::next(t, i);
    // Tab and line feed skip the rest of the loop body, since is_control would refuse them;
    // carriage return is tested before is_control so that it gets its own advice.
    if (c == 0x09 || c == 0x0A) continue;
    if (c == 0x0D) return std::string("text holds U+000D, a carriage return; write a line break as \\n");
    if (text::is_control(c)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(c));
      return "text holds U+" + std::string(hex) +
             ", which a run cannot carry; write a tab as \\t and a line break as \\n";
    }
    if (c == 0xFFFC) {
      return std::string("text holds U+FFFC, which stands for a symbol in the view; a symbol cannot be written as text");
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_comment(std::string_view t) {
  if (text::trim(t).empty()) return std::string("comment text must be nonempty");
  for (std::size_t i = 0; i < t.size();) {
    const char32_t c = text::next(t, i);
    if (c != 0x0A && text::is_control(c)) return std::string(NOT_PLAIN);
  }
  return std::nullopt;
}

std::optional<std::string> check_format(const RunFormat& f, std::size_t length) {
  if (f.highlight) {
    bool known = false;
    std::string list;
    for (const auto h : HIGHLIGHTS) {
      known = known || h == *f.highlight;
      if (!list.empty()) list += ", ";
      list += h;
    }
    if (!known) return "highlight " + messages::quoted(*f.highlight) + " is not a Word highlight colour (" + list + ")";
  }
  if (f.font) {
    bool control = false;
    for (std::size_t i = 0; i < f.font->size();) control = control || text::is_control(text::next(*f.font, i));
    if (text::trim(*f.font).empty() || text::count(*f.font) > 31 || control) {
      return "font " + messages::quoted(*f.font) + " must be a nonempty name of at most 31 characters";
    }
  }
  if (f.color) {
    bool hex = f.color->size() == 6;
    for (const char c : *f.color) {
      hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    }
    if (*f.color != "auto" && !hex) {
      return "color " + messages::quoted(*f.color) + " must be six hex digits (FF0000) or auto";
    }
  }
  // The value counts half points, so 2 to 3276 means 1 to 1638 points; 3277 is refused and
  // reported as 1638.5.
  if (f.size_pt && (f.size_pt->value < 2 || f.size_pt->value > 3276)) {
    return "size_pt " + shortest_decimal(f.size_pt->value / 2.0) + " is outside 1..=1638";
  }
  const bool any = f.bold || f.italic || f.underline || f.highlight || f.font || f.size_pt || f.color || f.strike ||
                   f.caps;
  // Tested last, so a bad field value is reported before the missing text; a format with no field
  // set passes even at length zero.
  if (length == 0 && any) return std::string("format needs nonempty text");
  return std::nullopt;
}

}  // namespace edit
