// comparer preprocess, the normalised copy: each block copied as its hash
// reads it, the copies of the blocks inside a block copied whole kept for
// those blocks' own hashes.
#include "comparer/input/preprocess.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "comparer/input/picture_look.h"
#include "comparer/input/preprocess_internal.h"
#include "comparer/tables.h"
#include "namespaces.h"
#include "revision_processor/nodes.h"
#include "util/group_adjacent.h"
#include "util/stop.h"

namespace comparer::preprocess {

using namespace detail;

namespace {

// Builds a second tree in the same Dom from a source node, leaving out what the hash must not see.
// Copier walks the source with its own stack: leaf settles the nodes whose children need no visit,
// open starts a frame for the others, and finish builds an element once the copies of its children
// have been delivered to its frame. The functions after it are the entries, differing in where
// they start and whether the top node may be salted. copy_for_hashing also shares a NestedCopies
// table between calls, which pays off when outer blocks are hashed before the blocks inside them.
bool is_predelete_orig(const Dom& dom, NodeId e) {
  return dom.attribute(e, names().pre_delete) == std::optional<std::string_view>("orig");
}

// The looks of a text box's story, in order: each paragraph's look, and
// per stretch of text of one look that look and the stretch's length in
// bytes (a Latin run by its Latin look). Formatting changed inside a box
// changes them; the box written again in other markup of the same looks
// does not. Runs and paragraphs the looks were not stamped on read as
// looks of their own.
std::string box_looks(const Dom& dom, NodeId box) {
  static const XName look = namespaces::PT::name("Look");
  static const XName latin = namespaces::PT::name("LatinLook");
  const XName& p = namespaces::W::p();
  const XName& r = namespaces::W::r();
  const XName& t = namespaces::W::t();
  std::string out;
  // Views the tree's own attribute text, or the literal "-", which holds because nothing in this
  // walk writes to the tree.
  std::string_view last;
  std::size_t length = 0;
  // Writes the open stretch, if there is one; a length of 0 means none is open. A paragraph of
  // look A with runs "ab" and "c" of look B and "d" of look C gives \x01A, then \x02B:3, then
  // \x02C:1.
  const auto close = [&] {
    if (length == 0) return;
    out += '\x02';
    out += last;
    out += ':';
    out += std::to_string(length);
    length = 0;
  };
  revision_processor::for_each_descendant_element(dom, box, [&](NodeId e, const xmllinq::NodeData& data) {
    if (xmllinq::same_name(data.name(), p)) {
      // The stretch must end before the next paragraph's mark is written, or its text would be
      // counted in the wrong paragraph.
      close();
      out += '\x01';
      out += dom.attribute(e, look).value_or("-");
      return;
    }
    if (!xmllinq::same_name(data.name(), r)) return;
    std::size_t size = 0;
    for (const NodeId c : dom.elements(e, t)) size += dom.value_str(c).view().size();
    // A run without text neither ends nor lengthens a stretch, so runs of one look on both sides
    // of it count as one.
    if (size == 0) return;
    const auto seen = dom.attribute(e, latin);
    const std::string_view mine = seen ? *seen : dom.attribute(e, look).value_or("-");
    if (length != 0 && mine != last) close();
    last = mine;
    length += size;
  });
  close();
  return out;
}

// ---- Normalised copy ----

enum class CopyKind : std::uint8_t {
  Paragraph,
  Run,
  Table,
  Row,
  Cell,
  // Copied with its gridSpan children only, so other cell properties do not change the hash.
  TcPr,
  TxbxContent,
  // An element whose attributes may hold relationship ids; finish writes what the ids lead to in
  // their place.
  RelElement,
  VShape,
  Object,
  DocPr,
  Other,
};

// One source element being copied: kids are the source nodes to copy, next is the first one not
// yet started, and results holds the finished copies in source order.
struct CopyFrame {
  NodeId src;
  CopyKind kind;
  // Decided when the frame is opened and applied by finish once the copies exist.
  bool salt;
  std::vector<NodeId> kids;
  std::size_t next = 0;
  std::vector<NodeId> results;
};

// Keeps references to the Dom, settings and resolver, so these must outlive it. One Copier may
// copy several nodes in turn, since the stack belongs to each call of copy.
class Copier {
 public:
  Copier(Dom& dom, const DuzAzizazuvSettings& settings, const RelResolver& resolver)
      : dom_(dom), settings_(settings), resolver_(resolver), n_(names()) {}

  // Records the copy of every block below the node copied next in nested. A
  // block inside another copies as it does on its own: each node's copy
  // depends on its source subtree alone, and its pre-deletion salt is
  // looked at as it is for a block copied whole.
  void record_into(NestedCopies* nested) { nested_ = nested; }

  // Children are finished before their parent. The list may be empty for a node that leaf drops,
  // or hold several nodes for a run; salt_top concerns the top node only, as nodes below it are
  // always looked at for the mark.
  std::vector<NodeId> copy(NodeId node, bool salt_top) {
    std::vector<NodeId> out;
    if (leaf(node, salt_top, out)) return out;
    std::vector<CopyFrame> stack;
    stack.push_back(open(node, salt_top));
    while (true) {
      // This reference dies when the stack grows or shrinks: after a push the loop starts again
      // and fetches it anew, and finish runs before the pop.
      CopyFrame& top = stack.back();
      if (top.next < top.kids.size()) {
        const NodeId child = top.kids[top.next++];
        std::vector<NodeId> done;
        if (leaf(child, true, done)) {
          deliver(top, std::move(done));
        } else {
          stack.push_back(open(child, true));
        }
        continue;
      }
      std::vector<NodeId> done = finish(top);
      stack.pop_back();
      if (stack.empty()) return done;
      deliver(stack.back(), std::move(done));
    }
  }

 private:
  bool transform_on() const { return settings_.case_insensitive || settings_.conflate_spaces; }

  // Marks the copies of pre-deleted content, so that it hashes differently from the same content
  // without the mark.
  void salt(std::vector<NodeId>& list) {
    for (NodeId id : list)
      if (dom_.is_element(id)) dom_.set_attribute_value(id, n_.pre_delete_salt, "1");
  }

  // Nodes copied without visiting children; false when a frame is needed.
  bool leaf(NodeId node, bool salt_it, std::vector<NodeId>& out) {
    const auto& data = dom_.node(node);
    if (data.is_text()) {
      out.push_back(dom_.new_text(transform_on() ? apply_text_transform(data.text(),
                                                                        settings_.case_insensitive,
                                                                        settings_.conflate_spaces)
                                                 : std::string(data.text())));
      return true;
    }
    if (!data.is_element()) {
      out.push_back(dom_.clone_subtree(node));
      return true;
    }
    const XName& name = data.name();
    // Returning true with nothing in out drops the node. Paragraph and run properties go this way,
    // so formatting held there does not reach the copy.
    if (name == n_.bookmark_start || name == n_.bookmark_end || name == n_.proof_err || name == n_.p_pr ||
        name == n_.r_pr || name.ns() == A14_URI)
      return true;
    if (name == n_.drawing || name == n_.pict || name == n_.alternate_content || name == n_.object) {
      // A drawing or the like that is not a lone picture goes on to a frame and is copied with its
      // children.
      if (!picture(node, out)) return false;
    } else if (name == n_.footnote_reference || name == n_.endnote_reference) {
      // The reference's attributes, its id among them, are left behind, so renumbered notes do not
      // change the hash.
      out.push_back(dom_.new_element(name));
    } else if (name == n_.grid_span) {
      // The span is kept under plain_val alone; a missing value is still written, as empty text.
      const NodeId g = dom_.new_element(name);
      dom_.set_attribute_value(g, n_.plain_val,
                               dom_.attribute(node, n_.val).value_or(std::string_view()));
      out.push_back(g);
    } else {
      return false;
    }
    // Reached only by the elements copied just above: text, other non-elements and dropped nodes
    // have returned already, and framed nodes are salted in finish.
    if (salt_it && is_predelete_orig(dom_, node)) salt(out);
    return true;
  }

  // A lone picture copies as what it shows, the same in either form it is
  // written in; false for anything else.
  bool picture(NodeId node, std::vector<NodeId>& out) {
    const auto look = picture_look::of(dom_, node, [&](std::string_view id) { return resolver_(id); });
    if (!look) return false;
    const NodeId e = dom_.new_element(n_.picture);
    dom_.set_attribute_value(e, n_.plain_val, *look);
    out.push_back(e);
    return true;
  }

  void children_all(NodeId src, std::vector<NodeId>& kids) {
    const auto c = dom_.children(src);
    kids.assign(c.begin(), c.end());
  }
  void children_elements(NodeId src, std::vector<NodeId>& kids) {
    for (NodeId c : dom_.children(src))
      if (dom_.is_element(c)) kids.push_back(c);
  }

  // Chooses how src is copied and which of its children take part. The names are tested in order
  // and the first match decides; children not listed in kids are never visited.
  CopyFrame open(NodeId src, bool salt_it) {
    CopyFrame f{src, CopyKind::Other, salt_it && is_predelete_orig(dom_, src), {}, 0, {}};
    const XName& name = dom_.name_ref(src);
    if (name == n_.p) {
      f.kind = CopyKind::Paragraph;
      children_all(src, f.kids);
    } else if (name == n_.r) {
      f.kind = CopyKind::Run;
      // A page break the last layout made is no content of the run.
      for (NodeId c : dom_.children(src))
        if (dom_.is_element(c) && !dom_.name_is(c, n_.r_pr) && !dom_.name_is(c, n_.last_rendered_page_break))
          f.kids.push_back(c);
    } else if (name == n_.tbl) {
      f.kind = CopyKind::Table;
      f.kids = rows_of(dom_, src, n_.tr);
    } else if (name == n_.tr) {
      f.kind = CopyKind::Row;
      f.kids = rows_of(dom_, src, n_.tc);
    } else if (name == n_.tc) {
      f.kind = CopyKind::Cell;
      // Only elements are taken, so white space between the cell's blocks in the markup does not
      // count.
      children_elements(src, f.kids);
    } else if (name == n_.tc_pr) {
      f.kind = CopyKind::TcPr;
      f.kids = element_children_named(dom_, src, n_.grid_span);
    } else if (name == n_.txbx_content) {
      f.kind = CopyKind::TxbxContent;
      children_elements(src, f.kids);
    } else if (tables::S_ELEMENTS_WITH_RELATIONSHIP_IDS().contains(name)) {
      // Tested before the shape, object and docPr names, so an element in this table follows the
      // relationship rule even if one of those names fits as well.
      f.kind = CopyKind::RelElement;
      children_all(src, f.kids);
    } else if (name == n_.v_shape) {
      f.kind = CopyKind::VShape;
      children_all(src, f.kids);
    } else if (name == n_.object) {
      f.kind = CopyKind::Object;
      children_all(src, f.kids);
    } else if (name == n_.doc_pr) {
      f.kind = CopyKind::DocPr;
      children_all(src, f.kids);
    } else {
      f.kind = CopyKind::Other;
      children_all(src, f.kids);
    }
    return f;
  }

  // Gives every child of a run a run of its own: a run holding a text, a tab and a text becomes
  // three runs. This lets finish_paragraph join texts however the source divided them into runs.
  void deliver(CopyFrame& parent, std::vector<NodeId> done) {
    if (parent.kind == CopyKind::Run) {
      const NodeId r = dom_.new_element(n_.r);
      for (NodeId id : done) dom_.add(r, id);
      parent.results.push_back(r);
    } else {
      parent.results.insert(parent.results.end(), done.begin(), done.end());
    }
  }

  // Copies the source's attributes that pass keep onto e.
  template <typename Keep>
  void copy_attrs(NodeId e, NodeId src, Keep keep) {
    for (const auto& a : dom_.attrs(src)) {
      if (is_decl(a.name())) continue;  // declarations never reach the copy
      if (keep(a.name())) dom_.set_attribute_value(e, a.name(), a.value());
    }
  }

  NodeId element_with(const XName& name, const std::vector<NodeId>& kids) {
    const NodeId e = dom_.new_element(name);
    for (NodeId id : kids) dom_.add(e, id);
    return e;
  }

  // Joins neighbouring text runs, so the same text split differently copies the same. Runs "Hel"
  // and "lo", a tab run and a run "x" become three runs: "Hello", the tab and "x".
  std::vector<NodeId> finish_paragraph(CopyFrame& f) {
    enum class Key : std::uint8_t { Plain, Salted, Other };
    std::vector<NodeId> kept;
    // Text directly under the paragraph, such as indentation in the markup, is dropped here,
    // because open listed all children.
    for (NodeId id : f.results)
      if (dom_.is_element(id)) kept.push_back(id);
    // Only a run whose single element is a w:t may be joined. Salted and plain runs have different
    // keys, so pre-deleted text never merges with the text beside it; the runs were salted when
    // their own frames finished.
    auto key = [&](NodeId id) {
      if (!dom_.name_is(id, n_.r)) return Key::Other;
      const auto els = dom_.elements(id);
      if (els.size() != 1 || !dom_.name_is(els[0], n_.t)) return Key::Other;
      return dom_.attribute(id, n_.pre_delete_salt) ? Key::Salted : Key::Plain;
    };
    const auto groups = util::group_adjacent::group_adjacent<Key>(kept, key);
    const NodeId p = dom_.new_element(n_.p);
    // Paragraphs that differ only in these attributes copy the same.
    copy_attrs(p, f.src, [](const XName& a) { return !is_rsid_attr(a) && !is_pt(a) && !is_w14_id(a); });
    for (const auto& [k, members] : groups) {
      if (k == Key::Other) {
        for (NodeId id : members) dom_.add(p, id);
        continue;
      }
      std::string text;
      for (NodeId run : members) text += dom_.value_str(run).view();
      const NodeId r = dom_.new_element(n_.r);
      if (k == Key::Salted) dom_.set_attribute_value(r, n_.pre_delete_salt, "1");
      const NodeId t = dom_.new_element(n_.t);
      // The pieces were transformed one by one, but spaces can meet where two pieces join, so the
      // joined text is transformed again.
      dom_.add_text(t, apply_text_transform(text, settings_.case_insensitive,
                                            settings_.conflate_spaces));
      dom_.add(r, t);
      dom_.add(p, r);
    }
    return {p};
  }

  std::vector<NodeId> finish(CopyFrame& f) {
    std::vector<NodeId> out;
    const XName& name = dom_.name_ref(f.src);
    switch (f.kind) {
      case CopyKind::Paragraph:
        out = finish_paragraph(f);
        break;
      case CopyKind::Run:
        // The source run has no copy of its own: the runs deliver made for its children stand in
        // for it, without its attributes.
        out = std::move(f.results);
        break;
      case CopyKind::Table:
      case CopyKind::Row:
      case CopyKind::Cell:
      case CopyKind::TcPr:
        // Rebuilt from the name and the children's copies; no source attribute is carried over, so
        // an rsid on a row has no effect.
        out.push_back(element_with(name, f.results));
        break;
      case CopyKind::TxbxContent: {
        static const XName looks = namespaces::PT::name("BoxLooks");
        const NodeId e = element_with(name, f.results);
        // Read from the source, because the copies below have lost their paragraph and run
        // properties. Without this attribute a change of formatting inside the box would leave the
        // hash as it was.
        dom_.set_attribute_value(e, looks, box_looks(dom_, f.src));
        out.push_back(e);
        break;
      }
      case CopyKind::RelElement: {
        const NodeId e = dom_.new_element(name);
        const auto& trim = tables::ATTRIBUTES_TO_TRIM_WHEN_CLONING();
        const auto& rel = tables::S_RELATIONSHIP_ATTRIBUTE_NAMES();
        for (const auto& a : dom_.attrs(f.src)) {
          if (is_decl(a.name()) || is_pt(a.name()) || trim.contains(a.name())) continue;
          if (rel.contains(a.name())) {
            // What the caller stamped the ids as leading to, when it did.
            if (const auto content = dom_.attribute(f.src, n_.rel_content)) {
              dom_.set_attribute_value(e, a.name(), *content);
              continue;
            }
            // Without stamped content the resolver is asked for each id, so the same target under
            // another id copies the same. An id it cannot resolve leaves the attribute out.
            if (auto v = resolver_(a.value())) dom_.set_attribute_value(e, a.name(), *v);
            continue;
          }
          dom_.set_attribute_value(e, a.name(), a.value());
        }
        for (NodeId id : f.results) dom_.add(e, id);
        out.push_back(e);
        break;
      }
      case CopyKind::VShape: {
        const NodeId e = dom_.new_element(name);
        // Shapes that differ only in style, id or type copy the same.
        copy_attrs(e, f.src, [&](const XName& a) {
          return !is_pt(a) && !(a == n_.plain_style || a == n_.plain_id || a == n_.plain_type);
        });
        for (NodeId id : f.results) dom_.add(e, id);
        out.push_back(e);
        break;
      }
      case CopyKind::Object: {
        const NodeId e = dom_.new_element(name);
        copy_attrs(e, f.src, [&](const XName& a) { return !is_pt(a); });
        for (NodeId id : f.results) dom_.add(e, id);
        out.push_back(e);
        break;
      }
      case CopyKind::DocPr: {
        // The drawing's id and object name ("Picture 3") are bookkeeping
        // each writer numbers its own way, not content.
        const NodeId e = dom_.new_element(name);
        copy_attrs(e, f.src, [&](const XName& a) { return !is_pt(a) && !(a == n_.plain_id || a == n_.plain_name); });
        for (NodeId id : f.results) dom_.add(e, id);
        out.push_back(e);
        break;
      }
      case CopyKind::Other: {
        const NodeId e = dom_.new_element(name);
        const auto& trim = tables::ATTRIBUTES_TO_TRIM_WHEN_CLONING();
        // The general rule for elements without a case of their own; the trim table applies here
        // and to relationship elements only.
        copy_attrs(e, f.src,
                   [&](const XName& a) { return !is_pt(a) && !is_w14_id(a) && !trim.contains(a); });
        for (NodeId id : f.results) dom_.add(e, id);
        out.push_back(e);
        break;
      }
    }
    // A run may have given several nodes, and each of them is marked.
    if (f.salt) salt(out);
    // Needs a single node to stand for the block. Blocks that leaf copied do not pass here, so
    // they are copied afresh when their own hash is taken.
    if (nested_ && out.size() == 1 && nested_->blocks.of(f.src)) nested_->by_index.insert_or_assign(f.src.index, out.front());
    return out;
  }

  Dom& dom_;
  const DuzAzizazuvSettings& settings_;
  const RelResolver& resolver_;
  const Names& n_;
  NestedCopies* nested_ = nullptr;
};

}  // namespace

namespace detail {

// clone_block_level_content_for_hashing, taking the copy made with the block
// that holds it when nested has one, and recording the copies of the blocks
// below a block copied here.
NodeId copy_for_hashing(Dom& dom, NodeId block, const DuzAzizazuvSettings& settings, const RelResolver& resolver,
                        NestedCopies* nested) {
  // The node returned is still part of the outer block's copy, so a caller must not change it. It
  // needs no stripping, as that was done over the whole outer copy.
  if (nested) {
    if (const auto made = nested->by_index.find(block.index); made != nested->by_index.end()) return made->second;
  }
  Copier copier(dom, settings, resolver);
  copier.record_into(nested);
  const auto list = copier.copy(block, true);
  // A dropped node gives no copy and a run may give several, while the hash is taken from one root
  // element.
  if (list.size() != 1) util::stop::fail("block copy is not a single node");
  strip_nsdecls(dom, list.front());
  return list.front();
}

}  // namespace detail

// ---- Normalised copy ----

std::vector<NodeId> clone_internal(Dom& dom, NodeId node, const DuzAzizazuvSettings& settings,
                                   const RelResolver& resolver) {
  return Copier(dom, settings, resolver).copy(node, true);
}

// Ignores the mark on node itself, so a pre-deleted node copies as if it were not one; marked
// nodes below it are still salted.
std::vector<NodeId> clone_internal_unsalted(Dom& dom, NodeId node,
                                            const DuzAzizazuvSettings& settings,
                                            const RelResolver& resolver) {
  return Copier(dom, settings, resolver).copy(node, false);
}

// Each child is copied on its own, so neighbouring runs are not joined here even when node is a
// paragraph; only finish_paragraph does that.
std::vector<NodeId> clone_children(Dom& dom, NodeId node, const DuzAzizazuvSettings& settings,
                                   const RelResolver& resolver) {
  std::vector<NodeId> out;
  Copier copier(dom, settings, resolver);
  const auto kids = dom.nodes(node);
  for (NodeId c : kids) {
    auto part = copier.copy(c, true);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// As clone_children, but text and other non-element children are passed over.
std::vector<NodeId> clone_children_elements(Dom& dom, NodeId node,
                                            const DuzAzizazuvSettings& settings,
                                            const RelResolver& resolver) {
  std::vector<NodeId> out;
  Copier copier(dom, settings, resolver);
  for (NodeId c : dom.elements(node)) {
    auto part = copier.copy(c, true);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// The children are attached as they are, not copied, and keep is the only test made on the
// attributes here.
NodeId new_with_filtered_attrs(Dom& dom, const XName& name, NodeId source,
                               const std::function<bool(const XName&)>& keep,
                               std::span<const NodeId> children) {
  const NodeId e = dom.new_element(name);
  for (const auto& a : dom.attributes(source))
    if (keep(a.first)) dom.set_attribute_value(e, a.first, a.second);
  for (NodeId c : children) dom.add(e, c);
  return e;
}

void strip_nsdecls(Dom& dom, NodeId element) {
  for (NodeId e : dom.descendants_and_self(element)) {
    // The names are gathered first, so that the attribute list is not changed while it is being
    // read.
    std::vector<XName> decls;
    for (const auto& a : dom.attrs(e))
      if (is_decl(a.name())) decls.push_back(a.name());
    // Setting no value removes the attribute.
    for (const auto& d : decls) dom.set_attribute_value(e, d, std::nullopt);
  }
}

NodeId clone_block_level_content_for_hashing(Dom& dom, NodeId block,
                                             const DuzAzizazuvSettings& settings,
                                             const RelResolver& resolver) {
  // With no table, the block is copied anew on every call and nothing is recorded, so the caller
  // may change the result freely.
  return copy_for_hashing(dom, block, settings, resolver, nullptr);
}

}  // namespace comparer::preprocess
