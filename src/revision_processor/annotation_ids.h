// Bookmark and comment ids renumbered 0, 1, 2 ... in order of first use
// across the story parts, the comments part made to agree.
#pragma once

#include <string>
#include <vector>

#include "opc/package.h"
#include "revision_processor/comments.h"

namespace revision_processor::annotation_ids {

// Renumbers w:bookmarkStart/End, w:commentRangeStart/End and
// w:commentReference ids in the story parts (in the order given) and the
// w:comment ids of the comments part the main part's relationship names. Ids compare as texts; bookmarks are
// mapped per part, comments across parts, one counter for both. Only
// changed story parts are stored.
void renumber(opc::PartFs& package, const std::vector<std::string>& story_parts);
void renumber(comments::Trees& trees, const std::vector<std::string>& story_parts);

}  // namespace revision_processor::annotation_ids
