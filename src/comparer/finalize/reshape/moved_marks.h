// Paragraph marks of moved paragraphs: a paragraph whose whole content moved
// takes its mark into the move, so that the move reads as one change on each
// side instead of the moved text and a deleted and an inserted mark apart.
#pragma once

#include "xmllinq/dom.h"

namespace comparer::finalize {

// For each paragraph under root whose element content is its properties
// and one move (moved-from or moved-to runs and their range marks, also
// inside links):
// its mark deleted (moved from) or inserted (moved to) becomes moved the
// same way, and a range end closing the paragraph is put right after it, so
// that the mark lies inside the move's range. A story's last paragraph keeps
// its mark unmarked; the deleted or inserted mark before it is left as it
// is, since LibreOffice does not join paragraphs at a moved mark whose text
// stands in the next paragraph.
// A mark that ends a section stays as it is: the break did not move.
// Accepting and rejecting read a moved mark as the deleted or inserted one
// it stands for, so both readings are the same as before. Runs after every
// pass that recognises deleted and inserted marks alone.
void move_marks_of_moved_paragraphs(xmllinq::Dom& dom, xmllinq::NodeId root);

}  // namespace comparer::finalize
