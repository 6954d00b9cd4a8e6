#include "revision_processor/tracked.h"

#include <algorithm>
#include <vector>

#include "revision_processor/names.h"

namespace revision_processor {

bool is_tracked_revision_name(const xmllinq::XName& name) {
  if (!names::in_w(name)) return false;
  return std::binary_search(TRACKED_REVISION_LOCAL_SET.begin(), TRACKED_REVISION_LOCAL_SET.end(),
                            name.local_name());
}

bool element_has_tracked_revisions::walk(const xmllinq::Dom& dom, xmllinq::NodeId node) {
  std::vector<xmllinq::NodeId> st{node};
  while (!st.empty()) {
    xmllinq::NodeId cur = st.back();
    st.pop_back();
    if (dom.is_element(cur) && is_tracked_revision_name(dom.name_ref(cur))) return true;
    auto kids = dom.children(cur);
    for (std::size_t i = kids.size(); i-- > 0;) st.push_back(kids[i]);
  }
  return false;
}

}  // namespace revision_processor
