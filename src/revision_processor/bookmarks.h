// Bookmarks around accepted revisions: bookmarks whose content is wholly
// deleted or moved away go before anything is settled, and no bookmark marker
// carrying a w:id is left without its partner afterwards.
#pragma once

#include <set>
#include <string>

#include "xmllinq/dom.h"
#include "xmllinq/name.h"

namespace revision_processor::bookmarks {

// Detaches both markers of every bookmark below root whose enclosed content
// items (text, breaks, drawings, field characters, paragraph marks, ...) are
// all deleted or moved away; a bookmark enclosing nothing stays.
void drop_fully_deleted_bookmarks(xmllinq::Dom& dom, xmllinq::NodeId root);

// Detaches every w:bookmarkStart whose id no w:bookmarkEnd below root
// carries, and every w:bookmarkEnd whose id no w:bookmarkStart carries.
// Markers without w:id stay.
void drop_unpaired_bookmarks(xmllinq::Dom& dom, xmllinq::NodeId root);

// The values of attribute on the elements named element_name below root.
std::set<std::string> marker_ids(xmllinq::NodeId root, const xmllinq::XName& attribute,
                                 const xmllinq::Dom& dom, const xmllinq::XName& element_name);

// True when the row's first w:trPr has a w:del child.
bool row_is_deleted(const xmllinq::Dom& dom, xmllinq::NodeId row);

}  // namespace revision_processor::bookmarks
