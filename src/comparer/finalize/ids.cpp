#include "comparer/finalize/ids.h"

namespace comparer::finalize {

void fix_up_revision_ids(xmllinq::Dom&, xmllinq::NodeId) {}
void reorder_replacements_ins_before_del(xmllinq::Dom&, xmllinq::NodeId) {}
std::optional<RevisionSignature> revision_wrapper(const xmllinq::Dom&, xmllinq::NodeId) { return std::nullopt; }
std::optional<RevisionSignature> revision_signature(const xmllinq::Dom&, xmllinq::NodeId) { return std::nullopt; }
bool fields_complete(const xmllinq::Dom&, xmllinq::NodeId, const xmllinq::XName&) { return true; }

}  // namespace comparer::finalize
