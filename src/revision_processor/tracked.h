// The revision test: which elements mark a tracked revision.
#pragma once

#include <array>
#include <string_view>

#include "util/range_markers.h"
#include "xmllinq/dom.h"
#include "xmllinq/name.h"

namespace revision_processor {

// The 30 WordprocessingML local names of tracked-revision elements, sorted.
inline constexpr std::array<std::string_view, 30> TRACKED_REVISION_LOCAL_SET =
    util::range_markers::sorted_with<util::range_markers::TRACKED>(std::array<std::string_view, 18>{
        "cellDel", "cellIns", "cellMerge", "del", "delInstrText", "delText", "ins", "moveFrom", "moveTo",
        "numberingChange", "pPrChange", "rPrChange", "sectPrChange", "tblGridChange", "tblPrChange", "tblPrExChange",
        "tcPrChange", "trPrChange"});

// True when name is a WordprocessingML name whose local name is in the set.
bool is_tracked_revision_name(const xmllinq::XName& name);

// The WordprocessingML names of the set, in its order (built once).
const std::array<xmllinq::XName, TRACKED_REVISION_LOCAL_SET.size()>& tracked_revision_names();

// Whether a subtree holds revision markup.
struct element_has_tracked_revisions {
  // True when node or any node below it is a tracked-revision element.
  static bool walk(const xmllinq::Dom& dom, xmllinq::NodeId node);
};

}  // namespace revision_processor
