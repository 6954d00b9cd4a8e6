/*
 * Turns attribute text into numbers and lengths in points. parse_float is strict and accepts no
 * white space, so parse_len trims around both the number and its unit before calling it. parse_len
 * does not limit the size of a length; clamp_len is a separate step for the caller.
 */
#include "convert/units.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>

#include "convert/text.h"

namespace convert {
namespace {

std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' ||
           c == '\v';
  };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

float clamp_len(float pt) {
  // NaN compares false with both bounds, so std::clamp would hand it back.
  if (std::isnan(pt)) return 0;
  return std::clamp(pt, -MAX_LEN_PT, MAX_LEN_PT);
}

std::int64_t saturating_i64(float v) {
  if (std::isnan(v)) return 0;
  // The bound is 2^63, one more than INT64_MAX. Converting a float outside the integer's range is
  // undefined, so both ends are settled before the cast.
  if (v >= 9.2233720368547758e18f) return INT64_MAX;
  if (v <= -9.2233720368547758e18f) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

std::optional<float> parse_float(std::string_view text) {
  // std::from_chars takes no leading plus, so it is removed here; a second sign is refused, or
  // "+-5" would read as -5.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  float v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v,
                                   std::chars_format::general);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  // std::from_chars also accepts "inf" and "nan".
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<float> parse_len(std::string_view text) {
  text = trim_ascii(text);
  if (text.size() >= 2) {
    std::string_view unit = text.substr(text.size() - 2);
    std::string_view num = trim_ascii(text.substr(0, text.size() - 2));
    double factor = 0;
    if (unit == "pt")
      factor = 1;
    else if (unit == "in")
      factor = 72;
    else if (unit == "cm")
      factor = 72 / 2.54;
    else if (unit == "mm")
      factor = 72 / 25.4;
    // A zero factor means no known unit: "720" ends in "20" and goes on to the bare-number path,
    // while "12px" fails there because the whole text must parse.
    if (factor != 0) {
      auto v = parse_float(num);
      if (!v) return std::nullopt;
      const float pt = static_cast<float>(*v * factor);
      if (!std::isfinite(pt)) return std::nullopt;
      return pt;
    }
  }
  auto v = parse_float(text);
  if (!v) return std::nullopt;
  return *v / 20.0f;
}

std::optional<std::string_view> vml_style_token(std::string_view style,
                                                std::string_view property) {
  std::size_t pos = 0;
  // The first declaration with the property's name wins, and pieces without a colon are skipped.
  // After the last piece pos is size + 1, which ends the loop.
  while (pos <= style.size()) {
    std::size_t end = style.find(';', pos);
    if (end == std::string_view::npos) end = style.size();
    std::string_view decl = style.substr(pos, end - pos);
    std::size_t colon = decl.find(':');
    if (colon != std::string_view::npos &&
        eq_ignore_ascii_case(trim_ascii(decl.substr(0, colon)), property))
      return trim_ascii(decl.substr(colon + 1));
    pos = end + 1;
  }
  return std::nullopt;
}

}  // namespace convert
