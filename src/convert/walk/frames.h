// Text frames: paragraphs whose w:framePr places them apart from the flow,
// gathered into one box per run of paragraphs with the same frame, carried
// by the next paragraph of their container like a floating text box.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/drawing/textbox.h"
#include "convert/walk/blocks.h"

namespace convert {

// The attributes of a paragraph's own w:framePr (local name, value) in
// order; nothing without one.
using FrameAttrs = std::vector<std::pair<std::string, std::string>>;
std::optional<FrameAttrs> para_frame_attrs(const xmllinq::Dom& dom, xmllinq::NodeId paragraph);

// The key that groups consecutive framed paragraphs (page-anchored frames,
// then body frames placed by position or alignment); nothing for a
// paragraph that stays in the flow (drop caps and the like).
std::optional<std::string> frame_key(const FrameAttrs& attrs);

// The box of a group of framed paragraphs: their paragraphs (borders drawn
// as the box's outline), size and placement. A frame whose y cannot be read
// and which has no vertical alignment stands at y 0.
std::optional<LaidTextBox> frame_box(WalkCtx& ctx, const xmllinq::Dom& dom, const std::vector<xmllinq::NodeId>& nodes,
                                     Numbering& numbering);

}  // namespace convert
