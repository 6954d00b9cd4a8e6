// Field codes under revisions: instruction runs that stand between two
// deleted (or two inserted) field-character wrappers are wrapped the same
// way, so that accepting the wrappers settles the whole field code.
#pragma once

#include "xmllinq/dom.h"

namespace revision_processor {

// The node that takes node's place: node itself (still attached) when no
// w:fldChar or w:instrText is at or below it, else a new detached element in
// which every paragraph has its instruction runs wrapped as described.
xmllinq::NodeId fix_up_deleted_or_inserted_field_codes_transform(xmllinq::Dom& dom,
                                                                 xmllinq::NodeId node);

// A detached deep copy of node in which every w:instrText is a w:delInstrText.
xmllinq::NodeId transform_instr_text_to_del_instr_text(xmllinq::Dom& dom, xmllinq::NodeId node);

}  // namespace revision_processor
