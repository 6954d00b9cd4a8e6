// Lengths and VML style values as the renderer reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace convert {

// A finite decimal floating-point number (optional sign, digits, fraction,
// exponent) filling the whole text; nothing otherwise.
std::optional<float> parse_float(std::string_view text);

// A length in points: "9pt", "0.5in", "2cm", "10mm", or a bare number of
// twentieths of a point ("720" is 36 pt). Surrounding white space is
// trimmed; nothing when the number does not parse or the length is not
// finite.
std::optional<float> parse_len(std::string_view text);

// The largest page length, indent, spacing or tab position in points
// (22 inches).
inline constexpr float MAX_LEN_PT = 1584;

// A length held to -MAX_LEN_PT..MAX_LEN_PT.
float clamp_len(float pt);

// A float as a 64-bit integer, rounded toward zero and saturating at the
// type's limits; NaN gives 0.
std::int64_t saturating_i64(float v);

// The trimmed value of a property of a VML style attribute
// ("width:9pt;height:9pt"), the name compared ignoring ASCII case.
std::optional<std::string_view> vml_style_token(std::string_view style,
                                                std::string_view property);

}  // namespace convert
