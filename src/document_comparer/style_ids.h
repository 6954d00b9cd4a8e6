// Canonical style ids: the id Word gives a style of a given name, and the
// renaming of a styles part's styles to those ids.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace document_comparer {

// Lower-case built-in style names (exact keys) and the ids Word gives them,
// sorted by name.
extern const std::array<std::pair<std::string_view, std::string_view>, 61> CANONICAL_STYLE_IDS;

// The id Word derives from a style name: the table's id for a listed name
// (trimmed, ASCII case ignored), else the alphanumeric runs of the name, each
// with its first character upper-cased in full, joined; empty when the name
// has no alphanumeric character.
std::string word_canonical_style_id(std::string_view name);

}  // namespace document_comparer
