// The style sheet as one render loads it: the document base formatting,
// every paragraph, character and numbering style resolved through its
// w:basedOn chain, the theme, the default page geometry and the switches
// of the settings part the styles depend on.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/styles.h"
#include "convert/theme.h"
#include "opc/package.h"
#include "xmllinq/dom.h"

namespace convert {

// Longest w:basedOn chain resolution follows: the style and 12 ancestors.
inline constexpr std::uint8_t MAX_STYLE_DEPTH = 12;

// A style as the styles part writes it.
struct RawStyle {
  std::optional<std::string> based_on;
  std::optional<xmllinq::NodeId> p_pr;
  std::optional<xmllinq::NodeId> r_pr;
};

// The paragraph and run formatting of a style over a base: its ancestors'
// first (a chain of at most 13 styles; a cycle is followed to the limit).
std::pair<ParaStyle, RunStyle> resolve_named(const xmllinq::Dom& dom, const std::map<std::string, RawStyle>& raw,
                                             const ParaStyle& base_para, const RunStyle& base_run,
                                             const ThemeFonts& theme, std::string_view id, std::uint8_t depth);

// The styles text with the built-in Normal style put in the default
// paragraph style's place (or appended) when the settings link the styles
// to a template without naming one; and whether that applied.
std::pair<std::string, bool> linked_normal_override(const std::optional<std::string>& settings_text,
                                                    std::string styles_text);

// Overlays the attributes of a w:framePr on a list of (local name, value):
// a name already listed takes the new value in its place, others are
// appended.
void merge_frame_attrs(const xmllinq::Dom& dom, xmllinq::NodeId frame_pr,
                       std::vector<std::pair<std::string, std::string>>& attrs);

// Loads the style sheet of a package; never fails (missing parts give the
// built-in values).
StyleSheet load_stylesheet(const opc::PartFs& fs);

// The same from the texts of a styles and a settings part (each may be
// absent) and a theme.
StyleSheet stylesheet_from_xml(const std::optional<std::string>& styles_text,
                               const std::optional<std::string>& settings_text, ThemeFonts theme);

}  // namespace convert
