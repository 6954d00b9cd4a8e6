// Field characters: the runs that open, separate and close a complex field.
#pragma once

#include <string_view>

#include "xmllinq/dom.h"

namespace fields {

// A new detached w:r holding one w:fldChar of the given w:fldCharType
// ("begin", "separate" or "end"), without run properties.
xmllinq::NodeId fld_char_run(xmllinq::Dom& dom, std::string_view char_type);

}  // namespace fields
