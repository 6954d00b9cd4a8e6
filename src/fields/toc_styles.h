// fields table-of-contents styles: the TOC1 to TOC9 and TOCHeading paragraph
// styles that rebuilt tables use, added to a styles part that lacks them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "opc/package.h"

namespace fields {

// The fixed definition of "TOC1" .. "TOC9" or "TOCHeading" as styles-part
// XML text with the prefix w; nothing for any other id.
std::optional<std::string> style_definition(std::string_view style_id);

// The style ids a field update needs, in byte order: TOC1 up to TOC{level}
// for the highest entry level written, and TOCHeading when a table was
// rebuilt or a body paragraph uses it.
std::vector<std::string> needed_styles(std::optional<unsigned> max_level, bool rebuilt, bool heading_used);

// Adds the needed styles the styles part does not define (by its parsed
// w:styleId values). Inserted as text before the closing "</w:styles>" when
// the root binds w to the main namespace (no closing tag: no change), else
// through the tree in that namespace. True when the part was stored.
bool add_missing_styles(opc::PartFs& package, std::string_view styles_part, const std::vector<std::string>& ids);

}  // namespace fields
