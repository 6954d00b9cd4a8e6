// The iterative engine behind the rebuilding passes of revision acceptance.
//
// A rebuilding pass maps a node to the list of parentless nodes that take its
// place. Written recursively it would descend once per nesting level; here
// every pass states, per node, either its finished result or a plan (a new
// element or a splice list, and the ordered work items whose results go into
// it), and run() drives those plans with an explicit stack in the same order
// a recursive pass would, so side effects on the source tree happen in the
// same order too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "revision_processor/nodes.h"
#include "xmllinq/dom.h"

namespace revision_processor::rebuild {

using xmllinq::Dom;
using xmllinq::NodeId;

// Target of a work item that collects results in the frame's own list
// (a splice) instead of appending them to an element.
inline constexpr NodeId COLLECT{0xFFFFFFFFu};

// One work item of a plan: the node to transform (transform true) or a node
// to attach as it is (transform false), and where its result goes.
struct Item {
  NodeId node;
  NodeId target;
  bool transform = true;
};

// What a pass answers for one node.
struct Plan {
  bool done = false;             // the result is final
  std::vector<NodeId> result;    // the result when done
  NodeId built = COLLECT;        // the element being built (COLLECT: splice)
  std::vector<Item> items;       // work items when not done
  int tag = 0;                   // handed back to leave()
};

// A finished result.
inline Plan finished(std::vector<NodeId> result) {
  Plan p;
  p.done = true;
  p.result = std::move(result);
  return p;
}

// The finished result for a subtree a pass leaves as it stands: the node
// itself, detached from the source tree and moved into the result rather
// than copied. The pass's own root is handed back where it is (its caller
// puts the result in the root's place).
inline Plan kept(Dom& dom, NodeId node, NodeId root) {
  if (node != root) dom.remove(node);
  return finished({node});
}

// A plan whose items are every child node of src, transformed, appended to
// built (or collected when built is COLLECT).
Plan children_into(const Dom& dom, NodeId src, NodeId built, int tag = 0);

// A new element with src's name and attributes in stored order.
NodeId shallow_copy(Dom& dom, NodeId src);

// Runs a pass from root. enter(NodeId) -> Plan; leave(NodeId src, NodeId
// built, std::vector<NodeId>&& collected, int tag) -> std::vector<NodeId>.
// Results delivered to an element target are attached with Dom::add (so a
// node that still has a parent is deep-copied).
template <class Enter, class Leave>
std::vector<NodeId> run(Dom& dom, NodeId root, Enter&& enter, Leave&& leave) {
  struct Frame {
    NodeId src;
    NodeId built;
    std::vector<Item> items;
    std::size_t next = 0;
    std::vector<NodeId> collected;
    int tag = 0;
  };
  std::vector<Frame> stack;
  std::vector<NodeId> final_result;
  auto deliver = [&](std::vector<NodeId>&& res) {
    if (stack.empty()) {
      final_result = std::move(res);
      return;
    }
    Frame& f = stack.back();
    const NodeId target = f.items[f.next - 1].target;
    for (NodeId n : res) {
      if (target == COLLECT) {
        f.collected.push_back(n);
      } else {
        dom.add(target, n);
      }
    }
  };
  auto push = [&](NodeId src, Plan&& p) {
    Frame f;
    f.src = src;
    f.built = p.built;
    f.items = std::move(p.items);
    f.tag = p.tag;
    stack.push_back(std::move(f));
  };
  {
    Plan p = enter(root);
    if (p.done) return std::move(p.result);
    push(root, std::move(p));
  }
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.items.size()) {
      const Item it = f.items[f.next++];
      if (!it.transform) {
        deliver({it.node});
        continue;
      }
      Plan p = enter(it.node);
      if (p.done) {
        deliver(std::move(p.result));
      } else {
        push(it.node, std::move(p));
      }
      continue;
    }
    Frame fr = std::move(stack.back());
    stack.pop_back();
    deliver(leave(fr.src, fr.built, std::move(fr.collected), fr.tag));
  }
  return final_result;
}

// Default leave: the built element alone, or the collected list for splices.
inline std::vector<NodeId> default_leave(NodeId built, std::vector<NodeId>&& collected) {
  if (built == COLLECT) return std::move(collected);
  return {built};
}

// Per-node flags over the subtree of root: flag[n] is true when pred(n)
// holds for n or for any node below it. Iterative post-order; nodes outside
// the subtree (or created later) read as false through at().
class SubtreeFlags {
 public:
  template <class Pred>
  SubtreeFlags(const Dom& dom, NodeId root, Pred&& pred) : flags_(dom.size(), 0) {
    // Each open node with the rest of its children list (the tree does not
    // change during the walk); a leaf hands its flag up at once.
    struct F {
      NodeId n;
      const NodeId* next;
      const NodeId* end;
    };
    std::vector<F> st;
    flags_[root.index] = pred(root) ? 1 : 0;
    const auto top_kids = dom.children(root);
    st.push_back({root, top_kids.data(), top_kids.data() + top_kids.size()});
    while (!st.empty()) {
      F& top = st.back();
      if (top.next != top.end) {
        const NodeId c = *top.next++;
        flags_[c.index] = pred(c) ? 1 : 0;
        const auto kids = dom.children(c);
        if (!kids.empty()) {
          st.push_back({c, kids.data(), kids.data() + kids.size()});
        } else if (flags_[c.index]) {
          flags_[top.n.index] = 1;
        }
        continue;
      }
      const NodeId done = top.n;
      st.pop_back();
      if (!st.empty() && flags_[done.index]) flags_[st.back().n.index] = 1;
    }
  }
  // The same flags for a test of element names alone (other nodes never
  // pass): one walk of the elements, each distinct name tested once, every
  // match marking itself and its ancestors up to root.
  struct ByName {};
  template <class Classify>
  SubtreeFlags(ByName, const Dom& dom, NodeId root, Classify&& classify) : flags_(dom.size(), 0) {
    NameCodes codes(dom, [&](const xmllinq::XName& name) -> std::uint8_t { return classify(name) ? 1 : 0; });
    auto mark = [&](NodeId e) { mark_up_to(dom, root, e); };
    if (dom.is_element(root) && codes.of(root) != 0) mark(root);
    for_each_descendant_element(dom, root, [&](NodeId e) {
      if (codes.of(e) != 0) mark(e);
    });
  }
  // The same for one name: the Dom's own search lists its elements.
  SubtreeFlags(ByName, const Dom& dom, NodeId root, const xmllinq::XName& name) : flags_(dom.size(), 0) {
    for (NodeId e : dom.descendants_and_self(root, name)) mark_up_to(dom, root, e);
  }
  // The same for a few names: the Dom's own search lists the elements of
  // each in turn.
  SubtreeFlags(ByName, const Dom& dom, NodeId root, std::span<const xmllinq::XName> names) : flags_(dom.size(), 0) {
    for (const xmllinq::XName& name : names) {
      for (NodeId e : dom.descendants_and_self(root, name)) mark_up_to(dom, root, e);
    }
  }
  bool at(NodeId n) const { return n.index < flags_.size() && flags_[n.index] != 0; }
  // A node of the walked tree (not one created since) for which pred holds
  // nowhere in its subtree.
  bool clear_below(NodeId n) const { return n.index < flags_.size() && flags_[n.index] == 0; }

 private:
  // Marks e and its ancestors up to root (every marked node has its
  // ancestors up to root marked already).
  void mark_up_to(const Dom& dom, NodeId root, NodeId e) {
    for (NodeId x = e; !flags_[x.index];) {
      flags_[x.index] = 1;
      if (x == root) return;
      const auto parent = dom.parent(x);
      if (!parent) return;
      x = *parent;
    }
  }
  std::vector<std::uint8_t> flags_;
};

}  // namespace revision_processor::rebuild
