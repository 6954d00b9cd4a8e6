// The acceptance pipeline's own steps: identity annotations for content
// controls, and the final clean-up every story gets.
#pragma once

#include <vector>

#include "xmllinq/dom.h"
#include "xmllinq/name.h"

namespace revision_processor {

// Whether a subtree holds an empty cell.
struct has_empty_table_cell {
  // True when node or an element below it is named cell and all its element
  // children (if any) are named cell_props.
  static bool walk(const xmllinq::Dom& dom, xmllinq::NodeId node, const xmllinq::XName& cell,
                   const xmllinq::XName& cell_props);
};

// Appends every empty cell at or below node to out, in document order.
void collect_empty_table_cells(const xmllinq::Dom& dom, xmllinq::NodeId node, const xmllinq::XName& cell,
                               const xmllinq::XName& cell_props, std::vector<xmllinq::NodeId>& out);

// Stamps pt:UniqueId on every w:r ("0", "1", ...) and w:p ("p0", "p1", ...)
// below root, in document order.
void annotate_runs_and_paragraphs_with_unique_ids(xmllinq::Dom& dom, xmllinq::NodeId root);

// Stamps on every w:sdt below root pt:RunIds (the pt:UniqueId of its runs,
// text boxes not entered, joined with ",") and pt:UniqueId (its index).
void annotate_content_controls_with_run_ids(xmllinq::Dom& dom, xmllinq::NodeId root);

// Appends a new empty w:p to every empty w:tc at or below root.
void fill_empty_table_cells(xmllinq::Dom& dom, xmllinq::NodeId root);

// Appends a new empty w:p to every w:tc at or below root whose last block is
// a w:tbl or that holds no block besides range markers.
void close_table_cells_with_paragraphs(xmllinq::Dom& dom, xmllinq::NodeId root);

// Removes pt:UniqueId and pt:RunIds from root and every element below it.
void remove_unique_id_annotations(xmllinq::Dom& dom, xmllinq::NodeId root);

// Detaches every w:numPr below root that has no element child.
void drop_empty_num_pr(xmllinq::Dom& dom, xmllinq::NodeId root);

// remove_unique_id_annotations then drop_empty_num_pr, in one walk.
void remove_unique_id_annotations_and_empty_num_pr(xmllinq::Dom& dom, xmllinq::NodeId root);

// What acceptance does to a story without tracked revisions, in one walk:
// markup_simplifier::remove_rsid_transform, then fill_empty_table_cells,
// then remove_unique_id_annotations_and_empty_num_pr, with the same result.
// False, and nothing changed, when root is itself a w:rsid element.
bool tidy_revision_free_content(xmllinq::Dom& dom, xmllinq::NodeId root);

}  // namespace revision_processor
