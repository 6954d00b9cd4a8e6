// fields computation: the new results of REF, PAGEREF, NUMPAGES and (main
// story only) SEQ fields, from the bookmarks of the package and the facts
// of one layout. Fields outside these rules get no result.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "convert/layout/layout.h"
#include "fields/scan.h"
#include "xmllinq/dom.h"

namespace fields {

// The result of a REF whose bookmark no story defines.
inline constexpr std::string_view REF_MISSING = "Error! Reference source not found.";
// The result of a PAGEREF whose bookmark no story defines.
inline constexpr std::string_view PAGEREF_MISSING = "Error! Bookmark not defined.";

// The new result texts of one story's fields, keyed by position in fields;
// SEQ counters run only when is_body.
std::map<std::size_t, std::string> compute_results(const xmllinq::Dom& dom, xmllinq::NodeId root, bool is_body,
                                                   const std::vector<Field>& fields,
                                                   const std::set<std::string, std::less<>>& bookmarks,
                                                   const convert::LayoutFacts& facts);

}  // namespace fields
