// Tables of the body as the walk and the page loop meet them. Table
// parsing and painting are not in this build: a table yields no rows and
// paints nothing.
#pragma once

#include "convert/walk/blocks.h"
#include "xmllinq/dom.h"

namespace convert {

// The table block of a w:tbl: grid widths, rows of cells, table formatting.
TableBlock table_block(WalkCtx& ctx, const xmllinq::Dom& dom, xmllinq::NodeId tbl, Numbering& numbering);

}  // namespace convert
