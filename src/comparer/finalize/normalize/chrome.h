// Table and comment chrome: the default table look, zero row margins and the
// comment reference run formatting Word writes.
#pragma once

#include "xmllinq/dom.h"

namespace comparer::finalize {

// Below the root's first w:body: default w:tblLook on tables lacking one,
// zero top and bottom row margins where the table's are zero, comment
// reference formatting on runs holding a w:commentReference.
void align_word_table_and_comment_chrome(xmllinq::Dom& tree, xmllinq::NodeId root);

}  // namespace comparer::finalize
