// Canonical style ids: the id Word gives a style of a given name, the
// renaming of a styles part's styles to those ids, and the ids of their own
// given to the modified document's styles whose ids the original gives
// other styles.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "opc/package.h"
#include "xmllinq/dom.h"

namespace document_comparer {

// Lower-case built-in style names (exact keys) and the ids Word gives them,
// sorted by name.
extern const std::array<std::pair<std::string_view, std::string_view>, 61> CANONICAL_STYLE_IDS;

// The id Word derives from a style name: the table's id for a listed name
// (trimmed, ASCII case ignored), else the alphanumeric runs of the name, each
// with its first character upper-cased in full, joined; empty when the name
// has no alphanumeric character.
std::string word_canonical_style_id(std::string_view name);

// Style ids of one document renamed by the type of the style that holds
// them: (w:type, "paragraph" when absent; old id) -> new id.
using TypedStyleRenames = std::map<std::pair<std::string, std::string>, std::string>;

// The modified's styles whose id the original gives only styles of another
// type or name and of another definition (type, base and properties; one
// defined alike is the same style renamed), each given an id neither
// document uses: the id Word derives from its name where that is free, else
// that id (or the old one) numbered on.
TypedStyleRenames clashing_style_ids(const xmllinq::Dom& dom, xmllinq::NodeId original_root,
                                     xmllinq::NodeId modified_root);
// Renames below root, by type: the w:styleId of w:style elements, their
// w:basedOn and w:next (their own type) and w:link (a paragraph style's the
// character style's, and back); w:pStyle (paragraph styles), w:rStyle
// (character), w:tblStyle (table), w:numStyleLink and w:styleLink
// (numbering). Iterative; whether anything changed.
bool rename_styles_by_type(xmllinq::Dom& dom, xmllinq::NodeId root, const TypedStyleRenames& renames);
// Gives the modified document's clashing styles ids of their own in its
// styles part and in the parts its main part relates that name styles
// (headers, footers, notes, comments, numbering); the renames, which its
// main part, left as it stands, still needs.
TypedStyleRenames give_clashing_styles_ids_of_their_own(opc::PartFs& modified, const opc::PartFs& original);

}  // namespace document_comparer
