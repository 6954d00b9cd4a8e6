/*
 * Reads one FieldUpdate from JSON by filling its texts through a table of slots and then refusing
 * the value if one is missing.
 */
#include "fields/field_update.h"

#include "json/record.h"

namespace fields {

std::expected<FieldUpdate, json::Error> read_field_update(const json::Document& doc, json::NodeId id) {
  FieldUpdate f;
  // Same order as FIELD_UPDATE_KEYS, because the key index picks the slot: index 3 is "old" and
  // fills old_text.
  std::array<std::string*, 5> slots = {&f.kind, &f.code, &f.paragraph, &f.old_text, &f.new_text};
  std::array<bool, 5> seen{};
  auto r = json::read_fields(doc, id, json::Fields{"FieldUpdate", FIELD_UPDATE_KEYS, json::UnknownKeys::Skip},
                             [&](std::size_t key, json::NodeId v) -> std::expected<void, json::Error> {
                               auto text = json::read_string(doc, v);
                               if (!text) return std::unexpected(std::move(text.error()));
                               *slots[key] = std::move(*text);
                               seen[key] = true;
                               return {};
                             });
  if (!r) return std::unexpected(std::move(r.error()));
  for (std::size_t k = 0; k < seen.size(); ++k) {
    if (seen[k]) continue;
    // The first unseen slot of a short array equals its length: three elements leave slot 3 unseen
    // and report length 3.
    if (doc.kind(id) == json::Kind::Array) {
      return std::unexpected(json::invalid_length(doc, id, k, "struct FieldUpdate with 5 elements"));
    }
    return std::unexpected(json::missing_field(doc, id, FIELD_UPDATE_KEYS[k]));
  }
  return f;
}

}  // namespace fields
