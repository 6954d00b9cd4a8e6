#include "comparer/lcs_table.h"

namespace comparer::lcs_table {

// Not built yet.
std::optional<NodeId> row_container(const Dom&, const ComparisonUnit&) { return std::nullopt; }

// Not built yet: the row matcher declines every sequence.
std::optional<std::vector<CorrelatedSequence>> rows_preserving_horizontal_partitions_with_word_context(
    Dom&, const std::vector<ComparisonUnit>&, const std::vector<ComparisonUnit>&, bool) {
  return std::nullopt;
}

// Not built yet: no row marks are written.
void mark_rows_as_deleted_or_inserted(Dom&, const DuzAzizazuvSettings&,
                                      const std::vector<CorrelatedSequence>&, std::uint32_t&) {}

}  // namespace comparer::lcs_table
