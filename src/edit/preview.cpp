/*
 * Takes a transaction through start, resolve and the tracked check, returning the first error met,
 * and ends there without applying the plan.
 */
#include "edit/preview.h"

#include "edit/apply_plan.h"
#include "edit/tracked.h"
#include "edit/transaction.h"

namespace edit {

std::expected<EditReport, EditError> preview(std::string_view docx, const EditPlan& plan) {
  auto t = Transaction::start(docx, plan);
  if (!t) return std::unexpected(std::move(t.error()));
  if (auto r = t->resolve(); !r) return std::unexpected(std::move(r.error()));
  if (auto c = tracked::check(*t); !c) return std::unexpected(std::move(c.error()));
  EditReport report = t->report();
  report.paragraphs.to = report.paragraphs.from;
  // The limits edit_json would meet when it compares the result.
  if (auto refused = refusal_before_comparing(*t, plan)) return std::unexpected(std::move(*refused));
  return report;
}

}  // namespace edit
