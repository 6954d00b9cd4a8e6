/*
 * Counts and cuts UTF-8 text by character while slicing it by byte offset. The loops share next,
 * which moves a byte index past one character, so each cut falls where a character ends.
 */
#include "edit/text.h"

#include <vector>

#include "util/utf8.h"

namespace edit::text {

char32_t next(std::string_view text, std::size_t& i) { return util::utf8::next(text, i); }

bool is_white(char32_t c) { return util::utf8::is_space(c); }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF; }

std::size_t count(std::string_view text) {
  std::size_t n = 0;
  // next moves i, so the loop header only counts.
  for (std::size_t i = 0; i < text.size(); ++n) next(text, i);
  return n;
}

std::string_view trim(std::string_view text) { return util::utf8::trim_white(text); }

std::string excerpt(std::string_view text, std::size_t limit) {
  std::size_t i = 0;
  std::size_t n = 0;
  while (i < text.size() && n < limit) {
    next(text, i);
    ++n;
  }
  std::string out(text.substr(0, i));
  // The ellipsis comes on top of the limit: "abcd" with limit 3 gives "abc…".
  if (i < text.size()) out += "\u2026";
  return out;
}

std::string last_chars(std::string_view text, std::size_t limit) {
  // The walk only goes forward, so each start is kept: of 5 characters with limit 2, the cut is at
  // starts[3].
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    next(text, i);
  }
  if (starts.size() <= limit) return std::string(text);
  return std::string(text.substr(starts[starts.size() - limit]));
}

// start and end are byte offsets and must fall between characters.
std::string context(std::string_view text, std::size_t start, std::size_t end, std::string_view middle) {
  std::string out = last_chars(text.substr(0, start), 20);
  out += middle;
  std::string_view after = text.substr(end);
  std::size_t i = 0;
  for (std::size_t n = 0; i < after.size() && n < 20; ++n) next(after, i);
  out += after.substr(0, i);
  return out;
}

std::string redaction(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    next(text, i);
    out += "\u2588";
  }
  return out;
}

}  // namespace edit::text
