#include "edit/markers.h"

#include <string_view>

#include "namespaces.h"

namespace edit {

bool is_range_markup(const xmllinq::Dom& dom, xmllinq::NodeId node) {
  static constexpr std::string_view NAMES[] = {"bookmarkEnd", "bookmarkStart", "commentRangeEnd", "commentRangeStart",
                                               "permEnd",     "permStart",     "proofErr"};
  if (!dom.is_element(node)) return false;
  const auto& name = dom.name_ref(node);
  if (name.ns() != namespaces::W::URI) return false;
  for (const auto n : NAMES) {
    if (n == name.local()) return true;
  }
  return false;
}

}  // namespace edit
