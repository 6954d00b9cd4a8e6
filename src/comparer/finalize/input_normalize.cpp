/*
 * Two passes over a document node that leave the tree unchanged.
 */
#include "comparer/finalize/input_normalize.h"

namespace comparer::finalize {

void resolve_alternate_content(xmllinq::Dom&, xmllinq::NodeId) {}

void sanitize_sdt_properties(xmllinq::Dom&, xmllinq::NodeId) {}

}  // namespace comparer::finalize
