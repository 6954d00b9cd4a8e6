// Selective resolution: the changes a filter selects accepted or rejected,
// every other change left tracked as it was.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "changes/change.h"

namespace changes {

// The document with the selected changes resolved (reject false: accepted).
// An id of the filter that names no listed change fails with UnknownChange
// (the first such id); a filter selecting nothing returns the input bytes
// unchanged.
std::expected<std::string, ChangeError> resolve(std::string_view docx, const ChangeFilter& filter, bool reject);

}  // namespace changes
