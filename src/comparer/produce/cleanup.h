// comparer produce, revision clean-up: passes that bring produced revision
// markup into the shape WordprocessingML expects. conjoin_transform and
// simplify_move_transform rebuild (new detached nodes, the given subtree
// untouched; conjoin_transform hands back the subtree itself when it has
// nothing to conjoin); the others change the tree in place.
#pragma once

#include <string_view>

#include "xmllinq/dom.h"

namespace comparer::produce {

// Declares the annotation namespace as xmlns:pt14 on root (unless pt14 is
// declared already) and adds "pt14" once to root's mc:Ignorable.
void ignore_pt14_namespace(xmllinq::Dom& dom, xmllinq::NodeId root);

// Splits in place every w:p below root that holds a deleted and an inserted
// w:pPr of which only one ends a section (holds a section break of its own,
// not the body's hoisted one): the paragraph ends with its first mark, and
// a new paragraph after it holds the rest with the second mark. Conjoined
// into one, one reading would keep the other document's section break.
void split_marks_ending_unlike_sections(xmllinq::Dom& dom, xmllinq::NodeId root);

// A rebuilt copy of node in which every w:p with several w:pPr keeps one:
// the inserted-side mark (with a w:pPrChange, id "0", recording the deleted
// partner) or the deleted one when only it carries structural properties.
// Node itself when the copy would equal it (no w:p with several w:pPr, no
// element repeating an attribute name).
xmllinq::NodeId conjoin_transform(xmllinq::Dom& dom, xmllinq::NodeId node, std::string_view author,
                                  std::string_view date);

// A rebuilt copy of element with moves written as plain revisions:
// w:moveFrom becomes w:del, w:moveTo w:ins (w:author, w:date, w:id kept in
// that order) and the four range marks are dropped.
xmllinq::NodeId simplify_move_transform(xmllinq::Dom& dom, xmllinq::NodeId element);

// Makes the first w:pPr of every w:p at or below node its first child.
void move_paragraph_properties_first(xmllinq::Dom& dom, xmllinq::NodeId node);

// In every w:pPr below root: revision marks first in its w:rPr, and the
// w:rPr before w:sectPr and w:pPrChange.
void fix_paragraph_mark_revision_order(xmllinq::Dom& dom, xmllinq::NodeId root);

}  // namespace comparer::produce
