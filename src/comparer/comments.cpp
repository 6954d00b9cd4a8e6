/*
 * Defines carry_comments with an empty body, so a call changes nothing.
 */
#include "comparer/comments.h"

namespace comparer::comments {

void carry_comments(xmllinq::Dom&, xmllinq::NodeId, Side, Side, std::pair<opc::PartFs*, std::string_view>,
                    std::string_view) {}

}  // namespace comparer::comments
