// The acceptance pipeline of one story part: every tracked revision of a
// story (w:document, w:hdr, w:ftr, w:footnotes, w:endnotes, w:body or a
// detached wrapper a caller builds) accepted in place by a fixed sequence of
// steps.
#pragma once

#include "revision_processor/tracked.h"
#include "xmllinq/dom.h"

namespace revision_processor {

// Accepts every tracked revision of the story rooted at root and returns the
// root element of the accepted story, which may be a new node: callers go on
// with the returned root. A story without revisions only loses its rsids and
// identity annotations, gets a w:p in every empty cell and loses empty
// w:numPr elements. Schema-valid input never fails; a broken internal
// invariant throws util::stop::InternalStop.
xmllinq::NodeId accept_revisions_for_part_content(xmllinq::Dom& dom, xmllinq::NodeId root);
// The same for a caller that has already asked
// element_has_tracked_revisions::walk of root (tracked is its answer) and
// changed nothing since: the walk is not taken again.
xmllinq::NodeId accept_revisions_for_part_content(xmllinq::Dom& dom, xmllinq::NodeId root, bool tracked);
// The same for a story whose rsids are already gone (rejection's last step
// strips them just before): the one walk that would find none is skipped.
xmllinq::NodeId accept_revisions_for_rsid_free_content(xmllinq::Dom& dom, xmllinq::NodeId root);

}  // namespace revision_processor
