/*
 * Rewrites annotation ids in two passes over each story part. The first pass collects the markers
 * and gives each new id the next number; the second writes the numbers back, so an end marker
 * finds its number wherever it stands. The comment map and the counter live across all parts and
 * finally drive the rewrite of the comments part. The package overload wraps this in its own trees
 * and stores them; the other leaves storing to its caller.
 */
#include "revision_processor/annotation_ids.h"

#include <cstdint>
#include <unordered_map>

#include "namespaces.h"
#include "revision_processor/comments.h"
#include "revision_processor/nodes.h"

namespace revision_processor::annotation_ids {

namespace {

using Map = std::unordered_map<std::string, std::string>;

// 0 bookmarkStart, 1 bookmarkEnd, 2 commentRangeStart, 3 commentRangeEnd,
// 4 commentReference; -1 for anything else.
int annotation_kind(const xmllinq::XName& name) {
  static constexpr std::string_view NAMES[] = {"bookmarkStart", "bookmarkEnd", "commentRangeStart",
                                               "commentRangeEnd", "commentReference"};
  if (name.ns() != namespaces::W::URI) return -1;
  for (int i = 0; i < 5; ++i) {
    if (name.local_name() == NAMES[i]) return i;
  }
  return -1;
}

}  // namespace

void renumber(opc::PartFs& package, const std::vector<std::string>& story_parts) {
  comments::Trees trees(package);
  renumber(trees, story_parts);
  trees.store();
}

void renumber(comments::Trees& trees, const std::vector<std::string>& story_parts) {
  opc::PartFs& package = trees.package();
  std::uint64_t counter = 0;
  Map comment_map;
  const xmllinq::XName w_id = namespaces::W::id();
  for (const std::string& part : story_parts) {
    comments::Parsed* parsed = trees.get(part);
    if (parsed == nullptr) continue;
    std::vector<std::pair<xmllinq::NodeId, int>> found;
    // The kind of each name worked out once (stored one up: 0 is none).
    NameCodes kinds(parsed->dom, [](const xmllinq::XName& name) -> std::uint8_t {
      return static_cast<std::uint8_t>(annotation_kind(name) + 1);
    });
    for_each_descendant_element(parsed->dom, parsed->root, [&](xmllinq::NodeId n) {
      const int k = static_cast<int>(kinds.of(n)) - 1;
      if (k >= 0) found.push_back({n, k});
    });
    if (found.empty()) continue;
    // Fresh for each part while the counter runs on: bookmark id "3" in two parts gets two
    // different numbers.
    Map bookmark_map;
    for (auto [n, k] : found) {
      // End markers never take a number. With the counter at 0, bookmarkStart "7",
      // commentRangeStart "7" and commentReference "7" give bookmark 0 and comment 1, which the
      // reference shares.
      if (k == 1 || k == 3) continue;
      auto id = parsed->dom.attribute(n, w_id);
      if (!id) continue;
      Map& m = k == 0 ? bookmark_map : comment_map;
      if (!m.contains(std::string(*id))) m.emplace(std::string(*id), std::to_string(counter++));
    }
    bool changed = false;
    for (auto [n, k] : found) {
      const Map& m = k <= 1 ? bookmark_map : comment_map;
      auto id = parsed->dom.attribute(n, w_id);
      const std::string old = id ? std::string(*id) : std::string();
      auto it = m.find(old);
      // An id that already equals its number is not written, so a part with no other difference is
      // not reported as changed.
      if (it != m.end() && it->second != old) {
        parsed->dom.set_attribute_value(n, w_id, it->second);
        changed = true;
      }
    }
    if (changed) trees.changed(*parsed);
  }
  // When every comment id maps to itself, the comments part already agrees and is left alone.
  bool any_differs = false;
  for (const auto& [k, v] : comment_map) any_differs = any_differs || k != v;
  if (!any_differs) return;
  const auto comments_name = comments::comments_part_name(package);
  if (!comments_name) return;
  comments::Parsed* comments_part = trees.get(*comments_name);
  if (comments_part == nullptr) return;
  for (xmllinq::NodeId c : comments_part->w("comment")) {
    auto id = comments_part->dom.attribute(c, w_id);
    const std::string old = id ? std::string(*id) : std::string();
    auto it = comment_map.find(old);
    if (it != comment_map.end()) comments_part->dom.set_attribute_value(c, w_id, it->second);
  }
  trees.changed(*comments_part);
}

}  // namespace revision_processor::annotation_ids
