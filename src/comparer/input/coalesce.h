// comparer input, coalescing: merges adjacent runs with equal run
// properties and equal pre-revision stamps, and adjacent single-run w:del
// wrappers of the same author, date and properties, into one.
#pragma once

#include <string>

#include "xmllinq/dom.h"

namespace comparer::input {

// The key that decides what merges: "Wt..." or "WinstrText..." for a run
// with one content element, "Wdel..." for a w:del holding one deleted
// item, "DontConsolidate" for everything else.
std::string coalesce_key(const xmllinq::Dom& dom, xmllinq::NodeId child);

// Coalesces every w:p below root in place (the paragraphs keep their
// identity and attributes; paragraphs nested in another are not entered).
void coalesce_all_paragraphs(xmllinq::Dom& dom, xmllinq::NodeId root);

// A new detached coalesced copy of one paragraph; the paragraph is untouched.
xmllinq::NodeId coalesce_adjacent_runs(xmllinq::Dom& dom, xmllinq::NodeId paragraph);

}  // namespace comparer::input
