/*
 * Tells whether a node is range markup, requiring an element, the W namespace and a local name
 * among the annotation markers.
 */
#include "edit/markers.h"

#include <string_view>

#include "namespaces.h"
#include "util/range_markers.h"

namespace edit {

bool is_range_markup(const xmllinq::Dom& dom, xmllinq::NodeId node) {
  if (!dom.is_element(node)) return false;
  const auto& name = dom.name_ref(node);
  return name.ns() == namespaces::W::URI && util::range_markers::is_marker(name.local(), util::range_markers::ANNOTATIONS);
}

}  // namespace edit
