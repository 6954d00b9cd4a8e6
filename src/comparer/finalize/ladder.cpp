/*
 * Two finishing steps with empty bodies: the tree and the id counter come back unchanged.
 */
#include "comparer/finalize/ladder.h"

namespace comparer::finalize {

void align_remaining_ladder_rungs(xmllinq::Dom&, xmllinq::NodeId, const LadderInputs&) {}
void stamp_trailing_numbering(xmllinq::Dom&, xmllinq::NodeId, xmllinq::NodeId, const DuzAzizazuvSettings&, std::uint32_t&) {}

}  // namespace comparer::finalize
