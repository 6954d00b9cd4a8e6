// edit flags: the plan the command line's `edit` and `add` flag groups
// describe, with the notes for the user and the usage messages that refuse
// a group.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edit/plan.h"
#include "json/value.h"

namespace edit::flags {

// One flag group: -p WHERE and the flags that follow it.
struct FlagOp {
  std::string at;                      // -p WHERE
  std::optional<std::string> anchor;   // --anchor
  std::optional<std::string> content;  // --content
  bool remove = false;                 // --delete
  bool resolve = false;                // --resolve
  bool before = false;                 // --before
  bool comment = false;                // --comment
  std::vector<std::string> styles;     // every --style, in order
};

// The plan and the notes, in operation order.
struct FlagPlan {
  EditPlan plan;
  std::vector<std::string> notes;
};

// The plan as JSON text and the notes.
struct FlagPlanText {
  std::string plan_json;
  std::vector<std::string> notes;
};

// Turns the groups into one operation each (verb add or edit), with
// existing_revisions as given or, when not given, "keep" for a document
// holding tracked changes and "refuse" otherwise. The first refused group
// gives its usage message ("-p {where}: {rule}", or "-p needs a location";
// "no operation: give -p WHERE with its flags, or --plan" for no group).
std::expected<FlagPlan, std::string> plan_from_flags(bool add, const std::vector<FlagOp>& groups,
                                                     const std::string& author, const std::optional<std::string>& date,
                                                     std::optional<ExistingRevisions> existing, std::string_view docx);

// The operation of an edit group with both --anchor and --content: a
// format_run when the content equals the anchor (or its plain reading) and a
// format is given, an insertion after or before the anchor when the content
// extends it, else a replacement; or the usage rule that refuses it.
std::expected<OperationKind, std::string> inline_edit(const Selector& selector, const std::string& anchor,
                                                      const std::string& content,
                                                      const std::optional<RunFormat>& format);

// Reads the groups: one JSON array of objects with the keys at, anchor,
// content, delete, resolve, before, comment, styles (each optional, unknown
// keys skipped, a key twice refused) or arrays of those values in that order.
std::expected<std::vector<FlagOp>, json::Error> read_flag_ops(std::string_view text);

// The step behind the module's flag_plan: the verb ("unknown verb {}: edit
// or add"), the groups ("operations: {}" with the reader's message), the
// existing-revisions choice ("existing revisions {}: auto, keep, accept,
// reject or refuse"), in that order, then the plan and its JSON text.
std::expected<FlagPlanText, std::string> plan_from_flags_json(std::string_view verb, std::string_view operations,
                                                              const std::string& author,
                                                              const std::optional<std::string>& date,
                                                              std::string_view existing, std::string_view docx);

}  // namespace edit::flags
