// The page layout engine: the block list of a body laid out into pages
// under the document's section geometry, with the facts field update needs.
#pragma once

#include <cstdint>
#include <utility>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "convert/font/fonts.h"
#include "convert/footnotes.h"
#include "convert/pdf/display_list.h"
#include "convert/section.h"
#include "convert/walk/blocks.h"

namespace convert {

// What field update needs of a layout: the page count and the page number
// text of every bookmark.
struct LayoutFacts {
  std::uint64_t page_count = 0;
  std::map<std::string, std::string> bookmark_pages;
  bool operator==(const LayoutFacts&) const = default;
};

// Pages and facts of one layout.
struct LaidOut {
  std::vector<pdf::Page> pages;
  LayoutFacts facts;
};

// The text a page reference to a missing bookmark shows.
inline constexpr std::string_view BOOKMARK_MISSING = "Error! Bookmark not defined.";
// The text a text reference to a missing bookmark shows.
inline constexpr std::string_view REFERENCE_MISSING = "Error! Reference source not found.";

// A text show whose result layout writes once the page count is known.
struct Placeholder {
  std::size_t page = 0;
  std::size_t op = 0;
  FieldKind kind = FieldKind::num_pages;
  std::string arg;
};

// The state of one pagination.
struct Layout {
  const font::Fonts* fonts = nullptr;
  SectionGeom geom;
  std::vector<pdf::Page> pages;
  float cursor = 0;
  float floor = 0;
  bool body_content = false;
  bool column_top = true;
  bool last_break_applied_section = false;
  std::uint8_t column = 0;
  std::uint32_t page_number = 1;
  std::uint8_t compat_mode = 12;
  float prev_space_after = 0;
  std::string prev_style;
  bool prev_contextual = false;
  std::map<std::string, std::string> bookmark_pages;
  std::vector<std::string> known_bookmarks;  // sorted
  std::vector<Placeholder> placeholders;
  std::vector<std::size_t> section_first_page;  // page index where each section starts

  std::optional<float> right_clip;  // set while a table cell paints
  // A square-wrapped float beside the flow: paragraphs that start above its
  // bottom are narrowed by these insets on the left and right.
  struct WrapBand {
    float left = 0, right = 0, bottom = 0;
  };
  std::optional<WrapBand> wrap_band;
  const void* floats_placed = nullptr;  // the paragraph whose floats were placed before its text
  // Behind-text drawings lie first on their page: (page index, operations).
  std::pair<std::size_t, std::size_t> behind_ops{SIZE_MAX, 0};
  // Front drawings already painted: page, first and end operation, z-order.
  struct FrontFloat {
    std::size_t page = 0, first = 0, end = 0;
    std::uint32_t z = 0;
  };
  std::vector<FrontFloat> front_floats;
  FootnoteCatalogue footnotes;       // the notes the footnote area draws from

  // Paints the footnotes claimed for the current page at its foot. The
  // footnote area is not in this build: nothing is painted.
  void paint_page_footnotes();

  // Draws the underline and strike-through of a span [x, x + width] at a
  // baseline on the current page; the wavy line stops at the page's edge.
  void decorate_run(const RunStyle& style, float size, float x, float baseline, float width);
  // Paints a change bar in the margin between two heights on the current
  // page, extending a bar painted just above or below it.
  void paint_rev_bar(float y1, float y2);
  // The x of the change bar on the current page.
  float rev_bar_x() const;

  // The left edge and width of the current column.
  float flow_left() const;
  float column_width() const;
  // Starts a new page (or, with `column` and columns left, the next column).
  void new_page();
  void next_column();
};

// The table of a block laid out and painted from the cursor. Table layout
// is not in this build: nothing is painted.
void emit_table_cells(Layout& layout, const TableBlock& table);

// Lays one paragraph out from the cursor in the current column (a text
// box's paragraphs use it with the box as the column).
void layout_paragraph(Layout& layout, const ParagraphBlock& paragraph);

// Lays the blocks out into pages under the first section's geometry and
// compatibility mode, with the document's footnotes; never fails.
LaidOut layout_with_facts(const font::Fonts& fonts, const SectionGeom& section, const std::vector<Block>& blocks,
                          std::uint8_t compat_mode, FootnoteCatalogue notes = {});

}  // namespace convert
