/*
 * Writes Word revision markup into a document tree and decides beforehand whether a plan can be
 * written that way. Revision elements come from Stamp::container, so the order of calls is the
 * order of ids. Deleting runs goes from delete_runs through wrap_deleted to rename_deleted_text,
 * while a paragraph's own mark is handled separately by mark. check only reads the tree, so a
 * refusal leaves nothing half written.
 */
#include "edit/tracked.h"

#include <algorithm>
#include <variant>

#include "edit/builders.h"
#include "edit/transaction.h"
#include "namespaces.h"

namespace edit::tracked {
namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

bool has_change_record(const Dom& dom, NodeId paragraph) {
  const auto ppr = dom.element(paragraph, W::p_pr());
  return ppr && dom.element(*ppr, W::p_pr_change());
}

bool w_local_in(const Dom& dom, NodeId e, std::initializer_list<std::string_view> locals) {
  const auto& name = dom.name_ref(e);
  // The namespace is compared first, so an element of another vocabulary with the same local name
  // does not match.
  if (name.namespace_uri() != W::URI) return false;
  return std::find(locals.begin(), locals.end(), name.local_name()) != locals.end();
}

// Keeps only w:rPr and the listed children in a copy of a run.
void keep_only(Dom& dom, NodeId copy, const std::vector<std::size_t>& positions) {
  // The positions were counted in the original run; they fit the copy because it has the same
  // children in the same order. The list is taken before any removal, so the indices do not shift.
  const auto kids = dom.elements(copy);
  for (std::size_t k = 0; k < kids.size(); ++k) {
    if (dom.name_is(kids[k], W::r_pr())) continue;
    if (std::find(positions.begin(), positions.end(), k) == positions.end()) dom.remove(kids[k]);
  }
}

}  // namespace

NodeId Stamp::container(Dom& dom, const xmllinq::XName& name) {
  const NodeId e = dom.new_element(name);
  dom.set_attribute_value(e, W::id(), std::to_string(next_id));
  ++next_id;
  dom.set_attribute_value(e, W::author(), author);
  dom.set_attribute_value(e, W::date(), date);
  return e;
}

NodeId paragraph_properties(Dom& dom, NodeId paragraph) {
  if (const auto ppr = dom.element(paragraph, W::p_pr())) return *ppr;
  const NodeId ppr = dom.new_element(W::p_pr());
  // w:pPr has to be the first child of w:p.
  dom.add_first(paragraph, ppr);
  return ppr;
}

bool mark_has(const Dom& dom, NodeId paragraph, std::initializer_list<std::string_view> locals) {
  const auto ppr = dom.element(paragraph, W::p_pr());
  if (!ppr) return false;
  // A revision of the paragraph mark is recorded in this w:rPr, not around the runs.
  const auto rpr = dom.element(*ppr, W::r_pr());
  if (!rpr) return false;
  for (const NodeId c : dom.elements(*rpr)) {
    if (w_local_in(dom, c, locals)) return true;
  }
  return false;
}

void mark(Dom& dom, NodeId paragraph, const xmllinq::XName& revision, Stamp& stamp) {
  const bool deletion = revision.eq(W::del());
  // Returning this early also keeps the paragraph from gaining an empty w:pPr.
  if (deletion && mark_has(dom, paragraph, {"del", "moveFrom"})) return;
  const NodeId ppr = paragraph_properties(dom, paragraph);
  NodeId rpr;
  if (const auto existing = dom.element(ppr, W::r_pr())) {
    rpr = *existing;
  } else {
    rpr = insert_ppr_child(dom, ppr, dom.new_element(W::r_pr()));
  }
  const NodeId c = stamp.container(dom, revision);
  const auto ins = dom.element(rpr, W::ins());
  // Within w:rPr the revision elements precede the formatting, with w:ins ahead of w:del, so a
  // deletion of an inserted mark cannot simply go first.
  if (deletion && ins) {
    dom.add_after_self(*ins, c);
  } else {
    dom.add_first(rpr, c);
  }
}

void insert_paragraph_content(Dom& dom, NodeId paragraph, Stamp& stamp) {
  std::vector<NodeId> content;
  for (const NodeId c : dom.elements(paragraph)) {
    if (!dom.name_is(c, W::p_pr())) content.push_back(c);
  }
  // An empty paragraph gets no wrapper, only the inserted mark.
  if (!content.empty()) {
    const NodeId ins = stamp.container(dom, W::ins());
    dom.add_before_self(content.front(), ins);
    for (const NodeId c : content) {
      // Detaching before adding moves the node itself, so it has one parent at a time.
      dom.remove(c);
      dom.add(ins, c);
    }
  }
  mark(dom, paragraph, W::ins(), stamp);
}

std::optional<NodeId> wrap_deleted(Dom& dom, const std::vector<NodeId>& runs, Stamp& stamp) {
  if (runs.empty()) return std::nullopt;
  const NodeId del = stamp.container(dom, W::del());
  // Placed while the first run is still in the tree, since that run gives the position. The runs
  // must be adjacent: anything between them would end up behind the w:del.
  dom.add_before_self(runs.front(), del);
  for (const NodeId r : runs) {
    dom.remove(r);
    dom.add(del, r);
    // Text inside a w:del has to be w:delText, not w:t.
    rename_deleted_text(dom, r);
  }
  return del;
}

void delete_runs(Dom& dom, NodeId container, Stamp& stamp) {
  // Runs wait here until another element ends the stretch: run, run, bookmark, run becomes one
  // w:del with two runs and one with a single run.
  std::vector<NodeId> pending;
  for (const NodeId c : dom.elements(container)) {
    if (dom.name_is(c, W::r())) {
      pending.push_back(c);
      continue;
    }
    wrap_deleted(dom, pending, stamp);
    pending.clear();
    // The container itself stays where it is, and the w:del elements go inside it. Existing w:ins
    // and w:del are not listed, so their runs are left as they are.
    if (w_local_in(dom, c, {"dir", "bdo", "smartTag", "hyperlink", "customXml", "fldSimple"})) {
      delete_runs(dom, c, stamp);
    } else if (dom.name_is(c, W::sdt())) {
      if (const auto content = dom.element(c, W::sdt_content())) delete_runs(dom, *content, stamp);
    }
  }
  // Writes the stretch that reaches the container's end, which no later element closes.
  wrap_deleted(dom, pending, stamp);
}

void rename_deleted_text(Dom& dom, NodeId run) {
  for (const NodeId c : dom.elements(run)) {
    if (dom.name_is(c, W::t())) {
      dom.set_name(c, W::del_text());
    } else if (dom.name_is(c, W::instr_text())) {
      dom.set_name(c, W::del_instr_text());
    }
  }
}

NodeId clean_rpr(Dom& dom, NodeId rpr) {
  // Works on a copy, so the source keeps its change records; those describe the source run or mark
  // and must not be repeated in the properties of a new one.
  const NodeId copy = dom.clone_subtree(rpr);
  for (const NodeId c : dom.elements(copy)) {
    if (dom.name_is(c, W::r_pr_change()) || dom.name_is(c, W::ins()) || dom.name_is(c, W::del())) dom.remove(c);
  }
  return copy;
}

void isolate(Dom& dom, NodeId run, NodeId child) {
  const auto kids = dom.elements(run);
  const auto at = std::find(kids.begin(), kids.end(), child);
  // A child that is not directly in the run leaves the run untouched.
  if (at == kids.end()) return;
  const std::size_t index = static_cast<std::size_t>(at - kids.begin());
  std::vector<std::size_t> before, after;
  for (std::size_t k = 0; k < kids.size(); ++k) {
    // w:rPr is in neither list, so all pieces keep it. For w:rPr, w:t, w:tab, w:t cut at the tab,
    // before is {1} and after is {3}.
    if (k == index || dom.name_is(kids[k], W::r_pr())) continue;
    (k < index ? before : after).push_back(k);
  }
  // Both copies are taken from the whole run before it loses anything.
  std::optional<NodeId> first, last;
  // No copy is made for an empty side, so cutting at the first or last child leaves no empty run.
  if (!before.empty()) {
    first = dom.clone_subtree(run);
    keep_only(dom, *first, before);
  }
  if (!after.empty()) {
    last = dom.clone_subtree(run);
    keep_only(dom, *last, after);
  }
  if (first) dom.add_before_self(run, *first);
  if (last) dom.add_after_self(run, *last);
  // The original run keeps the child, so NodeIds a caller holds for either stay usable.
  for (const std::size_t k : before) dom.remove(kids[k]);
  for (const std::size_t k : after) dom.remove(kids[k]);
}

std::optional<NodeId> previous_paragraph(const Dom& dom, NodeId node) {
  const auto before = dom.nodes_before_self(node);
  for (auto it = before.rbegin(); it != before.rend(); ++it) {
    // Text and other non-elements are passed over; the nearest element decides, so a table
    // directly before gives nothing.
    if (!dom.is_element(*it)) continue;
    if (dom.name_is(*it, W::p())) return *it;
    return std::nullopt;
  }
  return std::nullopt;
}

std::expected<void, EditError> check(const Transaction& t) {
  if (t.plan->existing_revisions != ExistingRevisions::Keep) return {};
  const Dom& dom = t.opened.dom;
  // Takes the outcomes from a conflict error, then sets the code both on the error and on the
  // refused operation so that the two agree.
  auto refuse = [&](std::size_t op, std::string sentence) {
    EditError e = Transaction::conflict(t.outcomes, op, std::move(sentence));
    e.code = "UNSUPPORTED_STRUCTURE";
    e.outcomes[op].code = "UNSUPPORTED_STRUCTURE";
    return std::unexpected(std::move(e));
  };
  auto not_emitted = [&](std::size_t op) {
    return refuse(op, std::string(kind_name(t.plan->operations.at(op).kind)) +
                          " is not emitted as tracked changes under existing_revisions \"keep\" yet; accept or reject "
                          "the existing revisions first");
  };
  for (const auto& [op, entry] : t.resolved) {
    if (const auto* d = std::get_if<ParagraphDeletion>(&entry)) {
      const NodeId p = t.paragraphs[d->paragraph];
      bool tracked = false;
      // The descendants include the w:rPr inside w:pPr, so a tracked paragraph mark counts as well
      // as tracked runs.
      for (const NodeId e : dom.descendants(p)) {
        tracked = tracked || dom.name_is(e, W::ins()) || dom.name_is(e, W::del()) || dom.name_is(e, W::move_from()) ||
                  dom.name_is(e, W::move_to());
      }
      if (tracked) {
        return refuse(op, "under keep, a paragraph that holds tracked changes cannot be deleted; resolve them first "
                          "with resolve_revisions");
      }
      const auto next = dom.next_element(p);
      // A table or the closing w:sectPr after the paragraph makes it last too. Its deletion then
      // needs the mark of a paragraph before it, which is why the mark directly before is
      // examined.
      const bool last = !next || !dom.name_is(*next, W::p());
      if (last) {
        const auto prev = previous_paragraph(dom, p);
        if (prev && mark_has(dom, *prev, {"del", "moveFrom"})) {
          return refuse(op, "under keep, the last paragraph cannot be deleted when the paragraph before it already "
                            "has a deleted mark; resolve that change first");
        }
      }
    } else if (const auto* f = std::get_if<ParagraphFormat>(&entry)) {
      if (has_change_record(dom, t.paragraphs[f->paragraph])) {
        return refuse(op, "under keep, a paragraph whose formatting change is still tracked cannot be formatted "
                          "again; resolve that change first with resolve_revisions");
      }
    } else if (const auto* m = std::get_if<Merge>(&entry)) {
      // A merge deletes this paragraph's mark, so any of the four revisions already on it stands
      // in the way.
      if (mark_has(dom, t.paragraphs[m->paragraph], {"ins", "del", "moveFrom", "moveTo"})) {
        return refuse(op, "under keep, a paragraph whose mark is already tracked cannot be merged; resolve that "
                          "change first with resolve_revisions");
      }
    } else if (const auto* l = std::get_if<ListEntry>(&entry)) {
      // One paragraph with a tracked formatting change refuses the whole list entry.
      for (const auto p : l->paragraphs) {
        if (has_change_record(dom, t.paragraphs[p])) {
          return refuse(op, "under keep, a paragraph whose formatting change is still tracked cannot be numbered; "
                            "resolve that change first with resolve_revisions");
        }
      }
    } else if (std::holds_alternative<FootnoteInsertion>(entry) || std::holds_alternative<SectionSetup>(entry)) {
      // The redline would not show them while the clean copy carries them.
      return not_emitted(op);
    }
  }
  return {};
}

}  // namespace edit::tracked
