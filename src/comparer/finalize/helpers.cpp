#include "comparer/finalize/helpers.h"

namespace comparer::finalize {

std::optional<std::uint32_t> parse_u32_decimal(std::string_view) { return std::nullopt; }
std::string_view trim_ws(std::string_view t) { return t; }
std::size_t count_chars(std::string_view t) { return t.size(); }
std::size_t count_words(std::string_view) { return 0; }
std::uint32_t max_numeric_id(const xmllinq::Dom&, xmllinq::NodeId) { return 0; }
std::vector<xmllinq::NodeId> body_paragraphs(const xmllinq::Dom&, xmllinq::NodeId) { return {}; }
std::string markup_text(const xmllinq::Dom&, xmllinq::NodeId) { return {}; }
bool has_no_markup_text(const xmllinq::Dom&, xmllinq::NodeId) { return true; }
std::vector<xmllinq::NodeId> text_leaves(const xmllinq::Dom&, xmllinq::NodeId) { return {}; }
std::optional<xmllinq::NodeId> run_holding(const xmllinq::Dom&, xmllinq::NodeId, xmllinq::NodeId) { return std::nullopt; }
bool has_deleted_mark(const xmllinq::Dom&, xmllinq::NodeId) { return false; }
std::optional<std::vector<std::pair<std::string, std::string>>> spacing_signature(const xmllinq::Dom&, xmllinq::NodeId) { return std::nullopt; }
void append_empty_ppr_change(xmllinq::Dom&, xmllinq::NodeId, const DuzAzizazuvSettings&, std::uint32_t&) {}

}  // namespace comparer::finalize
