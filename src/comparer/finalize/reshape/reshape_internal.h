// comparer finalize reshape, internal: the tests more than one of this
// folder's pass files reads.
#pragma once

#include <vector>

#include "comparer/finalize/predicates.h"
#include "namespaces.h"
#include "xmllinq/dom.h"

namespace comparer::finalize::reshape_internal {

// Whether p's w:pPr holds structural properties (ppr_has_structural_props);
// false when it has none.
inline bool structural(const xmllinq::Dom& dom, xmllinq::NodeId p) {
  const auto ppr = dom.element(p, namespaces::W::p_pr());
  return ppr && ppr_has_structural_props(dom, *ppr);
}

// The paragraphs below root that directly hold a w:del, each once, in
// document order.
inline std::vector<xmllinq::NodeId> paragraphs_holding_deletions(const xmllinq::Dom& dom, xmllinq::NodeId root) {
  std::vector<xmllinq::NodeId> paragraphs;
  for (const xmllinq::NodeId del : dom.descendants_any(root, {namespaces::W::del()})) {
    const auto p = dom.parent(del);
    if (p && dom.name_is(*p, namespaces::W::p()) && (paragraphs.empty() || paragraphs.back() != *p))
      paragraphs.push_back(*p);
  }
  return paragraphs;
}

}  // namespace comparer::finalize::reshape_internal
