// comparer lcs_table: matching the rows of two tables and marking rows that
// were wholly inserted or deleted.
//
// Not built yet: every entry point below is a pass-through that leaves the
// decision to the other strategies of the matching engine.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "comparer/atoms.h"
#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::lcs_table {

using atoms::ComparisonUnit;
using atoms::CorrelatedSequence;
using xmllinq::Dom;
using xmllinq::NodeId;

// The w:tr element of a row unit, or none. Not built yet: always none.
std::optional<NodeId> row_container(const Dom& dom, const ComparisonUnit& unit);

// Matches two row lists keeping each row's horizontal cell partition; none
// leaves the sequence to the other strategies. Not built yet: always none.
std::optional<std::vector<CorrelatedSequence>> rows_preserving_horizontal_partitions_with_word_context(
    Dom& dom, const std::vector<ComparisonUnit>& rows_a, const std::vector<ComparisonUnit>& rows_b,
    bool word_context);

// Marks rows of wholly inserted or deleted sequences in the tree, advancing
// the revision-id counter. Not built yet: marks nothing.
void mark_rows_as_deleted_or_inserted(Dom& dom, const DuzAzizazuvSettings& settings,
                                      const std::vector<CorrelatedSequence>& sequences,
                                      std::uint32_t& revision_id);

}  // namespace comparer::lcs_table
