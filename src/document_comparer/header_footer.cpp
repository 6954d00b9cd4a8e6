#include "document_comparer/header_footer.h"

namespace document_comparer {

void adopt_revised_header_footer(xmllinq::Dom&, xmllinq::NodeId, const opc::PartFs&, opc::PartFs&, std::string_view,
                                 const comparer::DuzAzizazuvSettings&) {}

HeaderFooterSlots final_header_footer_slots(const opc::PartFs&) { return {}; }

void strip_final_sectpr_inherited_header_footer(xmllinq::Dom&, xmllinq::NodeId, const HeaderFooterSlots&) {}

void mark_a_only_hf_content_as_deleted(opc::PartFs&, const opc::PartFs&, const opc::PartFs&,
                                       const comparer::DuzAzizazuvSettings&) {}

std::vector<std::tuple<std::string, std::string, std::string>> header_footer_refs(const opc::PartFs&) { return {}; }

void mark_hf_part_content_as_deleted(opc::PartFs&, std::string_view, const comparer::DuzAzizazuvSettings&) {}
void mark_adopted_hf_content_as_inserted(opc::PartFs&, std::string_view, const comparer::DuzAzizazuvSettings&) {}

xmllinq::NodeId hf_revision_element(xmllinq::Dom& dom, const xmllinq::XName& name, std::string_view, std::string_view,
                                    std::uint32_t& counter) {
  ++counter;
  return dom.new_element(name);
}

std::pair<std::uint32_t, std::vector<HeaderFooterRef>> header_footer_refs_by_section(const opc::PartFs&) {
  return {0, {}};
}

std::vector<xmllinq::NodeId> section_props(const xmllinq::Dom&, xmllinq::NodeId) { return {}; }

std::optional<SectionMap> section_pairing(std::string_view, std::uint32_t, std::uint32_t) { return std::nullopt; }

bool section_break_marked(const xmllinq::Dom&, xmllinq::NodeId, const xmllinq::XName&) { return false; }

std::optional<std::uint32_t> surviving_section(const SectionMap&, const OriginalKeys&, const HeaderFooterRef&) {
  return std::nullopt;
}

std::optional<std::string> pair_header_footer(const opc::PartFs&, const opc::PartFs&,
                                              const std::vector<HeaderFooterRef>&, const HeaderFooterRef&,
                                              std::uint32_t, const MappedSection&) {
  return std::nullopt;
}

std::string story_text(const xmllinq::Dom&, xmllinq::NodeId) { return {}; }

std::expected<void, opc::PackageError> compare_header_footer_pairs(const opc::PartFs&, const opc::PartFs&,
                                                                   opc::PartFs&, std::string_view,
                                                                   const comparer::DuzAzizazuvSettings&) {
  return {};
}

bool part_rels_agree(const opc::PartFs&, std::string_view, const opc::PartFs&, std::string_view, std::string_view) {
  return false;
}

std::optional<std::string> carry_revised_part_relationships(opc::PartFs&, std::string_view, const opc::PartFs&,
                                                            std::string_view, std::string_view) {
  return std::nullopt;
}

void delete_story_closing_mark(xmllinq::Dom&, xmllinq::NodeId, const comparer::DuzAzizazuvSettings&) {}

}  // namespace document_comparer
