// The keep road's emission: the resolved entries written into the unsettled
// document as revisions in place, pass by pass, every revision drawing its
// id from the run's one stamp in the order the passes make them.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_set>
#include <variant>

#include "edit/builders.h"
#include "edit/schedule.h"
#include "edit/tracked.h"
#include "edit/transaction.h"
#include "markdown/xml.h"
#include "namespaces.h"
#include "util/stop.h"

namespace edit::tracked {
namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

inspect::Projection project(const Dom& dom, NodeId paragraph) { return inspect::project_paragraph(dom, paragraph); }

// Splits the run of the first text piece that holds at strictly inside it.
void split_inside(Dom& dom, NodeId paragraph, std::size_t at) {
  const auto pr = project(dom, paragraph);
  for (const auto& s : pr.segments) {
    if (s.start < at && at < s.end) {
      split_run_at(dom, s, at);
      return;
    }
  }
}

// Cuts the paragraph's runs so that the pieces of [start, end) (text and
// one-character pieces alike) stand in runs that hold nothing else but
// their properties; returns those runs in order, each once.
std::vector<NodeId> cut_range(Dom& dom, NodeId paragraph, std::size_t start, std::size_t end) {
  split_inside(dom, paragraph, start);
  split_inside(dom, paragraph, end);
  for (;;) {
    const auto pr = project(dom, paragraph);
    std::vector<const inspect::Segment*> pieces;
    std::unordered_set<NodeId> nodes;
    for (const auto& s : pr.segments) {
      if (start <= s.start && s.start < s.end && s.end <= end) {
        pieces.push_back(&s);
        nodes.insert(s.node);
      }
    }
    const inspect::Segment* mixed = nullptr;
    for (const auto* s : pieces) {
      for (const NodeId c : dom.elements(s->run)) {
        if (!dom.name_is(c, W::r_pr()) && !nodes.contains(c)) mixed = s;
      }
      if (mixed) break;
    }
    if (mixed) {
      isolate(dom, mixed->run, mixed->node);
      continue;
    }
    std::vector<NodeId> runs;
    for (const auto* s : pieces) {
      if (runs.empty() || runs.back() != s->run) {
        if (std::find(runs.begin(), runs.end(), s->run) == runs.end()) runs.push_back(s->run);
      }
    }
    return runs;
  }
}

// Where a new w:ins goes: beside the anchor, after or before it.
struct Place {
  std::optional<NodeId> anchor;
  bool after = true;
  std::optional<NodeId> source;  // the run whose properties the new text takes
};

bool is_paragraph_child(const Dom& dom, NodeId node, NodeId paragraph) { return dom.parent(node) == paragraph; }

// Deletes the runs of [start, end) as tracked deletions; the new text goes
// after the last one.
Place delete_range(Dom& dom, NodeId paragraph, std::size_t start, std::size_t end, Stamp& stamp,
                   std::set<NodeId>& made) {
  const auto runs = cut_range(dom, paragraph, start, end);
  std::vector<std::vector<NodeId>> groups;
  for (const NodeId r : runs) {
    if (!groups.empty() && dom.next_element(groups.back().back()) == std::optional<NodeId>(r)) {
      groups.back().push_back(r);
    } else {
      groups.push_back({r});
    }
  }
  Place place;
  for (const auto& g : groups) {
    place.anchor = wrap_deleted(dom, g, stamp);
    made.insert(*place.anchor);
  }
  if (!runs.empty()) place.source = runs.front();
  return place;
}

// The run new text at position joins. A text piece standing directly in the
// paragraph counts; failing both, a piece in a revision this emission wrote
// (an insertion at the start of a replaced range) counts, the new text then
// going beside that revision.
Place insertion_point(Dom& dom, NodeId paragraph, std::size_t position, bool join_previous,
                      const std::set<NodeId>& made) {
  {
    const auto pr = project(dom, paragraph);
    const inspect::Segment* cut = insertion_segment(pr.segments, position, join_previous);
    if (!cut) return {};
    split_run_at(dom, *cut, position);
  }
  const auto pr = project(dom, paragraph);
  const inspect::Segment* a = nullptr;
  const inspect::Segment* b = nullptr;
  for (const auto& s : pr.segments) {
    if (s.end == position && s.start < s.end) a = &s;
  }
  for (const auto& s : pr.segments) {
    if (s.start == position && s.end > position) {
      b = &s;
      break;
    }
  }
  auto counts = [&](const inspect::Segment* s) {
    return s && s->kind == inspect::SegmentKind::Text && s->top_level && is_paragraph_child(dom, s->run, paragraph);
  };
  auto ours = [&](const inspect::Segment* s) -> std::optional<NodeId> {
    if (!s || s->kind != inspect::SegmentKind::Text) return std::nullopt;
    const auto parent = dom.parent(s->run);
    if (parent && made.contains(*parent)) return parent;
    return std::nullopt;
  };
  const inspect::Segment* first = join_previous ? a : b;
  const inspect::Segment* second = join_previous ? b : a;
  for (const auto* s : {first, second}) {
    if (!counts(s)) continue;
    isolate(dom, s->run, s->node);
    return Place{s->run, s == a, s->run};
  }
  for (const auto* s : {first, second}) {
    if (const auto revision = ours(s)) return Place{*revision, s == a, s->run};
  }
  return {};
}

// The new text as one inserted run beside the place (at the paragraph's end
// without an anchor).
void insert_text(Dom& dom, NodeId paragraph, const TextEdit& edit, const Place& place, Stamp& stamp,
                 std::set<NodeId>& made) {
  const NodeId run = dom.new_element(W::r());
  std::optional<NodeId> rpr;
  if (place.source) {
    if (const auto own = dom.element(*place.source, W::r_pr())) rpr = clean_rpr(dom, *own);
  }
  if (!rpr && edit.format) rpr = dom.new_element(W::r_pr());
  if (rpr && edit.format) apply_run_format(dom, *rpr, *edit.format);
  if (rpr && !dom.elements(*rpr).empty()) dom.add(run, *rpr);
  const NodeId t = dom.new_element(W::t());
  dom.add(run, t);
  write_text_new_in(dom, t, edit.text, 0, edit.text.size());
  const NodeId ins = stamp.container(dom, W::ins());
  dom.add(ins, run);
  made.insert(ins);
  if (!place.anchor) {
    dom.add(paragraph, ins);
  } else if (place.after) {
    dom.add_after_self(*place.anchor, ins);
  } else {
    dom.add_before_self(*place.anchor, ins);
  }
}

// A run format over [start, end) as formatting changes: each run of the
// range keeps its old properties in a w:rPrChange (one already there keeps
// the older ones).
void format_runs(Dom& dom, NodeId paragraph, std::size_t start, std::size_t end, const RunFormat& format,
                 Stamp& stamp) {
  if (start >= end) return;
  for (const NodeId run : cut_range(dom, paragraph, start, end)) {
    NodeId rpr;
    if (const auto own = dom.element(run, W::r_pr())) {
      rpr = *own;
    } else {
      rpr = dom.new_element(W::r_pr());
      dom.add_first(run, rpr);
    }
    if (dom.element(rpr, W::r_pr_change())) {
      apply_run_format(dom, rpr, format);
      continue;
    }
    const NodeId before = clean_rpr(dom, rpr);
    apply_run_format(dom, rpr, format);
    const NodeId change = stamp.container(dom, W::r_pr_change());
    dom.add(change, before);
    dom.add(rpr, change);
  }
}

bool is_redaction(const Transaction& t, std::size_t op) {
  return std::holds_alternative<Redact>(t.plan->operations.at(op).kind);
}

// Pass 1: the text edits, run formats and comments of every paragraph that
// has any, in paragraph order; a paragraph's edits from the last to the
// first, then its run formats in plan order, then its comment anchors.
void text_pass(Transaction& t, const std::map<std::size_t, std::uint32_t>& comment_ids, Stamp& stamp) {
  Dom& dom = t.opened.dom;
  std::map<std::size_t, std::vector<ScheduledEdit>> edits;
  std::map<std::size_t, std::vector<CommentRange>> comments;
  std::map<std::size_t, std::vector<const RunFormatting*>> formats;
  for (const auto& [op, entry] : t.resolved) {
    if (const auto* e = std::get_if<TextEdit>(&entry)) {
      edits[e->paragraph].push_back(ScheduledEdit{e, op});
    } else if (const auto* c = std::get_if<TextComment>(&entry)) {
      comments[c->paragraph].push_back(CommentRange{c->start, c->end, op});
    } else if (const auto* f = std::get_if<RunFormatting>(&entry)) {
      formats[f->paragraph].push_back(f);
    }
  }
  std::set<std::size_t> visit;
  for (const auto& [p, _] : edits) visit.insert(p);
  for (const auto& [p, _] : comments) visit.insert(p);
  for (const auto& [p, _] : formats) visit.insert(p);
  for (const std::size_t p : visit) {
    const NodeId node = t.paragraphs.at(p);
    std::vector<ScheduledEdit> list;
    if (const auto it = edits.find(p); it != edits.end()) list = std::move(it->second);
    sort_schedule(list);
    std::set<NodeId> made;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      const TextEdit& e = *it->edit;
      if (is_redaction(t, it->op)) {
        const auto pr = project(dom, node);
        apply_text_edit(dom, pr.segments, e.start, e.end, e.text, e.join_previous);
        continue;
      }
      Place place = e.start < e.end ? delete_range(dom, node, e.start, e.end, stamp, made)
                                    : insertion_point(dom, node, e.start, e.join_previous, made);
      if (e.text.empty()) continue;
      // An insertion point no text may join writes nothing.
      if (e.start == e.end && !place.anchor) continue;
      insert_text(dom, node, e, place, stamp, made);
    }
    if (const auto it = formats.find(p); it != formats.end()) {
      for (const RunFormatting* f : it->second) {
        const auto [s, end] = moved_stretch(list, f->start, f->end);
        format_runs(dom, node, s, end, f->format, stamp);
      }
    }
    std::vector<CommentRange> here;
    if (const auto it = comments.find(p); it != comments.end()) here = std::move(it->second);
    for (const auto& c : comment_ranges(list, here)) {
      if (const auto id = comment_ids.find(c.op); id != comment_ids.end()) {
        anchor_comment(dom, node, c.start, c.end, id->second);
      }
    }
  }
}

// The paragraph's properties as they are, for a w:pPrChange.
NodeId snapshot(Dom& dom, NodeId paragraph) {
  const auto ppr = dom.element(paragraph, W::p_pr());
  const NodeId copy = ppr ? dom.clone_subtree(*ppr) : dom.new_element(W::p_pr());
  for (const NodeId c : dom.elements(copy)) {
    if (dom.name_is(c, W::r_pr()) || dom.name_is(c, W::sect_pr()) || dom.name_is(c, W::p_pr_change())) dom.remove(c);
  }
  return copy;
}

bool has_change_record(const Dom& dom, NodeId paragraph) {
  const auto ppr = dom.element(paragraph, W::p_pr());
  return ppr && dom.element(*ppr, W::p_pr_change());
}

void record_change(Dom& dom, NodeId paragraph, NodeId before, Stamp& stamp) {
  const NodeId ppr = paragraph_properties(dom, paragraph);
  const NodeId change = stamp.container(dom, W::p_pr_change());
  dom.add(change, before);
  insert_ppr_child(dom, ppr, change);
}

// Pass 3: new paragraphs, tables of contents, tables and pictures, in plan
// order, each beside its anchor; several after one anchor stand in plan
// order.
void block_pass(Transaction& t, const std::map<std::size_t, std::uint32_t>& comment_ids, Stamp& stamp,
                std::vector<NodeId>& tables) {
  Dom& dom = t.opened.dom;
  std::map<std::size_t, NodeId> placed_after;
  for (const auto& [op, entry] : t.resolved) {
    std::vector<NodeId> blocks;
    std::size_t anchor = 0;
    Side side = Side::After;
    bool commented = false;
    if (const auto* n = std::get_if<ParagraphInsertion>(&entry)) {
      if (n->toc) {
        blocks = toc_paragraphs(dom, n->toc->title, n->toc->levels);
      } else {
        blocks.push_back(build_paragraph(dom, t.paragraphs.at(n->like), n->runs, n->style));
        commented = n->comment.has_value();
      }
      for (const NodeId b : blocks) insert_paragraph_content(dom, b, stamp);
      anchor = n->anchor;
      side = n->side;
    } else if (const auto* tb = std::get_if<TableInsertion>(&entry)) {
      const NodeId table =
          structural::build_table(dom, t.paragraphs.at(tb->anchor), tb->rows, tb->header_row, tb->widths, tb->style);
      if (!tb->style_defined) t.new_styles.insert(tb->style);
      for (const NodeId row : dom.elements(table, W::tr())) {
        NodeId trpr;
        if (const auto own = dom.element(row, W::tr_pr())) {
          trpr = *own;
        } else {
          trpr = dom.new_element(W::tr_pr());
          if (const auto ex = dom.element(row, W::name("tblPrEx"))) {
            dom.add_after_self(*ex, trpr);
          } else {
            dom.add_first(row, trpr);
          }
        }
        dom.add(trpr, stamp.container(dom, W::ins()));
        for (const NodeId p : dom.descendants(row, W::p())) insert_paragraph_content(dom, p, stamp);
      }
      tables.push_back(table);
      blocks.push_back(table);
      anchor = tb->anchor;
      side = tb->side;
    } else if (const auto* pic = std::get_if<PictureInsertion>(&entry)) {
      // The same package and ids as the clean copy's run, which found room.
      auto made = t.picture_paragraph(*pic);
      if (!made) util::stop::fail("the clean copy placed the same picture: " + made.error().message);
      insert_paragraph_content(dom, *made, stamp);
      blocks.push_back(*made);
      anchor = pic->anchor;
      side = pic->side;
    } else {
      continue;
    }
    const NodeId at = t.paragraphs.at(anchor);
    for (const NodeId b : blocks) {
      if (side == Side::After) {
        const auto it = placed_after.find(anchor);
        dom.add_after_self(it == placed_after.end() ? at : it->second, b);
        placed_after[anchor] = b;
      } else {
        dom.add_before_self(at, b);
      }
    }
    const auto id = comment_ids.find(op);
    if (commented && id != comment_ids.end()) {
      anchor_comment(dom, blocks.back(), 0, project(dom, blocks.back()).text.size(), id->second);
    }
  }
}

void format_pass(Transaction& t, Stamp& stamp) {
  Dom& dom = t.opened.dom;
  for (const auto& [op, entry] : t.resolved) {
    const auto* f = std::get_if<ParagraphFormat>(&entry);
    if (!f) continue;
    const NodeId p = t.paragraphs.at(f->paragraph);
    const bool tracked = has_change_record(dom, p);
    const std::optional<NodeId> before = tracked ? std::nullopt : std::optional<NodeId>(snapshot(dom, p));
    format_paragraph(dom, p, f->style, f->alignment, f->line_spacing, f->space_before, f->space_after);
    if (before) record_change(dom, p, *before, stamp);
  }
}

void list_pass(Transaction& t, Stamp& stamp) {
  Dom& dom = t.opened.dom;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> next;
  for (const auto& [op, entry] : t.resolved) {
    const auto* l = std::get_if<ListEntry>(&entry);
    if (!l) continue;
    if (!next) next = structural::next_numbering_ids(t.opened);
    auto& [abstract_id, num_id] = *next;
    std::string id_text;
    if (l->continues) {
      id_text = *l->continues;
    } else {
      t.new_abstract_nums.push_back(
          markdown::xml::abstract_num(abstract_id, static_cast<markdown::xml::Kind>(static_cast<int>(l->kind))));
      t.new_nums.push_back(markdown::xml::num(num_id, abstract_id, std::nullopt));
      id_text = std::to_string(num_id);
      if (abstract_id != UINT32_MAX) ++abstract_id;
      if (num_id != UINT32_MAX) ++num_id;
    }
    for (const std::size_t k : l->paragraphs) {
      const NodeId p = t.paragraphs.at(k);
      const bool tracked = has_change_record(dom, p);
      const std::optional<NodeId> before = tracked ? std::nullopt : std::optional<NodeId>(snapshot(dom, p));
      const bool styled = structural::number_paragraph(dom, p, l->level, id_text, l->style);
      if (before) record_change(dom, p, *before, stamp);
      if (styled && l->create_style) t.new_styles.insert(l->style);
    }
  }
}

void merge_pass(Transaction& t, Stamp& stamp) {
  Dom& dom = t.opened.dom;
  std::vector<const Merge*> merges;
  for (const auto& [op, entry] : t.resolved) {
    if (const auto* m = std::get_if<Merge>(&entry)) merges.push_back(m);
  }
  std::stable_sort(merges.begin(), merges.end(), [](const Merge* a, const Merge* b) { return a->paragraph < b->paragraph; });
  for (const Merge* m : merges) {
    const NodeId p = t.paragraphs.at(m->paragraph);
    if (!m->separator.empty()) {
      const NodeId run = dom.new_element(W::r());
      const auto kids = dom.elements(p);
      if (!kids.empty()) {
        if (const auto rpr = dom.element(kids.back(), W::r_pr())) dom.add(run, clean_rpr(dom, *rpr));
      }
      const NodeId text = dom.new_element(W::t());
      dom.add(run, text);
      set_text(dom, text, m->separator);
      const NodeId ins = stamp.container(dom, W::ins());
      dom.add(ins, run);
      dom.add(p, ins);
    }
    mark(dom, p, W::del(), stamp);
  }
}

// Pass 7. The mark deleted with a paragraph that no paragraph follows is the
// one of the paragraph before it, passing over marks already deleted and
// paragraphs the plan deletes too, so that accepting removes every deleted
// paragraph whatever the plan's order; its own when only a table follows and
// no such paragraph stands before it.
void deletion_pass(Transaction& t, const std::map<std::size_t, std::uint32_t>& comment_ids, Stamp& stamp) {
  Dom& dom = t.opened.dom;
  std::unordered_set<NodeId> deleted;
  for (const auto& [op, entry] : t.resolved) {
    if (const auto* d = std::get_if<ParagraphDeletion>(&entry)) deleted.insert(t.paragraphs.at(d->paragraph));
  }
  for (const auto& [op, entry] : t.resolved) {
    const auto* d = std::get_if<ParagraphDeletion>(&entry);
    if (!d) continue;
    const NodeId p = t.paragraphs.at(d->paragraph);
    if (const auto id = comment_ids.find(op); id != comment_ids.end()) {
      anchor_comment(dom, p, 0, project(dom, p).text.size(), id->second);
    }
    delete_runs(dom, p, stamp);
    std::optional<NodeId> chosen;
    const auto next = dom.next_element(p);
    if (next && dom.name_is(*next, W::p())) {
      chosen = p;
    } else {
      for (auto prev = previous_paragraph(dom, p); prev; prev = previous_paragraph(dom, *prev)) {
        if (deleted.contains(*prev) || mark_has(dom, *prev, {"del", "moveFrom"})) continue;
        chosen = prev;
        break;
      }
      // Before a table with no paragraph left in front, its own mark goes,
      // or accepting would keep it as an empty paragraph.
      if (!chosen && next && dom.name_is(*next, W::tbl())) chosen = p;
    }
    if (chosen) mark(dom, *chosen, W::del(), stamp);
  }
}

}  // namespace

std::vector<NodeId> emit(Transaction& t, const std::map<std::size_t, std::uint32_t>& comment_ids, Stamp& stamp) {
  Dom& dom = t.opened.dom;
  std::vector<NodeId> tables;
  text_pass(t, comment_ids, stamp);
  for (const auto& [op, entry] : t.resolved) {
    const auto* s = std::get_if<SpanComment>(&entry);
    if (!s) continue;
    if (const auto id = comment_ids.find(op); id != comment_ids.end()) {
      anchor_span(dom, t.paragraphs.at(s->first), t.paragraphs.at(s->last), id->second);
    }
  }
  block_pass(t, comment_ids, stamp, tables);
  format_pass(t, stamp);
  list_pass(t, stamp);
  merge_pass(t, stamp);
  deletion_pass(t, comment_ids, stamp);
  return tables;
}

}  // namespace edit::tracked
