/*
 * Spacing passes and queries whose answers don't depend on the tree: the passes leave it and the
 * revision counter as they are, no spacing counts as a list's single line, the sorted attribute
 * list is empty and the comparison is false.
 */
#include "comparer/finalize/spacing.h"

namespace comparer::finalize {

void strip_redundant_demo_default_spacing(xmllinq::Dom&, xmllinq::NodeId, const DefaultLines&) {}
void normalize_incomplete_spacing(xmllinq::Dom&, xmllinq::NodeId) {}
void single_space_repeated_short_inserted_list_items(xmllinq::Dom&, xmllinq::NodeId) {}
bool spacing_is_list_single_line(const xmllinq::Dom&, xmllinq::NodeId) { return false; }
std::vector<AttrTriple> sorted_attributes(const xmllinq::Dom&, xmllinq::NodeId) { return {}; }
bool same_sorted_attributes(const xmllinq::Dom&, xmllinq::NodeId, const std::vector<AttrTriple>&) { return false; }
void trailing_empty_spacing_to_pprchange(xmllinq::Dom&, xmllinq::NodeId, const std::optional<std::vector<AttrTriple>>&, const DuzAzizazuvSettings&, std::uint32_t&) {}
void cleanup_spacing_and_default_jc(xmllinq::Dom&, xmllinq::NodeId) {}

}  // namespace comparer::finalize
