// comparer shape looks: what a drawn shape or group of shapes shows, read
// so that one shape written again by another program (its geometry
// rounded, defaults written out or left out, editing locks and ids
// dropped, the layout's bookkeeping renumbered) reads alike, while a
// shape moved, resized, filled, outlined or wrapped otherwise does not.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "xmllinq/dom.h"

namespace comparer::shape_look {

using xmllinq::Dom;
using xmllinq::NodeId;

// How far apart two lengths of a shape may stand and still read as one:
// 3,600 EMU, a tenth of a millimetre. Programs store lengths in twips
// (635 EMU) or hundredths of a millimetre (360 EMU) and carry a group's
// child coordinates through a scale, which moves a length by up to a few
// such steps; a tenth of a millimetre is below a printed pixel at 300 dpi
// (2,540 EMU) plus rounding, and no reader sees it on a page.
inline constexpr long long TOLERANCE_EMU = 3600;

// One piece of a shape's look: a text that must be equal, or a length in
// EMU that may differ by the tolerance.
struct Token {
  std::string text;
  std::optional<long long> length;
  bool operator==(const Token&) const = default;
};

// The look of a w:drawing, or of the w:drawing of an mc:AlternateContent's
// first choice, that shows DrawingML shapes (wps:wsp) or a group of them
// (wpg:wgp): where it stands and how text wraps around it, each shape's
// geometry (a group's children in the group's coordinates), fill, outline,
// text insets and anchoring; a text box's content reads as one token (it
// is compared apart). Nothing for any other graphic or for markup the look
// does not cover.
std::optional<std::vector<Token>> of(const Dom& dom, NodeId graphic);

// Whether two looks read alike: the same texts, lengths within the
// tolerance.
bool alike(const std::vector<Token>& a, const std::vector<Token>& b);

}  // namespace comparer::shape_look
