// Style records: the property blocks of style definitions (and of numbering
// levels) seen as independently settable property slots with canonical value
// texts, the built-in values a consumer assumes when nothing sets a property,
// the w:basedOn chain and w:link of a style, single-slot editing in schema
// order, and the restoration of rejected style blocks against the chain and
// the built-in values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "xmllinq/dom.h"

namespace revision_processor::style_records {

// Attribute pairs of a property element: (local name, value), in stored
// order, namespace declarations left out.
using Pairs = std::vector<std::pair<std::string, std::string>>;

// One independently settable property: the namespace and local name of its
// property element and, for w:spacing, w:rFonts and w:lang, the key of its
// attribute group (empty otherwise). Ordered by namespace, local, key.
struct Slot {
  std::string ns;
  std::string local;
  std::string key;

  auto operator<=>(const Slot&) const = default;
  bool operator==(const Slot&) const = default;

  // An on/off property (b, i, keepNext, widowControl, ...).
  bool is_toggle() const;
  // The value assumed when nothing sets the property; an empty list is a
  // present value. Nothing for slots without one.
  std::optional<Pairs> built_in() const;
  // value(built_in(), "") or nothing.
  std::optional<std::string> built_in_value() const;
  // The canonical value text: "on"/"off" for toggles, otherwise the sorted
  // pair list (false autospacing flags dropped, lineRule "auto" implied for
  // the line slot of w:spacing) followed by suffix.
  std::string value(Pairs pairs, std::string_view suffix) const;
};

struct SlotHash {
  std::size_t operator()(const Slot& s) const noexcept;
};

// Slot -> canonical value text.
using SlotMap = std::unordered_map<Slot, std::string, SlotHash>;

// The attribute names of the group whose key is slot.key, for a slot of
// w:spacing, w:rFonts or w:lang; empty for any other slot or key.
std::vector<std::string_view> attribute_group(const Slot& slot);

// The slots one property element sets, with the pairs of each; empty for
// w:rsid, w:sectPr, w:pPrChange and w:rPrChange.
std::vector<std::pair<Slot, Pairs>> prop_slots(const xmllinq::Dom& dom, xmllinq::NodeId element);

// A canonical text of an element subtree: local name, sorted attributes,
// sorted child signatures (text and other node kinds ignored).
std::string signature(const xmllinq::Dom& dom, xmllinq::NodeId node);

// The value text of one slot of a property element; for an unkeyed slot the
// sorted signatures of the element's children are the suffix.
std::string slot_value(const xmllinq::Dom& dom, xmllinq::NodeId element, const Slot& slot, Pairs pairs);

// Every slot the block's child elements set; a later child wins.
SlotMap slot_values(const xmllinq::Dom& dom, xmllinq::NodeId block);

// The paragraph properties of the numbering levels of every numbering
// instance, as slot maps. Owns its texts.
class Levels {
 public:
  // Reads a numbering part; never fails (anything unreadable gives less).
  static Levels parse(std::string_view numbering_xml);

  // The slot map of the level that the first block naming a numbering
  // instance (w:numPr/w:numId/@w:val) selects; nothing when no block names
  // one, or the named instance or level is unknown.
  const SlotMap* level_of(const xmllinq::Dom& dom, std::span<const xmllinq::NodeId> ppr_blocks) const;

  bool empty() const { return instances_.empty(); }
  // The levels of one instance, or nothing.
  const std::map<std::uint32_t, SlotMap>* instance(std::string_view num_id) const;

 private:
  std::unordered_map<std::string, std::map<std::uint32_t, SlotMap>> instances_;
};

// A w:ilvl text as a level number: digits with one optional leading "+";
// anything else, and values above 4294967295, read as 0.
std::uint32_t level_number(std::string_view text);

// w:styleId -> w:style; a later style with the same id replaces an earlier.
using StyleIndex = std::unordered_map<std::string, xmllinq::NodeId>;

// The index of the w:style children of a styles root.
StyleIndex index_styles(const xmllinq::Dom& dom, xmllinq::NodeId root);

// Which schema order a new property element is placed by.
enum class RankTable : std::uint8_t { Paragraph, Run };

// The rank of node in the table; 2147483647 for anything not in it.
std::int32_t rank(const xmllinq::Dom& dom, xmllinq::NodeId node, RankTable table);

// The w:basedOn chain of style, nearest first, without the style itself;
// cut at a cycle and after 32 styles.
std::vector<xmllinq::NodeId> ancestors(const xmllinq::Dom& dom, xmllinq::NodeId style, const StyleIndex& index);

// The style that style's w:link names, when its w:type (missing: paragraph)
// is exactly type.
std::optional<xmllinq::NodeId> linked(const xmllinq::Dom& dom, const StyleIndex& index, xmllinq::NodeId style,
                                      std::string_view type);

// The style's w:<name> block, created at its place when missing.
xmllinq::NodeId ensure_block(xmllinq::Dom& dom, xmllinq::NodeId style, std::string_view name);

// Attaches the detached child among parent's children after the last element
// of lower or equal rank (first when none).
void insert_in_order(xmllinq::Dom& dom, xmllinq::NodeId parent, xmllinq::NodeId child, RankTable table);

// Sets the slot's attributes in block (its element created in rank order
// when missing; run order for an "rPr" block, paragraph order otherwise).
void write_slot(xmllinq::Dom& dom, xmllinq::NodeId block, std::string_view block_name, const Slot& slot,
                const Pairs& pairs);

// Removes the slot from block: its attribute group from a split element
// (the element too when no attribute is left), the element otherwise.
void drop_slot(xmllinq::Dom& dom, xmllinq::NodeId block, const Slot& slot);

// Adds to record_block every slot the style's chain (document defaults, the
// ancestors farthest first, the style itself) sets and the block lacks,
// unless the chain's value is the built-in one; flipping toggles that come
// from a style of skip (other than style) are left out. True when anything
// was written.
bool complete_from_original_chain(xmllinq::Dom& dom, xmllinq::NodeId root, const StyleIndex& index,
                                  xmllinq::NodeId style, std::string_view block_name, xmllinq::NodeId record_block,
                                  const std::unordered_set<xmllinq::NodeId>* skip);

// The ids of the character styles linked to a paragraph style that have run
// properties of their own: a change record in their w:rPr, or run properties
// that read other than the linked paragraph style's chain gives them. Read
// before the reject transform; rejecting keeps these as they stand.
std::set<std::string> linked_styles_of_their_own(const xmllinq::Dom& dom, xmllinq::NodeId root);

// After the reject transform of a styles part: flipping toggles of the
// restored w:rPr blocks re-encoded against their ancestors, restored blocks
// of paragraph styles freed of what the chain or numbering level already
// gives and pinned to built-in values where the chain now differs, and
// character styles linked to restored paragraph styles rebuilt, but for the
// ids in kept. restore holds (style id, "pPr" or "rPr") in the order the
// blocks were found.
void restore_against_built_ins(xmllinq::Dom& dom, xmllinq::NodeId root,
                               const std::vector<std::pair<std::string, std::string>>& restore,
                               const Levels& levels, const std::set<std::string>& kept = {});

}  // namespace revision_processor::style_records
