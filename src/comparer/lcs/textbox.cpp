#include "comparer/lcs/textbox.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "comparer/driver.h"
#include "comparer/input/shape_look.h"
#include "comparer/tables.h"
#include "namespaces.h"
#include "revision_processor/pipeline.h"
#include "revision_processor/rejection.h"
#include "revision_processor/tracked.h"
#include "xmllinq/serialize.h"

namespace comparer::textbox {

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

struct Names {
  XName p = namespaces::W::name("p");
  XName r = namespaces::W::name("r");
  XName r_pr = namespaces::W::name("rPr");
  XName p_pr = namespaces::W::name("pPr");
  XName t = namespaces::W::name("t");
  XName del_text = namespaces::W::name("delText");
  XName xml_space = XName::get("space", xmllinq::XML_NS);
  XName ins = namespaces::W::name("ins");
  XName del = namespaces::W::name("del");
  XName drawing = namespaces::W::name("drawing");
  XName pict = namespaces::W::name("pict");
  XName txbx = namespaces::W::name("txbxContent");
  XName body = namespaces::W::name("body");
  XName sect_pr = namespaces::W::name("sectPr");
  XName hdr = namespaces::W::name("hdr");
  XName alternate = namespaces::MC::name("AlternateContent");
};

const Names& names() {
  static const Names n;
  return n;
}

bool named(const Dom& dom, NodeId e, const XName& n) { return dom.is_element(e) && dom.name_is(e, n); }

bool has_child_element(const Dom& dom, NodeId e) {
  for (const auto c : dom.children(e))
    if (dom.is_element(c)) return true;
  return false;
}

struct GraphicRun {
  NodeId run;
  NodeId graphic;
};

// The graphic runs directly inside the given wrappers, in order.
std::vector<GraphicRun> graphic_runs(const Dom& dom, const std::vector<NodeId>& wrappers) {
  const auto& n = names();
  std::vector<GraphicRun> out;
  for (const auto w : wrappers) {
    for (const auto r : dom.children(w)) {
      if (!named(dom, r, n.r)) continue;
      std::optional<NodeId> only;
      std::size_t count = 0;
      for (const auto c : dom.children(r)) {
        if (!dom.is_element(c) || dom.name_is(c, n.r_pr)) continue;
        ++count;
        only = c;
      }
      if (count == 1 && (dom.name_is(*only, n.alternate) || dom.name_is(*only, n.drawing) ||
                         dom.name_is(*only, n.pict)))
        out.push_back({r, *only});
    }
  }
  return out;
}

// The nested comparison of one pair of text-box stories (as story makes
// them): the elements of the result body, or none when there is nothing to
// splice.
std::optional<std::vector<NodeId>> compare_stories(Dom& dom, NodeId old_story, NodeId new_story,
                                                   const DuzAzizazuvSettings& settings) {
  const auto& n = names();
  const auto result =
      try_compare_bodies_faithful_with_notes(dom, old_story, new_story, old_story, new_story, settings, std::nullopt);
  // A nested comparison without notes has nothing to renumber; should it
  // refuse the content anyway, the pair stays as it was.
  if (!result) return std::nullopt;
  const auto body = dom.element(*result, n.body);
  if (!body) return std::nullopt;
  std::vector<NodeId> out;
  for (const auto c : dom.children(*body))
    if (dom.is_element(c) && !dom.name_is(c, n.sect_pr)) out.push_back(c);
  if (out.empty()) return std::nullopt;
  return out;
}

// A deep copy of node of the Dom from, made in to (detached; its ids in
// document order, as a copy within one Dom has them).
NodeId copy_between(const Dom& from, NodeId node, Dom& to) {
  auto shell = [&](NodeId n) {
    const xmllinq::NodeData& d = from.node(n);
    switch (d.kind()) {
      case xmllinq::NodeKind::Text: return to.new_text(d.text());
      case xmllinq::NodeKind::Comment: return to.new_comment(d.text());
      case xmllinq::NodeKind::ProcessingInstruction: return to.new_pi(d.pi()->target, d.pi()->data);
      case xmllinq::NodeKind::Document: return to.new_document(from.declaration(n));
      case xmllinq::NodeKind::Element: break;
    }
    const NodeId e = to.new_element(d.name());
    for (const auto& a : d.attributes()) to.set_attribute_value(e, a.name(), a.value());
    return e;
  };
  const NodeId root = shell(node);
  // Pairs of a source node's child still to copy and the copy it goes under,
  // the next in document order last.
  std::vector<std::pair<NodeId, NodeId>> todo;
  auto push_children = [&](NodeId source, NodeId copy) {
    const auto kids = from.children(source);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) todo.emplace_back(*it, copy);
  };
  push_children(node, root);
  while (!todo.empty()) {
    const auto [source, parent] = todo.back();
    todo.pop_back();
    const NodeId copy = shell(source);
    to.add(parent, copy);
    push_children(source, copy);
  }
  return root;
}

void remove_deleted_run(Dom& dom, NodeId run) {
  const auto parent = dom.parent(run);
  dom.remove(run);
  if (parent && !has_child_element(dom, *parent)) dom.remove(*parent);
}

void unwrap_inserted_run(Dom& dom, NodeId run) {
  const auto P = dom.parent(run);
  if (!P) return;
  const auto siblings = dom.nodes_after_self(run);
  if (!siblings.empty()) {
    const NodeId second = dom.new_element(dom.name_ref(*P));
    for (const auto& a : dom.attributes(*P)) dom.set_attribute_value(second, a.first, a.second);
    for (const auto s : siblings) {
      dom.remove(s);
      dom.add(second, s);
    }
    dom.add_after_self(*P, second);
  }
  dom.remove(run);
  dom.add_after_self(*P, run);
  if (!has_child_element(dom, *P)) dom.remove(*P);
}

// The text of the single w:delText of a run holding nothing else, when the
// run and the element carry no attribute but xml:space.
std::optional<NodeId> sole_deleted_text(const Dom& dom, NodeId run) {
  const auto& n = names();
  if (!dom.attrs(run).empty()) return std::nullopt;
  const auto kids = dom.children(run);
  if (kids.size() != 1 || !named(dom, kids[0], n.del_text)) return std::nullopt;
  for (const auto& a : dom.attrs(kids[0]))
    if (!a.name().eq(n.xml_space)) return std::nullopt;
  const auto texts = dom.children(kids[0]);
  if (texts.size() != 1 || dom.node(texts[0]).kind() != xmllinq::NodeKind::Text) return std::nullopt;
  return kids[0];
}

// The deleted text of a paragraph that is one deleted run of plain text
// behind a deleted mark and nothing else, as a deleted drawing's text box
// holds it.
std::optional<NodeId> plainly_deleted_paragraph(const Dom& dom, NodeId p) {
  const auto& n = names();
  if (!named(dom, p, n.p) || !dom.attrs(p).empty()) return std::nullopt;
  const auto kids = dom.children(p);
  if (kids.size() != 2 || !named(dom, kids[0], n.p_pr) || !named(dom, kids[1], n.del)) return std::nullopt;
  const auto bare_only_child = [&](NodeId e, const XName& name) -> std::optional<NodeId> {
    if (!dom.attrs(e).empty()) return std::nullopt;
    const auto c = dom.children(e);
    if (c.size() != 1 || !named(dom, c[0], name)) return std::nullopt;
    return c[0];
  };
  const auto r_pr = bare_only_child(kids[0], n.r_pr);
  if (!r_pr) return std::nullopt;
  const auto mark = bare_only_child(*r_pr, n.del);
  if (!mark || !dom.children(*mark).empty()) return std::nullopt;
  const auto runs = dom.children(kids[1]);
  if (runs.size() != 1 || !named(dom, runs[0], n.r)) return std::nullopt;
  return sole_deleted_text(dom, runs[0]);
}

// The rejected story of a text box whose every paragraph is plainly deleted,
// built directly: it is what the full rejection gives such content, without
// the revision passes' fixed cost for each text box.
std::optional<NodeId> rejected_plain_deletion(Dom& dom, NodeId text_box_content) {
  const auto& n = names();
  std::vector<NodeId> texts;
  for (const auto c : dom.children(text_box_content)) {
    if (!dom.is_element(c)) continue;
    const auto t = plainly_deleted_paragraph(dom, c);
    if (!t) return std::nullopt;
    texts.push_back(*t);
  }
  if (texts.empty()) return std::nullopt;
  const NodeId root = dom.new_element(n.hdr);
  for (const auto t : texts) {
    const NodeId p = dom.new_element(n.p);
    dom.add(root, p);
    // The mark's properties stay, emptied of the deletion.
    const NodeId p_pr = dom.new_element(n.p_pr);
    dom.add(p, p_pr);
    dom.add(p_pr, dom.new_element(n.r_pr));
    const NodeId r = dom.new_element(n.r);
    dom.add(p, r);
    const NodeId wt = dom.new_element(n.t);
    for (const auto& a : dom.attrs(t)) dom.set_attribute_value(wt, a.name(), a.value());
    dom.add(r, wt);
    dom.add(wt, dom.new_text(dom.node(dom.children(t)[0]).text()));
  }
  return root;
}

}  // namespace

std::vector<std::vector<NodeId>> revision_clusters(const Dom& dom, NodeId paragraph) {
  const auto& n = names();
  std::vector<std::vector<NodeId>> out;
  std::vector<NodeId> cur;
  bool has_ins = false, has_del = false;
  auto close = [&] {
    if (has_ins && has_del) out.push_back(cur);
    cur.clear();
    has_ins = has_del = false;
  };
  for (const auto c : dom.children(paragraph)) {
    if (!dom.is_element(c)) continue;
    if (dom.name_is(c, n.ins)) {
      cur.push_back(c);
      has_ins = true;
    } else if (dom.name_is(c, n.del)) {
      cur.push_back(c);
      has_del = true;
    } else {
      close();
    }
  }
  close();
  return out;
}

std::string shell(Dom& dom, NodeId graphic) {
  const auto& n = names();
  const NodeId copy = dom.clone_subtree(graphic);
  for (const auto t : dom.descendants(copy, n.txbx)) {
    const std::vector<NodeId> kids(dom.children(t).begin(), dom.children(t).end());
    for (const auto k : kids) dom.remove(k);
  }
  for (const auto e : dom.descendants_and_self(copy)) {
    if (!dom.is_element(e)) continue;
    std::vector<XName> drop;
    // A click link's relationship id names where the drawing leads: the ids
    // of both inputs read alike by then. Other ids (a chart's or a
    // picture's part) are numbered apart in each document.
    const auto element = dom.name(e);
    const bool click = element && (element->local() == "hlinkClick" || element->local() == "hlinkHover");
    for (const auto& a : dom.attrs(e)) {
      const auto local = a.name().local();
      if ((local == "id" && !(click && a.name().ns() == tables::ns_uri(tables::Ns::R))) || local == "spid" ||
          (local == "type" && a.value().starts_with('#')))
        drop.push_back(a.name());
    }
    for (const auto& d : drop) dom.set_attribute_value(e, d, std::nullopt);
  }
  return xmllinq::serialize::serialize_element(dom, copy);
}

NodeId story(Dom& dom, NodeId text_box_content, bool accept) {
  if (!accept)
    if (const auto plain = rejected_plain_deletion(dom, text_box_content)) return *plain;
  auto resolve = [accept](Dom& in, NodeId root) {
    return accept ? revision_processor::accept_revisions_for_part_content(in, root)
                  : revision_processor::reject_revisions_document(in, root);
  };
  bool tracked = false;
  for (const auto c : dom.children(text_box_content))
    tracked = tracked || (dom.is_element(c) && revision_processor::element_has_tracked_revisions::walk(dom, c));
  if (!tracked) {
    const NodeId root = dom.new_element(names().hdr);
    for (const auto c : dom.children(text_box_content))
      if (dom.is_element(c)) dom.add(root, dom.clone_subtree(c));
    return resolve(dom, root);
  }
  // The revision passes keep tables as large as the Dom they work in: the
  // few paragraphs of a text box are resolved in a Dom of their own, so that
  // a story with many text boxes does not pay for the whole document with
  // each of them.
  Dom scratch;
  const NodeId root = scratch.new_element(names().hdr);
  for (const auto c : dom.children(text_box_content))
    if (dom.is_element(c)) scratch.add(root, copy_between(dom, c, scratch));
  return copy_between(scratch, resolve(scratch, root), dom);
}

namespace {

// One nested comparison: a pair of text-box stories (detached in the
// story's tree), compared in a tree of their own, and the elements of the
// result body there.
struct BoxTask {
  NodeId old_story{};
  NodeId new_story{};
  std::optional<Dom> scratch;
  std::optional<std::vector<NodeId>> result;
};

// A deleted drawing paired with an inserted one: its text boxes' tasks
// (none for a pair of empty boxes), the tasks made up to its own, and the
// runs that hold the two.
struct Merge {
  NodeId deleted_run{};
  NodeId inserted_run{};
  std::vector<NodeId> inserted_boxes;
  std::vector<std::optional<std::size_t>> tasks;
  std::size_t tasks_end = 0;
};

// Threads that compare boxes besides the caller, at most.
constexpr unsigned MAX_BOX_HELPERS = 5;

// Tasks compared before their merges are made and their trees dropped: a
// story with thousands of changed text boxes holds a bounded number of
// trees at once.
constexpr std::size_t BOX_BATCH = 64;

// Whether this thread is comparing boxes for another.
thread_local bool box_helper = false;

// Compares every task, on a few threads when there are several: each
// copies its stories out of dom, which nothing changes meanwhile, and
// compares them in its own tree. The comparisons nest as deep as the
// caller's would. A failure is raised as the first failing task's, as
// comparing them in order would raise it.
void run_tasks(const Dom& dom, std::deque<BoxTask>& tasks, std::size_t first, std::size_t last,
               const DuzAzizazuvSettings& settings) {
  const int depth = comparison_depth();
  std::atomic<std::size_t> next{first};
  std::vector<std::exception_ptr> errors(last - first);
  auto work = [&] {
    const ComparisonDepthScope nested(depth);
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < last;) {
      try {
        BoxTask& task = tasks[i];
        Dom& scratch = task.scratch.emplace();
        const NodeId old_story = copy_between(dom, task.old_story, scratch);
        const NodeId new_story = copy_between(dom, task.new_story, scratch);
        task.result = compare_stories(scratch, old_story, new_story, settings);
      } catch (...) {
        errors[i - first] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  if (!box_helper && last - first > 1) {
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t wanted = std::min<std::size_t>({last - first - 1, cores - 1, MAX_BOX_HELPERS});
    try {
      helpers.reserve(wanted);
      for (std::size_t h = 0; h < wanted; ++h)
        helpers.emplace_back([&] {
          box_helper = true;
          work();
        });
    } catch (...) {
      // Fewer threads: the caller compares what they leave.
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

// Splices a merge's compared boxes into the inserted drawing, removes the
// deleted one and lifts the inserted one out of its insertion; a merge any
// of whose boxes the comparison refused stays as it was.
void apply_merge(Dom& dom, const Merge& merge, const std::deque<BoxTask>& tasks) {
  if (std::any_of(merge.tasks.begin(), merge.tasks.end(), [&](const auto& t) { return t && !tasks[*t].result; }))
    return;
  for (std::size_t m = 0; m < merge.inserted_boxes.size(); ++m) {
    if (!merge.tasks[m]) continue;
    const NodeId box = merge.inserted_boxes[m];
    const BoxTask& task = tasks[*merge.tasks[m]];
    const std::vector<NodeId> kids(dom.children(box).begin(), dom.children(box).end());
    for (const auto kid : kids) dom.remove(kid);
    for (const auto e : *task.result) dom.add(box, copy_between(*task.scratch, e, dom));
  }
  remove_deleted_run(dom, merge.deleted_run);
  unwrap_inserted_run(dom, merge.inserted_run);
}

}  // namespace

void diff_inside_replaced_text_boxes(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings) {
  const auto& n = names();
  // Only runs holding a picture are paired, and a story without a picture
  // element has none: the Dom answers that at once for names it never held.
  if (!dom.has_descendant(story_root, n.drawing) && !dom.has_descendant(story_root, n.pict) &&
      !dom.has_descendant(story_root, n.alternate))
    return;
  std::vector<NodeId> paragraphs;
  for (const auto p : dom.descendants(story_root, n.p))
    if (dom.ancestors(p, n.txbx).empty()) paragraphs.push_back(p);
  // The pairs are found first and their stories compared after, each in a
  // tree of its own: a pair's merge changes only its own runs and boxes,
  // which no other pair reads.
  std::deque<BoxTask> tasks;
  std::vector<Merge> merges;
  for (const auto p : paragraphs) {
    const auto clusters = revision_clusters(dom, p);
    for (const auto& cluster : clusters) {
      std::vector<NodeId> dels, inss;
      for (const auto w : cluster) (dom.name_is(w, n.del) ? dels : inss).push_back(w);
      const auto D = graphic_runs(dom, dels);
      const auto I = graphic_runs(dom, inss);
      std::size_t c = 0;
      std::vector<bool> taken(I.size(), false);
      std::vector<std::optional<std::vector<shape_look::Token>>> looks(I.size());
      std::vector<bool> looked(I.size(), false);
      for (const auto& d : D) {
        const std::string ds = shell(dom, d.graphic);
        std::optional<std::size_t> k;
        for (std::size_t t = c; t < I.size(); ++t) {
          if (taken[t] || dom.name_ref(I[t].graphic) != dom.name_ref(d.graphic)) continue;
          if (shell(dom, I[t].graphic) == ds) {
            k = t;
            break;
          }
        }
        // A shape another program wrote again reads as the same shape by
        // its look, wherever it stands among the cluster's drawings.
        if (!k) {
          const auto look = shape_look::of(dom, d.graphic);
          for (std::size_t t = 0; look && t < I.size() && !k; ++t) {
            if (taken[t] || dom.name_ref(I[t].graphic) != dom.name_ref(d.graphic)) continue;
            if (!looked[t]) {
              looks[t] = shape_look::of(dom, I[t].graphic);
              looked[t] = true;
            }
            if (looks[t] && shape_look::alike(*look, *looks[t])) k = t;
          }
          if (!k) continue;
        } else {
          c = *k + 1;
        }
        taken[*k] = true;
        const auto TD = dom.descendants(d.graphic, n.txbx);
        const auto TI = dom.descendants(I[*k].graphic, n.txbx);
        if (TD.size() != TI.size()) continue;
        Merge& merge = merges.emplace_back();
        merge.deleted_run = d.run;
        merge.inserted_run = I[*k].run;
        merge.inserted_boxes = TI;
        merge.tasks.resize(TD.size());
        for (std::size_t m = 0; m < TD.size(); ++m) {
          if (dom.children(TD[m]).empty() && dom.children(TI[m]).empty()) continue;
          BoxTask& task = tasks.emplace_back();
          task.old_story = story(dom, TD[m], false);
          task.new_story = story(dom, TI[m], true);
          merge.tasks[m] = tasks.size() - 1;
        }
        merge.tasks_end = tasks.size();
      }
    }
  }
  // Batch by batch, the merges whose tasks are all compared are made in
  // order (they change none of the detached stories still to be read) and
  // the trees no merge still needs are dropped.
  std::size_t compared = 0, made = 0, dropped = 0;
  while (made < merges.size()) {
    const std::size_t last = std::min(tasks.size(), compared + BOX_BATCH);
    run_tasks(dom, tasks, compared, last, settings);
    compared = last;
    for (; made < merges.size() && merges[made].tasks_end <= compared; ++made) apply_merge(dom, merges[made], tasks);
    // The first merge still to make reads the tasks from its predecessor's end.
    const std::size_t needed = made == merges.size() ? compared : made > 0 ? merges[made - 1].tasks_end : 0;
    for (; dropped < needed; ++dropped) {
      tasks[dropped].scratch.reset();
      tasks[dropped].result.reset();
    }
  }
}

}  // namespace comparer::textbox
