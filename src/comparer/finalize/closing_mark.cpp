/*
 * Each function answers a constant or returns at once, without reading its arguments, so the tree
 * stays as it was and a revision counter passed by reference keeps its value.
 */
#include "comparer/finalize/closing_mark.h"

namespace comparer::finalize {

void closing_mark_takes_revised_mark_formatting(xmllinq::Dom&, xmllinq::NodeId, xmllinq::NodeId, const DuzAzizazuvSettings&, std::uint32_t&) {}
// True for any pair, also when one side is absent and the other is not.
bool paragraph_mark_properties_equal(xmllinq::Dom&, std::optional<xmllinq::NodeId>, std::optional<xmllinq::NodeId>) { return true; }
std::vector<std::string> nested_property_signatures(const xmllinq::Dom&, std::optional<xmllinq::NodeId>) { return {}; }
std::string paragraph_mark_signature(const xmllinq::Dom&, xmllinq::NodeId) { return {}; }
std::optional<xmllinq::NodeId> change_old_properties(const xmllinq::Dom&, xmllinq::NodeId) { return std::nullopt; }
bool normalizes_to(xmllinq::Dom&, std::string_view, xmllinq::NodeId) { return false; }
// False even when both ids name the same node, so a caller cannot count on a node matching itself.
bool same_section_identity(xmllinq::Dom&, xmllinq::NodeId, xmllinq::NodeId) { return false; }
// The list is empty whatever names are asked for.
std::vector<xmllinq::NodeId> children_named(const xmllinq::Dom&, xmllinq::NodeId, std::span<const xmllinq::XName>) { return {}; }
void closing_mark_takes_revised_properties_early(xmllinq::Dom&, xmllinq::NodeId, xmllinq::NodeId, xmllinq::NodeId, const DuzAzizazuvSettings&, std::uint32_t&) {}
void closing_mark_takes_revised_properties(xmllinq::Dom&, xmllinq::NodeId, xmllinq::NodeId, xmllinq::NodeId, const DuzAzizazuvSettings&, std::uint32_t&) {}

}  // namespace comparer::finalize
