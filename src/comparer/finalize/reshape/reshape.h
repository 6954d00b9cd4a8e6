// comparer finalize reshape: the passes that make replaced blocks read as a
// word processor shows them: wholly deleted and wholly inserted paragraphs
// merged, folded, reordered or stripped, revised rows and text boxes marked.
//
// Every pass rewrites the story below the root it is given in place and
// returns nothing the driver uses. Passes that create revision elements take
// the settings (author, date) and the driver's revision-id counter, writing
// its value as w:id and then increasing it by one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::finalize {

using xmllinq::Dom;
using xmllinq::NodeId;

// Titles over tables of the modified story: title text to the two blank
// paragraphs between that title and its table.
using TableTitles = std::map<std::string, std::pair<NodeId, NodeId>>;
// Paragraph to a detached copy of its earlier w:pPr.
using ParagraphPropertySnapshot = std::map<NodeId, NodeId>;

// Merges adjacent sibling w:ins (or w:del) with the same author and date.
void coalesce_adjacent_revisions(Dom& dom, NodeId story_root);
// Wraps each run holding w:delText outside a deletion in a new w:del.
void wrap_stray_deleted_text_runs(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings,
                                  std::uint32_t& revision_ids);
// Marks the content of text boxes inside deleted runs as deleted; returns
// whether it changed anything.
bool delete_stories_of_deleted_text_boxes(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings,
                                          std::uint32_t& revision_ids);
// Removes the empty wholly inserted paragraph that ends the body when the
// paragraph before it has a mark inserted and deleted, so that it closes
// the story in both readings in its place.
void strip_trailing_empty_pure_ins(Dom& dom, NodeId story_root);
// Folds a whitespace-only wholly inserted paragraph into the wholly deleted
// paragraph after it. The folded mark closes a paragraph in both readings:
// it keeps the inserted paragraph's properties and records the deleted
// one's where they show otherwise.
void fold_whitespace_pure_ins_into_following_pure_del(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings,
                                                      std::uint32_t& revision_ids);
// For a paragraph p whose mark closes a paragraph in both readings, holding
// the inserted paragraph's properties and the deleted paragraph's content:
// where the two paragraphs show otherwise (paragraph or mark) and the
// deleted one ends no section, records the deleted one's properties as
// p's old ones and says true; false (nothing recorded) otherwise.
bool record_folded_paragraph_properties(Dom& dom, NodeId p, NodeId deleted, const DuzAzizazuvSettings& settings,
                                        std::uint32_t& revision_ids);
// Keeps an empty inserted paragraph before a short deleted title over a
// table (titles gathered at entry).
void ensure_empty_pure_i_before_short_title_del(Dom& dom, NodeId story_root, const TableTitles& titles,
                                                const DuzAzizazuvSettings& settings, std::uint32_t& revision_ids);
// Removes empty wholly inserted paragraphs before the trailing run of wholly
// deleted paragraphs.
void strip_empty_pure_ins_before_trailing_pure_dels(Dom& dom, NodeId story_root);
// Removes a bare deleted mark from a textless, wholly deleted last paragraph.
void strip_last_pure_del_mark_only_ppr(Dom& dom, NodeId story_root);
// Removes the deleted mark of a wholly deleted or mixed last paragraph whose
// properties record a w:pPrChange.
void strip_last_pure_del_mark_when_pprchange(Dom& dom, NodeId story_root);
// Reorders a cluster of deleted and inserted numbered paragraphs so that old
// and new list items alternate.
void interleave_list_cluster_after_coalesce(Dom& dom, NodeId story_root);
// Reshapes the replacement blocks among the container's children (wholly
// deleted paragraphs next to paragraphs wholly inserted by author): folds a
// deleted paragraph into a related inserted one, moves inserted runs ahead
// of deleted ones, and fuses blocks at the story's end, sweep after sweep
// until nothing changes. fold (the scope flag) off keeps the story-tail
// fusions and insertion-first folds other than title matches from acting.
// Every edit keeps both readings of the container (all accepted, all
// rejected); a folded paragraph's mark is unrevised unless it ends the body,
// and where it shows the inserted paragraph's properties the deleted one's
// are recorded as its old ones (revision ids from revision_ids).
void merge_replaced_in_container(Dom& dom, NodeId container, const DuzAzizazuvSettings& settings,
                                 std::uint32_t& revision_ids, bool fold);
// Folds a wholly deleted title in mid-story into the following numbered
// heading, its old properties taken from the snapshot.
void fold_midstream_demo_title_into_numbered_heading_with_source_properties(
    Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings, std::uint32_t& revision_ids,
    const ParagraphPropertySnapshot& snapshot);
// Turns p into plain content: its insertion and deletion marks (the mark's
// included) are removed.
void strip_para_revision_marks(Dom& dom, NodeId p);

}  // namespace comparer::finalize
