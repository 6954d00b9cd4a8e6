// edit plan writer: a plan as compact JSON text, keys in declaration order,
// values not given left out.
#pragma once

#include <string>
#include <vector>

#include "edit/plan.h"

namespace edit {

// The plan object: schema_version, source_sha256 (when given), author, date
// and initials (when given), resolve_revisions (when given),
// existing_revisions, operations, update_fields (when true).
std::string plan_json(const EditPlan& plan);

// Appends one operation: id (when given), kind, then the kind's keys.
void append_operation(std::string& out, const Operation& op);

}  // namespace edit
