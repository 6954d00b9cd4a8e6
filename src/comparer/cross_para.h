// comparer cross_para: matching text that moved across paragraph boundaries.
//
// After the matching engine, the restream looks at the changed paragraphs
// between equal anchors and, where words of one side's paragraphs reappear
// split or joined on the other side, rewrites the correlated sequences so
// that they match word by word.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "comparer/atoms.h"
#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::cross_para {

using atoms::ComparisonUnit;
using atoms::CorrelatedSequence;
using xmllinq::Dom;
using xmllinq::NodeId;

// A unit whose paragraph must take the partner's unid (or a fresh one).
using UnitPair = std::pair<ComparisonUnit, std::optional<ComparisonUnit>>;

// Rewrites sequences where moved text is matched word by word; returns the
// unit pairs of every accepted region (empty, list unchanged, when none).
std::vector<UnitPair> restream(Dom& dom, std::vector<CorrelatedSequence>& sequences,
                               const DuzAzizazuvSettings& settings);

// The nearest w:p ancestor of the unit's first atom's content element.
std::optional<NodeId> paragraph_of_unit(const Dom& dom, const ComparisonUnit& unit);

// For each pair (u, o): u's paragraph takes o's paragraph unid, or a fresh
// unid when o is absent.
void resync_paragraph_unids(Dom& dom, const std::vector<UnitPair>& pairs);

}  // namespace comparer::cross_para
