/*
 * Both functions return at once, so deleted text keeps its element names.
 */
#include "comparer/finalize/deleted_text.h"

namespace comparer::finalize {

void enforce_deleted_text_kinds(xmllinq::Dom&, xmllinq::NodeId) {}
void enforce_deleted_text_kinds_walk(xmllinq::Dom&, xmllinq::NodeId) {}

}  // namespace comparer::finalize
