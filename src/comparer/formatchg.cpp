/*
 * Holds the table that pairs run property element names with readable names, and format-change
 * functions whose results do not depend on document content. Those that must hand back a node make
 * a fresh, empty w:pPr or w:rPr in the given Dom; the others return empty, false or equal results,
 * and friendly_property_name returns its argument as given.
 */
#include "comparer/formatchg.h"

#include "namespaces.h"

namespace comparer::formatchg {

// Rows stand in byte order of the element name, capitals before small letters: "iCs" comes before
// "imprint". The size is part of the type, so a new row needs the count raised here and wherever
// the array is declared.
const std::array<FriendlyName, 25> FRIENDLY_NAMES = {{
    {"b", "bold"},
    {"bCs", "boldComplex"},
    {"caps", "allCaps"},
    {"color", "color"},
    {"dstrike", "doubleStrikethrough"},
    {"emboss", "emboss"},
    {"highlight", "highlight"},
    {"i", "italic"},
    {"iCs", "italicComplex"},
    {"imprint", "imprint"},
    {"kern", "kerning"},
    {"outline", "outline"},
    {"position", "position"},
    {"rFonts", "font"},
    {"shadow", "shadow"},
    {"shd", "shading"},
    {"smallCaps", "smallCaps"},
    {"spacing", "characterSpacing"},
    {"strike", "strikethrough"},
    {"sz", "fontSize"},
    {"szCs", "fontSizeComplex"},
    {"u", "underline"},
    {"vanish", "hidden"},
    {"vertAlign", "verticalAlign"},
    {"w", "characterWidth"},
}};

void detect_format_changes_in_atom_list(Dom&, std::vector<ComparisonUnitAtom>&, bool) {}

std::string normalize_para_properties(Dom&, NodeId) { return {}; }

// Each call makes a new element and does not attach it; placing it in a tree is left to the
// caller.
NodeId project_para_properties_for_change(Dom& dom, NodeId) {
  return dom.new_element(namespaces::W::p_pr());
}

bool are_run_properties_equal(Dom&, std::optional<NodeId>, std::optional<NodeId>) { return true; }

std::string friendly_property_name(std::string_view local) { return std::string(local); }

NodeId normalize_run_properties(Dom& dom, std::optional<NodeId>) {
  return dom.new_element(namespaces::W::r_pr());
}

std::vector<std::pair<xmllinq::XName, AttrList>> canonical_rpr_spec(const Dom&,
                                                                    std::optional<NodeId>) {
  return {};
}

NodeId build_canonical_rpr(Dom& dom, const std::vector<std::pair<xmllinq::XName, AttrList>>&) {
  return dom.new_element(namespaces::W::r_pr());
}

std::optional<NodeId> get_run_properties_from_atom(const Dom&, const std::vector<NodeId>&) {
  return std::nullopt;
}

std::vector<std::string> get_changed_property_names(Dom&, std::optional<NodeId>,
                                                    std::optional<NodeId>) {
  return {};
}

bool is_para_comparison_noise(const Dom&, NodeId) { return false; }

std::string para_property_signature(Dom&, NodeId) { return {}; }

std::string prop_signature(Dom&, NodeId) { return {}; }

std::optional<NodeId> projected_ppr_jc(const Dom&, NodeId) { return std::nullopt; }

std::string normalize_para_properties_without_jc(Dom&, NodeId) { return {}; }

std::optional<NodeId> project_jc_only_from(Dom&, NodeId) { return std::nullopt; }

}  // namespace comparer::formatchg
