/*
 * Gives fixed, neutral answers: the strip passes leave the tree as it is, the decimal test answers
 * false, the marks come back value-initialised.
 */
#include "comparer/finalize/word_defaults.h"

namespace comparer::finalize {

void strip_propertyless_ppr(xmllinq::Dom&, xmllinq::NodeId) {}
void strip_unrecorded_word_defaults(xmllinq::Dom&, xmllinq::NodeId, std::optional<std::string_view>) {}
bool pg_num_type_is_implicit_decimal(const xmllinq::Dom&, xmllinq::NodeId) { return false; }
ContentRevisionMarks content_revision_marks(const xmllinq::Dom&, xmllinq::NodeId, std::optional<xmllinq::NodeId>) { return {}; }

}  // namespace comparer::finalize
