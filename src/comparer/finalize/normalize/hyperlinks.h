// Hyperlinks and fields against revisions: hyperlinks and simple fields
// moved out of revision wrappers, inserted external hyperlinks written as
// HYPERLINK fields, internal hyperlinks dissolved into styled runs.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "xmllinq/dom.h"

namespace comparer::finalize {

// Rewrites every w:fldSimple whose content is all in revisions of one kind
// (w:ins, w:del, w:moveFrom or w:moveTo) as complex-field runs around that
// content, the instruction in the first revision and the end in the last:
// the field then goes with its result when the revision is accepted or
// rejected, where the simple field would stay, emptied, to show again on
// its next update.
void keep_fields_whole_in_revisions(xmllinq::Dom& tree, xmllinq::NodeId root);

// Splits every w:ins / w:del holding a w:hyperlink or w:fldSimple child so
// that the hyperlink or field stands outside, its content in a fresh
// revision inside; a simple field without result becomes complex-field runs.
void hoist_hyperlinks_out_of_revisions(xmllinq::Dom& tree, xmllinq::NodeId root);

// The w:ins, then the w:del, below root that hold a w:hyperlink or
// w:fldSimple child, each in document order.
std::vector<xmllinq::NodeId> revisions_holding_hyperlinks(const xmllinq::Dom& tree, xmllinq::NodeId root);

// Distributes one wrapper's children around its hyperlinks and fields.
void split_revision_around_hyperlinks(xmllinq::Dom& tree, xmllinq::NodeId wrapper, std::uint32_t& next_id);

// A new element with the wrapper's name and attributes whose w:id is the next
// free id.
xmllinq::NodeId fresh_revision_wrapper(xmllinq::Dom& tree, xmllinq::NodeId wrapper, std::uint32_t& next_id);

// Each wholly inserted external w:hyperlink (r:id naming a hyperlink the
// original part does not link to) becomes an inserted HYPERLINK field, its
// tooltip and target frame the field's \o and \t switches.
// Pieces of one such link the comparison split around deleted content
// (links of one target made of insertions, nothing else between them)
// become one field, the deleted content in its result.
void rewrite_inserted_external_hyperlinks(xmllinq::Dom& tree, xmllinq::NodeId root,
                                          const std::map<std::string, std::string>& hyperlink_targets_by_id,
                                          const std::set<std::string>& original_hyperlink_targets);

// Every w:hyperlink without r:id below root with an anchor, standing in or
// made of one revision, becomes its runs wrapped in a HYPERLINK field of
// that revision (not a piece of a link whose other piece in its paragraph
// stays); every other stays as it is.
// Pieces of one inserted (deleted) link that the comparison split around
// deleted (inserted) content become one field, that content in its result.
void unwrap_hyperlinks_to_styled_runs(xmllinq::Dom& tree, xmllinq::NodeId root);

// The field runs of one internal hyperlink placed as its revision asks
// (before the link is dissolved); false when it gets no field.
bool wrap_revised_hyperlink_as_field(xmllinq::Dom& tree, xmllinq::NodeId hyperlink);

// A new detached w:r holding one w:fldChar of the given w:fldCharType.
xmllinq::NodeId hyperlink_field_char_run(xmllinq::Dom& tree, std::string_view type);

}  // namespace comparer::finalize
