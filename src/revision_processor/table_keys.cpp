/*
 * Computes the text keys by which tables are compared for joining, and moves table-level
 * properties down to rows. tbl_pr_ex_rank draws the line between the two: a table property it
 * ranks stays out of the full key, so a difference there does not keep tables apart, and
 * own_tbl_pr_ex collects it instead. The nodes that yields have the form row_tbl_pr_ex takes as
 * props, to merge them with a row's own exceptions.
 */
#include "revision_processor/table_keys.h"

#include <algorithm>
#include <array>
#include <set>
#include <string_view>

#include "revision_processor/names.h"
#include "xmllinq/serialize.h"

namespace revision_processor {

namespace {

namespace n = names;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// The exception properties in the schema order of w:tblPrEx.
constexpr std::array<std::string_view, 9> TBL_PR_EX = {
    "tblW", "jc", "tblCellSpacing", "tblInd", "tblBorders", "shd", "tblLayout", "tblCellMar", "tblLook",
};

}  // namespace

std::optional<int> tbl_pr_ex_rank(const Dom& dom, NodeId node) {
  if (!dom.is_element(node)) return std::nullopt;
  const XName& nm = dom.name_ref(node);
  if (!n::in_w(nm)) return std::nullopt;
  for (std::size_t i = 0; i < TBL_PR_EX.size(); ++i) {
    if (TBL_PR_EX[i] == nm.local_name()) return static_cast<int>(i);
  }
  return std::nullopt;
}

const xmllinq::XName& standing_apart_mark() {
  static const xmllinq::XName mark = xmllinq::XName::get("apart", "urn:quorvel:table-apart");
  return mark;
}

std::string table_merge_key(const Dom& dom, NodeId node, bool full_key) {
  if (!dom.is_element(node) || !(dom.name_ref(node) == n::tbl())) return std::string();
  // Tested before full_key, so it holds in both modes. The node index makes the key differ from
  // that of other tables: index 57 gives tbl|apart|57.
  if (dom.attribute(node, standing_apart_mark())) return "tbl|apart|" + std::to_string(node.index);
  if (!full_key) {
    for (NodeId pr : dom.elements(node, n::tbl_pr())) {
      if (dom.element(pr, n::bidi_visual())) return "tbl|bidiVisual";
    }
    return "tbl";
  }
  std::string key = "tbl";
  if (auto pr = dom.element(node, n::tbl_pr())) {
    for (NodeId c : dom.elements(*pr)) {
      if (!tbl_pr_ex_rank(dom, c)) xmllinq::serialize::serialize_element_into(dom, c, key);
    }
  }
  for (NodeId grid : dom.elements(node, n::tbl_grid())) {
    for (NodeId ch : dom.elements(grid, n::tbl_grid_change())) xmllinq::serialize::serialize_element_into(dom, ch, key);
  }
  return key;
}

std::vector<NodeId> own_tbl_pr_ex(const Dom& dom, NodeId first, NodeId later) {
  std::set<std::string> seen;
  if (auto pr = dom.element(first, n::tbl_pr())) {
    for (NodeId c : dom.elements(*pr)) {
      // Compared by serialized text: the same w:jc with another value counts as the later table's
      // own.
      if (tbl_pr_ex_rank(dom, c)) seen.insert(xmllinq::serialize::serialize_element(dom, c));
    }
  }
  std::vector<NodeId> out;
  if (auto pr = dom.element(later, n::tbl_pr())) {
    for (NodeId c : dom.elements(*pr)) {
      if (tbl_pr_ex_rank(dom, c) && !seen.contains(xmllinq::serialize::serialize_element(dom, c))) out.push_back(c);
    }
  }
  return out;
}

NodeId row_tbl_pr_ex(Dom& dom, NodeId row, const std::vector<NodeId>& props) {
  std::vector<NodeId> list;
  if (auto ex = dom.element(row, n::tbl_pr_ex())) list = dom.elements(*ex);
  // Fixed before props are appended, so they are checked against the row's own exceptions and not
  // against each other.
  const std::size_t own = list.size();
  for (NodeId p : props) {
    const XName& pn = dom.name_ref(p);
    bool overridden = false;
    for (std::size_t i = 0; i < own; ++i) {
      if (dom.name_ref(list[i]) == pn) {
        overridden = true;
        break;
      }
    }
    if (!overridden) list.push_back(p);
  }
  if (list.size() >= 2) {
    std::stable_sort(list.begin(), list.end(), [&](NodeId a, NodeId b) {
      // Ranks run from 0 to 8, so 9 puts unranked children last; the stable sort keeps the
      // existing order among equals.
      return tbl_pr_ex_rank(dom, a).value_or(9) < tbl_pr_ex_rank(dom, b).value_or(9);
    });
  }
  NodeId ex = dom.new_element(n::tbl_pr_ex());
  // Copies are added, so the row and the table the nodes come from stay unchanged.
  for (NodeId p : list) dom.add(ex, dom.clone_subtree(p));
  return ex;
}

}  // namespace revision_processor
