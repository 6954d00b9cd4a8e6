// Tabs written two ways: a positional tab (w:ptab) that puts the text
// after it at the centre or the right of the margins, and a plain tab
// (w:tab) that the paragraph's own tab stops send to the same place.
// Before a story is compared, a positional tab of the original that the
// modified document writes as a plain tab is rewritten as one, so that the
// same line reads alike on both sides.
#pragma once

#include <optional>

#include "opc/package.h"
#include "xmllinq/dom.h"

namespace document_comparer {

// The width between the margins shared by every section of the package's
// main part, in twips; nothing where the sections differ, one names a
// gutter, or the part cannot be read.
std::optional<long long> shared_text_width(const opc::PartFs& package);

// The same, read from the body of the package's main part as the tree
// holds it.
std::optional<long long> shared_text_width(const xmllinq::Dom& dom, xmllinq::NodeId body);

// Rewrites, under story_a (a story of the package original, whose sections
// share text_width), the positional tabs of each paragraph as plain tabs
// where all of these hold: each is aligned to the centre or the right of
// the margins; the paragraph holds no plain tab; its tab stops, read
// through its style and the styles that style rests on, are one stop per
// positional tab in the paragraph's order, a centre stop at half the text
// width for a centred one and a right stop at the text width for a right
// one, each with the tab's leader; the paragraph is no list paragraph and
// reads left to right; and story_b holds a paragraph of the same text with
// plain tabs in those places. True when a tab was rewritten.
bool align_tab_forms(xmllinq::Dom& dom, xmllinq::NodeId story_a, xmllinq::NodeId story_b,
                     const opc::PartFs& original, long long text_width);

}  // namespace document_comparer
