/*
 * Turns blocks into a list of paint operations away from any page, then copies a horizontal slice
 * of that list onto a real page. Heights grow upwards, so content runs from the start height down
 * to lower values, negative ones when the start is 0. A scratch from scratch_layout goes through
 * paint_blocks, which empties it into a Piece and can be run again; paste_piece then takes the
 * Piece once for each slice. Placeholders name their operation by index, so these indices have to
 * be translated whenever operations are copied.
 */
#include "convert/layout/scratch.h"

#include <algorithm>
#include <cmath>

#include "convert/chrome/pictures.h"
#include "convert/drawing/place.h"
#include "convert/drawing/textbox.h"

namespace convert {
namespace {

// A header or footer paragraph whose line is its pictures': the flow notes
// where it stands and, at the first leading one, makes room for the
// leading picture lines; its floats and boxes stand at its top.
void place_picture_line(Layout& s, const ParagraphBlock& p, std::size_t index) {
  // The caller has already tested hf_pictures, so it is dereferenced here without a check.
  const HfPictures& hp = *s.hf_pictures;
  const float top = s.cursor;
  if (s.hf_marks) {
    if (s.hf_marks->at.size() <= index) s.hf_marks->at.resize(index + 1);
    // The second height lies lower by the space after the previous paragraph, which the cursor
    // does not yet include.
    s.hf_marks->at[index] = {top, top - s.prev_space_after};
  }
  // The pictures below still use the height taken before this step. With top 0 and a lead_line of
  // 30 the cursor drops to -30 while the pictures hang from 0.
  if (hp.reserve_at == index) {
    if (s.hf_marks) s.hf_marks->lead_origin = top;
    s.cursor -= hp.lead_line;
    s.column_top = false;
  }
  if (s.floats_first) emit_paragraph_floats(s, p, top);
  // An image the float pass has already placed for this same paragraph is skipped, or it would be
  // painted twice.
  for (const LaidImage& im : p.images)
    if (im.slot && !(s.floats_placed == &p && placed_before_text(im.slot, im.behind_doc)))
      emit_image_in(s, im, p.style, top);
  emit_paragraph_textboxes(s, p, top);
  if (!p.bookmarks.empty()) {
    const std::string page_text = section_page_label(s.geom.page_number_format, s.page_number);
    for (const std::string& b : p.bookmarks) s.bookmark_pages[b] = page_text;
  }
}

}  // namespace

// Copies what the parent shares and switches off what belongs to a real page: columns, vertical
// margins, mirroring, vertical alignment and line numbers.
Layout scratch_layout(const Layout& parent, float left, float width) {
  Layout s;
  s.fonts = parent.fonts;
  s.geom = parent.geom;
  s.geom.columns = 1;
  s.geom.page_height = 0;
  s.geom.margin_top = 0;
  s.geom.margin_bottom = 0;
  s.geom.margin_left = left;
  // The column is set through the right margin. A page 612 wide with left 72 and width 468 gets a
  // right margin of 72. The width counts as at least 1, so the column never closes up.
  s.geom.margin_right = s.geom.page_width - left - std::max(width, 1.0f);
  s.geom.mirror_margins = false;
  s.geom.v_center = s.geom.v_bottom = false;
  s.geom.line_num_count_by = 0;
  // Headers, footers and notes keep their natural line heights (table
  // cells take the pitch back when the document asks for it), and the
  // characters of all of them their natural widths.
  s.geom.line_pitch = 0;
  s.geom.char_space = 0;
  s.compat_mode = parent.compat_mode;
  s.page_number = parent.page_number;
  // A scratch made from another scratch passes on the pointer it was given; otherwise this points
  // into the parent, which must then outlive the scratch.
  s.shared_bookmarks = parent.shared_bookmarks ? parent.shared_bookmarks : &parent.known_bookmarks;
  s.comments = parent.comments;
  s.placed_comments = parent.placed_comments;
  s.right_clip = left + std::max(width, 1.0f);
  s.outside_bars = parent.outside_bars;
  // Counts up to the parent's current page: offset 0 with three pages gives 2, and a parent
  // without pages gives just its own offset.
  s.page_offset = parent.page_offset + parent.pages.size() - (parent.pages.empty() ? 0 : 1);
  // paint_blocks and paste_piece use pages.back(), so there has to be one page from the start.
  s.pages.emplace_back();
  s.pages.back().width = s.geom.page_width;
  return s;
}

// Resets the flow state, lets the layout calls report into local lists through the sinks, and then
// turns what they reported into distances from the start.
Piece paint_blocks(Layout& s, const std::vector<Block>& blocks, float start) {
  s.cursor = start;
  // With the floor this low, no content reaches a bottom edge.
  s.floor = -1e30f;
  s.column = 0;
  s.column_top = true;
  s.body_content = false;
  s.prev_space_after = 0;
  s.prev_style.clear();
  s.prev_contextual = false;
  std::vector<std::pair<std::string, std::string>> notes;
  s.note_sink = &notes;
  std::vector<float> row_ys;
  std::vector<std::pair<float, float>> tables;
  s.row_sink = &row_ys;
  std::vector<std::pair<float, float>> firm_ys;
  s.firm_row_sink = &firm_ys;
  std::vector<LineMark> lines;
  s.line_sink = &lines;
  std::vector<CellBox> boxes;
  s.cell_box_sink = &boxes;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    if (const auto* p = std::get_if<ParagraphBlock>(&b.v)) {
      // The flags in placed run parallel to the blocks; a flagged paragraph gets no text layout.
      if (s.hf_pictures && i < s.hf_pictures->placed.size() && s.hf_pictures->placed[i]) {
        place_picture_line(s, *p, i);
        s.body_content = true;
        continue;
      }
      // Taken before the text is laid out, because that moves the cursor and the pictures and
      // boxes hang from the paragraph's top.
      const float top = paragraph_top(s, *p);
      if (s.floats_first) emit_paragraph_floats(s, *p, top);
      layout_paragraph(s, *p);
      emit_paragraph_pictures(s, *p, top);
      emit_paragraph_textboxes(s, *p, top);
      s.body_content = true;
    } else if (const auto* t = std::get_if<TableBlock>(&b.v)) {
      const float table_top = s.cursor;
      emit_table_cells(s, *t);
      // Spans are stored as positive distances downwards: with start 0, a table from -20 to -80
      // gives (20, 80).
      tables.emplace_back(start - table_top, start - s.cursor);
      s.body_content = true;
      s.column_top = false;
    }
  }
  // The sinks point at local variables, so they must be cleared before returning.
  s.note_sink = nullptr;
  s.row_sink = nullptr;
  s.firm_row_sink = nullptr;
  s.line_sink = nullptr;
  s.cell_box_sink = nullptr;
  Piece out;
  for (CellBox& b : boxes) {
    // Boxes stay on the upward axis, unlike the other marks: with start 0 a top of -20 stays -20,
    // while a line mark there becomes 20.
    b.top = b.top - start, b.bottom = b.bottom - start;
    out.cell_boxes.push_back(b);
  }
  for (LineMark& m : lines) out.lines.push_back({start - m.top, start - m.bottom, m.paragraph, m.widow_control});
  out.notes = std::move(notes);
  out.tables = std::move(tables);
  for (float y : row_ys) out.row_ends.push_back(start - y);
  for (const auto& [top, bottom] : firm_ys) out.firm_rows.emplace_back(start - top, start - bottom);
  // The last paragraph's space after is not in the cursor yet. Start 0, cursor -100 and space 8
  // give 108.
  out.height = std::max(start - s.cursor + s.prev_space_after, 0.0f);
  pdf::Page& page = s.pages.back();
  out.ops = std::move(page.ops);
  out.comments = std::move(page.comments);
  out.tints = std::move(page.comment_tints);
  out.has_revision = page.has_revision;
  out.placeholders = std::move(s.placeholders);
  out.bookmark_pages = std::move(s.bookmark_pages);
  // A fresh page of the same width replaces the emptied one, so nothing from this pass leaks into
  // the next.
  page = pdf::Page{};
  page.width = s.geom.page_width;
  s.placeholders.clear();
  s.bookmark_pages.clear();
  return out;
}

// The kind is chosen by the fields an operation has. Shapes made of points use their first point,
// and one without points counts as standing at 0.
float op_anchor_y(const pdf::Op& op) {
  return std::visit(
      [](const auto& o) -> float {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, pdf::Text> || std::is_same_v<T, pdf::Watermark>) return o.y;
        else if constexpr (std::is_same_v<T, pdf::Line>) return (o.y1 + o.y2) / 2;
        else if constexpr (requires { o.h; o.y; }) return o.y + o.h / 2;
        else if constexpr (requires { o.points; }) return o.points.empty() ? 0.0f : o.points.front().y;
        else if constexpr (requires { o.start; }) return o.start.y;
        else if constexpr (requires { o.subpaths; }) {
          for (const auto& sp : o.subpaths) {
            if constexpr (requires { sp.points; }) {
              if (!sp.points.empty()) return sp.points.front().y;
            } else if (!sp.empty()) {
              return sp.front().y;
            }
          }
          return 0.0f;
        } else return 0.0f;
      },
      op);
}

float op_top_y(const pdf::Op& op) {
  // The ascent is taken as 0.8 of the size: baseline 100 and size 10 give 108.
  if (const auto* t = std::get_if<pdf::Text>(&op)) return t->y + t->size * 0.8f;
  return std::visit(
      [&](const auto& o) -> float {
        if constexpr (requires { o.h; o.y; }) return o.y + o.h;
        else return op_anchor_y(op);
      },
      op);
}

void paste_piece(Layout& L, const Piece& piece, float dy, float low, float high) {
  pdf::Page& page = L.pages.back();
  const std::size_t page_index = L.pages.size() - 1;
  // Maps an index in the piece to its index on the page; SIZE_MAX marks an operation that was not
  // copied.
  std::vector<std::size_t> moved(piece.ops.size(), SIZE_MAX);
  for (std::size_t i = 0; i < piece.ops.size(); ++i) {
    // A filled rectangle (a rule, a border, a shading) across the cut is
    // cut with it: each side shows its own share.
    if (const auto* r = std::get_if<pdf::FillRect>(&piece.ops[i]); r && (r->y < low || r->y + r->h > high)) {
      // With low -100, a rectangle from -105 to -95 keeps its upper 5 points here, and the slice
      // below, whose high is -100, gets the other 5.
      const float y0 = std::max(r->y, low), y1 = std::min(r->y + r->h, high);
      // Rectangles wholly outside the slice end here too, since their share is negative.
      if (!(y1 - y0 > 0.01f)) continue;
      pdf::FillRect part = *r;
      part.y = y0 + dy;
      part.h = y1 - y0;
      moved[i] = page.ops.size();
      page.ops.push_back(part);
      continue;
    }
    const float a = op_anchor_y(piece.ops[i]);
    // The range is open below and closed above, so an operation exactly on a cut goes to one slice
    // only.
    if (!(a > low && a <= high)) continue;
    moved[i] = page.ops.size();
    page.ops.push_back(piece.ops[i]);
    pdf::shift_op_y(page.ops.back(), dy);
  }
  // A cell of a nested table that the cut runs through is closed there: its
  // bottom rule at the cut, its top rule where it goes on.
  for (const CellBox& b : piece.cell_boxes) {
    // The default limits stand for no cut at all, and a box that merely touches the cut within
    // 0.01 is not closed a second time.
    const auto across = [&](float y) { return std::isfinite(y) && y > -1e29f && y < 1e29f && b.top > y + 0.01f && b.bottom < y - 0.01f; };
    if (b.bottom_color && across(low))
      page.ops.push_back(pdf::FillRect{b.x, low + dy - b.bottom_width / 2, b.w, b.bottom_width, *b.bottom_color});
    if (b.top_color && across(high))
      page.ops.push_back(pdf::FillRect{b.x, high + dy - b.top_width / 2, b.w, b.top_width, *b.top_color});
    // If the target collects cell boxes itself, it gets the part inside the slice, so that a later
    // cut through the outer piece can close these cells as well.
    if (L.cell_box_sink) {
      CellBox moved_box = b;
      moved_box.top = std::min(b.top, high) + dy, moved_box.bottom = std::max(b.bottom, low) + dy;
      if (moved_box.top > moved_box.bottom) L.cell_box_sink->push_back(moved_box);
    }
  }
  for (const Placeholder& ph : piece.placeholders)
    if (ph.op < moved.size() && moved[ph.op] != SIZE_MAX) {
      Placeholder p = ph;
      p.page = page_index;
      p.op = moved[ph.op];
      L.placeholders.push_back(std::move(p));
    }
  for (const pdf::PdfComment& c : piece.comments) {
    const float a = c.anchor_top;
    if (!(a > low && a <= high + 20)) continue;
    pdf::PdfComment m = c;
    m.y += dy;
    m.anchor_top += dy;
    m.anchor_bottom += dy;
    page.comments.push_back(std::move(m));
  }
  for (const pdf::CommentTint& t : piece.tints) {
    const float a = t.y + t.h / 2;
    if (!(a > low && a <= high)) continue;
    pdf::CommentTint m = t;
    m.y += dy;
    page.comment_tints.push_back(std::move(m));
  }
  if (piece.has_revision) page.has_revision = true;
  for (const auto& [name, label] : piece.bookmark_pages) L.bookmark_pages[name] = label;
}

}  // namespace convert
