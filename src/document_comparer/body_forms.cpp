// An empty body read as the one empty paragraph Word shows for it.
#include "document_comparer/body_forms.h"

#include <optional>
#include <utility>

#include "namespaces.h"

namespace document_comparer {

namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

// Whether body holds no element but section properties.
bool holds_no_block(const Dom& dom, NodeId body) {
  for (const NodeId c : dom.elements(body))
    if (!dom.name_is(c, W::sect_pr())) return false;
  return true;
}

}  // namespace

bool align_empty_bodies(Dom& dom, NodeId body_a, NodeId body_b) {
  for (const auto& [empty, other] : {std::pair{body_a, body_b}, std::pair{body_b, body_a}}) {
    // A body of content compares with the one empty paragraph the other
    // shows: accepting or rejecting then leaves that paragraph with its own
    // properties, not those of a closing paragraph the other side kept.
    if (!holds_no_block(dom, empty) || holds_no_block(dom, other)) continue;
    const NodeId paragraph = dom.new_element(W::p());
    if (const auto sect = dom.element(empty, W::sect_pr()))
      dom.add_before_self(*sect, paragraph);
    else
      dom.add(empty, paragraph);
    return true;
  }
  return false;
}

}  // namespace document_comparer
