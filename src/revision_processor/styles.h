// Accepting and rejecting the property changes recorded in a styles part.
#pragma once

#include <optional>

#include "xmllinq/dom.h"

namespace revision_processor {

// A detached accepted copy of node: every w:pPrChange and w:rPrChange left
// out; nothing when node itself is one.
std::optional<xmllinq::NodeId> accept_revisions_for_styles_transform(xmllinq::Dom& dom, xmllinq::NodeId node);

// A detached rejected copy of node: a w:pPr (w:rPr) with a w:pPrChange
// (w:rPrChange) is replaced by the rejected copy of the record's first inner
// w:pPr (w:rPr), or left out when the record holds none; nothing when node
// itself is so left out.
std::optional<xmllinq::NodeId> reject_revisions_for_styles_transform(xmllinq::Dom& dom, xmllinq::NodeId node);

}  // namespace revision_processor
