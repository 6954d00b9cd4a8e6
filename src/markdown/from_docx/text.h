// markdown::from_docx::text: the small Unicode helpers of the converter over
// UTF-8 text: code point stepping, the White_Space property (ICU), trimming
// and the lead/core/trail split.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace markdown::from_docx::text {

// The code point starting at `at` (U+FFFD for an invalid sequence) and the
// number of bytes it takes (at least 1).
char32_t decode(std::string_view s, std::size_t at, std::size_t& length);

// Appends the UTF-8 form of the code point.
void append_utf8(std::string& out, char32_t c);

// The Unicode White_Space property.
bool is_ws(char32_t c);

// Letters and digits: the Alphabetic property or a numeric type (ICU).
bool is_alnum(char32_t c);

// Punctuation as CommonMark reads it beside emphasis: ASCII punctuation or a
// Unicode punctuation character (general category P*).
bool is_punct(char32_t c);

// The full Unicode upper-case and lower-case mappings (root locale).
std::string upper(std::string_view s);
std::string lower(std::string_view s);

// Whether every character of the text is white space (true for "").
bool all_ws(std::string_view s);

// The text without white space at its start, end or both ends.
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);

// Lead, core and trail of a text; an all-white text is all lead.
struct Split {
  std::string_view lead, core, trail;
};
Split split_ws(std::string_view s);

// Replaces every occurrence of `from` by `to`.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

// Reads an unsigned decimal with one optional leading "+"; nothing when empty,
// a lone sign, any other character or overflow.
bool read_unsigned(std::string_view s, unsigned long long& value);

// The text after the last ":" of a qualified name, else the whole name.
std::string_view local_name(std::string_view qname);

// The text form of one template argument.
inline std::string arg_text(std::string_view s) { return std::string(s); }
inline std::string arg_text(const std::string& s) { return s; }
inline std::string arg_text(const char* s) { return std::string(s); }
template <typename T>
  requires std::is_integral_v<T>
std::string arg_text(T v) {
  return std::to_string(v);
}

// The template with each "{}" replaced by the next argument, in order.
std::string fill_parts(std::string_view tmpl, const std::string* args, std::size_t count);
template <typename... A>
std::string fill(std::string_view tmpl, const A&... args) {
  const std::string parts[] = {std::string(), arg_text(args)...};
  return fill_parts(tmpl, parts + 1, sizeof...(A));
}

}  // namespace markdown::from_docx::text
