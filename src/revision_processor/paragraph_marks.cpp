/*
 * Rebuilds a WordprocessingML tree with its deleted and moved-away paragraph marks accepted,
 * joining the paragraphs they separated. Both entry points run one pass whose enter callback
 * treats block-level containers specially: their blocks are listed, numbered into groups, turned
 * into new paragraphs or left for the same pass to copy, then put out in the order of the
 * container's children. Whether a joined paragraph disappears is decided by collapsing it and
 * judging if any content is left. Tree searches use explicit stacks with children pushed in
 * reverse, so nodes come off in document order and deep nesting costs no call stack.
 */
#include "revision_processor/paragraph_marks.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_set>

#include "revision_processor/names.h"
#include "revision_processor/nodes.h"
#include "revision_processor/other_revisions.h"
#include "revision_processor/paragraph_ends.h"
#include "revision_processor/rebuild.h"
#include "util/range_markers.h"
#include "util/stop.h"

namespace revision_processor {

namespace {

namespace n = names;
using rebuild::COLLECT;
using rebuild::Item;
using rebuild::Plan;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

bool is_block(const Dom& dom, NodeId e) {
  if (!dom.is_element(e)) return false;
  const XName& nm = dom.name_ref(e);
  return nm == n::p() || nm == n::tbl() || nm == n::m_o_math() || nm == n::m_o_math_para();
}

// Expects an element: the name is read without the check that is_block makes first.
bool is_math_block(const Dom& dom, NodeId e) {
  const XName& nm = dom.name_ref(e);
  return nm == n::m_o_math() || nm == n::m_o_math_para();
}

// Every block below c in document order, never entering a block.
std::vector<NodeId> blocks_of(const Dom& dom, NodeId c) {
  std::vector<NodeId> out;
  std::vector<NodeId> st;
  auto kids = dom.children(c);
  for (std::size_t i = kids.size(); i-- > 0;) st.push_back(kids[i]);
  while (!st.empty()) {
    NodeId cur = st.back();
    st.pop_back();
    if (!dom.is_element(cur)) continue;
    if (is_block(dom, cur)) {
      out.push_back(cur);
      // A block is a leaf here: paragraphs in a table's cells are grouped when the pass reaches
      // their own cell, not with the blocks around the table.
      continue;
    }
    auto k = dom.children(cur);
    for (std::size_t i = k.size(); i-- > 0;) st.push_back(k[i]);
  }
  return out;
}

// One w:tr child without w:del in its w:trPr makes the answer false. A table with no w:tr child
// also gives false, so an empty table is not taken for a deleted one.
bool table_wholly_deleted_rows(const Dom& dom, NodeId tbl) {
  auto rows = dom.elements(tbl, n::tr());
  if (rows.empty()) return false;
  for (NodeId r : rows) {
    auto trpr = dom.element(r, n::tr_pr());
    if (!trpr || !dom.element(*trpr, n::del())) return false;
  }
  return true;
}

// Whether a paragraph follows from block `from` on, wholly deleted tables
// passed over: a deleted mark before such tables joins that paragraph.
bool paragraph_after_deleted_tables(const Dom& dom, const std::vector<NodeId>& blocks, std::size_t from) {
  // Deleted table, deleted table, paragraph gives true. A table with a live row, a math block or
  // the end of the list before any paragraph gives false.
  for (std::size_t j = from; j < blocks.size(); ++j) {
    if (dom.name_ref(blocks[j]) == n::p()) return true;
    if (!(dom.name_ref(blocks[j]) == n::tbl()) || !table_wholly_deleted_rows(dom, blocks[j])) return false;
  }
  return false;
}

// Not-content local names of the WordprocessingML namespace (sorted).
constexpr std::array<std::string_view, 21> NOT_RUN_CONTENT =
    util::range_markers::sorted_with<util::range_markers::ALL>(std::array<std::string_view, 2>{"del", "moveFrom"});

// Searched linearly, so the order here is free, whereas NOT_RUN_CONTENT is searched by halving and
// has to stay sorted.
constexpr std::array<std::string_view, 6> RUN_CONTENT = {
    "fldSimple", "hyperlink", "r", "smartTag", "smartTagPr", "subDoc",
};

// Wrappers whose children are judged in their place.
bool is_judged_wrapper(const XName& nm) {
  if (!n::in_w(nm)) return false;
  std::string_view l = nm.local_name();
  return l == "ins" || l == "moveTo" || l == "customXml" || l == "dir" || l == "bdo" || l == "sdt" ||
         l == "sdtContent";
}

// Accepts the revisions inside the math first and then classes only the top nodes that come back,
// so math of which nothing survives counts as empty. A surviving m: element is content by its
// namespace alone.
bool math_has_content(Dom& dom, NodeId math) {
  for (NodeId r : accept_all_other_revisions_transform(dom, math)) {
    if (dom.is_element(r) && is_run_content(dom.name_ref(r)) == RunContent::Content) return true;
  }
  return false;
}

constexpr int TAG_CONTAINER = 1;

}  // namespace

// The first matching rule decides. Unexpected is not a verdict but leaves the choice to the
// caller: all_para_content_is_deleted opens the wrappers it knows and takes the rest as content.
RunContent is_run_content(const XName& name) {
  if (name == n::mc_alternate_content()) return RunContent::Content;
  if (n::in_m(name)) return RunContent::Content;
  if (name.namespace_uri() == n::FROZEN_NS) {
    // Markers in this namespace are told by the text Range anywhere in the local name; its other
    // names are content.
    return name.local_name().find("Range") == std::string_view::npos ? RunContent::Content
                                                                     : RunContent::NotContent;
  }
  if (!n::in_w(name)) return RunContent::Unexpected;
  if (std::find(RUN_CONTENT.begin(), RUN_CONTENT.end(), name.local_name()) != RUN_CONTENT.end()) {
    return RunContent::Content;
  }
  if (std::binary_search(NOT_RUN_CONTENT.begin(), NOT_RUN_CONTENT.end(), name.local_name())) {
    return RunContent::NotContent;
  }
  return RunContent::Unexpected;
}

// Looks inside tables and other nested content too and stops at the first hit, because
// accept_content uses the answer to decide whether the paragraph-mark rebuild runs at all.
bool has_deleted_or_moved_from_paragraph_mark::walk(const Dom& dom, NodeId node) {
  std::vector<NodeId> st{node};
  while (!st.empty()) {
    NodeId cur = st.back();
    st.pop_back();
    if (dom.is_element(cur) && dom.name_ref(cur) == n::p() && paragraph_mark_is_deleted_or_moved_from(dom, cur)) {
      return true;
    }
    auto kids = dom.children(cur);
    for (std::size_t i = kids.size(); i-- > 0;) st.push_back(kids[i]);
  }
  return false;
}

std::optional<NodeId> first_block_content(const Dom& dom, const std::vector<NodeId>& nodes) {
  for (NodeId x : nodes) {
    std::vector<NodeId> st{x};
    while (!st.empty()) {
      NodeId cur = st.back();
      st.pop_back();
      if (!dom.is_element(cur)) continue;
      if (is_block(dom, cur)) return cur;
      auto k = dom.children(cur);
      for (std::size_t i = k.size(); i-- > 0;) st.push_back(k[i]);
    }
  }
  return std::nullopt;
}

std::vector<NodeId> collapse_transform(Dom& dom, NodeId node) {
  auto enter = [&](NodeId x) -> Plan {
    if (!dom.is_element(x)) return rebuild::finished({dom.clone_subtree(x)});
    const XName& nm = dom.name_ref(x);
    if (nm == n::ins() || nm == n::move_to() || nm == n::smart_tag() || nm == n::w("dir") || nm == n::w("bdo")) {
      std::vector<NodeId> out;
      // Children are cloned as they stand, not walked, so one wrapper level goes: w:ins around
      // w:ins around a run leaves the inner w:ins. That is why all_para_content_is_deleted has to
      // open wrappers itself.
      for (NodeId c : dom.elements(x)) out.push_back(dom.clone_subtree(c));
      return rebuild::finished(std::move(out));
    }
    if (nm == n::sdt()) {
      std::vector<NodeId> out;
      for (NodeId content : dom.elements(x, n::sdt_content())) {
        // Only what w:sdtContent holds survives; the control's properties go with the wrapper.
        for (NodeId c : dom.elements(content)) out.push_back(dom.clone_subtree(c));
      }
      return rebuild::finished(std::move(out));
    }
    if (nm == n::p_pr()) return rebuild::finished({});
    // Other elements, the paragraph itself included, are copied alone and their children go
    // through enter in turn, so w:pPr and wrappers are handled at every depth outside a cloned
    // wrapper.
    return rebuild::children_into(dom, x, rebuild::shallow_copy(dom, x));
  };
  auto leave = [&](NodeId, NodeId built, std::vector<NodeId>&& collected, int) {
    return rebuild::default_leave(built, std::move(collected));
  };
  return rebuild::run(dom, node, enter, leave);
}

// Judges a collapsed copy, so the paragraph itself is not changed, and returns at the first
// content found. For a w:hyperlink holding only w:del, the link is opened, w:del is NotContent,
// the stack runs dry and the answer is true; a w:r beside the w:del makes it false.
bool all_para_content_is_deleted(Dom& dom, NodeId paragraph) {
  const auto collapsed = collapse_transform(dom, paragraph);
  if (collapsed.empty()) return true;
  // Children to judge, in order (an explicit stack: wrappers push their own).
  std::vector<NodeId> st;
  {
    auto kids = dom.elements(collapsed.front());
    for (std::size_t i = kids.size(); i-- > 0;) st.push_back(kids[i]);
  }
  while (!st.empty()) {
    NodeId c = st.back();
    st.pop_back();
    const XName& nm = dom.name_ref(c);
    if (nm == n::m_o_math() || nm == n::m_o_math_para()) {
      if (math_has_content(dom, c)) return false;
      continue;
    }
    // A hyperlink or a smart tag shows only what it holds, and a simple
    // field its result: one whose runs are all deleted leaves nothing behind.
    if (nm == n::hyperlink() || nm == n::fld_simple() || nm == n::smart_tag()) {
      // These have to be opened before the switch, where is_run_content would call all three
      // content by name alone.
      auto inner = dom.elements(c);
      for (std::size_t i = inner.size(); i-- > 0;) st.push_back(inner[i]);
      continue;
    }
    switch (is_run_content(nm)) {
      case RunContent::Content:
        return false;
      case RunContent::NotContent:
        continue;
      case RunContent::Unexpected:
        break;
    }
    if (!is_judged_wrapper(nm)) return false;  // unknown elements are kept as content
    std::vector<NodeId> inner;
    if (nm == n::sdt()) {
      // The properties of a content control are not judged, since they would count as unknown
      // elements and so as content.
      for (NodeId content : dom.elements(c, n::sdt_content())) {
        for (NodeId k : dom.elements(content)) inner.push_back(k);
      }
    } else {
      inner = dom.elements(c);
    }
    for (std::size_t i = inner.size(); i-- > 0;) st.push_back(inner[i]);
  }
  return true;
}

namespace {

// The rebuild of both entry points; owners is filled when given.
NodeId accept_paragraph_marks_into(Dom& dom, NodeId node, OwnersMap* owners) {
  // Only block-level containers are rebuilt differently; a subtree without
  // one comes out as it went in, so it is moved rather than copied (unless
  // the owners map must name the source paragraphs, which then stay).
  std::optional<rebuild::SubtreeFlags> has_container;
  if (owners == nullptr) {
    has_container.emplace(rebuild::SubtreeFlags::ByName{}, dom, node,
                          std::span<const XName>(block_level_content_containers()));
  }
  auto enter = [&](NodeId x) -> Plan {
    if (has_container && has_container->clear_below(x)) return rebuild::kept(dom, x, node);
    if (!dom.is_element(x)) return rebuild::finished({dom.clone_subtree(x)});
    if (!is_block_level_content_container(dom, x)) {
      NodeId built = rebuild::shallow_copy(dom, x);
      // A paragraph reached here was not joined with another, so it stands for itself alone.
      if (owners != nullptr && dom.name_ref(x) == n::p()) (*owners)[built] = {x};
      return rebuild::children_into(dom, x, built);
    }
    // Rebuilding a container C.
    const NodeId c = x;
    // Read now but added after everything else, because w:sectPr has to be the last child of
    // w:body; the child loop passes over it.
    std::optional<NodeId> sect;
    if (dom.name_ref(c) == n::body()) sect = dom.element(c, n::sect_pr());
    const std::vector<NodeId> blocks = blocks_of(dom, c);
    std::vector<BlockContentInfo> infos;
    infos.reserve(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      infos.push_back({i > 0 ? std::optional<NodeId>(blocks[i - 1]) : std::nullopt, blocks[i],
                       i + 1 < blocks.size() ? std::optional<NodeId>(blocks[i + 1]) : std::nullopt});
    }
    // Open means the latest mark was gone and the group still waits for a paragraph to close it;
    // Closed means that paragraph has just joined. The marks gone, gone, kept, kept give the
    // numbers 1, 1, 1, 2 and joined true, true, true, false.
    enum class State { None, Open, Closed };
    State state = State::None;
    std::int32_t group = 0;
    std::vector<bool> joined(blocks.size());
    std::vector<std::int32_t> number(blocks.size());
    auto bump = [&] {
      // The count stops at INT32_MAX, since signed overflow would be undefined.
      if (group < INT32_MAX) ++group;
    };
    for (std::size_t i = 0; i < infos.size(); ++i) {
      const NodeId b = infos[i].this_block;
      const XName& nm = dom.name_ref(b);
      if (nm == n::p()) {
        const bool gone = paragraph_mark_is_deleted_or_moved_from(dom, b);
        if (gone) {
          // An open group keeps its number; after None or Closed a gone mark starts a new one, so
          // gone, kept, gone, kept gives 1, 1, 2, 2.
          if (state != State::Open) bump();
          joined[i] = true;
          state = State::Open;
        } else if (state == State::Open) {
          joined[i] = true;
          state = State::Closed;
        } else {
          bump();
          joined[i] = false;
          state = State::None;
        }
      } else if (nm == n::tbl() && state == State::Open && table_wholly_deleted_rows(dom, b) &&
                 paragraph_after_deleted_tables(dom, blocks, i + 1)) {
        // The table shares the group's number so that the paragraphs on both sides stay in one
        // group; being deleted, it adds nothing to the joined paragraph. The look ahead makes sure
        // a paragraph follows, so the last block of a joined group is a paragraph whose properties
        // can be taken.
        joined[i] = true;
      } else {
        // A live table, a math block or a deleted table with no paragraph to reach stands alone.
        // It also ends an open group, which then has only gone marks.
        bump();
        joined[i] = false;
        state = State::None;
      }
      number[i] = group;
    }
    // Group results.
    struct GroupResult {
      std::vector<NodeId> sources;
      bool copy_block = false;           // not joined: the block is copied by this pass
      std::optional<NodeId> node;        // joined: the new paragraph
      std::vector<NodeId> extras;        // joined and vanished: hoisted markers
      bool emitted = false;
    };
    std::vector<GroupResult> results;
    std::unordered_map<NodeId, std::size_t> group_of_block;
    for (std::size_t g = 0; g < blocks.size();) {
      std::size_t end = g + 1;
      while (end < blocks.size() && number[end] == number[g]) ++end;
      GroupResult gr;
      for (std::size_t i = g; i < end; ++i) gr.sources.push_back(blocks[i]);
      if (!joined[g]) {
        gr.copy_block = true;
      } else {
        const NodeId last = blocks[end - 1];
        NodeId np = dom.new_element(n::p());
        // The last paragraph's properties win: a heading with a deleted mark that runs into a body
        // paragraph takes the body paragraph's w:pPr. The collapsed copies added below bring no
        // w:pPr of their own.
        for (NodeId ppr : dom.elements(last, n::p_pr())) dom.add(np, dom.clone_subtree(ppr));
        std::vector<NodeId> paras;
        for (std::size_t i = g; i < end; ++i) {
          if (!(dom.name_ref(blocks[i]) == n::p())) continue;
          paras.push_back(blocks[i]);
          for (NodeId k : collapse_paragraph_transform(dom, blocks[i])) dom.add(np, k);
        }
        // Recorded before the test below, so the map can also name a paragraph that vanishes and
        // never enters the tree.
        if (owners != nullptr) (*owners)[np] = paras;
        const auto next = infos[end - 1].next_block;
        // A joined paragraph with live content stays even when its last mark is gone, because that
        // content still needs a paragraph to sit in.
        const bool vanishes = paragraph_mark_is_deleted_or_moved_from(dom, last) &&
                              all_para_content_is_deleted(dom, np) &&
                              (!next || dom.name_ref(*next) == n::tbl() || is_math_block(dom, *next));
        if (vanishes) {
          // Range markers are taken out before the paragraph is dropped, so a range whose other
          // end lies elsewhere keeps both ends.
          gr.extras = hoist_range_markers_from(dom, np);
        } else {
          gr.node = np;
        }
      }
      for (NodeId s : gr.sources) group_of_block.emplace(s, results.size());
      results.push_back(std::move(gr));
      g = end;
    }
    // The child of C holding each group's sources.
    std::unordered_map<NodeId, std::vector<std::size_t>> groups_under;
    for (std::size_t gi = 0; gi < results.size(); ++gi) {
      for (NodeId s : results[gi].sources) {
        // Climbs from the block to the direct child of the container that holds it; a block that
        // is a direct child maps to itself.
        NodeId top = s;
        while (true) {
          auto p = dom.parent(top);
          if (!p || *p == c) break;
          top = *p;
        }
        auto& list = groups_under[top];
        // Groups are visited in block order, so comparing with the last entry keeps duplicates
        // out: three paragraphs of group 0 under one w:sdt leave a single 0.
        if (list.empty() || list.back() != gi) list.push_back(gi);
      }
    }
    NodeId built = rebuild::shallow_copy(dom, c);
    Plan plan;
    plan.built = built;
    plan.tag = TAG_CONTAINER;
    // Cell properties have to come first in a cell, so they go in before any block.
    for (NodeId tcpr : dom.elements(c, n::tc_pr())) plan.items.push_back({dom.clone_subtree(tcpr), built, false});
    auto emit = [&](std::size_t gi) {
      GroupResult& gr = results[gi];
      gr.emitted = true;
      if (gr.copy_block) {
        // The true flag sends the source block through enter, so containers inside it, such as the
        // cells of a table, are rebuilt as well. Items marked false are already finished.
        for (NodeId b : gr.sources) plan.items.push_back({b, built, true});
        return;
      }
      if (gr.node) plan.items.push_back({*gr.node, built, false});
      for (NodeId e : gr.extras) plan.items.push_back({e, built, false});
    };
    for (NodeId e : dom.elements(c)) {
      const XName& nm = dom.name_ref(e);
      if (nm == n::tc_pr() || nm == n::sect_pr()) continue;
      if (nm == n::perm_start() || nm == n::perm_end() || nm == n::bookmark_start() || nm == n::bookmark_end() ||
          nm == n::comment_range_start() || nm == n::comment_range_end()) {
        // A joined paragraph is put out where its first source stood, so a marker between two
        // joined paragraphs ends up after the result.
        plan.items.push_back({dom.clone_subtree(e), built, false});
        continue;
      }
      auto direct = group_of_block.find(e);
      if (direct != group_of_block.end() && !results[direct->second].emitted) {
        emit(direct->second);
        continue;
      }
      auto under = groups_under.find(e);
      if (under == groups_under.end()) {
        // Holds no block at all: unrelated content, carried in place.
        if (direct == group_of_block.end()) plan.items.push_back({dom.clone_subtree(e), built, false});
        continue;
      }
      // The groups go straight into the built container and the wrapper around them is not copied;
      // accept_content puts content controls back afterwards. A group that began under an earlier
      // child is already out and is passed over.
      for (std::size_t gi : under->second) {
        if (!results[gi].emitted) emit(gi);
      }
    }
    if (sect) plan.items.push_back({dom.clone_subtree(*sect), built, false});
    return plan;
  };
  auto leave = [&](NodeId, NodeId built, std::vector<NodeId>&& collected, int) {
    return rebuild::default_leave(built, std::move(collected));
  };
  auto out = rebuild::run(dom, node, enter, leave);
  if (out.empty()) util::stop::fail("the paragraph-mark step yields one node");
  return out.front();
}

}  // namespace

// With a map given nothing is moved out of the source, so the caller can read the old tree beside
// the new one.
NodeId accept_paragraph_marks_with_owners(Dom& dom, NodeId node, OwnersMap& owners) {
  return accept_paragraph_marks_into(dom, node, &owners);
}

// Subtrees without a container may be moved out of node, so callers have to go on with the
// returned tree.
NodeId accept_paragraph_marks(Dom& dom, NodeId node) { return accept_paragraph_marks_into(dom, node, nullptr); }

}  // namespace revision_processor
