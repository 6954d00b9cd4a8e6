// builtin_styles: Word's fixed set of latent, built-in style names, which
// mean the same style in every document whatever its style ids.
#pragma once

#include <array>
#include <string_view>

namespace builtin_styles {

// The 376 names, lower case, sorted by their bytes.
extern const std::array<std::string_view, 376> BUILT_IN_STYLE_NAMES;

// True when the name, with ASCII A-Z taken as a-z (no other folding, no
// trimming), is one of the built-in names. Binary search, no allocation.
bool is_built_in(std::string_view name);

}  // namespace builtin_styles
