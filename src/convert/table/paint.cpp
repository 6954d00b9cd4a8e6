#include "convert/table/paint.h"

#include <algorithm>
#include <cmath>

#include "convert/drawing/place.h"
#include "convert/layout/layout.h"
#include "convert/layout/scratch.h"
#include "convert/text.h"

namespace convert {
namespace {

pdf::Rgb pdf_rgb(const Rgb& c) { return {c.r, c.g, c.b}; }

// The least body height of a page on which a row may be cut: a page with
// less takes rows whole.
constexpr float MIN_SPLIT_ROOM = 1;
// The least body height of a page on which a row may be cut through a line
// (a line or picture taller than the room left): on a page with less, rows
// are cut only between lines, so a row never spreads over more pages than
// it has lines.
constexpr float MIN_FORCED_SPLIT_ROOM = 24;

float measure(const font::Fonts& fonts, const TextRun& run, std::string_view text) {
  if (text.empty()) return 0;
  const float size = (run.style.size_pt > 0 ? run.style.size_pt : 11) * (run.style.vert_align ? 0.65f : 1.0f);
  const font::Face& face = fonts.get(fonts.resolve(run.style.family, run.style.bold, run.style.italic));
  float w = 0;
  for (const auto& g : face.shape_kern(text, false, size)) w += g.advance;
  return w * (run.style.scale > 0 ? run.style.scale : 1);
}

bool breaking_space(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || (is_unicode_space(c) && c != 0xA0 && c != 0x2007 && c != 0x202F);
}

// The finished widths cut back to the longest table Word lays out.
void final_clamp(std::vector<float>& w, float indent) {
  const std::size_t n = w.size();
  if (n == 0) return;
  const float limit = MAX_TABLE_WIDTH - indent;
  float sum = 0;
  for (float v : w) sum += v;
  if (!(sum > limit)) return;
  float running = 0, prev = 0;
  for (std::size_t i = 0; i < n; ++i) {
    running += w[i];
    const float b = std::min(running, limit - 1.4f * static_cast<float>(n - 1 - i));
    w[i] = std::max(b - prev, 0.0f);
    prev = std::max(b, prev);
  }
}

struct Need {
  float min = 0, max = 0;
};

Need cell_need(const font::Fonts& fonts, const TableCell& c) {
  auto [mn, mx] = cell_content_extent(fonts, c.blocks);
  return {c.margin_left + c.margin_right + mn, c.margin_left + c.margin_right + mx};
}

// Widths from content alone: every column between its minimum and maximum
// need (cells of vertical text count too), by one share for the whole
// table. A column's preferred width (`caps`) is its maximum, or with
// `prefs_are_caps` clear the least its maximum may be.
std::vector<float> content_autofit(const font::Fonts& fonts, const TableBlock& t, float avail,
                                   const std::vector<float>& caps, bool prefs_are_caps = true) {
  const std::size_t n = t.col_widths.size();
  std::vector<float> a(n, 0), b(n, 0);
  for (const auto& row : t.rows)
    for (const TableCell& c : row) {
      if (c.grid_span != 1 || c.grid_col >= n || c.grid_filler) continue;
      const Need need = cell_need(fonts, c);
      a[c.grid_col] = std::max(a[c.grid_col], need.min);
      b[c.grid_col] = std::max(b[c.grid_col], need.max);
    }
  for (std::size_t i = 0; i < n; ++i) {
    if (i < caps.size() && caps[i] > 0) b[i] = prefs_are_caps ? caps[i] : std::max(b[i], caps[i]);
    b[i] = std::max(b[i], a[i]);
  }
  const float sp = t.cell_spacing;
  const float room = std::max(avail + t.legacy_margins - static_cast<float>(n + 1) * 2 * sp, 0.0f);
  float sa = 0, sb = 0;
  for (std::size_t i = 0; i < n; ++i) sa += a[i], sb += b[i];
  float share = 1;
  if (room < sb) share = (sa >= room || sb - sa < 0.01f) ? 0 : (room - sa) / (sb - sa);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] + (b[i] - a[i]) * share + 2 * sp;
  return out;
}

// Columns whose content cannot break narrower take their minimum; the
// others give back part of their surplus.
void content_pass(const font::Fonts& fonts, const TableBlock& t, float avail, std::vector<float>& w) {
  const std::size_t n = w.size();
  // Each cell's least need, measured once, in row and cell order.
  std::vector<float> need;
  for (const auto& row : t.rows)
    for (const TableCell& c : row)
      need.push_back(c.grid_filler || c.grid_col >= n ? 0 : cell_need(fonts, c).min);
  // Widths that only redistribute the grid's total: when the content fits
  // the grid but not these widths, the grid stands.
  const std::vector<float>& grid = t.col_widths;
  float g = 0, sw = 0;
  bool moved = false;
  for (std::size_t i = 0; i < n; ++i) {
    g += i < grid.size() ? grid[i] : 0;
    sw += w[i];
    moved = moved || (i < grid.size() && std::fabs(grid[i] - w[i]) > 0.5f);
  }
  if (moved && grid.size() >= n && std::fabs(g - sw) < 1.0f) {
    std::vector<float> m1(n, 0);
    std::size_t at = 0;
    for (const auto& row : t.rows)
      for (const TableCell& c : row) {
        const float mn = need[at++];
        if (c.grid_span == 1 && c.grid_col < n && !c.grid_filler) m1[c.grid_col] = std::max(m1[c.grid_col], mn);
      }
    bool fits_grid = true, misses_w = false;
    for (std::size_t i = 0; i < n; ++i) {
      fits_grid = fits_grid && grid[i] + 0.5f >= m1[i];
      misses_w = misses_w || m1[i] > w[i] + 0.5f;
    }
    if (fits_grid && misses_w) {
      w.assign(grid.begin(), grid.begin() + static_cast<std::ptrdiff_t>(n));
      return;
    }
  }
  std::vector<float> m(n, 0);
  std::size_t at = 0;
  for (const auto& row : t.rows)
    for (const TableCell& c : row) {
      const float mn = need[at++];
      if (c.grid_span == 1 && c.grid_col < n && !c.grid_filler && !c.vertical_text)
        m[c.grid_col] = std::max(m[c.grid_col], mn);
    }
  at = 0;
  for (const auto& row : t.rows)
    for (const TableCell& c : row) {
      const float mn = need[at++];
      if (c.grid_span < 2 || c.grid_col + c.grid_span > n || c.grid_filler || c.vertical_text) continue;
      float have = 0;
      for (std::uint32_t k = c.grid_col; k < c.grid_col + c.grid_span; ++k) have += std::max(w[k], m[k]);
      const std::size_t last = c.grid_col + c.grid_span - 1;
      if (mn > have) m[last] = std::max(m[last], mn - have + std::max(w[last], m[last]));
    }
  float d = 0, e = 0, sm = 0;
  for (std::size_t i = 0; i < n; ++i) {
    d += std::max(m[i] - w[i], 0.0f);
    e += std::max(w[i] - m[i], 0.0f);
    sm += m[i];
  }
  if (d < 0.5f) return;
  if (sm > avail + t.legacy_margins + 0.5f && !t.pref_points) return;
  const float k = std::min(d / std::max(e, 0.01f), 1.0f);
  for (std::size_t i = 0; i < n; ++i) w[i] = w[i] < m[i] ? m[i] : w[i] - (w[i] - m[i]) * k;
}

// One cell as it stands on the grid, with its painted content.
struct Placed {
  const TableCell* cell = nullptr;
  std::size_t row = 0;       // its first row
  std::size_t last_row = 0;  // its last row
  float x = 0, w = 0;
  // From the cell's top to its content, and from its content to its foot:
  // the cell's margins, with the rule above its first row and, at the
  // table's foot, the rule below.
  float pad_top = 0, pad_bottom = 0;
  Piece piece;
};

struct TablePainter {
  Layout& L;
  const TableBlock& t;
  std::vector<float> widths;
  std::vector<float> col_x;  // left edge of every grid column, and the table's right edge
  std::vector<Placed> cells;
  std::vector<std::vector<std::size_t>> occupying;  // per row: the cells standing in it
  std::vector<float> heights;
  float left = 0;

  void measure() {
    const std::size_t n = widths.size();
    col_x.assign(n + 1, left);
    for (std::size_t i = 0; i < n; ++i) col_x[i + 1] = col_x[i] + widths[i];
    Layout s = scratch_layout(L, left, 100);
    s.in_cell = true;
    if (L.geom.grid_in_tables) s.geom.line_pitch = L.geom.line_pitch;
    const std::size_t rows = t.rows.size();
    occupying.assign(rows, {});
    heights.assign(rows, 0);
    const float first_half = first_rule_half();
    for (std::size_t r = 0; r < rows; ++r)
      for (const TableCell& c : t.rows[r]) {
        Placed p;
        p.cell = &c;
        p.row = r;
        p.last_row = std::min(r + std::max<std::uint32_t>(c.row_span, 1) - 1, rows - 1);
        const std::size_t from = std::min<std::size_t>(c.grid_col, n), to = std::min<std::size_t>(c.grid_col + c.grid_span, n);
        p.x = col_x[from];
        p.w = col_x[to] - col_x[from];
        // From Word 2013 on the rules stand inside the cells: the text keeps
        // at least half a side rule's width from its edge, and the table's
        // first rule moves every cell's text right by its half.
        float inset_l = c.margin_left, inset_r = c.margin_right, shift = 0;
        if (L.compat_mode >= 15) {
          if (auto e = edge(p, 2)) inset_l = std::max(inset_l, e->width / 2);
          if (auto e = edge(p, 3)) inset_r = std::max(inset_r, e->width / 2);
          shift = first_half;
        }
        const float content_left = p.x + inset_l + shift;
        const float content_w = std::max(p.w - inset_l - inset_r, 1.0f);
        s.geom.margin_left = content_left;
        s.geom.margin_right = s.geom.page_width - content_left - content_w;
        s.right_clip = content_left + content_w;
        s.page_number = L.page_number;
        s.shading = c.shading ? c.shading : L.shading;
        p.piece = paint_blocks(s, c.blocks);
        for (std::size_t k = r; k <= p.last_row; ++k) occupying[k].push_back(cells.size());
        cells.push_back(std::move(p));
      }
    // Rules take room of the rows: a row's top rule (the widest of its
    // cells' top rules and of the bottom rules its own cells draw above
    // it) and, at the table's foot, the widest bottom rule stand inside the
    // row, above and below its cells' margins. An exact height holds them.
    std::vector<float> top_rule(rows, 0);
    float foot_rule = 0;
    for (const Placed& p : cells) {
      if (auto e = edge(p, 0)) top_rule[p.row] = std::max(top_rule[p.row], e->width);
      if (p.cell->borders && p.cell->borders->bottom && p.row + 1 < rows)
        top_rule[p.row + 1] = std::max(top_rule[p.row + 1], p.cell->borders->bottom->width);
      if (p.last_row + 1 == rows)
        if (auto e = edge(p, 1)) foot_rule = std::max(foot_rule, e->width);
    }
    for (Placed& p : cells) {
      p.pad_top = p.cell->margin_top + top_rule[p.row];
      p.pad_bottom = p.cell->margin_bottom + (p.last_row + 1 == rows ? foot_rule : 0);
    }
    for (std::size_t r = 0; r < rows; ++r) {
      const TableRow info = r < t.row_info.size() ? t.row_info[r] : TableRow{};
      float h = 0;
      for (std::size_t i : occupying[r])
        if (cells[i].row == r && cells[i].last_row == r)
          h = std::max(h, cells[i].cell->margin_top + cells[i].piece.height + cells[i].cell->margin_bottom);
      if (info.exact && info.height > 0) h = info.height;
      else h = std::max(h, info.height) + top_rule[r] + (r + 1 == rows ? foot_rule : 0);
      heights[r] = std::max(h, 1.0f);
    }
    // A merged cell taller than its rows lengthens its last row.
    for (const Placed& p : cells) {
      if (p.last_row == p.row) continue;
      const float need = p.pad_top + p.piece.height + p.pad_bottom;
      float have = 0;
      for (std::size_t k = p.row; k <= p.last_row; ++k) have += heights[k];
      const TableRow info = p.last_row < t.row_info.size() ? t.row_info[p.last_row] : TableRow{};
      if (need > have && !(info.exact && info.height > 0)) heights[p.last_row] += need - have;
    }
  }

  std::optional<BorderEdge> edge(const Placed& p, int side) const {
    if (p.cell->borders) {
      const CellBorders& b = *p.cell->borders;
      return side == 0 ? b.top : side == 1 ? b.bottom : side == 2 ? b.left : b.right;
    }
    if (!t.borders) return std::nullopt;
    const TblBorders& b = *t.borders;
    const std::size_t n = widths.size();
    switch (side) {
      case 0: return p.row == 0 ? b.top : b.inside_h;
      case 1: return p.last_row + 1 >= t.rows.size() ? b.bottom : b.inside_h;
      case 2: return p.cell->grid_col == 0 ? b.left : b.inside_v;
      default: return p.cell->grid_col + p.cell->grid_span >= n ? b.right : b.inside_v;
    }
  }

  // From Word 2013 on, half the width of the left rule of the first row's
  // first cell; 0 before.
  float first_rule_half() const {
    if (L.compat_mode < 15 || t.rows.empty() || t.rows.front().empty()) return 0;
    Placed first;
    first.cell = &t.rows.front().front();
    const auto e = edge(first, 2);
    return e ? e->width / 2 : 0;
  }

  bool exact_row(std::size_t r) const { return r < t.row_info.size() && t.row_info[r].exact && t.row_info[r].height > 0; }

  // The vertical offset of a cell's content for its vertical alignment.
  float valign_offset(const Placed& p, float box_h) const {
    if (p.cell->valign == 0) return 0;
    const float free = box_h - p.pad_top - p.pad_bottom - p.piece.height;
    if (free <= 0) return 0;
    return p.cell->valign == 1 ? free / 2 : free;
  }

  // Paints rows [r] from `from` over `amount` points of its height, its top at y.
  void paint_row_part(std::size_t r, float from, float amount, float y, bool first_part, bool last_part) {
    auto& ops = L.pages.back().ops;
    for (std::size_t i : occupying[r]) {
      const Placed& p = cells[i];
      const TableCell& c = *p.cell;
      if (c.grid_filler) continue;
      const float bottom = y - amount;
      if (c.shading) ops.push_back(pdf::FillRect{p.x, bottom, p.w, amount, pdf_rgb(*c.shading)});
      if (p.row == r) {
        float box_h = 0;
        for (std::size_t k = p.row; k <= p.last_row; ++k) box_h += heights[k];
        const float voff = (first_part && last_part) ? valign_offset(p, box_h) : 0;
        const float dy = y + from - p.pad_top - voff;
        float low = last_part && p.last_row == r ? -1e30f : -(from + amount) + p.pad_top + voff;
        float low_any = p.last_row > r ? -1e30f : low;
        const float high = first_part ? 1e30f : -from + p.pad_top + voff;
        // A cell whose last row has an exact height is cut at the row's
        // edges: what overflows is clipped, not painted over the rows
        // below, and stays in the text layer.
        const bool clipped = first_part && last_part && exact_row(p.last_row);
        if (clipped) {
          low_any = -1e30f;
          ops.push_back(pdf::Clip{true, 0, y - box_h, L.geom.page_width, box_h});
        }
        paste_piece(L, p.piece, dy, low_any, high);
        if (clipped) L.pages.back().ops.push_back(pdf::Clip{false});
      }
      // Side rules: from Word 2013 on a rule starts at its edge and runs
      // right (the table's own left rule inside it, the right one past it);
      // in older documents it stands centred on the edge, and one wider
      // than twice the cell's left margin is moved out by what its half
      // exceeds the margin.
      const auto side_x = [&](float at, float width) {
        if (L.compat_mode >= 15) return at;
        return at - width / 2 - std::max(width / 2 - c.margin_left, 0.0f);
      };
      if (auto e = edge(p, 2))
        ops.push_back(pdf::FillRect{side_x(p.x, e->width), bottom, e->width, std::max(amount, e->width), pdf_rgb(e->color)});
      if (auto e = edge(p, 3))
        ops.push_back(pdf::FillRect{side_x(p.x + p.w, e->width), bottom, e->width, std::max(amount, e->width),
                                    pdf_rgb(e->color)});
      // The top rule hangs below the row's top; the bottom rule stands
      // below the cell's foot where another row follows, else above it, so
      // that the rules of the table's outer edges stay inside its rows.
      if (p.row == r || !first_part)
        if (auto e = edge(p, 0))
          ops.push_back(pdf::FillRect{p.x, y - e->width, std::max(p.w, e->width), e->width, pdf_rgb(e->color)});
      if (p.last_row == r || !last_part)
        if (auto e = edge(p, 1)) {
          const bool inside = last_part && p.last_row + 1 < t.rows.size();
          ops.push_back(pdf::FillRect{p.x, inside ? bottom - e->width : bottom, std::max(p.w, e->width), e->width,
                                      pdf_rgb(e->color)});
        }
      if (L.cell_box_sink) {
        CellBox box{p.x, p.w, y, bottom, std::nullopt, std::nullopt, 0, 0};
        if (auto e = edge(p, 0)) box.top_color = pdf_rgb(e->color), box.top_width = e->width;
        if (auto e = edge(p, 1)) box.bottom_color = pdf_rgb(e->color), box.bottom_width = e->width;
        L.cell_box_sink->push_back(box);
      }
    }
  }

  // How far down a cell's text reaches from its cell's top, top and bottom:
  // the box of the line it stands on when it is a line of the cell's own
  // paragraphs (a cut at a line's foot splits none of it), else its
  // ascent and descent.
  static std::pair<float, float> text_extent(const Placed& p, const pdf::Text& text) {
    const float m = p.pad_top;
    const float base = m - text.y;
    for (const LineMark& line : p.piece.lines)
      if (m + line.top < base && base <= m + line.bottom + 0.01f) return {m + line.top, m + line.bottom};
    return {m - (text.y + text.size * 0.8f), m - (text.y - text.size * 0.25f)};
  }

  // Where a row taller than the room is cut: no line of any cell is split.
  // Where a nested table stands across the cut, a cut between its rows is
  // taken when it leaves no more than `slack` of the room unused.
  // `clean` tells whether the cut found splits no line (else it is forced
  // at the foot).
  float choose_cut(std::size_t r, float from, float room, float slack, bool* clean = nullptr) const {
    float cut = from + room;
    for (std::size_t i : occupying[r]) {
      const Placed& p = cells[i];
      if (p.row != r) continue;
      const float m = p.pad_top;
      for (const auto& [top, bottom] : p.piece.tables) {
        if (!(m + top < cut && m + bottom > cut)) continue;
        float best = -1;
        for (float e : p.piece.row_ends)
          if (m + e > from + 1 && m + e <= cut && m + e > m + top + 0.01f) best = std::max(best, m + e);
        if (best > 0 && cut - best <= slack) cut = best;
      }
      // A nested row that may not be cut: the cut goes above it when that
      // leaves little room unused, else the nested table is not cut at all.
      for (const auto& [top, bottom] : p.piece.firm_rows) {
        if (!(m + top < cut - 0.01f && m + bottom > cut + 0.01f)) continue;
        float at = m + top;
        if (cut - at > slack)
          for (const auto& [t_top, t_bottom] : p.piece.tables)
            if (t_top <= top + 0.01f && t_bottom >= bottom - 0.01f) at = std::min(at, m + t_top);
        cut = at;
      }
    }
    const float start = cut;
    for (int round = 0; round < 8; ++round) {
      float next = cut;
      for (std::size_t i : occupying[r]) {
        const Placed& p = cells[i];
        if (p.row != r) continue;
        for (const pdf::Op& op : p.piece.ops) {
          const auto* text = std::get_if<pdf::Text>(&op);
          if (!text) continue;
          const auto [top, bottom] = text_extent(p, *text);
          if (top < next - 0.01f && bottom > next + 0.01f) next = top;
        }
        next = std::min(next, last_line_on(p, from, next));
        if (L.compat_mode >= 15) next = std::min(next, widow_cut(p, from, next));
      }
      if (next == cut) break;
      cut = next;
    }
    if (clean) *clean = cut > from + 1;
    if (cut <= from + 1) cut = std::min(start, from + room);
    return cut;
  }

  // Where a cut at `cut` through a cell's paragraph must move so that the
  // paragraph, when it keeps widows and orphans, leaves at least two lines
  // on either side (all of it moves on when it cannot).
  float widow_cut(const Placed& p, float from, float cut) const {
    const auto& lines = p.piece.lines;
    const float m = p.pad_top;
    float out = cut;
    for (std::size_t a = 0; a < lines.size();) {
      std::size_t b = a;
      while (b < lines.size() && lines[b].paragraph == lines[a].paragraph) ++b;
      const std::size_t n = b - a;
      std::size_t k = 0;
      while (a + k < b && m + lines[a + k].bottom <= cut + 0.01f) ++k;
      if (lines[a].widow_control && k > 0 && k < n && (from <= 0 || m + lines[a].top > from + 1)) {
        std::size_t keep = n - k == 1 ? n - 2 : k;
        if (keep < 2) keep = 0;
        if (keep != k) out = std::min(out, keep == 0 ? m + lines[a].top : m + lines[a + keep - 1].bottom);
      }
      a = b;
    }
    return out;
  }

  // Where a cut at `cut` must move when a cell's last paragraph has all its
  // lines above it but the cell's foot (its spacing after, its bottom
  // margin) below: the paragraph's last line moves on with the rest of the
  // cell (under widow control in Word 2013 mode, as many as keep two on
  // either side; all of it when it cannot).
  float last_line_on(const Placed& p, float from, float cut) const {
    const auto& lines = p.piece.lines;
    const float m = p.pad_top;
    if (lines.empty() || !(m + p.piece.height + p.pad_bottom > cut + 0.01f)) return cut;
    // The paragraph's lines from this piece's top on (those above went to
    // an earlier page).
    std::size_t a = lines.size();
    while (a > 0 && lines[a - 1].paragraph == lines.back().paragraph && m + lines[a - 1].top >= from - 0.01f) --a;
    const std::size_t n = lines.size() - a;
    if (n == 0 || !(m + lines.back().bottom <= cut + 0.01f)) return cut;
    // Content after the paragraph (a nested table) is cut on its own.
    for (const auto& [top, bottom] : p.piece.tables)
      if (bottom > lines.back().bottom + 0.01f) return cut;
    std::size_t keep = n - 1;
    if (L.compat_mode >= 15 && lines[a].widow_control) keep = n >= 2 ? std::min(keep, n - 2) : 0;
    if (L.compat_mode >= 15 && lines[a].widow_control && keep < 2) keep = 0;
    if (keep == 0) return m + lines[a].top;
    return m + lines[a + keep - 1].bottom;
  }

  // Whether the row may be cut at `cut` on the page it starts on: every
  // cell with content keeps some of it above the cut, and a row holding a
  // nested table that a fresh page would take whole is cut inside one, or
  // below all of them (a cell that opens with small tables and goes on in
  // paragraphs is cut among its paragraphs like any other).
  bool first_cut_holds(std::size_t r, float cut, float fresh) const {
    bool placed = false, nested = false, nested_cut = false, nested_below = false;
    for (std::size_t i : occupying[r]) {
      const Placed& p = cells[i];
      if (p.row != r) continue;
      const float m = p.pad_top;
      bool content = false, above = false;
      for (const pdf::Op& op : p.piece.ops)
        if (const auto* text = std::get_if<pdf::Text>(&op)) {
          content = true;
          if (text_extent(p, *text).second <= cut + 0.01f) above = true;
        }
      for (const auto& [top, bottom] : p.piece.tables) {
        nested = true;
        content = content || bottom > top;
        if (m + top < cut) above = true;
        if (m + top < cut - 0.01f && m + bottom > cut + 0.01f) nested_cut = true;
        if (m + bottom > cut + 0.01f) nested_below = true;
      }
      if (content && !above) return false;
      placed = placed || above;
    }
    if (nested && heights[r] <= 1.05f * fresh && !nested_cut && nested_below) return false;
    return placed;
  }

  // Whether a row that does not fit in the room left may be cut there
  // rather than move whole to the next page.
  bool may_cut_here(std::size_t r, float room, float fresh) const {
    const TableRow info = r < t.row_info.size() ? t.row_info[r] : TableRow{};
    const float h = heights[r];
    if (info.cant_split || room < 1 || info.height > room) return false;
    bool nested = false, keep_next = false;
    for (std::size_t i : occupying[r]) {
      const Placed& p = cells[i];
      if (p.row != r) continue;
      if (p.last_row > r) return false;
      for (const Block& b : p.cell->blocks)
        if (std::holds_alternative<TableBlock>(b.v)) nested = true;
      if (!p.cell->blocks.empty())
        if (const auto* first = std::get_if<ParagraphBlock>(&p.cell->blocks.front().v))
          keep_next = keep_next || first->style.keep_next;
    }
    if (nested && h <= 1.05f * room) return false;
    if (keep_next && h <= fresh) return false;
    bool clean = false;
    const float cut = choose_cut(r, 0, room, fresh / 4, &clean);
    return clean && first_cut_holds(r, cut, fresh);
  }

  // The footnotes the cells starting in a row refer to, claimed on the page
  // where the row begins (gathered by the enclosing pass when off the page).
  std::vector<std::string> row_notes(std::size_t r) {
    std::vector<std::string> ids;
    for (std::size_t i : occupying[r]) {
      if (cells[i].row != r) continue;
      for (const auto& [id, mark] : cells[i].piece.notes) {
        if (L.note_sink) {
          L.note_sink->emplace_back(id, mark);
        } else if (L.footnotes.notes.contains(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) {
          ids.push_back(id);
          L.note_marks.emplace(id, mark);
        }
      }
    }
    return ids;
  }

  float header_height() const {
    float h = 0;
    for (std::size_t r = 0; r < header_count(); ++r) h += heights[r];
    return h;
  }

  std::size_t header_count() const {
    const std::size_t h = std::min<std::size_t>(t.header_rows, t.rows.size());
    return h < t.rows.size() ? h : 0;
  }

  // A new page (or column) for the rest of the table, header rows repeated.
  float continue_on_next(std::size_t r) {
    L.next_column();
    float y = L.cursor;
    const float hh = header_height();
    if (r >= header_count() && header_count() > 0 && hh < (y - L.floor) * 0.5f) {
      for (std::size_t k = 0; k < header_count(); ++k) {
        paint_row_part(k, 0, heights[k], y, true, true);
        y -= heights[k];
      }
    }
    return y;
  }

  void paint() {
    float y = L.cursor;
    for (std::size_t r = 0; r < t.rows.size(); ++r) {
      const float rh = heights[r];
      const TableRow info = r < t.row_info.size() ? t.row_info[r] : TableRow{};
      const std::vector<std::string> notes = row_notes(r);
      const float extra = notes.empty() ? 0 : L.added_footnote_h(notes);
      if (y - rh - extra >= L.floor - 0.5f) {
        if (!notes.empty()) L.claim_footnotes(notes);
        paint_row_part(r, 0, rh, y, true, true);
        if (L.firm_row_sink && (info.cant_split || exact_row(r))) L.firm_row_sink->emplace_back(y, y - rh);
        y -= rh;
        if (L.row_sink) L.row_sink->push_back(y);
      } else {
        const float fresh = L.top - L.floor - extra - (r >= header_count() ? header_height() : 0);
        if (L.body_content && !may_cut_here(r, y - L.floor - extra, fresh)) y = continue_on_next(r);
        if (!notes.empty()) L.claim_footnotes(notes);
        // Still too tall: the row is cut at the page's foot and runs on
        // over as many pages as it needs.
        float from = 0;
        // Pages without body room take rows whole, and pages of little room
        // cut them only between lines, so a row never spreads over more
        // pages than its content fills.
        for (int guard = 0; !info.cant_split && L.top - L.floor >= MIN_SPLIT_ROOM &&
                            y - (rh - from) < L.floor - 0.5f && guard < 10000;
             ++guard) {
          const float room = y - L.floor;
          if (room < 1) {
            if (!L.body_content) break;
            y = continue_on_next(r);
            continue;
          }
          bool clean = false;
          const float cut = std::min(choose_cut(r, from, room, (L.top - L.floor) / 4, &clean), rh);
          if (!clean && L.top - L.floor < MIN_FORCED_SPLIT_ROOM) break;
          paint_row_part(r, from, cut - from, y, from == 0, false);
          from = cut;
          y = continue_on_next(r);
        }
        paint_row_part(r, from, rh - from, y, from == 0, true);
        y -= rh - from;
      }
      L.cursor = y;
      L.body_content = true;
      L.column_top = false;
    }
    L.cursor = y;
    L.prev_space_after = 0;
    L.prev_style.clear();
    L.prev_contextual = false;
  }
};

}  // namespace

std::pair<float, float> cell_content_extent(const font::Fonts& fonts, const std::vector<Block>& blocks) {
  float mn = 0, mx = 0;
  for (const Block& b : blocks) {
    if (const auto* t = std::get_if<TableBlock>(&b.v)) {
      float sum = 0;
      for (float w : t->col_widths) sum += w;
      mn = std::max(mn, sum);
      mx = std::max(mx, sum);
      continue;
    }
    const auto* p = std::get_if<ParagraphBlock>(&b.v);
    if (!p) continue;
    const float indent = std::max(p->style.indent_left, 0.0f) + std::max(p->style.indent_right, 0.0f);
    float line = 0, line_ink = 0, word = 0;
    for (const TextRun& r : p->runs) {
      std::string piece;
      auto flush_word = [&] {
        if (piece.empty()) return;
        const float w = measure(fonts, r, piece);
        word += w;
        line += w;
        line_ink = line;
        piece.clear();
      };
      for (std::size_t pos = 0; pos < r.text.size();) {
        const std::size_t start = pos;
        const char32_t c = next_char(r.text, pos);
        if (breaking_space(c) && !r.checkbox) {  // a check box's room is a word
          flush_word();
          mn = std::max(mn, indent + word);
          word = 0;
          if (c == '\n') {
            mx = std::max(mx, indent + line_ink);
            line = line_ink = 0;
          } else {
            line += measure(fonts, r, std::string_view(r.text).substr(start, pos - start));
          }
          continue;
        }
        if (font::is_wide(c) && !r.style.ideograph_words) {
          // A line may break before and after an ideograph: each is a word.
          flush_word();
          mn = std::max(mn, indent + word);
          word = 0;
          piece.append(r.text, start, pos - start);
          flush_word();
          mn = std::max(mn, indent + word);
          word = 0;
          continue;
        }
        piece.append(r.text, start, pos - start);
      }
      flush_word();
      if (r.manual_break) {
        mn = std::max(mn, indent + word);
        word = 0;
        mx = std::max(mx, indent + line_ink);
        line = line_ink = 0;
      }
    }
    mn = std::max(mn, indent + word);
    mx = std::max(mx, indent + line_ink);
  }
  return {mn, std::max(mn, mx)};
}

namespace {

// Fits the starting widths `w` to the table's width `target`. Columns of
// percentage widths (`share` above 0, `shared` of them) keep their shares:
// in a table of percentage columns alone an excess is taken from the last
// columns first; a fixed table of both kinds gives the percentage columns
// their shares and the other columns what is left, each at least the
// narrowest a cell may be. Any other table is scaled as a whole.
void share_out(const TableBlock& t, const std::vector<float>& share, std::size_t shared, float target,
               std::vector<float>& w) {
  const std::size_t n = w.size();
  float s = 0;
  for (float v : w) s += v;
  if (shared == n && s > target) {
    float excess = s - target;
    for (std::size_t i = n; i-- > 0 && excess > 0;) {
      const float give = std::min(excess, std::max(w[i] - 1.0f, 0.0f));
      w[i] -= give;
      excess -= give;
    }
    return;
  }
  if (!t.fixed || shared == 0 || shared == n) {
    if (s > 0)
      for (float& v : w) v *= target / s;
    return;
  }
  const float first_margin =
      !t.rows.empty() && !t.rows.front().empty() ? std::max(t.rows.front().front().margin_left, 0.0f) : 5.4f;
  const float minw = 2 * first_margin + 1;
  float p = 0, q = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (share[i] > 0) p += share[i] * target;
    else q += w[i], ++k;
  }
  const float rest = target - p;
  if (rest >= minw * static_cast<float>(k)) {
    for (std::size_t i = 0; i < n; ++i)
      w[i] = share[i] > 0 ? share[i] * target : q > 0 ? w[i] * rest / q : rest / static_cast<float>(k);
    return;
  }
  // Too little is left for the other columns: they are held at the
  // narrowest, and the percentage columns share what remains, in order,
  // while it lasts; a column it no longer reaches is held too.
  std::vector<bool> held(n);
  for (std::size_t i = 0; i < n; ++i) held[i] = share[i] <= 0;
  for (std::size_t round = 0; round <= n; ++round) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      w[i] = minw;
      count += held[i] ? 1 : 0;
    }
    const float rem0 = std::max(target - static_cast<float>(count) * minw, 0.0f);
    float rem = rem0;
    bool again = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (held[i]) continue;
      if (rem < minw) {
        held[i] = true;
        again = true;
        break;
      }
      const float take = std::min(share[i] * rem0, rem);
      w[i] = take;
      rem -= take;
    }
    if (!again) return;
  }
}

}  // namespace

std::vector<float> resolved_col_widths(const font::Fonts& fonts, const TableBlock& t, float avail) {
  const std::vector<float>& grid = t.col_widths;
  const std::size_t n = grid.size();
  if (n == 0) return {};
  float g = 0;
  for (float v : grid) g += v;
  const bool auto_width = !t.pref_points && !t.pref_fraction;
  // Preferred widths of the first row's cells, spread over their columns:
  // in points, or as shares of the table's width.
  std::vector<float> col_pref(n, 0), col_share(n, 0);
  if (!t.rows.empty())
    for (const TableCell& c : t.rows.front()) {
      if (c.grid_filler || (!c.pref_points && !c.pref_fraction) || c.grid_col >= n) continue;
      const std::size_t to = std::min<std::size_t>(c.grid_col + c.grid_span, n);
      float sum = 0;
      for (std::size_t k = c.grid_col; k < to; ++k) sum += grid[k];
      const float part = 1.0f / static_cast<float>(to - c.grid_col);
      for (std::size_t k = c.grid_col; k < to; ++k) {
        const float f = sum > 0 ? grid[k] / sum : part;
        if (c.pref_points) col_pref[k] = *c.pref_points * f;
        else col_share[k] = *c.pref_fraction * f;
      }
    }
  std::vector<float> w;
  // An older document's table may stand out past the column by its
  // default cell margins.
  const float allowance = t.legacy_margins;
  if (!t.fixed && auto_width && !t.grid_widened && g > avail + allowance + 0.5f) {
    std::vector<float> caps(n);
    for (std::size_t i = 0; i < n; ++i) caps[i] = col_pref[i] > 0 ? col_pref[i] : grid[i];
    w = content_autofit(fonts, t, avail, caps);
    final_clamp(w, t.indent);
    return w;
  }
  // A grid of columns without widths (or of typed widths) says nothing of
  // the columns: they come from content, preferences at least as wide.
  if (t.loose_grid) {
    w = content_autofit(fonts, t, avail, col_pref, false);
    final_clamp(w, t.indent);
    return w;
  }
  if (!t.fixed && auto_width) {
    w = grid;
    if (t.grid_widened) {
      const float s = g > 0 ? std::max(std::min(g, avail), 0.0f) / g : 1;
      for (float& v : w) v *= s;
      final_clamp(w, t.indent);
      return w;
    }
  } else {
    float target = g;
    if (t.pref_points) target = *t.pref_points;
    else if (t.pref_fraction) target = (avail + allowance) * *t.pref_fraction - t.half_outer_lr;
    target = std::max(target, 0.0f);
    // The grid stands when every column's preference is within a tenth of
    // it and the grid already spans the table's width.
    bool agrees = true;
    for (std::size_t i = 0; i < n && agrees; ++i) {
      const float want = col_pref[i] > 0 ? col_pref[i] : t.pref_fraction && col_share[i] > 0 ? col_share[i] * target : -1;
      agrees = want >= 0 && std::fabs(want - grid[i]) <= 0.1f * grid[i];
    }
    w = grid;
    if (auto_width || t.fixed || t.grid_widened || !agrees || std::fabs(g - target) >= 1.0f) {
      std::size_t shared = 0;
      for (std::size_t i = 0; i < n; ++i) {
        if (col_pref[i] > 0) w[i] = col_pref[i];
        else if (col_share[i] > 0) w[i] = col_share[i] * target, ++shared;
      }
      if (!(t.fixed && auto_width)) share_out(t, col_share, shared, target, w);
    }
    if (t.fixed || t.grid_widened) {
      final_clamp(w, t.indent);
      return w;
    }
  }
  content_pass(fonts, t, avail, w);
  final_clamp(w, t.indent);
  return w;
}

// Moves what the current page's body holds down by `shift` (pinned
// groups, which stand where their anchors put them, stay), and the cursor
// with it.
static void push_body_down(Layout& L, float shift) {
  L.shift_body(shift);
  L.cursor -= shift;
}

// A table in the flow whose first row, `h` high from the cursor, would
// stand over a float the text wraps around (in the room [x, x + w]) goes
// below it.
static void step_below_floats(Layout& L, float x, float w, float h) {
  for (std::size_t k = 0; k <= L.wrap_floats.size(); ++k) {
    float below = INFINITY;
    for (const Layout::WrapFloat& f : L.wrap_floats)
      if (f.bottom < L.cursor - 0.5f && f.top > L.cursor - h + 0.5f && f.left < x + w - 0.5f && f.right > x + 0.5f)
        below = std::min(below, f.bottom);
    if (!std::isfinite(below) || below < L.floor) return;
    L.cursor = below;
  }
}

void emit_table_cells(Layout& L, const TableBlock& t) {
  if (t.rows.empty() || L.pages.empty()) return;
  const float avail = L.column_width();
  TablePainter tp{L, t, resolved_col_widths(*L.fonts, t, avail), {}, {}, {}, {}, 0};
  float total = 0;
  for (float v : tp.widths) total += v;
  float left = L.flow_left() + t.indent;
  if (L.compat_mode < 15 && !t.rows.front().empty()) left -= t.rows.front().front().margin_left;
  // A centred table is centred on its rules' outer edges: from Word 2013
  // on its first rule stands inside it, so it moves left by that rule's
  // half. A right-aligned table wider than the column starts at its left.
  if (t.align == Align::center) left = L.flow_left() + (avail - total) / 2 - tp.first_rule_half();
  else if (t.align == Align::end) left = L.flow_left() + std::max(avail - total, 0.0f);
  tp.left = left;
  // A floating table on the page (not in a cell, header or note).
  if (t.position && !L.note_sink) {
    const TablePosition& pos = *t.position;
    DrawingSlot slot;
    slot.rel_h = pos.h_from;
    if (pos.x_align == 1) slot.align_h = SlotAlign::center;
    else if (pos.x_align == 2) slot.align_h = SlotAlign::end;
    else if (pos.x) slot.page_x = *pos.x;
    slot.wrap_around = true;
    slot.dist_left = pos.dist_left;
    slot.dist_right = pos.dist_right;
    slot.dist_top = pos.dist_top;
    slot.dist_bottom = pos.dist_bottom;
    // Only the x is read: the top follows the anchor below.
    float x = float_xy(L, slot, std::max(total, 1.0f), 1, L.cursor).first;
    // The cells' left margin hangs outside the table's edge, as in the flow.
    if (!slot.align_h) x += left - L.flow_left();
    tp.left = x;
    tp.measure();
    float total_h = 0;
    for (float h : tp.heights) total_h += h;
    auto anchored_top = [&] {
      if (pos.y_align) {
        // Aligned on the page or in its margins: at the top, the middle or
        // the foot of the area.
        const bool on_page = pos.y_on_page;
        const float high = on_page ? L.geom.page_height : L.geom.page_height - L.geom.margin_top;
        const float low = on_page ? 0 : L.geom.margin_bottom;
        return pos.y_align == 1 ? high : pos.y_align == 2 ? (high + low + total_h) / 2 : low + total_h;
      }
      return pos.page_y     ? L.geom.page_height - *pos.page_y
             : pos.margin_y ? L.geom.page_height - L.geom.margin_top - *pos.margin_y
                            : L.cursor - pos.text_y.value_or(0);
    };
    float top = anchored_top();
    // Before Word 2013 a table placed on the page may reach as far below
    // its top as a whole body is high, past the body's foot.
    float floor = L.floor;
    if (pos.y_on_page && L.compat_mode < 15) floor = std::max(0.0f, std::min(L.floor, top - (L.top - L.floor)));
    if (std::isfinite(top) && top - total_h >= floor - 0.5f && top <= L.geom.page_height + 0.5f) {
      // It fits where it is anchored: painted there, the flow keeps its
      // place and the text after it runs beside or below it.
      const bool fixed_y = pos.page_y || pos.margin_y || pos.y_align;
      const float band = total + (pos.x_align == 2 ? pos.dist_left : pos.dist_right);
      const bool full_width = pos.x_align == 1 || L.column_width() - band < 18;
      if (fixed_y && full_width) {
        // No text stands beside it: at the top of the body it pushes down
        // what the page already holds, else where the text already is it
        // waits for the next page.
        const float shift = L.top - (top - total_h - pos.dist_bottom);
        if (top >= L.top - 0.5f && shift > 0 && L.cursor < L.top - 0.5f && L.cursor - shift >= L.floor) {
          push_body_down(L, shift);
        } else if (L.cursor + 0.5f < top && L.cursor < L.top - 0.5f) {
          L.new_page();
        }
      }
      const float cursor = L.cursor;
      const bool content = L.body_content, column_top = L.column_top;
      const float space_after = L.prev_space_after;
      const std::string style = L.prev_style;
      const bool contextual = L.prev_contextual;
      const float body_floor = L.floor;
      L.cursor = top;
      L.floor = std::min(L.floor, floor);
      tp.paint();
      L.floor = std::max(body_floor, L.base_floor + L.notes_h);  // with the notes its rows claimed
      L.cursor = cursor;
      L.body_content = content;
      L.column_top = column_top;
      L.prev_space_after = space_after;
      L.prev_style = style;
      L.prev_contextual = contextual;
      const float bottom = top - total_h;
      // Outside the text on either side: no room is taken from it.
      const bool outside = x + total + pos.dist_right <= L.geom.margin_left + 0.5f ||
                           x - pos.dist_left >= L.geom.page_width - L.geom.margin_right - 0.5f;
      if (!outside) {
        // Over text this page held before it, on the page or its margins:
        // the page is laid out again around it.
        if (fixed_y && !full_width) wrap_page_again(L, slot, x, bottom, total, total_h);
        clear_float(L, slot, x, bottom, total, total_h);
      }
      return;
    }
    // It does not fit. One placed on the page or in its margins starts on
    // the next page when the text already stands where it would, or when
    // it would start below the text and fit no better there; then it starts
    // at its place and runs on down the pages like any table.
    const bool fixed_y = pos.page_y || pos.margin_y || pos.y_align;
    const bool at_top = std::fabs(L.top - L.cursor) < 0.5f;
    if (fixed_y && std::isfinite(top) && L.body_content && !at_top) {
      float fitting = top;
      for (float h : tp.heights) {
        if (fitting - h < floor) break;
        fitting -= h;
      }
      const bool page_anchored = pos.y_on_page;
      if (top > L.cursor + 0.5f ? !(page_anchored && top - L.cursor <= fitting - floor) : !page_anchored)
        L.new_page();
    }
    if (fixed_y && std::isfinite(top)) {
      top = anchored_top();
      // Its first rows that fit in a body stay above the page's foot.
      float first = 0;
      for (float h : tp.heights) {
        if (first + h > L.top - L.floor) break;
        first += h;
      }
      if (pos.y_on_page) top = std::max(top, first);
      if (top < L.cursor - 0.5f || !L.body_content) L.cursor = std::min(top, L.top);
    }
    tp.paint();
    return;
  }
  tp.measure();
  if (!L.note_sink && !L.in_cell && !tp.heights.empty()) step_below_floats(L, tp.left, total, tp.heights.front());
  tp.paint();
}

}  // namespace convert
