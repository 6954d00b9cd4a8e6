// unid: element identities. Every element of the stories a comparison works
// on carries pt:Unid, a process-wide unique number written as 32 zero-padded
// lower-case hex digits, so it can be recognised after copies and rebuilds.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "xmllinq/dom.h"

namespace unid {

// The process-wide counter: 1 at start, only ever incremented.
extern std::atomic<std::uint64_t> UNID_COUNTER;

// Takes the next identity (one fetch-and-add) and returns its 32-digit text.
std::string next_unid();

// The 32-digit text of an identity number.
std::string unid_text(std::uint64_t number);

// Gives every descendant element of root without pt:Unid a fresh one, in
// document order; a w:footnote or w:endnote root without one gets the first.
// Existing identities are kept, whatever their values.
void assign_to_all_elements(xmllinq::Dom& dom, xmllinq::NodeId root);

}  // namespace unid
