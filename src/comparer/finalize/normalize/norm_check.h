// Checks of finished redline markup, for tests and diagnostics: the
// paragraph texts a story reads as once every change is accepted or
// rejected, and the invariants every written part keeps (well-formed,
// revision ids 1, 2, 3 in document order, property children in schema
// order).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xmllinq/dom.h"

namespace comparer::finalize {

// The paragraph texts (text and tabs) below root once every change is
// accepted (accept) or rejected: revised content dropped or kept, and a
// paragraph whose mark goes joined to the next one.
std::vector<std::string> paragraph_reading(const xmllinq::Dom& tree, xmllinq::NodeId root, bool accept);

// What breaks the invariants below root: revision ids not numbered 1, 2, 3
// in document order (range ends sharing their start's id, ids of comment
// marks skipped), duplicated ids, property children out of schema order,
// or a paragraph's (run's) first w:pPr (w:rPr) not its first child
// element. Empty when sound.
std::vector<std::string> redline_problems(const xmllinq::Dom& tree, xmllinq::NodeId root);

// As redline_problems for a part's XML text, with well-formedness first.
std::vector<std::string> redline_part_problems(std::string_view xml);

}  // namespace comparer::finalize
