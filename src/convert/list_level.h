// Applying a list level's layout to a numbered paragraph: indents, tab
// stops, alignment, and the formatting of its label.
#pragma once

#include "convert/numbering.h"
#include "convert/styles.h"
#include "xmllinq/dom.h"

namespace convert {

// Changes the paragraph's resolved formatting by the level (the paragraph's
// own indents and alignment, and a numbering style's indents, win) and
// returns the label's run style: the base style with the paragraph mark's
// run properties and the level's label formatting. Without a level only the
// label style is made.
RunStyle apply_list_level(const xmllinq::Dom& dom, xmllinq::NodeId paragraph,
                          const StyleSheet& styles, const NumLevel* level,
                          ParaStyle& para, const RunStyle& base);

}  // namespace convert
