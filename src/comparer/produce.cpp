/*
 * Gives the produce interface minimal answers: the list-building steps return empty lists, and the
 * tagging and alignment steps leave their input as it stands. Three functions do use the Dom, one
 * to create a bare element and two to put a given child in front of the others.
 */
#include "comparer/produce.h"

namespace comparer::produce {

std::vector<ComparisonUnitAtom> flatten_to_comparison_unit_atom_list(
    const Dom&, const std::vector<CorrelatedSequence>&) {
  return {};
}

std::vector<ComparisonUnitAtom> flatten_atoms(const std::vector<ComparisonUnit>&) { return {}; }

void assemble_ancestor_unids(Dom&, std::vector<ComparisonUnitAtom>&) {}

void align_content_control_ancestry(Dom&, std::vector<ComparisonUnitAtom>&) {}

int authored_control_match_strength(const Dom&, NodeId, NodeId) { return 0; }

std::optional<std::size_t> atom_in_textbox(const Dom&, const ComparisonUnitAtom&) {
  return std::nullopt;
}

std::vector<NodeId> produce_new_wml_markup_from_correlated_sequence(
    Dom&, const std::vector<ComparisonUnitAtom>&, const DuzAzizazuvSettings&, std::uint32_t&) {
  return {};
}

std::vector<NodeId> coalesce_recurse(Dom&, const AtomRefs&, std::size_t,
                                     const DuzAzizazuvSettings&, std::uint32_t&) {
  return {};
}

void tag_status(Dom&, NodeId, comparer::CorrelationStatus, const ComparisonUnitAtom&) {}

void delete_text_in_opaque(Dom&, NodeId, comparer::CorrelationStatus) {}

// The result has only the name of source, without its attributes or children. The name is
// dereferenced directly, so source must be a node that has one.
NodeId reconstruct_element(Dom& dom, const AtomRefs&, NodeId source,
                           std::span<const std::string_view>, std::size_t,
                           const DuzAzizazuvSettings&, std::uint32_t&) {
  return dom.new_element(*dom.name(source));
}

std::string props_signature(const Dom&, NodeId) { return {}; }

// Properties go in front of content already in the row or cell, where WordprocessingML expects
// them.
void place_row_cell_props(Dom& dom, NodeId row_or_cell, NodeId props) {
  dom.add_first(row_or_cell, props);
}

void add_tblpr_child_in_order(Dom& dom, NodeId tbl_pr, NodeId child) { dom.add_first(tbl_pr, child); }

void convert_outer_math_wraps_to_internal(Dom&, NodeId, const DuzAzizazuvSettings&) {}

}  // namespace comparer::produce
