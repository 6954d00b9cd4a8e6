/*
 * Answers questions about document nodes and does small tree operations for the acceptance passes.
 * The walks written out here use an explicit stack, so deep nesting does not grow the call stack.
 * No state is kept between calls apart from the fixed container list. hoist_range_markers_from and
 * take_subtree both return node lists that can stand where a node was, the first as copies and the
 * second as the node itself.
 */
#include "revision_processor/nodes.h"

#include "revision_processor/names.h"

namespace revision_processor {

namespace n = names;

bool paragraph_mark_is_deleted_or_moved_from(const Dom& dom, NodeId paragraph) {
  auto ppr = dom.element(paragraph, n::p_pr());
  if (!ppr) return false;
  auto rpr = dom.element(*ppr, n::r_pr());
  if (!rpr) return false;
  for (NodeId c : dom.children(*rpr)) {
    if (!dom.is_element(c)) continue;
    const XName& nm = dom.name_ref(c);
    if (nm == n::del() || nm == n::move_from()) return true;
  }
  return false;
}

bool element_or_desc_has_name::walk(const Dom& dom, NodeId node, const XName& name) {
  std::vector<NodeId> st{node};
  while (!st.empty()) {
    NodeId cur = st.back();
    st.pop_back();
    if (dom.is_element(cur) && dom.name_ref(cur) == name) return true;
    auto kids = dom.children(cur);
    // Pushed last to first so that the first child is popped next, which gives document order.
    for (std::size_t i = kids.size(); i-- > 0;) st.push_back(kids[i]);
  }
  return false;
}

std::vector<TagEntry> descendant_and_self_tags(const Dom& dom, NodeId node) {
  std::vector<TagEntry> out;
  out.emplace_back(node, Tag::Start);
  // Each open element with the rest of its children list (the tree does not
  // change during the walk).
  struct F {
    NodeId n;
    const NodeId* next;
    const NodeId* end;
  };
  const auto top_kids = dom.children(node);
  std::vector<F> st{{node, top_kids.data(), top_kids.data() + top_kids.size()}};
  while (!st.empty()) {
    F& top = st.back();
    if (top.next == top.end) {
      out.emplace_back(top.n, Tag::End);
      st.pop_back();
      continue;
    }
    // The cursor moves on before any push: push_back may reallocate the stack, and top must not be
    // used after that.
    const NodeId c = *top.next++;
    const xmllinq::NodeData& d = dom.node(c);
    if (!d.is_element()) continue;
    const auto kids = d.children();
    // Childless counts text too: an element holding nothing but text gets Start and End, although
    // the text itself adds no entry. A w:r with a w:t holding text and a bare w:tab gives r Start,
    // t Start, t End, tab Empty, r End.
    if (kids.empty()) {
      out.emplace_back(c, Tag::Empty);
    } else {
      out.emplace_back(c, Tag::Start);
      st.push_back({c, kids.data(), kids.data() + kids.size()});
    }
  }
  return out;
}

std::vector<NodeId> element_children_vec(const Dom& dom, NodeId node) { return dom.elements(node); }

std::vector<NodeId> content_elements_before_self(const Dom& dom, NodeId node) {
  std::vector<NodeId> out;
  auto parent = dom.parent(node);
  if (!parent) return out;
  auto kids = dom.children(*parent);
  std::size_t pos = kids.size();
  for (std::size_t i = 0; i < kids.size(); ++i) {
    if (kids[i] == node) {
      pos = i;
      break;
    }
  }
  // Walks back from the slot before node. For children a, text, b, node, c the result is b, a.
  for (std::size_t i = pos; i-- > 0;) {
    if (dom.is_element(kids[i])) out.push_back(kids[i]);
  }
  return out;
}

const std::array<XName, 7>& block_level_content_containers() {
  static const std::array<XName, 7> names{n::body(), n::tc(), n::txbx_content(), n::hdr(),
                                          n::ftr(), n::endnote(), n::footnote()};
  return names;
}

bool is_block_level_content_container(const Dom& dom, NodeId node) {
  if (!dom.is_element(node)) return false;
  const XName& nm = dom.name_ref(node);
  for (const XName& c : block_level_content_containers()) {
    if (nm == c) return true;
  }
  return false;
}

bool is_comment_or_bookmark_range_marker(const XName& name) {
  return name == n::bookmark_end() || name == n::bookmark_start() ||
         name == n::comment_range_end() || name == n::comment_range_start();
}

std::vector<NodeId> hoist_range_markers_from(Dom& dom, NodeId node) {
  std::vector<NodeId> out;
  for (NodeId d : dom.descendants(node)) {
    if (is_comment_or_bookmark_range_marker(dom.name_ref(d))) out.push_back(dom.clone_subtree(d));
  }
  return out;
}

std::vector<NodeId> take_subtree(Dom& dom, NodeId node) {
  dom.remove(node);
  return {node};
}

}  // namespace revision_processor
