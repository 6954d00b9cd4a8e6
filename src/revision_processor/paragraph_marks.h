// Paragraph marks with owners: in every block-level container, each run of
// paragraphs whose marks are deleted or moved away is joined with the
// paragraph that closes it; the owners map records which source paragraphs
// every paragraph of the new tree stands for.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "xmllinq/dom.h"
#include "xmllinq/name.h"

namespace revision_processor {

// New paragraph -> the source paragraphs it stands for, in document order.
using OwnersMap = std::unordered_map<xmllinq::NodeId, std::vector<xmllinq::NodeId>>;

// One block of a container with its neighbours in block order.
struct BlockContentInfo {
  std::optional<xmllinq::NodeId> previous_block;
  xmllinq::NodeId this_block;
  std::optional<xmllinq::NodeId> next_block;
};

// How a child of a collapsed paragraph counts.
enum class RunContent { Content, NotContent, Unexpected };

// Whether a subtree holds a deleted or moved-away paragraph mark.
struct has_deleted_or_moved_from_paragraph_mark {
  static bool walk(const xmllinq::Dom& dom, xmllinq::NodeId node);
};

// The rebuilt, detached copy of node with paragraph marks accepted; fills
// owners. The source tree is only read. Containers' children that hold no
// block (w:altChunk, unknown and extension elements) are carried in place.
xmllinq::NodeId accept_paragraph_marks_with_owners(xmllinq::Dom& dom, xmllinq::NodeId node, OwnersMap& owners);
// The same rebuild without recording owners (only content controls need them).
xmllinq::NodeId accept_paragraph_marks(xmllinq::Dom& dom, xmllinq::NodeId node);

// The first block (w:p, w:tbl, m:oMath, m:oMathPara) found searching each
// listed node in turn (the node itself, then its descendants in document
// order, never inside a block).
std::optional<xmllinq::NodeId> first_block_content(const xmllinq::Dom& dom,
                                                   const std::vector<xmllinq::NodeId>& nodes);

// True when nothing of the paragraph's collapsed form is run content.
// Wrappers (nested w:ins, w:moveTo, w:customXml, w:sdt, w:dir, w:bdo) and
// hyperlinks are judged by what they hold; other unknown elements count as
// content.
bool all_para_content_is_deleted(xmllinq::Dom& dom, xmllinq::NodeId paragraph);

// The collapsed form of node as new detached nodes (w:ins, w:moveTo,
// w:smartTag, w:dir, w:bdo and w:sdt unwrapped one level, w:pPr dropped).
std::vector<xmllinq::NodeId> collapse_transform(xmllinq::Dom& dom, xmllinq::NodeId node);

// The run-content class of a name.
RunContent is_run_content(const xmllinq::XName& name);

}  // namespace revision_processor
