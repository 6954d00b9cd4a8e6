// Rejection by reversal: old properties restored from their change records,
// structure that exists only through an insertion dropped, the remaining
// revision markup reversed (insertions and deletions, move sources and
// destinations swapped), rsids removed, and the result accepted.
#pragma once

#include <optional>

#include "xmllinq/dom.h"
#include "xmllinq/name.h"

namespace revision_processor {

// Rejects every tracked revision of the story at root and returns the root
// to use in its place: root itself (rsids removed) when it holds no
// revision, else a new detached element; the tree under root is left as it
// was. A broken internal invariant throws util::stop::InternalStop.
xmllinq::NodeId reject_revisions_document(xmllinq::Dom& dom, xmllinq::NodeId root);

// The restoring copy of node: property elements with a change record become
// their old version (a paragraph's mark properties and section break, a
// section's header and footer references, live revision marks of a row or a
// paragraph mark and frozen records kept), inserted numbering and cells
// dropped, numbering changes and cell marks removed. Nothing when node itself
// is dropped. Reads the source only.
std::optional<xmllinq::NodeId> reject_revisions_for_part_transform(xmllinq::Dom& dom, xmllinq::NodeId node);

// The reversing copy of node: w:ins and w:del swapped (paragraph-mark and
// row markers replaced by empty opposite markers, others keeping their
// content without attributes), move halves, move range and custom XML range
// marks swapped, w:delText and w:delInstrText made live. Reads the source only.
xmllinq::NodeId reverse_revisions_transform(xmllinq::Dom& dom, xmllinq::NodeId node);

// Deep copies of from's element children in the frozen-revision namespace,
// in order, put first in to (at_front) or appended.
void carry_kept_revisions(xmllinq::Dom& dom, xmllinq::NodeId from, xmllinq::NodeId to, bool at_front);

}  // namespace revision_processor
