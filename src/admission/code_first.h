// admission::code_first: puts an admission refusal code back in front of an
// error text that other layers have wrapped around it.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace admission {

// The six refusal codes admission shows, in the order of their kinds.
inline constexpr std::array<std::string_view, 6> ADMISSION_CODES = {
    "INPUT_LIMIT", "DUPLICATE_PART", "UNSUPPORTED_PACKAGE",
    "INVALID_PACKAGE", "INVALID_XML", "LEGACY_DOC",
};

// Splits `text` at every ": ". When no piece is exactly one of the codes,
// returns nothing. Otherwise returns the first such code, then the pieces
// before it (without empty pieces and pieces reading "I/O error"), then the
// pieces after it unchanged, joined again with ": ".
std::optional<std::string> code_first(std::string_view text);

// The same rearrangement for another set of codes (such as the engine's own
// refusal codes that wrapped messages carry).
std::optional<std::string> code_first(std::string_view text, std::span<const std::string_view> codes);

}  // namespace admission
