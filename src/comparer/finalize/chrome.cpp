/*
 * The one pass here returns at once, leaving the tree unchanged.
 */
#include "comparer/finalize/chrome.h"

namespace comparer::finalize {

void align_word_table_and_comment_chrome(xmllinq::Dom&, xmllinq::NodeId) {}

}  // namespace comparer::finalize
