// Strict-validity repairs: Strict-style values and names, and invalid forms
// inherited from the inputs, rewritten to what Transitional accepts.
#pragma once

#include <array>
#include <string_view>

#include "xmllinq/dom.h"
#include "xmllinq/name.h"

namespace comparer::finalize {

// The 12 conditional-format flag attributes of w:cnfStyle, in w:val order.
extern const std::array<std::string_view, 12> CNF_FLAGS;

// Conditional-format values, drawing percentages, out-of-range paragraph and
// text ids, shapes in the wrong namespace, old text-box namespace,
// start/end justification and DrawingML percentages, in that order.
void fix_strict_validity_artifacts(xmllinq::Dom& tree, xmllinq::NodeId root);

// Moves the wp-namespace element children below element (a w:drawing is not
// entered) into the target namespace.
void remap_drawing_namespace(xmllinq::Dom& tree, xmllinq::NodeId element, std::string_view target_ns,
                             const xmllinq::XName& stop);

// Drops unqualified attributes of w elements, gives w:shd and w:color their
// w:val, removes highlighting from numbering-level run properties.
void repair_inherited_invalidity(xmllinq::Dom& tree, xmllinq::NodeId root);

// fix_strict_validity_artifacts, then repair_inherited_invalidity, with the
// element walks they share taken once.
void repair_strict_and_inherited_invalidity(xmllinq::Dom& tree, xmllinq::NodeId root);

// The same, with every element's attributes in the internal annotation
// namespace dropped in the shared walk (remove_vovevizeda_scratch_markup
// taken with it: no repair reads, copies or makes one).
void repair_strict_and_inherited_invalidity_dropping_scratch(xmllinq::Dom& tree, xmllinq::NodeId root);

}  // namespace comparer::finalize
