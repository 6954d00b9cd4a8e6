// comparer bookmarks: the bookmarks of both inputs carried into the redline.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "opc/package.h"
#include "xmllinq/dom.h"

namespace comparer::bookmarks {

using Side = std::pair<const opc::PartFs*, std::string_view>;

// Re-creates the bookmarks of both sources that the redline story lacks.
// Not built yet: the story keeps the bookmarks the comparison carried.
void carry_bookmarks(xmllinq::Dom& dom, xmllinq::NodeId story, Side original, Side modified,
                     std::string_view author);

// Makes the bookmarks under root unique by name and id; (names present,
// next free bookmark id).
std::pair<std::set<std::string>, std::uint32_t> settle_present_bookmarks(xmllinq::Dom& dom, xmllinq::NodeId root);

}  // namespace comparer::bookmarks
