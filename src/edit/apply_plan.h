// edit::apply_plan: runs an edit plan on a document as one transaction: the
// clean copy with every edit applied, the redline as the comparison of the
// (commented) base with the clean copy, the redaction check and the report.
#pragma once

#include <expected>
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
// Not applied yet, and refused after resolution as UNSUPPORTED:
// existing_revisions "keep".
std::expected<EditResult, EditError> apply_plan(std::string_view docx, const EditPlan& plan);

// The revisions of a redline by type: the listed revisions, the paragraph
// property changes of the body, and the revision elements of headers and
// footers. What cannot be read counts as nothing.
RevisionCounts revision_counts(std::string_view redline, const comparer::DuzAzizazuvSettings& settings);

}  // namespace edit
