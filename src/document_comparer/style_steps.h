// The steps the style passes share: child order and change records of style
// properties, the Normal-style and document-default readers, property
// signatures and effective basedOn chains, the redefined-style lookups, the
// spacing and theme-colour steps, and the Normal paragraph-property sync.
// All work on one tree holding the styles parts; only the writers named as
// such change it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comparer/settings.h"
#include "document_comparer/styles.h"
#include "xmllinq/dom.h"

namespace document_comparer {

// ---- Child order and change records ----

// Run-property order: rStyle first, oMath last.
extern const std::array<std::string_view, 39> RPR_ORDER;

// Position of a w:rPr child in the run-property order; -1 when unlisted.
std::int32_t rpr_child_rank(std::string_view local);
// Inserts the detached child into the w:rPr after the last child ranking
// lower by the run-property order (first when none), ranked by local.
void add_rpr_child_in_order(Dom& dom, NodeId rpr, NodeId child, std::string_view local);
// The same insertion under any ranking, the child ranked by its own name.
void add_child_in_rank_order(Dom& dom, NodeId parent, NodeId child, std::int32_t (*rank)(std::string_view));
// Appends to parent a w:{record} (w:id next free over id_scope, w:author,
// w:date) holding the old properties.
// While a RecordIdRun over that scope is alive, the ids count on from its one
// reading of the scope instead of reading the whole scope per record.
void append_style_change_record(Dom& dom, NodeId id_scope, NodeId parent, NodeId old_props, std::string_view record,
                                const comparer::DuzAzizazuvSettings& settings);
// One reading of the next free revision id over scope, counted on by every
// record appended over that scope on this thread while the run is alive. Only
// for sequences that add revision ids under scope through
// append_style_change_record alone and remove none until the run ends.
class RecordIdRun {
 public:
  RecordIdRun(const Dom& dom, NodeId scope);
  ~RecordIdRun();
  RecordIdRun(const RecordIdRun&) = delete;
  RecordIdRun& operator=(const RecordIdRun&) = delete;
  // The id the next record over scope takes, when this run covers it.
  static std::optional<std::uint32_t> take(const Dom& dom, NodeId scope);

 private:
  const Dom* dom_;
  NodeId scope_;
  std::uint32_t next_;
  RecordIdRun* previous_;
};
// The same record with the given id, for a pass that numbers its records
// on from one next_free_revision_id reading.
void append_numbered_style_change_record(Dom& dom, NodeId parent, NodeId old_props, std::string_view record,
                                         std::uint32_t id, const comparer::DuzAzizazuvSettings& settings);
// Copies source attributes the target lacks (one member of a w:spacing or
// w:rFonts group at most); whether any was added.
bool complete_attributes(Dom& dom, NodeId target, NodeId source, std::string_view local);
// The style's first w:{props} child's first w:{record} child, if any.
std::optional<NodeId> existing_style_record(const Dom& dom, NodeId style, std::string_view props,
                                            std::string_view record);

// ---- Normal style and document defaults ----

// after, line, lineRule of one w:spacing; absent attributes empty.
struct SpacingTriple {
  std::string after, line, line_rule;
  bool operator==(const SpacingTriple&) const = default;
};
// (direct, theme) of one font slot.
using FontSlot = std::pair<std::optional<std::string>, std::optional<std::string>>;
// The fonts and sizes Normal text gets.
struct NormalRunMetrics {
  std::array<FontSlot, 4> fonts;  // ascii, hAnsi, eastAsia, cs
  std::optional<std::string> sz, sz_cs;
  bool operator==(const NormalRunMetrics&) const = default;
};

// The paragraph style with id Normal, else marked w:default="1", else named
// normal (ASCII case ignored); none without one.
std::optional<NodeId> find_normal_style(const Dom& dom, NodeId styles_root);
// w:docDefaults/w:rPrDefault/w:rPr, if present.
std::optional<NodeId> rpr_default(const Dom& dom, NodeId styles_root);
// w:docDefaults/w:pPrDefault/w:pPr, if present.
std::optional<NodeId> ppr_default(const Dom& dom, NodeId styles_root);
// w:docDefaults/w:pPrDefault/w:pPr/w:spacing, if present.
std::optional<NodeId> docdefaults_spacing_element(const Dom& dom, NodeId styles_root);
// Fonts and sizes from the style's w:rPr, then the document defaults.
NormalRunMetrics effective_normal_rpr_metrics(const Dom& dom, NodeId styles_root, std::optional<NodeId> normal);
// The triple of the style's w:pPr/w:spacing; none without one.
std::optional<SpacingTriple> normal_spacing(const Dom& dom, NodeId style);
// The triple of the document defaults' spacing; none when any step is missing.
std::optional<SpacingTriple> docdefaults_ppr_spacing(const Dom& dom, NodeId styles_root);
// w:before of the element, if any.
std::optional<std::string> spacing_before_attr(const Dom& dom, std::optional<NodeId> spacing);
// Sorted signatures of the style's w:pPr children but spacing, pPrChange and rPr.
std::vector<std::string> ppr_signature_list(const Dom& dom, std::optional<NodeId> style);
// Whether the style has a w:rPr or w:pPr.
bool declares_properties(const Dom& dom, NodeId style);
// The font attribute that shares a slot with local ("ascii" and
// "asciiTheme", ...); empty for any other.
std::string_view font_slot_partner(std::string_view local);
// w:rFonts, w:sz, w:szCs, w:lang, w:kern and w:rPrChange.
bool is_separately_merged_rpr(const xmllinq::XName& name);
// The element's w:{local}, if any.
std::optional<std::string> w_attribute(const Dom& dom, std::optional<NodeId> element, std::string_view local);
// (attribute, revised value) of val, eastAsia, bidi wherever the revised
// language differs from the original's.
std::vector<std::pair<std::string, std::string>> language_delta(const Dom& dom, std::optional<NodeId> revised_normal,
                                                                NodeId revised_root, NodeId original_root);
// (ascii, hAnsi, eastAsia, cs) attributes a w:rFonts carries, in that order.
std::vector<std::pair<std::string, std::string>> rfonts_values(const Dom& dom, NodeId rfonts);
// The styles of the list that are paragraph styles or have no w:type.
std::vector<NodeId> paragraph_styles(const Dom& dom, const std::vector<NodeId>& styles);

// ---- Signatures and effective chains ----

// Property key -> value, keys ascending.
using PropMap = std::map<std::string, std::string>;
// Match key -> first style with it.
using MatchKeyIndex = std::map<StyleMatchKey, NodeId>;

// Canonical text of an element and its subtree (empty for a non-element);
// rsid attributes and namespace declarations left out. Iterative.
std::string style_prop_signature(const Dom& dom, NodeId node);
// rsid, sectPr, pPrChange, rPrChange, sectPrChange.
bool is_style_prop_noise(std::string_view local);
// Whether w:val is exactly "0", "off" or "false".
bool on_off_is_off(const Dom& dom, NodeId node);
// Sorted signatures of the non-noise children of the style's w:{props}.
std::string declared_props_signature(const Dom& dom, NodeId style, std::string_view props);
// Document defaults, then the basedOn chain (32 styles at most, farthest
// first), a nearer property replacing a farther one.
PropMap effective_chain_props(const Dom& dom, NodeId styles_root, const StyleMap& index, std::optional<NodeId> start,
                              std::string_view props, std::string_view defaults);
// The style's effective properties less those its parent resolves alike.
PropMap own_style_props(const Dom& dom, NodeId styles_root, const StyleMap& index, NodeId style,
                        std::string_view props, std::string_view defaults);
// styleId -> w:style over the root's styles; a later duplicate wins.
StyleMap style_id_index(const Dom& dom, NodeId styles_root);
// Match key -> w:style over the root's styles; the first style wins.
MatchKeyIndex match_key_index(const Dom& dom, NodeId styles_root);
// The modified's style a redline style stands for: the one of its id where
// that one has its key (a custom "normal" beside Normal), else the first
// with its key; none without one.
std::optional<NodeId> counterpart_style(const Dom& dom, NodeId style, const StyleMap& modified_index,
                                        const MatchKeyIndex& modified_keys);

// ---- Steps of the redefined-style passes ----

// One level a resolver reads: a w:style (through its w:pPr or w:rPr) or a
// document-defaults properties element (read directly).
struct StyleLevel {
  NodeId node;
  bool is_style = true;
};
using StyleLevels = std::vector<StyleLevel>;

// Qualified name -> value of every attribute; empty without an element.
std::map<std::string, std::string> attribute_map(const Dom& dom, std::optional<NodeId> element);
// The element's w:{local}, else the fallback.
std::string attribute_or(const Dom& dom, std::optional<NodeId> element, std::string_view local,
                         std::string_view fallback);
// The w:val of the element's first w:{child}, else the fallback.
std::string child_value_or(const Dom& dom, std::optional<NodeId> element, std::string_view child,
                           std::string_view fallback);
// The first property of that name in the w:rPr of the style or its
// ancestors (12 styles at most).
std::optional<NodeId> inherited_run_property(const Dom& dom, std::optional<NodeId> start, const StyleMap& index,
                                             const xmllinq::XName& name);
// The style its w:basedOn names, if indexed.
std::optional<NodeId> parent_style(const Dom& dom, const StyleMap& index, NodeId style);
// The distinct styles of the basedOn chain from the style (12 at most).
std::vector<NodeId> basedon_chain(const Dom& dom, const StyleMap& index, NodeId style);
// The chain as style levels, then the defaults level of the kind, if any.
StyleLevels style_levels(const Dom& dom, std::vector<NodeId> chain, NodeId styles_root, bool paragraph);
// (explicit, theme) from the first level whose w:rFonts sets either.
FontSlot resolve_font_slot(const Dom& dom, const StyleLevels& levels, std::string_view explicit_attr,
                           std::string_view theme_attr);
// The first level's w:{local} w:val, else "20".
std::string resolve_run_size(const Dom& dom, const StyleLevels& levels, std::string_view local);
// The first level's w:spacing w:{local}, else "0".
std::string resolve_spacing_attribute(const Dom& dom, const StyleLevels& levels, std::string_view local);
// (line, lineRule) of the first level's w:spacing with w:line, else
// ("240", "auto").
std::pair<std::string, std::string> resolve_line_spacing(const Dom& dom, const StyleLevels& levels);
// A new detached w:kern w:val="0".
NodeId make_kerning_neutralizer(Dom& dom);
// A new detached w14:ligatures w14:val="none".
NodeId make_ligatures_neutralizer(Dom& dom);
// Whether the style or an ancestor (12 styles at most) has the property in
// its w:rPr.
bool inherits_run_property(const Dom& dom, const StyleMap& index, NodeId style, const xmllinq::XName& name);

// ---- Spacing and theme colours ----

// The named w:spacing attributes along the chain from start (12 styles at
// most), the nearest style's value winning.
std::array<std::optional<std::string>, 4> chain_spacing(const Dom& dom, const std::array<std::string_view, 4>& names,
                                                        const StyleMap& index, std::optional<NodeId> start);
// The six-hex-digit colour a tint or shade (hex text) gives the base colour;
// none when either cannot be read.
std::optional<std::string> apply_tint_shade(std::string_view base, std::string_view value, bool tint);

// ---- Normal paragraph properties ----

// A line-based spacing attribute and its value in the delta.
struct SpacingDeltaItem {
  std::string local;
  std::optional<std::string> value;
};
// beforeLines and afterLines of the revised document defaults (or revised
// Normal style) that differ from the original's document defaults.
std::vector<SpacingDeltaItem> doc_default_ppr_delta(const Dom& dom, NodeId original_root, NodeId revised_root,
                                                    std::optional<NodeId> revised_normal);
// Sets or removes w:{local} on the element.
void set_spacing_attribute(Dom& dom, NodeId element, std::string_view local, std::optional<std::string_view> value);
// Rebuilds the Normal style's w:pPr from its own spacing and records and the
// revised Normal style's other paragraph properties.
void sync_normal_ppr_with_revised(Dom& dom, NodeId target_ppr, std::optional<NodeId> revised_normal);

}  // namespace document_comparer
