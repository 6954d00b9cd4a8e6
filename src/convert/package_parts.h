// Finding the parts the renderer reads through the main document part's
// relationships.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "opc/package.h"

namespace convert {

// The package path of the part that the main document part's first
// internal relationship whose type ends with "/" + suffix points to,
// resolved against the main part; `fallback` without a main part or such a
// relationship.
std::string main_rel_part(const opc::PartFs& fs, std::string_view suffix,
                          std::string_view fallback);

// A copy of the bytes of the part that `part`'s relationship `rel_id`
// points to; nothing when the relationship (internal) or its target part is
// missing.
std::optional<std::vector<std::uint8_t>> resolve_media(const opc::PartFs& fs,
                                                       std::string_view part,
                                                       std::string_view rel_id);

}  // namespace convert
