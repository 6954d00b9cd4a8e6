// Revision id renumbering and the insertion-before-deletion order of
// replacements.
#pragma once

#include <optional>
#include <string>

#include "xmllinq/dom.h"
#include "xmllinq/name.h"

namespace comparer::finalize {

// Author, kind and date of a w:ins or w:del; an absent author or date reads
// as empty text.
struct RevisionSignature {
  std::string author;
  bool is_insertion = false;
  std::string date;
  bool operator==(const RevisionSignature&) const = default;
};

// Gives every revision mark below root a fresh w:id 1, 2, 3 ... in document
// order, skipping ids used by comment marks; a move range's start and end
// share one id. Marks without w:id stay without one. root itself is not
// examined.
void fix_up_revision_ids(xmllinq::Dom& tree, xmllinq::NodeId root);

// Puts a w:ins directly following a w:del of the same author and date (both
// holding only complete fields) before it, in node and every element below.
void reorder_replacements_ins_before_del(xmllinq::Dom& tree, xmllinq::NodeId node);

// The signature of a w:ins or w:del, or of a w:hyperlink whose child
// elements are all revisions of one kind, author and date; none otherwise.
std::optional<RevisionSignature> revision_wrapper(const xmllinq::Dom& tree, xmllinq::NodeId node);

// The signature of a w:ins or w:del element; none for any other node.
std::optional<RevisionSignature> revision_signature(const xmllinq::Dom& tree, xmllinq::NodeId node);

// Whether every complex field that begins inside node also ends inside it.
// fld_char is the name w:fldChar.
bool fields_complete(const xmllinq::Dom& tree, xmllinq::NodeId node, const xmllinq::XName& fld_char);

}  // namespace comparer::finalize
