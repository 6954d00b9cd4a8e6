// admission input-limit overrides: a caller's replacements for some of the
// five input budgets, read from JSON.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "json/value.h"

namespace admission {

// Each budget given replaces the one of the same name; an absent one keeps it.
struct InputLimitOverrides {
  std::optional<std::uint64_t> max_compressed_bytes;
  std::optional<std::uint64_t> max_entries;
  std::optional<std::uint64_t> max_part_bytes;
  std::optional<std::uint64_t> max_uncompressed_bytes;
  std::optional<std::uint64_t> max_xml_depth;
  std::optional<std::uint64_t> max_comparison_bytes;
  std::optional<std::uint64_t> max_decoded_pixels;
};

// The keys, in the order their messages list them: the five input budgets,
// the comparison's memory budget, then the renderer's budget of decoded
// picture pixels.
inline constexpr std::array<std::string_view, 7> INPUT_LIMIT_KEYS = {
    "max_compressed_bytes", "max_entries", "max_part_bytes", "max_uncompressed_bytes",
    "max_xml_depth", "max_comparison_bytes", "max_decoded_pixels"};

// Reads the overrides from JSON text: an object with the seven optional keys,
// each a non-negative integer or null (null is absent). Any other key, a
// repeated key, a value of another type, malformed text or text after the
// value is refused with the reader's message and position.
std::expected<InputLimitOverrides, json::Error> input_limit_overrides_from_json(std::string_view text);

}  // namespace admission
