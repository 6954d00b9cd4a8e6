#include "document_comparer/chrome.h"

namespace document_comparer {

const std::string_view FACTORY_SETTINGS_XML = "";
const std::string_view FACTORY_WEB_SETTINGS_XML = "";
const std::string_view FACTORY_FONT_TABLE_XML = "";
const std::string_view FACTORY_THEME_XML = "";

std::optional<std::string> merge_revised_font_table(std::string_view, std::string_view) { return std::nullopt; }
void ensure_factory_package_chrome(opc::PartFs&, std::string_view) {}
void repair_missing_core_relationships(opc::PartFs&, std::string_view) {}
std::optional<std::string> custom_props_part(const opc::PartFs&) { return std::nullopt; }
void merge_custom_properties(opc::PartFs&, const opc::PartFs&) {}
std::optional<std::string> restore_deleted_paragraph_spacing(std::string_view, std::string_view) {
  return std::nullopt;
}
bool is_empty_inserted_paragraph(const xmllinq::Dom&, xmllinq::NodeId) { return false; }
void remove_stray_final_inserted_paragraph(opc::PartFs&, const opc::PartFs&, std::string_view) {}

}  // namespace document_comparer
