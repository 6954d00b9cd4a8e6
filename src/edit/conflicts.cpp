// The plan-wide conflict checks. The working sets are indexed (sets, maps,
// sorted ranges) so a hostile plan stays near linear; the refusals are those
// of the plain pairwise walk.
#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "edit/transaction.h"
#include "namespaces.h"

namespace edit {
namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

// One text edit's range [start, end) with the operation it came from; start equal to end is an
// insertion point.
struct Triple {
  std::size_t start, end, op;
};

// Stands for "no position found". Being the largest size_t, it loses every std::min against a real
// index, so the lookups below need no separate empty case.
constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

using Check = std::expected<void, EditError>;

// The plan-wide conflict checks, one step a kind of clash, run in order; the
// sets the steps build (deleted, formatted and merged paragraphs, the edited
// ranges) carry from one step to the next.
class ConflictCheck {
 public:
  explicit ConflictCheck(const Transaction& transaction) : tx(transaction) {}

  // The order of the steps matters: the first fills D, the third F, M1 and M2, the ninth ranges,
  // and later steps read these sets as complete. The order also decides which sentence a plan with
  // several clashes gets, because the first refusal ends the walk.
  Check run() {
    for (const auto step : {&ConflictCheck::double_deletions, &ConflictCheck::what_deletions_leave,
                            &ConflictCheck::formats_and_merges, &ConflictCheck::what_merges_discard,
                            &ConflictCheck::lists, &ConflictCheck::control_fills,
                            &ConflictCheck::room_for_comment_ids, &ConflictCheck::comment_threads,
                            &ConflictCheck::deleted_paragraphs_and_ranges, &ConflictCheck::overlapping_edits}) {
      if (auto r = (this->*step)(); !r) return r;
    }
    // By now each paragraph's ranges are sorted and proved free of overlaps, which the binary
    // searches of the remaining steps depend on. Indexing any earlier would copy the edits in
    // resolved order.
    index_ranges();
    for (const auto step : {&ConflictCheck::comments_across_edits, &ConflictCheck::run_formats_across_edits,
                            &ConflictCheck::section_setups, &ConflictCheck::footnotes_inside_edits}) {
      if (auto r = (this->*step)(); !r) return r;
    }
    return {};
  }

 private:
  // Must stay the first data member: the members after it are initialised from tx in declaration
  // order. Most of them are references into the transaction, so this object must not outlive it.
  const Transaction& tx;
  const Dom& dom = tx.opened.dom;
  const decltype(Transaction::resolved)& resolved = tx.resolved;
  const decltype(Transaction::paragraphs)& paragraphs = tx.paragraphs;
  const decltype(Transaction::control_nodes)& control_nodes = tx.control_nodes;
  const decltype(Transaction::comments)& comments = tx.comments;
  const EditPlan* const plan = tx.plan;
  const std::uint64_t next_comment_id = tx.next_comment_id;

  // Deleted, formatted, merged (first and second) paragraphs.
  std::set<std::size_t> D, F, M1, M2;
  // The text edits of each paragraph.
  std::map<std::size_t, std::vector<Triple>> ranges;
  // The non-empty ranges of a paragraph (sorted, disjoint once the
  // overlapping edits passed) and its insertion points.
  std::map<std::size_t, std::vector<std::pair<std::size_t, std::size_t>>> spans;
  std::map<std::size_t, std::vector<std::size_t>> points;

  Check refuse(std::size_t op, std::string sentence) const {
    return std::unexpected(Transaction::conflict(tx.outcomes, op, std::move(sentence)));
  }
  std::pair<NodeId, std::string_view> story_container(NodeId node) const { return tx.story_container(node); }

  Check double_deletions();
  Check what_deletions_leave();
  Check formats_and_merges();
  Check what_merges_discard();
  Check lists();
  Check control_fills();
  Check room_for_comment_ids();
  Check comment_threads();
  Check deleted_paragraphs_and_ranges();
  Check overlapping_edits();
  Check comments_across_edits();
  Check run_formats_across_edits();
  Check section_setups();
  Check footnotes_inside_edits();
  void index_ranges();
  bool strictly_inside(std::size_t p, std::size_t x) const;
};

// 1. Double deletions.
Check ConflictCheck::double_deletions() {
  for (const auto& [op, e] : resolved) {
    if (const auto* d = std::get_if<ParagraphDeletion>(&e)) {
      // insert reports whether the paragraph was new, so the second deletion in resolved order is
      // the one refused.
      if (!D.insert(d->paragraph).second) return refuse(op, "deletes a paragraph another operation deletes");
    }
  }
  return {};
}

// 2. What deletions leave behind.
Check ConflictCheck::what_deletions_leave() {
  // Deletions are judged together, because two paragraphs may each be removable alone and still
  // leave nothing when both go. One verdict is kept per cell or container, so many deletions in
  // the same cell scan its children only once.
  std::unordered_set<NodeId> deleted_nodes;
  for (const auto p : D) deleted_nodes.insert(paragraphs[p]);
  std::unordered_map<NodeId, bool> survives;  // by cell or story container
  for (const auto& [op, e] : resolved) {
    const auto* d = std::get_if<ParagraphDeletion>(&e);
    if (!d) continue;
    const NodeId node = paragraphs[d->paragraph];
    const auto cells = dom.ancestors(node, W::tc());
    // A paragraph inside a table cell is judged by that cell alone; the story container matters
    // only for paragraphs outside cells.
    if (!cells.empty()) {
      const NodeId cell = cells.front();
      auto [at, fresh] = survives.try_emplace(cell, true);
      if (fresh) {
        const auto kids = dom.elements(cell);
        std::optional<std::size_t> found;
        // Walks backwards to the last child that no operation deletes; found stays empty when all
        // of them go.
        for (std::size_t k = kids.size(); k-- > 0;) {
          if (!deleted_nodes.contains(kids[k])) {
            found = k;
            break;
          }
        }
        // The cell passes when its last child stays, whatever it is, or when the last survivor is
        // a w:p. With children p, tbl, p, deleting the final p leaves tbl at index 1 of 3, which
        // is neither, so the plan is refused; deleting the first p keeps index 2 and passes.
        at->second = kids.empty() || (found && (*found == kids.size() - 1 || dom.name_is(kids[*found], W::p())));
      }
      if (!at->second) return refuse(op, "the plan's deletions leave a table cell without a closing paragraph");
      continue;
    }
    const auto [container, words] = story_container(node);
    auto [at, fresh] = survives.try_emplace(container, false);
    if (fresh) {
      // One surviving w:p among the container's elements is enough; a container left with only
      // tables is refused.
      for (const NodeId k : dom.elements(container, W::p())) at->second = at->second || !deleted_nodes.contains(k);
    }
    if (!at->second) return refuse(op, "the plan's deletions leave " + std::string(words) + " without a paragraph");
  }
  return {};
}

// 3. Paragraph formats and merges.
Check ConflictCheck::formats_and_merges() {
  // D already covers the whole plan, so a format or merge is caught even when the deletion comes
  // later in it. Chained merges pass: joining 3 with 4 and 4 with 5 gives M1 = {3, 4} and M2 = {4,
  // 5}, and only a repeated first paragraph is refused.
  for (const auto& [op, e] : resolved) {
    if (const auto* f = std::get_if<ParagraphFormat>(&e)) {
      if (D.contains(f->paragraph)) return refuse(op, "formats a deleted paragraph");
      if (!F.insert(f->paragraph).second) return refuse(op, "formats a paragraph another operation formats");
    } else if (const auto* m = std::get_if<Merge>(&e)) {
      if (D.contains(m->paragraph) || D.contains(m->next)) return refuse(op, "merges a deleted paragraph");
      if (!M1.insert(m->paragraph).second) return refuse(op, "merges a paragraph another operation merges");
      M2.insert(m->next);
    }
  }
  return {};
}

// 4. What merges discard or join.
Check ConflictCheck::what_merges_discard() {
  // The gap a merge closes lies after its first paragraph and before its second. Inserting before
  // the first or after the second therefore passes, unless another merge closes that gap too.
  auto between = [&](std::size_t anchor, Side side) {
    return (side == Side::After && M1.contains(anchor)) || (side == Side::Before && M2.contains(anchor));
  };
  // This needs a pass of its own, because a format or insertion may stand in the plan before the
  // merge it clashes with. Only the first paragraph of a merge loses its properties, so formatting
  // the second is accepted.
  for (const auto& [op, e] : resolved) {
    if (const auto* f = std::get_if<ParagraphFormat>(&e)) {
      if (M1.contains(f->paragraph)) return refuse(op, "formats a paragraph whose properties a merge discards");
    } else if (const auto* i = std::get_if<ParagraphInsertion>(&e)) {
      if (between(i->anchor, i->side)) return refuse(op, "inserts a paragraph between two a merge joins");
    } else if (const auto* pi = std::get_if<PictureInsertion>(&e)) {
      if (between(pi->anchor, pi->side)) return refuse(op, "inserts a paragraph between two a merge joins");
    } else if (const auto* t = std::get_if<TableInsertion>(&e)) {
      if (between(t->anchor, t->side)) return refuse(op, "inserts a table between two a merge joins");
    }
  }
  return {};
}

// 5. Lists.
Check ConflictCheck::lists() {
  std::set<std::size_t> N;
  for (const auto& [op, e] : resolved) {
    const auto* l = std::get_if<ListEntry>(&e);
    if (!l) continue;
    for (const auto p : l->paragraphs) {
      // The order of these tests picks the sentence when several apply. Each paragraph joins N as
      // soon as it passes, so one repeated within a single list entry is refused as well.
      if (D.contains(p)) return refuse(op, "numbers a deleted paragraph");
      if (N.contains(p)) return refuse(op, "numbers a paragraph another list operation numbers");
      if (F.contains(p)) return refuse(op, "numbers a paragraph another operation formats");
      if (M1.contains(p)) return refuse(op, "numbers a paragraph whose properties a merge discards");
      N.insert(p);
    }
  }
  return {};
}

// 6. Control fills.
Check ConflictCheck::control_fills() {
  std::vector<std::pair<std::size_t, const ControlFill*>> fills;
  for (const auto& [op, e] : resolved) {
    if (const auto* f = std::get_if<ControlFill>(&e)) fills.emplace_back(op, f);
  }
  if (!fills.empty()) {
    // The two maps replace comparing each fill with all earlier ones. fill_at answers whether this
    // node or an ancestor was filled before, fill_below whether something beneath it was. With
    // control A holding control B, filling A then B is found through fill_at[A], and B then A
    // through fill_below[A].
    std::unordered_map<NodeId, std::size_t> fill_at;     // node -> first fill position
    std::unordered_map<NodeId, std::size_t> fill_below;  // ancestor -> first fill position beneath it
    for (std::size_t j = 0; j < fills.size(); ++j) {
      const NodeId node = control_nodes[fills[j].second->control];
      const auto ancestors = dom.ancestors(node);
      std::size_t same = NONE, nested = NONE;
      if (const auto at = fill_at.find(node); at != fill_at.end()) same = at->second;
      if (const auto at = fill_below.find(node); at != fill_below.end()) nested = at->second;
      for (const NodeId a : ancestors) {
        if (const auto at = fill_at.find(a); at != fill_at.end()) nested = std::min(nested, at->second);
      }
      // The earlier clash decides the sentence, as a walk over the previous fills in order would
      // have it.
      if (same != NONE && same <= nested) return refuse(fills[j].first, "fills a control another operation fills");
      if (nested != NONE) return refuse(fills[j].first, "fills a control nested in another filled control");
      // try_emplace keeps an existing entry, so both maps go on naming the earliest fill.
      fill_at.try_emplace(node, j);
      for (const NodeId a : ancestors) fill_below.try_emplace(a, j);
    }
    // The first entry, in resolved order, naming each paragraph: any kind
    // compared, and merges alone.
    std::unordered_map<std::size_t, std::size_t> first_any, first_merge;
    // The maps store r, the position in resolved, not the operation number; the earliest position
    // is what the fills are compared by below.
    for (std::size_t r = 0; r < resolved.size(); ++r) {
      const Resolved& e = resolved[r].second;
      auto name = [&](std::size_t p, bool merge) {
        first_any.try_emplace(p, r);
        if (merge) first_merge.try_emplace(p, r);
      };
      if (const auto* x = std::get_if<TextEdit>(&e)) name(x->paragraph, false);
      else if (const auto* x = std::get_if<TextComment>(&e)) name(x->paragraph, false);
      else if (const auto* x = std::get_if<ParagraphFormat>(&e)) name(x->paragraph, false);
      else if (const auto* x = std::get_if<Merge>(&e)) {
        name(x->paragraph, true);
        name(x->next, true);
      } else if (const auto* x = std::get_if<ParagraphInsertion>(&e)) {
        name(x->anchor, false);
        name(x->like, false);
      } else if (const auto* x = std::get_if<TableInsertion>(&e)) name(x->anchor, false);
      else if (const auto* x = std::get_if<ListEntry>(&e)) {
        for (const auto p : x->paragraphs) name(p, false);
      } else if (const auto* x = std::get_if<SpanComment>(&e)) {
        // The span includes its last paragraph.
        for (std::size_t p = x->first; p <= x->last; ++p) name(p, false);
      }
    }
    for (const auto& [op, f] : fills) {
      std::size_t first = NONE;
      for (const auto p : f->paragraphs) {
        // A fill with block set clashes with every kind of change indexed above, any other fill
        // only with merges of its paragraphs.
        const auto& index = f->block ? first_any : first_merge;
        if (const auto at = index.find(p); at != index.end()) first = std::min(first, at->second);
      }
      if (first != NONE) {
        // The refusal goes to whichever operation has the higher number: a fill in operation 2 and
        // a merge in operation 5 are reported on 5.
        return refuse(std::max(op, resolved[first].first), "fills a control whose paragraph another operation changes");
      }
      for (const auto p : f->paragraphs) {
        // Deletions are not in the two maps, so they are looked up in D, whether block is set or
        // not.
        if (D.contains(p)) return refuse(op, "fills a control in a deleted paragraph");
      }
    }
  }
  return {};
}

// 7. Room for new comment ids.
Check ConflictCheck::room_for_comment_ids() {
  std::uint64_t adding = 0;
  for (const auto& [op, e] : resolved) {
    if (const auto* x = std::get_if<TextEdit>(&e)) adding += x->comment ? 1 : 0;
    else if (std::holds_alternative<TextComment>(e) || std::holds_alternative<SpanComment>(e)) adding += 1;
    else if (std::holds_alternative<ParagraphDeletion>(e)) {
      // Whether a deletion carries a comment is read from the plan's own operation, which op
      // indexes.
      const auto* d = std::get_if<DeleteParagraph>(&plan->operations[op].kind);
      adding += d && d->comment ? 1 : 0;
    } else if (const auto* x = std::get_if<ParagraphInsertion>(&e)) adding += x->comment ? 1 : 0;
    else if (const auto* x = std::get_if<ThreadAction>(&e)) adding += x->op.action == ThreadOp::Action::Reply ? 1 : 0;
  }
  // The sum is taken in 64 bits, and the last new id, next_comment_id + adding - 1, must fit in
  // 32. With next_comment_id at 4294967295 one comment still fits and two do not. A plan that adds
  // none passes whatever the next id is. The error names no operation, since the document is the
  // cause.
  if (adding != 0 && adding + next_comment_id > (std::uint64_t{1} << 32)) {
    return std::unexpected(err("INVALID_DOCUMENT", std::nullopt, "the source's comment ids leave no room for new comments"));
  }
  return {};
}

// 8. Comment threads.
Check ConflictCheck::comment_threads() {
  std::set<std::uint32_t> edited;
  std::map<std::uint32_t, std::set<std::size_t>> deleting;  // comment id -> deleting operations
  for (const auto& [op, e] : resolved) {
    const auto* t = std::get_if<ThreadAction>(&e);
    if (!t) continue;
    if (t->op.action == ThreadOp::Action::Edit && !edited.insert(t->op.comment_id).second) {
      return refuse(op, "edits a comment another operation edits");
    }
    if (t->op.action == ThreadOp::Action::Delete) {
      // A deletion is recorded for every id that with_replies returns, so an action on a reply
      // also meets the deletion of its thread.
      for (const auto c : comments->with_replies(t->op.comment_id)) deleting[c].insert(op);
    }
  }
  // The second pass lets an action clash with a deletion that comes after it in the plan.
  for (const auto& [op, e] : resolved) {
    const auto* t = std::get_if<ThreadAction>(&e);
    if (!t) continue;
    const auto at = deleting.find(t->op.comment_id);
    if (at == deleting.end()) continue;
    // A deletion must not clash with itself. If only operation 3 deletes comment 7, the set is
    // {3}: operation 3 passes, while operation 4 acting on 7 is refused. If 3 and 5 both delete
    // it, the set has two members and the first of them met is refused.
    const bool other = at->second.size() > 1 || !at->second.contains(op);
    if (other) return refuse(op, "acts on a comment another operation deletes");
  }
  return {};
}

// 9. Deleted paragraphs and edited ranges.
Check ConflictCheck::deleted_paragraphs_and_ranges() {
  for (const auto& [op, e] : resolved) {
    if (const auto* x = std::get_if<TextEdit>(&e)) {
      if (D.contains(x->paragraph)) return refuse(op, "edits text of a deleted paragraph");
      // Collected in resolved order; overlapping_edits sorts each list afterwards.
      ranges[x->paragraph].push_back(Triple{x->start, x->end, op});
    } else if (const auto* x = std::get_if<TextComment>(&e)) {
      if (D.contains(x->paragraph)) return refuse(op, "comments on a deleted paragraph");
    } else if (const auto* x = std::get_if<SpanComment>(&e)) {
      // The first deleted paragraph at or after the span's start settles it. With D = {4, 9}, a
      // span of 5 to 8 finds 9 and passes, while 5 to 9 is refused.
      const auto hit = D.lower_bound(x->first);
      if (hit != D.end() && *hit <= x->last) return refuse(op, "comments on a deleted paragraph");
    } else if (const auto* x = std::get_if<ParagraphInsertion>(&e)) {
      if (D.contains(x->anchor)) return refuse(op, "anchors a new paragraph on a deleted paragraph");
    } else if (const auto* x = std::get_if<PictureInsertion>(&e)) {
      if (D.contains(x->anchor)) return refuse(op, "anchors a new paragraph on a deleted paragraph");
    } else if (const auto* x = std::get_if<TableInsertion>(&e)) {
      if (D.contains(x->anchor)) return refuse(op, "anchors a new table on a deleted paragraph");
    } else if (const auto* x = std::get_if<RunFormatting>(&e)) {
      if (D.contains(x->paragraph)) return refuse(op, "formats text of a deleted paragraph");
    } else if (const auto* x = std::get_if<FootnoteInsertion>(&e)) {
      if (D.contains(x->paragraph)) return refuse(op, "adds a footnote to a deleted paragraph");
    } else if (const auto* x = std::get_if<ThreadAction>(&e)) {
      // Of the thread actions only replies are tested, and only when the paragraph of the
      // comment's reference is known.
      if (x->op.action == ThreadOp::Action::Reply && x->reference && D.contains(*x->reference)) {
        return refuse(op, "replies to a comment whose reference is in a deleted paragraph");
      }
    }
  }
  return {};
}

// 10. Overlapping edits.
Check ConflictCheck::overlapping_edits() {
  for (auto& [p, list] : ranges) {
    // Sorting by start, then end, puts an insertion ahead of a range that starts at the same
    // point. Comparing neighbours is then enough: a non-empty range that does not clash with its
    // successor ends at or before that start, and so before all later ones.
    std::stable_sort(list.begin(), list.end(), [](const Triple& a, const Triple& b) {
      return std::tie(a.start, a.end, a.op) < std::tie(b.start, b.end, b.op);
    });
    for (std::size_t k = 1; k < list.size(); ++k) {
      const Triple& prev = list[k - 1];
      const Triple& cur = list[k];
      // After [2, 6), an insertion at 4 clashes because 4 < 6, but a range [6, 9) only touches it
      // and passes. At an equal start only two non-empty ranges clash, so several insertions at 5
      // may stand beside a range [5, 8).
      const bool clash = cur.start > prev.start ? cur.start < prev.end
                                                : (cur.start == prev.start && cur.start < cur.end && prev.start < prev.end);
      if (clash) return refuse(cur.op, "overlaps an earlier edit's text range");
    }
  }
  return {};
}

// 11. Comments across edits.
Check ConflictCheck::comments_across_edits() {
  for (const auto& [op, e] : resolved) {
    const auto* c = std::get_if<TextComment>(&e);
    // Only the comment's two ends are tested, so a comment may enclose an edit or match it
    // exactly. Against an edit of [4, 9), a comment on [2, 6) is refused because 4 < 6 < 9, while
    // [4, 9) and [2, 12) pass.
    if (c && (strictly_inside(c->paragraph, c->start) || strictly_inside(c->paragraph, c->end))) {
      return refuse(op, "comment range cuts through an edited range");
    }
  }
  return {};
}

// 12. Run formats across edits.
Check ConflictCheck::run_formats_across_edits() {
  for (const auto& [op, e] : resolved) {
    const auto* f = std::get_if<RunFormatting>(&e);
    if (!f) continue;
    bool clash = false;
    if (const auto at = points.find(f->paragraph); at != points.end()) {
      // Finds the first insertion point beyond the format's start; it clashes only when it also
      // lies before the end, so insertions at either edge pass.
      const auto it = std::upper_bound(at->second.begin(), at->second.end(), f->start);
      clash = it != at->second.end() && *it < f->end;
    }
    if (const auto at = spans.find(f->paragraph); at != spans.end()) {
      const auto& v = at->second;
      // Here any shared text is a clash, even an edit wholly inside the formatted range. For a
      // format of [3, 7), the search skips [1, 3), whose end is not beyond 3; [6, 8) clashes
      // because 6 < 7, and [7, 9) does not.
      auto it = std::upper_bound(v.begin(), v.end(), f->start,
                                 [](std::size_t value, const auto& r) { return value < r.second; });
      clash = clash || (it != v.end() && it->first < f->end);
    }
    if (clash) return refuse(op, "formats text another operation changes");
  }
  return {};
}

// 13. Section setups.
Check ConflictCheck::section_setups() {
  std::set<NodeId> set_up;
  // An entry without a node cannot go into the set, so this flag records that such a section was
  // already set up.
  bool final_without_node = false;
  for (const auto& [op, e] : resolved) {
    const auto* s = std::get_if<SectionSetup>(&e);
    if (!s) continue;
    // All sections of the operation are tested before any is recorded, so an operation never
    // clashes with its own entries.
    for (const auto& [node, g] : s->sections) {
      if ((node && set_up.contains(*node)) || (!node && final_without_node)) {
        return refuse(op, "sets up a section another operation sets up");
      }
    }
    for (const auto& [node, g] : s->sections) {
      if (node) set_up.insert(*node);
      else final_without_node = true;
    }
  }
  return {};
}

// 14. Footnotes inside edits.
Check ConflictCheck::footnotes_inside_edits() {
  for (const auto& [op, e] : resolved) {
    const auto* f = std::get_if<FootnoteInsertion>(&e);
    // A footnote at either edge of an edited range passes, as does one at an insertion point,
    // because only non-empty ranges are searched.
    if (f && strictly_inside(f->paragraph, f->position)) {
      return refuse(op, "puts a footnote inside text another operation changes");
    }
  }
  return {};
}

// Keeps the order of the sorted lists, so spans and points come out sorted too. Until this has run
// both are empty and the steps that search them would find no clash.
void ConflictCheck::index_ranges() {
  for (const auto& [p, list] : ranges) {
    for (const auto& t : list) {
      if (t.start < t.end) spans[p].emplace_back(t.start, t.end);
      else points[p].push_back(t.start);
    }
  }
}

// A non-empty range with s < x < e.
bool ConflictCheck::strictly_inside(std::size_t p, std::size_t x) const {
  const auto at = spans.find(p);
  if (at == spans.end()) return false;
  // Searching by range end works because disjoint sorted ranges also have ascending ends. With [2,
  // 5) and [8, 12), x = 10 reaches the second range and is inside; x = 8 reaches it too but equals
  // its start, so it counts as outside.
  const auto& v = at->second;
  auto it = std::upper_bound(v.begin(), v.end(), x, [](std::size_t value, const auto& r) { return value < r.second; });
  // it: the first range whose end exceeds x.
  return it != v.end() && it->first < x;
}

}  // namespace

// The checker lives only for this call and changes nothing in the transaction; its working sets
// are built afresh each time.
std::expected<void, EditError> Transaction::check_conflicts() const { return ConflictCheck(*this).run(); }

}  // namespace edit
