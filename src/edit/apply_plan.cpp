#include "edit/apply_plan.h"

namespace edit {

std::expected<EditResult, EditError> apply_plan(std::string_view, const EditPlan&) {
  return std::unexpected(err("NOT_AVAILABLE", std::nullopt, "edit plans cannot be applied in this build"));
}

}  // namespace edit
