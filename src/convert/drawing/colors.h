// Colours of drawing markup: DrawingML colour elements with their luminance
// and shade modifiers, theme slots with built-in fallbacks, VML colour
// texts, and a shape's fill, outline colour and outline width.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "convert/styles.h"
#include "convert/theme.h"
#include "xmllinq/dom.h"

namespace convert {

// The colour the element's descendants give (srgbClr, else schemeClr, else
// sysClr, else prstClr; the first of the kind decides), modifiers applied.
std::optional<Rgb> scheme_color(const xmllinq::Dom& dom, xmllinq::NodeId element, const ThemeFonts& theme);

// Applies the lumMod, lumOff and shade children of a colour element.
void apply_lum(const xmllinq::Dom& dom, xmllinq::NodeId color, Rgb& rgb);

// The built-in colour of a theme slot name (Office's default scheme).
std::optional<Rgb> theme_slot_color(std::string_view name);

// A VML colour text: "#rgb", "#rrggbb" or one of the sixteen names.
std::optional<Rgb> vml_color(std::string_view text);

// A shape's fill colour (noFill and picture fills give none).
std::optional<Rgb> shape_fill_color(const xmllinq::Dom& dom, xmllinq::NodeId shape, const ThemeFonts& theme);
// A shape's outline colour, from its ln or its style's lnRef.
std::optional<Rgb> shape_line_color(const xmllinq::Dom& dom, xmllinq::NodeId shape, const ThemeFonts& theme);
// A shape's outline width in points (0.4 to 4 from its ln, else the style's).
float shape_line_width(const xmllinq::Dom& dom, xmllinq::NodeId shape, const ThemeFonts& theme);
// The idx of the shape's style lnRef.
std::optional<std::int32_t> ln_ref_idx(const xmllinq::Dom& dom, xmllinq::NodeId shape);
// Whether some ln of the shape says noFill.
bool shape_ln_is_nofill(const xmllinq::Dom& dom, xmllinq::NodeId shape);

}  // namespace convert
