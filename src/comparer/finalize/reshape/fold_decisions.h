// comparer finalize fold decisions: the read-only questions the merge of
// replaced paragraphs asks about a block of wholly inserted and wholly
// deleted paragraphs and its neighbourhood, and the one edit that fuses a
// story's last inserted paragraph into a deleted one.
//
// A tail is the container's children after the block's second run; a class
// list gives each child 0 (wholly deleted), 1 (wholly inserted) or 2.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "xmllinq/dom.h"

namespace comparer::finalize {

using xmllinq::Dom;
using xmllinq::NodeId;

// ---- Gap and story-tail tests ----

// The 26 words the short-title test never takes as significant.
extern const std::array<std::string_view, 26> SHORT_TITLE_STOP_WORDS;

// Whether container is a w:tc and tail is a non-empty run of live empty
// paragraphs.
bool gap_has_live_blank_cell_tail(const Dom& dom, NodeId container, std::span<const NodeId> tail);
// Whether, with scope on, only deleted paragraphs and wholly deleted tables
// stand between the block and a closing paragraph with an uninserted mark,
// no insertion and blank text (tail_classes is cut with the tail).
bool gap_precedes_live_story_tail(const Dom& dom, std::span<const NodeId> tail,
                                  std::span<const std::uint8_t> tail_classes, bool scope);
// Whether the tail is one live empty paragraph, every deleted paragraph's
// marks are the comparer's and the first deleted paragraph has the inserted
// one's properties: the fused paragraph's deleted mark may go.
bool story_tail_has_paired_original_boundary(const Dom& dom, std::span<const NodeId> deleted_run,
                                             NodeId inserted, std::span<const NodeId> tail,
                                             std::string_view author);
// Moves source's children but its w:pPr to the front of target's content
// (after target's w:pPr) and detaches source.
void fuse_story_tail_into_deleted(Dom& dom, NodeId source, NodeId target);
// Whether deleted holds unbalanced field characters and a paragraph of the
// inserted run after inserted holds a field character.
bool fold_crosses_a_field(const Dom& dom, NodeId deleted, NodeId inserted, std::span<const NodeId> inserted_run);
// Whether the two texts share an alphanumeric token of at least four bytes
// (ASCII lower case) that is no stop word.
bool short_title_shares_sig_token(std::string_view a, std::string_view b);
// Whether every tail node is a w:sectPr (an empty tail too).
bool gap_ends_story(const Dom& dom, std::span<const NodeId> tail);

// ---- Fold decisions ----

// Whether the deleted paragraph is blank or the two paragraphs' token sets
// overlap by at least 0.12 (shared over all).
bool should_fold_ins_del_pair(const Dom& dom, NodeId inserted, NodeId deleted);
// Whether the first paragraph of a deleted run of several folds into the
// chosen inserted paragraph, weighing both runs and the container.
bool should_fold_multi_del_at_document_scale(const Dom& dom, NodeId container, NodeId inserted, NodeId deleted,
                                             std::span<const NodeId> inserted_run,
                                             std::span<const NodeId> deleted_run);
// As above, the word count of the container's child paragraphs (its last
// measure) asked of container_words, and only when the answer needs it.
bool should_fold_multi_del_at_document_scale(const Dom& dom, NodeId inserted, NodeId deleted,
                                             std::span<const NodeId> inserted_run,
                                             std::span<const NodeId> deleted_run,
                                             const std::function<std::size_t()>& container_words);

// ---- Paired replacement checks ----

// Whether the deleted paragraph's mark is one w:del and the inserted one's
// one w:ins, both by author, and each paragraph's content revisions of that
// kind are by author and dated as its mark.
bool paired_replacement_marks_belong_to_comparer(const Dom& dom, NodeId deleted, NodeId inserted,
                                                 std::string_view author);
// Whether the two paragraphs (deleted mark, inserted mark) carry the same
// serialised w:pPr once the marks' own w:ins / w:del and the annotations are
// taken out; a w:pPrChange, w:sectPr or a recorded mark change answers false.
bool paired_replacement_has_identical_properties(const Dom& dom, NodeId deleted, NodeId inserted);

}  // namespace comparer::finalize
