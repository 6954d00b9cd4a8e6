// comparer lcs_table: matching the rows of two tables and marking rows that
// were wholly inserted or deleted.
//
// Row operations answer sequence lists of Unknown (resolved further by the
// driver), Inserted and Deleted pieces holding copies of the input units and
// never change the tree; the row marks write w:ins / w:del into w:trPr.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "comparer/input/atoms.h"
#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::lcs_table {

using atoms::ComparisonUnit;
using atoms::CorrelatedSequence;
using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// ---- Row matching ----

// The innermost w:tr enclosing every atom of the unit, or none.
std::optional<NodeId> row_container(const Dom& dom, const ComparisonUnit& unit);

// The innermost ancestor with that name of the unit's first atom, or none.
std::optional<NodeId> ancestor_named(const Dom& dom, const ComparisonUnit& unit, const XName& name);

// The grid positions at which the row's direct w:tc cells end (w:gridSpan
// 0, 1, missing or unreadable counts 1); none when the unit has no row.
std::optional<std::vector<std::uint64_t>> horizontal_cell_partition(const Dom& dom, const ComparisonUnit& row);

// Whether both rows lie in tables carrying the same (non-missing)
// pt:WordTableMeshContext text.
bool row_pair_uses_word_table_mesh_context(const Dom& dom, const ComparisonUnit& a, const ComparisonUnit& b);

// None when no positional pair changes its cell partition; otherwise per
// pair Inserted(b_i), Deleted(a_i) for a changed one and Unknown(a_i, b_i)
// for a kept one, then the leftover rows of a deleted and of b inserted.
// With word_context, a pair whose rows read alike and differ only by empty
// cells standing for the grid columns the other row skips (w:gridBefore,
// w:gridAfter) gives its cells instead: those cells Inserted (Deleted, only
// before the others, where the original holds them) and stamped
// pt:GridFiller, the others Unknown by position.
std::optional<std::vector<CorrelatedSequence>> rows_preserving_horizontal_partitions_with_word_context(
    Dom& dom, const std::vector<ComparisonUnit>& rows_a, const std::vector<ComparisonUnit>& rows_b,
    bool word_context);

// Unknown(a_i, b_i) for every position both lists have.
std::vector<CorrelatedSequence> positional_rows(const std::vector<ComparisonUnit>& rows_a,
                                                const std::vector<ComparisonUnit>& rows_b);

// Whether the table element holds any w:vMerge or w:gridSpan descendant.
bool contains_merged(const Dom& dom, NodeId table);

// Rows aligned by a longest common subsequence of their hash texts: equal
// rows as Unknown, the rest Deleted (before) and Inserted (after), deletions
// first at a tie. Quadratic time; the table is kept in bits (one per cell),
// and past a cell budget the rows before the common end pair by position.
std::vector<CorrelatedSequence> apply_lcs_to_table_rows(const std::vector<ComparisonUnit>& rows_a,
                                                        const std::vector<ComparisonUnit>& rows_b);

// The table-pair stage of the region splitter for two table units; none
// lets the splitter go on with its later stages.
std::optional<std::vector<CorrelatedSequence>> align_table_pair(Dom& dom, const ComparisonUnit& table_a,
                                                                const ComparisonUnit& table_b,
                                                                const DuzAzizazuvSettings& settings);

// ---- Row revision marks ----

// The row's first w:trPr; without one a new w:trPr is placed right after the
// row's w:tblPrEx, or as its first child, and returned.
NodeId row_properties(Dom& dom, NodeId row);

// Places a ready w:ins / w:del in the w:trPr: before its first w:trPrChange,
// else as its last child.
void add_row_mark(Dom& dom, NodeId tr_pr, NodeId mark);

// Marks every row of the wholly inserted or deleted row and table units of
// the list with w:ins / w:del (w:author, w:id from the counter, w:date), one
// mark per row per call; the counter advances by one per mark.
void mark_rows_as_deleted_or_inserted(Dom& dom, const DuzAzizazuvSettings& settings,
                                      const std::vector<CorrelatedSequence>& sequences,
                                      std::uint32_t& revision_id);

// ---- Mesh-context mark ----

// One of the five table shapes the unrelated-source verdict recognises (0-4).
using TablePattern = std::uint8_t;

// When the two sides' top-level tables have exactly the shapes of the
// pattern, stamps both first tables with pt:WordTableMeshContext, "the
// original's Unid:the modified Unid", so that the row step keeps their rows
// paired; otherwise writes nothing.
void mark_word_table_mesh_context(Dom& dom, std::span<const ComparisonUnit> original_units,
                                  std::span<const ComparisonUnit> modified_units, TablePattern pattern);

}  // namespace comparer::lcs_table
