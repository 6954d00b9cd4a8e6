// comparer finalize: the finalize stage of a body comparison.
//
// A fixed series of passes over the produced story: the produced revisions
// joined, ids, schema order, the body's section properties, note markers and
// drawing ids, then the finishing stage: the inputs' own revisions restored,
// clean-up, replaced-block reshaping, paragraph-property
// hand-offs, re-meshing, paragraph repairs, the closing paragraph mark and
// the last normalisations. Passes that move text between paragraphs or drop
// revision pieces run under a guard: when the story no longer reads as both
// inputs (accept all, reject all) after the pass, the pass is undone.
#include "comparer/finalize/finish.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "comparer/finalize/helpers.h"
#include "comparer/finalize/normalize/chrome.h"
#include "comparer/finalize/normalize/closing_mark.h"
#include "comparer/finalize/normalize/deleted_text.h"
#include "comparer/finalize/normalize/hyperlinks.h"
#include "comparer/finalize/normalize/ids.h"
#include "comparer/finalize/normalize/schema_order.h"
#include "comparer/finalize/measures.h"
#include "comparer/finalize/normalize/scratch.h"
#include "comparer/finalize/normalize/spacing.h"
#include "comparer/finalize/normalize/word_defaults.h"
#include "comparer/finalize/predicates.h"
#include "comparer/finalize/remesh/remesh.h"
#include "comparer/finalize/reshape/box_marks.h"
#include "comparer/finalize/reshape/edge_marks.h"
#include "comparer/finalize/reshape/reshape.h"
#include "comparer/finalize/reshape/steps.h"
#include "comparer/lcs/formatchg.h"
#include "comparer/lcs/textbox.h"
#include "comparer/notes/footnotes.h"
#include "comparer/produce/cleanup.h"
#include "comparer/produce/fixups.h"
#include "comparer/input/own_revisions.h"
#include "comparer/finalize/rev_el.h"
#include "comparer/state.h"
#include "namespaces.h"
#include "util/background.h"
#include "util/parallel.h"
#include "xmllinq/parse.h"
#include "xmllinq/serialize.h"

namespace comparer::finalize {

namespace {

using namespaces::W;
using xmllinq::XName;

XName w(std::string_view local) { return W::name(local); }

// Both readings of a story (either may be left out), from one walk.
struct StoryReadings {
  std::vector<std::string> accepted;
  std::vector<std::string> rejected;
};

// One paragraph met in the walk: its own text in each reading (text of
// nested paragraphs left out), whether a row that goes away holds it, and
// whether its mark goes away.
struct ParagraphReading {
  std::string text[2];
  bool skip[2] = {false, false};
  bool mark_goes[2] = {false, false};
};

bool row_goes(const Dom& dom, NodeId tr, const XName& tr_pr, const XName& revision) {
  const auto trpr = dom.element(tr, tr_pr);
  return trpr && dom.element(*trpr, revision).has_value();
}

bool mark_has(const Dom& dom, std::optional<NodeId> rpr, const XName& a, const XName& b) {
  return rpr && (dom.element(*rpr, a).has_value() || dom.element(*rpr, b).has_value());
}

// Whether the story's body ends in a table (its section properties aside).
bool ends_in_table(const Dom& dom, NodeId root) {
  const auto body = dom.element(root, W::body());
  if (!body) return false;
  // The last element child that is not section properties, read from the end.
  const auto kids = dom.children(*body);
  const XName& sect_pr = W::sect_pr();
  for (std::size_t i = kids.size(); i-- > 0;)
    if (dom.is_element(kids[i]) && !dom.name_is(kids[i], sect_pr)) return dom.name_is(kids[i], W::tbl());
  return false;
}

// Whether every row of a table goes in the reading that drops revision;
// for a content control, whether every paragraph mark in it goes.
bool table_goes(const Dom& dom, NodeId tbl, const XName& revision) {
  if (dom.name_is(tbl, W::sdt())) {
    const auto marks = dom.descendants(tbl, W::p());
    return std::all_of(marks.begin(), marks.end(),
                       [&](NodeId p) { return finalize::para_mark_revision(dom, p, revision); });
  }
  const auto rows = dom.elements(tbl, W::tr());
  return !rows.empty() && std::all_of(rows.begin(), rows.end(),
                                      [&](NodeId tr) { return row_goes(dom, tr, W::tr_pr(), revision); });
}

// The paragraphs the story's body ends in after the last table or block
// content control that stays in the reading that drops *revision (tables
// and controls that go in it passed over; with no revision every one
// stays): none where it holds none.
std::size_t paragraphs_after_staying_table(const Dom& dom, NodeId root, const XName* revision) {
  const auto body = dom.element(root, W::body());
  if (!body) return 0;
  const auto kids = dom.children(*body);
  const XName& sect_pr = W::sect_pr();
  std::size_t n = 0;
  for (std::size_t i = kids.size(); i-- > 0;) {
    if (!dom.is_element(kids[i]) || dom.name_is(kids[i], sect_pr)) continue;
    if (dom.name_is(kids[i], W::tbl()) || dom.name_is(kids[i], W::sdt())) {
      if (!revision || !table_goes(dom, kids[i], *revision)) return n;
      continue;
    }
    if (!dom.name_is(kids[i], W::p())) return 0;
    ++n;
  }
  return 0;
}

// The paragraphs the story's body ends in after its last table or block
// content control (its section properties aside): none where it ends in
// one or holds none.
std::size_t paragraphs_after_closing_table(const Dom& dom, NodeId root) {
  return paragraphs_after_staying_table(dom, root, nullptr);
}

// Per open element of a reading walk: the nearest paragraph (index, -1 for
// none), whether an element between it and here drops its text from either
// reading, and whether an enclosing row goes away in either reading; its
// children still to visit are kept as a range (the Dom does not change
// during the walk).
struct ReadingFrame {
  const NodeId* next;
  const NodeId* end;
  std::int64_t para = -1;
  bool dropped[2] = {false, false};
  bool row[2] = {false, false};
};

// The paragraphs met walking the nodes [first, last) and all below them, in
// document order, appended to paragraphs (each paragraph's text in the
// readings wanted; index 0 is the accepted reading, 1 the rejected one).
// row0 tells whether rows enclosing the nodes go in either reading.
void read_paragraphs(const Dom& dom, const NodeId* first, const NodeId* last, const bool row0[2], const bool want[2],
                     std::vector<ParagraphReading>& paragraphs, std::vector<ReadingFrame>& stack) {
  const XName& p_name = W::p();
  const XName& t_name = W::t();
  const XName& del_text = W::del_text();
  const XName& ins = W::ins();
  const XName& del = W::del();
  const XName& tr_name = W::tr();
  const XName& tr_pr = W::tr_pr();
  const XName& p_pr = W::p_pr();
  const XName& r_pr = W::r_pr();
  static const XName move_to = w("moveTo"), move_from = w("moveFrom");

  using Frame = ReadingFrame;
  // Paragraph indices count from the paragraphs this walk adds.
  const std::size_t base = paragraphs.size();
  // What the walk does with an element, told by its name.
  enum class Role : std::uint8_t { other, paragraph, text, deleted_text, drops_accepted, drops_rejected, row };
  const auto role_of = [&](const XName& name) {
    if (name.eq(p_name)) return Role::paragraph;
    if (name.eq(t_name)) return Role::text;
    if (name.eq(del_text)) return Role::deleted_text;
    if (name.eq(del) || name.eq(move_from)) return Role::drops_accepted;
    if (name.eq(ins) || name.eq(move_to)) return Role::drops_rejected;
    if (name.eq(tr_name)) return Role::row;
    return Role::other;
  };
  // Roles by the Dom's name record, so that each record is told apart by
  // text once (a slot taken by another record is told again).
  struct RoleSlot {
    const XName* record = nullptr;
    Role role = Role::other;
  };
  std::array<RoleSlot, 64> roles{};
  const auto role_by_record = [&](const XName* record) {
    RoleSlot& slot = roles[(reinterpret_cast<std::uintptr_t>(record) >> 4) & (roles.size() - 1)];
    if (slot.record != record) slot = {record, role_of(*record)};
    return slot.role;
  };
  const auto frame_of = [&](const xmllinq::NodeData& n, std::int64_t para, const bool dropped[2], const bool row[2]) {
    const auto kids = n.children();
    return Frame{kids.data(), kids.data() + kids.size(), para, {dropped[0], dropped[1]}, {row[0], row[1]}};
  };
  stack.clear();
  stack.push_back(Frame{first, last, -1, {false, false}, {row0[0], row0[1]}});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.end) {
      stack.pop_back();
      continue;
    }
    const NodeId c = *top.next++;
    const xmllinq::NodeData& cd = dom.node(c);
    if (!cd.is_element()) continue;
    const Frame& f = top;
    Frame nf = frame_of(cd, f.para, f.dropped, f.row);
    const XName* record = cd.name_record();
    const Role role = record ? role_by_record(record) : role_of(cd.name());
    switch (role) {
      case Role::paragraph: {
        ParagraphReading pr;
        std::optional<NodeId> rpr;
        if (const auto ppr = dom.element(c, p_pr)) rpr = dom.element(*ppr, r_pr);
        // A paragraph of a text box whose drawing goes in a reading (inside
        // deleted or inserted content of the paragraph holding it) goes
        // with it.
        pr.skip[0] = f.row[0] || (f.para >= 0 && f.dropped[0]);
        pr.skip[1] = f.row[1] || (f.para >= 0 && f.dropped[1]);
        pr.mark_goes[0] = mark_has(dom, rpr, del, move_from);
        pr.mark_goes[1] = mark_has(dom, rpr, ins, move_to);
        nf.para = static_cast<std::int64_t>(paragraphs.size() - base);
        nf.dropped[0] = nf.dropped[1] = false;
        paragraphs.push_back(std::move(pr));
        break;
      }
      case Role::text:
      case Role::deleted_text:
        if (f.para >= 0) {
          auto& pr = paragraphs[base + static_cast<std::size_t>(f.para)];
          const bool keep[2] = {want[0] && !f.dropped[0] && role != Role::deleted_text, want[1] && !f.dropped[1]};
          if (keep[0] || keep[1]) {
            // Mostly a single text child, read where it stands.
            const auto kids = cd.children();
            const xmllinq::NodeData* only = kids.size() == 1 ? &dom.node(kids[0]) : nullptr;
            const xmllinq::ValueStr text = only && only->is_text() ? xmllinq::ValueStr::borrowed(only->text())
                                                                   : dom.value_str(c);
            for (int m = 0; m < 2; ++m)
              if (keep[m]) pr.text[m] += text.view();
          }
        }
        break;
      case Role::drops_accepted:
        nf.dropped[0] = true;
        break;
      case Role::drops_rejected:
        nf.dropped[1] = true;
        break;
      case Role::row:
        nf.row[0] = nf.row[0] || row_goes(dom, c, tr_pr, del);
        nf.row[1] = nf.row[1] || row_goes(dom, c, tr_pr, ins);
        break;
      case Role::other:
        break;
    }
    // An element without element children has nothing more to visit.
    while (nf.next != nf.end && !dom.is_element(*nf.next)) ++nf.next;
    if (nf.next != nf.end) stack.push_back(nf);
  }
}

// The readings of the story at root from its paragraphs in document order,
// as each(visit) hands them to visit one by one (twice where both readings
// are wanted), given paragraph by paragraph to sink: sink.own(m, text) for
// a paragraph read alone (text its own, in the paragraph), sink.joined(m,
// text) for paragraphs joined into one (text made here, which the sink may
// take).
template <typename Each, typename Sink>
void join_readings(const Dom& dom, NodeId root, const bool want[2], Each&& each, Sink& sink) {
  // Paragraphs whose marks go at the very end of the story stay as the
  // story's last paragraph; before a closing table they go with their marks,
  // and so do empty last paragraphs whose marks go after the last table
  // or block content control that stays (joined, they go as one).
  const bool closing_table = ends_in_table(dom, root);
  for (int m = 0; m < 2; ++m) {
    if (!want[m]) continue;
    std::string pending;
    bool open = false;
    std::size_t open_paragraphs = 0;
    each([&](auto& pr) {
      if (pr.skip[m]) return;
      // A paragraph whose mark stays, after nothing pending, reads as its
      // own text alone.
      if (pending.empty() && !pr.mark_goes[m]) {
        sink.own(m, pr.text[m]);
        open = false;
        open_paragraphs = 0;
        return;
      }
      if (pending.empty())
        pending = pr.text[m];
      else
        pending += pr.text[m];
      open = true;
      ++open_paragraphs;
      if (!pr.mark_goes[m]) {
        sink.joined(m, pending);
        pending.clear();
        open = false;
        open_paragraphs = 0;
      }
    });
    if (!open || !pending.empty()) {
      if (open) sink.joined(m, pending);
      continue;
    }
    const bool goes = closing_table ||
                      open_paragraphs <= paragraphs_after_staying_table(dom, root, m == 0 ? &W::del() : &W::ins());
    if (!goes) sink.joined(m, pending);
  }
}

// A sink of join_readings appending each reading's paragraphs to out[m];
// with take, a paragraph's own text is moved out of it.
struct ReadingLists {
  std::vector<std::string>* out[2];
  bool take = false;
  void own(int m, std::string& text) { out[m]->push_back(take ? std::move(text) : text); }
  void own(int m, const std::string& text) { out[m]->push_back(text); }
  void joined(int m, std::string& text) { out[m]->push_back(std::move(text)); }
};

// A sink of join_readings telling whether the readings are exactly
// expected[0] and expected[1], nothing copied.
struct ReadingMatch {
  const std::vector<std::string>* expected[2];
  std::size_t at[2] = {0, 0};
  bool same = true;
  void own(int m, std::string_view text) {
    const auto& e = *expected[m];
    same = same && at[m] < e.size() && e[at[m]] == text;
    ++at[m];
  }
  void joined(int m, std::string_view text) { own(m, text); }
  bool matched() const { return same && at[0] == expected[0]->size() && at[1] == expected[1]->size(); }
};

// Index 0 is the accepted reading, 1 the rejected one.
void read_story(const Dom& dom, NodeId root, const bool want[2], std::vector<std::string>* out[2]) {
  const XName& tr_name = W::tr();
  const XName& tr_pr = W::tr_pr();
  // Rows enclosing the root count for every paragraph below it.
  bool row0[2] = {false, false};
  for (std::optional<NodeId> cur = root; cur; cur = dom.parent(*cur)) {
    if (!dom.name_is(*cur, tr_name)) continue;
    row0[0] = row0[0] || row_goes(dom, *cur, tr_pr, W::del());
    row0[1] = row0[1] || row_goes(dom, *cur, tr_pr, W::ins());
  }
  std::vector<ParagraphReading> paragraphs;
  std::vector<ReadingFrame> stack;
  const auto kids = dom.children(root);
  read_paragraphs(dom, kids.data(), kids.data() + kids.size(), row0, want, paragraphs, stack);
  ReadingLists lists{{out[0], out[1]}, true};
  join_readings(dom, root, want, [&](auto&& visit) {
    for (ParagraphReading& pr : paragraphs) visit(pr);
  }, lists);
}

// The least and the most paragraphs the accepted reading of the story can
// hold (story_reading(dom, root, true).size() lies between them), from the
// paragraph marks and rows alone, without reading text: only a paragraph
// left open before a closing table, or after one at the end, depends on its text.
std::pair<std::size_t, std::size_t> accepted_paragraph_bounds(const Dom& dom, NodeId root) {
  const XName& tr_name = W::tr();
  const XName& tr_pr = W::tr_pr();
  const XName& del = W::del();
  const XName move_from = w("moveFrom");
  bool row0 = false;
  for (std::optional<NodeId> cur = root; cur; cur = dom.parent(*cur))
    if (dom.name_is(*cur, tr_name) && row_goes(dom, *cur, tr_pr, del)) row0 = true;
  std::size_t closed = 0;
  bool open = false;
  for (const NodeId p : finalize::paragraphs_below(dom, root)) {
    bool skip = row0;
    for (std::optional<NodeId> cur = dom.parent(p); !skip && cur && *cur != root; cur = dom.parent(*cur))
      if (dom.name_is(*cur, tr_name) && row_goes(dom, *cur, tr_pr, del)) skip = true;
    if (skip) continue;
    std::optional<NodeId> rpr;
    if (const auto ppr = dom.element(p, W::p_pr())) rpr = dom.element(*ppr, W::r_pr());
    open = true;
    if (!mark_has(dom, rpr, del, move_from)) {
      ++closed;
      open = false;
    }
  }
  if (!open) return {closed, closed};
  const bool text_decides = ends_in_table(dom, root) || paragraphs_after_closing_table(dom, root) > 0;
  return text_decides ? std::pair{closed, closed + 1} : std::pair{closed + 1, closed + 1};
}

StoryReadings both_readings(const Dom& dom, NodeId root) {
  StoryReadings r;
  const bool want[2] = {true, true};
  std::vector<std::string>* out[2] = {&r.accepted, &r.rejected};
  read_story(dom, root, want, out);
  return r;
}

// The paragraphs of each block of a story (each child of its body and each
// other child of its root) as last read, kept while the Dom's change log
// tells which blocks changed since: a block holding (or being) a node
// changed since is read again, the others are not.
struct BlockReadings {
  std::unordered_map<std::uint32_t, std::vector<ParagraphReading>> blocks;
  std::size_t cursor = 0;
  std::vector<ReadingFrame> stack;
  std::vector<const std::vector<ParagraphReading>*> order;
};

// Brings the blocks of the story at root up to the story as it stands,
// those read before where none of their nodes changed since; cache.order
// then lists them in order. False (the cache emptied) where the story is
// read whole instead.
bool refresh_blocks(const Dom& dom, NodeId root, BlockReadings& cache) {
  const auto changes = finalize::RevisionKindScope::changes_since(dom, cache.cursor);
  // Blocks are read apart from what encloses the story: a story in a row
  // is read whole.
  bool in_row = false;
  for (std::optional<NodeId> cur = root; cur && !in_row; cur = dom.parent(*cur)) in_row = dom.name_is(*cur, W::tr());
  if (!changes || in_row) {
    cache.blocks.clear();
    return false;
  }
  if (!cache.blocks.empty()) {
    for (std::size_t i = 0; i < changes->size(); ++i) {
      const NodeId changed = (*changes)[i];
      if (i > 0 && changed == (*changes)[i - 1]) continue;
      for (std::optional<NodeId> cur = changed; cur; cur = dom.node(*cur).parent()) cache.blocks.erase(cur->index);
    }
  }
  const bool want[2] = {true, true};
  const bool row0[2] = {false, false};
  // The blocks in order, and those not read since they last changed.
  std::vector<NodeId> blocks;
  std::vector<NodeId> unread;
  const auto block = [&](NodeId c) {
    if (!dom.is_element(c)) return;
    blocks.push_back(c);
    if (!cache.blocks.contains(c.index)) unread.push_back(c);
  };
  const auto body = dom.element(root, W::body());
  for (const NodeId c : dom.children(root)) {
    if (body && c == *body) {
      for (const NodeId b : dom.children(c)) block(b);
    } else {
      block(c);
    }
  }
  // Each block is read alone from the Dom as it stands, which nothing
  // changes meanwhile: many (a story read whole) are read half here and
  // half on a second core where there is one, the same readings either way.
  constexpr std::size_t AT_ONCE = 512;
  if (unread.size() >= AT_ONCE) {
    std::vector<std::vector<ParagraphReading>> read(unread.size());
    const auto read_range = [&](std::size_t from, std::size_t to) {
      std::vector<ReadingFrame> stack;
      for (std::size_t i = from; i < to; ++i) read_paragraphs(dom, &unread[i], &unread[i] + 1, row0, want, read[i], stack);
    };
    const std::size_t half = unread.size() / 2;
    util::parallel::both([&] { read_range(0, half); }, [&] { read_range(half, unread.size()); });
    for (std::size_t i = 0; i < unread.size(); ++i) cache.blocks.emplace(unread[i].index, std::move(read[i]));
  } else {
    for (const NodeId c : unread)
      read_paragraphs(dom, &c, &c + 1, row0, want, cache.blocks[c.index], cache.stack);
  }
  cache.order.clear();
  cache.order.reserve(blocks.size());
  for (const NodeId c : blocks) cache.order.push_back(&cache.blocks.find(c.index)->second);
  return true;
}

// Both readings of the story at root from the blocks refresh_blocks
// brought up to it, given to sink.
template <typename Sink>
void join_blocks(const Dom& dom, NodeId root, const BlockReadings& cache, Sink& sink) {
  const bool want[2] = {true, true};
  join_readings(dom, root, want, [&](auto&& visit) {
    for (const auto* paragraphs : cache.order)
      for (const ParagraphReading& pr : *paragraphs) visit(pr);
  }, sink);
}

// Both readings of the story at root, as both_readings reads them, from
// the blocks read before where none of their nodes changed since.
StoryReadings both_readings(const Dom& dom, NodeId root, BlockReadings& cache) {
  if (!refresh_blocks(dom, root, cache)) return both_readings(dom, root);
  StoryReadings r;
  ReadingLists lists{{&r.accepted, &r.rejected}};
  join_blocks(dom, root, cache, lists);
  return r;
}

// A flat record of a subtree (structure, names, texts, attribute values), so
// that two states of one tree compare exactly: equal records, equal trees
// (unequal records may still be equal trees).
// Each node starts with one word holding its id and its kind. An element
// goes on with its name and one word holding its attribute and child
// counts, then three words per attribute (name, text, length); a text or
// comment with its text and length; a processing instruction with its
// data; a document with its declaration and child count. Texts, comments
// and processing instructions hold no children.
class TreeImage {
 public:
  // expected is the number of words the record will likely take (from an
  // earlier record of the tree): room for them is made before the walk,
  // while the buffer holds nothing to copy.
  //
  // The element children of cut (when given) stand in the record as one
  // word each, their id marked as a reference, and nothing below them is
  // recorded.
  void take(const Dom& dom, NodeId root, std::size_t expected = 0, std::optional<NodeId> cut = std::nullopt) {
    used_ = 0;
    if (capacity_ < expected) {
      words_ = std::make_unique_for_overwrite<std::uintptr_t[]>(expected);
      capacity_ = expected;
    }
    nodes_ = 0;
    stack_.clear();
    stack_.push_back(root);
    while (!stack_.empty()) {
      const NodeId n = stack_.back();
      stack_.pop_back();
      ++nodes_;
      write_node(dom, n);
      const auto kids = dom.node(n).children();
      if (cut && n == *cut) {
        for (const NodeId k : kids) {
          ++nodes_;
          if (dom.node(k).is_element()) {
            *room(1) = head(k, xmllinq::NodeKind::Element) | REFERENCE;
            ++used_;
          } else {
            write_node(dom, k);
          }
        }
        continue;
      }
      for (std::size_t i = kids.size(); i-- > 0;) stack_.push_back(kids[i]);
    }
  }
  // Whether the subtree at root, walked as take walks it (with the same
  // cut), gives exactly this record (the same answer as taking a new record
  // and comparing, without writing one).
  bool matches(const Dom& dom, NodeId root, std::optional<NodeId> cut = std::nullopt) {
    std::size_t at = 0;
    stack_.clear();
    stack_.push_back(root);
    while (!stack_.empty()) {
      const NodeId n = stack_.back();
      stack_.pop_back();
      if (!node_matches(dom, n, at)) return false;
      const auto kids = dom.node(n).children();
      if (cut && n == *cut) {
        for (const NodeId k : kids) {
          if (dom.node(k).is_element()) {
            if (at >= used_ || words_[at++] != (head(k, xmllinq::NodeKind::Element) | REFERENCE)) return false;
          } else if (!node_matches(dom, k, at)) {
            return false;
          }
        }
        continue;
      }
      for (std::size_t i = kids.size(); i-- > 0;) stack_.push_back(kids[i]);
    }
    return at == used_;
  }

 private:
  // The words of node n, children aside, after the used ones.
  void write_node(const Dom& dom, NodeId n) {
      const auto& d = dom.node(n);
      const auto kids = d.children();
      std::uintptr_t* w;
      switch (d.kind()) {
        case xmllinq::NodeKind::Element: {
          const auto attrs = d.attributes();
          w = room(3 + 3 * attrs.size());
          *w++ = head(n, d.kind());
          *w++ = reinterpret_cast<std::uintptr_t>(&d.name());
          *w++ = counts(attrs.size(), kids.size());
          for (const auto& a : attrs) {
            *w++ = reinterpret_cast<std::uintptr_t>(&a.name());
            w = add_text(w, a.value());
          }
          break;
        }
        case xmllinq::NodeKind::Text:
        case xmllinq::NodeKind::Comment:
          w = room(3);
          *w++ = head(n, d.kind());
          w = add_text(w, d.text());
          break;
        case xmllinq::NodeKind::ProcessingInstruction:
          w = room(2);
          *w++ = head(n, d.kind());
          *w++ = reinterpret_cast<std::uintptr_t>(d.pi());
          break;
        case xmllinq::NodeKind::Document:
        default:
          w = room(3);
          *w++ = head(n, d.kind());
          *w++ = reinterpret_cast<std::uintptr_t>(d.declaration());
          *w++ = kids.size();
          break;
      }
      used_ = static_cast<std::size_t>(w - words_.get());
  }
  // Whether node n, children aside, gives the words at at; moves at past
  // them.
  bool node_matches(const Dom& dom, NodeId n, std::size_t& at) const {
    auto next = [&](std::uintptr_t word) { return at < used_ && words_[at++] == word; };
      const auto& d = dom.node(n);
      if (!next(head(n, d.kind()))) return false;
      const auto kids = d.children();
      switch (d.kind()) {
        case xmllinq::NodeKind::Element: {
          const auto attrs = d.attributes();
          if (!next(reinterpret_cast<std::uintptr_t>(&d.name())) || !next(counts(attrs.size(), kids.size())))
            return false;
          for (const auto& a : attrs)
            if (!next(reinterpret_cast<std::uintptr_t>(&a.name())) ||
                !next(reinterpret_cast<std::uintptr_t>(a.value().data())) || !next(a.value().size()))
              return false;
          break;
        }
        case xmllinq::NodeKind::Text:
        case xmllinq::NodeKind::Comment:
          if (!next(reinterpret_cast<std::uintptr_t>(d.text().data())) || !next(d.text().size())) return false;
          break;
        case xmllinq::NodeKind::ProcessingInstruction:
          if (!next(reinterpret_cast<std::uintptr_t>(d.pi()))) return false;
          break;
        case xmllinq::NodeKind::Document:
        default:
          if (!next(reinterpret_cast<std::uintptr_t>(d.declaration())) || !next(kids.size())) return false;
          break;
      }
      return true;
  }

 public:
  // A detached copy of the subtree the record holds at the node it took as
  // node (the tree as it stood when recorded), or nothing when it holds no
  // such element. The copy has the recorded names, attributes in order and
  // texts; the Dom only ever appends to its text storage, so what the
  // record points at still reads as it did.
  // A reference stands for the copy referenced(id) makes of the element
  // it names (nothing when it makes none: then no copy is made).
  template <typename Referenced>
  std::optional<NodeId> rebuild(Dom& dom, NodeId node, const Referenced& referenced) const {
    std::size_t at = 0;
    // Moves at past the node that starts there, not its children, and
    // answers its child count.
    const auto skip_node = [&]() -> std::size_t {
      if (words_[at] & REFERENCE) {
        ++at;
        return 0;
      }
      const xmllinq::NodeKind kind = kind_of(words_[at]);
      switch (kind) {
        case xmllinq::NodeKind::Element: {
          const std::uintptr_t c = words_[at + 2];
          at += 3 + 3 * attribute_count(c);
          return child_count(c);
        }
        case xmllinq::NodeKind::Text:
        case xmllinq::NodeKind::Comment:
          at += 3;
          return 0;
        case xmllinq::NodeKind::ProcessingInstruction:
          at += 2;
          return 0;
        case xmllinq::NodeKind::Document:
        default:
          at += 3;
          return words_[at - 1];
      }
    };
    while (at < used_ && (id_of(words_[at]) != node.index || (words_[at] & REFERENCE))) skip_node();
    if (at >= used_ || kind_of(words_[at]) != xmllinq::NodeKind::Element) return std::nullopt;
    const auto text_at = [&](std::size_t i) {
      return std::string_view(reinterpret_cast<const char*>(words_[i]), words_[i + 1]);
    };
    std::optional<NodeId> top;
    // The open copies with the children each still waits for.
    std::vector<std::pair<NodeId, std::size_t>> open;
    do {
      const std::size_t start = at;
      const xmllinq::NodeKind kind = kind_of(words_[start]);
      const std::size_t kids = skip_node();
      NodeId made;
      if (words_[start] & REFERENCE) {
        const std::optional<NodeId> copy = referenced(NodeId{id_of(words_[start])});
        if (!copy) return std::nullopt;
        made = *copy;
      } else switch (kind) {
        case xmllinq::NodeKind::Element: {
          made = dom.new_element(*reinterpret_cast<const XName*>(words_[start + 1]));
          const std::size_t n = attribute_count(words_[start + 2]);
          for (std::size_t k = 0; k < n; ++k) {
            const std::size_t a = start + 3 + 3 * k;
            dom.set_attribute_value(made, *reinterpret_cast<const XName*>(words_[a]), text_at(a + 1));
          }
          break;
        }
        case xmllinq::NodeKind::Text:
          made = dom.new_text(text_at(start + 1));
          break;
        case xmllinq::NodeKind::Comment:
          made = dom.new_comment(text_at(start + 1));
          break;
        case xmllinq::NodeKind::ProcessingInstruction: {
          const auto* pi = reinterpret_cast<const xmllinq::PiData*>(words_[start + 1]);
          made = dom.new_pi(pi->target, pi->data);
          break;
        }
        default:
          return std::nullopt;
      }
      if (open.empty()) {
        top = made;
      } else {
        dom.add(open.back().first, made);
        --open.back().second;
      }
      if (kids) open.emplace_back(made, kids);
      while (!open.empty() && open.back().second == 0) open.pop_back();
    } while (!open.empty() && at < used_);
    return top;
  }
  // The number of nodes the record holds, and of its words.
  std::size_t nodes() const { return nodes_; }
  std::size_t words() const { return used_; }
  bool operator==(const TreeImage& o) const {
    return used_ == o.used_ && std::equal(words_.get(), words_.get() + used_, o.words_.get());
  }

 private:
  // Space for k more words after the used ones. The buffer grows without
  // clearing the words it adds: take writes each word before the record
  // holds it.
  std::uintptr_t* room(std::size_t k) {
    if (capacity_ - used_ < k) {
      const std::size_t n = std::max(capacity_ * 2, used_ + k + 16);
      auto fresh = std::make_unique_for_overwrite<std::uintptr_t[]>(n);
      if (used_) std::memcpy(fresh.get(), words_.get(), used_ * sizeof(std::uintptr_t));
      words_ = std::move(fresh);
      capacity_ = n;
    }
    return words_.get() + used_;
  }
  static_assert(sizeof(std::uintptr_t) == 8, "a word holds an id and a kind, or two counts");
  // The first word of a node: its id and its kind.
  static std::uintptr_t head(NodeId n, xmllinq::NodeKind kind) {
    return std::uintptr_t{n.index} | (static_cast<std::uintptr_t>(kind) << 32);
  }
  // Marks the first word of an element recorded as a reference alone.
  static constexpr std::uintptr_t REFERENCE = std::uintptr_t{1} << 40;
  static std::uint32_t id_of(std::uintptr_t word) { return static_cast<std::uint32_t>(word); }
  static xmllinq::NodeKind kind_of(std::uintptr_t word) { return static_cast<xmllinq::NodeKind>((word >> 32) & 0xFF); }
  // An element's attribute and child counts in one word (each fits 32
  // bits: a Dom's lists are shorter).
  static std::uintptr_t counts(std::size_t attributes, std::size_t children) {
    return static_cast<std::uintptr_t>(attributes) | (static_cast<std::uintptr_t>(children) << 32);
  }
  static std::size_t attribute_count(std::uintptr_t word) { return static_cast<std::uint32_t>(word); }
  static std::size_t child_count(std::uintptr_t word) { return static_cast<std::size_t>(word >> 32); }
  // The Dom only ever appends to its text storage, so a text seen at the
  // same place with the same length is the same text.
  static std::uintptr_t* add_text(std::uintptr_t* w, std::string_view text) {
    *w++ = reinterpret_cast<std::uintptr_t>(text.data());
    *w++ = text.size();
    return w;
  }
  std::unique_ptr<std::uintptr_t[]> words_;  // the record is the first used_ words
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::size_t nodes_ = 0;
  std::vector<NodeId> stack_;
};

// A record of a story kept block by block: the story outside its body's
// element children in one record (each of them standing as a reference),
// and each of those children in a record of its own, taken again only when
// the Dom's change log tells that something in it changed since (every
// time where the Dom's changes are not logged). Where the changes are
// logged, a block is recorded only right before its first change after the
// story is recorded (before_change), so that the blocks a pass leaves alone
// cost nothing: a block without a record still stands as it did.
class StoryRecord {
 public:
  // Records the story at root as it stands.
  void take(const Dom& dom, NodeId root) {
    note_changes(dom);
    lazy_ = logged_;
    std::fill(pending_.begin(), pending_.end(), 0);
    body_ = dom.element(root, W::body());
    shell_.take(dom, root, shell_.words() + shell_.words() / 8, body_);
    if (body_) {
      if (lazy_) pending_.resize((dom.size() + 63) / 64, 0);
      for (const NodeId c : dom.children(*body_)) {
        if (!dom.is_element(c)) continue;
        if (lazy_) {
          // A block changed since its record, or never recorded, waits for
          // its first change.
          const auto it = blocks_.find(c.index);
          if (it == blocks_.end() || dirty_.erase(c.index) > 0) {
            if (it != blocks_.end()) blocks_.erase(it);
            pending_[c.index / 64] |= std::uint64_t{1} << (c.index % 64);
          }
          continue;
        }
        auto [it, fresh] = blocks_.try_emplace(c.index);
        if (fresh || !logged_ || dirty_.erase(c.index) > 0) it->second.take(dom, c);
      }
    }
    // A changed block out of the body now has no record: it may come back
    // unchanged since.
    for (const std::uint32_t index : dirty_) blocks_.erase(index);
    dirty_.clear();
  }
  // Records the blocks not yet recorded that hold (or are) touched, which
  // is about to change; the blocks are the body's element children as the
  // story was recorded, wherever they stand now.
  void before_change(const Dom& dom, NodeId touched) {
    if (!lazy_) return;
    for (std::optional<NodeId> cur = touched; cur; cur = dom.node(*cur).parent()) {
      if (!pending(cur->index)) continue;
      pending_[cur->index / 64] &= ~(std::uint64_t{1} << (cur->index % 64));
      blocks_[cur->index].take(dom, *cur);
    }
  }
  // Whether the story at root stands exactly as recorded.
  bool matches(const Dom& dom, NodeId root) {
    note_changes(dom);
    if (!shell_.matches(dom, root, body_)) return false;
    if (!body_) return true;
    for (const NodeId c : dom.children(*body_)) {
      if (!dom.is_element(c) || (logged_ && !dirty_.contains(c.index))) continue;
      const auto it = blocks_.find(c.index);
      if (it == blocks_.end() || !it->second.matches(dom, c)) return false;
    }
    return true;
  }
  // A detached copy of the body as recorded (see TreeImage::rebuild): a
  // block waiting for its first change is copied as it stands.
  std::optional<NodeId> rebuild(Dom& dom, NodeId body) const {
    const auto none = [](NodeId) { return std::optional<NodeId>(); };
    return shell_.rebuild(dom, body, [&](NodeId block) -> std::optional<NodeId> {
      const auto it = blocks_.find(block.index);
      if (it != blocks_.end()) return it->second.rebuild(dom, block, none);
      if (pending(block.index)) return dom.clone_subtree(block);
      return std::nullopt;
    });
  }

 private:
  bool pending(std::uint32_t index) const {
    return index / 64 < pending_.size() && (pending_[index / 64] >> (index % 64) & 1) != 0;
  }
  // Marks the recorded blocks (and those waiting for their first change)
  // holding (or being) a node changed since the last look.
  void note_changes(const Dom& dom) {
    const auto changes = finalize::RevisionKindScope::changes_since(dom, cursor_);
    logged_ = changes.has_value();
    if (!changes || (blocks_.empty() && !lazy_)) return;
    for (std::size_t i = 0; i < changes->size(); ++i) {
      const NodeId changed = (*changes)[i];
      if (i > 0 && changed == (*changes)[i - 1]) continue;
      for (std::optional<NodeId> cur = changed; cur; cur = dom.node(*cur).parent())
        if (pending(cur->index) || blocks_.contains(cur->index)) dirty_.insert(cur->index);
    }
  }
  TreeImage shell_;
  std::optional<NodeId> body_;
  std::unordered_map<std::uint32_t, TreeImage> blocks_;
  std::unordered_set<std::uint32_t> dirty_;
  // With lazy_, one bit per node index: the blocks of the record still
  // waiting for their first change.
  std::vector<std::uint64_t> pending_;
  std::size_t cursor_ = 0;
  bool logged_ = false;
  bool lazy_ = false;
};

// What the guarded passes of one finishing stage share: the readings of the
// story as it last stood (with the record of that state), and buffers kept
// from pass to pass.
struct Guard {
  bool known = false;
  // Whether accepted and rejected are the readings of the state recorded.
  // Where the inputs' readings are known they are taken only when a pass
  // needs them: a pass after which the story reads as the two inputs is
  // kept whatever the story read before it.
  bool read = false;
  bool defer_reading = false;
  // Whether state holds the record of the story as it stood at
  // state_version. A pass kept on its readings leaves the record to the
  // next pass that changes the story, which records the story as it then
  // stands anyway.
  bool recorded = true;
  StoryRecord state;
  // The Dom's version when state last matched the story: while the Dom
  // reads the same version, the story is as recorded without walking it.
  std::uint64_t state_version = 0;
  std::vector<std::string> accepted;
  std::vector<std::string> rejected;
  // Whether the readings are the inputs' paragraphs, kept there rather
  // than in accepted and rejected (see accepted_reading).
  bool inputs = false;
  // The body before the last pass, and whether the story still stands as
  // it did then (as recorded in state). The backup is the record in state:
  // only an undone pass makes a detached copy of the body from it, writes
  // the copy out (into backup) and parses it back. The copy's text is the
  // text the body had (the writer reads the subtree alone, and the copy has
  // its names, attributes in order and texts).
  std::optional<NodeId> backup_body;
  std::string backup;
  bool backup_current = false;
  // The story's blocks as last read.
  BlockReadings blocks;
};

// The guard's readings (index 0 accepted, 1 rejected), wherever they are kept.
const std::vector<std::string>& guard_reading(const Guard& g, const BodyState& st, int m) {
  if (g.inputs) return m == 0 ? st.modified_paragraphs : st.original_paragraphs;
  return m == 0 ? g.accepted : g.rejected;
}

// Brings the guard's record and readings up to the story as it stands.
void refresh_readings(const Dom& dom, NodeId story_root, Guard& g) {
  const bool unchanged = g.known && dom.version() == g.state_version;
  if (unchanged && !g.recorded) {
    // The readings hold; only the record is missing.
    g.state.take(dom, story_root);
    g.recorded = true;
    g.backup_current = false;
    return;
  }
  if (!g.known || (!unchanged && !(g.recorded && g.state.matches(dom, story_root)))) {
    g.state.take(dom, story_root);
    g.read = !g.defer_reading;
    if (g.read) {
      auto r = both_readings(dom, story_root, g.blocks);
      g.accepted = std::move(r.accepted);
      g.rejected = std::move(r.rejected);
      g.inputs = false;
    }
    g.known = true;
    g.recorded = true;
    g.backup_current = false;
  }
  g.state_version = dom.version();
}

// What the guard needs before a pass changes the story: the record and the
// readings of the story as it stands and a backup of its body. Nothing is
// copied or written: the record is the backup.
void prepare_guard(Dom& dom, NodeId story_root, NodeId body, Guard& g) {
  refresh_readings(dom, story_root, g);
  // The backup of an unchanged story is the one it had.
  if (!g.backup_current) {
    g.backup_body = body;
    g.backup_current = true;
  }
}

// Prepares the guard at the pass's first change, while the story still
// stands as it was, and has the record take each block right before the
// pass first changes it: a pass that changes nothing costs neither a
// reading nor a backup. It stays armed for the whole pass; a watcher armed
// before this one is told first, and is armed again after it.
class GuardWatch final : public Dom::ChangeWatch {
 public:
  GuardWatch(Dom& dom, NodeId story_root, NodeId body, Guard& g)
      : dom_(dom), story_root_(story_root), body_(body), g_(g), before_(dom.watch_next_change(this)) {}
  ~GuardWatch() { dom_.watch_next_change(before_); }
  GuardWatch(const GuardWatch&) = delete;
  GuardWatch& operator=(const GuardWatch&) = delete;
  void before_change(NodeId touched) override {
    if (before_) before_->before_change(touched);
    if (!fired_) {
      fired_ = true;
      prepare_guard(dom_, story_root_, body_, g_);
    }
    g_.state.before_change(dom_, touched);
    dom_.watch_next_change(this);
  }
  bool fired() const { return fired_; }

 private:
  Dom& dom_;
  NodeId story_root_;
  NodeId body_;
  Guard& g_;
  Dom::ChangeWatch* before_;
  bool fired_ = false;
};

// Runs pass; undoes it when the accepted or rejected reading of the story
// changed. A pass that leaves the story as it was costs no reading.
template <typename F>
void guarded(Dom& dom, NodeId story_root, const BodyState& st, Guard& g, F&& pass) {
  const auto body = dom.element(story_root, W::body());
  if (!body) {
    pass();
    return;
  }
  bool changed = false;
  g.defer_reading = st.readings_known;
  {
    GuardWatch watch(dom, story_root, *body, g);
    pass();
    changed = watch.fired();
  }
  // A pass that changed nothing left the version as it was.
  if (!changed) return;
  // Kept when the readings are now exactly the two inputs' paragraphs, or
  // when they did not change. A kept story is recorded again only when a
  // later pass changes it. Readings that are the inputs' are told from the
  // blocks without being joined into lists, and are kept as the inputs'.
  StoryReadings now;
  const auto keep_as = [&](bool inputs) {
    g.backup_current = false;
    if (inputs) {
      g.accepted.clear();
      g.rejected.clear();
    } else {
      g.accepted = std::move(now.accepted);
      g.rejected = std::move(now.rejected);
    }
    g.inputs = inputs;
    g.state_version = dom.version();
    g.known = true;
    g.read = true;
    g.recorded = false;
  };
  const auto keep = [&] { keep_as(false); };
  if (refresh_blocks(dom, story_root, g.blocks)) {
    if (st.readings_known) {
      ReadingMatch match{{&st.modified_paragraphs, &st.original_paragraphs}};
      join_blocks(dom, story_root, g.blocks, match);
      if (match.matched()) {
        keep_as(true);
        return;
      }
    }
    ReadingLists lists{{&now.accepted, &now.rejected}};
    join_blocks(dom, story_root, g.blocks, lists);
  } else {
    now = both_readings(dom, story_root);
    if (st.readings_known && now.accepted == st.modified_paragraphs && now.rejected == st.original_paragraphs) {
      keep();
      return;
    }
  }
  // A story the record still matches is the story as it was (the pass
  // undid its own changes); the walk stops at the first difference.
  if (g.recorded && g.state.matches(dom, story_root)) {
    g.state_version = dom.version();
    return;
  }
  g.backup_current = false;
  if (g.read && now.accepted == guard_reading(g, st, 0) && now.rejected == guard_reading(g, st, 1)) {
    keep();
    return;
  }
  const bool read_before = g.read;
  g.known = false;
  g.read = false;
  // The record in state is still the story's before the pass.
  const auto copy = g.backup_body ? g.state.rebuild(dom, *g.backup_body) : std::nullopt;
  g.backup_body.reset();
  if (!copy) return;
  if (!read_before) {
    // The story as it stood before the pass, unread till now, is read with
    // the copy of its body (the same names, attributes and texts) standing
    // in for the pass's; the pass's body goes back before anything else.
    if (const auto pass_body = dom.element(story_root, W::body())) {
      dom.replace_with(*pass_body, {*copy});
      const auto before = both_readings(dom, story_root);
      dom.replace_with(*copy, {*pass_body});
      if (before.accepted == now.accepted && before.rejected == now.rejected) {
        keep();
        return;
      }
    }
  }
  g.backup.clear();
  xmllinq::serialize::serialize_element_into(dom, *copy, g.backup);
  const NodeId doc = xmllinq::parse::parse_xdocument(dom, g.backup);
  const auto restored = dom.root(doc);
  if (!restored) return;
  dom.remove(*restored);
  // Declarations the serialiser repeated on the body are already in scope.
  for (const auto& [name, value] : dom.attributes(*restored)) {
    if (name.namespace_uri() != "http://www.w3.org/2000/xmlns/") continue;
    const auto outer = dom.attribute(story_root, name);
    if (outer && *outer == value) dom.set_attribute_value(*restored, name, std::nullopt);
  }
  const auto now_body = dom.element(story_root, W::body());
  if (now_body) dom.replace_with(*now_body, {*restored});
}

// guarded of each pass in turn.
void guarded_passes(Dom& dom, NodeId story_root, const BodyState& st, Guard& g,
                    std::initializer_list<void (*)(Dom&, NodeId)> passes) {
  for (const auto pass : passes) guarded(dom, story_root, st, g, [&] { pass(dom, story_root); });
}

// Whether a paragraph child is inserted content as a whole: an insertion,
// or a hyperlink holding nothing but insertions (its runs are wrapped one
// by one inside it until the hyperlinks are hoisted out of revisions).
bool wholly_inserted_content(const Dom& dom, NodeId c) {
  if (!dom.is_element(c)) return false;
  if (dom.name_is(c, W::ins())) return true;
  if (!dom.name_is(c, W::hyperlink())) return false;
  bool any = false;
  for (NodeId k : dom.children(c)) {
    if (!dom.is_element(k) || !dom.name_is(k, W::ins())) return false;
    any = true;
  }
  return any;
}

// The body's blocks in order, its section properties left out.
std::vector<NodeId> body_blocks(const Dom& dom, NodeId body) { return finalize::body_blocks_of(dom, body); }

// The modified document's last paragraph and the original's empty closing
// one: when accepting reads as the modified document's paragraphs and one
// more, empty, the last paragraph before that empty closing one that stays
// on accepting (deleted paragraphs and tables passed over) is settled: one
// whose mark is not revised takes a deleted mark, so that accepting joins
// its text to the closing paragraph, whose properties are the modified
// closing ones, while rejecting keeps both; an inserted one goes, as the
// closing paragraph stands for it, its inserted content moved there.
// current is the story's accepted reading when it is known as the story
// stands (null when not: it is then read only if the paragraph marks allow
// the count).
void join_into_empty_closing_paragraph(Dom& dom, NodeId story_root, const BodyState& st,
                                       const DuzAzizazuvSettings& settings, std::uint32_t& counter,
                                       const std::vector<std::string>* current) {
  if (!st.readings_known) return;
  const auto body = dom.element(story_root, W::body());
  if (!body) return;
  const std::vector<NodeId> blocks = body_blocks(dom, *body);
  if (blocks.size() < 2) return;
  const auto marked = [&](NodeId p, std::string_view local) { return finalize::para_mark_revision(dom, p, w(local)); };
  const NodeId closing = blocks.back();
  if (!dom.name_is(closing, W::p())) return;
  for (std::string_view local : {"ins", "del", "moveFrom", "moveTo"})
    if (marked(closing, local)) return;
  // The accepted reading must be the modified paragraphs and an empty one.
  const std::size_t wanted = st.modified_paragraphs.size() + 1;
  std::vector<std::string> fresh;
  if (!current) {
    if (const auto [least, most] = accepted_paragraph_bounds(dom, story_root); wanted < least || wanted > most) return;
    fresh = story_reading(dom, story_root, true);
    current = &fresh;
  }
  const std::vector<std::string>& accepted = *current;
  if (accepted.size() != wanted || !accepted.back().empty() ||
      !std::equal(st.modified_paragraphs.begin(), st.modified_paragraphs.end(), accepted.begin()))
    return;
  const auto wholly_deleted_table = [&](NodeId tbl) {
    const auto rows = dom.descendants(tbl, W::tr());
    return !rows.empty() && std::all_of(rows.begin(), rows.end(), [&](NodeId tr) {
      const auto trpr = dom.element(tr, W::tr_pr());
      return trpr && dom.element(*trpr, W::del());
    });
  };
  for (std::size_t i = blocks.size() - 1; i-- > 0;) {
    const NodeId p = blocks[i];
    if (dom.name_is(p, W::tbl()) && wholly_deleted_table(p)) continue;
    if (!dom.name_is(p, W::p())) return;
    if (marked(p, "del")) continue;
    if (marked(p, "moveFrom") || marked(p, "moveTo")) return;
    if (marked(p, "ins")) {
      // An inserted paragraph the closing one stands for: its inserted
      // content, if any, moves to the closing paragraph's start.
      std::vector<NodeId> content;
      for (NodeId c : dom.children(p))
        if (!dom.is_element(c) || !dom.name_is(c, W::p_pr())) content.push_back(c);
      if (!std::all_of(content.begin(), content.end(), [&](NodeId c) { return wholly_inserted_content(dom, c); }))
        return;
      std::optional<NodeId> at;
      for (NodeId c : dom.children(closing))
        if (!dom.is_element(c) || !dom.name_is(c, W::p_pr())) {
          at = c;
          break;
        }
      for (NodeId c : content) {
        dom.remove(c);
        if (at)
          dom.add_before_self(*at, c);
        else
          dom.add(closing, c);
      }
      dom.remove(p);
      return;
    }
    const NodeId ppr = finalize::paragraph_properties(dom, p);
    const NodeId rpr = finalize::mark_run_properties(dom, ppr);
    dom.add_first(rpr, finalize::rev_el(dom, W::del(), settings, counter));
    // The mark properties stand before a section break or a change record.
    for (NodeId c : dom.elements(ppr)) {
      if (c == rpr) break;
      if (dom.name_is(c, W::sect_pr()) || dom.name_is(c, W::p_pr_change())) {
        dom.remove(rpr);
        dom.add_before_self(c, rpr);
        break;
      }
    }
    return;
  }
}

// One document ends in a table (or a block content control), the other in
// paragraphs kept after it, the last of them as the story's closing one.
// When accepting reads as the modified document's paragraphs and one more,
// empty, and the paragraphs after the last table hold nothing but deleted
// content, the closing one's mark is deleted too: accepting then drops them
// with their deleted content (the story ends in the table, as the modified
// one does), while rejecting keeps them. The other way round (rejecting reads one
// empty paragraph more than the original, the paragraphs after the table
// hold inserted content alone) the closing mark is inserted.
// current is the story's reading on that side when it is known as the
// story stands (null when not).
void revise_empty_closing_mark_after_table(Dom& dom, NodeId story_root, const BodyState& st,
                                           const DuzAzizazuvSettings& settings, std::uint32_t& counter,
                                           bool accept, const std::vector<std::string>* current) {
  const std::vector<std::string>& side = accept ? st.modified_paragraphs : st.original_paragraphs;
  if (!st.readings_known || side.empty()) return;
  const auto body = dom.element(story_root, W::body());
  if (!body) return;
  const std::size_t after = paragraphs_after_closing_table(dom, story_root);
  if (after == 0) return;
  std::vector<NodeId> tail = body_blocks(dom, *body);
  tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(after));
  const NodeId closing = tail.back();
  for (std::string_view local : {"ins", "del", "moveFrom", "moveTo"})
    if (finalize::para_mark_revision(dom, closing, w(local))) return;
  // Content that goes on that side and range markers alone; a paragraph of
  // its own section keeps its mark, and one holding paragraphs of its own
  // (a text box) is read apart from them.
  const XName& goes = accept ? W::del() : W::ins();
  for (NodeId p : tail) {
    if (!dom.descendants(p, W::p()).empty()) return;
    for (NodeId c : dom.children(p)) {
      if (!dom.is_element(c)) return;
      if (dom.name_is(c, W::p_pr())) {
        if (dom.element(c, W::sect_pr())) return;
        continue;
      }
      if (!dom.name_is(c, goes) && !dom.name_is(c, W::bookmark_start()) && !dom.name_is(c, W::bookmark_end()))
        return;
    }
  }
  const std::size_t wanted = side.size() + 1;
  std::vector<std::string> fresh;
  if (!current) {
    if (accept)
      if (const auto [least, most] = accepted_paragraph_bounds(dom, story_root); wanted < least || wanted > most)
        return;
    fresh = story_reading(dom, story_root, accept);
    current = &fresh;
  }
  const std::vector<std::string>& reading = *current;
  if (reading.size() != wanted || !reading.back().empty() || !std::equal(side.begin(), side.end(), reading.begin()))
    return;
  const NodeId ppr = finalize::paragraph_properties(dom, closing);
  const NodeId rpr = finalize::mark_run_properties(dom, ppr);
  dom.add_first(rpr, finalize::rev_el(dom, goes, settings, counter));
  // The mark properties stand before a change record.
  for (NodeId c : dom.elements(ppr)) {
    if (c == rpr) break;
    if (dom.name_is(c, W::p_pr_change())) {
      dom.remove(rpr);
      dom.add_before_self(c, rpr);
      break;
    }
  }
}

// Whether a block goes as a whole on accepting: a table of deleted rows, or
// a paragraph (alone or in a block content control) whose mark is deleted
// and which holds deleted content and range markers alone.
bool block_wholly_deleted(const Dom& dom, NodeId block) {
  if (dom.name_is(block, W::tbl())) {
    const auto rows = dom.elements(block, W::tr());
    return !rows.empty() && std::all_of(rows.begin(), rows.end(), [&](NodeId tr) {
      const auto trpr = dom.element(tr, W::tr_pr());
      return trpr && dom.element(*trpr, W::del());
    });
  }
  if (dom.name_is(block, W::sdt())) {
    const auto content = dom.element(block, W::sdt_content());
    if (!content) return false;
    const auto inner = dom.elements(*content);
    return !inner.empty() && std::all_of(inner.begin(), inner.end(), [&](NodeId b) {
      return (dom.name_is(b, W::p()) || dom.name_is(b, W::tbl())) && block_wholly_deleted(dom, b);
    });
  }
  if (!dom.name_is(block, W::p()) || !finalize::para_mark_revision(dom, block, W::del())) return false;
  if (!dom.descendants(block, W::p()).empty()) return false;
  for (NodeId c : dom.children(block)) {
    if (!dom.is_element(c)) return false;
    if (dom.name_is(c, W::p_pr())) {
      if (dom.element(c, W::sect_pr())) return false;
      continue;
    }
    if (!dom.name_is(c, W::del()) && !dom.name_is(c, W::bookmark_start()) && !dom.name_is(c, W::bookmark_end()))
      return false;
  }
  return true;
}

// The story's closing paragraph stranded before the original's last
// blocks: the body ends in deleted blocks (tables, paragraphs, content
// controls of deleted paragraphs), and the paragraph before them, whose
// mark stands in both documents, is the two documents' closing one.
// Rejecting read it before the original's last blocks. It moves after them
// when both readings then read as the two documents, and stays where it
// was otherwise.
void move_closing_paragraph_after_trailing_deletions(Dom& dom, NodeId story_root, const BodyState& st,
                                                     const std::vector<std::string>* rejected) {
  if (!st.readings_known) return;
  const auto body = dom.element(story_root, W::body());
  if (!body) return;
  const std::vector<NodeId> blocks = body_blocks(dom, *body);
  if (blocks.size() < 2) return;
  std::size_t i = blocks.size();
  while (i > 0 && block_wholly_deleted(dom, blocks[i - 1])) --i;
  if (i == 0 || i == blocks.size()) return;
  const NodeId closing = blocks[i - 1];
  if (!dom.name_is(closing, W::p())) return;
  for (std::string_view local : {"ins", "del", "moveFrom", "moveTo"})
    if (finalize::para_mark_revision(dom, closing, w(local))) return;
  // A body ending in a deleted table ends in none of the original's
  // paragraphs: the closing one stood after that table, though a reading
  // of texts may not tell (an empty paragraph reads alike on either side
  // of a table of empty cells).
  if (!dom.name_is(blocks.back(), W::tbl())) {
    std::vector<std::string> fresh;
    if (!rejected) {
      fresh = story_reading(dom, story_root, false);
      rejected = &fresh;
    }
    if (*rejected == st.original_paragraphs) return;
  }
  const std::optional<NodeId> before = dom.next_element(closing);
  dom.remove(closing);
  dom.add_after_self(blocks.back(), closing);
  const auto now = both_readings(dom, story_root);
  if (now.accepted == st.modified_paragraphs && now.rejected == st.original_paragraphs) return;
  dom.remove(closing);
  if (before) dom.add_before_self(*before, closing);
}

// Whether a paragraph holds, besides its properties and range markers,
// only children named as revision (at least one).
bool holds_only_revised(const Dom& dom, NodeId p, const XName& revision) {
  bool any = false;
  for (NodeId c : dom.children(p)) {
    if (!dom.is_element(c)) return false;
    if (dom.name_is(c, W::p_pr()) || dom.name_is(c, W::bookmark_start()) || dom.name_is(c, W::bookmark_end()))
      continue;
    if (!dom.name_is(c, revision)) return false;
    any = true;
  }
  return any;
}

// The original's closing paragraph stands in a block content control, the
// modified one's after it: the original's closing content, deleted, kept a
// mark of its own in the control, while the paragraph after it holds the
// two documents' closing mark. Both readings then end in one empty
// paragraph too many. The deleted content moves to the end of the closing
// paragraph, after what it holds (inserted content or nothing), and its
// own paragraph goes (the control with it, left empty).
void join_closing_content_control_into_closing_paragraph(Dom& dom, NodeId story_root) {
  const auto body = dom.element(story_root, W::body());
  if (!body) return;
  const std::vector<NodeId> blocks = body_blocks(dom, *body);
  if (blocks.size() < 2) return;
  const NodeId closing = blocks.back();
  const NodeId control = blocks[blocks.size() - 2];
  if (!dom.name_is(closing, W::p()) || !dom.name_is(control, W::sdt())) return;
  const auto content = dom.element(control, W::sdt_content());
  if (!content) return;
  const auto inner = dom.elements(*content);
  if (inner.empty() || !dom.name_is(inner.back(), W::p())) return;
  const NodeId deleted = inner.back();
  for (const NodeId p : {closing, deleted}) {
    for (std::string_view local : {"ins", "del", "moveFrom", "moveTo"})
      if (finalize::para_mark_revision(dom, p, w(local))) return;
    if (!dom.descendants(p, W::p()).empty()) return;
    if (const auto ppr = dom.element(p, W::p_pr()); ppr && dom.element(*ppr, W::sect_pr())) return;
  }
  if (!holds_only_revised(dom, deleted, W::del())) return;
  for (NodeId c : dom.elements(closing))
    if (!dom.name_is(c, W::p_pr()) && !dom.name_is(c, W::ins()) && !dom.name_is(c, W::bookmark_start()) &&
        !dom.name_is(c, W::bookmark_end()))
      return;
  for (NodeId c : dom.children(deleted)) {
    if (dom.is_element(c) && dom.name_is(c, W::p_pr())) continue;
    dom.remove(c);
    dom.add(closing, c);
  }
  dom.remove(deleted);
  if (dom.elements(*content).empty()) dom.remove(control);
}

std::size_t block_count(const Dom& dom, NodeId story_root) {
  const auto body = dom.element(story_root, W::body());
  if (!body) return 0;
  const XName& sect_pr = W::sect_pr();
  std::size_t n = 0;
  for (NodeId c : dom.elements(*body))
    if (!dom.name_is(c, sect_pr)) ++n;
  return n;
}

// Step 12 of the production stage (merge off).
void closing_mark_when_not_merging(Dom& dom, NodeId s, NodeId old_ppr, NodeId new_ppr,
                                   const DuzAzizazuvSettings& settings, std::uint32_t& counter) {
  const auto body = dom.element(s, W::body());
  if (!body) return;
  std::optional<NodeId> p;
  const auto kids = dom.elements(*body);
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    if (dom.name_is(*it, w("sectPr"))) continue;
    p = *it;
    break;
  }
  if (!p || !dom.name_is(*p, W::p()) || !finalize::para_mark_revision(dom, *p, W::del())) return;
  const auto q = dom.element(*p, W::p_pr());
  if (!q) return;
  const auto marks = finalize::content_revision_marks(dom, *p, q);
  if (!marks.inserted || !marks.deleted) return;
  const NodeId old_props = formatchg::project_para_properties_for_change(dom, old_ppr);
  const NodeId new_props = formatchg::project_para_properties_for_change(dom, new_ppr);
  const std::string s_old = formatchg::normalize_para_properties(dom, old_props);
  const std::string s_new = formatchg::normalize_para_properties(dom, new_props);
  const std::string s_cur = formatchg::normalize_para_properties(dom, *q);
  bool recorded = false;
  if (const auto change = dom.element(*q, W::p_pr_change()))
    if (const auto inner = dom.element(*change, W::p_pr()))
      recorded = formatchg::normalize_para_properties(dom, *inner) == s_old;
  const bool alike = s_old == s_new || formatchg::same_look(dom, old_ppr, new_ppr);
  if (s_cur == s_new && (recorded || alike)) return;
  for (NodeId c : dom.elements(*q))
    if (!dom.name_is(c, W::r_pr()) && !dom.name_is(c, w("sectPr"))) dom.remove(c);
  for (NodeId c : dom.elements(new_props)) {
    dom.remove(c);
    dom.add(*q, c);
  }
  if (!alike) {
    const NodeId change = finalize::rev_el(dom, W::p_pr_change(), settings, counter);
    dom.add(change, old_props);
    dom.add(*q, change);
  }
}

}  // namespace

void run_guarded_passes(Dom& dom, NodeId story_root, const BodyState& st,
                        const std::vector<std::function<void(Dom&, NodeId)>>& passes) {
  Guard g;
  for (const auto& pass : passes) guarded(dom, story_root, st, g, [&] { pass(dom, story_root); });
}

std::vector<std::string> story_reading(const Dom& dom, NodeId root, bool accept) {
  std::vector<std::string> out;
  const bool want[2] = {accept, !accept};
  std::vector<std::string>* outs[2] = {&out, &out};
  read_story(dom, root, want, outs);
  return out;
}

std::optional<std::string> default_line_of(const Dom& dom, NodeId element) {
  const auto v = dom.attribute(element, namespaces::PT::default_line());
  if (!v) return std::nullopt;
  return std::string(*v);
}

finalize::ParagraphPropertySnapshot snapshot_demo_title_source_properties(Dom& dom, NodeId story_root,
                                                                          const DuzAzizazuvSettings& settings) {
  finalize::ParagraphPropertySnapshot out;
  if (!settings.merge_replaced_paragraphs) return out;
  for (NodeId p : finalize::paragraphs_below(dom, story_root)) {
    if (!finalize::para_is_pure_deleted(dom, p) || !finalize::para_looks_like_demo_title(dom, p)) continue;
    if (const auto ppr = dom.element(p, W::p_pr())) out.emplace(p, dom.clone_subtree(*ppr));
  }
  return out;
}

NodeId normalize_revised_closing_properties(Dom& dom, NodeId closing_ppr_modified, const DefaultLines& lines) {
  const NodeId body = dom.new_element(W::body());
  const NodeId p = dom.new_element(W::p());
  dom.add(body, p);
  const NodeId copy = dom.clone_subtree(closing_ppr_modified);
  dom.add(p, copy);
  finalize::normalize_universal_measures(dom, body);
  finalize::strip_redundant_demo_default_spacing(dom, body, lines);
  finalize::normalize_incomplete_spacing(dom, body);
  return copy;
}

void run_finishing_stage(Dom& dom, NodeId s, const DuzAzizazuvSettings& settings, BodyState& st) {
  std::uint32_t& counter = st.counter;
  const bool gate = st.gate;
  const DefaultLines lines{default_line_of(dom, st.original_root), default_line_of(dom, st.modified_root)};
  Guard g;
  const finalize::RevisionKindScope revision_kinds(dom);
  // The passes on empty and white-space insertions at the story's end and
  // before deletions, and those on the last deleted paragraph mark's
  // properties: each run before the blocks are reshaped and again after the
  // paragraph-property hand-offs.
  const auto trailing_insertion_passes = [&] {
    guarded(dom, s, st, g, [&] { finalize::strip_trailing_empty_pure_ins(dom, s); });
    if (!st.closing_matched)
      guarded(dom, s, st, g, [&] { finalize::fold_whitespace_pure_ins_into_following_pure_del(dom, s, settings, counter); });
    guarded(dom, s, st, g, [&] { finalize::ensure_empty_pure_i_before_short_title_del(dom, s, st.titles, settings, counter); });
    if (!st.closing_matched)
      guarded(dom, s, st, g, [&] { finalize::strip_empty_pure_ins_before_trailing_pure_dels(dom, s); });
  };
  const auto last_deleted_mark_passes = [&] {
    guarded(dom, s, st, g, [&] { finalize::strip_last_pure_del_mark_only_ppr(dom, s); });
    guarded(dom, s, st, g, [&] { finalize::strip_last_pure_del_mark_when_pprchange(dom, s); });
  };

  // ---- Clean-up before block reshaping ----
  if (gate) input::convert_stamped_preins(dom, s, settings, counter);
  // A "Normal" that is not its document's default paragraph style gives the
  // paragraph properties of its own: inserted paragraphs keep it. Told by
  // the comparison's marks, read before they go.
  const std::vector<NodeId> own_normal_styles =
      gate ? finalize::normal_styles_of_their_own(dom, s) : std::vector<NodeId>{};
  // Text boxes compared again below keep what their paragraphs and runs
  // read as until then.
  const bool boxes_again = gate && st.nesting < MAX_TEXT_BOX_NESTING;
  if (boxes_again)
    finalize::remove_scratch_markup_but_box_readings(dom, s);
  else
    finalize::remove_scratch_markup_but_original_lists(dom, s);
  finalize::normalize_universal_measures(dom, s);
  produce::move_paragraph_properties_first(dom, s);
  if (gate) {
    st.demo_titles = snapshot_demo_title_source_properties(dom, s, settings);
    finalize::strip_redundant_demo_default_spacing(dom, s, lines);
    finalize::strip_default_style_and_bidi_off_from_inserted_paragraphs(dom, s, own_normal_styles);
    finalize::normalize_incomplete_spacing(dom, s);
    finalize::single_space_repeated_short_inserted_list_items(dom, s);
    finalize::unwrap_hyperlinks_to_styled_runs(dom, s);
    finalize::unwrap_content_controls_in_revised_paragraphs(dom, s);
    guarded(dom, s, st, g, [&] { finalize::revive_deleted_mark_of_textless_last_paragraph(dom, s); });
    finalize::trailing_empty_spacing_to_pprchange(dom, s, st.modified_closing_spacing, settings, counter);
    trailing_insertion_passes();
    last_deleted_mark_passes();
  }
  produce::fix_paragraph_mark_revision_order(dom, s);
  finalize::reorder_replacements_ins_before_del(dom, s);
  finalize::coalesce_adjacent_revisions(dom, s);
  finalize::wrap_stray_deleted_text_runs(dom, s, settings, counter);
  (void)finalize::delete_stories_of_deleted_text_boxes(dom, s, settings, counter);

  if (gate) {
    // ---- Replaced blocks, tables and the closing paragraph ----
    guarded_passes(dom, s, st, g, {&finalize::reorder_replaced_blocks,
                                   &finalize::splice_trailing_short_pure_dels_midstream,
                                   &finalize::interleave_list_cluster_after_coalesce});
    {
      std::vector<NodeId> containers;
      if (const auto body = dom.element(s, W::body())) containers.push_back(*body);
      for (const XName& name : {W::name("tc"), W::name("txbxContent"), W::name("sdtContent")})
        for (NodeId c : dom.descendants(s, name)) containers.push_back(c);
      const bool body_fold = !st.final_empty_paired && !st.closing_matched;
      const auto body = dom.element(s, W::body());
      guarded(dom, s, st, g, [&] {
        for (NodeId c : containers)
          finalize::merge_replaced_in_container(dom, c, settings, counter, body && c == *body ? body_fold : true);
      });
    }
    guarded(dom, s, st, g, [&] { finalize::lift_short_pure_del_above_pure_ins_after_mix(dom, s); });
    guarded(dom, s, st, g, [&] { finalize::split_numeric_insertions_off_mixed_paragraph(dom, s, settings, counter); });
    guarded(dom, s, st, g, [&] {
      finalize::fold_midstream_demo_title_into_numbered_heading_with_source_properties(dom, s, settings, counter,
                                                                                       st.demo_titles);
    });
    finalize::strip_paragraph_sectpr_absent_from_inputs(dom, s, st.paragraph_section_ids);
    finalize::mark_fully_revised_rows(dom, s, settings, counter);
    finalize::synthesize_table_cell_margins(dom, s, st.original_root, st.modified_root);
    finalize::install_paragraph_memos();
    if (!st.final_empty_paired)
      finalize::move_last_revised_paragraph_layout_into_pprchange(dom, s, st.modified_closing_spacing, settings,
                                                                  counter);
    finalize::cleanup_spacing_and_default_jc(dom, s);
    finalize::trailing_empty_spacing_to_pprchange(dom, s, st.modified_closing_spacing, settings, counter);
    guarded(dom, s, st, g,
            [&] { finalize::delete_mixed_mark_into_trailing_blank_paragraph(dom, s, settings, counter); });

    // ---- Paragraph-property hand-offs ----
    const std::size_t blocks = block_count(dom, s);
    if (blocks >= 3) {
      guarded(dom, s, st, g, [&] { finalize::delete_mixed_mark_into_short_deleted_run(dom, s, settings, counter); });
      finalize::move_mixed_numbering_to_short_deleted_run(dom, s, settings, counter);
    }
    if (blocks >= 2) {
      finalize::last_pure_del_inherit_prev_jc(dom, s);
      finalize::restore_recorded_jc_on_mixed_paragraphs(dom, s, st.modified_unjustified);
      finalize::record_neighbour_jc_on_short_mixed_paragraph(dom, s, st.original_justified, st.original_unjustified,
                                                                settings, counter);
      finalize::restore_recorded_spacing_on_last_mixed_paragraph(dom, s);
      finalize::ensure_empty_pprchange_on_spaced_mixed_paragraphs(dom, s, settings, counter);
    }
    if (blocks >= 1) finalize::ensure_empty_pprchange_on_eq_with_live_jc(dom, s, st.original_justified, settings, counter);
    if (blocks >= 2) finalize::drop_rpr_only_pprchange_of_justified_mixed(dom, s);
    last_deleted_mark_passes();
    finalize::clear_paragraph_memos();
    trailing_insertion_passes();

    // ---- Title relocation, heading numbering and insertion folds ----
    if (!st.final_empty_paired)
      guarded(dom, s, st, g, [&] { finalize::relocate_title_page_last_empty_after_pure_dels(dom, s); });
    guarded(dom, s, st, g, [&] { finalize::fold_empty_pure_del_into_preceding_numbered_pure_ins(dom, s, settings, counter); });
    finalize::renumber_pure_del_labels_with_inserted_list(dom, s);
    if (!st.final_empty_paired && !st.closing_matched)
      guarded(dom, s, st, g, [&] { finalize::strip_closing_empty_para_after_pure_del(dom, s); });
    guarded_passes(dom, s, st, g, {&finalize::split_head_short_title_long_del_mix,
                                   &finalize::fold_leading_ins_from_mix_into_preceding_pure_del,
                                   &finalize::peel_trailing_ins_into_following_pure_del});

    // ---- Word-level re-meshing ----
    guarded(dom, s, st, g, [&] { finalize::peel_trailing_del_from_mix_into_following_pure_ins(dom, s); });
    guarded(dom, s, st, g, [&] { finalize::drop_head_del_echoing_preceding_pure_ins(dom, s); });
    guarded(dom, s, st, g, [&] { finalize::residual_short_label_zip_with_settings(dom, s, settings); });
    guarded_passes(dom, s, st, g, {&finalize::free_mesh_shared_title_token_in_mix,
                                   &finalize::free_mesh_bookended_ins_del,
                                   &finalize::free_mesh_wholesale_body_mix,
                                   &finalize::peel_trailing_for_word_onto_next_mix,
                                   &finalize::interleave_list_cluster_after_coalesce});

    // ---- Paragraph repairs and the closing mark ----
    guarded(dom, s, st, g, [&] { finalize::rotate_ins_mark_del_only_paragraph(dom, s); });
    guarded(dom, s, st, g, [&] { finalize::del_only_paragraph_adopts_next_bare_del_mark(dom, s); });
    finalize::strip_list_layout_from_mid_pure_del(dom, s);
    // No full stop is borrowed across paragraphs here: moving it always
    // changes one of the two readings.
    guarded(dom, s, st, g, [&] { finalize::move_echoed_deletions_before_insertions_around_mixed_table(dom, s); });
    // An inserted mark right before a table or at the end of a cell, text
    // box or content control has no paragraph to join when rejected.
    guarded(dom, s, st, g, [&] {
      if (const auto body = dom.element(s, W::body())) finalize::settle_inserted_edge_marks(dom, *body, false);
      for (const XName& name : {W::name("tc"), W::name("txbxContent"), W::name("sdtContent")})
        for (NodeId c : dom.descendants(s, name)) finalize::settle_inserted_edge_marks(dom, c, true);
    });
    // A paragraph deleted whole at the end of a block content control: its
    // deleted mark would join the next control's first paragraph.
    guarded(dom, s, st, g, [&] {
      for (NodeId c : dom.descendants(s, W::name("sdtContent")))
        finalize::settle_deleted_edge_marks(dom, c, settings, counter);
    });
    if (st.closing_ppr_a && st.closing_ppr_b) {
      const NodeId revised = normalize_revised_closing_properties(dom, *st.closing_ppr_b, lines);
      finalize::closing_paragraph_mark_step(dom, s, *st.closing_ppr_a, revised, settings, counter);
    }
    // The guard's accepted reading serves the pass while the story stands
    // as the guard last read it; otherwise the accepted reading alone is
    // read (the pass mostly finds nothing to do, and one that changes the
    // story brings the guard up to it at its first change).
    guarded(dom, s, st, g, [&] {
      const bool current = g.known && g.read && dom.version() == g.state_version;
      join_into_empty_closing_paragraph(dom, s, st, settings, counter, current ? &guard_reading(g, st, 0) : nullptr);
    });
    for (const bool accept : {true, false})
      guarded(dom, s, st, g, [&] {
        const bool current = g.known && g.read && dom.version() == g.state_version;
        revise_empty_closing_mark_after_table(dom, s, st, settings, counter, accept,
                                              current ? &guard_reading(g, st, accept ? 0 : 1) : nullptr);
      });
    guarded(dom, s, st, g, [&] {
      const bool current = g.known && g.read && dom.version() == g.state_version;
      move_closing_paragraph_after_trailing_deletions(dom, s, st, current ? &guard_reading(g, st, 1) : nullptr);
    });
    guarded(dom, s, st, g, [&] { join_closing_content_control_into_closing_paragraph(dom, s); });
    finalize::strip_propertyless_ppr(dom, s);
    {
      // A table's left justification stays where a style of its name aligns
      // tables otherwise in either document.
      std::vector<std::string> aligned_apart;
      for (const NodeId root : {st.original_root, st.modified_root})
        if (const auto text = dom.attribute(root, finalize::aligned_apart_name()))
          for (std::string& id : finalize::aligned_apart_from_text(*text)) aligned_apart.push_back(std::move(id));
      std::sort(aligned_apart.begin(), aligned_apart.end());
      aligned_apart.erase(std::unique(aligned_apart.begin(), aligned_apart.end()), aligned_apart.end());
      finalize::strip_unrecorded_word_defaults(dom, s, lines.first, aligned_apart);
    }
    {
      std::vector<finalize::UnstatedLooks> looks;
      for (const NodeId root : {st.original_root, st.modified_root})
        if (const auto text = dom.attribute(root, finalize::unstated_looks_name()))
          looks.push_back(finalize::unstated_looks_from_text(*text));
      finalize::align_word_table_and_comment_chrome(dom, s, looks);
    }
    // Text boxes are compared again by nested body comparisons; only the
    // outermost one does it, so nesting can neither exhaust the stack nor
    // multiply the work.
    if (st.nesting < MAX_TEXT_BOX_NESTING) textbox::diff_inside_replaced_text_boxes(dom, s, settings);
    // A text box that comes with its drawing shows its content inserted
    // (those of drawings replaced are compared above).
    finalize::mark_content_of_inserted_boxes(dom, s, settings, counter);
  }
  if (boxes_again) finalize::remove_box_readings(dom, s);

  // ---- Closing normalisation (both modes) ----
  finalize::keep_fields_whole_in_revisions(dom, s);
  finalize::hoist_hyperlinks_out_of_revisions(dom, s);
  finalize::enforce_deleted_text_kinds(dom, s);
  finalize::fix_up_revision_ids(dom, s);
  fixups::fix_up_doc_pr_ids(dom, s);
  fixups::fix_up_shape_ids(dom, s);
  fixups::fix_up_shape_type_ids(dom, s);
  // The guard's records and readings of the whole story are freed off this
  // thread.
  util::background::drop(std::move(g));
}

NodeId finish_story(Dom& dom, NodeId root, const DuzAzizazuvSettings& settings, BodyState& st) {
  const bool gate = st.gate;
  const XName hoist = body_section_hoist();
  produce::split_marks_ending_unlike_sections(dom, root);
  NodeId s = produce::conjoin_transform(dom, root, settings.author, settings.date);
  if (!gate && settings.track_format_changes && st.closing_ppr_a && st.closing_ppr_b)
    closing_mark_when_not_merging(dom, s, *st.closing_ppr_a, *st.closing_ppr_b, settings, st.counter);
  finalize::fix_up_revision_ids(dom, s);
  finalize::wml_order_elements_per_standard(dom, s);
  for (NodeId sp : dom.descendants(s, w("sectPr"))) {
    const auto v = dom.attribute(sp, hoist);
    if (v && *v == "1") dom.remove(sp);
  }
  if (const auto body = dom.element(s, W::body())) {
    for (NodeId sp : dom.elements(*body, w("sectPr"))) dom.remove(sp);
    if (st.result_section) {
      if (const auto change = dom.element(*st.result_section, w("sectPrChange"))) {
        dom.set_attribute_value(*change, w("id"), std::to_string(st.counter));
        ++st.counter;
      }
      dom.add(*body, *st.result_section);
    }
  }
  footnotes::fix_up_footnotes_endnotes_with_custom_markers(dom, s);
  if (settings.simplify_moves) s = produce::simplify_move_transform(dom, s);
  fixups::fix_up_doc_pr_ids(dom, s);
  fixups::fix_up_shape_ids(dom, s);
  fixups::fix_up_shape_type_ids(dom, s);

  // ---- Finishing passes ----
  run_finishing_stage(dom, s, settings, st);
  return s;
}

}  // namespace comparer::finalize
