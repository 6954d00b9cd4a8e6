// The last tidy of story parts after resolution: paragraph style references
// to styles of another kind, adjacent tables, empty property elements.
#pragma once

#include <string>
#include <vector>

#include "opc/package.h"
#include "revision_processor/comments.h"

namespace revision_processor {

// For each story part: drops w:pStyle naming a style whose w:type is not
// "paragraph", merges adjacent tables with equal full keys, drops empty
// w:rPr under w:r or w:pPr, then empty w:pPr under w:p. Marks changed only
// the trees it changed.
void tidy_story_parts(comments::Trees& trees, const std::vector<std::string>& story_parts);

}  // namespace revision_processor
