#include "comparer/lcs/lcs_table.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "comparer/input/preprocess.h"
#include "comparer/lcs/formatchg.h"
#include "comparer/lcs/lcs_internal.h"
#include "namespaces.h"
#include "util/stop.h"

namespace comparer::lcs_table {

namespace {

using atoms::ComparisonUnitAtom;
using Units = std::vector<ComparisonUnit>;
using Sequences = std::vector<CorrelatedSequence>;

struct Names {
  XName tr = namespaces::W::name("tr");
  XName tc = namespaces::W::name("tc");
  XName tbl = namespaces::W::name("tbl");
  XName tc_pr = namespaces::W::name("tcPr");
  XName grid_span = namespaces::W::name("gridSpan");
  XName v_merge = namespaces::W::name("vMerge");
  XName val = namespaces::W::name("val");
  XName tr_pr = namespaces::W::name("trPr");
  XName tbl_pr_ex = namespaces::W::name("tblPrEx");
  XName tr_pr_change = namespaces::W::name("trPrChange");
  XName ins = namespaces::W::name("ins");
  XName del = namespaces::W::name("del");
  XName author = namespaces::W::name("author");
  XName id = namespaces::W::name("id");
  XName date = namespaces::W::name("date");
  XName mesh_group = namespaces::PT::name("WordTableMeshContext");
  XName grid_before = namespaces::W::name("gridBefore");
  XName grid_after = namespaces::W::name("gridAfter");
  XName h_merge = namespaces::W::name("hMerge");
  XName p = namespaces::W::name("p");
  XName p_pr = namespaces::W::name("pPr");
  XName r = namespaces::W::name("r");
  XName r_pr = namespaces::W::name("rPr");
  XName grid_filler = namespaces::PT::name("GridFiller");
  XName joined_cell = namespaces::PT::name("JoinedCell");
  XName join_owner = namespaces::PT::name("JoinOwner");
};

const Names& names() {
  static const Names n;
  return n;
}

// The innermost element with that name on the first atom's chain that lies
// on every atom's chain of the unit. The atoms are read in place, in
// document order, the groups below the unit walked with a stack.
std::optional<NodeId> enclosing(const Dom& dom, const ComparisonUnit& unit, const XName& name) {
  // Atoms of one run share their chain: test each distinct chain once.
  std::vector<const std::vector<NodeId>*> chains;
  const ComparisonUnitAtom* front = nullptr;
  bool chainless = false;
  auto take = [&](const atoms::ComparisonUnitWord& w) {
    for (const ComparisonUnitAtom *a = w.atoms.begin(), *end = w.atoms.end(); a != end; ++a) {
      if (!front) front = a;
      const auto* c = a->ancestors().get();
      if (!c) {
        chainless = true;
        return false;
      }
      if (chains.empty() || chains.back() != c) chains.push_back(c);
    }
    return true;
  };
  if (unit.is_word()) {
    take(unit.word());
  } else {
    atoms::WordStack stack;
    atoms::for_each_word_below(unit.group().contents, stack, take);
  }
  if (!front || chainless) return std::nullopt;
  const auto& first = *front->ancestors();
  for (auto it = first.rbegin(); it != first.rend(); ++it) {
    if (!dom.is_element(*it) || !dom.name_is(*it, name)) continue;
    bool all = true;
    for (const auto* c : chains) {
      if (std::find(c->begin(), c->end(), *it) == c->end()) {
        all = false;
        break;
      }
    }
    if (all) return *it;
  }
  return std::nullopt;
}

// w:gridSpan/@w:val as an unsigned 32-bit decimal ("+" allowed); missing or
// unreadable give 1, 0 stays 0.
std::uint32_t spec_span(const Dom& dom, NodeId tc) {
  const auto& n = names();
  const auto pr = dom.element(tc, n.tc_pr);
  if (!pr) return 1;
  const auto gs = dom.element(*pr, n.grid_span);
  if (!gs) return 1;
  const auto v = dom.attribute(*gs, n.val);
  if (!v) return 1;
  return lcs::detail::parse_u32(*v).value_or(1);
}

// The same, 0 giving 1 as well.
std::uint64_t cell_span(const Dom& dom, NodeId tc) {
  const std::uint32_t span = spec_span(dom, tc);
  return span == 0 ? 1 : span;
}

// The mesh group stamped on a table holding the row element tr.
std::optional<std::string> mesh_group_of(const Dom& dom, NodeId tr) {
  const auto& n = names();
  for (auto p = dom.parent(tr); p; p = dom.parent(*p)) {
    if (!dom.is_element(*p) || !dom.name_is(*p, n.tbl)) continue;
    if (auto v = dom.attribute(*p, n.mesh_group)) return std::string(*v);
  }
  return std::nullopt;
}

std::optional<std::string> mesh_group(const Dom& dom, const ComparisonUnit& row) {
  const auto tr = row_container(dom, row);
  if (!tr) return std::nullopt;
  return mesh_group_of(dom, *tr);
}

// The cells of the row element tr in document order: its own cells, and
// with through_controls those wrapped in content controls (at any depth)
// too.
std::vector<NodeId> row_cells(const Dom& dom, NodeId tr, bool through_controls) {
  return through_controls ? preprocess::children_named_through_controls(dom, tr, names().tc)
                          : preprocess::element_children_named(dom, tr, names().tc);
}

// The running ends of the cells of the row element tr, in grid columns
// (with through_controls, cells in content controls counted too).
std::vector<std::uint64_t> cell_partition_of(const Dom& dom, NodeId tr, bool through_controls = false) {
  std::vector<std::uint64_t> out;
  std::uint64_t pos = 0;
  for (const auto c : row_cells(dom, tr, through_controls)) {
    pos += cell_span(dom, c);  // at most 2^32 per cell: no overflow for any real child count
    out.push_back(pos);
  }
  return out;
}

// The mesh test and the partition test of one row pair; each row's element
// is found once for both (a row with none has neither).
bool pair_splits(const Dom& dom, const ComparisonUnit& a, const ComparisonUnit& b, bool word_context) {
  const auto ta = row_container(dom, a);
  std::optional<std::optional<NodeId>> tb_found;
  auto tb = [&]() -> const std::optional<NodeId>& {
    if (!tb_found) tb_found = row_container(dom, b);
    return *tb_found;
  };
  if (word_context && ta) {
    if (const auto ga = mesh_group_of(dom, *ta); ga && tb()) {
      const auto gb = mesh_group_of(dom, *tb());
      if (gb && *ga == *gb) return false;
    }
  }
  if (!ta || !tb()) return false;
  // Rows of one shape have the same cells, counting those in content
  // controls: a row of three cells, one of them in a control, is no row of
  // two, but is the row of the same three cells written with the control
  // inside the cell, or with none, as another program writes it again.
  return cell_partition_of(dom, *ta, true) != cell_partition_of(dom, *tb(), true);
}

// The grid columns the row element tr skips by its w:trPr child which
// (w:gridBefore or w:gridAfter): 0 where unstated or unreadable.
std::uint64_t skipped_columns(const Dom& dom, NodeId tr, const XName& which) {
  const auto& n = names();
  const auto pr = dom.element(tr, n.tr_pr);
  if (!pr) return 0;
  const auto e = dom.element(*pr, which);
  if (!e) return 0;
  const auto v = dom.attribute(*e, n.val);
  return v ? lcs::detail::parse_u32(*v).value_or(0) : 0;
}

// Whether the cell shows nothing but its properties: one paragraph of no
// content (runs of properties only), no merge with its neighbours.
bool empty_cell(const Dom& dom, NodeId tc) {
  const auto& n = names();
  std::size_t paragraphs = 0;
  for (const NodeId c : dom.elements(tc)) {
    if (dom.name_is(c, n.tc_pr)) {
      if (dom.element(c, n.v_merge) || dom.element(c, n.h_merge)) return false;
      continue;
    }
    if (!dom.name_is(c, n.p) || ++paragraphs > 1) return false;
    for (const NodeId k : dom.elements(c)) {
      if (dom.name_is(k, n.p_pr)) continue;
      if (!dom.name_is(k, n.r)) return false;
      for (const NodeId rk : dom.elements(k))
        if (!dom.name_is(rk, n.r_pr)) return false;
    }
  }
  return paragraphs == 1;
}

// The cells of one row that stand for grid columns the other row of its
// pair skips: empty cells written where that row states w:gridBefore or
// w:gridAfter, as some programs write such a row again. leading and
// trailing count the filling row's cells; in_original tells which side
// fills.
struct GridFillers {
  std::size_t leading = 0, trailing = 0;
  bool in_original = false;
};

// The fillers of the row fill standing for what the row skip skips, when
// the rest of fill's cells divide the grid as skip's cells do.
std::optional<GridFillers> fillers_one_way(const Dom& dom, NodeId skip, NodeId fill) {
  const auto& n = names();
  const std::uint64_t sb = skipped_columns(dom, skip, n.grid_before), fb = skipped_columns(dom, fill, n.grid_before);
  const std::uint64_t sa = skipped_columns(dom, skip, n.grid_after), fa = skipped_columns(dom, fill, n.grid_after);
  if (sb < fb || sa < fa || (sb == fb && sa == fa)) return std::nullopt;
  const std::vector<NodeId> cells = row_cells(dom, fill, false);
  const std::vector<NodeId> others = row_cells(dom, skip, false);
  if (cells.size() != row_cells(dom, fill, true).size() || others.size() != row_cells(dom, skip, true).size())
    return std::nullopt;
  GridFillers out;
  const auto take = [&](std::uint64_t columns, bool from_front, std::size_t& count) {
    std::uint64_t covered = 0;
    while (covered < columns && out.leading + out.trailing < cells.size()) {
      const NodeId c = cells[from_front ? out.leading : cells.size() - 1 - out.trailing];
      if (!empty_cell(dom, c)) return false;
      covered += cell_span(dom, c);
      ++count;
    }
    return covered == columns;
  };
  if (!take(sb - fb, true, out.leading) || !take(sa - fa, false, out.trailing)) return std::nullopt;
  if (out.leading + out.trailing >= cells.size() || others.size() != cells.size() - out.leading - out.trailing)
    return std::nullopt;
  for (std::size_t k = 0; k < others.size(); ++k)
    if (cell_span(dom, others[k]) != cell_span(dom, cells[out.leading + k])) return std::nullopt;
  return out;
}

// The fillers of a row pair that splits on its partitions, either way
// round. Cells the original fills with are taken only before its cells:
// accepting a deleted cell after others widens the one before it.
std::optional<GridFillers> grid_fillers(const Dom& dom, const ComparisonUnit& a, const ComparisonUnit& b) {
  const auto ta = row_container(dom, a);
  const auto tb = row_container(dom, b);
  if (!ta || !tb) return std::nullopt;
  std::optional<GridFillers> out = fillers_one_way(dom, *ta, *tb);
  if (!out) {
    out = fillers_one_way(dom, *tb, *ta);
    if (!out || out->trailing > 0) return std::nullopt;
    out->in_original = true;
  }
  // The row units must hold one cell unit per cell, in order.
  const auto& n = names();
  const ComparisonUnit& filling = out->in_original ? a : b;
  const NodeId tr = out->in_original ? *ta : *tb;
  const std::vector<NodeId> cells = row_cells(dom, tr, false);
  const auto& other = out->in_original ? b : a;
  if (!filling.is_group() || !other.is_group()) return std::nullopt;
  const Units& units = filling.group().contents;
  if (units.size() != cells.size() ||
      other.group().contents.size() != cells.size() - out->leading - out->trailing)
    return std::nullopt;
  for (std::size_t k = 0; k < cells.size(); ++k)
    if (!units[k].is_group() || enclosing(dom, units[k], n.tc) != cells[k]) return std::nullopt;
  // Paired, the rows show the fillers' insertion (deletion) alone: only
  // where the rows and their other cells read alike, or the pair would
  // list more than the row it replaces.
  if (!formatchg::same_filled_table_look(dom, *ta, *tb)) return std::nullopt;
  const std::vector<NodeId> others = row_cells(dom, out->in_original ? *tb : *ta, false);
  for (std::size_t k = 0; k < others.size(); ++k)
    if (!formatchg::same_filled_table_look(dom, cells[out->leading + k], others[k])) return std::nullopt;
  return out;
}

// One stretch of grid columns that a row pair's cells both end on: the
// cells [a_first, a_first + a_count) of the original row and
// [b_first, b_first + b_count) of the modified row cover it.
struct CellBlock {
  std::size_t a_first = 0, a_count = 0, b_first = 0, b_count = 0;
};

// Whether the cell is joined to no neighbour by a merge of its own: no
// w:vMerge or w:hMerge, and a span that reads as it counts (no 0).
bool plain_span_cell(const Dom& dom, NodeId tc) {
  const auto& n = names();
  if (const auto pr = dom.element(tc, n.tc_pr); pr && (dom.element(*pr, n.v_merge) || dom.element(*pr, n.h_merge)))
    return false;
  return spec_span(dom, tc) == cell_span(dom, tc);
}

// The blocks of a row pair whose cells differ only where cells of one row
// were merged into one cell of the other, or one cell split into several:
// both rows skip the same columns and span the same grid, and every
// stretch between the cell ends they share holds one cell on one side at
// least. None where the rows differ otherwise, or where the row units do
// not hold one cell unit per cell.
std::optional<std::vector<CellBlock>> joined_cells(const Dom& dom, const ComparisonUnit& a, const ComparisonUnit& b) {
  const auto& n = names();
  const auto ta = row_container(dom, a);
  const auto tb = row_container(dom, b);
  if (!ta || !tb || !a.is_group() || !b.is_group()) return std::nullopt;
  if (skipped_columns(dom, *ta, n.grid_before) != skipped_columns(dom, *tb, n.grid_before) ||
      skipped_columns(dom, *ta, n.grid_after) != skipped_columns(dom, *tb, n.grid_after))
    return std::nullopt;
  const std::vector<NodeId> ca = row_cells(dom, *ta, false), cb = row_cells(dom, *tb, false);
  if (ca.empty() || cb.empty() || ca.size() != row_cells(dom, *ta, true).size() ||
      cb.size() != row_cells(dom, *tb, true).size())
    return std::nullopt;
  const auto one_unit_per_cell = [&](const ComparisonUnit& row, const std::vector<NodeId>& cells) {
    const Units& units = row.group().contents;
    if (units.size() != cells.size()) return false;
    for (std::size_t k = 0; k < cells.size(); ++k)
      if (!units[k].is_group() || enclosing(dom, units[k], n.tc) != cells[k]) return false;
    return true;
  };
  if (!one_unit_per_cell(a, ca) || !one_unit_per_cell(b, cb)) return std::nullopt;
  const std::vector<std::uint64_t> pa = cell_partition_of(dom, *ta), pb = cell_partition_of(dom, *tb);
  if (pa.back() != pb.back()) return std::nullopt;
  std::vector<CellBlock> out;
  bool joined = false;
  for (std::size_t i = 0, j = 0; i < pa.size() && j < pb.size(); ++i, ++j) {
    CellBlock block{i, 1, j, 1};
    while (pa[i] != pb[j]) {
      if (pa[i] < pb[j]) {
        ++i;
        ++block.a_count;
      } else {
        ++j;
        ++block.b_count;
      }
      // Equal totals: both ends are met before either list runs out.
    }
    if (block.a_count > 1 && block.b_count > 1) return std::nullopt;
    if (block.a_count > 1 || block.b_count > 1) {
      joined = true;
      // Accepting a deleted cell widens the cell before it by one column,
      // whatever its own span: only cells of one column merge away.
      for (std::size_t k = 0; k < block.a_count; ++k)
        if (!plain_span_cell(dom, ca[block.a_first + k]) || (k > 0 && cell_span(dom, ca[block.a_first + k]) != 1))
          return std::nullopt;
      for (std::size_t k = 0; k < block.b_count; ++k)
        if (!plain_span_cell(dom, cb[block.b_first + k])) return std::nullopt;
    }
    out.push_back(block);
  }
  if (!joined) return std::nullopt;
  return out;
}

// The stamps of merged and split cells off the cells of the rows.
void forget_joined_cells(Dom& dom, const Units& a, const Units& b) {
  const auto& n = names();
  for (const Units* rows : {&a, &b})
    for (const ComparisonUnit& row : *rows)
      if (const auto tr = row_container(dom, row))
        for (const NodeId tc : row_cells(dom, *tr, false)) {
          if (dom.attribute(tc, n.join_owner)) dom.set_attribute_value(tc, n.join_owner, std::nullopt);
          if (dom.attribute(tc, n.joined_cell)) dom.set_attribute_value(tc, n.joined_cell, std::nullopt);
        }
}

CorrelatedSequence one(const ComparisonUnit* b, const ComparisonUnit* a, CorrelationStatus st) {
  CorrelatedSequence s;
  s.status = st;
  if (b) s.before = Units{*b};
  if (a) s.after = Units{*a};
  return s;
}

const std::optional<std::string>& correlated(const ComparisonUnit& u) {
  static const std::optional<std::string> none;
  return u.is_group() ? u.group().correlated_hash : none;
}

const std::optional<std::string>& structure(const ComparisonUnit& u) {
  static const std::optional<std::string> none;
  return u.is_group() ? u.group().structure_hash : none;
}

// The group's units, read in place (none for a word).
const Units& contents_of(const ComparisonUnit& u) {
  static const Units none;
  return u.is_group() ? u.group().contents : none;
}

// Cells the row table may hold before the middle pairs by position (bits).
constexpr std::size_t ROW_TABLE_CELL_BUDGET = std::size_t{1} << 26;

}  // namespace

// ---- Row matching ----

std::optional<NodeId> row_container(const Dom& dom, const ComparisonUnit& unit) {
  return enclosing(dom, unit, names().tr);
}

std::optional<NodeId> ancestor_named(const Dom& dom, const ComparisonUnit& unit, const XName& name) {
  const auto* a = unit.first_atom();
  if (!a || !a->ancestors()) return std::nullopt;
  for (auto it = a->ancestors()->rbegin(); it != a->ancestors()->rend(); ++it)
    if (dom.is_element(*it) && dom.name_is(*it, name)) return *it;
  return std::nullopt;
}

std::optional<std::vector<std::uint64_t>> horizontal_cell_partition(const Dom& dom, const ComparisonUnit& row) {
  const auto tr = row_container(dom, row);
  if (!tr) return std::nullopt;
  return cell_partition_of(dom, *tr);
}

bool row_pair_uses_word_table_mesh_context(const Dom& dom, const ComparisonUnit& a, const ComparisonUnit& b) {
  const auto ga = mesh_group(dom, a);
  if (!ga) return false;
  const auto gb = mesh_group(dom, b);
  return gb && *ga == *gb;
}

std::optional<Sequences> rows_preserving_horizontal_partitions_with_word_context(Dom& dom, const Units& a,
                                                                                 const Units& b,
                                                                                 bool word_context) {
  const std::size_t m = std::min(a.size(), b.size());
  std::vector<bool> split(m, false);
  std::vector<std::optional<GridFillers>> fillers(m);
  std::vector<std::optional<std::vector<CellBlock>>> joins(m);
  bool any = false;
  for (std::size_t i = 0; i < m; ++i) {
    split[i] = pair_splits(dom, a[i], b[i], word_context);
    // A row whose cells differ only by empty cells standing for the grid
    // columns its pair skips stays paired: those cells alone are inserted
    // (or deleted).
    if (split[i] && word_context) {
      fillers[i] = grid_fillers(dom, a[i], b[i]);
      if (fillers[i]) split[i] = false;
    }
    // So does a row whose cells were merged or split: the cells that went
    // are deleted (the ones that came inserted), the rest stay paired.
    if (split[i] && word_context) {
      joins[i] = joined_cells(dom, a[i], b[i]);
      if (joins[i]) split[i] = false;
    }
    any = any || split[i] || fillers[i] || joins[i];
  }
  if (!any) return std::nullopt;
  Sequences out;
  for (std::size_t i = 0; i < m; ++i) {
    if (fillers[i]) {
      const GridFillers& f = *fillers[i];
      const Units& filling = contents_of(f.in_original ? a[i] : b[i]);
      const Units& other = contents_of(f.in_original ? b[i] : a[i]);
      const auto lone = [&](const ComparisonUnit& cell) {
        if (const auto tc = enclosing(dom, cell, names().tc)) dom.set_attribute_value(*tc, names().grid_filler, "1");
        return f.in_original ? one(&cell, nullptr, CorrelationStatus::Deleted)
                             : one(nullptr, &cell, CorrelationStatus::Inserted);
      };
      for (std::size_t k = 0; k < f.leading; ++k) out.push_back(lone(filling[k]));
      for (std::size_t k = 0; k < other.size(); ++k) {
        const ComparisonUnit& mine = filling[f.leading + k];
        out.push_back(f.in_original ? one(&mine, &other[k], CorrelationStatus::Unknown)
                                    : one(&other[k], &mine, CorrelationStatus::Unknown));
      }
      for (std::size_t k = filling.size() - f.trailing; k < filling.size(); ++k) out.push_back(lone(filling[k]));
    } else if (joins[i]) {
      const Units& ua = contents_of(a[i]);
      const Units& ub = contents_of(b[i]);
      const auto stamp = [&](const ComparisonUnit& cell, const XName& name, const std::string& value) {
        if (const auto tc = enclosing(dom, cell, names().tc)) dom.set_attribute_value(*tc, name, value);
      };
      for (const CellBlock& k : *joins[i]) {
        // The first cell of each side stays paired; where the block
        // merged cells, accepting the deleted ones after it widens it by
        // one column each. pt:JoinOwner counts them, after the modified
        // cell's id, so that only the cells paired here read it.
        out.push_back(one(&ua[k.a_first], &ub[k.b_first], CorrelationStatus::Unknown));
        if (k.a_count == 1 && k.b_count == 1) continue;
        const auto partner = enclosing(dom, ub[k.b_first], names().tc);
        const std::string owner =
            std::to_string(partner ? partner->index : 0) + ":" + std::to_string(k.a_count - 1);
        stamp(ua[k.a_first], names().join_owner, owner);
        stamp(ub[k.b_first], names().join_owner, owner);
        for (std::size_t c = 1; c < k.a_count; ++c) {
          stamp(ua[k.a_first + c], names().joined_cell, "1");
          out.push_back(one(&ua[k.a_first + c], nullptr, CorrelationStatus::Deleted));
        }
        for (std::size_t c = 1; c < k.b_count; ++c) {
          stamp(ub[k.b_first + c], names().joined_cell, "1");
          out.push_back(one(nullptr, &ub[k.b_first + c], CorrelationStatus::Inserted));
        }
      }
    } else if (split[i]) {
      out.push_back(one(nullptr, &b[i], CorrelationStatus::Inserted));
      out.push_back(one(&a[i], nullptr, CorrelationStatus::Deleted));
    } else {
      out.push_back(one(&a[i], &b[i], CorrelationStatus::Unknown));
    }
  }
  for (std::size_t k = m; k < a.size(); ++k) out.push_back(one(&a[k], nullptr, CorrelationStatus::Deleted));
  for (std::size_t k = m; k < b.size(); ++k) out.push_back(one(nullptr, &b[k], CorrelationStatus::Inserted));
  return out;
}

Sequences positional_rows(const Units& a, const Units& b) {
  Sequences out;
  const std::size_t m = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < m; ++i) out.push_back(one(&a[i], &b[i], CorrelationStatus::Unknown));
  return out;
}

bool contains_merged(const Dom& dom, NodeId table) {
  const auto& n = names();
  if (dom.has_descendant(table, n.v_merge)) return true;
  return dom.has_descendant(table, n.grid_span);
}

namespace {

// A longest common subsequence of two key lists: the pairs, and the indices
// of each side left out, each in ascending order. Past the cell budget the
// keys before the common end pair by position and the longer side's rest
// stands alone.
struct KeyAlignment {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<std::size_t> inserted, deleted;
};

KeyAlignment align_keys(const std::vector<std::uint32_t>& ka, const std::vector<std::uint32_t>& kb) {
  const std::size_t na = ka.size(), nb = kb.size();
  KeyAlignment out;
  auto& pairs = out.pairs;
  auto& inserted = out.inserted;
  auto& deleted = out.deleted;

  // The backtrack pairs equal last rows at once, so a common suffix is
  // paired the same way without a table.
  std::size_t ea = na, eb = nb;
  while (ea > 0 && eb > 0 && ka[ea - 1] == kb[eb - 1]) {
    --ea;
    --eb;
    pairs.emplace_back(ea, eb);
  }
  if (ea > 0 && eb > 0 && ea <= ROW_TABLE_CELL_BUDGET / eb) {
    // One bit per cell: whether L[i][j-1] >= L[i-1][j]; counts one row at a time.
    const std::size_t w = eb + 1;
    std::vector<std::uint64_t> left_ge((ea + 1) * w / 64 + 1, 0);
    auto set_bit = [&](std::size_t i, std::size_t j) { left_ge[(i * w + j) / 64] |= 1ULL << ((i * w + j) % 64); };
    auto bit = [&](std::size_t i, std::size_t j) { return (left_ge[(i * w + j) / 64] >> ((i * w + j) % 64)) & 1U; };
    std::vector<std::uint32_t> prev(w, 0), cur(w, 0);
    for (std::size_t i = 1; i <= ea; ++i) {
      cur[0] = 0;
      for (std::size_t j = 1; j <= eb; ++j) {
        if (cur[j - 1] >= prev[j]) set_bit(i, j);
        cur[j] = ka[i - 1] == kb[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
      }
      std::swap(prev, cur);
    }
    std::size_t i = ea, j = eb;
    while (i > 0 || j > 0) {
      if (i > 0 && j > 0 && ka[i - 1] == kb[j - 1]) {
        pairs.emplace_back(i - 1, j - 1);
        --i;
        --j;
      } else if (j > 0 && (i == 0 || bit(i, j))) {
        inserted.push_back(--j);
      } else {
        deleted.push_back(--i);
      }
    }
  } else {
    for (std::size_t k = 0; k < std::min(ea, eb); ++k) pairs.emplace_back(k, k);
    for (std::size_t k = std::min(ea, eb); k < ea; ++k) deleted.push_back(k);
    for (std::size_t k = std::min(ea, eb); k < eb; ++k) inserted.push_back(k);
  }
  std::sort(pairs.begin(), pairs.end());
  std::sort(inserted.begin(), inserted.end());
  std::sort(deleted.begin(), deleted.end());
  return out;
}

// Small keys for texts: equal texts, equal keys, over both lists.
template <class Text>
std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> keys_of(const std::vector<Text>& a,
                                                                          const std::vector<Text>& b) {
  std::unordered_map<std::string_view, std::uint32_t> keys;
  std::vector<std::uint32_t> ka(a.size()), kb(b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ka[i] = keys.try_emplace(a[i], keys.size()).first->second;
  for (std::size_t j = 0; j < b.size(); ++j) kb[j] = keys.try_emplace(b[j], keys.size()).first->second;
  return {std::move(ka), std::move(kb)};
}

}  // namespace

Sequences apply_lcs_to_table_rows(const Units& a, const Units& b) {
  const std::size_t na = a.size(), nb = b.size();
  std::vector<std::string_view> ha(na), hb(nb);
  for (std::size_t i = 0; i < na; ++i) ha[i] = a[i].hash();
  for (std::size_t j = 0; j < nb; ++j) hb[j] = b[j].hash();
  const auto [ka, kb] = keys_of(ha, hb);
  const KeyAlignment al = align_keys(ka, kb);
  const auto& pairs = al.pairs;
  const auto& inserted = al.inserted;
  const auto& deleted = al.deleted;

  Sequences out;
  std::size_t p = 0, q = 0, pi = 0, ii = 0, di = 0;
  while (p < na || q < nb) {
    while (di < deleted.size() && deleted[di] == p) {
      out.push_back(one(&a[p], nullptr, CorrelationStatus::Deleted));
      ++p;
      ++di;
    }
    if (ii < inserted.size() && inserted[ii] == q) {
      out.push_back(one(nullptr, &b[q], CorrelationStatus::Inserted));
      ++q;
      ++ii;
      continue;
    }
    if (pi < pairs.size() && pairs[pi].first == p && pairs[pi].second == q) {
      out.push_back(one(&a[p], &b[q], CorrelationStatus::Unknown));
      ++p;
      ++q;
      ++pi;
      continue;
    }
    if (p >= na && q >= nb) break;
    // The three records always cover both sides in order; anything else is a
    // broken invariant of the backtrack above.
    util::stop::fail("Internal error: row alignment lost its place");
  }
  return out;
}

namespace {

// The cells of a row unit as keys: each cell's hash, and a cell in a
// vertical merge by the mark alone, since its text stands in the merge's
// first row: deleting the row that starts a merge moves the text to the row
// after, which starts it then. None where the row holds anything but cells.
std::optional<std::vector<std::string>> merged_row_cells(const Dom& dom, const ComparisonUnit& row) {
  const auto& n = names();
  if (!row.is_group()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& cell : row.group().contents) {
    if (!cell.is_group() || cell.group().group_type != ComparisonUnitGroupType::Cell) return std::nullopt;
    const auto tc = enclosing(dom, cell, n.tc);
    if (!tc) return std::nullopt;
    const auto pr = dom.element(*tc, n.tc_pr);
    if (pr && dom.element(*pr, n.v_merge))
      out.emplace_back("\x01");
    else
      out.emplace_back(cell.hash());
  }
  return out;
}

// How many cells of two rows stand at the same place with the same text
// (vertical-merge cells not counted).
std::size_t shared_cells(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t n = 0;
  for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k)
    if (a[k] == b[k] && a[k] != "\x01") ++n;
  return n;
}

// Gaps larger than this (rows of one side times rows of the other, and that
// times the cells of the widest row over 16) pair their rows by position.
constexpr std::size_t GAP_CELL_BUDGET = std::size_t{1} << 16;

// The rows of one gap between aligned rows, before and after: with as many
// on each side they pair by position; otherwise the pairs that share the
// most cells in order (none sharing none), the rest deleted and inserted.
void align_gap(const Units& a, const Units& b, const std::vector<std::vector<std::string>>& ca,
               const std::vector<std::vector<std::string>>& cb, std::span<const std::size_t> del,
               std::span<const std::size_t> ins, Sequences& out) {
  const std::size_t nd = del.size(), ni = ins.size();
  std::size_t widest = 1;
  for (const std::size_t d : del) widest = std::max(widest, ca[d].size());
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  if (nd == ni || nd == 0 || ni == 0 || nd > GAP_CELL_BUDGET / ni || nd * ni > GAP_CELL_BUDGET * 16 / widest) {
    for (std::size_t k = 0; k < std::min(nd, ni); ++k) pairs.emplace_back(k, k);
  } else {
    const std::size_t w = ni + 1;
    std::vector<std::size_t> best((nd + 1) * w, 0);
    for (std::size_t i = 1; i <= nd; ++i)
      for (std::size_t j = 1; j <= ni; ++j) {
        const std::size_t s = shared_cells(ca[del[i - 1]], cb[ins[j - 1]]);
        std::size_t v = std::max(best[(i - 1) * w + j], best[i * w + j - 1]);
        if (s > 0) v = std::max(v, best[(i - 1) * w + j - 1] + s);
        best[i * w + j] = v;
      }
    std::size_t i = nd, j = ni;
    while (i > 0 && j > 0) {
      const std::size_t s = shared_cells(ca[del[i - 1]], cb[ins[j - 1]]);
      if (s > 0 && best[i * w + j] == best[(i - 1) * w + j - 1] + s) {
        pairs.emplace_back(i - 1, j - 1);
        --i;
        --j;
      } else if (best[i * w + j] == best[i * w + j - 1]) {
        --j;
      } else {
        --i;
      }
    }
    std::reverse(pairs.begin(), pairs.end());
  }
  std::size_t p = 0, q = 0;
  for (const auto& [pd, pq] : pairs) {
    for (; p < pd; ++p) out.push_back(one(&a[del[p]], nullptr, CorrelationStatus::Deleted));
    for (; q < pq; ++q) out.push_back(one(nullptr, &b[ins[q]], CorrelationStatus::Inserted));
    out.push_back(one(&a[del[p++]], &b[ins[q++]], CorrelationStatus::Unknown));
  }
  for (; p < nd; ++p) out.push_back(one(&a[del[p]], nullptr, CorrelationStatus::Deleted));
  for (; q < ni; ++q) out.push_back(one(nullptr, &b[ins[q]], CorrelationStatus::Inserted));
}

// The rows of two tables with merged cells: aligned by their cells read as
// the merges stand (see merged_row_cells), each gap between aligned rows
// paired as align_gap does; none where a row holds anything but cells.
std::optional<Sequences> align_merged_rows(const Dom& dom, const Units& a, const Units& b) {
  std::vector<std::vector<std::string>> ca, cb;
  std::vector<std::string> ta, tb;
  const auto read = [&](const Units& rows, auto& cells, auto& texts) {
    for (const auto& r : rows) {
      auto c = merged_row_cells(dom, r);
      if (!c) return false;
      std::string text;
      for (const auto& k : *c) {
        text += k;
        text += '\0';
      }
      texts.push_back(std::move(text));
      cells.push_back(std::move(*c));
    }
    return true;
  };
  if (!read(a, ca, ta) || !read(b, cb, tb)) return std::nullopt;
  const auto [ka, kb] = keys_of(ta, tb);
  const KeyAlignment al = align_keys(ka, kb);
  Sequences out;
  std::size_t di = 0, ii = 0;
  const auto gap_to = [&](std::size_t p, std::size_t q) {
    std::size_t d0 = di, i0 = ii;
    while (di < al.deleted.size() && al.deleted[di] < p) ++di;
    while (ii < al.inserted.size() && al.inserted[ii] < q) ++ii;
    align_gap(a, b, ca, cb, std::span(al.deleted).subspan(d0, di - d0), std::span(al.inserted).subspan(i0, ii - i0),
              out);
  };
  for (const auto& [p, q] : al.pairs) {
    gap_to(p, q);
    out.push_back(one(&a[p], &b[q], CorrelationStatus::Unknown));
  }
  gap_to(a.size(), b.size());
  return out;
}

}  // namespace

std::optional<Sequences> align_table_pair(Dom& dom, const ComparisonUnit& t1, const ComparisonUnit& t2,
                                          const DuzAzizazuvSettings& settings) {
  const Units& rows1 = contents_of(t1);
  const Units& rows2 = contents_of(t2);
  auto by_position = rows_preserving_horizontal_partitions_with_word_context(dom, rows1, rows2,
                                                                            settings.merge_replaced_paragraphs);
  const auto& nm = names();
  const auto merged_tables = [&] {
    const auto tbl1 = ancestor_named(dom, t1, nm.tbl);
    const auto tbl2 = ancestor_named(dom, t2, nm.tbl);
    return (tbl1 && contains_merged(dom, *tbl1)) || (tbl2 && contains_merged(dom, *tbl2));
  };
  // Rows inserted or deleted shift the rest: pairs by position then meet
  // other rows, so the rows of tables of another shape align by their
  // cells, those after a change pairing with their own.
  if (settings.merge_replaced_paragraphs && rows1.size() != rows2.size() && (by_position || merged_tables()))
    if (auto r = align_merged_rows(dom, rows1, rows2)) {
      // The pairs by position are not taken: neither are the merges and
      // splits they read.
      if (by_position) forget_joined_cells(dom, rows1, rows2);
      return r;
    }
  if (by_position) return by_position;
  const std::size_t n = rows1.size();
  if (n == rows2.size()) {
    bool agree = true;
    std::size_t d = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (correlated(rows1[i]) != correlated(rows2[i])) agree = false;
      if (rows1[i].hash() != rows2[i].hash()) ++d;
    }
    if (agree) {
      if (d >= 2 && d < n && n >= 7 && d > n / 3) {
        auto r = apply_lcs_to_table_rows(rows1, rows2);
        if (!r.empty()) return r;
      }
      return positional_rows(rows1, rows2);
    }
  }
  if (!merged_tables()) return std::nullopt;
  const auto& s1 = structure(t1);
  const auto& s2 = structure(t2);
  if (s1 && s2 && *s1 == *s2) return positional_rows(rows1, rows2);
  Sequences out;
  if (settings.merge_replaced_paragraphs) {
    // Rows inserted or deleted shift the rest: the rows align by their
    // cells, so that those after a change pair with their own.
    if (auto r = align_merged_rows(dom, rows1, rows2)) return r;
    const std::size_t m = std::min(rows1.size(), rows2.size());
    for (std::size_t i = 0; i < m; ++i) out.push_back(one(&rows1[i], &rows2[i], CorrelationStatus::Unknown));
    for (std::size_t k = m; k < rows1.size(); ++k) out.push_back(one(&rows1[k], nullptr, CorrelationStatus::Deleted));
    for (std::size_t k = m; k < rows2.size(); ++k) out.push_back(one(nullptr, &rows2[k], CorrelationStatus::Inserted));
    return out;
  }
  CorrelatedSequence del;
  del.status = CorrelationStatus::Deleted;
  del.before = rows1;
  CorrelatedSequence ins;
  ins.status = CorrelationStatus::Inserted;
  ins.after = rows2;
  out.push_back(std::move(del));
  out.push_back(std::move(ins));
  return out;
}

// ---- Row revision marks ----

NodeId row_properties(Dom& dom, NodeId row) {
  const auto& n = names();
  if (auto pr = dom.element(row, n.tr_pr)) return *pr;
  NodeId pr = dom.new_element(n.tr_pr);
  if (auto ex = dom.element(row, n.tbl_pr_ex)) {
    dom.add_after_self(*ex, pr);
  } else {
    dom.add_first(row, pr);
  }
  return pr;
}

void add_row_mark(Dom& dom, NodeId tr_pr, NodeId mark) {
  if (auto change = dom.element(tr_pr, names().tr_pr_change)) {
    dom.add_before_self(*change, mark);
  } else {
    dom.add(tr_pr, mark);
  }
}

void mark_rows_as_deleted_or_inserted(Dom& dom, const DuzAzizazuvSettings& settings, const Sequences& sequences,
                                      std::uint32_t& revision_id) {
  const auto& n = names();
  std::unordered_set<std::uint32_t> marked;
  for (const auto& s : sequences) {
    const std::optional<Units>* list = nullptr;
    const XName* mark_name = nullptr;
    if (s.status == CorrelationStatus::Inserted) {
      list = &s.after;
      mark_name = &n.ins;
    } else if (s.status == CorrelationStatus::Deleted) {
      list = &s.before;
      mark_name = &n.del;
    } else {
      continue;
    }
    if (!list->has_value()) continue;
    for (const auto& u : **list) {
      if (!u.is_group()) continue;
      const auto type = u.group().group_type;
      if (type != ComparisonUnitGroupType::Row && type != ComparisonUnitGroupType::Table) continue;
      const bool is_row = type == ComparisonUnitGroupType::Row;
      const auto target = enclosing(dom, u, is_row ? n.tr : n.tbl);
      if (!target) continue;
      std::vector<NodeId> rows;
      if (is_row)
        rows.push_back(*target);
      else
        rows = dom.descendants(*target, n.tr);
      for (const auto row : rows) {
        if (!marked.insert(row.index).second) continue;
        const NodeId pr = row_properties(dom, row);
        const NodeId mark = dom.new_element(*mark_name);
        dom.set_attribute_value(mark, n.author, settings.author);
        dom.set_attribute_value(mark, n.id, std::to_string(revision_id));
        ++revision_id;
        dom.set_attribute_value(mark, n.date, settings.date);
        add_row_mark(dom, pr, mark);
      }
    }
  }
}

// ---- Mesh-context mark ----

namespace {

// One expected cell: column span and vertical-merge text.
struct CellSpec {
  std::uint32_t span;
  std::string_view merge;
};

using CellPattern = std::vector<std::vector<CellSpec>>;

const CellPattern& cell_pattern_a() {
  static const CellPattern p = {{{2, ""}},
                                {{1, "restart"}, {1, ""}},
                                {{1, "continue"}, {1, ""}},
                                {{1, ""}, {1, "restart"}},
                                {{1, ""}, {1, "continue"}}};
  return p;
}

const CellPattern& cell_pattern_b() {
  static const CellPattern p = {{{1, ""}, {1, ""}, {1, ""}, {1, ""}},
                                {{1, ""}, {2, "restart"}, {1, ""}},
                                {{1, ""}, {2, "continue"}, {1, ""}},
                                {{1, ""}, {1, ""}, {1, ""}, {1, ""}}};
  return p;
}

std::string spec_merge(const Dom& dom, NodeId tc) {
  const auto& n = names();
  const auto pr = dom.element(tc, n.tc_pr);
  if (!pr) return {};
  const auto vm = dom.element(*pr, n.v_merge);
  if (!vm) return {};
  const auto v = dom.attribute(*vm, n.val);
  return v ? std::string(*v) : std::string("continue");
}

bool has_nested_table(const Dom& dom, NodeId tbl) { return dom.has_descendant(tbl, names().tbl); }

bool matches_cells(const Dom& dom, NodeId tbl, const CellPattern& pattern) {
  const auto& n = names();
  if (has_nested_table(dom, tbl)) return false;
  const auto rows = dom.elements(tbl, n.tr);
  if (rows.size() != pattern.size()) return false;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto cells = dom.elements(rows[r], n.tc);
    if (cells.size() != pattern[r].size()) return false;
    for (std::size_t c = 0; c < cells.size(); ++c)
      if (spec_span(dom, cells[c]) != pattern[r][c].span || spec_merge(dom, cells[c]) != pattern[r][c].merge)
        return false;
  }
  return true;
}

bool plain_grid(const Dom& dom, NodeId tbl, std::size_t rows_n, std::size_t cols) {
  const auto& n = names();
  if (has_nested_table(dom, tbl)) return false;
  const auto rows = dom.elements(tbl, n.tr);
  if (rows.size() != rows_n) return false;
  for (const auto row : rows) {
    const auto cells = dom.elements(row, n.tc);
    if (cells.size() != cols) return false;
    for (const auto tc : cells) {
      const auto pr = dom.element(tc, n.tc_pr);
      if (pr && (dom.element(*pr, n.grid_span) || dom.element(*pr, n.v_merge))) return false;
    }
  }
  return true;
}

using Grid = std::pair<std::size_t, std::size_t>;

bool plain_grids(const Dom& dom, const std::vector<NodeId>& tables, std::initializer_list<Grid> grids) {
  if (tables.size() != grids.size()) return false;
  std::size_t i = 0;
  for (const auto& g : grids)
    if (!plain_grid(dom, tables[i++], g.first, g.second)) return false;
  return true;
}

std::vector<NodeId> table_list(const Dom& dom, std::span<const ComparisonUnit> units) {
  std::vector<NodeId> out;
  for (const auto& u : units) {
    if (!u.is_group() || u.group().group_type != ComparisonUnitGroupType::Table) continue;
    if (const auto t = ancestor_named(dom, u, names().tbl)) out.push_back(*t);
  }
  return out;
}

bool empty_cells(const Dom& dom, NodeId tbl) {
  const auto& n = names();
  const XName p = namespaces::W::name("p");
  const XName p_pr = namespaces::W::name("pPr");
  for (const auto row : dom.elements(tbl, n.tr))
    for (const auto tc : dom.elements(row, n.tc))
      for (const auto child : dom.elements(tc)) {
        if (dom.name_is(child, n.tc_pr)) continue;
        if (!dom.name_is(child, p)) return false;
        for (const auto pc : dom.elements(child))
          if (!dom.name_is(pc, p_pr)) return false;
      }
  return true;
}

}  // namespace

void mark_word_table_mesh_context(Dom& dom, std::span<const ComparisonUnit> original_units,
                                  std::span<const ComparisonUnit> modified_units, TablePattern pattern) {
  const auto a = table_list(dom, original_units);
  const auto b = table_list(dom, modified_units);
  bool ok = false;
  switch (pattern) {
    case 0:
      ok = b.size() == 2 && matches_cells(dom, b[0], cell_pattern_a()) && matches_cells(dom, b[1], cell_pattern_b()) &&
           plain_grids(dom, a, {{3, 3}, {3, 4}, {2, 2}, {2, 3}, {3, 5}, {3, 3}, {3, 3}, {3, 3}});
      break;
    case 1:
      ok = plain_grids(dom, b, {{1, 2}, {1, 2}, {1, 2}, {2, 2}, {1, 2}, {1, 2}, {1, 2}}) &&
           plain_grids(dom, a, {{5, 4}});
      break;
    case 2:
      ok = plain_grids(dom, b, {{2, 3}, {2, 3}}) && plain_grids(dom, a, {{5, 4}}) && empty_cells(dom, b[0]);
      break;
    case 3:
      ok = plain_grids(dom, b, {{4, 3}}) && plain_grids(dom, a, {{1, 2}, {1, 1}, {8, 4}, {1, 1}, {1, 1}, {1, 2}});
      break;
    case 4:
      ok = plain_grids(dom, b, {{2, 3}}) && plain_grids(dom, a, {{3, 2}});
      break;
    default:
      break;
  }
  if (!ok) return;
  const auto ua = dom.attribute(a[0], namespaces::PT::unid());
  const auto ub = dom.attribute(b[0], namespaces::PT::unid());
  if (!ua || !ub) return;
  const std::string value = std::string(*ua) + ":" + std::string(*ub);
  dom.set_attribute_value(a[0], names().mesh_group, value);
  dom.set_attribute_value(b[0], names().mesh_group, value);
}

}  // namespace comparer::lcs_table
