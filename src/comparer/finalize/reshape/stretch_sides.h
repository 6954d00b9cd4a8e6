// One replacement read as one: where a paragraph's deletions and insertions
// follow one another with nothing unchanged between them, the comparison may
// give them in turns (inserted, deleted, inserted, deleted), which reads as
// several edits where one passage was replaced by another.
#pragma once

#include "xmllinq/dom.h"

namespace comparer::finalize {

// For each stretch of a paragraph's children under root that are deletions
// and insertions (w:del and w:ins, one after another) of one author at one
// time, with both kinds in turns (three or more, the kind changing more
// than once): the wrappers of the stretch's first kind come first, then
// the others, each kind in its own order, and the wrappers of one kind that
// now stand together become one (the later ones' content moved into the
// first). A stretch holding a field character, a field instruction or a
// simple field is left as it is. Accepting reads the insertions in their
// order and rejecting the deletions in theirs, as before.
void group_stretch_sides(xmllinq::Dom& dom, xmllinq::NodeId root);

}  // namespace comparer::finalize
