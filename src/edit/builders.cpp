/*
 * Edits WordprocessingML in an xmllinq Dom at offsets into a paragraph's projected text: replaces
 * text, formats ranges, anchors and removes comments, and builds paragraphs, tables, contents
 * fields and numbering. Offsets are matched against the segments of inspect::project_paragraph.
 * Splitting a run makes such a segment list stale, so the range functions split at both ends first
 * and project again before they pick runs. insert_rpr_child and insert_ppr_child keep property
 * children in schema order. New paragraphs and tables come back detached, for the caller to place.
 */
#include "edit/builders.h"

#include <algorithm>
#include <array>
#include <limits>

#include "comparer/finalize/normalize/schema_order.h"
#include "edit/markers.h"
#include "markdown/xml.h"
#include "namespaces.h"
#include "util/ascii.h"
#include "util/stop.h"
#include "util/utf8.h"
#include "xmllinq/parse.h"

namespace edit {
namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

const xmllinq::XName& xml_space() {
  static const xmllinq::XName name = xmllinq::XName::get("space", xmllinq::XML_NS);
  return name;
}

NodeId w(Dom& dom, std::string_view local) { return dom.new_element(W::name(local)); }

NodeId w_val(Dom& dom, std::string_view local, std::string_view val) {
  const NodeId e = w(dom, local);
  dom.set_attribute_value(e, W::val(), val);
  return e;
}

// Where a child stands among a property element's children: the schema's
// rank, names the schema does not place after every known one.
constexpr std::int32_t UNPLACED = std::numeric_limits<std::int32_t>::max() - 1;

// Ranks by local name alone, so siblings are tested with in_w before their rank is asked.
std::int32_t rpr_rank(const Dom& dom, NodeId node) {
  return comparer::finalize::rpr_child_rank(dom.name_ref(node).local_name()).value_or(UNPLACED);
}

std::int32_t ppr_rank(const Dom& dom, NodeId node) {
  return comparer::finalize::ppr_child_rank(dom.name_ref(node).local_name()).value_or(UNPLACED);
}

// The element test comes first because insert_ppr_child also walks nodes that are not elements.
bool in_w(const Dom& dom, NodeId node) {
  return dom.is_element(node) && dom.name_ref(node).namespace_uri() == W::URI;
}

void detach_first(Dom& dom, NodeId parent, std::string_view local) {
  if (const auto c = dom.element(parent, W::name(local))) dom.remove(*c);
}

// Removes direct children only; the same names deeper down stay.
void detach_all(Dom& dom, NodeId parent, std::initializer_list<std::string_view> locals) {
  for (const auto local : locals) {
    for (const NodeId c : dom.elements(parent, W::name(local))) dom.remove(c);
  }
}

// No value leaves the property as it is. True writes the bare element; false writes it with w:val
// "0" instead of just removing it, so that formatting inherited from a style is switched off too.
void toggle(Dom& dom, NodeId rpr, std::string_view local, std::optional<bool> value) {
  if (!value) return;
  detach_first(dom, rpr, local);
  const NodeId e = w(dom, local);
  if (!*value) dom.set_attribute_value(e, W::val(), "0");
  insert_rpr_child(dom, rpr, e);
}

// Counts UTF-8 characters by leaving out continuation bytes: "é" is the two bytes C3 A9 and counts
// as 1.
std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  for (const unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Takes the first segment that starts inside the range, so a range beginning mid-segment must be
// split there beforehand. An empty range is widened by one: start and end 5 give a limit of 6 and
// match a segment starting at 5.
std::optional<NodeId> first_segment_run(const inspect::Projection& pr, std::size_t start, std::size_t end) {
  const std::size_t limit = std::max(end, start + 1);
  for (const auto& s : pr.segments) {
    if (s.start >= start && s.start < limit) return s.run;
  }
  return std::nullopt;
}

// Searches from the back for a segment that ends inside the range. One reaching past end does not
// count, which is why wrap_range splits at end first.
std::optional<NodeId> last_segment_run(const inspect::Projection& pr, std::size_t start, std::size_t end) {
  for (auto it = pr.segments.rbegin(); it != pr.segments.rend(); ++it) {
    if (start < it->end && it->end <= end) return it->run;
  }
  return std::nullopt;
}

// Does nothing when the position falls on a segment boundary. Returns right after a split, because
// pr no longer describes the paragraph.
void split_inside(Dom& dom, NodeId paragraph, std::size_t at) {
  const auto pr = inspect::project_paragraph(dom, paragraph);
  for (const auto& s : pr.segments) {
    if (s.start < at && at < s.end) {
      split_run_at(dom, s, at);
      return;
    }
  }
}

// When the end marker sits in an insertion or move that does not also hold the start marker, the
// reference goes after that wrapper instead of inside it. Ancestors run from the inside out, so
// the last match kept is the outermost such wrapper below the paragraph. Without one, the
// reference directly follows the end marker.
void place_reference(Dom& dom, NodeId start_marker, NodeId end_marker, NodeId reference) {
  std::optional<NodeId> anchor;
  const auto start_ancestors = dom.ancestors(start_marker);
  for (const NodeId a : dom.ancestors(end_marker)) {
    if (dom.name_is(a, W::p())) break;
    if (dom.name_is(a, W::ins()) || dom.name_is(a, W::move_to())) {
      if (std::find(start_ancestors.begin(), start_ancestors.end(), a) == start_ancestors.end()) anchor = a;
    }
  }
  dom.add_after_self(anchor ? *anchor : end_marker, reference);
}

// Roots are searched in the order given, so a match in an earlier root wins.
std::optional<NodeId> first_with_id(const Dom& dom, const std::vector<NodeId>& roots, std::string_view local,
                                    std::string_view id) {
  for (const NodeId root : roots) {
    for (const NodeId e : dom.descendants(root, W::name(local))) {
      if (dom.attribute(e, W::id()) == std::optional<std::string_view>(id)) return e;
    }
  }
  return std::nullopt;
}

// Also true for a run with no child elements at all.
bool only_rpr_left(const Dom& dom, NodeId run) {
  for (const NodeId c : dom.elements(run)) {
    if (!dom.name_is(c, W::r_pr())) return false;
  }
  return true;
}

std::optional<std::uint32_t> read_u32(std::optional<std::string_view> text) {
  // At most ten digits, leading zeros counted.
  return text ? util::ascii::parse_u32(*text, 10) : std::nullopt;
}

}  // namespace

// Without xml:space "preserve", blanks at either end of the text could be dropped when the
// document is read.
void set_text(Dom& dom, NodeId element, std::string_view text) {
  dom.remove_nodes(element);
  dom.add_text(element, text);
  dom.set_attribute_value(element, xml_space(), "preserve");
}

// Takes the full new content of t, of which only the bytes between from and to are newly written.
// Tabs and newlines in that part become w:tab and w:br siblings, while those outside it stay
// characters. For "ab", a tab and "cd", with from 0 and to 5, t keeps "ab" and is followed by a
// w:tab and a new w:t "cd". t must already have a parent, since the pieces are added after it.
void write_text_new_in(Dom& dom, NodeId t, std::string_view text, std::size_t from, std::size_t to) {
  std::vector<std::size_t> breaks;
  for (std::size_t i = from; i < to && i < text.size(); ++i) {
    if (text[i] == '\t' || text[i] == '\n') breaks.push_back(i);
  }
  if (breaks.empty()) {
    set_text(dom, t, text);
    return;
  }
  set_text(dom, t, text.substr(0, breaks.front()));
  NodeId last = t;
  for (std::size_t k = 0; k < breaks.size(); ++k) {
    const NodeId b = w(dom, text[breaks[k]] == '\t' ? "tab" : "br");
    dom.add_after_self(last, b);
    last = b;
    const std::size_t from_here = breaks[k] + 1;
    // The last piece runs to the end of text, not to the end of the new part, so old text behind
    // an insertion is kept.
    const std::size_t to_here = k + 1 < breaks.size() ? breaks[k + 1] : text.size();
    // Two breaks in a row have nothing between them and get no empty w:t.
    if (to_here > from_here) {
      const NodeId piece = w(dom, "t");
      dom.add_after_self(last, piece);
      set_text(dom, piece, text.substr(from_here, to_here - from_here));
      last = piece;
    }
  }
  // A leading break leaves t empty. It is removed last because the first break was placed relative
  // to it, so a caller cannot count on t still being in the tree.
  if (breaks.front() == 0) dom.remove(t);
}

// Cuts a run in two at a byte position inside one text segment: the run keeps the left part, and a
// copy placed after it takes the right part with the same run properties. For a w:t "cdef"
// spanning 3 to 7 and position 5, n is 2, leaving "cd" and "ef". The position must lie on a
// character boundary, as the bytes are cut as given.
void split_run_at(Dom& dom, const inspect::Segment& segment, std::size_t position) {
  if (segment.kind != inspect::SegmentKind::Text || !(segment.start < position && position < segment.end)) return;
  const std::string text = dom.value(segment.node);
  const std::size_t n = position - segment.start;
  // Covers a segment longer than its node's text, where the cut would fall outside the string.
  if (n > text.size()) return;
  // Copied before anything is trimmed, so an index into the run's children means the same child in
  // the copy.
  const NodeId copy = dom.clone_subtree(segment.run);
  const auto originals = dom.elements(segment.run);
  const auto at = std::find(originals.begin(), originals.end(), segment.node);
  if (at == originals.end()) util::stop::fail("t is a child of its run");
  const std::size_t index = static_cast<std::size_t>(at - originals.begin());
  const auto copies = dom.elements(copy);
  // The copy loses what stood before the split text except the properties; the original loses what
  // stood after it.
  for (std::size_t k = 0; k < index; ++k) {
    if (!dom.name_is(copies[k], W::r_pr())) dom.remove(copies[k]);
  }
  for (std::size_t k = index + 1; k < originals.size(); ++k) dom.remove(originals[k]);
  set_text(dom, segment.node, std::string_view(text).substr(0, n));
  set_text(dom, copies[index], std::string_view(text).substr(n));
  dom.add_after_self(segment.run, copy);
}

// Picks the segment that takes an insertion. For segments 0 to 3 and 3 to 6 and position 3,
// join_previous gives the first, otherwise the second is chosen. Each mode falls back to the other
// neighbour when its own is missing, as at the paragraph's start or end. Null means that no
// segment touches the position. The pointer leads into the given vector.
const inspect::Segment* insertion_segment(const std::vector<inspect::Segment>& segments, std::size_t position,
                                          bool join_previous) {
  const inspect::Segment* chosen = nullptr;
  if (join_previous) {
    for (const auto& s : segments) {
      if (s.start < position && position <= s.end) chosen = &s;
    }
    if (chosen) return chosen;
    for (const auto& s : segments) {
      if (s.start == position) return &s;
    }
    return nullptr;
  }
  for (const auto& s : segments) {
    if (s.start <= position && position < s.end) return &s;
  }
  for (const auto& s : segments) {
    if (s.end == position) chosen = &s;
  }
  return chosen;
}

// Replaces the text from start to end, or inserts when the two are equal. The segments must come
// from a projection taken after the last change to the paragraph, because their nodes and offsets
// are used directly. New text is written into the run of an existing segment and so takes on that
// run's formatting.
void apply_text_edit(Dom& dom, const std::vector<inspect::Segment>& segments, std::size_t start, std::size_t end,
                     std::string_view text, bool join_previous) {
  if (start == end) {
    const std::size_t p = start;
    const inspect::Segment* chosen = insertion_segment(segments, p, join_previous);
    if (!chosen) util::stop::fail("checked at resolution");
    if (chosen->kind != inspect::SegmentKind::Text) {
      // A segment that is not text has no string to join, so a new w:t is placed beside it in the
      // same run. It goes into the tree before write_text_new_in is called, which may add siblings
      // to it.
      const NodeId t = w(dom, "t");
      if (p == chosen->end) {
        dom.add_after_self(chosen->node, t);
      } else {
        dom.add_before_self(chosen->node, t);
      }
      write_text_new_in(dom, t, text, 0, text.size());
      return;
    }
    const std::string old = dom.value(chosen->node);
    const std::size_t off = std::min(p - chosen->start, old.size());
    std::string joined = old.substr(0, off);
    joined += text;
    joined += old.substr(off);
    // Only the inserted stretch is passed as new, so a literal tab in the old text is not turned
    // into an element. Inserting "X" at offset 2 of "abcd" gives "abXcd" with the range 2 to 3.
    write_text_new_in(dom, chosen->node, joined, off, off + text.size());
    return;
  }
  std::optional<std::size_t> first;
  std::optional<std::size_t> last;
  for (std::size_t k = 0; k < segments.size(); ++k) {
    if (segments[k].end > start && segments[k].start < end) {
      first = k;
      break;
    }
  }
  if (!first) return;
  // Looks from the back down to the segment after first. If only one segment is touched, last
  // stays empty and there is no gap between segments to search for comment references.
  for (std::size_t k = segments.size(); k-- > *first + 1;) {
    if (segments[k].end > start && segments[k].start < end) {
      last = k;
      break;
    }
  }
  std::vector<NodeId> references;
  if (last) {
    const auto ps = dom.ancestors(segments[*first].node, W::p());
    if (!ps.empty()) {
      const auto all = dom.descendants(ps.front());
      const auto f = std::find(all.begin(), all.end(), segments[*first].node);
      const auto l = std::find(all.begin(), all.end(), segments[*last].node);
      if (f != all.end() && l != all.end()) {
        // References are collected now, while the segment nodes are still in the tree; the loop
        // below may remove them.
        for (auto it = f + 1; it < l; ++it) {
          if (dom.name_is(*it, W::name("commentReference"))) references.push_back(*it);
        }
      }
    }
  }
  // The new text is written once, into the first overlapped segment. The reset at the end of that
  // pass makes later segments only lose their overlapping part.
  std::optional<std::string_view> pending = text;
  for (std::size_t k = *first; k < segments.size(); ++k) {
    const auto& s = segments[k];
    if (!(s.end > start && s.start < end)) continue;
    if (s.kind != inspect::SegmentKind::Text) {
      if (pending && !pending->empty()) {
        const NodeId t = w(dom, "t");
        dom.add_before_self(s.node, t);
        write_text_new_in(dom, t, *pending, 0, pending->size());
      }
      dom.remove(s.node);
    } else {
      const std::string old = dom.value(s.node);
      const std::size_t len = old.size();
      // The range is clipped to this segment's own text. For "world" at 3 to 8 and an edit from 5
      // to 10, cut_from is 2 and cut_to is 7 clipped to 5, so "wo" stays in front of the new text.
      const std::size_t cut_from = std::min(start > s.start ? start - s.start : 0, len);
      const std::size_t cut_to = std::min(end > s.start ? end - s.start : 0, len);
      std::string joined = old.substr(0, cut_from);
      const std::string_view put = pending ? *pending : std::string_view();
      joined += put;
      joined += old.substr(cut_to);
      write_text_new_in(dom, s.node, joined, cut_from, cut_from + put.size());
    }
    pending.reset();
  }
  // References that stood inside the replaced range go too, together with their run when it holds
  // nothing else besides properties.
  for (const NodeId ref : references) {
    const auto parent = dom.parent(ref);
    if (parent && dom.name_is(*parent, W::r())) {
      bool other = false;
      for (const NodeId c : dom.elements(*parent)) {
        if (c != ref && !dom.name_is(c, W::r_pr())) other = true;
      }
      if (!other) {
        dom.remove(*parent);
        continue;
      }
    }
    dom.remove(ref);
  }
}

// Goes through the children from the back and inserts after the last one whose rank is not above
// the child's: a w:i added to w:b and w:sz lands between them. Children of other namespaces are
// stepped over, and the child goes first when no sibling ranks at or below it.
void insert_rpr_child(Dom& dom, NodeId rpr, NodeId child) {
  const std::int32_t r = rpr_rank(dom, child);
  const auto kids = dom.elements(rpr);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    if (!in_w(dom, *it)) continue;
    if (rpr_rank(dom, *it) <= r) {
      dom.add_after_self(*it, child);
      return;
    }
  }
  dom.add_first(rpr, child);
}

NodeId insert_ppr_child(Dom& dom, NodeId ppr, NodeId child) {
  // A node that is not an element ranks above even unplaced names and so goes behind the last w
  // element. UNPLACED is one below the integer limit, which keeps this addition from overflowing.
  const std::int32_t r = dom.is_element(child) ? ppr_rank(dom, child) : UNPLACED + 1;
  const auto kids = dom.nodes(ppr);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    if (!in_w(dom, *it)) continue;
    if (ppr_rank(dom, *it) <= r) {
      dom.add_after_self(*it, child);
      return child;
    }
  }
  dom.add_first(ppr, child);
  return child;
}

// Fields without a value leave the run as it is. Bold, italic and size are written twice, the
// second time for complex scripts, so text in mixed scripts changes as a whole.
void apply_run_format(Dom& dom, NodeId rpr, const RunFormat& f) {
  toggle(dom, rpr, "b", f.bold);
  toggle(dom, rpr, "bCs", f.bold);
  toggle(dom, rpr, "i", f.italic);
  toggle(dom, rpr, "iCs", f.italic);
  if (f.underline) {
    detach_first(dom, rpr, "u");
    if (*f.underline) insert_rpr_child(dom, rpr, w_val(dom, "u", "single"));
  }
  if (f.highlight) {
    detach_first(dom, rpr, "highlight");
    if (*f.highlight != "none") insert_rpr_child(dom, rpr, w_val(dom, "highlight", *f.highlight));
  }
  toggle(dom, rpr, "strike", f.strike);
  toggle(dom, rpr, "caps", f.caps);
  if (f.font) {
    // The element is replaced, not updated, which also drops theme font attributes that would win
    // over the names set here.
    detach_first(dom, rpr, "rFonts");
    const NodeId fonts = w(dom, "rFonts");
    for (const auto a : {"ascii", "hAnsi", "eastAsia", "cs"}) dom.set_attribute_value(fonts, W::name(a), *f.font);
    insert_rpr_child(dom, rpr, fonts);
  }
  if (f.color) {
    detach_first(dom, rpr, "color");
    insert_rpr_child(dom, rpr, w_val(dom, "color", *f.color));
  }
  if (f.size_pt) {
    // Written as it stands. w:sz counts half-points, so the value must be in that unit already: 21
    // for 10.5 pt.
    const std::string v = std::to_string(f.size_pt->value);
    detach_first(dom, rpr, "sz");
    insert_rpr_child(dom, rpr, w_val(dom, "sz", v));
    detach_first(dom, rpr, "szCs");
    insert_rpr_child(dom, rpr, w_val(dom, "szCs", v));
  }
}

void format_range(Dom& dom, NodeId paragraph, std::size_t start, std::size_t end, const RunFormat& format) {
  if (start >= end) return;
  // Splitting at both ends gives text cut by the range a run of its own. The projection is taken
  // afterwards, since the splits change the runs.
  split_inside(dom, paragraph, start);
  split_inside(dom, paragraph, end);
  const auto pr = inspect::project_paragraph(dom, paragraph);
  std::vector<NodeId> runs;
  for (const auto& s : pr.segments) {
    // A run may hold several segments, hence the search that keeps it from being listed twice.
    if (s.start >= start && s.end <= end && s.start < s.end &&
        std::find(runs.begin(), runs.end(), s.run) == runs.end()) {
      runs.push_back(s.run);
    }
  }
  for (const NodeId run : runs) {
    NodeId rpr;
    if (const auto existing = dom.element(run, W::r_pr())) {
      rpr = *existing;
    } else {
      rpr = w(dom, "rPr");
      dom.add_first(run, rpr);
    }
    apply_run_format(dom, rpr, format);
    // If the format only turns off an underline the run never had, the new rPr stays empty and is
    // taken out again.
    if (dom.elements(rpr).empty()) dom.remove(rpr);
  }
}

// Puts the two nodes around the runs that cover the range, as siblings of those runs. On false
// neither node has been inserted, so the caller can still place them elsewhere; the splits may
// have been made all the same.
bool wrap_range(Dom& dom, NodeId paragraph, std::size_t start, std::size_t end, NodeId start_node,
                NodeId end_node) {
  if (start == end) return false;
  split_inside(dom, paragraph, start);
  split_inside(dom, paragraph, end);
  const auto pr = inspect::project_paragraph(dom, paragraph);
  const auto first = first_segment_run(pr, start, end);
  const auto last = last_segment_run(pr, start, end);
  if (!first || !last) return false;
  dom.add_before_self(*first, start_node);
  dom.add_after_self(*last, end_node);
  return true;
}

NodeId comment_marker(Dom& dom, std::string_view local, std::string_view id) {
  const NodeId e = w(dom, local);
  dom.set_attribute_value(e, W::id(), id);
  return e;
}

NodeId comment_reference_run(Dom& dom, std::string_view id) {
  const NodeId r = w(dom, "r");
  dom.add(r, comment_marker(dom, "commentReference", id));
  return r;
}

void anchor_comment(Dom& dom, NodeId paragraph, std::size_t start, std::size_t end, std::uint32_t id) {
  const std::string text = std::to_string(id);
  const NodeId s = comment_marker(dom, "commentRangeStart", text);
  const NodeId e = comment_marker(dom, "commentRangeEnd", text);
  const NodeId ref = comment_reference_run(dom, text);
  if (wrap_range(dom, paragraph, start, end, s, e)) {
    place_reference(dom, s, e, ref);
    return;
  }
  // An empty range, or one with no run to wrap, leaves the comment as a point at the paragraph's
  // end, with no text between its markers.
  dom.add(paragraph, s);
  dom.add(paragraph, e);
  dom.add(paragraph, ref);
}

// Spans a comment from the start of one paragraph to the end of another. wrap_range needs two
// nodes but is wanted for one real marker per paragraph, so a throwaway takes the other place and
// is removed again.
void anchor_span(Dom& dom, NodeId first, NodeId last, std::uint32_t id) {
  const std::string text = std::to_string(id);
  const NodeId s = comment_marker(dom, "commentRangeStart", text);
  const NodeId e = comment_marker(dom, "commentRangeEnd", text);
  const NodeId ref = comment_reference_run(dom, text);
  const std::size_t n = inspect::project_paragraph(dom, first).text.size();
  const NodeId throwaway_end = w(dom, "commentRangeEnd");
  if (n > 0 && wrap_range(dom, first, 0, n, s, throwaway_end)) {
    dom.remove(throwaway_end);
  } else if (const auto ppr = dom.element(first, W::p_pr())) {
    // Paragraph properties must stay the first child, so the marker goes behind them.
    dom.add_after_self(*ppr, s);
  } else {
    dom.add_first(first, s);
  }
  const std::size_t m = inspect::project_paragraph(dom, last).text.size();
  const NodeId throwaway_start = w(dom, "commentRangeStart");
  if (m > 0 && wrap_range(dom, last, 0, m, throwaway_start, e)) {
    dom.remove(throwaway_start);
    place_reference(dom, s, e, ref);
  } else {
    dom.add(last, e);
    dom.add(last, ref);
  }
}

// Gives a reply the same range as its parent. The order becomes parent start, reply start, text,
// parent end, reply end, parent reference, reply reference. The new markers go directly behind the
// parent's, so a later reply lands ahead of an earlier one.
void place_reply_markers(Dom& dom, const std::vector<NodeId>& roots, std::uint32_t parent, std::uint32_t reply) {
  const std::string p = std::to_string(parent);
  const std::string r = std::to_string(reply);
  const auto start = first_with_id(dom, roots, "commentRangeStart", p);
  const auto end = first_with_id(dom, roots, "commentRangeEnd", p);
  const auto reference = first_with_id(dom, roots, "commentReference", p);
  // Nothing has been inserted up to here, so a parent without a reference leaves the tree
  // untouched.
  if (!reference) return;
  const auto holder = dom.parent(*reference);
  const NodeId anchor = holder && dom.name_is(*holder, W::r()) ? *holder : *reference;
  const NodeId ref_run = comment_reference_run(dom, r);
  dom.add_after_self(anchor, ref_run);
  const NodeId reply_end = comment_marker(dom, "commentRangeEnd", r);
  if (end) {
    dom.add_after_self(*end, reply_end);
  } else {
    // If the parent has only a reference, the reply's start and end end up next to each other
    // right before the reply's own reference.
    dom.add_before_self(ref_run, reply_end);
  }
  const NodeId reply_start = comment_marker(dom, "commentRangeStart", r);
  if (start) {
    dom.add_after_self(*start, reply_start);
  } else {
    dom.add_before_self(reply_end, reply_start);
  }
}

void remove_comment_markers(Dom& dom, const std::vector<NodeId>& roots, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  for (const NodeId root : roots) {
    for (const auto local : {"commentRangeStart", "commentRangeEnd", "commentReference"}) {
      for (const NodeId e : dom.descendants(root, W::name(local))) {
        const auto id = dom.attribute(e, W::id());
        if (!id || std::find(ids.begin(), ids.end(), *id) == ids.end()) continue;
        // The parent is read before the removal, which cuts that link. It is needed to drop a run
        // that is left with nothing but properties.
        const auto parent = dom.parent(e);
        dom.remove(e);
        if (parent && dom.name_is(*parent, W::r()) && only_rpr_left(dom, *parent)) dom.remove(*parent);
      }
    }
  }
}

// Builds a detached paragraph that looks like model: a copy of its properties, and for the runs
// the properties of one chosen model run with each spec's formatting laid over them.
NodeId build_paragraph(Dom& dom, NodeId model, const std::vector<RunSpec>& runs,
                       const std::optional<std::string>& style) {
  const NodeId p = w(dom, "p");
  if (const auto ppr = dom.element(model, W::p_pr())) {
    const NodeId copy = dom.clone_subtree(*ppr);
    // A copied sectPr would add another section break, pPrChange records a change made to the
    // model, and rPr formats the model's own paragraph mark.
    detach_all(dom, copy, {"sectPr", "pPrChange", "rPr"});
    if (style) {
      if (const auto ps = dom.element(copy, W::p_style())) {
        dom.set_attribute_value(*ps, W::val(), *style);
      } else {
        dom.add_first(copy, w_val(dom, "pStyle", *style));
      }
    }
    dom.add(p, copy);
  } else if (style) {
    const NodeId ppr_new = w(dom, "pPr");
    dom.add(ppr_new, w_val(dom, "pStyle", *style));
    dom.add(p, ppr_new);
  }
  std::optional<NodeId> base;
  std::size_t best = 0;
  const auto model_runs = dom.elements(model, W::r());
  for (auto it = model_runs.rbegin(); it != model_runs.rend(); ++it) {
    // The run with the most characters in its w:t children becomes the pattern. The walk goes
    // backwards and a tie replaces the choice, so of two runs with 4 characters each the earlier
    // one wins. Only runs directly under the model are looked at.
    std::size_t key = 0;
    for (const NodeId t : dom.elements(*it, W::t())) key += characters(dom.value_str(t).view());
    if (!base || key >= best) {
      best = key;
      base = *it;
    }
  }
  std::optional<NodeId> base_rpr;
  if (base) base_rpr = dom.element(*base, W::r_pr());
  for (const auto& spec : runs) {
    if (spec.text.empty()) continue;
    const NodeId r = w(dom, "r");
    const NodeId rpr = base_rpr ? dom.clone_subtree(*base_rpr) : w(dom, "rPr");
    // Change records in the copied properties describe the model's run, not this new one.
    detach_all(dom, rpr, {"rPrChange", "ins", "del"});
    apply_run_format(dom, rpr, spec.format());
    if (!dom.elements(rpr).empty()) dom.add(r, rpr);
    const NodeId t = w(dom, "t");
    // The w:t joins the run before its text is written, because tabs and line breaks are added as
    // its siblings.
    dom.add(r, t);
    write_text_new_in(dom, t, spec.text, 0, spec.text.size());
    dom.add(p, r);
  }
  return p;
}

// Changes what has a value and leaves the rest. Existing elements are updated in place, so other
// attributes on them, such as those of w:spacing, stay.
void format_paragraph(Dom& dom, NodeId paragraph, const std::optional<std::string>& style,
                      std::optional<Alignment> alignment, std::optional<std::uint32_t> line,
                      std::optional<std::uint32_t> before, std::optional<std::uint32_t> after) {
  NodeId ppr;
  if (const auto existing = dom.element(paragraph, W::p_pr())) {
    ppr = *existing;
  } else {
    ppr = w(dom, "pPr");
    dom.add_first(paragraph, ppr);
  }
  if (style) {
    if (const auto ps = dom.element(ppr, W::p_style())) {
      dom.set_attribute_value(*ps, W::val(), *style);
    } else {
      dom.add_first(ppr, w_val(dom, "pStyle", *style));
    }
  }
  if (alignment) {
    constexpr std::array<std::string_view, 4> JC = {"left", "center", "right", "both"};
    // The array is indexed by the enum's value, so its order must match the declaration of
    // Alignment, and a further value needs an entry here. "both" is justified text.
    const std::string_view v = JC[static_cast<std::size_t>(*alignment)];
    if (const auto jc = dom.element(ppr, W::jc_el())) {
      dom.set_attribute_value(*jc, W::val(), v);
    } else {
      insert_ppr_child(dom, ppr, w_val(dom, "jc", v));
    }
  }
  if (line || before || after) {
    NodeId spacing;
    if (const auto existing = dom.element(ppr, W::name("spacing"))) {
      spacing = *existing;
    } else {
      spacing = insert_ppr_child(dom, ppr, w(dom, "spacing"));
    }
    if (line) {
      dom.set_attribute_value(spacing, W::name("line"), std::to_string(*line));
      // With the auto rule, line counts 240ths of a line: 360 is one and a half.
      dom.set_attribute_value(spacing, W::name("lineRule"), "auto");
    }
    if (before) {
      dom.set_attribute_value(spacing, W::name("before"), std::to_string(*before));
      // Automatic spacing would override the number just written; passing no value removes the
      // attribute.
      dom.set_attribute_value(spacing, W::name("beforeAutospacing"), std::nullopt);
    }
    if (after) {
      dom.set_attribute_value(spacing, W::name("after"), std::to_string(*after));
      dom.set_attribute_value(spacing, W::name("afterAutospacing"), std::nullopt);
    }
  }
}

std::vector<NodeId> toc_paragraphs(Dom& dom, const std::optional<std::string>& title, std::uint8_t levels) {
  std::vector<NodeId> out;
  if (title) {
    const NodeId p = w(dom, "p");
    const NodeId ppr = w(dom, "pPr");
    dom.add(ppr, w_val(dom, "pStyle", "TOCHeading"));
    dom.add(p, ppr);
    const NodeId r = w(dom, "r");
    const NodeId t = w(dom, "t");
    dom.set_attribute_value(t, xml_space(), "preserve");
    dom.add_text(t, *title);
    dom.add(r, t);
    dom.add(p, r);
    out.push_back(p);
  }
  const NodeId p = w(dom, "p");
  auto fld = [&](std::string_view type) {
    const NodeId r = w(dom, "r");
    const NodeId c = w(dom, "fldChar");
    dom.set_attribute_value(c, W::name("fldCharType"), type);
    dom.add(r, c);
    dom.add(p, r);
  };
  // A complex field is three markers with the instruction between the first two. Nothing stands
  // between separate and end, so no entries are there until the field is updated. With levels 3
  // the instruction asks for the range "1-3".
  fld("begin");
  const NodeId r = w(dom, "r");
  const NodeId instr = w(dom, "instrText");
  dom.set_attribute_value(instr, xml_space(), "preserve");
  dom.add_text(instr, " TOC \\o \"1-" + std::to_string(levels) + "\" \\h \\z \\u ");
  dom.add(r, instr);
  dom.add(p, r);
  fld("separate");
  fld("end");
  out.push_back(p);
  return out;
}

namespace structural {

// Builds a detached table whose cell text takes its look from anchor. Widths are in twentieths of
// a point, and their number sets the number of grid columns.
NodeId build_table(Dom& dom, NodeId anchor, const std::vector<std::vector<std::string>>& rows, bool header_row,
                   const std::vector<std::uint32_t>& widths, std::string_view style) {
  const NodeId tbl = w(dom, "tbl");
  const NodeId tpr = w(dom, "tblPr");
  dom.add(tpr, w_val(dom, "tblStyle", style));
  // Summed in 64 bits so that large widths do not wrap.
  std::uint64_t total = 0;
  for (const auto v : widths) total += v;
  const NodeId tw = w(dom, "tblW");
  dom.set_attribute_value(tw, W::name("w"), std::to_string(total));
  dom.set_attribute_value(tw, W::name("type"), "dxa");
  dom.add(tpr, tw);
  const NodeId look = w(dom, "tblLook");
  // The hexadecimal value repeats the single flags: 0020 for the first row, 0080 for the first
  // column and 0400 for no vertical banding add up to 04A0. The two forms must be changed
  // together.
  for (const auto& [k, v] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"val", "04A0"}, {"firstRow", "1"}, {"lastRow", "0"}, {"firstColumn", "1"}, {"lastColumn", "0"},
           {"noHBand", "0"}, {"noVBand", "1"}}) {
    dom.set_attribute_value(look, W::name(k), v);
  }
  dom.add(tpr, look);
  dom.add(tbl, tpr);
  const NodeId grid = w(dom, "tblGrid");
  for (const auto v : widths) {
    const NodeId col = w(dom, "gridCol");
    dom.set_attribute_value(col, W::name("w"), std::to_string(v));
    dom.add(grid, col);
  }
  dom.add(tbl, grid);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const NodeId tr = w(dom, "tr");
    dom.add(tbl, tr);
    if (i == 0 && header_row) {
      const NodeId trpr = w(dom, "trPr");
      // Makes the row repeat at the top of further pages the table runs onto.
      dom.add(trpr, w(dom, "tblHeader"));
      dom.add(tr, trpr);
    }
    // Texts beyond the last width are not written, and a shorter row gets fewer cells: 3 widths
    // and 2 texts give 2 cells.
    for (std::size_t c = 0; c < std::min(widths.size(), rows[i].size()); ++c) {
      const NodeId tc = w(dom, "tc");
      const NodeId tcpr = w(dom, "tcPr");
      const NodeId tcw = w(dom, "tcW");
      dom.set_attribute_value(tcw, W::name("w"), std::to_string(widths[c]));
      dom.set_attribute_value(tcw, W::name("type"), "dxa");
      dom.add(tcpr, tcw);
      dom.add(tc, tcpr);
      RunSpec spec;
      spec.text = rows[i][c];
      // An empty text still gives a paragraph, which a cell must contain.
      const NodeId p = build_paragraph(dom, anchor, {spec}, std::nullopt);
      if (const auto ppr = dom.element(p, W::p_pr())) {
        // Of the anchor's paragraph properties only the style stays, so its indents, numbering or
        // alignment do not carry into the cells.
        for (const NodeId k : dom.elements(*ppr)) {
          if (!dom.name_is(k, W::p_style())) dom.remove(k);
        }
        if (dom.elements(*ppr).empty()) dom.remove(*ppr);
      }
      dom.add(tc, p);
      dom.add(tr, tc);
    }
  }
  return tbl;
}

// Adds an empty paragraph behind the table unless the next element is already one. That covers a
// table standing last, and a table cell, for one, has to end in a paragraph. Range markup in
// between is ignored on both sides.
void separate(Dom& dom, NodeId table) {
  std::optional<NodeId> after;
  for (const NodeId n : dom.nodes_after_self(table)) {
    if (!dom.is_element(n) || is_range_markup(dom, n)) continue;
    after = n;
    break;
  }
  if (!after || !dom.name_is(*after, W::p())) dom.add_after_self(table, w(dom, "p"));
  const auto before_all = dom.nodes_before_self(table);
  for (auto it = before_all.rbegin(); it != before_all.rend(); ++it) {
    if (!dom.is_element(*it) || is_range_markup(dom, *it)) continue;
    // Word shows two tables with nothing between them as one, so a paragraph goes between them.
    // The walk is reversed to reach the nearest element first, and it stops there.
    if (dom.name_is(*it, W::name("tbl"))) dom.add_before_self(table, w(dom, "p"));
    break;
  }
}

// Returns an abstractNumId and a numId one above the largest in use: ids 0, 1 and 4 give 5, and
// gaps are not filled. Without a usable numbering part the result is 0 and 1; numId starts at 1
// because 0 stands for no numbering.
std::pair<std::uint32_t, std::uint32_t> next_numbering_ids(const inspect::Opened& opened) {
  const auto names = opened.related("numbering");
  if (names.empty()) return {0, 1};
  const auto bytes = opened.package.part_bytes(names.front());
  if (!bytes) return {0, 1};
  Dom dom;
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, std::string(*bytes));
  const auto root = dom.root(doc);
  if (!root) return {0, 1};
  auto next = [&](std::string_view child, std::string_view attr, std::uint32_t least) {
    std::optional<std::uint32_t> largest;
    for (const NodeId e : dom.elements(*root, W::name(child))) {
      if (const auto v = read_u32(dom.attribute(e, W::name(attr)))) largest = std::max(largest.value_or(0), *v);
    }
    if (!largest) return least;
    // At the largest 32-bit value the id stays put instead of wrapping round to 0.
    const std::uint32_t candidate = *largest == 0xFFFFFFFFu ? *largest : *largest + 1;
    return std::max(candidate, least);
  };
  return {next("abstractNum", "abstractNumId", 0), next("num", "numId", 1)};
}

// Replaces the paragraph's numbering. Returns true only if the given style was set here; a
// paragraph that already has a style keeps it and gives false.
bool number_paragraph(Dom& dom, NodeId paragraph, std::uint32_t level, std::string_view num_id,
                      std::string_view style) {
  NodeId ppr;
  if (const auto existing = dom.element(paragraph, W::p_pr())) {
    ppr = *existing;
  } else {
    ppr = w(dom, "pPr");
    dom.add_first(paragraph, ppr);
  }
  detach_first(dom, ppr, "numPr");
  const NodeId numpr = w(dom, "numPr");
  dom.add(numpr, w_val(dom, "ilvl", std::to_string(level)));
  dom.add(numpr, w_val(dom, "numId", num_id));
  insert_ppr_child(dom, ppr, numpr);
  if (dom.element(ppr, W::p_style())) return false;
  insert_ppr_child(dom, ppr, w_val(dom, "pStyle", style));
  return true;
}

std::optional<NodeId> definition(Dom& dom, std::string_view style_id) {
  const auto xml = markdown::xml::style_definition(style_id);
  if (!xml) return std::nullopt;
  // The fragment uses the w prefix, so it is parsed inside a root that declares it.
  const std::string wrapped =
      std::string("<w:styles xmlns:w=\"") + std::string(W::URI) + "\">" + *xml + "</w:styles>";
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, wrapped);
  const auto root = dom.root(doc);
  if (!root) return std::nullopt;
  const auto style = dom.element(*root, W::name("style"));
  if (!style) return std::nullopt;
  // Once detached from the wrapper, the style can be added to another tree in the same Dom.
  dom.remove(*style);
  return *style;
}

// Lists type and id of the styles marked as default, with "true", "on" and "1" all read as set. A
// style lacking either attribute is left out.
std::vector<std::pair<std::string, std::string>> with_definitions(const Dom& dom, NodeId root) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const NodeId s : dom.elements(root, W::name("style"))) {
    const auto d = dom.attribute(s, W::name("default"));
    if (!d || (*d != "true" && *d != "on" && *d != "1")) continue;
    const auto type = dom.attribute(s, W::name("type"));
    const auto id = dom.attribute(s, W::name("styleId"));
    if (type && id) out.emplace_back(std::string(*type), std::string(*id));
  }
  return out;
}

}  // namespace structural

}  // namespace edit
