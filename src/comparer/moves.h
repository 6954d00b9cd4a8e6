// comparer moves: relabelling deleted and inserted content that moved, and
// promoting equal content the restreamed list skipped ahead of.
//
// Not built yet: both entry points are pass-throughs.
#pragma once

#include <vector>

#include "comparer/atoms.h"
#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::moves {

// Pairs deleted and inserted blocks of the story's flat atom list as moves
// (changed in place). Not built yet: leaves the atoms as they are.
void detect_moves_memoized(const xmllinq::Dom& dom, std::vector<atoms::ComparisonUnitAtom>& atoms,
                           const DuzAzizazuvSettings& settings);

// Promotes equal content the resolved list skipped ahead of. Not built yet:
// returns the sequences unchanged.
std::vector<atoms::CorrelatedSequence> promote_skip_ahead_equals_inner(
    const xmllinq::Dom& dom, std::vector<atoms::CorrelatedSequence> sequences);

}  // namespace comparer::moves
