#include "comparer/fixups.h"

namespace comparer::fixups {

// Not built yet.
void fix_up_doc_pr_ids(xmllinq::Dom&, xmllinq::NodeId) {}
// Not built yet.
void fix_up_shape_ids(xmllinq::Dom&, xmllinq::NodeId) {}
// Not built yet.
void fix_up_shape_type_ids(xmllinq::Dom&, xmllinq::NodeId) {}

}  // namespace comparer::fixups
