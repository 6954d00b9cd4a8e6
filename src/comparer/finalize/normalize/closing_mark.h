// The closing paragraph of a redline: its mark formatting and its
// properties take the modified document's, the old ones recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comparer/settings.h"
#include "xmllinq/dom.h"
#include "xmllinq/name.h"

namespace comparer::finalize {

// Gives the target w:pPr's mark run properties the revised w:pPr's, the old
// ones recorded in a w:rPrChange (w:id, w:author, w:date); nothing when
// format tracking is off, a change is already recorded or they are equal.
void closing_mark_takes_revised_mark_formatting(xmllinq::Dom& tree, xmllinq::NodeId target_ppr,
                                                xmllinq::NodeId revised_ppr,
                                                const DuzAzizazuvSettings& settings,
                                                std::uint32_t& next_id);

// Whether two optional mark w:rPr carry equal run properties and equal
// nested property elements.
bool paragraph_mark_properties_equal(xmllinq::Dom& tree, std::optional<xmllinq::NodeId> a,
                                     std::optional<xmllinq::NodeId> b);

// Sorted signatures of the child elements of rpr that have child elements
// (w:rPrChange and annotation elements skipped); empty without rpr.
std::vector<std::string> nested_property_signatures(const xmllinq::Dom& tree,
                                                    std::optional<xmllinq::NodeId> rpr);

// Structural signature of a node, leaving out declarations, annotation and
// rsid attributes and blank text.
std::string paragraph_mark_signature(const xmllinq::Dom& tree, xmllinq::NodeId node);

// The first w:pPr child of a w:pPrChange.
std::optional<xmllinq::NodeId> change_old_properties(const xmllinq::Dom& tree, xmllinq::NodeId ppr_change);

// Whether the normal text of element's paragraph properties equals normal.
bool normalizes_to(xmllinq::Dom& tree, std::string_view normal, xmllinq::NodeId element);

// Whether ppr has a w:sectPr with the same section identity as sect_pr.
bool same_section_identity(xmllinq::Dom& tree, xmllinq::NodeId ppr, xmllinq::NodeId sect_pr);

// For each name in turn, the node's first child element of that name.
std::vector<xmllinq::NodeId> children_named(const xmllinq::Dom& tree, xmllinq::NodeId node,
                                            std::span<const xmllinq::XName> names);

// Closing properties when replaced paragraphs are not merged: the closing
// paragraph (deleted mark, mixed content) of the story takes the modified
// closing properties b, the original's a recorded (w:author, w:id, w:date).
void closing_mark_takes_revised_properties_early(xmllinq::Dom& tree, xmllinq::NodeId story_root,
                                                 xmllinq::NodeId a, xmllinq::NodeId b,
                                                 const DuzAzizazuvSettings& settings,
                                                 std::uint32_t& next_id);

// Closing properties when merging: the target w:pPr takes the normalised
// revised properties, the original's a recorded (w:id, w:author, w:date).
void closing_mark_takes_revised_properties(xmllinq::Dom& tree, xmllinq::NodeId target_ppr,
                                           xmllinq::NodeId a, xmllinq::NodeId revised,
                                           const DuzAzizazuvSettings& settings, std::uint32_t& next_id);

}  // namespace comparer::finalize
