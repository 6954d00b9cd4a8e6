// comparer finalize predicates: paragraph predicates and text helpers.
#include "comparer/finalize/predicates.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <unicode/uchar.h>

#include "comparer/finalize/helpers.h"
#include "namespaces.h"
#include "util/ascii.h"
#include "util/background.h"
#include "util/stop.h"
#include "xmllinq/text.h"

namespace comparer::finalize {

namespace {

using namespaces::W;

// The reference holds until a later call adds a name, since growing the vector may move its pairs.
// Callers here use it within the same expression; do not keep it across another w_name call.
const XName& w_name(std::string_view local) {
  // Names used here beyond the statics, built once per thread of use.
  thread_local std::vector<std::pair<std::string, XName>> cache;
  for (const auto& [k, v] : cache)
    if (k == local) return v;
  cache.emplace_back(std::string(local), W::name(local));
  return cache.back().second;
}

bool has_descendant(const Dom& dom, NodeId node, const XName& name) {
  return dom.has_descendant(node, name);
}

bool is_named(const Dom& dom, NodeId node, const XName& name) { return dom.name_is(node, name); }

// The text of a text element: its only text child, or all text below it.
std::string leaf_text(const Dom& dom, NodeId node) { return dom.value_str(node).str(); }

// Calls f with each character, its byte position and its byte length. Where decode_utf8 reports 0
// bytes the walk still moves on by one, so malformed input cannot stall the loop.
template <typename F>
void for_each_char(std::string_view text, F f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = 0;
    const std::size_t n = xmllinq::text::decode_utf8(text, pos, cp);
    const std::size_t step = n == 0 ? 1 : n;
    f(cp, pos, step);
    pos += step;
  }
}

// Maximal runs of alphanumeric characters, as byte ranges.
std::vector<std::pair<std::size_t, std::size_t>> token_ranges(std::string_view text) {
  // Each pair is a first byte and a byte count, not a begin and an end: "Demo v2!" gives (0, 4)
  // and (5, 2).
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::size_t start = 0;
  bool in = false;
  for_each_char(text, [&](char32_t cp, std::size_t pos, std::size_t step) {
    if (is_alnum_char(cp)) {
      if (!in) {
        start = pos;
        in = true;
      }
    } else if (in) {
      out.emplace_back(start, pos - start);
      in = false;
    }
    (void)step;
  });
  // A run that reaches the end of the text meets no separator to close it, so it is added here.
  if (in) out.emplace_back(start, text.size() - start);
  return out;
}

// Sorts one child of a paragraph into the three flags, which add up over the calls. Without
// with_moves, a w:moveTo or w:moveFrom falls through to other, which makes the paragraph's class
// 2.
void accumulate_child_class(const Dom& dom, NodeId child, bool& ins, bool& del, bool& other, bool with_moves,
                            int depth) {
  if (!dom.is_element(child)) {
    other = true;
    return;
  }
  const XName& n = dom.name_ref(child);
  if (with_moves && n.namespace_uri() == W::URI) {
    if (n.eq(w_name("moveTo"))) {
      ins = true;
      return;
    }
    if (n.eq(w_name("moveFrom"))) {
      del = true;
      return;
    }
    if (n.eq(w_name("moveFromRangeStart")) || n.eq(w_name("moveFromRangeEnd")) ||
        n.eq(w_name("moveToRangeStart")) || n.eq(w_name("moveToRangeEnd")))
      return;
  }
  // Properties and bookmarks hold no run content, so they leave the flags alone; a bookmark beside
  // a w:ins does not spoil a wholly inserted paragraph.
  if (n.eq(W::p_pr()) || n.eq(W::bookmark_start()) || n.eq(W::bookmark_end())) return;
  if (n.eq(W::ins())) {
    ins = true;
    return;
  }
  if (n.eq(W::del())) {
    del = true;
    return;
  }
  // A hyperlink has no side of its own and takes that of its children. Past 64 nested levels it
  // counts as other, which bounds the recursion on deeply nested input.
  if (n.eq(W::hyperlink()) && depth < 64) {
    for (NodeId c : dom.elements(child)) accumulate_child_class(dom, c, ins, del, other, with_moves, depth + 1);
    return;
  }
  other = true;
}

// What a RevisionKindScope keeps on this thread: per paragraph, for each of
// w:ins and w:del, unknown / absent / present, and the same for whether it
// is wholly deleted (para_is_pure_deleted); the Dom's change log, and how
// much of it the answers have been brought up to.
struct RevisionKinds {
  // UNKNOWN comes first and is the default of each field, so a newly made page or a forgotten
  // entry reads as not yet asked.
  enum : std::uint8_t { UNKNOWN, ABSENT, PRESENT };
  struct Entry {
    std::uint8_t ins = UNKNOWN;
    std::uint8_t del = UNKNOWN;
    std::uint8_t pure_del = UNKNOWN;
  };
  // The entries by node index, in pages made as nodes are asked about: an
  // entry stays where it is while others are added. Nodes of a page not
  // made have every answer unknown.
  static constexpr std::size_t PAGE = 4096;
  using Page = std::unique_ptr<Entry[]>;
  // Growing the page list moves the pointers to the pages but not the entries they own, which is
  // why a pointer from fresh_entry survives later additions.
  struct Entries {
    std::vector<Page> pages;
    // Whether an entry was ever handed out (none to forget before).
    bool any = false;
    // Index 5000 falls in page 1, slot 904. The page is made on first use.
    Entry& at(std::uint32_t index) {
      const std::size_t page = index / PAGE;
      if (page >= pages.size()) pages.resize(page + 1);
      if (!pages[page]) pages[page] = std::make_unique<Entry[]>(PAGE);
      any = true;
      return pages[page][index % PAGE];
    }
    // Makes no page: where none exists, the answers are unknown already.
    void forget(std::uint32_t index) {
      const std::size_t page = index / PAGE;
      if (page < pages.size() && pages[page]) pages[page][index % PAGE] = Entry{};
    }
  };
  // Null means that no scope is open on this thread. Readers compare it with the address of their
  // own Dom, so another Dom gets no memo.
  const Dom* dom = nullptr;
  Entries map;
  std::vector<NodeId> log;
  // Log entries before this position have had their answers forgotten; those from here on are
  // still to be dealt with by forget_changed.
  std::size_t applied = 0;
  // The paragraphs paragraphs_below listed last, below paragraphs_root,
  // with the Dom's version then.
  bool paragraphs_known = false;
  NodeId paragraphs_root{};
  std::uint64_t paragraphs_version = 0;
  std::vector<NodeId> paragraphs;
  // The same for the blocks body_blocks_of listed last, of blocks_body.
  bool blocks_known = false;
  NodeId blocks_body{};
  std::uint64_t blocks_version = 0;
  std::vector<NodeId> blocks;
};

// Held per thread, so code on another thread finds no open scope here and reads the tree directly.
thread_local RevisionKinds REVISION_KINDS;

// Whether a w:ins and whether a w:del lie below p, from one walk that ends
// once both are found.
std::pair<bool, bool> revisions_below(const Dom& dom, NodeId p) {
  const XName& ins_name = W::ins();
  const XName& del_name = W::del();
  bool ins = false;
  bool del = false;
  // Kept between calls to reuse its storage. This works because the function does not call itself,
  // and the clear below drops what an early exit left behind.
  thread_local std::vector<std::span<const NodeId>> stack;
  stack.clear();
  stack.push_back(dom.children(p));
  while (!stack.empty()) {
    std::span<const NodeId>& top = stack.back();
    if (top.empty()) {
      stack.pop_back();
      continue;
    }
    const xmllinq::NodeData& d = dom.node(top.front());
    // The span must move on before children are pushed: push_back may reallocate the stack, after
    // which top no longer refers to anything.
    top = top.subspan(1);
    if (!d.is_element()) continue;
    const XName& name = d.name();
    // Both local names have three letters.
    if (name.local().size() == 3) {
      if (!ins && name.eq(ins_name)) ins = true;
      else if (!del && name.eq(del_name)) del = true;
      // With both found, the rest of the paragraph cannot change the answer.
      if (ins && del) break;
    }
    if (!d.children().empty()) stack.push_back(d.children());
  }
  return {ins, del};
}

// Forgets the answers of every node that holds (or is) a node changed since
// the answers were last brought up to the log. A node detached since still
// has its answers forgotten: the walk up from it reaches it, and the change
// that detached it names its parent.
void forget_changed(const Dom& dom, RevisionKinds& k) {
  const std::size_t end = k.log.size();
  // With no entry ever handed out there is nothing to forget, so the log is just marked as read
  // and no ancestors are climbed.
  if (!k.map.any) {
    k.applied = end;
    return;
  }
  for (std::size_t i = k.applied; i < end; ++i) {
    const NodeId changed = k.log[i];
    // A run of entries for one node needs a single climb. The comparison stays within this batch,
    // because after an earlier batch the node may have been asked about, and answered, again.
    if (i > k.applied && changed == k.log[i - 1]) continue;
    // An answer speaks of what lies below a node, so a change makes the answers of all its
    // ancestors stale, not just its own.
    for (std::optional<NodeId> cur = changed; cur; cur = dom.node(*cur).parent()) k.map.forget(cur->index);
  }
  k.applied = end;
}

// The open scope's memo entry of p, its answers fresh for the tree as it
// stands; none without a scope open for dom. Entries stay where they are
// while others are added.
RevisionKinds::Entry* fresh_entry(const Dom& dom, NodeId p) {
  RevisionKinds& k = REVISION_KINDS;
  if (k.dom != &dom) return nullptr;
  // Pending changes are applied before the entry is handed out; otherwise an answer from before
  // the last edit would be taken as current.
  if (k.applied != k.log.size()) forget_changed(dom, k);
  return &k.map.at(p.index);
}

// has_revision_below with p's memo entry as fresh_entry gave it, the tree
// unchanged since (null without a scope).
bool has_revision_below_in(const Dom& dom, NodeId p, bool ins, RevisionKinds::Entry* entry) {
  if (!entry) return has_descendant(dom, p, ins ? W::ins() : W::del());
  RevisionKinds::Entry& e = *entry;
  // The slot refers into the entry, so filling e.ins and e.del below also updates what the return
  // line reads.
  std::uint8_t& slot = ins ? e.ins : e.del;
  if (slot == RevisionKinds::UNKNOWN) {
    const auto [has_ins, has_del] = revisions_below(dom, p);
    e.ins = has_ins ? RevisionKinds::PRESENT : RevisionKinds::ABSENT;
    e.del = has_del ? RevisionKinds::PRESENT : RevisionKinds::ABSENT;
  }
  return slot == RevisionKinds::PRESENT;
}

// Whether a w:ins (ins) or a w:del (!ins) lies below p, from the open
// scope's memo when it holds a fresh answer; the memo learns both at once.
bool has_revision_below(const Dom& dom, NodeId p, bool ins) {
  return has_revision_below_in(dom, p, ins, fresh_entry(dom, p));
}

}  // namespace

// A scope opened while another is open on this thread does nothing and leaves the outer one in
// charge, even for a different Dom; questions about that Dom then read the tree directly.
RevisionKindScope::RevisionKindScope(Dom& dom) {
  if (REVISION_KINDS.dom) return;
  RevisionKinds& k = REVISION_KINDS;
  k.dom = &dom;
  k.map = {};
  k.log.clear();
  k.applied = 0;
  k.paragraphs_known = false;
  k.paragraphs.clear();
  k.blocks_known = false;
  k.blocks.clear();
  dom_ = &dom;
  // From here on the Dom writes its changes to this log, which was emptied first. The log it had
  // before is kept for the destructor to put back.
  log_before_ = dom.log_changes_to(&k.log);
  owner_ = true;
}

RevisionKindScope::~RevisionKindScope() {
  // An inner scope owns nothing and must not close the outer one.
  if (!owner_) return;
  // The Dom goes back to its former log before this one is emptied, so the log being released is
  // no longer the one it writes to.
  dom_->log_changes_to(log_before_);
  REVISION_KINDS.dom = nullptr;
  // The answers of a whole story's paragraphs are freed off this thread.
  util::background::drop(std::exchange(REVISION_KINDS.map, {}));
  REVISION_KINDS.log = {};
  REVISION_KINDS.applied = 0;
  REVISION_KINDS.paragraphs_known = false;
  REVISION_KINDS.paragraphs = {};
  REVISION_KINDS.blocks_known = false;
  REVISION_KINDS.blocks = {};
}

// Returns a copy of the remembered list, so a caller may change the tree while it goes through its
// own. One root is remembered at a time, and without a scope for dom the list is made anew.
std::vector<NodeId> paragraphs_below(const Dom& dom, NodeId root) {
  RevisionKinds& k = REVISION_KINDS;
  if (k.dom != &dom) return dom.descendants(root, W::p());
  // The same Dom version, the same trees: the list made then stands.
  if (!k.paragraphs_known || k.paragraphs_root != root || k.paragraphs_version != dom.version()) {
    k.paragraphs = dom.descendants(root, W::p());
    k.paragraphs_known = true;
    k.paragraphs_root = root;
    k.paragraphs_version = dom.version();
  }
  return k.paragraphs;
}

namespace {

// Takes the direct element children of the body except w:sectPr, so paragraphs inside tables or
// content controls are not listed by themselves.
std::vector<NodeId> list_body_blocks(const Dom& dom, NodeId body) {
  std::vector<NodeId> out;
  // Read in place, the name looked up once: bodies hold thousands of blocks.
  const XName& sect_pr = W::sect_pr();
  const auto kids = dom.children(body);
  out.reserve(kids.size());
  for (const NodeId c : kids)
    if (dom.is_element(c) && !dom.name_is(c, sect_pr)) out.push_back(c);
  return out;
}

}  // namespace

// Works as paragraphs_below does, with one body remembered: alternating between two bodies lists
// the blocks again at each call.
std::vector<NodeId> body_blocks_of(const Dom& dom, NodeId body) {
  RevisionKinds& k = REVISION_KINDS;
  if (k.dom != &dom) return list_body_blocks(dom, body);
  // The same Dom version, the same trees: the list made then stands.
  if (!k.blocks_known || k.blocks_body != body || k.blocks_version != dom.version()) {
    k.blocks = list_body_blocks(dom, body);
    k.blocks_known = true;
    k.blocks_body = body;
    k.blocks_version = dom.version();
  }
  return k.blocks;
}

// Hands out the nodes logged since cursor and moves cursor to the end: with cursor 3 and five
// entries, the last two are returned and cursor becomes 5. A cursor past the end, as one left from
// a longer log of an earlier scope would be, gives no value and stays unchanged. The span points
// into the live log, so read it before changing the tree again, since a new entry may move the
// storage.
std::optional<std::span<const NodeId>> RevisionKindScope::changes_since(const Dom& dom, std::size_t& cursor) {
  const RevisionKinds& k = REVISION_KINDS;
  if (k.dom != &dom || cursor > k.log.size()) return std::nullopt;
  const std::span<const NodeId> out(k.log.data() + cursor, k.log.size() - cursor);
  cursor = k.log.size();
  return out;
}

bool has_ins_below(const Dom& dom, NodeId node) { return has_revision_below(dom, node, true); }
bool has_del_below(const Dom& dom, NodeId node) { return has_revision_below(dom, node, false); }

// ---- Memo cells ----

std::size_t ParagraphMemoCell::KeyHash::operator()(const Key& k) const noexcept {
  // The key holds the Dom as well as the node index, because nodes of two trees can share an
  // index.
  return std::hash<const void*>()(k.dom) * 31u ^ std::hash<std::uint32_t>()(k.node);
}

// A check alone: it does not take the cell. lookup and store set the flag around their use of the
// map, so reaching the cell again in between fails here.
void ParagraphMemoCell::borrow() {
  if (borrowed_) util::stop::fail("paragraph memo cell already borrowed");
}

// Also serves to start afresh, as a map already present is replaced by an empty one.
void ParagraphMemoCell::install() {
  borrow();
  map_.emplace();
}

void ParagraphMemoCell::clear() {
  borrow();
  // A map of a whole story's paragraphs is freed off this thread.
  if (map_) util::background::drop(std::move(*map_));
  // Without a map, lookup finds nothing and store does nothing, so the predicates still work, just
  // without this memo.
  map_.reset();
}

// No value means either that no map is installed or that the node was not stored; callers then
// work the answer out.
std::optional<bool> ParagraphMemoCell::lookup(const Dom& dom, NodeId node) {
  borrow();
  if (!map_) return std::nullopt;
  borrowed_ = true;
  const auto it = map_->find(Key{&dom, node.index});
  std::optional<bool> out;
  if (it != map_->end()) out = it->second;
  borrowed_ = false;
  return out;
}

// An answer already held is kept. Unlike the scope's entries, these are not forgotten when the
// tree changes, so the cells have to be cleared or installed again once a paragraph's revisions
// change.
void ParagraphMemoCell::store(const Dom& dom, NodeId node, bool value) {
  borrow();
  if (!map_) return;
  borrowed_ = true;
  map_->emplace(Key{&dom, node.index}, value);
  borrowed_ = false;
}

// The two cells are installed and cleared as a pair, since both hold answers that rest on the same
// revisions and go stale together.
void install_paragraph_memos() {
  PURE_DEL_CACHE.install();
  MIXED_CACHE.install();
}

void clear_paragraph_memos() {
  PURE_DEL_CACHE.clear();
  MIXED_CACHE.clear();
}

// ---- Predicates ----

bool para_is_pure_deleted(const Dom& dom, NodeId p) {
  // The cell is asked first, then the scope's entry, and the tree is read last; an answer from a
  // later source is copied back into the cell.
  if (const auto hit = PURE_DEL_CACHE.lookup(dom, p)) return *hit;
  // An answer read at the Dom's version holds: the tree is as it was.
  RevisionKinds::Entry* entry = fresh_entry(dom, p);
  if (entry && entry->pure_del != RevisionKinds::UNKNOWN) {
    const bool known = entry->pure_del == RevisionKinds::PRESENT;
    PURE_DEL_CACHE.store(dom, p, known);
    return known;
  }
  // Wholly deleted means that there is a w:del, no w:ins, and no visible w:t outside a w:del. The
  // w:del of the paragraph mark counts, so an empty paragraph with a deleted mark qualifies; white
  // space left outside does not prevent it.
  bool answer = true;
  // The entry is looked up once: nothing changes the tree while p is read.
  if (!has_revision_below_in(dom, p, false, entry) || has_revision_below_in(dom, p, true, entry)) {
    answer = false;
  } else {
    for (NodeId t : dom.descendants(p, W::t())) {
      bool inside = false;
      // Climbs from the text and stops at p, so a w:del around the paragraph itself is not taken
      // for one inside it.
      for (std::optional<NodeId> cur = t; cur && *cur != p && dom.is_element(*cur); cur = dom.parent(*cur)) {
        if (dom.name_is(*cur, W::del())) {
          inside = true;
          break;
        }
      }
      if (!inside && !trim_white(leaf_text(dom, t)).empty()) {
        answer = false;
        break;
      }
    }
  }
  // The pointer is still good: the tree was only read since, and entries do not move.
  if (entry) entry->pure_del = answer ? RevisionKinds::PRESENT : RevisionKinds::ABSENT;
  PURE_DEL_CACHE.store(dom, p, answer);
  return answer;
}

// Rests on the marks alone: unlike para_is_pure_deleted it does not look at the text, so unmarked
// text beside a w:ins, with no w:del, still answers true.
bool para_is_pure_inserted(const Dom& dom, NodeId p) {
  // Asked of every paragraph by many passes: the name is looked up once.
  static const XName& p_name = W::p();
  if (!dom.name_is(p, p_name)) return false;
  RevisionKinds::Entry* entry = fresh_entry(dom, p);
  if (has_revision_below_in(dom, p, false, entry)) return false;
  return has_revision_below_in(dom, p, true, entry);
}

// Mixed needs both a w:ins and a w:del somewhere below, the paragraph mark's included. The name is
// tested before the cell, so other elements are neither looked up nor stored.
bool para_is_mixed_revision(const Dom& dom, NodeId p) {
  // Asked of every paragraph by many passes: the name is looked up once.
  static const XName& p_name = W::p();
  if (!dom.name_is(p, p_name)) return false;
  if (const auto hit = MIXED_CACHE.lookup(dom, p)) return *hit;
  RevisionKinds::Entry* entry = fresh_entry(dom, p);
  const bool answer = has_revision_below_in(dom, p, true, entry) && has_revision_below_in(dom, p, false, entry);
  MIXED_CACHE.store(dom, p, answer);
  return answer;
}

// Follows the direct path w:pPr, w:rPr, revision, which is where the paragraph mark's own revision
// stands. Revisions around runs are not seen here.
bool para_mark_revision(const Dom& dom, NodeId p, const XName& revision) {
  if (!dom.is_element(p)) return false;
  const auto ppr = dom.element(p, W::p_pr());
  if (!ppr) return false;
  const auto rpr = dom.element(*ppr, W::r_pr());
  if (!rpr) return false;
  return dom.element(*rpr, revision).has_value();
}

// A textless paragraph whose mark is both inserted and deleted vanishes either way: accepting
// applies the deletion, rejecting undoes the insertion. Moves count as the matching side.
bool para_in_neither_reading(const Dom& dom, NodeId p) {
  if (!is_named(dom, p, W::p()) || !para_has_no_text(dom, p)) return false;
  const bool inserted = para_mark_revision(dom, p, W::ins()) || para_mark_revision(dom, p, w_name("moveTo"));
  const bool deleted = para_mark_revision(dom, p, W::del()) || para_mark_revision(dom, p, w_name("moveFrom"));
  return inserted && deleted;
}

// Looks at direct children, so neither a deleted paragraph mark nor a w:del inside a hyperlink
// counts.
bool para_has_real_del(const Dom& dom, NodeId p) {
  return dom.is_element(p) && dom.element(p, W::del()).has_value();
}

// A w:numPr recorded inside w:pPrChange is the old numbering; it is no direct child of w:pPr and
// so is not found.
bool para_has_live_numpr(const Dom& dom, NodeId p) {
  if (!dom.is_element(p)) return false;
  const auto ppr = dom.element(p, W::p_pr());
  return ppr && dom.element(*ppr, w_name("numPr")).has_value();
}

bool para_has_omath(const Dom& dom, NodeId p) {
  return has_descendant(dom, p, namespaces::M::name("oMath")) ||
         has_descendant(dom, p, namespaces::M::name("oMathPara"));
}

// Goes by elements, not by characters: an empty w:t already counts as text, and so do breaks,
// pictures, objects and formulas.
bool para_has_no_text(const Dom& dom, NodeId p) {
  static const std::array<std::string_view, 6> w_names = {"t", "delText", "br", "drawing", "pict", "object"};
  for (auto local : w_names)
    if (has_descendant(dom, p, w_name(local))) return false;
  return !para_has_omath(dom, p);
}

// A w:sectPr inside a paragraph's properties makes that paragraph the last of its section.
bool para_ends_section(const Dom& dom, NodeId p) {
  const auto ppr = dom.element(p, W::p_pr());
  return ppr && dom.element(*ppr, W::sect_pr()).has_value();
}

// For a section end A, then B wholly deleted along with its mark, then p, the walk skips B,
// reaches A and answers true. If B's mark is not deleted, the walk stops at B instead.
bool para_follows_section_end(const Dom& dom, NodeId p) {
  // Wholly deleted paragraphs between go with their marks all the same.
  auto before = dom.previous_element(p);
  while (before && dom.name_is(*before, W::p()) && para_is_pure_deleted(dom, *before) &&
         para_mark_revision(dom, *before, W::del()))
    before = dom.previous_element(*before);
  return before && dom.name_is(*before, W::p()) && para_ends_section(dom, *before);
}

// Gives 0 for a paragraph with deletions alone, 1 for insertions alone and 2 for the rest. A w:ins
// beside a bookmark gives 1; add an unmarked run and other is set, which gives 2.
int para_replacement_class_with_moves(const Dom& dom, NodeId p, bool with_moves) {
  if (!is_named(dom, p, W::p())) return 2;
  bool ins = false, del = false, other = false;
  // The children are read in place: nothing here changes them.
  for (NodeId c : dom.children(p))
    if (dom.is_element(c)) accumulate_child_class(dom, c, ins, del, other, with_moves, 0);
  // No child decided the class, as in an empty paragraph, so its mark does. The deletion is asked
  // first and wins when the mark carries both.
  if (!ins && !del && !other) {
    if (para_mark_revision(dom, p, W::del()))
      del = true;
    else if (para_mark_revision(dom, p, W::ins()))
      ins = true;
  }
  if (ins && !del && !other) {
    // Moved-in content counts as inserted only if the paragraph mark itself carries w:ins; the
    // deleted side below asks the same of w:moveFrom and w:del.
    if (with_moves && has_descendant(dom, p, w_name("moveTo")) && !para_mark_revision(dom, p, W::ins())) return 2;
    return 1;
  }
  if (!ins && del && !other) {
    if (with_moves && has_descendant(dom, p, w_name("moveFrom")) && !para_mark_revision(dom, p, W::del()))
      return 2;
    return 0;
  }
  return 2;
}

// Annotations in the PT namespace, mark formatting, section properties and the change record are
// passed over; one other child is enough to answer true.
bool ppr_has_structural_props(const Dom& dom, NodeId ppr) {
  for (NodeId c : dom.elements(ppr)) {
    const XName& n = dom.name_ref(c);
    if (n.namespace_uri() == namespaces::PT::URI) continue;
    if (n.eq(W::r_pr()) || n.eq(w_name("sectPr")) || n.eq(w_name("pPrChange"))) continue;
    return true;
  }
  return false;
}

// Uses the same numbers as para_replacement_class_with_moves: 0 deleted, 1 inserted, 2 neither.
// The first block of class 2, or one that disagrees with those before it, settles the answer.
int block_class(const Dom& dom, NodeId block) {
  // Content controls take the common class of the blocks they hold; an
  // explicit stack walks nested controls (their depth comes from input).
  std::optional<int> common;
  std::vector<NodeId> stack{block};
  while (!stack.empty()) {
    const NodeId b = stack.back();
    stack.pop_back();
    int cls = 2;
    if (!dom.is_element(b)) {
      cls = 2;
    } else if (dom.name_is(b, W::p())) {
      cls = para_replacement_class_with_moves(dom, b, false);
    } else if (dom.name_is(b, W::tbl())) {
      // A table by its row marks: all deleted, all inserted, or neither.
      bool all_del = true, all_ins = true, any = false;
      // Rows of nested tables are included, so an unmarked row deep inside makes the whole table
      // 2. A row marked both ways counts as deleted, because ins is computed with !del.
      for (NodeId tr : dom.descendants(b, W::tr())) {
        any = true;
        const auto trpr = dom.element(tr, W::tr_pr());
        const bool del = trpr && dom.element(*trpr, W::del()).has_value();
        const bool ins = !del && trpr && dom.element(*trpr, W::ins()).has_value();
        all_del = all_del && del;
        all_ins = all_ins && ins;
      }
      // Without any row both flags would still be true, hence the separate test.
      cls = !any ? 2 : all_del ? 0 : all_ins ? 1 : 2;
    } else if (dom.name_is(b, w_name("sdt"))) {
      const auto content = dom.element(b, w_name("sdtContent"));
      std::size_t held = 0;
      if (content)
        for (NodeId k : dom.elements(*content)) {
          stack.push_back(k);
          ++held;
        }
      // An empty control has no blocks to take a class from. One that holds blocks adds none
      // itself, so the loop goes on with what was pushed.
      if (held == 0) return 2;
      continue;
    }
    // A control holding a deleted paragraph (0) and an inserted table (1) ends here with 2.
    if (cls == 2 || (common && *common != cls)) return 2;
    common = cls;
  }
  return common.value_or(2);
}

// ---- Text measures ----

std::string para_revision_body_text(const Dom& dom, NodeId p) {
  // Lists the w:t texts first and the w:delText texts after them, not in reading order. The blank
  // after each text keeps neighbours apart, but it also splits a word that is spread over two
  // runs.
  std::string out;
  for (NodeId t : dom.descendants(p, W::t())) {
    out += leaf_text(dom, t);
    out += ' ';
  }
  for (NodeId t : dom.descendants(p, W::del_text())) {
    out += leaf_text(dom, t);
    out += ' ';
  }
  return out;
}

// A character never spans the blank that follows each text, so the texts
// are counted one by one, in place (characters decoded as for_each_char
// does).
std::size_t para_body_alnum_len_capped(const Dom& dom, NodeId p, std::size_t cap) {
  // Stops at the first character beyond the cap: with cap 10 a long paragraph returns 11. A result
  // above cap therefore means "more than cap" and is not the true length.
  std::size_t n = 0;
  for (const XName* name : {&W::t(), &W::del_text()}) {
    for (NodeId t : dom.descendants(p, *name)) {
      const auto value = dom.value_str(t);
      const std::string_view text = value.view();
      for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        const std::size_t step = xmllinq::text::decode_utf8(text, pos, cp);
        pos += step == 0 ? 1 : step;
        if (is_alnum_char(cp) && ++n > cap) return n;
      }
    }
  }
  return n;
}

std::size_t para_body_alnum_len(const Dom& dom, NodeId p) {
  // The largest size_t serves as a cap that the count cannot exceed, so the full length comes
  // back.
  return para_body_alnum_len_capped(dom, p, static_cast<std::size_t>(-1));
}

// Covers kept and deleted text alike, and answers true for a paragraph without any text.
bool para_body_text_is_whitespace_only(const Dom& dom, NodeId p) {
  for (NodeId t : dom.descendants(p, W::t()))
    if (!trim_white(leaf_text(dom, t)).empty()) return false;
  for (NodeId t : dom.descendants(p, W::del_text()))
    if (!trim_white(leaf_text(dom, t)).empty()) return false;
  return true;
}

// Deleted text may stand in w:delText or in a plain w:t below w:del, so the deleted side reads
// both; the inserted side reads w:t alone.
std::size_t para_side_word_count(const Dom& dom, NodeId p, bool inserted) {
  std::string text;
  for (NodeId w : dom.descendants(p, inserted ? W::ins() : W::del())) {
    if (!inserted) {
      for (NodeId t : dom.descendants(w, W::del_text())) {
        text += leaf_text(dom, t);
        text += ' ';
      }
    }
    for (NodeId t : dom.descendants(w, W::t())) {
      text += leaf_text(dom, t);
      text += ' ';
    }
  }
  return count_words(text);
}

// True when the text has at most eight words and the last word of four or more characters is
// "demo". "My Demo v2" passes, since v2 is too short and is skipped; "Demo report" fails on
// "report".
bool para_looks_like_demo_title(const Dom& dom, NodeId p) {
  // The word the answer rests on is "demo" in any ASCII case: a paragraph
  // without those four bytes is not read word by word. The body text puts
  // a blank after each of its texts, so the four bytes lie within one
  // text, and the texts are looked at where they stand first.
  // Eight bytes at a time, a word without a "d" in either case passed over.
  const auto holds_demo = [](std::string_view text) {
    namespace swar = xmllinq::text::swar;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i + 4 <= n) {
      // The load reads eight bytes, hence the bound test before it. Setting bit 0x20 turns 'D'
      // into 'd', so one comparison covers both cases.
      if (i + 8 <= n && !swar::eq(swar::load(text.data() + i) | (swar::ONES * 0x20), 'd')) {
        i += 8;
        continue;
      }
      // The last place where four bytes still fit is n - 4, so the scan ends before n - 3: with n
      // = 10, positions 0 to 6 are tried.
      for (const std::size_t stop = std::min(i + 8, n - 3); i < stop; ++i)
        if ((text[i] | 0x20) == 'd' && util::ascii::iequals(text.substr(i, 4), "demo")) return true;
    }
    return false;
  };
  bool demo = false;
  {
    const XName& t_name = W::t();
    const XName& del_text_name = W::del_text();
    thread_local std::vector<NodeId> stack;
    stack.clear();
    // The stack visits children in reverse, which does not matter here: the question is just
    // whether some text holds the word.
    for (const NodeId c : dom.children(p)) stack.push_back(c);
    while (!demo && !stack.empty()) {
      const NodeId n = stack.back();
      stack.pop_back();
      const xmllinq::NodeData& d = dom.node(n);
      if (!d.is_element()) continue;
      if (d.name().eq(t_name) || d.name().eq(del_text_name)) demo = holds_demo(dom.value_str(n).view());
      for (const NodeId c : d.children())
        if (dom.node(c).is_element()) stack.push_back(c);
    }
  }
  // Passing this test proves nothing yet, as "demonstration" passes too; the words are examined
  // next.
  if (!demo) return false;
  const std::string text = para_revision_body_text(dom, p);
  const auto ranges = token_ranges(text);
  if (ranges.empty() || ranges.size() > 8) return false;
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    const std::string_view tok = std::string_view(text).substr(it->first, it->second);
    std::size_t chars = 0;
    for_each_char(tok, [&](char32_t, std::size_t, std::size_t) { ++chars; });
    // Length is counted in characters here but in bytes in the size test, so a word of four
    // accented letters ends the search without being taken for "demo".
    if (chars >= 4) return tok.size() == 4 && util::ascii::iequals(tok, "demo");
  }
  return false;
}

// Leaves out w:delText altogether, and any w:t with a w:del between it and p. The climb starts at
// the parent and stops at p, so a w:del around the whole paragraph is not considered.
std::string revised_text(const Dom& dom, NodeId p) {
  std::string out;
  for (NodeId t : dom.descendants(p, W::t())) {
    bool deleted = false;
    for (auto cur = dom.parent(t); cur && *cur != p; cur = dom.parent(*cur)) {
      if (dom.name_is(*cur, W::del())) {
        deleted = true;
        break;
      }
    }
    if (!deleted) out += leaf_text(dom, t);
  }
  return out;
}

std::size_t para_word_atom_count(const Dom& dom, NodeId p) { return count_words(para_revision_body_text(dom, p)); }

// White space between digits is allowed, because the body text puts a blank after each run's text:
// "12" and "34" in two runs read as "12 34". Digits outside ASCII do not count.
bool para_body_is_digits_only(const Dom& dom, NodeId p) {
  const std::string text = para_revision_body_text(dom, p);
  const std::string_view trimmed = trim_white(text);
  if (trimmed.empty()) return false;
  bool ok = true;
  for_each_char(trimmed, [&](char32_t cp, std::size_t, std::size_t) {
    if (!(cp >= '0' && cp <= '9') && !is_white_space(cp)) ok = false;
  });
  return ok;
}

// Deleted text counts as visible here, and so do pictures, objects, breaks and formulas.
bool para_is_visually_blank(const Dom& dom, NodeId p) {
  if (!para_body_text_is_whitespace_only(dom, p) || para_has_omath(dom, p)) return false;
  for (auto local : {"drawing", "pict", "object", "br"})
    if (has_descendant(dom, p, w_name(local))) return false;
  return true;
}

std::set<std::string> body_token_set(std::string_view text) {
  std::set<std::string> out;
  for (const auto& [s, n] : token_ranges(text)) out.insert(util::ascii::lower(text.substr(s, n)));
  return out;
}

// Accepting a deleted paragraph mark joins that paragraph to the next. For blocks A and B with
// deleted marks and then C, asking for C goes back to A and returns the revised texts of A, B and
// C run together. A p that is not in blocks gives its own text alone.
std::string accepted_text(const Dom& dom, std::span<const NodeId> blocks, NodeId p) {
  const auto it = std::find(blocks.begin(), blocks.end(), p);
  if (it == blocks.end()) return revised_text(dom, p);
  const std::size_t i = static_cast<std::size_t>(it - blocks.begin());
  std::size_t s = i;
  while (s > 0 && dom.name_is(blocks[s - 1], W::p()) && para_mark_revision(dom, blocks[s - 1], W::del())) --s;
  std::string out;
  for (std::size_t k = s; k <= i; ++k) out += revised_text(dom, blocks[k]);
  return out;
}

std::string w_text(const Dom& dom, NodeId node) {
  std::string out;
  for (NodeId t : dom.descendants(node, W::t())) out += dom.value_str(t).view();
  return out;
}

// ---- Style and content classifiers ----

std::optional<std::string> para_lower_style_id(const Dom& dom, NodeId p) {
  // Each missing step gives no value rather than an empty id. Lowercasing lets the callers compare
  // against "heading" and "title" whatever the case in the document.
  if (!dom.is_element(p)) return std::nullopt;
  const auto ppr = dom.element(p, W::p_pr());
  if (!ppr) return std::nullopt;
  const auto style = dom.element(*ppr, W::p_style());
  if (!style) return std::nullopt;
  const auto val = dom.attribute(*style, W::val());
  if (!val) return std::nullopt;
  return util::ascii::lower(*val);
}

bool para_has_heading_style(const Dom& dom, NodeId p) {
  const auto s = para_lower_style_id(dom, p);
  return s && s->starts_with("heading");
}

bool para_has_heading_or_title_style(const Dom& dom, NodeId p) {
  const auto s = para_lower_style_id(dom, p);
  return s && (*s == "title" || (s->size() >= 7 && s->starts_with("heading")));
}

bool para_carries_page_break(const Dom& dom, NodeId p) {
  // The presence of w:pageBreakBefore is enough; its w:val is not read.
  if (const auto ppr = dom.element(p, W::p_pr()); ppr && dom.element(*ppr, w_name("pageBreakBefore"))) return true;
  for (NodeId br : dom.descendants(p, w_name("br")))
    if (dom.attribute(br, w_name("type")) == std::optional<std::string_view>("page")) return true;
  return false;
}

// True for a paragraph that still has field characters but no visible w:t. Deleted text is not
// considered.
bool para_is_field_residue(const Dom& dom, NodeId p) {
  if (!has_descendant(dom, p, W::fld_char())) return false;
  for (NodeId t : dom.descendants(p, W::t()))
    if (!trim_white(leaf_text(dom, t)).empty()) return false;
  return true;
}

// True for a paragraph whose mark carries no revision and whose content is nothing but runs with
// empty texts and simple formatting.
bool paragraph_has_live_empty_pilcrow(const Dom& dom, NodeId p) {
  if (!is_named(dom, p, W::p())) return false;
  for (const XName* rev : {&W::ins(), &W::del(), &W::move_to(), &W::move_from()})
    if (para_mark_revision(dom, p, *rev)) return false;
  for (NodeId c : dom.elements(p)) {
    if (dom.name_is(c, W::p_pr())) continue;
    if (!dom.name_is(c, W::r())) return false;
    for (NodeId rc : dom.elements(c)) {
      if (dom.name_is(rc, W::t())) {
        if (!leaf_text(dom, rc).empty()) return false;
      } else if (dom.name_is(rc, W::r_pr())) {
        for (NodeId prop : dom.elements(rc)) {
          const XName& n = dom.name_ref(prop);
          // Formatting counts as simple while it is in the w namespace, carries no revision and
          // has no children; anything else makes the paragraph more than a bare mark.
          if (n.namespace_uri() != W::URI) return false;
          if (n.eq(W::ins()) || n.eq(W::del()) || n.eq(W::move_to()) || n.eq(W::move_from()) ||
              n.eq(W::r_pr_change()))
            return false;
          if (dom.child_count(prop) != 0) return false;
        }
      } else {
        return false;
      }
    }
  }
  return true;
}

// Recognizes a story that ends in a blank paragraph free of revisions, directly after a wholly
// deleted one. It needs both blocks, hence the size test.
bool story_final_kept_blank(const Dom& dom, std::span<const NodeId> blocks) {
  if (blocks.size() < 2) return false;
  const NodeId last = blocks.back();
  if (!is_named(dom, last, W::p()) || !para_is_visually_blank(dom, last) || has_descendant(dom, last, W::ins()) ||
      has_descendant(dom, last, W::del()) || para_mark_revision(dom, last, W::ins()) ||
      para_mark_revision(dom, last, W::del()))
    return false;
  const NodeId before = blocks[blocks.size() - 2];
  return is_named(dom, before, W::p()) && para_is_pure_deleted(dom, before);
}

// ---- Reshaping tests ----

bool is_nonblank_content(const Dom& dom, NodeId node) {
  return dom.name_is(node, w_name("object")) || dom.name_is(node, w_name("pict")) ||
         dom.name_is(node, namespaces::MC::name("AlternateContent")) || dom.name_is(node, w_name("fldSimple"));
}

// Moves are taken as the matching side: w:moveTo as an insertion, w:moveFrom as a deletion. No
// paragraphs give false.
bool some_mark_has_revision(const Dom& dom, std::span<const NodeId> paragraphs, bool inserted) {
  for (NodeId p : paragraphs) {
    if (inserted ? (para_mark_revision(dom, p, W::ins()) || para_mark_revision(dom, p, w_name("moveTo")))
                 : (para_mark_revision(dom, p, W::del()) || para_mark_revision(dom, p, w_name("moveFrom"))))
      return true;
  }
  return false;
}

// Longer means strictly more than bound alphanumeric characters. An empty list answers true, so
// callers that need at least one block must check that themselves.
bool all_long_pure_dels(const Dom& dom, std::span<const NodeId> blocks, std::size_t bound) {
  for (NodeId b : blocks)
    if (!dom.name_is(b, W::p()) || !para_is_pure_deleted(dom, b) || para_body_alnum_len(dom, b) <= bound)
      return false;
  return true;
}

// Tables need at least one row, and each direct row must be marked inserted and not deleted.
// Content controls and other blocks fail, while an empty list passes.
bool only_inserted_blocks(const Dom& dom, std::span<const NodeId> blocks) {
  for (NodeId b : blocks) {
    if (dom.name_is(b, W::p())) {
      if (para_replacement_class_with_moves(dom, b, false) != 1) return false;
    } else if (dom.name_is(b, W::tbl())) {
      const auto rows = dom.elements(b, W::tr());
      if (rows.empty()) return false;
      for (NodeId tr : rows) {
        const auto trpr = dom.element(tr, W::tr_pr());
        if (!trpr || !dom.element(*trpr, W::ins()) || dom.element(*trpr, W::del())) return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

// ---- Word-level helpers ----

const std::array<std::string_view, 41> FREE_MESH_STOP_WORDS = {
    "this", "that", "with", "from", "have", "will", "been", "were", "they", "them", "than",
    "then", "when", "what", "which", "into", "over", "only", "also", "just", "more", "most",
    "some", "such", "other", "about", "page", "text", "and", "the", "for", "are", "was",
    "you", "all", "can", "her", "his", "its", "our", "out"};

// Holds the words of four or more letters from the list above plus "simple"; the three-letter ones
// are absent, so "the" is a stop word there but not here.
const std::array<std::string_view, 29> TITLE_MESH_STOP_WORDS = {
    "this", "that", "with", "from", "have", "will", "been", "were", "they", "them",
    "than", "then", "when", "what", "which", "into", "over", "only", "also", "just",
    "more", "most", "some", "such", "other", "about", "text", "page", "simple"};

// Compares exactly, and the list is in lower case, so the word has to be lowercased first, as
// alnum_tokens does.
bool is_free_mesh_stop_word(std::string_view word) {
  return std::find(FREE_MESH_STOP_WORDS.begin(), FREE_MESH_STOP_WORDS.end(), word) != FREE_MESH_STOP_WORDS.end();
}

bool is_title_mesh_stop_word(std::string_view word) {
  return std::find(TITLE_MESH_STOP_WORDS.begin(), TITLE_MESH_STOP_WORDS.end(), word) !=
         TITLE_MESH_STOP_WORDS.end();
}

// ASCII is settled without asking ICU. Beyond it, alphabetic characters and every kind of number
// count, so a superscript two is part of a word.
bool is_alnum_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const auto uc = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(uc, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(uc);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The non-breaking space 0xA0 counts as white space; the zero-width space 0x200B lies just past
// the 0x200A bound and does not.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// One forward pass notes the first visible character and the end of the last one: " ab " gives 1
// and 3, hence "ab". The result is a view into text and lasts no longer than it.
std::string_view trim_white(std::string_view text) {
  std::size_t first = text.size(), last = 0;
  for_each_char(text, [&](char32_t cp, std::size_t pos, std::size_t step) {
    if (!is_white_space(cp)) {
      if (first == text.size()) first = pos;
      last = pos + step;
    }
  });
  if (first == text.size()) return {};
  return text.substr(first, last - first);
}

std::vector<std::string> alnum_tokens(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& [s, n] : token_ranges(text)) out.push_back(util::ascii::lower(text.substr(s, n)));
  return out;
}

// White space is removed, not reduced: "a b" becomes "ab". A node without text elements gives no
// value, whereas one with blank texts gives an empty string.
std::optional<std::string> collapsed_text(const Dom& dom, NodeId node) {
  const auto leaves = text_leaves_of(dom, node);
  if (leaves.empty()) return std::nullopt;
  std::string joined;
  for (NodeId l : leaves) joined += leaf_text(dom, l);
  std::string out;
  for_each_char(joined, [&](char32_t cp, std::size_t pos, std::size_t step) {
    if (!is_white_space(cp)) out.append(joined, pos, step);
  });
  return out;
}

// A run is tested itself; for another element each child must be a run with nothing but formatting
// and text. A paragraph with a w:pPr therefore fails, and an element without children passes.
bool holds_only_text(const Dom& dom, NodeId node) {
  const auto run_test = [&](NodeId m) {
    if (!dom.name_is(m, W::r())) return false;
    for (NodeId c : dom.elements(m))
      if (!dom.name_is(c, W::r_pr()) && !dom.name_is(c, W::t()) && !dom.name_is(c, W::del_text())) return false;
    return true;
  };
  if (dom.name_is(node, W::r())) return run_test(node);
  for (NodeId c : dom.elements(node))
    if (!run_test(c)) return false;
  return true;
}

// True for text that reads as the continuation of a sentence and lacks its end: " more words" and
// "more words" qualify, while "More words" and "more words." do not.
bool side_needs_borrowed_period(std::string_view text) {
  // Trailing white space removed.
  std::size_t end = 0;
  for_each_char(text, [&](char32_t cp, std::size_t pos, std::size_t step) {
    if (!is_white_space(cp)) end = pos + step;
  });
  const std::string_view y = text.substr(0, end);
  if (y.empty()) return false;
  // Comparing one byte is enough, since the bytes of a longer UTF-8 character all lie above ASCII
  // and cannot be mistaken for these marks.
  const char last = y.back();
  if (last == '.' || last == '!' || last == '?') return false;
  char32_t first = 0;
  xmllinq::text::decode_utf8(text, 0, first);
  if (is_white_space(first)) return true;
  char32_t yfirst = 0;
  xmllinq::text::decode_utf8(y, 0, yfirst);
  return u_isULowercase(static_cast<UChar32>(yfirst));
}

// side is one of the values text_side returns: "ins", "del" or "eq".
std::string side_text(const Dom& dom, NodeId p, std::string_view side) {
  std::string out;
  for (NodeId l : text_leaves_of(dom, p))
    if (text_side(dom, l, p) == side) out += leaf_text(dom, l);
  return out;
}

// The original is what was kept plus what was deleted, so everything but the inserted side is
// joined.
std::string original_side_text(const Dom& dom, NodeId p) {
  std::string out;
  for (NodeId l : text_leaves_of(dom, p))
    if (text_side(dom, l, p) != "ins") out += leaf_text(dom, l);
  return out;
}

// The first whole-word match decides, in any ASCII case: "see Demo now" with "demo" gives "see "
// and " now". A text with nothing else visible around the token gives no value.
std::optional<std::pair<std::string, std::string>> split_around_token(std::string_view text,
                                                                      std::string_view token) {
  for (const auto& [s, n] : token_ranges(text)) {
    if (n != token.size() || !util::ascii::iequals(text.substr(s, n), token)) continue;
    std::string before(text.substr(0, s));
    std::string after(text.substr(s + n));
    if (!trim_white(before).empty() || !trim_white(after).empty())
      return std::make_pair(std::move(before), std::move(after));
    return std::nullopt;
  }
  return std::nullopt;
}

// Keeps the case as written, unlike alnum_tokens.
std::vector<std::string> split_words_preserve(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& [s, n] : token_ranges(text)) out.emplace_back(text.substr(s, n));
  return out;
}

std::optional<std::string> trailing_alnum_token(std::string_view text) {
  const auto ranges = token_ranges(text);
  if (ranges.empty()) return std::nullopt;
  return std::string(text.substr(ranges.back().first, ranges.back().second));
}

// Whatever follows the last word goes with it: "Plan demo!" without "demo" is "Plan ". If the last
// word is a different one, there is no value.
std::optional<std::string> strip_trailing_alnum_token(std::string_view text, std::string_view token) {
  const auto ranges = token_ranges(text);
  if (ranges.empty()) return std::nullopt;
  const auto [s, n] = ranges.back();
  if (n != token.size() || !util::ascii::iequals(text.substr(s, n), token)) return std::nullopt;
  return std::string(text.substr(0, s));
}

// The nearest mark wins: a w:t in a w:ins that itself lies in a w:del is "ins". Reaching scope
// ends the climb with "eq", so marks on or above scope are ignored, but a w:delText is "del"
// wherever it stands.
std::string text_side(const Dom& dom, NodeId leaf, NodeId scope) {
  if (dom.name_is(leaf, W::del_text())) return "del";
  for (std::optional<NodeId> cur = leaf; cur && dom.is_element(*cur); cur = dom.parent(*cur)) {
    if (*cur == scope) return "eq";
    if (dom.name_is(*cur, W::ins()) || dom.name_is(*cur, w_name("moveTo"))) return "ins";
    if (dom.name_is(*cur, W::del()) || dom.name_is(*cur, w_name("moveFrom"))) return "del";
  }
  return "eq";
}

// Finds the last text of p if it is exactly "." and unrevised, in a run that is a direct child of
// p. A final "end." in one text does not qualify, nor does a period inside a hyperlink.
std::optional<NodeId> trailing_equal_period(const Dom& dom, NodeId p) {
  const auto leaves = text_leaves_of(dom, p);
  if (leaves.empty()) return std::nullopt;
  const NodeId l = leaves.back();
  if (!dom.name_is(l, W::t())) return std::nullopt;
  if (text_side(dom, l, p) != "eq") return std::nullopt;
  if (leaf_text(dom, l) != ".") return std::nullopt;
  const auto run = dom.parent(l);
  if (!run || !dom.name_is(*run, W::r()) || dom.parent(*run) != std::optional<NodeId>(p)) return std::nullopt;
  return l;
}

// Takes kept and deleted texts in one walk, so they stay in the order of descendants instead of
// being grouped by kind as in para_revision_body_text.
std::vector<NodeId> text_leaves_of(const Dom& dom, NodeId node) {
  std::vector<NodeId> out;
  for (NodeId d : dom.descendants(node))
    if (dom.name_is(d, W::t()) || dom.name_is(d, W::del_text())) out.push_back(d);
  return out;
}

// Pairs up the words that both sides share in the same order and returns their positions in the
// full lists. For "annual report of sales" against "report for sales" the result is (1, 0) and (3,
// 2).
std::vector<std::pair<std::size_t, std::size_t>> word_lcs_indices_eligible(std::span<const std::string> inserted,
                                                                           std::span<const std::string> deleted) {
  // Short words and stop words would match by chance, so they take no part, except for these four.
  // The test is case-sensitive, as is the comparison of the words below.
  const auto eligible = [](const std::string& w) {
    if (w == "is" || w == "of" || w == "to" || w == "be") return true;
    return w.size() >= 4 && !is_free_mesh_stop_word(w);
  };
  // These hold positions in the original lists, so that matches found among the eligible words can
  // be reported by their original index.
  std::vector<std::size_t> ea, eb;
  for (std::size_t i = 0; i < inserted.size(); ++i)
    if (eligible(inserted[i])) ea.push_back(i);
  for (std::size_t j = 0; j < deleted.size(); ++j)
    if (eligible(deleted[j])) eb.push_back(j);
  const std::size_t n = ea.size(), m = eb.size();
  // The callers hand at most a few dozen words per side; cap the table anyway.
  if (n > 4096 || m > 4096) return {};
  // Cell (i, j) is the length of the longest common sequence of the first i and first j eligible
  // words. The extra row and column stay 0 for an empty side.
  std::vector<std::uint32_t> table((n + 1) * (m + 1), 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * (m + 1) + j]; };
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < m; ++j)
      at(i + 1, j + 1) = inserted[ea[i]] == deleted[eb[j]] ? at(i, j) + 1 : std::max(at(i, j + 1), at(i + 1, j));
  std::vector<std::pair<std::size_t, std::size_t>> out;
  // Walks back from the full table, taking a pair wherever the words agree and otherwise moving to
  // the larger neighbour. On a tie the inserted side steps back, which fixes the choice among
  // equally long matches.
  std::size_t i = n, j = m;
  while (i > 0 && j > 0) {
    if (inserted[ea[i - 1]] == deleted[eb[j - 1]]) {
      out.emplace_back(ea[i - 1], eb[j - 1]);
      --i;
      --j;
    } else if (at(i - 1, j) >= at(i, j - 1)) {
      --i;
    } else {
      --j;
    }
  }
  // The walk collected the pairs from the end, so they are turned round to rise on both sides.
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace comparer::finalize
