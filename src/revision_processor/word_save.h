// Header and footer parts no section refers to any more, dropped.
#pragma once

#include "opc/package.h"
#include "revision_processor/comments.h"

namespace revision_processor::word_save {

// Removes every header and footer relationship of the main part whose id no
// w:headerReference or w:footerReference of the main part names (old section
// properties included), with the part it targets unless something else
// still targets it. Never rewrites the main part.
void drop_unreferenced_headers_footers(opc::PartFs& package);
// The same over trees the passes before it share (the main part read from them).
void drop_unreferenced_headers_footers(comments::Trees& trees);

}  // namespace revision_processor::word_save
