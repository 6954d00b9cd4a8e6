/*
 * Escapes text by scanning for bytes to replace and appending the unchanged runs between them
 * whole.
 */
#include "xmllinq/escape.h"

namespace xmllinq::escape {
namespace {

struct StringOut {
  std::string& s;
  void put(std::string_view v) { s.append(v); }
};

}  // namespace

void append(std::string& out, std::string_view text, const Escaping& e) {
  StringOut to{out};
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    if (!e.look[static_cast<unsigned char>(text[i])]) {
      ++i;
      continue;
    }
    // A flagged byte may still stand: a permitted two-byte UTF-8 character moves i by 2 and stays
    // in the run.
    if (const std::size_t plain = step::plain_at(text, i, e)) {
      i += plain;
      continue;
    }
    out.append(text.substr(start, i - start));
    i += step::write_at(to, text, i, e);
    start = i;
  }
  out.append(text.substr(start));
}

std::string escaped(std::string_view text, const Escaping& e) {
  std::string out;
  // Only a starting size: replacements longer than their byte can make out grow past it.
  out.reserve(text.size());
  append(out, text, e);
  return out;
}

}  // namespace xmllinq::escape
