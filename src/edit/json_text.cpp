/*
 * Writes strings and numbers as JSON text and inspects or reorders the objects of a parsed
 * document. The number writers build on each other: decimal_with_fraction takes the text of
 * shortest_decimal and adds to it. The two document functions must run in a fixed order where both
 * are wanted: repeated_key first, because by_key_order drops the repeats it would report.
 */
#include "edit/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace edit {

void append_string(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

std::string shortest_decimal(double v) {
  if (!std::isfinite(v)) return v != v ? "NaN" : (v < 0 ? "-inf" : "inf");
  // 400 bytes hold any finite double in fixed form: the largest needs 309 digits and the smallest
  // stay under 330 characters, so the result code needs no test.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string decimal_with_fraction(double v) {
  if (!std::isfinite(v)) return "null";
  std::string s = shortest_decimal(v);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::optional<json::Error> repeated_key(const json::Document& doc) {
  std::optional<std::uint32_t> first_at;  // the earliest second occurrence
  const json::Member* first = nullptr;
  std::vector<const json::Member*> sorted;
  for (const json::Node& n : doc.nodes) {
    if (n.kind != json::Kind::Object || n.count < 2) continue;
    sorted.clear();
    for (std::uint32_t i = 0; i < n.count; ++i) sorted.push_back(&doc.members[n.first + i]);
    // A stable sort puts equal keys side by side in their original order, so the later of two
    // neighbours is the repeat.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const json::Member* a, const json::Member* b) { return doc.key(*a) < doc.key(*b); });
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      if (doc.key(*sorted[i - 1]) != doc.key(*sorted[i])) continue;
      // The earliest repeat in the whole document wins, not the first in key order: for keys b, a,
      // a, b the second a is reported.
      if (!first_at || sorted[i]->key_end < *first_at) {
        first_at = sorted[i]->key_end;
        first = sorted[i];
      }
    }
  }
  if (first == nullptr) return std::nullopt;
  return json::Error{"duplicate field `" + std::string(doc.key(*first)) + "`", doc.key_end(*first)};
}

json::Document by_key_order(json::Document doc) {
  for (json::Node& n : doc.nodes) {
    if (n.kind != json::Kind::Object || n.count < 2) continue;
    const auto first = doc.members.begin() + n.first;
    const auto last = first + n.count;
    const auto key = [&doc](const json::Member& m) { return doc.key(m); };
    std::stable_sort(first, last, [&](const json::Member& a, const json::Member& b) { return key(a) < key(b); });
    auto out = first;
    for (auto it = first; it != last; ++it) {
      if (out != first && key(*(out - 1)) == key(*it)) {
        *(out - 1) = *it;  // the later value of a repeated key wins
      } else {
        *out++ = *it;
      }
    }
    // Only the count shrinks; the slots behind it stay in members, so the first offsets of other
    // objects remain valid. Keys b, a, a end as a, b with count 2.
    n.count = static_cast<std::uint32_t>(out - first);
  }
  return doc;
}

}  // namespace edit
