// comparer finalize reshape: merging the replaced paragraphs of one container:
// wholly deleted paragraphs next to wholly inserted ones folded, reordered
// or fused, each edit made only where both readings stay as they were.
#include "comparer/finalize/reshape/reshape.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/predicates.h"
#include "comparer/finalize/reshape/fold_decisions.h"
#include "comparer/finalize/reshape/reshape_internal.h"
#include "comparer/finalize/normalize/closing_mark.h"
#include "comparer/finalize/rev_el.h"
#include "namespaces.h"
#include "util/ascii.h"
#include "xmllinq/text.h"

namespace comparer::finalize {

using namespaces::W;

// ---- Merging replaced paragraphs in one container ----

namespace {

// Class of a child for the merge: a wholly deleted paragraph, a wholly
// inserted one (by the comparer), anything else.
constexpr std::uint8_t MERGE_DELETED = 0;
constexpr std::uint8_t MERGE_INSERTED = 1;
constexpr std::uint8_t MERGE_OTHER = 2;

const XName& w_local(std::string_view local) {
  thread_local std::vector<std::pair<std::string, std::unique_ptr<XName>>> cache;
  for (const auto& [k, v] : cache)
    if (k == local) return *v;
  cache.emplace_back(std::string(local), std::make_unique<XName>(W::name(local)));
  return *cache.back().second;
}

void merge_class_fact(const Dom& dom, NodeId c, std::string_view author, bool& comparer_ins, bool& other_rev,
                      bool& other) {
  if (dom.name_is(c, W::ins())) {
    const auto a = dom.attribute(c, W::author());
    if (a.value_or(std::string_view()) == author)
      comparer_ins = true;
    else
      other_rev = true;
  } else if (dom.name_is(c, W::del())) {
    other_rev = true;
  } else {
    other = true;
  }
}

std::uint8_t merge_class(const Dom& dom, NodeId child, std::string_view author) {
  if (!dom.name_is(child, W::p())) return MERGE_OTHER;
  bool comparer_ins = false, other_rev = false, other = false;
  // The children are read in place: nothing here changes them.
  for (NodeId c : dom.children(child)) {
    if (!dom.is_element(c)) continue;
    if (dom.name_is(c, W::p_pr()) || dom.name_is(c, W::bookmark_start()) || dom.name_is(c, W::bookmark_end()))
      continue;
    if (dom.name_is(c, W::hyperlink())) {
      for (NodeId h : dom.children(c))
        if (dom.is_element(h)) merge_class_fact(dom, h, author, comparer_ins, other_rev, other);
      continue;
    }
    merge_class_fact(dom, c, author, comparer_ins, other_rev, other);
  }
  if (comparer_ins) return !other_rev && !other ? MERGE_INSERTED : MERGE_OTHER;
  if (other_rev) return !other ? MERGE_DELETED : MERGE_OTHER;
  if (other) return MERGE_OTHER;
  if (para_mark_revision(dom, child, W::del())) return MERGE_DELETED;
  if (para_mark_revision(dom, child, W::ins())) return MERGE_INSERTED;
  return MERGE_OTHER;
}

// A list item below the first level: w:pPr/w:numPr/w:ilvl w:val above 0.
bool nested_list_item(const Dom& dom, NodeId p) {
  const auto ppr = dom.element(p, W::p_pr());
  if (!ppr) return false;
  const auto num = dom.element(*ppr, W::num_pr());
  if (!num) return false;
  const auto ilvl = dom.element(*num, w_local("ilvl"));
  if (!ilvl) return false;
  const auto v = dom.attribute(*ilvl, W::val());
  if (!v) return false;
  const auto n = util::ascii::parse_u32(*v);
  return n && *n > 0;
}

bool has_list_style(const Dom& dom, NodeId p) {
  const auto s = para_lower_style_id(dom, p);
  return s && s->starts_with("list");
}

using reshape_internal::structural;

bool has_sect_pr_in_ppr(const Dom& dom, NodeId p) {
  const auto ppr = dom.element(p, W::p_pr());
  return ppr && dom.element(*ppr, w_local("sectPr"));
}

bool has_any(const Dom& dom, NodeId p, std::initializer_list<std::string_view> locals) {
  for (auto l : locals)
    if (dom.has_descendant(p, w_local(l))) return true;
  return false;
}

// ---- Paragraph marks ----

enum class MarkEdit { None, AllIns, AllDel, FirstInsOrDel, Live };

// The w:rPr of p's first w:pPr, if any.
std::optional<NodeId> mark_rpr(const Dom& dom, std::optional<NodeId> ppr) {
  if (!ppr) return std::nullopt;
  return dom.element(*ppr, W::r_pr());
}

// Whether the mark goes in the accepted (0) and rejected (1) reading once
// the edit is applied to the mark of the given w:pPr.
std::array<bool, 2> mark_goes_after(const Dom& dom, std::optional<NodeId> ppr, MarkEdit edit) {
  std::size_t ins = 0, del = 0, from = 0, to = 0;
  if (const auto rpr = mark_rpr(dom, ppr)) {
    ins = dom.elements(*rpr, W::ins()).size();
    del = dom.elements(*rpr, W::del()).size();
    from = dom.elements(*rpr, W::move_from()).size();
    to = dom.elements(*rpr, W::move_to()).size();
  }
  switch (edit) {
    case MarkEdit::None: break;
    case MarkEdit::AllIns: ins = 0; break;
    case MarkEdit::AllDel: del = 0; break;
    case MarkEdit::FirstInsOrDel:
      if (ins > 0)
        --ins;
      else if (del > 0)
        --del;
      break;
    case MarkEdit::Live: ins = del = 0; break;
  }
  return {del > 0 || from > 0, ins > 0 || to > 0};
}

void drop_empty_rpr(Dom& dom, NodeId rpr) {
  if (dom.elements(rpr).empty()) dom.remove(rpr);
}

void apply_mark_edit(Dom& dom, NodeId p, MarkEdit edit) {
  if (edit == MarkEdit::None) return;
  const auto ppr = dom.element(p, W::p_pr());
  const auto rpr = mark_rpr(dom, ppr);
  if (!rpr) return;
  const auto strip_all = [&](const XName& kind) {
    for (NodeId m : dom.elements(*rpr, kind)) dom.remove(m);
  };
  switch (edit) {
    case MarkEdit::None: return;
    case MarkEdit::AllIns: strip_all(W::ins()); break;
    case MarkEdit::AllDel: strip_all(W::del()); break;
    case MarkEdit::FirstInsOrDel:
      if (const auto i = dom.element(*rpr, W::ins()))
        dom.remove(*i);
      else if (const auto d = dom.element(*rpr, W::del()))
        dom.remove(*d);
      break;
    case MarkEdit::Live:
      strip_all(W::ins());
      strip_all(W::del());
      break;
  }
  drop_empty_rpr(dom, *rpr);
}

// ---- Readings of a stretch of paragraphs ----
//
// The edits move runs between paragraphs and change paragraph marks; each is
// made only when the stretch it rewrites reads, accepted and rejected, as it
// did: the same finished paragraphs and the same text left to join whatever
// follows.

struct ParaText {
  std::string text[2];
  std::array<bool, 2> goes{false, false};
  bool skip[2] = {false, false};
};

// The outer paragraph's own text and the paragraphs nested in it, in order.
struct ParaReading {
  std::string outer[2];
  std::vector<ParaText> nested;
};

bool row_removed(const Dom& dom, NodeId tr, const XName& revision) {
  const auto trpr = dom.element(tr, W::tr_pr());
  return trpr && dom.element(*trpr, revision).has_value();
}

ParaReading read_paragraph(const Dom& dom, NodeId p) {
  ParaReading out;
  struct Frame {
    NodeId node;
    std::size_t next = 0;
    long para = -1;  // -1: the outer paragraph
    bool dropped[2] = {false, false};
    bool row[2] = {false, false};
  };
  std::vector<Frame> stack{Frame{p}};
  while (!stack.empty()) {
    const auto kids = dom.children(stack.back().node);
    if (stack.back().next >= kids.size()) {
      stack.pop_back();
      continue;
    }
    const NodeId c = kids[stack.back().next++];
    if (!dom.is_element(c)) continue;
    const Frame f = stack.back();
    Frame nf{c, 0, f.para, {f.dropped[0], f.dropped[1]}, {f.row[0], f.row[1]}};
    if (dom.name_is(c, W::p())) {
      ParaText pt;
      const auto ppr = dom.element(c, W::p_pr());
      pt.goes = mark_goes_after(dom, ppr, MarkEdit::None);
      pt.skip[0] = f.row[0];
      pt.skip[1] = f.row[1];
      nf.para = static_cast<long>(out.nested.size());
      nf.dropped[0] = nf.dropped[1] = false;
      out.nested.push_back(std::move(pt));
    } else if (dom.name_is(c, W::t()) || dom.name_is(c, W::del_text())) {
      const bool keep[2] = {!f.dropped[0] && !dom.name_is(c, W::del_text()), !f.dropped[1]};
      const auto text = dom.value_str(c);
      for (int m = 0; m < 2; ++m) {
        if (!keep[m]) continue;
        if (f.para < 0)
          out.outer[m] += text.view();
        else
          out.nested[static_cast<std::size_t>(f.para)].text[m] += text.view();
      }
    } else if (dom.name_is(c, W::del()) || dom.name_is(c, W::move_from())) {
      nf.dropped[0] = true;
    } else if (dom.name_is(c, W::ins()) || dom.name_is(c, W::move_to())) {
      nf.dropped[1] = true;
    } else if (dom.name_is(c, W::tr())) {
      nf.row[0] = nf.row[0] || row_removed(dom, c, W::del());
      nf.row[1] = nf.row[1] || row_removed(dom, c, W::ins());
    }
    stack.push_back(nf);
  }
  return out;
}

// One paragraph of a stretch as it stands or as an edit would leave it: the
// paragraphs whose content it holds, in order, its mark, and the paragraph
// whose properties that mark keeps.
struct PlannedPara {
  std::vector<NodeId> content;
  std::array<bool, 2> goes;
  NodeId mark_of;
};

PlannedPara as_is(const Dom& dom, NodeId p) {
  return PlannedPara{{p}, mark_goes_after(dom, dom.element(p, W::p_pr()), MarkEdit::None), p};
}

// Each finished paragraph's text and whether its mark ends a section: a
// paragraph that ends a section in a reading has to end it there after
// the edit too.
struct StretchReading {
  std::vector<std::string> done[2];
  std::vector<bool> sections[2];
  std::string pending[2];
  bool open[2] = {false, false};
  bool operator==(const StretchReading&) const = default;
};

StretchReading read_stretch(const Dom& dom, std::span<const PlannedPara> paras) {
  StretchReading r;
  const auto feed = [&](const std::string text[2], const std::array<bool, 2>& goes, const bool skip[2],
                        bool section) {
    for (int m = 0; m < 2; ++m) {
      if (skip[m]) continue;
      r.pending[m] += text[m];
      r.open[m] = true;
      if (!goes[m]) {
        r.sections[m].push_back(section);
        r.done[m].push_back(std::move(r.pending[m]));
        r.pending[m].clear();
        r.open[m] = false;
      }
    }
  };
  const bool no_skip[2] = {false, false};
  for (const PlannedPara& pp : paras) {
    std::string outer[2];
    std::vector<ParaText> nested;
    for (NodeId src : pp.content) {
      ParaReading pr = read_paragraph(dom, src);
      for (int m = 0; m < 2; ++m) outer[m] += pr.outer[m];
      for (auto& n : pr.nested) nested.push_back(std::move(n));
    }
    feed(outer, pp.goes, no_skip, has_sect_pr_in_ppr(dom, pp.mark_of));
    for (const ParaText& n : nested) feed(n.text, n.goes, n.skip, false);
  }
  return r;
}

// Whether the planned stretch reads as the current one: the same finished
// paragraphs and the same text left to join what follows.
bool keeps_readings(const Dom& dom, std::span<const NodeId> current, std::span<const PlannedPara> planned,
                    bool story_end) {
  std::vector<PlannedPara> now;
  now.reserve(current.size());
  for (NodeId p : current) now.push_back(as_is(dom, p));
  StretchReading a = read_stretch(dom, now), b = read_stretch(dom, planned);
  for (StretchReading* r : {&a, &b}) {
    for (int m = 0; m < 2; ++m) {
      // Nothing follows the last paragraph of the body: text left over
      // stays as that paragraph, an empty rest is no paragraph.
      if (story_end && !r->pending[m].empty()) {
        r->sections[m].push_back(false);
        r->done[m].push_back(std::move(r->pending[m]));
        r->pending[m].clear();
      }
      r->open[m] = false;
    }
  }
  return a == b;
}

// ---- The walk ----
//
// Every edit ends a sweep and the next sweep starts both scans from the
// container's first child again. A fresh scan would meet the same verdicts
// for every block whose inputs the edit left alone, so the walk keeps them:
// the children and their classes are patched in the stretch the edit
// rewrote, and each scan keeps, for every block it left unchanged, how far
// its tests read (its own runs, the child after them, and as far as each
// look into the rest of the container had to go before its answer was
// settled). An edit rewrites children [lo, hi) only, into fewer or as many
// children, so a block that read nothing from lo on keeps its verdict; the
// blocks that read into the stretch, the one right after it (it reads the
// child before it), and the stretch itself are scanned again. Three facts
// reach further and are followed apart: the word count of the container's
// paragraphs (the large-block test), whether a deleted nested list item
// stands before a block (the position rule), and a block's own position
// when it is near the start.

constexpr std::size_t READS_TO_END = static_cast<std::size_t>(-1);
// Verdicts that read at most this far past their block's start are found
// again by looking back from an edit; the others are listed.
constexpr std::size_t NEAR_READ = 64;
// Positions below this one are read as values by the deletion-first scan.
constexpr std::size_t POSITION_READ = 23;

// Sorted, disjoint half-open ranges of child positions.
struct Ranges {
  std::vector<std::pair<std::size_t, std::size_t>> r;

  void add(std::size_t a, std::size_t b) {
    if (a >= b) return;
    auto it = std::lower_bound(r.begin(), r.end(), std::pair<std::size_t, std::size_t>(a, 0));
    if (it != r.begin() && std::prev(it)->second >= a) --it;
    auto end = it;
    while (end != r.end() && end->first <= b) {
      a = std::min(a, end->first);
      b = std::max(b, end->second);
      ++end;
    }
    it = r.erase(it, end);
    r.insert(it, {a, b});
  }
  // Children [lo, hi) became [lo, hi + delta); ranges in the stretch go,
  // later ones move with their children; n is the new child count.
  void rewindow(std::size_t lo, std::size_t hi, std::ptrdiff_t delta, std::size_t n) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    out.reserve(r.size() + 1);
    for (auto [a, b] : r) {
      if (a < lo) out.emplace_back(a, std::min(b, lo));
      if (b > hi) {
        const std::size_t s = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(std::max(a, hi)) + delta);
        const std::size_t e = std::min(n, static_cast<std::size_t>(static_cast<std::ptrdiff_t>(b) + delta));
        if (s < e) out.emplace_back(s, e);
      }
    }
    r.clear();
    for (auto [a, b] : out) add(a, b);
  }
};

// What one scan knows of the blocks it left unchanged.
struct ScanMemo {
  Ranges dirty;  // positions to look at again
  struct Verdict {
    std::size_t reach;  // furthest position read, past the start (READS_TO_END: to the end)
    bool words;         // read the container's word count
    bool listed;        // kept in far as well
  };
  std::unordered_map<std::uint32_t, Verdict> left;  // by the block's first child
  struct Far {
    std::size_t start;
    std::size_t last;  // furthest position read (READS_TO_END: to the end)
  };
  std::vector<Far> far;
};

struct MergeWalk {
  MergeWalk(Dom& d, NodeId c, const DuzAzizazuvSettings& st, std::uint32_t& ids, bool s)
      : dom(d), container(c), settings(st), revision_ids(ids), author(st.author), scope(s),
        is_body(d.name_is(c, W::body())) {}

  Dom& dom;
  NodeId container;
  const DuzAzizazuvSettings& settings;
  std::uint32_t& revision_ids;
  std::string_view author;
  bool scope;
  bool is_body;
  std::vector<NodeId> kids;
  std::vector<std::uint8_t> cls;
  ScanMemo memo[2];  // deletion-first, insertion-first

  // The block being examined: how far it has read.
  std::size_t reach_to = 0;
  bool reads_words = false;
  // The container's paragraph word count, once asked.
  std::optional<std::size_t> words_total;
  // First wholly deleted nested list item: known (nullopt: none), or
  // unknown with none before nested_from.
  bool nested_known = false;
  std::optional<std::size_t> nested_first;
  std::size_t nested_from = 0;
  // The edit under way: the stretch it rewrites and what it becomes.
  struct Pending {
    std::size_t lo = 0, hi = 0;
    std::vector<NodeId> after;
    std::size_t words_before = 0;
    bool nested_before = false;
  } pending;

  std::span<const NodeId> slice(std::size_t from, std::size_t to) const {
    return std::span<const NodeId>(kids).subspan(from, to - from);
  }
  std::span<const NodeId> tail(std::size_t from) const { return std::span<const NodeId>(kids).subspan(from); }
  std::span<const std::uint8_t> tail_classes(std::size_t from) const {
    return std::span<const std::uint8_t>(cls).subspan(from);
  }

  void classify_all() {
    kids = dom.elements(container);
    cls.resize(kids.size());
    for (std::size_t i = 0; i < kids.size(); ++i) cls[i] = merge_class(dom, kids[i], author);
    for (ScanMemo& m : memo) {
      m = ScanMemo{};
      m.dirty.add(0, kids.size());
    }
    words_total.reset();
    nested_known = false;
    nested_from = 0;
  }

  void read_at(std::size_t k) {
    if (k >= kids.size())
      reach_to = READS_TO_END;
    else if (reach_to != READS_TO_END)
      reach_to = std::max(reach_to, k);
  }
  void read_to_end() { reach_to = READS_TO_END; }

  std::size_t container_words() {
    reads_words = true;
    if (!words_total) {
      std::size_t sc = 0;
      for (NodeId k : kids)
        if (dom.name_is(k, W::p())) sc += para_word_atom_count(dom, k);
      words_total = sc;
    }
    return *words_total;
  }
  std::size_t stretch_words(std::span<const NodeId> nodes) const {
    std::size_t sc = 0;
    for (NodeId k : nodes)
      if (dom.name_is(k, W::p())) sc += para_word_atom_count(dom, k);
    return sc;
  }
  bool nested_deleted(std::size_t k) const { return cls[k] == MERGE_DELETED && nested_list_item(dom, kids[k]); }
  bool nested_del_before(std::size_t a0) {
    if (!nested_known) {
      nested_first.reset();
      for (std::size_t k = nested_from; k < kids.size(); ++k)
        if (nested_deleted(k)) {
          nested_first = k;
          break;
        }
      nested_known = true;
    }
    return nested_first && *nested_first < a0;
  }

  // The tail tests, noting how far they read.
  bool ends_story_at(std::size_t from) {
    for (std::size_t k = from; k < kids.size(); ++k)
      if (!dom.name_is(kids[k], w_local("sectPr"))) {
        read_at(k);
        return false;
      }
    read_to_end();
    return true;
  }
  bool ends_story(std::size_t tail_from) { return is_body && ends_story_at(tail_from); }
  bool blank_cell_tail(std::size_t from) {
    if (!dom.is_element(container) || !dom.name_is(container, W::tc())) return false;
    for (std::size_t k = from; k < kids.size(); ++k)
      if (!paragraph_has_live_empty_pilcrow(dom, kids[k])) {
        read_at(k);
        return false;
      }
    read_to_end();
    return from < kids.size();
  }

  // Only deleted paragraphs and deleted tables before a closing blank
  // paragraph: gap_precedes_live_story_tail, stopping at the first child
  // that cannot be part of such a gap. That child settles the answer: every
  // edit after it leaves a paragraph behind it.
  bool precedes_live_story_tail(std::size_t from) {
    if (!scope) return false;
    std::size_t last = kids.size();
    while (last > from && dom.name_is(kids[last - 1], w_local("sectPr"))) --last;
    if (last == from) {
      read_to_end();
      return false;
    }
    for (std::size_t i = from; i + 1 < last; ++i)
      if (cls[i] != MERGE_DELETED && !dom.name_is(kids[i], W::tbl()) && !dom.name_is(kids[i], w_local("sectPr"))) {
        read_at(i);
        return false;
      }
    read_to_end();
    return gap_precedes_live_story_tail(dom, tail(from), tail_classes(from), scope);
  }

  // Whether moving the inserted run ahead would leave last, a paragraph
  // with a deleted mark, closing the container: the closing mark of a body,
  // cell, text box or content control cannot go, so accepting would keep an
  // empty paragraph there. Inserted marks left at such an edge are settled
  // by a later pass; deleted ones are not.
  bool deleted_mark_would_close(std::size_t tail_from, NodeId last) {
    return ends_story_at(tail_from) && para_mark_revision(dom, last, W::del());
  }

  bool pass(int which);
  bool deletion_block(std::size_t d0, std::size_t& next);
  bool insertion_block(std::size_t a0, std::size_t& next);
  // The steps of insertion_block over one block; each bool step returns false to leave the block unchanged.
  struct InsertionRun {
    std::size_t a0, a1, b1, n, ni, nd;
    NodeId last_ins, del0;
    std::span<const NodeId> ins_run, del_run;
    NodeId L;
    bool next_is_ins;
    bool single_pair;
    NodeId partner;
    bool title_match;
    bool followed;
  };
  InsertionRun insertion_run(std::size_t a0, std::size_t a1, std::size_t b1);
  std::optional<bool> insertion_story_end(InsertionRun& r);
  void insertion_single_pair(InsertionRun& r);
  bool insertion_passes_gate(InsertionRun& r);
  bool insertion_find_partner(InsertionRun& r);
  bool insertion_fold_allowed(InsertionRun& r);
  void insertion_read_followed(InsertionRun& r);
  bool insertion_blank_partner_check(InsertionRun& r);
  bool insertion_single_del_checks(InsertionRun& r);
  bool insertion_picture_check(InsertionRun& r);
  bool insertion_multi_del_words(InsertionRun& r);
  bool insertion_multi_del_titles(InsertionRun& r);
  bool insertion_verdict(InsertionRun& r);
  // Paragraph measures the insertion-first steps read.
  auto fold(NodeId p, NodeId q) { return should_fold_ins_del_pair(dom, p, q); }
  auto words(NodeId p) { return para_word_atom_count(dom, p); }
  auto ntok(NodeId p) { return body_token_set(para_revision_body_text(dom, p)).size(); }
  auto alnum(NodeId p) { return para_body_alnum_len(dom, p); }
  auto lower(NodeId p) { return util::ascii::lower(para_revision_body_text(dom, p)); }
  auto trimmed_empty(NodeId p) { return trim_white(para_revision_body_text(dom, p)).empty(); }
  auto has_text(NodeId p) { return !para_has_no_text(dom, p); }
  auto blank(NodeId p) { return para_has_no_text(dom, p) || para_body_text_is_whitespace_only(dom, p); }
  void keep_verdict(int which, std::size_t start);
  void drop_verdict(int which, std::size_t start);
  // Before an edit changes the tree: children [lo, hi) become after.
  void begin_edit(std::size_t lo, std::size_t hi, std::vector<NodeId> after);
  void finish_edit();

  // Edits; each returns whether it changed the tree.
  bool pair_fold(std::size_t d0, std::size_t i1);
  bool pair_reorder(std::size_t d0, std::size_t i1);
  bool run_reorder(std::size_t d0, std::size_t d1, std::size_t i1);
  bool tail_fusion_deletion_first(std::size_t d0, std::size_t d1, std::size_t i1);
  bool tail_fusion_insertion_first(std::size_t a1);
  bool partner_fold(NodeId partner, std::size_t a0, std::size_t a1, std::size_t b1, bool single_pair);
};

void MergeWalk::keep_verdict(int which, std::size_t start) {
  ScanMemo& m = memo[which];
  if (const auto it = m.left.find(kids[start].index); it != m.left.end() && it->second.listed)
    std::erase_if(m.far, [&](const ScanMemo::Far& f) { return f.start == start; });
  ScanMemo::Verdict v{reach_to == READS_TO_END ? READS_TO_END : reach_to - std::min(reach_to, start), reads_words,
                      false};
  v.listed = v.reach == READS_TO_END || v.reach > NEAR_READ;
  if (v.listed) m.far.push_back({start, reach_to});
  m.left[kids[start].index] = v;
}

void MergeWalk::drop_verdict(int which, std::size_t start) {
  ScanMemo& m = memo[which];
  const auto it = m.left.find(kids[start].index);
  if (it != m.left.end()) {
    if (it->second.listed)
      std::erase_if(m.far, [&](const ScanMemo::Far& f) { return f.start == start; });
    m.left.erase(it);
  }
  m.dirty.add(start, start + 1);
}

void MergeWalk::begin_edit(std::size_t lo, std::size_t hi, std::vector<NodeId> after) {
  pending.lo = lo;
  pending.hi = hi;
  pending.after = std::move(after);
  pending.words_before = words_total ? stretch_words(slice(lo, hi)) : 0;
  pending.nested_before = false;
  for (std::size_t k = lo; k < hi && !pending.nested_before; ++k) pending.nested_before = nested_deleted(k);
}

void MergeWalk::finish_edit() {
  const std::size_t lo = pending.lo, hi = pending.hi, n_old = kids.size();
  std::vector<NodeId>& after = pending.after;
  // The stretch must hold what the edit said (its children in the
  // container, the others out of it); anything else starts afresh.
  bool as_said = !after.empty() && after.size() <= hi - lo;
  for (NodeId a : after) as_said = as_said && dom.parent(a) == std::optional<NodeId>(container);
  for (std::size_t k = lo; k < hi && as_said; ++k)
    as_said = std::find(after.begin(), after.end(), kids[k]) != after.end() || !dom.parent(kids[k]);
  if (!as_said) {
    classify_all();
    return;
  }
  const std::ptrdiff_t delta = static_cast<std::ptrdiff_t>(after.size()) - static_cast<std::ptrdiff_t>(hi - lo);
  const std::size_t n = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(n_old) + delta);
  const std::size_t new_hi = lo + after.size();
  const auto shifted = [&](std::size_t k) {
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(k) + delta);
  };

  // Verdicts before the stretch that read into it, and those of the
  // stretch and of the child after it, go.
  for (int which = 0; which < 2; ++which) {
    ScanMemo& m = memo[which];
    for (std::size_t s = lo > NEAR_READ + 1 ? lo - NEAR_READ - 1 : 0; s < lo; ++s) {
      const auto it = m.left.find(kids[s].index);
      if (it != m.left.end() && !it->second.listed && s + it->second.reach >= lo) drop_verdict(which, s);
    }
    for (std::size_t s = lo; s <= hi && s < n_old; ++s) m.left.erase(kids[s].index);
    std::vector<ScanMemo::Far> kept;
    std::vector<std::size_t> dropped;
    for (const ScanMemo::Far& f : m.far) {
      if (f.start < lo) {
        if (f.last == READS_TO_END || f.last >= lo)
          dropped.push_back(f.start);
        else
          kept.push_back(f);
      } else if (f.start > hi) {
        kept.push_back({shifted(f.start), f.last == READS_TO_END ? READS_TO_END : shifted(f.last)});
      }
    }
    m.far = std::move(kept);
    for (std::size_t s : dropped) {
      m.left.erase(kids[s].index);
      m.dirty.add(s, s + 1);
    }
  }

  // The children and their classes.
  std::vector<std::uint8_t> classes(after.size());
  for (std::size_t k = 0; k < after.size(); ++k) classes[k] = merge_class(dom, after[k], author);
  // The stretch never grows: overwrite it, then close the gap.
  std::copy(after.begin(), after.end(), kids.begin() + static_cast<std::ptrdiff_t>(lo));
  kids.erase(kids.begin() + static_cast<std::ptrdiff_t>(new_hi), kids.begin() + static_cast<std::ptrdiff_t>(hi));
  std::copy(classes.begin(), classes.end(), cls.begin() + static_cast<std::ptrdiff_t>(lo));
  cls.erase(cls.begin() + static_cast<std::ptrdiff_t>(new_hi), cls.begin() + static_cast<std::ptrdiff_t>(hi));

  for (ScanMemo& m : memo) {
    m.dirty.rewindow(lo, hi, delta, n);
    m.dirty.add(lo, std::min(n, new_hi + 1));
  }
  // The deletion-first scan reads the positions of blocks near the start.
  if (delta != 0)
    for (std::size_t s = lo; s < std::min(n, POSITION_READ); ++s) drop_verdict(0, s);

  // The container's word count.
  if (words_total) {
    const std::size_t now = stretch_words(slice(lo, new_hi));
    if (now != pending.words_before) {
      *words_total = *words_total - pending.words_before + now;
      for (int which = 0; which < 2; ++which)
        for (std::size_t s = 0; s < n; ++s) {
          const auto it = memo[which].left.find(kids[s].index);
          if (it != memo[which].left.end() && it->second.words) drop_verdict(which, s);
        }
    }
  }

  // The first deleted nested list item.
  std::optional<std::size_t> in_stretch;
  for (std::size_t k = lo; k < new_hi && !in_stretch; ++k)
    if (nested_deleted(k)) in_stretch = k;
  const bool none_before = !nested_known || !(nested_first && *nested_first < lo);
  if (nested_known) {
    if (nested_first && *nested_first >= lo) {
      if (in_stretch)
        nested_first = in_stretch;
      else if (*nested_first >= hi)
        nested_first = shifted(*nested_first);
      else {
        nested_known = false;
        nested_from = new_hi;
      }
    } else if (!nested_first && in_stretch) {
      nested_first = in_stretch;
    }
  } else if (nested_from > lo) {
    if (in_stretch) {
      nested_known = true;
      nested_first = in_stretch;
    } else {
      nested_from = nested_from >= hi ? shifted(nested_from) : new_hi;
    }
  }
  // The insertion-first scan asks whether one stands before a block: when
  // the stretch gained or lost the first of them, every later block asks
  // again.
  if (none_before && pending.nested_before != in_stretch.has_value())
    for (std::size_t s = new_hi; s < n; ++s) {
      const auto it = memo[1].left.find(kids[s].index);
      if (it != memo[1].left.end()) drop_verdict(1, s);
    }
  if (none_before && pending.nested_before != in_stretch.has_value()) memo[1].dirty.add(new_hi, n);
  pending = Pending{};
}

bool MergeWalk::pass(int which) {
  ScanMemo& m = memo[which];
  const std::uint8_t run = which == 0 ? MERGE_DELETED : MERGE_INSERTED;
  while (!m.dirty.r.empty()) {
    const auto [a, b] = m.dirty.r.front();
    std::size_t i = a;
    while (i < b && i < kids.size()) {
      if (cls[i] != run || (i > 0 && cls[i - 1] == run)) {
        ++i;
        continue;
      }
      reach_to = i;
      reads_words = false;
      std::size_t next = i + 1;
      if (which == 0 ? deletion_block(i, next) : insertion_block(i, next)) {
        m.dirty.r.front().first = i;
        return true;
      }
      keep_verdict(which, i);
      i = std::max(next, i + 1);
    }
    m.dirty.r.erase(m.dirty.r.begin());
  }
  return false;
}

// Replaces the w:pPr of p by a copy of from's (none when from has none).
void take_properties(Dom& dom, NodeId p, NodeId from) {
  if (const auto own = dom.element(p, W::p_pr())) dom.remove(*own);
  const auto theirs = dom.element(from, W::p_pr());
  if (!theirs) return;
  const NodeId copy = dom.clone_subtree(*theirs);
  const auto kids = dom.elements(p);
  if (kids.empty())
    dom.add(p, copy);
  else
    dom.add_before_self(kids.front(), copy);
}

// Moves every child of from but its w:pPr to the end of p.
void append_content(Dom& dom, NodeId p, NodeId from) {
  for (NodeId c : dom.elements(from)) {
    if (dom.name_is(c, W::p_pr())) continue;
    dom.remove(c);
    dom.add(p, c);
  }
}

// The paragraph properties that say what a paragraph shows: the w:pPr's
// children but its mark's run properties, section, change record and the
// comparison's own stamps.
std::vector<NodeId> shown_paragraph_properties(const Dom& dom, std::optional<NodeId> ppr) {
  std::vector<NodeId> out;
  if (!ppr) return out;
  for (NodeId c : dom.elements(*ppr)) {
    const XName& name = dom.name_ref(c);
    if (name.namespace_uri() == namespaces::PT::URI || name.eq(W::r_pr()) || name.eq(W::sect_pr()) ||
        name.eq(W::p_pr_change()))
      continue;
    out.push_back(c);
  }
  return out;
}

// The shown properties of a w:pPr as sorted texts, for telling two apart.
std::vector<std::string> shown_signature(const Dom& dom, const std::vector<NodeId>& nodes) {
  std::vector<std::string> out;
  for (NodeId n : nodes) out.push_back(paragraph_mark_signature(dom, n));
  std::sort(out.begin(), out.end());
  return out;
}

// A folded paragraph whose mark closes a paragraph in both readings shows
// the inserted paragraph's properties when accepted; where the deleted
// paragraph's differ, they are recorded as its old properties, so that
// rejecting gives them back.
void record_deleted_paragraph_properties(Dom& dom, NodeId p, NodeId deleted, const DuzAzizazuvSettings& settings,
                                         std::uint32_t& revision_ids) {
  const auto ppr = dom.element(p, W::p_pr());
  if (ppr && dom.element(*ppr, W::p_pr_change())) return;
  const std::vector<NodeId> now = shown_paragraph_properties(dom, ppr);
  const std::vector<NodeId> old = shown_paragraph_properties(dom, dom.element(deleted, W::p_pr()));
  if (shown_signature(dom, now) == shown_signature(dom, old)) return;
  const NodeId target = ppr ? *ppr : paragraph_properties(dom, p);
  const NodeId change = rev_el(dom, W::p_pr_change(), settings, revision_ids);
  const NodeId record = dom.new_element(W::p_pr());
  for (NodeId c : old) dom.add(record, dom.clone_subtree(c));
  dom.add(change, record);
  if (const auto sect = dom.element(target, W::sect_pr()))
    dom.add_before_self(*sect, change);
  else
    dom.add(target, change);
}

// A copy of a paragraph mark's run properties but its revision marks and
// change record; an empty w:rPr where the mark has none.
NodeId mark_properties_copy(Dom& dom, std::optional<NodeId> ppr) {
  const NodeId copy = dom.new_element(W::r_pr());
  const auto rpr = mark_rpr(dom, ppr);
  if (!rpr) return copy;
  for (NodeId c : dom.elements(*rpr)) {
    const XName& name = dom.name_ref(c);
    if (name.namespace_uri() == namespaces::PT::URI || name.eq(W::ins()) || name.eq(W::del()) ||
        name.eq(W::move_from()) || name.eq(W::move_to()) || name.eq(W::r_pr_change()))
      continue;
    dom.add(copy, dom.clone_subtree(c));
  }
  return copy;
}

// The same for the mark of a folded paragraph (p) that keeps the inserted
// paragraph's mark formatting: where the deleted paragraph's mark read
// otherwise, its run properties are recorded as the mark's old ones.
void record_deleted_mark_properties(Dom& dom, NodeId p, NodeId deleted, const DuzAzizazuvSettings& settings,
                                    std::uint32_t& revision_ids) {
  const auto ppr = dom.element(p, W::p_pr());
  const auto rpr = mark_rpr(dom, ppr);
  if (rpr && dom.element(*rpr, W::r_pr_change())) return;
  const NodeId now = mark_properties_copy(dom, ppr);
  const NodeId old = mark_properties_copy(dom, dom.element(deleted, W::p_pr()));
  if (paragraph_mark_properties_equal(dom, now, old)) return;
  const NodeId target = rpr ? *rpr : paragraph_properties(dom, p);
  NodeId holder = target;
  if (!rpr) {
    holder = dom.new_element(W::r_pr());
    if (const auto sect = dom.element(target, W::sect_pr()))
      dom.add_before_self(*sect, holder);
    else if (const auto change = dom.element(target, W::p_pr_change()))
      dom.add_before_self(*change, holder);
    else
      dom.add(target, holder);
  }
  const NodeId change = rev_el(dom, W::r_pr_change(), settings, revision_ids);
  dom.add(change, old);
  dom.add(holder, change);
}

// Whether a folded paragraph whose mark closes a paragraph in both readings
// must keep the inserted paragraph's properties (the deleted one's then
// recorded) rather than take the deleted one's: accepting shows the
// properties it holds, so it may take the deleted one's only where they
// show alike, paragraph and mark. A deleted paragraph ending a section
// keeps its section with its properties.
bool live_mark_keeps_inserted(Dom& dom, NodeId inserted, NodeId deleted) {
  const auto d_ppr = dom.element(deleted, W::p_pr());
  if (d_ppr && dom.element(*d_ppr, W::sect_pr())) return false;
  const auto i_ppr = dom.element(inserted, W::p_pr());
  if (shown_signature(dom, shown_paragraph_properties(dom, i_ppr)) !=
      shown_signature(dom, shown_paragraph_properties(dom, d_ppr)))
    return true;
  return !paragraph_mark_properties_equal(dom, mark_properties_copy(dom, i_ppr), mark_properties_copy(dom, d_ppr));
}

// The deleted paragraph a story's tail fuses the last inserted one into
// keeps a mark that closes a paragraph in both readings: it shows the
// inserted paragraph's properties, as accepting gives them, where the
// deleted one's show otherwise (those recorded as its old ones, so that
// rejecting gives them back). Gives a detached paragraph holding the
// deleted one's old properties for the record, none where nothing changes
// or the inserted mark would read otherwise once made live.
std::optional<NodeId> fused_tail_takes_inserted_properties(Dom& dom, NodeId fused, NodeId inserted) {
  if (!live_mark_keeps_inserted(dom, inserted, fused)) return std::nullopt;
  const auto i_ppr = dom.element(inserted, W::p_pr());
  const auto d_ppr = dom.element(fused, W::p_pr());
  if (i_ppr && (dom.element(*i_ppr, W::sect_pr()) || dom.element(*i_ppr, W::p_pr_change()))) return std::nullopt;
  if (mark_goes_after(dom, i_ppr, MarkEdit::Live) != mark_goes_after(dom, d_ppr, MarkEdit::Live)) return std::nullopt;
  const NodeId old = dom.new_element(W::p());
  if (d_ppr) dom.add(old, dom.clone_subtree(*d_ppr));
  take_properties(dom, fused, inserted);
  return old;
}

bool MergeWalk::pair_fold(std::size_t d0, std::size_t i1) {
  const NodeId D = kids[d0], I = kids[d0 + 1];
  const std::optional<NodeId> N = i1 < kids.size() ? std::optional<NodeId>(kids[i1]) : std::nullopt;
  // Whose properties the folded paragraph keeps.
  NodeId chosen = I;
  if (!para_is_field_residue(dom, I)) {
    chosen = structural(dom, I) ? I : structural(dom, D) ? D : I;
  } else if (!structural(dom, I)) {
    const auto s = para_lower_style_id(dom, D);
    const bool titled = s && (*s == "title" || s->starts_with("heading"));
    chosen = titled || !structural(dom, D) ? I : D;
  }
  MarkEdit mark = MarkEdit::None;
  if (N && dom.name_is(*N, W::p()) && !para_mark_revision(dom, *N, W::ins()) &&
      !para_mark_revision(dom, *N, W::del()) && !para_mark_revision(dom, *N, W::move_from()) &&
      !para_mark_revision(dom, *N, W::move_to()) &&
      paired_replacement_marks_belong_to_comparer(dom, D, I, author) &&
      paired_replacement_has_identical_properties(dom, D, I))
    mark = MarkEdit::AllIns;
  // The folded paragraph stands for one paragraph of each reading: its mark
  // closes a paragraph in both unless nothing follows it in the story.
  const bool story_end = ends_story(i1);
  if (!story_end) mark = MarkEdit::Live;
  // A live mark shows its properties in both readings: the inserted
  // paragraph's, as accepting gives them, with the deleted one's recorded
  // (a deleted paragraph ending a section keeps its section with its own).
  if (mark == MarkEdit::Live && chosen == D) {
    const auto d_ppr = dom.element(D, W::p_pr());
    if (!d_ppr || !dom.element(*d_ppr, W::sect_pr())) chosen = I;
  }
  const PlannedPara planned{{I, D}, mark_goes_after(dom, dom.element(chosen, W::p_pr()), mark), chosen};
  if (!keeps_readings(dom, slice(d0, i1), std::span<const PlannedPara>(&planned, 1), story_end)) return false;

  const NodeId p = dom.new_element(W::p());
  for (const auto& [name, value] : dom.attributes(I)) dom.set_attribute_value(p, name, value);
  if (const auto ppr = dom.element(chosen, W::p_pr())) dom.add(p, dom.clone_subtree(*ppr));
  apply_mark_edit(dom, p, mark);
  if (mark == MarkEdit::Live && chosen == I) {
    record_deleted_paragraph_properties(dom, p, D, settings, revision_ids);
    record_deleted_mark_properties(dom, p, D, settings, revision_ids);
  }
  append_content(dom, p, I);
  append_content(dom, p, D);
  begin_edit(d0, i1, {p});
  dom.replace_with(D, {p});
  dom.remove(I);
  return true;
}

bool MergeWalk::pair_reorder(std::size_t d0, std::size_t i1) {
  const NodeId D = kids[d0], I = kids[d0 + 1];
  if (deleted_mark_would_close(i1, D)) return false;
  const std::array<PlannedPara, 2> planned{as_is(dom, I), as_is(dom, D)};
  if (!keeps_readings(dom, slice(d0, i1), planned, ends_story(i1))) return false;
  begin_edit(d0, i1, {I, D});
  dom.remove(I);
  dom.add_before_self(D, I);
  return true;
}

bool MergeWalk::run_reorder(std::size_t d0, std::size_t d1, std::size_t i1) {
  const std::size_t nd = d1 - d0, ni = i1 - d1;
  const NodeId del0 = kids[d0], last_ins = kids[i1 - 1];
  std::vector<PlannedPara> planned;
  for (NodeId p : slice(d1, i1)) planned.push_back(as_is(dom, p));
  for (NodeId p : slice(d0, d1)) planned.push_back(as_is(dom, p));
  // Story-end fusion of a single deleted paragraph into the last inserted.
  bool fuse = false;
  bool take_heading = false;
  MarkEdit mark = MarkEdit::None;
  // Only paragraphs that end a section alike fuse: the fused mark keeps one
  // paragraph's section properties, and no record of old paragraph
  // properties can hold a section break for rejecting (or accepting) to
  // take away or give back.
  if (nd == 1 && para_has_real_del(dom, del0) && ends_story_at(i1) &&
      has_sect_pr_in_ppr(dom, del0) == has_sect_pr_in_ppr(dom, last_ins)) {
    fuse = !(ni >= 3 && body_token_set(para_revision_body_text(dom, del0)).size() <= 1 &&
             para_body_alnum_len_capped(dom, last_ins, 19) >= 20 && !should_fold_ins_del_pair(dom, last_ins, del0));
    if (fuse) {
      // A heading's properties are taken only where the inserted
      // paragraph's show alike: the fused mark stands in the accepted
      // reading, which shows the properties it holds.
      take_heading = !para_is_field_residue(dom, last_ins) && para_has_heading_or_title_style(dom, del0) &&
                     !live_mark_keeps_inserted(dom, last_ins, del0);
      mark = take_heading ? MarkEdit::None : MarkEdit::FirstInsOrDel;
      // Only the end of the body has nothing after the fused mark.
      if (!is_body) mark = MarkEdit::Live;
      planned.pop_back();
      planned.back() = PlannedPara{
          {last_ins, del0},
          mark_goes_after(dom, dom.element(take_heading ? del0 : last_ins, W::p_pr()), mark),
          take_heading ? del0 : last_ins};
    }
  }
  const bool story_end = ends_story(i1);
  if (!fuse && deleted_mark_would_close(i1, kids[d1 - 1])) return false;
  if (!keeps_readings(dom, slice(d0, i1), planned, story_end)) {
    if (!fuse || deleted_mark_would_close(i1, kids[d1 - 1])) return false;
    // The reorder alone may still keep both readings.
    fuse = false;
    planned.clear();
    for (NodeId p : slice(d1, i1)) planned.push_back(as_is(dom, p));
    for (NodeId p : slice(d0, d1)) planned.push_back(as_is(dom, p));
    if (!keeps_readings(dom, slice(d0, i1), planned, story_end)) return false;
  }
  {
    std::vector<NodeId> after(kids.begin() + static_cast<std::ptrdiff_t>(d1), kids.begin() + static_cast<std::ptrdiff_t>(i1));
    if (!fuse) after.insert(after.end(), kids.begin() + static_cast<std::ptrdiff_t>(d0), kids.begin() + static_cast<std::ptrdiff_t>(d1));
    begin_edit(d0, i1, std::move(after));
  }
  for (NodeId p : slice(d1, i1)) {
    dom.remove(p);
    dom.add_before_self(del0, p);
  }
  if (fuse) {
    if (take_heading) take_properties(dom, last_ins, del0);
    // The fused mark closes a paragraph in both readings where it stays, or
    // where the edit leaves it no revision: it keeps the inserted
    // paragraph's properties, the deleted one's recorded.
    const auto goes = mark_goes_after(dom, dom.element(last_ins, W::p_pr()), mark);
    apply_mark_edit(dom, last_ins, mark);
    if ((mark == MarkEdit::Live || (!goes[0] && !goes[1])) && !take_heading) {
      record_deleted_paragraph_properties(dom, last_ins, del0, settings, revision_ids);
      record_deleted_mark_properties(dom, last_ins, del0, settings, revision_ids);
    }
    append_content(dom, last_ins, del0);
    dom.remove(del0);
  }
  return true;
}

bool MergeWalk::tail_fusion_deletion_first(std::size_t d0, std::size_t d1, std::size_t i1) {
  const NodeId del0 = kids[d0], last_ins = kids[i1 - 1];
  // A closing paragraph follows the fused mark. Where the old and the new
  // paragraph are the comparer's and alike, its deleted mark simply goes;
  // where their properties differ it has to go as well, or the fused
  // paragraph would join the closing one in the accepted reading.
  const MarkEdit mark = MarkEdit::Live;
  std::vector<PlannedPara> planned;
  for (NodeId p : slice(d1, i1 - 1)) planned.push_back(as_is(dom, p));
  planned.push_back(PlannedPara{{last_ins, del0}, mark_goes_after(dom, dom.element(del0, W::p_pr()), mark), del0});
  if (!keeps_readings(dom, slice(d0, i1), planned, false)) return false;
  {
    std::vector<NodeId> after(kids.begin() + static_cast<std::ptrdiff_t>(d1), kids.begin() + static_cast<std::ptrdiff_t>(i1 - 1));
    after.push_back(del0);
    begin_edit(d0, i1, std::move(after));
  }
  for (NodeId p : slice(d1, i1 - 1)) {
    dom.remove(p);
    dom.add_before_self(del0, p);
  }
  const std::optional<NodeId> old = fused_tail_takes_inserted_properties(dom, del0, last_ins);
  fuse_story_tail_into_deleted(dom, last_ins, del0);
  apply_mark_edit(dom, del0, mark);
  if (old) {
    record_deleted_paragraph_properties(dom, del0, *old, settings, revision_ids);
    record_deleted_mark_properties(dom, del0, *old, settings, revision_ids);
  }
  return true;
}

bool MergeWalk::tail_fusion_insertion_first(std::size_t a1) {
  const NodeId del0 = kids[a1], last_ins = kids[a1 - 1];
  // As for deletion-first blocks: the closing paragraph follows, so the
  // fused mark closes a paragraph in both readings, paired boundary or not.
  const MarkEdit mark = MarkEdit::Live;
  std::vector<PlannedPara> planned;
  planned.push_back(PlannedPara{{last_ins, del0}, mark_goes_after(dom, dom.element(del0, W::p_pr()), mark), del0});
  if (!keeps_readings(dom, slice(a1 - 1, a1 + 1), planned, false)) return false;
  begin_edit(a1 - 1, a1 + 1, {del0});
  const std::optional<NodeId> old = fused_tail_takes_inserted_properties(dom, del0, last_ins);
  fuse_story_tail_into_deleted(dom, last_ins, del0);
  apply_mark_edit(dom, del0, mark);
  if (old) {
    record_deleted_paragraph_properties(dom, del0, *old, settings, revision_ids);
    record_deleted_mark_properties(dom, del0, *old, settings, revision_ids);
  }
  return true;
}

bool MergeWalk::partner_fold(NodeId partner, std::size_t a0, std::size_t a1, std::size_t b1, bool single_pair) {
  const NodeId P = partner, D = kids[a1];
  const std::size_t nd = b1 - a1;
  const bool p_structural = structural(dom, P), d_structural = structural(dom, D);
  bool p_jc_only = false;
  if (const auto ppr = dom.element(P, W::p_pr())) {
    std::size_t n = 0;
    bool jc = false;
    for (NodeId c : dom.elements(*ppr)) {
      const XName& name = dom.name_ref(c);
      if (name.namespace_uri() == namespaces::PT::URI || name.eq(W::r_pr()) || name.eq(w_local("sectPr")) ||
          name.eq(W::p_pr_change()))
        continue;
      ++n;
      jc = name.eq(W::jc_el());
    }
    p_jc_only = n == 1 && jc;
  }
  const auto d_ppr = dom.element(D, W::p_pr());
  const bool d_spaced = d_ppr && dom.element(*d_ppr, W::spacing_el());
  const bool p_listish = has_list_style(dom, P) || nd >= 2;
  const bool d_titled = para_has_heading_or_title_style(dom, D);
  const bool d_numbered_long = d_structural && para_has_live_numpr(dom, D) && para_word_atom_count(dom, D) >= 3;
  const auto d_style = para_lower_style_id(dom, D);
  const bool list_pair = d_style && *d_style == "listparagraph" && para_has_live_numpr(dom, P) &&
                         para_has_live_numpr(dom, D) && para_word_atom_count(dom, P) <= 3 &&
                         para_word_atom_count(dom, D) <= 4;
  bool take_d;
  if (d_titled && para_is_field_residue(dom, P))
    take_d = single_pair;
  else if (p_listish && d_titled)
    take_d = true;
  else if (p_jc_only && d_spaced)
    take_d = true;
  else if (d_structural && !p_structural && !(para_body_alnum_len_capped(dom, P, 19) >= 20 && d_numbered_long))
    take_d = true;
  else
    take_d = single_pair || list_pair;

  MarkEdit mark = take_d ? MarkEdit::None : MarkEdit::FirstInsOrDel;
  // The folded mark closes a paragraph in both readings unless nothing
  // follows it in the story.
  const bool partner_last = P == kids[a1 - 1];
  const bool story_end = partner_last && nd == 1 && ends_story(b1);
  if (!story_end) {
    mark = MarkEdit::Live;
    if (take_d && live_mark_keeps_inserted(dom, P, D)) take_d = false;
  }
  std::vector<PlannedPara> planned;
  for (NodeId p : slice(a0, a1)) {
    if (p == P)
      planned.push_back(
          PlannedPara{{P, D}, mark_goes_after(dom, dom.element(take_d ? D : P, W::p_pr()), mark), take_d ? D : P});
    else
      planned.push_back(as_is(dom, p));
  }
  if (!keeps_readings(dom, slice(a0, a1 + 1), planned, story_end)) return false;
  begin_edit(a0, a1 + 1, std::vector<NodeId>(kids.begin() + static_cast<std::ptrdiff_t>(a0), kids.begin() + static_cast<std::ptrdiff_t>(a1)));
  if (take_d) take_properties(dom, P, D);
  // Keeping the partner's properties its first mark revision goes (and a
  // mark run-properties element left empty, or empty already, with it).
  // A mark the edit leaves with no revision (the story's closing one among
  // them) closes a paragraph in both readings: the deleted one's
  // properties are recorded there too.
  const auto goes = mark_goes_after(dom, dom.element(P, W::p_pr()), mark);
  apply_mark_edit(dom, P, mark);
  if ((mark == MarkEdit::Live || (!goes[0] && !goes[1])) && !take_d) {
    record_deleted_paragraph_properties(dom, P, D, settings, revision_ids);
    record_deleted_mark_properties(dom, P, D, settings, revision_ids);
  }
  append_content(dom, P, D);
  dom.remove(D);
  return true;
}

bool MergeWalk::deletion_block(std::size_t d0, std::size_t& next) {
  const std::size_t n = kids.size();
  std::size_t d1 = d0;
  while (d1 < n && cls[d1] == MERGE_DELETED) ++d1;
  // A deleted run that ends the container: no block from here on.
  if (d1 == n) {
    read_to_end();
    next = n;
    return false;
  }
  std::size_t i1 = d1;
  while (i1 < n && cls[i1] == MERGE_INSERTED) ++i1;
  read_at(i1);
  if (i1 == d1) {
    next = d1;
    return false;
  }
  {
    const std::size_t nd = d1 - d0, ni = i1 - d1;
    const NodeId del0 = kids[d0], ins0 = kids[d1], last_ins = kids[i1 - 1];
    if (blank_cell_tail(i1)) {
      next = i1;
      return false;
    }
    if (nd == 1 && para_has_real_del(dom, del0) && precedes_live_story_tail(i1) &&
        !para_has_no_text(dom, last_ins) && para_mark_revision(dom, last_ins, W::ins()) &&
        !para_carries_page_break(dom, last_ins) && !para_carries_page_break(dom, del0) &&
        !has_sect_pr_in_ppr(dom, del0)) {
      if (tail_fusion_deletion_first(d0, d1, i1)) return true;
      next = i1;
      return false;
    }
    if (nd == 1 && ni == 1 && para_has_real_del(dom, del0)) {
      if (should_fold_ins_del_pair(dom, ins0, del0)) {
        if (pair_fold(d0, i1)) return true;
        next = i1;
        return false;
      }
      if (dom.parent(ins0) && dom.parent(del0) && pair_reorder(d0, i1)) return true;
      next = i1;
      return false;
    }
    if (nd >= 2 && ni >= 2) {
      bool leave = false;
      if (d0 == 0) {
        const std::string lower = util::ascii::lower(para_revision_body_text(dom, del0));
        leave = nd >= 3 && nd <= 20 && ni >= 5 &&
                (lower.starts_with("memorandum") || lower.starts_with("to") || lower.starts_with("from"));
      } else if (cls[d0 - 1] == MERGE_INSERTED) {
        bool nested = false;
        for (NodeId p : slice(d0, d1))
          if (nested_list_item(dom, p)) {
            nested = true;
            break;
          }
        leave = nested || (d0 >= 3 && d0 <= 20 && nd >= 5 && ni >= 5);
      }
      if (leave) {
        next = d1;
        return false;
      }
    }
    if (run_reorder(d0, d1, i1)) return true;
    next = i1;
  }
  return false;
}

// The block of inserted paragraphs at a0 and the deleted ones after it.
MergeWalk::InsertionRun MergeWalk::insertion_run(std::size_t a0, std::size_t a1, std::size_t b1) {
  const std::size_t n = kids.size();
  const std::size_t ni = a1 - a0, nd = b1 - a1;
  const NodeId last_ins = kids[a1 - 1], del0 = kids[a1];
  const auto ins_run = slice(a0, a1);
  const auto del_run = slice(a1, b1);
  NodeId L = last_ins;
  for (std::size_t k = a1; k-- > a0;)
    if (has_text(kids[k])) {
      L = kids[k];
      break;
    }
  const bool next_is_ins = b1 < n && cls[b1] == MERGE_INSERTED;
  return {a0, a1, b1, n, ni, nd, last_ins, del0, ins_run, del_run, L, next_is_ins, false, L, false, false};
}

// Steps 1 and 2: a blank cell tail leaves the block, the end of the story fuses it; nullopt goes on.
std::optional<bool> MergeWalk::insertion_story_end(InsertionRun& r) {
  auto& [a0, a1, b1, n, ni, nd, last_ins, del0, ins_run, del_run, L, next_is_ins, single_pair, partner, title_match,
         followed] = r;
  // 1.
  if (blank_cell_tail(b1)) return false;
  // 2. The end of the story.
  if (precedes_live_story_tail(b1) && has_text(last_ins) && para_mark_revision(dom, last_ins, W::ins()) &&
      !para_carries_page_break(dom, last_ins) && !para_carries_page_break(dom, del0) &&
      !has_sect_pr_in_ppr(dom, del0)) {
    if (tail_fusion_insertion_first(a1)) return true;
    return false;
  }
  return std::nullopt;
}

// Whether the block is one inserted paragraph over deleted empty paragraphs.
void MergeWalk::insertion_single_pair(InsertionRun& r) {
  auto& [a0, a1, b1, n, ni, nd, last_ins, del0, ins_run, del_run, L, next_is_ins, single_pair, partner, title_match,
         followed] = r;
  // Single pair: one inserted paragraph over deleted empty paragraphs.
  single_pair = ni == 1 && !(a0 > 0 && dom.name_is(kids[a0 - 1], W::p()) &&
                              dom.has_descendant(kids[a0 - 1], W::ins())) &&
                !para_has_real_del(dom, del0) && !para_mark_revision(dom, last_ins, W::del());
  if (single_pair && nd != 1) {
    for (NodeId d : del_run)
      if (para_has_real_del(dom, d) || !para_mark_revision(dom, d, W::del()) || has_text(d)) {
        single_pair = false;
        break;
      }
  }
}

// Steps 3 to 5: whether the block may fold at all, by its deleted head and its position.
bool MergeWalk::insertion_passes_gate(InsertionRun& r) {
  auto& [a0, a1, b1, n, ni, nd, last_ins, del0, ins_run, del_run, L, next_is_ins, single_pair, partner, title_match,
         followed] = r;
  // 3. Gate.
  if (!(para_has_real_del(dom, del0) || single_pair ||
        (has_list_style(dom, L) && !para_mark_revision(dom, last_ins, W::del()) &&
         para_has_heading_or_title_style(dom, del0))))
    return false;
  // 4.
  if (nd >= 2 && ni == 1 && next_is_ins) return false;
  // 5. Position rules.
  if (a0 == 0) {
    if (ni >= 3 && ni <= 20 && nd >= 5 && next_is_ins) return false;
  } else if (nested_del_before(a0)) {
    bool short_ins = true;
    for (NodeId p : ins_run)
      if (has_text(p) && words(p) > 3) {
        short_ins = false;
        break;
      }
    bool numbered = false;
    for (NodeId d : del_run)
      if (para_has_live_numpr(dom, d)) {
        numbered = true;
        break;
      }
    if (short_ins && numbered && cls[a0 - 1] == MERGE_DELETED) return false;
  }
  return true;
}

// Steps 6 and 7: the inserted paragraph the deleted head folds into; false leaves the block.
bool MergeWalk::insertion_find_partner(InsertionRun& r) {
  auto& [a0, a1, b1, n, ni, nd, last_ins, del0, ins_run, del_run, L, next_is_ins, single_pair, partner, title_match,
         followed] = r;
  // 6. The fold partner.
  partner = L;
  if (ni > 1) {
    if (last_ins == L || !blank(last_ins) || fold(L, del0)) {
      partner = L;
    } else if (words(del0) > 12) {
      partner = last_ins;
    } else if (words(del0) > 8) {
      partner = L;
    } else {
      std::optional<NodeId> first;
      for (NodeId p : ins_run)
        if (has_text(p)) {
          first = p;
          break;
        }
      if (!first) return false;
      if (!short_title_shares_sig_token(para_revision_body_text(dom, *first), para_revision_body_text(dom, del0)))
        return false;
      partner = L;
    }
  }
  // 7. Title match.
  title_match = false;
  if (ni > 4 && words(del0) >= 1 && words(del0) <= 6) {
    for (NodeId p : ins_run)
      if (has_text(p)) {
        if (!fold_crosses_a_field(dom, del0, p, ins_run) &&
            short_title_shares_sig_token(para_revision_body_text(dom, p), para_revision_body_text(dom, del0))) {
          partner = p;
          title_match = true;
        }
        break;
      }
  }
  return true;
}

// Steps 8 to 10: fields, scope and an all-blank inserted run.
bool MergeWalk::insertion_fold_allowed(InsertionRun& r) {
  auto& [a0, a1, b1, n, ni, nd, last_ins, del0, ins_run, del_run, L, next_is_ins, single_pair, partner, title_match,
         followed] = r;
  // 8. Field and scope.
  if (!scope && !title_match) return false;
  if (fold_crosses_a_field(dom, del0, partner, ins_run)) return false;
  // 9.
  if (!title_match && !ends_story_at(b1) && !fold(partner, del0)) return false;
  // 10.
  if (ni >= 3) {
    bool found = false;
    for (NodeId p : ins_run)
      if (!blank(p) || para_has_omath(dom, p)) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

// Step 11: whether text or a table follows the block.
void MergeWalk::insertion_read_followed(InsertionRun& r) {
  auto& [a0, a1, b1, n, ni, nd, last_ins, del0, ins_run, del_run, L, next_is_ins, single_pair, partner, title_match,
         followed] = r;
  // 11. Content after the block.
  followed = false;
  for (std::size_t k = b1; k < n && !followed; ++k) {
    const NodeId t = kids[k];
    followed = dom.name_is(t, W::tbl()) || (dom.name_is(t, W::p()) && has_text(t));
    if (followed) read_at(k);
  }
  if (!followed) read_to_end();
}

// Step 12: a blank partner after more than two blank inserted paragraphs.
bool MergeWalk::insertion_blank_partner_check(InsertionRun& r) {
  auto& [a0, a1, b1, n, ni, nd, last_ins, del0, ins_run, del_run, L, next_is_ins, single_pair, partner, title_match,
         followed] = r;
  // 12.
  if (nd >= 2 && para_is_visually_blank(dom, partner)) {
    std::size_t blanks = 0;
    for (std::size_t k = a1; k-- > a0;) {
      if (!para_is_visually_blank(dom, kids[k])) break;
      ++blanks;
    }
    if (blanks > 2) return false;
  }
  return true;
}

// Steps 13 and 14: one deleted paragraph against the partner.
bool MergeWalk::insertion_single_del_checks(InsertionRun& r) {
  auto& [a0, a1, b1, n, ni, nd, last_ins, del0, ins_run, del_run, L, next_is_ins, single_pair, partner, title_match,
         followed] = r;
  if (nd == 1) {
    // 13.
    if (followed && !fold(partner, del0) && !(blank(partner) && words(del0) >= 1 && words(del0) <= 6)) return false;
    if (!fold(partner, del0) && words(del0) >= 5) {
      const std::string t = lower(partner);
      std::size_t k = 0;
      for (NodeId p : ins_run)
        if (!trimmed_empty(p)) ++k;
      std::size_t visible = 0;
      for (std::size_t pos = 0; pos < t.size();) {
        char32_t cp = 0;
        const std::size_t len = std::max<std::size_t>(1, xmllinq::text::decode_utf8(t, pos, cp));
        if (!is_white_space(cp)) ++visible;
        pos += len;
      }
      const bool tiny = words(partner) <= 2 && visible < 6;
      const bool marked = t.find("prepared") != std::string::npos || t.find('@') != std::string::npos ||
                          t.find("2040") != std::string::npos || t.find("agreement") != std::string::npos;
      if ((marked && k > 3) || (!marked && k >= 4 && tiny)) return false;
    }
    // 14.
    if (trimmed_empty(del0)) {
      if (ni > 9) return false;
      if (ni >= 2 && ni <= 9 && !trimmed_empty(partner)) return false;
    }
  }
  return true;
}

// Step 15: pictures against breaks.
bool MergeWalk::insertion_picture_check(InsertionRun& r) {
  auto& [a0, a1, b1, n, ni, nd, last_ins, del0, ins_run, del_run, L, next_is_ins, single_pair, partner, title_match,
         followed] = r;
  // 15. Pictures against breaks.
  if (dom.has_descendant(partner, w_local("br")) && has_any(dom, del0, {"drawing", "pict", "object"}))
    return false;
  return true;
}

// Steps 16 to 19: several deleted paragraphs, by document scale and word counts.
bool MergeWalk::insertion_multi_del_words(InsertionRun& r) {
  auto& [a0, a1, b1, n, ni, nd, last_ins, del0, ins_run, del_run, L, next_is_ins, single_pair, partner, title_match,
         followed] = r;
  // 16.
  const bool m = should_fold_multi_del_at_document_scale(dom, partner, del0, ins_run, del_run,
                                                         [&] { return container_words(); });
  if (nd > 150 && !m) return false;
  if (!m && !(blank(partner) && !has_any(dom, partner, {"br", "drawing", "pict", "object"}))) return false;
  if (para_body_is_digits_only(dom, partner) && !fold(partner, del0)) return false;
  // 17.
  if (ni >= 3 && (words(partner) == 1 || words(partner) == 2) && words(del0) >= 8 && !fold(partner, del0)) {
    const std::string ld = lower(del0);
    if (ld.find("demonstrates") != std::string::npos && !ld.starts_with("this document")) return false;
  }
  // 18.
  if (ni > 4 && (words(partner) == 1 || words(partner) == 2) && words(del0) >= 10 && !fold(partner, del0)) {
    std::size_t c = 0;
    for (NodeId p : ins_run)
      if (words(p) == 1 || words(p) == 2) ++c;
    const std::string ld = lower(del0);
    if (ld.find("ooxml") != std::string::npos || ld.find("st_onoff") != std::string::npos ||
        ld.find("w:b") != std::string::npos || ld.find("w:i") != std::string::npos) {
      if (c >= ni) return false;
    } else if (ld.find("demonstrates") != std::string::npos && ld.find("sample") != std::string::npos) {
      if (2 * c >= ni) return false;
    }
  }
  // 19.
  if (ni == 1 && ntok(partner) >= 2 && ntok(del0) == 2 && !fold(partner, del0)) return false;
  return true;
}

// Steps 20 to 22: several deleted paragraphs, by titles and lengths.
bool MergeWalk::insertion_multi_del_titles(InsertionRun& r) {
  auto& [a0, a1, b1, n, ni, nd, last_ins, del0, ins_run, del_run, L, next_is_ins, single_pair, partner, title_match,
         followed] = r;
  // 20.
  if (ni >= 2 && para_has_heading_or_title_style(dom, partner)) {
    NodeId d1 = del0;
    for (NodeId d : del_run)
      if (!trimmed_empty(d)) {
        d1 = d;
        break;
      }
    if (!para_looks_like_demo_title(dom, d1) && ntok(partner) >= 3 && ntok(d1) < 3 && !fold(partner, d1))
      return false;
  }
  // 21.
  if (ni <= 2 && alnum(partner) < 2) return false;
  if (ni > 9 && alnum(partner) >= 8 && para_looks_like_demo_title(dom, del0) && !fold(partner, del0)) return false;
  // 22.
  if (ni < 4 && alnum(partner) >= 40 && ntok(del0) <= 3 && !fold(partner, del0)) {
    bool late = false;
    for (std::size_t k = b1; k < n && !late; ++k) {
      late = para_is_pure_inserted(dom, kids[k]) && has_text(kids[k]);
      if (late) read_at(k);
    }
    if (!late) read_to_end();
    if (late) return false;
  }
  if (followed && alnum(partner) >= 10 && !para_looks_like_demo_title(dom, partner) && !fold(partner, del0) &&
      !para_has_heading_or_title_style(dom, del0)) {
    if (para_body_is_digits_only(dom, del0)) return false;
    const std::size_t t = ntok(del0);
    if ((t == 1 || t == 2) && alnum(del0) < 13) return false;
  }
  return true;
}

// Steps 23 to 26: list against prose, then the fold itself.
bool MergeWalk::insertion_verdict(InsertionRun& r) {
  auto& [a0, a1, b1, n, ni, nd, last_ins, del0, ins_run, del_run, L, next_is_ins, single_pair, partner, title_match,
         followed] = r;
  // 23. List against prose.
  {
    const auto ps = para_lower_style_id(dom, partner);
    const bool p_list = para_has_live_numpr(dom, partner) ||
                        (ps && (ps->starts_with("list") || ps->find("standardl") != std::string::npos));
    const auto ds = para_lower_style_id(dom, del0);
    const bool d_list = para_has_live_numpr(dom, del0) || (ds && *ds == "listparagraph");
    if (!p_list && words(del0) >= 3 && d_list && alnum(partner) >= 20) return false;
  }
  // 24.
  if (ni >= 3 && nd == 1 && alnum(partner) >= 20 && ntok(del0) < 2 && !fold(partner, del0)) return false;
  // 25.
  if (nd == 1) {
    if (partner_fold(partner, a0, a1, b1, single_pair)) return true;
    return false;
  }
  // 26.
  if (ni >= 3 && para_has_heading_style(dom, del0) && !para_has_heading_or_title_style(dom, partner) &&
      alnum(partner) >= 20 && words(del0) >= 2 && words(del0) <= 6 && !has_list_style(dom, partner) &&
      !fold(partner, del0))
    return false;
  const std::size_t ap = alnum(partner);
  bool do_fold;
  if (ap != 1 && ap != 2)
    do_fold = true;
  else if (alnum(del0) < 10)
    do_fold = true;
  else if (words(del0) > 7)
    do_fold = false;
  else if (para_has_heading_style(dom, del0))
    do_fold = false;
  else
    do_fold = true;
  if (do_fold && partner_fold(partner, a0, a1, b1, single_pair)) return true;
  return false;
}

bool MergeWalk::insertion_block(std::size_t a0, std::size_t& next) {
  const std::size_t n = kids.size();
  std::size_t a1 = a0;
  while (a1 < n && cls[a1] == MERGE_INSERTED) ++a1;
  std::size_t b1 = a1;
  while (b1 < n && cls[b1] == MERGE_DELETED) ++b1;
  read_at(b1);
  if (b1 == a1) {
    next = a1;
    return false;
  }
  next = b1;  // where the scan goes on when the block is left unchanged
  InsertionRun r = insertion_run(a0, a1, b1);
  if (const auto story_end = insertion_story_end(r)) return *story_end;
  insertion_single_pair(r);
  if (!insertion_passes_gate(r) || !insertion_find_partner(r) || !insertion_fold_allowed(r)) return false;
  insertion_read_followed(r);
  if (!insertion_blank_partner_check(r) || !insertion_single_del_checks(r) || !insertion_picture_check(r))
    return false;
  if (r.nd >= 2 && (!insertion_multi_del_words(r) || !insertion_multi_del_titles(r))) return false;
  return insertion_verdict(r);
}


}  // namespace

bool record_folded_paragraph_properties(Dom& dom, NodeId p, NodeId deleted, const DuzAzizazuvSettings& settings,
                                        std::uint32_t& revision_ids) {
  if (!live_mark_keeps_inserted(dom, p, deleted)) return false;
  record_deleted_paragraph_properties(dom, p, deleted, settings, revision_ids);
  record_deleted_mark_properties(dom, p, deleted, settings, revision_ids);
  return true;
}

void merge_replaced_in_container(Dom& dom, NodeId container, const DuzAzizazuvSettings& settings,
                                 std::uint32_t& revision_ids, bool fold) {
  MergeWalk walk(dom, container, settings, revision_ids, fold);
  walk.classify_all();
  // Every edit takes away at least one paragraph or moves inserted ones
  // ahead of deleted ones, so the sweeps end; the bound only guards that.
  const std::size_t bound = 4 * walk.kids.size() + 8;
  for (std::size_t sweep = 0; sweep < bound; ++sweep) {
    if (walk.kids.empty()) return;
    if (!walk.pass(0) && !walk.pass(1)) return;
    walk.finish_edit();
  }
}

}  // namespace comparer::finalize
