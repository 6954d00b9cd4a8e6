// comparer finalize remesh: re-cutting paragraphs that hold both inserted and
// deleted text at word level, so that shared words read as unchanged.
//
// The passes rewrite the story below the root they are given in place. New
// revision runs take w:author and w:date from an existing revision of the
// paragraph, or "Redline" and "1970-01-01T00:00:00Z" when it lacks them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::finalize {

using xmllinq::Dom;
using xmllinq::NodeId;

// Run properties and revision stamp of the runs a mesh rebuild creates.
struct MeshRunStyle {
  std::optional<NodeId> rpr;  // detached w:rPr to copy into every new run
  std::string author = "Redline";
  std::string date = "1970-01-01T00:00:00Z";
};

// Moves the trailing deleted text of a mixed paragraph into the wholly
// inserted paragraph after it, when its tests hold.
void peel_trailing_del_from_mix_into_following_pure_ins(Dom& dom, NodeId story_root);
// Compares a w:del / w:ins pair standing between unchanged text word by word
// and rebuilds the runs.
void free_mesh_bookended_ins_del(Dom& dom, NodeId story_root);
// Folds a short inserted label paragraph into the deleted paragraph it
// replaces; returns whether it changed the tree.
bool fold_short_label_ins_into_del_with_settings(Dom& dom, NodeId label_ins, NodeId del,
                                                 const DuzAzizazuvSettings& settings);
// Replaces the text of the runs inside a revision wrapper by one w:t (or
// w:delText when deleted) with xml:space="preserve".
void rewrite_rev_text(Dom& dom, NodeId wrapper, std::string_view text, bool deleted);
// Appends to the emptied paragraph runs of unchanged, inserted and deleted
// words in the order of the matched pairs (inserted, deleted indices).
void rebuild_body_free_mesh_lcs(Dom& dom, NodeId p, std::span<const std::string> inserted,
                                std::span<const std::string> deleted,
                                std::span<const std::pair<std::size_t, std::size_t>> pairs,
                                const MeshRunStyle& style, bool period);
// Appends to the emptied paragraph the deleted head, the shared token as
// unchanged text and the inserted parts around it as revision runs.
void rebuild_title_free_mesh(Dom& dom, NodeId p, std::string_view ins_before, std::string_view del_head,
                             std::string_view token, std::string_view ins_after, const MeshRunStyle& style);

}  // namespace comparer::finalize
