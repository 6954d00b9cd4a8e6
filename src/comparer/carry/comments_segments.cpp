// The text one side of a comparison sees in a redline story, and markers put
// before or after an offset of it.
#include <algorithm>

#include "comparer/carry/comments.h"
#include "namespaces.h"
#include "revision_processor/nodes.h"
#include "xmllinq/text.h"

namespace comparer::comments {

namespace {

using namespaces::W;
using xmllinq::NodeId;
using xmllinq::XName;

const XName& xml_space() {
  static const XName n = XName::get("space", xmllinq::XML_NS);
  return n;
}

// Byte offset after the first k characters of s (its size when shorter).
std::size_t byte_after_chars(std::string_view s, std::size_t k) {
  std::size_t i = 0;
  // An invalid byte may report length 0, so each step advances at least one byte and the loop
  // ends. For "aéb" and k = 2 the index goes 0, 1, 3.
  for (; k > 0 && i < s.size(); --k) i += std::max<std::size_t>(1, xmllinq::text::char_len_at(s, i));
  // A truncated last character can claim more bytes than are left, so the result is clamped to
  // keep a later substr in range.
  return std::min(i, s.size());
}

// Climbs parent links from node and starts at its parent, so a node does not count as its own
// ancestor.
bool is_ancestor(const xmllinq::Dom& dom, NodeId maybe, NodeId node) {
  for (auto p = dom.parent(node); p; p = dom.parent(*p)) {
    if (*p == maybe) return true;
  }
  return false;
}

bool has_named_ancestor(const xmllinq::Dom& dom, NodeId node, const XName& a, const XName& b) {
  for (auto p = dom.parent(node); p; p = dom.parent(*p)) {
    if (dom.name_is(*p, a) || dom.name_is(*p, b)) return true;
  }
  return false;
}

// has_named_ancestor for the leaves of a story in document order: leaves under
// the same run container share what lies above it.
class AncestorMemo {
 public:
  AncestorMemo(const XName& a, const XName& b) : a_(a), b_(b) {}
  // Looks at the run itself first, then answers for everything above it from the memo. Of many
  // runs in one paragraph, just the first makes the climb to the root. The memo holds one parent,
  // so it pays off when leaves come in document order, and it is valid only while the tree stays
  // unchanged.
  bool below(const xmllinq::Dom& dom, NodeId leaf) {
    const auto run = dom.parent(leaf);
    if (!run) return false;
    if (dom.name_is(*run, a_) || dom.name_is(*run, b_)) return true;
    const auto up = dom.parent(*run);
    if (!up) return false;
    if (!(have_ && *up == up_)) {
      up_ = *up;
      have_ = true;
      // The container's own name is tested here because has_named_ancestor starts one level
      // higher.
      above_ = dom.name_is(*up, a_) || dom.name_is(*up, b_) || has_named_ancestor(dom, *up, a_, b_);
    }
    return above_;
  }

 private:
  // The names are held by reference and must outlive the memo.
  const XName& a_;
  const XName& b_;
  NodeId up_{};
  bool have_ = false;
  bool above_ = false;
};

// Tells whether a paragraph's mark is missing from the side being read. The revision elements sit
// in the run properties inside the paragraph properties: a deleted or moved-away mark is absent
// from the revised side, an inserted or moved-in one from the other. A paragraph without these
// properties keeps its mark.
bool mark_excluded(const xmllinq::Dom& dom, NodeId p, bool revised) {
  const auto ppr = dom.element(p, W::p_pr());
  if (!ppr) return false;
  const auto rpr = dom.element(*ppr, W::r_pr());
  if (!rpr) return false;
  for (NodeId c : dom.children(*rpr)) {
    if (revised ? (dom.name_is(c, W::del()) || dom.name_is(c, W::move_from()))
                : (dom.name_is(c, W::ins()) || dom.name_is(c, W::move_to()))) {
      return true;
    }
  }
  return false;
}

// reading_nodes from a walk over every node.
std::vector<NodeId> walked_reading_nodes(const xmllinq::Dom& dom, NodeId story, std::span<const XName> names) {
  std::vector<NodeId> nodes;
  dom.walk_descendant_nodes(story, nodes);
  std::size_t kept = 0;
  for (const NodeId n : nodes) {
    const auto& d = dom.node(n);
    bool keep = false;
    if (d.is_text()) {
      const auto parent = dom.parent(n);
      // Text counts only directly under a text leaf, so white space between other elements drops
      // out.
      keep = parent && (dom.name_is(*parent, W::t()) || dom.name_is(*parent, W::del_text()));
    } else if (d.is_element()) {
      keep = std::any_of(names.begin(), names.end(), [&](const XName& name) { return dom.name_is(n, name); });
    }
    // Compacts in place: kept never passes the read position, so no unread entry is overwritten.
    if (keep) nodes[kept++] = n;
  }
  nodes.resize(kept);
  return nodes;
}

// Copies the formatting but none of the content. The new run has no parent yet, so the caller must
// insert it.
NodeId new_run_like(xmllinq::Dom& dom, NodeId old_run) {
  const NodeId run = dom.new_element(W::r());
  if (auto rpr = dom.element(old_run, W::r_pr())) dom.add(run, dom.clone_subtree(*rpr));
  return run;
}

}  // namespace

// Returns the number of scalar values added, not bytes; segment offsets and lengths use this unit.
// "aé" followed by a stray byte FF adds three: a, é and U+FFFD.
std::size_t append_scalars(std::u32string& out, std::string_view s) {
  const std::size_t before = out.size();
  for (std::size_t i = 0; i < s.size();) {
    // A run of ASCII at once, found eight bytes at a time.
    namespace swar = xmllinq::text::swar;
    std::size_t ascii = i;
    while (s.size() - ascii >= 8 && !(swar::load(s.data() + ascii) & swar::HIGH)) ascii += 8;
    while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
    if (ascii > i) {
      const std::size_t at = out.size();
      out.resize(at + (ascii - i));
      for (std::size_t k = i; k < ascii; ++k) out[at + (k - i)] = static_cast<unsigned char>(s[k]);
      i = ascii;
      if (i >= s.size()) break;
    }
    char32_t cp = 0;
    std::size_t len = xmllinq::text::decode_utf8(s, i, cp);
    if (len == 0) {
      // An undecodable byte becomes one replacement character and is stepped over alone, so
      // decoding resumes at the next byte.
      cp = 0xFFFD;
      len = 1;
    }
    out.push_back(cp);
    i += len;
  }
  return out.size() - before;
}

// An element without an author attribute reads as having an empty author, so an empty author
// argument matches it.
bool has_ancestor(const xmllinq::Dom& dom, NodeId node, const XName& name, std::string_view author) {
  for (auto p = dom.parent(node); p; p = dom.parent(*p)) {
    if (dom.name_is(*p, name) && dom.attribute(*p, W::author()).value_or("") == author) return true;
  }
  return false;
}

std::vector<NodeId> reading_nodes(const xmllinq::Dom& dom, NodeId story, std::span<const XName> names) {
  // The elements wanted and the leaves' text nodes, from one walk over
  // elements only, their names told apart once per name; a leaf's text
  // nodes follow it at once in document order unless the leaf holds
  // elements too, and then every node is walked and kept to those.
  enum : std::uint8_t { OTHER, LEAF, WANTED };
  const XName t = W::t(), del_text = W::del_text();
  revision_processor::NameCodes codes(dom, [&](const XName& name) -> std::uint8_t {
    // Leaves are tested first, so a text leaf that is also among the wanted names still yields its
    // text nodes and not itself.
    if (name == t || name == del_text) return LEAF;
    return std::ranges::any_of(names, [&](const XName& wanted) { return name == wanted; }) ? WANTED : OTHER;
  });
  std::vector<NodeId> nodes;
  bool leaf_holds_element = false;
  revision_processor::for_each_descendant_element(dom, story, [&](NodeId e, const xmllinq::NodeData& data) {
    const std::uint8_t code = codes.of(data);
    // The flag turns the rest of the walk into a no-op once the quick method is known not to
    // apply.
    if (code == OTHER || leaf_holds_element) return;
    if (code == WANTED) {
      nodes.push_back(e);
      return;
    }
    for (const NodeId c : data.children()) {
      const auto& d = dom.node(c);
      if (d.is_element()) {
        leaf_holds_element = true;
        return;
      }
      if (d.is_text()) nodes.push_back(c);
    }
  });
  // The list gathered so far may be incomplete or out of order, so it is dropped and the story
  // walked again.
  if (leaf_holds_element) return walked_reading_nodes(dom, story, names);
  return nodes;
}

namespace {

// Where a reading's texts go: as scalar values into a SideText's text.
struct ScalarSink {
  std::u32string& text;
  void reserve(std::size_t n) { text.reserve(n); }
  void mark() { text.push_back(U'\n'); }
  std::size_t append(std::string_view s) { return append_scalars(text, s); }
};

// Where a reading's texts go: as written into a ReadText, counted as
// append_scalars counts them.
struct Utf8Sink {
  ReadText& out;
  void reserve(std::size_t n) { out.utf8.reserve(n); }
  void mark() {
    out.utf8.push_back('\n');
    // Each piece records its byte length, so make_scalars can cut utf8 at the same places later. A
    // mark is one byte and one scalar value.
    out.pieces.push_back(1);
  }
  std::size_t append(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size();) {
      namespace swar = xmllinq::text::swar;
      std::size_t ascii = i;
      while (s.size() - ascii >= 8 && !(swar::load(s.data() + ascii) & swar::HIGH)) ascii += 8;
      while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
      count += ascii - i;
      i = ascii;
      if (i >= s.size()) break;
      char32_t cp = 0;
      std::size_t len = xmllinq::text::decode_utf8(s, i, cp);
      if (len == 0) {
        // The bytes are still kept as written. The flag records that utf8 holds something that
        // does not decode, where the scalar form has U+FFFD instead.
        out.whole = false;
        len = 1;
      }
      ++count;
      i += len;
    }
    out.utf8.append(s);
    out.pieces.push_back(s.size());
    return count;
  }
};

// The nodes of the story at root a reading needs; given, when not null,
// are those of a reading without paragraph marks, taken before.
template <typename Sink>
void collect_into(const xmllinq::Dom& dom, NodeId root, bool revised, std::string_view author,
                  bool with_paragraph_marks, std::vector<Segment>& segments, Sink&& sink,
                  const std::vector<NodeId>* given = nullptr) {
  // A main document is read from its body; a root without one is itself the story.
  const NodeId story = dom.element(root, W::body()).value_or(root);
  const XName paragraph[] = {W::p()};
  std::vector<NodeId> read;
  // Paragraph elements are asked for only when marks are wanted. A given list holds none, so it
  // must not be combined with with_paragraph_marks.
  if (!given) read = reading_nodes(dom, story, std::span<const XName>(paragraph, with_paragraph_marks ? 1 : 0));
  const std::vector<NodeId>& nodes = given ? *given : read;
  std::size_t bytes = 0;
  for (const NodeId node : nodes) bytes += dom.node(node).text().size();
  // Room for the text in bytes, which is at least its count of scalar values, and for one newline
  // per node at most.
  sink.reserve(bytes + (with_paragraph_marks ? nodes.size() : 0));
  segments.reserve(nodes.size());
  // Paragraphs entered but not yet left, outermost first. A paragraph nested in another, as in a
  // text box, gives its mark before the outer one does.
  std::vector<NodeId> open;
  std::size_t offset = 0;
  auto give_mark = [&](NodeId p) {
    // An excluded mark adds no newline, so this paragraph's text runs on into what follows, as it
    // does on that side.
    if (mark_excluded(dom, p, revised)) return;
    sink.mark();
    // A mark has no leaf or run, so the paragraph stands for both. Later code recognises a mark by
    // leaf == run. Paragraphs "Hi" and "yo" give segments at 0 (length 2), 2 (mark), 3 (length 2)
    // and 5 (mark).
    segments.push_back({offset, 1, p, p});
    ++offset;
  };
  AncestorMemo removed = revised ? AncestorMemo(W::del(), W::move_from()) : AncestorMemo(W::ins(), W::move_to());
  for (const NodeId node : nodes) {
    if (with_paragraph_marks) {
      // A node outside the innermost open paragraph means that paragraph has ended, so its mark
      // must come before the node's text.
      while (!open.empty() && !is_ancestor(dom, open.back(), node)) {
        give_mark(open.back());
        open.pop_back();
      }
      if (dom.name_is(node, W::p())) open.push_back(node);
    }
    if (!dom.node(node).is_text()) continue;
    const auto parent = dom.parent(node);
    if (!parent) continue;
    bool counts = false;
    if (dom.name_is(*parent, W::t())) {
      counts = !removed.below(dom, *parent);
    } else if (!revised && dom.name_is(*parent, W::del_text())) {
      // Deleted text belongs to the earlier side only, and only when the given author deleted it
      // or moved it away.
      counts = has_ancestor(dom, *parent, W::del(), author) || has_ancestor(dom, *parent, W::move_from(), author);
    }
    if (!counts) continue;
    const auto run = dom.parent(*parent);
    if (!run) continue;
    const std::size_t n = sink.append(dom.node(node).text());
    // Segments are contiguous: each starts where the last one ended, which the binary searches
    // below rely on.
    segments.push_back({offset, n, *parent, *run});
    offset += n;
  }
  // Paragraphs that reach the end of the story have no later node to close them.
  while (with_paragraph_marks && !open.empty()) {
    give_mark(open.back());
    open.pop_back();
  }
}

}  // namespace

SideText collect_segments(const xmllinq::Dom& dom, NodeId root, bool revised, std::string_view author,
                          bool with_paragraph_marks) {
  SideText out;
  collect_into(dom, root, revised, author, with_paragraph_marks, out.segments, ScalarSink{out.text});
  return out;
}

ReadText read_segments(const xmllinq::Dom& dom, NodeId root, bool revised, std::string_view author) {
  // The segments are filled in now, while side.text stays empty until make_scalars is called.
  ReadText out;
  collect_into(dom, root, revised, author, false, out.side.segments, Utf8Sink{out});
  return out;
}

// The list depends on neither side nor author, so one list can serve several readings of the same
// unchanged tree.
std::vector<NodeId> segment_nodes(const xmllinq::Dom& dom, NodeId root) {
  return reading_nodes(dom, dom.element(root, W::body()).value_or(root), std::span<const XName>());
}

ReadText read_segments(const xmllinq::Dom& dom, NodeId root, bool revised, std::string_view author,
                       const std::vector<NodeId>& nodes) {
  ReadText out;
  collect_into(dom, root, revised, author, false, out.side.segments, Utf8Sink{out}, &nodes);
  return out;
}

// Decodes piece by piece, not the whole buffer at once: a sequence cut off at the end of one piece
// must not join the next piece's bytes, or the text would no longer match the segment offsets.
void ReadText::make_scalars() {
  side.text.clear();
  std::size_t at = 0;
  for (const std::size_t n : pieces) {
    append_scalars(side.text, std::string_view(utf8).substr(at, n));
    at += n;
  }
}

std::optional<NodeId> mark_deletion(const xmllinq::Dom& dom, NodeId paragraph) {
  const auto ppr = dom.element(paragraph, W::p_pr());
  if (!ppr) return std::nullopt;
  const auto rpr = dom.element(*ppr, W::r_pr());
  if (!rpr) return std::nullopt;
  return dom.element(*rpr, W::del());
}

// Puts node before the paragraph's content but after its properties, which must stay the first
// child. If the content opens with a deletion, node goes inside that deletion.
void add_at_paragraph_start(xmllinq::Dom& dom, NodeId paragraph, bool previous_mark_deleted, NodeId node) {
  std::optional<NodeId> c;
  for (NodeId e : dom.elements(paragraph)) {
    if (!dom.name_is(e, W::p_pr())) {
      c = e;
      break;
    }
  }
  // The paragraph has nothing but properties here. When its own mark and the one before are both
  // deleted, a deletion with the same attributes is made to hold node.
  if (!c && previous_mark_deleted) {
    if (auto d = mark_deletion(dom, paragraph)) {
      const NodeId copy = dom.new_element(W::del());
      for (const auto& [name, value] : dom.attributes(*d)) dom.set_attribute_value(copy, name, value);
      dom.add(paragraph, copy);
      c = copy;
    }
  }
  if (c && dom.name_is(*c, W::del())) {
    dom.add_first(*c, node);
    return;
  }
  if (auto ppr = dom.element(paragraph, W::p_pr())) {
    dom.add_after_self(*ppr, node);
  } else {
    dom.add_first(paragraph, node);
  }
}

// Cuts a text segment after k characters into two runs with the same formatting. The callers pass
// 0 < k < len. A segment at 10 with length 5 and k = 2 becomes 10 (length 2) and 12 (length 3),
// the second in a new run.
void split_seg(xmllinq::Dom& dom, std::vector<Segment>& segs, std::size_t index, std::size_t k) {
  const Segment seg = segs[index];
  // The value is copied because the leaf's text nodes are removed before both halves are written
  // back.
  const std::string value = dom.value(seg.leaf);
  const std::size_t cut = byte_after_chars(value, k);
  const NodeId old_run = seg.run;
  dom.remove_nodes(seg.leaf);
  dom.add_text(seg.leaf, std::string_view(value).substr(0, cut));
  // The cut can leave a space at the edge of either half, which would be lost without this
  // attribute.
  dom.set_attribute_value(seg.leaf, xml_space(), "preserve");
  const NodeId run = new_run_like(dom, old_run);
  const auto leaf_name = dom.name(seg.leaf);
  const NodeId leaf = dom.new_element(*leaf_name);
  dom.set_attribute_value(leaf, xml_space(), "preserve");
  dom.add_text(leaf, std::string_view(value).substr(cut));
  dom.add(run, leaf);
  // What followed the leaf in its run must also follow the second half, so it moves to the new
  // run.
  for (NodeId after : dom.nodes_after_self(seg.leaf)) {
    dom.remove(after);
    dom.add(run, after);
  }
  dom.add_after_self(old_run, run);
  // Later segments of the old run had their leaves moved just above, so their run must be updated
  // as well.
  for (std::size_t i = index + 1; i < segs.size(); ++i) {
    if (segs[i].run == old_run) segs[i].run = run;
  }
  segs[index].len = k;
  segs.insert(segs.begin() + static_cast<std::ptrdiff_t>(index) + 1,
              Segment{seg.start + k, seg.len - k, leaf, run});
}

// Makes the segment's leaf the first content of its run, so that a node put before the run lands
// right before the leaf. A mark segment, or a leaf with only run properties before it, needs no
// change.
void split_run_before_leaf(xmllinq::Dom& dom, std::vector<Segment>& segs, std::size_t index) {
  const Segment seg = segs[index];
  if (seg.leaf == seg.run) return;
  const auto before = dom.nodes_before_self(seg.leaf);
  if (std::all_of(before.begin(), before.end(), [&](NodeId n) { return dom.name_is(n, W::r_pr()); })) return;
  const NodeId run = new_run_like(dom, seg.run);
  std::vector<NodeId> moving{seg.leaf};
  for (NodeId after : dom.nodes_after_self(seg.leaf)) moving.push_back(after);
  for (NodeId n : moving) {
    dom.remove(n);
    dom.add(run, n);
  }
  dom.add_after_self(seg.run, run);
  // Segments before index keep the old run, where their leaves still are.
  for (std::size_t i = index; i < segs.size(); ++i) {
    if (segs[i].run == seg.run) segs[i].run = run;
  }
}

void place_before_offset(xmllinq::Dom& dom, std::vector<Segment>& segs, std::size_t offset, NodeId node) {
  if (segs.empty()) return;
  // Finds the first segment that ends after offset, the one holding the character there. Empty
  // segments are passed over. With the segments 0–2, mark 2–3 and 3–5, offset 2 finds the mark and
  // offset 4 the last segment.
  const auto it = std::upper_bound(segs.begin(), segs.end(), offset,
                                   [](std::size_t off, const Segment& s) { return off < s.start + s.len; });
  if (it == segs.end()) {
    const Segment& last = segs.back();
    if (last.leaf == last.run) {
      dom.add(last.run, node);
    } else {
      dom.add_after_self(last.run, node);
    }
    return;
  }
  const std::size_t i = static_cast<std::size_t>(it - segs.begin());
  if (segs[i].leaf == segs[i].run) {
    // The character at offset is a paragraph mark, so the end of the paragraph is the place just
    // before it.
    dom.add(segs[i].run, node);
    return;
  }
  if (segs[i].start < offset) {
    split_seg(dom, segs, i, offset - segs[i].start);
    // split_seg put the second half at i + 1, so node lands between the halves.
    dom.add_before_self(segs[i + 1].run, node);
    return;
  }
  split_run_before_leaf(dom, segs, i);
  dom.add_before_self(segs[i].run, node);
}

void place_after_offset(xmllinq::Dom& dom, std::vector<Segment>& segs, std::size_t offset, NodeId node) {
  if (segs.empty()) return;
  // Segment e is the first to start at or after offset, so e - 1 holds the character before it.
  // This binds node to the text on its left: offset 2 after "Hi" stays behind that run, even when
  // the next text starts there too.
  const std::size_t e = static_cast<std::size_t>(
      std::lower_bound(segs.begin(), segs.end(), offset,
                       [](const Segment& s, std::size_t off) { return s.start < off; }) -
      segs.begin());
  if (e == 0) {
    if (segs[0].leaf == segs[0].run) {
      add_at_paragraph_start(dom, segs[0].run, false, node);
    } else {
      dom.add_before_self(segs[0].run, node);
    }
    return;
  }
  // A copy, because splitting inserts into segs and would invalidate a reference.
  const Segment prev = segs[e - 1];
  if (prev.leaf != prev.run) {
    if (offset < prev.start + prev.len) {
      split_seg(dom, segs, e - 1, offset - prev.start);
      dom.add_after_self(segs[e - 1].run, node);
    } else if (e < segs.size() && segs[e].run == prev.run) {
      split_run_before_leaf(dom, segs, e);
      dom.add_before_self(segs[e].run, node);
    } else {
      dom.add_after_self(prev.run, node);
    }
    return;
  }
  if (e >= segs.size()) {
    dom.add(prev.run, node);
  } else if (segs[e].leaf != segs[e].run) {
    split_run_before_leaf(dom, segs, e);
    dom.add_before_self(segs[e].run, node);
  } else {
    // Two marks in a row mean the next paragraph has no text on this side, so node goes to its
    // start. Whether the mark just passed is deleted decides if node may need a deletion around
    // it.
    add_at_paragraph_start(dom, segs[e].run, mark_deletion(dom, prev.run).has_value(), node);
  }
}

}  // namespace comparer::comments
