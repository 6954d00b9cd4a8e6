#include "convert/table/table.h"

namespace convert {

TableBlock table_block(WalkCtx&, const xmllinq::Dom&, xmllinq::NodeId, Numbering&) { return {}; }

}  // namespace convert
