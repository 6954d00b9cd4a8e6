#include "document_comparer/inputs.h"

namespace document_comparer {

std::string main_part_name(const opc::PartFs& package) {
  return package.main_document_part().value_or("word/document.xml");
}

std::optional<std::string> main_part_xml(std::string_view) { return std::nullopt; }

bool docx_has_tracked_changes(std::string_view) { return false; }

std::string normalize_strict_namespaces(std::string_view text) { return std::string(text); }

std::optional<xmllinq::NodeId> merged_body(xmllinq::Dom&, xmllinq::NodeId) { return std::nullopt; }

std::optional<xmllinq::NodeId> parse_part_root(xmllinq::Dom&, const opc::PartFs&, std::string_view) {
  return std::nullopt;
}

}  // namespace document_comparer
