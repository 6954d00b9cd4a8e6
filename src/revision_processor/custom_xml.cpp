/*
 * Finds what lies inside custom XML deletion and move-from ranges, then rebuilds the tree with it
 * settled. The collector flattens the tree into a sequence of tags, pairs range starts with ends
 * by id, and tests the positions of each element's tags against the covered stretches. The
 * transform looks nodes up in the two resulting sets, so it must run on the same tree that was
 * collected from.
 */
#include "revision_processor/custom_xml.h"

#include <cstdint>
#include <string>

#include "revision_processor/names.h"
#include "revision_processor/nodes.h"
#include "revision_processor/rebuild.h"

namespace revision_processor {

namespace {

namespace n = names;
using rebuild::COLLECT;
using rebuild::Plan;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// Markers without an id all share the empty key, so they pair with one another.
std::string key_of(const Dom& dom, NodeId marker) {
  auto v = dom.attribute(marker, n::id());
  return v ? std::string(*v) : std::string();
}

}  // namespace

std::pair<NodeSet, NodeSet> deleted_and_moved_from_content_controls(const Dom& dom, NodeId root) {
  static const XName del_start = n::w("customXmlDelRangeStart");
  static const XName del_end = n::w("customXmlDelRangeEnd");
  static const XName mov_start = n::w("customXmlMoveFromRangeStart");
  static const XName mov_end = n::w("customXmlMoveFromRangeEnd");
  // No range opens: nothing is covered (most documents hold none, and a
  // search for a name no element of the tree carries ends early).
  const bool opens = dom.name_is(root, del_start) || dom.name_is(root, mov_start) ||
                     dom.has_descendant(root, del_start) || dom.has_descendant(root, mov_start);
  if (!opens) return {};
  const auto tags = descendant_and_self_tags(dom, root);
  // Separate covers keep a deletion and a move with the same id from closing each other.
  RangeCover del(tags.size()), mov(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) {
    NodeId e = tags[i].first;
    const XName& nm = dom.name_ref(e);
    if (nm == del_start) {
      del.open(key_of(dom, e), i);
    } else if (nm == del_end) {
      del.close(key_of(dom, e), i);
    } else if (nm == mov_start) {
      mov.open(key_of(dom, e), i);
    } else if (nm == mov_end) {
      mov.close(key_of(dom, e), i);
    }
  }
  del.finish();
  mov.finish();
  NodeSet d, m;
  std::vector<std::size_t> start_at(dom.size(), SIZE_MAX);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    auto [e, tag] = tags[i];
    const XName& nm = dom.name_ref(e);
    if (nm == del_start || nm == del_end || nm == mov_start || nm == mov_end) continue;
    if (tag == Tag::Start) {
      start_at[e.index] = i;
      continue;
    }
    // An empty element has a single tag that serves as both start and end; otherwise i is the end
    // tag and the start was noted earlier in this walk.
    const std::size_t s = tag == Tag::Empty ? i : start_at[e.index];
    if (s == SIZE_MAX) continue;
    const bool is_sdt = nm == n::sdt();
    if (is_sdt && del.covered(s) && del.covered(i)) d.insert(e);
    // Move markers stay out of the set, so the transform never drops them in their own right.
    if (nm == n::move_from_range_start() || nm == n::move_from_range_end()) continue;
    if (mov.covered(s) && mov.covered(i)) m.insert(e);
  }
  return {std::move(d), std::move(m)};
}

std::vector<NodeId> accept_deleted_and_moved_from_content_controls_transform(Dom& dom, NodeId node,
                                                                            const NodeSet& deleted,
                                                                            const NodeSet& moved_from) {
  auto enter = [&](NodeId x) -> Plan {
    if (!dom.is_element(x)) return rebuild::finished({dom.clone_subtree(x)});
    if (dom.name_ref(x) == n::sdt() && deleted.contains(x)) {
      // The children of w:sdtContent pass through enter again, so moved-from elements among them
      // still go. Testing this first means that a control in both sets is unwrapped, not removed.
      if (auto content = dom.element(x, n::sdt_content())) return rebuild::children_into(dom, *content, COLLECT);
    }
    if (moved_from.contains(x)) return rebuild::finished({});
    return rebuild::children_into(dom, x, rebuild::shallow_copy(dom, x));
  };
  auto leave = [&](NodeId, NodeId built, std::vector<NodeId>&& collected, int) {
    return rebuild::default_leave(built, std::move(collected));
  };
  return rebuild::run(dom, node, enter, leave);
}

}  // namespace revision_processor
