// changes filter: which tracked changes a selective accept or reject takes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace changes {

// The kind of a tracked change.
enum class ChangeKind : std::uint8_t { Insertion, Deletion, Move, Formatting };

// The JSON names of the kinds, in kind order.
inline constexpr std::array<std::string_view, 4> CHANGE_KIND_NAMES = {"insertion", "deletion", "move",
                                                                      "formatting"};

// A selection of changes: an absent list places no constraint, an empty list
// selects nothing, and a change must pass every list given.
struct ChangeFilter {
  std::optional<std::vector<std::string>> ids;
  std::optional<std::vector<std::string>> authors;
  std::optional<std::vector<ChangeKind>> kinds;
};

// The keys of the filter's JSON object, in order.
inline constexpr std::array<std::string_view, 3> CHANGE_FILTER_KEYS = {"ids", "authors", "kinds"};

// Reads a filter from a parsed value: an object with the optional keys
// "ids", "authors" and "kinds" (each a list, or null for absent), or an
// array of at most three values in that order. Unknown and repeated keys,
// unknown kind names and values of the wrong type are refused.
std::expected<ChangeFilter, json::Error> read_change_filter(const json::Document& doc,
                                                            json::NodeId id);

// Reads a filter from JSON text; nothing but white space may follow it.
std::expected<ChangeFilter, json::Error> change_filter_from_json(std::string_view text);

}  // namespace changes
