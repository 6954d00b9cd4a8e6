/*
 * Turns the range and reference marks of one story into places in projected paragraph text.
 * Document positions are noted first; then an empty marker run goes before each range mark inside
 * a selected paragraph, the paragraphs are projected, and offsets are read back from the segments
 * of those markers. Range marks outside selected paragraphs are placed last, by position. The
 * markers must stay in the tree until the last projection is done.
 */
#include "comments/anchors.h"

#include <algorithm>
#include <optional>

#include "inspect/project.h"
#include "namespaces.h"

namespace comments {

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;
using namespaces::W;

struct Marker {
  std::string id;
  bool start = false;
};

struct Boundary {
  std::string id;
  bool start = false;
  std::size_t position = 0;  // document position of the mark
};

}  // namespace

void Anchors::scan(std::string_view story_id, Dom& dom, NodeId root, bool is_body) {
  // Index of the entry this scan appends at its end.
  const std::size_t story = stories.size();
  const std::vector<NodeId> paras =
      is_body ? inspect::body_paragraph_nodes(dom, root) : inspect::story_paragraph_nodes(dom, root);
  std::unordered_map<NodeId, std::size_t> para_index;
  para_index.reserve(paras.size());
  for (std::size_t i = 0; i < paras.size(); ++i) para_index.emplace(paras[i], i);

  const XName range_start = W::name("commentRangeStart");
  const XName range_end = W::name("commentRangeEnd");
  const XName reference = W::name("commentReference");

  // Document positions (pre-order) of the selected paragraphs and the marks.
  std::vector<std::size_t> para_pos(paras.size(), 0);
  // Filled before any marker run is inserted, so these positions and para_pos count the same
  // nodes.
  std::unordered_map<NodeId, std::size_t> mark_pos;
  {
    const auto all = dom.descendants(root);
    for (std::size_t pos = 0; pos < all.size(); ++pos) {
      if (const auto it = para_index.find(all[pos]); it != para_index.end()) {
        para_pos[it->second] = pos;
      } else {
        const XName& name = dom.name_ref(all[pos]);
        if (name == range_start || name == range_end) mark_pos.emplace(all[pos], pos);
      }
    }
  }

  auto paragraph_of = [&](NodeId mark) -> std::optional<std::size_t> {
    for (const NodeId anc : dom.ancestors(mark, W::p())) {
      // An ancestor paragraph outside the selection is passed over and the next one tried.
      if (const auto it = para_index.find(anc); it != para_index.end()) return it->second;
    }
    return std::nullopt;
  };

  std::unordered_map<NodeId, Marker> markers;  // marker w:t -> mark
  std::vector<NodeId> marker_runs;
  std::vector<Boundary> boundaries;

  for (int kind = 0; kind < 3; ++kind) {
    const XName& name = kind == 0 ? range_start : kind == 1 ? range_end : reference;
    for (const NodeId mark : dom.descendants(root, name)) {
      const auto id = dom.attribute(mark, W::id());
      if (!id) continue;
      const auto para = paragraph_of(mark);
      if (kind == 2) {
        // A reference needs only its paragraph, so it gets no marker; outside the selection it is
        // dropped.
        if (para) references.try_emplace(std::string(*id), ReferencePoint{story, *para});
        continue;
      }
      if (para) {
        const NodeId run = dom.new_element(W::r());
        const NodeId t = dom.new_element(W::t());
        dom.add(run, t);
        dom.add_before_self(mark, run);
        markers.emplace(t, Marker{std::string(*id), kind == 0});
        marker_runs.push_back(run);
      } else {
        const auto pos = mark_pos.find(mark);
        if (pos != mark_pos.end()) boundaries.push_back(Boundary{std::string(*id), kind == 0, pos->second});
      }
    }
  }

  std::vector<std::string> texts;
  texts.reserve(paras.size());
  for (std::size_t i = 0; i < paras.size(); ++i) {
    inspect::Projection proj = inspect::project_paragraph(dom, paras[i]);
    if (!markers.empty()) {
      for (const inspect::Segment& seg : proj.segments) {
        if (seg.kind != inspect::SegmentKind::Text) continue;
        const auto it = markers.find(seg.node);
        if (it == markers.end()) continue;
        auto& map = it->second.start ? starts : ends;
        // An id already anchored, here or by an earlier scan, keeps its first place.
        map.try_emplace(it->second.id, AnchorPoint{story, i, seg.start});
      }
    }
    texts.push_back(std::move(proj.text));
  }

  // Runs after the projection, so marks found inside paragraphs win and texts is complete. Both
  // searches need para_pos in ascending order. With paragraphs at 2 and 9 and a mark at 5, both
  // find index 1: a start takes paragraph 1 at offset 0, an end takes the end of paragraph 0. A
  // start after the last paragraph, or an end before the first, gets no anchor.
  for (const Boundary& b : boundaries) {
    if (b.start) {
      const auto it = std::upper_bound(para_pos.begin(), para_pos.end(), b.position);
      if (it == para_pos.end()) continue;
      const auto i = static_cast<std::size_t>(it - para_pos.begin());
      starts.try_emplace(b.id, AnchorPoint{story, i, 0});
    } else {
      const auto it = std::lower_bound(para_pos.begin(), para_pos.end(), b.position);
      if (it == para_pos.begin()) continue;
      const auto i = static_cast<std::size_t>(it - para_pos.begin()) - 1;
      ends.try_emplace(b.id, AnchorPoint{story, i, texts[i].size()});
    }
  }

  for (const NodeId run : marker_runs) dom.remove(run);
  stories.emplace_back(std::string(story_id), std::move(texts));
}

}  // namespace comments
