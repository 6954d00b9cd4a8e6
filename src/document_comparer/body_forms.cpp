// An empty body read as the one empty paragraph Word shows for it.
#include "document_comparer/body_forms.h"

#include <optional>
#include <utility>
#include <vector>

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

// Whether run holds nothing but its properties.
bool empty_run(const Dom& dom, NodeId run) {
  for (const NodeId e : dom.elements(run))
    if (!dom.name_is(e, W::r_pr())) return false;
  return true;
}

// Whether a paragraph's child shows nothing: a bookmark's start or end,
// which mark a place and hold no text, or a smart tag holding nothing but
// its properties, runs of nothing but theirs and such marks (what accepting
// leaves of a smart tag whose text was deleted). Smart tags nest, so the
// walk keeps its own stack and reads each element once.
bool shows_nothing(const Dom& dom, NodeId e) {
  static const xmllinq::XName start = W::name("bookmarkStart"), end = W::name("bookmarkEnd"),
                              tag_pr = W::name("smartTagPr");
  std::vector<NodeId> pending{e};
  while (!pending.empty()) {
    const NodeId at = pending.back();
    pending.pop_back();
    if (dom.name_is(at, start) || dom.name_is(at, end)) continue;
    if (!dom.name_is(at, W::smart_tag())) return false;
    for (const NodeId c : dom.elements(at)) {
      if (dom.name_is(c, tag_pr) || (dom.name_is(c, W::r()) && empty_run(dom, c))) continue;
      pending.push_back(c);
    }
  }
  return true;
}

// Whether body's blocks are one or more paragraphs, each holding nothing
// but its properties, runs of nothing but theirs, bookmarks and smart tags
// of nothing else.
bool holds_only_empty_paragraphs(const Dom& dom, NodeId body) {
  bool any = false;
  for (const NodeId c : dom.elements(body)) {
    if (dom.name_is(c, W::sect_pr())) continue;
    if (!dom.name_is(c, W::p())) return false;
    for (const NodeId e : dom.elements(c))
      if (!dom.name_is(e, W::p_pr()) && !(dom.name_is(e, W::r()) && empty_run(dom, e)) && !shows_nothing(dom, e))
        return false;
    any = true;
  }
  return any;
}

}  // namespace

bool align_empty_bodies(Dom& dom, NodeId body_a, NodeId body_b) {
  for (const auto& [empty, other] : {std::pair{body_a, body_b}, std::pair{body_b, body_a}}) {
    // An empty modified body compares with the one empty paragraph it
    // shows whatever the original holds: accepting then leaves that
    // paragraph bare, not the original's closing paragraph in its own
    // properties.
    if (!holds_no_block(dom, empty) ||
        !(holds_only_empty_paragraphs(dom, other) || (empty == body_b && !holds_no_block(dom, other)))) {
      continue;
    }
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
