#include "document_comparer/finish.h"

namespace document_comparer {

bool is_finished_part(std::string_view, std::string_view) { return false; }

void finish_redline_parts(opc::PartFs&, const opc::PartFs&, std::string_view, const comparer::DuzAzizazuvSettings&,
                          const std::optional<std::pair<std::string, std::string>>&) {}

}  // namespace document_comparer
