// The pieces of comparer produce share these: the names they look up, and
// the helpers one piece makes and another takes (fresh Unids, decimal
// attributes, a table's grid repair and its property revisions).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comparer/fixed_names.h"
#include "comparer/produce/produce.h"
#include "namespaces.h"

namespace comparer::produce::detail {

// A stretch of an atom list, viewed in place.
using Refs = std::span<const ComparisonUnitAtom* const>;

using atoms::AncestorList;
using atoms::UnidList;
using comparer::CorrelationStatus;
using namespaces::M;
using namespaces::MC;
using namespaces::PT;
using namespaces::W;
using xmllinq::XName;

struct Names {
  XName tbl_grid = W::name("tblGrid");
  XName grid_col = W::name("gridCol");
  XName tbl_w = W::name("tblW");
  XName tbl_pr_change = W::name("tblPrChange");
  XName tbl_grid_change = W::name("tblGridChange");
  XName tbl_pr_ex = W::name("tblPrEx");
  XName pg_sz = W::name("pgSz");
  XName pg_mar = W::name("pgMar");
  XName w_w = W::name("w");
  XName w_type = W::name("type");
  XName w_left = W::name("left");
  XName w_right = W::name("right");
  XName tag = W::name("tag");
  XName alias = W::name("alias");
  XName ruby = W::name("ruby");
  XName alternate_content = MC::name("AlternateContent");
  XName o_math = M::name("oMath");
  XName o_math_para = M::name("oMathPara");
  XName m_r = M::name("r");
  XName m_r_pr = M::name("rPr");
  XName m_ctrl_pr = M::name("ctrlPr");
  XName r_fonts = W::name("rFonts");
  XName ascii = W::name("ascii");
  XName h_ansi = W::name("hAnsi");
  XName footnote = fixed_names().w_footnote;
  XName endnote = fixed_names().w_endnote;
  XName pre_delete = PT::name("PreDelete");
  XName move_group_id = PT::name("MoveGroupId");
  XName move_name = PT::name("MoveName");
  XName old_r_pr = PT::name("OldRPr");
  XName old_p_pr = PT::name("OldPPr");
  XName space = XName::get("space", xmllinq::XML_NS);
  std::vector<XName> stamps = {PT::name("PreIns"),     PT::name("PreDelete"),
                               PT::name("PreDelDate"), PT::name("PreInsDate"),
                               PT::name("PreDelAuthor"), PT::name("PreInsAuthor")};
};

inline const Names& names() {
  static const Names n;
  return n;
}

// The element's pt:Unid, written first when it has none.
std::string unid_of_or_new(Dom& dom, NodeId element);

// An unsigned decimal with an optional leading "+"; nothing on anything
// else or past the 64-bit range.
std::optional<std::uint64_t> parse_unsigned(std::string_view s);

// When the rows of a rebuilt table span more grid columns than its w:tblGrid
// holds, remakes the grid with that many equal columns across the text
// width of the source's first section, and gives the table an automatic
// width. Deleted rows count only where the table records no grid change.
void repair_grid(Dom& dom, NodeId table, NodeId source);

// The w:tblPrChange and w:tblGridChange of a rebuilt table, against the
// table of the other document found among its atoms' ancestors at level.
void table_property_revisions(Dom& dom, NodeId built, Refs group, NodeId source,
                              std::size_t level, const DuzAzizazuvSettings& settings,
                              std::uint32_t& revision_id);

// The w:trPrChange or w:tcPrChange of a rebuilt row or cell, against the
// row or cell of the other document found among its atoms' ancestors at
// level.
void row_cell_property_revisions(Dom& dom, NodeId built, Refs group, NodeId source,
                                 std::size_t level, const DuzAzizazuvSettings& settings,
                                 std::uint32_t& revision_id);

// The properties of a rebuilt cell paired with a cell of another span
// where cells were merged or split (pt:JoinOwner on its source, the number
// of deleted cells after it that were merged into it): the modified cell's,
// its w:gridSpan less those cells, with a w:tcPrChange holding the
// original's where they are written otherwise. False, and nothing done,
// for any other cell.
bool joined_cell_revision(Dom& dom, NodeId built, Refs group, NodeId source, std::size_t level,
                          const DuzAzizazuvSettings& settings, std::uint32_t& revision_id);

// A rebuilt cell that stands for grid columns the other row of its pair
// skips (pt:GridFiller on its source), or that went or came where cells
// were merged or split (pt:JoinedCell), wholly inserted or deleted, takes a
// w:cellIns or w:cellDel in its w:tcPr.
void grid_filler_mark(Dom& dom, NodeId built, Refs group, NodeId source, const DuzAzizazuvSettings& settings,
                      std::uint32_t& revision_id);

}  // namespace comparer::produce::detail
