// comparer finalize reshape, internal: the tests more than one of this
// folder's pass files reads.
#pragma once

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

}  // namespace comparer::finalize::reshape_internal
