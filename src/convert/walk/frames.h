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
#include "convert/styles.h"
#include "convert/walk/blocks.h"

namespace convert {

// The w:framePr attributes of a paragraph (local name, value) in order:
// its paragraph style's (or the default paragraph style's) overlaid by its
// own w:framePr; nothing when neither gives one.
using FrameAttrs = std::vector<std::pair<std::string, std::string>>;
std::optional<FrameAttrs> para_frame_attrs(const xmllinq::Dom& dom, xmllinq::NodeId paragraph,
                                           const StyleSheet& styles);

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
