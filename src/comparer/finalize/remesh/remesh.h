// comparer finalize remesh: re-cutting paragraphs that hold both inserted and
// deleted text at word level, so that shared words read as unchanged.
//
// The passes rewrite the story below the root they are given in place and
// keep both readings of every paragraph they touch: accepting all revisions
// gives the same text as before, rejecting all gives the same text as before,
// and every character keeps the run properties it had on its side. A
// paragraph that a pass cannot rebuild that way is left as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::finalize {

using xmllinq::Dom;
using xmllinq::NodeId;
using xmllinq::XName;

// Run properties and revision stamp copied into every run that
// add_revision_text_run writes.
struct RevisionRunTemplate {
  std::optional<NodeId> rpr;  // a w:rPr to copy into every new run
  std::string author = "Redline";
  std::string date = "1970-01-01T00:00:00Z";
};

// ---- Revision text helpers ----

// Appends to parent a new wrapper (w:author, w:date, w:id from the counter,
// in that order; the counter advances) holding one run with the template's
// run properties and one w:t (w:delText when deleted) holding text;
// xml:space="preserve" when text begins or ends with a space.
void add_revision_text_run(Dom& dom, NodeId parent, const XName& wrapper, std::string_view text, bool deleted,
                           const RevisionRunTemplate& tmpl, std::uint32_t& counter);
// Replaces the text of the runs inside a revision wrapper by one w:t (or
// w:delText when deleted) in its first run, with xml:space="preserve" when
// text holds a space; other runs are detached.
void rewrite_rev_text(Dom& dom, NodeId wrapper, std::string_view text, bool deleted);
// The text before and after the first whole-word occurrence of word (ASCII
// case ignored; a word boundary is the text's edge, a multi-byte character
// or a byte that is no ASCII letter or digit); none without one.
std::optional<std::pair<std::string, std::string>> split_around_whole_word(std::string_view text,
                                                                           std::string_view word);

// ---- Trailing deletions peeled into the following insertion ----

// Whether node is w:pPr, w:rPr or no element, or one of w:p, w:r, w:t,
// w:delText, w:ins, w:del whose child elements all pass the same test.
bool peel_has_text_only_body(const Dom& dom, NodeId node);
// Whether the marks of current and next carry the same properties apart from
// next's mark insertion (next's mark inserted, neither carrying a recorded
// change, section break or other mark revision).
bool final_peel_has_identical_closing_properties(Dom& dom, NodeId current, NodeId next);
// Moves the trailing deletions of a mixed body paragraph to the end of the
// wholly inserted paragraph after it, when the word tests hold, until no pair
// of neighbours qualifies.
void peel_trailing_del_from_mix_into_following_pure_ins(Dom& dom, NodeId story_root);

// ---- Head deletion echoed by the inserted paragraph before it ----

// A short deletion among the first three elements of a mixed paragraph that
// repeats the head word of the wholly inserted paragraph before it is taken
// out; the inserted paragraph's opening words that spell it become
// unchanged text, so both readings stay.
void drop_head_del_echoing_preceding_pure_ins(Dom& dom, NodeId story_root);

// ---- Short labels ----

// Puts the content of the inserted label paragraph before the content of the
// deleted paragraph, hands over its spacing and indentation, detaches it and
// leaves the merged paragraph's mark live; then meshes the label.
void fold_short_label_ins_into_del_with_settings(Dom& dom, NodeId label_ins, NodeId del,
                                                 const DuzAzizazuvSettings& settings);
// In a folded paragraph, turns the label that ends the deleted text and makes
// up the inserted text into one unchanged run after the deletion, when every
// test holds; otherwise leaves it as it is.
void mesh_short_label_shared_eq_with_settings(Dom& dom, NodeId p, const DuzAzizazuvSettings& settings);
// Folds wholly inserted one- or two-character label paragraphs of the body
// into the wholly deleted paragraph that ends with the label (or speaks of a
// level), when nothing but wholly deleted paragraphs stands between them.
void residual_short_label_zip_with_settings(Dom& dom, NodeId story_root, const DuzAzizazuvSettings& settings);

// ---- Free meshes ----

// A title of deletions and insertions sharing one significant word that ends
// the old title is rebuilt around that word.
void free_mesh_shared_title_token_in_mix(Dom& dom, NodeId story_root);
// A w:del / w:ins pair beside unchanged text is re-cut around its longest
// shared significant word.
void free_mesh_bookended_ins_del(Dom& dom, NodeId story_root);
// A reworded paragraph of one w:del and one w:ins is re-cut word by word
// around the words the two wordings share.
void free_mesh_wholesale_body_mix(Dom& dom, NodeId story_root);

}  // namespace comparer::finalize
