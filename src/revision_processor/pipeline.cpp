/*
 * Runs the acceptance steps over one story in a fixed order, passing the root from step to step
 * because many of them return a new one. A story without revisions takes a short path that only
 * tidies it. Otherwise moves are settled first, then content controls and paragraph marks, then
 * the remaining revisions, and last the cells, tables and bookmarks that these leave behind.
 * Identity annotations exist only between the paragraph-mark step and the final cleanup.
 */
#include "revision_processor/pipeline.h"

#include <optional>
#include <string_view>
#include <vector>

#include "markup_simplifier.h"
#include "revision_processor/bookmarks.h"
#include "revision_processor/content_controls.h"
#include "revision_processor/custom_xml.h"
#include "revision_processor/deleted_cells.h"
#include "revision_processor/empty_rows.h"
#include "revision_processor/field_codes.h"
#include "revision_processor/moves.h"
#include "revision_processor/names.h"
#include "revision_processor/other_revisions.h"
#include "revision_processor/paragraph_ends.h"
#include "revision_processor/paragraph_marks.h"
#include "revision_processor/pipeline_steps.h"
#include "revision_processor/table_merge.h"
#include "util/stop.h"

namespace revision_processor {

namespace {

namespace n = names;
using xmllinq::Dom;
using xmllinq::NodeId;

// Turns an empty step result into an internal stop that carries rule as its message, so front is
// never called on an empty list.
NodeId first_of(const std::vector<NodeId>& nodes, std::string_view rule) {
  if (nodes.empty()) util::stop::fail(rule);
  return nodes.front();
}

NodeId accept_content(Dom& dom, NodeId root, bool rsids_removed, std::optional<bool> known_tracked = std::nullopt) {
  NodeId r = root;
  // A known answer saves the walk, but a wrong false would leave the story's revisions in place.
  const bool has = known_tracked ? *known_tracked : element_has_tracked_revisions::walk(dom, r);
  if (!has && !rsids_removed) {
    if (!tidy_revision_free_content(dom, r)) util::stop::fail("root not dropped by rsid removal");
    return r;
  }
  if (!rsids_removed && !markup_simplifier::remove_rsid_transform(dom, r))
    util::stop::fail("root not dropped by rsid removal");
  if (has) {
    // Done while deleted content is still marked in the tree, which the steps below resolve.
    if (dom.has_descendant(r, n::bookmark_start())) bookmarks::drop_fully_deleted_bookmarks(dom, r);
    r = fix_up_deleted_or_inserted_field_codes_transform(dom, r);
    // Asked before the move step acts on these elements; the answer decides later whether rows are
    // checked for having been emptied.
    const bool any_move_from = dom.has_descendant(r, n::move_from());
    r = first_of(accept_move_from_move_to_transform(dom, r), "the move step yields the root");
    {
      const NodeSet in_ranges = move_from_range_deleted_elements(dom, r);
      if (!in_ranges.empty()) {
        auto kept = accept_move_from_ranges_transform(dom, r, in_ranges);
        if (!kept) util::stop::fail("the document root is never in a moveFrom range");
        r = *kept;
      }
    }
    r = accept_paragraph_end_tags_in_move_from_transform(dom, r);
    {
      auto [deleted, moved_from] = deleted_and_moved_from_content_controls(dom, r);
      if (!deleted.empty() || !moved_from.empty()) {
        r = first_of(accept_deleted_and_moved_from_content_controls_transform(dom, r, deleted, moved_from),
                     "the custom XML content-control step yields the root");
      }
    }
    if (has_deleted_or_moved_from_paragraph_mark::walk(dom, r)) {
      if (dom.has_descendant(r, n::sdt())) {
        // Only the content-control step reads the identity annotations.
        annotate_runs_and_paragraphs_with_unique_ids(dom, r);
        // Has to follow the numbering of runs, because each control's list is built from the ids
        // of the runs inside it.
        annotate_content_controls_with_run_ids(dom, r);
        OwnersMap owners;
        const NodeId joined = accept_paragraph_marks_with_owners(dom, r, owners);
        // Takes both trees: joined is the new one, while r still holds the controls and is linked
        // to it through owners.
        r = add_content_controls_with_owners(dom, joined, r, owners);
      } else {
        // No content control to carry over: the owners are not needed.
        r = accept_paragraph_marks(dom, r);
      }
    }
    if (any_move_from) {
      auto kept = remove_rows_left_empty_by_move_from_inner(dom, r);
      if (!kept) util::stop::fail("the root element is not a w:tr");
      r = *kept;
    }
    r = first_of(accept_all_other_revisions_transform(dom, r), "the revision step yields the root");
    r = accept_deleted_cells_transform(dom, r);
    r = merge_adjacent_tables(dom, r, false);
    bookmarks::drop_unpaired_bookmarks(dom, r);
    // Every cell left without an element beside its properties gets its
    // paragraph here, so the filling below would find nothing.
    close_table_cells_with_paragraphs(dom, r);
  } else {
    // Reached only when the rsids were already gone; the other revision-free case has returned
    // above.
    fill_empty_table_cells(dom, r);
  }
  // Needed on both paths, so that no identity annotation stays in the accepted story.
  remove_unique_id_annotations_and_empty_num_pr(dom, r);
  return r;
}

}  // namespace

NodeId accept_revisions_for_part_content(Dom& dom, NodeId root) { return accept_content(dom, root, false); }

NodeId accept_revisions_for_part_content(Dom& dom, NodeId root, bool tracked) {
  return accept_content(dom, root, false, tracked);
}

NodeId accept_revisions_for_rsid_free_content(Dom& dom, NodeId root) { return accept_content(dom, root, true); }

}  // namespace revision_processor
