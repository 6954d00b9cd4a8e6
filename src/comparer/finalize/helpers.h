// Small read and build operations over the tree that the finishing passes
// share, and that every earlier stage may read too: revision-id reading,
// paragraph and text-element lists, markup text, the run holding a text
// element, the deleted-mark test, the spacing signature, the empty
// paragraph-property change, the removal of the internal annotations, the
// namespace prefixes in scope, and text utilities.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comparer/settings.h"
#include "xmllinq/dom.h"

namespace comparer::finalize {

// A decimal number (optional sign, digits, optional fraction, optional
// exponent, or the words for infinity and not-a-number) read as a double;
// overflow reads as infinity. Nothing for any other text.
std::optional<double> read_decimal_number(std::string_view text);

// The nearest integer (halves away from zero), saturated to the signed
// 64-bit range (not-a-number gives 0), in decimal.
std::string rounded_i64_text(double x);

// The text with leading and trailing Unicode White_Space removed.
std::string_view trim_ws(std::string_view text);

// Number of Unicode scalar values of a UTF-8 text (an invalid byte counts as
// one character).
std::size_t count_chars(std::string_view text);

// Pieces of the text separated by Unicode White_Space, empty pieces dropped.
std::size_t count_words(std::string_view text);

// Those pieces themselves, in order.
std::vector<std::string> white_space_pieces(std::string_view text);

// Moves every child element of from but its w:pPr, in order, before the
// first child element of to other than a w:pPr (to the end of to when it
// has none). from stays where it is.
void move_content_to_content_start(xmllinq::Dom& tree, xmllinq::NodeId from, xmllinq::NodeId to);

// The largest usable w:id value among the element descendants of node (node
// itself excluded); 0 when there is none.
std::uint32_t max_numeric_id(const xmllinq::Dom& tree, xmllinq::NodeId node);

// Every w:p below node in document order, nested ones included; node
// excluded.
std::vector<xmllinq::NodeId> body_paragraphs(const xmllinq::Dom& tree, xmllinq::NodeId node);

// The text of node when it is a w:t or w:delText and of every w:t and
// w:delText below it, concatenated in document order.
std::string markup_text(const xmllinq::Dom& tree, xmllinq::NodeId node);

// True when markup_text of node is empty once trimmed.
bool has_no_markup_text(const xmllinq::Dom& tree, xmllinq::NodeId node);

// Every w:t and w:delText below node, in document order; node excluded.
std::vector<xmllinq::NodeId> text_leaves(const xmllinq::Dom& tree, xmllinq::NodeId node);

// The nearest w:r among node and its ancestors met before the stop node.
std::optional<xmllinq::NodeId> run_holding(const xmllinq::Dom& tree, xmllinq::NodeId node,
                                           xmllinq::NodeId stop);

// The first child element of parent named name; a new one is added as
// parent's first (last) child when it has none.
xmllinq::NodeId child_or_new_first(xmllinq::Dom& tree, xmllinq::NodeId parent, const xmllinq::XName& name);
xmllinq::NodeId child_or_new_last(xmllinq::Dom& tree, xmllinq::NodeId parent, const xmllinq::XName& name);

// The paragraph's w:pPr; a new one is added as its first child when it has
// none.
xmllinq::NodeId paragraph_properties(xmllinq::Dom& tree, xmllinq::NodeId paragraph);

// The w:rPr (paragraph-mark properties) of a w:pPr; a new one is appended
// when it has none.
xmllinq::NodeId mark_run_properties(xmllinq::Dom& tree, xmllinq::NodeId ppr);

// True when the paragraph's first w:pPr has a first w:rPr holding a w:del
// (the paragraph mark is tracked as deleted).
bool has_deleted_mark(const xmllinq::Dom& tree, xmllinq::NodeId paragraph);

// The attributes of the w:spacing of the paragraph's first w:pPr as (local
// name, value) pairs sorted by name then value; none without w:pPr, without
// w:spacing or without attributes.
std::optional<std::vector<std::pair<std::string, std::string>>> spacing_signature(
    const xmllinq::Dom& tree, xmllinq::NodeId paragraph);

// Calls visit(element) for node when it is an element, then for every
// descendant element in document order, without listing them first. visit
// may change attributes, and the children of the element it is given (they
// are entered as they stand after it), nothing else of the tree's structure.
template <typename Visit>
void each_element_and_self(const xmllinq::Dom& tree, xmllinq::NodeId node, Visit&& visit) {
  if (!tree.is_element(node) && !tree.node(node).is_document()) return;
  if (tree.is_element(node)) visit(node);
  struct Level {
    const xmllinq::NodeId* next;
    const xmllinq::NodeId* end;
  };
  thread_local std::vector<Level> stack;
  const std::size_t base = stack.size();
  auto kids = tree.children(node);
  const xmllinq::NodeId* next = kids.data();
  const xmllinq::NodeId* end = next + kids.size();
  for (;;) {
    if (next == end) {
      if (stack.size() == base) break;
      next = stack.back().next;
      end = stack.back().end;
      stack.pop_back();
      continue;
    }
    const xmllinq::NodeId c = *next++;
    const xmllinq::NodeData& d = tree.node(c);
    if (!d.is_element()) continue;
    visit(c);
    const auto grand = d.children();
    if (!grand.empty()) {
      if (next != end) stack.push_back({next, end});
      next = grand.data();
      end = next + grand.size();
    }
  }
}

// Appends to ppr a w:pPrChange (w:author, w:id from the counter, w:date)
// holding one empty w:pPr: the paragraph had no properties of its own.
void append_empty_ppr_change(xmllinq::Dom& tree, xmllinq::NodeId ppr,
                             const DuzAzizazuvSettings& settings, std::uint32_t& next_id);

// Drops the element's own attributes in the internal annotation namespace.
void drop_annotation_attributes(xmllinq::Dom& tree, xmllinq::NodeId el);

// Removes every attribute in the internal annotation namespace from node and
// its descendant elements; declarations and other attributes stay.
void remove_vovevizeda_scratch_markup(xmllinq::Dom& tree, xmllinq::NodeId node);
// The same, but a list reference's original list (pt:OriginalList), which
// the numbering merge reads after the story is finished, stays.
void remove_scratch_markup_but_original_lists(xmllinq::Dom& tree, xmllinq::NodeId node);
// The same, but inside text boxes the readings of looks, lists and default
// styles stay too, for comparing the boxes' stories again as the body's
// paragraphs and runs were compared; remove_box_readings drops them after.
void remove_scratch_markup_but_box_readings(xmllinq::Dom& tree, xmllinq::NodeId node);
// Every annotation but pt:OriginalList inside the text boxes below node.
void remove_box_readings(xmllinq::Dom& tree, xmllinq::NodeId node);

// True when node or an ancestor element carries a prefixed declaration of
// prefix (a default declaration never matches).
bool prefix_in_scope(const xmllinq::Dom& tree, xmllinq::NodeId node, std::string_view prefix);

}  // namespace comparer::finalize
