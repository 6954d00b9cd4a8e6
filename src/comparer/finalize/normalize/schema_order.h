// Schema order of property children: rank tables per parent element, the
// ordering pass, the whole-part variant and ordered insertion into w:tblPr.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "xmllinq/dom.h"

namespace comparer::finalize {

// One row of a rank table: a local name in the WordprocessingML namespace.
struct ChildRank {
  std::string_view local;
  std::int32_t rank;
};

// Rank of a child its parent's table does not list.
inline constexpr std::int32_t UNLISTED_CHILD_RANK = 999;

extern const std::array<ChildRank, 36> PPR_CHILD_ORDER;
extern const std::array<ChildRank, 44> RPR_CHILD_ORDER;
extern const std::array<ChildRank, 17> TBLPR_CHILD_ORDER;
extern const std::array<ChildRank, 14> TCPR_CHILD_ORDER;
extern const std::array<ChildRank, 6> PBDR_CHILD_ORDER;
extern const std::array<ChildRank, 4> NUMPR_CHILD_ORDER;
extern const std::array<ChildRank, 10> TCBORDERS_CHILD_ORDER;
extern const std::array<ChildRank, 8> TBLBORDERS_CHILD_ORDER;

// The rank table of a property element by its local name (pPr, rPr, tblPr,
// tcPr, pBdr, numPr, tcBorders, tblBorders); none for any other element.
std::optional<std::span<const ChildRank>> child_order_for(std::string_view parent_local);

// The rank of a local name in table; none when the table does not list it.
std::optional<std::int32_t> child_rank_in(std::span<const ChildRank> table, std::string_view local);

// The ranks of w:pPr and w:rPr children; none for an unlisted name.
std::optional<std::int32_t> ppr_child_rank(std::string_view local);
std::optional<std::int32_t> rpr_child_rank(std::string_view local);

// Sorts the children of w:pPr, w:rPr, w:tblPr, w:tcPr, w:pBdr, w:numPr,
// w:tcBorders and w:tblBorders (root included) by rank, stable, and makes
// the w:pPr / w:rPr of every w:p / w:r its first child. Non-element children
// of those elements are dropped.
void wml_order_elements_per_standard(xmllinq::Dom& tree, xmllinq::NodeId root);

// The ordering over a whole part, then the old properties of every
// w:pPrChange lose the w:rPr, w:sectPr and w:pPrChange they may not hold.
void enforce_part_schema_order(xmllinq::Dom& tree, xmllinq::NodeId root);

// Both passes one element at a time, for a walk over the part shared with
// other passes: visit is called on each element before its children are
// entered, and the walk reads them after it. With repair_changes, a
// w:pPrChange below root loses its old properties' w:rPr, w:sectPr and
// w:pPrChange there, before they are entered: the elements the walk meets
// are those of the part as the whole-part pass leaves it, in its order.
class SchemaOrdering {
 public:
  SchemaOrdering(xmllinq::NodeId root, bool repair_changes);
  void visit(xmllinq::Dom& tree, xmllinq::NodeId el) const;

 private:
  enum What : std::uint8_t { NONE, PARAGRAPH, RUN, RANKED, CHANGE };
  struct Known {
    const xmllinq::XName* name = nullptr;
    std::span<const ChildRank> table;
    What what = NONE;
  };
  struct Rank {
    const xmllinq::XName* name = nullptr;
    const ChildRank* table = nullptr;
    std::int32_t rank = 0;
  };
  const Known& kind_of(const xmllinq::XName& n) const;
  std::int32_t rank(const xmllinq::XName& n, std::span<const ChildRank> table) const;

  mutable std::array<Known, 256> kinds_{};
  mutable std::array<Rank, 256> ranks_{};
  xmllinq::NodeId root_;
  bool repair_changes_;
  xmllinq::XName p_, r_, p_pr_, r_pr_, sect_pr_, change_;
  xmllinq::SharedStr w_ns_;
};

// Attaches the detached child to tbl_pr just before the first child that is
// unlisted or ranks strictly higher than rank; appends when none does.
void insert_tblpr_child_in_order(xmllinq::Dom& tree, xmllinq::NodeId tbl_pr, xmllinq::NodeId child,
                                 std::int32_t rank);

}  // namespace comparer::finalize
