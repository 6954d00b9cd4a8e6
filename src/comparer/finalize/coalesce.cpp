#include "comparer/finalize/coalesce.h"

namespace comparer::finalize {

std::string coalesce_key(const xmllinq::Dom&, xmllinq::NodeId) { return "DontConsolidate"; }

void coalesce_all_paragraphs(xmllinq::Dom&, xmllinq::NodeId) {}

xmllinq::NodeId coalesce_adjacent_runs(xmllinq::Dom& dom, xmllinq::NodeId paragraph) {
  return dom.clone_subtree(paragraph);
}

}  // namespace comparer::finalize
