// edit preview: a plan resolved against a document without producing any
// document, answered with the report or the first refusal.
#pragma once

#include <expected>
#include <string_view>

#include "edit/error.h"
#include "edit/plan.h"
#include "edit/report.h"

namespace edit {

// Start, resolution and the keep-road checks; the report as resolution
// leaves it, its paragraph counts equal (nothing was applied).
std::expected<EditReport, EditError> preview(std::string_view docx, const EditPlan& plan);

}  // namespace edit
