#include "document_comparer/notes.h"

namespace document_comparer {

const std::string_view NOTES_PART_NAMESPACES =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

std::pair<std::string, std::string> notes_part_names(const opc::PartFs&) {
  return {"word/footnotes.xml", "word/endnotes.xml"};
}

std::expected<std::vector<std::string>, opc::PackageError> pre_process_markup(opc::PartFs&, std::uint32_t) {
  return std::vector<std::string>{};
}

void adopt_b_notes_when_a_lacks_separators(opc::PartFs&, const opc::PartFs&, const opc::PartFs&, std::string_view) {}

}  // namespace document_comparer
