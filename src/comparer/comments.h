// comparer comments: the comments of both inputs carried into the redline.
#pragma once

#include <string_view>
#include <utility>

#include "opc/package.h"
#include "xmllinq/dom.h"

namespace comparer::comments {

// One side: a package and its main part name.
using Side = std::pair<const opc::PartFs*, std::string_view>;

// Re-creates the comments of both sources in the redline: the comment parts
// united, each comment's anchors placed on its side of the redline story.
// Not built yet: the redline keeps the original's comment parts and the
// anchors the comparison carried.
void carry_comments(xmllinq::Dom& dom, xmllinq::NodeId story, Side original, Side modified,
                    std::pair<opc::PartFs*, std::string_view> redline, std::string_view author);

}  // namespace comparer::comments
