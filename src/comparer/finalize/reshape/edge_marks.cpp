#include "comparer/finalize/reshape/edge_marks.h"

#include <optional>
#include <string>
#include <vector>

#include "comparer/finalize/normalize/closing_mark.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"

namespace comparer::finalize {

namespace {

std::optional<NodeId> mark_properties(const Dom& dom, NodeId p) {
  const auto ppr = dom.element(p, W::p_pr());
  if (!ppr) return std::nullopt;
  return dom.element(*ppr, W::r_pr());
}

bool mark_has(const Dom& dom, NodeId p, const XName& revision) {
  const auto rpr = mark_properties(dom, p);
  return rpr && dom.element(*rpr, revision).has_value();
}

bool mark_moved(const Dom& dom, NodeId p) { return mark_has(dom, p, W::move_from()) || mark_has(dom, p, W::move_to()); }

// Whether the mark is inserted and every content element of p is a w:ins
// with nothing deleted or moved inside.
bool all_inserted(const Dom& dom, NodeId p) {
  if (!mark_has(dom, p, W::ins()) || mark_has(dom, p, W::del()) || mark_moved(dom, p)) return false;
  for (NodeId c : dom.elements(p)) {
    if (dom.name_is(c, W::p_pr())) continue;
    if (!dom.name_is(c, W::ins())) return false;
    for (NodeId d : dom.descendants(c)) {
      const XName& n = dom.name_ref(d);
      if (n.eq(W::del()) || n.eq(W::del_text()) || n.eq(W::move_from()) || n.eq(W::move_to()) || n.eq(W::ins()))
        return false;
    }
  }
  return true;
}

// Whether the mark is deleted and every content element of p is a w:del
// with nothing inserted or moved inside.
bool all_deleted(const Dom& dom, NodeId p) {
  if (!mark_has(dom, p, W::del()) || mark_has(dom, p, W::ins()) || mark_moved(dom, p)) return false;
  for (NodeId c : dom.elements(p)) {
    if (dom.name_is(c, W::p_pr())) continue;
    if (!dom.name_is(c, W::del())) return false;
    for (NodeId d : dom.descendants(c)) {
      const XName& n = dom.name_ref(d);
      if (n.eq(W::ins()) || n.eq(W::move_from()) || n.eq(W::move_to()) || n.eq(W::del())) return false;
    }
  }
  return true;
}

bool holds_section(const Dom& dom, NodeId p) {
  const auto ppr = dom.element(p, W::p_pr());
  return ppr && dom.element(*ppr, W::sect_pr()).has_value();
}

// A text key of p's paragraph properties, the mark's w:ins and w:del left
// out (annotations and rsids are ignored, and so are mark properties that
// hold nothing else).
std::string properties_key(const Dom& dom, NodeId p) {
  std::string key;
  const auto ppr = dom.element(p, W::p_pr());
  if (!ppr) return key;
  for (NodeId c : dom.elements(*ppr)) {
    if (dom.name_ref(c).ns() == PT::URI) continue;
    if (!dom.name_is(c, W::r_pr())) {
      key += paragraph_mark_signature(dom, c);
      continue;
    }
    std::string mark;
    for (NodeId r : dom.elements(c)) {
      if (dom.name_is(r, W::ins()) || dom.name_is(r, W::del()) || dom.name_ref(r).ns() == PT::URI) continue;
      mark += paragraph_mark_signature(dom, r);
    }
    if (!mark.empty()) key += "R{" + mark + "}";
  }
  return key;
}

// p's mark properties, made when missing: a w:pPr first in p, its w:rPr
// before a w:sectPr or w:pPrChange.
NodeId ensure_mark_properties(Dom& dom, NodeId p) {
  auto ppr = dom.element(p, W::p_pr());
  if (!ppr) {
    ppr = dom.new_element(W::p_pr());
    dom.add_first(p, *ppr);
  }
  if (const auto rpr = dom.element(*ppr, W::r_pr())) return *rpr;
  const NodeId rpr = dom.new_element(W::r_pr());
  for (NodeId c : dom.elements(*ppr)) {
    if (dom.name_is(c, W::sect_pr()) || dom.name_is(c, W::p_pr_change())) {
      dom.add_before_self(c, rpr);
      return rpr;
    }
  }
  dom.add(*ppr, rpr);
  return rpr;
}

// Detaches y's mark element of that revision (inserted or deleted) and
// returns it; drops a w:rPr left empty.
NodeId take_mark(Dom& dom, NodeId y, const XName& revision) {
  const NodeId rpr = *mark_properties(dom, y);
  const NodeId mark = *dom.element(rpr, revision);
  dom.remove(mark);
  if (dom.nodes(rpr).empty()) dom.remove(rpr);
  return mark;
}

NodeId take_inserted_mark(Dom& dom, NodeId y) { return take_mark(dom, y, W::ins()); }

// Moves every child of from except its w:pPr, in order, to the front of
// to's content (after its w:pPr).
void lead_with_content(Dom& dom, NodeId from, NodeId to) {
  std::optional<NodeId> anchor;
  for (NodeId c : dom.nodes(to)) {
    if (dom.is_element(c) && dom.name_is(c, W::p_pr())) continue;
    anchor = c;
    break;
  }
  for (NodeId c : dom.nodes(from)) {
    if (dom.is_element(c) && dom.name_is(c, W::p_pr())) continue;
    dom.remove(c);
    if (anchor)
      dom.add_before_self(*anchor, c);
    else
      dom.add(to, c);
  }
}

// Whether every row of table t is deleted (w:trPr/w:del).
bool wholly_deleted_table(const Dom& dom, NodeId t) {
  bool any = false;
  for (NodeId tr : dom.elements(t)) {
    if (!dom.name_is(tr, W::tr())) continue;
    const auto trpr = dom.element(tr, W::tr_pr());
    if (!trpr || !dom.element(*trpr, W::del())) return false;
    any = true;
  }
  return any;
}

// Moves the paragraphs kids[j..i] right after the wholly deleted table that
// follows kids[i], when a paragraph follows that table: the last inserted
// mark then has a paragraph to join when rejected, and accepting all keeps
// the paragraphs where the table stood.
bool move_past_deleted_table(Dom& dom, const std::vector<NodeId>& kids, std::size_t j, std::size_t i) {
  const auto table = dom.next_element(kids[i]);
  if (!table || !dom.name_is(*table, W::tbl()) || !wholly_deleted_table(dom, *table)) return false;
  const auto after = dom.next_element(*table);
  if (!after || !dom.name_is(*after, W::p())) return false;
  for (std::size_t k = j; k <= i; ++k)
    if (holds_section(dom, kids[k])) return false;
  for (std::size_t k = j; k <= i; ++k) {
    dom.remove(kids[k]);
    dom.add_before_self(*after, kids[k]);
  }
  return true;
}

}  // namespace

void settle_inserted_edge_marks(Dom& dom, NodeId container, bool at_end) {
  const auto kids = dom.elements(container);
  for (std::size_t i = kids.size(); i-- > 0;) {
    const NodeId y = kids[i];
    if (!dom.name_is(y, W::p()) || dom.parent(y) != container) continue;
    const auto next = dom.next_element(y);
    if (next ? !dom.name_is(*next, W::tbl()) : !at_end) continue;
    if (!all_inserted(dom, y)) continue;
    std::size_t j = i;
    while (j > 0 && dom.name_is(kids[j - 1], W::p()) && all_inserted(dom, kids[j - 1])) --j;
    const auto settles = [&] {
      if (j == 0) return false;
      const NodeId w = kids[j - 1];
      if (!dom.name_is(w, W::p()) || mark_has(dom, w, W::ins()) || mark_moved(dom, w)) return false;
      if (holds_section(dom, w) || holds_section(dom, y)) return false;
      return properties_key(dom, w) == properties_key(dom, y);
    };
    if (!settles()) {
      move_past_deleted_table(dom, kids, j, i);
      i = j == 0 ? 0 : j;
      continue;
    }
    const NodeId w = kids[j - 1];
    if (mark_has(dom, w, W::del())) {
      lead_with_content(dom, w, kids[j]);
      dom.remove(w);
      dom.remove(take_inserted_mark(dom, y));
    } else {
      const NodeId ins = take_inserted_mark(dom, y);
      dom.add_first(ensure_mark_properties(dom, w), ins);
    }
    i = j - 1;
  }
}

void settle_deleted_edge_marks(Dom& dom, NodeId sdt_content, const DuzAzizazuvSettings& settings,
                               std::uint32_t& revision_id) {
  const auto control = dom.parent(sdt_content);
  if (!control || !dom.name_is(*control, W::sdt())) return;
  const auto after = dom.next_element(*control);
  if (!after || !(dom.name_is(*after, W::p()) || dom.name_is(*after, W::sdt()))) return;
  const auto kids = dom.elements(sdt_content);
  if (kids.size() < 2) return;
  const std::size_t i = kids.size() - 1;
  const NodeId y = kids[i];
  if (!dom.name_is(y, W::p()) || !all_deleted(dom, y)) return;
  std::size_t j = i;
  while (j > 0 && dom.name_is(kids[j - 1], W::p()) && all_deleted(dom, kids[j - 1])) --j;
  if (j == 0) return;
  const NodeId w = kids[j - 1];
  if (!dom.name_is(w, W::p()) || mark_has(dom, w, W::ins()) || mark_has(dom, w, W::del()) || mark_moved(dom, w))
    return;
  if (holds_section(dom, w) || holds_section(dom, y)) return;
  if (properties_key(dom, w) != properties_key(dom, y)) {
    // y's paragraph properties become w's, its own kept in a record for
    // rejecting; only where the marks read alike and neither paragraph
    // holds a record already.
    const auto own = [&](NodeId p, bool mark) {
      std::string key;
      if (const auto ppr = dom.element(p, W::p_pr()))
        for (NodeId c : dom.elements(*ppr))
          if (dom.name_is(c, W::r_pr()) == mark && dom.name_ref(c).ns() != PT::URI)
            key += paragraph_mark_signature(dom, c);
      return key;
    };
    const auto recorded = [&](NodeId p) {
      const auto ppr = dom.element(p, W::p_pr());
      return ppr && dom.element(*ppr, W::p_pr_change()).has_value();
    };
    if (recorded(w) || recorded(y)) return;
    // y's deletion is set aside while the two marks are compared.
    const NodeId mark = take_mark(dom, y, W::del());
    const bool same_marks = own(w, true) == own(y, true);
    dom.add_first(ensure_mark_properties(dom, y), mark);
    if (!same_marks) return;
    const NodeId y_ppr = *dom.element(y, W::p_pr());
    const NodeId old = dom.new_element(W::p_pr());
    for (NodeId c : dom.elements(y_ppr)) {
      if (dom.name_is(c, W::r_pr())) continue;
      dom.remove(c);
      dom.add(old, c);
    }
    const NodeId mark_pr = *dom.element(y_ppr, W::r_pr());
    if (const auto w_ppr = dom.element(w, W::p_pr()))
      for (NodeId c : dom.elements(*w_ppr))
        if (!dom.name_is(c, W::r_pr())) dom.add_before_self(mark_pr, dom.clone_subtree(c));
    const NodeId change = rev_el(dom, W::p_pr_change(), settings, revision_id);
    dom.add(change, old);
    dom.add(y_ppr, change);
  }
  dom.add_first(ensure_mark_properties(dom, w), take_mark(dom, y, W::del()));
}

}  // namespace comparer::finalize
