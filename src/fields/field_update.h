// fields field update: one refreshed field as an edit report carries it.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "json/value.h"

namespace fields {

// The field's kind, its instruction code, the id of the paragraph holding
// it, and its result text before and after the refresh.
struct FieldUpdate {
  std::string kind;
  std::string code;
  std::string paragraph;
  std::string old_text;  // "old"
  std::string new_text;  // "new"
  friend bool operator==(const FieldUpdate&, const FieldUpdate&) = default;
};

inline constexpr std::array<std::string_view, 5> FIELD_UPDATE_KEYS = {"kind", "code", "paragraph", "old", "new"};

// Reads a field update: an object with all five texts (unknown keys skipped,
// a key twice refused) or an array of the five.
std::expected<FieldUpdate, json::Error> read_field_update(const json::Document& doc, json::NodeId id);

}  // namespace fields
