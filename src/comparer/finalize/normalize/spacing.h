// Paragraph spacing passes of the finishing stage: redundant default
// spacing, incomplete spacing, single-line list spacing, the trailing empty
// paragraph's spacing as a property change, and default justification and
// spacing property-change clean-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::finalize {

// One attribute as (namespace URI, local name, value).
struct AttrTriple {
  std::string ns;
  std::string local;
  std::string value;
  auto operator<=>(const AttrTriple&) const = default;
};

// The default paragraph lines of the original and the modified document.
using DefaultLines = std::pair<std::optional<std::string>, std::optional<std::string>>;

// Removes w:spacing that restates the default 1.15-line spacing (and its
// same twin in the recorded old properties) below root.
void strip_redundant_demo_default_spacing(xmllinq::Dom& tree, xmllinq::NodeId root,
                                          const DefaultLines& default_lines);

// Completes w:spacing with a line rule but no line, or a line but no rule.
void normalize_incomplete_spacing(xmllinq::Dom& tree, xmllinq::NodeId root);

// Wholly inserted numbered one-word paragraphs whose text occurs at least
// three times get single-line list spacing.
void single_space_repeated_short_inserted_list_items(xmllinq::Dom& tree, xmllinq::NodeId root);

// True when the first w:spacing of ppr is line "240", rule "auto" and no
// space before or after.
bool spacing_is_list_single_line(const xmllinq::Dom& tree, xmllinq::NodeId ppr);

// The w-namespace attributes of element as triples, sorted.
std::vector<AttrTriple> sorted_attributes(const xmllinq::Dom& tree, xmllinq::NodeId element);

// True when sorted_attributes of element equals list.
bool same_sorted_attributes(const xmllinq::Dom& tree, xmllinq::NodeId element,
                            const std::vector<AttrTriple>& list);

// Moves the direct spacing of the body's trailing empty unrevised paragraph
// into a new w:pPrChange (w:id, w:author, w:date) unless it matches the
// modified document's final spacing.
void trailing_empty_spacing_to_pprchange(xmllinq::Dom& tree, xmllinq::NodeId document_root,
                                         const std::optional<std::vector<AttrTriple>>& revised_final_spacing,
                                         const DuzAzizazuvSettings& settings, std::uint32_t& next_id);

// Removes default justification and property changes that record nothing
// worth keeping from the body's paragraphs.
void cleanup_spacing_and_default_jc(xmllinq::Dom& tree, xmllinq::NodeId document_root);

}  // namespace comparer::finalize
