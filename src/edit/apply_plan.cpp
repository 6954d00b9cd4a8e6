/*
 * Runs an edit plan through one Transaction (resolve, check, apply, finish) and turns the result
 * into a clean copy, a redline and a report. The redline comes from comparing a base document with
 * the edited result. That base is made by a second, smaller transaction holding the plan's
 * comment, watermark and redaction operations, so both sides of the comparison carry them. Plans
 * that keep existing revisions skip the comparison and have their edits written as revisions
 * instead. A failing step ends the run with its error, and the redaction check comes after the
 * last step that rewrites either output.
 */
#include "edit/apply_plan.h"

#include <algorithm>
#include <set>

#include "document_comparer/compare.h"
#include "edit/tracked.h"
#include "edit/transaction.h"
#include "fields/update.h"
#include "inspect/opened.h"
#include "namespaces.h"
#include "opc/package.h"
#include "scrub/scrub.h"
#include "settings/editor.h"
#include "util/stop.h"

namespace edit {
namespace {

using namespaces::W;
using xmllinq::Dom;
using xmllinq::NodeId;

// Both callers pass the transaction's date, not the plan's; commented_base gives the same date to
// its second run, so the two agree.
comparer::DuzAzizazuvSettings settings_of(const EditPlan& plan, std::string_view date) {
  comparer::DuzAzizazuvSettings s = comparer::DuzAzizazuvSettings::default_settings();
  s.author = plan.author;
  s.date = std::string(date);
  return s;
}

// Whether a w:t stands inside the comment's range in one of the redline's
// stories.
bool comment_holds_kept_text(std::string_view redline, std::uint32_t id) {
  // A redline that cannot be opened counts as holding no kept text, so the caller goes on.
  auto opened = inspect::Opened::open(redline);
  if (!opened) return false;
  const std::string text = std::to_string(id);
  // Walks in document order with a flag that is on between the comment's two range markers.
  // Deleted text stands in w:delText, not w:t, so a range over nothing but deletions gives false,
  // while one w:t between the markers gives true at once. The flag starts off anew for each story,
  // so a range is not carried from one part into the next.
  auto walk = [&](const Dom& dom, NodeId root) {
    bool open = false;
    for (const NodeId e : dom.descendants(root)) {
      if (dom.name_is(e, W::name("commentRangeStart")) && dom.attribute(e, W::id()) == std::optional<std::string_view>(text)) {
        open = true;
      } else if (dom.name_is(e, W::name("commentRangeEnd")) &&
                 dom.attribute(e, W::id()) == std::optional<std::string_view>(text)) {
        open = false;
      } else if (open && dom.name_is(e, W::t())) {
        return true;
      }
    }
    return false;
  };
  if (walk(opened->dom, opened->document)) return true;
  for (const auto& sp : opened->story_parts()) {
    auto part = inspect::parse_part(opened->package, sp.part);
    if (part && walk(part->dom, part->document)) return true;
  }
  return false;
}

// The run of one transaction from resolution to the clean copy.
std::expected<Transaction::Finished, EditError> run_to_clean(Transaction& t) {
  if (auto r = t.resolve(); !r) return std::unexpected(std::move(r.error()));
  // Stands between resolve and apply, so what it refuses is refused with no edit applied yet.
  if (auto c = tracked::check(t); !c) return std::unexpected(std::move(c.error()));
  if (auto a = t.apply(); !a) return std::unexpected(std::move(a.error()));
  return t.finish();
}

}  // namespace

RevisionCounts revision_counts(std::string_view redline, const comparer::DuzAzizazuvSettings& settings) {
  RevisionCounts c;
  // A failed listing is not an error: the counts stay at zero here, and the body and header passes
  // below still add theirs.
  if (const auto listed = document_comparer::get_revisions(redline, settings)) {
    for (const auto& r : *listed) {
      switch (r.type) {
        case comparer::DuzAzizazuvRevisionType::Inserted: ++c.inserted; break;
        case comparer::DuzAzizazuvRevisionType::Deleted: ++c.deleted; break;
        case comparer::DuzAzizazuvRevisionType::FormatChanged: ++c.format_changed; break;
        default: ++c.moved; break;
      }
      ++c.total;
    }
  }
  auto opened = inspect::Opened::open(redline);
  if (!opened) return c;
  // Paragraph property changes in the body are counted by element, one for each pPrChange, and
  // added to both format_changed and total.
  const auto changes = opened->dom.descendants(opened->document, W::p_pr_change()).size();
  c.format_changed += changes;
  c.total += changes;
  for (const auto& sp : opened->story_parts()) {
    if (sp.kind != "header" && sp.kind != "footer") continue;
    auto part = inspect::parse_part(opened->package, sp.part);
    if (!part) continue;
    for (const NodeId e : part->dom.descendants(part->document)) {
      const auto& n = part->dom.name_ref(e);
      // An ins or del from another vocabulary is passed over.
      if (n.namespace_uri() != W::URI) continue;
      const std::string_view l = n.local_name();
      if (l == "ins") {
        ++c.inserted;
      } else if (l == "del") {
        ++c.deleted;
      } else if (l == "moveFrom" || l == "moveTo") {
        // The two halves of a move count one each: a header with one moveFrom and one moveTo adds
        // 2 to moved and 2 to total.
        ++c.moved;
      } else if (l == "rPrChange" || l == "pPrChange") {
        ++c.format_changed;
      } else {
        // Skips the increment below, which keeps total equal to the sum of the four kinds.
        continue;
      }
      ++c.total;
    }
  }
  return c;
}

// Builds the left side of the comparison from the settled document. A commented paragraph deletion
// is turned into a plain comment on the paragraph, which is still present here. The function reads
// resolved and locations, so the transaction must have been resolved first.
std::expected<std::string, EditError> Transaction::commented_base() const {
  std::vector<Operation> thread_ops, watermarks, redactions, new_comments;
  for (const auto& op : plan->operations) {
    const std::string_view kind = kind_name(op.kind);
    if (kind == "edit_comment" || kind == "delete_comment") thread_ops.push_back(op);
    if (kind == "watermark") watermarks.push_back(op);
    if (kind == "redact") redactions.push_back(op);
  }
  for (const auto& [id, index] : deleted_paragraph_comments) {
    const auto* d = std::get_if<DeleteParagraph>(&plan->operations.at(index).kind);
    // An entry must point at a paragraph deletion that has a comment; anything else is a broken
    // invariant.
    if (!d || !d->comment) util::stop::fail("internal error: entered unreachable code: deletion_comments holds commented deletions");
    Comment c;
    c.paragraph = d->paragraph;
    // The base run reads the settled document as it is, so the deleted
    // paragraph is named by its settled place, not by the plan's selector
    // (which may have been read through the settling).
    for (const auto& [op, entry] : resolved) {
      // Looks for the resolved deletion of this same operation. Story 0 is named by leaving the
      // story out of the selector, other stories by their id.
      const auto* gone = std::get_if<ParagraphDeletion>(&entry);
      if (op != index || !gone) continue;
      const Location& at = locations.at(gone->paragraph);
      c.paragraph = Selector{Selector::Form::Index, "", at.index,
                             at.story == 0 ? std::nullopt : std::optional<std::string>(stories.at(at.story).id)};
    }
    c.text = *d->comment;
    new_comments.push_back(Operation{plan->operations.at(index).id, c});
  }
  // With nothing to carry over, the settled document itself serves as the base and no second run
  // is made.
  if (new_comments.empty() && thread_ops.empty() && redactions.empty() && !watermark) return settled;
  EditPlan base;
  base.schema_version = SCHEMA_VERSION;
  base.author = plan->author;
  base.date = date;
  base.initials = initials;
  base.existing_revisions = ExistingRevisions::Refuse;
  // The groups are laid one after another, so an operation's index in the base plan need not match
  // its index in plan->operations.
  for (auto* group : {&new_comments, &thread_ops, &watermarks, &redactions}) {
    for (auto& op : *group) base.operations.push_back(std::move(op));
  }
  auto second = Transaction::start(settled, base);
  if (!second) return std::unexpected(std::move(second.error()));
  // Passes on the comment ids this transaction recorded before the second run starts, because
  // apply_plan later looks for exactly these ids in the redline. They go in last first, the
  // reverse of the order in which new_comments was filled.
  for (auto it = deleted_paragraph_comments.rbegin(); it != deleted_paragraph_comments.rend(); ++it) {
    second->reserved_ids.push_back(it->first);
  }
  auto finished = run_to_clean(*second);
  if (!finished) return std::unexpected(std::move(finished.error()));
  return std::move(finished->clean);
}

// Stops at the first redact operation whose text is still found in either document. The names go
// into a set, so a name found in both documents appears once in the message.
std::expected<void, EditError> Transaction::check_redactions(std::string_view clean, std::string_view redline) const {
  for (std::size_t i = 0; i < plan->operations.size(); ++i) {
    const auto* r = std::get_if<Redact>(&plan->operations[i].kind);
    if (!r) continue;
    std::set<std::string> names;
    // A document the leak search cannot read hides nothing it could vouch
    // for: it fails the check instead of passing it.
    const std::pair<std::string_view, std::string_view> documents[] = {{clean, "the clean copy"},
                                                                       {redline, "the redline"}};
    for (const auto& [bytes, label] : documents) {
      if (!opc::PartFs::open(bytes)) {
        names.insert(std::string(label) + " (not a readable package)");
        continue;
      }
      for (auto& n : scrub::leaks(bytes, r->find)) names.insert(std::move(n));
    }
    if (names.empty()) continue;
    std::string joined;
    for (const auto& n : names) {
      if (!joined.empty()) joined += ", ";
      joined += n;
    }
    EditError e = conflict(outcomes, i,
                           "the redacted text still occurs in " + joined +
                               "; redact every copy in the same plan, or remove the comment or part that holds it");
    // The code is set on the error and on the operation's own outcome, so both report the leak
    // alike.
    e.code = "REDACTION_LEAK";
    e.outcomes[i].code = "REDACTION_LEAK";
    return std::unexpected(std::move(e));
  }
  return {};
}

std::optional<EditError> refusal_before_comparing(Transaction& t, const EditPlan& plan) {
  if (plan.existing_revisions == ExistingRevisions::Keep) return std::nullopt;
  if (auto a = t.apply(); !a) return std::move(a.error());
  auto finished = t.finish();
  if (!finished) return std::move(finished.error());
  auto base = t.commented_base();
  if (!base) return std::move(base.error());
  // The same choice apply_plan makes for the right side: the marked document when there is one,
  // else the clean copy.
  const std::string& result = finished->marked ? *finished->marked : finished->clean;
  if (auto refused = document_comparer::refusal_before_comparing(*base, result, settings_of(plan, t.date)))
    return step_failed("COMPARE_FAILED", refused->display());
  return std::nullopt;
}

std::expected<EditResult, EditError> apply_plan(std::string_view docx, const EditPlan& plan) {
  // Asked first, so a plan refused here costs no work on the document.
  if (auto keep = keep_with_update_fields(plan)) return std::unexpected(std::move(*keep));
  auto started = Transaction::start(docx, plan);
  if (!started) return std::unexpected(std::move(started.error()));
  Transaction& t = *started;
  auto finished = run_to_clean(t);
  if (!finished) return std::unexpected(std::move(finished.error()));
  if (plan.existing_revisions == ExistingRevisions::Keep) {
    // tracked::result gives both documents, and the branch returns before the field refresh,
    // comparison and settings steps below.
    auto kept = tracked::result(t, std::move(finished->clean));
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (auto r = t.check_redactions(kept->clean, kept->redline); !r) return std::unexpected(std::move(r.error()));
    return kept;
  }
  std::optional<std::string> clean = std::move(finished->clean);
  std::optional<std::string> marked = std::move(finished->marked);
  std::vector<fields::FieldUpdate> field_updates;
  if (plan.update_fields) {
    // The clean copy and the marked document are refreshed alike, since the marked one, if
    // present, is what the comparison reads. Only the updates from the clean copy reach the
    // report.
    auto refreshed = fields::update_fields(*clean);
    if (!refreshed) return std::unexpected(err("FIELDS_FAILED", std::nullopt, refreshed.error().display()));
    *clean = std::move(refreshed->bytes);
    field_updates = std::move(refreshed->updates);
    if (marked) {
      auto again = fields::update_fields(*marked);
      if (!again) return std::unexpected(err("FIELDS_FAILED", std::nullopt, again.error().display()));
      *marked = std::move(again->bytes);
    }
  }
  auto base = t.commented_base();
  if (!base) return std::unexpected(std::move(base.error()));
  const auto settings = settings_of(plan, t.date);
  auto compared = document_comparer::compare_documents_impl(*base, marked ? *marked : *clean, settings);
  if (!compared) return std::unexpected(step_failed("COMPARE_FAILED", compared.error().display()));
  // From here the redline is replaced step by step: section changes, whole marks, then settings.
  // Each step takes the bytes the previous one left, so the order matters when a step is added.
  std::optional<std::string> redline = std::move(*compared);
  if (std::any_of(t.resolved.begin(), t.resolved.end(),
                  [](const auto& r) { return std::holds_alternative<SectionSetup>(r.second); })) {
    auto recorded = sections::record_mid_changes(*redline, *base, plan.author, t.date);
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    redline = std::move(*recorded);
  }
  if (marked) {
    auto rewritten = whole::rewrite(*redline, *base, *marked, t.whole_marks, plan.author, t.date);
    if (!rewritten) return std::unexpected(std::move(rewritten.error()));
    redline = std::move(rewritten->first);
    // Operations that fell back to a word-level diff come back with a reason, which is noted in
    // their outcome by operation index.
    for (const auto& [op, reason] : rewritten->second) t.outcomes.at(op).message = "shown as a word-level diff: " + reason;
  }
  // The comparer may pair identical paragraphs differently from the plan: with two equal
  // paragraphs and the second one deleted, it can mark the first as deleted and leave the comment
  // on text that stays. Such a redline is refused.
  for (const auto& [id, index] : t.deleted_paragraph_comments) {
    if (!comment_holds_kept_text(*redline, id)) continue;
    EditError e = Transaction::conflict(
        t.outcomes, index,
        "the comparer deleted an identical paragraph instead, so the comment would sit on text that stays; delete "
        "without a comment, or comment on a neighbouring paragraph");
    e.code = "UNSUPPORTED_STRUCTURE";
    e.outcomes[index].code = "UNSUPPORTED_STRUCTURE";
    return std::unexpected(std::move(e));
  }
  if (t.settings) {
    auto edited = settings::apply_settings_to_docx(*redline, *t.settings);
    if (!edited) return std::unexpected(err("PACKAGE_WRITE", std::nullopt, std::move(edited.error())));
    redline = std::move(*edited);
  }
  // Runs after the last change to either document, so it sees the bytes that are returned.
  if (auto r = t.check_redactions(*clean, *redline); !r) return std::unexpected(std::move(r.error()));
  EditReport report = t.report();
  // A clean copy that cannot be read back leaves this count as t.report() set it.
  if (const auto paragraphs = inspect::paragraphs(*clean)) report.paragraphs.to = paragraphs->size();
  report.revisions = revision_counts(*redline, settings);
  report.fields = std::move(field_updates);
  return EditResult{std::move(*clean), std::move(*redline), std::move(report)};
}

}  // namespace edit
