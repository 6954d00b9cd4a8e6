// Inserted paragraph marks at the edge of a run of paragraphs: the last
// paragraph before a table, or before the end of a cell, text box or
// content control, has no following paragraph its text could join when its
// inserted mark is rejected, so the mark that goes is moved back to where
// the inserted paragraphs begin.
#pragma once

#include <cstdint>

#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::finalize {

// For each paragraph y of container that stands right before a w:tbl (or is
// the container's last element, when at_end) and whose content and mark are
// all inserted: walks back over the paragraphs before it that are all
// inserted too, to the first paragraph w whose mark is not inserted. When w
// and y have equal paragraph properties (mark revisions aside):
// - w's mark unchanged: w's mark becomes inserted and y's unchanged;
// - w's mark deleted: w's content leads the paragraph after it, w is
//   dropped and y's mark becomes unchanged.
// Where no such w exists and the table is wholly deleted with a paragraph
// after it, the inserted paragraphs move past the table instead.
// Both readings keep their paragraphs; rejecting all no longer leaves an
// empty paragraph before the table or at the end of the container.
void settle_inserted_edge_marks(xmllinq::Dom& dom, xmllinq::NodeId container, bool at_end);

// For a block content control's content whose last paragraph y has its
// content and mark all deleted, and whose control a paragraph or control
// follows: walks back over the paragraphs before y deleted the same way, to
// the paragraph w whose mark stays. When w and y have equal paragraph
// properties (mark revisions aside), w's mark takes the deletion and y's
// stays; where only the paragraph properties differ and neither holds a
// record, y takes w's with its own in a new record (w:pPrChange). Accepting
// then joins the deleted paragraphs into y, inside the control, where it
// joined y with the next control's first paragraph.
void settle_deleted_edge_marks(xmllinq::Dom& dom, xmllinq::NodeId sdt_content, const DuzAzizazuvSettings& settings,
                               std::uint32_t& revision_id);

}  // namespace comparer::finalize
