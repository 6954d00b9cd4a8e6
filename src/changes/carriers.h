// The elements that carry tracked changes in one story part, what ties them
// together for selection, and the change list of a whole package.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "changes/change.h"
#include "opc/package.h"
#include "xmllinq/dom.h"

namespace changes {

// What ties carriers together: the carrier element itself, or a move name.
// Equal groups are resolved or kept together.
struct Group {
  std::variant<xmllinq::NodeId, std::string> key;
  bool operator==(const Group&) const = default;
};

// One carrier element with its group and, unless it is a move range mark,
// its change.
struct Carrier {
  Group group;
  std::optional<Change> change;
  xmllinq::NodeId element;
};

// The carriers below root (root excluded), in document order. Only
// WordprocessingML elements count; revision markup inside the old
// properties of a property change record belongs to that record.
// At a container's closing paragraph that stands for a paragraph deleted,
// inserted or moved (closing_join), its property records ride with the
// deleted or inserted mark before it, and that mark, before moved content,
// rides with the move. The changes of a text box's fallback copy ride with
// those of the copy a reader is shown. A table's grid record rides with
// the table's property record.
std::vector<Carrier> carriers(const xmllinq::Dom& dom, xmllinq::NodeId root, std::string_view story_id);

// A container's last paragraph p whose mark stays while the paragraph
// before it has its mark deleted or inserted, p's content all deleted,
// inserted or moved the same way (or p empty): p stands for a paragraph
// deleted, inserted or moved. mark: the revision of the mark before; content:
// the first moved wrapper of p, when moved; records: p's property and mark
// property records when they only give the joined paragraph the properties
// of the paragraph before p.
struct ClosingJoin {
  xmllinq::NodeId mark;
  std::optional<xmllinq::NodeId> content;
  std::vector<xmllinq::NodeId> records;
};
std::optional<ClosingJoin> closing_join(const xmllinq::Dom& dom, xmllinq::NodeId p);

// The branch of an mc:AlternateContent a reader is shown: its first
// mc:Choice, or its first mc:Fallback when it has no choice.
std::optional<xmllinq::NodeId> shown_branch(const xmllinq::Dom& dom, xmllinq::NodeId alternate);

// Whether node, below root, stands in the shown branch of every
// mc:AlternateContent between them.
bool shown_below(const xmllinq::Dom& dom, xmllinq::NodeId node, xmllinq::NodeId root);

// The w:t and w:delText texts below node (node excluded) that a reader is
// shown (shown_below), in document order.
std::string text_of(const xmllinq::Dom& dom, xmllinq::NodeId node);

// The bytes admitted as the "input" document under the comparison budgets,
// translated from Strict when they are Strict, and opened.
std::expected<opc::PartFs, ChangeError> open(std::string_view docx);

// The package's main document part, or "word/document.xml".
std::string main_part(const opc::PartFs& package);

// Every change of every revision-bearing part, part by part (main part
// first, styles last), in document order within a part.
std::expected<std::vector<Change>, ChangeError> list_changes(std::string_view docx);

// The change list of the document as compact JSON.
// For each change of the list, the id of the row or cell inserted or
// deleted whole that it lies in (through its enclosing changes) when it is
// an insertion or deletion of that row's or cell's own kind; nothing
// otherwise.
std::vector<std::optional<std::string>> enclosing_rows(const std::vector<Change>& list);

// The list with the insertions and deletions inside a row or cell
// inserted or deleted whole left out: the row's (cell's) change stands for
// them, its text the cells' text.
std::vector<Change> rows_as_one(std::vector<Change> list);

// The list as the change list gives it: rows as one (rows_as_one), and the
// changes that ride with another left out.
std::vector<Change> as_listed(std::vector<Change> list);

std::expected<std::string, ChangeError> list_changes_json(std::string_view docx);

}  // namespace changes
