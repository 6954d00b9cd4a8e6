/*
 * Accepts tracked moves, both as w:moveFrom and w:moveTo wrappers and as marked move-from ranges.
 * Wrappers are settled in one rebuild that unwraps the target and removes the source. Ranges take
 * two steps: the tree's tag sequence is matched against the covered stretches to collect elements,
 * and that set then drives a rebuild of the same tree. RangeCover does the matching: positions are
 * opened and closed in document order, and finish must run before the result is read.
 */
#include "revision_processor/moves.h"

#include <algorithm>
#include <string>

#include "revision_processor/names.h"
#include "revision_processor/nodes.h"
#include "revision_processor/rebuild.h"
#include "revision_processor/tracked.h"

namespace revision_processor {

namespace {

namespace n = names;
using rebuild::COLLECT;
using rebuild::Plan;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

std::string key_of(const Dom& dom, NodeId marker) {
  auto v = dom.attribute(marker, n::id());
  return v ? std::string(*v) : std::string();
}

bool has_container_property_ancestor(const Dom& dom, NodeId node) {
  for (auto p = dom.parent(node); p; p = dom.parent(*p)) {
    if (is_container_property(dom, *p)) return true;
  }
  return false;
}

}  // namespace

// A second start with the same key replaces the first, so the later position counts.
void RangeCover::open(const std::string& key, std::size_t pos) { open_[key] = pos; }

void RangeCover::close(const std::string& key, std::size_t pos) {
  auto it = open_.find(key);
  if (it == open_.end()) return;
  // The span is half open and leaves out both markers: a start at 3 and an end at 7 cover 4 to 6.
  // An end without an open start is ignored, and a range that is never closed adds no span.
  const std::size_t from = it->second + 1;
  if (from < pos && pos < size_) spans_.emplace_back(from, pos);
  open_.erase(it);
}

void RangeCover::finish() {
  // Overlapping and touching spans merge into one.
  std::sort(spans_.begin(), spans_.end());
  // Since the spans are sorted, comparing each with the last one kept is enough: 2 to 6, 4 to 9
  // and 12 to 15 become 2 to 9 and 12 to 15.
  std::size_t kept = 0;
  for (const auto& span : spans_) {
    if (kept && span.first <= spans_[kept - 1].second)
      spans_[kept - 1].second = std::max(spans_[kept - 1].second, span.second);
    else
      spans_[kept++] = span;
  }
  spans_.resize(kept);
  cov_.assign(spans_.empty() ? 0 : size_, 0);
  for (const auto& [from, to] : spans_) std::fill(cov_.begin() + from, cov_.begin() + to, 1);
}

bool is_container_property(const Dom& dom, NodeId node) {
  if (!dom.is_element(node)) return false;
  const XName& nm = dom.name_ref(node);
  if (!n::in_w(nm)) return false;
  static constexpr std::string_view NAMES[] = {"pPr",  "trPr",    "tcPr",    "tblPr",
                                               "sdtPr", "tblGrid", "tblPrEx", "sdtEndPr"};
  return std::find(std::begin(NAMES), std::end(NAMES), nm.local_name()) != std::end(NAMES);
}

std::vector<NodeId> accept_move_from_move_to_transform(Dom& dom, NodeId node) {
  const rebuild::SubtreeFlags has_rev(rebuild::SubtreeFlags::ByName{}, dom, node,
                                       std::span<const XName>(tracked_revision_names()));
  auto enter = [&](NodeId x) -> Plan {
    if (!dom.is_element(x) || !has_rev.at(x)) return rebuild::finished(take_subtree(dom, x));
    const XName& nm = dom.name_ref(x);
    // The wrapper goes and its children take its place, each passing through enter, so revisions
    // nested in moved text are settled too.
    if (nm == n::move_to()) return rebuild::children_into(dom, x, COLLECT);
    if (nm == n::move_from()) {
      auto parent = dom.parent(x);
      if (parent && dom.name_ref(*parent) == n::r_pr()) {
        auto grand = dom.parent(*parent);
        // A w:moveFrom in the run properties of w:pPr marks the paragraph mark itself as moved,
        // not a stretch of content, so it is kept here.
        if (grand && dom.name_ref(*grand) == n::p_pr()) return rebuild::finished(take_subtree(dom, x));
      }
      return rebuild::finished(hoist_range_markers_from(dom, x));
    }
    return rebuild::children_into(dom, x, rebuild::shallow_copy(dom, x));
  };
  auto leave = [&](NodeId, NodeId built, std::vector<NodeId>&& collected, int) {
    return rebuild::default_leave(built, std::move(collected));
  };
  return rebuild::run(dom, node, enter, leave);
}

namespace {

bool holds_range_start(const Dom& dom, NodeId root) {
  return dom.name_is(root, n::move_from_range_start()) || dom.has_descendant(root, n::move_from_range_start());
}

}  // namespace

NodeSet move_from_range_deleted_elements(const Dom& dom, NodeId root) {
  // Without a range start nothing is covered.
  if (!holds_range_start(dom, root)) return {};
  return move_from_range_deleted_elements(dom, root, descendant_and_self_tags(dom, root));
}

// The tags must come from this same root, because cover positions are indexes into that sequence.
NodeSet move_from_range_deleted_elements(const Dom& dom, NodeId root, const std::vector<TagEntry>& tags) {
  NodeSet out;
  if (!holds_range_start(dom, root)) return out;
  enum : std::uint8_t { OTHER, RANGE_START, RANGE_END };
  NameCodes codes(dom, [](const XName& nm) -> std::uint8_t {
    if (nm == n::move_from_range_start()) return RANGE_START;
    if (nm == n::move_from_range_end()) return RANGE_END;
    return OTHER;
  });
  RangeCover cover(tags.size());
  // Codes are stored for the second pass, which uses them to pass over the range markers.
  std::vector<std::uint8_t> tag_codes(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    NodeId e = tags[i].first;
    const std::uint8_t code = codes.of(e);
    tag_codes[i] = code;
    if (code == RANGE_START) {
      cover.open(key_of(dom, e), i);
    } else if (code == RANGE_END) {
      cover.close(key_of(dom, e), i);
    }
  }
  cover.finish();
  if (!cover.any()) return out;
  // An element is covered when both its tags are: only the covered spans
  // are read, each start marking its element for its end to find.
  std::vector<std::uint8_t> start_covered(dom.size(), 0);
  for (const auto& [from, to] : cover.spans()) {
    for (std::size_t i = from; i < to; ++i) {
      if (tag_codes[i] != OTHER) continue;
      auto [e, tag] = tags[i];
      if (tag == Tag::Start) {
        // Marks persist from one span to the next, so an element that starts in one covered span
        // and ends in a later one is still found. One that starts before the range has no mark
        // when its end tag is reached and is left out.
        start_covered[e.index] = 1;
        continue;
      }
      if (tag != Tag::Empty && !start_covered[e.index]) continue;
      const XName& nm = dom.name_ref(e);
      // Properties, and anything beneath them, belong to a container that may itself stay, so they
      // are not collected on their own; they go when their container does.
      if (is_comment_or_bookmark_range_marker(nm) || is_container_property(dom, e) ||
          has_container_property_ancestor(dom, e)) {
        continue;
      }
      // A paragraph whose own mark is not moved away stays (its moved-from
      // content still goes): the mark stands in both readings.
      if (nm == n::p() && !paragraph_mark_is_deleted_or_moved_from(dom, e)) continue;
      out.insert(e);
    }
  }
  return out;
}

std::optional<NodeId> accept_move_from_ranges_transform(Dom& dom, NodeId node, const NodeSet& deleted) {
  // A deleted root is reported as nothing, without hoisting its range markers; the hoisting below
  // applies to deleted elements further down.
  if (deleted.contains(node)) return std::nullopt;
  // A subtree holding nothing of the range comes out as it went in: it is
  // moved rather than copied.
  const rebuild::SubtreeFlags in_range(dom, node, [&](NodeId x) { return deleted.contains(x); });
  auto enter = [&](NodeId x) -> Plan {
    if (in_range.clear_below(x)) return rebuild::kept(dom, x, node);
    if (!dom.is_element(x)) return rebuild::finished({dom.clone_subtree(x)});
    // The walk stops at the outermost deleted element, so deleted elements inside it are not
    // handled separately.
    if (deleted.contains(x)) return rebuild::finished(hoist_range_markers_from(dom, x));
    return rebuild::children_into(dom, x, rebuild::shallow_copy(dom, x));
  };
  auto leave = [&](NodeId, NodeId built, std::vector<NodeId>&& collected, int) {
    return rebuild::default_leave(built, std::move(collected));
  };
  auto out = rebuild::run(dom, node, enter, leave);
  if (out.empty()) return std::nullopt;
  return out.front();
}

}  // namespace revision_processor
