// Accepting moves: destinations are kept, sources removed. The two halves of
// a move are never paired; each is settled on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "revision_processor/nodes.h"
#include "xmllinq/dom.h"

namespace revision_processor {

// An unordered set of element ids.
using NodeSet = std::unordered_set<xmllinq::NodeId>;

// The nodes that take node's place: every w:moveTo unwrapped, every
// w:moveFrom dropped (copies of its comment and bookmark range markers kept)
// except one that marks a moved-away paragraph mark (w:pPr/w:rPr/w:moveFrom).
// Every returned node is parentless.
std::vector<xmllinq::NodeId> accept_move_from_move_to_transform(xmllinq::Dom& dom,
                                                                xmllinq::NodeId node);

// The elements that lie wholly inside closed moveFrom ranges (start and end
// tag both inside, possibly of different ranges), except comment and
// bookmark range markers, container properties and anything below one.
NodeSet move_from_range_deleted_elements(const xmllinq::Dom& dom, xmllinq::NodeId root);
// The same over root's tag sequence (descendant_and_self_tags) when the
// caller already holds it.
NodeSet move_from_range_deleted_elements(const xmllinq::Dom& dom, xmllinq::NodeId root,
                                         const std::vector<TagEntry>& tags);

// A rebuilt copy of node without the elements of deleted (copies of the
// comment and bookmark range markers inside each kept in its place), or
// nothing when node itself is in the set. The result is parentless.
std::optional<xmllinq::NodeId> accept_move_from_ranges_transform(xmllinq::Dom& dom,
                                                                 xmllinq::NodeId node,
                                                                 const NodeSet& deleted);

// True for w:pPr, w:trPr, w:tcPr, w:tblPr, w:sdtPr, w:tblGrid, w:tblPrEx and
// w:sdtEndPr.
bool is_container_property(const xmllinq::Dom& dom, xmllinq::NodeId node);

// Positions in a tag sequence covered by closed ranges. Ranges open at a
// start marker's tag and close at the matching end marker's tag (same key);
// reopening a key restarts it, a range never closed covers nothing. Shared by
// the range-based collections.
class RangeCover {
 public:
  explicit RangeCover(std::size_t tag_count) : size_(tag_count + 1) {}
  // A tag of a start marker with key at position pos.
  void open(const std::string& key, std::size_t pos);
  // A tag of an end marker with key at position pos.
  void close(const std::string& key, std::size_t pos);
  // Call once after the walk; then covered() and spans() answer.
  void finish();
  bool covered(std::size_t pos) const { return pos < cov_.size() && cov_[pos] != 0; }
  // After finish(): whether some position is covered.
  bool any() const { return !spans_.empty(); }
  // After finish(): the covered positions as disjoint [from, to) spans in
  // ascending order.
  const std::vector<std::pair<std::size_t, std::size_t>>& spans() const { return spans_; }

 private:
  std::size_t size_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
  std::vector<std::uint8_t> cov_;
  std::unordered_map<std::string, std::size_t> open_;
};

}  // namespace revision_processor
