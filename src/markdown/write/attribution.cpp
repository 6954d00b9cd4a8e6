// Attributions: "Name (date-time)" at the start of a comment.
#include <algorithm>

#include "markdown/write/write.h"
#include "util/utf8.h"

namespace markdown::write {

namespace {

// The length test comes first in meaning: all_of accepts an empty range, so without it an empty
// field would pass as a number.
bool digits(std::string_view t, std::size_t n) {
  return t.size() == n && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty pieces are kept, so "2024--01" gives three pieces and fails the digit test in is_date. The
// pieces are views into t.
std::vector<std::string_view> split(std::string_view t, char at) {
  std::vector<std::string_view> out;
  for (std::size_t from = 0;;) {
    const std::size_t next = t.find(at, from);
    out.push_back(t.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from));
    if (next == std::string_view::npos) return out;
    from = next + 1;
  }
}

}  // namespace

// Checks the shape but not the calendar: "2024-99-99T25:61" passes. Seconds, a fraction and a zone
// are optional.
bool is_date(std::string_view text) {
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return false;
  const auto date = split(text.substr(0, t), '-');
  if (date.size() != 3 || !digits(date[0], 4) || !digits(date[1], 2) || !digits(date[2], 2)) return false;
  std::string_view time = text.substr(t + 1);
  if (const std::size_t zone = time.find_first_of("+-Z"); zone != std::string_view::npos) {
    const std::string_view z = time.substr(zone);
    // The size test guards the indexing after it; "+02:00" has the required six characters.
    const bool ok = z == "Z" || (z.size() == 6 && z[0] != 'Z' && digits(z.substr(1, 2), 2) && z[3] == ':' && digits(z.substr(4, 2), 2));
    if (!ok) return false;
    time = time.substr(0, zone);
  }
  const auto parts = split(time, ':');
  if (parts.size() < 2 || parts.size() > 3 || !digits(parts[0], 2) || !digits(parts[1], 2)) return false;
  if (parts.size() == 3) {
    const std::string_view s = parts[2];
    if (s.size() < 2 || !digits(s.substr(0, 2), 2)) return false;
    // "05.250" passes, while "05." is refused by the size test, since an empty fraction would
    // satisfy digits.
    if (s.size() > 2 && (s[2] != '.' || !digits(s.substr(3), s.size() - 3) || s.size() == 3)) return false;
  }
  return true;
}

// "Ann Lee (2024-01-02T10:00): hi" gives the author "Ann Lee", the date, and the rest ": hi". With
// the bracket at the start the author stays unset.
std::optional<Attribution> named(std::string_view text) {
  const std::size_t open = text.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find(')', open);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view date = text.substr(open + 1, close - open - 1);
  if (!is_date(date)) return std::nullopt;
  Attribution a;
  a.date = std::string(date);
  a.rest = std::string(text.substr(close + 1));
  if (open > 0) {
    const std::string_view name = util::utf8::trim_white(text.substr(0, open));
    // A name needs a space before the bracket, so "f(2024-01-02T10:00)" is no attribution.
    if (name.empty() || text[open - 1] != ' ' || name.find_first_of("()") != std::string_view::npos) return std::nullopt;
    a.author = std::string(name);
  }
  return a;
}

}  // namespace markdown::write
