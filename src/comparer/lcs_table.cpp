/*
 * The working code here edits one table row in the tree: row_properties finds or makes the row's
 * w:trPr, and add_row_mark puts a revision mark at a valid place inside such an element. The
 * matching functions give fixed answers without reading their arguments. Where the result is
 * optional, none means the matcher declines, which a caller can tell apart from an empty list of
 * sequences.
 */
#include "comparer/lcs_table.h"

#include "namespaces.h"

namespace comparer::lcs_table {

// Not built yet.
std::optional<NodeId> row_container(const Dom&, const ComparisonUnit&) { return std::nullopt; }
std::optional<NodeId> ancestor_named(const Dom&, const ComparisonUnit&, const XName&) { return std::nullopt; }
std::optional<std::vector<std::uint64_t>> horizontal_cell_partition(const Dom&, const ComparisonUnit&) {
  return std::nullopt;
}
bool row_pair_uses_word_table_mesh_context(const Dom&, const ComparisonUnit&, const ComparisonUnit&) {
  return false;
}

// Not built yet: the row matcher declines every sequence.
std::optional<std::vector<CorrelatedSequence>> rows_preserving_horizontal_partitions_with_word_context(
    Dom&, const std::vector<ComparisonUnit>&, const std::vector<ComparisonUnit>&, bool) {
  return std::nullopt;
}
std::vector<CorrelatedSequence> positional_rows(const std::vector<ComparisonUnit>&,
                                                const std::vector<ComparisonUnit>&) {
  return {};
}
bool contains_merged(const Dom&, NodeId) { return false; }
std::vector<CorrelatedSequence> apply_lcs_to_table_rows(const std::vector<ComparisonUnit>&,
                                                        const std::vector<ComparisonUnit>&) {
  return {};
}
std::optional<std::vector<CorrelatedSequence>> align_table_pair(Dom&, const ComparisonUnit&,
                                                                const ComparisonUnit&,
                                                                const DuzAzizazuvSettings&) {
  return std::nullopt;
}

// Repeated calls return the same element, since a w:trPr already present is handed back unchanged.
// A new one has to stand before the cells but after any w:tblPrEx, the order the schema sets for a
// row.
NodeId row_properties(Dom& dom, NodeId row) {
  if (auto pr = dom.element(row, namespaces::W::name("trPr"))) return *pr;
  NodeId pr = dom.new_element(namespaces::W::name("trPr"));
  if (auto ex = dom.element(row, namespaces::W::name("tblPrEx"))) {
    dom.add_after_self(*ex, pr);
  } else {
    dom.add_first(row, pr);
  }
  return pr;
}

// The schema wants w:trPrChange last in w:trPr, so a mark goes before it when there is one and at
// the end otherwise.
void add_row_mark(Dom& dom, NodeId tr_pr, NodeId mark) {
  if (auto change = dom.element(tr_pr, namespaces::W::name("trPrChange"))) {
    dom.add_before_self(*change, mark);
  } else {
    dom.add(tr_pr, mark);
  }
}

// Not built yet: no row marks are written.
void mark_rows_as_deleted_or_inserted(Dom&, const DuzAzizazuvSettings&,
                                      const std::vector<CorrelatedSequence>&, std::uint32_t&) {}

}  // namespace comparer::lcs_table
