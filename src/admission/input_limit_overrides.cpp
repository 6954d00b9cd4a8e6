/*
 * Turns JSON text into a set of optional limits by letting the shared record reader match the keys
 * and storing each value through a table of member pointers.
 */
#include "admission/input_limit_overrides.h"

#include "json/record.h"

namespace admission {

std::expected<InputLimitOverrides, json::Error> input_limit_overrides_from_json(std::string_view text) {
  return json::read_text(text, [](const json::Document& doc, json::NodeId id)
                                   -> std::expected<InputLimitOverrides, json::Error> {
    InputLimitOverrides out;
    // The key index picks the slot, so this order must match INPUT_LIMIT_KEYS: index 2 is
    // "max_part_bytes" there and &out.max_part_bytes here. A key added to one list must be added
    // at the same place in the other.
    std::optional<std::uint64_t>* slots[] = {&out.max_compressed_bytes, &out.max_entries,
                                             &out.max_part_bytes, &out.max_uncompressed_bytes,
                                             &out.max_xml_depth, &out.max_comparison_bytes,
                                             &out.max_decoded_pixels};
    auto r = json::read_fields(
        doc, id, json::Fields{"InputLimitOverrides", INPUT_LIMIT_KEYS},
        [&](std::size_t key, json::NodeId value) -> std::expected<void, json::Error> {
          auto v = json::read_optional(doc, value, json::read_u64);
          if (!v) return std::unexpected(std::move(v.error()));
          *slots[key] = *v;
          return {};
        });
    if (!r) return std::unexpected(std::move(r.error()));
    return out;
  });
}

}  // namespace admission
