// edit plan: the edit plan record, what it does with tracked changes the
// document already holds, and the reading of a plan's JSON text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "changes/filter.h"
#include "edit/error.h"
#include "edit/operations.h"

namespace edit {

// What a plan does with tracked changes already in the document.
enum class ExistingRevisions : std::uint8_t { Refuse, Accept, Reject, Keep };

inline constexpr std::array<std::string_view, 4> EXISTING_REVISIONS_NAMES = {"refuse", "accept", "reject", "keep"};

// The tracked changes to accept and to reject before editing.
struct ResolveRevisions {
  std::optional<changes::ChangeFilter> accept;
  std::optional<changes::ChangeFilter> reject;
};

// A plan's top-level keys, in declaration order.
inline constexpr std::array<std::string_view, 9> PLAN_KEYS = {
    "schema_version", "source_sha256", "author",     "date",         "initials",
    "resolve_revisions", "existing_revisions", "operations", "update_fields"};

// The only plan format version this build reads.
inline constexpr std::uint32_t SCHEMA_VERSION = 1;

struct EditPlan {
  std::uint32_t schema_version = SCHEMA_VERSION;
  std::optional<std::string> source_sha256;
  std::string author;
  std::optional<std::string> date;
  std::optional<std::string> initials;
  std::optional<ResolveRevisions> resolve_revisions;
  ExistingRevisions existing_revisions = ExistingRevisions::Refuse;
  std::vector<Operation> operations;
  bool update_fields = false;

  // Reads a plan: the JSON parse (faults with their line and column), the
  // shape pre-pass of the operations, the typed mapping (messages without
  // position), then the schema version. Every fault is an INVALID_PLAN
  // refusal, a version other than 1 UNSUPPORTED_SCHEMA; none names an
  // operation or carries outcomes.
  static std::expected<EditPlan, EditError> from_json(std::string_view text);
};

// Reads the existing-revisions choice: a name or a one-key object with a
// null value.
std::expected<ExistingRevisions, json::Error> read_existing_revisions(const json::Document& doc, json::NodeId id);

// The refusal of update_fields together with existing_revisions "keep",
// made before the document is looked at, when the plan asks for both.
std::optional<EditError> keep_with_update_fields(const EditPlan& plan);

}  // namespace edit
