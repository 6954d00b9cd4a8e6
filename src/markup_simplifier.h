// markup_simplifier: strips the revision-save identifiers (rsids) Word
// records on paragraphs, runs, rows and sections and lists in the settings.
#pragma once

#include "xmllinq/dom.h"

namespace markup_simplifier {

// Removes the eight WordprocessingML rsid attributes (rsid, rsidDel, rsidP,
// rsidR, rsidRDefault, rsidRPr, rsidSect, rsidTr) from every element of the
// subtree and detaches every w:rsid element below node. Returns false, and
// changes nothing, when node is itself a w:rsid element (the caller drops
// it); true otherwise. Iterative: no recursion per nesting level.
bool remove_rsid_transform(xmllinq::Dom& dom, xmllinq::NodeId node);

// True for the eight rsid attribute names above.
bool is_rsid_attribute(const xmllinq::XName& name);
// True for w:rsid, the element the settings list rsids in.
bool is_rsid_element_name(const xmllinq::XName& name);

}  // namespace markup_simplifier
