/*
 * Rebuilds subtrees around paragraphs, for moved-away content and for dissolving paragraphs into
 * their content. The move pass leaves a tree without a w:moveFromRangeStart as it is; otherwise it
 * copies the elements on the way to a range start and, in each block container it enters, flags
 * the blocks touched by a range left open. The collapse pass works on clones and is independent of
 * the first. Both hand their callbacks to rebuild::run.
 */
#include "revision_processor/paragraph_ends.h"

#include "revision_processor/names.h"
#include "revision_processor/nodes.h"
#include "revision_processor/rebuild.h"
#include "util/stop.h"

namespace revision_processor {

namespace {

namespace n = names;
using rebuild::Plan;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// Finds the first paragraph in document order, element itself included. Meeting a w:tc or
// w:txbxContent ends the whole search, because paragraphs in there belong to that inner container.
// A plain table thus has no paragraph, while a w:sdt around one yields it.
std::optional<NodeId> paragraph_of_block(const Dom& dom, NodeId element) {
  std::vector<NodeId> st{element};
  while (!st.empty()) {
    NodeId cur = st.back();
    st.pop_back();
    if (!dom.is_element(cur)) continue;
    const XName& nm = dom.name_ref(cur);
    if (nm == n::p()) return cur;
    if (nm == n::tc() || nm == n::txbx_content()) return std::nullopt;
    auto kids = dom.children(cur);
    for (std::size_t i = kids.size(); i-- > 0;) st.push_back(kids[i]);
  }
  return std::nullopt;
}

// Looks at direct children and at presence alone; ids are not compared.
bool opens_range_without_closing(const Dom& dom, NodeId p) {
  return dom.element(p, n::move_from_range_start()).has_value() &&
         !dom.element(p, n::move_from_range_end()).has_value();
}

}  // namespace

std::optional<NodeId> get_paragraph_info(const Dom& dom, NodeId element) {
  auto parent = dom.parent(element);
  if (!parent || !is_block_level_content_container(dom, *parent)) {
    util::stop::fail("get_paragraph_info needs a child of a block-level content container");
  }
  return paragraph_of_block(dom, element);
}

NodeId accept_paragraph_end_tags_in_move_from_transform(Dom& dom, NodeId node) {
  // Without a range start the rebuild below would hand the root back.
  if (!dom.name_is(node, n::move_from_range_start()) && !dom.has_descendant(node, n::move_from_range_start())) {
    return node;
  }
  const rebuild::SubtreeFlags has_start(rebuild::SubtreeFlags::ByName{}, dom, node, n::move_from_range_start());
  auto enter = [&](NodeId x) -> Plan {
    if (!dom.is_element(x) || !has_start.at(x)) return rebuild::kept(dom, x, node);
    NodeId built = rebuild::shallow_copy(dom, x);
    if (!is_block_level_content_container(dom, x)) return rebuild::children_into(dom, x, built);
    const std::vector<NodeId> kids = dom.elements(x);
    std::size_t runs = 0;
    bool last_flag = false, any_flag = false;
    std::optional<NodeId> last_para;  // paragraph of the nearest earlier block that has one
    // Flags a block whose paragraph leaves a range open, and also a w:p that follows such a
    // paragraph. If P1 holds a start without an end and P2 and P3 hold neither, the flags are
    // true, true, false.
    for (std::size_t i = 0; i < kids.size(); ++i) {
      const NodeId y = kids[i];
      const auto para = get_paragraph_info(dom, y);
      bool flag = false;
      if (para && opens_range_without_closing(dom, *para)) {
        flag = true;
      } else if (last_para && dom.name_ref(y) == n::p() && opens_range_without_closing(dom, *last_para)) {
        flag = true;
      }
      // Updated after the test, so that the test above sees the previous block's paragraph. A
      // block without a paragraph leaves it unchanged.
      if (para) last_para = para;
      // Counts stretches of equal flags: true, true, false gives 2. An empty container gives 0.
      if (i == 0 || flag != last_flag) ++runs;
      last_flag = flag;
      any_flag = any_flag || flag;
    }
    // No block is flagged, so the element children move into the copy as they stand and nothing
    // below them is entered. They are moved, not cloned, which is why kids was listed beforehand.
    if (runs == 1 && !any_flag) {
      for (NodeId y : kids) {
        dom.remove(y);
        dom.add(built, y);
      }
      return rebuild::finished({built});
    }
    return rebuild::children_into(dom, x, built);
  };
  auto leave = [&](NodeId, NodeId built, std::vector<NodeId>&& collected, int) {
    return rebuild::default_leave(built, std::move(collected));
  };
  auto out = rebuild::run(dom, node, enter, leave);
  return out.empty() ? node : out.front();
}

std::vector<NodeId> collapse_paragraph_transform(Dom& dom, NodeId node) {
  auto enter = [&](NodeId x) -> Plan {
    if (!dom.is_element(x)) return rebuild::finished({dom.clone_subtree(x)});
    if (dom.name_ref(x) == n::p()) {
      std::vector<NodeId> out;
      // The paragraph is replaced by clones of its element children without w:pPr. They are not
      // entered, so a paragraph nested deeper, as in a text box, keeps its shape. One paragraph
      // can thus yield several nodes or none.
      for (NodeId c : dom.elements(x)) {
        if (!(dom.name_ref(c) == n::p_pr())) out.push_back(dom.clone_subtree(c));
      }
      return rebuild::finished(std::move(out));
    }
    return rebuild::children_into(dom, x, rebuild::shallow_copy(dom, x));
  };
  auto leave = [&](NodeId, NodeId built, std::vector<NodeId>&& collected, int) {
    return rebuild::default_leave(built, std::move(collected));
  };
  return rebuild::run(dom, node, enter, leave);
}

}  // namespace revision_processor
