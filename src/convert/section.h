// Section geometry: the page a w:sectPr sets up, read on top of the
// document's default geometry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "xmllinq/dom.h"

namespace convert {

// The geometry of one section; lengths in points, each held to the length
// limit.
struct SectionGeom {
  float page_width = 612;
  float page_height = 792;
  float margin_left = 72;   // signed as written
  float margin_right = 72;  // signed as written
  float margin_top = 72;    // magnitude
  float margin_bottom = 72; // magnitude
  bool top_fixed = false;     // the top margin was written negative
  bool bottom_fixed = false;  // the bottom margin was written negative
  float header_distance = 36;
  float footer_distance = 36;
  bool gutter_at_top = false;  // copied from the base
  bool v_center = false;      // w:vAlign center or both
  bool v_bottom = false;      // w:vAlign bottom
  // The section's text runs top to bottom (w:textDirection tbRl or tbRlV):
  // the page is laid out turned a quarter, so the size is stored turned and
  // margin_left/right/top/bottom hold the top, bottom, right and left margins.
  bool rotated = false;
  float balloon_pane = 0;   // copied from the base
  float default_tab = 36;   // copied from the base
  bool mirror_margins = false;  // copied from the base: even pages swap the left and right margins
  bool grid_in_tables = false;  // copied from the base: table cell lines snap to the line pitch too
  // Copied from the base: justified lines may overflow a little and be
  // condensed (wpJustification); spaces of Arial and Times New Roman text
  // may narrow to keep a word on its line (East Asian space balancing).
  bool condense_justified = false;
  bool narrow_latin_spaces = false;
  // Copied from the base: a justified line ending in a line break keeps
  // its spaces (doNotExpandShiftReturn).
  bool keep_shift_return = false;
  bool continuous = false;  // w:type continuous: the section starts on the same page
  std::uint8_t columns = 1;  // w:cols num, 1 to 45
  float column_space = 36;   // w:cols space
  // w:cols equalWidth="0": each column's own w:col width and the space
  // after it, in order (empty for equal columns).
  std::vector<std::pair<float, float>> column_widths;
  // w:type oddPage (1) or evenPage (2): the section starts on a page of
  // that parity; 0 any page.
  std::uint8_t start_parity = 0;
  std::optional<std::uint32_t> page_number_start;  // w:pgNumType start
  std::string page_number_format;  // w:pgNumType fmt as written; empty: decimal
  std::optional<std::uint32_t> chapter_level;  // w:pgNumType chapStyle: the heading level (1 to 9) numbering chapters
  std::string chapter_separator = "-";         // w:pgNumType chapSep
  // w:lnNumType: every count_by-th line numbered (0: no numbers), from
  // start, at distance from the text, restarting on each page (0), each
  // section (1) or never (2).
  std::uint32_t line_num_count_by = 0;
  std::uint32_t line_num_start = 1;
  float line_num_distance = 0;
  std::uint8_t line_num_restart = 0;
  float line_pitch = 0;  // w:docGrid lines or linesAndChars: the line pitch lines snap to; 0 none
  // w:docGrid linesAndChars or snapToChars: points added to each character
  // of text that follows the grid (w:charSpace, in 4096ths of a point); 0 none
  float char_space = 0;
  bool operator==(const SectionGeom&) const = default;
};

// The geometry of a w:sectPr, starting from a copy of `base`: page size
// (A4 written in twentieths of a point exact), margins, header and footer
// distances, gutter and vertical alignment.
SectionGeom apply_sect_pr(const xmllinq::Dom& dom, xmllinq::NodeId sect_pr, const SectionGeom& base);

// The text of a page number in a section's page-number format (decimal for
// an empty or unknown format).
std::string section_page_label(std::string_view format, std::uint32_t n);

// Every w:sectPr below `node` in document order, except those inside a
// recorded property change. Iterative.
std::vector<xmllinq::NodeId> live_sect_prs(const xmllinq::Dom& dom, xmllinq::NodeId node);

}  // namespace convert
