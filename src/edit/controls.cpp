#include "edit/controls.h"

#include <array>
#include <string_view>

namespace edit::controls {

std::expected<ControlSelector, json::Error> read_control_selector(const json::Document& doc, json::NodeId id) {
  if (doc.kind(id) == json::Kind::String) return ControlSelector{ControlSelector::Form::Bare, std::string(doc.text(id))};
  if (doc.kind(id) == json::Kind::Object) {
    const auto members = doc.fields(id);
    static constexpr std::array<std::string_view, 3> KEYS = {"id", "tag", "alias"};
    if (members.size() == 1 && doc.kind(members[0].value) == json::Kind::String) {
      for (std::size_t k = 0; k < KEYS.size(); ++k) {
        if (doc.key(members[0]) == KEYS[k]) {
          return ControlSelector{static_cast<ControlSelector::Form>(k + 1), std::string(doc.text(members[0].value))};
        }
      }
    }
  }
  return std::unexpected(json::Error{"data did not match any variant of untagged enum ControlSelector", {}});
}

namespace {

constexpr std::string_view MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view WEEKDAYS[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

bool leap(std::int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::string padded(std::int64_t v, std::size_t width) {
  std::string s = std::to_string(v);
  while (s.size() < width) s.insert(s.begin(), '0');
  return s;
}

int weekday(std::int32_t year, std::int32_t month, std::int32_t day) {
  static constexpr int OFFSETS[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  const std::int64_t y = month < 3 ? std::int64_t{year} - 1 : year;
  const std::int64_t w = (y + y / 4 - y / 100 + y / 400 + OFFSETS[month - 1] + day) % 7;
  return static_cast<int>(w < 0 ? w + 7 : w);
}

}  // namespace

std::optional<Date> parse_date(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  auto num = [&](std::size_t from, std::size_t len) -> std::optional<std::int32_t> {
    std::int32_t v = 0;
    for (std::size_t k = from; k < from + len; ++k) {
      if (t[k] < '0' || t[k] > '9') return std::nullopt;
      v = v * 10 + (t[k] - '0');
    }
    return v;
  };
  const auto y = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (!y || !m || !d || *m < 1 || *m > 12) return std::nullopt;
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int length = *m == 2 && leap(*y) ? 29 : DAYS[*m - 1];
  if (*d < 1 || *d > length) return std::nullopt;
  return Date{*y, *m, *d};
}

std::string format_date(std::string_view picture, std::int32_t year, std::int32_t month, std::int32_t day) {
  std::string out;
  std::size_t i = 0;
  while (i < picture.size()) {
    const char c = picture[i];
    if (c == '\'') {
      const auto close = picture.find('\'', i + 1);
      if (close == std::string_view::npos) {
        out += picture.substr(i + 1);
        break;
      }
      out += picture.substr(i + 1, close - i - 1);
      i = close + 1;
      continue;
    }
    std::size_t n = 1;
    while (i + n < picture.size() && picture[i + n] == c) ++n;
    if (c == 'M') {
      if (n == 1) out += std::to_string(month);
      else if (n == 2) out += padded(month, 2);
      else if (n == 3) out += MONTHS[month - 1].substr(0, 3);
      else out += MONTHS[month - 1];
    } else if (c == 'd') {
      const auto w = WEEKDAYS[weekday(year, month, day)];
      if (n == 1) out += std::to_string(day);
      else if (n == 2) out += padded(day, 2);
      else if (n == 3) out += w.substr(0, 3);
      else out += w;
    } else if (c == 'y') {
      if (n <= 2) out += padded(((year % 100) + 100) % 100, 2);
      else out += padded(year, 4);
    } else {
      out += picture.substr(i, n);
    }
    i += n;
  }
  return out;
}

}  // namespace edit::controls
