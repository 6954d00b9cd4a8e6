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

// coalesce_all_paragraphs of first, then of second (two separate trees),
// with the same result; where at_once holds and two cores are usable, what
// both trees' coalescing reads is read first, a tree on each core, and the
// paragraphs then coalesced as read.
void coalesce_all_paragraphs_of_both(xmllinq::Dom& dom, xmllinq::NodeId first, xmllinq::NodeId second,
                                     bool at_once);

// A new detached coalesced copy of one paragraph; the paragraph is untouched.
xmllinq::NodeId coalesce_adjacent_runs(xmllinq::Dom& dom, xmllinq::NodeId paragraph);

}  // namespace comparer::input
