// Node predicates and small subtree moves shared by the acceptance passes.
//
// Every name tested here is a WordprocessingML main-namespace name compared
// by namespace and local name: a same-named element of another namespace
// (a frozen carrier, say) never matches. Only take_subtree changes the tree.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xmllinq/dom.h"
#include "xmllinq/name.h"

namespace revision_processor {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// Kind of one entry of a tag sequence: the start or end tag of an element
// that has at least one child node, or the single tag of a childless one.
enum class Tag { Start, End, Empty };

// One entry of a tag sequence.
using TagEntry = std::pair<NodeId, Tag>;

// True when the paragraph's first w:pPr has a first w:rPr holding a child
// element w:del or w:moveFrom (its mark is deleted or moved away).
bool paragraph_mark_is_deleted_or_moved_from(const Dom& dom, NodeId paragraph);

// Whether a subtree holds an element of a given name.
struct element_or_desc_has_name {
  // True when node or any node below it is an element named name.
  static bool walk(const Dom& dom, NodeId node, const XName& name);
};

// The tag sequence of node: node's start, every element below it in
// document order as start and end tags (one empty tag when childless), then
// node's end. node always gets a start and an end tag.
std::vector<TagEntry> descendant_and_self_tags(const Dom& dom, NodeId node);

// The element children of node, in document order.
std::vector<NodeId> element_children_vec(const Dom& dom, NodeId node);

// The preceding sibling elements of node, nearest first.
std::vector<NodeId> content_elements_before_self(const Dom& dom, NodeId node);

// The seven block-level content containers, in order: w:body, w:tc,
// w:txbxContent, w:hdr, w:ftr, w:endnote, w:footnote.
const std::array<XName, 7>& block_level_content_containers();

// True when node is an element named one of the seven containers.
bool is_block_level_content_container(const Dom& dom, NodeId node);

// True for w:bookmarkStart, w:bookmarkEnd, w:commentRangeStart and
// w:commentRangeEnd.
bool is_comment_or_bookmark_range_marker(const XName& name);

// Detached deep copies of every comment and bookmark range marker below node
// (node itself not tested), in document order; the markers stay in place.
std::vector<NodeId> hoist_range_markers_from(Dom& dom, NodeId node);

// Detaches node from its parent (when it has one) and returns [node].
std::vector<NodeId> take_subtree(Dom& dom, NodeId node);

// Calls visit(element) for every element below node, in document order
// (node excluded; only element children are entered, as Dom::descendants
// does), without listing them first; a visit that takes the element's slot
// too, visit(element, slot), is given the one the walk read. visit must not
// change the tree.
template <class Visit>
void for_each_descendant_element(const Dom& dom, NodeId node, Visit&& visit) {
  struct Level {
    const NodeId* next;
    const NodeId* end;
  };
  // The list being walked is held in locals; the stack keeps the rest of
  // each list above it, and a list with nothing left is not kept.
  std::vector<Level> stack;
  const auto top = dom.children(node);
  const NodeId* next = top.data();
  const NodeId* end = next + top.size();
  while (true) {
    if (next == end) {
      if (stack.empty()) return;
      next = stack.back().next;
      end = stack.back().end;
      stack.pop_back();
      continue;
    }
    const NodeId c = *next++;
    const xmllinq::NodeData& d = dom.node(c);
    if (!d.is_element()) continue;
    if constexpr (std::is_invocable_v<Visit&, NodeId, const xmllinq::NodeData&>)
      visit(c, d);
    else
      visit(c);
    const auto kids = d.children();
    if (kids.empty()) continue;
    if (next != end) stack.push_back({next, end});
    next = kids.data();
    end = next + kids.size();
  }
}

// A small code per element name, worked out by classify once per name
// record of one Dom (a Dom keeps one record per distinct name, and every
// element of that name points to it), so that a walk over a large tree
// compares names once per distinct name rather than once per element.
class NameCodes {
 public:
  template <class Classify>
  NameCodes(const Dom& dom, Classify&& classify) : dom_(dom), classify_(std::forward<Classify>(classify)) {}
  [[gnu::always_inline]] std::uint8_t of(NodeId element) { return of(dom_.node(element)); }
  // The same for an element's slot as read already.
  [[gnu::always_inline]] std::uint8_t of(const xmllinq::NodeData& element) {
    // An element's own record (an element always has one), read without the
    // general accessor's look at the node's kind.
    return of_name(element.is_element() ? *element.name_record() : element.name());
  }
  // The code of a name record of the Dom (an element's or an attribute's).
  [[gnu::always_inline]] std::uint8_t of_name(const XName& record) {
    const XName* name = &record;
    // An open-addressed table by record address, kept at most half full;
    // the map takes the names past that. A name met before is answered in
    // line; a first meeting is taken out of it.
    const auto home = static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(name) >> 4);
    for (std::size_t probe = 0;; ++probe) {
      Slot& slot = slots_[(home + probe) & (SLOTS - 1)];
      if (slot.name == name) return slot.code;
      if (slot.name == nullptr) return enter(name, slot);
    }
  }

 private:
  static constexpr std::size_t SLOTS = 256;
  struct Slot {
    const XName* name = nullptr;
    std::uint8_t code = 0;
  };
  // The code of a name the table does not hold, free the empty slot its
  // probe ended at: entered there while the table is under half full, else
  // in the map.
  [[gnu::noinline]] std::uint8_t enter(const XName* name, Slot& free) {
    if (2 * used_ < SLOTS) {
      free = {name, classify_(*name)};
      ++used_;
      return free.code;
    }
    auto [it, fresh] = more_.try_emplace(name, 0);
    if (fresh) it->second = classify_(*name);
    return it->second;
  }
  const Dom& dom_;
  std::function<std::uint8_t(const XName&)> classify_;
  std::array<Slot, SLOTS> slots_{};
  std::size_t used_ = 0;
  std::unordered_map<const XName*, std::uint8_t> more_;
};

}  // namespace revision_processor
