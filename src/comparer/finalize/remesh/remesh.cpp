// comparer finalize remesh: word-level re-meshing of mixed paragraphs.
//
// The three free meshes share one rebuild: each side of the paragraph (the
// inserted runs, the deleted runs) is read as its text with the run
// properties of every character; the pass names the stretches that both
// sides share, and the rebuild writes the shared stretches as unchanged runs
// and what lies between them as small insertions and deletions cut from each
// side's own text, so that no character, space or format is lost on either
// side.
#include "comparer/finalize/remesh/remesh.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/normalize/closing_mark.h"
#include "comparer/finalize/normalize/scratch.h"
#include "comparer/finalize/predicates.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"
#include "util/ascii.h"
#include "util/stop.h"
#include "xmllinq/serialize.h"
#include "xmllinq/text.h"

namespace comparer::finalize {

using namespaces::W;

namespace {

XName w(std::string_view local) { return W::name(local); }
XName xml_space() { return XName::get("space", "http://www.w3.org/XML/1998/namespace"); }

std::vector<NodeId> body_blocks(const Dom& dom, NodeId story_root) {
  const auto body = dom.element(story_root, W::body());
  if (!body) return {};
  return body_blocks_of(dom, *body);
}

std::vector<NodeId> content_children(const Dom& dom, NodeId p) {
  std::vector<NodeId> out;
  for (NodeId c : dom.elements(p))
    if (!dom.name_is(c, W::p_pr())) out.push_back(c);
  return out;
}

std::string attr_or(const Dom& dom, NodeId n, const XName& name, std::string_view fallback) {
  if (const auto v = dom.attribute(n, name)) return std::string(*v);
  return std::string(fallback);
}

std::string wrapper_text(const Dom& dom, NodeId wrapper, bool deleted) {
  std::string out;
  for (NodeId t : dom.descendants(wrapper, deleted ? W::del_text() : W::t())) out += dom.value_str(t).view();
  return out;
}

bool has_space_at_edge(std::string_view text) {
  return !text.empty() && (text.front() == ' ' || text.back() == ' ');
}

// Wider than has_space_at_edge: white space inside the text counts too, and so do tabs and line
// breaks. "a b" gets xml:space by this test but not by the other.
bool needs_preserve(std::string_view text) {
  return text.find_first_of(" \t\n\r") != std::string_view::npos;
}

// Byte ranges of the tokens (maximal alphanumeric runs) of text.
std::vector<std::pair<std::size_t, std::size_t>> token_spans(std::string_view text) {
  // Offsets are bytes and the end is exclusive: "ab, c" gives (0, 2) and (4, 5).
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t pos = 0, start = 0;
  bool in = false;
  while (pos < text.size()) {
    char32_t cp = 0;
    std::size_t step = xmllinq::text::decode_utf8(text, pos, cp);
    const bool alnum = step != 0 && is_alnum_char(cp);
    // Bytes that do not decode count as one-byte separators, which also keeps the loop moving.
    if (step == 0) step = 1;
    if (alnum && !in) {
      start = pos;
      in = true;
    } else if (!alnum && in) {
      out.emplace_back(start, pos);
      in = false;
    }
    pos += step;
  }
  // A token that runs up to the end of the text meets no separator, so it is closed here.
  if (in) out.emplace_back(start, text.size());
  return out;
}

// Bytes that do not decode read as no letter or digit, so callers treat them as a separator.
bool alnum_at(std::string_view text, std::size_t pos) {
  char32_t cp = 0;
  return xmllinq::text::decode_utf8(text, pos, cp) != 0 && is_alnum_char(cp);
}

// Counts characters by leaving out UTF-8 continuation bytes, so a two-byte accented letter counts
// once.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Whether every text leaf of p lies on the given side.
bool all_text_on_side(const Dom& dom, NodeId p, std::string_view side) {
  for (NodeId l : text_leaves_of(dom, p))
    if (text_side(dom, l, p) != side) return false;
  // A paragraph without text leaves passes for either side, so callers that need text must test
  // for it themselves.
  return true;
}

// ---- One side of a mesh ----

// The text of one side's runs, with the run each byte came from.
struct MeshSide {
  struct Piece {
    std::size_t end = 0;  // end offset in text
    std::optional<NodeId> rpr;
    std::string key;  // serialised run properties
  };
  std::string text;
  // Pieces follow each other without gaps: each starts where the one before ends, the first at 0,
  // and none is empty. piece_of has one entry per byte of text and indexes this vector, so the two
  // must grow together.
  std::vector<Piece> pieces;
  std::vector<std::uint32_t> piece_of;  // per byte
  std::string author = "Redline";
  std::string date = "1970-01-01T00:00:00Z";
};

// Reads the runs of the wrappers (all of one side) in order; none when a run
// holds anything but its run properties and this side's text elements.
std::optional<MeshSide> read_side(const Dom& dom, std::span<const NodeId> wrappers, bool deleted) {
  MeshSide side;
  // No wrappers gives an empty side with the default stamp, which differs from the empty result
  // for content that cannot be read.
  if (wrappers.empty()) return side;
  // The stamp of the first wrapper stands for the whole side; the stamps of later wrappers are not
  // kept.
  side.author = attr_or(dom, wrappers.front(), W::author(), "Redline");
  side.date = attr_or(dom, wrappers.front(), w("date"), "1970-01-01T00:00:00Z");
  const XName& own = deleted ? W::del_text() : W::t();
  for (NodeId wrapper : wrappers) {
    for (NodeId run : dom.elements(wrapper)) {
      if (!dom.name_is(run, W::r())) return std::nullopt;
      std::string text;
      std::optional<NodeId> rpr;
      for (NodeId c : dom.elements(run)) {
        if (dom.name_is(c, W::r_pr())) {
          // A second property element would leave it open which one formats the text, so the side
          // is refused.
          if (rpr) return std::nullopt;
          rpr = c;
        } else if (dom.name_is(c, own)) {
          text += dom.value_str(c).view();
        } else {
          return std::nullopt;
        }
      }
      // Skipping empty runs keeps every piece at least one byte long.
      if (text.empty()) continue;
      side.text += text;
      side.pieces.push_back({side.text.size(), rpr, rpr_string(dom, run)});
      // The resize fills just the bytes added now with the new piece's index. Runs "ab" and "c"
      // give piece ends 2 and 3 and the entries 0, 0, 1.
      side.piece_of.resize(side.text.size(), static_cast<std::uint32_t>(side.pieces.size() - 1));
    }
  }
  return side;
}

// Whether n bytes at a in one side and at b in the other are the same text
// with the same run properties.
bool same_stretch(const MeshSide& x, std::size_t a, const MeshSide& y, std::size_t b, std::size_t n) {
  // A stretch reaching past the end of either side is no match, so callers may pass a length taken
  // from the other side.
  if (a + n > x.text.size() || b + n > y.text.size()) return false;
  if (x.text.compare(a, n, y.text, b, n) != 0) return false;
  // Formats are compared byte by byte because the two sides may split the same words into runs at
  // different places.
  for (std::size_t k = 0; k < n; ++k)
    if (x.pieces[x.piece_of[a + k]].key != y.pieces[y.piece_of[b + k]].key) return false;
  return true;
}

// Makes no range check, so both offsets must lie inside their texts. The loops in gap test their
// bounds before they call it.
bool same_byte(const MeshSide& x, std::size_t a, const MeshSide& y, std::size_t b) {
  return x.text[a] == y.text[b] && x.pieces[x.piece_of[a]].key == y.pieces[y.piece_of[b]].key;
}

// Appends to parent the runs of side bytes [a, b), one per source run.
void append_runs(Dom& dom, NodeId parent, const MeshSide& side, std::size_t a, std::size_t b, bool deleted) {
  // Cuts [a, b) at the borders of the source runs by intersecting it with each piece. With piece
  // ends 3 and 8, the range [2, 5) gives one run for byte 2 and one for bytes 3 and 4. An empty
  // range writes nothing.
  std::size_t start = 0;
  for (const auto& piece : side.pieces) {
    const std::size_t from = std::max(a, start), to = std::min(b, piece.end);
    start = piece.end;
    if (from >= to) continue;
    const NodeId r = dom.new_element(W::r());
    // One source run can be cut into several stretches, so each new run gets its own clone of the
    // properties.
    if (piece.rpr) dom.add(r, dom.clone_subtree(*piece.rpr));
    const std::string_view text = std::string_view(side.text).substr(from, to - from);
    const NodeId t = dom.new_element(deleted ? W::del_text() : W::t());
    if (needs_preserve(text)) dom.set_attribute_value(t, xml_space(), "preserve");
    dom.add_text(t, text);
    dom.add(r, t);
    dom.add(parent, r);
  }
}

// A stretch both sides share: [ins_from, ins_from + size) and
// [del_from, del_from + size).
struct Shared {
  std::size_t ins_from = 0, del_from = 0, size = 0;
};

// Appends the rebuilt paragraph content: per shared stretch, the gap before
// it and the stretch as unchanged runs; then the last gap.
class MeshWriter {
 public:
  // Keeps references to the tree and to both sides, so these must outlive the writer.
  MeshWriter(Dom& dom, NodeId p, const MeshSide& ins, const MeshSide& del) : dom_(dom), p_(p), ins_(ins), del_(del) {}

  // The stretches must ascend on both sides without overlapping, since i and d, the first
  // unwritten byte of each side, move forward only. The shared text is written from the insertion
  // side; callers have checked with same_stretch that the deletion side reads and looks the same.
  void write(std::span<const Shared> shared, bool last_gap_deletion_first) {
    std::size_t i = 0, d = 0;
    for (const auto& s : shared) {
      gap(i, s.ins_from, d, s.del_from, false);
      append_runs(dom_, p_, ins_, s.ins_from, s.ins_from + s.size, false);
      i = s.ins_from + s.size;
      d = s.del_from + s.size;
    }
    // The gap after the last stretch is the one place where the caller picks the order; the gaps
    // before it put the insertion first.
    gap(i, ins_.text.size(), d, del_.text.size(), last_gap_deletion_first);
  }

 private:
  // A gap: what both sides open and close with (up to a separator) stays
  // unchanged; the rest is one insertion and one deletion.
  void gap(std::size_t ia, std::size_t ib, std::size_t da, std::size_t db, bool deletion_first) {
    // Trims a gap to whole words. "new plan" against "new place" has seven bytes in common, but
    // the prefix is cut back to "new ", so that "plan" and "place" are replaced whole rather than
    // by their last letters.
    const std::string_view it = std::string_view(ins_.text);
    std::size_t common = 0;
    while (ia + common < ib && da + common < db && same_byte(ins_, ia + common, del_, da + common)) ++common;
    std::size_t pre = common;
    // When the prefix covers both ranges completely there is nothing to revise, and the whole gap
    // stays unchanged even without a separator in it.
    if (!(ia + common == ib && da + common == db)) {
      // Keep the prefix only up to and including its last separator.
      pre = 0;
      for (std::size_t k = 0; k < common;) {
        const std::size_t step = std::max<std::size_t>(1, xmllinq::text::char_len_at(it, ia + k));
        // Two different characters can share their first bytes; a character that is only partly
        // common must not join the prefix.
        if (k + step > common) break;
        if (!alnum_at(it, ia + k)) pre = k + step;
        k += step;
      }
    }
    std::size_t common_end = 0;
    // Starting the bounds after pre keeps the suffix from claiming bytes that the prefix already
    // holds.
    while (ia + pre + common_end < ib && da + pre + common_end < db &&
           same_byte(ins_, ib - 1 - common_end, del_, db - 1 - common_end))
      ++common_end;
    // The suffix starts at a separator, on a character boundary.
    std::size_t suf = 0;
    for (std::size_t k = ib - common_end; k < ib;) {
      const std::size_t step = std::max<std::size_t>(1, xmllinq::text::char_len_at(it, k));
      // The common bytes may begin in the middle of a character, so continuation bytes are passed
      // over. For "red car" against "old car" the common end is "d car", and the suffix starts at
      // its space: " car" stays, "red" and "old" are revised.
      if ((static_cast<unsigned char>(it[k]) & 0xC0) != 0x80 && !alnum_at(it, k)) {
        suf = ib - k;
        break;
      }
      k += step;
    }
    // Prefix and suffix come from the insertion side, which same_byte has shown to match the
    // deletion side in text and format.
    append_runs(dom_, p_, ins_, ia, ia + pre, false);
    if (deletion_first) {
      wrapped(false, da + pre, db - suf);
      wrapped(true, ia + pre, ib - suf);
    } else {
      wrapped(true, ia + pre, ib - suf);
      wrapped(false, da + pre, db - suf);
    }
    append_runs(dom_, p_, ins_, ib - suf, ib, false);
  }

  void wrapped(bool inserted, std::size_t a, std::size_t b) {
    // When one side has nothing left in the gap, no wrapper is made and no id is used.
    if (a >= b) return;
    // Each side supplies its own author and date, so a new piece keeps the stamp of the revision
    // it was cut from.
    const MeshSide& side = inserted ? ins_ : del_;
    const NodeId wrapper = dom_.new_element(inserted ? W::ins() : W::del());
    dom_.set_attribute_value(wrapper, w("id"), std::to_string(counter_));
    // At the largest value the counter stays put instead of wrapping round to 0.
    if (counter_ != UINT32_MAX) ++counter_;
    dom_.set_attribute_value(wrapper, W::author(), side.author);
    dom_.set_attribute_value(wrapper, w("date"), side.date);
    append_runs(dom_, wrapper, side, a, b, !inserted);
    dom_.add(p_, wrapper);
  }

  Dom& dom_;
  NodeId p_;
  const MeshSide& ins_;
  const MeshSide& del_;
  std::uint32_t counter_ = 1;
};

// Detaches p's content and writes leading runs, the mesh and trailing runs.
void rebuild(Dom& dom, NodeId p, const std::vector<NodeId>& content, const std::vector<NodeId>& leading,
             const std::vector<NodeId>& trailing, const MeshSide& ins, const MeshSide& del,
             std::span<const Shared> shared, bool last_gap_deletion_first) {
  // Relies on removed nodes staying usable: the leading and trailing runs are added again, and the
  // pieces of both sides still point at run properties inside the detached content.
  for (NodeId c : content) dom.remove(c);
  for (NodeId c : leading) dom.add(p, c);
  // The count takes in the paragraph properties and the leading runs, so the joining below touches
  // new runs alone. The trailing runs are added after it for the same reason.
  const std::size_t first_new = dom.elements(p).size();
  MeshWriter(dom, p, ins, del).write(shared, last_gap_deletion_first);
  // Neighbouring unchanged runs of one format become one run.
  const auto made = dom.elements(p);
  std::optional<NodeId> prev;
  for (std::size_t k = first_new; k < made.size(); ++k) {
    const NodeId r = made[k];
    const bool plain = dom.name_is(r, W::r()) && dom.elements(r, W::t()).size() == 1;
    // A revision wrapper is not plain and clears prev, so runs on either side of it are not
    // joined. An unchanged "the " followed by an unchanged "plan" in the same format becomes one
    // run "the plan".
    if (plain && prev && rpr_string(dom, *prev) == rpr_string(dom, r)) {
      const NodeId into = dom.elements(*prev, W::t()).front();
      const std::string joined = dom.value_str(into).str() + dom.value_str(dom.elements(r, W::t()).front()).str();
      dom.remove_nodes(into);
      dom.add_text(into, joined);
      // Joining can bring in white space that the first run did not have, so the test is made
      // again on the joined text.
      if (needs_preserve(joined)) dom.set_attribute_value(into, xml_space(), "preserve");
      dom.remove(r);
      continue;
    }
    prev = plain ? std::optional<NodeId>(r) : std::nullopt;
  }
  for (NodeId c : trailing) dom.add(p, c);
}

// Splits a mixed paragraph's content children into the wrappers of each
// side and the unchanged runs before and after them; none when an unchanged
// run stands between two wrappers or a child is anything else.
struct Layout {
  std::vector<NodeId> content, ins, del, leading, trailing;
};

std::optional<Layout> layout_of(const Dom& dom, NodeId p) {
  Layout l;
  l.content = content_children(dom, p);
  // closed is set by the first unchanged run after a wrapper. The order run, insertion, deletion,
  // run passes; insertion, run, deletion does not, because the rebuild has no place for a run in
  // the middle.
  bool wrapper_seen = false, closed = false;
  for (NodeId c : l.content) {
    // The rebuild carries over text and run properties only, so a child with other content rules
    // out the whole paragraph.
    if (!holds_only_text(dom, c)) return std::nullopt;
    if (dom.name_is(c, W::ins()) || dom.name_is(c, W::del())) {
      if (closed) return std::nullopt;
      wrapper_seen = true;
      (dom.name_is(c, W::ins()) ? l.ins : l.del).push_back(c);
    } else if (dom.name_is(c, W::r())) {
      if (wrapper_seen) closed = true;
      (wrapper_seen ? l.trailing : l.leading).push_back(c);
    } else {
      return std::nullopt;
    }
  }
  return l;
}

}  // namespace

// ---------------------------------------------------------------------------
// Revision text helpers

void add_revision_text_run(Dom& dom, NodeId parent, const XName& wrapper, std::string_view text, bool deleted,
                           const RevisionRunTemplate& tmpl, std::uint32_t& counter) {
  // Builds the wrapper from the template and appends it to parent. The caller's counter supplies
  // the id and moves on by one, so calls in a row number their wrappers in sequence.
  const NodeId e = dom.new_element(wrapper);
  dom.set_attribute_value(e, W::author(), tmpl.author);
  dom.set_attribute_value(e, w("date"), tmpl.date);
  dom.set_attribute_value(e, w("id"), std::to_string(counter));
  ++counter;
  const NodeId r = dom.new_element(W::r());
  if (tmpl.rpr) dom.add(r, dom.clone_subtree(*tmpl.rpr));
  const NodeId t = dom.new_element(deleted ? W::del_text() : W::t());
  // Space inside the text does not count here, unlike in the mesh rebuild, which uses
  // needs_preserve.
  if (has_space_at_edge(text)) dom.set_attribute_value(t, xml_space(), "preserve");
  dom.add_text(t, text);
  dom.add(r, t);
  dom.add(e, r);
  dom.add(parent, e);
}

// The first run survives with its run properties and takes the whole text; later runs go. Text
// elements of the other kind in the first run are not touched, so deleted has to match the
// wrapper.
void rewrite_rev_text(Dom& dom, NodeId wrapper, std::string_view text, bool deleted) {
  const XName& text_name = deleted ? W::del_text() : W::t();
  const auto runs = dom.elements(wrapper, W::r());
  NodeId run;
  if (!runs.empty()) {
    run = runs.front();
    for (NodeId c : dom.elements(run, text_name)) dom.remove(c);
    for (std::size_t i = 1; i < runs.size(); ++i) dom.remove(runs[i]);
  } else {
    run = dom.new_element(W::r());
    dom.add(wrapper, run);
  }
  const NodeId t = dom.new_element(text_name);
  if (text.find(' ') != std::string_view::npos) dom.set_attribute_value(t, xml_space(), "preserve");
  dom.add_text(t, text);
  dom.add(run, t);
}

std::optional<std::pair<std::string, std::string>> split_around_whole_word(std::string_view text,
                                                                           std::string_view word) {
  // An empty word would be found at every position, so it is refused before the search.
  if (text.empty() || word.empty()) return std::nullopt;
  const auto boundary = [&](std::size_t pos, bool before) {
    if (before ? pos == 0 : pos >= text.size()) return true;
    const std::size_t at = before ? pos - 1 : pos;
    const unsigned char c = static_cast<unsigned char>(text[at]);
    // Bytes outside ASCII count as boundaries, so a word directly beside an accented letter still
    // counts as whole.
    if (c >= 0x80) return true;
    return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  };
  const std::string hay = util::ascii::lower(text), needle = util::ascii::lower(word);
  std::size_t from = 0;
  while (from <= hay.size()) {
    const auto n = hay.find(needle, from);
    if (n == std::string::npos) return std::nullopt;
    // For "art" in "start art." the hit at 2 fails because a t stands before it; the hit at 6
    // gives "start " and ".".
    if (boundary(n, true) && boundary(n + needle.size(), false))
      return std::make_pair(std::string(text.substr(0, n)), std::string(text.substr(n + needle.size())));
    // Moves on by one character rather than by the word's length, so a hit that overlaps the
    // rejected one is still found.
    from = n + std::max<std::size_t>(1, xmllinq::text::char_len_at(text, n));
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Trailing deletions peeled into the following insertion

bool peel_has_text_only_body(const Dom& dom, NodeId node) {
  // Walks the tree with its own stack. Property elements are passed over with all they contain,
  // and any element other than paragraph, run, text or insertion and deletion wrappers makes the
  // answer false.
  std::vector<NodeId> stack{node};
  while (!stack.empty()) {
    const NodeId n = stack.back();
    stack.pop_back();
    if (!dom.is_element(n) || dom.name_is(n, W::p_pr()) || dom.name_is(n, W::r_pr())) continue;
    if (!dom.name_is(n, W::p()) && !dom.name_is(n, W::r()) && !dom.name_is(n, W::t()) &&
        !dom.name_is(n, W::del_text()) && !dom.name_is(n, W::ins()) && !dom.name_is(n, W::del()))
      return false;
    for (NodeId c : dom.elements(n)) stack.push_back(c);
  }
  return true;
}

bool final_peel_has_identical_closing_properties(Dom& dom, NodeId current, NodeId next) {
  const auto next_ppr = dom.element(next, W::p_pr());
  // The inserted mark sought below lives in the next paragraph's properties, so without them there
  // is nothing to check.
  if (!next_ppr) return false;
  const auto cur_ppr = dom.element(current, W::p_pr());
  for (const auto& ppr : {cur_ppr, next_ppr}) {
    if (!ppr) continue;
    // Tracked property changes, section properties and deleted or moved marks mean more than
    // formatting, so they rule the pair out on either paragraph.
    if (dom.element(*ppr, W::p_pr_change()) || dom.element(*ppr, W::sect_pr())) return false;
    if (const auto rpr = dom.element(*ppr, W::r_pr()))
      for (const XName& n : {W::del(), W::move_from(), W::move_to(), W::r_pr_change()})
        if (dom.element(*rpr, n)) return false;
  }
  const auto next_rpr = dom.element(*next_ppr, W::r_pr());
  if (!next_rpr || !dom.element(*next_rpr, W::ins())) return false;
  // Works on clones, so the comparison leaves the tree alone. The inserted mark and a run property
  // element left empty by its removal are dropped, as the two paragraphs may differ in these.
  // Missing properties compare as an empty element.
  const auto cleaned = [&](std::optional<NodeId> ppr) {
    const NodeId copy = ppr ? dom.clone_subtree(*ppr) : dom.new_element(W::p_pr());
    if (const auto rpr = dom.element(copy, W::r_pr())) {
      for (NodeId c : dom.elements(*rpr, W::ins())) dom.remove(c);
      if (dom.elements(*rpr).empty()) dom.remove(*rpr);
    }
    remove_vovevizeda_scratch_markup(dom, copy);
    return xmllinq::serialize::serialize_element(dom, copy);
  };
  // Rejecting the inserted mark that the current paragraph is about to get joins it to the next
  // one. Equal properties make the result independent of which paragraph's formatting survives.
  return cleaned(cur_ppr) == cleaned(next_ppr);
}

namespace {

// One of these words anywhere in the following paragraph makes peel_pair insist on a shared word
// when fewer than six words are peeled.
constexpr std::array<std::string_view, 6> LIST_WORDS = {"item", "point", "first", "third", "bullet", "second"};
// Tested against the first peeled word only.
constexpr std::array<std::string_view, 3> LEAD_IN_WORDS = {"is", "in", "are"};

bool listed(std::span<const std::string_view> words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Whether the pair (blocks[i], blocks[i + 1]) qualifies; fills the
// deletions to move.
bool peel_pair(Dom& dom, const std::vector<NodeId>& blocks, std::size_t i, std::vector<NodeId>& trailing,
               bool& final_pair) {
  const NodeId cur = blocks[i], next = blocks[i + 1];
  // The next paragraph must be inserted as a whole, because the deletions are appended behind its
  // text.
  if (!dom.name_is(cur, W::p()) || !dom.name_is(next, W::p()) || !para_is_pure_inserted(dom, next)) return false;
  // Unchanged text in the next paragraph would come before the deletions
  // when rejected.
  if (!all_text_on_side(dom, next, "ins")) return false;
  if (!dom.has_descendant(cur, W::del()) || !dom.has_descendant(cur, W::ins())) return false;
  if (!peel_has_text_only_body(dom, cur) || !peel_has_text_only_body(dom, next)) return false;
  // An inserted mark already joins the current paragraph to the next one in the rejected reading.
  // Without it, just the last two blocks qualify, and the caller has to give the current paragraph
  // such a mark.
  final_pair = !para_mark_revision(dom, cur, W::ins());
  if (final_pair && (i + 2 != blocks.size() || !final_peel_has_identical_closing_properties(dom, cur, next)))
    return false;
  // The deletions must close the paragraph: a run after them (a closing
  // period included) would change places with them when rejected.
  trailing.clear();
  const auto kids = dom.elements(cur);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    if (dom.name_is(*it, W::p_pr())) continue;
    // Walking from the end, the first child that is no deletion stops the search, so deletions
    // further up stay where they are.
    if (!dom.name_is(*it, W::del())) break;
    trailing.push_back(*it);
  }
  if (trailing.empty()) return false;
  // The children were gathered backwards; the move needs them in reading order.
  std::reverse(trailing.begin(), trailing.end());
  bool other = false;
  // A paragraph made up of deletions alone would have no content left after the move.
  for (NodeId k : kids) other = other || (!dom.name_is(k, W::p_pr()) && !dom.name_is(k, W::del()));
  if (!other) return false;
  std::string peeled;
  for (NodeId d : trailing) {
    for (NodeId t : dom.descendants(d, W::del_text())) peeled += dom.value_str(t).view();
    for (NodeId t : dom.descendants(d, W::t())) peeled += dom.value_str(t).view();
  }
  const auto pt = alnum_tokens(peeled);
  // Fewer than four words say too little to move, and more than twenty are left in place.
  if (pt.size() < 4 || pt.size() > 20) return false;
  const auto ft = alnum_tokens(para_revision_body_text(dom, next));
  if (ft.size() < 4) return false;
  // Six to twenty peeled words qualify without any likeness to the following paragraph; four or
  // five need one of the signs tested below.
  if (pt.size() >= 6) return true;
  const std::set<std::string> following(ft.begin(), ft.end());
  bool shared = false;
  // Length is counted in characters here, so accented words are not favoured by their extra bytes.
  for (const auto& t : pt) shared = shared || (char_count(t) >= 4 && following.contains(t));
  bool list_word = false;
  for (const auto& t : ft) list_word = list_word || listed(LIST_WORDS, t);
  if (ft.size() < 6 || list_word) return shared;
  // For example, the four peeled words "is not yet done" before an inserted paragraph of seven
  // words without a list word qualify through the leading "is", even when no word is shared.
  return shared || listed(LEAD_IN_WORDS, pt.front());
}

}  // namespace

void peel_trailing_del_from_mix_into_following_pure_ins(Dom& dom, NodeId story_root) {
  const auto blocks = body_blocks(dom, story_root);
  if (blocks.size() < 2) return;
  // A move changes only the two paragraphs of its pair and no block comes or
  // goes, so the scan goes on from the pair before it: what a fresh scan from
  // the start would find, without going back over the whole body.
  std::vector<NodeId> trailing;
  std::size_t i = 0;
  std::size_t moves = 0;
  // blocks is read once and stays valid, because a move shifts wrappers between paragraphs and
  // leaves the paragraphs themselves in place.
  while (i + 1 < blocks.size()) {
    bool final_pair = false;
    if (!peel_pair(dom, blocks, i, trailing, final_pair)) {
      ++i;
      continue;
    }
    const NodeId cur = blocks[i], next = blocks[i + 1];
    if (final_pair) {
      const auto next_ppr = dom.element(next, W::p_pr());
      const auto next_rpr = next_ppr ? dom.element(*next_ppr, W::r_pr()) : std::nullopt;
      const auto mark = next_rpr ? dom.element(*next_rpr, W::ins()) : std::nullopt;
      // peel_pair has already checked that this mark exists, so getting here without one means the
      // two checks no longer agree.
      if (!mark) util::stop::fail("validated inserted closing mark");
      const NodeId copy = dom.clone_subtree(*mark);
      const std::uint32_t top = max_numeric_id(dom, story_root);
      // The copied mark needs an id of its own, one above the highest in the story; at the largest
      // value the id is reused instead of wrapping to 0.
      dom.set_attribute_value(copy, w("id"), std::to_string(top == UINT32_MAX ? top : top + 1));
      // The revision mark has to precede the other run properties of a paragraph mark, hence the
      // insertion at the front.
      dom.add_first(mark_run_properties(dom, paragraph_properties(dom, cur)), copy);
    }
    // The next paragraph holds inserted text only, which vanishes on rejection. The deletions
    // therefore read in the same place whether they stand before that text or, as here, after it.
    for (NodeId d : trailing) {
      dom.remove(d);
      dom.add(next, d);
    }
    // Each move hands deletions one paragraph on; a body has only so many.
    if (++moves > 4 * blocks.size() + 16) return;
    i = i == 0 ? 0 : i - 1;
  }
}

// ---------------------------------------------------------------------------
// Short labels

namespace {

// Returns the run of the first non-empty text, provided that the first count bytes of the texts
// all lie in runs of the same format. For count 2 and the texts "1" and "2", the second run must
// match the first, and the first is returned.
std::optional<NodeId> label_run(const Dom& dom, std::span<const NodeId> texts, std::size_t count) {
  std::optional<NodeId> label;
  std::string key;
  std::size_t remaining = count;
  for (NodeId t : texts) {
    const auto value = dom.value_str(t);
    if (value.view().empty()) continue;
    const auto parent = dom.parent(t);
    if (!parent) return std::nullopt;
    if (!label) {
      label = parent;
      key = rpr_string(dom, *parent);
    } else if (rpr_string(dom, *parent) != key) {
      return std::nullopt;
    }
    if (value.view().size() >= remaining) return label;
    remaining -= value.view().size();
  }
  // The texts ran out before count bytes were covered.
  return std::nullopt;
}

// Accepts properties in the main word-processing namespace that have no children and are no
// revision marks. A single other entry makes the whole set unfit.
bool plain_properties(const Dom& dom, NodeId rpr) {
  for (NodeId c : dom.elements(rpr)) {
    if (dom.name_ref(c).namespace_uri() != W::p().namespace_uri()) return false;
    if (!dom.children(c).empty()) return false;
    for (const XName& n : {W::ins(), W::del(), W::move_from(), W::move_to(), W::r_pr_change()})
      if (dom.name_is(c, n)) return false;
  }
  return true;
}

// Sets xml:space when the new value needs it but does not take an existing one away. An empty
// value leaves an empty element, which the caller clears up later.
void write_value(Dom& dom, NodeId t, std::string_view value) {
  dom.remove_nodes(t);
  dom.add_text(t, value);
  if (has_space_at_edge(value)) dom.set_attribute_value(t, xml_space(), "preserve");
}

bool char_boundary(std::string_view s, std::size_t pos) {
  return pos == 0 || pos >= s.size() || (static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80;
}

}  // namespace

// Turns a label of one or two bytes that opens the insertion and closes the deletion into
// unchanged text. With "3." inserted and "Level item 3" deleted, the paragraph ends as deleted
// "Level item ", unchanged "3" and inserted ".". The tests come first, and a paragraph that fails
// one is left as it was.
void mesh_short_label_shared_eq_with_settings(Dom& dom, NodeId p, const DuzAzizazuvSettings& settings) {
  for (NodeId r : dom.descendants(p)) {
    if (!dom.name_is(r, W::ins()) && !dom.name_is(r, W::del())) continue;
    // Wrappers directly below the paragraph are the ones to mesh. Deeper ones are accepted only
    // inside the paragraph's own properties, where they mark the paragraph itself.
    if (dom.parent(r) == p) continue;
    bool in_own_ppr = false;
    for (NodeId a : dom.ancestors(r))
      if (dom.name_is(a, W::p_pr()) && dom.parent(a) == p) in_own_ppr = true;
    if (!in_own_ppr) return;
  }
  std::vector<NodeId> ins_texts, del_texts;
  for (NodeId c : dom.elements(p)) {
    if (dom.name_is(c, W::ins()))
      for (NodeId t : dom.descendants(c, W::t())) ins_texts.push_back(t);
    if (dom.name_is(c, W::del()))
      for (NodeId t : dom.descendants(c, W::del_text())) del_texts.push_back(t);
  }
  std::string ti, td;
  for (NodeId t : ins_texts) ti += dom.value_str(t).view();
  for (NodeId t : del_texts) td += dom.value_str(t).view();
  if (ti.empty() || td.empty()) return;
  std::string key;
  // The key joins all words of the insertion, so the limit on L means that the whole insertion has
  // no more than one or two bytes of letters and digits; punctuation beside them is allowed.
  for (const auto& [a, b] : token_spans(ti)) key += util::ascii::lower(std::string_view(ti).substr(a, b - a));
  const std::size_t L = key.size();
  if (L < 1 || L > 2) return;
  const auto dt = alnum_tokens(td);
  // At least two words must come before the label in the deletion, and the label must be its last
  // word.
  if (dt.size() < 3 || dt.back() != key) return;
  const auto tail = trailing_alnum_token(td);
  // The label must also be spelled alike on both sides and touch the edges: a deletion ending in
  // "3." or an insertion opening with a space does not qualify.
  if (!tail || tail->size() != L || util::ascii::lower(*tail) != key || !td.ends_with(*tail) || ti.size() < L ||
      !ti.starts_with(*tail))
    return;
  std::vector<NodeId> stretch;
  {
    const auto kids = dom.elements(p);
    std::optional<std::size_t> first, last;
    for (std::size_t k = 0; k < kids.size(); ++k)
      if (dom.name_is(kids[k], W::ins()) || dom.name_is(kids[k], W::del())) {
        if (!first) first = k;
        last = k;
      }
    if (!first) return;
    // Takes the children from the first wrapper to the last, both included, so that anything
    // standing between wrappers is seen by the check below.
    stretch.assign(kids.begin() + static_cast<std::ptrdiff_t>(*first), kids.begin() + static_cast<std::ptrdiff_t>(*last) + 1);
  }
  std::size_t changes = 0;
  for (std::size_t k = 0; k < stretch.size(); ++k) {
    const NodeId e = stretch[k];
    if (!dom.name_is(e, W::ins()) && !dom.name_is(e, W::del())) return;
    // Allows one change between insertions and deletions. Insertion, insertion, deletion passes;
    // insertion, deletion, insertion has two changes and does not.
    if (k > 0 && !dom.name_ref(e).eq(dom.name_ref(stretch[k - 1])) && ++changes > 1) return;
    for (NodeId r : dom.elements(e)) {
      if (!dom.name_is(r, W::r())) return;
      std::size_t rprs = 0;
      for (NodeId c : dom.elements(r)) {
        if (dom.name_is(c, W::r_pr())) {
          if (++rprs > 1 || !plain_properties(dom, c)) return;
        } else if (!dom.name_is(c, W::t()) && !dom.name_is(c, W::del_text())) {
          return;
        }
      }
    }
  }
  // The label closes the deletion, so label_run has to meet the deleted texts from the end.
  std::vector<NodeId> del_reversed(del_texts.rbegin(), del_texts.rend());
  const auto del_run = label_run(dom, del_reversed, L);
  const auto ins_run = label_run(dom, ins_texts, L);
  if (!del_run || !ins_run) return;
  // With format changes untracked, a difference in formatting between the two labels could not be
  // recorded in the shared run, so they must agree.
  if (!settings.track_format_changes &&
      !paragraph_mark_properties_equal(dom, dom.element(*del_run, W::r_pr()), dom.element(*ins_run, W::r_pr())))
    return;

  // Every test held; only the peel below can still refuse, before writing.
  NodeId top = p;
  // The loop ends with the outermost ancestor, so the new id is chosen above the ids of the whole
  // tree and not just of this paragraph.
  for (NodeId a : dom.ancestors(p)) top = a;
  const std::uint32_t max_id = max_numeric_id(dom, top);
  std::uint32_t next_id = max_id == UINT32_MAX ? max_id : max_id + 1;
  const NodeId last = del_texts.back();
  NodeId start = last;
  // The usual case has the whole label in the last text element; the other branch gathers a label
  // that is spread over several.
  if (const auto stripped = strip_trailing_alnum_token(dom.value_str(last).view(), *tail)) {
    write_value(dom, last, *stripped);
  } else {
    // New values are collected first and written after the whole label has matched, so the returns
    // in this branch leave the tree untouched.
    std::vector<std::pair<NodeId, std::string>> values;
    std::size_t remaining = L;
    for (auto it = del_texts.rbegin(); it != del_texts.rend() && remaining > 0; ++it) {
      const std::string value = dom.value_str(*it).str();
      const std::size_t k = std::min(remaining, value.size());
      const std::size_t cut = value.size() - k;
      // Compares the end of each element with the part of the label still open. For "12" split
      // into "item 1" and "2", the last element matches the "2", then the one before it matches
      // the "1" and keeps "item ". The boundary tests stop a cut inside a character.
      if (value.compare(cut, k, *tail, remaining - k, k) != 0 || !char_boundary(value, cut) ||
          !char_boundary(*tail, remaining - k))
        return;
      values.emplace_back(*it, value.substr(0, cut));
      remaining -= k;
    }
    if (remaining > 0) return;
    for (const auto& [t, v] : values) write_value(dom, t, v);
    // The earliest element that gave up a part of the label decides where the shared run goes.
    start = values.back().first;
  }
  std::size_t remaining = L;
  for (NodeId c : dom.elements(p)) {
    if (remaining == 0) break;
    if (!dom.name_is(c, W::ins())) continue;
    for (NodeId t : dom.descendants(c, W::t())) {
      if (remaining == 0) break;
      const std::string value = dom.value_str(t).str();
      std::string kept;
      std::size_t pos = 0;
      while (pos < value.size()) {
        char32_t cp = 0;
        std::size_t step = xmllinq::text::decode_utf8(value, pos, cp);
        const bool alnum = step != 0 && is_alnum_char(cp);
        if (step == 0) step = 1;
        // The insertion has no letters or digits beyond the label, and the label has at most L
        // characters, so this removes the label and leaves spaces and punctuation: "3." becomes
        // ".".
        if (remaining > 0 && alnum) {
          --remaining;
        } else {
          kept.append(value, pos, step);
        }
        pos += step;
      }
      write_value(dom, t, kept);
    }
  }
  std::optional<NodeId> holder;
  for (NodeId a : dom.ancestors(start))
    if (dom.name_is(a, W::del())) {
      holder = a;
      break;
    }
  if (!holder) return;
  const NodeId shared = dom.new_element(W::r());
  // The shared run starts from the deleted label's properties; the next call is then given the
  // inserted label's run to account for the new formatting.
  if (const auto rpr = dom.element(*del_run, W::r_pr())) dom.add(shared, dom.clone_subtree(*rpr));
  closing_mark_takes_revised_mark_formatting(dom, shared, *ins_run, settings, next_id);
  const NodeId t = dom.new_element(W::t());
  // The text is the token cut from the deletion, which was found to match the opening of the
  // insertion exactly.
  dom.add_text(t, *tail);
  dom.add(shared, t);
  dom.add_after_self(*holder, shared);
  // Insertions that stand before the deletion now hold what followed the label, so they have to
  // move behind the shared run: the accepted text must read "3." and not ".3".
  std::vector<NodeId> leading;
  for (NodeId c : dom.elements(p)) {
    if (dom.name_is(c, W::p_pr())) continue;
    if (!dom.name_is(c, W::ins())) break;
    leading.push_back(c);
  }
  if (!leading.empty()) {
    // The neighbour is looked up once, before the moves. Placing each insertion before the same
    // neighbour keeps them in their order.
    const auto after = dom.next_element(shared);
    for (NodeId c : leading) {
      dom.remove(c);
      if (after)
        dom.add_before_self(*after, c);
      else
        dom.add(p, c);
    }
  }
  std::vector<NodeId> wrappers;
  for (NodeId c : dom.elements(p))
    if (dom.name_is(c, W::ins()) || dom.name_is(c, W::del())) wrappers.push_back(c);
  // The clean-up goes from the inside out: empty text elements, then runs with nothing but
  // properties, then insertions without text. Each step can leave the next one something to
  // remove.
  for (NodeId wrapper : wrappers)
    for (NodeId t2 : dom.descendants(wrapper, W::t()))
      if (dom.value_str(t2).view().empty()) dom.remove(t2);
  for (NodeId wrapper : wrappers)
    for (NodeId r : dom.descendants(wrapper, W::r())) {
      bool content = false;
      for (NodeId c : dom.elements(r)) content = content || !dom.name_is(c, W::r_pr());
      if (!content) dom.remove(r);
    }
  for (NodeId wrapper : wrappers) {
    // Only insertions are dropped as a whole; the deletion wrappers stay.
    if (!dom.name_is(wrapper, W::ins())) continue;
    bool text = false;
    for (NodeId t2 : dom.descendants(wrapper, W::t())) text = text || !dom.value_str(t2).view().empty();
    if (!text) dom.remove(wrapper);
  }
}

// Merges the inserted label paragraph into the deleted paragraph, so that insertion and deletion
// stand side by side as the short-label mesh needs them. label_ins leaves the tree here, so
// callers must not go on using it as a block.
void fold_short_label_ins_into_del_with_settings(Dom& dom, NodeId label_ins, NodeId del,
                                                 const DuzAzizazuvSettings& settings) {
  // A blank inserted paragraph behind the label belongs with it. It is found through the label's
  // position, so this has to happen before the label is removed.
  std::optional<NodeId> blank;
  if (dom.parent(label_ins))
    if (const auto next = dom.next_element(label_ins))
      if (dom.name_is(*next, W::p()) && para_is_pure_inserted(dom, *next) &&
          (para_has_no_text(dom, *next) || para_body_text_is_whitespace_only(dom, *next)))
        blank = next;
  std::optional<NodeId> del_ppr = dom.element(del, W::p_pr());
  if (const auto ins_ppr = dom.element(label_ins, W::p_pr())) {
    if (!del_ppr) {
      del_ppr = dom.new_element(W::p_pr());
      const auto kids = dom.elements(del);
      if (kids.empty())
        dom.add(del, *del_ppr);
      else
        dom.add_before_self(kids.front(), *del_ppr);
    }
    // The label's spacing and indent fill in only what the deleted paragraph does not set itself;
    // its own values win.
    for (const XName& name : {W::name("spacing"), W::name("ind")})
      if (!dom.element(*del_ppr, name))
        if (const auto have = dom.element(*ins_ppr, name)) dom.add(*del_ppr, dom.clone_subtree(*have));
  }
  move_content_to_content_start(dom, label_ins, del);
  // The paragraph is removed just when it still has a parent after its content has moved.
  if (dom.parent(label_ins)) dom.remove(label_ins);
  // The merged paragraph stands for the old paragraph and the new one: its
  // mark is in both documents.
  if (del_ppr)
    if (const auto rpr = dom.element(*del_ppr, W::r_pr())) {
      for (NodeId m : dom.elements(*rpr, W::del())) dom.remove(m);
      // Property elements emptied by this are removed too, the inner one first, unless attributes
      // still give them a meaning.
      if (dom.elements(*rpr).empty() && dom.attributes(*rpr).empty()) dom.remove(*rpr);
      if (dom.elements(*del_ppr).empty() && dom.attributes(*del_ppr).empty()) dom.remove(*del_ppr);
    }
  mesh_short_label_shared_eq_with_settings(dom, del, settings);
  // Brings the blank paragraph back behind the merged one, since the label it followed is gone.
  // Both must still be in the tree.
  if (blank && dom.parent(*blank) && dom.parent(del)) {
    dom.remove(*blank);
    dom.add_after_self(del, *blank);
  }
}

namespace {

bool deleted_paragraph(const Dom& dom, NodeId p) {
  // Asks for more than deleted content: the paragraph mark has to be deleted as well, and no text
  // leaf may lie outside the deleted side.
  return dom.name_is(p, W::p()) && para_is_pure_deleted(dom, p) && para_mark_revision(dom, p, W::del()) &&
         all_text_on_side(dom, p, "del");
}

// Whether the label at blocks[a] and the deleted paragraph at blocks[b] may
// fold: nothing but deleted paragraphs between them, the label's mark
// inserted and all its text inserted.
bool may_fold(const Dom& dom, const std::vector<NodeId>& blocks, std::size_t a, std::size_t b) {
  const NodeId label = blocks[a], target = blocks[b];
  if (!para_mark_revision(dom, label, W::ins()) || !all_text_on_side(dom, label, "ins")) return false;
  if (!deleted_paragraph(dom, target)) return false;
  // Works for a label before or after its target. For positions 2 and 5, blocks 3 and 4 are
  // checked; for neighbours there is nothing between them. Unchanged or inserted text in between
  // would change places with the label.
  for (std::size_t k = std::min(a, b) + 1; k < std::max(a, b); ++k)
    if (!deleted_paragraph(dom, blocks[k])) return false;
  return true;
}

}  // namespace

void residual_short_label_zip_with_settings(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings) {
  if (!dom.element(story_root, W::body())) return;
  // A fold takes one paragraph out of the body, so the number of blocks limits the rounds.
  const std::size_t cap = body_blocks(dom, story_root).size() + 1;
  for (std::size_t round = 0; round < cap; ++round) {
    // The blocks are read again in each round, because the fold of the round before removed the
    // label and may have moved a blank paragraph.
    const auto blocks = body_blocks(dom, story_root);
    std::vector<std::size_t> labels, deleted;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      if (!dom.name_is(blocks[k], W::p())) continue;
      if (para_is_pure_inserted(dom, blocks[k])) labels.push_back(k);
      if (para_is_pure_deleted(dom, blocks[k])) deleted.push_back(k);
    }
    if (labels.empty() || deleted.empty()) return;
    std::optional<std::pair<std::size_t, std::size_t>> pair;
    // The first label of one or two letters or digits: without a pair every
    // label is looked at here, so it is the label the fallback takes.
    std::optional<std::size_t> short_label;
    for (std::size_t a : labels) {
      if (pair) break;
      const std::size_t n = para_body_alnum_len_capped(dom, blocks[a], 2);
      if (n < 1 || n > 2) continue;
      if (!short_label) short_label = a;
      std::string key;
      for (const auto& t : alnum_tokens(para_revision_body_text(dom, blocks[a]))) key += t;
      // The limit applies to bytes, as in the short-label mesh that follows the fold.
      if (key.empty() || key.size() > 2) continue;
      for (std::size_t b : deleted) {
        const auto toks = alnum_tokens(para_revision_body_text(dom, blocks[b]));
        // The first deleted paragraph ending in the label that may take it.
        if (toks.size() >= 3 && toks.back() == key && may_fold(dom, blocks, a, b)) {
          pair = std::make_pair(a, b);
          break;
        }
      }
    }
    if (!pair) {
      // Without a label there is nothing to fold, whatever the deleted
      // paragraphs read.
      const std::optional<std::size_t> label = short_label;
      if (!label) return;
      std::optional<std::size_t> target;
      for (std::size_t b : deleted) {
        // Matches parts of words too, so "Sublevel" also counts.
        const std::string t = util::ascii::lower(para_revision_body_text(dom, blocks[b]));
        if (t.find("lvl") != std::string::npos || t.find("level") != std::string::npos) {
          target = b;
          break;
        }
      }
      // The fallback tries one label and one target. If these two may not fold, the pass ends
      // without looking for another pair.
      if (!target || !may_fold(dom, blocks, *label, *target)) return;
      pair = std::make_pair(*label, *target);
    }
    fold_short_label_ins_into_del_with_settings(dom, blocks[pair->first], blocks[pair->second], settings);
  }
}

// ---------------------------------------------------------------------------
// Head deletion echoed by the inserted paragraph before it

void drop_head_del_echoing_preceding_pure_ins(Dom& dom, NodeId story_root) {
  // Removes a deletion near the head of a mixed paragraph when the inserted paragraph before it
  // opens with the same words. With "Scope of work" inserted before a deleted "Scope", the first
  // paragraph becomes unchanged "Scope" and inserted " of work", and the deletion goes.
  const auto b = body_blocks(dom, story_root);
  for (std::size_t i = 1; i < b.size(); ++i) {
    const NodeId prev = b[i - 1], cur = b[i];
    if (!dom.name_is(prev, W::p()) || !dom.name_is(cur, W::p()) || !para_is_pure_inserted(dom, prev) ||
        !para_is_mixed_revision(dom, cur) || para_mark_revision(dom, cur, W::del()))
      continue;
    const auto head_word = alnum_tokens(para_revision_body_text(dom, prev));
    if (head_word.empty()) continue;
    const auto content = content_children(dom, cur);
    // The deletion must have company, or removing it would leave the paragraph empty.
    if (content.size() < 2) continue;
    std::optional<std::size_t> match;
    // Looks at the first three content children and stops at the first match.
    for (std::size_t k = 0; k < 3 && k < content.size() && !match; ++k) {
      if (!dom.name_is(content[k], W::del())) continue;
      std::vector<std::string> toks;
      for (NodeId t : dom.descendants(content[k], W::del_text()))
        for (auto& x : alnum_tokens(dom.value_str(t).view())) toks.push_back(std::move(x));
      for (NodeId t : dom.descendants(content[k], W::t()))
        for (auto& x : alnum_tokens(dom.value_str(t).view())) toks.push_back(std::move(x));
      // A quick test on one or two words and the first of them only; same_stretch below settles
      // whether the whole deleted text and its format agree.
      if ((toks.size() == 1 || toks.size() == 2) && toks.front() == head_word.front()) match = k;
    }
    if (!match) continue;
    // The deleted words are kept in the rejected reading by the inserted
    // paragraph instead: its opening words, spelled and formatted as the
    // deletion has them, become unchanged text, and its inserted mark joins
    // them to the rest of the old paragraph. That holds only when nothing
    // the rejected reading shows stands before the deletion.
    bool only_insertions_before = true;
    for (std::size_t k = 0; k < *match; ++k) only_insertions_before = only_insertions_before && dom.name_is(content[k], W::ins());
    if (!only_insertions_before || !para_mark_revision(dom, prev, W::ins()) || !all_text_on_side(dom, prev, "ins"))
      continue;
    const auto prev_content = content_children(dom, prev);
    if (prev_content.empty() || !dom.name_is(prev_content.front(), W::ins()) || !holds_only_text(dom, prev_content.front()))
      continue;
    const NodeId head = prev_content.front(), echo = content[*match];
    const auto ins = read_side(dom, std::span(&head, 1), false);
    const auto del = read_side(dom, std::span(&echo, 1), true);
    // The text read run by run must equal all deleted text in the wrapper, so nothing is dropped
    // unseen. A deletion longer than the first insertion fails in same_stretch.
    if (!ins || !del || del->text.empty() || wrapper_text(dom, echo, true) != del->text ||
        !same_stretch(*ins, 0, *del, 0, del->text.size()))
      continue;
    // append_runs can only append at the end of a parent, so the runs are built in a detached
    // paragraph and then put before the insertion one by one, in order.
    const NodeId scratch = dom.new_element(W::p());
    append_runs(dom, scratch, *ins, 0, del->text.size(), false);
    for (NodeId r : dom.elements(scratch)) {
      dom.remove(r);
      dom.add_before_self(head, r);
    }
    // The wrapper itself stays, with its author, date and id, and is filled again with what
    // follows the echoed words. The clones are taken from properties of the runs just removed.
    for (NodeId r : dom.elements(head)) dom.remove(r);
    append_runs(dom, head, *ins, del->text.size(), ins->text.size(), false);
    // When the echo covered the whole insertion, nothing is left to wrap.
    if (dom.elements(head).empty()) dom.remove(head);
    dom.remove(echo);
  }
}

// ---------------------------------------------------------------------------
// Free meshes

void free_mesh_shared_title_token_in_mix(Dom& dom, NodeId story_root) {
  // Meshes short paragraphs that are wholly revised and share one longer word, which must close
  // the deletion. With "Annual Report 2020" inserted, "Old Report" deleted and one format
  // throughout, the result is inserted "Annual", deleted "Old", unchanged " Report" and inserted "
  // 2020".
  for (NodeId p : body_blocks(dom, story_root)) {
    if (!dom.name_is(p, W::p()) || !has_ins_below(dom, p) || !has_del_below(dom, p)) continue;
    const auto layout = layout_of(dom, p);
    if (!layout || !layout->leading.empty() || !layout->trailing.empty()) continue;
    const auto& ins = layout->ins;
    const auto& del = layout->del;
    if (ins.empty() || ins.size() > 2 || del.empty() || del.size() > 2) continue;
    const auto author = dom.attribute(ins.front(), W::author());
    bool same_author = true;
    // Revisions of different authors are left alone, because read_side keeps one stamp per side
    // and would credit all pieces to the first wrapper's author.
    for (NodeId c : layout->content) same_author = same_author && dom.attribute(c, W::author()) == author;
    if (!same_author) continue;
    std::string ti, td;
    for (NodeId n : ins) ti += wrapper_text(dom, n, false);
    for (NodeId n : del) td += wrapper_text(dom, n, true);
    if (ti.empty() || td.empty()) continue;
    const auto tki = alnum_tokens(ti), tkd = alnum_tokens(td);
    if (tki.size() < 2 || tki.size() > 6 || tkd.size() < 2 || tkd.size() > 6) continue;
    std::set<std::string> shared;
    for (const auto& t : tki)
      if (t.size() >= 5 && std::find(tkd.begin(), tkd.end(), t) != tkd.end() && !is_title_mesh_stop_word(t))
        shared.insert(t);
    // With two or more shared words the choice would be open, so the paragraph is skipped.
    if (shared.size() != 1) continue;
    const std::string tok = *shared.begin();
    // The word may occur once on each side and must be the last word of the deletion, which leaves
    // one way to pair it.
    if (tkd.back() != tok || std::count(tki.begin(), tki.end(), tok) != 1 ||
        std::count(tkd.begin(), tkd.end(), tok) != 1)
      continue;
    const auto last = trailing_alnum_token(td);
    if (!last || last->size() != tok.size() || util::ascii::lower(*last) != tok) continue;
    const auto around = split_around_token(ti, tok);
    const auto head = strip_trailing_alnum_token(td, tok);
    if (!around || !head) continue;
    const auto si = read_side(dom, ins, false), sd = read_side(dom, del, true);
    // The offsets below come from ti and td, so they fit the sides only when these hold the very
    // same bytes.
    if (!si || !sd || si->text != ti || sd->text != td) continue;
    // The word must read alike, with one format, on both sides.
    const Shared word{around->first.size(), head->size(), tok.size()};
    if (!same_stretch(*si, word.ins_from, *sd, word.del_from, word.size)) continue;
    rebuild(dom, p, layout->content, {}, {}, *si, *sd, std::span(&word, 1), false);
  }
}

namespace {

// Whether an unchanged run before or after the wrappers holds a letter or a
// digit.
bool unchanged_runs_have_letters(const Dom& dom, const Layout& layout) {
  // Divides the paragraphs between the two meshes below: free_mesh_bookended_ins_del needs a
  // letter or digit in the unchanged runs, free_mesh_wholesale_body_mix needs there to be none.
  bool letters = false;
  for (NodeId r : layout.leading) letters = letters || !alnum_tokens(w_text(dom, r)).empty();
  for (NodeId r : layout.trailing) letters = letters || !alnum_tokens(w_text(dom, r)).empty();
  return letters;
}

}  // namespace

// Splits a single insertion and deletion, with unchanged text beside them, at the longest word
// that each side has exactly once. The pieces before and after that word become smaller revisions,
// and gap keeps whatever whole words they open or close with in common.
void free_mesh_bookended_ins_del(Dom& dom, NodeId story_root) {
  for (NodeId p : body_blocks(dom, story_root)) {
    if (!dom.name_is(p, W::p()) || !para_is_mixed_revision(dom, p)) continue;
    const auto layout = layout_of(dom, p);
    if (!layout || layout->ins.size() != 1 || layout->del.size() != 1) continue;
    if (!unchanged_runs_have_letters(dom, *layout)) continue;
    const std::string ti = wrapper_text(dom, layout->ins.front(), false);
    const std::string td = wrapper_text(dom, layout->del.front(), true);
    const auto tki = alnum_tokens(ti), tkd = alnum_tokens(td);
    if (tki.size() < 4 || tki.size() > 40 || tkd.size() < 4 || tkd.size() > 40) continue;
    std::map<std::string, std::size_t> ci, cd;
    for (const auto& t : tki) ++ci[t];
    for (const auto& t : tkd) ++cd[t];
    // Candidates in the order of the inserted text, so that the first of
    // equally long ones wins.
    std::vector<std::string> candidates;
    for (const auto& t : tki) {
      // A word missing from the deletion has count 0 there, so the test for exactly one also makes
      // sure that the word is shared.
      if (t.size() < 4 || is_free_mesh_stop_word(t) || ci[t] != 1 || cd[t] != 1) continue;
      candidates.push_back(t);
    }
    if (candidates.empty()) continue;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    const std::string& word = candidates.front();
    const auto si = split_around_whole_word(ti, word), sd = split_around_whole_word(td, word);
    if (!si || !sd) continue;
    if (si->first.empty() && si->second.empty()) continue;
    if (sd->first.empty() && sd->second.empty()) continue;
    const auto ins = read_side(dom, layout->ins, false), del = read_side(dom, layout->del, true);
    // Offsets from ti and td are used on the sides, so the texts must agree byte for byte.
    if (!ins || !del || ins->text != ti || del->text != td) continue;
    const Shared shared{si->first.size(), sd->first.size(), word.size()};
    // A word that differs in case or format ends the attempt for this paragraph; shorter
    // candidates are not tried.
    if (!same_stretch(*ins, shared.ins_from, *del, shared.del_from, shared.size)) continue;
    rebuild(dom, p, layout->content, layout->leading, layout->trailing, *ins, *del, std::span(&shared, 1), false);
  }
}

// Meshes a paragraph whose text was replaced as a whole, using all words both sides share in order
// rather than a single one. It goes ahead only when enough of the longer words are common, so
// unrelated texts stay one insertion and one deletion.
void free_mesh_wholesale_body_mix(Dom& dom, NodeId story_root) {
  for (NodeId p : body_blocks(dom, story_root)) {
    if (!dom.name_is(p, W::p()) || !para_is_mixed_revision(dom, p)) continue;
    const auto layout = layout_of(dom, p);
    if (!layout || layout->ins.size() != 1 || layout->del.size() != 1) continue;
    if (unchanged_runs_have_letters(dom, *layout)) continue;
    const std::string ti = wrapper_text(dom, layout->ins.front(), false);
    const std::string td = wrapper_text(dom, layout->del.front(), true);
    if (ti.empty() || td.empty()) continue;
    const auto ends_white = [](std::string_view t) {
      const auto core = trim_white(t);
      // The trimmed view ends before the text does exactly when white space follows it; "end "
      // gives true and "end" false.
      return core.data() + core.size() != t.data() + t.size();
    };
    if (ends_white(ti) || ends_white(td)) continue;
    const auto tki = alnum_tokens(ti), tkd = alnum_tokens(td);
    if (tki.size() < 5 || tki.size() > 40 || tkd.size() < 5 || tkd.size() > 40) continue;
    std::set<std::string> si, sd;
    for (const auto& t : tki)
      if (t.size() >= 4 && !is_free_mesh_stop_word(t)) si.insert(t);
    for (const auto& t : tkd)
      if (t.size() >= 4 && !is_free_mesh_stop_word(t)) sd.insert(t);
    // The smaller set is the measure, so a short text that is largely contained in a long one
    // still counts as alike.
    const std::size_t m = std::min(si.size(), sd.size());
    if (m == 0) continue;
    std::size_t both = 0;
    for (const auto& t : si) both += sd.contains(t) ? 1 : 0;
    // Two common words out of 5 give 0.4 and pass; two out of 6 give about 0.33 and do not. The
    // tiny addend keeps a ratio of exactly 0.35, such as 7 of 20, from failing through rounding.
    if (static_cast<double>(both) / static_cast<double>(m) + 1e-12 < 0.35) continue;
    const auto ins = read_side(dom, layout->ins, false), del = read_side(dom, layout->del, true);
    if (!ins || !del || ins->text != ti || del->text != td) continue;
    const auto spans_i = token_spans(ti), spans_d = token_spans(td);
    std::vector<std::string> li, ld;
    // Both word lists run parallel to their spans, so an index from the word match leads straight
    // to a byte range.
    for (const auto& [a, b] : spans_i) li.push_back(util::ascii::lower(std::string_view(ti).substr(a, b - a)));
    for (const auto& [a, b] : spans_d) ld.push_back(util::ascii::lower(std::string_view(td).substr(a, b - a)));
    // Words that read alike, with one format, on both sides stay unchanged;
    // a match spelled or formatted differently stays a replacement.
    std::vector<Shared> shared;
    bool significant = false;
    for (const auto& [a, b] : word_lcs_indices_eligible(li, ld)) {
      if (a >= spans_i.size() || b >= spans_d.size()) continue;
      const auto [ia, ib] = spans_i[a];
      const auto [da, db] = spans_d[b];
      // The match was made on lowered words, so "Plan" and "plan" can pair up; the original bytes
      // decide here and leave them as a replacement.
      if (ib - ia != db - da || !same_stretch(*ins, ia, *del, da, ib - ia)) continue;
      // The writer needs stretches that move forward on both sides, so one that reaches back into
      // the last is left out.
      if (!shared.empty() && (ia < shared.back().ins_from + shared.back().size ||
                              da < shared.back().del_from + shared.back().size))
        continue;
      shared.push_back({ia, da, ib - ia});
      // Short words and stop words may be shared, but at least one longer word has to be among
      // them.
      significant = significant || (li[a].size() > 3 && !is_free_mesh_stop_word(li[a]));
    }
    // A single shared word is too little to split a whole paragraph.
    if (shared.size() < 2 || !significant) continue;
    // Here the deletion comes first in the last gap. The space between neighbouring shared words
    // is itself a gap equal on both sides, so it stays unchanged and rebuild joins words of one
    // format into one run.
    rebuild(dom, p, layout->content, layout->leading, layout->trailing, *ins, *del, shared, true);
  }
}

}  // namespace comparer::finalize
