// edit tracked: the keep road's checks before a plan is written as revisions
// beside the document's own, and the paragraph-mark readers they share with
// the tracked emission.
#pragma once

#include <expected>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "edit/error.h"
#include "xmllinq/dom.h"

namespace edit {
struct Transaction;
}

namespace edit::tracked {

// True when the paragraph's first w:pPr has a first w:rPr with a child
// w:{local} for one of the local names.
bool mark_has(const xmllinq::Dom& dom, xmllinq::NodeId paragraph, std::initializer_list<std::string_view> locals);

// The preceding sibling element when it is a w:p, else nothing.
std::optional<xmllinq::NodeId> previous_paragraph(const xmllinq::Dom& dom, xmllinq::NodeId node);

// Under existing_revisions "keep": refuses deleting, formatting, merging or
// numbering paragraphs whose own changes are still tracked
// (UNSUPPORTED_STRUCTURE). Passes at once otherwise.
std::expected<void, EditError> check(const Transaction& transaction);

}  // namespace edit::tracked
