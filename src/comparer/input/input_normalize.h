// comparer input, input normalisation: the two passes that bring an input
// story into the form the comparison works on, run before anything else of
// the comparison touches it.
#pragma once

#include "xmllinq/dom.h"

namespace comparer::input {

// Replaces every mc:AlternateContent at or below root (listed once, before
// any change) by the children of its chosen branch: the first mc:Choice
// whose Requires prefixes are all in scope (or that has no Requires), else
// the first mc:Fallback. Alternatives holding or inside DrawingML or VML
// content (w:drawing, w:pict), those with a choice that requires Word's
// symbol extension (w16se: an emoji and its plain-text fallback, which the
// readers take as the character) and those without a usable branch stay
// whole.
void resolve_alternate_content(xmllinq::Dom& dom, xmllinq::NodeId root);

// Detaches from every w:sdtPr below root the WordprocessingML children that
// are not on the kept list (id, rPr, tag, lock, alias, placeholder, ...);
// children in other namespaces stay.
void sanitize_sdt_properties(xmllinq::Dom& dom, xmllinq::NodeId root);

}  // namespace comparer::input
