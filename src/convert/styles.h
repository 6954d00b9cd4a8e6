// Resolved formatting of runs and paragraphs, and the style sheet as the
// renderer loads it from the styles part.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/numbering.h"
#include "convert/para_align.h"
#include "convert/section.h"
#include "convert/tabs.h"
#include "xmllinq/dom.h"

namespace convert {

struct ThemeFonts;

// The w:hint of a run's fonts.
enum class FontHint : std::uint8_t { none, east_asia, cs };

// A colour: red, green and blue from 0 to 1.
struct Rgb {
  float r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
  // Each byte of an RRGGBB number divided by 255.
  static Rgb from_hex(std::uint32_t rrggbb);
};

// Resolved character formatting of a run.
struct RunStyle {
  std::string family = "Calibri";  // Latin text (w:ascii)
  std::optional<std::string> east_asia_family;
  std::optional<std::string> cs_family;  // complex-script family
  std::optional<std::string> east_asia_lang;  // w:lang w:eastAsia
  std::optional<std::string> east_asia_theme;  // w:eastAsiaTheme
  std::optional<std::string> hansi_family;  // only when it differs from family
  std::optional<std::string> comment_id;  // set by the body walk
  std::optional<float> cs_size_pt;
  std::optional<Rgb> background;  // highlight or shading
  std::optional<Rgb> comment_tint;  // set by the body walk
  float size_pt = 11;
  Rgb color;  // meaningful when color_auto is false
  float spacing_pt = 0;  // character spacing, may be negative
  float scale = 1;  // horizontal scale, 1 = 100 %
  float metrics_size_pt = 0;  // line metrics at this size when above 0
  float position_pt = 0;  // baseline shift, positive raises
  float fixed_advance_pt = 0;  // every glyph advances by this when above 0
  std::uint16_t kern = 0;  // half-points
  bool rtl = false;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool underline_double = false;
  bool underline_wavy = false;
  bool strike = false;
  bool double_strike = false;
  bool color_auto = true;
  bool background_is_highlight = false;
  bool caps = false;
  bool small_caps = false;
  bool bold_set = false;
  bool italic_set = false;
  bool vanish = false;
  bool no_auto_space_de = false;
  bool no_auto_space_dn = false;
  bool text_effects = false;  // width kept, no text painted
  bool ideograph_words = false;  // set by the body walk
  bool compress_punctuation = false;
  FontHint hint = FontHint::none;
  std::uint8_t vert_align = 0;  // 0 baseline, 1 superscript, 2 subscript
  bool operator==(const RunStyle&) const = default;
};

// One paragraph border edge (w:pBdr top, left, bottom or right).
struct ParaBorder {
  float width = 0.5f;  // points
  float space = 0;     // points between border and text
  Rgb color;
  bool dbl = false;  // w:val double
  bool operator==(const ParaBorder&) const = default;
};

// Resolved paragraph formatting; lengths in points.
struct ParaStyle {
  std::string style_id;    // w:pStyle as written; a named style's own id
  std::string style_name;  // a named style's w:name (or id)
  Align align = Align::start;
  float indent_left = 0;
  float indent_right = 0;
  float first_line = 0;  // negative for a hanging indent
  float space_before = 0;
  float space_after = 10;
  float given_before = 0;
  float given_after = 10;
  bool before_autospacing = false;
  bool after_autospacing = false;
  bool html_autospacing_off = false;
  float line_multiple = 1.15f;
  std::optional<float> line_exact;
  std::optional<float> line_at_least;
  bool contextual_spacing = false;
  bool widow_control = true;
  bool keep_next = false;
  bool keep_lines = false;
  bool page_break_before = false;
  bool snap_to_grid = true;
  bool no_auto_space_de = false;
  bool no_auto_space_dn = false;
  bool bidi = false;
  std::optional<std::uint32_t> outline_level;
  std::optional<Rgb> shading;
  std::optional<ParaBorder> border_top, border_left, border_bottom, border_right;
  std::vector<TabStop> tabs;
  bool has_revision = false;  // the paragraph carries a tracked change of its own
  std::string list_label;
  bool label_right = false;  // the list label is right-aligned
  bool is_blank = false;
  bool toc_field_only = false;  // holds a contents field's instruction and no text of its own
  bool operator==(const ParaStyle&) const = default;
};

// One border line: colour and width in points.
struct BorderEdge {
  Rgb color;
  float width = 1;
  bool operator==(const BorderEdge&) const = default;
};

// The four edges of a cell.
struct CellBorders {
  std::optional<BorderEdge> top, bottom, left, right;
  bool operator==(const CellBorders&) const = default;
};

// The edges of a table, inner lines included.
struct TblBorders {
  std::optional<BorderEdge> top, bottom, left, right, inside_h, inside_v;
  bool operator==(const TblBorders&) const = default;
};

// The kinds of a table style's conditional formats (w:tblStylePr w:type),
// in the order they apply: a later kind wins over an earlier one where
// both reach a cell.
enum class TblCond : std::uint8_t {
  whole_table,
  band1_vert,
  band2_vert,
  band1_horz,
  band2_horz,
  first_col,
  last_col,
  first_row,
  last_row,
  nw_cell,
  ne_cell,
  sw_cell,
  se_cell,
};
inline constexpr std::size_t TBL_COND_KINDS = 13;

// One conditional format of a table style as cells take it: the fill, the
// text's colour, bold and italic, and the cell edges it names (`named`:
// top, bottom, left, right; a named edge without a line removes it).
struct TblCondFormat {
  std::optional<Rgb> shading;
  std::optional<Rgb> color;
  bool bold = false, italic = false;
  CellBorders borders;
  std::array<bool, 4> named{};
};

// A table style as table layout reads it (its w:basedOn is not followed).
struct TblStyle {
  ParaStyle para;
  std::optional<std::string> font;
  bool apply_size = false;
  float size = 10;
  std::optional<float> declared_size;
  std::optional<float> cell_margin_left, cell_margin_right, cell_margin_top, cell_margin_bottom;
  std::optional<Rgb> first_row_shading, band1_horz_shading, band2_horz_shading, first_col_shading,
      last_row_shading, last_col_shading;
  std::optional<Rgb> first_row_color;
  std::optional<CellBorders> first_row_borders, first_col_borders;
  std::optional<TblBorders> borders;
  bool sets_indent = false;
  bool sets_justification = false;
  bool sets_line = false;
  bool sets_spacing = false;
  bool first_row_bold = false, first_row_italic = false, first_col_bold = false, first_col_italic = false;
  // Every conditional format the style (or its base) gives, by kind.
  std::array<std::optional<TblCondFormat>, TBL_COND_KINDS> cond;
  // Rows and columns per band (w:tblStyleRowBandSize, w:tblStyleColBandSize).
  std::optional<std::uint32_t> row_band_size, col_band_size;
};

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
  // Paragraph and run formatting of the whole chain over the document base.
  ParaStyle para;
  RunStyle run;
  // What the chain sets itself (the style and up to 11 ancestors).
  bool sets_size = false;
  bool sets_color = false;  // some style of the chain has a w:color
  // ... a w:u, a character spacing, a width scale.
  bool sets_underline = false, sets_char_spacing = false, sets_scale = false;
  bool sets_latin_font = false;
  // ... an East Asian or a complex-script face, a kerning threshold, a
  // reading direction.
  bool sets_east_asian_font = false, sets_cs_font = false, sets_kern = false, sets_rtl = false;
  bool sets_justification = false;
  bool sets_space_after = false;
  bool sets_space_before = false;
  bool sets_line = false;
  bool is_character_or_numbering = false;
  std::optional<bool> hidden;  // w:vanish of the nearest style giving one
  // The w:framePr attributes of the chain (local name, value), the farthest
  // style first and nearer ones replacing its values; empty without one.
  std::vector<std::pair<std::string, std::string>> frame;
};

// The loaded styles of one render, by exact style id.
struct StyleSheet {
  // The document base formatting (built-in values, docDefaults, then the
  // default paragraph style), every resolved non-table style, the default
  // page geometry, the theme and the document-level switches.
  RunStyle base_run;
  ParaStyle base_para;
  std::map<std::string, NamedStyle, std::less<>> styles;
  std::map<std::string, TblStyle, std::less<>> table_styles;
  SectionGeom default_section;
  std::shared_ptr<const ThemeFonts> theme;
  bool normal_sets_size = false;
  bool normal_sets_latin_font = false;
  bool normal_sets_indent = false;
  bool normal_sets_justification = false;
  bool normal_sets_space_after = false;
  bool normal_sets_space_before = false;
  bool normal_sets_line = false;
  bool legacy_compat = true;
  bool wp_justification = false;
  bool has_latent_styles = true;
  bool has_default_table_style = false;
  // The id of the default paragraph style ("Normal" when none is marked).
  std::string default_para_id = "Normal";
  // A resolved style by exact id, or nullptr.
  const NamedStyle* named(std::string_view id) const;
  const NamedStyle* para_style(std::string_view id) const { return named(id); }
  const NamedStyle* char_style(std::string_view id) const { return named(id); }
};

// The style sheet of a styles part's text alone (no settings, empty
// theme); never fails.
StyleSheet parse_styles_xml(std::string_view text);

// Applies a resolved style to a run as a character style: underlines are
// added, bold, italic, strike and caps toggle, and colour, vertical
// alignment, size and the Latin, East Asian and complex-script faces,
// kerning and direction come along only when the style has them; the
// style's hidden flag, when it gives one, replaces the run's.
void apply_named_char_style(RunStyle& style, const NamedStyle& named);

// The character style a w:rPr names (when the sheet knows it), then the
// w:rPr itself, applied to a run style.
void apply_mark_rpr(const xmllinq::Dom& dom, xmllinq::NodeId r_pr,
                    RunStyle& style, const StyleSheet& styles);

}  // namespace convert
