// Accepting and rejecting the property changes recorded in a styles part.
#pragma once

#include <optional>

#include "xmllinq/dom.h"

namespace revision_processor {

// The property change records of styles: w:pPrChange, w:rPrChange, and the
// w:tblPrChange, w:trPrChange, w:tcPrChange, w:tblPrExChange and
// w:tblGridChange of table styles; w:numberingChange and w:cellMerge marks
// are dropped by both transforms, so every change listed there resolves.
//
// A detached accepted copy of node: every such record left out; nothing
// when node itself is one.
std::optional<xmllinq::NodeId> accept_revisions_for_styles_transform(xmllinq::Dom& dom, xmllinq::NodeId node);

// A detached rejected copy of node: a property element with its record is
// replaced by the rejected copy of the record's first inner element of the
// same name, or left out when the record holds none; nothing when node
// itself is so left out.
std::optional<xmllinq::NodeId> reject_revisions_for_styles_transform(xmllinq::Dom& dom, xmllinq::NodeId node);

}  // namespace revision_processor
