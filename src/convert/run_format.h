// Run formatting: one w:rPr applied on top of a run style, and the colour a
// w:shd paints.
#pragma once

#include <optional>

#include "convert/styles.h"
#include "convert/theme.h"
#include "xmllinq/dom.h"

namespace convert {

// Applies the properties of a w:rPr (found among its descendants, skipping
// recorded property changes) to a run style; what it does not mention
// stays, except underline when w:u exists, strike-through (always written)
// and highlight. Character spacing is held to the length limit.
void apply_rpr(const xmllinq::Dom& dom, xmllinq::NodeId r_pr, RunStyle& style, const ThemeFonts& theme);

// The colour a w:shd paints (fill, solid or percentage pattern), or nothing.
std::optional<Rgb> shd_paint(const xmllinq::Dom& dom, xmllinq::NodeId shd);

}  // namespace convert
