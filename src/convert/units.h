// Lengths and VML style values as the renderer reads them.
#pragma once

#include <optional>
#include <string_view>

namespace convert {

// A finite decimal floating-point number (optional sign, digits, fraction,
// exponent) filling the whole text; nothing otherwise.
std::optional<float> parse_float(std::string_view text);

// A length in points: "9pt", "0.5in", "2cm", "10mm", or a bare number of
// twentieths of a point ("720" is 36 pt). Surrounding white space is
// trimmed; nothing when the number does not parse.
std::optional<float> parse_len(std::string_view text);

// The trimmed value of a property of a VML style attribute
// ("width:9pt;height:9pt"), the name compared ignoring ASCII case.
std::optional<std::string_view> vml_style_token(std::string_view style,
                                                std::string_view property);

}  // namespace convert
