// validate: the validation's own checks over one opened package (ring 1) and
// the comment graph, with the small scans that repair shares.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "validate/finding.h"

namespace validate {

// The twelve steps in order: content types and well-formedness, repeated
// relationships, relationship ids and targets, picture bullets, revision and
// drawing ids, w14 ids, text under the wrong wrapper, deleted text outside a
// deletion, bookmarks in single-value controls, the comment graph,
// markup-compatibility prefixes, runs outside paragraphs. Never fails.
std::vector<Finding> ring1(const opc::PartFs& package);

// The comment graph: anchors of the main part against the comments part and
// the three extension parts, their relationships and content types.
void check_comment_graph(const opc::PartFs& package, std::vector<Finding>& findings);

// Counts of the w:id values of the w:{local_name} elements below root
// (those under mc:Fallback and those without w:id not counted).
std::map<std::string, std::size_t> comment_id_counts(const Dom& dom, NodeId root, std::string_view local_name);

// One w14:paraId or w14:textId value outside 1..0x7FFFFFFF found in a part's
// text: the searched text ('w14:paraId="') and the value as written.
struct OutOfRangeId {
  std::string needle;
  std::string value;
};
std::vector<OutOfRangeId> out_of_range_para_ids(std::string_view text);

// Reads an unsigned 32-bit hexadecimal value (optional "+", leading zeros).
std::optional<std::uint32_t> read_hex32(std::string_view value);

// Whether the nearest del, moveFrom or txbxContent ancestor is a deletion.
bool covered_by_deletion(const Dom& dom, NodeId node);

// A bookmark mark inside a content control holding a single typed value.
struct BookmarkInControl {
  std::string local_name;  // bookmarkStart or bookmarkEnd
  NodeId element;
  std::string kind;  // text, date, picture, comboBox, checkbox, dropDownList
};
std::vector<BookmarkInControl> bookmarks_in_single_value_controls(const Dom& dom, NodeId root);

// The comment part of each row of the family table: the part the main part's
// relationship of that type names when the package holds it, else the usual
// name.
std::vector<std::string> comment_parts(const opc::PartFs& package, std::string_view main);

}  // namespace validate
