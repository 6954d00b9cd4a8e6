/*
 * Tidies the paragraphs and revision marks of a merged WordprocessingML tree. Paragraphs that
 * carry both a deleted and an inserted w:pPr are either split in two or given one conjoined w:pPr;
 * splitting has to come first, because conjoining leaves nothing to split. The two transforms
 * return a tree the caller must take up, built by a shared stack-driven rebuild, while the other
 * passes change the Dom in place. The PT status attribute on each w:pPr tells which document it
 * came from.
 */
#include "comparer/produce/cleanup.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "comparer/finalize/predicates.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"
#include "unid.h"

namespace comparer::produce {

using namespaces::PT;
using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

namespace {

using namespaces::MC;
using namespaces::PT;
using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// An element without a status is on neither side, so both tests below are false for it.
bool status_is(const Dom& dom, NodeId e, std::string_view a, std::string_view b) {
  const auto s = dom.attribute(e, PT::status());
  return s && (*s == a || *s == b);
}

bool inserted_side(const Dom& dom, NodeId e) { return status_is(dom, e, "Inserted", "MovedDestination"); }
bool deleted_side(const Dom& dom, NodeId e) { return status_is(dom, e, "Deleted", "MovedSource"); }

bool has_structural_props(const Dom& dom, NodeId p_pr) { return finalize::ppr_has_structural_props(dom, p_pr); }

// Removes the inserted and deleted flags of a paragraph mark, which are direct children of w:rPr.
// The emptied w:rPr goes too only on request; one that still holds formatting stays.
void strip_marks_in_rpr(Dom& dom, NodeId p_pr, bool drop_empty_rpr) {
  for (const NodeId r_pr : dom.elements(p_pr, W::r_pr())) {
    for (const NodeId c : dom.elements(r_pr))
      if (dom.name_is(c, W::ins()) || dom.name_is(c, W::del())) dom.remove(c);
    if (drop_empty_rpr && dom.elements(r_pr).empty()) dom.remove(r_pr);
  }
}

// The conjoined w:pPr of a paragraph with several.
NodeId conjoined_ppr(Dom& dom, const std::vector<NodeId>& pprs, std::string_view author,
                     std::string_view date) {
  // The first properties element of each side is taken; further ones of the same side are not
  // considered.
  std::optional<NodeId> ins;
  std::optional<NodeId> del;
  for (const NodeId p : pprs) {
    if (!ins && inserted_side(dom, p)) ins = p;
    if (!del && deleted_side(dom, p)) del = p;
  }
  // The last element is the fallback when none has a status, so pprs must not be empty. With both
  // sides present the inserted one wins, unless only the deleted one has structural properties.
  NodeId chosen = pprs.back();
  if (ins && del)
    chosen = (has_structural_props(dom, *del) && !has_structural_props(dom, *ins)) ? *del : *ins;
  else if (ins)
    chosen = *ins;
  else if (del)
    chosen = *del;
  const bool chosen_inserted = inserted_side(dom, chosen);
  std::optional<NodeId> partner;
  // The deleted side's properties, if they were not chosen themselves, are what a tracked property
  // change can record as the former state.
  for (const NodeId p : pprs)
    if (p != chosen && deleted_side(dom, p)) {
      partner = p;
      break;
    }
  // Works on a copy, so the source paragraph keeps its own properties.
  const NodeId c = dom.clone_subtree(chosen);
  if (chosen_inserted) strip_marks_in_rpr(dom, c, true);
  dom.set_attribute_value(c, PT::status(), std::nullopt);
  // A w:pPrChange already there is kept, so the result never gets a second one from here.
  // Otherwise the partner's copy, without status and revision marks, becomes the old properties
  // inside a new change element.
  if (chosen_inserted && partner && !dom.element(c, W::p_pr_change())) {
    const NodeId o = dom.clone_subtree(*partner);
    dom.set_attribute_value(o, PT::status(), std::nullopt);
    strip_marks_in_rpr(dom, o, false);
    const NodeId change = dom.new_element(W::p_pr_change());
    dom.set_attribute_value(change, W::author(), author);
    dom.set_attribute_value(change, W::date(), date);
    dom.set_attribute_value(change, W::id(), "0");
    dom.add(change, o);
    dom.add(c, change);
  }
  return c;
}

// One element whose children are still being rebuilt: the source children, the index of the next
// one, and the new element that receives the results.
struct Frame {
  std::vector<NodeId> kids;
  std::size_t next = 0;
  NodeId container{};
};

// Rebuilds a subtree with an explicit stack: rule gives, for one source
// node, the new node and (for elements whose children are rebuilt) the
// source children to rebuild into it; a rule may also drop a node.
template <typename Rule>
NodeId rebuild(Dom& dom, NodeId root, Rule rule) {
  std::vector<Frame> stack;
  auto visit = [&](NodeId src) -> std::optional<NodeId> {
    std::vector<NodeId> kids;
    bool descend = false;
    // An empty result drops the node with everything under it. With descend left false the made
    // node is taken as complete, as for a clone.
    const auto made = rule(src, kids, descend);
    if (made && descend) stack.push_back({std::move(kids), 0, *made});
    return made;
  };
  const auto top = visit(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.kids.size()) {
      stack.pop_back();
      continue;
    }
    // Both values are copied out before visit, which may push a frame and move the stack's
    // storage, leaving f dangling. The new child is added before its own children are rebuilt, and
    // siblings keep their source order.
    const NodeId kid = f.kids[f.next++];
    const NodeId container = f.container;
    if (const auto made = visit(kid)) dom.add(container, *made);
  }
  // If the rule drops the root itself, the caller still gets a node: a plain copy of it.
  return top ? *top : dom.clone_subtree(root);
}

}  // namespace

// Declares the pt14 prefix on root and lists it in mc:Ignorable, so that a consumer that does not
// know the namespace may skip its markup. The declaration matters as much as the list, since
// mc:Ignorable names prefixes that must be bound.
void ignore_pt14_namespace(Dom& dom, NodeId root) {
  const XName decl = XName::get("pt14", xmllinq::XMLNS_NS);
  if (!dom.attribute(root, decl)) dom.set_attribute_value(root, decl, PT::URI);
  const XName ignorable = MC::name("Ignorable");
  const std::string value(dom.attribute(root, ignorable).value_or(""));
  std::vector<std::string> tokens;
  std::string cur;
  for (const char ch : value) {
    if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
      if (!cur.empty()) tokens.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += ch;
    }
  }
  if (!cur.empty()) tokens.push_back(std::move(cur));
  // When the prefix is already listed the attribute keeps its exact text. Otherwise the list is
  // written again with single spaces, so a list of w14 and wp14 becomes "w14 wp14 pt14".
  for (const auto& t : tokens)
    if (t == "pt14") return;
  tokens.push_back("pt14");
  std::string joined;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    if (k) joined += ' ';
    joined += tokens[k];
  }
  dom.set_attribute_value(root, ignorable, joined);
}

namespace {

// Whether rebuilding node element by element, attributes set one at a
// time, would give exactly its deep copy: no w:p with several w:pPr to
// conjoin and no element repeating an attribute name (setting them in turn
// would merge the repeats). Long attribute lists are not searched: they
// take the rebuild.
bool rebuild_is_plain_copy(const Dom& dom, NodeId node) {
  // Text and other nodes answer false and take the rebuild, which clones them.
  if (!dom.is_element(node)) return false;
  const XName& p_name = W::p();
  const XName& p_pr_name = W::p_pr();
  std::vector<NodeId> stack{node};
  while (!stack.empty()) {
    const xmllinq::NodeData& d = dom.node(stack.back());
    stack.pop_back();
    const auto attrs = d.attributes();
    // Each pair of attributes is compared, at most 32 * 31 / 2 = 496 pairs for one element under
    // this limit.
    if (attrs.size() > 32) return false;
    // Every element of the story is asked: names are told apart by the
    // Dom's quick test, which answers as comparing them does.
    for (std::size_t i = 0; i + 1 < attrs.size(); ++i)
      for (std::size_t j = i + 1; j < attrs.size(); ++j)
        if (xmllinq::same_name(attrs[i].name(), attrs[j].name())) return false;
    const bool paragraph = xmllinq::same_name(d.name(), p_name);
    std::size_t pprs = 0;
    for (const NodeId c : d.children()) {
      const xmllinq::NodeData& cd = dom.node(c);
      if (!cd.is_element()) continue;
      if (paragraph && xmllinq::same_name(cd.name(), p_pr_name) && ++pprs > 1) return false;
      stack.push_back(c);
    }
  }
  return true;
}

}  // namespace

namespace {
// Whether a produced mark ends a section of its own document.
bool ends_own_section(const Dom& dom, NodeId p_pr) {
  static const XName hoisted = PT::name("BodySectPrHoist");
  for (const NodeId s : dom.elements(p_pr, W::sect_pr()))
    if (!dom.attribute(s, hoisted)) return true;
  return false;
}
}  // namespace

// Cuts a paragraph in two when its deleted and inserted marks disagree on ending a section, so
// that each mark keeps its own paragraph. The cut goes by position, which means it must run before
// properties are moved to the front.
void split_marks_ending_unlike_sections(Dom& dom, NodeId root) {
  const XName& p_pr = W::p_pr();
  for (const NodeId p : dom.descendants_and_self(root, W::p())) {
    // Nearly every mark has one properties element: they are counted in
    // place before any list is made.
    std::size_t count = 0;
    for (const NodeId c : dom.children(p)) count += dom.is_element(c) && dom.name_is(c, p_pr) ? 1 : 0;
    if (count != 2) continue;
    const auto pprs = dom.elements(p, p_pr);
    const bool first_deleted = deleted_side(dom, pprs[0]) && inserted_side(dom, pprs[1]);
    const bool first_inserted = inserted_side(dom, pprs[0]) && deleted_side(dom, pprs[1]);
    if (!first_deleted && !first_inserted) continue;
    // Marks that agree, both ending a section or neither, are left together for conjoin_transform
    // to merge.
    if (ends_own_section(dom, pprs[0]) == ends_own_section(dom, pprs[1])) continue;
    const NodeId rest = dom.new_element(W::p());
    finalize::copy_attrs(dom, p, rest, false);
    // The copied attributes include the first paragraph's id, so the new paragraph gets a fresh
    // one.
    dom.set_attribute_value(rest, PT::unid(), unid::next_unid());
    // Everything up to and including the first w:pPr stays, and what follows moves. Run A, first
    // w:pPr, run B, second w:pPr becomes one paragraph with run A and the first, and another with
    // run B and the second.
    bool past = false;
    for (const NodeId c : dom.nodes(p)) {
      if (past) {
        dom.remove(c);
        dom.add(rest, c);
      } else if (c == pprs[0]) {
        past = true;
      }
    }
    dom.add_after_self(p, rest);
  }
}

// The result is either node itself or a new tree that is not attached in its place, so callers
// must go on with the returned id.
NodeId conjoin_transform(Dom& dom, NodeId node, std::string_view author, std::string_view date) {
  // A rebuild that would copy the subtree as it stands is not made: the
  // subtree is its own result.
  if (rebuild_is_plain_copy(dom, node)) return node;
  return rebuild(dom, node, [&](NodeId src, std::vector<NodeId>& kids, bool& descend) -> std::optional<NodeId> {
    if (!dom.is_element(src)) return dom.clone_subtree(src);
    const auto pprs = dom.name_is(src, W::p()) ? dom.elements(src, W::p_pr()) : std::vector<NodeId>{};
    const NodeId el = dom.new_element(dom.name_ref(src));
    finalize::copy_attrs(dom, src, el, false);
    descend = true;
    if (pprs.size() < 2) {
      kids = dom.nodes(src);
      return el;
    }
    // The conjoined properties are added before any child is rebuilt, which puts them first. The
    // old w:pPr elements are left out below, or they would appear beside the merged one.
    dom.add(el, conjoined_ppr(dom, pprs, author, date));
    for (const NodeId c : dom.elements(src))
      if (!dom.name_is(c, W::p_pr())) kids.push_back(c);
    return el;
  });
}

// Turns moves into plain revisions: w:moveFrom becomes w:del and w:moveTo becomes w:ins. It goes
// by element name at every level, so the move flag of a paragraph mark inside w:rPr is changed as
// well.
NodeId simplify_move_transform(Dom& dom, NodeId element) {
  return rebuild(dom, element, [&](NodeId src, std::vector<NodeId>& kids, bool& descend) -> std::optional<NodeId> {
    if (!dom.is_element(src)) return dom.clone_subtree(src);
    const XName& name = dom.name_ref(src);
    // Range markers have no use once the moves are gone. The root is exempt, so a marker passed in
    // directly is copied instead of dropped.
    if (src != element && (name == W::move_from_range_start() || name == W::move_from_range_end() ||
                           name == W::move_to_range_start() || name == W::move_to_range_end()))
      return std::nullopt;
    const bool from = name == W::move_from();
    const bool to = name == W::move_to();
    const NodeId el = dom.new_element(from ? W::del() : to ? W::ins() : name);
    if (from || to) {
      // Only these three attributes go over to the new revision element; any others on the move
      // are left behind.
      for (const XName& a : {W::author(), W::date(), W::id()})
        if (const auto v = dom.attribute(src, a)) {
          const std::string value(*v);
          dom.set_attribute_value(el, a, value);
        }
    } else {
      finalize::copy_attrs(dom, src, el, false);
    }
    kids = dom.nodes(src);
    descend = true;
    return el;
  });
}

// WordprocessingML wants w:pPr as the first child of its paragraph. Only the first one found is
// moved, so paragraphs with several should have been conjoined or split by then.
void move_paragraph_properties_first(Dom& dom, NodeId node) {
  for (const NodeId p : dom.descendants_and_self(node, W::p())) {
    const auto p_pr = dom.element(p, W::p_pr());
    if (!p_pr) continue;
    const auto kids = dom.children(p);
    if (!kids.empty() && kids.front() == *p_pr) continue;
    dom.remove(*p_pr);
    dom.add_first(p, *p_pr);
  }
}

// Puts revision marks at the head of the paragraph mark's w:rPr, then places that w:rPr within
// w:pPr: ahead of w:sectPr, else ahead of w:pPrChange, else last. This is the order the schema
// expects.
void fix_paragraph_mark_revision_order(Dom& dom, NodeId root) {
  for (const NodeId p_pr : dom.descendants(root, W::p_pr())) {
    const auto r = dom.element(p_pr, W::r_pr());
    if (!r) continue;
    std::vector<NodeId> marks;
    for (const NodeId c : dom.elements(*r)) {
      const auto local = dom.name_ref(c).local();
      if (local == "ins" || local == "del" || local == "moveTo" || local == "moveFrom") marks.push_back(c);
    }
    // Marks already leading the properties, and properties already where
    // they go, stay where they are.
    const auto r_kids = dom.children(*r);
    // The marks were taken from this same child list, so it is at least as long as they are and
    // the comparison stays within it. With no marks the ranges are equal and nothing moves.
    if (!std::equal(marks.begin(), marks.end(), r_kids.begin())) {
      // Goes backwards because each mark is put in front of the last: for ins and del, del is
      // placed first and ins before it, which keeps their order.
      for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
        dom.remove(*it);
        dom.add_first(*r, *it);
      }
    }
    {
      const auto sect = dom.element(p_pr, W::sect_pr());
      const auto change = sect ? std::nullopt : dom.element(p_pr, W::p_pr_change());
      const auto siblings = dom.children(p_pr);
      const auto at = std::find(siblings.begin(), siblings.end(), *r);
      const bool last = at + 1 == siblings.end();
      // Already in place means directly before w:sectPr, or before w:pPrChange when there is no
      // section, or last when there is neither. The neighbour is read only after checking that
      // there is one.
      if (sect ? !last && at[1] == *sect : change ? !last && at[1] == *change : last) continue;
    }
    // Taken out before it is inserted again, with the neighbour chosen in the same order of
    // preference as in the check above.
    dom.remove(*r);
    if (const auto sect = dom.element(p_pr, W::sect_pr()))
      dom.add_before_self(*sect, *r);
    else if (const auto change = dom.element(p_pr, W::p_pr_change()))
      dom.add_before_self(*change, *r);
    else
      dom.add(p_pr, *r);
  }
}

}  // namespace comparer::produce
