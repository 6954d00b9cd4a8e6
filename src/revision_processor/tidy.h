// The last tidy of story parts after resolution: paragraph style references
// to styles of another kind, adjacent tables, empty property elements.
#pragma once

#include <string>
#include <vector>

#include "opc/package.h"

namespace revision_processor {

// For each story part: drops w:pStyle naming a style whose w:type is not
// "paragraph", merges adjacent tables with equal full keys, drops empty
// w:rPr under w:r or w:pPr, then empty w:pPr under w:p. Stores only parts
// it changed.
void tidy_story_parts(opc::PartFs& package, const std::vector<std::string>& story_parts);

}  // namespace revision_processor
