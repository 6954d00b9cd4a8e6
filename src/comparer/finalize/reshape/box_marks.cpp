#include "comparer/finalize/reshape/box_marks.h"

#include <optional>
#include <vector>

#include "comparer/finalize/rev_el.h"
#include "namespaces.h"

namespace comparer::finalize {

namespace {

// Whether the run holding the box stands in a w:ins, read up to the
// paragraph holding that run. (A deleted drawing's box is written deleted
// with it.)
bool inserted_box(const Dom& dom, NodeId box) {
  bool in_run = false;
  for (auto a = dom.parent(box); a; a = dom.parent(*a)) {
    if (!dom.is_element(*a)) continue;
    if (dom.name_is(*a, W::r())) {
      in_run = true;
      continue;
    }
    if (!in_run) continue;
    if (dom.name_is(*a, W::ins())) return true;
    if (dom.name_is(*a, W::del()) || dom.name_is(*a, W::move_from()) || dom.name_is(*a, W::move_to()) ||
        dom.name_is(*a, W::p()) || dom.name_is(*a, W::txbx_content()))
      return false;
  }
  return false;
}

// Whether anything below the box is a revision already.
bool holds_revisions(const Dom& dom, NodeId box) {
  for (NodeId d : dom.descendants(box)) {
    const XName& n = dom.name_ref(d);
    if (n.eq(W::ins()) || n.eq(W::del()) || n.eq(W::move_from()) || n.eq(W::move_to()) ||
        n.eq(W::p_pr_change()) || n.eq(W::r_pr_change()) || n.eq(W::name("tblPrChange")) ||
        n.eq(W::name("trPrChange")) || n.eq(W::name("tcPrChange")) || n.eq(W::name("sectPrChange")) ||
        n.eq(W::name("numberingChange")) || n.eq(W::name("cellIns")) || n.eq(W::name("cellDel")))
      return true;
  }
  return false;
}

// The nearest w:txbxContent around node.
std::optional<NodeId> box_of(const Dom& dom, NodeId node) {
  for (auto a = dom.parent(node); a; a = dom.parent(*a))
    if (dom.is_element(*a) && dom.name_is(*a, W::txbx_content())) return a;
  return std::nullopt;
}

// Children a revision wrapper may hold: runs and run-level wrappers, with
// the range marks between them.
bool wrappable(const Dom& dom, NodeId c) {
  const XName& n = dom.name_ref(c);
  return n.eq(W::r()) || n.eq(W::sdt()) || n.eq(W::smart_tag()) || n.eq(W::name("customXml")) ||
         n.eq(W::name("bookmarkStart")) || n.eq(W::name("bookmarkEnd")) || n.eq(W::name("commentRangeStart")) ||
         n.eq(W::name("commentRangeEnd")) || n.eq(W::name("proofErr")) || n.eq(W::name("permStart")) ||
         n.eq(W::name("permEnd"));
}

bool holds_runs(const Dom& dom, const std::vector<NodeId>& group) {
  for (NodeId c : group)
    if (!dom.name_is(c, W::name("bookmarkStart")) && !dom.name_is(c, W::name("bookmarkEnd")) &&
        !dom.name_is(c, W::name("commentRangeStart")) && !dom.name_is(c, W::name("commentRangeEnd")) &&
        !dom.name_is(c, W::name("proofErr")) && !dom.name_is(c, W::name("permStart")) &&
        !dom.name_is(c, W::name("permEnd")))
      return true;
  return false;
}

struct Marking {
  Dom& dom;
  const DuzAzizazuvSettings& settings;
  std::uint32_t& revision_id;

  // Wraps each stretch of wrappable children of parent in one revision
  // element; hyperlinks and simple fields are entered one level.
  void wrap_children(NodeId parent) {
    std::vector<NodeId> group;
    const auto flush = [&] {
      if (!group.empty() && holds_runs(dom, group)) {
        const NodeId wrapper = rev_el(dom, W::ins(), settings, revision_id);
        dom.add_before_self(group.front(), wrapper);
        for (NodeId c : group) {
          dom.remove(c);
          dom.add(wrapper, c);
        }
      }
      group.clear();
    };
    for (NodeId c : dom.elements(parent)) {
      if (wrappable(dom, c)) {
        group.push_back(c);
        continue;
      }
      flush();
      if (dom.name_is(c, W::hyperlink()) || dom.name_is(c, W::fld_simple())) wrap_children(c);
    }
    flush();
  }

  void mark_paragraph(NodeId p) {
    auto ppr = dom.element(p, W::p_pr());
    if (!ppr) {
      ppr = dom.new_element(W::p_pr());
      dom.add_first(p, *ppr);
    }
    auto rpr = dom.element(*ppr, W::r_pr());
    if (!rpr) {
      rpr = dom.new_element(W::r_pr());
      std::optional<NodeId> before;
      for (NodeId c : dom.elements(*ppr))
        if (!before && (dom.name_is(c, W::sect_pr()) || dom.name_is(c, W::p_pr_change()))) before = c;
      if (before)
        dom.add_before_self(*before, *rpr);
      else
        dom.add(*ppr, *rpr);
    }
    dom.add_first(*rpr, rev_el(dom, W::ins(), settings, revision_id));
    wrap_children(p);
  }
};

}  // namespace

void mark_content_of_inserted_boxes(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings,
                                   std::uint32_t& revision_id) {
  // Outer boxes come first in document order, so a box inside one reads
  // the revision its holder has just been given.
  for (NodeId box : dom.descendants(story_root, W::txbx_content())) {
    if (!inserted_box(dom, box) || holds_revisions(dom, box)) continue;
    Marking m{dom, settings, revision_id};
    std::vector<NodeId> paragraphs;
    for (NodeId p : dom.descendants(box, W::p()))
      if (box_of(dom, p) == box) paragraphs.push_back(p);
    for (NodeId p : paragraphs) m.mark_paragraph(p);
  }
}

}  // namespace comparer::finalize
