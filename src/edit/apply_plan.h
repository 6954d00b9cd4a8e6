// edit::apply_plan: runs an edit plan on a document as one transaction.
// Declared here for its callers; the transaction itself is not in this build,
// so every run is refused.
#pragma once

#include <expected>
#include <string>
#include <string_view>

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

// Runs the plan on the DOCX bytes, or refuses it. In this build it always
// refuses with NOT_AVAILABLE.
std::expected<EditResult, EditError> apply_plan(std::string_view docx, const EditPlan& plan);

}  // namespace edit
