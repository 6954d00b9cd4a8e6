#include "convert/table/table.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "convert/run_format.h"
#include "convert/table/borders.h"
#include "convert/text.h"
#include "convert/units.h"
#include "convert/xml_access.h"
#include "namespaces.h"
#include "util/ascii.h"

namespace convert {
namespace {

using xmllinq::Dom;
using xmllinq::NodeId;

using namespaces::is_w;

std::optional<NodeId> direct(const Dom& dom, NodeId parent, std::string_view local) {
  for (NodeId c : dom.children(parent))
    if (is_w(dom, c, local)) return c;
  return std::nullopt;
}

// An on/off element: on when present unless its w:val says false.
bool on(const Dom& dom, std::optional<NodeId> el) { return el && !val_is_false(dom, el); }

// The children named `local`, looking through content controls and custom
// XML wrappers (iterative).
std::vector<NodeId> wrapped_children(const Dom& dom, NodeId parent, std::string_view local) {
  std::vector<NodeId> out;
  std::vector<NodeId> stack;
  auto push = [&](NodeId n) {
    auto kids = dom.children(n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  };
  push(parent);
  while (!stack.empty()) {
    NodeId n = stack.back();
    stack.pop_back();
    if (!dom.is_element(n)) continue;
    if (is_w(dom, n, local)) out.push_back(n);
    else if (is_w(dom, n, "sdt")) {
      if (auto c = direct(dom, n, "sdtContent")) push(*c);
    } else if (local_name_is(dom, n, "customXml")) {
      push(n);
    }
  }
  return out;
}

std::optional<float> len_attr(const Dom& dom, NodeId el, std::string_view name) {
  auto v = attr_any(dom, el, name);
  if (!v) return std::nullopt;
  auto pt = parse_len(*v);
  if (!pt) return std::nullopt;
  return clamp_len(*pt);
}

// A preferred width (w:tblW, w:tcW): points for dxa, a share for pct.
// `whole_pct` (the table's own width): a pct width whose w is missing or
// unreadable is the whole width.
void pref_width(const Dom& dom, std::optional<NodeId> el, std::optional<float>& points,
                std::optional<float>& fraction, bool whole_pct = false) {
  if (!el) return;
  const std::string_view type = attr_any(dom, *el, "type").value_or("");
  auto w = attr_any(dom, *el, "w");
  if (!w) {
    if (type == "pct" && whole_pct) fraction = 1.0f;
    return;
  }
  if (type == "pct") {
    std::string_view t = *w;
    const bool percent_sign = t.ends_with('%');
    if (percent_sign) t.remove_suffix(1);
    auto v = parse_float(t);
    if (v && *v > 0) fraction = std::min(percent_sign ? *v / 100 : *v / 5000, 10.0f);
    else if (!v && whole_pct) fraction = 1.0f;
  } else if (type == "dxa" || type.empty()) {
    if (auto v = parse_len(*w); v && *v > 0) points = clamp_len(*v);
  }
}

// A span or grid-skip count: unsigned decimal, 0 and anything unreadable
// give `fallback`.
std::uint32_t count_val(const Dom& dom, std::optional<NodeId> el, std::uint32_t fallback) {
  if (!el) return fallback;
  auto v = w_val(dom, *el);
  if (!v) return fallback;
  auto n = parse_u32(*v);
  if (!n || *n == 0) return fallback;
  return *n;
}

// Every paragraph block of a cell (nested tables included), for marks
// that reach all of a row's paragraphs.
void for_each_paragraph(std::vector<Block>& blocks, const std::function<void(ParagraphBlock&)>& f) {
  std::vector<std::vector<Block>*> stack{&blocks};
  while (!stack.empty()) {
    auto* list = stack.back();
    stack.pop_back();
    for (Block& b : *list) {
      if (auto* p = std::get_if<ParagraphBlock>(&b.v)) f(*p);
      else if (auto* t = std::get_if<TableBlock>(&b.v))
        for (auto& row : t->rows)
          for (TableCell& c : row) stack.push_back(&c.blocks);
    }
  }
}

bool shows_nothing(std::vector<Block>& blocks) {
  bool visible = false;
  for_each_paragraph(blocks, [&](ParagraphBlock& p) {
    for (const TextRun& r : p.runs)
      if (!r.text.empty() || r.field) visible = true;
    if (!p.images.empty() || !p.text_boxes.empty()) visible = true;
  });
  return !visible;
}

// A cell whose end mark is hidden: a line break ending its last paragraph
// (but in the first row) goes with that paragraph's spacing after, and an
// empty last paragraph after others goes; a cell left showing nothing is
// only its margins high. Cells holding tables keep their content.
void hide_cell_mark(TableCell& cell, bool first_row) {
  auto& blocks = cell.blocks;
  if (std::any_of(blocks.begin(), blocks.end(), [](const Block& b) { return std::holds_alternative<TableBlock>(b.v); }))
    return;
  auto* last = blocks.empty() ? nullptr : std::get_if<ParagraphBlock>(&blocks.back().v);
  if (last && !first_row) {
    auto it = std::find_if(last->runs.rbegin(), last->runs.rend(),
                           [](const TextRun& r) { return !r.text.empty() || r.manual_break; });
    if (it != last->runs.rend() && (it->manual_break || it->text.back() == '\n')) {
      if (it->manual_break && it->text.empty()) last->runs.erase(std::next(it).base());
      else if (it->manual_break) it->manual_break = false;
      else it->text.pop_back();
      last->style.space_after = 0;
    }
  }
  auto empty = [](const ParagraphBlock& p) {
    return p.images.empty() && p.text_boxes.empty() && p.bookmarks.empty() &&
           std::all_of(p.runs.begin(), p.runs.end(), [](const TextRun& r) {
             return !r.field && !r.manual_break && trim_unicode_space(r.text).empty();
           });
  };
  if (blocks.size() >= 2 && last && empty(*last)) blocks.pop_back();
  if (std::all_of(blocks.begin(), blocks.end(), [&](const Block& b) {
        const auto* p = std::get_if<ParagraphBlock>(&b.v);
        return p && empty(*p);
      }))
    blocks.clear();
}

// The marker cell that ends a row with deleted cells.
TableCell deleted_cells_stamp(const RunStyle& base_run, const ParaStyle& base_para) {
  TableCell cell;
  ParagraphBlock p;
  p.style = base_para;
  p.style.space_before = 0;
  p.style.space_after = 0;
  TextRun r;
  r.text = std::string(DELETED_CELLS);
  r.style = base_run;
  r.style.family = "Times New Roman";
  r.style.size_pt = 6.5f;
  r.style.bold = true;
  r.style.italic = false;
  r.style.underline = r.style.underline_double = r.style.underline_wavy = false;
  r.style.strike = r.style.double_strike = false;
  r.style.color = Rgb{};
  r.style.color_auto = false;
  p.runs.push_back(std::move(r));
  p.mark = base_run;
  cell.blocks.push_back({std::move(p)});
  cell.margin_left = cell.margin_right = 5.4f;
  return cell;
}

enum class VMerge : std::uint8_t { none, restart, cont };

struct RawCell {
  TableCell cell;
  VMerge v_merge = VMerge::none;
};

struct RawRow {
  std::vector<RawCell> cells;
  TableRow info;
  bool header = false;
};

// One edge of a cell taken from a border set: outer on the table's
// boundary, inner elsewhere.
std::optional<BorderEdge> set_edge(const TblBorders& set, bool boundary, const std::optional<BorderEdge>& outer,
                                   const std::optional<BorderEdge>& inner) {
  (void)set;
  return boundary ? outer : inner;
}

// A length of the floating position: read only when it starts as a
// number does.
std::optional<float> position_len(const Dom& dom, NodeId el, std::string_view name) {
  auto v = attr_any(dom, el, name);
  if (!v || v->empty() || !(v->front() == '-' || (v->front() >= '0' && v->front() <= '9'))) return std::nullopt;
  auto pt = parse_len(*v);
  if (!pt) return std::nullopt;
  return clamp_len(*pt);
}

TablePosition table_position(const Dom& dom, NodeId pos) {
  TablePosition out;
  const std::string_view h = attr_any(dom, pos, "horzAnchor").value_or("text");
  const std::string_view v = attr_any(dom, pos, "vertAnchor").value_or("margin");
  out.h_from = h == "page" ? RelFrom::page : h == "margin" ? RelFrom::margin : RelFrom::column;
  const std::string_view spec = attr_any(dom, pos, "tblpXSpec").value_or("");
  const std::string_view raw_x = attr_any(dom, pos, "tblpX").value_or("");
  if (spec == "center") out.x_align = 1;
  else if (spec == "right" || spec == "outside") out.x_align = 2;
  else if (raw_x == "center") out.x_align = 1;
  else if (raw_x == "right") out.x_align = 2;
  out.x = position_len(dom, pos, "tblpX");
  const std::optional<float> y = position_len(dom, pos, "tblpY");
  if (v == "page") out.page_y = y;
  else if (v == "text") out.text_y = y;
  else if (v == "margin") out.margin_y = y;
  out.y_on_page = v == "page";
  if (v == "page" || v == "margin") {
    const std::string_view y_spec = attr_any(dom, pos, "tblpYSpec").value_or("");
    out.y_align = y_spec == "top" || y_spec == "inside" ? 1 : y_spec == "center" ? 2
                  : y_spec == "bottom" || y_spec == "outside"             ? 3
                                                                           : 0;
  }
  auto dist = [&](std::string_view name) { return std::max(position_len(dom, pos, name).value_or(0), 0.0f); };
  out.dist_left = dist("leftFromText");
  out.dist_right = dist("rightFromText");
  out.dist_top = dist("topFromText");
  out.dist_bottom = dist("bottomFromText");
  return out;
}

// A right-to-left table: the grid reversed, every cell moved to the mirror
// of its columns with its left and right margins and edges exchanged, the
// table's alignment mirrored.
void mirror_table(TableBlock& t) {
  const auto n = static_cast<std::uint32_t>(t.col_widths.size());
  std::reverse(t.col_widths.begin(), t.col_widths.end());
  for (auto& row : t.rows) {
    for (TableCell& c : row) {
      c.grid_col = c.grid_col + c.grid_span >= n ? 0 : n - c.grid_col - c.grid_span;
      std::swap(c.margin_left, c.margin_right);
      if (c.borders) std::swap(c.borders->left, c.borders->right);
    }
    std::stable_sort(row.begin(), row.end(),
                     [](const TableCell& a, const TableCell& b) { return a.grid_col < b.grid_col; });
  }
  if (t.borders) std::swap(t.borders->left, t.borders->right);
  if (t.align == Align::start || t.align == Align::justified) t.align = Align::end;
  else if (t.align == Align::end) t.align = Align::start;
}

// A band size the table's own properties give: a positive count.
std::optional<std::uint32_t> table_band_size(const Dom& dom, NodeId tbl_pr, std::string_view name) {
  auto el = first_named(dom, tbl_pr, name);
  if (!el) return std::nullopt;
  auto v = w_val(dom, *el);
  if (!v) return std::nullopt;
  auto n = parse_u32(*v);
  if (!n || *n == 0) return std::nullopt;
  return std::min<std::uint32_t>(*n, 1u << 16);
}

// The table look's switches: which conditional formats of the table style apply.
struct TableLook {
  bool first_row = true, first_col = false, no_hband = false;
  bool last_row = false, last_col = false;
  // Banded columns only where the look asks for them.
  bool no_vband = true;
};

TableLook read_table_look(const Dom& dom, std::optional<NodeId> tbl_pr) {
  TableLook tl;
  if (tbl_pr)
    if (auto look = first_named(dom, *tbl_pr, "tblLook")) {
      // The named switches, else the bits of the older hexadecimal w:val
      // (0x20 first row, 0x40 last row, 0x80 first column, 0x100 last
      // column, 0x200 no horizontal bands, 0x400 no vertical bands).
      std::optional<std::uint32_t> bits;
      if (auto v = attr_any(dom, *look, "val"); v && !v->empty() && v->size() <= 4) {
        std::uint32_t n = 0;
        bool hex = true;
        for (char c : *v) {
          const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
          hex = hex && d >= 0;
          n = n * 16 + static_cast<std::uint32_t>(std::max(d, 0));
        }
        if (hex) bits = n;
      }
      auto flag = [&](std::string_view name, std::uint32_t bit, bool missing) {
        auto v = attr_any(dom, *look, name);
        if (!v) return bits ? (*bits & bit) != 0 : missing;
        return eq_ignore_ascii_case(*v, "true") || *v == "1";
      };
      tl.first_row = flag("firstRow", 0x20, true);
      tl.last_row = flag("lastRow", 0x40, false);
      tl.first_col = flag("firstColumn", 0x80, false);
      tl.last_col = flag("lastColumn", 0x100, false);
      tl.no_hband = flag("noHBand", 0x200, false);
      tl.no_vband = flag("noVBand", 0x400, false);
    }
  return tl;
}

// The width of a first-row cell's left or right rule as it is painted:
// its own edge, else the table's edge at that side (inside rules between
// cells), at least 0.24 pt; 0 for no rule.
float outer_rule(const TableBlock& t, const TableCell& c, bool left) {
  std::optional<BorderEdge> e;
  if (c.borders) e = left ? c.borders->left : c.borders->right;
  else if (t.borders) {
    const bool outer = left ? c.grid_col == 0 : c.grid_col + c.grid_span >= t.col_widths.size();
    e = outer ? (left ? t.borders->left : t.borders->right) : t.borders->inside_v;
  }
  return e ? std::max(e->width, 0.24f) : 0.0f;
}

// The grid columns' widths in points; `loose` tells whether a column has
// no width or carries a type attribute.
std::vector<float> read_grid(const Dom& dom, NodeId tbl, bool& loose) {
  std::vector<float> grid;
  loose = false;
  if (auto g = direct(dom, tbl, "tblGrid"))
    for (NodeId c : dom.children(*g)) {
      if (!is_w(dom, c, "gridCol")) continue;
      if (grid.size() >= MAX_GRID_COLUMNS) break;
      float w = 80;
      const auto v = attr_any(dom, c, "w");
      if (!v || attr_any(dom, c, "type")) loose = true;
      if (v)
        if (auto n = parse_float(*v); n && *n >= 0) w = std::min(*n / 20, 1584.0f);
      grid.push_back(w);
    }
  return grid;
}

// The table's own spacing, indent, layout, alignment, width, borders, position and direction.
void read_table_properties(const Dom& dom, std::optional<NodeId> tbl_pr, TableBlock& out) {
  if (tbl_pr) {
    if (auto sp = first_named(dom, *tbl_pr, "tblCellSpacing")) out.cell_spacing = len_attr(dom, *sp, "w").value_or(0);
    if (auto ind = first_named(dom, *tbl_pr, "tblInd")) out.indent = len_attr(dom, *ind, "w").value_or(0);
    if (auto lay = first_named(dom, *tbl_pr, "tblLayout"))
      out.fixed = util::ascii::iequals(attr_any(dom, *lay, "type").value_or(""), "fixed");
    if (auto jc = first_named(dom, *tbl_pr, "jc")) {
      const std::string_view v = w_val(dom, *jc).value_or("");
      if (v == "center") out.align = Align::center;
      else if (v == "right" || v == "end") out.align = Align::end;
    }
    pref_width(dom, first_named(dom, *tbl_pr, "tblW"), out.pref_points, out.pref_fraction, true);
    out.borders = parse_tbl_borders(dom, *tbl_pr);
    if (auto pos = first_named(dom, *tbl_pr, "tblpPr")) out.position = table_position(dom, *pos);
    if (auto bidi = first_named(dom, *tbl_pr, "bidiVisual")) out.mirrored = !val_is_false(dom, bidi);
  }
}

// A cell's own margins, shading, alignment, width, mark and text direction.
void read_cell_properties(const Dom& dom, std::optional<NodeId> tc_pr, TableCell& cell) {
  if (tc_pr) {
    if (auto m = direct(dom, *tc_pr, "tcMar")) {
      cell.margin_left = mar_side(dom, *m, "left").value_or(cell.margin_left);
      cell.margin_right = mar_side(dom, *m, "right").value_or(cell.margin_right);
      cell.margin_top = mar_side(dom, *m, "top").value_or(cell.margin_top);
      cell.margin_bottom = mar_side(dom, *m, "bottom").value_or(cell.margin_bottom);
    }
    if (auto shd = first_named(dom, *tc_pr, "shd")) cell.shading = shd_paint(dom, *shd);
    if (auto va = first_named(dom, *tc_pr, "vAlign")) {
      const std::string_view v = w_val(dom, *va).value_or("");
      if (eq_ignore_ascii_case(v, "center")) cell.valign = 1;
      else if (eq_ignore_ascii_case(v, "bottom")) cell.valign = 2;
    }
    pref_width(dom, direct(dom, *tc_pr, "tcW"), cell.pref_points, cell.pref_fraction);
    if (auto hm = direct(dom, *tc_pr, "hideMark")) cell.hide_mark = !val_is_false(dom, hm);
    if (auto td = direct(dom, *tc_pr, "textDirection")) {
      const std::string_view v = w_val(dom, *td).value_or("");
      cell.vertical_text = v == "btLr" || v == "tbRl" || v == "tbRlV" || v == "tbLrV";
    }
  }
}

// Borders: the cell's own edges over the row's or the table's set.
void read_cell_borders(const Dom& dom, std::optional<NodeId> tc_pr, const std::optional<TblBorders>& row_borders,
                       const std::optional<TblBorders>& table_borders, bool first_row, bool last_row, bool at_left,
                       bool at_right, TableCell& cell) {
  const std::optional<TblBorders>& source = row_borders ? row_borders : table_borders;
  const auto tc_borders = tc_pr ? direct(dom, *tc_pr, "tcBorders") : std::nullopt;
  if (tc_borders || row_borders) {
    CellBorders b;
    if (source) {
      b.top = set_edge(*source, first_row, source->top, source->inside_h);
      b.bottom = set_edge(*source, last_row, source->bottom, source->inside_h);
      b.left = set_edge(*source, at_left, source->left, source->inside_v);
      b.right = set_edge(*source, at_right, source->right, source->inside_v);
    }
    if (tc_borders) {
      auto side = [&](std::optional<BorderEdge>& edge, std::string_view a, std::string_view alt) {
        auto el = first_named(dom, *tc_borders, a);
        if (!el && !alt.empty()) el = first_named(dom, *tc_borders, alt);
        if (el) edge = parse_border_edge(dom, *el);
      };
      side(b.top, "top", "");
      side(b.bottom, "bottom", "");
      side(b.left, "left", "start");
      side(b.right, "right", "end");
    }
    cell.borders = b;
  }
}

// A row's height, splitting and header switch.
void read_row_properties(const Dom& dom, std::optional<NodeId> tr_pr, RawRow& row) {
  if (tr_pr) {
    if (auto h = first_named(dom, *tr_pr, "trHeight")) {
      row.info.height = len_attr(dom, *h, "val").value_or(0);
      row.info.exact = attr_any(dom, *h, "hRule").value_or("") == "exact";
    }
    row.info.cant_split = on(dom, first_named(dom, *tr_pr, "cantSplit"));
    row.header = on(dom, first_named(dom, *tr_pr, "tblHeader"));
  }
}

// Span widening: a row short of the grid lets a cell whose preferred
// width is well past its columns take the following ones.
void widen_short_rows(std::vector<RawRow>& rows, const std::vector<float>& grid) {
  for (RawRow& r : rows) {
    std::uint32_t sum = 0;
    for (const RawCell& c : r.cells) sum += std::max<std::uint32_t>(c.cell.grid_span, 1);
    if (sum >= grid.size()) continue;
    std::uint32_t deficit = static_cast<std::uint32_t>(grid.size()) - sum;
    std::uint32_t col = 0;
    for (RawCell& c : r.cells) {
      const std::uint32_t span = std::max<std::uint32_t>(c.cell.grid_span, 1);
      if (c.cell.pref_points && deficit > 0 && col < grid.size()) {
        const float p = *c.cell.pref_points;
        float have = 0;
        for (std::uint32_t k = col; k < col + span && k < grid.size(); ++k) have += grid[k];
        std::uint32_t next = col + span;
        while (p - have > 20 && next < grid.size() && deficit > 0 && std::fabs(have + grid[next] - p) < p - have) {
          have += grid[next];
          ++c.cell.grid_span;
          ++next;
          --deficit;
        }
      }
      col += std::max<std::uint32_t>(c.cell.grid_span, 1);
    }
  }
}

// Grid extension: the widest row decides the column count.
void extend_grid(const std::vector<RawRow>& rows, std::vector<float>& grid, TableBlock& out) {
  std::uint32_t widest = 0;
  for (const RawRow& r : rows) {
    std::uint32_t sum = 0;
    for (const RawCell& c : r.cells) sum += c.cell.grid_span;
    widest = std::max(widest, std::min(sum, MAX_GRID_COLUMNS));
  }
  if (widest > grid.size()) {
    out.grid_widened = !grid.empty();
    if (grid.size() == 1) {
      const float w = grid[0] / static_cast<float>(widest);
      grid.assign(widest, w);
    } else {
      grid.resize(widest, 80);
    }
  }
}

// Placement and vertical merges: the cells on the grid, a continued merge
// lengthening the cell it continues.
void place_rows(std::vector<RawRow>& rows, const std::vector<float>& grid, float sp, TableBlock& out) {
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> open(grid.size());
  for (std::size_t ri = 0; ri < rows.size(); ++ri) {
    RawRow& raw = rows[ri];
    std::vector<TableCell> placed;
    std::uint32_t col = 0;
    float top = 0, bottom = 0;
    for (RawCell& rc : raw.cells) {
      const std::uint32_t span = std::max<std::uint32_t>(rc.cell.grid_span, 1);
      if (col >= grid.size()) break;
      if (rc.v_merge == VMerge::cont) {
        if (auto& o = open[col]) out.rows[o->first][o->second].row_span += 1;
        col += span;
        continue;
      }
      rc.cell.grid_col = col;
      rc.cell.grid_span = std::min<std::uint32_t>(span, static_cast<std::uint32_t>(grid.size()) - col);
      for (std::uint32_t k = col; k < col + rc.cell.grid_span; ++k)
        open[k] = rc.v_merge == VMerge::restart ? std::optional(std::pair{ri, placed.size()}) : std::nullopt;
      top = std::max(top, rc.cell.margin_top);
      bottom = std::max(bottom, rc.cell.margin_bottom);
      col += rc.cell.grid_span;
      placed.push_back(std::move(rc.cell));
    }
    for (TableCell& c : placed) {
      c.margin_top = top + (ri == 0 ? sp : 0);
      c.margin_bottom = bottom + (ri + 1 == rows.size() ? sp : 0);
    }
    out.rows.push_back(std::move(placed));
    out.row_info.push_back(raw.info);
  }
}

// The table style's conditional formats, under the cells' own shading and
// borders: the whole table, banded columns and rows (the header row and, by
// the look, the first column outside the bands), the first and last
// columns, the first and last rows and the four corner cells, a later kind
// winning where both reach a cell.
void apply_conditional_formats(TableBlock& out, const TblStyle* tstyle, const TableLook& tl,
                               const std::vector<float>& grid, std::optional<std::uint32_t> row_band,
                               std::optional<std::uint32_t> col_band) {
  if (!tstyle) return;
  const std::uint32_t rows_per_band = std::max<std::uint32_t>(row_band.value_or(tstyle->row_band_size.value_or(1)), 1);
  const std::uint32_t cols_per_band = std::max<std::uint32_t>(col_band.value_or(tstyle->col_band_size.value_or(1)), 1);
  const auto part = [&](TblCond k) -> const TblCondFormat* {
    const auto& f = tstyle->cond[static_cast<std::size_t>(k)];
    return f ? &*f : nullptr;
  };
  for (std::size_t ri = 0; ri < out.rows.size(); ++ri)
    for (TableCell& c : out.rows[ri]) {
      const std::size_t last = ri + std::max<std::uint32_t>(c.row_span, 1) - 1;
      const bool first_row = ri == 0 && tl.first_row;
      const bool last_row = last + 1 >= out.rows.size() && tl.last_row;
      const bool at_left = c.grid_col == 0;
      const bool at_right = c.grid_col + std::max<std::uint32_t>(c.grid_span, 1) >= grid.size();
      const bool first_col = at_left && tl.first_col;
      const bool last_col = at_right && tl.last_col;
      // The kinds reaching this cell, in the order they apply.
      std::vector<const TblCondFormat*> parts;
      const auto add = [&](bool applies, TblCond k) {
        if (applies)
          if (const TblCondFormat* f = part(k)) parts.push_back(f);
      };
      add(true, TblCond::whole_table);
      if (!tl.no_vband && !first_col) {
        const std::size_t band = (c.grid_col - (tl.first_col ? 1 : 0)) / cols_per_band;
        add(true, band % 2 == 0 ? TblCond::band1_vert : TblCond::band2_vert);
      }
      if (!tl.no_hband && !first_row) {
        const std::size_t band = (ri - (tl.first_row ? 1 : 0)) / rows_per_band;
        add(true, band % 2 == 0 ? TblCond::band1_horz : TblCond::band2_horz);
      }
      add(first_col, TblCond::first_col);
      add(last_col, TblCond::last_col);
      add(first_row, TblCond::first_row);
      add(last_row, TblCond::last_row);
      add(first_row && first_col, TblCond::nw_cell);
      add(first_row && last_col, TblCond::ne_cell);
      add(last_row && first_col, TblCond::sw_cell);
      add(last_row && last_col, TblCond::se_cell);
      if (parts.empty()) continue;

      std::optional<Rgb> shade, color;
      bool bold = false, italic = false, edges = false;
      for (const TblCondFormat* f : parts) {
        if (f->shading) shade = f->shading;
        if (f->color) color = f->color;
        bold = bold || f->bold;
        italic = italic || f->italic;
        edges = edges || f->named[0] || f->named[1] || f->named[2] || f->named[3];
      }
      if (!c.shading && shade) c.shading = shade;
      // Edges the formats name, over those the table's set gives the cell;
      // a cell with edges of its own keeps them.
      if (edges && !c.borders) {
        CellBorders b;
        if (out.borders) {
          const TblBorders& set = *out.borders;
          b.top = ri == 0 ? set.top : set.inside_h;
          b.bottom = last + 1 >= out.rows.size() ? set.bottom : set.inside_h;
          b.left = at_left ? set.left : set.inside_v;
          b.right = at_right ? set.right : set.inside_v;
        }
        for (const TblCondFormat* f : parts) {
          if (f->named[0]) b.top = f->borders.top;
          if (f->named[1]) b.bottom = f->borders.bottom;
          if (f->named[2]) b.left = f->borders.left;
          if (f->named[3]) b.right = f->borders.right;
        }
        c.borders = b;
      }
      if (bold || italic || color)
        for_each_paragraph(c.blocks, [&](ParagraphBlock& p) {
          for (TextRun& r : p.runs) {
            if (bold && !r.style.bold_set) r.style.bold = true;
            if (italic && !r.style.italic_set) r.style.italic = true;
            if (color && r.style.color_auto) {
              r.style.color = *color;
              r.style.color_auto = false;
            }
          }
        });
    }
}

// Cell paragraphs in the default paragraph style take the table style's
// spacing and line rule.
void apply_style_spacing(TableBlock& out, const TblStyle* tstyle) {
  if (tstyle && (tstyle->sets_spacing || tstyle->sets_line))
    for (auto& row : out.rows)
      for (TableCell& c : row)
        for (Block& b : c.blocks)
          if (auto* p = std::get_if<ParagraphBlock>(&b.v); p && p->style.style_id.empty()) {
            if (tstyle->sets_spacing) {
              p->style.space_before = tstyle->para.space_before;
              p->style.space_after = tstyle->para.space_after;
            }
            if (tstyle->sets_line) {
              p->style.line_multiple = tstyle->para.line_multiple;
              p->style.line_exact = tstyle->para.line_exact;
              p->style.line_at_least = tstyle->para.line_at_least;
            }
          }
}

}  // namespace

TableBlock table_block(WalkCtx& ctx, const Dom& dom, NodeId tbl, Numbering& numbering) {
  TableBlock out;
  const StyleSheet& styles = *ctx.styles;
  const auto tbl_pr = direct(dom, tbl, "tblPr");

  // Table look and style.
  const TableLook tl = read_table_look(dom, tbl_pr);
  const TblStyle* tstyle = nullptr;
  if (tbl_pr)
    if (auto ts = first_named(dom, *tbl_pr, "tblStyle"))
      if (auto id = w_val(dom, *ts))
        if (auto it = styles.table_styles.find(*id); it != styles.table_styles.end()) tstyle = &it->second;

  // Grid.
  bool loose_grid = false;
  std::vector<float> grid = read_grid(dom, tbl, loose_grid);

  // Table-wide formatting.
  float mar_l = 5.4f, mar_r = 5.4f, mar_t = 0, mar_b = 0;
  std::optional<NodeId> tbl_mar = tbl_pr ? first_named(dom, *tbl_pr, "tblCellMar") : std::nullopt;
  if (tstyle) {
    mar_l = tstyle->cell_margin_left.value_or(mar_l);
    mar_r = tstyle->cell_margin_right.value_or(mar_r);
    mar_t = tstyle->cell_margin_top.value_or(mar_t);
    mar_b = tstyle->cell_margin_bottom.value_or(mar_b);
  }
  if (tbl_mar) {
    mar_l = mar_side(dom, *tbl_mar, "left").value_or(mar_l);
    mar_r = mar_side(dom, *tbl_mar, "right").value_or(mar_r);
    mar_t = mar_side(dom, *tbl_mar, "top").value_or(mar_t);
    mar_b = mar_side(dom, *tbl_mar, "bottom").value_or(mar_b);
  }
  read_table_properties(dom, tbl_pr, out);
  if (!out.borders && tstyle) out.borders = tstyle->borders;
  out.loose_grid = loose_grid && !out.fixed && !out.pref_points && !out.pref_fraction;
  if (styles.legacy_compat && (!styles.table_styles.empty() || tbl_mar)) out.legacy_margins = mar_l + mar_r;
  const float sp = out.cell_spacing;

  // Rows and cells.
  std::vector<RawRow> rows;
  bool header_run = true;
  // The grid columns a vertical merge runs through from the row above.
  std::vector<bool> merge_open;
  const auto set_open = [&](std::uint32_t from, std::uint32_t count, bool on) {
    if (merge_open.size() < std::size_t(from) + count) merge_open.resize(std::size_t(from) + count, false);
    std::fill(merge_open.begin() + from, merge_open.begin() + from + count, on);
  };
  const std::vector<NodeId> trs = wrapped_children(dom, tbl, "tr");
  for (NodeId tr : trs) {
    RawRow row;
    const auto tr_pr = direct(dom, tr, "trPr");
    const auto pr_ex = direct(dom, tr, "tblPrEx");
    float rl = mar_l, rr = mar_r, rt = mar_t, rb = mar_b;
    if (pr_ex)
      if (auto m = direct(dom, *pr_ex, "tblCellMar")) {
        rl = mar_side(dom, *m, "left").value_or(rl);
        rr = mar_side(dom, *m, "right").value_or(rr);
        rt = mar_side(dom, *m, "top").value_or(rt);
        rb = mar_side(dom, *m, "bottom").value_or(rb);
      }
    std::optional<TblBorders> row_borders = pr_ex ? parse_tbl_borders(dom, *pr_ex) : std::nullopt;
    std::uint32_t cursor = 0;
    auto filler = [&](std::uint32_t count, std::optional<NodeId> width_el, std::uint32_t from) {
      count = std::min(count, MAX_GRID_COLUMNS - std::min(cursor, MAX_GRID_COLUMNS));
      if (count == 0) return;
      RawCell rc;
      rc.cell.grid_filler = true;
      rc.cell.grid_span = count;
      rc.cell.margin_left = rl;
      rc.cell.margin_right = rr;
      std::optional<float> w;
      if (width_el) w = len_attr(dom, *width_el, "w");
      if (!w) {
        float sum = 0;
        for (std::uint32_t i = from; i < from + count && i < grid.size(); ++i) sum += grid[i];
        w = sum;
      }
      if (*w > 0) rc.cell.pref_points = *w;
      row.cells.push_back(std::move(rc));
      set_open(cursor, count, false);
      cursor += count;
    };
    if (tr_pr) {
      const std::uint32_t before = count_val(dom, direct(dom, *tr_pr, "gridBefore"), 0);
      if (before > 0) filler(before, direct(dom, *tr_pr, "wBefore"), 0);
    }
    bool any_deleted = false;
    for (NodeId tc : wrapped_children(dom, tr, "tc")) {
      if (cursor >= MAX_GRID_COLUMNS) break;
      RawCell rc;
      TableCell& cell = rc.cell;
      const auto tc_pr = direct(dom, tc, "tcPr");
      if (tc_pr && direct(dom, *tc_pr, "cellDel")) any_deleted = true;
      cell.grid_span = std::min(count_val(dom, tc_pr ? direct(dom, *tc_pr, "gridSpan") : std::nullopt, 1),
                                MAX_GRID_COLUMNS - cursor);
      if (tc_pr)
        if (auto vm = direct(dom, *tc_pr, "vMerge")) {
          const std::string_view v = w_val(dom, *vm).value_or("");
          rc.v_merge = (v == "restart" || v == "Restart") ? VMerge::restart : VMerge::cont;
        }
      // A cell that continues a merge where none runs from above starts
      // one: its content shows, as Word shows it, rather than vanishing.
      if (rc.v_merge == VMerge::cont && !(cursor < merge_open.size() && merge_open[cursor])) rc.v_merge = VMerge::restart;
      if (rc.v_merge != VMerge::cont) set_open(cursor, std::max<std::uint32_t>(cell.grid_span, 1), rc.v_merge == VMerge::restart);
      if (rc.v_merge != VMerge::cont) {
        // The cell's paragraphs take the table style's text size and face.
        const TblStyle* outer_style = std::exchange(ctx.table_style, tstyle);
        const std::uint32_t outer_depth = std::exchange(ctx.table_box_depth, ctx.box_depth);
        walk_container(ctx, dom, tc, numbering, cell.blocks);
        ctx.table_style = outer_style;
        ctx.table_box_depth = outer_depth;
      }
      // A cell without paragraphs still takes the height of an empty one.
      if (cell.blocks.empty() || !std::any_of(cell.blocks.begin(), cell.blocks.end(), [](const Block& b) {
            return std::holds_alternative<ParagraphBlock>(b.v);
          })) {
        if (cell.blocks.empty()) {
          ParagraphBlock p;
          p.style = tstyle ? tstyle->para : styles.base_para;
          p.mark = styles.base_run;
          cell.blocks.push_back({std::move(p)});
        }
      }
      // Page, column and section marks have no meaning inside a cell.
      std::erase_if(cell.blocks, [](const Block& b) { return !std::holds_alternative<ParagraphBlock>(b.v) &&
                                                              !std::holds_alternative<TableBlock>(b.v); });
      cell.margin_left = rl;
      cell.margin_right = rr;
      cell.margin_top = rt;
      cell.margin_bottom = rb;
      read_cell_properties(dom, tc_pr, cell);
      if (cell.hide_mark) hide_cell_mark(cell, rows.empty());
      cell.margin_left += 2 * sp;
      cell.margin_top += sp;
      cell.margin_bottom += sp;

      // Borders: the cell's own edges over the row's or the table's set.
      const bool first_row = rows.empty();
      const bool last_row = tr == trs.back();
      const bool at_left = cursor == 0;
      const bool at_right = cursor + cell.grid_span >= grid.size();
      read_cell_borders(dom, tc_pr, row_borders, out.borders, first_row, last_row, at_left, at_right, cell);
      cursor += cell.grid_span;
      row.cells.push_back(std::move(rc));
    }
    if (tr_pr) {
      const std::uint32_t after = count_val(dom, direct(dom, *tr_pr, "gridAfter"), 0);
      if (after > 0) filler(after, direct(dom, *tr_pr, "wAfter"), cursor);
    }
    // Cells deleted under tracked changes: a marker cell ends the row and
    // every paragraph of the row carries the change bar.
    const bool row_revised =
        any_deleted || (tr_pr && (direct(dom, *tr_pr, "ins").has_value() || direct(dom, *tr_pr, "del").has_value()));
    if (any_deleted && cursor < MAX_GRID_COLUMNS) {
      RawCell marker{deleted_cells_stamp(styles.base_run, tstyle ? tstyle->para : styles.base_para), VMerge::none};
      row.cells.push_back(std::move(marker));
    }
    if (row_revised)
      for (RawCell& rc : row.cells) for_each_paragraph(rc.cell.blocks, [](ParagraphBlock& p) { p.style.has_revision = true; });
    // A hidden row that shows nothing is left out.
    if (tr_pr && on(dom, direct(dom, *tr_pr, "hidden"))) {
      bool nothing = true;
      for (RawCell& rc : row.cells)
        if (!shows_nothing(rc.cell.blocks)) nothing = false;
      if (nothing) continue;
    }
    if (row.cells.empty()) continue;
    read_row_properties(dom, tr_pr, row);
    if (header_run && row.header) ++out.header_rows;
    else header_run = false;
    rows.push_back(std::move(row));
  }

  // Span widening: a row short of the grid lets a cell whose preferred
  // width is well past its columns take the following ones.
  widen_short_rows(rows, grid);

  // Grid extension: the widest row decides the column count.
  extend_grid(rows, grid, out);
  out.col_widths = grid;

  // Placement and vertical merges.
  place_rows(rows, grid, sp, out);

  // The table style's conditional formats: header row, banded rows, the
  // first and last columns and the last row, under the cells' own shading.
  apply_conditional_formats(out, tstyle, tl, grid,
                            tbl_pr ? table_band_size(dom, *tbl_pr, "tblStyleRowBandSize") : std::nullopt,
                            tbl_pr ? table_band_size(dom, *tbl_pr, "tblStyleColBandSize") : std::nullopt);
  // Cell paragraphs in the default paragraph style take the table style's
  // spacing and line rule.
  apply_style_spacing(out, tstyle);
  if (out.mirrored) mirror_table(out);
  if (rows.empty()) out.rows.clear();
  if (!styles.legacy_compat && !out.rows.empty() && !out.rows.front().empty())
    out.half_outer_lr = (outer_rule(out, out.rows.front().front(), true) +
                         outer_rule(out, out.rows.front().back(), false)) / 2;
  return out;
}

}  // namespace convert
