/*
 * Collects the tables under a document body with the paragraph ids and text of their cells.
 * body_tables first maps each listed paragraph to its nearest enclosing cell, then goes through
 * the tables and looks their cells up in that map. own_descendants keeps the rows and cells of a
 * nested table out of the outer one.
 */
#include "inspect/tables.h"

#include <optional>
#include <string_view>
#include <unordered_map>

#include "inspect/project.h"
#include "namespaces.h"

namespace inspect::tables {

namespace {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;
using namespaces::W;

// Elements named `want` below `from` whose nearest ancestor named `stop`
// (when want is a row: the table; when a cell: the row) is `from`: a
// pre-order walk that does not enter elements named `stop`.
std::vector<NodeId> own_descendants(const Dom& dom, NodeId from, const XName& want, const XName& stop) {
  std::vector<NodeId> out;
  std::vector<NodeId> stack;
  // Only the children of from are pushed, never from itself: it may carry the stop name, as a
  // table does when its rows are sought, and would end the walk at once.
  const auto top = dom.children(from);
  // Pushed in reverse so that the first child is popped first, which keeps the result in document
  // order.
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back(*it);
  while (!stack.empty()) {
    const NodeId cur = stack.back();
    stack.pop_back();
    const auto& nd = dom.node(cur);
    if (!nd.is_element()) continue;
    if (nd.name() == stop) continue;
    if (nd.name() == want) out.push_back(cur);
    const auto kids = nd.children();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

bool is_header_row(const Dom& dom, NodeId row) {
  static const XName tbl_header = W::name("tblHeader");
  const auto tr_pr = dom.element(row, W::tr_pr());
  if (!tr_pr) return false;
  const auto kids = dom.elements(*tr_pr);
  if (kids.empty() || !dom.name_is(kids.front(), tbl_header)) return false;
  const auto val = dom.attribute(kids.front(), W::val());
  // A marker without w:val counts as on; only the exact spellings 0, off and false turn it off.
  return !val || (*val != "0" && *val != "off" && *val != "false");
}

}  // namespace

std::vector<Table> body_tables(const Dom& dom, NodeId body) {
  const XName tc = W::tc();
  const XName tr = W::tr();
  const XName tbl = W::tbl();
  static const XName tbl_grid = W::name("tblGrid");
  static const XName grid_col = W::name("gridCol");
  static const XName w_w = W::name("w");

  // Paragraph lists by nearest cell, from the body's paragraph selection.
  std::unordered_map<NodeId, std::vector<std::pair<std::size_t, NodeId>>> by_cell;
  const auto paras = body_paragraph_nodes(dom, body);
  for (std::size_t i = 0; i < paras.size(); ++i) {
    // Climbs to the first w:tc and stops, so a paragraph in a nested table belongs to the inner
    // cell alone. One outside any cell runs out of parents and is not recorded.
    for (NodeId cur = paras[i];;) {
      const auto parent = dom.parent(cur);
      if (!parent) break;
      cur = *parent;
      if (dom.is_element(cur) && dom.name_ref(cur) == tc) {
        by_cell[cur].emplace_back(i, paras[i]);
        break;
      }
    }
  }

  std::vector<Table> out;
  const auto tables = dom.descendants(body, tbl);
  out.reserve(tables.size());
  for (std::size_t index = 0; index < tables.size(); ++index) {
    const NodeId t = tables[index];
    Table table;
    table.index = index;
    const auto rows = own_descendants(dom, t, tr, tbl);
    bool leading = true;
    for (const NodeId row : rows) {
      // Counting ends for good at the first row that fails the test: yes, yes, no, yes gives 2.
      if (leading && is_header_row(dom, row)) {
        ++table.header_rows;
      } else {
        leading = false;
      }
      std::vector<TableCell> cells;
      for (const NodeId cell : own_descendants(dom, row, tc, tr)) {
        TableCell c;
        // A cell not in the map keeps empty ids and text, as happens in a text box, whose
        // paragraphs the list leaves out.
        if (const auto it = by_cell.find(cell); it != by_cell.end()) {
          // A flag, not a test for empty text, decides on the newline, so an empty paragraph
          // followed by "a" gives "\na".
          bool first = true;
          for (const auto& [i, p] : it->second) {
            c.paragraph_ids.push_back("body:p:" + std::to_string(i));
            if (!first) c.text.push_back('\n');
            first = false;
            c.text += project_paragraph(dom, p).text;
          }
        }
        cells.push_back(std::move(c));
      }
      table.rows.push_back(std::move(cells));
    }
    if (const auto grid = dom.element(t, tbl_grid)) {
      for (const NodeId col : dom.elements(*grid, grid_col)) {
        const auto w = dom.attribute(col, w_w);
        // An unreadable width still adds a 0, so entry k stays with grid column k.
        table.widths_dxa.push_back(w ? parse_u32(*w).value_or(0) : 0);
      }
    }
    out.push_back(std::move(table));
  }
  return out;
}

}  // namespace inspect::tables
