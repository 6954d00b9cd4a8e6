// zip names: what the writer and the error texts need to know about an
// entry's raw name bytes.
#pragma once

#include <string>
#include <string_view>

namespace zip {

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or
// values above U+10FFFF).
bool utf8_name(std::string_view name);

// The name as it may stand in an error text: valid UTF-8 without control
// characters is kept as it is; any other byte is written as \xNN, and a
// backslash as \\ whenever something was escaped.
std::string display_name(std::string_view name);

}  // namespace zip
