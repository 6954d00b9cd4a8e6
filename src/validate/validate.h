// validate: the validation driver, the repair and the tracked-edit audit.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "validate/finding.h"

namespace validate {

// Admits the bytes (default budgets), translates Strict markup, then ring 1
// and the mapped debug findings, sorted stably by part, then path.
std::expected<std::vector<Finding>, ValidateError> validate(std::string_view bytes);

// The validity code of a debug check's code.
std::string debug_code_to_validity(std::string_view debug_code);

// A repair's result: the repaired package, the first validation's
// repairable findings that are gone, and every finding of the repaired package.
struct Repaired {
  std::string bytes;
  std::vector<Finding> repaired;
  std::vector<Finding> remaining;
};

// Validates, repairs on a copy what the repairable findings point at, saves,
// validates again. Markup changes only; text stays.
std::expected<Repaired, ValidateError> repair(std::string_view docx);

// The repair report: {"remaining":[...],"repaired":[...]}, finding keys sorted.
std::string repair_report_json(const Repaired& r);

// Every change of edited not by author (FOREIGN_AUTHOR), and every paragraph
// whose text still differs from original once author's changes are rejected
// (UNTRACKED_EDIT).
std::expected<std::vector<Finding>, ValidateError> audit_tracked(std::string_view original, std::string_view edited,
                                                                 std::string_view author);

// The repair steps, each on one part's tree.
void add_missing_cell_paragraphs(Dom& dom, NodeId root);
void rename_misplaced_revision_text(Dom& dom, NodeId root);
void renumber_duplicate_revision_ids(Dom& dom, NodeId root);
void drop_bookmarks_in_single_value_controls(Dom& dom, NodeId root);
void drop_dangling_relationship_references(Dom& dom, NodeId root, const std::vector<std::string>& rel_ids);
// On the package: the main part's orphan comment anchors; the out-of-range
// w14 ids of every XML part.
void drop_orphan_comment_anchors(opc::PartFs& package);
void renumber_out_of_range_para_ids(opc::PartFs& package);

}  // namespace validate
