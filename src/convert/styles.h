// Resolved formatting of runs and paragraphs, and the style sheet as the
// renderer loads it from the styles part.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/numbering.h"
#include "convert/para_align.h"
#include "convert/tabs.h"
#include "xmllinq/dom.h"

namespace convert {

// The w:hint of a run's fonts.
enum class FontHint : std::uint8_t { none, east_asia, cs };

// Resolved character formatting of a run.
struct RunStyle {
  std::string font;  // ASCII font family; empty for the document default
  std::optional<std::string> high_ansi;  // only when it differs from font
  std::optional<std::string> east_asia;
  std::optional<std::string> complex;  // complex-script family
  std::optional<std::string> east_asia_lang;  // w:lang w:eastAsia
  FontHint hint = FontHint::none;
  float size = 11;   // points
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool double_underline = false;
  bool strike = false;
  bool double_strike = false;
  std::uint32_t color = 0x000000;  // RGB
  bool operator==(const RunStyle&) const = default;
};

// Resolved paragraph formatting.
struct ParaStyle {
  float indent_left = 0;   // points
  float indent_right = 0;  // points
  float first_line = 0;    // points; negative for a hanging indent
  Align align = Align::start;
  bool label_right = false;  // the list label is right-aligned
  std::vector<TabStop> tabs;
  bool operator==(const ParaStyle&) const = default;
};

// Character properties given by a w:rPr (each absent when not given).
struct RunProps {
  std::optional<std::string> font;
  std::optional<float> size;
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<bool> underline;
  std::optional<bool> strike;
  std::optional<std::uint32_t> color;
  // Fills the fields this one lacks from `base`.
  void inherit(const RunProps& base);
  // Sets the given fields on a run style.
  void apply(RunStyle& style) const;
};

// Reads the character properties of a w:rPr.
RunProps read_run_props(const xmllinq::Dom& dom, xmllinq::NodeId r_pr);

// One loaded style.
struct NamedStyle {
  std::string id;
  std::optional<std::string> based_on;
  // Numbering properties of its w:pPr when they name a list.
  std::optional<NumPr> num;
  // The style or a style in its basedOn chain (at most 12 steps) has a w:ind
  // with left or start, resp. with hanging or firstLine.
  bool sets_left_indent = false;
  bool sets_hanging_indent = false;
  // Character properties, basedOn chain resolved.
  RunProps run;
};

// The loaded styles of one render, by exact style id.
struct StyleSheet {
  std::map<std::string, NamedStyle> paragraph;
  std::map<std::string, NamedStyle> character;
  const NamedStyle* para_style(std::string_view id) const;
  const NamedStyle* char_style(std::string_view id) const;
};

// Loads the paragraph and character styles of a styles part's text; never
// fails (an unreadable part gives an empty sheet).
StyleSheet parse_styles_xml(std::string_view text);

// Applies the run properties of a paragraph mark (its character style, then
// the direct properties) to a run style.
void apply_mark_rpr(const xmllinq::Dom& dom, xmllinq::NodeId r_pr,
                    RunStyle& style, const StyleSheet& styles);

}  // namespace convert
