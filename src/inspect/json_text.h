// inspect::json_text: the small JSON text writer shared by the inspection
// snapshot and the comment listing (compact output, record field order kept).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace inspect {

// Appends `text` as a JSON string literal: quotation mark and backslash are
// escaped with a backslash; U+0008, U+0009, U+000A, U+000C and U+000D as
// \b \t \n \f \r; every other character below U+0020 as \u00xx (lower-case
// hex); everything else, the solidus and non-ASCII text included, verbatim.
void append_json_string(std::string& out, std::string_view text);

// Appends an unsigned number in decimal.
void append_json_number(std::string& out, unsigned long long value);

// Appends true or false.
void append_json_bool(std::string& out, bool value);

// Number of Unicode scalar values in the first `byte_offset` bytes of a
// UTF-8 text (continuation bytes are not counted). An offset past the end
// counts the whole text.
std::size_t char_count_before(std::string_view text, std::size_t byte_offset);

}  // namespace inspect
