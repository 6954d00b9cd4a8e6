// The page layout engine: the block list of a body laid out into pages
// under the document's section geometry, with the facts field update needs.
#pragma once

#include <cstdint>
#include <utility>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "convert/comments.h"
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
  std::string arg;           // a style reference: the style and the result's group
  float align = 0;           // the share of a width change the text moves left by (0.5 centred, 1 right)
  bool chapter = false;      // a page number (in `arg`) still to take its chapter's prefix
};

struct HfChrome;
struct ChromePart;
struct HfPictures;
struct HfFlowMarks;

// One line a pass off the page placed: its top and bottom down from the
// piece's top, its paragraph and whether that paragraph keeps widows and
// orphans from standing alone.
struct LineMark {
  float top = 0, bottom = 0;
  const void* paragraph = nullptr;
  bool widow_control = false;
};

// A table cell painted off the page: its box and the rules of its top and
// bottom edges (none when the edge has no border), for closing it where a
// cut between pages runs through it.
struct CellBox {
  float x = 0, w = 0, top = 0, bottom = 0;
  std::optional<pdf::Rgb> top_color, bottom_color;
  float top_width = 0, bottom_width = 0;
};

// What a pass over blocks off the page painted (a table cell, a header,
// a footer, a note), with y from 0 (its top) downwards.
struct Piece {
  std::vector<pdf::Op> ops;
  std::vector<Placeholder> placeholders;  // `op` indexes `ops`
  std::vector<pdf::PdfComment> comments;
  std::vector<pdf::CommentTint> tints;
  std::map<std::string, std::string> bookmark_pages;
  float height = 0;  // down to the last line, with its spacing after
  bool has_revision = false;
  std::vector<std::pair<std::string, std::string>> notes;  // footnotes referred to: id and mark text
  // The tables laid out among the blocks, (top, bottom) down from the
  // piece's top, and where each of their rows ends: where a cut between
  // pages falls cleanly.
  std::vector<std::pair<float, float>> tables;
  std::vector<float> row_ends;
  std::vector<std::pair<float, float>> firm_rows;  // rows that may not be cut, (top, bottom)
  std::vector<LineMark> lines;  // the lines of its own paragraphs
  std::vector<CellBox> cell_boxes;  // the cells of the tables among its blocks
};

// The height of the footnote separator line above a page's notes.
inline constexpr float FOOTNOTE_SEPARATOR_H = 12;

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
  const std::vector<std::string>* shared_bookmarks = nullptr;  // a pass off the page reads its parent's
  std::vector<Placeholder> placeholders;
  std::vector<std::size_t> section_first_page;  // page index where each section starts
  // Body paragraphs with a style, by the page they start on, in order: what
  // a header's style reference shows.
  std::vector<std::pair<std::size_t, const ParagraphBlock*>> styled_paras;
  // Body text in a character style: the page it stands on, the style id
  // and the text of consecutive pieces of that style, in order.
  struct StyledText {
    std::size_t page = 0;
    std::string style;
    std::string text;
  };
  std::vector<StyledText> styled_texts;

  std::optional<float> right_clip;  // set while a table cell paints
  std::optional<Rgb> shading;        // the shading under the text being laid out (a table cell's)
  bool in_cell = false;              // a table cell's content: justified lines may squeeze (mode 15 on)
  bool floats_first = false;         // a header: floats are placed before the text that makes room for them
  // A float the lines of the current column wrap around: its boundaries
  // with their distances, the side text may take (none: lines beside it
  // move below it), the least room a line beside it needs, and for a
  // tight wrap its contour in page points.
  struct WrapFloat {
    float left = 0, right = 0, top = 0, bottom = 0;
    float dist_left = 0, dist_right = 0;
    enum class Side : std::uint8_t { both, left, right, largest, none } side = Side::both;
    float min_room = 18;
    std::vector<std::pair<float, float>> contour;
  };
  std::vector<WrapFloat> wrap_floats;
  // Floats placed on a page or its margins over text the page held before
  // them, by page index: when the page is laid out again, its text wraps
  // around them from the page's start.
  std::map<std::size_t, std::vector<WrapFloat>> page_floats;
  // Set when such a float was placed: the page to lay out again (the page
  // loop takes it).
  std::optional<std::size_t> relayout_page;
  // Adds the current page's entries of `page_floats` to the wrapping floats.
  void hold_page_floats();
  const void* floats_placed = nullptr;  // the paragraph whose floats were placed before its text
  // Pictures of the current paragraph held back until its lines are placed,
  // and front pictures placed before its text because it runs onto a later page.
  std::vector<const void*> late_pictures, early_pictures;
  // Front pictures painted above everything else of the body on the page
  // they were placed on: added to it when it is finished or the paragraph ends.
  std::vector<pdf::Op> held_front;
  // Behind-text drawings lie first on their page: (page index, operations).
  std::pair<std::size_t, std::size_t> behind_ops{SIZE_MAX, 0};
  // Front drawings already painted: page, first and end operation, z-order.
  struct FrontFloat {
    std::size_t page = 0, first = 0, end = 0;
    std::uint32_t z = 0;
  };
  std::vector<FrontFloat> front_floats;
  FootnoteCatalogue footnotes;       // the notes the footnote area draws from

  float top = 0;  // the y where the body starts on the current page (under the header)
  std::optional<std::uint32_t> next_page_number;  // the number the next page takes (a section restart)

  // Headers and footers: the document's sets, the current section and the
  // pages it has had so far.
  const HfChrome* chrome = nullptr;
  std::size_t section = 0;
  std::size_t section_pages = 0;
  std::size_t chrome_ops_begin = 0, chrome_ops_end = 0;  // the current page's chrome operations
  // The picture lines of each part, worked out once per part and width.
  std::map<std::pair<const ChromePart*, long>, std::shared_ptr<const HfPictures>> hf_hints;
  // A header or footer pass: the paragraphs its picture lines place take
  // no room in the flow, which notes where they stood.
  const HfPictures* hf_pictures = nullptr;
  HfFlowMarks* hf_marks = nullptr;
  const HfPictures& part_pictures(const ChromePart& part, float width, bool header);

  // The footnotes claimed on the current page, their area's height and the
  // floor without them.
  std::vector<std::string> page_notes;
  std::vector<std::uint8_t> page_note_columns;  // the column each claimed note stands under
  std::vector<float> column_notes_h;            // the height of each column's note area
  float notes_h = 0;                            // the current column's
  float base_floor = 0;
  std::map<std::string, float> note_heights;
  std::map<std::string, std::string> note_marks;  // the number each note's reference shows
  // Off the page (cells, headers): footnote references are gathered here
  // instead of claimed, for the page the content lands on.
  std::vector<std::pair<std::string, std::string>>* note_sink = nullptr;
  // Off the page: where the rows of the tables painted end (y of each).
  std::vector<float>* row_sink = nullptr;
  // With it, the rows laid out whole that may not be cut between pages
  // (cantSplit, an exact height): their top and bottom y.
  std::vector<std::pair<float, float>>* firm_row_sink = nullptr;
  // Off the page: the lines of the paragraphs laid out, with y as placed.
  std::vector<LineMark>* line_sink = nullptr;
  // Off the page: the cells of the tables painted, with y as placed.
  std::vector<CellBox>* cell_box_sink = nullptr;

  // The bordered or shaded paragraph laid out last: its frame, where its
  // box ended and its bottom rule (an index into the page's operations).
  // A paragraph of the same frame right under it joins its box.
  struct FrameEnd {
    ParaStyle style;
    std::size_t page = 0, bottom_rule = SIZE_MAX;
    std::uint8_t column = 0;
    float y = 0;
  };
  std::optional<FrameEnd> frame_end;

  // Comments: the document's records and the ids already placed on a page.
  const std::map<std::string, CommentRec>* comments = nullptr;
  std::shared_ptr<std::set<std::string>> placed_comments;

  // Finishes the current page's foot: its footer, then the footnotes
  // claimed for it above the footer, behind a short separator rule; forgets
  // the claims.
  void paint_page_footnotes();
  // The height the footnote area grows by when the notes are claimed on
  // the current page (the separator counts with the page's first note).
  float added_footnote_h(const std::vector<std::string>& ids);
  // Claims the notes on the current page: the body floor rises.
  void claim_footnotes(const std::vector<std::string>& ids);
  // Chooses and paints the current page's header and footer and sets the
  // body top and floor under them.
  void start_page_chrome();
  std::size_t chrome_page_ = SIZE_MAX;
  std::optional<Piece> pending_footer;  // painted when the page is finished
  float pending_footer_dy = 0;
  std::vector<pdf::Op> pending_front;  // page borders painted above the body  // the page the chrome operations belong to

  // Draws the underline and strike-through of a span [x, x + width] at a
  // baseline on the current page; the wavy line stops at the page's edge.
  void decorate_run(const RunStyle& style, float size, float x, float baseline, float width);
  // Paints a change bar in the margin between two heights on the current
  // page, extending a bar painted just above or below it.
  void paint_rev_bar(float y1, float y2);
  // The x of the change bar on the current page.
  float rev_bar_x() const;

  // Chapter page numbers: the number of the last chapter heading laid out,
  // and the first placeholder that may still wait for it.
  std::string chapter_text;
  std::size_t chapter_from = 0;
  // The chapter of the first chapter heading that began on the current page:
  // the page's header and footer show it.
  std::optional<std::string> page_chapter_text;
  // The page label with the chapter prefix when the section asks for one.
  std::string chapter_page_label(const std::string& number) const;
  // Gives the current page's waiting page numbers their chapter prefix.
  void patch_chap_page(std::size_t from = SIZE_MAX);
  // Line numbers: the number the next numbered line counts as.
  std::uint32_t line_counter = 1;
  void restart_line_numbers(bool section_start);

  // The line pitch the current paragraph's lines snap to (0: none).
  float line_pitch() const { return geom.line_pitch; }
  // With mirrored margins, swaps the section's left and right margins on
  // pages of even number and back on odd ones.
  bool margins_swapped = false;
  // A continuous section change of several columns starts its columns at
  // the y where it began; the lowest y the earlier columns of the page
  // reached, for a continuous change to go below.
  std::optional<float> section_column_top;
  std::optional<float> lowest_column_y;
  // Change bars stand in the outside margin (the right one on odd pages)
  // with odd and even headers; `page_offset` counts the pages before a
  // pass off the page.
  bool outside_bars = false;
  std::size_t page_offset = 0;
  void mirror_for_page();
  // The vertical alignment of the current page's body (0 top, 1 centre,
  // 2 bottom) and where its operations begin; applied when it is finished.
  std::uint8_t page_valign = 0;
  std::size_t body_ops_begin = 0;
  void align_page_body();
  // Moves the current page's body down by `shift` (its operations from
  // `body_ops_begin`, but floats pinned to the page or its margins, and its
  // comments and tints); the cursor stays.
  void shift_body(float shift);

  // The left edge and width of the current column.
  float flow_left() const;
  float column_width() const;
  // Starts a new page (or, with `column` and columns left, the next column).
  void new_page();
  // The height the separator takes above a page's notes: a rule's 12 pt,
  // or the separator note's own text when it has some.
  float separator_h();
  std::vector<Block> separator_blocks() const;
  std::optional<float> separator_h_;
  // Finishes the current page and appends an empty one (no chrome, no
  // body) of the same size, which takes the next page number.
  void blank_page();
  void next_column();
};

// The table of a block laid out and painted from the cursor: rows that do
// not fit go to the next page, header rows repeat there, rows taller than a
// page run on over pages (built with the table layout).
void emit_table_cells(Layout& layout, const TableBlock& table);

// Lays one paragraph out from the cursor in the current column (a text
// box's paragraphs use it with the box as the column).
void layout_paragraph(Layout& layout, const ParagraphBlock& paragraph);

// Where a paragraph about to be laid out starts, the y its floats are
// measured from: the cursor less the previous paragraph's space after (its
// own space before lies within it).
float paragraph_top(const Layout& layout, const ParagraphBlock& paragraph);

// Lays the blocks out into pages under the first section's geometry and
// compatibility mode, with the document's footnotes, headers and footers
// and comments; never fails.
LaidOut layout_with_facts(const font::Fonts& fonts, const SectionGeom& section, const std::vector<Block>& blocks,
                          std::uint8_t compat_mode, FootnoteCatalogue notes = {}, const HfChrome* chrome = nullptr,
                          const std::map<std::string, CommentRec>* comments = nullptr);

}  // namespace convert
