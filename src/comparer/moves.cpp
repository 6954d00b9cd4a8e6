#include "comparer/moves.h"

namespace comparer::moves {

// Not built yet.
void detect_moves_memoized(const xmllinq::Dom&, std::vector<atoms::ComparisonUnitAtom>&,
                           const DuzAzizazuvSettings&) {}

// Not built yet.
std::vector<atoms::CorrelatedSequence> promote_skip_ahead_equals_inner(
    const xmllinq::Dom&, std::vector<atoms::CorrelatedSequence> sequences) {
  return sequences;
}

}  // namespace comparer::moves
