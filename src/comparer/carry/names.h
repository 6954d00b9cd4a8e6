// The markup names the carry passes (bookmarks, comments) look up, each
// made once.
#pragma once

#include "namespaces.h"
#include "xmllinq/dom.h"

namespace comparer::carry {

struct Names {
  xmllinq::XName comment = namespaces::W::name("comment");
  xmllinq::XName comment_range_start = namespaces::W::name("commentRangeStart");
  xmllinq::XName comment_range_end = namespaces::W::name("commentRangeEnd");
  xmllinq::XName comment_reference = namespaces::W::name("commentReference");
  // This name and the next live in namespaces other than the main one, so a lookup by local name
  // in W would not find them.
  xmllinq::XName para_id = namespaces::W14::name("paraId");
  xmllinq::XName ignorable = namespaces::MC::name("Ignorable");
  xmllinq::XName col_first = namespaces::W::name("colFirst");
  xmllinq::XName col_last = namespaces::W::name("colLast");
  xmllinq::XName name = namespaces::W::name("name");
};

// The table is built on the first call and lives until the program ends, so callers may keep
// references to its members.
inline const Names& names() {
  static const Names n;
  return n;
}

}  // namespace comparer::carry
