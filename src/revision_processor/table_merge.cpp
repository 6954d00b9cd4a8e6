/*
 * Finds neighbouring tables that belong together and rebuilds the tree around the joined ones.
 * level_has_join spots the parents with a pair to join; merge_adjacent_tables rebuilds those,
 * groups a parent's elements into runs of equal keys and hands a run to join_run. There positions
 * are running sums of column widths from a left edge of 0: fix_widths measures cells on their own
 * table's grid, then build_row and place_cell turn those distances into column counts on the
 * merged grid. When join_run gives up on a run, its tables are moved over unjoined.
 */
#include "revision_processor/table_merge.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "revision_processor/deleted_cells.h"
#include "revision_processor/names.h"
#include "revision_processor/nodes.h"
#include "revision_processor/rebuild.h"
#include "revision_processor/table_keys.h"

namespace revision_processor {

namespace {

namespace n = names;
using rebuild::Plan;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

// A whole number: optional sign, then decimal digits, fitting 64 bits.
std::optional<std::int64_t> read_whole(std::string_view s) {
  // Negative numbers are built downwards from 0 and not negated at the end, so that the lowest
  // 64-bit value, which has no positive twin, still reads. A lone sign, a space or a decimal point
  // gives nothing.
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (neg) {
      // Tested before multiplying, since signed overflow is undefined. The division rounds towards
      // zero: at -922337203685477580 a digit 8 still passes, a 9 does not.
      if (v < (I64_MIN + d) / 10) return std::nullopt;
      v = v * 10 - d;
    } else {
      if (v > (I64_MAX - d) / 10) return std::nullopt;
      v = v * 10 + d;
    }
  }
  return v;
}

// Stops at the ends of the 64-bit range. Overflow needs two operands of the same sign, so the sign
// of b alone tells which end was passed.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? I64_MAX : I64_MIN;
  return r;
}

std::optional<std::int64_t> attr_whole(const Dom& dom, NodeId e, const XName& name) {
  auto v = dom.attribute(e, name);
  if (!v) return std::nullopt;
  return read_whole(*v);
}

// The w:val of the first named child of the row's first w:trPr.
std::optional<NodeId> row_grid_element(const Dom& dom, NodeId row, const XName& name) {
  auto trpr = dom.element(row, n::tr_pr());
  if (!trpr) return std::nullopt;
  return dom.element(*trpr, name);
}

// A missing element, a missing w:val and one that does not read all count as 0. max must not be
// negative, since clamp needs its bounds in order.
std::int64_t row_grid_count(const Dom& dom, NodeId row, const XName& name, std::int64_t max) {
  auto e = row_grid_element(dom, row, name);
  if (!e) return 0;
  auto v = attr_whole(dom, *e, n::val());
  if (!v) return 0;
  return std::clamp<std::int64_t>(*v, 0, max);
}

// Grid widths of a table: every w:gridCol of every w:tblGrid; nothing when
// one does not read.
std::optional<std::vector<std::int64_t>> grid_widths(const Dom& dom, NodeId tbl) {
  std::vector<std::int64_t> out;
  for (NodeId grid : dom.elements(tbl, n::tbl_grid())) {
    for (NodeId col : dom.elements(grid, n::grid_col())) {
      auto w = attr_whole(dom, col, n::w_attr());
      if (!w) return std::nullopt;
      out.push_back(*w);
    }
  }
  return out;
}

// Right edges as running sums: widths 100, 200, 300 give 100, 300, 600. The left edge 0 is not in
// the list; callers that need it put it in front.
std::vector<std::int64_t> edges_of(const std::vector<std::int64_t>& widths) {
  std::vector<std::int64_t> out;
  std::int64_t run = 0;
  for (std::int64_t w : widths) {
    run = sat_add(run, w);
    out.push_back(run);
  }
  return out;
}

bool is_marker(const XName& nm) {
  return is_comment_or_bookmark_range_marker(nm) || nm == n::perm_start() || nm == n::perm_end() ||
         nm == n::w("proofErr");
}

// Tables whose rows and cells all stand as direct children (markers between
// rows allowed) can be joined.
bool joinable_shape(const Dom& dom, NodeId tbl) {
  for (NodeId c : dom.elements(tbl)) {
    const XName& nm = dom.name_ref(c);
    if (nm == n::tbl_pr() || nm == n::tbl_grid() || is_marker(nm)) continue;
    if (!(nm == n::tr())) return false;
    // Cells are not searched inside, so a nested table does not matter. A w:tc below another child
    // of the row, such as a content control, rules the table out, since build_row places only
    // direct w:tc children.
    for (NodeId k : dom.elements(c)) {
      if (dom.name_ref(k) == n::tc()) continue;
      if (element_or_desc_has_name::walk(dom, k, n::tc())) return false;
    }
  }
  return true;
}

bool is_dxa_width(const Dom& dom, NodeId tcw) {
  auto t = dom.attribute(tcw, n::type());
  return !t || *t == "dxa";
}

std::size_t edge_index(const std::vector<std::int64_t>& edges, std::int64_t at) {
  return static_cast<std::size_t>(std::lower_bound(edges.begin(), edges.end(), at) - edges.begin());
}

// Places cell c (of a width-fixed copy) on the merged grid.
NodeId place_cell(Dom& dom, NodeId c, std::optional<std::int64_t> width, std::int64_t offset,
                  const std::vector<std::int64_t>& edges) {
  if (!width) return dom.clone_subtree(c);
  const std::size_t start = edge_index(edges, offset);
  if (start >= edges.size()) return dom.clone_subtree(c);
  std::int64_t span = static_cast<std::int64_t>(edges.size() - 1 - start);
  // Takes the first edge at least width away from the start. With edges 0, 100, 200, 300, offset
  // 100 and width 200 the distances are 0, 100, 200, so the span is 2. If no edge is that far, the
  // span set above runs to the last one.
  for (std::size_t k = 0; start + k < edges.size(); ++k) {
    if (edges[start + k] - edges[start] >= *width) {
      span = static_cast<std::int64_t>(k);
      break;
    }
  }
  // A cell always covers at least one column.
  span = std::max<std::int64_t>(span, 1);
  std::vector<NodeId> props;
  for (NodeId pr : dom.elements(c, n::tc_pr())) {
    for (NodeId k : dom.elements(pr)) {
      if (!(dom.name_ref(k) == n::grid_span())) props.push_back(dom.clone_subtree(k));
    }
  }
  // A missing w:gridSpan already means one column, so only wider cells get the element.
  if (span != 1) {
    NodeId gs = dom.new_element(n::grid_span());
    dom.set_attribute_value(gs, n::val(), std::to_string(span));
    props.push_back(gs);
  }
  // The new w:gridSpan was appended last, but the schema fixes the order of w:tcPr children. The
  // stable sort leaves children of equal rank as they stood.
  if (props.size() >= 2) {
    std::stable_sort(props.begin(), props.end(),
                     [&](NodeId a, NodeId b) { return order_tc_pr(dom.name_ref(a)) < order_tc_pr(dom.name_ref(b)); });
  }
  NodeId tcpr = dom.new_element(n::tc_pr());
  for (NodeId p : props) dom.add(tcpr, p);
  NodeId cell = dom.new_element(n::tc());
  dom.add(cell, tcpr);
  for (NodeId k : dom.elements(c)) {
    if (!(dom.name_ref(k) == n::tc_pr())) dom.add(cell, dom.clone_subtree(k));
  }
  return cell;
}

void set_grid_count(Dom& dom, NodeId trpr_copy, const XName& name, std::int64_t value) {
  auto e = dom.element(trpr_copy, name);
  if (e) dom.set_attribute_value(*e, n::val(), std::to_string(value));
}

// Builds the joined row for row r of a width-fixed copy of a table.
NodeId build_row(Dom& dom, NodeId r, const std::vector<NodeId>& exceptions, const std::vector<std::int64_t>& own_edges0,
                 const std::vector<std::int64_t>& edges, const std::unordered_map<NodeId, std::int64_t>& cell_widths) {
  NodeId row = rebuild::shallow_copy(dom, r);
  const bool new_ex = !exceptions.empty();
  // Goes in first, as the schema wants w:tblPrEx ahead of w:trPr. The loop then skips the row's
  // own one, so that the row does not end up with two.
  if (new_ex) dom.add(row, row_tbl_pr_ex(dom, r, exceptions));
  // own_edges0 starts with 0, so it has one entry more than the table has columns. Limiting after
  // to cols - before keeps the lookups below inside the list.
  const std::int64_t cols = static_cast<std::int64_t>(own_edges0.size()) - 1;
  const std::int64_t before = row_grid_count(dom, r, n::grid_before(), cols);
  const std::int64_t after = row_grid_count(dom, r, n::grid_after(), cols - before);
  std::int64_t offset = own_edges0[static_cast<std::size_t>(before)];
  for (NodeId k : dom.elements(r)) {
    const XName& nm = dom.name_ref(k);
    if (nm == n::tbl_pr_ex() && new_ex) continue;
    if (nm == n::tc()) {
      std::optional<std::int64_t> width;
      if (auto it = cell_widths.find(k); it != cell_widths.end()) width = it->second;
      dom.add(row, place_cell(dom, k, width, offset, edges));
      // Moves by the width on the table's own grid, so the next cell is looked up where it stood
      // before the join. A cell without a width leaves the offset alone, just as fix_widths leaves
      // its cursor.
      if (width) offset = sat_add(offset, *width);
      continue;
    }
    NodeId copy = dom.clone_subtree(k);
    if (nm == n::tr_pr()) {
      // The same distance, counted in merged columns: w:gridBefore 1 over a first column of 100
      // becomes 2 when the merged edges are 0, 50, 100, 200.
      if (before > 0) {
        set_grid_count(dom, copy, n::grid_before(),
                       static_cast<std::int64_t>(edge_index(edges, own_edges0[static_cast<std::size_t>(before)])));
      }
      // Counted up to this table's own right edge, not the merged grid's. Own edges 0, 100, 200,
      // 300 with w:gridAfter 1 end the row at 200; on merged edges 0, 100, 200, 250, 300 that is
      // index 2 and the total is index 4, so 2 is written.
      if (after > 0) {
        const std::size_t end_at = edge_index(edges, own_edges0[static_cast<std::size_t>(cols - after)]);
        const std::size_t total_at = edge_index(edges, own_edges0.back());
        set_grid_count(dom, copy, n::grid_after(), static_cast<std::int64_t>(total_at - std::min(end_at, total_at)));
      }
    }
    dom.add(row, copy);
  }
  return row;
}

// Joins a run of tables; nothing when the run cannot be joined.
std::optional<NodeId> join_run(Dom& dom, const std::vector<NodeId>& run, bool full_key) {
  std::vector<std::vector<std::int64_t>> widths;
  std::vector<std::int64_t> merged;
  // Shapes and widths of the whole run are checked before a node is built, so giving up here
  // leaves nothing half done.
  for (NodeId t : run) {
    if (!joinable_shape(dom, t)) return std::nullopt;
    auto w = grid_widths(dom, t);
    if (!w) return std::nullopt;  // gridCol w:w must be an integer
    for (std::int64_t e : edges_of(*w)) merged.push_back(e);
    widths.push_back(std::move(*w));
  }
  std::sort(merged.begin(), merged.end());
  merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
  // Widths 100, 200 in one table and 150, 150 in the next have the edges 100, 300 and 150, 300.
  // Merged they are 0, 100, 150, 300, which become columns of 100, 50 and 150.
  std::vector<std::int64_t> edges{0};
  for (std::int64_t e : merged) {
    if (e > 0 || edges.size() > 1) edges.push_back(e);
  }
  // Edges at or below zero do not make columns: keep the list ascending from 0.
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  if (!std::is_sorted(edges.begin(), edges.end())) return std::nullopt;

  NodeId tbl = dom.new_element(n::tbl());
  // The first table's properties serve the whole joined table; with full keys, a later table's
  // differences go onto its rows as exceptions.
  for (NodeId pr : dom.elements(run.front(), n::tbl_pr())) dom.add(tbl, dom.clone_subtree(pr));
  NodeId grid = dom.new_element(n::tbl_grid());
  for (std::size_t i = 1; i < edges.size(); ++i) {
    NodeId col = dom.new_element(n::grid_col());
    dom.set_attribute_value(col, n::w_attr(), std::to_string(edges[i] - edges[i - 1]));
    dom.add(grid, col);
  }
  dom.add(tbl, grid);
  for (std::size_t i = 0; i < run.size(); ++i) {
    std::vector<NodeId> exceptions;
    if (full_key && i > 0) exceptions = own_tbl_pr_ex(dom, run.front(), run[i]);
    // fix_widths writes into the table and keys its result by cell, so it gets a copy, and the
    // rows passed to build_row must come from that same copy.
    NodeId copy = dom.clone_subtree(run[i]);
    const auto cell_widths = fix_widths(dom, copy, widths[i]);
    std::vector<std::int64_t> own_edges0{0};
    for (std::int64_t e : edges_of(widths[i])) own_edges0.push_back(e);
    for (NodeId k : dom.elements(copy)) {
      const XName& nm = dom.name_ref(k);
      if (nm == n::tr()) {
        dom.add(tbl, build_row(dom, k, exceptions, own_edges0, edges, cell_widths));
      } else if (!(nm == n::tbl_pr() || nm == n::tbl_grid())) {
        dom.add(tbl, dom.clone_subtree(k));
      }
    }
  }
  return tbl;
}

// True when a pair of node's element children is to be joined.
bool level_has_join(const Dom& dom, NodeId node, bool full_key) {
  if (!dom.is_element(node)) return false;
  // Only tables have keys, and a join needs two of them next to each other
  // among the element children: most levels have none, and are answered
  // without building keys.
  {
    bool prev_table = false, adjacent = false;
    for (NodeId c : dom.children(node)) {
      if (!dom.is_element(c)) continue;
      const bool table = dom.name_ref(c) == n::tbl();
      if (table && prev_table) {
        adjacent = true;
        break;
      }
      prev_table = table;
    }
    if (!adjacent) return false;
  }
  std::string prev;
  bool prev_marks = false;
  bool first = true;
  for (NodeId c : dom.elements(node)) {
    std::string key = table_merge_key(dom, c, full_key);
    if (full_key) {
      if (!first && !key.empty() && key == prev) return true;
    } else if (key.empty()) {
      prev_marks = false;
    } else {
      // One marked table of the pair is enough. The answer kept for the previous table is tried
      // first, which can save a walk through this one.
      if (!first && key == prev && prev_marks) return true;
      const bool marks = table_has_revision_marks(dom, c);
      if (!first && key == prev && marks) return true;
      prev_marks = marks;
    }
    prev = std::move(key);
    first = false;
  }
  return false;
}

}  // namespace

bool table_has_revision_marks(const Dom& dom, NodeId node) {
  for (const XName& nm : {n::ins(), n::del(), n::move_from(), n::move_to(), n::cell_ins(), n::cell_del()}) {
    if (element_or_desc_has_name::walk(dom, node, nm)) return true;
  }
  return false;
}

// Only the later table of a pair is marked, so the first of several stays without a mark. The mark
// is an attribute on w:tbl and would be written out with the part if it were not cleared.
void mark_tables_standing_apart(Dom& dom, NodeId root) {
  if (!dom.is_element(root)) return;
  for (NodeId t : dom.descendants(root, n::tbl())) {
    const auto previous = dom.previous_element(t);
    if (!previous || !(dom.name_ref(*previous) == n::tbl())) continue;
    dom.set_attribute_value(t, standing_apart_mark(), "1");
  }
}

void clear_standing_apart_marks(Dom& dom, NodeId root) {
  if (!dom.is_element(root)) return;
  for (NodeId t : dom.descendants(root, n::tbl()))
    if (dom.attribute(t, standing_apart_mark())) dom.set_attribute_value(t, standing_apart_mark(), std::nullopt);
}

bool subtree_needs_adjacent_table_merge::walk(const Dom& dom, NodeId node, bool full_key) {
  const rebuild::SubtreeFlags flags(dom, node, [&](NodeId x) { return level_has_join(dom, x, full_key); });
  return flags.at(node);
}

std::unordered_map<NodeId, std::int64_t> fix_widths(Dom& dom, NodeId table, const std::vector<std::int64_t>& widths) {
  std::unordered_map<NodeId, std::int64_t> out;
  const std::int64_t cols = static_cast<std::int64_t>(widths.size());
  for (NodeId row : dom.elements(table, n::tr())) {
    // cursor is the last column taken so far, hence the -1. With widths 100, 200, 300 and no
    // w:gridBefore, a cell of span 2 covers columns 0 and 1 and gets 300; the cursor moves to 1
    // and the next cell starts at column 2.
    std::int64_t cursor = row_grid_count(dom, row, n::grid_before(), cols) - 1;
    for (NodeId cell : dom.elements(row, n::tc())) {
      auto tcpr = dom.element(cell, n::tc_pr());
      if (!tcpr) continue;
      auto tcw = dom.element(*tcpr, n::tc_w());
      if (!tcw || !dom.attribute(*tcw, n::w_attr())) continue;
      std::int64_t span = 1;
      if (auto gs = dom.element(*tcpr, n::grid_span())) {
        if (auto v = attr_whole(dom, *gs, n::val())) span = *v;
      }
      span = std::clamp<std::int64_t>(span, 1, std::max<std::int64_t>(cols, 1));
      std::int64_t width = 0;
      const std::int64_t from = std::max<std::int64_t>(sat_add(cursor, 1), 0);
      // Columns past the end of the grid add nothing; with an empty grid the loop does not run and
      // the width is 0.
      const std::int64_t to = std::min<std::int64_t>(sat_add(cursor, span), cols - 1);
      for (std::int64_t i = from; i <= to; ++i) width = sat_add(width, widths[static_cast<std::size_t>(i)]);
      if (is_dxa_width(dom, *tcw)) dom.set_attribute_value(*tcw, n::w_attr(), std::to_string(width));
      out[cell] = width;
      cursor = sat_add(cursor, span);
    }
  }
  return out;
}

NodeId merge_adjacent_tables(Dom& dom, NodeId node, bool full_key) {
  if (!dom.is_element(node)) return node;
  // A join needs two tables side by side among one level's elements: with
  // no such pair anywhere there is nothing to join.
  bool any_pair = false;
  for (NodeId t : dom.descendants(node, n::tbl())) {
    const auto next = dom.next_element(t);
    if (next && dom.name_ref(*next) == n::tbl()) {
      any_pair = true;
      break;
    }
  }
  if (!any_pair) return node;
  const rebuild::SubtreeFlags needs(dom, node, [&](NodeId x) { return level_has_join(dom, x, full_key); });
  auto enter = [&](NodeId x) -> Plan {
    if (!dom.is_element(x) || !needs.at(x)) return rebuild::kept(dom, x, node);
    NodeId built = rebuild::shallow_copy(dom, x);
    if (!dom.element(x, n::tbl())) return rebuild::children_into(dom, x, built);
    const std::vector<NodeId> kids = dom.elements(x);
    std::vector<std::string> keys;
    keys.reserve(kids.size());
    for (NodeId k : kids) keys.push_back(table_merge_key(dom, k, full_key));
    // Groups consecutive equal keys: A, A, empty, B gives runs of 2, 1 and 1. Neighbours with
    // empty keys form a run too, but it is not joined.
    for (std::size_t g = 0; g < kids.size();) {
      std::size_t end = g + 1;
      while (end < kids.size() && keys[end] == keys[g]) ++end;
      const std::vector<NodeId> run(kids.begin() + static_cast<std::ptrdiff_t>(g),
                                    kids.begin() + static_cast<std::ptrdiff_t>(end));
      bool join = !keys[g].empty() && run.size() > 1;
      if (join && !full_key) {
        // One mark carries the whole run. The pairwise test in level_has_join agrees with this,
        // because a marked table in a run of two or more has a neighbour with the same key.
        join = std::any_of(run.begin(), run.end(), [&](NodeId t) { return table_has_revision_marks(dom, t); });
      }
      std::optional<NodeId> joined = join ? join_run(dom, run, full_key) : std::nullopt;
      if (joined) {
        dom.add(built, *joined);
      } else {
        // The originals are moved, not copied, so the old tree loses them and the caller must go
        // on with the returned node.
        for (NodeId k : run) {
          dom.remove(k);
          dom.add(built, k);
        }
      }
      g = end;
    }
    return rebuild::finished({built});
  };
  auto leave = [&](NodeId, NodeId built, std::vector<NodeId>&& collected, int) {
    return rebuild::default_leave(built, std::move(collected));
  };
  auto out = rebuild::run(dom, node, enter, leave);
  return out.empty() ? node : out.front();
}

}  // namespace revision_processor
