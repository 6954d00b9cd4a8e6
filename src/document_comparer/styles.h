// Styles and numbering of the redline, and the style-definition
// reconciliation: the helpers the package comparison and the paragraph
// spacing passes share, and the reconciliation passes in their fixed order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "comparer/settings.h"
#include "document_comparer/main_tree.h"
#include "opc/package.h"
#include "xmllinq/dom.h"

namespace document_comparer {

using xmllinq::Dom;
using xmllinq::NodeId;

// Style id -> style id.
using StyleRenameMap = std::map<std::string, std::string>;
// styleId -> w:style of one styles part.
using StyleMap = std::map<std::string, NodeId>;
// (type, name) that matches a style across documents.
using StyleMatchKey = std::pair<std::string, std::string>;

// The w:line of the default paragraph style's spacing (basedOn chain), else
// of docDefaults, else "240".
std::string default_paragraph_line(std::string_view styles_text);

// One spacing value and whether it came from the paragraph style's chain or
// the document defaults (clear: the table style's chain or the built-in
// "0", "0", "240", "auto").
struct SpacingValue {
  std::string value;
  bool from_style = false;
};
struct ParaSpacing {
  SpacingValue after, before, line, line_rule;
};
// The after, before, line and lineRule a paragraph gets from its style (and
// its table's style) under one styles part; its own w:pPr is not read.
ParaSpacing effective_para_spacing(const Dom& dom, NodeId styles_root, const StyleMap& styles,
                                   std::string_view paragraph_style, std::optional<std::string_view> table_style);

// Schema rank of a w:pPr child; -1 (largest unsigned) for unknown names.
std::int32_t ppr_child_rank(std::string_view local);
// Schema rank of a w:style child; unknown names rank last.
std::int32_t style_child_rank(std::string_view local);
// Inserts the child before the first child element ranking higher.
void insert_child_by_rank(Dom& dom, NodeId parent, NodeId child, std::string_view local,
                          std::int32_t (*rank)(std::string_view));

// The theme part the main part relates to (existing), if any.
std::optional<std::string> referenced_theme_part(const opc::PartFs& package, std::string_view main_part);

// Copies settings, web settings, font table and people parts the redline
// lacks from the modified, with content types and relationships, and the
// modified's theme where the redline relates none and no part of the
// original names a theme's font or colour.
void adopt_revised_styles_chrome(opc::PartFs& redline, const opc::PartFs& original, const opc::PartFs& modified,
                                 std::string_view main_part);

// The key matching a style across documents, if any.
std::optional<StyleMatchKey> style_match_key(const Dom& dom, NodeId style);

// Rewrites w:pStyle, w:rStyle and w:tblStyle values below root through the
// map; whether anything changed.
bool remap_style_refs(Dom& dom, NodeId root, const StyleRenameMap& map);
// Rewrites the w:styleLink and w:numStyleLink values of a numbering part
// through the map, so that renamed list styles keep their lists; whether
// anything changed.
bool remap_list_style_links(Dom& dom, NodeId root, const StyleRenameMap& map);

// Renames built-in styles to Word's canonical ids; the renames made. A
// style whose id is in keeping keeps it (and its id is taken from the others).
StyleRenameMap canonicalize_style_ids(Dom& dom, NodeId styles_root, const std::set<std::string>& keeping = {});
// Bakes the modified's styles over the factory defaults.
void factory_scaffold_bake_b_styles(Dom& dom, NodeId styles_root, const comparer::DuzAzizazuvSettings& settings);
// The original's styles kept for a modified without a styles part: the
// document defaults become the factory's, and each paragraph style resting
// on no other records, as its properties before, what the original's
// defaults gave it.
void factory_scaffold_bake_a_styles(Dom& dom, NodeId styles_root, const comparer::DuzAzizazuvSettings& settings);
// Gives a styles part that states no document defaults the ones it reads
// as (Times New Roman at ten points, single lines), so that styles the
// other document's defaults would carry read there as they did.
void state_built_in_document_defaults(Dom& dom, NodeId styles_root);
// Writes the built-in paragraph defaults into docDefaults when absent.
void materialize_builtin_paragraph_defaults(Dom& dom, NodeId styles_root);
// Copies the modified's styles the redline lacks, matched by type and name;
// modified id -> redline id of each matched style whose ids differ.
StyleRenameMap copy_missing_styles_by_name(Dom& dom, NodeId redline_root, NodeId modified_root);
// Copies docDefaults and latentStyles the redline lacks.
void adopt_missing_styles_structure(Dom& dom, NodeId redline_root, NodeId modified_root);

// (style element, property name) pairs whose changes are only inherited.
using InheritedOnly = std::set<std::pair<NodeId, std::string>>;
InheritedOnly inherited_only_style_changes(const Dom& dom, NodeId original_root, NodeId redline_root,
                                           NodeId modified_root);
// A redline style the modified lacks: its key and a detached copy.
struct LackingStyle {
  StyleMatchKey key;
  NodeId copy;
};
// The redline's styles whose key the modified's styles part lacks, copied
// as they stand, in document order.
std::vector<LackingStyle> styles_the_revision_lacks(Dom& dom, NodeId redline_root, NodeId modified_root);

class ListShows;
// The lists the redline's styles name (read in the redline's numbering) and
// those the modified's name (in the modified's), read by what they show.
struct StyleLists {
  ListShows& redline;
  ListShows& modified;
};

// The reconciliation passes, in the order the comparison runs them; each
// tells whether it changed anything. With lists, paragraph properties that
// differ only in naming lists that show alike (at the same level) read
// alike.
bool merge_revised_style_definitions(Dom& dom, NodeId redline_root, NodeId modified_root,
                                     const comparer::DuzAzizazuvSettings& settings,
                                     const std::set<StyleMatchKey>& original_keys, const InheritedOnly& inherited,
                                     StyleLists* lists = nullptr);
bool merge_normal_style_spacing(Dom& dom, NodeId redline_root, NodeId modified_root,
                                const comparer::DuzAzizazuvSettings& settings);
bool merge_normal_style_rpr(Dom& dom, NodeId redline_root, NodeId modified_root,
                            const comparer::DuzAzizazuvSettings& settings);
bool prune_normal_rpr_context_equal_attrs(Dom& dom, NodeId redline_root);
bool bake_bothsides_dd_disabling_neutralizers(Dom& dom, NodeId redline_root, NodeId modified_root);
bool cascade_normal_change_to_based_styles(Dom& dom, NodeId redline_root,
                                           const comparer::DuzAzizazuvSettings& settings);
bool normalize_word_paragraph_style_line(Dom& dom, NodeId redline_root);
bool align_paragraph_style_fonts_with_normal(Dom& dom, NodeId redline_root);
// A block it edits that holds no record of its own keeps what it stated
// under one.
bool resolve_redefined_style_metrics(Dom& dom, NodeId redline_root, NodeId modified_root,
                                     const comparer::DuzAzizazuvSettings& settings);
// The numbering roots of the modified and the original, where read.
struct ListLevels {
  std::optional<NodeId> modified, original;
};
// A style the modified rests on another base than the redline keeps: its
// properties state what the modified's chain gives wherever the redline's
// chain reads otherwise, under a record of what it stated before. Where the
// redline's base gives what cannot be stated off, the style rests on the
// modified's base and its record states the original's whole chain. With
// numbering roots, a chain reads the indent its list's level gives beneath
// its styles (the modified's list for both chains of the modified's style,
// the original's for the original's), so an indent the list gives and a
// base states otherwise is stated as the list gives it. An indent of
// nothing on every side and none read alike.
bool pin_properties_of_rebased_styles(Dom& dom, NodeId redline_root, NodeId modified_root,
                                      std::optional<NodeId> original_root,
                                      const comparer::DuzAzizazuvSettings& settings,
                                      const ListLevels& list_levels = {});
// A style the redline rests on another base than the original's, with a
// record of its run properties: where rejecting reads its toggles or its
// underline otherwise than the original's chain gives them (the rejected
// base gives what the original's never did, or the rejection re-encodes a
// toggle against the restored bases), its record states them so that it
// reads as the original; a record that no encoding makes read right keeps
// what it stated.
bool settle_rejected_run_toggles_of_rebased_styles(Dom& dom, NodeId redline_root, NodeId original_root,
                                                   const comparer::DuzAzizazuvSettings& settings);
bool complete_root_style_change_records(Dom& dom, NodeId redline_root, const comparer::DuzAzizazuvSettings& settings);
bool complete_based_style_change_records(Dom& dom, NodeId redline_root, NodeId original_root);
bool remove_inherited_only_style_records(Dom& dom, const InheritedOnly& inherited);
// Puts each copy back over the next redline style with its key when they
// differ; whether any was put back.
bool restore_styles(Dom& dom, NodeId redline_root, std::vector<LackingStyle> lacking);
bool reresolve_theme_color_hexes(Dom& dom, NodeId redline_root, std::string_view theme_text);

// The styles roots of one reconciliation tree.
struct StyleRoots {
  NodeId redline, modified;
  std::optional<NodeId> original;
  ListLevels lists{};
};
// The passes in their order, then the theme colours when a theme text is
// given; whether the redline's styles changed.
bool run_style_reconciliation(Dom& dom, const StyleRoots& roots, const std::set<StyleMatchKey>& original_keys,
                              std::optional<std::string_view> theme_text,
                              const comparer::DuzAzizazuvSettings& settings, StyleLists* lists = nullptr);
// The redline's word/styles.xml reconciled with the modified's (rewritten
// only when a pass changed it), then inserted paragraphs' spacing pinned on
// the same tree.
void reconcile_style_definitions(MainTree& main, const opc::PartFs& original, const opc::PartFs& modified,
                                 const comparer::DuzAzizazuvSettings& settings, StyleLists* lists = nullptr);

// State the styles and numbering steps pass on within one comparison.
struct StylesState {
  StyleRenameMap renames;
  std::optional<std::set<std::string>> defined_ids;
  // The list ids the original's paragraphs name directly, when known: an
  // unchanged paragraph of a list the comparison read by what it shows,
  // under an id no original paragraph names, was another list's paragraph
  // in the original, and its renumbering is no change.
  std::optional<std::set<std::string>> original_list_ids;
  // The list references of unchanged paragraphs whose original paragraph
  // named its list by another id (that id by the w:numId element of the
  // redline's main tree): the comparison read both lists alike.
  std::unordered_map<NodeId, std::string> original_lists;
  // The modified document's list ids the numbering merge gave other ids
  // in the redline's numbering (its id there by the modified's).
  std::map<std::string, std::string> list_renumbering;
};

// The original list ids the comparison left on the main tree's list
// references, taken off the tree.
std::unordered_map<NodeId, std::string> take_original_lists(MainTree& main);

// Styles and numbering parts of the redline adopted or merged; list
// references renumbered after a numbering merge (recorded as changes).
// The redline's main part is the shared tree.
void merge_styles_and_numbering(opc::PartFs& redline, const opc::PartFs& modified, MainTree& main,
                                const comparer::DuzAzizazuvSettings& settings, StylesState& state);

// The list references the redline's styles took from the modified (those
// of a style the original lacks, and the present properties of a style
// whose change is recorded) put through the numbering merge's renumbering,
// so that accepting gives them the modified's lists.
void renumber_style_list_references(opc::PartFs& redline, const opc::PartFs& original, std::string_view main_part,
                                    const std::map<std::string, std::string>& renumbering);

// A style of the original that names, as the modified's style of its name
// does, a list id the numbering merge gave the modified's list anew, where
// the two lists show otherwise: its list reference takes the modified's
// list under the redline's id, under a change record that keeps the
// original's; a style nothing uses (pending texts count) is left. Run after
// the renumbering above.
void mark_styles_whose_lists_changed(MainTree& main, const opc::PartFs& original, const opc::PartFs& modified,
                                     const std::map<std::string, std::string>& renumbering, StyleLists& lists,
                                     const comparer::DuzAzizazuvSettings& settings,
                                     std::span<const std::string> pending_texts);

// Style references of the redline's story parts rewritten through the map
// (the main part's in the shared tree).
void remap_package_style_refs(opc::PartFs& redline, MainTree& main, const StyleRenameMap& map);

// Writes on each inserted paragraph with text the spacing values it had in the
// modified from its table style or the built-in defaults and lacks under the
// redline's styles (both styles parts parsed here).
void pin_inserted_paragraph_spacing(opc::PartFs& redline, const opc::PartFs& modified, std::string_view main_part);
// The same on the shared tree of the redline's main part.
void pin_inserted_paragraph_spacing(MainTree& main, const opc::PartFs& modified);
// The same under two styles roots already parsed into styles.
void pin_inserted_paragraph_spacing(MainTree& main, const Dom& styles, NodeId redline_styles, NodeId modified_styles);

}  // namespace document_comparer
