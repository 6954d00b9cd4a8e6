// The document theme as the renderer reads it: major and minor fonts, the
// per-script font table, the colour scheme, and the first fill and line
// styles.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "convert/styles.h"
#include "opc/package.h"

namespace convert {

// The theme of one render; loading never fails (an unusable theme is empty).
struct ThemeFonts {
  std::optional<std::string> major_latin, minor_latin;
  std::optional<std::string> major_east_asia, minor_east_asia;
  std::optional<std::string> major_cs, minor_cs;
  std::array<std::optional<Rgb>, 3> fill_styles;
  std::array<std::optional<float>, 3> line_widths_pt;  // 0.4 to 4.0
  std::array<std::optional<Rgb>, 3> line_colors;
  // (kind "major" or "minor", script) -> typeface.
  std::map<std::pair<std::string, std::string>, std::string> script_fonts;
  // Colour scheme slot ("dk1", "accent1" ...) -> colour.
  std::map<std::string, Rgb, std::less<>> colors;
  // The colour a theme colour name stands for ("accent1", "text1",
  // "background2" ...), or nothing.
  std::optional<Rgb> slot_color(std::string_view name) const;
};

// The theme of a package: the part the main part's theme relationship
// names, else word/theme/theme1.xml, else word/theme/theme2.xml.
ThemeFonts load_theme(const opc::PartFs& fs);

// The theme of a theme part's text.
ThemeFonts parse_theme_xml(std::string_view text);

// The face an east Asian or complex-script theme font name stands for
// ("minorEastAsia", "majorBidi" ...); nothing for Latin names.
std::optional<std::string> theme_script_face(const ThemeFonts& theme, std::string_view name);

// Six hexadecimal digits (after trimming white space; a leading "+" is
// read as part of the number) as a colour; nothing otherwise.
std::optional<Rgb> hex_rgb(std::string_view text);

}  // namespace convert
