// The keep road's driver: a second transaction over the first one's settled
// bytes receives the resolved entries, writes them as revisions beside the
// document's own, carries out the comment threads and is finished as the
// redline; the report is the first transaction's, recounted.
#include <algorithm>
#include <limits>
#include <set>
#include <variant>

#include "changes/carriers.h"
#include "edit/builders.h"
#include "edit/tracked.h"
#include "edit/transaction.h"
#include "namespaces.h"
#include "revision_processor/parts.h"
#include "util/utf8.h"
#include "xmllinq/parse.h"

namespace edit::tracked {
namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

// Only the plan's own changes: its author at the run's date.
RevisionCounts own_revisions(std::string_view redline, std::string_view author, std::string_view date) {
  // A redline that cannot be listed gives the counts as constructed, not an error, so a report is
  // still returned.
  RevisionCounts c;
  auto listed = changes::list_changes(redline);
  if (!listed) return c;
  // Counted as the change list lists them: a row inserted or deleted whole
  // is one change, and so is a closing paragraph's with what rides with it.
  for (const auto& change : changes::as_listed(std::move(*listed))) {
    // Revisions kept from the document are listed too, so both author and date must match. Either
    // one missing on a change makes the comparison fail, and that change is not counted.
    if (change.author != std::optional<std::string>(author) || change.date != std::optional<std::string>(date)) {
      continue;
    }
    switch (change.kind) {
      case changes::ChangeKind::Insertion: ++c.inserted; break;
      case changes::ChangeKind::Deletion: ++c.deleted; break;
      case changes::ChangeKind::Move: ++c.moved; break;
      case changes::ChangeKind::Formatting: ++c.format_changed; break;
    }
    ++c.total;
  }
  return c;
}

}  // namespace

// Gives one past the largest id attribute found on any descendant element, whatever its name, in
// the revision-bearing parts, or among the extra ids. Parts without text or root and ids that do
// not parse as numbers are passed over. With extra {4} and ids 7 and "x" in the parts, the answer
// is 8.
std::uint64_t next_revision_id(const opc::PartFs& package, const std::vector<std::uint32_t>& extra) {
  std::optional<std::uint64_t> largest;
  for (const std::uint32_t id : extra) largest = std::max<std::uint64_t>(largest.value_or(0), id);
  for (const auto& entry : revision_processor::revision_bearing_parts(package)) {
    const auto text = package.part_string(entry.name);
    if (!text) continue;
    Dom dom;
    const auto root = dom.root(xmllinq::parse::parse_xdocument(dom, *text));
    if (!root) continue;
    for (const NodeId e : dom.descendants(*root)) {
      const auto id = dom.attribute(e, W::id());
      if (!id) continue;
      if (const auto v = util::utf8::parse_u64(*id)) largest = std::max(largest.value_or(0), *v);
    }
  }
  // The optional tells a package without ids, which starts at 0, from one whose largest id is 0,
  // which goes on at 1. At the top of the range the value stays there instead of wrapping to 0.
  if (!largest) return 0;
  return *largest == std::numeric_limits<std::uint64_t>::max() ? *largest : *largest + 1;
}

std::expected<EditResult, EditError> result(const Transaction& first, std::string clean) {
  // The plan is rebuilt without its source digest, because start compares that with the bytes it
  // is given, and here those are the settled ones. Date and initials come from the first run, so a
  // date taken from the clock is the same in both. t keeps a pointer to this local plan, which
  // therefore has to outlive it.
  EditPlan plan;
  plan.schema_version = first.plan->schema_version;
  plan.author = first.plan->author;
  plan.date = first.date;
  plan.initials = first.initials;
  plan.existing_revisions = ExistingRevisions::Keep;
  plan.operations = first.plan->operations;
  plan.update_fields = first.plan->update_fields;
  auto started = Transaction::start(first.settled, plan);
  if (!started) return std::unexpected(std::move(started.error()));
  Transaction& t = *started;
  // Resolution is not run again. The entries were found in the first transaction, so they fit only
  // while this one opens the same settled bytes.
  t.resolved = first.resolved;
  t.watermark = first.watermark;
  t.settings = first.settings;

  std::vector<std::pair<std::uint32_t, std::string>> added = first.text_comments;
  for (const auto& [id, op] : first.deleted_paragraph_comments) {
    const auto* d = std::get_if<DeleteParagraph>(&plan.operations.at(op).kind);
    if (d && d->comment) added.emplace_back(id, *d->comment);
  }
  // Merges both sources by comment id: ids 5 and 8 from the text comments and 6 from a deleted
  // paragraph become 5, 6, 8.
  std::stable_sort(added.begin(), added.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint32_t> comment_ids_added;
  for (const auto& [id, text] : added) comment_ids_added.push_back(id);

  std::map<std::size_t, std::uint32_t> comment_ids;
  for (std::size_t k = 0; k < first.outcomes.size(); ++k) {
    if (first.outcomes[k].comment_id) comment_ids[k] = *first.outcomes[k].comment_id;
  }
  // The new comments are not in the package yet, so their ids are passed in separately to keep
  // revision ids above them. This has to be worked out before emit starts writing revisions.
  Stamp stamp{plan.author, t.date, next_revision_id(t.opened.package, comment_ids_added)};
  const auto tables = emit(t, comment_ids, stamp);

  Dom& dom = t.opened.dom;
  std::vector<NodeId> roots;
  for (const auto& s : t.stories) roots.push_back(s.root);
  for (const auto& [op, entry] : t.resolved) {
    const auto* th = std::get_if<ThreadAction>(&entry);
    if (!th) continue;
    if (th->op.action == ThreadOp::Action::Delete) {
      if (!t.comments) continue;
      std::vector<std::string> ids;
      for (const auto id : t.comments->with_replies(th->op.comment_id)) ids.push_back(std::to_string(id));
      remove_comment_markers(dom, roots, ids);
    } else if (th->op.action == ThreadOp::Action::Reply) {
      if (const auto id = comment_ids.find(op); id != comment_ids.end()) {
        place_reply_markers(dom, roots, th->op.comment_id, id->second);
      }
    }
  }
  // The paragraphs that separate adds around a table are found by comparing the parent's
  // paragraphs before and after. With 10 and 12 before and 10, 15 and 12 after, only 15 is marked
  // inserted; without the mark it would stand in the redline as original text.
  for (const NodeId table : tables) {
    const auto parent = dom.parent(table);
    if (!parent) continue;
    std::set<NodeId> before;
    for (const NodeId p : dom.elements(*parent, W::p())) before.insert(p);
    structural::separate(dom, table);
    for (const NodeId p : dom.elements(*parent, W::p())) {
      if (!before.contains(p)) mark(dom, p, W::ins(), stamp);
    }
  }
  // Both comment records have to be in place before finish, which writes the comment parts.
  t.text_comments = std::move(added);
  t.reply_parents = first.reply_parents;
  auto finished = t.finish();
  if (!finished) return std::unexpected(std::move(finished.error()));

  // The first report gives the same paragraph count twice, so the second is replaced by a count of
  // the clean copy, and stays as it was if that copy cannot be read. Both documents are read here,
  // before the return moves them away.
  EditReport report = first.report();
  if (const auto paragraphs = inspect::paragraphs(clean)) report.paragraphs.to = paragraphs->size();
  report.revisions = own_revisions(finished->clean, plan.author, t.date);
  return EditResult{std::move(clean), std::move(finished->clean), std::move(report)};
}

}  // namespace edit::tracked
