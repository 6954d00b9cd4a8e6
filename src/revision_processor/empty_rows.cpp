/*
 * Drops table rows whose cells hold no content, and tables that lose all their rows this way. A
 * first scan returns the input node untouched if no row qualifies. Otherwise the tree is copied
 * from the top: emptied rows are skipped on the way in, and a table is judged on the way out, once
 * its surviving rows are known.
 */
#include "revision_processor/empty_rows.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "revision_processor/names.h"
#include "revision_processor/rebuild.h"
#include "util/range_markers.h"

namespace revision_processor {

namespace {

namespace n = names;
using rebuild::Plan;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// Direct cell children that are not content (sorted).
constexpr std::array<std::string_view, 20> NOT_CELL_CONTENT =
    util::range_markers::sorted_with<util::range_markers::ALL>(std::array<std::string_view, 1>{"tcPr"});

bool is_cell_content(const XName& nm) {
  if (n::in_w(nm)) {
    // The binary search relies on the array being sorted, which sorted_with provides.
    return !std::binary_search(NOT_CELL_CONTENT.begin(), NOT_CELL_CONTENT.end(), nm.local_name());
  }
  if (nm.namespace_uri() == n::FROZEN_NS) return nm.local_name().find("Range") == std::string_view::npos;
  return true;
}

bool is_emptied_row(const Dom& dom, NodeId tr) {
  // One content child in any cell keeps the row; a row without cells counts as emptied. The test
  // reads the input tree, so a cell holding a nested table counts as filled even if that table is
  // then removed.
  for (NodeId tc : dom.elements(tr, n::tc())) {
    for (NodeId c : dom.children(tc)) {
      if (dom.is_element(c) && is_cell_content(dom.name_ref(c))) return false;
    }
  }
  return true;
}

constexpr int TAG_TABLE_WITH_ROWS = 1;

}  // namespace

std::optional<NodeId> remove_rows_left_empty_by_move_from_inner(Dom& dom, NodeId node) {
  // Without an emptied row the rebuild below would only copy the tree.
  bool any_emptied = false;
  for (NodeId tr : dom.descendants_and_self(node, n::tr())) {
    if (is_emptied_row(dom, tr)) {
      any_emptied = true;
      break;
    }
  }
  if (!any_emptied) return node;
  auto enter = [&](NodeId x) -> Plan {
    if (!dom.is_element(x)) return rebuild::finished({dom.clone_subtree(x)});
    const XName& nm = dom.name_ref(x);
    if (nm == n::tr() && is_emptied_row(dom, x)) return rebuild::finished({});
    int tag = 0;
    // Only a table that had rows is tagged, so one that came in without rows is not removed for
    // lacking them.
    if (nm == n::tbl() && dom.element(x, n::tr())) tag = TAG_TABLE_WITH_ROWS;
    return rebuild::children_into(dom, x, rebuild::shallow_copy(dom, x), tag);
  };
  auto leave = [&](NodeId, NodeId built, std::vector<NodeId>&&, int tag) -> std::vector<NodeId> {
    if (tag == TAG_TABLE_WITH_ROWS && !dom.element(built, n::tr())) return {};
    return {built};
  };
  auto out = rebuild::run(dom, node, enter, leave);
  if (out.empty()) return std::nullopt;
  return out.front();
}

}  // namespace revision_processor
