// settings protection: the document protection a settings operation sets.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace settings {

enum class ProtectionEdit : std::uint8_t { None, ReadOnly, Comments, TrackedChanges, Forms };

inline constexpr std::array<std::string_view, 5> PROTECTION_EDIT_NAMES = {"none", "readOnly", "comments",
                                                                          "trackedChanges", "forms"};
inline constexpr std::array<std::string_view, 3> PROTECTION_KEYS = {"edit", "enforcement", "password"};

struct Protection {
  ProtectionEdit edit = ProtectionEdit::None;
  bool enforcement = true;
  std::optional<std::string> password;
  friend bool operator==(const Protection&, const Protection&) = default;
};

// An object with edit (required), enforcement (default true) and password
// (optional), other keys refused; or an array of up to three, edit first.
std::expected<Protection, json::Error> read_protection(const json::Document& doc, json::NodeId id);

}  // namespace settings
