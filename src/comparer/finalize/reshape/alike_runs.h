// What a replacement holds alike on both sides: a word running on from one
// run into the next, edited in its first run only, is deleted and inserted
// whole, run by run, so its last run stands deleted and inserted again with
// the same text and look; a replaced plural possessive ("parties’" for
// "owners’") takes the quote both words end in into the change.
#pragma once

#include "xmllinq/dom.h"

namespace comparer::finalize {

// For each stretch of a paragraph's children under root that are deletions
// and insertions (w:del and w:ins holding runs, one after another): while
// the stretch's last deletion and last insertion hold the same plain text
// runs with equal properties, by one author at one time, the deletion goes
// and the insertion's runs stand unchanged after the stretch; the same for
// its first deletion and first insertion, before the stretch. Then, when
// the stretch's last deletion and last insertion both end in a right single
// quote after other text, in runs of equal properties, the quote leaves
// both and stands unchanged after the stretch. Accepting reads the
// insertions then what stands after them, rejecting the deletions then the
// same, as before.
void keep_runs_alike_on_both_sides(xmllinq::Dom& dom, xmllinq::NodeId root);

}  // namespace comparer::finalize
