// The body walk: the w:body of the main document as the renderer's block
// list, one block per paragraph, table, page break, column break or change
// of section geometry, in reading order.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "convert/comments.h"
#include "convert/drawing/drawing.h"
#include "convert/numbering.h"
#include "convert/revisions.h"
#include "convert/section.h"
#include "convert/styles.h"
#include "convert/text_run.h"
#include "opc/package.h"
#include "xmllinq/dom.h"

namespace convert {

struct Block;
struct LaidTextBox;
struct EndnoteBag;

// A paragraph: its runs in order, its resolved formatting and the
// bookmarks that start in it.
struct ParagraphBlock {
  std::vector<TextRun> runs;
  ParaStyle style;
  std::vector<std::string> bookmarks;
  bool extra_indent = false;  // layout adds 18 pt to the left indent
  RunStyle mark;  // the paragraph mark's run formatting (empty lines take its height)
  std::vector<LaidImage> images{};  // pictures anchored in the paragraph
  std::vector<std::shared_ptr<const LaidTextBox>> text_boxes{};  // text boxes and shapes anchored in it
  // In a header or footer: a frame aligned at the right (2) or centre (1)
  // of the margins (w:framePr w:xAlign without a position of its own).
  std::uint8_t frame_align = 0;
  bool overlay = false;  // drawn over the next paragraph's first line, taking no room
  // A numbered paragraph with an outline level: its number in decimal,
  // which prefixes the page numbers of a section numbering by chapters.
  std::string chapter_text{};
  bool list_item = false;  // numbered or bulleted
};

// One placed table cell: its blocks (paragraphs and nested tables), where
// it sits on the grid and how it is framed. Cells continuing a vertical
// merge are not kept: the merge's first cell spans their rows.
struct TableCell {
  std::vector<Block> blocks;
  bool hide_mark = false;
  std::uint32_t grid_col = 0;
  std::uint32_t grid_span = 1;
  std::uint32_t row_span = 1;
  std::optional<Rgb> shading;
  std::optional<CellBorders> borders;  // nothing: the table's borders apply
  float margin_left = 5.4f, margin_right = 5.4f, margin_top = 0, margin_bottom = 0;
  std::optional<float> pref_points;    // w:tcW in points
  std::optional<float> pref_fraction;  // w:tcW as a share of the table
  std::uint8_t valign = 0;             // 0 top, 1 centre, 2 bottom
  bool grid_filler = false;            // stands for w:gridBefore / w:gridAfter
  bool vertical_text = false;          // w:textDirection runs the text down or up
};

// The row-level settings of one table row.
struct TableRow {
  float height = 0;   // w:trHeight in points
  bool exact = false;  // the height is exact, else at least
  bool cant_split = false;
};

// Where a floating table (w:tblpPr) stands, lengths in points: x from the
// page, the margin or the column (or aligned in it), the top from the page,
// the margin or the paragraph's text, and the room kept clear around it.
struct TablePosition {
  std::optional<float> x;          // w:tblpX
  std::optional<float> page_y, margin_y, text_y;  // w:tblpY by the vertical anchor
  RelFrom h_from = RelFrom::column;
  std::uint8_t x_align = 0;        // 0 none, 1 centre, 2 right (w:tblpXSpec)
  // w:tblpYSpec on a page or margin anchor: 0 none, 1 top, 2 centre, 3
  // bottom (inside counts as top, outside as bottom).
  std::uint8_t y_align = 0;
  bool y_on_page = false;  // w:vertAnchor page
  float dist_left = 0, dist_right = 0, dist_top = 0, dist_bottom = 0;
};

// A table: grid column widths in points and rows of cells, with the row
// settings, the header rows repeated on every page and the table's frame.
struct TableBlock {
  std::vector<float> col_widths;
  std::vector<std::vector<TableCell>> rows;
  ParaStyle style;
  std::vector<TableRow> row_info;  // one per row
  std::uint32_t header_rows = 0;
  std::optional<TblBorders> borders;
  std::optional<float> pref_points;    // w:tblW in points
  std::optional<float> pref_fraction;  // w:tblW as a share of the column
  bool fixed = false;                  // w:tblLayout fixed
  bool grid_widened = false;           // rows needed more columns than the grid held
  // A grid column without a width or with a type attribute, in an
  // automatic table of no preferred width: the columns come from content.
  bool loose_grid = false;
  // In documents before Word 2013, with table styles defined or the
  // table's own cell margins: the default left plus right cell margin,
  // which the table may stand out past the text column by. 0 otherwise.
  float legacy_margins = 0;
  // From Word 2013 on: half the first row's outer left and right rules,
  // kept out of a percentage width. 0 otherwise.
  float half_outer_lr = 0;
  float indent = 0;                    // w:tblInd
  Align align = Align::start;          // w:jc of the table
  float cell_spacing = 0;
  std::optional<TablePosition> position;  // a floating table
  bool mirrored = false;                  // w:bidiVisual: columns run right to left
};

// A page break; `section` is the section starting on the new page.
struct PageBreakBlock {
  std::optional<float> carry;
  std::optional<SectionGeom> section;
  bool in_paragraph = false;
};

struct ColumnBreakBlock {};

// A new section geometry without a page break.
struct SectionChangeBlock {
  SectionGeom geom;
};

struct Block {
  std::variant<ParagraphBlock, TableBlock, PageBreakBlock, ColumnBreakBlock, SectionChangeBlock> v;
};

// What one walk reads and keeps.
struct WalkCtx {
  const opc::PartFs* package = nullptr;
  std::string part = "word/document.xml";  // the part being walked (relationship ids resolve against it)
  const StyleSheet* styles = nullptr;
  std::vector<xmllinq::NodeId> live_sections;
  AuthorColors* colors = nullptr;
  std::vector<std::string> open_comments;
  std::map<std::string, CommentRec> comments;  // with their labels
  std::set<std::string> anchored_comments;     // comments some run carries so far
  // Endnotes referenced and not yet placed, in order of first reference.
  std::vector<std::string> pending_endnotes;
  std::set<std::string> seen_endnotes;
  std::shared_ptr<const EndnoteBag> endnote_part;  // the endnotes part, read at the first use
  bool endnotes_at_section_end = false;           // the settings place endnotes at each section's end
  std::string current_note;  // the footnote whose own mark is being walked
  std::uint32_t footnotes = 0;  // note references numbered so far
  std::uint32_t endnotes = 0;
  std::uint32_t field_groups = 0;  // text and word-count results numbered so far
  std::uint32_t box_depth = 0;     // text boxes being walked (their own boxes are not collected)
  bool chrome = false;             // a header or footer is walked (STYLEREF is settled per page)
  // The style of the table whose cell is being walked, and the text-box
  // depth of that cell (the paragraphs of text boxes in it are not the
  // table's).
  const TblStyle* table_style = nullptr;
  std::uint32_t table_box_depth = 0;
};

// The block list of a body: numbering, live sections and author colours
// are loaded and kept across the walk. Never fails.
std::vector<Block> collect_blocks(const opc::PartFs& package, const xmllinq::Dom& dom, xmllinq::NodeId body,
                                  const StyleSheet& styles);

// Appends the blocks of a container's children (body, content control,
// custom XML); nested containers are walked with an explicit stack.
void walk_container(WalkCtx& ctx, const xmllinq::Dom& dom, xmllinq::NodeId container, Numbering& numbering,
                    std::vector<Block>& out);

// One paragraph as a block on its own (list label included, page and
// column marks dropped), for notes and other stories.
ParagraphBlock paragraph_block(WalkCtx& ctx, const xmllinq::Dom& dom, xmllinq::NodeId paragraph,
                               Numbering& numbering);

// Labels the comments in the order of their first reference below the
// body: roots 1, 2, 3 ..., replies their root's number, "R" and a count
// from 2 (reply chains followed at most 64 steps). With `only`, the
// references of other comments are passed over.
void label_comments(const xmllinq::Dom& dom, xmllinq::NodeId body,
                    const std::map<std::string, std::string>& reply_parents,
                    std::map<std::string, CommentRec>& comments, const std::set<std::string>* only = nullptr);

// Numbers the endnote references and endnote marks of a block list in
// order of first appearance, from `start` in the format.
void number_endnote_refs(std::vector<Block>& blocks, NumFmt fmt, std::uint32_t start);

// The resolved formatting of a paragraph before its runs: its style (or
// the document base) with its own w:pPr on top, and the run base.
std::pair<ParaStyle, RunStyle> para_base(const xmllinq::Dom& dom, xmllinq::NodeId paragraph,
                                         const StyleSheet& styles);

// The table style's text size and face on a cell paragraph's run base: its
// size for a paragraph of no paragraph style, or of one that sets no size
// (a character or numbering style, or an id not defined, takes nothing);
// its face for a paragraph of no paragraph style while the default
// paragraph style gives no face of its own.
void apply_table_style_font(const xmllinq::Dom& dom, xmllinq::NodeId paragraph, const StyleSheet& styles,
                            const TblStyle& table_style, RunStyle& run);

// The runs of a paragraph: text, tabs, breaks, fields, symbols; hidden
// text left out, tracked changes painted by the thread's revision style.
// Page and column marks end a piece: `pieces` receives one run list per
// piece and `marks` the mark after each piece but the last (true: page).
// Spaces of text that does not ask to keep them collapse, unless
// `keep_spaces` is set or the paragraph lies in a table cell. With
// `mark_styles`, the formatting of the run of each mark is added to it.
void paragraph_runs(WalkCtx& ctx, const xmllinq::Dom& dom, xmllinq::NodeId paragraph, const RunStyle& base,
                    std::vector<std::vector<TextRun>>& pieces, std::vector<bool>& marks,
                    std::vector<std::string>& bookmarks, bool keep_spaces = false,
                    std::vector<RunStyle>* mark_styles = nullptr);

}  // namespace convert
