/*
 * Answers the parts interface without doing any work: no element expects a relationship type, no
 * relationship counts as external, and the carrying and reconciling calls leave packages and
 * documents untouched.
 */
#include "comparer/parts.h"

namespace comparer::parts {

std::optional<std::string_view> required_rel_type_suffix(std::string_view) { return std::nullopt; }

bool is_external_relationship(std::string_view, std::string_view) { return false; }

// The source name comes back as it is, whether or not the redline holds it.
std::string dest_uri_for_reconciled_part(const opc::PartFs&, std::string_view source_part, std::string_view) {
  return std::string(source_part);
}

void carry_subtree_relationships(opc::PartFs&, std::string_view, const opc::PartFs&, std::string_view,
                                 xmllinq::Dom&, xmllinq::NodeId, CarriedParts*) {}

void reconcile_dangling_relationships(xmllinq::Dom&, xmllinq::NodeId, opc::PartFs&, std::string_view,
                                      const opc::PartFs&, const opc::PartFs&) {}

void reconcile_part_relationships(opc::PartFs&, std::string_view, const opc::PartFs&, const opc::PartFs&) {}

}  // namespace comparer::parts
