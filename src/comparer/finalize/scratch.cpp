#include "comparer/finalize/scratch.h"

namespace comparer::finalize {

void remove_vovevizeda_scratch_markup(xmllinq::Dom&, xmllinq::NodeId) {}
void strip_annotation_namespace(xmllinq::Dom&, xmllinq::NodeId) {}

}  // namespace comparer::finalize
