// Canonical style ids: the id Word gives a style of a given name, the
// renaming of a styles part's styles to those ids, and the ids of their own
// given to the modified document's styles whose ids the original gives
// other styles.
#pragma once

#include <array>
#include <map>
#include <set>
#include <span>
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
// Nor any id a rename in taken gives.
TypedStyleRenames clashing_style_ids(const xmllinq::Dom& dom, xmllinq::NodeId original_root,
                                     xmllinq::NodeId modified_root, const TypedStyleRenames& taken = {});
// The values among those given that the attributes of a local name (any
// prefix) hold in the texts, read as written.
std::set<std::string_view> attribute_values_among(std::span<const std::string_view> texts, std::string_view local,
                                                  const std::set<std::string_view>& among);
// How undefined references are read against the ids the redline will hold:
// whether its styles take the ids Word gives their names (so that a style
// may come to stand under an id neither document gives it), and the renames
// the other document's own undefined references took.
struct UndefinedIdReading {
  bool canonical_ids = false;
  const TypedStyleRenames* shared = nullptr;
};
// The ids the original gives styles of a type that the modified document
// defines no style of that type under, where its texts name the id as a
// value: each such reference reads as an undefined style in the modified,
// so each takes an id neither document uses nor is taken (the id numbered
// on). Where the redline's styles take canonical ids, the id Word gives a
// style's name in either document is one it may define too, and such ids
// are used; a reference shared renames already takes that rename.
TypedStyleRenames undefined_style_ids(const xmllinq::Dom& dom, xmllinq::NodeId original_root,
                                      xmllinq::NodeId modified_root, std::span<const std::string_view> texts,
                                      const std::set<std::string>& taken, const UndefinedIdReading& reading = {});
// Renames below root, by type: the w:styleId of w:style elements, their
// w:basedOn and w:next (their own type) and w:link (a paragraph style's the
// character style's, and back); w:pStyle (paragraph styles), w:rStyle
// (character), w:tblStyle (table), w:numStyleLink and w:styleLink
// (numbering). Iterative; whether anything changed.
bool rename_styles_by_type(xmllinq::Dom& dom, xmllinq::NodeId root, const TypedStyleRenames& renames);
// Gives the modified document's clashing styles ids of their own, and its
// references to ids it leaves undefined and the original defines ids
// neither uses, in its styles part and in the parts its main part relates
// that name styles (headers, footers, notes, comments, numbering); the
// renames, which its main part, left as it stands, still needs. The new
// ids are none a rename in taken gives, but that an undefined reference
// taken renames takes the same rename. With canonical_ids, an id is
// defined where a style's name gives it in the redline.
TypedStyleRenames give_clashing_styles_ids_of_their_own(opc::PartFs& modified, const opc::PartFs& original,
                                                        const TypedStyleRenames& taken = {},
                                                        bool canonical_ids = false);
// The same for one document's references to ids it leaves undefined and
// the other defines, alone: an undefined style reads as none in the
// document, and would read as the other's once the redline holds both.
TypedStyleRenames give_undefined_references_ids_of_their_own(opc::PartFs& package, const opc::PartFs& other,
                                                             bool canonical_ids = false);

}  // namespace document_comparer
