/*
 * Carries bookmarks from two source stories into the story of a comparison result. extract turns a
 * source part into its w:t text, as Unicode scalars, and a list of markers whose offsets count
 * into that text. carry_bookmarks first settles the bookmarks already standing in each target
 * story, renumbering them and noting their names, then injects the absent ones, the revised side
 * before the original. inject_side finds each marker's place by matching the source text around it
 * in the target's view of that side. One IdCounter passes through settling and injection, so new
 * ids continue from those already given.
 */
#include "comparer/bookmarks.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <unordered_map>

#include "namespaces.h"
#include "xmllinq/parse.h"
#include "xmllinq/text.h"

namespace comparer::bookmarks {

namespace {

using namespaces::W;
using xmllinq::NodeId;
using xmllinq::XName;

// Bookmarks of this name are not carried: extract skips them, and settle_present_bookmarks takes
// them out of the target story.
constexpr std::string_view GO_BACK = "_GoBack";

const XName& col_first() {
  static const XName n = W::name("colFirst");
  return n;
}
const XName& col_last() {
  static const XName n = W::name("colLast");
  return n;
}
const XName& name_attr() {
  static const XName n = W::name("name");
  return n;
}

// An unsigned 32-bit decimal number, one optional leading "+".
std::optional<std::uint32_t> read_u32(std::string_view s) {
  // A lone "+" becomes empty here and is refused below; a second "+" fails the digit test.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps v under 2^32 before the next multiplication, so the 64-bit
    // value cannot overflow however long the input is. 4294967295 is accepted, 4294967296 is not.
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

void append_scalars(std::u32string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t len = xmllinq::text::decode_utf8(s, i, cp);
    // An undecodable byte counts as one U+FFFD and advances by one byte. Without that step the
    // loop would not move on.
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    out.push_back(cp);
    i += len;
  }
}

// Counts only non-empty text directly under a w:t, the same text extract appends to its output, so
// "before" agrees with the marker offsets.
bool has_counted_text_before(const xmllinq::Dom& dom, NodeId paragraph, NodeId node) {
  std::vector<NodeId> nodes;
  dom.walk_descendant_nodes(paragraph, nodes);
  for (NodeId n : nodes) {
    if (n == node) return false;
    if (dom.node(n).is_text() && !dom.node(n).text().empty()) {
      const auto parent = dom.parent(n);
      if (parent && dom.name_is(*parent, W::t())) return true;
    }
  }
  return false;
}

// Whether a parse of the bytes can hold a w:bookmarkStart: a name is read
// from the bytes as written, so one is only found where they hold its local
// name, or a character the parser drops (a C0 control other than tab, line
// feed and carriage return, U+FFFE, U+FFFF) could join one. Repairing
// invalid UTF-8 only replaces bytes that are not ASCII.
bool may_hold_bookmark_start(std::string_view bytes) {
  // The search ignores prefixes and context, so the word in ordinary text also answers true; that
  // costs a parse but changes no result.
  if (bytes.find("bookmarkStart") != std::string_view::npos) return true;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
    // U+FFFE is EF BF BE and U+FFFF is EF BF BF; masking off the lowest bit of the third byte
    // matches both with one comparison.
    if (c == 0xEF && i + 2 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(bytes[i + 2]) & 0xFE) == 0xBE)
      return true;
  }
  return false;
}

// The side's story extracted, or nothing to carry (no text, no markers)
// when its part cannot hold a bookmark start.
Extracted extract_if_marked(const opc::PartFs* package, const std::string& part) {
  if (!package || part.empty()) return {};
  const auto bytes = package->part_bytes(part);
  if (!bytes || !may_hold_bookmark_start(*bytes)) return {};
  return extract(*package, part);
}

}  // namespace

// next is wider than an id, so it can rest at 4294967296 once the largest id is handed out. From
// then on ids come from the gaps, which is why each id given is also recorded in used.
std::uint32_t IdCounter::take() {
  if (next <= std::numeric_limits<std::uint32_t>::max()) {
    const auto id = static_cast<std::uint32_t>(next++);
    used.insert(id);
    return id;
  }
  // Past the largest id: the smallest values nothing uses yet.
  while (used.contains(low)) ++low;
  used.insert(low);
  return low;
}

// Relies on ancestors listing the nearest element first: the last one is the outermost, while
// paragraph_of takes the first for the innermost paragraph.
std::optional<NodeId> outermost_sdt(const xmllinq::Dom& dom, NodeId node) {
  const auto sdts = dom.ancestors(node, W::sdt());
  if (sdts.empty()) return std::nullopt;
  return sdts.back();
}

std::optional<NodeId> paragraph_of(const xmllinq::Dom& dom, NodeId node) {
  const auto ps = dom.ancestors(node, W::p());
  if (ps.empty()) return std::nullopt;
  return ps.front();
}

// Walks the story once, with the text gathered so far acting as the position: a marker's start and
// end are the text's length when its tags are met. A missing part or a document without a root
// gives an empty result.
Extracted extract(const opc::PartFs& package, std::string_view part) {
  Extracted out;
  const auto text = package.part_string(part);
  if (!text) return out;
  xmllinq::Dom dom;
  const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
  if (!root) return out;
  // A part whose root has no w:body is read from the root itself.
  const NodeId story = dom.element(*root, W::body()).value_or(*root);
  std::vector<NodeId> nodes;
  dom.walk_descendant_nodes(story, nodes);
  std::set<std::string> claimed;
  // Open starts, keyed by w:id as written. A second start under an id still open replaces the
  // first, whose name stays claimed.
  std::map<std::string, Marker> pending;
  std::vector<std::string> pending_order;  // w:id values in filing order
  std::vector<Marker> ended;
  for (const NodeId node : nodes) {
    const auto& data = dom.node(node);
    if (data.is_text()) {
      const auto parent = dom.parent(node);
      if (parent && dom.name_is(*parent, W::t())) append_scalars(out.text, data.text());
      continue;
    }
    if (!data.is_element()) continue;
    const auto id = dom.attribute(node, W::id());
    if (!id) continue;
    if (dom.name_is(node, W::bookmark_start())) {
      const std::string name(dom.attribute(node, name_attr()).value_or(""));
      // The first start of a name wins. The end of a skipped start finds nothing pending under its
      // id and is ignored, unless another start holds that id.
      if (name.empty() || name == GO_BACK || claimed.contains(name)) continue;
      claimed.insert(name);
      Marker m;
      m.name = name;
      if (auto first = dom.attribute(node, col_first())) {
        // A missing colLast falls back to colFirst, giving a single column; colLast without
        // colFirst is not kept.
        m.columns.emplace(std::string(*first), std::string(dom.attribute(node, col_last()).value_or(*first)));
      }
      // The end starts out equal to the start, so a bookmark that is never closed stays collapsed
      // at its start.
      m.start = m.end = out.text.size();
      const auto p = paragraph_of(dom, node);
      // A start outside any paragraph counts as standing at a paragraph start. inject_side uses
      // this to choose which neighbouring text a collapsed marker leans on.
      m.at_paragraph_start = !p || !has_counted_text_before(dom, *p, node);
      m.in_sdt = !dom.ancestors(node, W::sdt()).empty();
      const std::string key(*id);
      if (!pending.contains(key)) pending_order.push_back(key);
      pending.insert_or_assign(key, std::move(m));
    } else if (dom.name_is(node, W::bookmark_end())) {
      const auto it = pending.find(std::string(*id));
      if (it == pending.end()) continue;
      Marker m = std::move(it->second);
      pending.erase(it);
      // Keeps the order list in step with pending: a key left behind would make pending.at throw
      // when the unclosed starts are added.
      std::erase(pending_order, std::string(*id));
      m.end = out.text.size();
      ended.push_back(std::move(m));
    }
  }
  // Starts without an end follow, collapsed, in the order they were filed.
  for (const std::string& key : pending_order) ended.push_back(std::move(pending.at(key)));
  // Markers were gathered in the order of their ends, but inject_side estimates each position from
  // the one before and so wants rising starts. Stability keeps equal starts in gathering order.
  std::stable_sort(ended.begin(), ended.end(), [](const Marker& a, const Marker& b) { return a.start < b.start; });
  out.markers = std::move(ended);
  return out;
}

Settled settle_present_bookmarks(xmllinq::Dom& dom, NodeId root) { return settle_present_bookmarks(dom, root, {}); }

// after brings the ids used by stories settled earlier, so numbering continues above them. Marks
// are collected before anything is changed, then paired, then renumbered in document order.
Settled settle_present_bookmarks(xmllinq::Dom& dom, NodeId root, Settled after) {
  Settled out = std::move(after);
  std::vector<NodeId> marks;
  std::uint64_t largest = 0;
  bool any = false;
  for (const NodeId el : dom.descendants(root)) {
    if (auto id = dom.attribute(el, W::id())) {
      if (auto v = read_u32(*id)) {
        // Ids of all elements count, not just those of bookmarks, so a renumbered bookmark does
        // not take an id another element under root holds.
        out.ids.used.insert(*v);
        largest = std::max<std::uint64_t>(largest, *v);
        any = true;
      }
    }
    if (dom.name_is(el, W::bookmark_start()) || dom.name_is(el, W::bookmark_end())) marks.push_back(el);
  }
  // The counter only moves up. With ids 3 and 17 it becomes at least 18; the 64-bit sum lets
  // 4294967295 give 4294967296 instead of wrapping to 0.
  if (any) out.ids.next = std::max(out.ids.next, largest + 1);
  // Each start pairs with the next end of its id; the pair shares a new id.
  std::unordered_map<std::string, std::deque<std::size_t>> open;
  std::vector<std::optional<std::size_t>> partner(marks.size());
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const auto id = dom.attribute(marks[i], W::id());
    if (!id) continue;
    if (dom.name_is(marks[i], W::bookmark_start())) {
      // Starts sharing an id queue up first in, first out: two starts and then two ends with id 5
      // pair first with first and second with second.
      open[std::string(*id)].push_back(i);
    } else if (auto it = open.find(std::string(*id)); it != open.end() && !it->second.empty()) {
      partner[i] = it->second.front();
      partner[it->second.front()] = i;
      it->second.pop_front();
    }
  }
  std::vector<std::optional<std::uint32_t>> given(marks.size());
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const NodeId el = marks[i];
    if (!dom.attribute(el, W::id())) continue;
    const bool start = dom.name_is(el, W::bookmark_start());
    const std::string_view name = start ? dom.attribute(el, name_attr()).value_or("") : std::string_view();
    if (start && name == GO_BACK) {
      dom.remove(el);
      // The partner is detached now but still listed in marks; the missing parent is how its own
      // turn recognises it and avoids giving it an id.
      if (partner[i]) dom.remove(marks[*partner[i]]);
      continue;
    }
    if (!start && partner[i] && !dom.parent(el)) continue;  // the go-back end
    if (start) out.present.insert(std::string(name));
    // An end paired with an earlier start already has its id here. An unpaired mark takes one of
    // its own.
    if (!given[i]) {
      given[i] = out.ids.take();
      if (partner[i]) given[*partner[i]] = given[i];
    }
    dom.set_attribute_value(el, W::id(), std::to_string(*given[i]));
  }
  return out;
}

std::vector<Marker> name_filter(const std::vector<Marker>& markers, const std::set<std::string>& a,
                                const std::set<std::string>& b) {
  std::vector<Marker> out;
  for (const Marker& m : markers) {
    if (!a.contains(m.name) && !b.contains(m.name)) out.push_back(m);
  }
  return out;
}

// Translates an offset in source into one in side by searching for the text around it. With offset
// 100 and the 40/40 window, the needle is source 60 to 140 and k is 40; found at 75 in side, the
// answer is 115. Wide windows come first because longer text is less likely to repeat.
std::optional<std::size_t> map_point(std::u32string_view source, std::u32string_view side, std::size_t offset,
                                     std::size_t estimate, bool prefer_after) {
  struct Window {
    std::size_t before, after;
  };
  const Window both[] = {{40, 40}, {20, 20}, {10, 10}};
  const Window one_after[] = {{0, 30}, {0, 15}};
  const Window one_before[] = {{30, 0}, {15, 0}};
  std::vector<Window> windows(std::begin(both), std::end(both));
  // One-sided windows are the last resort, for a point where the text on one side of it has
  // changed.
  for (const Window& w : prefer_after ? one_after : one_before) windows.push_back(w);
  for (const Window& w : windows) {
    const std::size_t lo = offset > w.before ? offset - w.before : 0;
    const std::size_t hi = std::min(offset + w.after, source.size());
    // An empty needle would say nothing about the place. This happens with a before-only window at
    // offset 0 or an after-only window at the end of source.
    if (lo == offset && hi == offset) continue;
    const auto needle = source.substr(lo, hi - lo);
    if (needle.size() > side.size()) continue;
    const std::size_t k = offset - lo;
    const std::size_t target = estimate > k ? estimate - k : 0;
    if (auto q = comments::nearest_occurrence(side, needle, target)) return *q + k;
  }
  return std::nullopt;
}

void inject_side(xmllinq::Dom& dom, NodeId root, const std::u32string& source, const std::vector<Marker>& markers,
                 bool revised, std::string_view author, IdCounter& ids) {
  if (markers.empty()) return;
  comments::SideText side = comments::collect_segments(dom, root, revised, author, false);
  // Without segments there is no text to place marks against, so the markers are dropped.
  if (side.segments.empty()) return;
  // When both texts agree, the source offsets hold as they are and no search is needed.
  const bool same = side.text == source;
  const std::size_t n_side = side.text.size();
  std::size_t prev_source = 0, prev_side = 0;
  for (const Marker& m : markers) {
    std::size_t s = 0, e = 0;
    if (same) {
      s = m.start;
      e = m.end;
    } else {
      // Assumes the distance from the last mapped marker is unchanged: if 100 mapped to 130, a
      // start at 150 is expected at 180, capped at the side's length.
      const std::size_t estimate = std::min(prev_side + (m.start >= prev_source ? m.start - prev_source : 0), n_side);
      const bool ranged = m.start != m.end;
      auto ms = map_point(source, side.text, m.start, estimate, ranged || m.at_paragraph_start);
      // A guessed place leaves prev_source and prev_side alone, so it does not steer the estimates
      // of later markers.
      if (!ms) {
        // Kept, collapsed where the text around it would have stood.
        s = e = std::min<std::size_t>(comments::proportional_estimate(m.start, source.size(), n_side), n_side);
      } else {
        s = *ms;
        e = s;
        if (ranged) {
          const auto me = map_point(source, side.text, m.end, s + (m.end - m.start), false);
          // An end that is not found, or falls at or before the start, leaves the bookmark
          // collapsed at s.
          if (me && *me > s) e = *me;
        }
        prev_source = m.start;
        prev_side = s;
      }
    }
    const std::string id = std::to_string(ids.take());
    const NodeId start = dom.new_element(W::bookmark_start());
    dom.set_attribute_value(start, W::id(), id);
    dom.set_attribute_value(start, name_attr(), m.name);
    if (m.columns) {
      dom.set_attribute_value(start, col_first(), m.columns->first);
      dom.set_attribute_value(start, col_last(), m.columns->second);
    }
    const NodeId end = dom.new_element(W::bookmark_end());
    dom.set_attribute_value(end, W::id(), id);
    if (s < e) {
      comments::place_before_offset(dom, side.segments, s, start);
      comments::place_after_offset(dom, side.segments, e, end);
    } else if (m.at_paragraph_start) {
      // A collapsed pair at a paragraph start goes before the following text; otherwise it would
      // attach to the end of the preceding text, possibly in another paragraph.
      comments::place_before_offset(dom, side.segments, s, start);
      if (dom.parent(start)) dom.add_after_self(start, end);
    } else {
      // The end is placed first and the start put before it, which keeps the pair adjacent and in
      // order.
      comments::place_after_offset(dom, side.segments, s, end);
      if (dom.parent(end)) dom.add_before_self(end, start);
    }
    // The rest applies only to markers that stood outside any w:sdt in the source: where placement
    // put them inside one, they are moved out of the outermost.
    if (m.in_sdt || !dom.parent(start) || !dom.parent(end)) continue;
    if (s < e) {
      if (auto sdt = outermost_sdt(dom, start)) {
        // The start moves before the control and the end after it, so a range can grow but does
        // not lose text.
        dom.remove(start);
        dom.add_before_self(*sdt, start);
      }
      if (auto sdt = outermost_sdt(dom, end)) {
        dom.remove(end);
        dom.add_after_self(*sdt, end);
      }
    } else if (auto sdt = outermost_sdt(dom, start)) {
      // A collapsed pair moves as a unit, to the side it leans on, and is put back with the end
      // directly after the start.
      dom.remove(start);
      dom.remove(end);
      if (m.at_paragraph_start) {
        dom.add_before_self(*sdt, start);
      } else {
        dom.add_after_self(*sdt, start);
      }
      dom.add_after_self(start, end);
    }
  }
}

void carry_bookmarks(xmllinq::Dom& dom, NodeId story, Side original, Side modified, std::string_view author,
                     std::span<const comments::NoteStory> notes) {
  struct Story {
    NodeId root;
    std::string original_part, revised_part;
  };
  std::vector<Story> stories{{story, std::string(original.second), std::string(modified.second)}};
  for (const auto& n : notes) stories.push_back({n.root, n.original_part, n.revised_part});
  // Ids are unique across the stories: each is settled above the ones before.
  Settled settled;
  std::vector<std::set<std::string>> present;
  for (const Story& s : stories) {
    Settled one = settle_present_bookmarks(dom, s.root, std::move(settled));
    present.push_back(std::move(one.present));
    // A moved-from set has unspecified contents, so it is cleared explicitly. Names are tracked
    // per story: one story's names must not enter the next one's set.
    one.present.clear();
    settled = std::move(one);
  }
  for (std::size_t i = 0; i < stories.size(); ++i) {
    const Story& s = stories[i];
    // A side without markers adds nothing: its text is only read to place them.
    const Extracted a = extract_if_marked(original.first, s.original_part);
    const Extracted b = extract_if_marked(modified.first, s.revised_part);
    if (a.markers.empty() && b.markers.empty()) continue;
    std::set<std::string> revised_names;
    for (const Marker& m : b.markers) revised_names.insert(m.name);
    const auto revised_list = name_filter(b.markers, present[i], {});
    // On a shared name the revised side's bookmark wins, and a name already in the story beats
    // both.
    const auto original_list = name_filter(a.markers, present[i], revised_names);
    inject_side(dom, s.root, b.text, revised_list, true, author, settled.ids);
    // inject_side collects the segments anew on each call, so this one sees the tree with the
    // revised side's marks already in it.
    inject_side(dom, s.root, a.text, original_list, false, author, settled.ids);
  }
}

}  // namespace comparer::bookmarks
