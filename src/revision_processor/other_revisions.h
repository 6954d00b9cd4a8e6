// Accepting every revision the earlier acceptance steps leave behind:
// insertions, deletions, property-change records, move and custom XML range
// markers, deleted text, inserted-cell marks, deleted rows and tables,
// deleted equations and fractions, vertical-merge revisions, and hyperlinks
// left without content.
#pragma once

#include <vector>

#include "xmllinq/dom.h"

namespace revision_processor {

// The nodes that take node's place once its revisions are accepted (possibly
// none). Every returned node is parentless: a subtree without revisions
// detached from its parent and otherwise untouched, or a new element. Never
// descends per nesting level.
std::vector<xmllinq::NodeId> accept_all_other_revisions_transform(xmllinq::Dom& dom,
                                                                  xmllinq::NodeId node);

}  // namespace revision_processor
