// Comment anchors of one source story re-created in the redline's view of
// that side.
#include <algorithm>

#include "comparer/carry/comments.h"
#include "comparer/carry/names.h"
#include "namespaces.h"

namespace comparer::comments {

namespace {

using namespaces::W;
using xmllinq::NodeId;
using xmllinq::XName;

enum class Kind { Start, End, Point };

struct Event {
  std::string id;
  std::uint64_t offset = 0;
  std::uint64_t order = 0;
  Kind kind = Kind::Start;
  std::size_t number = 0;
};

NodeId reference_run(xmllinq::Dom& dom, std::string_view id) {
  const NodeId run = dom.new_element(W::r());
  const NodeId rpr = dom.new_element(W::r_pr());
  const NodeId style = dom.new_element(W::name("rStyle"));
  dom.set_attribute_value(style, W::val(), "CommentReference");
  dom.add(rpr, style);
  dom.add(run, rpr);
  const NodeId ref = dom.new_element(carry::names().comment_reference);
  dom.set_attribute_value(ref, W::id(), id);
  dom.add(run, ref);
  return run;
}

bool marker_only_run(const xmllinq::Dom& dom, NodeId run) {
  for (NodeId c : dom.elements(run)) {
    if (!dom.name_is(c, W::r_pr()) && !dom.name_is(c, carry::names().comment_reference)) return false;
  }
  return true;
}

bool is_revision(const xmllinq::Dom& dom, NodeId n) { return dom.name_is(n, W::ins()) || dom.name_is(n, W::del()); }

// Whether a paragraph's mark is marked by a revision named as wrapper is.
bool mark_marked_as(const xmllinq::Dom& dom, NodeId p, NodeId wrapper) {
  const auto ppr = dom.element(p, W::p_pr());
  const auto rpr = ppr ? dom.element(*ppr, W::r_pr()) : std::nullopt;
  return rpr && dom.element(*rpr, dom.name_ref(wrapper)).has_value();
}

// Whether the revision wrapper stands in a paragraph whose mark, and the
// marks of every paragraph after it up to the next table or control (or
// the story's end), are marked as the wrapper is: in the reading where the
// wrapper's content goes those paragraphs join up into the last of them,
// which has no paragraph after it to join and so goes only when empty.
bool paragraphs_go_before_a_table_or_the_end(const xmllinq::Dom& dom, NodeId p, NodeId wrapper) {
  if (!mark_marked_as(dom, p, wrapper)) return false;
  for (auto n = dom.next_element(p); n; n = dom.next_element(*n)) {
    if (dom.name_is(*n, W::p())) {
      if (!mark_marked_as(dom, *n, wrapper)) return false;
    } else if (dom.name_is(*n, W::tbl()) || dom.name_is(*n, W::sdt()) || dom.name_is(*n, W::name("customXml"))) {
      return true;
    }
  }
  return true;
}

bool in_paragraphs_that_go_before_a_table_or_the_end(const xmllinq::Dom& dom, NodeId wrapper) {
  const auto p = dom.parent(wrapper);
  return p && dom.name_is(*p, W::p()) && paragraphs_go_before_a_table_or_the_end(dom, *p, wrapper);
}

bool comment_marker(const xmllinq::Dom& dom, NodeId n) {
  return dom.name_is(n, carry::names().comment_range_start) || dom.name_is(n, carry::names().comment_range_end) ||
         (dom.name_is(n, W::r()) && marker_only_run(dom, n));
}

// An end placed straight in a paragraph that holds nothing but comment
// markers, bookmarks and revisions of one kind, where that kind marks its
// side's paragraph mark (a deletion for the original's comments, an
// insertion for the modified's) and the paragraph goes with it before a
// table or the story's end: in the reading where it goes the reference
// alone would keep it as an empty paragraph, the other document's reading
// gaining a paragraph. The paragraph's markers are wrapped in a revision
// like the mark's, so they go with it.
void wrap_markers_going_with_their_paragraph(xmllinq::Dom& dom, NodeId end, bool revised) {
  const auto p = dom.parent(end);
  if (!p || !dom.name_is(*p, W::p())) return;
  const auto ppr = dom.element(*p, W::p_pr());
  const auto rpr = ppr ? dom.element(*ppr, W::r_pr()) : std::nullopt;
  const auto mark = rpr ? dom.element(*rpr, revised ? W::ins() : W::del()) : std::nullopt;
  if (!mark || !paragraphs_go_before_a_table_or_the_end(dom, *p, *mark)) return;
  std::vector<NodeId> markers;
  for (NodeId c : dom.elements(*p)) {
    if (dom.name_is(c, W::p_pr()) || dom.name_is(c, dom.name_ref(*mark)) || dom.name_is(c, W::bookmark_start()) ||
        dom.name_is(c, W::bookmark_end()))
      continue;
    if (!comment_marker(dom, c)) return;
    markers.push_back(c);
  }
  // Only one comment's markers: another one's may be the other side's.
  const auto id = dom.attribute(end, W::id());
  for (NodeId c : markers) {
    const auto ref = dom.name_is(c, W::r()) ? dom.element(c, carry::names().comment_reference) : std::optional{c};
    if (!ref || dom.attribute(*ref, W::id()) != id) return;
  }
  const NodeId wrapper = dom.new_element(dom.name_ref(*mark));
  for (const auto& [name, value] : dom.attributes(*mark)) dom.set_attribute_value(wrapper, name, value);
  dom.add_before_self(markers.front(), wrapper);
  for (NodeId n : markers) {
    dom.remove(n);
    dom.add(wrapper, n);
  }
}

// An end (with its reference run) that closes an insertion or a deletion,
// only markers following it there, moves out behind it with the starts just
// before it: the reference then survives both readings, and readers that
// skip markers inside revisions still see it. In paragraphs whose marks go
// with the wrapper's content before a table or the story's end it stays:
// out of the wrapper it would keep a paragraph in the reading where they go.
void lift_end_out_of_revision(xmllinq::Dom& dom, NodeId end) {
  for (;;) {
    const auto wrapper = dom.parent(end);
    if (!wrapper || !is_revision(dom, *wrapper)) return;
    if (in_paragraphs_that_go_before_a_table_or_the_end(dom, *wrapper)) return;
    std::vector<NodeId> after{end};
    for (auto n = dom.next_element(end); n; n = dom.next_element(*n)) after.push_back(*n);
    for (NodeId n : after) {
      if (!(dom.name_is(n, carry::names().comment_range_start) || dom.name_is(n, carry::names().comment_range_end) ||
            (dom.name_is(n, W::r()) && marker_only_run(dom, n)))) {
        return;
      }
    }
    std::vector<NodeId> block;
    const auto siblings = dom.elements(*wrapper);
    const auto at = std::find(siblings.begin(), siblings.end(), end);
    for (auto it = at; it != siblings.begin() && dom.name_is(*(it - 1), carry::names().comment_range_start); --it) {
      block.insert(block.begin(), *(it - 1));
    }
    block.insert(block.end(), after.begin(), after.end());
    NodeId anchor = *wrapper;
    for (NodeId n : block) {
      dom.remove(n);
      dom.add_after_self(anchor, n);
      anchor = n;
    }
  }
}

// A start that opens an insertion or a deletion (only starts before it
// there) moves out in front of it.
void lift_start_out_of_revision(xmllinq::Dom& dom, NodeId start) {
  for (;;) {
    const auto wrapper = dom.parent(start);
    if (!wrapper || !is_revision(dom, *wrapper)) return;
    for (NodeId n : dom.elements(*wrapper)) {
      if (n == start) break;
      if (!dom.name_is(n, carry::names().comment_range_start)) return;
    }
    dom.remove(start);
    dom.add_before_self(*wrapper, start);
  }
}

}  // namespace

std::uint64_t proportional_estimate(std::uint64_t offset, std::uint64_t source_len, std::uint64_t side_len) {
  if (source_len == 0) return 0;
  const unsigned __int128 product = static_cast<unsigned __int128>(offset) * side_len;
  return static_cast<std::uint64_t>(product / source_len);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> locate(std::u32string_view source, std::u32string_view side,
                                                              std::uint64_t start, std::uint64_t end) {
  const std::uint64_t n_s = source.size();
  const std::uint64_t s = std::min(start, n_s);
  const std::uint64_t e = std::max(s, std::min(end, n_s));
  const std::uint64_t m = e - s;
  const std::uint64_t estimate = proportional_estimate(s, n_s, side.size());
  for (const std::uint64_t w : {40u, 20u, 10u, 0u}) {
    if (m == 0 && w == 0) break;
    const std::uint64_t lo = w > s ? 0 : s - w;
    const std::uint64_t hi = std::min(e + w, n_s);
    const std::uint64_t p = s - lo;
    const auto needle = source.substr(lo, hi - lo);
    if (needle.empty() || needle.size() > side.size()) continue;
    const std::uint64_t target = p > estimate ? 0 : estimate - p;
    if (auto q = nearest_occurrence(side, needle, target)) return std::pair{*q + p, *q + p + m};
  }
  if (m >= 81) {
    for (const std::uint64_t w : {40u, 20u, 10u}) {
      const std::uint64_t lo = w > s ? 0 : s - w;
      const std::uint64_t hi = std::min(e + w, n_s);
      const std::uint64_t p = s - lo;
      const auto head = source.substr(lo, s + 40 - lo);
      const auto tail = source.substr(e - 40, hi - (e - 40));
      const std::uint64_t target = p > estimate ? 0 : estimate - p;
      const auto qh = nearest_occurrence(side, head, target);
      if (!qh) continue;
      if (tail.size() > side.size() || *qh + p + 40 > side.size() - tail.size()) continue;
      const auto qt = first_occurrence(side, tail, *qh + p + 40);
      if (!qt) continue;
      const std::uint64_t a = *qh + p;
      const std::uint64_t b = *qt + 40;
      const std::uint64_t len = b - a;
      if (len + 80 >= m / 2 && len <= 2 * m + 80) return std::pair{a, b};
    }
  }
  return std::nullopt;
}

NodeId new_anchor(xmllinq::Dom& dom, bool is_start, std::string_view id) {
  const NodeId n = dom.new_element(is_start ? carry::names().comment_range_start : carry::names().comment_range_end);
  dom.set_attribute_value(n, W::id(), id);
  return n;
}

Placements inject_side(xmllinq::Dom& dom, NodeId root, const Events& source, bool revised, std::string_view author,
                       const IdMap& id_map, const IdSet* filter) {
  Placements placements;
  if (source.ranges.empty()) return placements;
  SideText side = collect_segments(dom, root, revised, author, true);
  if (side.segments.empty()) return placements;
  auto redline_id = [&](const std::string& id) -> const std::string& {
    const auto it = id_map.find(id);
    return it == id_map.end() ? id : it->second;
  };
  std::vector<Event> events;
  for (const Range& r : source.ranges) {
    if (filter && !filter->contains(r.id)) continue;
    auto at = locate(source.text, side.text, r.start, r.end);
    if (!at) {
      // Kept, collapsed where the text around it would have stood.
      const std::uint64_t e = std::min<std::uint64_t>(
          proportional_estimate(std::min<std::uint64_t>(r.start, source.text.size()), source.text.size(),
                                side.text.size()),
          side.text.size());
      at = std::pair{e, e};
    }
    placements.insert_or_assign(redline_id(r.id), *at);
    if (at->first == at->second) {
      events.push_back({r.id, at->first, r.order, Kind::Point, events.size()});
    } else {
      events.push_back({r.id, at->first, r.order, Kind::Start, events.size()});
      events.push_back({r.id, at->second, r.order, Kind::End, events.size()});
    }
  }
  std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.number < b.number;
  });
  for (std::size_t i = 0; i < events.size();) {
    std::size_t j = i;
    if (events[i].kind == Kind::Start) {
      while (j < events.size() && events[j].kind == Kind::Start && events[j].offset == events[i].offset) ++j;
      std::stable_sort(events.begin() + static_cast<std::ptrdiff_t>(i), events.begin() + static_cast<std::ptrdiff_t>(j),
                       [](const Event& a, const Event& b) { return a.order < b.order; });
    }
    i = std::max(j, i + 1);
  }
  std::optional<std::pair<NodeId, std::uint64_t>> last_end;
  for (const Event& ev : events) {
    const std::string& id = redline_id(ev.id);
    if (ev.kind == Kind::Start) {
      const NodeId start = new_anchor(dom, true, id);
      place_before_offset(dom, side.segments, ev.offset, start);
      if (dom.parent(start)) lift_start_out_of_revision(dom, start);
      continue;
    }
    const NodeId end = new_anchor(dom, false, id);
    if (last_end && last_end->second == ev.offset) {
      dom.add_after_self(last_end->first, end);
    } else {
      place_after_offset(dom, side.segments, ev.offset, end);
    }
    if (!dom.parent(end)) continue;
    if (ev.kind == Kind::Point) dom.add_before_self(end, new_anchor(dom, true, id));
    const NodeId run = reference_run(dom, id);
    dom.add_after_self(end, run);
    lift_end_out_of_revision(dom, end);
    wrap_markers_going_with_their_paragraph(dom, end, revised);
    last_end = std::pair{run, ev.offset};
  }
  return placements;
}

Placements inject_side(xmllinq::Dom& dom, NodeId root, Side side, bool whole_part, bool revised,
                       std::string_view author, const IdMap& id_map, const IdSet* filter) {
  if (!side.first || side.second.empty()) return {};
  const auto events = extract_events(*side.first, side.second, whole_part);
  if (!events || events->ranges.empty()) return {};
  return inject_side(dom, root, *events, revised, author, id_map, filter);
}

}  // namespace comparer::comments
