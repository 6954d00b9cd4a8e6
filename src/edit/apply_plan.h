// edit::apply_plan: runs an edit plan on a document as one transaction: the
// clean copy with every edit applied, the redline (the comparison of the
// commented base with the clean copy, or the edits written as revisions in
// place when existing revisions are kept), the redaction check and the
// report.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "comparer/settings.h"
#include "edit/error.h"
#include "edit/plan.h"
#include "edit/report.h"

namespace edit {

// What a plan run gives: the clean copy (the edited document without
// revision marks), the redline of the edits and the report.
struct EditResult {
  std::string clean;
  std::string redline;
  EditReport report;
};

// Runs the plan on the DOCX bytes, or refuses it (the first refusal, with
// every outcome when it names an operation). The bytes are never changed.
// Under existing_revisions "keep" the redline is the document with its own
// tracked changes and the plan's edits written in as further revisions.
std::expected<EditResult, EditError> apply_plan(std::string_view docx, const EditPlan& plan);

struct Transaction;

// For a transaction resolved and checked: the edits applied, and the
// comparison's budget refusal of the commented base against the result (the
// refusal apply_plan would meet), or an application's refusal. Nothing when
// the comparison would start, or under existing_revisions "keep", which
// compares nothing.
std::optional<EditError> refusal_before_comparing(Transaction& t, const EditPlan& plan);

// The revisions of a redline by type: the listed revisions, the paragraph
// property changes of the body, and the revision elements of headers and
// footers. What cannot be read counts as nothing.
RevisionCounts revision_counts(std::string_view redline, const comparer::DuzAzizazuvSettings& settings);

}  // namespace edit
