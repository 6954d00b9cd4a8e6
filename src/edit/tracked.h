// edit tracked: the keep road, on which a plan is written into a document as
// Word revisions beside the document's own tracked changes instead of being
// found again by a comparison: the revision marking primitives, the checks
// before anything is written, the emission of the resolved entries as
// revisions in place, and the driver that returns the redline with the clean
// copy and the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edit/apply_plan.h"
#include "edit/error.h"
#include "opc/package.h"
#include "xmllinq/dom.h"

namespace edit {
struct Transaction;
}

namespace edit::tracked {

// What every revision of one keep-road run carries; one counter of ids for
// the whole run, drawn in creation order.
struct Stamp {
  std::string author;
  std::string date;
  std::uint64_t next_id = 0;

  // A new detached revision element (w:ins, w:del, w:pPrChange, w:rPrChange)
  // with exactly w:id (the next id, which it takes), w:author and w:date.
  xmllinq::NodeId container(xmllinq::Dom& dom, const xmllinq::XName& name);
};

// ---- Revision marking primitives ----

// The paragraph's first w:pPr, created as its first child when missing.
xmllinq::NodeId paragraph_properties(xmllinq::Dom& dom, xmllinq::NodeId paragraph);

// True when the paragraph's first w:pPr has a first w:rPr with a child
// w:{local} for one of the local names.
bool mark_has(const xmllinq::Dom& dom, xmllinq::NodeId paragraph, std::initializer_list<std::string_view> locals);

// Marks the paragraph mark inserted (w:ins) or deleted (w:del) inside the
// w:pPr's w:rPr; a w:del goes after an existing w:ins, every other mark
// first. A mark already deleted or moved away is left alone (no id used).
void mark(xmllinq::Dom& dom, xmllinq::NodeId paragraph, const xmllinq::XName& revision, Stamp& stamp);

// Wraps the paragraph's content (everything but w:pPr) in one w:ins, then
// marks its mark inserted: the content takes the lower id.
void insert_paragraph_content(xmllinq::Dom& dom, xmllinq::NodeId paragraph, Stamp& stamp);

// Each maximal stretch of sibling runs below the container becomes one
// w:del, depth first through run containers (w:sdt through its content);
// existing revisions, bookmarks and other markup only separate stretches.
void delete_runs(xmllinq::Dom& dom, xmllinq::NodeId container, Stamp& stamp);

// One w:del around the sibling runs, in order, which it returns (nothing
// for no runs, and no id used).
std::optional<xmllinq::NodeId> wrap_deleted(xmllinq::Dom& dom, const std::vector<xmllinq::NodeId>& runs,
                                            Stamp& stamp);

// The run's own w:t become w:delText and w:instrText w:delInstrText.
void rename_deleted_text(xmllinq::Dom& dom, xmllinq::NodeId run);

// A detached copy of run properties without w:rPrChange, w:ins and w:del.
xmllinq::NodeId clean_rpr(xmllinq::Dom& dom, xmllinq::NodeId rpr);

// Cuts the run so that child stands alone in it beside the w:rPr; the
// pieces before and after go into copies of the run on either side.
void isolate(xmllinq::Dom& dom, xmllinq::NodeId run, xmllinq::NodeId child);

// The preceding sibling element when it is a w:p, else nothing.
std::optional<xmllinq::NodeId> previous_paragraph(const xmllinq::Dom& dom, xmllinq::NodeId node);

// ---- The keep road ----

// Under existing_revisions "keep": refuses deleting, formatting, merging or
// numbering paragraphs whose own changes are still tracked, and the kinds
// this road does not write as revisions (footnotes, page setup), all as
// UNSUPPORTED_STRUCTURE with every outcome. Passes at once otherwise.
std::expected<void, EditError> check(const Transaction& transaction);

// Writes the transaction's resolved entries into its tree as revisions in
// place, in seven passes (text edits and comments, comments over
// paragraphs, new blocks, paragraph formats, lists, merges, paragraph
// deletions); comment_ids gives each operation that adds a comment its id.
// Returns the tables it inserted, in insertion order. Refuses nothing: the
// resolution and the checks did.
std::vector<xmllinq::NodeId> emit(Transaction& transaction, const std::map<std::size_t, std::uint32_t>& comment_ids,
                                  Stamp& stamp);

// The next free revision id of a package: one above every w:id of the
// revision-bearing parts that reads as an unsigned decimal (revisions,
// comment marks, bookmarks alike) and above every id in extra; 0 when there
// is none.
std::uint64_t next_revision_id(const opc::PartFs& package, const std::vector<std::uint32_t>& extra);

// The keep road's result for a first transaction that resolved, applied and
// finished: a second transaction over its settled bytes writes the same
// entries as revisions by the plan's author at the run's date, with the
// comment threads, and is finished as the redline. The report is the first
// transaction's with paragraphs.to counted in the clean copy and revisions
// counting only the changes of the plan's author and date. Refuses what the
// second start or finish refuses.
std::expected<EditResult, EditError> result(const Transaction& first, std::string clean);

}  // namespace edit::tracked
