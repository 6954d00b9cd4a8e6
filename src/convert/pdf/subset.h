// TrueType subsets that keep every glyph id: unused glyphs emptied, the
// character map rebuilt over the kept glyphs, the name table cut down to
// the PostScript name.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/font/sfnt.h"

namespace convert::pdf {

// The font file to embed: a subset keeping glyph ids, or the input
// unchanged when no subset can be made (no TrueType outlines, bad tables).
std::string subset_keep_gids(std::string_view font, const std::set<std::uint16_t>& used);

// A cmap table with one format-4 subtable over the kept glyphs, or nothing.
std::optional<std::string> subset_cmap(const font::sfnt::Font& font, const std::set<std::uint16_t>& kept);

// A name table holding only the PostScript name, or nothing.
std::optional<std::string> postscript_name_table(const font::sfnt::Font& font);

// A TrueType file of the tables in list order.
std::string write_sfnt(std::uint32_t version, const std::vector<std::pair<std::uint32_t, std::string_view>>& tables);

// Whether the font file has TrueType outlines (glyf and loca tables).
bool has_truetype_outlines(std::string_view font);

}  // namespace convert::pdf
