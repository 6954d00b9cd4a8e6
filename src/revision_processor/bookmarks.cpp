#include "revision_processor/bookmarks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "revision_processor/moves.h"
#include "revision_processor/names.h"
#include "revision_processor/nodes.h"

namespace revision_processor::bookmarks {

namespace {

namespace n = names;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

std::optional<std::string> bookmark_id(const Dom& dom, NodeId marker) {
  auto v = dom.attribute(marker, n::id());
  if (!v) return std::nullopt;
  return std::string(*v);
}

// Content elements that always count (sorted).
constexpr std::array<std::string_view, 12> ALWAYS_CONTENT = {
    "br",          "cr",           "drawing",        "endnoteReference",
    "fldChar",     "footnoteReference", "noBreakHyphen", "object",
    "pict",        "ptab",         "softHyphen",     "sym",
};

// What the fully-deleted walk needs to know of an element's name.
enum NameCode : std::uint8_t {
  OTHER,
  WRAPPER,         // w:del, w:moveFrom
  ROW,             // w:tr
  BOOKMARK_START,
  BOOKMARK_END,
  PARAGRAPH,
  TEXT,            // content when it holds text
  TAB,             // content inside a run
  CONTENT,         // always content
};

std::uint8_t name_code(const XName& nm) {
  if (nm == n::del() || nm == n::move_from()) return WRAPPER;
  if (nm == n::tr()) return ROW;
  if (nm == n::bookmark_start()) return BOOKMARK_START;
  if (nm == n::bookmark_end()) return BOOKMARK_END;
  if (nm == n::p()) return PARAGRAPH;
  if (n::in_w(nm)) {
    std::string_view l = nm.local_name();
    if (l == "t" || l == "delText" || l == "instrText" || l == "delInstrText") return TEXT;
    if (l == "tab") return TAB;
    return std::binary_search(ALWAYS_CONTENT.begin(), ALWAYS_CONTENT.end(), l) ? CONTENT : OTHER;
  }
  if (nm == n::m_t()) return TEXT;
  return OTHER;
}

bool is_content_element(const Dom& dom, NodeId e, std::uint8_t code) {
  switch (code) {
    case TEXT: return !dom.value_str(e).empty();
    case TAB: {
      auto p = dom.parent(e);
      return p && dom.name_ref(*p) == n::r();
    }
    case CONTENT: return true;
    default: return false;
  }
}

}  // namespace

std::set<std::string> marker_ids(NodeId root, const XName& attribute, const Dom& dom, const XName& element_name) {
  std::set<std::string> out;
  for (NodeId e : dom.descendants(root, element_name)) {
    if (auto v = dom.attribute(e, attribute)) out.emplace(*v);
  }
  return out;
}

bool row_is_deleted(const Dom& dom, NodeId row) {
  auto trpr = dom.element(row, n::tr_pr());
  return trpr && dom.element(*trpr, n::del()).has_value();
}

void drop_fully_deleted_bookmarks(Dom& dom, NodeId root) {
  const auto tags = descendant_and_self_tags(dom, root);
  const NodeSet moved_set = move_from_range_deleted_elements(dom, root, tags);
  // The moved-away elements as flags by slot: looked up for every tag.
  std::vector<std::uint8_t> moved_flags;
  if (!moved_set.empty()) {
    moved_flags.assign(dom.size(), 0);
    for (NodeId e : moved_set) moved_flags[e.index] = 1;
  }
  auto moved = [&](NodeId e) { return e.index < moved_flags.size() && moved_flags[e.index] != 0; };
  NameCodes codes(dom, name_code);
  // Running counts of content items and of deleted ones; an open bookmark
  // keeps the counts at its start, so each item costs the same however many
  // bookmarks are open.
  struct Counts {
    std::uint64_t total = 0, deleted = 0;
  };
  Counts running;
  std::map<std::string, Counts> open;
  std::set<std::string> fully;
  // Deletion state of the ancestors of the current position: counts of open
  // w:del / w:moveFrom ancestors, and of deleted rows or moved-away ancestors.
  std::size_t wrap_depth = 0, row_or_moved_depth = 0;
  for (auto p = dom.parent(root); p; p = dom.parent(*p)) {
    if (!dom.is_element(*p)) continue;
    const XName& nm = dom.name_ref(*p);
    if (nm == n::del() || nm == n::move_from()) ++wrap_depth;
    if ((nm == n::tr() && row_is_deleted(dom, *p)) || moved(*p)) ++row_or_moved_depth;
  }
  auto count = [&](bool deleted) {
    ++running.total;
    if (deleted) ++running.deleted;
  };
  for (const auto& [e, tag] : tags) {
    const std::uint8_t code = codes.of(e);
    const bool wraps = code == WRAPPER;
    const bool row_or_moved = (code == ROW && row_is_deleted(dom, e)) || moved(e);
    if (tag == Tag::Start || tag == Tag::Empty) {
      if (code == BOOKMARK_START) {
        if (auto id = bookmark_id(dom, e)) open[*id] = running;
      } else if (code == BOOKMARK_END) {
        if (auto id = bookmark_id(dom, e)) {
          auto it = open.find(*id);
          if (it != open.end()) {
            const std::uint64_t total = running.total - it->second.total;
            const std::uint64_t deleted = running.deleted - it->second.deleted;
            if (total > 0 && deleted == total) fully.insert(*id);
            open.erase(it);
          }
        }
      } else if (!open.empty() && is_content_element(dom, e, code)) {
        // Only differences of the counts between a bookmark's ends matter,
        // so nothing is counted while no bookmark is open.
        count(wrap_depth > 0 || row_or_moved_depth > 0 || moved(e));
      }
      if (tag == Tag::Start) {
        if (wraps) ++wrap_depth;
        if (row_or_moved) ++row_or_moved_depth;
      }
    } else {
      if (wraps) --wrap_depth;
      if (row_or_moved) --row_or_moved_depth;
      if (code == PARAGRAPH && !open.empty()) {
        // The paragraph mark: after leaving P, row_or_moved_depth counts its
        // ancestors; P itself is tested on its own.
        count(paragraph_mark_is_deleted_or_moved_from(dom, e) || row_or_moved_depth > 0 || moved(e));
      }
    }
  }
  if (fully.empty()) return;
  for (NodeId s : dom.descendants(root, n::bookmark_start())) {
    auto id = bookmark_id(dom, s);
    if (id && fully.contains(*id)) dom.remove(s);
  }
  for (NodeId s : dom.descendants(root, n::bookmark_end())) {
    auto id = bookmark_id(dom, s);
    if (id && fully.contains(*id)) dom.remove(s);
  }
}

void drop_unpaired_bookmarks(Dom& dom, NodeId root) {
  // Each kind of marker from the tree's own search, in document order.
  const std::vector<NodeId> start_nodes = dom.descendants(root, n::bookmark_start());
  const std::vector<NodeId> end_nodes = dom.descendants(root, n::bookmark_end());
  // The ids of each kind, sorted and each once (views into the tree, which
  // only loses markers below).
  auto ids_of = [&](const std::vector<NodeId>& nodes) {
    std::vector<std::string_view> out;
    out.reserve(nodes.size());
    for (NodeId e : nodes) {
      if (auto v = dom.attribute(e, n::id())) out.push_back(*v);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  const std::vector<std::string_view> starts = ids_of(start_nodes);
  const std::vector<std::string_view> ends = ids_of(end_nodes);
  if (starts == ends) return;
  auto holds = [](const std::vector<std::string_view>& ids, std::string_view id) {
    return std::binary_search(ids.begin(), ids.end(), id);
  };
  for (NodeId s : start_nodes) {
    auto id = dom.attribute(s, n::id());
    if (id && !holds(ends, *id)) dom.remove(s);
  }
  for (NodeId s : end_nodes) {
    auto id = dom.attribute(s, n::id());
    if (id && !holds(starts, *id)) dom.remove(s);
  }
}

}  // namespace revision_processor::bookmarks
