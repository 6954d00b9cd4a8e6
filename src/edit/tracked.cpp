#include "edit/tracked.h"

#include <variant>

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

}  // namespace

bool mark_has(const Dom& dom, NodeId paragraph, std::initializer_list<std::string_view> locals) {
  const auto ppr = dom.element(paragraph, W::p_pr());
  if (!ppr) return false;
  const auto rpr = dom.element(*ppr, W::r_pr());
  if (!rpr) return false;
  for (const NodeId c : dom.elements(*rpr)) {
    const auto& name = dom.name_ref(c);
    if (name.ns() != W::URI) continue;
    for (const auto l : locals) {
      if (name.local() == l) return true;
    }
  }
  return false;
}

std::optional<NodeId> previous_paragraph(const Dom& dom, NodeId node) {
  const auto before = dom.nodes_before_self(node);
  for (auto it = before.rbegin(); it != before.rend(); ++it) {
    if (!dom.is_element(*it)) continue;
    if (dom.name_is(*it, W::p())) return *it;
    return std::nullopt;
  }
  return std::nullopt;
}

std::expected<void, EditError> check(const Transaction& t) {
  if (t.plan->existing_revisions != ExistingRevisions::Keep) return {};
  const Dom& dom = t.opened.dom;
  auto refuse = [&](std::size_t op, std::string sentence) {
    EditError e = Transaction::conflict(t.outcomes, op, std::move(sentence));
    e.code = "UNSUPPORTED_STRUCTURE";
    e.outcomes[op].code = "UNSUPPORTED_STRUCTURE";
    return std::unexpected(std::move(e));
  };
  for (const auto& [op, entry] : t.resolved) {
    if (const auto* d = std::get_if<ParagraphDeletion>(&entry)) {
      const NodeId p = t.paragraphs[d->paragraph];
      bool tracked = false;
      for (const NodeId e : dom.descendants(p)) {
        tracked = tracked || dom.name_is(e, W::ins()) || dom.name_is(e, W::del()) || dom.name_is(e, W::move_from()) ||
                  dom.name_is(e, W::move_to());
      }
      if (tracked) {
        return refuse(op, "under keep, a paragraph that holds tracked changes cannot be deleted; resolve them first "
                          "with resolve_revisions");
      }
      const auto next = dom.next_element(p);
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
      if (mark_has(dom, t.paragraphs[m->paragraph], {"ins", "del", "moveFrom", "moveTo"})) {
        return refuse(op, "under keep, a paragraph whose mark is already tracked cannot be merged; resolve that "
                          "change first with resolve_revisions");
      }
    } else if (const auto* l = std::get_if<ListEntry>(&entry)) {
      for (const auto p : l->paragraphs) {
        if (has_change_record(dom, t.paragraphs[p])) {
          return refuse(op, "under keep, a paragraph whose formatting change is still tracked cannot be numbered; "
                            "resolve that change first with resolve_revisions");
        }
      }
    }
  }
  return {};
}

}  // namespace edit::tracked
