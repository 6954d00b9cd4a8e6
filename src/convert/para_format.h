// Paragraph formatting: one w:pPr applied on top of a paragraph style, and
// the border edges of a w:pBdr.
#pragma once

#include <optional>

#include "convert/styles.h"
#include "xmllinq/dom.h"

namespace convert {

// Applies what a w:pPr states (justification, direction, widow control,
// spacing and line rule, borders, indents, contextual spacing, East Asian
// spacing, tab stops, page break before, grid snap, keeps, outline level,
// shading) to a paragraph style; what it does not mention stays. Indents,
// spacing and exact or minimum line heights are held to the length limit.
// `own` marks a paragraph's own properties: spacing it states before or
// after, without saying automatic spacing is on, replaces the automatic
// spacing its style asks for.
void apply_ppr(const xmllinq::Dom& dom, xmllinq::NodeId p_pr, ParaStyle& style, bool own = false);

// The border of one w:pBdr edge; nothing for "nil" or "none".
std::optional<ParaBorder> pbdr_edge(const xmllinq::Dom& dom, xmllinq::NodeId edge);

}  // namespace convert
