// Picture effects baked into decoded pixels: the washout of VML pictures,
// the duotone recolouring of a blip, and soft edges. A JPEG is decoded
// first (nothing when it cannot be); metafiles change only their raster.
#pragma once

#include <optional>
#include <vector>

#include "convert/drawing/drawing.h"
#include "convert/image.h"
#include "convert/theme.h"
#include "xmllinq/dom.h"

namespace convert {

// Every RGB byte v becomes round(v * 0.29 + 206.7), at most 255.
ImageKind washed_out(ImageKind image);

// The blip's first duotone child, when it names exactly two usable
// colours, maps each pixel's luminance between them; otherwise the picture
// is returned unchanged.
ImageKind duotone_image(ImageKind image, const xmllinq::Dom& dom, xmllinq::NodeId blip, const ThemeFonts& theme);

// Fades the alpha linearly inwards from every edge over a radius given as
// fractions of the picture's width and height.
ImageKind soften_edges(ImageKind image, float fx, float fy);

// The copies painted behind a shape or picture (its spPr's effects and 3-D
// properties): an outer shadow (outerShdw, its distance and direction, its
// colour with its alpha over white), and, for an extruded shape seen from
// anything but straight ahead, layers of its extrusion in a darker `face`
// colour, the farthest first; at most MAX_SHADOW_LAYERS layers.
std::vector<DropShadow> drawing_shadows(const xmllinq::Dom& dom, xmllinq::NodeId shape, const ThemeFonts& theme,
                                        std::optional<std::array<float, 3>> face);

}  // namespace convert
