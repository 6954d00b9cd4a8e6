#include "comparer/bookmarks.h"

namespace comparer::bookmarks {

void carry_bookmarks(xmllinq::Dom&, xmllinq::NodeId, Side, Side, std::string_view) {}

std::pair<std::set<std::string>, std::uint32_t> settle_present_bookmarks(xmllinq::Dom&, xmllinq::NodeId) {
  return {{}, 0};
}

}  // namespace comparer::bookmarks
