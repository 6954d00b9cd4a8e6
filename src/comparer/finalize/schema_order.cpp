/*
 * Defines the child-order tables, value-initialised with no ranks listed, and three passes, of
 * which only insert_tblpr_child_in_order touches the tree: it hands the child to Dom::add under
 * tbl_pr, without using the integer argument.
 */
#include "comparer/finalize/schema_order.h"

namespace comparer::finalize {

const std::array<ChildRank, 36> PPR_CHILD_ORDER{};
const std::array<ChildRank, 44> RPR_CHILD_ORDER{};
const std::array<ChildRank, 17> TBLPR_CHILD_ORDER{};
const std::array<ChildRank, 14> TCPR_CHILD_ORDER{};
const std::array<ChildRank, 6> PBDR_CHILD_ORDER{};
const std::array<ChildRank, 4> NUMPR_CHILD_ORDER{};
const std::array<ChildRank, 10> TCBORDERS_CHILD_ORDER{};
const std::array<ChildRank, 8> TBLBORDERS_CHILD_ORDER{};
void wml_order_elements_per_standard(xmllinq::Dom&, xmllinq::NodeId) {}
void enforce_part_schema_order(xmllinq::Dom&, xmllinq::NodeId) {}
void insert_tblpr_child_in_order(xmllinq::Dom& tree, xmllinq::NodeId tbl_pr, xmllinq::NodeId child, std::int32_t) { tree.add(tbl_pr, child); }

}  // namespace comparer::finalize
