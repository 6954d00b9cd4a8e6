/*
 * Defines three tree passes that leave the Dom unchanged, and a flag table of twelve empty string
 * views.
 */
#include "comparer/finalize/strict_repairs.h"

namespace comparer::finalize {

const std::array<std::string_view, 12> CNF_FLAGS{};
void fix_strict_validity_artifacts(xmllinq::Dom&, xmllinq::NodeId) {}
void remap_drawing_namespace(xmllinq::Dom&, xmllinq::NodeId, std::string_view, const xmllinq::XName&) {}
void repair_inherited_invalidity(xmllinq::Dom&, xmllinq::NodeId) {}

}  // namespace comparer::finalize
