#include "document_comparer/styles.h"

namespace document_comparer {

std::string default_paragraph_line(std::string_view) { return "240"; }

ParaSpacing effective_para_spacing(const Dom&, NodeId, const StyleMap&, std::string_view,
                                   std::optional<std::string_view>) {
  return ParaSpacing{{"0", false}, {"0", false}, {"240", false}, {"auto", false}};
}

std::int32_t ppr_child_rank(std::string_view) { return -1; }
std::int32_t style_child_rank(std::string_view) { return -1; }

void insert_child_by_rank(Dom& dom, NodeId parent, NodeId child, std::string_view, std::int32_t (*)(std::string_view)) {
  dom.add(parent, child);
}

std::optional<std::string> referenced_theme_part(const opc::PartFs&, std::string_view) { return std::nullopt; }
void adopt_revised_styles_chrome(opc::PartFs&, const opc::PartFs&, std::string_view) {}
std::optional<StyleMatchKey> style_match_key(const Dom&, NodeId) { return std::nullopt; }
bool remap_style_refs(Dom&, NodeId, const StyleRenameMap&) { return false; }

// Style-definition reconciliation: not built yet; each pass leaves the
// styles as they are.
StyleRenameMap canonicalize_style_ids(Dom&, NodeId) { return {}; }
void factory_scaffold_bake_b_styles(Dom&, NodeId, const comparer::DuzAzizazuvSettings&) {}
void materialize_builtin_paragraph_defaults(Dom&, NodeId) {}
StyleRenameMap copy_missing_styles_by_name(Dom&, NodeId, NodeId) { return {}; }
void adopt_missing_styles_structure(Dom&, NodeId, NodeId) {}
InheritedOnly inherited_only_style_changes(const Dom&, NodeId, NodeId, NodeId) { return {}; }
std::vector<NodeId> styles_the_revision_lacks(const Dom&, NodeId, NodeId) { return {}; }
bool merge_revised_style_definitions(Dom&, NodeId, NodeId, const comparer::DuzAzizazuvSettings&,
                                     const std::set<StyleMatchKey>&, const InheritedOnly&) {
  return false;
}
bool merge_normal_style_spacing(Dom&, NodeId, NodeId, const comparer::DuzAzizazuvSettings&) { return false; }
bool merge_normal_style_rpr(Dom&, NodeId, NodeId, const comparer::DuzAzizazuvSettings&) { return false; }
bool prune_normal_rpr_context_equal_attrs(Dom&, NodeId) { return false; }
bool bake_bothsides_dd_disabling_neutralizers(Dom&, NodeId, NodeId) { return false; }
bool cascade_normal_change_to_based_styles(Dom&, NodeId, const comparer::DuzAzizazuvSettings&) { return false; }
bool normalize_word_paragraph_style_line(Dom&, NodeId) { return false; }
bool align_paragraph_style_fonts_with_normal(Dom&, NodeId) { return false; }
bool resolve_redefined_style_metrics(Dom&, NodeId, NodeId) { return false; }
bool complete_root_style_change_records(Dom&, NodeId, const comparer::DuzAzizazuvSettings&) { return false; }
bool complete_based_style_change_records(Dom&, NodeId, NodeId) { return false; }
bool remove_inherited_only_style_records(Dom&, const InheritedOnly&) { return false; }
bool restore_styles(Dom&, NodeId, const std::vector<NodeId>&) { return false; }
bool reresolve_theme_color_hexes(Dom&, NodeId, std::string_view) { return false; }

void merge_styles_and_numbering(opc::PartFs&, const opc::PartFs&, std::string_view,
                                const comparer::DuzAzizazuvSettings&, StylesState&) {}
void remap_package_style_refs(opc::PartFs&, std::string_view, const StyleRenameMap&) {}
void pin_inserted_paragraph_spacing(opc::PartFs&, const opc::PartFs&, std::string_view) {}

}  // namespace document_comparer
