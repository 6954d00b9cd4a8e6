/*
 * Reads a protection from JSON by handing edit::read_record a callback that stores each value by
 * its key's index, then checks that edit was given.
 */
#include "settings/protection.h"

#include <vector>

#include "edit/read.h"

namespace settings {

std::expected<Protection, json::Error> read_protection(const json::Document& doc, json::NodeId id) {
  Protection p;
  std::vector<bool> seen;
  // The index passed to the callback is a position in PROTECTION_KEYS: 0 is edit, 1 enforcement,
  // and what remains is password.
  auto r = edit::read_record(
      doc, id, "Protection", PROTECTION_KEYS, false, true,
      [&](std::size_t key, json::NodeId v) -> edit::ReadResult {
        if (key == 0) {
          auto k = edit::read_named(doc, v, PROTECTION_EDIT_NAMES);
          if (!k) return std::unexpected(std::move(k.error()));
          // Works because the names stand in enum order: "comments" is index 2,
          // ProtectionEdit::Comments.
          p.edit = static_cast<ProtectionEdit>(*k);
          return {};
        }
        if (key == 1) return edit::store(json::read_bool(doc, v), p.enforcement);
        return edit::store_optional(doc, v, [](const json::Document& d, json::NodeId n) { return json::read_string(d, n); },
                                    p.password);
      },
      &seen);
  if (!r) return std::unexpected(std::move(r.error()));
  // In an array edit comes first, so its absence means an empty array, reported as length 0.
  if (!seen[0]) {
    if (doc.kind(id) == json::Kind::Array) {
      return std::unexpected(json::invalid_length(doc, id, 0, "struct Protection with 3 elements"));
    }
    return std::unexpected(edit::missing("edit"));
  }
  return p;
}

}  // namespace settings
